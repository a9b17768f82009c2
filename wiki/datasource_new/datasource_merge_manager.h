// DataSourceMergeManager: the copy and merge engine. It reconciles the books
// and pages of two data sources, driven by the sync states of their records,
// and talks to them only through DataSourceContent / DataSourceSync.
// overwriteMerge (empty the target, then merge both ways) is the whole-library
// copy; the other operations are its steps, public so each can be used alone.
//
// Conventions: every operation returns a ResultCode (0 on success); a failing
// step has recorded its code with setLastErrorCode and the steps after it do
// not run; nothing is rolled back. Codes from the stores pass up unchanged.
// Texts (pages, page maps, properties) are carried whole, whatever their size.
// Merges on one manager are never nested; the manager keeps the lists of
// books and pages handled by the current merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result_codes.h"
#include "wiki/datasource_new/comparison_cases.h"
#include "wiki/datasource_new/datasource.h"

// The engine's own codes (7002, 7003) and MERGE_STOPPED, which a copy returns
// when its observer asked it to stop, are in platform/result_codes.h.

// Told about the progress of a copy; changes no result. Calls come from the
// thread running the merge.

class CopyProgressObserver {
 public:
  virtual ~CopyProgressObserver() = default;
  // Asked before each book a pass starts and before each page a whole-book
  // copy copies: true makes the copy stop there and return MERGE_STOPPED
  // (recorded as the last error), leaving the target as far as it got. The
  // default never stops.
  virtual bool stopRequested() { return false; }
  // A book pass starts work on the bookNumber-th (from 1) of bookCount books
  // that this pass has not handled before it started.
  virtual void bookStarted(const std::string& book, uint32_t bookNumber, uint32_t bookCount) = 0;
  // A whole-book copy has copied a page into book; bytes: the raw page
  // (80-byte header and text).
  virtual void pageCopied(const std::string& book, PageId page, size_t bytes) = 0;
};

class DataSourceMergeManager {
 public:
  // Page names the engine makes (conflict duplicates, names made unique by
  // CopyPage) are shorter than this: no longer than a page's title can be
  // (kPageNameMaxLength), so that a rebuilt map names the page the same.
  static constexpr size_t kNewNameLimit = 128;

  // Not owned; null (the default) reports nothing.
  void setProgressObserver(CopyProgressObserver* observer) { observer_ = observer; }

  // ---- Library level --------------------------------------------------------
  // Destroys the target's storage and creates it again (target must be a
  // DataSource: RC_NOT_SUPPORTED otherwise), merges source into target and back, then
  // commits the source and the target.
  [[nodiscard]] uint32_t overwriteMerge(DataSourceContent& source, DataSourceContent& target);
  // One pass over x's books (deleted ones included): each book not yet handled
  // by this merge has its duplicate stamps repaired, is compared with y and
  // handled by the book and properties dispatchers; a handled book whose
  // record in x has BOOK_SHARED = 0 is then removed from y.
  [[nodiscard]] uint32_t mergeBooks(DataSourceContent& x, DataSourceContent& y);
  // Marks deleted (and unmaps) the later page of every live pair of pages of
  // the book in x that share a creation stamp. y takes no part.
  [[nodiscard]] uint32_t repairDuplicateStamps(DataSourceContent& x, DataSourceContent& y,
                                               const std::string& book);
  // The book action of case c, then equaliseBookEditCount (RC_NO_SUCH_BOOK counts
  // as 0).
  [[nodiscard]] uint32_t processBookCase(DataSourceContent& x, DataSourceContent& y, const std::string& book,
                                         ComparisonCase c);
  // The properties action of case c (no exchange of sides), then
  // equalisePropertiesEditCount (RC_NO_SUCH_BOOK counts as 0).
  [[nodiscard]] uint32_t processBookPropertiesCase(DataSourceContent& x, DataSourceContent& y,
                                                   const std::string& book, ComparisonCase c);
  // Creates toBook in `to` (RC_BOOK_EXISTS when it exists) with every page named in
  // fromBook's page map, copied raw (same id, same record), then the header.
  // RC_MAP_NO_ID_LINE / RC_MAP_NEGATIVE_ID for a page-map entry without id line / with a negative id.
  [[nodiscard]] uint32_t copyBook(DataSourceContent& from, const std::string& fromBook, DataSourceContent& to,
                                  const std::string& toBook);
  // Local and intrinsic properties, the page map when withPageMap, then the
  // book record (the alternate one when `from` keeps one). Unless takeState,
  // the receiving record keeps its own word 0.
  [[nodiscard]] uint32_t copyBookHeader(DataSourceContent& from, const std::string& fromBook,
                                        DataSourceContent& to, const std::string& toBook, bool takeState,
                                        bool withPageMap);
  // Book words 1 and 2 from `from` to `to`.
  [[nodiscard]] uint32_t copyBookCounters(DataSourceContent& from, const std::string& fromBook,
                                          DataSourceContent& to, const std::string& toBook);
  // Moves a book to a fresh id of the same source (newBook holds it on
  // success); the moved book counts as handled by this merge.
  [[nodiscard]] uint32_t renameBook(DataSourceContent& ds, const std::string& book, std::string& newBook);

