// The table engine against independent xBase implementations: tables it
// writes are read by Perl XBase and python3-dbfread, tables written by
// python3-dbf and Perl XBase are read by it, and its index files are read
// by index_dump. The helper scripts live in tests/platform/tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/table_engine.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::Env;
using platform::IndexHandle;
using platform::TableEngine;
using platform::TableHandle;
using testing_support::TempFolder;

const char* const kFieldList = "RECORDNUM,N,10,0;EDITCOUNT,N,7,0;SEDITCOUNT,N,7,0;CONTENTS,B,65500;";
const std::vector<size_t> kMemoSizes = {0, 1, 511, 512, 513, 65500};

std::string tool(const std::string& name) { return std::string(TABLE_TOOLS_DIR) + "/" + name; }

// Runs a shell command and returns its standard output; the exit status
// must be 0.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The interop rows: RECORDNUM 10.., EDITCOUNT one more, SEDITCOUNT 0, a
// memo of each size made of one letter per row; the third row deleted.
struct Row {
  uint32_t recordnum;
  std::string memo;
  bool deleted;
};
std::vector<Row> interopRows() {
  std::vector<Row> rows;
  for (size_t i = 0; i < kMemoSizes.size(); ++i) {
    rows.push_back(
        Row{static_cast<uint32_t>(10 + i), std::string(kMemoSizes[i], static_cast<char>('a' + i)), i == 2});
  }
  return rows;
}
std::string toolLine(const Row& r) {
  return std::string(r.deleted ? "1" : "0") + "|" + std::to_string(r.recordnum) + "|" +
         std::to_string(r.recordnum + 1) + "|0|" + hex(r.memo);
}

void writeInteropTable(TableEngine& e, const std::string& path) {
  TableHandle t = 0;
  ASSERT_EQ(e.createTable(path, kFieldList, t), 0u);
  for (const Row& r : interopRows()) {
    ASSERT_EQ(e.appendRecord(t), 0u);
    ASSERT_EQ(e.setNumeric(t, "RECORDNUM", r.recordnum), 0u);
    ASSERT_EQ(e.setNumeric(t, "EDITCOUNT", r.recordnum + 1), 0u);
    ASSERT_EQ(e.setNumeric(t, "SEDITCOUNT", 0), 0u);
    ASSERT_EQ(e.writeMemo(t, "CONTENTS", r.memo), 0u);
    if (r.deleted) {
      ASSERT_EQ(e.deleteRecord(t), 0u);
    }
  }
  // A memo replaced after the fact: readers must follow the new pointer.
  ASSERT_EQ(e.gotoFirst(t), 0u);
  ASSERT_EQ(e.skip(t, 1), 0u);
  ASSERT_EQ(e.writeMemo(t, "CONTENTS", "x"), 0u);
  ASSERT_EQ(e.writeMemo(t, "CONTENTS", interopRows()[1].memo), 0u);
  ASSERT_EQ(e.closeTable(t), 0u);
}

// Compares tool output with the expected lines; a difference is shown by
// row and position rather than as two 100 KB strings.
void expectLines(const std::vector<std::string>& got, const std::vector<std::string>& want,
                 const std::string& who) {
  ASSERT_EQ(got.size(), want.size()) << who;
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] == want[i]) continue;
    size_t at = 0;
    while (at < got[i].size() && at < want[i].size() && got[i][at] == want[i][at]) ++at;
    ADD_FAILURE() << who << " line " << i << ": " << got[i].size() << " characters, expected "
                  << want[i].size() << ", first difference at " << at << " ("
                  << want[i].substr(0, std::min<size_t>(at, 20)) << ")";
  }
}

TEST(TableEngineTools, EngineTablesAreReadByPerlXBaseAndDbfread) {
  TempFolder tmp;
  auto e = platform::makeTableEngine(Env::system());
  writeInteropTable(*e, tmp / "book.dbf");

  std::vector<std::string> physical, liveThenDeleted, deleted;
  for (const Row& r : interopRows()) {
    physical.push_back(toolLine(r));
    (r.deleted ? deleted : liveThenDeleted).push_back(toolLine(r));
  }
  liveThenDeleted.insert(liveThenDeleted.end(), deleted.begin(), deleted.end());
  expectLines(
      lines(run("/usr/bin/python3 " + quoted(tool("read_dbfread.py")) + " " + quoted(tmp / "book.dbf"))),
      liveThenDeleted, "dbfread");

  // Perl XBase looks for the 1A 1A terminator inside one 512-byte block at a
  // time, so it misreads every text memo whose terminator straddles two
  // blocks (length 511 modulo 512), whoever wrote it: its own writer
  // included. That row is checked by dbfread and the engine only.
  std::vector<std::string> xbase =
      lines(run("perl " + quoted(tool("read_xbase.pl")) + " " + quoted(tmp / "book.dbf")));
  ASSERT_EQ(xbase.size(), physical.size());
  for (size_t i = 0; i < physical.size(); ++i) {
    if (interopRows()[i].memo.size() % 512 == 511) {
      EXPECT_EQ(xbase[i].substr(0, physical[i].size()), physical[i]) << "XBase line " << i;
      xbase[i] = physical[i];
    }
  }
  expectLines(xbase, physical, "Perl XBase");
}

