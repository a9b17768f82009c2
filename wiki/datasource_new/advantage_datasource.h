// The 2.0 data source: the DBF tables of a 2.0 folder presented in the 3.0
// model. It supplies DatabaseDataSource's record operations with a table
// engine (platform/table_engine.h) and, on reading, makes up what 2.0 does
// not store: book sync records, local properties, the two property count
// lines and the page headers with their stamp lines.
//
// Files of the 2.0 folder (paths built with "/"):
//   Contents.dbf            library table (record 1 lists the book ids)
//   <book id>.dbf / .dbt    one table and memo file per book
//   index<N>.ntx            scratch index on RECORDNUM, N = 0..49, made each
//                           time a table is opened (the first N that can be made)
// Every table has the fields RECORDNUM N(10,0), EDITCOUNT N(7,0),
// SEDITCOUNT N(7,0) and the memo CONTENTS; see docs/dbf-dbt-ntx.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/result_codes.h"
#include "platform/table_engine.h"
#include "wiki/datasource_new/database_datasource.h"
#include "wiki/datasource_new/utils.h"

// The 2.0 store's codes (4003, 4017-4019, 5002-5021) are in
// platform/result_codes.h.

class AdvantageDataSource : public DatabaseDataSource {
 public:
  // folder: the 2.0 folder; flag is stored as integer property 1; deferred
  // non-zero gives type 6 (else 5); secondFlag is stored and not read.
  // Makes its own engine with platform::makeTableEngine(env).
  AdvantageDataSource(platform::Env& env, const std::string& folder, int flag, bool deferred, int secondFlag);
  // The same over a given engine (tests use doubles).
  AdvantageDataSource(platform::Env& env, const std::string& folder, int flag, bool deferred, int secondFlag,
                      std::unique_ptr<platform::TableEngine> engine);
  ~AdvantageDataSource() override;

  // Engine settings, opens Contents.dbf (RC_STORAGE_MISSING when it is missing and create is
  // false) and loads the book list.
  [[nodiscard]] uint32_t fullyInitialise(bool create) override;

  [[nodiscard]] uint32_t deletePage(const std::string& book, PageId page) override;
  DataSourceSync* getSyncInterface() override { return this; }

  // Closes the tables, deletes everything below the folder (the folder
  // stays; links are removed, never followed) and empties the list. The
  // process's working folder is left alone.
  [[nodiscard]] uint32_t destroyStorage() override;
  [[nodiscard]] uint32_t resetBookIterator() override;
  [[nodiscard]] uint32_t nextBook(std::string& book, bool& found) override;
  [[nodiscard]] uint32_t resetPageIterator(const std::string& book) override;
  // Page records (RECORDNUM >= 10) in index order, deleted marks not
  // consulted; a number held by several records comes once, and (reading
  // past damage) a record of which nothing could be read not at all.
  [[nodiscard]] uint32_t nextPage(const std::string& book, PageId& page, bool& found) override;
  // The numbers held by more than one record of the book's table. Reading a
  // number finds its first live record (in index order), else its first
  // deleted one.
  [[nodiscard]] uint32_t listNumbersHeldTwice(const std::string& book,
                                              std::vector<uint32_t>& numbers) override;
  // The book tables in the folder that the list of books does not name
  // (with readPastDamage they are read, and listed, all the same).
  [[nodiscard]] uint32_t listUnlistedBooks(std::vector<std::string>& books) override;
  // The book table's memo file is asked whether it takes values of these
  // lengths (RC_MEMO_WRITE with the engine's text when not); a book whose
  // writes are kept in memory answers 0.
  [[nodiscard]] uint32_t checkBookWrites(const std::string& book, const std::vector<uint64_t>& lengths,
                                         std::string& why) override;

