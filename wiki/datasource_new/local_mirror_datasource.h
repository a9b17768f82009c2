// LocalMirrorDataSource: one data source made of two stores kept in step
// (two 3.0 file stores where a library is mirrored). Content is read from the
// working store (a locking file store there); every change goes to the
// working store first, is then repeated in the sync store (a deferred file
// store there, whose sync records the mirror reports) and the working store's
// counters are copied into the sync store's records. The mirror reaches both
// only through the DataSource interface, so any two stores will do.
//
// Mirror bookkeeping kept in the sync store's records:
//   book word 10 (BOOK_MIRRORED_EDIT_COUNT)          working store's editCount (word 1)
//   book word 11 (BOOK_MIRRORED_PROPERTY_EDIT_COUNT) working store's propertyEditCount (word 4)
//   page value 6 (PAGE_MIRRORED_EDIT_COUNT)           working store's editCount (value 1)
//   page values 5 (creation stamp) and 9              taken over from the working store
#pragma once

#include <memory>
#include <string>

#include "wiki/datasource_new/datasource.h"

class LocalMirrorDataSource : public DataSource {
 public:
  // Type code reported as integer property 0.
  static constexpr int32_t kTypeCode = 10;

  // syncStore: the store whose records the mirror reports (a deferred file
  // store, type 3, when loaded from datasource.ini); workingStore: the one it
  // reads (a locking file store, type 4); both already constructed, neither
  // null, not the same store. Construction touches no file.
  //
  // Over stores the caller owns: the mirror keeps non-owning pointers, and
  // both stores must outlive it.
  LocalMirrorDataSource(platform::Env& env, DataSource* syncStore, DataSource* workingStore);
  // Over stores the mirror owns from now on: its destruction destroys them
  // (the working store first), after it has stopped using them. The factory's
  // openLocalMirror builds this kind, so a mirror loaded from datasource.ini is
  // released as one object.
  LocalMirrorDataSource(platform::Env& env, std::unique_ptr<DataSource> syncStore,
                        std::unique_ptr<DataSource> workingStore);
  ~LocalMirrorDataSource() override;
  LocalMirrorDataSource(const LocalMirrorDataSource&) = delete;
  LocalMirrorDataSource& operator=(const LocalMirrorDataSource&) = delete;

  bool ownsStores() const { return ownedSyncStore_ != nullptr; }

  // The stores, owned or not; valid as long as the mirror.
  DataSource* workingStore() const { return workingStore_; }
  DataSource* syncStore() const { return syncStore_; }

  // ---- Mirror operations ---------------------------------------------------
  // Copies the working store into the sync store (the library copy of the merge
  // engine: the sync store is emptied first), gives the sync store the working
  // store's GUID, then mirrors every book record and page record. The first
  // failure is returned.
  [[nodiscard]] virtual uint32_t rebuildMirror();
  // mirrorBookRecord for the book, then copies the working store's page values
  // 5, 1 (as value 6) and 9 into the sync store's page record. 0 when either
  // store lacks the book (RC_NO_SUCH_BOOK) or the page (RC_NO_SUCH_PAGE).
  [[nodiscard]] virtual uint32_t mirrorPageRecord(const std::string& book, PageId page);
  // Copies the working store's book words 1 and 4 into words 10 and 11 of the
  // sync store's record. 0 when either store lacks the book
  // (RC_NO_SUCH_BOOK).
  [[nodiscard]] virtual uint32_t mirrorBookRecord(const std::string& book);

  // ---- DataSourceContent -----------------------------------------------------
  // Index 3 answers the sync store's root; every other index the working store's.
  [[nodiscard]] uint32_t getStringProperty(int index, std::string& out) override;
  // Index 0 answers 10; every other index the working store's.
  [[nodiscard]] uint32_t getIntProperty(int index, int32_t& out) override;
  [[nodiscard]] uint32_t numBooks(uint32_t& count) override;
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
  [[nodiscard]] uint32_t lockBook(const std::string& book) override;
  [[nodiscard]] uint32_t unlockBook(const std::string& book) override;
  // A page id the working store offers that the sync store has no record of.
  [[nodiscard]] uint32_t newPageId(const std::string& book, PageId& out) override;
  [[nodiscard]] uint32_t getPage(const std::string& book, PageId page, std::string& text) override;
  [[nodiscard]] uint32_t setPage(const std::string& book, PageId page, const std::string& text) override;
  [[nodiscard]] uint32_t getPageText(const std::string& book, PageId page, std::string& text,
                                     size_t bufferSize) override;
  [[nodiscard]] uint32_t addPage(const std::string& book, PageId page) override;
  [[nodiscard]] uint32_t deletePage(const std::string& book, PageId page) override;
  [[nodiscard]] uint32_t lockPage(const std::string& book, PageId page) override;
  [[nodiscard]] uint32_t unlockPage(const std::string& book, PageId page) override;
  DataSourceSync* getSyncInterface() override { return this; }

