// The table engine over real files: the reference tables, tables it writes
// itself, index order and seek, the Windows behaviour the 2.0 store relies
// on, and damaged files.
#include "platform/table_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbt_memo.h"
#include "platform/env.h"
#include "platform/memory_env.h"
#include "platform/ntx_index.h"
#include "platform/path_rules.h"
#include "platform/xbase_coding.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::Env;
using platform::IndexHandle;
using platform::OsResult;
using platform::TableEngine;
using platform::TableHandle;
using testing_support::readFileBytes;
using testing_support::readFixture;
using testing_support::TempFolder;
using testing_support::writeFileBytes;
using testing_support::xbaseReferencePath;

const char* const kFieldList = "RECORDNUM,N,10,0;EDITCOUNT,N,7,0;SEDITCOUNT,N,7,0;CONTENTS,B,65500;";

// The reference files as on a read-only medium: nothing in the reference
// fixture folder can be opened for update or written (the engine falls back
// to reading them whole), so a test can never change them.
class ReadOnlyReferenceEnv : public platform::ForwardingEnv {
 public:
  ReadOnlyReferenceEnv() : ForwardingEnv(Env::system()) {}
  OsResult openForUpdate(const std::string& path, bool create,
                         std::unique_ptr<platform::UpdateFile>& out) override {
    if (isReference(path)) return OsResult::kDenied;
    return target_.openForUpdate(path, create, out);
  }
  OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
    if (isReference(path)) return OsResult::kDenied;
    return target_.writeFile(path, data, sync);
  }
  OsResult removeFile(const std::string& path) override {
    if (isReference(path)) return OsResult::kDenied;
    return target_.removeFile(path);
  }

 private:
  static bool isReference(const std::string& path) {
    return path.find(xbaseReferencePath("")) != std::string::npos;
  }
};

std::string reference(const std::string& name) { return xbaseReferencePath(name); }

// Tests that read the reference files stop at once, naming the file, when one
// is missing, rather than reading nothing.
class TableEngineReference : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"empty.dbf", "empty.dbt", "empty.ntx", "small.dbf", "small.dbt", "small.ntx",
                             "big.dbf", "big.dbt", "big.ntx", "bigbulk.ntx"}) {
      std::string bytes;
      ASSERT_TRUE(readFixture(reference(name), bytes));
    }
  }
};

struct Row {
  uint32_t recordnum;
  uint32_t editcount;
  uint32_t seditcount;
  std::string memo;
  bool deleted;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.recordnum << "," << r.editcount << "," << r.seditcount << ",memo " << r.memo.size()
            << " bytes," << (r.deleted ? "deleted" : "live") << "}";
}

// Reads the current record; every call must succeed.
Row currentRow(TableEngine& e, TableHandle t) {
  Row r{};
  uint16_t deleted = 0;
  EXPECT_EQ(e.getNumeric(t, "RECORDNUM", r.recordnum), 0u);
  EXPECT_EQ(e.getNumeric(t, "EDITCOUNT", r.editcount), 0u);
  EXPECT_EQ(e.getNumeric(t, "SEDITCOUNT", r.seditcount), 0u);
  EXPECT_EQ(e.readMemo(t, "CONTENTS", 100000, r.memo), 0u);
  EXPECT_EQ(e.isDeleted(t, deleted), 0u);
  r.deleted = deleted != 0;
  return r;
}

// Every record in the handle's order (table: physical, index: key order).
std::vector<Row> allRows(TableEngine& e, TableHandle t, uint32_t order) {
  std::vector<Row> rows;
  EXPECT_EQ(e.gotoFirst(order), 0u);
  for (;;) {
    uint16_t eof = 0;
    EXPECT_EQ(e.atEnd(t, eof), 0u);
    if (eof) break;
    rows.push_back(currentRow(e, t));
    EXPECT_EQ(e.skip(order, 1), 0u);
    if (rows.size() > 100000) break;
  }
  return rows;
}

const uint32_t kMinus4 = static_cast<uint32_t>(-4);

TEST_F(TableEngineReference, ReadsSmallTableInPhysicalAndKeyOrder) {
  TempFolder tmp;
  ReadOnlyReferenceEnv env;
  auto e = platform::makeTableEngine(env);
  ASSERT_EQ(e->setServerMode(1), 0u);
  ASSERT_EQ(e->setTableKind(1), 0u);
  TableHandle t = 0;
  ASSERT_EQ(e->openTable(reference("small.dbf"), t), 0u);
  std::vector<Row> physical = {
      {1, 3, 0, "hi", false},
      {2, 1, 1, "", false},
      {3, 0, 0, std::string(600, 'y'), true},
      {kMinus4, 0, 0, "", false},
  };
  EXPECT_EQ(allRows(*e, t, t), physical);

  // The index goes to a writable folder; the table itself stays read-only.
  IndexHandle ix = 0;
  ASSERT_EQ(e->createIndex(t, tmp / "index0.ntx", "RECORDNUM", ix), 0u);
  std::vector<Row> keyOrder = {physical[3], physical[0], physical[1], physical[2]};
  EXPECT_EQ(allRows(*e, t, ix), keyOrder);
  EXPECT_EQ(e->releaseIndex(ix), 0u);
  EXPECT_EQ(e->closeTable(t), 0u);
}

TEST_F(TableEngineReference, SkipByNInPhysicalAndKeyOrder) {
  TempFolder tmp;
  ReadOnlyReferenceEnv env;
  auto e = platform::makeTableEngine(env);
  TableHandle t = 0;
  IndexHandle ix = 0;
  ASSERT_EQ(e->openTable(reference("small.dbf"), t), 0u);
  ASSERT_EQ(e->createIndex(t, tmp / "index0.ntx", "RECORDNUM", ix), 0u);
  const uint32_t kEnd = 0;  // past the last record
  struct Case {
    bool byIndex;
    std::vector<int32_t> skips;  // after gotoFirst
    uint32_t recordnum;          // then current, or kEnd
  } cases[] = {
      {false, {}, 1},        {false, {2}, 3},
      {false, {3}, kMinus4}, {false, {4}, kEnd},
      {false, {100}, kEnd},  {false, {4, -1}, kMinus4},
      {false, {2, -5}, 1},   {false, {1, 1, 1}, kMinus4},
      {true, {}, kMinus4},   {true, {1}, 1},
      {true, {3}, 3},        {true, {4}, kEnd},
      {true, {4, -2}, 2},    {true, {2, -9}, kMinus4},
      {true, {-1}, kMinus4},
  };
  for (const Case& c : cases) {
    uint32_t order = c.byIndex ? ix : t;
    ASSERT_EQ(e->gotoFirst(order), 0u);
    for (int32_t n : c.skips) ASSERT_EQ(e->skip(order, n), 0u);
    uint16_t eof = 0;
    uint32_t value = 0;
    ASSERT_EQ(e->atEnd(t, eof), 0u);
    std::string label =
        std::string(c.byIndex ? "index" : "table") + " case ending " + std::to_string(c.recordnum);
    if (c.recordnum == kEnd) {
      EXPECT_EQ(eof, 1) << label;
      EXPECT_EQ(e->getNumeric(t, "RECORDNUM", value), platform::ENGINE_NO_CURRENT_RECORD) << label;
    } else {
      EXPECT_EQ(eof, 0) << label;
      EXPECT_EQ(e->getNumeric(t, "RECORDNUM", value), 0u) << label;
      EXPECT_EQ(value, c.recordnum) << label;
    }
  }
}

TEST_F(TableEngineReference, ReadOnlyTableRefusesWritesAndStaysReadable) {
  ReadOnlyReferenceEnv env;
  auto e = platform::makeTableEngine(env);
  TableHandle t = 0;
  ASSERT_EQ(e->openTable(reference("small.dbf"), t), 0u);
  EXPECT_EQ(e->appendRecord(t), platform::ENGINE_IO_ERROR);
  ASSERT_EQ(e->gotoFirst(t), 0u);
  EXPECT_EQ(e->setNumeric(t, "EDITCOUNT", 4), platform::ENGINE_IO_ERROR);
  EXPECT_EQ(e->writeMemo(t, "CONTENTS", "changed"), platform::ENGINE_IO_ERROR);
  EXPECT_EQ(e->deleteRecord(t), platform::ENGINE_IO_ERROR);
  EXPECT_EQ(currentRow(*e, t), (Row{1, 3, 0, "hi", false}));
  EXPECT_EQ(e->closeTable(t), 0u);
}

TEST_F(TableEngineReference, ReadsEmptyAndBigTables) {
  ReadOnlyReferenceEnv env;
  auto e = platform::makeTableEngine(env);
  TableHandle t = 0;
  ASSERT_EQ(e->openTable(reference("empty.dbf"), t), 0u);
  EXPECT_TRUE(allRows(*e, t, t).empty());
  EXPECT_EQ(e->closeTable(t), 0u);

  ASSERT_EQ(e->openTable(reference("big.dbf"), t), 0u);
  std::vector<Row> rows = allRows(*e, t, t);
  ASSERT_EQ(rows.size(), 200u);
  for (uint32_t i = 1; i <= 200; ++i) {
    int32_t expected = i % 7 == 0 ? -static_cast<int32_t>(i) : static_cast<int32_t>(i);
    EXPECT_EQ(rows[i - 1].recordnum, static_cast<uint32_t>(expected)) << i;
    EXPECT_EQ(rows[i - 1].memo, "") << i;
    EXPECT_FALSE(rows[i - 1].deleted) << i;
  }
  EXPECT_EQ(e->closeTable(t), 0u);
}

