// A data source held only in memory: it stores nothing anywhere and lives as
// long as the object. Books and pages are kept in the text forms the 3.0 file
// store writes (96-character book record, 80-character page header before
// each page text), so everything seen through the interfaces matches the
// other stores. Relies on the DataSource base for bookkeeping and commit.
#pragma once

#include <string>
#include <vector>

#include "wiki/datasource_new/datasource.h"

class MemoryDataSource : public DataSource {
 public:
  // path is kept as SP_ROOT and never used; flag is IP_FLAG. A deferred source keeps states and deleted
  // records until commitChanges; an immediate one commits after every change.
  MemoryDataSource(platform::Env& env, const std::string& path, bool deferred, int flag);
  ~MemoryDataSource() override = default;

  // ---- DataSourceContent ----
  [[nodiscard]] uint32_t numBooks(uint32_t& count) override;
  // "MemoryBook%04d" from a counter shared by every memory source of the
  // process, skipping ids in use here.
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
  [[nodiscard]] uint32_t setPage(const std::string& book, PageId page, const std::string& text) override;
  [[nodiscard]] uint32_t getPageText(const std::string& book, PageId page, std::string& text,
                                     size_t bufferSize) override;
  [[nodiscard]] uint32_t addPage(const std::string& book, PageId page) override;
  [[nodiscard]] uint32_t deletePage(const std::string& book, PageId page) override;
  DataSourceSync* getSyncInterface() override { return this; }

  // ---- DataSource ----
  // Nothing to open: 0 for either value of create.
  [[nodiscard]] uint32_t fullyInitialise(bool create) override;
  [[nodiscard]] uint32_t flushChanges() override;

  // ---- DataSourceSync ----
  // Commits, then drops every book.
  [[nodiscard]] uint32_t destroyStorage() override;
  [[nodiscard]] uint32_t commitChanges() override;
  [[nodiscard]] uint32_t getBookSyncRecord(const std::string& book, BookSyncRecord& out) override;
  [[nodiscard]] uint32_t setBookSyncRecord(const std::string& book, const BookSyncRecord& record) override;
  [[nodiscard]] uint32_t getPageSyncRecord(const std::string& book, PageId page,
                                           PageSyncRecord& out) override;
  [[nodiscard]] uint32_t setPageSyncRecord(const std::string& book, PageId page,
                                           const PageSyncRecord& record) override;
  [[nodiscard]] uint32_t resetBookIterator() override;
  [[nodiscard]] uint32_t nextBook(std::string& book, bool& found) override;
  [[nodiscard]] uint32_t resetPageIterator(const std::string& book) override;
  [[nodiscard]] uint32_t nextPage(const std::string& book, PageId& page, bool& found) override;
  // Removes the record whatever its state. A record that is not there: RC_NO_SUCH_PAGE /
  // RC_NO_SUCH_BOOK in a deferred source; 0 in an immediate one, whose delete has purged
  // it already (the immediate file store answers the same). purgePage in a
  // book that is not there answers RC_NO_SUCH_BOOK in either.
  [[nodiscard]] uint32_t purgePage(const std::string& book, PageId page) override;
  [[nodiscard]] uint32_t purgeBook(const std::string& book) override;
  [[nodiscard]] uint32_t getRawPage(const std::string& book, PageId page, std::string& raw) override;
  // Keeps the raw text as it is (header and text) and marks the page added.
  [[nodiscard]] uint32_t addRawPage(const std::string& book, PageId page, const std::string& raw) override;

 protected:
  // The stored text (header and page text) of a page, or null. For tests
  // that need a stored form the interfaces never produce.
  std::string* storedPageText(const std::string& book, PageId page);

 private:
  struct Book {
    std::string id;
    std::string pageMap;
    std::string intrinsicProperties;
    std::string localProperties;
    std::string nextPage = "10";         // next page id in decimal
    std::string syncRecord = "0";        // 96-character BookSyncRecord text once written
    std::vector<std::string> pageTexts;  // header + text, parallel to pageIds
    std::vector<PageId> pageIds;
  };

  // The record with this id (deleted ones included); RC_NO_SUCH_BOOK when none.
  [[nodiscard]] uint32_t findBook(const std::string& book, Book*& out);
  // Index of the page in the book's lists, or -1.
  static long findPage(const Book& book, PageId page);
  // The stored text of a live page: RC_NO_SUCH_PAGE absent or deleted, RC_SHORT_PAGE_RECORD too short.
  [[nodiscard]] uint32_t livePageText(const std::string& book, PageId page, std::string*& text);

  std::vector<Book> books_;
  size_t bookIterator_ = 0;
  size_t pageIterator_ = 0;
};
