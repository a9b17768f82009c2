// The table engine the 2.0 store is written against: tables with a numeric
// RECORDNUM/EDITCOUNT/SEDITCOUNT and a memo CONTENTS field, with index files
// keyed on RECORDNUM. Handles are 32-bit; every call returns 0 on success or
// a non-zero engine code. makeTableEngine() gives our own reader and writer
// of DBF/DBT/NTX files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result_codes.h"

namespace platform {

class Env;

using TableHandle = uint32_t;
using IndexHandle = uint32_t;

// The engine's codes (ENGINE_..., our own numbering; callers only test for
// non-zero, except where noted) are in platform/result_codes.h.

class TableEngine {
 public:
  virtual ~TableEngine() = default;

  // The two engine settings, called once each, in this order, before any
  // table is opened. Both take 1 from the 2.0 store.
  [[nodiscard]] virtual uint32_t setServerMode(uint32_t mode) = 0;
  [[nodiscard]] virtual uint32_t setTableKind(uint32_t kind) = 0;

  // exists is set non-zero when the table file exists (preset to 0).
  [[nodiscard]] virtual uint32_t tableExists(const std::string& path, uint16_t& exists) = 0;
  [[nodiscard]] virtual uint32_t openTable(const std::string& path, TableHandle& table) = 0;
  // openTable for reading past damage: a record count larger than the file
  // is cut to the whole records it holds, and a missing or unusable memo
  // file is left out (every memo read of the table then fails).
  // damageCode/damageText receive the first such finding (ENGINE_OK and
  // empty when there is none). Damage beyond that fails as openTable does.
  // A table with damage passed over refuses every change: its files are
  // never written. The default opens with openTable and finds no damage.
  [[nodiscard]] virtual uint32_t openTablePastDamage(const std::string& path, TableHandle& table,
                                                     uint32_t& damageCode, std::string& damageText) {
    damageCode = ENGINE_OK;
    damageText.clear();
    return openTable(path, table);
  }
  // fields: items "NAME,TYPE,LENGTH,DECIMALS;" e.g. "RECORDNUM,N,10,0;".
  // Makes the .dbf (and .dbt when a memo field is listed), replacing old ones.
  [[nodiscard]] virtual uint32_t createTable(const std::string& path, const std::string& fields,
                                             TableHandle& table) = 0;
  // Builds a new index file on the key expression (only "RECORDNUM"),
  // replacing a file of that name unless it is held open (ENGINE_FILE_IN_USE).
  [[nodiscard]] virtual uint32_t createIndex(TableHandle table, const std::string& indexPath,
                                             const std::string& key, IndexHandle& index) = 0;
  [[nodiscard]] virtual uint32_t releaseIndex(IndexHandle index) = 0;
  [[nodiscard]] virtual uint32_t closeTable(TableHandle table) = 0;

  // Seeks the key (a record number as a double) in index order; found is
  // non-zero when a record has that key, which is then current; otherwise
  // the table is past its last record. Of several records with the key the
  // first live one (in index order) is current, else the first deleted one.
  [[nodiscard]] virtual uint32_t seek(IndexHandle index, double key, uint16_t& found) = 0;
  // The last error code and its text.
  [[nodiscard]] virtual uint32_t lastError(uint32_t& code, std::string& text) = 0;