TEST_F(TableEngineReference, IndexFilesListKeysInOrder) {
  struct Case {
    const char* file;
    std::vector<uint32_t> recnos;  // in key order; empty = check big's order
  };
  std::vector<uint32_t> bigOrder;
  for (uint32_t i = 196; i >= 7; i -= 7) bigOrder.push_back(i);
  for (uint32_t i = 1; i <= 200; ++i) {
    if (i % 7 != 0) bigOrder.push_back(i);
  }
  const Case cases[] = {
      {"empty.ntx", {}},
      {"small.ntx", {4, 1, 2, 3}},
      {"big.ntx", bigOrder},
      {"bigbulk.ntx", bigOrder},
  };
  for (const Case& c : cases) {
    platform::ntx::Contents contents;
    auto s = platform::ntx::read(readFileBytes(reference(c.file)), c.file, contents);
    ASSERT_EQ(s.code, 0u) << c.file << ": " << s.text;
    EXPECT_EQ(contents.keyExpression, "RECORDNUM") << c.file;
    EXPECT_EQ(contents.keySize, 10) << c.file;
    std::vector<uint32_t> recnos;
    for (const auto& entry : contents.entries) recnos.push_back(entry.recno);
    EXPECT_EQ(recnos, c.recnos) << c.file;
  }
}

TEST_F(TableEngineReference, BulkBuiltIndexIsByteIdenticalToReference) {
  TempFolder tmp;
  ReadOnlyReferenceEnv readOnly;
  auto e = platform::makeTableEngine(Env::system());
  testing_support::copyTree(reference("big.dbf"), tmp / "big.dbf");
  testing_support::copyTree(reference("big.dbt"), tmp / "big.dbt");
  TableHandle t = 0;
  IndexHandle ix = 0;
  ASSERT_EQ(e->openTable(tmp / "big.dbf", t), 0u);
  ASSERT_EQ(e->createIndex(t, tmp / "bulk.ntx", "RECORDNUM", ix), 0u);
  EXPECT_EQ(readFileBytes(tmp / "bulk.ntx"), readFileBytes(reference("bigbulk.ntx")));
  EXPECT_EQ(e->releaseIndex(ix), 0u);
  EXPECT_EQ(e->closeTable(t), 0u);
  EXPECT_EQ(readFileBytes(tmp / "big.dbf"), readFileBytes(reference("big.dbf")));

  auto e2 = platform::makeTableEngine(readOnly);  // the empty table's index too
  ASSERT_EQ(e2->openTable(reference("empty.dbf"), t), 0u);
  ASSERT_EQ(e2->createIndex(t, tmp / "empty.ntx", "RECORDNUM", ix), 0u);
  EXPECT_EQ(readFileBytes(tmp / "empty.ntx"), readFileBytes(reference("empty.ntx")));
}

// A table the engine writes, reopened by a fresh engine instance.
class TableEngineWrite : public ::testing::Test {
 protected:
  TableEngineWrite() : env_(Env::system()) { env_.setLocalTime({2026, 12, 15, 10, 30, 0}); }

  TableHandle create(TableEngine& e, const std::string& name) {
    TableHandle t = 0;
    EXPECT_EQ(e.createTable(tmp_ / name, kFieldList, t), 0u);
    return t;
  }
  void appendRow(TableEngine& e, TableHandle t, const Row& r) {
    ASSERT_EQ(e.appendRecord(t), 0u);
    ASSERT_EQ(e.setNumeric(t, "RECORDNUM", r.recordnum), 0u);
    ASSERT_EQ(e.setNumeric(t, "EDITCOUNT", r.editcount), 0u);
    ASSERT_EQ(e.setNumeric(t, "SEDITCOUNT", r.seditcount), 0u);
    ASSERT_EQ(e.writeMemo(t, "CONTENTS", r.memo), 0u);
    if (r.deleted) {
      ASSERT_EQ(e.deleteRecord(t), 0u);
    }
    ASSERT_EQ(e.flush(), 0u);
  }

  TempFolder tmp_;
  testing_support::FaultEnv env_;
};

std::string binaryMemo() {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i % 256);
  return data;
}

std::vector<Row> sampleRows() {
  return {
      {10, 1, 0, "", false},
      {11, 2, 0, "a", false},
      {12, 3, 0, std::string(511, 'b'), false},
      {13, 4, 0, std::string(512, 'c'), true},
      {14, 5, 0, std::string(513, 'd'), false},
      {15, 6, 0, std::string(65500, 'e'), false},
      {16, 7, 0, "line one\nline two\n", false},
      {17, 8, 0, binaryMemo(), false},  // holds 0x1A: the length-prefixed form
      {4294967295u, 9999999, 9999999, "max", false},
  };
}

TEST_F(TableEngineWrite, RecordsAndMemosReadBackAfterReopen) {
  {
    auto e = platform::makeTableEngine(env_);
    TableHandle t = create(*e, "book.dbf");
    for (const Row& r : sampleRows()) appendRow(*e, t, r);
    EXPECT_EQ(allRows(*e, t, t), sampleRows());
    EXPECT_EQ(e->closeTable(t), 0u);
  }
  auto e = platform::makeTableEngine(env_);
  TableHandle t = 0;
  ASSERT_EQ(e->openTable(tmp_ / "book.dbf", t), 0u);
  EXPECT_EQ(allRows(*e, t, t), sampleRows());
  std::string dbf = readFileBytes(tmp_ / "book.dbf");
  EXPECT_EQ(dbf.size(), 162u + 35u * sampleRows().size() + 1u);
  EXPECT_EQ(dbf.back(), '\x1A');
}

TEST_F(TableEngineWrite, NewEmptyTableHasTheReferenceLayoutWithBinaryMemoType) {
  auto e = platform::makeTableEngine(env_);
  TableHandle t = create(*e, "empty.dbf");
  EXPECT_EQ(e->closeTable(t), 0u);
  std::string expected;
  ASSERT_TRUE(readFixture(reference("empty.dbf"), expected));
  expected[32 * 4 + 11] = 'B';  // CONTENTS: the reference was written with 'M'
  EXPECT_EQ(readFileBytes(tmp_ / "empty.dbf"), expected);
  std::string dbt = readFileBytes(tmp_ / "empty.dbt");
  std::string header(512, '\0');
  header[0] = 1;  // next free block
  header[5] = 2;  // block size 512
  EXPECT_EQ(dbt, header);
}

TEST_F(TableEngineWrite, MemoReplaceLeavesOldBlocksUntouched) {
  auto e = platform::makeTableEngine(env_);
  TableHandle t = create(*e, "book.dbf");
  appendRow(*e, t, {10, 1, 0, std::string(700, 'o'), false});
  std::string before = readFileBytes(tmp_ / "book.dbt");
  ASSERT_EQ(e->writeMemo(t, "CONTENTS", "new"), 0u);
  ASSERT_EQ(e->flush(), 0u);
  std::string after = readFileBytes(tmp_ / "book.dbt");
  // Every byte of the old value is where it was; the new one follows it.
  ASSERT_GE(after.size(), before.size());
  EXPECT_EQ(after.substr(512, before.size() - 512), before.substr(512));
  EXPECT_EQ(after.substr(3 * 512, 5), "new\x1A\x1A");
  std::string memo;
  ASSERT_EQ(e->readMemo(t, "CONTENTS", 100, memo), 0u);
  EXPECT_EQ(memo, "new");
}

TEST_F(TableEngineWrite, MemoLongerThanCapacityIsReportedAndOutUntouched) {
  auto e = platform::makeTableEngine(env_);
  TableHandle t = create(*e, "book.dbf");
  appendRow(*e, t, {10, 1, 0, std::string(64001, 'z'), false});
  std::string out = "untouched";
  uint32_t length = 0;
  EXPECT_EQ(e->readMemo(t, "CONTENTS", 64000, out), platform::ENGINE_MEMO_TOO_LONG);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(e->memoLength(t, "CONTENTS", length), 0u);
  EXPECT_EQ(length, 64001u);
  EXPECT_EQ(e->readMemo(t, "CONTENTS", 64001, out), 0u);
  EXPECT_EQ(out.size(), 64001u);
}

TEST_F(TableEngineWrite, SeekOfANumberHeldTwiceFindsTheLiveRecordOverAStaleDeletedOne) {
  auto e = platform::makeTableEngine(env_);
  TableHandle t = create(*e, "book.dbf");
  // Physical order: the deleted copy of 10 comes first, as the 2.0 program
  // leaves it when it rewrites a record by appending a new one.
  appendRow(*e, t, {10, 1, 0, "A\nold", true});
  appendRow(*e, t, {10, 2, 0, "B\nnew", false});
  appendRow(*e, t, {11, 1, 0, "first live 11", false});
  appendRow(*e, t, {11, 2, 0, "second live 11", false});
  appendRow(*e, t, {12, 1, 0, "only deleted 12", true});
  appendRow(*e, t, {12, 2, 0, "second deleted 12", true});
  IndexHandle ix = 0;
  ASSERT_EQ(e->createIndex(t, tmp_ / "index0.ntx", "RECORDNUM", ix), 0u);
  const std::map<double, std::string> cases = {
      {10, "B\nnew"}, {11, "first live 11"}, {12, "only deleted 12"}};
  for (const auto& [key, memo] : cases) {
    uint16_t found = 0;
    ASSERT_EQ(e->seek(ix, key, found), 0u);
    ASSERT_NE(found, 0u) << key;
    std::string read;
    ASSERT_EQ(e->readMemo(t, "CONTENTS", 100, read), 0u);
    EXPECT_EQ(read, memo) << key;
  }
  // Skipping on from the live 10 goes to the records after it in key order.
  uint16_t found = 0;
  ASSERT_EQ(e->seek(ix, 10, found), 0u);
  ASSERT_EQ(e->skip(ix, 1), 0u);
  EXPECT_EQ(currentRow(*e, t), (Row{11, 1, 0, "first live 11", false}));
}

