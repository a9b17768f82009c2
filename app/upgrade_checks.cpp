// The pre-copy checks and post-copy fix-ups of the upgrade. Everything goes
// through DataSourceContent / DataSourceSync; the page-map repair uses the
// title table of the page-map utilities.
#include "app/upgrade_checks.h"

#include <algorithm>
#include <cassert>
#include <string_view>
#include <unordered_set>

#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/text_coding.h"
#include "wiki/datasource_new/utils.h"

namespace {

// Reads one line from cursor: up to LF, CR, CR LF or the end of the text;
// the cursor moves past the line end. An exhausted text gives empty lines.
std::string takeLine(const std::string& text, size_t& cursor) {
  if (cursor >= text.size()) return std::string();
  const size_t end = text.find_first_of("\r\n", cursor);
  if (end == std::string::npos) {
    std::string line = text.substr(cursor);
    cursor = text.size();
    return line;
  }
  std::string line = text.substr(cursor, end - cursor);
  cursor = end + 1;
  if (text[end] == '\r' && cursor < text.size() && text[cursor] == '\n') ++cursor;
  return line;
}

// The decimal number at the start of a line: leading blanks and a sign
// allowed, no digits gives 0, values beyond 64 bits saturate.
int64_t leadingNumber(const std::string& line) { return decimalHeld64(line, Blanks::kCSpace); }

// The encrypted check reads five texts and six integers, both from index 2,
// into arrays of 19 strings and 8 integers; the sixth integer lands at 7.
constexpr size_t kCheckIntegers = 8;
constexpr size_t kCheckTexts = 19;
constexpr size_t kEncryptedFlagIndex = 7;
constexpr size_t kTitleIndex = 2;

}  // namespace

void parseIntrinsicProperties(const std::string& text, std::vector<int64_t>& integers, size_t maxIntegers,
                              size_t firstInteger, std::vector<std::string>& texts, size_t maxTexts,
                              size_t firstText) {
  assert(integers.size() >= firstInteger + maxIntegers);
  assert(texts.size() >= firstText + maxTexts);
  size_t lineFeeds = 0;
  for (char c : text) lineFeeds += c == '\n' ? 1 : 0;
  if (text.empty() || lineFeeds < 2) return;

  size_t cursor = 0;
  const int64_t textCount = leadingNumber(takeLine(text, cursor));
  const int64_t integerCount = leadingNumber(takeLine(text, cursor));
  if (cursor >= text.size()) return;

  const size_t textsToRead =
      textCount <= 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(textCount), maxTexts);
  const size_t integersToRead =
      integerCount <= 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(integerCount), maxIntegers);
  for (size_t i = 0; i < textsToRead; ++i) texts[firstText + i] = takeLine(text, cursor);
  for (size_t i = 0; i < integersToRead; ++i)
    integers[firstInteger + i] = leadingNumber(takeLine(text, cursor));
}

BookProperties readBookProperties(const std::string& intrinsicProperties) {
  std::vector<int64_t> integers(kCheckIntegers, 0);
  std::vector<std::string> texts(kCheckTexts);
  parseIntrinsicProperties(intrinsicProperties, integers, 6, 2, texts, 5, 2);
  return BookProperties{texts[kTitleIndex], integers[kEncryptedFlagIndex] != 0};
}

uint32_t checkForEncryptedBooks(DataSourceContent& source, bool& noneEncrypted, std::string& failedBook) {
  noneEncrypted = false;
  failedBook.clear();
  uint32_t count = 0;
  if (uint32_t rc = source.numBooks(count)) return fail(rc);
  bool anyEncrypted = false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string book;
    std::string properties;
    if (uint32_t rc = source.getBookId(i, book)) return fail(rc);
    if (uint32_t rc = source.getIntrinsicProperties(book, properties)) {
      failedBook = book;
      return fail(rc);
    }
    if (readBookProperties(properties).encrypted) anyEncrypted = true;
  }
  noneEncrypted = !anyEncrypted;
  return RC_OK;
}