TEST(TableEngineTools, TablesWrittenByPythonDbfAndPerlXBaseAreReadByTheEngine) {
  const std::string writers[] = {"/usr/bin/python3 " + quoted(tool("write_dbf.py")),
                                 "perl " + quoted(tool("write_xbase.pl"))};
  for (const std::string& writer : writers) {
    TempFolder tmp;
    run(writer + " " + quoted(tmp / "book.dbf"));
    auto e = platform::makeTableEngine(Env::system());
    TableHandle t = 0;
    ASSERT_EQ(e->openTable(tmp / "book.dbf", t), 0u) << writer;
    ASSERT_EQ(e->gotoFirst(t), 0u);
    for (const Row& r : interopRows()) {
      uint32_t num = 0, edit = 0, sedit = 7;
      uint16_t isDeleted = 0, eof = 1;
      std::string memo;
      ASSERT_EQ(e->atEnd(t, eof), 0u);
      ASSERT_EQ(eof, 0) << writer;
      EXPECT_EQ(e->getNumeric(t, "RECORDNUM", num), 0u);
      EXPECT_EQ(e->getNumeric(t, "EDITCOUNT", edit), 0u);
      EXPECT_EQ(e->getNumeric(t, "SEDITCOUNT", sedit), 0u);
      EXPECT_EQ(e->readMemo(t, "CONTENTS", 65500, memo), 0u);
      EXPECT_EQ(e->isDeleted(t, isDeleted), 0u);
      EXPECT_EQ(num, r.recordnum) << writer;
      EXPECT_EQ(edit, r.recordnum + 1) << writer;
      EXPECT_EQ(sedit, 0u) << writer;
      EXPECT_EQ(memo, r.memo) << writer << " row " << r.recordnum;
      EXPECT_EQ(isDeleted != 0, r.deleted) << writer;
      ASSERT_EQ(e->skip(t, 1), 0u);
    }
    uint16_t eof = 0;
    ASSERT_EQ(e->atEnd(t, eof), 0u);
    EXPECT_EQ(eof, 1) << writer;
    EXPECT_EQ(e->closeTable(t), 0u);
  }
}

// index_dump prints "key recno" per entry in index order.
std::vector<std::string> indexDump(const std::string& ntx) {
  return lines(run("index_dump --type=num " + quoted(ntx) + " RECORDNUM 2>/dev/null"));
}

TEST(TableEngineTools, EngineIndexesAreReadInKeyOrderByIndexDump) {
  TempFolder tmp;
  auto e = platform::makeTableEngine(Env::system());

  // Negative keys: the reference table holds -7, -14, ...
  for (const char* name : {"big.dbf", "big.dbt"}) {
    std::string bytes;
    ASSERT_TRUE(testing_support::readFixture(testing_support::xbaseReferencePath(name), bytes));
    testing_support::writeFileBytes(tmp / name, bytes);
  }
  TableHandle t = 0;
  IndexHandle ix = 0;
  ASSERT_EQ(e->openTable(tmp / "big.dbf", t), 0u);
  ASSERT_EQ(e->createIndex(t, tmp / "big.ntx", "RECORDNUM", ix), 0u);
  ASSERT_EQ(e->closeTable(t), 0u);
  std::vector<std::string> expected;
  for (int i = 196; i >= 7; i -= 7) expected.push_back("-" + std::to_string(i) + " " + std::to_string(i));
  for (int i = 1; i <= 200; ++i) {
    if (i % 7 != 0) expected.push_back(std::to_string(i) + " " + std::to_string(i));
  }
  EXPECT_EQ(indexDump(tmp / "big.ntx"), expected);

  // Keys appended while the index is open, in scrambled order, in counts
  // that give one leaf, a separator with a single key after it, and three
  // levels.
  for (uint32_t count : {50u, 51u, 2700u}) {
    std::string name = "t" + std::to_string(count);
    ASSERT_EQ(e->createTable(tmp / (name + ".dbf"), kFieldList, t), 0u);
    ASSERT_EQ(e->createIndex(t, tmp / (name + ".ntx"), "RECORDNUM", ix), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> keys;  // key, record number
    for (uint32_t r = 1; r <= count; ++r) {
      uint32_t key = (r * 7919u) % (count * 3u) + 1;
      ASSERT_EQ(e->appendRecord(t), 0u);
      ASSERT_EQ(e->setNumeric(t, "RECORDNUM", key), 0u);
      keys.emplace_back(key, r);
    }
    ASSERT_EQ(e->releaseIndex(ix), 0u);
    ASSERT_EQ(e->closeTable(t), 0u);
    std::sort(keys.begin(), keys.end());
    expected.clear();
    for (const auto& [key, recno] : keys)
      expected.push_back(std::to_string(key) + " " + std::to_string(recno));
    EXPECT_EQ(indexDump(tmp / (name + ".ntx")), expected) << count;
  }
}

}  // namespace
