// One open DBF table with its DBT memo file: the header and field
// descriptors, the records (held in memory and written through to the file,
// except that a change made after a memo write waits for flush()) and the
// memos. Record numbers are 1-based physical positions. All I/O goes through
// UpdateFiles opened by the Env.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dbt_memo.h"
#include "platform/engine_status.h"
#include "platform/env.h"
#include "platform/written_ranges.h"

namespace platform {

struct DbfField {
  std::string name;    // upper case as stored
  char type = 'C';     // type letter as stored
  uint8_t length = 0;  // bytes in the record
  uint8_t decimals = 0;
  uint32_t offset = 0;  // from the start of the record (byte 0 is the deleted mark)

  bool isNumeric() const { return type == 'N' || type == 'F'; }
  // M, B, G, P and W of length 10 hold a memo block pointer.
  bool isMemo() const;
};

class DbfTable {
 public:
  // Opens dbfPath (and, when the table has a memo field, the .dbt beside it,
  // found ignoring case). ENGINE_NOT_FOUND when either file is missing,
  // ENGINE_OPEN_FAILED when the OS refuses, ENGINE_CORRUPT_TABLE when the
  // header, the descriptors or the record count do not fit the file,
  // ENGINE_CORRUPT_MEMO when the memo file's header is unusable.
  static EngineStatus open(Env& env, const std::string& dbfPath, std::unique_ptr<DbfTable>& out);
  // Opens the table to read past the damage its layout still allows: a
  // record count that runs past the end of the file is cut to the whole
  // records the file holds, and a memo file that is missing, cannot be
  // opened or has an unusable header is left out (every memo read then
  // fails). damage receives the first such finding (ENGINE_OK and no text
  // when there is none). Damage beyond that fails as open() does. A table
  // with damage passed over refuses every change (ENGINE_IO_ERROR): its
  // files are never written; one without is written as open() gives it.
  static EngineStatus openPastDamage(Env& env, const std::string& dbfPath, std::unique_ptr<DbfTable>& out,
                                     EngineStatus& damage);
  // Creates (or truncates) the table, and its memo file when a memo field is
  // listed, with no records.
  static EngineStatus create(Env& env, const std::string& dbfPath, const std::vector<DbfField>& fields,
                             std::unique_ptr<DbfTable>& out);
  // Parses "NAME,TYPE,LENGTH,DECIMALS;..." (LENGTH and DECIMALS optional for
  // memo types, DECIMALS optional otherwise). ENGINE_BAD_FIELD_LIST when an
  // item does not parse, a name repeats or the record would be too long.
  static EngineStatus parseFieldList(const std::string& list, std::vector<DbfField>& out);

  [[nodiscard]] uint32_t recordCount() const { return count_; }
  const std::vector<DbfField>& fields() const { return fields_; }
  // The field of that name, ignoring case; null when there is none.
  const DbfField* field(const std::string& name) const;
  const std::string& path() const { return path_; }

  // Record accessors; recno must be in 1..recordCount().
  bool isDeleted(uint32_t recno) const;
  int64_t number(uint32_t recno, const DbfField& field) const;
  EngineStatus setDeleted(uint32_t recno);
  // ENGINE_VALUE_TOO_WIDE when value does not fit the field.
  EngineStatus setNumber(uint32_t recno, const DbfField& field, int64_t value);
  // ENGINE_CORRUPT_TABLE for a pointer that is not a number,
  // ENGINE_CORRUPT_MEMO for a memo that does not lie whole in the memo file.
  EngineStatus readMemo(uint32_t recno, const DbfField& field, std::string& out);
  // readMemo, and when the memo is damaged what can still be read of it
  // (DbtMemo::readRecovering); nothing when the pointer is damaged or the
  // memo file was left out.
  EngineStatus readMemoRecovering(uint32_t recno, const DbfField& field, std::string& out,
                                  uint64_t& statedLength);
  // Stores data in new memo blocks; the old value stays where it was. The
  // record's new pointer is seen at once by the accessors but reaches the
  // file only at flush(), after the memo file is durable, so the file never
  // points at blocks a crash could lose. Empty data clears the pointer. When
  // the memo file refuses the value (see DbtMemo::write) the record keeps
  // its old pointer.
  EngineStatus writeMemo(uint32_t recno, const DbfField& field, const std::string& data);
  // Whether writeMemo would store values of these lengths, one after
  // another, checked as DbtMemo::checkWrites does; nothing is written. A
  // table opened past damage refuses, as it refuses every change.
  EngineStatus checkMemoWrites(const std::vector<uint64_t>& lengths);
  // Appends a blank live record; recno receives its number.
  EngineStatus append(uint32_t& recno);

  // Makes the memo file durable, writes the records held back for it and
  // the date of the last update, and makes the table durable. With sync
  // false, everything is written but nothing made durable (the caller makes
  // the files durable together later); a later flush(true) syncs them.
  EngineStatus flush(bool sync = true);

  // Keeps what is written from now on into the table and its memo file
  // (see WrittenRanges), or with keep false forgets it and keeps nothing.
  void keepWrites(bool keep);
  // Reads back what was kept of the table's writes, then the memo file's
  // (WrittenRanges::readBack, with the length each file was written to);
  // call it after flush(), as held-back records are written only there.
  EngineStatus readBackWrites();

 private:
  DbfTable(Env& env, std::string path) : env_(env), path_(std::move(path)) {}
  static EngineStatus openTable(Env& env, const std::string& dbfPath, std::unique_ptr<DbfTable>& out,
                                EngineStatus* damage);
  EngineStatus readOnly() const;
  EngineStatus corrupt(const std::string& what) const;
  EngineStatus ioError(const std::string& what) const;
  EngineStatus writeRecord(uint32_t recno, const std::string& record);
  // Every write into the table file goes through here: file_'s write, its
  // length and what is kept for the read-back.
  OsResult writeAt(uint64_t at, const std::string& bytes);
  std::string recordBytes(uint32_t recno) const;
  std::string dateBytes() const;

  Env& env_;
  std::string path_;
  std::unique_ptr<UpdateFile> file_;
  std::unique_ptr<DbtMemo> memo_;  // null when the table has no memo field
  std::vector<DbfField> fields_;
  uint32_t headerLength_ = 0;
  uint32_t recordLength_ = 0;
  uint32_t count_ = 0;
  std::string records_;          // count_ * recordLength_ bytes
  bool changed_ = false;         // the header date is due
  bool unsynced_ = false;        // written since the last sync
  bool memoUnsynced_ = false;    // memo blocks written since the last sync
  std::set<uint32_t> heldBack_;  // records to write once the memo file is durable
  bool pastDamage_ = false;      // opened by openPastDamage: never written
  EngineStatus memoMissing_;     // why the memo file was left out
  uint64_t fileSize_ = 0;        // the table file's length, as read and written
  WrittenRanges written_;        // what was written since the last read-back
};

}  // namespace platform