  // Reading past damage: tables are opened with openTablePastDamage; a
  // record whose memo is damaged reads as the bytes that can be recovered,
  // or as missing when there are none; a book's page map read in part or
  // not at all is rebuilt from its pages' first lines, and properties not
  // read at all are a new book's (remakeDamagedRecord); pages its map names
  // that went with the end of a table read in part are listed lost by id
  // and name; a book whose table cannot be opened, or of which no page can
  // be read while its map or properties cannot, is left out of the list; a
  // book list that cannot be read is replaced by the book tables in the
  // folder (name order), and book tables a readable list does not name are
  // added after its books. fullyInitialise reads every record a conversion
  // reads (1, 2 and the pages), so readDamage is complete once it returns.
  // Writes to a book with damage, to one whose memo file takes no new
  // value, to an unlisted one and to one with a page that holds a NUL byte
  // are kept in memory and read back from there; its files are never
  // written.
  void readPastDamage() override { pastDamage_ = true; }
  const std::vector<ReadDamage>& readDamage() const override { return damage_; }
  // Sets the deleted mark of the page's record.
  [[nodiscard]] uint32_t purgePage(const std::string& book, PageId page) override;
  // Deletes the book's .dbt and .dbf and drops it from the list.
  [[nodiscard]] uint32_t purgeBook(const std::string& book) override;

  // ---- Record operations --------------------------------------------------
  [[nodiscard]] uint32_t removeBookTable(const std::string& book) override;
  [[nodiscard]] uint32_t readBookRecord(uint32_t record, uint32_t offset, std::string& out) override;
  [[nodiscard]] uint32_t writeBookRecordAt(uint32_t record, const std::string& data, uint32_t offset,
                                           uint32_t totalLength) override;
  [[nodiscard]] uint32_t writeBookRecord(uint32_t record, const std::string& text) override;
  [[nodiscard]] uint32_t bookRecordLength(uint32_t record, uint32_t& length) override;
  [[nodiscard]] uint32_t readLibraryRecord(uint32_t record, uint32_t offset, std::string& out) override;
  [[nodiscard]] uint32_t writeLibraryRecordAt(uint32_t record, const std::string& data, uint32_t offset,
                                              uint32_t totalLength) override;
  [[nodiscard]] uint32_t writeLibraryRecord(uint32_t record, const std::string& text) override;
  // The file folder/<book>.dbf exists; false for ids that are not safe file names.
  bool bookTableExists(const std::string& book) override;
  // RC_NO_SUCH_BOOK for ids that are not safe file names.
  [[nodiscard]] uint32_t openBookTable(const std::string& book) override;
  [[nodiscard]] uint32_t closeTables() override;
  [[nodiscard]] uint32_t selectBook(const std::string& book) override;
  // The engine writes without syncing until endUnorderedWrites, which
  // writes out what is pending and syncs the folder once (RC_FLUSH when
  // either fails).
  void beginUnorderedWrites() override;
  [[nodiscard]] uint32_t endUnorderedWrites() override;
  // The engine keeps what each table writes into its .dbf and .dbt; the
  // read-back is the engine's (platform::TableEngine::readBackWrites) for
  // the book's table, RC_WRITE_NOT_READ_BACK with the engine's text when it
  // finds a difference. A book whose writes are kept in memory answers 0.
  void keepWritesForReadBack() override;
  [[nodiscard]] uint32_t readBackWrites(const std::string& book, std::string& why) override;
  // The 2.0 tables hold no book sync record: every book reads as the same
  // made-up one, so the table is not opened for it. A listed book answers
  // it once its table file is found (RC_NO_SUCH_BOOK before); asking again
  // only checks that the book is still listed (a table gone since shows at
  // the next access to it). The count of live books when the store opens,
  // and the commit of an immediate store, which asks for every book at
  // every change, would otherwise open and reindex every table.
  [[nodiscard]] uint32_t getBookSyncRecord(const std::string& book, BookSyncRecord& out) override;
  // A commit resets the records of changed books and purges deleted ones;
  // every 2.0 book reads as live and unchanged (above), so there is nothing
  // to do, and the books are not walked for it (an immediate store commits
  // after every change: a walk over every book at each repaired map).
  [[nodiscard]] uint32_t commitChanges() override;
  // Answered from the note readRecord makes of each page it composes, when
  // the page has been read since the last write of any record; otherwise
  // the page is read (DatabaseDataSource::countBytesCutAtNul).
  [[nodiscard]] uint32_t countBytesCutAtNul(const std::string& book, PageId page, uint64_t& dropped) override;

