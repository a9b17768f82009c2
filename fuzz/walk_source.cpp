/*
 * Drives a data source through its main interface and its sync interface, first reading and then
 * changing it, with fixed limits on the loops so that damaged counts cannot make a run endless.
 * The reading walk drops most return codes, because an error is an acceptable answer to bad input;
 * only broken promises between calls trip a check. The editing pass instead folds nearly every
 * return code into one result, which tells the caller whether the changes must survive reopening.
 */
#include "fuzz/walk_source.h"

#include <string>
#include <vector>

#include "app/upgrade_checks.h"
#include "fuzz/fuzz_support.h"
#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/utils.h"

namespace fuzz {

namespace {

constexpr uint32_t kMaxBooks = 64;
constexpr uint32_t kMaxPages = 512;
constexpr uint32_t kMaxMapEntries = 4096;

// The cursor starts at 0 and is carried from one entry read to the next. The walk ends at the
// first failure, at the end of the map or after kMaxMapEntries entries.
void walkPageMap(DataSource& source, const std::string& book) {
  std::string map;
  if (source.getPageMap(book, map) != 0) return;
  size_t cursor = 0;
  for (uint32_t i = 0; i < kMaxMapEntries; ++i) {
    bool found = false;
    std::string name;
    PageId id = 0;
    if (readPageMapEntry(map, cursor, found, name, id) != 0 || !found) break;
    FUZZ_CHECK(cursor <= map.size());
    FUZZ_CHECK(id >= 0);
    PageId byName = 0;
    std::string byId;
    (void)getPageIdByName(map, name, byName);
    (void)getPageNameById(map, id, byId);
  }
}

void walkPages(DataSource& source, const std::string& book) {
  DataSourceSync& sync = *source.getSyncInterface();
  if (sync.resetPageIterator(book) != 0) return;
  for (uint32_t i = 0; i < kMaxPages; ++i) {
    PageId page = 0;
    bool found = false;
    if (sync.nextPage(book, page, found) != 0 || !found) break;
    std::string text;
    const uint32_t rc = source.getPage(book, page, text);
    // The size leaves room for one byte beyond the text: 1 must give an empty part, 17 at most 16
    // bytes, 200 at most 199. The prefix can be compared only when the full read into text
    // succeeded too.
    for (size_t bufferSize : {size_t{1}, size_t{17}, size_t{200}}) {
      std::string part;
      if (source.getPageText(book, page, part, bufferSize) == 0 && rc == 0) {
        FUZZ_CHECK(part.size() <= bufferSize - 1);
        FUZZ_CHECK(text.compare(0, part.size(), part) == 0);
      }
    }
    std::string raw;
    // A raw page shorter than the header is passed on as it is, since substr from 0 merely returns
    // fewer bytes.
    if (sync.getRawPage(book, page, raw) == 0) (void)decodePageSyncRecord(raw.substr(0, kPageHeaderLength));
    PageSyncRecord record{};
    (void)sync.getPageSyncRecord(book, page, record);
  }
}

}  // namespace

void walkSource(DataSource& source) {
  for (int i = 0; i <= 4; ++i) {
    std::string text;
    (void)source.getStringProperty(i, text);
  }
  for (int i = 0; i <= 6; ++i) {
    int32_t value = 0;
    (void)source.getIntProperty(i, value);
  }
  uint32_t count = 0;
  if (source.numBooks(count) == 0) {
    for (uint32_t i = 0; i < count && i < kMaxBooks; ++i) {
      std::string book;
      (void)source.getBookId(i, book);
    }
    bool noneEncrypted = false;
    std::string failedBook;
    // The walk only has to get through every call without harm.
    if (count <= kMaxBooks) (void)checkForEncryptedBooks(source, noneEncrypted, failedBook);
  }

  DataSourceSync& sync = *source.getSyncInterface();
  // Ids are gathered first, so the per-book calls below do not run in the middle of the book
  // iteration.
  std::vector<std::string> books;
  if (sync.resetBookIterator() == 0) {
    for (uint32_t i = 0; i < kMaxBooks; ++i) {
      std::string book;
      bool found = false;
      if (sync.nextBook(book, found) != 0 || !found) break;
      books.push_back(book);
    }
  }
  for (const std::string& book : books) {
    std::string text;
    (void)source.getLocalProperties(book, text);
    if (source.getIntrinsicProperties(book, text) == 0) {
      // Sized to the ranges passed below: integers fill 2 to 7 (6 from index 2), texts 2 to 6 (5
      // from index 2).
      std::vector<int64_t> integers(8, 0);
      std::vector<std::string> texts(7);
      parseIntrinsicProperties(text, integers, 6, 2, texts, 5, 2);
    }
    BookSyncRecord record{};
    (void)sync.getBookSyncRecord(book, record);
    walkPageMap(source, book);
    walkPages(source, book);
    std::vector<PageId> first;
    std::vector<PageId> second;
    (void)findDuplicateStamps(source, book, first, second);
    // Checked whatever the search answered, so a failed search must leave equally long lists too.
    FUZZ_CHECK(first.size() == second.size());
  }
  // A full list of 64 may mean the iteration was cut short, so the plan, which takes the whole
  // source, is skipped.
  if (books.size() < kMaxBooks) {
    std::vector<PageMapRepair> repairs;
    Failure where;
    (void)planPageMapRepairs(source, repairs, where);
  }
}

bool editSource(DataSource& source, uint8_t seed, AddedPage& added) {
  added = AddedPage{};
  bool ok = true;
  // Returns the result of this one call, while ok remembers any failure; later independent steps
  // still run after one fails.
  auto step = [&ok](uint32_t rc) {
    ok = ok && rc == 0;
    return rc == 0;
  };
  DataSourceSync& sync = *source.getSyncInterface();

  uint32_t count = 0;
  if (!step(source.numBooks(count))) return false;
  const std::string text = "Added page " + std::to_string(seed) + "\nline two\n";
  for (uint32_t i = 0; i < count && i < 2; ++i) {
    std::string book;
    if (!step(source.getBookId(i, book))) continue;
    // Stays -1 when the book has no page; it is taken before the new page is added.
    PageId existing = -1;
    bool found = false;
    if (step(sync.resetPageIterator(book))) {
      PageId page = 0;
      if (step(sync.nextPage(book, page, found)) && found) existing = page;
    }
    PageId id = 0;
    if (step(source.newPageId(book, id)) && step(source.addPage(book, id)) &&
        step(source.setPage(book, id, text))) {
      std::string back;
      if (step(source.getPage(book, id, back)) && added.book.empty()) added = AddedPage{book, id, text};
    }
    // The result is dropped, so a refused deletion does not turn the answer false. Comparing with
    // id keeps the page just added from being deleted.
    if (existing >= 0 && existing != id && (seed & 1)) (void)source.deletePage(book, existing);
    step(rebuildPageMap(source, book));
    if (seed & 2) step(source.setLocalProperties(book, "local " + std::to_string(seed) + "\n"));
    BookSyncRecord record{};
    if (step(sync.getBookSyncRecord(book, record))) step(sync.setBookSyncRecord(book, record));
  }
  std::string newBook;
  if (step(source.newBookId(newBook)) && step(source.addBook(newBook))) {
    step(source.setIntrinsicProperties(newBook, "1\n1\nTitle\n0\n"));
    PageId id = 0;
    if (step(source.newPageId(newBook, id)) && step(source.addPage(newBook, id)) &&
        step(source.setPage(newBook, id, text)) && added.book.empty()) {
      added = AddedPage{newBook, id, text};
    }
  }
  // The count predates the new book, so 64 existing books plus the new one are still repaired.
  if (count <= kMaxBooks) step(repairPageMaps(source));
  markBooksNew(source);
  step(sync.commitChanges());
  step(source.writePendingFiles());
  return ok;
}

}  // namespace fuzz
