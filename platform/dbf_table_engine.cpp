// Our table engine: the operations of table_engine.h over DBF tables, DBT
// memo files and NTX index files (dbf_table, dbt_memo, ntx_index), with all
// I/O through the Env handed to makeTableEngine. Tables and indexes share
// one handle space; each index keeps the key order in memory (RecordOrder)
// and its file is rewritten by a bulk build whenever keys changed, at
// flush, release and close.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbf_table.h"
#include "platform/engine_status.h"
#include "platform/env.h"
#include "platform/ntx_index.h"
#include "platform/record_order.h"
#include "platform/table_engine.h"
#include "platform/table_paths.h"
#include "platform/xbase_coding.h"

namespace platform {

namespace {

// An index attached to one open table. The key order in memory is what seek and skip work on; the
// file is only output, written from that order by writeIndexFile and not read back here. An entry
// lives no longer than its table, because closeTable releases the attached indexes first.
struct OpenIndex {
  TableHandle table = 0;
  std::string path;
  // Compared by createIndex, so one index file reached through two spellings of its path is still
  // recognised as held open.
  std::string identity;
  // Goes into the file as the key expression, while keyField is the name used to look the field up
  // in the table. Both are set from the same field name.
  std::string expression;  // the key field's name
  std::string keyField;
  // The length of the key field in bytes, and so the width of every key in the file. createIndex
  // refuses length 0.
  uint16_t keySize = 0;
  RecordOrder order;
  std::unique_ptr<UpdateFile> file;
  bool dirty = false;     // keys changed since the file was written
  bool unsynced = false;  // written since the last sync
};

// A table with its record position. The attached indexes have no position of their own: seek, skip
// and gotoFirst on an index move this recno, so all of them share one current record.
struct OpenTable {
  std::unique_ptr<DbfTable> dbf;
  std::string identity;
  uint32_t recno = 0;  // the current record, 0 = past the end
  // Handles of the indexes attached to the table. releaseIndex removes its handle here, so each
  // one listed has an entry in indexes_, and appendRecord and setNumeric rely on that when they
  // use indexes_[h].
  std::vector<IndexHandle> indexes;
};

class DbfTableEngine : public TableEngine {
 public:
  explicit DbfTableEngine(Env& env) : env_(env) {}
  ~DbfTableEngine() override {
    // The handles are collected first because closeTable erases from tables_, which would
    // invalidate the iterator of a loop over the map. Indexes need no loop of their own, as each
    // is released with its table.
    std::vector<TableHandle> open;
    for (const auto& [handle, table] : tables_) open.push_back(handle);
    // A destructor cannot report; flush() is where writes are made durable.
    for (TableHandle h : open) (void)closeTable(h);
  }