TEST_F(TableEngineWrite, SeekFindsKeysAndLeavesTableAtEndWhenMissing) {
  auto e = platform::makeTableEngine(env_);
  TableHandle t = create(*e, "book.dbf");
  IndexHandle ix = 0;
  ASSERT_EQ(e->createIndex(t, tmp_ / "index0.ntx", "RECORDNUM", ix), 0u);
  // Appended after the index exists, in no particular order.
  for (uint32_t n : {30u, 10u, 20u, 1u}) appendRow(*e, t, {n, n, 0, "page " + std::to_string(n), false});
  struct Case {
    double key;
    bool found;
    std::string memo;
  } cases[] = {{10, true, "page 10"}, {1, true, "page 1"}, {30, true, "page 30"}, {2, false, ""},
               {31, false, ""},       {-1, false, ""},     {1e300, false, ""}};
  for (const Case& c : cases) {
    uint16_t found = 7, eof = 0;
    ASSERT_EQ(e->seek(ix, c.key, found), 0u) << c.key;
    EXPECT_EQ(found != 0, c.found) << c.key;
    ASSERT_EQ(e->atEnd(t, eof), 0u);
    EXPECT_EQ(eof != 0, !c.found) << c.key;
    std::string memo;
    EXPECT_EQ(e->readMemo(t, "CONTENTS", 100, memo), c.found ? 0u : platform::ENGINE_NO_CURRENT_RECORD);
    EXPECT_EQ(memo, c.memo);
  }
  // Key order, and skipping by n from the first record.
  std::vector<uint32_t> order;
  for (const Row& r : allRows(*e, t, ix)) order.push_back(r.recordnum);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 10, 20, 30}));
  for (int32_t n = 0; n <= 4; ++n) {
    uint16_t eof = 0;
    uint32_t value = 0;
    ASSERT_EQ(e->gotoFirst(ix), 0u);
    ASSERT_EQ(e->skip(ix, n), 0u);
    ASSERT_EQ(e->atEnd(t, eof), 0u);
    EXPECT_EQ(eof != 0, n == 4);
    if (n < 4) {
      ASSERT_EQ(e->getNumeric(t, "RECORDNUM", value), 0u);
      EXPECT_EQ(value, order[static_cast<size_t>(n)]);
    } else {
      EXPECT_EQ(e->getNumeric(t, "RECORDNUM", value), platform::ENGINE_NO_CURRENT_RECORD);
    }
  }
  // The index file on disk follows the appended keys once released.
  ASSERT_EQ(e->releaseIndex(ix), 0u);
  platform::ntx::Contents contents;
  ASSERT_EQ(platform::ntx::read(readFileBytes(tmp_ / "index0.ntx"), "index0", contents).code, 0u);
  std::vector<uint32_t> recnos;
  for (const auto& entry : contents.entries) recnos.push_back(entry.recno);
  EXPECT_EQ(recnos, (std::vector<uint32_t>{4, 2, 3, 1}));
}

TEST_F(TableEngineWrite, IndexHeldOpenCannotBeCreatedAgain) {
  auto e = platform::makeTableEngine(env_);
  TableHandle t = create(*e, "book.dbf");
  IndexHandle first = 0, second = 0;
  ASSERT_EQ(e->createIndex(t, tmp_ / "index0.ntx", "RECORDNUM", first), 0u);
  // The name it is held under is refused without a look at the disk (a
  // store probing for a free scratch name tries the held ones first).
  env_.resetCounts();
  EXPECT_EQ(e->createIndex(t, tmp_ / "index0.ntx", "RECORDNUM", second), platform::ENGINE_FILE_IN_USE);
  EXPECT_EQ(env_.calls(testing_support::FaultEnv::Op::kPathKind), 0);
  // Same file by another spelling: the other separator (where "\" is one),
  // a doubled one, other case of the name.
  EXPECT_EQ(e->createIndex(t, tmp_.path() + platform::paths::kSeparator + "index0.ntx", "RECORDNUM", second),
            platform::ENGINE_FILE_IN_USE);
  EXPECT_EQ(e->createIndex(t, tmp_.path() + "//index0.ntx", "RECORDNUM", second),
            platform::ENGINE_FILE_IN_USE);
  EXPECT_EQ(e->createIndex(t, tmp_ / "INDEX0.NTX", "RECORDNUM", second), platform::ENGINE_FILE_IN_USE);
  uint32_t code = 0;
  std::string text;
  ASSERT_EQ(e->lastError(code, text), 0u);
  EXPECT_EQ(code, platform::ENGINE_FILE_IN_USE);
  // The path named is the one asked for: as it exists on disk where names
  // differ in case (POSIX), as given where they do not (Windows).
  EXPECT_NE(platform::xbase::asciiUpper(text).find("INDEX0.NTX"), std::string::npos) << text;
  ASSERT_EQ(e->createIndex(t, tmp_ / "index1.ntx", "RECORDNUM", second), 0u);
  ASSERT_EQ(e->releaseIndex(first), 0u);
  EXPECT_EQ(e->releaseIndex(first), platform::ENGINE_BAD_HANDLE);
  ASSERT_EQ(e->createIndex(t, tmp_ / "index0.ntx", "RECORDNUM", first), 0u);
  EXPECT_EQ(e->createIndex(t, tmp_ / "index2.ntx", "CONTENTS", second), platform::ENGINE_BAD_KEY);
}

TEST_F(TableEngineWrite, UpperCaseFilesCopiedFromWindowsAreFound) {
  {
    auto e = platform::makeTableEngine(env_);
    TableHandle t = 0;
    ASSERT_EQ(e->createTable(tmp_ / "CONTENTS.DBF", kFieldList, t), 0u);
    appendRow(*e, t, {1, 1, 0, "book list", false});
    ASSERT_EQ(e->closeTable(t), 0u);
  }
  EXPECT_EQ(env_.pathKind(tmp_ / "CONTENTS.DBT"), platform::EntryKind::kFile);
  auto e = platform::makeTableEngine(env_);
  uint16_t exists = 0;
  ASSERT_EQ(e->tableExists(tmp_ / "Contents.dbf", exists), 0u);
  EXPECT_EQ(exists, 1);
  ASSERT_EQ(e->tableExists(tmp_ / "Other.dbf", exists), 0u);
  EXPECT_EQ(exists, 0);
  // A table reached through a link exists (and is never taken for missing
  // and created anew over its target).
  if (testing_support::canMakeSymbolicLinks()) {
    std::filesystem::create_symlink(tmp_ / "CONTENTS.DBF", tmp_ / "Linked.dbf");
    ASSERT_EQ(e->tableExists(tmp_ / "Linked.dbf", exists), 0u);
    EXPECT_EQ(exists, 1);
  }
  TableHandle t = 0;
  ASSERT_EQ(e->openTable(tmp_.path() + platform::paths::kSeparator + "Contents.dbf", t), 0u);
  EXPECT_EQ(allRows(*e, t, t), (std::vector<Row>{{1, 1, 0, "book list", false}}));
}

TEST_F(TableEngineWrite, FieldErrorsGiveTheirCodes) {
  auto e = platform::makeTableEngine(env_);
  TableHandle t = create(*e, "book.dbf");
  uint32_t value = 0;
  std::string memo;
  EXPECT_EQ(e->getNumeric(t, "RECORDNUM", value), platform::ENGINE_NO_CURRENT_RECORD);
  ASSERT_EQ(e->appendRecord(t), 0u);
  EXPECT_EQ(e->getNumeric(t, "RECORDNUM", value), 0u);  // blank reads 0
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(e->setNumeric(t, "EDITCOUNT", 10000000), platform::ENGINE_VALUE_TOO_WIDE);
  EXPECT_EQ(e->getNumeric(t, "NOSUCH", value), platform::ENGINE_NO_SUCH_FIELD);
  EXPECT_EQ(e->readMemo(t, "RECORDNUM", 10, memo), platform::ENGINE_NO_SUCH_FIELD);
  EXPECT_EQ(e->setNumeric(t, "CONTENTS", 1), platform::ENGINE_NO_SUCH_FIELD);
  EXPECT_EQ(e->getNumeric(999, "RECORDNUM", value), platform::ENGINE_BAD_HANDLE);
  ASSERT_EQ(e->setErrorText("Error setting recordNum"), 0u);
  uint32_t code = 0;
  std::string text;
  ASSERT_EQ(e->lastError(code, text), 0u);
  EXPECT_EQ(code, platform::ENGINE_BAD_HANDLE);
  EXPECT_EQ(text, "Error setting recordNum");
  TableHandle other = 0;
  EXPECT_EQ(e->createTable(tmp_ / "book.dbf", kFieldList, other), platform::ENGINE_FILE_IN_USE);
  EXPECT_EQ(e->openTable(tmp_ / "missing.dbf", other), platform::ENGINE_NOT_FOUND);
}

