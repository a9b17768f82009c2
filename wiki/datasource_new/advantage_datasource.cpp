// The 2.0 store over the table engine. Records are found through a scratch
// index on RECORDNUM made each time a table is opened; the order of records
// within a table carries no meaning. Reading composes the 3.0 view of a 2.0
// record (layout of the folder and of the records in advantage_datasource.h
// and database_datasource.h):
//   record 8   twelve "%8x" words 1,0,0,1,0,0,0,0,0,1,0,0 (a live, unchanged
//              book); the table is not read
//   record 3   "0\n0"; the table is not read
//   record 2   "5\n6\n" + stored text (2.0 keeps five text and six integer
//              lines without the two count lines)
//   record>=10 page header (state 1, second-line flag F, a fresh creation stamp),
//              first stored line, LF, stamp line "%08ld%06ld,Tessary 2-0-x",
//              then the rest of the stored text from its first LF on; F is 1
//              when that rest begins with LF '1'
// Values are read and written whole: a memo field holds up to 65500 bytes.
#include "wiki/datasource_new/advantage_datasource.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/env.h"

namespace {

constexpr const char* kLibraryTableName = "Contents.dbf";
constexpr const char* kFieldList = "RECORDNUM,N,10,0;EDITCOUNT,N,7,0;SEDITCOUNT,N,7,0;CONTENTS,B,65500;";
constexpr const char* kRecordNumField = "RECORDNUM";
constexpr const char* kEditCountField = "EDITCOUNT";
constexpr const char* kSyncedEditCountField = "SEDITCOUNT";
constexpr const char* kContentsField = "CONTENTS";
constexpr int kIndexFileCount = 50;
constexpr const char* kStampSuffix = ",Tessary 2-0-x";

// What a 2.0 book's record 8 reads as: state, propertyState and BOOK_SHARED 1.
constexpr BookSyncRecord kTwoZeroBookRecord = {1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0};

// A file name with its ASCII letters in lower case: table files are found in
// any case.
std::string lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

}  // namespace

AdvantageDataSource::AdvantageDataSource(platform::Env& env, const std::string& folder, int flag,
                                         bool deferred, int secondFlag)
    : AdvantageDataSource(env, folder, flag, deferred, secondFlag, platform::makeTableEngine(env)) {}

AdvantageDataSource::AdvantageDataSource(platform::Env& env, const std::string& folder, int flag,
                                         bool deferred, int secondFlag,
                                         std::unique_ptr<platform::TableEngine> engine)
    : DatabaseDataSource(env, deferred),
      folder_(folder),
      engine_(std::move(engine)),
      secondFlag_(secondFlag) {
  setStringProperty(SP_GUID, "antAdvantageGUID");
  setStringProperty(SP_ROOT, folder);
  setIntProperty(IP_TYPE, deferred ? 6 : 5);
  setIntProperty(IP_FLAG, flag != 0 ? 1 : 0);
}

AdvantageDataSource::~AdvantageDataSource() {
  // A destructor cannot report: every change was written when it was made
  // (storeContents flushes), so a close that fails here loses nothing.
  releaseIndex(bookIndex_);
  if (bookTable_ != 0) (void)engine_->closeTable(bookTable_);
  releaseIndex(libraryIndex_);
  if (libraryTable_ != 0) (void)engine_->closeTable(libraryTable_);
}

std::string AdvantageDataSource::tablePath(const std::string& name) const { return folder_ + "/" + name; }

// ---- Opening ------------------------------------------------------------------

uint32_t AdvantageDataSource::fullyInitialise(bool create) {
  if (uint32_t rc = engine_->setServerMode(1)) return fail(rc);
  if (uint32_t rc = engine_->setTableKind(1)) return fail(rc);
  const uint32_t library = openLibraryTable(create);
  if (pastDamage_) return fail(loadBookListPastDamage(library));
  if (library != RC_OK) return fail(library);
  return fail(loadBookList());
}

void AdvantageDataSource::releaseIndex(platform::IndexHandle& index) {
  // An index that stays held only keeps its file name taken: makeIndex
  // then takes the next one.
  if (index != 0) (void)engine_->releaseIndex(index);
  index = 0;
}

uint32_t AdvantageDataSource::makeIndex(platform::TableHandle table, platform::IndexHandle& index) {
  // An index file held open (by another table of this process) cannot be
  // made again, so the next number is tried.
  for (int n = 0; n < kIndexFileCount; ++n) {
    platform::IndexHandle made = 0;
    if (engine_->createIndex(table, tablePath("index" + std::to_string(n) + ".ntx"), kRecordNumField, made) ==
        0) {
      index = made;
      return RC_OK;
    }
  }
  return fail(RC_NO_INDEX_FILE);
}

uint32_t AdvantageDataSource::openTableWithIndex(const std::string& path, platform::TableHandle& table,
                                                 platform::IndexHandle& index, const std::string& book) {
  platform::TableHandle opened = 0;
  if (!pastDamage_) {
    if (engine_->openTable(path, opened) != 0) return fail(RC_TABLE_OPEN);
  } else {
    uint32_t damageCode = 0;
    std::string damageText;
    if (engine_->openTablePastDamage(path, opened, damageCode, damageText) != 0) return fail(RC_TABLE_OPEN);
    if (damageCode != 0 && !book.empty()) {
      damagedBooks_.insert(book);
      ReadDamage d;
      d.kind = ReadDamage::kBookCut;
      d.book = book;
      d.code = RC_TABLE_OPEN;
      d.detailCode = damageCode;
      d.what = damageText;
      noteDamage(std::move(d));
    }
  }
  table = opened;
  releaseIndex(index);
  return makeIndex(table, index);
}

