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

#include "platform/env.h"
#include "tests/support/table_dump.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/advantage_datasource.h"

namespace {

using testing_support::dump;
using testing_support::Dumped;
using testing_support::hex;
using testing_support::storedBookRecord;

// Tables the engine writes (B memos) read back in the independent reader:
// the book list, the records a new book gets, and a page of 65500 bytes.
TEST(TwoZeroTablesSeenByAnIndependentReader, EngineWrittenTablesReadBack) {
  testing_support::TempFolder temp;
  const std::string folder = temp / "tessary";
  ASSERT_EQ(platform::Env::system().makeFolder(folder), platform::OsResult::kOk);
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