  // ---- DataSource ------------------------------------------------------------
  // Initialises the sync store, then the working store, with create; when their
  // GUIDs differ the sync store takes the working store's (and writes it).
  [[nodiscard]] uint32_t fullyInitialise(bool create) override;
  [[nodiscard]] uint32_t saveLibraryInfo() override { return 0; }
  [[nodiscard]] uint32_t saveBook(const std::string& /*book*/) override { return 0; }
  [[nodiscard]] uint32_t savePage(const std::string& /*book*/, PageId /*page*/) override { return 0; }
  [[nodiscard]] uint32_t flushChanges() override { return 0; }
  // The working store's held-back files, then the sync store's.
  [[nodiscard]] uint32_t writePendingFiles() override;

  // ---- DataSourceSync --------------------------------------------------------
  [[nodiscard]] uint32_t destroyStorage() override;
  [[nodiscard]] uint32_t commitChanges() override;
  // The sync store's records.
  [[nodiscard]] uint32_t getBookSyncRecord(const std::string& book, BookSyncRecord& out) override;
  [[nodiscard]] uint32_t setBookSyncRecord(const std::string& book, const BookSyncRecord& record) override;
  [[nodiscard]] uint32_t getPageSyncRecord(const std::string& book, PageId page,
                                           PageSyncRecord& out) override;
  [[nodiscard]] uint32_t setPageSyncRecord(const std::string& book, PageId page,
                                           const PageSyncRecord& record) override;
  // The working store's records.
  [[nodiscard]] uint32_t getBookSyncRecordAlt(const std::string& book, BookSyncRecord& out) override;
  [[nodiscard]] uint32_t setBookSyncRecordAlt(const std::string& book, const BookSyncRecord& record) override;
  [[nodiscard]] uint32_t getPageSyncRecordAlt(const std::string& book, PageId page,
                                              PageSyncRecord& out) override;
  [[nodiscard]] uint32_t setPageSyncRecordAlt(const std::string& book, PageId page,
                                              const PageSyncRecord& record) override;
  // Iteration over the sync store's records.
  [[nodiscard]] uint32_t resetBookIterator() override;
  [[nodiscard]] uint32_t nextBook(std::string& book, bool& found) override;
  [[nodiscard]] uint32_t resetPageIterator(const std::string& book) override;
  [[nodiscard]] uint32_t nextPage(const std::string& book, PageId& page, bool& found) override;
  [[nodiscard]] uint32_t purgePage(const std::string& book, PageId page) override;
  [[nodiscard]] uint32_t purgeBook(const std::string& book) override;
  [[nodiscard]] uint32_t getRawPage(const std::string& book, PageId page, std::string& raw) override;
  [[nodiscard]] uint32_t addRawPage(const std::string& book, PageId page, const std::string& raw) override;
  // The merge engine's refresh hooks: mirrorBookRecord / mirrorPageRecord.
  [[nodiscard]] uint32_t refreshBookRecord(const std::string& book) override {
    return mirrorBookRecord(book);
  }
  [[nodiscard]] uint32_t refreshPageRecord(const std::string& book, PageId page) override {
    return mirrorPageRecord(book, page);
  }

 private:
  DataSource& workingSource() const;
  DataSource& syncSource() const;
  // A change of a book: op (a call on one DataSource) on the working store,
  // then on the sync store, where RC_NO_SUCH_BOOK counts as success; then mirrorBookRecord.
  template <typename Op>
  [[nodiscard]] uint32_t changeBook(const std::string& book, Op op);
  // A change of a page: the same with RC_NO_SUCH_BOOK and RC_NO_SUCH_PAGE tolerated from the sync
  // store; then mirrorPageRecord.
  template <typename Op>
  [[nodiscard]] uint32_t changePage(const std::string& book, PageId page, Op op);

  // Set only for a mirror that owns its stores; declared before the pointers
  // below, which point into them then.
  std::unique_ptr<DataSource> ownedSyncStore_;
  std::unique_ptr<DataSource> ownedWorkingStore_;
  // The stores the mirror works on; never null, never owned through these.
  DataSource* syncStore_;
  DataSource* workingStore_;
};
