// The checks and fix-ups the upgrade runs around the copy: refusing encrypted
// 2.0 books, repairing the 2.0 page maps before copying, and marking the
// copied books new afterwards. They work only through the data-source
// interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/failure.h"
#include "platform/result_codes.h"
#include "wiki/datasource_new/core_types.h"

class DataSource;
class DataSourceContent;

// What a book's intrinsic-properties text says about it: its title (the first
// text value) and whether it is encrypted (the sixth integer value is not 0).
// An empty or unreadable text gives no title and an unencrypted book.
struct BookProperties {
  std::string title;
  bool encrypted = false;
};
BookProperties readBookProperties(const std::string& intrinsicProperties);

// Looks at every book's intrinsic properties: 0 with noneEncrypted true when
// no book of source is encrypted (see readBookProperties), false when one is.
// A book list or properties that cannot be read are never taken for
// unencrypted: the store's code, noneEncrypted false and failedBook naming
// the book (empty for the list).
[[nodiscard]] uint32_t checkForEncryptedBooks(DataSourceContent& source, bool& noneEncrypted,
                                              std::string& failedBook);

// Fills integers[firstInteger ...] and texts[firstText ...] from an
// intrinsic-properties text: line 1 the count T of text values, line 2 the
// count I of integer values, then the T text lines, then the I integer lines
// (decimal; leading blanks and a sign allowed; no digits reads 0). At most
// maxTexts texts and maxIntegers integers are taken; when T > maxTexts the
// integers are read from the lines after the first maxTexts text lines.
// Lines end with LF, CR or CR LF; lines missing at the end read as empty.
// A text with fewer than two LF characters holds no values (nothing is
// written). Precondition: the vectors have room for firstX + maxX values.
void parseIntrinsicProperties(const std::string& text, std::vector<int64_t>& integers, size_t maxIntegers,
                              size_t firstInteger, std::vector<std::string>& texts, size_t maxTexts,
                              size_t firstText);

// The repair of the 2.0 page maps runs in two steps, so that nothing is
// written unless every book could be read: every book is read and its new
// map worked out (planBookRepair, planPageMapRepairs); then the maps are
// written (PageMapRewriter in the upgrade, applyPageMapRepairs).

// One book's page map as the repair will write it, and as it was read when
// the repair was planned.
struct PageMapRepair {
  std::string book;
  std::string map;
  std::string oldMap;
};

// A readable page as the repair's walk reads it: its id, its name (the
// first line of its text, pageTitleOf) and the length of its text.
struct PageRead {
  PageId id = 0;
  std::string name;
  uint64_t bytes = 0;
};

// Works out the new page map of one book without writing anything: each
// name the old map listed, once, with the id of the last readable page (in
// iteration order) whose first line it is. Names whose pages are gone are
// dropped; pages the old map did not list stay out; entries come out in
// title-table order. RC_NO_SUCH_PAGE from a page means it is gone; any other
// failure of a page is returned with failedPage set, since that page might be
// listed. RC_MAP_TOO_LONG when the new map would not fit below
// kPageMapSizeLimit bytes. oldMap and
// pagesRead, when given, receive the map as it was read and every readable
// page in iteration order (also with RC_MAP_TOO_LONG).
[[nodiscard]] uint32_t planPageMapRepair(DataSourceContent& source, const std::string& book,
                                         std::string& newMap, PageId& failedPage,
                                         std::string* oldMap = nullptr,
                                         std::vector<PageRead>* pagesRead = nullptr);

// One book as the repair's walk read it: its map before the repair and its
// readable pages; mapKept when its repaired map would not fit (it is not
// among the repairs).
struct BookRead {
  std::string book;
  std::string oldMap;
  std::vector<PageRead> pages;
  bool mapKept = false;
};

// One book of the repair's walk: plans its map (planPageMapRepair) and, when
// it is to be rewritten, appends it to repairs; a book whose new map would
// not fit (RC_MAP_TOO_LONG) keeps its map and is left out, with 0. read
// receives the book as the walk read it (also with RC_MAP_TOO_LONG). Any other failure is returned
// with where naming the book (and page); nothing has been written then.
[[nodiscard]] uint32_t planBookRepair(DataSourceContent& source, const std::string& book,
                                      std::vector<PageMapRepair>& repairs, Failure& where, BookRead& read);

