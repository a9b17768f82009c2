// A data source whose library and books live in numbered records of tables.
// Everything here works through a small set of abstract record operations
// (read a record's text, write it, test and open a book's table) that a
// subclass supplies; AdvantageDataSource is the one that exists.
//
// Records of a book table:
//   1        page map text
//   2        intrinsic properties text
//   3        local properties text
//   4, 5, 6  empty (made by addBook, read by nothing)
//   7        next page id, decimal text ("10" for a new book)
//   8        BookSyncRecord: twelve "%8x" words padded to 256 characters
//   9        never used
//   10 ...   one page each, record number = PageId: the 80-character page
//            header (encoded PageSyncRecord) followed by the text
// Record 1 of the library table lists the book ids, each ended by LF.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/result_codes.h"
#include "wiki/datasource_new/datasource.h"

// The record-based store's codes (104, 303, 304, 5006, 5007) are in
// platform/result_codes.h.

// Record numbers of a book table (BookRecord) and the length of its stored
// book sync record (kStoredBookSyncLength): datasource.h.
constexpr uint32_t RECORD_BOOK_LIST = 1;  // in the library table

// True when a book id can name its table file inside the store's folder: not
// empty, no "/" or "\", no NUL, CR or LF, neither "." nor "..", and a table
// name the file system keeps as it is (platform::paths::keepsName: on
// Windows no ":" and no device name such as "CON").
bool isSafeBookId(const std::string& book);

class DatabaseDataSource : public DataSource {
 public:
  // deferred false: every sync-state change is committed at once.
  DatabaseDataSource(platform::Env& env, bool deferred);
  ~DatabaseDataSource() override = default;

  // ---- DataSourceContent -------------------------------------------------
  [[nodiscard]] uint32_t numBooks(uint32_t& count) override;
  // "ty-pcBook%ld" from a process-wide counter, skipping ids whose table exists.
  [[nodiscard]] uint32_t newBookId(std::string& out) override;
  [[nodiscard]] uint32_t getBookId(uint32_t index, std::string& out) override;
  [[nodiscard]] uint32_t addBook(const std::string& book) override;
  [[nodiscard]] uint32_t deleteBook(const std::string& book) override;
  [[nodiscard]] uint32_t getLocalProperties(const std::string& book, std::string& out) override;
  [[nodiscard]] uint32_t setLocalProperties(const std::string& book, const std::string& text) override;
  [[nodiscard]] uint32_t getIntrinsicProperties(const std::string& book, std::string& out) override;
  [[nodiscard]] uint32_t setIntrinsicProperties(const std::string& book, const std::string& text) override;
  [[nodiscard]] uint32_t getPageMap(const std::string& book, std::string& map) override;
  [[nodiscard]] uint32_t setPageMap(const std::string& book, const std::string& map) override;
  [[nodiscard]] uint32_t newPageId(const std::string& book, PageId& out) override;
  [[nodiscard]] uint32_t getPage(const std::string& book, PageId page, std::string& text) override;
  [[nodiscard]] uint32_t countBytesCutAtNul(const std::string& book, PageId page, uint64_t& dropped) override;
  [[nodiscard]] uint32_t setPage(const std::string& book, PageId page, const std::string& text) override;
  [[nodiscard]] uint32_t getPageText(const std::string& book, PageId page, std::string& text,
                                     size_t bufferSize) override;
  [[nodiscard]] uint32_t addPage(const std::string& book, PageId page) override;
  [[nodiscard]] uint32_t flushChanges() override;

  // ---- DataSourceSync ----------------------------------------------------
  // The shared commit (DataSource::commitAllRecords).
  [[nodiscard]] uint32_t commitChanges() override;
  // RC_EMPTY_BOOK_SYNC_RECORD when record 8 is empty. Each field is read by place (hexFieldPositional).
  [[nodiscard]] uint32_t getBookSyncRecord(const std::string& book, BookSyncRecord& out) override;
  [[nodiscard]] uint32_t setBookSyncRecord(const std::string& book, const BookSyncRecord& record) override;
  // RC_NO_SUCH_PAGE when the page's record cannot be read, RC_EMPTY_PAGE_RECORD when it is empty.
  [[nodiscard]] uint32_t getPageSyncRecord(const std::string& book, PageId page,
                                           PageSyncRecord& out) override;
  // Rewrites only the header; the text after it stays.
  [[nodiscard]] uint32_t setPageSyncRecord(const std::string& book, PageId page,
                                           const PageSyncRecord& record) override;
  // RC_NO_SUCH_BOOK when not in the list; drops it from the list, saves the list, then
  // removeBookTable.
  [[nodiscard]] uint32_t purgeBook(const std::string& book) override;
  [[nodiscard]] uint32_t getRawPage(const std::string& book, PageId page, std::string& raw) override;
  // RC_PAGE_EXISTS when the record exists; stores raw as it is, no state change.
  [[nodiscard]] uint32_t addRawPage(const std::string& book, PageId page, const std::string& raw) override;