uint32_t AdvantageDataSource::createTableWithIndex(const std::string& path, platform::TableHandle& table,
                                                   platform::IndexHandle& index) {
  platform::TableHandle made = 0;
  if (engine_->createTable(path, kFieldList, made) != 0) return fail(RC_TABLE_CREATE);
  table = made;
  releaseIndex(index);
  return makeIndex(table, index);
}

uint32_t AdvantageDataSource::openOrCreateTable(const std::string& path, bool create,
                                                platform::TableHandle& table, platform::IndexHandle& index,
                                                const std::string& book) {
  forgetReadRecords();
  releaseIndex(index);
  // A table that stays open keeps only its handle; opening the same table
  // again then fails with the engine's in-use code, which is returned.
  if (table != 0) (void)engine_->closeTable(table);
  table = 0;
  uint16_t exists = 0;
  if (engine_->tableExists(path, exists) != 0) exists = 0;
  if (exists != 0) return openTableWithIndex(path, table, index, book);
  if (!create) return fail(RC_STORAGE_MISSING);
  cutNotes_.clear();
  // A new table is made, closed and opened again like an existing one.
  if (uint32_t rc = createTableWithIndex(path, table, index)) return rc;
  releaseIndex(index);
  (void)engine_->closeTable(table);  // a failed close fails the open below
  table = 0;
  return openTableWithIndex(path, table, index, book);
}

uint32_t AdvantageDataSource::openLibraryTable(bool create) {
  return openOrCreateTable(tablePath(kLibraryTableName), create, libraryTable_, libraryIndex_);
}

uint32_t AdvantageDataSource::openBookTable(const std::string& book) {
  if (!isSafeBookId(book)) return fail(RC_NO_SUCH_BOOK);
  return openOrCreateTable(tablePath(book + ".dbf"), true, bookTable_, bookIndex_, book);
}

uint32_t AdvantageDataSource::openListedBookTable(const std::string& book) {
  if (!isSafeBookId(book)) return fail(RC_NO_SUCH_BOOK);
  return openOrCreateTable(tablePath(book + ".dbf"), false, bookTable_, bookIndex_, book);
}

// Asked of the engine, which finds table files the way it opens them (names
// copied from another system may differ in case).
bool AdvantageDataSource::bookTableExists(const std::string& book) {
  if (!isSafeBookId(book)) return false;
  uint16_t exists = 0;
  return engine_->tableExists(tablePath(book + ".dbf"), exists) == 0 && exists != 0;
}

uint32_t AdvantageDataSource::selectBook(const std::string& book) {
  // Only a listed book stays selected; an unlisted one answers 101 every
  // time. The selected book's table is open, so it needs no look at the
  // folder.
  if (book == currentBookId_ && currentBookIndex_ >= 0 && bookTable_ != 0) return RC_OK;
  if (!bookTableExists(book)) return fail(RC_NO_SUCH_BOOK);
  if (uint32_t rc = openListedBookTable(book)) return rc;
  currentBookId_ = book;
  currentBookIndex_ = listIndex(book);
  if (currentBookIndex_ < 0) return fail(RC_NO_SUCH_BOOK);
  return RC_OK;
}

// Record 8 of a 2.0 book always reads as a live, unchanged book, so a listed
// book whose table file is there needs no open of its table for it: a walk
// over the books by index (the count of live books when the store opens
// among them) looks at the folder, not into every table. A table that
// cannot be opened fails the first read of something stored in it.
uint32_t AdvantageDataSource::getBookSyncRecord(const std::string& book, BookSyncRecord& out) {
  if (listIndex(book) < 0) return fail(RC_NO_SUCH_BOOK);
  if (booksFound_.count(book) == 0) {
    if (!bookTableExists(book)) return fail(RC_NO_SUCH_BOOK);
    booksFound_.insert(book);
  }
  out = kTwoZeroBookRecord;
  return RC_OK;
}

static_assert(kTwoZeroBookRecord[BOOK_STATE] == SYNC_UNCHANGED &&
                  kTwoZeroBookRecord[BOOK_PROPERTY_STATE] == SYNC_UNCHANGED,
              "a commit has nothing to do only while every 2.0 book reads as unchanged");

uint32_t AdvantageDataSource::commitChanges() { return RC_OK; }

uint32_t AdvantageDataSource::closeTables() {
  forgetReadRecords();
  const uint32_t codes[] = {
      engine_->releaseIndex(libraryIndex_),
      engine_->closeTable(libraryTable_),
      engine_->releaseIndex(bookIndex_),
      engine_->closeTable(bookTable_),
  };
  uint32_t all = ~0u;
  for (uint32_t c : codes) all &= c;
  if (all != 0) return fail(RC_CLOSE_FAILED);
  currentBookId_.clear();
  currentBookIndex_ = -1;
  bookTable_ = bookIndex_ = libraryTable_ = libraryIndex_ = 0;
  return RC_OK;
}

void AdvantageDataSource::beginUnorderedWrites() {
  // An engine that cannot defer keeps syncing each write, which is only slower.
  (void)engine_->setDeferredSync(true);
}