  // ---- Page level -------------------------------------------------------------
  // Empties the handled-page list, then a page pass from x to y and one from y
  // to x over the book.
  [[nodiscard]] uint32_t mergePages(DataSourceContent& x, DataSourceContent& y, const std::string& book);
  // Aligns page ids, then handles every page record of x's book not yet
  // handled: compare, dispatch, remember.
  [[nodiscard]] uint32_t mergePagesOneWay(DataSourceContent& x, DataSourceContent& y,
                                          const std::string& book);
  // The page action of case c, then equalisePageEditCount (RC_NO_SUCH_PAGE counts
  // as 0).
  [[nodiscard]] uint32_t processPageCase(DataSourceContent& x, DataSourceContent& y, const std::string& book,
                                         PageId page, ComparisonCase c);
  // Copies a page between books, keeping its id when it is free on the
  // receiving side (else the receiving book's newPageId); a name the
  // receiving map has already is made unique on both sides first.
  // RC_MAP_ID_NOT_FOUND when the page has no page-map entry in `from`; RC_DUPLICATE_NAME_AT_LIMIT /
  // RC_DUPLICATE_NAME_TOO_LONG when the unique name would reach kNewNameLimit bytes (nothing is changed).
  [[nodiscard]] uint32_t CopyPage(DataSourceContent& from, const std::string& fromBook, PageId page,
                                  DataSourceContent& to, const std::string& toBook);
  // Copies page srcId under targetId (RC_PAGE_EXISTS when taken; RC_MAP_ID_TAKEN when the map names
  // targetId already); the name is kept, so it briefly names both ids.
  [[nodiscard]] uint32_t CopyPageToSpecificId(DataSourceContent& from, const std::string& fromBook,
                                              PageId srcId, DataSourceContent& to, const std::string& toBook,
                                              PageId targetId);
  // newPageId on the receiving book, then CopyPageToSpecificId.
  [[nodiscard]] uint32_t copyPageToNewId(DataSourceContent& from, const std::string& fromBook, PageId page,
                                         DataSourceContent& to, const std::string& toBook, PageId& newId);
  // Moves a page to a fresh id of the same book (newId holds it); the page
  // counts as handled by this merge.
  [[nodiscard]] uint32_t renumberPage(DataSourceContent& ds, const std::string& book, PageId page,
                                      PageId& newId);
  // Page text and record onto the same id; the page map is not touched.
  [[nodiscard]] uint32_t overwritePage(DataSourceContent& from, const std::string& fromBook, PageId page,
                                       DataSourceContent& to, const std::string& toBook);
  // The sender's record (its alternate one when it keeps one) onto toPage.
  [[nodiscard]] uint32_t copyPageSyncRecord(DataSourceContent& from, const std::string& fromBook, PageId page,
                                            DataSourceContent& to, const std::string& toBook, PageId toPage);
  // Removes the page's entry from the book's page map (RC_MAP_NAME_NOT_FOUND when absent).
  [[nodiscard]] uint32_t unmapPage(DataSourceContent& ds, const std::string& book, PageId page);
  // Replaces the page's first line (the whole text when it has no LF).
  [[nodiscard]] uint32_t rewritePageTitle(DataSourceContent& ds, const std::string& book, PageId page,
                                          const std::string& name);
  // Both sides modified the page. Equal bodies (after the third LF): x's text
  // goes to y. Otherwise x's version moves to a fresh id on both sides under
  // a unique name, y's version takes the old id on both sides, and the two
  // are linked as conflict partners (PAGE_CONFLICT_PARTNER_STAMP). Either way the edit counts are then
  // equalised; a failure of the equaliser (RC_NO_SUCH_PAGE included) is returned.
  [[nodiscard]] uint32_t resolvePageConflict(DataSourceContent& x, DataSourceContent& y,
                                             const std::string& book, PageId page);
  // Copies the page to newId of the same book under a name of the form
  // "name(NN)" that the map lacks (newName holds it), carrying
  // PAGE_SECOND_LINE_FLAG.
  // RC_DUPLICATE_NAME_AT_LIMIT / RC_DUPLICATE_NAME_TOO_LONG when the name reaches kNewNameLimit bytes
  // (nothing is changed).
  [[nodiscard]] uint32_t duplicatePageAs(DataSourceContent& ds, const std::string& book, PageId page,
                                         PageId newId, std::string& newName);
  // name followed by "(%02d)" of the first n >= 1 that neither map names.
  static void makeUniquePageName(const std::string& mapA, const std::string& mapB, const std::string& name,
                                 std::string& out);

  // Makes ids agree across the sides by creation stamp (see PageIdAligner),
  // applies the renumberings and rebuilds both page maps when anything moved.
  [[nodiscard]] uint32_t alignPageIds(DataSourceContent& x, DataSourceSync& sx, DataSourceContent& y,
                                      DataSourceSync& sy, const std::string& book);

  // The lists of the current merge (for callers that inspect a merge).
  const std::vector<std::string>& processedBooks() const { return processedBooks_; }
  const std::vector<PageId>& processedPages() const { return processedPages_; }

 private:
  bool isProcessedBook(const std::string& book) const;
  bool isProcessedPage(PageId page) const;
  bool stopRequested() { return observer_ != nullptr && observer_->stopRequested(); }
  void pageCopied(const std::string& book, PageId page, size_t bytes) {
    if (observer_ != nullptr) observer_->pageCopied(book, page, bytes);
  }

  std::vector<std::string> processedBooks_;
  std::vector<PageId> processedPages_;
  CopyProgressObserver* observer_ = nullptr;
};