  // ---- Record operations a subclass supplies ------------------------------
  // Every one returns a result code; texts are whole values.
  [[nodiscard]] virtual uint32_t removeBookTable(const std::string& book) = 0;
  // out: the current book's record text from offset on (empty when the offset
  // is past the end).
  [[nodiscard]] virtual uint32_t readBookRecord(uint32_t record, uint32_t offset, std::string& out) = 0;
  // Creates the record if missing; its bytes before offset stay, data is
  // placed at offset, and the text becomes totalLength bytes long (NUL bytes
  // fill any gap).
  [[nodiscard]] virtual uint32_t writeBookRecordAt(uint32_t record, const std::string& data, uint32_t offset,
                                                   uint32_t totalLength) = 0;
  // Creates the record if missing; its text becomes text.
  [[nodiscard]] virtual uint32_t writeBookRecord(uint32_t record, const std::string& text) = 0;
  // Length of the record's text, 0 when it is missing.
  [[nodiscard]] virtual uint32_t bookRecordLength(uint32_t record, uint32_t& length) = 0;
  [[nodiscard]] virtual uint32_t readLibraryRecord(uint32_t record, uint32_t offset, std::string& out) = 0;
  [[nodiscard]] virtual uint32_t writeLibraryRecordAt(uint32_t record, const std::string& data,
                                                      uint32_t offset, uint32_t totalLength) = 0;
  [[nodiscard]] virtual uint32_t writeLibraryRecord(uint32_t record, const std::string& text) = 0;
  virtual bool bookTableExists(const std::string& book) = 0;
  // Closes the current book table and opens this book's, creating it if missing.
  [[nodiscard]] virtual uint32_t openBookTable(const std::string& book) = 0;
  // Closes both tables; no book is current afterwards.
  [[nodiscard]] virtual uint32_t closeTables() = 0;
  // Makes the book current; RC_NO_SUCH_BOOK when its table is missing or it is not listed.
  [[nodiscard]] virtual uint32_t selectBook(const std::string& book) = 0;

  // Reads the book list from library record 1 (called by fullyInitialise).
  [[nodiscard]] virtual uint32_t loadBookList();
  [[nodiscard]] virtual uint32_t pageHeaderLength() { return static_cast<uint32_t>(kPageHeaderLength); }
  // The current book's next free page id; record 7 is moved past it.
  [[nodiscard]] virtual uint32_t generateNewPageId(PageId& out);
  // Writes library record 1: every book id followed by LF.
  [[nodiscard]] uint32_t saveBookList();

  // The book list in library order, deleted books included.
  const std::vector<std::string>& books() const { return books_; }
  const std::string& currentBookId() const { return currentBookId_; }
  int32_t currentBookIndex() const { return currentBookIndex_; }

 protected:
  // The commit lists the books from books_, so that a commit inside a change
  // leaves a caller's walk with the book iterator where it was.
  [[nodiscard]] uint32_t listBooksToCommit(std::vector<std::string>& books) override;
  // Index of the book in the list (its first entry), or -1.
  int32_t listIndex(const std::string& book) const;
  // Every change to the book list goes through these, which keep
  // listIndex's lookup in step with it.
  void appendToBookList(const std::string& book);
  void removeFromBookList(int32_t at);
  void clearBookList();

  std::string currentBookId_;
  int32_t currentBookIndex_ = -1;
  uint32_t liveBookCount_ = 0;

 private:
  std::vector<std::string> books_;
  // Book id -> its first index in books_, made at the first lookup after a
  // change (a library of many books is looked up for every page).
  mutable std::unordered_map<std::string, int32_t> bookIndexes_;
  mutable bool bookIndexesKnown_ = false;
  // Raised by every change of the list or of a book's sync record; getBookId
  // goes on from its last answer only while it is unchanged.
  uint64_t bookGeneration_ = 1;
  struct LastBookId {
    uint64_t generation = 0;  // 0: none
    uint32_t index = 0;       // the live index answered
    size_t position = 0;      // its position in books_
  };
  LastBookId lastBookId_;

  // Shared start of getPage/setPage/getPageText: 0 for a live page; RC_NO_SUCH_PAGE for a missing, empty or
  // deleted page record; the read's own code for a record that is there but cannot be read.
  [[nodiscard]] uint32_t requireLivePage(const std::string& book, PageId page);
  // Whether the current book has the record: 0 with exists set either way,
  // or the read's code when the record is there but cannot be read, so that
  // a damaged record is never taken for a free one and written over.
  [[nodiscard]] uint32_t probeRecord(uint32_t record, bool& exists);
};
