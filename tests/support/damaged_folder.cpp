// The damage generator (see the header). It knows the layout the 2.0 store
// writes: a DBF header whose bytes 4-7 count the records, 8-9 give the
// header length and 10-11 the record length; RECORDNUM in record bytes 1-10
// and the CONTENTS pointer in the record's last 10 bytes; 512-byte DBT
// blocks.
#include "tests/support/damaged_folder.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/env.h"
#include "platform/table_engine.h"
#include "tests/support/temp_folder.h"

namespace damaged_folder {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kBlock = 512;
constexpr size_t kPointerLength = 10;

// Reads n bytes (at most 4), lowest first: 0x41 0x02 gives 0x0241. The cast to unsigned char keeps
// bytes from 0x80 up from being sign-extended into the higher bits. The caller makes sure that the
// bytes exist.
uint32_t le(const std::string& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// Overwrites n bytes in place and never lengthens b, so at + n must lie within it.
void putLe(std::string& b, size_t at, size_t n, uint32_t v) {
  for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The three numbers are decoded once from dbf; later edits of its bytes do not change them, so
// offsets still follow the intact header.
struct Table {
  std::string dbf;
  uint32_t count = 0;
  uint32_t headerLength = 0;
  uint32_t recordLength = 0;
};

Table readTable(const std::string& path) {
  Table t;
  t.dbf = testing_support::readFileBytes(path);
  // Too short for a header: the zeros stay, and apply() reports a headerLength of 0 as no table.
  if (t.dbf.size() < 32) return t;
  t.count = le(t.dbf, 4, 4);
  t.headerLength = le(t.dbf, 8, 2);
  t.recordLength = le(t.dbf, 10, 2);
  return t;
}

// The offset of the first record with this RECORDNUM; 0 when none.
size_t recordAt(const Table& t, uint32_t number) {
  for (uint32_t r = 0; r < t.count; ++r) {
    const size_t at = t.headerLength + static_cast<size_t>(r) * t.recordLength;
    // The header may count more records than the file holds, so the search stops at the first one
    // that is not whole.
    if (at + t.recordLength > t.dbf.size()) break;
    // Byte 0 of a record is its deletion mark, so the number starts at byte 1. Records marked
    // deleted are matched too.
    if (std::strtoul(t.dbf.substr(at + 1, 10).c_str(), nullptr, 10) == number) return at;
  }
  return 0;
}

// Needs a recordLength above kPointerLength, which apply() checks first. A record of 50 bytes at
// offset 200 has its pointer at 240.
size_t pointerAt(const Table& t, size_t record) { return record + t.recordLength - kPointerLength; }

std::string appendStaleCopy(const std::string& dbfPath, uint32_t number, const std::string& text) {
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(platform::Env::system());
  platform::TableHandle table = 0;
  if (engine->openTable(dbfPath, table) != 0) return "cannot open " + dbfPath;
  // The chain stops at the first step that fails, but the table is closed either way, and a failed
  // close counts as a failure too.
  const bool ok = engine->appendRecord(table) == 0 && engine->setNumeric(table, "RECORDNUM", number) == 0 &&
                  engine->setNumeric(table, "EDITCOUNT", 2) == 0 &&
                  engine->writeMemo(table, "CONTENTS", text) == 0 && engine->flush() == 0;
  const bool closed = engine->closeTable(table) == 0;
  return ok && closed ? std::string() : "cannot append to " + dbfPath;
}

}  // namespace

std::string apply(const std::string& folder20, const Spec& spec) {
  const std::string dbfPath = folder20 + "/" + spec.table + ".dbf";
  const std::string dbtPath = folder20 + "/" + spec.table + ".dbt";
  // Damage that needs no parsed table is done here and returns; the other kinds fall through to
  // the code that reads the header and then looks for the record.
  switch (spec.damage) {
    case Damage::kMemoMissing:
      return fs::remove(dbtPath) ? std::string() : "no " + dbtPath;
    case Damage::kTableMissing:
      return fs::remove(dbfPath) ? std::string() : "no " + dbfPath;
    case Damage::kListNamesOther: {
      const std::string listPath = folder20 + "/Contents.dbt";
      std::string dbt = testing_support::readFileBytes(listPath);
      // The newline keeps ty-pcBook1 from matching inside ty-pcBook10. The new name must have the
      // same length, or the bytes after it would shift within the memo file.
      const size_t at = dbt.find(spec.table + "\n");
      if (at == std::string::npos || spec.text.size() != spec.table.size()) {
        return "the list does not name " + spec.table + " or " + spec.text + " is not as long";
      }
      dbt.replace(at, spec.text.size(), spec.text);
      testing_support::writeFileBytes(listPath, dbt);
      return std::string();
    }
    case Damage::kTableCopied:
      for (const char* suffix : {".dbf", ".dbt"}) {
        testing_support::writeFileBytes(folder20 + "/" + spec.text + suffix,
                                        testing_support::readFileBytes(folder20 + "/" + spec.table + suffix));
      }
      return std::string();
    case Damage::kNextFreePastEnd: {
      std::string dbt = testing_support::readFileBytes(dbtPath);
      if (dbt.size() < 4) return "no memo file " + dbtPath;
      putLe(dbt, 0, 4, static_cast<uint32_t>(spec.amount));
      testing_support::writeFileBytes(dbtPath, dbt);
      return std::string();
    }
    default:
      break;
  }
  Table t = readTable(dbfPath);
  if (t.headerLength == 0 || t.recordLength <= kPointerLength) return "no table " + dbfPath;
  if (spec.damage == Damage::kTableCutBetween) {
    if (spec.amount >= t.count) return "the table has no more than " + std::to_string(t.count) + " records";
    // With a header of 100 bytes and records of 50, an amount of 2 leaves 200 bytes. The amount is
    // below the count, so the header then promises records that are gone.
    t.dbf.resize(t.headerLength + static_cast<size_t>(spec.amount) * t.recordLength);
    testing_support::writeFileBytes(dbfPath, t.dbf);
    return std::string();
  }
  if (spec.damage == Damage::kCountPastEnd || spec.damage == Damage::kVersionScrambled ||
      spec.damage == Damage::kTableCut) {
    if (spec.damage == Damage::kCountPastEnd)
      putLe(t.dbf, 4, 4, t.count + static_cast<uint32_t>(spec.amount));
    if (spec.damage == Damage::kVersionScrambled) t.dbf[0] = '\x05';
    if (spec.damage == Damage::kTableCut) {
      // Keeps all records but the last, and half of that one: a header of 100 bytes and three
      // records of 50 leave 100 + 100 + 25 = 225 bytes.
      t.dbf.resize(t.headerLength + static_cast<size_t>(t.count - 1) * t.recordLength + t.recordLength / 2);
    }
    testing_support::writeFileBytes(dbfPath, t.dbf);
    return std::string();
  }
  const size_t record = recordAt(t, spec.record);
  if (record == 0) return "no record " + std::to_string(spec.record) + " in " + dbfPath;
  const uint64_t block =
      std::strtoull(t.dbf.substr(pointerAt(t, record), kPointerLength).c_str(), nullptr, 10);
  std::string dbt = testing_support::readFileBytes(dbtPath);
  // Block numbers count from the start of the file, so block 6 begins at byte 3072.
  const size_t memo = static_cast<size_t>(block * kBlock);
  switch (spec.damage) {
    case Damage::kMemoCut:
      if (memo + spec.amount > dbt.size()) return "the memo file is too short to cut there";
      dbt.resize(memo + static_cast<size_t>(spec.amount));
      testing_support::writeFileBytes(dbtPath, dbt);
      return std::string();
    case Damage::kPointerPastEnd:
    case Damage::kPointerScrambled: {
      char digits[32];
      // A memo file of 4096 bytes has 8 blocks, so the pointer becomes 108, padded with blanks to
      // the field's ten characters.
      std::snprintf(digits, sizeof digits, "%10llu",
                    static_cast<unsigned long long>(dbt.size() / kBlock + 100));
      // Both replacements are exactly ten characters long; another length would move every record
      // that follows.
      t.dbf.replace(pointerAt(t, record), kPointerLength,
                    spec.damage == Damage::kPointerPastEnd ? std::string(digits) : std::string("#*ZZ?!x9@&"));
      testing_support::writeFileBytes(dbfPath, t.dbf);
      return std::string();
    }
    case Damage::kLengthPastEnd:
      // A length-prefixed memo starts with these four bytes and then its length in four more, so
      // eight bytes must be there before the length can be overwritten.
      if (memo + 8 > dbt.size() || dbt.compare(memo, 4, std::string("\xFF\xFF\x08\x00", 4)) != 0) {
        return "the memo of record " + std::to_string(spec.record) + " is not length-prefixed";
      }
      putLe(dbt, memo + 4, 4, 0x7FFFFFFF);
      testing_support::writeFileBytes(dbtPath, dbt);
      return std::string();
    case Damage::kNulRun:
      if (memo + spec.amount + 8 > dbt.size()) return "the memo is too short for a NUL run there";
      // Eight bytes replace eight, so the file keeps its size and later memos keep their blocks.
      dbt.replace(memo + static_cast<size_t>(spec.amount), 8, std::string(8, '\0'));
      testing_support::writeFileBytes(dbtPath, dbt);
      return std::string();
    case Damage::kEndMarkRemoved: {
      const size_t mark = dbt.find('\x1A', memo);
      if (mark == std::string::npos) return "the memo has no end mark";
      // Clears the whole run of marks, since a single one left over would still end the text.
      for (size_t i = mark; i < dbt.size() && dbt[i] == '\x1A'; ++i) dbt[i] = '\0';
      testing_support::writeFileBytes(dbtPath, dbt);
      return std::string();
    }
    case Damage::kStaleCopy:
      // '*' in byte 0 marks the record deleted. This must be on disk before the append: the engine
      // opens the file itself, and writing these bytes afterwards would wipe out the new record.
      t.dbf[record] = '*';
      testing_support::writeFileBytes(dbfPath, t.dbf);
      return appendStaleCopy(dbfPath, spec.record, spec.text);
    default:
      return "unknown damage";
  }
}

}  // namespace damaged_folder
