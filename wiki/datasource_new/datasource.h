// The two abstract sides of every data source and their common base.
// A store is one object: callers hold its DataSourceContent side (books,
// pages, page maps, property texts, identity) and reach its DataSourceSync
// side (sync records, iteration over every record, purge, commit) through
// getSyncInterface. DataSource implements what is the same for every store.
//
// Conventions for every operation below: the result is a ResultCode (0 on
// success); a failing operation has recorded its code with setLastErrorCode;
// out-values are written only on success. Texts are whole std::strings owned
// by the caller: nothing is cut to a fixed buffer size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "wiki/datasource_new/core_types.h"

namespace platform {
class Env;
}

class DataSourceSync;
class WrittenFiles;

// Record numbers of a record-based store's book table (the 2.0 store): the
// book's own records, then one record per page, whose number is the page id.
// ReadDamage::record is one of them.
enum BookRecord : uint32_t {
  RECORD_PAGE_MAP = 1,
  RECORD_INTRINSIC_PROPERTIES = 2,
  RECORD_LOCAL_PROPERTIES = 3,
  RECORD_NEXT_PAGE_ID = 7,
  RECORD_BOOK_SYNC = 8,
  RECORD_FIRST_PAGE = 10,
};
// Length of the stored book sync record text in such a table ("%8x" twelve
// times, then a thirteenth field of 0 as "%160x"): one of the two texts a
// page-map write stores (see DataSourceSync::checkBookWrites).
constexpr size_t kStoredBookSyncLength = 256;

// Damage a store read past when it was asked to (see
// DataSource::readDamage): what was not read whole, what was kept of it, and
// why.
struct ReadDamage {
  enum Kind {
    kRecordCut,       // a record read in part: recovered bytes were kept
    kRecordLost,      // a record of which nothing could be read: it reads as missing
    kBookCut,         // a book's table read in part (records past the damage lost)
    kBookLost,        // a book that could not be read at all: it is left out
    kListLost,        // the list of books could not be read: the books were found
                      // from the book tables in the folder, in name order
    kBookUnlisted,    // a book table the list of books does not name: read all the same
    kBookUnwritable,  // a book whose files take no new value: read whole, never written
  };
  Kind kind = kRecordLost;
  std::string book;         // empty for kListLost
  uint32_t record = 0;      // kRecordCut, kRecordLost: the record (a page's id from 10 on)
  std::string name;         // a page's name as recovered (its first line); empty when none
  uint64_t recovered = 0;   // kRecordCut: bytes kept
  uint64_t stated = 0;      // the length the damaged value states; 0 when it states none
  uint32_t code = 0;        // the store's code for the failure
  uint32_t detailCode = 0;  // the storage engine's code, when there is one
  std::string what;         // the engine's words for it
  // kRecordCut, kRecordLost of a book's page map or properties: the record
  // was made anew (the map from the pages' first lines, the properties a
  // new book's), so the book is read all the same.
  bool rebuilt = false;
};

class DataSourceContent {
 public:
  virtual ~DataSourceContent() = default;