uint32_t AdvantageDataSource::endUnorderedWrites() {
  uint32_t rc = engine_->flush() == 0 ? static_cast<uint32_t>(RC_OK) : static_cast<uint32_t>(RC_FLUSH);
  // The book table is closed while its writes need no sync, so that closing
  // it later does not sync it on its own; the next selectBook opens it again.
  forgetReadRecords();
  releaseIndex(bookIndex_);
  if (bookTable_ != 0 && engine_->closeTable(bookTable_) != 0) rc = static_cast<uint32_t>(RC_FLUSH);
  bookTable_ = 0;
  if (env().syncTree(folder_) != platform::OsResult::kOk) rc = static_cast<uint32_t>(RC_FLUSH);
  (void)engine_->setDeferredSync(false);  // the engine's own answer is always 0
  return rc == RC_OK ? RC_OK : fail(rc);
}

void AdvantageDataSource::keepWritesForReadBack() {
  // The engine's own answer is always 0.
  (void)engine_->keepWritesForReadBack(true);
}

uint32_t AdvantageDataSource::readBackWrites(const std::string& book, std::string& why) {
  why.clear();
  if (keptInMemory(book)) return RC_OK;
  if (uint32_t rc = selectBook(book)) return rc;
  if (engine_->readBackWrites(bookTable_) != 0) {
    uint32_t code = 0;
    engineError(code, why);
    return fail(RC_WRITE_NOT_READ_BACK);
  }
  return RC_OK;
}

// ---- Records ------------------------------------------------------------------

uint32_t AdvantageDataSource::seekRecord(uint32_t record, platform::IndexHandle index, bool& found) {
  uint16_t hit = 0;
  // The store answers with its documented code; the engine's own is kept
  // beside it.
  if (engine_->seek(index, static_cast<double>(record), hit) != 0) {
    return engineFailed(index == bookIndex_ ? Table::kBook : Table::kLibrary, record, RC_SEEK);
  }
  found = hit != 0;
  return RC_OK;
}

uint32_t AdvantageDataSource::engineFailed(Table which, uint32_t record, uint32_t storeCode) {
  EngineFailure f;
  f.book = which == Table::kBook ? currentBookId_ : std::string();
  f.record = record;
  engineError(f.code, f.text);
  engineFailure_ = std::move(f);
  return fail(storeCode);
}

void AdvantageDataSource::engineError(uint32_t& code, std::string& text) {
  if (engine_->lastError(code, text) == 0) return;
  code = 0;
  text.clear();
}

uint32_t AdvantageDataSource::readStored(Table which, uint32_t record, std::string& out) {
  if (which == Table::kBook && keptInMemory(currentBookId_)) {
    const auto kept = inMemory_.find({currentBookId_, record});
    if (kept != inMemory_.end()) {
      out = kept->second;
      return RC_OK;
    }
  }
  const auto known = readRecords_.find({table(which), record});
  if (table(which) != 0 && known != readRecords_.end()) {
    out = known->second;
    return RC_OK;
  }
  bool found = false;
  if (uint32_t rc = seekRecord(record, index(which), found)) return rc;
  if (!found) {
    if (currentBookId_.empty()) return fail(RC_RECORD_NOT_FOUND);
    if (uint32_t rc = openListedBookTable(currentBookId_)) return rc;
    if (uint32_t rc = seekRecord(record, index(which), found)) return rc;
    if (!found) return fail(RC_RECORD_NOT_FOUND_BOOK);
  }
  if (!readContents(which, out)) {
    if (pastDamage_ && which == Table::kBook) {
      if (uint32_t rc = recoverRecord(record, out)) return rc;
    } else {
      return engineFailed(which, record, RC_MEMO_READ);
    }
  }
  if (readRecordBytes_ + out.size() > kReadRecordBytes) forgetReadRecords();
  if (out.size() <= kReadRecordBytes) {
    readRecords_.emplace(std::make_pair(table(which), record), out);
    readRecordBytes_ += out.size();
  }
  return RC_OK;
}

bool AdvantageDataSource::readContents(Table which, std::string& out) {
  // The whole value, whatever its length: no capacity limits the read.
  std::string text;
  if (engine_->readMemo(table(which), kContentsField, UINT32_MAX, text) != 0) return false;
  out = std::move(text);
  return true;
}

std::string AdvantageDataSource::composePage(const std::string& stored) {
  const size_t nameStart = (!stored.empty() && stored[0] == '\n') ? 1 : 0;
  size_t nameEnd = stored.find('\n', nameStart);
  if (nameEnd == std::string::npos) nameEnd = stored.size();
  // The rest: the stored text from the end of the name on.
  const size_t restSize = stored.size() - nameEnd;
  const char* rest = stored.data() + nameEnd;

  PageSyncRecord r{};
  r[PAGE_STATE] = SYNC_UNCHANGED;
  r[PAGE_SECOND_LINE_FLAG] = (restSize >= 2 && rest[0] == '\n' && rest[1] == '1') ? 1 : 0;
  r[PAGE_CREATION_STAMP] = makeCreationStamp(env());

  const platform::LocalTime t = env().localTime();
  char stamp[64];
  const long date = static_cast<long>(t.year) * 10000 + t.month * 100 + t.day;
  const long time = static_cast<long>(t.hour) * 10000 + t.minute * 100 + t.second;
  int stampLength = 14;
  if (date >= 0 && date <= 99999999 && time >= 0 && time <= 999999) {
    // "%08ld%06ld" without the formatter: every page read composes one.
    long v = time;
    for (int i = 13; i >= 8; --i, v /= 10) stamp[i] = static_cast<char>('0' + v % 10);
    v = date;
    for (int i = 7; i >= 0; --i, v /= 10) stamp[i] = static_cast<char>('0' + v % 10);
  } else {
    stampLength = std::snprintf(stamp, sizeof stamp, "%08ld%06ld", date, time);
  }
  // Built in one string of its final size.
  std::string page = encodePageSyncRecord(r);
  const size_t suffixLength = std::char_traits<char>::length(kStampSuffix);
  page.reserve(page.size() + (nameEnd - nameStart) + 1 + static_cast<size_t>(stampLength) + suffixLength +
               restSize);
  page.append(stored, nameStart, nameEnd - nameStart);
  page += '\n';
  page.append(stamp, static_cast<size_t>(stampLength));
  page.append(kStampSuffix, suffixLength);
  page.append(rest, restSize);
  return page;
}