// The header variants other writers produce read like our own layout.
TEST_F(TableEngineWrite, ReadsEveryHeaderVariantAndMemoType) {
  {
    auto e = platform::makeTableEngine(env_);
    TableHandle t = create(*e, "book.dbf");
    appendRow(*e, t, {10, 2, 1, "memo text", false});
    appendRow(*e, t, {11, 3, 0, "", true});
    ASSERT_EQ(e->closeTable(t), 0u);
  }
  const std::string ours = readFileBytes(tmp_ / "book.dbf");
  const std::string ourMemo = readFileBytes(tmp_ / "book.dbt");
  const std::vector<Row> rows = {{10, 2, 1, "memo text", false}, {11, 3, 0, "", true}};
  auto withByte = [&](size_t pos, char value) {
    std::string b = ours;
    b[pos] = value;
    return b;
  };
  auto withHeaderLength = [&](int delta) {
    // 0x0D alone (one byte shorter) or followed by two bytes (one longer).
    std::string b = ours;
    if (delta < 0)
      b.erase(161, 1);
    else
      b.insert(161, 1, '\0');
    b[8] = static_cast<char>(162 + delta);
    return b;
  };
  // A dBase IV style memo file names its block size (512 here) at 20-21.
  std::string dbase4Memo = ourMemo;
  dbase4Memo[21] = 2;
  struct Case {
    const char* what;
    std::string bytes;
    std::string memo = {};  // empty: our own memo file
  } cases[] = {
      {"our own", ours},
      {"version 0x03 with a memo field", withByte(0, '\x03')},
      {"version 0x8B with its block size in the memo header", withByte(0, '\x8B'), dbase4Memo},
      {"year stored as year % 100", withByte(1, 26)},
      {"header length 32 + 32n + 1", withHeaderLength(-1)},
      {"header length 32 + 32n + 3", withHeaderLength(+1)},
      {"field offsets in the reserved bytes",
       [&] {
         std::string b = ours;
         const char offsets[4] = {1, 11, 18, 25};
         for (int i = 0; i < 4; ++i) b[32 + 32 * i + 12] = offsets[i];
         return b;
       }()},
      {"memo type M", withByte(32 * 4 + 11, 'M')},
      {"memo type G", withByte(32 * 4 + 11, 'G')},
      {"memo type P", withByte(32 * 4 + 11, 'P')},
      {"memo type W", withByte(32 * 4 + 11, 'W')},
      {"no end-of-file mark", ours.substr(0, ours.size() - 1)},
      {"bytes after the end-of-file mark", ours + std::string(40, 'x')},
      {"deleted mark other than '*' is live",
       [&] {
         std::string b = ours;
         b[162] = '#';
         return b;
       }()},
  };
  for (const Case& c : cases) {
    writeFileBytes(tmp_ / "variant.dbf", c.bytes);
    writeFileBytes(tmp_ / "variant.dbt", c.memo.empty() ? ourMemo : c.memo);
    auto e = platform::makeTableEngine(env_);
    TableHandle t = 0;
    ASSERT_EQ(e->openTable(tmp_ / "variant.dbf", t), 0u) << c.what;
    EXPECT_EQ(allRows(*e, t, t), rows) << c.what;
    EXPECT_EQ(e->closeTable(t), 0u);
  }
}

TEST_F(TableEngineWrite, TableWithoutMemoFieldHasNoMemoFile) {
  auto e = platform::makeTableEngine(env_);
  TableHandle t = 0;
  ASSERT_EQ(e->createTable(tmp_ / "plain.dbf", "COUNT,N,5,0;", t), 0u);
  ASSERT_EQ(e->appendRecord(t), 0u);
  ASSERT_EQ(e->setNumeric(t, "COUNT", 42), 0u);
  ASSERT_EQ(e->closeTable(t), 0u);
  EXPECT_EQ(env_.pathKind(tmp_ / "plain.dbt"), platform::EntryKind::kMissing);
  std::string dbf = readFileBytes(tmp_ / "plain.dbf");
  EXPECT_EQ(dbf[0], '\x03');
  EXPECT_EQ(dbf.substr(dbf.size() - 7), "    42\x1A");
  ASSERT_EQ(e->openTable(tmp_ / "plain.dbf", t), 0u);
  uint32_t value = 0;
  EXPECT_EQ(e->getNumeric(t, "count", value), 0u);
  EXPECT_EQ(value, 42u);
}

TEST(TableEngineFieldList, BadListsAreRefused) {
  TempFolder tmp;
  auto e = platform::makeTableEngine(Env::system());
  const char* bad[] = {"",
                       "RECORDNUM,N;",
                       "RECORDNUM,N,0,0;",
                       "RECORDNUM,N,21,0;",
                       "RECORDNUM,X,10,0;",
                       "RECORDNUM,N,10,0;RECORDNUM,N,7,0;",
                       "TOOLONGNAME1,N,10,0;",
                       "A,N,10,0,0,0;",
                       "A,NN,10;"};
  for (const char* list : bad) {
    TableHandle t = 0;
    EXPECT_EQ(e->createTable(tmp / "t.dbf", list, t), platform::ENGINE_BAD_FIELD_LIST) << list;
    EXPECT_EQ(t, 0u);
  }
}

// ---- Memo block sizes -------------------------------------------------------

// Memo values on every block boundary of block size b (each stored with its
// 8-byte length prefix): one that fills its block exactly, one a byte
// longer, several blocks, a value holding 0x1A and NUL, and a record
// without memo.
// Values whose length-prefixed entries end at, or just past, a block, and
// at, or just past, the 8 KB the reader takes in its first read.
std::vector<std::string> blockEdgeValues(uint32_t b) {
  return {"first",
          std::string(b - 8, 'a'),
          std::string(b - 7, 'b'),
          "",
          std::string(3 * b + 5, 'c'),
          std::string("x\x1A\0y", 4),
          std::string(8192 - 8, 'd'),
          std::string(8192 - 7, 'e'),
          std::string(20000, 'f'),
          "last"};
}

class TableEngineMemoBlocks : public TableEngineWrite {
 protected:
  // Writes tmp_/name.dbf with one record per value (RECORDNUM 1, 2, ...) and
  // the version byte given, and beside it a memo file built by hand: the
  // header fills the first 512 bytes (in whole blocks) and names
  // headerBlockSize at bytes 20-21; each value is length-prefixed in blocks
  // of blockSize bytes. Returns the memo file's bytes.
  std::string makeTable(const std::string& name, char version, uint32_t blockSize, uint16_t headerBlockSize,
                        const std::vector<std::string>& values) {
    {
      auto e = platform::makeTableEngine(env_);
      TableHandle t = create(*e, name + ".dbf");
      for (uint32_t r = 1; r <= values.size(); ++r) {
        EXPECT_EQ(e->appendRecord(t), 0u);
        EXPECT_EQ(e->setNumeric(t, "RECORDNUM", r), 0u);
      }
      EXPECT_EQ(e->closeTable(t), 0u);
    }
    std::string dbf = readFileBytes(tmp_ / (name + ".dbf"));
    uint32_t next = (512 + blockSize - 1) / blockSize;
    std::string dbt(next * blockSize, '\0');
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i].empty()) continue;
      std::string entry("\xFF\xFF\x08\x00\0\0\0\0", 8);
      platform::xbase::putU32(entry, 4, static_cast<uint32_t>(values[i].size() + 8));
      entry += values[i];
      uint32_t blocks = static_cast<uint32_t>((entry.size() + blockSize - 1) / blockSize);
      entry.resize(blocks * blockSize, '\0');
      std::string pointer = std::to_string(next);
      dbf.replace(162 + 35 * i + 25, 10, std::string(10 - pointer.size(), ' ') + pointer);
      dbt += entry;
      next += blocks;
    }
    dbf[0] = version;
    platform::xbase::putU32(dbt, 0, next);
    platform::xbase::putU16(dbt, 20, headerBlockSize);
    writeFileBytes(tmp_ / (name + ".dbf"), dbf);
    writeFileBytes(tmp_ / (name + ".dbt"), dbt);
    return dbt;
  }

  // Every record's memo through memoLength and readMemo, in physical order.
  void expectMemos(const std::string& name, const std::vector<std::string>& values, const std::string& what) {
    auto e = platform::makeTableEngine(env_);
    TableHandle t = 0;
    ASSERT_EQ(e->openTable(tmp_ / (name + ".dbf"), t), 0u) << what;
    ASSERT_EQ(e->gotoFirst(t), 0u);
    for (size_t i = 0; i < values.size(); ++i) {
      uint32_t length = 0;
      std::string memo;
      ASSERT_EQ(e->memoLength(t, "CONTENTS", length), 0u) << what << ", record " << i + 1;
      EXPECT_EQ(length, values[i].size()) << what << ", record " << i + 1;
      ASSERT_EQ(e->readMemo(t, "CONTENTS", 100000, memo), 0u) << what << ", record " << i + 1;
      EXPECT_EQ(memo, values[i]) << what << ", record " << i + 1;
      ASSERT_EQ(e->skip(t, 1), 0u);
    }
    EXPECT_EQ(e->closeTable(t), 0u);
  }
};

TEST_F(TableEngineMemoBlocks, Dbase4MemoFileIsReadInTheBlockSizeItsHeaderNames) {
  struct Case {
    const char* what;
    char version;
    uint32_t blockSize;
    uint16_t headerBlockSize;
  } cases[] = {
      {"0x8B, 64-byte blocks", '\x8B', 64, 64},
      {"0x8B, 1024-byte blocks", '\x8B', 1024, 1024},
      {"0x8B, 512-byte blocks", '\x8B', 512, 512},
      // Only a dBase IV style table reads bytes 20-21 of the memo header.
      {"0x83 ignores the header's block size", '\x83', 512, 64},
  };
  for (const Case& c : cases) {
    std::vector<std::string> values = blockEdgeValues(c.blockSize);
    makeTable("iv", c.version, c.blockSize, c.headerBlockSize, values);
    expectMemos("iv", values, c.what);
  }
}

TEST_F(TableEngineMemoBlocks, WriteIntoDbase4MemoFileUsesItsBlockSizeAndLengthPrefix) {
  for (uint32_t blockSize : {64u, 1024u}) {
    std::vector<std::string> values = blockEdgeValues(blockSize);
    const std::string before = makeTable("iv", '\x8B', blockSize, static_cast<uint16_t>(blockSize), values);
    const uint32_t nextFree = platform::xbase::getU32(before, 0);
    {
      auto e = platform::makeTableEngine(env_);
      TableHandle t = 0;
      ASSERT_EQ(e->openTable(tmp_ / "iv.dbf", t), 0u);
      ASSERT_EQ(e->writeMemo(t, "CONTENTS", "changed"), 0u);  // record 1
      ASSERT_EQ(e->closeTable(t), 0u);
    }
    // One new block at the old end, length-prefixed although the value holds
    // no 0x1A; nothing else but the next-free field changes.
    std::string after = readFileBytes(tmp_ / "iv.dbt");
    std::string entry("\xFF\xFF\x08\x00\x0F\0\0\0changed", 15);
    ASSERT_EQ(after.size(), before.size() + blockSize) << blockSize;
    EXPECT_EQ(after.substr(before.size()), entry + std::string(blockSize - entry.size(), '\0')) << blockSize;
    EXPECT_EQ(platform::xbase::getU32(after, 0), nextFree + 1) << blockSize;
    EXPECT_EQ(after.substr(4, before.size() - 4), before.substr(4)) << blockSize;
    values[0] = "changed";
    expectMemos("iv", values, "after the write, block size " + std::to_string(blockSize));
  }
}