uint32_t planPageMapRepair(DataSourceContent& source, const std::string& book, std::string& newMap,
                           PageId& failedPage, std::string* oldMapOut, std::vector<PageRead>* pagesRead) {
  failedPage = kNoPage;
  DataSourceSync* sync = source.getSyncInterface();
  assert(sync != nullptr);
  if (uint32_t rc = sync->resetPageIterator(book)) return fail(rc);
  PageId page = 0;
  bool found = false;
  if (uint32_t rc = sync->nextPage(book, page, found)) return fail(rc);
  std::string oldMap;
  if (uint32_t rc = source.getPageMap(book, oldMap)) return fail(rc);

  // The old map's names: each line that ends in LF (the map is read by
  // lines; a last line without its LF names nothing).
  std::unordered_set<std::string_view> listedNames;
  for (size_t start = 0, end; (end = oldMap.find('\n', start)) != std::string::npos; start = end + 1) {
    listedNames.insert(std::string_view(oldMap).substr(start, end - start));
  }
  PageTitleTable titles;
  while (found) {
    std::string text;
    const uint32_t rc = source.getPage(book, page, text);
    // Only a page that is not there is passed over: a page that cannot be
    // read might be listed, and leaving it out would drop it from the map.
    if (rc != 0 && rc != RC_NO_SUCH_PAGE) {
      failedPage = page;
      return fail(rc);
    }
    if (rc == 0) {
      const std::string title = pageTitleOf(text);
      if (pagesRead) pagesRead->push_back(PageRead{page, title, text.size()});
      // Only names the old map listed are kept; an empty name would end the
      // map for readers.
      if (!title.empty() && listedNames.count(title) != 0) titles.add(title, page);
    }
    if (uint32_t next = sync->nextPage(book, page, found)) return fail(next);
  }
  if (oldMapOut) *oldMapOut = oldMap;
  std::string map = titles.pageMapText();
  if (map.size() >= kPageMapSizeLimit) return fail(RC_MAP_TOO_LONG);
  newMap = std::move(map);
  return 0;
}

uint32_t repairPageMap(DataSourceContent& source, const std::string& book) {
  std::string newMap;
  PageId failedPage = kNoPage;
  if (uint32_t rc = planPageMapRepair(source, book, newMap, failedPage)) return rc;
  return fail(source.setPageMap(book, newMap));
}

uint32_t planBookRepair(DataSourceContent& source, const std::string& book,
                        std::vector<PageMapRepair>& repairs, Failure& where, BookRead& read) {
  read = BookRead{book, std::string(), {}, false};
  PageMapRepair repair{book, std::string(), std::string()};
  PageId failedPage = kNoPage;
  const uint32_t rc = planPageMapRepair(source, book, repair.map, failedPage, &repair.oldMap, &read.pages);
  if (rc != 0 && rc != RC_MAP_TOO_LONG) {
    // Anything the book could not be read for stops the whole repair.
    where = Failure::atBook(rc, book, failedPage);
    return rc;
  }
  // A map that would not fit stays as it is.
  read.oldMap = repair.oldMap;
  read.mapKept = rc != 0;
  if (rc == 0) repairs.push_back(std::move(repair));
  return 0;
}

uint32_t planPageMapRepairs(DataSourceContent& source, std::vector<PageMapRepair>& repairs, Failure& where,
                            std::vector<BookRead>* read) {
  repairs.clear();
  if (read) read->clear();
  where = Failure{};
  DataSourceSync* sync = source.getSyncInterface();
  assert(sync != nullptr);
  if (uint32_t rc = sync->resetBookIterator()) return fail(rc);
  std::string book;
  bool found = false;
  if (uint32_t rc = sync->nextBook(book, found)) return fail(rc);
  while (found) {
    BookRead pages;
    if (uint32_t rc = planBookRepair(source, book, repairs, where, pages)) return rc;
    if (read) read->push_back(std::move(pages));
    if (uint32_t next = sync->nextBook(book, found)) return fail(next);
  }
  return 0;
}

uint32_t checkPageMapWrite(DataSourceContent& source, const PageMapRepair& repair, std::string& why) {
  why.clear();
  DataSourceSync* sync = source.getSyncInterface();
  assert(sync != nullptr);
  const std::vector<uint64_t> lengths = {textUpToNul(repair.map).size(), kStoredBookSyncLength};
  return sync->checkBookWrites(repair.book, lengths, why);
}