uint32_t AdvantageDataSource::readRecord(Table which, uint32_t record, uint32_t offset, std::string& out) {
  std::string text;
  if (record == RECORD_BOOK_SYNC) {
    text = encodeBookSyncRecord(kTwoZeroBookRecord);
  } else if (record == RECORD_LOCAL_PROPERTIES) {
    text = "0\n0";
  } else {
    std::string stored;
    if (uint32_t rc = readStored(which, record, stored)) return rc;
    if (record == RECORD_INTRINSIC_PROPERTIES) {
      text = "5\n6\n" + stored;
    } else if (record >= RECORD_FIRST_PAGE) {
      text = composePage(stored);
      if (which == Table::kBook) noteBytesCut(record, text);
    } else {
      text = std::move(stored);
    }
  }
  if (offset == 0) {
    out = std::move(text);
  } else if (offset >= text.size()) {
    out.clear();
  } else {
    out.assign(text, offset, std::string::npos);
  }
  return RC_OK;
}

void AdvantageDataSource::noteBytesCut(uint32_t record, const std::string& composed) {
  // As DatabaseDataSource::countBytesCutAtNul counts them: the text after
  // the header, from its first NUL on.
  const size_t header = pageHeaderLength();
  const size_t nul = composed.size() > header ? composed.find('\0', header) : std::string::npos;
  cutNotes_[currentBookId_][record] =
      static_cast<uint32_t>(nul == std::string::npos ? 0 : composed.size() - nul);
}

uint32_t AdvantageDataSource::countBytesCutAtNul(const std::string& book, PageId page, uint64_t& dropped) {
  const auto notes = cutNotes_.find(book);
  if (notes != cutNotes_.end()) {
    const auto note = notes->second.find(static_cast<uint32_t>(page));
    if (note != notes->second.end() && listIndex(book) >= 0) {
      dropped = note->second;
      return RC_OK;
    }
  }
  return DatabaseDataSource::countBytesCutAtNul(book, page, dropped);
}

uint32_t AdvantageDataSource::prepareWrite(Table which, uint32_t record, bool& existed) {
  forgetReadRecords();
  cutNotes_.clear();
  if (uint32_t rc = seekRecord(record, index(which), existed)) return rc;
  uint32_t editCount = 1;
  if (!existed) {
    if (engine_->appendRecord(table(which)) != 0 ||
        engine_->setNumeric(table(which), kSyncedEditCountField, 0) != 0) {
      return fail(RC_FIELD_SET);
    }
  } else {
    uint32_t count = 0;
    if (engine_->getNumeric(table(which), kEditCountField, count) != 0) return fail(RC_FIELD_READ);
    editCount = count + 1;
  }
  if (engine_->setNumeric(table(which), kEditCountField, editCount) != 0) return fail(RC_FIELD_SET);
  if (engine_->setNumeric(table(which), kRecordNumField, record) != 0) {
    // Only notes the text for lastError; the failure returned is the write's.
    (void)engine_->setErrorText("Error setting recordNum");
    return fail(RC_FIELD_SET);
  }
  return RC_OK;
}

uint32_t AdvantageDataSource::storeContents(Table which, const std::string& text) {
  forgetReadRecords();
  if (engine_->writeMemo(table(which), kContentsField, text) != 0) {
    (void)engine_->setErrorText("Error setting contents");  // a note for lastError only
    return fail(RC_MEMO_WRITE);
  }
  if (engine_->flush() != 0) {
    (void)engine_->setErrorText("Error setting contents");  // a note for lastError only
    return fail(RC_FLUSH);
  }
  return RC_OK;
}

uint32_t AdvantageDataSource::writeRecord(Table which, uint32_t record, const std::string& text) {
  if (which == Table::kBook && keptInMemory(currentBookId_)) {
    forgetReadRecords();
    cutNotes_.clear();
    inMemory_[{currentBookId_, record}] = text;
    return RC_OK;
  }
  bool existed = false;
  if (uint32_t rc = prepareWrite(which, record, existed)) return rc;
  return storeContents(which, text);
}