  [[nodiscard]] uint32_t setServerMode(uint32_t mode) override {
    serverMode_ = mode;
    return ENGINE_OK;
  }
  [[nodiscard]] uint32_t setTableKind(uint32_t kind) override {
    tableKind_ = kind;
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t tableExists(const std::string& path, uint16_t& exists) override {
    exists = 0;
    // A link counts: the table behind it is opened through it, and taking
    // it for missing would have the caller create (truncate) it.
    EntryKind kind = EntryKind::kMissing;
    table_paths::resolve(env_, table_paths::withDefaultExtension(path, ".dbf"), &kind);
    // Any other kind, including a missing entry, gives 0. The answer comes back through exists,
    // and the return code is ENGINE_OK either way.
    exists = kind == EntryKind::kFile || kind == EntryKind::kLink ? 1 : 0;
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t openTable(const std::string& path, TableHandle& table) override {
    table = 0;
    std::string p = table_paths::resolve(env_, table_paths::withDefaultExtension(path, ".dbf"));
    std::string id = table_paths::identity(env_, p);
    // Tested before the open, so one file never gets two DbfTable objects, each with its own copy
    // of the records in memory.
    if (tableOpenAt(id)) return fail(ENGINE_FILE_IN_USE, "table " + p + " is open already");
    OpenTable t;
    EngineStatus s = DbfTable::open(env_, p, t.dbf);
    if (!s.ok()) return fail(s);
    t.identity = id;
    // A freshly opened table stands on physical record 1, whether or not that record is marked
    // deleted. An empty table starts past the end.
    t.recno = t.dbf->recordCount() > 0 ? 1 : 0;
    t.dbf->keepWrites(keepWrites_);
    // The handle is given out only after the open has succeeded, so on each failure path table
    // keeps the 0 set at the start.
    table = newHandle();
    tables_[table] = std::move(t);
    return ENGINE_OK;
  }

  // Works as openTable does, but a table with passable damage still opens. The finding comes back
  // in damageCode and damageText while the call returns ENGINE_OK, and it does not become the last
  // error. Callers must look at damageCode to learn of it.
  uint32_t openTablePastDamage(const std::string& path, TableHandle& table, uint32_t& damageCode,
                               std::string& damageText) override {
    table = 0;
    damageCode = ENGINE_OK;
    damageText.clear();
    std::string p = table_paths::resolve(env_, table_paths::withDefaultExtension(path, ".dbf"));
    std::string id = table_paths::identity(env_, p);
    if (tableOpenAt(id)) return fail(ENGINE_FILE_IN_USE, "table " + p + " is open already");
    OpenTable t;
    EngineStatus damage;
    EngineStatus s = DbfTable::openPastDamage(env_, p, t.dbf, damage);
    if (!s.ok()) return fail(s);
    damageCode = damage.code;
    damageText = damage.text;
    t.identity = id;
    t.recno = t.dbf->recordCount() > 0 ? 1 : 0;
    t.dbf->keepWrites(keepWrites_);
    table = newHandle();
    tables_[table] = std::move(t);
    return ENGINE_OK;
  }

  uint32_t createTable(const std::string& path, const std::string& fields, TableHandle& table) override {
    table = 0;
    std::vector<DbfField> list;
    EngineStatus s = DbfTable::parseFieldList(fields, list);
    if (!s.ok()) return fail(s);
    std::string p = table_paths::resolve(env_, table_paths::withDefaultExtension(path, ".dbf"));
    std::string id = table_paths::identity(env_, p);
    // This must come before DbfTable::create, which truncates the file: an open table would
    // otherwise lose its records on disk while still holding them in memory.
    if (tableOpenAt(id)) return fail(ENGINE_FILE_IN_USE, "table " + p + " is open and cannot be replaced");
    OpenTable t;
    s = DbfTable::create(env_, p, list, t.dbf);
    if (!s.ok()) return fail(s);
    // recno stays 0, since a new table has no records to stand on.
    t.identity = id;
    t.dbf->keepWrites(keepWrites_);
    table = newHandle();
    tables_[table] = std::move(t);
    return ENGINE_OK;
  }

  // Builds the order from the table's current records, writes the file, and registers the index
  // only when both have worked. A failure therefore leaves no handle and no attachment to the
  // table. The current record does not move.
  [[nodiscard]] uint32_t createIndex(TableHandle table, const std::string& indexPath, const std::string& key,
                                     IndexHandle& index) override {
    index = 0;
    OpenTable* t = findTable(table);
    if (!t) return badHandle(table);
    const DbfField* f = t->dbf->field(trimmed(key));
    // A field of length 0 would give keys of size 0, which no NTX file holds.
    if (!f || !f->isNumeric() || f->decimals != 0 || f->length == 0) {
      return fail(ENGINE_BAD_KEY,
                  "index key \"" + key + "\" is not a whole-number field of " + t->dbf->path());
    }
    // A name an index of ours is held open under is refused before the
    // file system is asked anything: callers probing for a free scratch name
    // try the held ones first.
    const std::string named = table_paths::withDefaultExtension(indexPath, ".ntx");
    // Compares the name as given with the resolved paths, so it catches only an exact match. Other
    // spellings of the same file are caught by the identity test below.
    for (const auto& [handle, open] : indexes_) {
      if (open.path == named) return fail(ENGINE_FILE_IN_USE, "index " + named + " is held open");
    }
    std::string p = table_paths::resolve(env_, named);
    std::string id = table_paths::identity(env_, p);
    for (const auto& [handle, open] : indexes_) {
      if (open.identity == id) return fail(ENGINE_FILE_IN_USE, "index " + p + " is held open");
    }
    OpenIndex ix;
    ix.table = table;
    ix.path = p;
    ix.identity = id;
    ix.expression = f->name;
    ix.keyField = f->name;
    ix.keySize = f->length;
    std::vector<RecordOrder::Item> items;
    items.reserve(t->dbf->recordCount());
    // Deleted records are entered too. deleteRecord leaves the indexes alone, so an index holds
    // one entry for each physical record, and seek is where live and deleted ones are told apart.
    for (uint32_t r = 1; r <= t->dbf->recordCount(); ++r) items.emplace_back(t->dbf->number(r, *f), r);
    ix.order.assign(std::move(items));
    if (env_.openForUpdate(p, true, ix.file) != OsResult::kOk) {
      return fail(ENGINE_OPEN_FAILED, "cannot create index " + p);
    }
    EngineStatus s = writeIndexFile(ix);
    if (!s.ok()) return fail(s);
    index = newHandle();
    t->indexes.push_back(index);
    indexes_[index] = std::move(ix);
    return ENGINE_OK;
  }

  // Writes pending keys, then detaches and drops the index even when that write fails. The handle
  // is invalid afterwards whatever the return code, so a failed release cannot be repeated.
  [[nodiscard]] uint32_t releaseIndex(IndexHandle index) override {
    auto it = indexes_.find(index);
    if (it == indexes_.end()) return badHandle(index);
    EngineStatus s = it->second.dirty ? writeIndexFile(it->second) : EngineStatus::success();
    if (OpenTable* t = findTable(it->second.table)) {
      t->indexes.erase(std::remove(t->indexes.begin(), t->indexes.end(), index), t->indexes.end());
    }
    indexes_.erase(it);
    return s.ok() ? ENGINE_OK : fail(s);
  }

  [[nodiscard]] uint32_t closeTable(TableHandle table) override {
    OpenTable* t = findTable(table);
    if (!t) return badHandle(table);
    uint32_t first = ENGINE_OK;
    // A copy, because releaseIndex erases from t->indexes while this loop runs.
    std::vector<IndexHandle> attached = t->indexes;
    for (IndexHandle ix : attached) {
      uint32_t code = releaseIndex(ix);
      if (first == ENGINE_OK) first = code;
    }
    // The indexes are released before this flush, and their failure does not stop it: the table's
    // own data is written in any case. A flush error takes precedence over an index error in the
    // return value.
    EngineStatus s = t->dbf->flush(!deferredSync_);
    // The table is dropped even when its flush failed, so the handle cannot be used to try again.
    // Call flush() first where the outcome matters.
    tables_.erase(table);
    if (!s.ok()) return fail(s);
    return first;
  }

  // Makes the record with the key current, through the index's table. A miss is no error: it
  // returns ENGINE_OK with found 0 and leaves the table past the end, not on the nearest key.
  [[nodiscard]] uint32_t seek(IndexHandle index, double key, uint16_t& found) override {
    found = 0;
    OpenIndex* ix = findIndex(index);
    if (!ix) return badHandle(index);
    // Not tested for null: an index is released before its table is erased, so the table of an
    // open index is there.
    OpenTable* t = findTable(ix->table);
    t->recno = 0;
    // Keys are whole numbers; the double is rounded as a key text with no
    // decimals would be.
    if (!std::isfinite(key) || std::fabs(key) >= 1e18) return ENGINE_OK;
    // Halves round away from zero: 2.5 looks for key 3, and -2.5 for key -3.
    int64_t value = std::llround(key);
    size_t pos = ix->order.lowerBound(value);
    if (pos < ix->order.size() && ix->order.at(pos).first == value) {
      t->recno = ix->order.at(pos).second;
      found = 1;
    }
    // Of several records with the key, the first live one is current: a
    // deleted record before it is a stale copy the live one replaced. When
    // all of them are deleted, the first stays current.
    for (size_t p = pos; found != 0 && p < ix->order.size() && ix->order.at(p).first == value; ++p) {
      if (!t->dbf->isDeleted(ix->order.at(p).second)) {
        t->recno = ix->order.at(p).second;
        break;
      }
    }
    return ENGINE_OK;
  }

  // Reports the latest failure. Successful calls do not clear it, so it means something only right
  // after a call that returned an error code.
  [[nodiscard]] uint32_t lastError(uint32_t& code, std::string& text) override {
    code = lastCode_;
    text = lastText_;
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t readMemo(TableHandle table, const std::string& field, uint32_t capacity,
                                  std::string& out) override {
    std::string data;
    uint32_t code = memoOf(table, field, data);
    if (code != ENGINE_OK) return code;
    // The whole memo is read before its size is compared. A memo of exactly capacity bytes passes;
    // one byte more fails, and out is then left as it was.
    if (data.size() > capacity) {
      return fail(ENGINE_MEMO_TOO_LONG,
                  "memo of " + std::to_string(data.size()) + " bytes, capacity " + std::to_string(capacity));
    }
    out = std::move(data);
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t memoLength(TableHandle table, const std::string& field, uint32_t& length) override {
    length = 0;
    // The length is found by reading the memo in full, so a damaged memo fails here with the same
    // error as in readMemo.
    std::string data;
    uint32_t code = memoOf(table, field, data);
    if (code != ENGINE_OK) return code;
    length = static_cast<uint32_t>(data.size());
    return ENGINE_OK;
  }

  uint32_t readMemoRecovering(TableHandle table, const std::string& field, std::string& out,
                              uint64_t& statedLength) override {
    out.clear();
    statedLength = 0;
    OpenTable* t = nullptr;
    const DbfField* f = nullptr;
    uint32_t code = currentField(table, field, &DbfField::isMemo, "memo", t, f);
    if (code != ENGINE_OK) return code;
    // out and statedLength may be filled even when this returns an error, because a damaged memo
    // gives back its readable part together with the code. They are cleared above so that an
    // earlier failure leaves nothing stale in them.
    EngineStatus s = t->dbf->readMemoRecovering(t->recno, *f, out, statedLength);
    return s.ok() ? ENGINE_OK : fail(s);
  }

  uint32_t writeMemo(TableHandle table, const std::string& field, const std::string& data) override {
    OpenTable* t = nullptr;
    const DbfField* f = nullptr;
    uint32_t code = currentField(table, field, &DbfField::isMemo, "memo", t, f);
    if (code != ENGINE_OK) return code;
    // No index needs updating: keys come from numeric fields only, and a memo field is not one.
    EngineStatus s = t->dbf->writeMemo(t->recno, *f, data);
    return s.ok() ? ENGINE_OK : fail(s);
  }

  [[nodiscard]] uint32_t checkMemoWrites(TableHandle table, const std::vector<uint64_t>& lengths) override {
    OpenTable* t = findTable(table);
    if (!t) return badHandle(table);
    EngineStatus s = t->dbf->checkMemoWrites(lengths);
    return s.ok() ? ENGINE_OK : fail(s);
  }

  [[nodiscard]] uint32_t appendRecord(TableHandle table) override {
    OpenTable* t = findTable(table);
    if (!t) return badHandle(table);
    uint32_t recno = 0;
    EngineStatus s = t->dbf->append(recno);
    if (!s.ok()) return fail(s);
    // The new record becomes current only once the append has succeeded. After a failure, the
    // position and the indexes are unchanged.
    t->recno = recno;
    // Every attached index must take the new record at once, blank key included. Otherwise skip
    // could not find the current record in the order, and a later setNumeric would have no old
    // entry to move.
    for (IndexHandle h : t->indexes) {
      OpenIndex& ix = indexes_[h];
      ix.order.insert(t->dbf->number(recno, *t->dbf->field(ix.keyField)), recno);
      ix.dirty = true;
    }
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t setNumeric(TableHandle table, const std::string& field, uint32_t value) override {
    OpenTable* t = nullptr;
    const DbfField* f = nullptr;
    uint32_t code = currentField(table, field, &DbfField::isNumeric, "numeric", t, f);
    if (code != ENGINE_OK) return code;
    // Read before the write, because the index entry to remove is found by its old key together
    // with the record number.
    int64_t old = t->dbf->number(t->recno, *f);
    EngineStatus s = t->dbf->setNumber(t->recno, *f, value);
    if (!s.ok()) return fail(s);
    // The key is read back from the record rather than taken from value, so the index holds what
    // number() will return when skip looks for this record later.
    int64_t now = t->dbf->number(t->recno, *f);
    for (IndexHandle h : t->indexes) {
      OpenIndex& ix = indexes_[h];
      // Only indexes on this very field are affected, and an unchanged key leaves the index file
      // with nothing to rewrite. When the key does change, the record stays current, so the next
      // skip on that index starts from its new place.
      if (ix.keyField != f->name || old == now) continue;
      ix.order.erase(old, t->recno);
      ix.order.insert(now, t->recno);
      ix.dirty = true;
    }
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t getNumeric(TableHandle table, const std::string& field, uint32_t& value) override {
    value = 0;
    OpenTable* t = nullptr;
    const DbfField* f = nullptr;
    uint32_t code = currentField(table, field, &DbfField::isNumeric, "numeric", t, f);
    if (code != ENGINE_OK) return code;
    int64_t v = t->dbf->number(t->recno, *f);
    // Negative numbers come back as their 32-bit two's complement, as a
    // signed 32-bit value seen through the unsigned result would.
    if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) {
      return fail(ENGINE_VALUE_TOO_WIDE,
                  "value " + std::to_string(v) + " of " + f->name + " exceeds 32 bits");
    }
    // A stored -1 comes back as 4294967295, the same result as a stored 4294967295, so callers
    // cannot tell the two apart.
    value = static_cast<uint32_t>(v);
    return ENGINE_OK;
  }

  // Goes through all indexes and tables even after a failure, so one bad file does not keep the
  // others from being written. The first error is the one returned.
  [[nodiscard]] uint32_t flush() override {
    EngineStatus first;
    for (auto& [handle, ix] : indexes_) {
      EngineStatus s = ix.dirty ? writeIndexFile(ix) : EngineStatus::success();
      // unsynced outlives a deferred flush and a failed sync. A later flush with deferral off then
      // syncs the file even if no key has changed since.
      if (s.ok() && ix.unsynced && !deferredSync_) {
        if (ix.file->sync() != OsResult::kOk) {
          s = EngineStatus::error(ENGINE_IO_ERROR, "sync failed on index " + ix.path);
        } else {
          ix.unsynced = false;
        }
      }
      if (!s.ok() && first.ok()) first = s;
    }
    for (auto& [handle, t] : tables_) {
      EngineStatus s = t.dbf->flush(!deferredSync_);
      if (!s.ok() && first.ok()) first = s;
    }
    return first.ok() ? ENGINE_OK : fail(first);
  }

  uint32_t setDeferredSync(bool deferred) override {
    // Takes effect at the next flush or closeTable. Turning deferral off syncs nothing by itself.
    deferredSync_ = deferred;
    return ENGINE_OK;
  }

  uint32_t keepWritesForReadBack(bool keep) override {
    // Remembered as well as passed on, so tables opened or created later start with the same
    // setting.
    keepWrites_ = keep;
    for (auto& [handle, t] : tables_) t.dbf->keepWrites(keep);
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t readBackWrites(TableHandle table) override {
    OpenTable* t = findTable(table);
    if (!t) return badHandle(table);
    EngineStatus s = t->dbf->readBackWrites();
    return s.ok() ? ENGINE_OK : fail(s);
  }

  uint32_t setErrorText(const std::string& text) override {
    // Replaces the text only; lastError still returns the code of the latest failure.
    lastText_ = text;
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t gotoFirst(uint32_t tableOrIndex) override {
    // Tables and indexes share one handle space, so a handle found here cannot also be an index.
    // On a table the order is physical, on an index it is by key.
    if (OpenTable* t = findTable(tableOrIndex)) {
      t->recno = t->dbf->recordCount() > 0 ? 1 : 0;
      return ENGINE_OK;
    }
    OpenIndex* ix = findIndex(tableOrIndex);
    if (!ix) return badHandle(tableOrIndex);
    findTable(ix->table)->recno = ix->order.size() > 0 ? ix->order.at(0).second : 0;
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t skip(uint32_t tableOrIndex, int32_t n) override {
    if (OpenTable* t = findTable(tableOrIndex)) {
      uint64_t end = static_cast<uint64_t>(t->dbf->recordCount()) + 1;  // past the last record
      // Past the end counts as position recordCount + 1, so skipping -1 from there reaches the
      // last record. With 5 records, end is 6: from record 4, n = 3 gives 7, is cut to 6 and
      // becomes recno 0, while n = -9 stops at record 1. In an empty table end is 1, so the result
      // is always 0.
      uint64_t next = moved(t->recno == 0 ? end : t->recno, n, end);
      t->recno = next == end ? 0 : static_cast<uint32_t>(next);
      return ENGINE_OK;
    }
    OpenIndex* ix = findIndex(tableOrIndex);
    if (!ix) return badHandle(tableOrIndex);
    OpenTable* t = findTable(ix->table);
    size_t size = ix->order.size();
    size_t pos = size;
    if (t->recno != 0) {
      // The place in the order is looked up from the record's present key and number, since the
      // index keeps no position. This works only while the order agrees with the table.
      pos = ix->order.find(t->dbf->number(t->recno, *t->dbf->field(ix->keyField)), t->recno);
    }
    // Positions 1..size stand for the entries, size + 1 for past the end.
    uint64_t next = moved(pos + 1, n, size + 1);
    // With 3 entries and the current one at pos 1, n = 1 gives next 3 and so the entry at(2); n =
    // 2 gives 4, which is past the end.
    t->recno = next <= size ? ix->order.at(next - 1).second : 0;
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t atEnd(TableHandle table, uint16_t& eof) override {
    eof = 0;
    OpenTable* t = findTable(table);
    if (!t) return badHandle(table);
    eof = t->recno == 0 ? 1 : 0;
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t deleteRecord(TableHandle table) override {
    OpenTable* t = findTable(table);
    if (!t) return badHandle(table);
    if (t->recno == 0) return noCurrent(*t);
    // Only the mark is set. The record stays current, keeps its number and keeps its index
    // entries.
    EngineStatus s = t->dbf->setDeleted(t->recno);
    return s.ok() ? ENGINE_OK : fail(s);
  }

  [[nodiscard]] uint32_t isDeleted(TableHandle table, uint16_t& deleted) override {
    deleted = 0;
    OpenTable* t = findTable(table);
    if (!t) return badHandle(table);
    if (t->recno == 0) return noCurrent(*t);
    deleted = t->dbf->isDeleted(t->recno) ? 1 : 0;
    return ENGINE_OK;
  }

 private:
  // Moves position pos (1..end) by n, ending at 1 at the lowest and at end
  // (past the last entry) at the highest.
  static uint64_t moved(uint64_t pos, int32_t n, uint64_t end) {
    // Signed 64-bit arithmetic holds any 32-bit position plus any int32_t without overflow, and
    // lets the sum go below 1 before it is cut.
    int64_t p = static_cast<int64_t>(pos) + n;
    if (p < 1) return 1;
    if (static_cast<uint64_t>(p) > end) return end;
    return static_cast<uint64_t>(p);
  }

  static std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
  }

  [[nodiscard]] uint32_t newHandle() {
    do {
      ++nextHandle_;
    } while (nextHandle_ == 0 || tables_.count(nextHandle_) || indexes_.count(nextHandle_));
    return nextHandle_;
  }

  OpenTable* findTable(uint32_t h) {
    auto it = tables_.find(h);
    return it == tables_.end() ? nullptr : &it->second;
  }
  OpenIndex* findIndex(uint32_t h) {
    auto it = indexes_.find(h);
    return it == indexes_.end() ? nullptr : &it->second;
  }
  bool tableOpenAt(const std::string& identity) const {
    for (const auto& [handle, t] : tables_) {
      if (t.identity == identity) return true;
    }
    return false;
  }

  // Failures are returned through here so that lastError can describe them; a code returned
  // without it would leave the previous error in place.
  [[nodiscard]] uint32_t fail(uint32_t code, std::string text) {
    lastCode_ = code;
    lastText_ = std::move(text);
    return code;
  }
  [[nodiscard]] uint32_t fail(const EngineStatus& s) { return fail(s.code, s.text); }
  [[nodiscard]] uint32_t badHandle(uint32_t h) {
    return fail(ENGINE_BAD_HANDLE, "no open table or index " + std::to_string(h));
  }
  [[nodiscard]] uint32_t noCurrent(const OpenTable& t) {
    return fail(ENGINE_NO_CURRENT_RECORD, "no current record in " + t.dbf->path());
  }
  [[nodiscard]] uint32_t noSuchField(const std::string& field, const OpenTable& t, const char* kind) {
    return fail(ENGINE_NO_SUCH_FIELD, "no " + std::string(kind) + " field " + field + " in " + t.dbf->path());
  }

  // The field of the table's current record; it must be of the kind that
  // isKind (DbfField::isMemo or DbfField::isNumeric) accepts, named kind in the
  // error text.
  [[nodiscard]] uint32_t currentField(TableHandle table, const std::string& field,
                                      bool (DbfField::*isKind)() const, const char* kind, OpenTable*& t,
                                      const DbfField*& f) {
    // The order of the tests decides the error: an unknown field is reported even when there is no
    // current record, but a field of the wrong kind only when there is one. On ENGINE_OK, t and f
    // are both set, and f points into the table's own field list, so it must not be used after the
    // table is closed.
    t = findTable(table);
    if (!t) return badHandle(table);
    f = t->dbf->field(field);
    if (!f) return noSuchField(field, *t, "such");
    if (t->recno == 0) return noCurrent(*t);
    if (!(f->*isKind)()) return noSuchField(field, *t, kind);
    return ENGINE_OK;
  }

  [[nodiscard]] uint32_t memoOf(TableHandle table, const std::string& field, std::string& data) {
    OpenTable* t = nullptr;
    const DbfField* f = nullptr;
    uint32_t code = currentField(table, field, &DbfField::isMemo, "memo", t, f);
    if (code != ENGINE_OK) return code;
    EngineStatus s = t->dbf->readMemo(t->recno, *f, data);
    return s.ok() ? ENGINE_OK : fail(s);
  }

  EngineStatus writeIndexFile(OpenIndex& ix) {
    std::vector<ntx::Entry> entries;
    entries.reserve(ix.order.size());
    for (const RecordOrder::Item& item : ix.order.items()) {
      std::optional<std::string> key = xbase::numberKey(item.first, ix.keySize);
      // A number that yields no key is entered as a key of asterisks of the same width. The entry
      // is not dropped, so the file keeps as many entries as the order in memory.
      entries.push_back(ntx::Entry{key ? *key : std::string(ix.keySize, '*'), item.second});
    }
    std::string bytes = ntx::bulkBuild(ix.expression, ix.keySize, 0, entries);
    // The key count never falls (records are only appended), so the new tree
    // covers the old file; no truncation is needed.
    if (ix.file->write(0, bytes) != OsResult::kOk) {
      return EngineStatus::error(ENGINE_IO_ERROR, "cannot write index " + ix.path);
    }
    // Cleared only after the write has succeeded, so after a failed flush the index is still dirty
    // and the next flush writes it again.
    ix.dirty = false;
    ix.unsynced = true;
    return EngineStatus::success();
  }

  Env& env_;
  // Recorded only: this engine has one way of working whatever they say.
  uint32_t serverMode_ = 0;
  bool deferredSync_ = false;  // see setDeferredSync
  bool keepWrites_ = false;    // see keepWritesForReadBack
  uint32_t tableKind_ = 0;
  uint32_t nextHandle_ = 0;
  // Pointers from findTable and findIndex stay valid while other entries come and go, because
  // std::map does not move its elements. A container that relocates them would break methods that
  // hold such a pointer across changes.
  std::map<TableHandle, OpenTable> tables_;
  std::map<IndexHandle, OpenIndex> indexes_;
  uint32_t lastCode_ = ENGINE_OK;
  std::string lastText_;
};

}  // namespace

// The engine keeps a reference to env, so env must outlive it, including the destructor, which
// still closes tables.
std::unique_ptr<TableEngine> makeTableEngine(Env& env) { return std::make_unique<DbfTableEngine>(env); }

}  // namespace platform