  // The current record's memo. capacity is what the caller accepts;
  // ENGINE_MEMO_TOO_LONG when the memo is longer (out untouched). A damaged
  // memo (pointer or length past the end of the memo file, a memo cut
  // short) is ENGINE_CORRUPT_MEMO for both calls, out untouched and length
  // 0, never an empty or partial value.
  [[nodiscard]] virtual uint32_t readMemo(TableHandle table, const std::string& field, uint32_t capacity,
                                          std::string& out) = 0;
  [[nodiscard]] virtual uint32_t memoLength(TableHandle table, const std::string& field,
                                            uint32_t& length) = 0;
  // The current record's memo as far as it can be read: ENGINE_OK with the
  // whole value, or readMemo's failure with out holding the bytes that can
  // still be taken for the value (possibly none; at most 16 MiB): a memo cut
  // by the end of a memo file shorter than its header counts, or a text
  // memo without its end mark, up to the end of the file; nothing for a
  // block number past the end or a length past the blocks the header counts. statedLength receives the length
  // the memo's own prefix states (0 when its form states none). The default
  // recovers nothing.
  [[nodiscard]] virtual uint32_t readMemoRecovering(TableHandle table, const std::string& field,
                                                    std::string& out, uint64_t& statedLength) {
    statedLength = 0;
    out.clear();
    return readMemo(table, field, UINT32_MAX, out);
  }
  // Replaces the current record's memo; the old value stays intact on disk
  // until the new one is written. ENGINE_CORRUPT_MEMO, with neither file
  // changed, when the memo file has lost blocks its header still counts.
  [[nodiscard]] virtual uint32_t writeMemo(TableHandle table, const std::string& field,
                                           const std::string& data) = 0;
  // Whether the table's memo file would take new values of these lengths,
  // one after another, by writeMemo: ENGINE_OK, or the code (and last error
  // text) writeMemo would fail with before writing anything (a next-free
  // block past the end of the file, no block numbers left, a value too
  // large). Nothing is written. The default answers ENGINE_OK.
  [[nodiscard]] virtual uint32_t checkMemoWrites(TableHandle /*table*/,
                                                 const std::vector<uint64_t>& /*lengths*/) {
    return ENGINE_OK;
  }

  // Appends a blank record and makes it current.
  [[nodiscard]] virtual uint32_t appendRecord(TableHandle table) = 0;
  [[nodiscard]] virtual uint32_t setNumeric(TableHandle table, const std::string& field, uint32_t value) = 0;
  // A blank field reads as 0.
  [[nodiscard]] virtual uint32_t getNumeric(TableHandle table, const std::string& field, uint32_t& value) = 0;
  // Writes out everything pending.
  [[nodiscard]] virtual uint32_t flush() = 0;
  // With deferred set, flush and closeTable still write out everything
  // pending but make nothing durable, and the files' writes may reach the
  // disk in any order: for a caller that holds a copy of the tables as they
  // were and makes their folder durable itself (Env::syncTree) once it is
  // done. Cleared again, the next flush makes durable what is still open.
  // An engine that always syncs may ignore it.
  [[nodiscard]] virtual uint32_t setDeferredSync(bool /*deferred*/) { return ENGINE_OK; }
  // With keep set, every table (open now or opened later) keeps what it
  // writes into its table and memo files from then on, until readBackWrites
  // reads it back; cleared, nothing is kept. The default keeps nothing.
  [[nodiscard]] virtual uint32_t keepWritesForReadBack(bool /*keep*/) { return ENGINE_OK; }
  // Reads back from the files on disk, not from what the engine holds, every
  // byte the table's table and memo file were written since the last call,
  // compares it with what was written, and checks each file's length; call
  // it after flush. ENGINE_WRITE_MISMATCH (the last error text naming the
  // file and the offset) when a file differs, ENGINE_IO_ERROR when one
  // cannot be read. What was kept is forgotten either way. ENGINE_OK when
  // nothing was kept.
  [[nodiscard]] virtual uint32_t readBackWrites(TableHandle /*table*/) { return ENGINE_OK; }
  // Given a short text after a failed field write; kept as the last error text.
  [[nodiscard]] virtual uint32_t setErrorText(const std::string& text) = 0;

  // Navigation in the handle's order: a table handle walks physical order,
  // an index handle key order. Deleted records are visited like live ones.
  [[nodiscard]] virtual uint32_t gotoFirst(uint32_t tableOrIndex) = 0;
  [[nodiscard]] virtual uint32_t skip(uint32_t tableOrIndex, int32_t n) = 0;
  [[nodiscard]] virtual uint32_t atEnd(TableHandle table, uint16_t& eof) = 0;
  // Sets the deleted mark of the current record.
  [[nodiscard]] virtual uint32_t deleteRecord(TableHandle table) = 0;
  [[nodiscard]] virtual uint32_t isDeleted(TableHandle table, uint16_t& deleted) = 0;
};

// Our DBF/DBT/NTX implementation over the OS layer; env outlives it.
std::unique_ptr<TableEngine> makeTableEngine(Env& env);

}  // namespace platform