  // The current book's page records without the deleted mark, in table
  // order, one per call (continuing from resetPageIterator); RC_RECORDNUM_READ once the
  // last record has been passed (out unchanged).
  [[nodiscard]] virtual uint32_t nextUndeletedPageId(PageId& out);

  // The engine's own code and text for the last seek or memo read that
  // failed (the store answered RC_SEEK or RC_MEMO_READ), unchanged, with
  // the book ("" for the library table) and the record (a page's id from 10
  // on) where it arose; all empty while none has failed.
  struct EngineFailure {
    uint32_t code = 0;
    std::string text;
    std::string book;
    uint32_t record = 0;
  };
  const EngineFailure& lastEngineFailure() const { return engineFailure_; }

  const std::string& folder() const { return folder_; }
  // The second construction flag, kept as given.
  int secondFlag() const { return secondFlag_; }

 private:
  enum class Table { kBook, kLibrary };

  [[nodiscard]] uint32_t openLibraryTable(bool create);
  // Opens the table of a book that is already there, never creating it: a
  // look at the folder that fails must not truncate the book's pages
  // (RC_STORAGE_MISSING when the table is not found, RC_NO_SUCH_BOOK for ids that are no safe file names).
  [[nodiscard]] uint32_t openListedBookTable(const std::string& book);
  // Closes what table/index hold, then opens the table at path with a fresh
  // index, creating it first when it is missing and create is set (else
  // RC_STORAGE_MISSING). book: the book whose table it is (empty for the
  // library table), for the damage a table read past damage is noted under.
  [[nodiscard]] uint32_t openOrCreateTable(const std::string& path, bool create, platform::TableHandle& table,
                                           platform::IndexHandle& index,
                                           const std::string& book = std::string());
  [[nodiscard]] uint32_t openTableWithIndex(const std::string& path, platform::TableHandle& table,
                                            platform::IndexHandle& index, const std::string& book);
  // The book list past damage (see readPastDamage); libraryCode is what
  // opening Contents.dbf answered.
  [[nodiscard]] uint32_t loadBookListPastDamage(uint32_t libraryCode);
  // Reads every record of the book a conversion reads; the code that makes
  // the book unreadable (its table, or a page map or properties that are
  // neither read nor made anew), else 0.
  [[nodiscard]] uint32_t scanBookPastDamage(const std::string& book);
  static std::string composePageName(const std::string& stored);
  // A page map (record 1) read in part or not at all is made anew from the
  // pages' titles; properties (record 2) not read at all are a new book's.
  // The new text is kept in memory and the finding marked rebuilt. False
  // when the record has no such finding, or is kept as read.
  [[nodiscard]] bool remakeDamagedRecord(const std::string& book, uint32_t record,
                                         const PageTitleTable& titles);
  // In a book whose table was read in part: each page its map names whose
  // record was not read (numbers: those the table holds) is listed lost,
  // by id and name.
  void namePagesCutOff(const std::string& book, const std::vector<uint32_t>& numbers);
  // A book whose memo file would refuse the repair's writes (its next-free
  // block past its end, no block numbers left) is read whole and never
  // written: its writes are kept in memory, and the finding is listed.
  void noteUnwritableMemo(const std::string& book);
  // The book ids of the tables in the folder other than Contents.dbf, in
  // name order.
  std::vector<std::string> bookTablesInFolder();
  // Those of them that listed does not name (in any case).
  std::vector<std::string> unlistedBookTables(const std::vector<std::string>& listed);
  // The current book record's memo as far as it can be read (the memo is
  // damaged): RC_OK with the bytes recovered, or 5006 when there are none.
  [[nodiscard]] uint32_t recoverRecord(uint32_t record, std::string& out);
  // Lists d unless its book and record are listed already.
  void noteDamage(ReadDamage d);
  bool keptInMemory(const std::string& book) const { return pastDamage_ && damagedBooks_.count(book) != 0; }
  [[nodiscard]] uint32_t createTableWithIndex(const std::string& path, platform::TableHandle& table,
                                              platform::IndexHandle& index);
  [[nodiscard]] uint32_t makeIndex(platform::TableHandle table, platform::IndexHandle& index);
  void releaseIndex(platform::IndexHandle& index);
  [[nodiscard]] uint32_t seekRecord(uint32_t record, platform::IndexHandle index, bool& found);
  // Keeps the engine's code and text for a failed call at record of the
  // table which (see lastEngineFailure) and returns storeCode as a failure.
  [[nodiscard]] uint32_t engineFailed(Table which, uint32_t record, uint32_t storeCode);
  // The engine's last error code and text; 0 and empty when even they
  // cannot be had.
  void engineError(uint32_t& code, std::string& text);
  // The stored text of a record (whole), without the 2.0 composition.
  [[nodiscard]] uint32_t readStored(Table which, uint32_t record, std::string& out);
  // The current record's CONTENTS, whole; false when the engine cannot read it.
  bool readContents(Table which, std::string& out);
  [[nodiscard]] uint32_t readRecord(Table which, uint32_t record, uint32_t offset, std::string& out);
  [[nodiscard]] uint32_t writeRecord(Table which, uint32_t record, const std::string& text);
  [[nodiscard]] uint32_t writeRecordAt(Table which, uint32_t record, const std::string& data, uint32_t offset,
                                       uint32_t totalLength);
  // Positions on record n (appending it when missing) and sets EDITCOUNT and
  // RECORDNUM; existed tells whether it was there.
  [[nodiscard]] uint32_t prepareWrite(Table which, uint32_t record, bool& existed);
  [[nodiscard]] uint32_t storeContents(Table which, const std::string& text);
  // A 2.0 page as the 3.0 model reads it: header, name line, stamp line, rest.
  std::string composePage(const std::string& stored);
  std::string tablePath(const std::string& name) const;
  [[nodiscard]] uint32_t removeTree(const std::string& folder);

