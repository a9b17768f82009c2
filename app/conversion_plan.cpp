// The conversion plan (see the header). The pages and maps come from the
// repair's own reading of each book (planBookRepair); this file compares the
// old maps, the planned maps and the pages, and reads, while the book is at
// hand, only what that reading does not give: the book's properties, the
// bytes cut at a NUL of the pages the copy takes, the record numbers held
// twice and whether the repaired map can be written.
#include "app/conversion_plan.h"

#include <map>
#include <set>
#include <utility>

#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/utils.h"

namespace {

std::vector<PageMapEntry> entriesOf(const std::string& map) {
  std::vector<PageMapEntry> entries;
  // A map that stops reading part-way is planned as far as it reads: the
  // copy reads it the same way and fails at the same entry.
  (void)readPageMapEntries(map, entries);
  return entries;
}

// The pages the conversion copies (the entries of map whose pages were
// read, each page once) with the longest of them, and the readable pages it
// leaves out with the reason.
void comparePages(const std::vector<PageRead>& pages, const std::string& map, BookPlan& book,
                  std::set<PageId>& copied) {
  std::map<std::string, PageId> keptByName;
  std::map<PageId, const PageRead*> pageById;
  for (const PageRead& page : pages) pageById[page.id] = &page;
  for (const PageMapEntry& entry : entriesOf(map)) {
    keptByName.emplace(entry.name, entry.id);
    auto it = pageById.find(entry.id);
    if (it == pageById.end() || !copied.insert(entry.id).second) continue;
    const PageRead& page = *it->second;
    ++book.pages;
    book.bytes += page.bytes;
    if (page.bytes > book.longestBytes) {
      book.longestId = page.id;
      book.longestName = entry.name;
      book.longestBytes = page.bytes;
    }
  }
  for (const PageRead& page : pages) {
    if (copied.count(page.id) != 0) continue;
    LeftOutPage out{page.id, page.name, page.bytes, LeftOutReason::kNotInMap, 0};
    auto named = keptByName.find(page.name);
    if (page.name.empty()) {
      out.reason = LeftOutReason::kEmptyName;
    } else if (named != keptByName.end() && copied.count(named->second) != 0) {
      out.reason = LeftOutReason::kDuplicateName;
      out.keptPage = named->second;
    }
    book.leftOut.push_back(std::move(out));
  }
}

// Fills book from the walk's reading of it and the map the copy goes by.
uint32_t planBook(DataSourceContent& source, const BookRead& read, const std::string& map, BookPlan& book,
                  Failure& where) {
  DataSourceSync* sync = source.getSyncInterface();
  std::set<PageId> copied;
  comparePages(read.pages, map, book, copied);
  book.mapKept = read.mapKept;
  if (!book.mapKept) book.changes = mapChanges(read.oldMap, map);
  for (const PageRead& page : read.pages) {
    if (copied.count(page.id) == 0) continue;
    uint64_t dropped = 0;
    if (uint32_t rc = sync->countBytesCutAtNul(book.id, page.id, dropped)) {
      where = Failure::atBook(rc, book.id, page.id);
      return rc;
    }
    if (dropped > 0) book.cut.push_back(CutPage{page.id, page.name, dropped});
  }
  if (uint32_t rc = sync->listNumbersHeldTwice(book.id, book.heldTwice)) {
    where = Failure::atBook(rc, book.id);
    return rc;
  }
  return 0;
}

}  // namespace

std::vector<MapChange> mapChanges(const std::string& oldMap, const std::string& newMap) {
  std::vector<MapChange> changes;
  const std::vector<PageMapEntry> oldEntries = entriesOf(oldMap);
  std::map<std::string, PageId> newIds;
  for (const PageMapEntry& entry : entriesOf(newMap)) newIds.emplace(entry.name, entry.id);
  std::map<std::string, int> times;
  for (const PageMapEntry& entry : oldEntries) ++times[entry.name];
  std::set<std::string> done;
  for (const PageMapEntry& entry : oldEntries) {
    if (!done.insert(entry.name).second) continue;
    const auto now = newIds.find(entry.name);
    if (now == newIds.end()) {
      changes.push_back(MapChange{MapChange::kNameDropped, entry.name, entry.id, 0});
    } else if (times[entry.name] > 1) {
      changes.push_back(MapChange{MapChange::kRepeatedName, entry.name, entry.id, now->second});
    } else if (now->second != entry.id) {
      changes.push_back(MapChange{MapChange::kRepointed, entry.name, entry.id, now->second});
    }
  }
  return changes;
}

