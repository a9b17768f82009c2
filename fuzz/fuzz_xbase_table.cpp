// Fuzz target: a DBF table with its DBT memo file, read through DbfTable and
// through the table engine (also past damage, recovering what it can), then (when the flag byte says so)
// written through the engine: an index, a memo, a number, an appended and a deleted record, and read back
// after closing.
//
// Input: flag byte, then the parts (see fuzz_support.h) DBF bytes and,
// optionally, DBT bytes. Flag bits: 0 write; 1 name the memo file "T.DBT"
// (the memo file is found ignoring case); 2..7 pick the memo text written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dbf_table.h"
#include "platform/env.h"
#include "platform/ntx_index.h"
#include "platform/table_engine.h"

namespace {

constexpr uint32_t kMaxRecordsWalked = 4096;

void walkDirect(platform::Env& env, const std::string& path) {
  std::unique_ptr<platform::DbfTable> table;
  if (!platform::DbfTable::open(env, path, table).ok()) return;
  const uint32_t count = table->recordCount();
  for (uint32_t r = 1; r <= count && r <= kMaxRecordsWalked; ++r) {
    (void)table->isDeleted(r);
    for (const platform::DbfField& f : table->fields()) {
      if (f.isNumeric()) (void)table->number(r, f);
      if (f.isMemo()) {
        std::string memo;
        (void)table->readMemo(r, f, memo);
      }
    }
  }
}

// The table read past damage: every memo as far as it can be read. What is
// recovered of a damaged memo is bounded; a whole memo reads as readMemo
// gives it; nothing is ever written.
void walkPastDamage(platform::Env& env, const std::string& path) {
  std::unique_ptr<platform::DbfTable> table;
  platform::EngineStatus damage;
  if (!platform::DbfTable::openPastDamage(env, path, table, damage).ok()) return;
  const uint32_t count = table->recordCount();
  for (uint32_t r = 1; r <= count && r <= kMaxRecordsWalked; ++r) {
    for (const platform::DbfField& f : table->fields()) {
      if (!f.isMemo()) continue;
      std::string whole;
      std::string part;
      uint64_t stated = 0;
      const bool read = table->readMemo(r, f, whole).ok();
      const bool recovered = table->readMemoRecovering(r, f, part, stated).ok();
      FUZZ_CHECK(read == recovered);
      FUZZ_CHECK(!read || part == whole);
      FUZZ_CHECK(part.size() <= platform::DbtMemo::kMaxRecovered || read);
    }
  }
  if (!damage.ok()) {
    uint32_t recno = 0;
    FUZZ_CHECK(!table->append(recno).ok());
  }
}

// The first whole-number field (the index key), the first memo field.
void pickFields(platform::Env& env, const std::string& path, std::string& key, std::string& memo) {
  std::unique_ptr<platform::DbfTable> table;
  if (!platform::DbfTable::open(env, path, table).ok()) return;
  for (const platform::DbfField& f : table->fields()) {
    if (key.empty() && f.isNumeric() && f.decimals == 0) key = f.name;
    if (memo.empty() && f.isMemo()) memo = f.name;
  }
}

void walkEngine(platform::TableEngine& engine, platform::TableHandle table, const std::string& key,
                const std::string& memo) {
  if (engine.gotoFirst(table) != 0) return;
  for (uint32_t i = 0; i < kMaxRecordsWalked; ++i) {
    uint16_t eof = 0;
    if (engine.atEnd(table, eof) != 0 || eof) break;
    uint16_t deleted = 0;
    (void)engine.isDeleted(table, deleted);
    uint32_t value = 0;
    if (!key.empty()) (void)engine.getNumeric(table, key, value);
    if (!memo.empty()) {
      uint32_t length = 0;
      const uint32_t lengthRc = engine.memoLength(table, memo, length);
      std::string text;
      const uint32_t readRc = engine.readMemo(table, memo, 1u << 20, text);
      // The two calls agree on a memo's length and on whether it is readable.
      FUZZ_CHECK((lengthRc == 0) == (readRc == 0 || readRc == platform::ENGINE_MEMO_TOO_LONG));
      if (readRc == 0) FUZZ_CHECK(text.size() == length);
    }
    if (engine.skip(table, 1) != 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::vector<std::string> parts = fuzz::splitParts(data + 1, size - 1);
  fuzz::resetFuzzFolder();
  fuzz::writeFile("t.dbf", parts[0]);
  if (parts.size() > 1) fuzz::writeFile((flags & 2) ? "T.DBT" : "t.dbt", parts[1]);
  platform::Env& env = fuzz::fuzzEnv();
  const std::string path = fuzz::inFolder("t.dbf");

  walkDirect(env, path);
  walkPastDamage(env, path);
  std::string key;
  std::string memo;
  pickFields(env, path, key, memo);

  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(env);
  (void)engine->setServerMode(1);
  (void)engine->setTableKind(1);
  platform::TableHandle table = 0;
  if (engine->openTable(path, table) != 0) return 0;
  walkEngine(*engine, table, key, memo);
  if (!(flags & 1)) return 0;

  // Writing: every step that answers 0 must leave a table that reads back.
  bool allOk = true;
  platform::IndexHandle index = 0;
  if (!key.empty()) {
    allOk = engine->createIndex(table, fuzz::inFolder("t.ntx"), key, index) == 0 && allOk;
    if (allOk) {
      std::string bytes;
      FUZZ_CHECK(env.readFile(fuzz::inFolder("t.ntx"), bytes) == platform::OsResult::kOk);
      platform::ntx::Contents contents;
      // An index the engine wrote is one its reader takes.
      FUZZ_CHECK(platform::ntx::read(bytes, "t.ntx", contents).ok());
      uint16_t found = 0;
      for (const auto& entry : contents.entries) {
        (void)engine->seek(index, static_cast<double>(entry.recno), found);
        if (entry.recno > 64) break;
      }
    }
  }
  const std::string text(static_cast<size_t>(flags >> 2) * 37, static_cast<char>('a' + (flags >> 2) % 26));
  bool wroteMemo = false;
  if (engine->gotoFirst(table) == 0) {
    uint16_t eof = 1;
    if (engine->atEnd(table, eof) == 0 && !eof) {
      if (!memo.empty()) {
        wroteMemo = engine->writeMemo(table, memo, text) == 0;
      }
      if (!key.empty()) (void)engine->setNumeric(table, key, 7);
      (void)engine->deleteRecord(table);
    }
  }
  if (engine->appendRecord(table) == 0 && !key.empty()) (void)engine->setNumeric(table, key, 12345);
  allOk = engine->flush() == 0 && allOk;
  if (index != 0) allOk = engine->releaseIndex(index) == 0 && allOk;
  allOk = engine->closeTable(table) == 0 && allOk;
  engine.reset();
  if (!allOk) return 0;

  std::unique_ptr<platform::DbfTable> again;
  const platform::EngineStatus reopened = platform::DbfTable::open(env, path, again);
  FUZZ_CHECK(reopened.ok());
  if (wroteMemo) {
    const platform::DbfField* f = again->field(memo);
    FUZZ_CHECK(f != nullptr && again->recordCount() >= 1);
    std::string back;
    FUZZ_CHECK(again->readMemo(1, *f, back).ok());
    FUZZ_CHECK(back == text);
  }
  walkDirect(env, path);
  return 0;
}