uint32_t applyPageMapRepairs(DataSourceContent& source, const std::vector<PageMapRepair>& repairs,
                             Failure& where) {
  where = Failure{};
  for (const PageMapRepair& repair : repairs) {
    if (uint32_t rc = source.setPageMap(repair.book, repair.map)) {
      where = Failure::atBook(rc, repair.book);
      return fail(rc);
    }
  }
  return 0;
}

PageMapRewriter::PageMapRewriter(DataSource& source, const std::vector<PageMapRepair>& repairs, bool backedUp)
    : source_(source), repairs_(repairs), backedUp_(backedUp) {
  for (size_t i = 0; i < repairs.size(); ++i) pending_.emplace(repairs[i].book, i);
  if (backedUp_) source_.beginUnorderedWrites();
  source_.keepWritesForReadBack();
}

uint32_t PageMapRewriter::rewrite(const std::string& book) {
  if (failure_ != 0) return failure_;
  const auto it = pending_.find(book);
  if (it == pending_.end()) return 0;
  const PageMapRepair& repair = repairs_[it->second];
  pending_.erase(it);
  uint32_t rc = source_.setPageMap(repair.book, repair.map);
  if (rc == 0) {
    // What reached the files first: the store answers from what it holds.
    rc = source_.readBackWrites(repair.book, why_) != 0 ? fail(UPGRADE_REPAIR_MISMATCH)
                                                        : checkPageMapRepair(source_, repair);
    readBack_ = rc != 0;
  }
  if (rc != 0) {
    failure_ = rc;
    where_ = Failure::atBook(rc, repair.book);
  }
  return fail(rc);
}

uint32_t PageMapRewriter::finish(bool copyEnded) {
  if (copyEnded) {
    for (const PageMapRepair& repair : repairs_) {
      if (failure_ != 0) break;
      (void)rewrite(repair.book);  // a failure is kept in failure_
    }
  }
  if (!backedUp_) return fail(failure_);
  const uint32_t flushed = source_.endUnorderedWrites();
  if (failure_ != 0) return fail(failure_);
  return flushed;
}

std::string PageMapRewriter::firstNotWritten() const {
  if (failure_ != 0) return where_.book;
  for (const PageMapRepair& repair : repairs_) {
    if (pending_.count(repair.book) != 0) return repair.book;
  }
  return std::string();
}

uint32_t checkPageMapRepair(DataSourceContent& source, const PageMapRepair& repair) {
  std::string map;
  if (uint32_t rc = source.getPageMap(repair.book, map)) return fail(rc);
  if (textUpToNul(map) != textUpToNul(repair.map)) return fail(UPGRADE_REPAIR_MISMATCH);
  return 0;
}

uint32_t checkPageMapRepairs(DataSourceContent& source, const std::vector<PageMapRepair>& repairs,
                             Failure& where) {
  where = Failure{};
  for (const PageMapRepair& repair : repairs) {
    if (uint32_t rc = checkPageMapRepair(source, repair)) {
      where = Failure::atBook(rc, repair.book);
      return rc;
    }
  }
  return 0;
}

uint32_t repairPageMaps(DataSourceContent& source) {
  std::vector<PageMapRepair> repairs;
  Failure where;
  if (uint32_t rc = planPageMapRepairs(source, repairs, where)) return rc;
  return applyPageMapRepairs(source, repairs, where);
}

uint32_t markBooksNew(DataSourceContent& target) {
  DataSourceSync* sync = target.getSyncInterface();
  assert(sync != nullptr);
  // A book left unmarked would be taken for one already synced, so a
  // failure is the caller's to report, not to pass over.
  uint32_t count = 0;
  if (uint32_t rc = target.numBooks(count)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    std::string book;
    if (uint32_t rc = target.getBookId(i, book)) return rc;
    BookSyncRecord record{};
    if (uint32_t rc = sync->getBookSyncRecord(book, record)) return rc;
    record[BOOK_STATE] = SYNC_NEW;
    if (uint32_t rc = sync->setBookSyncRecord(book, record)) return rc;
  }
  return 0;
}