uint32_t AdvantageDataSource::writeRecordAt(Table which, uint32_t record, const std::string& data,
                                            uint32_t offset, uint32_t totalLength) {
  if (which == Table::kBook && keptInMemory(currentBookId_)) {
    std::string value;
    if (readStored(which, record, value) != RC_OK) value.clear();
    if (value.size() < offset + data.size()) value.resize(offset + data.size(), '\0');
    value.replace(offset, data.size(), data);
    value.resize(totalLength, '\0');
    return writeRecord(which, record, value);
  }
  bool existed = false;
  if (uint32_t rc = prepareWrite(which, record, existed)) return rc;
  // The stored value as it is (a failed read counts as empty); gaps are NUL.
  std::string value;
  if (!readContents(which, value)) value.clear();
  if (value.size() < offset + data.size()) value.resize(offset + data.size(), '\0');
  value.replace(offset, data.size(), data);
  value.resize(totalLength, '\0');
  return storeContents(which, value);
}

uint32_t AdvantageDataSource::readBookRecord(uint32_t record, uint32_t offset, std::string& out) {
  return readRecord(Table::kBook, record, offset, out);
}
uint32_t AdvantageDataSource::writeBookRecordAt(uint32_t record, const std::string& data, uint32_t offset,
                                                uint32_t totalLength) {
  return writeRecordAt(Table::kBook, record, data, offset, totalLength);
}
uint32_t AdvantageDataSource::writeBookRecord(uint32_t record, const std::string& text) {
  return writeRecord(Table::kBook, record, text);
}
uint32_t AdvantageDataSource::readLibraryRecord(uint32_t record, uint32_t offset, std::string& out) {
  return readRecord(Table::kLibrary, record, offset, out);
}
uint32_t AdvantageDataSource::writeLibraryRecordAt(uint32_t record, const std::string& data, uint32_t offset,
                                                   uint32_t totalLength) {
  return writeRecordAt(Table::kLibrary, record, data, offset, totalLength);
}
uint32_t AdvantageDataSource::writeLibraryRecord(uint32_t record, const std::string& text) {
  return writeRecord(Table::kLibrary, record, text);
}

uint32_t AdvantageDataSource::bookRecordLength(uint32_t record, uint32_t& length) {
  bool found = false;
  if (uint32_t rc = seekRecord(record, bookIndex_, found)) return rc;
  length = 0;
  if (!found) return RC_OK;
  uint16_t deleted = 0;
  if (engine_->isDeleted(bookTable_, deleted) != 0 || deleted != 0) return RC_OK;
  uint32_t bytes = 0;
  if (engine_->memoLength(bookTable_, kContentsField, bytes) != 0) return RC_OK;
  length = bytes;
  return RC_OK;
}

// ---- Iteration -------------------------------------------------------------------

uint32_t AdvantageDataSource::resetBookIterator() {
  bookIteratorPosition_ = 0;
  return RC_OK;
}

uint32_t AdvantageDataSource::nextBook(std::string& book, bool& found) {
  found = bookIteratorPosition_ < books().size();
  if (found) book = books()[bookIteratorPosition_++];
  return RC_OK;
}

uint32_t AdvantageDataSource::resetPageIterator(const std::string& book) {
  if (uint32_t rc = selectBook(book)) return rc;
  if (engine_->gotoFirst(bookTable_) != 0) return fail(RC_GOTO_FIRST);
  pageIteratorPosition_ = 0;
  lastIteratedNumber_ = 0;
  return RC_OK;
}

uint32_t AdvantageDataSource::nextPage(const std::string& book, PageId& page, bool& found) {
  if (uint32_t rc = selectBook(book)) return rc;
  found = false;
  for (;;) {
    if (engine_->gotoFirst(bookIndex_) != 0) return fail(RC_GOTO_FIRST);
    if (engine_->skip(bookIndex_, static_cast<int32_t>(pageIteratorPosition_)) != 0) return fail(RC_SKIP);
    uint16_t eof = 0;
    if (engine_->atEnd(bookTable_, eof) == 0 && eof != 0) return RC_OK;
    ++pageIteratorPosition_;
    uint32_t number = 0;
    if (engine_->getNumeric(bookTable_, kRecordNumField, number) != 0) return fail(RC_RECORDNUM_READ);
    // Records of one number lie side by side in index order; the page is
    // the number, read once.
    if (pageIteratorPosition_ > 1 && number == lastIteratedNumber_) continue;
    lastIteratedNumber_ = number;
    // A page of which nothing could be read is no page of the book.
    if (pastDamage_ && lostRecords_.count({book, number}) != 0) continue;
    if (static_cast<int32_t>(number) >= static_cast<int32_t>(RECORD_FIRST_PAGE)) {
      page = static_cast<PageId>(number);
      found = true;
      return RC_OK;
    }
  }
}

uint32_t AdvantageDataSource::listNumbersHeldTwice(const std::string& book, std::vector<uint32_t>& numbers) {
  numbers.clear();
  if (uint32_t rc = selectBook(book)) return rc;
  if (engine_->gotoFirst(bookIndex_) != 0) return fail(RC_GOTO_FIRST);
  uint32_t previous = 0;
  for (bool first = true;; first = false) {
    uint16_t eof = 0;
    if (engine_->atEnd(bookTable_, eof) != 0 || eof != 0) return RC_OK;
    uint32_t number = 0;
    if (engine_->getNumeric(bookTable_, kRecordNumField, number) != 0) return fail(RC_RECORDNUM_READ);
    if (!first && number == previous && (numbers.empty() || numbers.back() != number))
      numbers.push_back(number);
    previous = number;
    if (engine_->skip(bookIndex_, 1) != 0) return fail(RC_SKIP);
  }
}