TEST_F(TableEngineMemoBlocks, UnusableDbase4BlockSizeIsRefused) {
  for (uint16_t headerBlockSize : {0, 1, 100, 65535}) {
    makeTable("iv", '\x8B', 512, headerBlockSize, {"one", "two"});
    auto e = platform::makeTableEngine(env_);
    TableHandle t = 0;
    EXPECT_EQ(e->openTable(tmp_ / "iv.dbf", t), platform::ENGINE_CORRUPT_MEMO) << headerBlockSize;
    EXPECT_EQ(t, 0u);
    uint32_t code = 0;
    std::string text;
    ASSERT_EQ(e->lastError(code, text), 0u);
    EXPECT_EQ(code, platform::ENGINE_CORRUPT_MEMO);
    EXPECT_NE(text.find("iv.dbt"), std::string::npos) << text;
  }
  // A memo file too short to hold the field.
  makeTable("iv", '\x8B', 512, 512, {"one"});
  writeFileBytes(tmp_ / "iv.dbt", readFileBytes(tmp_ / "iv.dbt").substr(0, 20));
  auto e = platform::makeTableEngine(env_);
  TableHandle t = 0;
  EXPECT_EQ(e->openTable(tmp_ / "iv.dbf", t), platform::ENGINE_CORRUPT_MEMO);
}

// ---- Damaged files --------------------------------------------------------

// A copy of the small reference table in a temporary folder, changed in
// memory before write() puts it there.
struct SmallCopy {
  SmallCopy(std::string table, std::string memo) : dbf(std::move(table)), dbt(std::move(memo)) {}
  TempFolder tmp;
  std::string dbf;
  std::string dbt;
  void write() {
    writeFileBytes(tmp / "small.dbf", dbf);
    writeFileBytes(tmp / "small.dbt", dbt);
  }
};

class TableEngineCorrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(readFixture(reference("small.dbf"), goodDbf));
    ASSERT_TRUE(readFixture(reference("small.dbt"), goodDbt));
  }
  std::string goodDbf;
  std::string goodDbt;
};

// Opens the table and reads every record in physical and in key order;
// returns the first failing code (0 when everything reads).
uint32_t readEverything(TableEngine& e, const std::string& dbf, const std::string& ntx) {
  TableHandle t = 0;
  uint32_t code = e.openTable(dbf, t);
  if (code != 0) return code;
  uint32_t first = 0;
  auto note = [&](uint32_t c) {
    if (first == 0) first = c;
  };
  IndexHandle ix = 0;
  note(e.createIndex(t, ntx, "RECORDNUM", ix));
  for (uint32_t order : {t, ix}) {
    if (order == 0) continue;
    note(e.gotoFirst(order));
    for (int i = 0; i < 10; ++i) {
      uint16_t eof = 0, deleted = 0;
      uint32_t value = 0, length = 0;
      std::string memo;
      note(e.atEnd(t, eof));
      if (eof) break;
      note(e.getNumeric(t, "RECORDNUM", value));
      note(e.getNumeric(t, "EDITCOUNT", value));
      note(e.memoLength(t, "CONTENTS", length));
      note(e.readMemo(t, "CONTENTS", 100000, memo));
      note(e.isDeleted(t, deleted));
      note(e.skip(order, 1));
    }
  }
  if (ix) note(e.releaseIndex(ix));
  note(e.closeTable(t));
  return first;
}

TEST_F(TableEngineCorrupt, EachDamagedStructureGivesItsCode) {
  struct Case {
    const char* what;
    bool memoFile;
    size_t pos;
    std::string bytes;
    uint32_t code;
  } cases[] = {
      {"version byte", false, 0, "\x30", platform::ENGINE_CORRUPT_TABLE},
      {"header length past the file", false, 8, std::string("\xFF\xFF", 2), platform::ENGINE_CORRUPT_TABLE},
      {"header length inside the descriptors", false, 8, std::string("\x41\x00", 2),
       platform::ENGINE_CORRUPT_TABLE},
      {"header length below the header", false, 8, std::string("\x10\x00", 2),
       platform::ENGINE_CORRUPT_TABLE},
      {"record length shorter than the fields", false, 10, std::string("\x02\x00", 2),
       platform::ENGINE_CORRUPT_TABLE},
      {"record count past the end", false, 4, std::string("\x05\x00\x00\x00", 4),
       platform::ENGINE_CORRUPT_TABLE},
      {"record count huge", false, 4, "\xFF\xFF\xFF\xFF", platform::ENGINE_CORRUPT_TABLE},
      {"descriptor end mark", false, 160, "X", platform::ENGINE_CORRUPT_TABLE},
      {"field without a name", false, 32, std::string(1, '\0'), platform::ENGINE_CORRUPT_TABLE},
      {"memo block past the end", false, 162 + 25, "        99", platform::ENGINE_CORRUPT_MEMO},
      {"memo block far past the end", false, 162 + 25, "9999999999", platform::ENGINE_CORRUPT_MEMO},
      {"memo pointer not a number", false, 162 + 25, "    6x    ", platform::ENGINE_CORRUPT_TABLE},
      {"length prefix past the end", true, 3072, std::string("\xFF\xFF\x08\x00\x88\x13\x00\x00", 8),
       platform::ENGINE_CORRUPT_MEMO},
      {"length prefix shorter than itself", true, 3072, std::string("\xFF\xFF\x08\x00\x04\x00\x00\x00", 8),
       platform::ENGINE_CORRUPT_MEMO},
  };
  for (const Case& c : cases) {
    SmallCopy copy(goodDbf, goodDbt);
    std::string& target = c.memoFile ? copy.dbt : copy.dbf;
    if (target.size() < c.pos + c.bytes.size()) target.resize(c.pos + c.bytes.size(), '\0');
    target.replace(c.pos, c.bytes.size(), c.bytes);
    copy.write();
    auto e = platform::makeTableEngine(Env::system());
    EXPECT_EQ(readEverything(*e, copy.tmp / "small.dbf", copy.tmp / "small.ntx"), c.code) << c.what;
    uint32_t code = 0;
    std::string text;
    ASSERT_EQ(e->lastError(code, text), 0u);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_NE(text.find("small.db"), std::string::npos) << c.what << ": " << text;
  }
}