  [[nodiscard]] virtual uint32_t noOperation() = 0;
  // String property 0..4 / integer property 0..6; RC_PROPERTY_INDEX outside the range.
  [[nodiscard]] virtual uint32_t getStringProperty(int index, std::string& out) = 0;
  [[nodiscard]] virtual uint32_t getIntProperty(int index, int32_t& out) = 0;
  // Number of live books.
  [[nodiscard]] virtual uint32_t numBooks(uint32_t& count) = 0;
  // An id no book record of this library uses.
  [[nodiscard]] virtual uint32_t newBookId(std::string& out) = 0;
  // Id of the index-th live book in record order; RC_BOOK_INDEX_RANGE past the end.
  [[nodiscard]] virtual uint32_t getBookId(uint32_t index, std::string& out) = 0;
  // RC_EMPTY_BOOK_ID empty id, RC_BOOK_EXISTS id in use (deleted records count).
  [[nodiscard]] virtual uint32_t addBook(const std::string& book) = 0;
  // RC_NO_SUCH_BOOK when no live book has this id.
  [[nodiscard]] virtual uint32_t deleteBook(const std::string& book) = 0;
  [[nodiscard]] virtual uint32_t getLocalProperties(const std::string& book, std::string& out) = 0;
  [[nodiscard]] virtual uint32_t setLocalProperties(const std::string& book, const std::string& text) = 0;
  [[nodiscard]] virtual uint32_t getIntrinsicProperties(const std::string& book, std::string& out) = 0;
  // Also marks the book's properties modified.
  [[nodiscard]] virtual uint32_t setIntrinsicProperties(const std::string& book, const std::string& text) = 0;
  [[nodiscard]] virtual uint32_t getPageMap(const std::string& book, std::string& map) = 0;
  // Also marks the book's properties modified.
  [[nodiscard]] virtual uint32_t setPageMap(const std::string& book, const std::string& map) = 0;
  [[nodiscard]] virtual uint32_t lockBook(const std::string& book) = 0;
  [[nodiscard]] virtual uint32_t unlockBook(const std::string& book) = 0;
  [[nodiscard]] virtual uint32_t newPageId(const std::string& book, PageId& out) = 0;
  // The whole page text; RC_NO_SUCH_PAGE when the page does not exist or is deleted.
  [[nodiscard]] virtual uint32_t getPage(const std::string& book, PageId page, std::string& text) = 0;
  // Replaces the text and marks the page modified; RC_NO_SUCH_PAGE as getPage.
  [[nodiscard]] virtual uint32_t setPage(const std::string& book, PageId page, const std::string& text) = 0;
  // As getPage, but at most bufferSize - 1 bytes of the text (bufferSize > 0).
  [[nodiscard]] virtual uint32_t getPageText(const std::string& book, PageId page, std::string& text,
                                             size_t bufferSize) = 0;
  // Creates an empty page with this id and marks it added; RC_PAGE_EXISTS id in use.
  [[nodiscard]] virtual uint32_t addPage(const std::string& book, PageId page) = 0;
  [[nodiscard]] virtual uint32_t deletePage(const std::string& book, PageId page) = 0;
  [[nodiscard]] virtual uint32_t lockPage(const std::string& book, PageId page) = 0;
  [[nodiscard]] virtual uint32_t unlockPage(const std::string& book, PageId page) = 0;
  // The object's second side; valid as long as the object, never freed apart.
  virtual DataSourceSync* getSyncInterface() = 0;
};

class DataSourceSync {
 public:
  virtual ~DataSourceSync() = default;