uint32_t AdvantageDataSource::checkBookWrites(const std::string& book, const std::vector<uint64_t>& lengths,
                                              std::string& why) {
  why.clear();
  if (keptInMemory(book)) return RC_OK;
  if (uint32_t rc = selectBook(book)) return rc;
  if (engine_->checkMemoWrites(bookTable_, lengths) != 0) {
    uint32_t code = 0;
    engine_->lastError(code, why);
    return fail(RC_MEMO_WRITE);
  }
  return RC_OK;
}

uint32_t AdvantageDataSource::nextUndeletedPageId(PageId& out) {
  for (;;) {
    if (engine_->gotoFirst(bookTable_) != 0) return fail(RC_GOTO_FIRST);
    if (engine_->skip(bookTable_, static_cast<int32_t>(pageIteratorPosition_)) != 0) return fail(RC_SKIP);
    // Past the last record there is no RECORDNUM to read.
    uint16_t eof = 0;
    if (engine_->atEnd(bookTable_, eof) != 0 || eof != 0) return fail(RC_RECORDNUM_READ);
    uint16_t deleted = 0;
    if (engine_->isDeleted(bookTable_, deleted) != 0) return fail(RC_DELETED_MARK);
    ++pageIteratorPosition_;
    if (deleted != 0) continue;
    uint32_t number = 0;
    if (engine_->getNumeric(bookTable_, kRecordNumField, number) != 0) return fail(RC_RECORDNUM_READ);
    if (static_cast<int32_t>(number) >= static_cast<int32_t>(RECORD_FIRST_PAGE)) {
      out = static_cast<PageId>(number);
      return RC_OK;
    }
  }
}

// ---- Reading past damage ---------------------------------------------------------

void AdvantageDataSource::noteDamage(ReadDamage d) {
  if (!damageNoted_.insert({d.book, d.record}).second) return;
  damage_.push_back(std::move(d));
}

uint32_t AdvantageDataSource::recoverRecord(uint32_t record, std::string& out) {
  std::string part;
  uint64_t stated = 0;
  const uint32_t engineCode = engine_->readMemoRecovering(bookTable_, kContentsField, part, stated);
  if (engineCode == 0) {  // read whole at the second try
    out = std::move(part);
    return RC_OK;
  }
  // The code is engineCode already: only the text is taken.
  uint32_t code = 0;
  ReadDamage d;
  engineError(code, d.what);
  damagedBooks_.insert(currentBookId_);
  d.kind = part.empty() ? ReadDamage::kRecordLost : ReadDamage::kRecordCut;
  d.book = currentBookId_;
  d.record = record;
  d.recovered = part.size();
  d.stated = stated;
  d.code = RC_MEMO_READ;
  d.detailCode = engineCode;
  if (record >= RECORD_FIRST_PAGE && !part.empty()) {
    const size_t start = part[0] == '\n' ? 1 : 0;
    d.name = part.substr(start, part.find('\n', start) - start);
  }
  noteDamage(std::move(d));
  if (part.empty()) {
    lostRecords_.insert({currentBookId_, record});
    return fail(RC_RECORD_NOT_FOUND_BOOK);
  }
  out = std::move(part);
  return RC_OK;
}

std::vector<std::string> AdvantageDataSource::bookTablesInFolder() {
  std::vector<std::string> books;
  std::vector<platform::FolderEntry> entries;
  if (env().listFolder(folder_, entries) != platform::OsResult::kOk) return books;
  for (const platform::FolderEntry& entry : entries) {
    const std::string name = lower(entry.name);
    if (entry.kind != platform::EntryKind::kFile || name.size() <= 4) continue;
    if (name.compare(name.size() - 4, 4, ".dbf") != 0 || name == lower(kLibraryTableName)) continue;
    books.push_back(entry.name.substr(0, entry.name.size() - 4));
  }
  std::sort(books.begin(), books.end());
  return books;
}

std::vector<std::string> AdvantageDataSource::unlistedBookTables(const std::vector<std::string>& listed) {
  // Table names are matched as the engine finds them, in any case.
  std::set<std::string> named;
  for (const std::string& book : listed) named.insert(lower(book));
  std::vector<std::string> unlisted;
  for (const std::string& book : bookTablesInFolder()) {
    if (named.count(lower(book)) == 0 && isSafeBookId(book)) unlisted.push_back(book);
  }
  return unlisted;
}

uint32_t AdvantageDataSource::listUnlistedBooks(std::vector<std::string>& books) {
  books = unlistedBookTables(this->books());
  return RC_OK;
}