TEST_F(TableEngineCorrupt, TruncatedOrMissingFilesAreRefused) {
  struct Case {
    const char* what;
    std::string dbfBytes;  // empty = keep
    std::string dbtBytes;
    bool removeDbt;
    uint32_t code;
  };
  const Case cases[] = {
      {"table shorter than its header", goodDbf.substr(0, 20), "", false, platform::ENGINE_CORRUPT_TABLE},
      {"table cut inside the records", goodDbf.substr(0, 250), "", false, platform::ENGINE_CORRUPT_TABLE},
      {"memo file shorter than its header", "", "\x01\x00", false, platform::ENGINE_CORRUPT_MEMO},
      {"memo file missing", "", "", true, platform::ENGINE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SmallCopy copy(goodDbf, goodDbt);
    if (!c.dbfBytes.empty()) copy.dbf = c.dbfBytes;
    if (!c.dbtBytes.empty()) copy.dbt = c.dbtBytes;
    copy.write();
    if (c.removeDbt) {
      ASSERT_EQ(Env::system().removeFile(copy.tmp / "small.dbt"), OsResult::kOk);
    }
    auto e = platform::makeTableEngine(Env::system());
    TableHandle t = 0;
    EXPECT_EQ(e->openTable(copy.tmp / "small.dbf", t), c.code) << c.what;
    EXPECT_EQ(t, 0u) << c.what;
  }
}

// A key field of length 0 has no key to index: createIndex refuses it (no
// index file is made) instead of writing one with key size 0, which no NTX
// reader takes. Found by fuzz_xbase_table.
TEST_F(TableEngineCorrupt, KeyFieldOfLengthZeroIsRefusedAsIndexKey) {
  SmallCopy copy(goodDbf, goodDbt);
  ASSERT_EQ(copy.dbf.substr(32, 10), std::string("RECORDNUM\0", 10));
  copy.dbf[32 + 16] = 0;  // RECORDNUM N(0,0); the record length stays
  copy.write();
  auto e = platform::makeTableEngine(Env::system());
  TableHandle t = 0;
  ASSERT_EQ(e->openTable(copy.tmp / "small.dbf", t), 0u);
  IndexHandle ix = 0;
  EXPECT_EQ(e->createIndex(t, copy.tmp / "small.ntx", "RECORDNUM", ix), platform::ENGINE_BAD_KEY);
  EXPECT_EQ(ix, 0u);
  EXPECT_EQ(Env::system().pathKind(copy.tmp / "small.ntx"), platform::EntryKind::kMissing);
  EXPECT_EQ(e->closeTable(t), 0u);
}

// A damaged memo is an error, never a shorter value, zeros or the bytes of
// another memo: both memo calls fail and leave nothing behind.
TEST_F(TableEngineCorrupt, DamagedMemoIsAnErrorNotOtherBytes) {
  // Record 3's memo: 600 "y" in the text form at block 2 (bytes 1024-1625).
  const size_t pointer = 162 + 2 * 35 + 25, memoStart = 1024;
  std::string prefixed = goodDbt;
  prefixed.replace(memoStart, 8, std::string("\xFF\xFF\x08\x00\x60\x02\0\0", 8));  // 600 + 8 bytes
  struct Case {
    const char* what;
    std::string dbf;
    std::string dbt;
  } cases[] = {
      {"pointer past the end", goodDbf.substr(0, pointer) + "        99" + goodDbf.substr(pointer + 10),
       goodDbt},
      {"memo file cut inside a text memo", goodDbf, goodDbt.substr(0, memoStart + 300)},
      {"memo file cut just before the end mark", goodDbf, goodDbt.substr(0, memoStart + 600)},
      {"length past the end", goodDbf, prefixed.substr(0, memoStart + 300)},
  };
  for (const Case& c : cases) {
    SmallCopy copy(c.dbf, c.dbt);
    copy.write();
    auto e = platform::makeTableEngine(Env::system());
    TableHandle t = 0;
    ASSERT_EQ(e->openTable(copy.tmp / "small.dbf", t), 0u) << c.what;
    ASSERT_EQ(e->skip(t, 2), 0u);
    uint32_t length = 99, code = 0;
    std::string memo = "untouched", text;
    EXPECT_EQ(e->memoLength(t, "CONTENTS", length), platform::ENGINE_CORRUPT_MEMO) << c.what;
    EXPECT_EQ(length, 0u) << c.what;
    EXPECT_EQ(e->readMemo(t, "CONTENTS", 100000, memo), platform::ENGINE_CORRUPT_MEMO) << c.what;
    EXPECT_EQ(memo, "untouched") << c.what;
    ASSERT_EQ(e->lastError(code, text), 0u);
    EXPECT_EQ(code, platform::ENGINE_CORRUPT_MEMO) << c.what;
    EXPECT_NE(text.find("small.dbt"), std::string::npos) << c.what << ": " << text;
  }
}

// Reading past damage: what a damaged memo still holds is recovered, and
// nothing else (no bytes of another memo, no padding); a whole memo reads
// as readMemo gives it.
TEST_F(TableEngineCorrupt, ReadingPastDamageRecoversOnlyWhatTheMemoStillHolds) {
  // Record 3's memo: 600 "y" in the text form at block 2 (bytes 1024-1625).
  const size_t pointer = 162 + 2 * 35 + 25, memoStart = 1024;
  auto prefixed = [&](uint32_t nextFree, uint32_t length) {
    std::string b = goodDbt;
    b.replace(memoStart, 4, std::string("\xFF\xFF\x08\x00", 4));
    platform::xbase::putU32(b, memoStart + 4, length);
    platform::xbase::putU32(b, 0, nextFree);
    return b;
  };
  struct Case {
    const char* what;
    std::string dbf;
    std::string dbt;
    uint32_t code;
    std::string recovered;
    uint64_t stated;
  } cases[] = {
      {"whole", goodDbf, goodDbt, 0, std::string(600, 'y'), 0},
      {"pointer past the end", goodDbf.substr(0, pointer) + "        99" + goodDbf.substr(pointer + 10),
       goodDbt, platform::ENGINE_CORRUPT_MEMO, "", 0},
      {"pointer not a number", goodDbf.substr(0, pointer) + "  12x45678" + goodDbf.substr(pointer + 10),
       goodDbt, platform::ENGINE_CORRUPT_TABLE, "", 0},
      {"memo file cut inside a text memo", goodDbf, goodDbt.substr(0, memoStart + 300),
       platform::ENGINE_CORRUPT_MEMO, std::string(300, 'y'), 0},
      {"memo file cut just before the end mark", goodDbf, goodDbt.substr(0, memoStart + 600),
       platform::ENGINE_CORRUPT_MEMO, std::string(600, 'y'), 0},
      {"end mark overwritten with padding", goodDbf,
       goodDbt.substr(0, memoStart + 600) + std::string(goodDbt.size() - memoStart - 600, '\0'),
       platform::ENGINE_CORRUPT_MEMO, std::string(600, 'y'), 0},
      {"memo file cut inside a length-prefixed memo the header counts", goodDbf,
       prefixed(8, 608).substr(0, memoStart + 300), platform::ENGINE_CORRUPT_MEMO, std::string(292, 'y'),
       600},
      // A damaged length: the text after it is read on to its end (the end
      // mark, the padding, the counted blocks or the end of the file).
      {"length beyond the blocks the header counts", goodDbf, prefixed(3, 608).substr(0, memoStart + 300),
       platform::ENGINE_CORRUPT_MEMO, std::string(292, 'y'), 0},
      {"length of 2 GiB in a whole file", goodDbf, prefixed(8, 0x7FFFFFFF), platform::ENGINE_CORRUPT_MEMO,
       std::string(592, 'y'), 0},
      {"length shorter than its own field", goodDbf, prefixed(8, 4), platform::ENGINE_CORRUPT_MEMO,
       std::string(592, 'y'), 0},
      {"length of 2 GiB, the header counting one block", goodDbf, prefixed(1, 0x7FFFFFFF),
       platform::ENGINE_CORRUPT_MEMO, std::string(592, 'y'), 0},
      {"memo file cut inside a length prefix", goodDbf, prefixed(8, 608).substr(0, memoStart + 6),
       platform::ENGINE_CORRUPT_MEMO, "", 0},
  };
  for (const Case& c : cases) {
    SmallCopy copy(c.dbf, c.dbt);
    copy.write();
    auto e = platform::makeTableEngine(Env::system());
    TableHandle t = 0;
    uint32_t damageCode = 99;
    std::string damageText;
    ASSERT_EQ(e->openTablePastDamage(copy.tmp / "small.dbf", t, damageCode, damageText), 0u) << c.what;
    EXPECT_EQ(damageCode, 0u) << c.what;
    ASSERT_EQ(e->skip(t, 2), 0u);
    std::string part = "untouched";
    uint64_t stated = 1;
    EXPECT_EQ(e->readMemoRecovering(t, "CONTENTS", part, stated), c.code) << c.what;
    EXPECT_EQ(part, c.recovered) << c.what;
    EXPECT_EQ(stated, c.stated) << c.what;
    // The table opened whole is written as any other.
    EXPECT_EQ(e->closeTable(t), 0u);
  }
}

// A table whose header counts more records than the file holds is read up
// to its last whole record, and refuses every change; so does one whose memo
// file is missing (its memos then read as damaged, with nothing recovered).
TEST_F(TableEngineCorrupt, ATableReadPastDamageKeepsItsWholeRecordsAndIsNeverWritten) {
  std::string more = goodDbf;
  const uint32_t count = platform::xbase::getU32(more, 4);
  platform::xbase::putU32(more, 4, count + 3);
  struct Case {
    const char* what;
    std::string dbf;
    bool removeDbt;
    uint32_t damage;
    uint32_t records;
    uint32_t memoCode;
  } cases[] = {
      {"count past the end", more, false, platform::ENGINE_CORRUPT_TABLE, count, 0},
      {"table cut inside its last record", goodDbf.substr(0, 162 + 35 * (count - 1) + 20), false,
       platform::ENGINE_CORRUPT_TABLE, count - 1, 0},
      {"memo file missing", goodDbf, true, platform::ENGINE_NOT_FOUND, count, platform::ENGINE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SmallCopy copy(c.dbf, goodDbt);
    copy.write();
    if (c.removeDbt) {
      ASSERT_EQ(Env::system().removeFile(copy.tmp / "small.dbt"), OsResult::kOk);
    }
    const std::string dbfBefore = readFileBytes(copy.tmp / "small.dbf");
    auto e = platform::makeTableEngine(Env::system());
    TableHandle t = 0;
    EXPECT_NE(e->openTable(copy.tmp / "small.dbf", t), 0u) << c.what;
    uint32_t damageCode = 0;
    std::string damageText;
    ASSERT_EQ(e->openTablePastDamage(copy.tmp / "small.dbf", t, damageCode, damageText), 0u) << c.what;
    EXPECT_EQ(damageCode, c.damage) << c.what << ": " << damageText;
    uint32_t seen = 0;
    ASSERT_EQ(e->gotoFirst(t), 0u);
    for (uint16_t eof = 0; e->atEnd(t, eof) == 0 && eof == 0 && seen <= count;) {
      std::string memo;
      uint64_t stated = 0;
      EXPECT_EQ(e->readMemoRecovering(t, "CONTENTS", memo, stated), c.memoCode) << c.what;
      ++seen;
      ASSERT_EQ(e->skip(t, 1), 0u);
    }
    EXPECT_EQ(seen, c.records) << c.what;
    ASSERT_EQ(e->gotoFirst(t), 0u);
    EXPECT_EQ(e->setNumeric(t, "EDITCOUNT", 5), platform::ENGINE_IO_ERROR) << c.what;
    EXPECT_EQ(e->writeMemo(t, "CONTENTS", "new"), platform::ENGINE_IO_ERROR) << c.what;
    EXPECT_EQ(e->appendRecord(t), platform::ENGINE_IO_ERROR) << c.what;
    EXPECT_EQ(e->deleteRecord(t), platform::ENGINE_IO_ERROR) << c.what;
    EXPECT_EQ(e->closeTable(t), 0u);
    EXPECT_EQ(readFileBytes(copy.tmp / "small.dbf"), dbfBefore) << c.what;
  }
}

// A memo file that lost blocks its header still counts (next free past the
// end) is not written into: a new memo there would fill the gap with zeros
// that old pointers then read as values. Both files stay byte for byte as
// they were, and the record keeps its old memo.
TEST_F(TableEngineCorrupt, WriteIntoMemoFileMissingBlocksIsRefusedAndChangesNothing) {
  auto withNextFree = [&](uint32_t block) {
    std::string b = goodDbt;
    platform::xbase::putU32(b, 0, block);
    return b;
  };
  struct Case {
    const char* what;
    std::string dbt;
    uint32_t readCode;  // record 1's memo "hi" (block 6), before and after
  } cases[] = {
      {"next free one block past the end", withNextFree(8), 0},
      {"next free far past the end", withNextFree(100), 0},
      {"memo file cut after block 3", goodDbt.substr(0, 4 * 512), platform::ENGINE_CORRUPT_MEMO},
  };
  for (const Case& c : cases) {
    SmallCopy copy(goodDbf, c.dbt);
    copy.write();
    auto e = platform::makeTableEngine(Env::system());
    TableHandle t = 0;
    ASSERT_EQ(e->openTable(copy.tmp / "small.dbf", t), 0u) << c.what;
    std::string memo;
    EXPECT_EQ(e->writeMemo(t, "CONTENTS", "new value"), platform::ENGINE_CORRUPT_MEMO) << c.what;
    uint32_t code = 0;
    std::string text;
    ASSERT_EQ(e->lastError(code, text), 0u);
    EXPECT_EQ(code, platform::ENGINE_CORRUPT_MEMO) << c.what;
    EXPECT_NE(text.find("small.dbt"), std::string::npos) << c.what << ": " << text;
    EXPECT_EQ(e->readMemo(t, "CONTENTS", 100000, memo), c.readCode) << c.what;
    if (c.readCode == 0) {
      EXPECT_EQ(memo, "hi") << c.what;
    }
    EXPECT_EQ(e->closeTable(t), 0u) << c.what;
    EXPECT_TRUE(readFileBytes(copy.tmp / "small.dbt") == c.dbt) << c.what << ": memo file changed";
    EXPECT_TRUE(readFileBytes(copy.tmp / "small.dbf") == goodDbf) << c.what << ": table changed";
  }
}

// Another writer's memo file may end part-way into its last block (the
// reference ends 4 bytes into block 6, next free 7). A new memo goes to
// block 7; the rest of block 6 is filled with end marks, not zeros.
TEST_F(TableEngineCorrupt, WriteAfterUnpaddedLastBlockLeavesNoZeroGap) {
  SmallCopy copy(goodDbf, goodDbt);
  copy.write();
  {
    auto e = platform::makeTableEngine(Env::system());
    TableHandle t = 0;
    ASSERT_EQ(e->openTable(copy.tmp / "small.dbf", t), 0u);
    ASSERT_EQ(e->skip(t, 1), 0u);  // record 2, no memo
    ASSERT_EQ(e->writeMemo(t, "CONTENTS", "new value"), 0u);
    ASSERT_EQ(e->closeTable(t), 0u);
  }
  std::string dbt = readFileBytes(copy.tmp / "small.dbt");
  ASSERT_EQ(dbt.size(), 8u * 512);
  EXPECT_EQ(dbt.substr(4, goodDbt.size() - 4), goodDbt.substr(4));
  EXPECT_EQ(dbt.substr(goodDbt.size(), 7 * 512 - goodDbt.size()),
            std::string(7 * 512 - goodDbt.size(), '\x1A'));
  EXPECT_EQ(dbt.substr(7 * 512, 11), "new value\x1A\x1A");
  EXPECT_EQ(platform::xbase::getU32(dbt, 0), 8u);
  auto e = platform::makeTableEngine(Env::system());
  TableHandle t = 0;
  ASSERT_EQ(e->openTable(copy.tmp / "small.dbf", t), 0u);
  std::string memo;
  ASSERT_EQ(e->readMemo(t, "CONTENTS", 100000, memo), 0u);
  EXPECT_EQ(memo, "hi");
  ASSERT_EQ(e->skip(t, 1), 0u);
  ASSERT_EQ(e->readMemo(t, "CONTENTS", 100000, memo), 0u);
  EXPECT_EQ(memo, "new value");
}

// Every single damaged byte of the table, and of the memo file's header and
// memo starts, is read or refused with a corruption code; never a crash,
// a hang or a read outside the file (the sanitizer build checks the last).
TEST_F(TableEngineCorrupt, EveryOneByteDamageIsReadOrRefused) {
  std::vector<std::pair<bool, size_t>> positions;  // memo file?, offset
  for (size_t pos = 0; pos < goodDbf.size(); ++pos) positions.emplace_back(false, pos);
  for (size_t block = 0; block < 7; ++block) {
    for (size_t pos = block * 512; pos < block * 512 + 12 && pos < goodDbt.size(); ++pos) {
      positions.emplace_back(true, pos);
    }
  }
  // Files held in memory, so that the sweep does not wait for the disk.
  platform::MemoryEnv env;
  ASSERT_EQ(env.makeFolder("/mem"), OsResult::kOk);
  ASSERT_EQ(env.setCurrentFolder("/mem"), OsResult::kOk);
  auto e = platform::makeTableEngine(env);
  for (const auto& [memoFile, pos] : positions) {
    for (char value : {'\x00', '\xFF', '*', '9', '\x1A'}) {
      std::string dbf = goodDbf;
      std::string dbt = goodDbt;
      (memoFile ? dbt : dbf)[pos] = value;
      ASSERT_EQ(env.writeFile("/mem/small.dbf", dbf, false), OsResult::kOk);
      ASSERT_EQ(env.writeFile("/mem/small.dbt", dbt, false), OsResult::kOk);
      // The index of the last round goes; there is none when no table opened.
      const OsResult removed = env.removeFile("/mem/small.ntx");
      ASSERT_TRUE(removed == OsResult::kOk || removed == OsResult::kNotFound);
      uint32_t code = readEverything(*e, "/mem/small.dbf", "/mem/small.ntx");
      // A damaged name or type letter loses the field: its readers and the
      // index on it then fail as for any table without that field.
      ASSERT_TRUE(code == 0 || code == platform::ENGINE_CORRUPT_TABLE ||
                  code == platform::ENGINE_CORRUPT_MEMO || code == platform::ENGINE_NO_SUCH_FIELD ||
                  code == platform::ENGINE_BAD_KEY)
          << (memoFile ? "dbt" : "dbf") << " byte " << pos << " = " << int(value) << ": code " << code;
    }
  }
}

// ---- Failing writes ---------------------------------------------------------

// What a fresh engine reads as record 1's memo from the files on disk.
std::string memoOnDisk(const std::string& dbf) {
  auto e = platform::makeTableEngine(Env::system());
  TableHandle t = 0;
  std::string memo = "(unreadable)";
  EXPECT_EQ(e->openTable(dbf, t), 0u);
  EXPECT_EQ(e->readMemo(t, "CONTENTS", 100000, memo), 0u);
  return memo;
}

class TableEngineFaults : public ::testing::Test {
 protected:
  const std::string oldValue = std::string(600, 'o');
  const std::string newValue = std::string(900, 'n');

  // A table with one record whose memo is oldValue, on disk.
  std::unique_ptr<TableEngine> tableWithOldValue(Env& env, TableHandle& t) {
    auto e = platform::makeTableEngine(env);
    EXPECT_EQ(e->createTable(tmp / "book.dbf", kFieldList, t), 0u);
    EXPECT_EQ(e->appendRecord(t), 0u);
    EXPECT_EQ(e->setNumeric(t, "RECORDNUM", 10), 0u);
    EXPECT_EQ(e->writeMemo(t, "CONTENTS", oldValue), 0u);
    EXPECT_EQ(e->flush(), 0u);
    return e;
  }
  TempFolder tmp;
};

// The memo file's bytes are durable before the table points at them: when
// writing or syncing the memo file fails, the table on disk still holds the
// old value, whole.
TEST_F(TableEngineFaults, MemoFileFailureLeavesTheOldValueOnDisk) {
  using Op = testing_support::FaultEnv::Op;
  for (Op op : {Op::kUpdateWrite, Op::kUpdateSync}) {
    testing_support::FaultEnv env(Env::system());
    TableHandle t = 0;
    auto e = tableWithOldValue(env, t);
    env.failPath(op, ".dbt", OsResult::kIoError);
    uint32_t write = e->writeMemo(t, "CONTENTS", newValue);
    uint32_t flush = write == 0 ? e->flush() : 0u;
    EXPECT_EQ(write == 0 ? flush : write, platform::ENGINE_IO_ERROR);
    EXPECT_EQ(env.faultsFired(), 1);
    EXPECT_EQ(memoOnDisk(tmp / "book.dbf"), oldValue);
    env.clearFaults();
  }
}

// Whichever single write or sync of a replacement and its flush fails, the
// call reports it and the table on disk holds the old or the new value,
// never a mixture or a dangling pointer.
TEST_F(TableEngineFaults, AnyFailedWriteLeavesOldOrNewValue) {
  using Op = testing_support::FaultEnv::Op;
  for (Op op : {Op::kUpdateWrite, Op::kUpdateSync}) {
    int faults = 0;
    for (int n = 1; n < 20; ++n) {
      testing_support::FaultEnv env(Env::system());
      TableHandle t = 0;
      auto e = tableWithOldValue(env, t);
      env.failNth(op, n, OsResult::kIoError);
      uint32_t write = e->writeMemo(t, "CONTENTS", newValue);
      uint32_t flush = write == 0 ? e->flush() : 0u;
      if (env.faultsFired() == 0) {
        EXPECT_EQ(write, 0u);
        EXPECT_EQ(flush, 0u);
        EXPECT_EQ(memoOnDisk(tmp / "book.dbf"), newValue);
        break;
      }
      ++faults;
      EXPECT_EQ(write == 0 ? flush : write, platform::ENGINE_IO_ERROR) << n;
      std::string onDisk = memoOnDisk(tmp / "book.dbf");
      EXPECT_TRUE(onDisk == oldValue || onDisk == newValue)
          << "fault " << n << ": " << onDisk.size() << " bytes";
      env.clearFaults();
    }
    EXPECT_GE(faults, 2);
  }
}

// The memo file keeps the chunk it read last and serves the memos after the
// first from it. Every read after a write must see the file as it is now:
// new memos past the kept bytes, a failed write, memos that run past the
// end of the kept chunk (both forms), and values replaced through the engine.
TEST_F(TableEngineWrite, MemoReadsSeeTheFileAsItIsAfterEveryWrite) {
  using platform::DbtMemo;
  std::unique_ptr<DbtMemo> memo;
  ASSERT_TRUE(DbtMemo::create(env_, tmp_ / "kept.dbt", memo).ok());
  const std::string longText(60000, 't');    // ends 2 bytes short of a 64 KiB chunk's blocks
  const std::string acrossText(10000, 'a');  // starts inside the chunk, ends past it
  const std::string acrossPrefixed = "x\x1A" + std::string(9000, 'p');  // length-prefixed form
  std::map<std::string, uint32_t> blockOf;
  std::map<std::string, std::string> values = {{"first", "first value"},
                                               {"second", "second value"},
                                               {"long", longText},
                                               {"across", acrossText},
                                               {"prefixed", acrossPrefixed}};
  auto write = [&](const std::string& name) {
    uint32_t block = 0;
    ASSERT_TRUE(memo->write(values[name], block).ok()) << name;
    blockOf[name] = block;
  };
  auto expectAll = [&](const std::string& when) {
    for (const auto& [name, block] : blockOf) {
      std::string out;
      ASSERT_TRUE(memo->read(block, out).ok()) << name << " " << when;
      EXPECT_EQ(out, values[name]) << name << " " << when;
    }
  };
  write("first");
  std::string out;
  ASSERT_TRUE(memo->read(blockOf["first"], out).ok());  // keeps the file's end
  write("second");                                      // past the kept bytes
  expectAll("after a write past the kept chunk");
  // A memo that starts inside the kept chunk and ends past it, in each form.
  values["long2"] = longText;
  auto readPair = [&](const std::string& before, const std::string& name) {
    ASSERT_TRUE(memo->read(blockOf[before], out).ok());  // keeps 64 KiB from there on
    ASSERT_TRUE(memo->read(blockOf[name], out).ok()) << name;
    EXPECT_EQ(out, values[name]) << name << " read after " << before;
  };
  write("long");
  write("prefixed");
  write("long2");
  write("across");
  readPair("long", "prefixed");
  readPair("long2", "across");
  expectAll("after memos that run past the kept chunk");
  ASSERT_TRUE(memo->read(blockOf["across"], out).ok());
  expectAll("read in another order");

  // A write that fails leaves the earlier memos reading as they were, and
  // the next write and read are right.
  env_.failNth(testing_support::FaultEnv::Op::kUpdateWrite, 1, OsResult::kIoError);
  uint32_t failed = 0;
  values["lost"] = "not written";
  EXPECT_EQ(memo->write(values["lost"], failed).code, platform::ENGINE_IO_ERROR);
  env_.clearFaults();
  expectAll("after a failed write");
  values["third"] = "third value";
  write("third");
  expectAll("after a write following a failed one");
  // What a fresh reader of the file reads is the same.
  std::unique_ptr<DbtMemo> fresh;
  memo.reset();
  ASSERT_TRUE(DbtMemo::open(env_, tmp_ / "kept.dbt", DbtMemo::Style::kDbase3, fresh).ok());
  memo = std::move(fresh);
  expectAll("through a fresh reader");

  // Through the engine: a record's value read, replaced and read again; the
  // record next to it is unchanged.
  auto e = platform::makeTableEngine(env_);
  TableHandle t = create(*e, "book.dbf");
  appendRow(*e, t, {10, 1, 0, "ten before", false});
  appendRow(*e, t, {11, 1, 0, "eleven", false});
  ASSERT_EQ(e->gotoFirst(t), 0u);
  ASSERT_EQ(e->readMemo(t, "CONTENTS", 100, out), 0u);
  EXPECT_EQ(out, "ten before");
  ASSERT_EQ(e->writeMemo(t, "CONTENTS", "ten after"), 0u);
  ASSERT_EQ(e->readMemo(t, "CONTENTS", 100, out), 0u);
  EXPECT_EQ(out, "ten after");
  ASSERT_EQ(e->skip(t, 1), 0u);
  ASSERT_EQ(e->readMemo(t, "CONTENTS", 100, out), 0u);
  EXPECT_EQ(out, "eleven");
}

// Writes into a file whose path ends with a given text reach it changed
// (while reporting success) once armed: change gets each write's bytes.
class ChangingEnv : public platform::ForwardingEnv {
 public:
  using Change = std::function<void(std::string& bytes)>;
  explicit ChangingEnv(Env& target) : ForwardingEnv(target) {}
  void arm(std::string suffix, Change change) {
    suffix_ = std::move(suffix);
    change_ = std::move(change);
  }
  OsResult openForUpdate(const std::string& path, bool create,
                         std::unique_ptr<platform::UpdateFile>& out) override {
    const OsResult result = target_.openForUpdate(path, create, out);
    if (result == OsResult::kOk) out = std::make_unique<File>(std::move(out), *this, path);
    return result;
  }

 private:
  class File : public platform::UpdateFile {
   public:
    File(std::unique_ptr<platform::UpdateFile> file, ChangingEnv& env, std::string path)
        : file_(std::move(file)), env_(env), path_(std::move(path)) {}
    OsResult read(uint64_t offset, size_t n, std::string& out) override {
      return file_->read(offset, n, out);
    }
    OsResult write(uint64_t offset, const std::string& data) override {
      const std::string& suffix = env_.suffix_;
      const bool ours = env_.change_ && path_.size() >= suffix.size() &&
                        path_.compare(path_.size() - suffix.size(), suffix.size(), suffix) == 0;
      std::string bytes = data;
      if (ours) env_.change_(bytes);
      if (!bytes.empty()) (void)file_->write(offset, bytes);  // reported whole, whatever happened
      return OsResult::kOk;
    }
    OsResult size(uint64_t& bytes) override { return file_->size(bytes); }
    OsResult sync() override { return file_->sync(); }

   private:
    std::unique_ptr<platform::UpdateFile> file_;
    ChangingEnv& env_;
    std::string path_;
  };
  std::string suffix_;
  Change change_;
};

// Once asked to keep its writes, a table reads back from its files every
// byte it wrote into them since the last read-back, and their lengths: a
// write that reached the table or memo file changed, cut short, longer or
// not at all is found (naming the file); one that reached it whole is not;
// a table not asked keeps nothing.
TEST_F(TableEngineWrite, WritesReadBackFromTheFilesAsWritten) {
  struct Case {
    const char* name;
    const char* file;  // the end of the path whose writes change
    ChangingEnv::Change change;
    bool keep;
    uint32_t code;
  };
  auto flipLast = [](std::string& b) { b.back() ^= 1; };
  const Case cases[] = {
      {"nothing changed", ".dbf", [](std::string&) {}, true, platform::ENGINE_OK},
      {"a record byte flipped", ".dbf", flipLast, true, platform::ENGINE_WRITE_MISMATCH},
      {"a table write dropped", ".dbf", [](std::string& b) { b.clear(); }, true,
       platform::ENGINE_WRITE_MISMATCH},
      {"a table write cut short", ".dbf", [](std::string& b) { b.resize(b.size() / 2); }, true,
       platform::ENGINE_WRITE_MISMATCH},
      {"a NUL after a table write", ".dbf", [](std::string& b) { b.push_back('\0'); }, true,
       platform::ENGINE_WRITE_MISMATCH},
      // A value's blocks (the next-free field changed would refuse the next write).
      {"a memo byte flipped", ".dbt", [](std::string& b) { b[0] ^= b.size() >= 512 ? 1 : 0; }, true,
       platform::ENGINE_WRITE_MISMATCH},
      {"a memo write dropped", ".dbt", [](std::string& b) { b.clear(); }, true,
       platform::ENGINE_WRITE_MISMATCH},
      {"a NUL after a memo write", ".dbt", [](std::string& b) { b.push_back('\0'); }, true,
       platform::ENGINE_WRITE_MISMATCH},
      {"a record byte flipped, nothing kept", ".dbf", flipLast, false, platform::ENGINE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto e = platform::makeTableEngine(env_);
      TableHandle t = create(*e, "book.dbf");
      for (const Row& r : sampleRows()) appendRow(*e, t, r);
      ASSERT_EQ(e->closeTable(t), 0u);
    }
    ChangingEnv changing(env_);
    auto e = platform::makeTableEngine(changing);
    TableHandle t = 0;
    ASSERT_EQ(e->keepWritesForReadBack(c.keep), 0u);
    ASSERT_EQ(e->openTable(tmp_ / "book.dbf", t), 0u);
    changing.arm(c.file, c.change);
    // A record rewritten (count, memo, pointer) and one appended, as the
    // repair of a page map does.
    ASSERT_EQ(e->skip(t, 1), 0u);
    ASSERT_EQ(e->setNumeric(t, "EDITCOUNT", 77), 0u);
    ASSERT_EQ(e->writeMemo(t, "CONTENTS", "a new value"), 0u);
    appendRow(*e, t, {20, 1, 0, "appended", false});
    ASSERT_EQ(e->readBackWrites(t), c.code);
    uint32_t code = 0;
    std::string text;
    ASSERT_EQ(e->lastError(code, text), 0u);
    if (c.code != platform::ENGINE_OK) {
      EXPECT_EQ(code, c.code);
      EXPECT_NE(text.find(std::string("book") + c.file), std::string::npos) << text;
    }
    // What was read back is forgotten: the next read-back has nothing to find.
    EXPECT_EQ(e->readBackWrites(t), platform::ENGINE_OK);
    EXPECT_EQ(e->closeTable(t), 0u);
  }
}

}  // namespace