  // Deletes the whole store and empties the object.
  [[nodiscard]] virtual uint32_t destroyStorage() = 0;
  // Purges deleted books and pages, marks changed ones unchanged.
  [[nodiscard]] virtual uint32_t commitChanges() = 0;
  [[nodiscard]] virtual uint32_t getBookSyncRecord(const std::string& book, BookSyncRecord& out) = 0;
  [[nodiscard]] virtual uint32_t getBookSyncRecordAlt(const std::string& book, BookSyncRecord& out) = 0;
  [[nodiscard]] virtual uint32_t setBookSyncRecord(const std::string& book, const BookSyncRecord& record) = 0;
  [[nodiscard]] virtual uint32_t setBookSyncRecordAlt(const std::string& book,
                                                      const BookSyncRecord& record) = 0;
  // RC_NO_SUCH_PAGE when the book has no such page record (deleted ones count).
  [[nodiscard]] virtual uint32_t getPageSyncRecord(const std::string& book, PageId page,
                                                   PageSyncRecord& out) = 0;
  [[nodiscard]] virtual uint32_t getPageSyncRecordAlt(const std::string& book, PageId page,
                                                      PageSyncRecord& out) = 0;
  [[nodiscard]] virtual uint32_t setPageSyncRecord(const std::string& book, PageId page,
                                                   const PageSyncRecord& record) = 0;
  [[nodiscard]] virtual uint32_t setPageSyncRecordAlt(const std::string& book, PageId page,
                                                      const PageSyncRecord& record) = 0;
  // Iteration over every book record, deleted ones included.
  [[nodiscard]] virtual uint32_t resetBookIterator() = 0;
  [[nodiscard]] virtual uint32_t nextBook(std::string& book, bool& found) = 0;
  // Iteration over every page record of a book, deleted ones included.
  [[nodiscard]] virtual uint32_t resetPageIterator(const std::string& book) = 0;
  [[nodiscard]] virtual uint32_t nextPage(const std::string& book, PageId& page, bool& found) = 0;
  [[nodiscard]] virtual uint32_t purgePage(const std::string& book, PageId page) = 0;
  [[nodiscard]] virtual uint32_t purgeBook(const std::string& book) = 0;
  // The 80-character header (encoded page record) followed by the text.
  [[nodiscard]] virtual uint32_t getRawPage(const std::string& book, PageId page, std::string& raw) = 0;
  // addPage, setPage with raw after the header, then setPageSyncRecord of
  // the decoded header.
  [[nodiscard]] virtual uint32_t addRawPage(const std::string& book, PageId page, const std::string& raw) = 0;

  // Refresh hooks for a store that keeps bookkeeping of its own in its sync
  // records (the local mirror copies its working store's counters there). The
  // merge engine's equalisers call them on such a side after it has taken a
  // larger count from its alternate records, and read the record again
  // afterwards. 0, or the store's code when its refresh failed; a book
  // (RC_NO_SUCH_BOOK) or page (RC_NO_SUCH_PAGE) the store lacks is no failure. By default nothing is
  // refreshed and the answer is 0.
  [[nodiscard]] virtual uint32_t refreshBookRecord(const std::string& /*book*/) { return 0; }
  [[nodiscard]] virtual uint32_t refreshPageRecord(const std::string& /*book*/, PageId /*page*/) { return 0; }

  // The record numbers a book's storage holds more than once (a table may
  // keep a deleted stale copy beside the live record of a number), each
  // once, ascending; the store reads one record per number (which one is
  // its own rule). 0, or the store's code for a book it cannot read. Stores
  // with one record per number answer 0 with numbers empty.
  [[nodiscard]] virtual uint32_t listNumbersHeldTwice(const std::string& /*book*/,
                                                      std::vector<uint32_t>& numbers) {
    numbers.clear();
    return 0;
  }
  // The books the storage holds that its list of books does not name, in
  // name order: 0, or the store's code. Stores whose list is their books
  // answer 0 with books empty.
  [[nodiscard]] virtual uint32_t listUnlistedBooks(std::vector<std::string>& books) {
    books.clear();
    return 0;
  }
  // How many bytes of a live page's stored text getPage leaves out because
  // they follow a NUL byte (every store cuts a text at its first NUL). 0, or
  // the store's code for a page it cannot read. Stores that keep no bytes
  // past a NUL answer 0 with dropped 0.
  [[nodiscard]] virtual uint32_t countBytesCutAtNul(const std::string& /*book*/, PageId /*page*/,
                                                    uint64_t& dropped) {
    dropped = 0;
    return 0;
  }
  // Whether a change of the book's records that stores texts of these
  // lengths could be made, asked before any of it is: 0, or the code the
  // first write that cannot be made would fail with, why saying what the
  // storage refuses. Nothing is written. Stores whose writes are refused
  // only as they happen answer 0.
  [[nodiscard]] virtual uint32_t checkBookWrites(const std::string& /*book*/,
                                                 const std::vector<uint64_t>& /*lengths*/, std::string& why) {
    why.clear();
    return 0;
  }
};