  platform::TableHandle& table(Table which) { return which == Table::kBook ? bookTable_ : libraryTable_; }
  void forgetReadRecords() {
    readRecords_.clear();
    readRecordBytes_ = 0;
  }
  platform::IndexHandle& index(Table which) { return which == Table::kBook ? bookIndex_ : libraryIndex_; }

  std::string folder_;
  std::unique_ptr<platform::TableEngine> engine_;
  // The listed books whose table file was found (getBookSyncRecord).
  std::unordered_set<std::string> booksFound_;
  uint32_t bookIteratorPosition_ = 0;
  platform::TableHandle bookTable_ = 0;
  platform::IndexHandle bookIndex_ = 0;
  platform::TableHandle libraryTable_ = 0;
  // The records readStored has read (table, record number -> as stored),
  // up to kReadRecordBytes of them. Reading a page often asks for its header
  // and then for the whole record, and a copy reads every page's sync
  // record before it reads the pages; only this object writes its tables, so
  // the texts stay right until a write, a deletion or a table opened or
  // closed, each of which drops them all. They are dropped too when the next
  // would not fit, so a book read twice in a row is read from the disk once
  // when it fits.
  static constexpr size_t kReadRecordBytes = 8u << 20;
  std::map<std::pair<platform::TableHandle, uint32_t>, std::string> readRecords_;
  size_t readRecordBytes_ = 0;
  platform::IndexHandle libraryIndex_ = 0;
  uint32_t pageIteratorPosition_ = 0;
  uint32_t lastIteratedNumber_ = 0;  // the number nextPage gave last (0: none yet)
  int secondFlag_;
  bool pastDamage_ = false;
  std::vector<ReadDamage> damage_;
  EngineFailure engineFailure_;
  std::set<std::pair<std::string, uint32_t>> damageNoted_;  // (book, record); record 0: the book
  std::set<std::string> damagedBooks_;
  std::set<std::pair<std::string, uint32_t>> lostRecords_;  // nothing of them could be read
  // For every page read since the last write of any record: book -> page
  // -> the bytes of its text after the first NUL (what countBytesCutAtNul
  // answers). A live page read whole keeps reading the same until a record
  // is written or a book removed, each of which drops them all.
  std::unordered_map<std::string, std::unordered_map<uint32_t, uint32_t>> cutNotes_;
  void noteBytesCut(uint32_t record, const std::string& composed);
  // Writes to books with damage: (book, record) -> text.
  std::map<std::pair<std::string, uint32_t>, std::string> inMemory_;
};