namespace {

// The live books' ids in the library's order; only the book list is read.
uint32_t liveBookIds(DataSourceContent& source, std::vector<std::string>& ids) {
  uint32_t count = 0;
  if (uint32_t rc = source.numBooks(count)) return rc;
  ids.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (uint32_t rc = source.getBookId(i, ids[i])) return rc;
  }
  return 0;
}

// Everything the plan needs of one live book but its pages: its title, and
// whether it is encrypted; then the pages compared with the map the copy
// goes by.
uint32_t planLiveBook(DataSourceContent& source, const BookRead& read,
                      const std::vector<PageMapRepair>& repairs, bool repaired, BookPlan& book,
                      Failure& where) {
  book.id = read.book;
  where = Failure::atBook(0, book.id);
  std::string properties;
  if (uint32_t rc = source.getIntrinsicProperties(book.id, properties)) return rc;
  const BookProperties said = readBookProperties(properties);
  book.title = said.title;
  book.encrypted = said.encrypted;
  const std::string& map = repaired ? repairs.back().map : read.oldMap;
  return planBook(source, read, map, book, where);
}

// One book of the walk, read once for all of the plan: its map's repair,
// then (a live book) its plan, then whether its map can be written.
uint32_t planOneBook(DataSourceContent& source, const std::string& id, bool live, ConversionPlan& plan,
                     std::map<std::string, BookPlan>& planned, Failure& where) {
  BookRead read;
  const size_t repairsBefore = plan.repairs.size();
  if (uint32_t rc = planBookRepair(source, id, plan.repairs, where, read)) return rc;
  const bool repaired = plan.repairs.size() > repairsBefore;
  if (live) {
    BookPlan book;
    if (uint32_t rc = planLiveBook(source, read, plan.repairs, repaired, book, where)) return rc;
    planned[id] = std::move(book);
  }
  if (repaired && plan.unwritable.code == 0) {
    Failure& refused = plan.unwritable;
    refused.code = checkPageMapWrite(source, plan.repairs.back(), refused.what);
    if (refused.code != 0) refused.book = id;
  }
  return 0;
}

}  // namespace

bool ConversionPlan::stops() const { return unwritable.code != 0 || firstEncrypted() != nullptr; }

const BookPlan* ConversionPlan::firstEncrypted() const {
  for (const BookPlan& book : books) {
    if (book.encrypted) return &book;
  }
  return nullptr;
}

uint32_t planConversion(DataSourceContent& source, ConversionPlan& plan, Failure& where,
                        const std::function<void(size_t book, size_t books)>& reading) {
  plan = ConversionPlan{};
  where = Failure{};
  std::vector<std::string> live;
  if (uint32_t rc = liveBookIds(source, live)) {
    where.code = rc;
    return rc;
  }
  const std::set<std::string> isLive(live.begin(), live.end());
  std::map<std::string, BookPlan> planned;
  DataSourceSync* sync = source.getSyncInterface();
  uint32_t rc = sync->listUnlistedBooks(plan.unlisted);
  if (rc == 0) rc = sync->resetBookIterator();
  std::string id;
  bool found = false;
  if (rc == 0) rc = sync->nextBook(id, found);
  size_t liveRead = 0;
  while (rc == 0 && found) {
    if (reading && isLive.count(id) != 0) reading(++liveRead, live.size());
    rc = planOneBook(source, id, isLive.count(id) != 0, plan, planned, where);
    if (rc == 0) rc = sync->nextBook(id, found);
  }
  // In the library's order; a live book the walk did not meet has no pages.
  for (const std::string& book : live) {
    auto it = planned.find(book);
    if (it == planned.end() && rc != 0) continue;
    if (it == planned.end()) {
      BookPlan empty;
      const BookRead none{book, std::string(), {}, false};
      rc = planLiveBook(source, none, plan.repairs, false, empty, where);
      if (rc != 0) break;
      it = planned.emplace(book, std::move(empty)).first;
    }
    plan.books.push_back(std::move(it->second));
  }
  if (rc == 0) where = Failure{};
  where.code = rc;
  return rc;
}
