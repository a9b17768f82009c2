// The 2.0 store seen by an independent reader: tables are dumped with the
// XBase reader (tests/fixtures/tessary20/dump_tables.pl) before and after the
// store works on them. Needs perl with XBase; labelled "tools".
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/upgrade_checks.h"
#include "platform/env.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/advantage_datasource.h"

namespace {

// One dumped record: file, position, deleted, RECORDNUM, EDITCOUNT, SEDITCOUNT, contents (hex).
struct Dumped {
  std::string file;
  int position;
  int deleted;
  std::string number, edits, synced, contents;
  bool operator==(const Dumped&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Dumped& d) {
  return out << d.file << " #" << d.position << " del=" << d.deleted << " n=" << d.number << " e=" << d.edits
             << " s=" << d.synced << " " << d.contents.substr(0, 64);
}

std::vector<Dumped> dump(const std::string& folder) {
  const std::string command =
      "perl '" + testing_support::fixturePath("tessary20/dump_tables.pl") + "' '" + folder + "' 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << output;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  std::vector<Dumped> records;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Dumped d{};
    fields >> d.file >> d.position >> d.deleted >> d.number >> d.edits >> d.synced;
    fields >> d.contents;  // absent for an empty memo
    records.push_back(d);
  }
  return records;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string storedBookRecord(const BookSyncRecord& words) {
  std::string text;
  for (uint32_t w : words) {
    char field[16];
    std::snprintf(field, sizeof field, "%8x", w);
    text += field;
  }
  return text + std::string(159, ' ') + "0";
}

// After the repair an independent reader sees the 2.0 tables as they were,
// but for record 1 of every book (the repaired map, EDITCOUNT raised by one)
// and a record 8 appended to every book (the book record with its properties
// marked modified once, counts 1 and 0).
TEST(TwoZeroTablesSeenByAnIndependentReader, RepairChangesOnlyPageMapsAndBookRecords) {
  testing_support::TempFolder temp;
  const std::string folder = temp / "tessary";
  testing_support::copyTree(testing_support::fixturePath("tessary20/basic"), folder);
  const std::vector<Dumped> before = dump(folder);
  ASSERT_FALSE(before.empty());
  {
    AdvantageDataSource source(platform::Env::system(), folder, 0, false, 1);
    ASSERT_EQ(source.fullyInitialise(false), 0u);
    ASSERT_EQ(repairPageMaps(source), 0u);
  }
  const std::vector<Dumped> after = dump(folder);

  const std::map<std::string, std::string> repaired = {
      {"Garden.dbf", "Home\n10\nTomatoes\n11\n"},
      {"Secret.dbf", "Home\n10\n"},
      {"Messy.dbf", "Home\n10\nDup\n13\n"},
      {"Long.dbf", "Long\n10\n"},
  };
  std::vector<Dumped> expected;
  for (size_t i = 0; i < before.size(); ++i) {
    Dumped d = before[i];
    if (repaired.count(d.file) != 0 && d.number == "1") {
      d.contents = hex(repaired.at(d.file));
      d.edits = std::to_string(std::stoi(d.edits) + 1);
    }
    expected.push_back(d);
    const bool lastOfTable = i + 1 == before.size() || before[i + 1].file != d.file;
    if (lastOfTable && repaired.count(d.file) != 0) {
      expected.push_back(Dumped{d.file, d.position + 1, 0, "8", "1", "0",
                                hex(storedBookRecord({1, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0}))});
    }
  }
  ASSERT_EQ(after.size(), expected.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], expected[i]) << i;
}

// Tables the engine writes (B memos) read back in the independent reader:
// the book list, the records a new book gets, and a page of 65500 bytes.
TEST(TwoZeroTablesSeenByAnIndependentReader, EngineWrittenTablesReadBack) {
  testing_support::TempFolder temp;
  const std::string folder = temp / "tessary";
  platform::Env::system().makeFolder(folder);
  const std::string page = "Big\n" + std::string(65500 - 4, 'b');
  {
    AdvantageDataSource source(platform::Env::system(), folder, 0, true, 1);
    ASSERT_EQ(source.fullyInitialise(true), 0u);
    ASSERT_EQ(source.addBook("B"), 0u);
    ASSERT_EQ(source.setPageMap("B", "Big\n10\n"), 0u);
    ASSERT_EQ(source.writeBookRecord(10, page), 0u);
  }
  std::map<std::string, Dumped> byKey;
  for (const Dumped& d : dump(folder)) byKey[d.file + "/" + d.number] = d;
  EXPECT_EQ(byKey["Contents.dbf/1"].contents, hex("B\n"));
  EXPECT_EQ(byKey["B.dbf/7"].contents, hex("10"));
  EXPECT_EQ(byKey["B.dbf/1"].contents, hex("Big\n10\n"));
  EXPECT_EQ(byKey["B.dbf/1"].edits, "2");  // written empty by addBook, then the map
  EXPECT_EQ(byKey["B.dbf/10"].contents, hex(page));
  EXPECT_EQ(byKey["B.dbf/10"].synced, "0");
  // Record 8 as last written: the made-up record of a 2.0 book with its
  // properties marked modified by setPageMap.
  EXPECT_EQ(byKey["B.dbf/8"].contents, hex(storedBookRecord({1, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0})));
  EXPECT_EQ(byKey.count("B.dbf/3"), 0u);  // record 3 always reads as made up, so addBook never writes it
}

}  // namespace