uint32_t AdvantageDataSource::loadBookListPastDamage(uint32_t libraryCode) {
  clearBookList();
  liveBookCount_ = 0;
  std::vector<std::string> listed;
  std::string text;
  uint32_t rc = libraryCode;
  if (rc == RC_OK) rc = readLibraryRecord(RECORD_BOOK_LIST, 0, text);
  if (rc == RC_OK || (rc == RC_RECORD_NOT_FOUND && libraryCode == RC_OK)) {
    // A new library has no list yet.
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) listed.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // A book table the list does not name is read all the same, after the
    // listed books.
    for (const std::string& book : unlistedBookTables(listed)) {
      listed.push_back(book);
      damagedBooks_.insert(book);  // no part of the library: never written
      ReadDamage d;
      d.kind = ReadDamage::kBookUnlisted;
      d.book = book;
      noteDamage(std::move(d));
    }
  } else {
    listed = bookTablesInFolder();
    // Without a book table there is nothing to read past.
    if (listed.empty()) return fail(rc);
    ReadDamage d;
    d.kind = ReadDamage::kListLost;
    d.code = rc;
    engineError(d.detailCode, d.what);
    noteDamage(std::move(d));
  }
  for (const std::string& book : listed) {
    if (listIndex(book) >= 0) continue;
    appendToBookList(book);
    ++liveBookCount_;
  }
  for (const std::string& book : std::vector<std::string>(books())) {
    const uint32_t lost = scanBookPastDamage(book);
    if (lost == RC_OK) continue;
    // One entry says the book is left out, with the first finding about it.
    ReadDamage d;
    d.kind = ReadDamage::kBookLost;
    d.book = book;
    d.code = lost;
    bool found = false;
    for (auto it = damage_.begin(); it != damage_.end();) {
      if (it->book != book) {
        ++it;
        continue;
      }
      if (!found) {
        d.detailCode = it->detailCode;
        d.what = it->what;
        found = true;
      }
      it = damage_.erase(it);
    }
    if (!found && !bookTableExists(book)) {
      d.detailCode = platform::ENGINE_NOT_FOUND;
      d.what = "table " + tablePath(book + ".dbf") + " does not exist";
    } else if (!found) {
      engineError(d.detailCode, d.what);
    }
    damageNoted_.insert({book, 0});
    damage_.push_back(std::move(d));
    removeFromBookList(listIndex(book));
    --liveBookCount_;
    currentBookId_.clear();
    currentBookIndex_ = -1;
  }
  return RC_OK;
}

uint32_t AdvantageDataSource::scanBookPastDamage(const std::string& book) {
  if (uint32_t rc = selectBook(book)) return rc;
  std::vector<uint32_t> numbers;
  if (engine_->gotoFirst(bookIndex_) != 0) return fail(RC_GOTO_FIRST);
  for (;;) {
    uint16_t eof = 0;
    if (engine_->atEnd(bookTable_, eof) != 0 || eof != 0) break;
    uint32_t number = 0;
    if (engine_->getNumeric(bookTable_, kRecordNumField, number) != 0) return fail(RC_RECORDNUM_READ);
    if (numbers.empty() || numbers.back() != number) numbers.push_back(number);
    if (engine_->skip(bookIndex_, 1) != 0) return fail(RC_SKIP);
  }
  std::string text;
  // The pages first: a page map that cannot be read is made again from
  // their first lines.
  PageTitleTable titles;
  bool pageRead = false;
  for (uint32_t number : numbers) {
    if (static_cast<int32_t>(number) < static_cast<int32_t>(RECORD_FIRST_PAGE)) continue;
    const uint32_t rc = readStored(Table::kBook, number, text);
    if (rc == RC_RECORD_NOT_FOUND_BOOK) continue;
    if (rc != RC_OK) return rc;
    pageRead = true;
    // A page whose text a NUL cuts short loses the bytes after it: the book
    // is damaged, and never written.
    if (text.find('\0') != std::string::npos) damagedBooks_.insert(book);
    const std::string title = pageTitleOf(composePageName(text));
    if (!title.empty()) titles.add(title, static_cast<PageId>(number));
  }
  for (uint32_t record : {RECORD_PAGE_MAP, RECORD_INTRINSIC_PROPERTIES}) {
    const uint32_t rc = readStored(Table::kBook, record, text);
    // Made anew only for a book of which some page was read: of a book
    // whose memo file is gone nothing is left to convert.
    if (rc == RC_OK) {
      if (pageRead) (void)remakeDamagedRecord(book, record, titles);  // false: whole, or kept as read
      continue;
    }
    // A record that reads as missing because nothing of it could be read
    // is a memo that could not be read.
    if (rc == RC_RECORD_NOT_FOUND_BOOK && damageNoted_.count({book, record}) != 0) {
      if (!pageRead || !remakeDamagedRecord(book, record, titles)) return fail(RC_MEMO_READ);
      continue;
    }
    if (rc != RC_OK) return rc;
  }
  namePagesCutOff(book, numbers);
  noteUnwritableMemo(book);
  return RC_OK;
}

// The first line of a stored page, as composePage takes it (a LF in the
// first place is skipped).
std::string AdvantageDataSource::composePageName(const std::string& stored) {
  const size_t start = !stored.empty() && stored[0] == '\n' ? 1 : 0;
  return stored.substr(start, stored.find('\n', start) - start);
}

bool AdvantageDataSource::remakeDamagedRecord(const std::string& book, uint32_t record,
                                              const PageTitleTable& titles) {
  auto found = std::find_if(damage_.begin(), damage_.end(), [&](const ReadDamage& d) {
    return d.book == book && d.record == record &&
           (d.kind == ReadDamage::kRecordLost || d.kind == ReadDamage::kRecordCut);
  });
  if (found == damage_.end()) return false;
  // A map read in part names only the pages before the damage; made again,
  // it names every page by its first line, as a rebuilt map does. Properties
  // read in part keep what was read; lost ones are a new book's, with the
  // book's id (the name of its table, all the book list knows of it) as the
  // title.
  if (record == RECORD_PAGE_MAP) {
    inMemory_[{book, record}] = titles.pageMapText();
  } else if (found->kind == ReadDamage::kRecordLost) {
    inMemory_[{book, record}] = book + "\n\n\n\n\n0\n0\n0\n0\n0\n0\n";
  } else {
    return false;
  }
  found->rebuilt = true;
  forgetReadRecords();
  return true;
}

