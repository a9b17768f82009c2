// The upgrade's page-map repair seen by an independent reader of the 2.0
// tables (tests/support/table_dump.h): only what the repair must change
// changes. Needs perl with XBase; labelled "tools".
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/upgrade_checks.h"
#include "platform/env.h"
#include "tests/support/table_dump.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/advantage_datasource.h"

namespace {

using testing_support::dump;
using testing_support::Dumped;
using testing_support::hex;
using testing_support::storedBookRecord;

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

}  // namespace