// Indices of the identity properties.
enum StringProperty : int { SP_GUID = 0, SP_ROOT = 2 };
enum IntProperty : int {
  IP_TYPE = 0,
  IP_FLAG = 1,
  IP_LOCKING = 2,
  IP_IMMEDIATE_COMMIT = 4,
  IP_SECOND_FLAG = 5,
};

class DataSource : public DataSourceContent, public DataSourceSync {
 public:
  // env outlives the source. deferred: 1 for the deferred types.
  DataSource(platform::Env& env, uint32_t deferred);
  ~DataSource() override = default;

  [[nodiscard]] uint32_t noOperation() override { return 0; }
  [[nodiscard]] uint32_t getStringProperty(int index, std::string& out) override;
  [[nodiscard]] uint32_t getIntProperty(int index, int32_t& out) override;
  [[nodiscard]] uint32_t lockBook(const std::string& book) override;
  [[nodiscard]] uint32_t unlockBook(const std::string& book) override;
  [[nodiscard]] uint32_t lockPage(const std::string& book, PageId page) override;
  [[nodiscard]] uint32_t unlockPage(const std::string& book, PageId page) override;

  // Opens the store; when it is missing, creates it if create is set, else fails.
  [[nodiscard]] virtual uint32_t fullyInitialise(bool create) = 0;
  // Write library-level data / one book / what changed after a page's record was set.
  [[nodiscard]] virtual uint32_t saveLibraryInfo() { return 0; }
  [[nodiscard]] virtual uint32_t saveBook(const std::string& /*book*/) { return 0; }
  [[nodiscard]] virtual uint32_t savePage(const std::string& /*book*/, PageId /*page*/) { return 0; }
  // Called after every sync-state change: commits at once unless deferred.
  [[nodiscard]] virtual uint32_t flushChanges() = 0;
  // Writes whatever the store still holds back in memory, so that its
  // storage is complete when this returns 0; the store's own write code
  // otherwise. Stores that hold nothing back answer 0.
  [[nodiscard]] virtual uint32_t writePendingFiles() { return 0; }
  // The caller promises that, until this object is destroyed, nothing else
  // reads or writes its storage, and that the storage is thrown away when
  // any operation fails (a library being built where no one looks). A
  // store may then stop looking out for other writers, keep every change in
  // memory until writePendingFiles, and write files in place instead of
  // beside and renamed. The results of the operations stay the same. Stores
  // with nothing to gain ignore it.
  virtual void claimSoleUse() {}
  // Asks the store, before fullyInitialise, to read past damage in its
  // storage instead of failing at it: what can be read is given, what
  // cannot is listed in readDamage, and whatever holds damage is never
  // written (changes to it are kept in memory). Stores that find no damage
  // of their own ignore it.
  virtual void readPastDamage() {}
  // What the store passed over while reading past damage, in the order it
  // was found, each record or book once. Only a store opened to read past
  // damage (the 2.0 store with salvaging) finds any; the others answer an
  // empty list.
  virtual const std::vector<ReadDamage>& readDamage() const;
  // From now on, every file the store writes into its storage, and every one
  // it removes, is noted in ledger (see written_files.h), as are the files
  // of its storage it wrote before and still knows the bytes of; null stops
  // the noting. The ledger outlives the store. Stores without files ignore it.
  virtual void noteWritesIn(WrittenFiles* /*ledger*/) {}
  // From now on, every file the store reads from its storage is handed to
  // ledger's readBack as it was read; null stops it. The ledger outlives the
  // store. Stores without files ignore it.
  virtual void checkReadsAgainst(WrittenFiles* /*ledger*/) {}
  // The caller holds a durable copy of this store's storage as it was (a
  // backup, written, read back and flushed): until endUnorderedWrites, the
  // store's writes need not each reach stable storage, nor in order, as the
  // copy is there to go back to. Stores that gain nothing ignore it.
  virtual void beginUnorderedWrites() {}
  // Makes everything written since beginUnorderedWrites durable at once and
  // goes back to ordered writes; 0, or the store's flush code.
  [[nodiscard]] virtual uint32_t endUnorderedWrites() { return 0; }
  // The file of its storage that the last failed write of a file was to
  // write, relative to the storage's folder with "/" between the parts;
  // empty when none failed or the store cannot tell.
  virtual std::string lastFailedFile() const { return std::string(); }
  // From now on the store keeps what it writes into the files of its
  // storage, until readBackWrites reads it back. Stores whose writes need
  // no read-back (none of them the person's only copy) ignore it.
  virtual void keepWritesForReadBack() {}
  // Reads back from the files on disk, not from what the store holds, every
  // byte written for book since keepWritesForReadBack (or the last call),
  // once the writes are flushed, and compares it with what was written: 0,
  // or the store's code with why naming the file that differs and where.
  // What was kept is forgotten either way. Stores that keep nothing answer 0.
  [[nodiscard]] virtual uint32_t readBackWrites(const std::string& /*book*/, std::string& why) {
    why.clear();
    return 0;
  }