void AdvantageDataSource::namePagesCutOff(const std::string& book, const std::vector<uint32_t>& numbers) {
  const auto cut = std::find_if(damage_.begin(), damage_.end(), [&](const ReadDamage& d) {
    return d.book == book && d.kind == ReadDamage::kBookCut;
  });
  if (cut == damage_.end()) return;
  const ReadDamage bookCut = *cut;
  std::string map;
  if (readStored(Table::kBook, RECORD_PAGE_MAP, map) != RC_OK) return;
  std::vector<PageMapEntry> entries;
  // A map that stops reading part-way names the pages before that point.
  (void)readPageMapEntries(map, entries);
  const std::set<uint32_t> held(numbers.begin(), numbers.end());
  for (const PageMapEntry& entry : entries) {
    const uint32_t number = static_cast<uint32_t>(entry.id);
    if (entry.id < static_cast<PageId>(RECORD_FIRST_PAGE) || held.count(number) != 0) continue;
    // The map names a page whose record is not in what could be read of
    // the table: it went with the table's end.
    ReadDamage d = bookCut;
    d.kind = ReadDamage::kRecordLost;
    d.record = number;
    d.name = entry.name;
    noteDamage(std::move(d));
  }
}

void AdvantageDataSource::noteUnwritableMemo(const std::string& book) {
  if (damagedBooks_.count(book) != 0) return;  // never written already
  // The longest map and the book's sync record: whatever the repair writes.
  if (engine_->checkMemoWrites(bookTable_, {kPageMapSizeLimit - 1, kStoredBookSyncLength}) == 0) return;
  damagedBooks_.insert(book);
  ReadDamage d;
  d.kind = ReadDamage::kBookUnwritable;
  d.book = book;
  d.code = RC_MEMO_WRITE;
  engineError(d.detailCode, d.what);
  noteDamage(std::move(d));
}

// ---- Removal ---------------------------------------------------------------------

uint32_t AdvantageDataSource::deletePage(const std::string& book, PageId page) {
  if (uint32_t rc = selectBook(book)) return rc;
  return markPageDeleted(book, page);
}

uint32_t AdvantageDataSource::purgePage(const std::string& book, PageId page) {
  if (uint32_t rc = selectBook(book)) return rc;
  std::string existing;
  if (uint32_t rc = readBookRecord(static_cast<uint32_t>(page), 0, existing)) return rc;
  bool found = false;
  if (uint32_t rc = seekRecord(static_cast<uint32_t>(page), bookIndex_, found)) return rc;
  forgetReadRecords();
  cutNotes_.clear();
  if (found && engine_->deleteRecord(bookTable_) != 0) return fail(RC_RECORD_DELETE);
  return RC_OK;
}

uint32_t AdvantageDataSource::removeBookTable(const std::string& book) {
  if (!isSafeBookId(book)) return fail(RC_NO_SUCH_BOOK);
  cutNotes_.clear();
  const bool memoGone = env().removeFile(tablePath(book + ".dbt")) == platform::OsResult::kOk;
  const bool tableGone = env().removeFile(tablePath(book + ".dbf")) == platform::OsResult::kOk;
  return (memoGone || tableGone) ? RC_OK : fail(RC_BOOK_FILES_DELETE);
}

uint32_t AdvantageDataSource::purgeBook(const std::string& book) {
  if (uint32_t rc = selectBook(book)) return rc;
  forgetReadRecords();
  cutNotes_.clear();
  releaseIndex(bookIndex_);
  // A table that did not close cannot be deleted below, which is returned.
  (void)engine_->closeTable(bookTable_);
  bookTable_ = 0;
  // The book is no longer current whatever happens next, so no later read
  // reopens (and so recreates) its table.
  currentBookId_.clear();
  currentBookIndex_ = -1;
  if (uint32_t rc = removeBookTable(book)) return rc;
  removeFromBookList(listIndex(book));
  return saveBookList();
}

uint32_t AdvantageDataSource::removeTree(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  const platform::OsResult listed = env().listFolder(folder, entries);
  if (listed == platform::OsResult::kNotFound || listed == platform::OsResult::kNotAFolder) {
    return fail(RC_DESTROY_ENTER_FOLDER);
  }
  if (listed != platform::OsResult::kOk) return fail(RC_DESTROY_LIST_FOLDER);
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    if (entry.kind == platform::EntryKind::kFolder) {
      if (uint32_t rc = removeTree(path)) return rc;
      if (env().removeFolder(path) != platform::OsResult::kOk) return fail(RC_DESTROY_REMOVE_FOLDER);
    } else if (env().removeFile(path) != platform::OsResult::kOk) {
      // Links are removed themselves; what they point at is never touched.
      return fail(RC_DESTROY_REMOVE_FILE);
    }
  }
  return RC_OK;
}

uint32_t AdvantageDataSource::destroyStorage() {
  // Tables that fail to close are removed all the same: removeTree's failure
  // (a file that cannot go) is the one the caller needs, and every change
  // was flushed when it was made, so a close that fails loses nothing.
  (void)closeTables();
  cutNotes_.clear();
  if (uint32_t rc = removeTree(folder_)) return rc;
  clearBookList();
  liveBookCount_ = 0;
  return RC_OK;
}
