// The conversion plan: the map changes worked out from the old and new maps,
// and the plan of 2.0 tables as the 2.0 store reads them (in memory, through
// the fault-injecting Env, or on disk with damage): per book its pages,
// bytes and longest page, the pages left out and why, the pages cut at a
// NUL, the map the repair writes or cannot write, and where a read failed.
// Planning writes nothing.
#include "app/conversion_plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/memory_env.h"
#include "platform/table_engine.h"
#include "tests/support/damaged_folder.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"
#include "tools/palm_sample.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_type_codes.h"
#include "wiki/datasource_new/memory_datasource.h"

namespace {

using platform::Env;
using testing_support::FaultEnv;

std::string describe(const std::vector<MapChange>& changes) {
  static const char* const kKinds[] = {"dropped", "repointed", "repeated"};
  std::string out;
  for (const MapChange& c : changes) {
    out += std::string(kKinds[c.kind]) + " '" + c.name + "' " + std::to_string(c.oldId) + "->" +
           std::to_string(c.newId) + ";";
  }
  return out;
}

// One change per name whose entries change, whatever the map lists of it.
TEST(MapChanges, EachKindOfChangeFromTheOldAndNewMaps) {
  struct Case {
    const char* what;
    std::string oldMap;
    std::string newMap;
    std::string changes;
  };
  const Case cases[] = {
      {"no change", "Home\n10\nNotes\n11\n", "Home\n10\nNotes\n11\n", ""},
      {"a new order only", "Notes\n11\nHome\n10\n", "Home\n10\nNotes\n11\n", ""},
      {"a name whose page is gone", "Home\n10\nGhost\n99\n", "Home\n10\n", "dropped 'Ghost' 99->0;"},
      {"a name moved to the page that holds it", "Home\n10\nNotes\n11\n", "Home\n12\nNotes\n11\n",
       "repointed 'Home' 10->12;"},
      {"a name listed twice", "Home\n10\nNotes\n11\nHome\n12\n", "Home\n12\nNotes\n11\n",
       "repeated 'Home' 10->12;"},
      {"a name listed for two pages, kept for the second: one change", "A\n10\nA\n11\n", "A\n11\n",
       "repeated 'A' 10->11;"},
      {"a name listed twice for one page", "A\n10\nA\n10\n", "A\n10\n", "repeated 'A' 10->10;"},
      {"a name listed twice whose pages are gone", "Home\n10\nX\n3\nX\n4\n", "Home\n10\n",
       "dropped 'X' 3->0;"},
      {"several at once, in the old map's order", "Ghost\n99\nHome\n10\nNotes\n11\n", "Notes\n13\nHome\n10\n",
       "dropped 'Ghost' 99->0;repointed 'Notes' 11->13;"},
      {"a name line longer than a title, read whole", std::string(130, 'L') + "\n10\nB\n11\n", "B\n11\n",
       "dropped '" + std::string(130, 'L') + "' 10->0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(mapChanges(c.oldMap, c.newMap)), c.changes);
  }
}

TEST(PlanConversion, EveryReadablePageTheCopyLeavesOutWithItsReason) {
  MemoryDataSource source(Env::system(), "source", true, 1);
  ASSERT_EQ(source.addBook("B"), 0u);
  const std::pair<PageId, std::string> pages[] = {
      {10, "Home\ncopied"},    {11, "Hidden\nnot in the map"}, {12, "\nno name"},
      {13, "Home\nsame name"}, {14, "Gone\ndeleted"},
  };
  for (const auto& [id, text] : pages) {
    ASSERT_EQ(source.addPage("B", id), 0u);
    ASSERT_EQ(source.setPage("B", id, text), 0u);
  }
  ASSERT_EQ(source.deletePage("B", 14), 0u);
  ASSERT_EQ(source.setPageMap("B", "Home\n10\n"), 0u);
  ConversionPlan plan;
  Failure where;
  ASSERT_EQ(planConversion(source, plan, where), 0u);
  ASSERT_EQ(plan.books.size(), 1u);
  // The repair keeps "Home" for the last page of that name, 13.
  const BookPlan& book = plan.books[0];
  EXPECT_EQ(book.pages, 1u);
  EXPECT_EQ(book.longestId, 13);
  const std::vector<LeftOutPage>& left = book.leftOut;
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(std::make_tuple(left[0].id, left[0].name, left[0].reason, left[0].keptPage),
            std::make_tuple(PageId{10}, std::string("Home"), LeftOutReason::kDuplicateName, PageId{13}));
  EXPECT_EQ(std::make_tuple(left[1].id, left[1].name, left[1].reason),
            std::make_tuple(PageId{11}, std::string("Hidden"), LeftOutReason::kNotInMap));
  EXPECT_EQ(std::make_tuple(left[2].id, left[2].name, left[2].reason),
            std::make_tuple(PageId{12}, std::string(""), LeftOutReason::kEmptyName));
  EXPECT_EQ(describe(book.changes), "repointed 'Home' 10->13;");
  ASSERT_EQ(plan.repairs.size(), 1u);
  EXPECT_EQ(plan.repairs[0].map, "Home\n13\n");
}

// A page whose bytes after a NUL cannot be counted stops the plan with the
// store's code, naming the book and the page.
TEST(PlanConversion, APageWhoseCutCannotBeCountedNamesTheBookAndPage) {
  class Store : public MemoryDataSource {
   public:
    using MemoryDataSource::MemoryDataSource;
    uint32_t countBytesCutAtNul(const std::string& book, PageId page, uint64_t& dropped) override {
      if (page == 11) return 4321;
      return MemoryDataSource::countBytesCutAtNul(book, page, dropped);
    }
  };
  Store source(Env::system(), "source", true, 1);
  ASSERT_EQ(source.addBook("B"), 0u);
  for (PageId id : {10, 11}) {
    ASSERT_EQ(source.addPage("B", id), 0u);
    ASSERT_EQ(source.setPage("B", id, "P" + std::to_string(id) + "\ntext"), 0u);
  }
  ASSERT_EQ(source.setPageMap("B", "P10\n10\nP11\n11\n"), 0u);
  ConversionPlan plan;
  Failure where;
  EXPECT_EQ(planConversion(source, plan, where), 4321u);
  EXPECT_EQ(where.book, "B");
  EXPECT_EQ(where.page, 11);
}

// ---- The plan of 2.0 tables, as the 2.0 store reads them.

const char* const kFolder20 = "/palm/Ann/tessary";

// Two books: the first with a page its map does not list, two pages of the
// longest length and a text with a NUL; the second encrypted.
const char* const kTwoBooks =
    "user Ann\n"
    "book ty-pcBook1 Plain\n"
    "page 10 Home\n| hello\n"
    "page 11 Long\nfill 300\n"
    "page 12 Also\nfill 300\n"
    "page 13 Nul\n| cut\n"
    "unmapped-page 14 Hidden\n| not listed\n"
    "book ty-pcBook2 Secret\n"
    "encrypted\n"
    "page 10 Alpha\n| a line\n";

// Writes the description's Palm folder through env at "/palm"; the page
// named "Nul" gets a NUL in its text.
void writeTables(Env& env, const char* description) {
  palm_sample::Sample sample;
  std::string error;
  ASSERT_TRUE(palm_sample::parse(description, sample, error)) << error;
  for (palm_sample::Page& page : sample.users[0].books[0].pages) {
    if (page.name == "Nul") page.lines = {std::string("before\0after", 12)};
  }
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(env);
  ASSERT_EQ(palm_sample::write(env, *engine, sample, "/palm"), 0u);
}

std::unique_ptr<DataSource> open20(Env& env, const std::string& folder20) {
  std::unique_ptr<DataSource> source;
  EXPECT_EQ(
      DataSourceFactory(env, false)
          .open(DATASOURCE_TYPE_ADVANTAGE_IMPORT, folder20, 0, kUnusedFirstText, kSecondFlagOff, source),
      0u);
  return source;
}

TEST(PlanOfTables, EachBookWithItsPagesLongestPageLeftOutAndCutPages) {
  platform::MemoryEnv memory;
  writeTables(memory, kTwoBooks);
  FaultEnv env(memory);
  std::unique_ptr<DataSource> source = open20(env, kFolder20);
  ASSERT_NE(source, nullptr);
  // Planning only reads: no table or memo file is written, renamed or
  // removed (the store's scratch index files may be made).
  for (const char* table : {".dbf", ".dbt"}) {
    for (FaultEnv::Op op : {FaultEnv::Op::kWriteFile, FaultEnv::Op::kUpdateWrite, FaultEnv::Op::kRenameFile,
                            FaultEnv::Op::kRemoveFile}) {
      env.failPath(op, table, platform::OsResult::kIoError);
    }
  }
  ConversionPlan plan;
  Failure where;
  ASSERT_EQ(planConversion(*source, plan, where), 0u);
  EXPECT_EQ(env.faultsFired(), 0);
  EXPECT_EQ(where.book, "");
  ASSERT_EQ(plan.books.size(), 2u);

  const BookPlan& plain = plan.books[0];
  EXPECT_EQ(plain.id, "ty-pcBook1");
  EXPECT_EQ(plain.title, "Plain");
  EXPECT_FALSE(plain.encrypted);
  EXPECT_EQ(plain.pages, 4u);
  // "Also" and "Long" are as long; the map lists names in order, so "Also"
  // comes first and is the longest.
  EXPECT_EQ(std::make_tuple(plain.longestId, plain.longestName),
            std::make_tuple(PageId{12}, std::string("Also")));
  EXPECT_GT(plain.longestBytes, 300u);
  ASSERT_EQ(plain.leftOut.size(), 1u);
  EXPECT_EQ(std::make_tuple(plain.leftOut[0].id, plain.leftOut[0].name, plain.leftOut[0].reason),
            std::make_tuple(PageId{14}, std::string("Hidden"), LeftOutReason::kNotInMap));
  ASSERT_EQ(plain.cut.size(), 1u);
  EXPECT_EQ(std::make_tuple(plain.cut[0].id, plain.cut[0].name, plain.cut[0].dropped),
            std::make_tuple(PageId{13}, std::string("Nul"), uint64_t{6}));
  EXPECT_TRUE(plain.changes.empty());
  EXPECT_FALSE(plain.mapKept);
  EXPECT_TRUE(plain.heldTwice.empty());

  const BookPlan& secret = plan.books[1];
  EXPECT_EQ(secret.id, "ty-pcBook2");
  EXPECT_EQ(secret.title, "Secret");
  EXPECT_TRUE(secret.encrypted);
  EXPECT_EQ(secret.pages, 1u);
  EXPECT_EQ(secret.longestId, 10);
  EXPECT_EQ(plan.unwritable.code, 0u);
  EXPECT_TRUE(plan.unlisted.empty());
}

// The bytes of a book are those of the pages its map names, each once.
TEST(PlanOfTables, TheBytesAreThoseOfThePagesTheCopyTakes) {
  platform::MemoryEnv memory;
  writeTables(memory,
              "user Ann\nbook ty-pcBook1 T\npage 10 A\nfill 100\npage 11 B\nfill 250\n"
              "unmapped-page 12 C\nfill 999\n");
  std::unique_ptr<DataSource> source = open20(memory, kFolder20);
  ASSERT_NE(source, nullptr);
  ConversionPlan plan;
  Failure where;
  ASSERT_EQ(planConversion(*source, plan, where), 0u);
  ASSERT_EQ(plan.books.size(), 1u);
  const BookPlan& book = plan.books[0];
  EXPECT_EQ(book.pages, 2u);
  uint64_t bytes = 0;
  for (PageId id : {10, 11}) {
    std::string text;
    ASSERT_EQ(source->getPage("ty-pcBook1", id, text), 0u);
    bytes += text.size();
  }
  EXPECT_EQ(book.bytes, bytes);
  EXPECT_EQ(book.longestId, 11);
}

// A book that cannot be read stops the plan with the store's code, naming
// the book; the books planned before it are kept.
TEST(PlanOfTables, AReadThatFailsNamesTheBookAndKeepsTheBooksBefore) {
  struct Case {
    const char* what;
    FaultEnv::Op op;
    const char* path;
    uint32_t code;
    PageId page;
  };
  // The 2.0 store's codes: 5009 a memo that cannot be read, 5003 a table
  // that cannot be opened.
  const Case cases[] = {
      {"the second book's memo file", FaultEnv::Op::kUpdateRead, "ty-pcBook2.dbt", 5009, kNoPage},
      {"the second book's table", FaultEnv::Op::kUpdateRead, "ty-pcBook2.dbf", 5003, kNoPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::MemoryEnv memory;
    writeTables(memory, kTwoBooks);
    FaultEnv env(memory);
    std::unique_ptr<DataSource> source = open20(env, kFolder20);
    ASSERT_NE(source, nullptr);
    env.failPath(c.op, c.path, platform::OsResult::kIoError);
    ConversionPlan plan;
    Failure where;
    EXPECT_EQ(planConversion(*source, plan, where), c.code);
    EXPECT_EQ(where.book, "ty-pcBook2");
    EXPECT_EQ(where.page, c.page);
    ASSERT_EQ(plan.books.size(), 1u);
    EXPECT_EQ(plan.books[0].id, "ty-pcBook1");
  }
}

// The 2.0 tables of kTwoBooks on disk below dir, with one damage made.
std::string damagedOnDisk(const testing_support::TempFolder& dir, const damaged_folder::Spec& damage) {
  palm_sample::Sample sample;
  std::string error;
  EXPECT_TRUE(palm_sample::parse(kTwoBooks, sample, error)) << error;
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
  EXPECT_EQ(palm_sample::write(Env::system(), *engine, sample, dir / "palm"), 0u);
  const std::string folder20 = dir / "palm/Ann/tessary";
  EXPECT_EQ(damaged_folder::apply(folder20, damage), "");
  return folder20;
}

// A page whose text cannot be read stops the plan there, naming the book
// and the page.
TEST(PlanOfTables, APageThatCannotBeReadNamesTheBookAndThePage) {
  testing_support::TempFolder dir;
  const std::string folder20 = damagedOnDisk(
      dir, damaged_folder::Spec{damaged_folder::Damage::kPointerPastEnd, "ty-pcBook2", 10, 0, ""});
  platform::MemoryEnv readOnly(Env::system());
  std::unique_ptr<DataSource> source = open20(readOnly, folder20);
  ASSERT_NE(source, nullptr);
  ConversionPlan plan;
  Failure where;
  EXPECT_EQ(planConversion(*source, plan, where), 5009u);
  EXPECT_EQ(where.book, "ty-pcBook2");
  EXPECT_EQ(where.page, 10);
  ASSERT_EQ(plan.books.size(), 1u);
}

// A map the book's memo file cannot take is noted with its code and why,
// and planning goes on with the other books.
TEST(PlanOfTables, AMapThatCannotBeWrittenIsNotedAndPlanningGoesOn) {
  testing_support::TempFolder dir;
  const std::string folder20 = damagedOnDisk(
      dir, damaged_folder::Spec{damaged_folder::Damage::kNextFreePastEnd, "ty-pcBook1", 0, 0x7FFFFF7F, ""});
  platform::MemoryEnv readOnly(Env::system());
  std::unique_ptr<DataSource> source = open20(readOnly, folder20);
  ASSERT_NE(source, nullptr);
  ConversionPlan plan;
  Failure where;
  ASSERT_EQ(planConversion(*source, plan, where), 0u);
  EXPECT_EQ(plan.unwritable.code, 5012u);
  EXPECT_EQ(plan.unwritable.book, "ty-pcBook1");
  EXPECT_NE(plan.unwritable.what.find("next free block 2147483519 lies past the end of the file"),
            std::string::npos)
      << plan.unwritable.what;
  ASSERT_EQ(plan.books.size(), 2u);
  EXPECT_EQ(plan.books[0].pages, 4u);
  EXPECT_EQ(plan.books[1].pages, 1u);
  EXPECT_FALSE(plan.repairs.empty());
}

}  // namespace