// planBookRepair of every book record of source (deleted books too), in its
// book iterator's order: repairs holds one entry per book to rewrite. The
// first failure stops the walk with its code. read, when given, receives
// every book as the walk read it, in the same order.
[[nodiscard]] uint32_t planPageMapRepairs(DataSourceContent& source, std::vector<PageMapRepair>& repairs,
                                          Failure& where, std::vector<BookRead>* read = nullptr);

// Asks the store, before anything is written, whether a planned map can be
// written: the book's storage must take the map and the book's sync record
// (the two texts setPageMap stores). 0 when it can; else the store's code,
// why saying what the storage refuses. Nothing is written.
[[nodiscard]] uint32_t checkPageMapWrite(DataSourceContent& source, const PageMapRepair& repair,
                                         std::string& why);

// Writes the planned maps in order (a map planned as it was is written too:
// the write also marks the book changed for the 2.0 store's sync); the first
// failing write stops it with its code and the book in where (the books
// before it are rewritten).
[[nodiscard]] uint32_t applyPageMapRepairs(DataSourceContent& source,
                                           const std::vector<PageMapRepair>& repairs, Failure& where);

// The repair as the upgrade runs it: each book's planned map is written
// when the copy reaches the book (rewrite), and read back at once, so that
// the book's tables are opened once for both: every byte the write put into
// the book's files is read back from them (DataSource::readBackWrites),
// then the map as the store reads it (checkPageMapRepair).
// With backedUp (the tables were copied, read back and flushed first) the
// store is told its writes need not reach the disk one by one, and finish
// makes them durable at once; without, each write is flushed in order.
class PageMapRewriter {
 public:
  PageMapRewriter(DataSource& source, const std::vector<PageMapRepair>& repairs, bool backedUp);
  PageMapRewriter(const PageMapRewriter&) = delete;
  PageMapRewriter& operator=(const PageMapRewriter&) = delete;

  // Writes book's planned map and reads it back, unless it has none, was
  // written already or a repair failed before. 0, or the failure's code,
  // which failed() then keeps.
  [[nodiscard]] uint32_t rewrite(const std::string& book);
  // Writes the planned maps not yet written, in order (none with
  // copyEnded false: the copy ended before the books after it), then makes
  // the writes durable when backedUp. The code of the first failure, of a
  // repair or else of that flush.
  [[nodiscard]] uint32_t finish(bool copyEnded);

  bool failed() const { return failure_ != 0; }
  // Where the failed repair was, and whether it was the read-back that failed.
  const Failure& where() const { return where_; }
  bool readBack() const { return readBack_; }
  // What the store said of a file that read back other than written (empty
  // when none did).
  const std::string& why() const { return why_; }
  // The first book in the order of repairs whose map was not written (empty
  // when every planned map was).
  std::string firstNotWritten() const;

 private:
  DataSource& source_;
  const std::vector<PageMapRepair>& repairs_;
  std::map<std::string, size_t> pending_;  // book -> its place in repairs_
  bool backedUp_;
  uint32_t failure_ = 0;
  Failure where_;
  bool readBack_ = false;
  std::string why_;
};

// UPGRADE_REPAIR_MISMATCH (platform/result_codes.h): a repaired map that reads
// back from the 2.0 store, or from its files, other than planned.

// Reads the map of every book in repairs back through source and compares it
// with the planned one (both up to their first NUL, as every store keeps a
// text). 0 when all match; UPGRADE_REPAIR_MISMATCH at the first book whose
// map differs, or the code of a read that fails; where names the book.
[[nodiscard]] uint32_t checkPageMapRepairs(DataSourceContent& source,
                                           const std::vector<PageMapRepair>& repairs, Failure& where);
// Reads one book's map back and compares it with the planned one, as above.
[[nodiscard]] uint32_t checkPageMapRepair(DataSourceContent& source, const PageMapRepair& repair);

// planPageMapRepairs, then applyPageMapRepairs; the first failure is returned.
[[nodiscard]] uint32_t repairPageMaps(DataSourceContent& source);

// planPageMapRepair of one book, then its setPageMap. On any failure the
// stored page map is unchanged.
[[nodiscard]] uint32_t repairPageMap(DataSourceContent& source, const std::string& book);

// Sets the state (word 0 of the book sync record) of every live book of
// target to 3 (new), leaving the other words as they were. The first failure
// (counting, naming, reading or writing a book's record) stops it with its
// code; the books before it are marked.
[[nodiscard]] uint32_t markBooksNew(DataSourceContent& target);