  // Only the local mirror keeps second records; everyone else answers
  // RC_NOT_SUPPORTED.
  [[nodiscard]] uint32_t getBookSyncRecordAlt(const std::string& book, BookSyncRecord& out) override;
  [[nodiscard]] uint32_t setBookSyncRecordAlt(const std::string& book, const BookSyncRecord& record) override;
  [[nodiscard]] uint32_t getPageSyncRecordAlt(const std::string& book, PageId page,
                                              PageSyncRecord& out) override;
  [[nodiscard]] uint32_t setPageSyncRecordAlt(const std::string& book, PageId page,
                                              const PageSyncRecord& record) override;

  // Setters for the identity properties; asserts the index is in range.
  void setStringProperty(int index, const std::string& value);
  void setIntProperty(int index, int32_t value);

  // free: true when no book record (deleted ones included) has the id.
  [[nodiscard]] uint32_t isBookIdFree(const std::string& book, bool& free);
  // Position of the record with this id in iteration order; RC_NO_SUCH_BOOK when none.
  [[nodiscard]] uint32_t findBookIndex(const std::string& book, uint32_t& index);

  // The sync-state bookkeeping; each ends with flushChanges.
  [[nodiscard]] uint32_t markBookAdded(const std::string& book);
  [[nodiscard]] uint32_t markBookModified(const std::string& book);
  [[nodiscard]] uint32_t markBookDeleted(const std::string& book);
  [[nodiscard]] uint32_t markBookPropertiesModified(const std::string& book);
  [[nodiscard]] uint32_t markPageAdded(const std::string& book, PageId page);
  [[nodiscard]] uint32_t markPageModified(const std::string& book, PageId page);
  [[nodiscard]] uint32_t markPageDeleted(const std::string& book, PageId page);

  [[nodiscard]] uint32_t deferred() const { return deferred_; }
  platform::Env& env() const { return env_; }

 protected:
  // The commit every store shares: books from last to first; per book the
  // property and book states, then its pages from last to first; changed and
  // new records become unchanged with their synced counts equal to their
  // counts; deleted books and pages are purged. The first failure (a failing
  // nextPage too) ends it with its code. Stores call it from commitChanges.
  [[nodiscard]] uint32_t commitAllRecords();
  // The books a commit visits, in list order (it walks them from the last).
  // By default the book iterator lists them. A store whose commit runs inside
  // its callers' own walks over the books (an immediate store commits inside
  // every change) lists them without moving that iterator.
  [[nodiscard]] virtual uint32_t listBooksToCommit(std::vector<std::string>& books);

  std::array<std::string, 5> stringProperties_;
  std::array<int32_t, 7> intProperties_{};
  uint32_t deferred_;

 private:
  platform::Env& env_;
};
