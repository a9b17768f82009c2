// The conversion plan (see the header). The pages and maps come from the
// repair's own walk (planPageMapRepairs); this file compares the old maps,
// the planned maps and the pages, and reads only what that walk does not
// give: the books' properties, the bytes cut at a NUL of the pages the copy
// takes, and the record numbers held twice.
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
                  RepairFailure& where) {
  DataSourceSync* sync = source.getSyncInterface();
  std::set<PageId> copied;
  comparePages(read.pages, map, book, copied);
  book.mapKept = read.mapKept;
  if (!book.mapKept) book.changes = mapChanges(read.oldMap, map);
  for (const PageRead& page : read.pages) {
    if (copied.count(page.id) == 0) continue;
    uint64_t dropped = 0;
    if (uint32_t rc = sync->countBytesCutAtNul(book.id, page.id, dropped)) {
      where = RepairFailure{book.id, page.id};
      return rc;
    }
    if (dropped > 0) book.cut.push_back(CutPage{page.id, page.name, dropped});
  }
  if (uint32_t rc = sync->listNumbersHeldTwice(book.id, book.heldTwice)) {
    where = RepairFailure{book.id, kNoPage};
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

uint32_t planConversion(DataSourceContent& source, ConversionPlan& plan, RepairFailure& where) {
  plan = ConversionPlan{};
  std::vector<BookRead> read;
  if (uint32_t rc = planPageMapRepairs(source, plan.repairs, where, &read)) return rc;
  std::map<std::string, const BookRead*> readOf;
  for (const BookRead& book : read) readOf[book.book] = &book;
  std::map<std::string, const std::string*> plannedMap;
  for (const PageMapRepair& repair : plan.repairs) plannedMap[repair.book] = &repair.map;

  uint32_t count = 0;
  if (uint32_t rc = source.numBooks(count)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    BookPlan book;
    where = RepairFailure{};
    if (uint32_t rc = source.getBookId(i, book.id)) return rc;
    where = RepairFailure{book.id, kNoPage};
    std::string properties;
    if (uint32_t rc = source.getIntrinsicProperties(book.id, properties)) return rc;
    const BookProperties said = readBookProperties(properties);
    book.title = said.title;
    book.encrypted = said.encrypted;
    // Every live book is among the books the repair's walk visits.
    const auto it = readOf.find(book.id);
    const BookRead empty{book.id, std::string(), {}, false};
    const BookRead& pages = it == readOf.end() ? empty : *it->second;
    const auto planned = plannedMap.find(book.id);
    const std::string& map = planned == plannedMap.end() ? pages.oldMap : *planned->second;
    if (uint32_t rc = planBook(source, pages, map, book, where)) return rc;
    plan.books.push_back(std::move(book));
  }
  where = RepairFailure{};
  return 0;
}
