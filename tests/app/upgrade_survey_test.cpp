// The survey: the samples' survey as text and JSON against the expected files
// in tests/fixtures/survey, proof that surveying changes no byte and makes no
// changing call, agreement with what a conversion then copies, a table of
// made-up 2.0 books (left-out pages, map changes, encrypted books, users that
// cannot be read), and the two text escapers.
#include "app/upgrade_survey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "app/upgrade_driver.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"
#include "platform/table_engine.h"
#include "tests/support/fault_env.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "tools/palm_sample.h"
#include "wiki/datasource_new/advantage_datasource.h"
#include "wiki/datasource_new/data_locations.h"
#include "wiki/datasource_new/utils.h"

namespace {

namespace fs = std::filesystem;
using platform::Env;
using testing_support::FaultEnv;
using testing_support::TempFolder;

// Every entry under root: relative path -> kind and, for files, bytes.
std::map<std::string, std::string> treeSnapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    // A link is tested for before a folder because is_directory() follows links: a link to a
    // folder would otherwise be recorded as "folder", and swapping the one for the other would go
    // unseen. The iterator does not descend into linked folders by default, so what a link points
    // to enters the map as the target path alone.
    if (entry.is_symlink()) {
      out[relative] = "link " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[relative] = "folder";
    } else {
      // The kind stands before the bytes, so an empty file ("file ") cannot compare equal to a
      // folder or a link. Times and permissions are not recorded: a file rewritten with the same
      // bytes leaves the snapshot unchanged.
      out[relative] = "file " + testing_support::readFileBytes(entry.path().string());
    }
  }
  return out;
}

// The search goes on after the inserted text, not at its start. That matters where the replacement
// contains what is searched for: turning one backslash into two would otherwise find its own
// output for ever. `from` must not be empty, since an empty string is found at every position and
// the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A fixture written with "/" in its paths (its only "/" characters) in the
// system's own form, as text or inside JSON strings (where "\\" is escaped).
std::string inSystemForm(const std::string& fixture, bool json) {
  if (platform::paths::kSeparator == '/') return fixture;
  // The first literal is two backslashes, the second one. "@PALM@/Ann" in a fixture thus becomes
  // "@PALM@\\Ann" for JSON, where a backslash must be escaped, and "@PALM@\Ann" for plain text. A
  // "/" that is not a path separator would be changed as well, so fixtures must stay free of them.
  return replaceAll(fixture, "/", json ? "\\\\" : "\\");
}
// A path as the survey's JSON writes it.
std::string jsonPath(const std::string& path) { return replaceAll(shownPath(path), "\\", "\\\\"); }

// The calls that change something on disk: a survey makes none of them.
constexpr FaultEnv::Op kChangingOps[] = {
    FaultEnv::Op::kSetCurrentFolder, FaultEnv::Op::kMakeFolder,  FaultEnv::Op::kRemoveFolder,
    FaultEnv::Op::kRemoveFile,       FaultEnv::Op::kWriteFile,   FaultEnv::Op::kRenameFile,
    FaultEnv::Op::kOpenForUpdate,    FaultEnv::Op::kUpdateWrite, FaultEnv::Op::kUpdateSync,
    FaultEnv::Op::kSyncTree,
};

// Works on a scratch copy of the sample Palm folder, copied anew before each test, since
// googletest makes a new fixture object for every one. Tests may therefore convert the data in
// place without touching the samples or one another.
class SurveyOfTheSamples : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::copyTree(std::string(TESSARY_SAMPLES) + "/palm", palm()); }
  std::string palm() const { return dir_ / "palm"; }

  Survey survey(Env& env) {
    // The user directory is built on the same env as the survey, so with a counting env the calls
    // made while listing users are counted together with those made while reading tables.
    platform::FolderPalmUserDirectory users(env, palm());
    return surveyAllUsers(env, users, palm());
  }

  // Surveys through a counting layer; expects no changing call and the
  // whole scratch tree as it was.
  Survey surveyChangingNothing() {
    // Both snapshots are taken with std::filesystem directly and not through the counting layer,
    // so the test's own reads do not show up in the counts.
    const auto before = treeSnapshot(dir_.path());
    FaultEnv counting(Env::system());
    Survey result = survey(counting);
    // The two checks cover each other. The counts catch a write that puts back identical bytes,
    // which a snapshot cannot show; the snapshot catches a change that did not go through the env.
    // They are EXPECT and not ASSERT because a fatal assertion needs a function that returns void,
    // and this one returns the survey.
    for (FaultEnv::Op op : kChangingOps) {
      EXPECT_EQ(counting.calls(op), 0) << "operation " << static_cast<int>(op);
    }
    // Comparing inside EXPECT_TRUE keeps a failure short: EXPECT_EQ would print both maps, with
    // the bytes of every file in them.
    EXPECT_TRUE(before == treeSnapshot(dir_.path())) << "the survey changed the tree";
    return result;
  }

  // The Palm folder and, in the tests that convert, the "data" folder both lie below this one, so
  // a snapshot of its path covers the 2.0 data and the converted libraries together.
  TempFolder dir_;
};

TEST_F(SurveyOfTheSamples, ReadsAsTheExpectedTextAndJson) {
  const Survey result = surveyChangingNothing();
  std::string text;
  std::string json;
  ASSERT_TRUE(testing_support::readFixture(testing_support::fixturePath("survey/samples.txt"), text));
  ASSERT_TRUE(testing_support::readFixture(testing_support::fixturePath("survey/samples.json"), json));
  // The scratch folder's path differs from run to run, so it is replaced by the placeholder the
  // fixtures use. In the JSON the same path appears with its backslashes doubled, which is why the
  // next comparison searches for jsonPath() instead of shownPath().
  EXPECT_EQ(replaceAll(surveyText(result), shownPath(palm()), "@PALM@"), inSystemForm(text, false));
  EXPECT_EQ(replaceAll(surveyJson(result), jsonPath(palm()), "@PALM@"), inSystemForm(json, true));
  EXPECT_FALSE(result.anyUnreadable());
}

TEST_F(SurveyOfTheSamples, ChangesNothingAfterAConversionLeftIndexFilesAndABackup) {
  // A converted folder holds the scratch index files and a backup folder;
  // the 2.0 store would rewrite the index files on opening the tables.
  testing_support::ScriptedUserInterface ui({"1", "yes", "2", "no"});
  DataLocations locations;
  locations.setApplicationDataFolderOverride(dir_ / "data");
  platform::FolderPalmUserDirectory users(Env::system(), palm());
  UpgradeDriver driver(Env::system(), users, ui, locations);
  driver.run();
  ASSERT_FALSE(driver.anyErrorBox());
  // This checks the precondition of the test: without an index file left behind by the conversion,
  // the survey below would have nothing of the kind to disturb, and the test would pass without
  // showing anything.
  ASSERT_TRUE(fs::exists(palm() + "/Alice Baker/tessary/index0.ntx"));

  const Survey result = surveyChangingNothing();
  ASSERT_EQ(result.users.size(), 2u);
  EXPECT_FALSE(result.anyUnreadable());
}

TEST_F(SurveyOfTheSamples, AgreesWithWhatTheConversionCopies) {
  // The survey has to come before the conversion, which works on the same folder and leaves files
  // in it. Surveyed afterwards, the data would no longer be what the conversion had read.
  const Survey result = surveyChangingNothing();
  // The answers pick user 1, agree to convert another, pick user 2 and then stop, so both sample
  // users are converted in the order in which the survey lists them. The comparison by index below
  // depends on that order.
  testing_support::ScriptedUserInterface ui({"1", "yes", "2", "no"});
  DataLocations locations;
  locations.setApplicationDataFolderOverride(dir_ / "data");
  platform::FolderPalmUserDirectory users(Env::system(), palm());
  UpgradeDriver driver(Env::system(), users, ui, locations);
  driver.run();
  std::vector<std::string> summaries;
  for (const testing_support::UiEvent& event : ui.events()) {
    if (event.kind == testing_support::UiEvent::kSummary) summaries.push_back(event.text);
  }
  // Fatal, because the loop indexes result.users by the position of a summary and would read past
  // the end if there were more summaries than users.
  ASSERT_EQ(summaries.size(), result.users.size());
  for (size_t i = 0; i < summaries.size(); ++i) {
    const SurveyUser& user = result.users[i];
    const std::string expected = "Converted " + std::to_string(user.plan.books.size()) + " books, " +
                                 std::to_string(user.pages()) + " pages (" + std::to_string(user.bytes()) +
                                 " bytes) into ";
    // rfind() with position 0 can match at the very start only, so this is a "starts with" test.
    // The destination path that follows "into " is left out of the comparison.
    EXPECT_EQ(summaries[i].rfind(expected, 0), 0u) << summaries[i] << "\nexpected to start with " << expected;
  }
}

// ---- Made-up 2.0 data -------------------------------------------------------

palm_sample::Page page(int32_t id, const std::string& name, bool mapped = true,
                       std::vector<std::string> lines = {"text"}) {
  // Builds a page whose text is its name line followed by `lines`; page(10, "Home") reads
  // "Home\ntext". With mapped false the page is still stored, but the map written for the book
  // does not name it. An empty name with no lines gives a page without any text of its own.
  palm_sample::Page p;
  p.id = id;
  p.name = name;
  p.mapped = mapped;
  p.lines = std::move(lines);
  return p;
}

// Both lists are compared as whole vectors, so a case fixes the order of the findings as well as
// their content. `pages` counts the pages that would be copied, not those stored.
struct FindingsCase {
  const char* name;
  palm_sample::Book book;
  std::string mapOverride;  // stored as the book's page map when not empty
  // Expected, as "id" lists and texts.
  uint32_t pages;
  std::vector<std::string> leftOut;  // "id name reason [kept]"
  std::vector<std::string> changes;  // "kind name old new"
  bool encrypted;
};

std::string describe(const LeftOutPage& p) {
  // Indexed by the enum's numeric value, so the texts must stand in the order of LeftOutReason; a
  // reason added there needs a text here, or the lookup runs past the array. An empty name leaves
  // two spaces in a row, hence "12  empty-name" in the table.
  const char* reasons[] = {"not-in-map", "empty-name", "duplicate-name"};
  std::string out = std::to_string(p.id) + " " + p.name + " " + reasons[static_cast<int>(p.reason)];
  if (p.reason == LeftOutReason::kDuplicateName) out += " " + std::to_string(p.keptPage);
  return out;
}

std::string describe(const MapChange& c) {
  // Same rule as for the reasons: the order must follow the values of MapChange's kind. A dropped
  // name has no new page, so its text ends with the old id ("dropped Lost 15"), while the others
  // add the new one ("repointed Home 10 12").
  const char* kinds[] = {"dropped", "repointed", "repeated"};
  std::string out = std::string(kinds[c.kind]) + " " + c.name + " " + std::to_string(c.oldId);
  if (c.kind != MapChange::kNameDropped) out += " " + std::to_string(c.newId);
  return out;
}

TEST(SurveyFindings, LeftOutPagesMapChangesAndEncryptedBooks) {
  // In the "held by two pages" case three pages are stored and the map leads Home to 10. The
  // survey moves Home to 12, so 10 is left out and 12 and 11 remain: 2 pages. In the "listed
  // twice" case Lost has no page 15 and is dropped, and the second Notes line is a repeat; neither
  // costs a page, so the count is again 2.
  const std::vector<FindingsCase> cases = {
      {"a clean book", {"b1", "Clean", false, {page(10, "Home"), page(11, "Notes")}}, "", 2, {}, {}, false},
      {"a page the map does not list, and one with an empty name line",
       {"b1", "Drafts", false, {page(10, "Home"), page(11, "Draft", false), page(12, "", false, {})}},
       "",
       1,
       {"11 Draft not-in-map", "12  empty-name"},
       {},
       false},
      {"a name held by two pages: the map keeps the later one and moves there",
       {"b1", "Twice", false, {page(10, "Home"), page(11, "Notes"), page(12, "Home", false)}},
       "",
       2,
       {"10 Home duplicate-name 12"},
       {"repointed Home 10 12"},
       false},
      {"a name whose page is gone, and a name listed twice",
       {"b1", "Gone", false, {page(10, "Home"), page(11, "Notes")}},
       "Home\n10\nLost\n15\nNotes\n11\nNotes\n11\n",
       2,
       {},
       {"dropped Lost 15", "repeated Notes 11 11"},
       false},
      {"an encrypted book is still surveyed",
       {"b1", "Secret", true, {page(10, "Home")}},
       "",
       1,
       {},
       {},
       true},
  };
  for (const FindingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    palm_sample::Sample sample;
    sample.users.push_back(palm_sample::User{"Ann", {c.book}});
    std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
    ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample, dir.path()), 0u);
    // The engine that wrote the tables is destroyed before the store or the survey opens the same
    // files, so two owners never have them open at once.
    engine.reset();
    // write() has already stored a map made from the pages' `mapped` flags. A case that needs a
    // map those flags cannot express, such as a name without a page, replaces it here through the
    // 2.0 store, which has to be initialised first.
    if (!c.mapOverride.empty()) {
      AdvantageDataSource store(Env::system(), dir / "Ann/tessary", 0, false, 0);
      ASSERT_EQ(store.fullyInitialise(false), 0u);
      ASSERT_EQ(store.setPageMap(c.book.id, c.mapOverride), 0u);
    }
    // Taken after the map is replaced and the store's block has ended: opening and writing through
    // the store changes files, and those changes belong to the setup, not to the survey under
    // test.
    const auto before = treeSnapshot(dir.path());

    platform::FolderPalmUserDirectory users(Env::system(), dir.path());
    SurveyUser user;
    ASSERT_EQ(surveyUser(Env::system(), users, "Ann", user), 0u);
    EXPECT_TRUE(before == treeSnapshot(dir.path()));
    ASSERT_EQ(user.plan.books.size(), 1u);
    const BookPlan& book = user.plan.books[0];
    EXPECT_EQ(book.id, c.book.id);
    EXPECT_EQ(book.title, c.book.title);
    EXPECT_EQ(book.pages, c.pages);
    EXPECT_EQ(book.encrypted, c.encrypted);
    // Encryption is the one thing in this table that blocks a user, so blocked() has to follow it
    // exactly. Left-out pages and map changes alone must not block.
    EXPECT_EQ(user.blocked(), c.encrypted);
    EXPECT_FALSE(book.mapKept);
    std::vector<std::string> leftOut;
    for (const LeftOutPage& p : book.leftOut) leftOut.push_back(describe(p));
    EXPECT_EQ(leftOut, c.leftOut);
    std::vector<std::string> changes;
    for (const MapChange& m : book.changes) changes.push_back(describe(m));
    EXPECT_EQ(changes, c.changes);
  }
}

TEST(SurveyFindings, TheLongestPageAndTheBytesAreThoseOfTheCopiedPages) {
  TempFolder dir;
  palm_sample::Sample sample;
  palm_sample::Page big = page(12, "Big");
  // fillTo sets the size of the stored text, so the expected sizes below can be stated as plain
  // numbers plus the date line.
  big.fillTo = 5000;
  palm_sample::Page bigger = page(13, "Bigger", false);
  bigger.fillTo = 9000;  // left out: it does not count
  sample.users.push_back(palm_sample::User{"Ann", {{"b1", "Sizes", false, {page(10, "Home"), big, bigger}}}});
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
  ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample, dir.path()), 0u);
  engine.reset();

  platform::FolderPalmUserDirectory users(Env::system(), dir.path());
  SurveyUser user;
  ASSERT_EQ(surveyUser(Env::system(), users, "Ann", user), 0u);
  ASSERT_EQ(user.plan.books.size(), 1u);
  const BookPlan& book = user.plan.books[0];
  EXPECT_EQ(book.longestId, 12);
  EXPECT_EQ(book.longestName, "Big");
  // A page reads as its stored text plus the made-up date line.
  const uint64_t dateLine = std::string("\n20261215103000,Tessary 2-0-x").size();
  EXPECT_EQ(book.longestBytes, 5000 + dateLine);
  // Worked through: the date line is 29 bytes (a newline, 14 digits, a comma and 13 characters).
  // Big reads as 5000 + 29 = 5029 bytes and Home as 9 + 29 = 38, so the book has 5067. Bigger
  // would be the longest at 9029, but it is left out and appears in leftOut with that size
  // instead.
  EXPECT_EQ(book.bytes, book.longestBytes + std::string("Home\ntext").size() + dateLine);
  ASSERT_EQ(book.leftOut.size(), 1u);
  EXPECT_EQ(book.leftOut[0].bytes, 9000 + dateLine);
}

// A page the conversion leaves out is not converted at all: it is listed as
// left out, with all its bytes, and not as cut short, as the report lists it.
TEST(SurveyFindings, EachCopiedPageCutAtANulIsListedWithTheBytesDropped) {
  TempFolder dir;
  palm_sample::Sample sample;
  // The length is given because the text begins with a NUL: built from the bare literal, the
  // string would be empty. It is 11 bytes, the NUL and the ten characters of "lost words".
  const std::string tail("\0lost words", 11);
  palm_sample::Page cut = page(11, "Cut", true, {"kept" + tail + tail});
  palm_sample::Page hidden = page(12, "Hidden", false, {"x" + tail});  // left out, cut too
  sample.users.push_back(palm_sample::User{"Ann", {{"b1", "Cuts", false, {page(10, "Home"), cut, hidden}}}});
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
  ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample, dir.path()), 0u);
  engine.reset();

  platform::FolderPalmUserDirectory users(Env::system(), dir.path());
  SurveyUser user;
  ASSERT_EQ(surveyUser(Env::system(), users, "Ann", user), 0u);
  ASSERT_EQ(user.plan.books.size(), 1u);
  const BookPlan& book = user.plan.books[0];
  ASSERT_EQ(book.cut.size(), 1u);
  // The page is cut at its first NUL, so both tails are lost, 2 x 11 = 22 bytes. The second NUL is
  // merely one of the dropped bytes and makes no second entry, and the date line a page reads with
  // is not counted among them.
  EXPECT_EQ(std::make_tuple(book.cut[0].id, book.cut[0].name, book.cut[0].dropped),
            std::make_tuple(PageId{11}, std::string("Cut"), uint64_t{22}));
  ASSERT_EQ(book.leftOut.size(), 1u);
  EXPECT_EQ(std::make_tuple(book.leftOut[0].id, book.leftOut[0].name, book.leftOut[0].reason),
            std::make_tuple(PageId{12}, std::string("Hidden"), LeftOutReason::kNotInMap));
  // The text and JSON writers take a whole survey, so the single user is wrapped in one with its
  // other fields at their defaults. The checks look for fragments and do not depend on the
  // heading.
  Survey survey;
  survey.users.push_back(user);
  EXPECT_NE(
      surveyText(survey).find("    Cut short: page 11 \"Cut\" ends at a NUL byte; the 22 bytes from it on "
                              "are not converted\n"),
      std::string::npos)
      << surveyText(survey);
  EXPECT_NE(surveyJson(survey).find("\"cutAtNul\": [\n"), std::string::npos) << surveyJson(survey);
  EXPECT_NE(surveyJson(survey).find("\"droppedBytes\": 22"), std::string::npos);
}

TEST(SurveyFindings, AMapTheRepairWouldMakeTooLongStaysAndIsSaidSo) {
  // The old map names 300 pages of 100-byte names with short ids; the pages
  // have nine-digit ids, so the repaired map would pass the size limit and
  // the book keeps its map. The pages it names under other ids are left out.
  TempFolder dir;
  palm_sample::Book book{"b1", "Long", false, {}};
  std::string oldMap;
  for (int i = 0; i < 300; ++i) {
    std::string name = "Page " + std::to_string(1000 + i);
    // The number comes before the padding, so the 300 names stay distinct at exactly 100 bytes
    // each.
    name.resize(100, 'x');
    book.pages.push_back(page(100000000 + i, name, false));
    // Old ids run from 10 to 309, and no page has one of them; Home's 500 lies outside that range
    // on purpose of the test, as it must be the one entry that leads to a page.
    oldMap += name + "\n" + std::to_string(10 + i) + "\n";
  }
  book.pages.push_back(page(500, "Home", false));
  oldMap = "Home\n500\n" + oldMap;
  // The limit has to lie between two sizes. The old map has 300 x 102 bytes of names and newlines,
  // 810 digits and 9 bytes for Home, 31419 in all. Repaired, each of the 300 entries would take
  // 100 + 1 + 9 + 1 = 111 bytes, 33309 with Home. Changing the count, the name length or the ids
  // moves both figures, and this assertion guards the lower one alone.
  ASSERT_LT(oldMap.size(), kPageMapSizeLimit);
  palm_sample::Sample sample;
  sample.users.push_back(palm_sample::User{"Ann", {book}});
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
  ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample, dir.path()), 0u);
  engine.reset();
  {
    AdvantageDataSource store(Env::system(), dir / "Ann/tessary", 0, false, 0);
    ASSERT_EQ(store.fullyInitialise(false), 0u);
    ASSERT_EQ(store.setPageMap("b1", oldMap), 0u);
  }

  platform::FolderPalmUserDirectory users(Env::system(), dir.path());
  SurveyUser user;
  ASSERT_EQ(surveyUser(Env::system(), users, "Ann", user), 0u);
  ASSERT_EQ(user.plan.books.size(), 1u);
  const BookPlan& surveyed = user.plan.books[0];
  EXPECT_TRUE(surveyed.mapKept);
  EXPECT_TRUE(surveyed.changes.empty());
  // With its map kept, the book reaches Home alone. The other 300 pages count as not in the map
  // although their names are listed, because the ids beside those names lead nowhere. The changes
  // stay empty, as no repair would be made.
  EXPECT_EQ(surveyed.pages, 1u);
  EXPECT_EQ(surveyed.longestId, 500);
  ASSERT_EQ(surveyed.leftOut.size(), 300u);
  for (const LeftOutPage& p : surveyed.leftOut) EXPECT_EQ(p.reason, LeftOutReason::kNotInMap) << p.id;
  Survey survey;
  survey.users.push_back(user);
  EXPECT_NE(surveyText(survey).find(
                "    Map repair: none, the repaired map would be too long; the map stays as it is\n"),
            std::string::npos);
  EXPECT_NE(surveyJson(survey).find("\"mapKept\": true"), std::string::npos);
}

TEST(SurveyOfUnreadableUsers, NamesTheUserCodeAndPlaceAndGoesOnWithTheOthers) {
  TempFolder dir;
  palm_sample::Sample sample;
  palm_sample::Page big = page(11, "Big");
  big.fillTo = 4000;
  sample.users.push_back(palm_sample::User{"Bea", {{"b1", "Damaged", false, {page(10, "Home"), big}}}});
  sample.users.push_back(palm_sample::User{"Cal", {{"b1", "Fine", false, {page(10, "Home")}}}});
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
  ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample, dir.path()), 0u);
  engine.reset();
  // Ann has a "tessary" folder without tables; Bea's memo file is cut short
  // inside the last page's memo.
  fs::create_directories(dir / "Ann/tessary");
  const std::string memo = dir / "Bea/tessary/b1.dbt";
  // The cut relies on Big's memo being the last in the file and longer than the 1000 bytes
  // removed. Page 10 then stays whole, and the error can name page 11. With a smaller fillTo the
  // cut could reach back into another memo and change the page reported.
  fs::resize_file(memo, fs::file_size(memo) - 1000);
  const auto before = treeSnapshot(dir.path());

  platform::FolderPalmUserDirectory users(Env::system(), dir.path());
  const Survey result = surveyAllUsers(Env::system(), users, dir.path());
  EXPECT_TRUE(before == treeSnapshot(dir.path()));
  ASSERT_EQ(result.users.size(), 3u);
  EXPECT_TRUE(result.anyUnreadable());

  struct Expected {
    const char* name;
    uint32_t error;
    const char* book;
    PageId page;
    size_t books;
  };
  // An empty book and page -1 mean that the failure belongs to no book, as with missing tables, or
  // that there was none. Bea expects 0 books although page 10 of hers can be read: a user that
  // fails part of the way gets no partial plan.
  const Expected expected[] = {
      {"Ann", RC_STORAGE_MISSING, "", -1, 0},
      {"Bea", RC_MEMO_READ, "b1", 11, 0},
      {"Cal", 0, "", -1, 1},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(result.users[i].name, expected[i].name);
    EXPECT_EQ(result.users[i].error.code, expected[i].error);
    EXPECT_EQ(result.users[i].error.book, expected[i].book);
    EXPECT_EQ(result.users[i].error.page, expected[i].page);
    EXPECT_EQ(result.users[i].plan.books.size(), expected[i].books);
  }
  const std::string text = surveyText(result);
  EXPECT_NE(text.find("Palm user \"Ann\", 2.0 data in " + shownPath(dir.path() + "/Ann/tessary") +
                      "\n  Could not be read: error 12 opening the 2.0 tables.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  Could not be read: error 5009 in book \"b1\", page 11.\n"), std::string::npos)
      << text;
  const std::string json = surveyJson(result);
  EXPECT_NE(
      json.find("\"error\": {\n        \"code\": 5009,\n        \"book\": \"b1\",\n        \"page\": 11\n"),
      std::string::npos)
      << json;
}

TEST(SurveyWording, EveryKindOfFindingAsTextAndJson) {
  // One user with every finding, whose texts need escaping, and one that
  // cannot be read; compared with tests/fixtures/survey/findings.*.
  TempFolder dir;
  palm_sample::Sample sample;
  palm_sample::Book twice{"b1",
                          "Twice",
                          false,
                          {page(10, "Home"), page(11, "Notes"), page(12, "Home", false),
                           page(13, "Draft", false), page(14, "", false, {})}};
  // The title holds a byte above 0x7F and quotation marks, and the page name a tab, so one book
  // brings out the different escapes of text and JSON. The space after \xe9 also ends the hex
  // escape, which would otherwise take in following hex digits.
  palm_sample::Book secret{"b2", "Secret \xe9 \"q\"", true, {page(10, "Tab\there")}};
  sample.users.push_back(palm_sample::User{"Ann", {twice, secret}});
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
  ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample, dir / "palm"), 0u);
  engine.reset();
  {
    AdvantageDataSource store(Env::system(), dir / "palm/Ann/tessary", 0, false, 0);
    ASSERT_EQ(store.fullyInitialise(false), 0u);
    // Together with the five pages, this map yields each kind once: Home is repointed from 10 to
    // 12, Lost is dropped, and the second Notes is a repeat. Of the pages, 10 is left out as a
    // duplicate, 13 as not in the map and 14 for its empty name.
    ASSERT_EQ(store.setPageMap("b1", "Home\n10\nLost\n15\nNotes\n11\nNotes\n11\n"), 0u);
  }
  fs::create_directories(dir / "palm/Bea/tessary");

  platform::FolderPalmUserDirectory users(Env::system(), dir / "palm");
  const Survey result = surveyAllUsers(Env::system(), users, dir / "palm");
  std::string text;
  std::string json;
  ASSERT_TRUE(testing_support::readFixture(testing_support::fixturePath("survey/findings.txt"), text));
  ASSERT_TRUE(testing_support::readFixture(testing_support::fixturePath("survey/findings.json"), json));
  EXPECT_EQ(replaceAll(surveyText(result), shownPath(dir / "palm"), "@PALM@"), inSystemForm(text, false));
  EXPECT_EQ(replaceAll(surveyJson(result), jsonPath(dir / "palm"), "@PALM@"), inSystemForm(json, true));
}

// ---- The survey and the report of the same data ---------------------------

// The lines of text under the heading that starts with `heading` up to the
// next empty line, and the count after the heading's ": " (0, none, when the
// heading is missing).
std::vector<std::string> section(const std::string& text, const std::string& heading, size_t& count) {
  // The newline put before the heading makes it match at the start of a line, so the heading
  // cannot be the first line of the text. Each line read, the last included, must end in a
  // newline, because the position always moves to just past one.
  std::vector<std::string> lines;
  count = 0;
  size_t at = text.find("\n" + heading);
  if (at == std::string::npos) return lines;
  at += 1 + heading.size();
  // stoul() reads the digits and stops at the first other character, so words after the count do
  // no harm. A heading that is there but has no number makes it throw, which fails the test.
  count = std::stoul(text.substr(at));
  at = text.find('\n', at) + 1;
  while (at < text.size() && text[at] != '\n') {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// "book ID page P" of a line "  book "ID", page P ...".
std::string bookAndPage(const std::string& line) {
  // The quotation marks are captured with the id, so the result, such as "b1" 11 with the quotes,
  // compares directly with quotedText(id) and the page number. A line of another form comes back
  // with "?" in front; it matches no expectation and shows up in the failure message.
  std::smatch m;
  return std::regex_search(line, m, std::regex("^  book (\"[^\"]*\"), page ([0-9]+) "))
             ? m[1].str() + " " + m[2].str()
             : "?" + line;
}

// "book ID name NAME" of a repair line "  book "ID": "NAME" ...".
std::string bookAndName(const std::string& line) {
  std::smatch m;
  // The name may itself hold escaped characters. The pattern takes a backslash together with the
  // character after it, so an escaped quotation mark inside a name does not end the match early.
  return std::regex_search(line, m, std::regex("^  book (\"[^\"]*\"): (\"(\\\\.|[^\"\\\\])*\")"))
             ? m[1].str() + " " + m[2].str()
             : "?" + line;
}

// Surveys the Palm folder, converts every user in it, and checks that each
// user's report says of the pages left out, the pages cut at a NUL, the map
// repairs and the books what the survey said.
void expectTheReportsSayWhatTheSurveySaid(const TempFolder& dir, const std::vector<std::string>& script) {
  platform::FolderPalmUserDirectory surveyed(Env::system(), dir / "palm");
  // Surveyed first, because the conversion makes its page-map repairs in the 2.0 data itself. A
  // survey taken afterwards would find the maps already repaired and have no changes to compare
  // with the report.
  const Survey survey = surveyAllUsers(Env::system(), surveyed, dir / "palm");
  ASSERT_FALSE(survey.anyUnreadable());
  testing_support::ScriptedUserInterface ui(script);
  DataLocations locations;
  locations.setApplicationDataFolderOverride(dir / "data");
  platform::FolderPalmUserDirectory users(Env::system(), dir / "palm");
  UpgradeDriver driver(Env::system(), users, ui, locations);
  driver.run();
  ASSERT_FALSE(driver.anyErrorBox());
  for (const SurveyUser& user : survey.users) {
    SCOPED_TRACE(user.name);
    // Line ends are brought to "\n" before the report is searched, since section() and the
    // patterns look for bare newlines.
    const std::string report = replaceAll(
        testing_support::readFileBytes(dir / ("data/tessary/" + user.name + "/upgrade-report.txt")), "\r\n",
        "\n");
    std::vector<std::string> leftOut, cut, changes;
    size_t changeCount = 0;
    for (const auto& book : user.plan.books) {
      for (const auto& page : book.leftOut)
        leftOut.push_back(quotedText(book.id) + " " + std::to_string(page.id));
      for (const auto& page : book.cut) cut.push_back(quotedText(book.id) + " " + std::to_string(page.id));
      for (const auto& change : book.changes)
        changes.push_back(quotedText(book.id) + " " + quotedText(change.name));
      changeCount += book.changes.size();
    }
    size_t count = 0;
    std::vector<std::string> told;
    // The number in the heading and the lines below it are checked separately, so a report whose
    // count disagrees with its own list fails too. When nothing was found the heading may be
    // missing: section() then gives 0 and no lines, which is what the survey's empty list expects.
    for (const std::string& line : section(report, "Pages left out: ", count))
      told.push_back(bookAndPage(line));
    EXPECT_EQ(count, leftOut.size()) << report;
    EXPECT_EQ(told, leftOut) << report;
    told.clear();
    for (const std::string& line : section(report, "Pages cut short at a NUL byte: ", count))
      told.push_back(bookAndPage(line));
    EXPECT_EQ(count, cut.size()) << report;
    EXPECT_EQ(told, cut) << report;
    told.clear();
    for (const std::string& line : section(report, "Page-map repairs made in the 2.0 data: ", count))
      told.push_back(bookAndName(line));
    EXPECT_EQ(count, changeCount) << report;
    EXPECT_EQ(told, changes) << report;
    EXPECT_NE(
        report.find("\nBooks: " + std::to_string(user.plan.books.size()) + " books, " +
                    std::to_string(user.pages()) + " pages, " + std::to_string(user.bytes()) + " bytes\n"),
        std::string::npos)
        << report;
  }
}

TEST(SurveyAndReport, SayTheSameOfTheSamples) {
  TempFolder dir;
  testing_support::copyTree(std::string(TESSARY_SAMPLES) + "/palm", dir / "palm");
  expectTheReportsSayWhatTheSurveySaid(dir, {"1", "yes", "2", "no"});
}

// The books of the findings fixture that convert (every kind of left-out
// page and map change), a map that names one name for two pages, and pages
// cut at a NUL, copied and left out.
TEST(SurveyAndReport, SayTheSameOfEveryKindOfFinding) {
  TempFolder dir;
  const std::string tail("\0lost words", 11);
  palm_sample::Sample sample;
  sample.users.push_back(
      palm_sample::User{"Ann",
                        {{"b1",
                          "Twice",
                          false,
                          {page(10, "Home"), page(11, "Notes"), page(12, "Home", false),
                           page(13, "Draft", false), page(14, "", false, {})}},
                         {"b2", "Pair", false, {page(10, "A"), page(11, "A", false), page(12, "B")}},
                         {"b3",
                          "Cuts",
                          false,
                          {page(10, "Home"), page(11, "Cut", true, {"kept" + tail}),
                           page(12, "Hidden", false, {"x" + tail})}}}});
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
  ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample, dir / "palm"), 0u);
  engine.reset();
  {
    AdvantageDataSource store(Env::system(), dir / "palm/Ann/tessary", 0, false, 0);
    ASSERT_EQ(store.fullyInitialise(false), 0u);
    ASSERT_EQ(store.setPageMap("b1", "Home\n10\nLost\n15\nNotes\n11\nNotes\n11\n"), 0u);
    // In b2 the name A stands twice with different ids, 10 and 11, and both pages exist and bear
    // that name, unlike the plain repeat of Notes in b1. No outcome is written down here; the test
    // demands that survey and report agree on one.
    ASSERT_EQ(store.setPageMap("b2", "A\n10\nA\n11\nB\n12\n"), 0u);
  }
  expectTheReportsSayWhatTheSurveySaid(dir, {});
}

// ---- Escapers ---------------------------------------------------------------

struct EscapeCase {
  const char* name;
  std::string in;
  std::string json;
  std::string quoted;
};

TEST(TextEscapers, JsonStringAndQuotedText) {
  const std::vector<EscapeCase> cases = {
      {"plain", "Lemon Cake", "\"Lemon Cake\"", "\"Lemon Cake\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\"\\x08\\x0C\\x0A\\x0D\\x09\""},
      {"other control bytes and DEL", std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\"",
       "\"\\x00\\x01\\x1F\\x7F\""},
      {"bytes from 0x80 as Latin-1", "Caf\xe9 \x80\xff", "\"Caf\\u00e9 \\u0080\\u00ff\"",
       "\"Caf\xe9 \x80\xff\""},
      {"empty", "", "\"\"", "\"\""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonString(c.in), c.json);
    EXPECT_EQ(quotedText(c.in), c.quoted);
  }
}

TEST(TextEscapers, EveryByteComesBackFromItsJsonEscape) {
  // Decodes the escapes jsonString writes and checks the round trip over
  // all 256 byte values; the result is pure ASCII.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string json = jsonString(all);
  // The loop variable is unsigned because a plain char may be signed: a byte such as 0xE9 would
  // then be negative and pass the test for being below 0x80.
  for (unsigned char c : json) ASSERT_LT(c, 0x80);
  ASSERT_GE(json.size(), 2u);
  std::string back;
  // Runs from the second character to the last but one, leaving out the enclosing quotation marks,
  // whose room the size check above ensures. Writing i + 1 < size() also avoids subtracting from
  // an unsigned size.
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') {
      back += json[i];
      continue;
    }
    const char e = json[++i];
    const std::map<char, char> shortForms = {{'"', '"'},  {'\\', '\\'}, {'b', '\b'}, {'f', '\f'},
                                             {'n', '\n'}, {'r', '\r'},  {'t', '\t'}, {'/', '/'}};
    if (e == 'u') {
      const unsigned long code = std::stoul(json.substr(i + 1, 4), nullptr, 16);
      ASSERT_LT(code, 256u);
      back += static_cast<char>(code);
      i += 4;
    } else {
      // Checked before at(), which would throw on an unknown letter; this way the failure names
      // the letter.
      ASSERT_EQ(shortForms.count(e), 1u) << e;
      back += shortForms.at(e);
    }
  }
  EXPECT_EQ(back, all);
}

// The survey of a conversion command: for each user it names, what happens
// to the library in place and where the backup goes, and with salvage what
// damage the conversion would pass over; nothing changes anywhere.
TEST(SurveyOfACommand, SaysWhatHappensToTheLibraryTheBackupAndTheDamage) {
  TempFolder dir;
  testing_support::copyTree(std::string(TESSARY_SAMPLES) + "/palm", dir / "palm");
  FaultEnv env(Env::system());
  DataLocations locations;
  locations.setApplicationDataFolderOverride(dir / "data");
  {
    platform::FolderPalmUserDirectory users(env, dir / "palm");
    // Converts the second user, Bob, and stops there. The surveys below thus see both situations
    // at once: Bob has a library in place, and Alice has none.
    testing_support::ScriptedUserInterface ui({"2", "no"});
    UpgradeDriver driver(env, users, ui, locations);
    driver.run();
    ASSERT_EQ(driver.passEnds(), std::vector<PassEnd>{PassEnd::kFinishedMore});
  }
  // Alice's long page loses its end.
  const std::string dbt = dir / "palm/Alice Baker/tessary/ty-pcBook2.dbt";
  fs::resize_file(dbt, fs::file_size(dbt) - 30000);
  // Taken after Bob's conversion and the damage to Alice's file, and compared once at the end, so
  // it covers the surveys of all three cases.
  const auto before = treeSnapshot(dir.path());

  struct Case {
    const char* name;
    bool unattended, overwrite, backup, salvage;
    LibraryPreview::Action bob;
    const char* bobLine;
  };
  const Case cases[] = {
      {"asked", false, false, true, false, LibraryPreview::kAsked,
       "is replaced only if you answer Yes to \"Data already exists\"."},
      {"kept", true, false, true, false, LibraryPreview::kKept,
       "is kept: \"Data already exists\" is answered No, and nothing is converted."},
      {"replaced", true, true, false, true, LibraryPreview::kReplaced, "is replaced (--overwrite)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Users named answer the questions on the command line; without them
    // every user is surveyed in the list's order.
    UpgradeOptions command;
    command.dataFolder = dir / "data";
    // The command names the users in the opposite order to the list. The survey is expected to
    // follow the command, which is why Bob is found at index 0 here and at index 1 when no users
    // are named.
    if (c.unattended) command.users = {"Bob Smith", "Alice Baker"};
    command.overwrite = c.overwrite;
    command.backup = c.backup;
    command.salvage = c.salvage;
    platform::FolderPalmUserDirectory users(env, dir / "palm");
    const Survey survey = surveyAllUsers(env, users, dir / "palm", command);
    ASSERT_EQ(survey.users.size(), 2u);
    const SurveyUser& bob = survey.users[c.unattended ? 0 : 1];
    const SurveyUser& alice = survey.users[c.unattended ? 1 : 0];
    EXPECT_EQ(bob.name, "Bob Smith");
    EXPECT_EQ(bob.preview.action, c.bob);
    EXPECT_EQ(bob.preview.books, 2u);
    // Holds in all three cases, also in the two where Alice's pages cannot be read: what would
    // happen to the library is worked out even when the survey of the data stops with an error.
    EXPECT_EQ(alice.preview.action, LibraryPreview::kMade);
    // The folder's name carries letters in place of a time, since a survey makes no backup and so
    // has no time to give. With backups turned off the path is empty.
    EXPECT_EQ(alice.preview.backupFolder,
              c.backup ? alice.folder20 + "/backup-YYYYMMDD-HHMMSS" : std::string());
    const std::string text = surveyText(survey);
    EXPECT_NE(text.find("the library there (2 books) " + std::string(c.bobLine)), std::string::npos) << text;
    if (c.salvage) {
      EXPECT_EQ(alice.error.code, 0u);
      ASSERT_EQ(alice.damage.size(), 1u);
      EXPECT_EQ(alice.damage[0].kind, ReadDamage::kRecordCut);
      EXPECT_EQ(alice.damage[0].record, 12u);
      EXPECT_NE(
          text.find("  Damage read past (--salvage): 1\n    book \"ty-pcBook2\", page 12 \"Long Notes\": "
                    "cut short, 31440 bytes recovered; "),
          std::string::npos)
          << text;
      EXPECT_NE(surveyJson(survey).find("\"damage\": ["), std::string::npos);
    } else {
      // Without salvage the damage stops the survey of that user, as it
      // would stop the conversion.
      EXPECT_EQ(alice.error.code, static_cast<uint32_t>(RC_MEMO_READ));
    }
  }
  EXPECT_EQ(treeSnapshot(dir.path()), before);
}

// A user the conversion refuses before reading anything (a name that cannot
// be a folder name, a 2.0 folder that is a link) is listed with the
// conversion's own words, counted as blocked, and its data is not read.
TEST(SurveyOfRefusedUsers, SaysWhyWithTheConversionsWordsAndReadsNothing) {
  if (!testing_support::canMakeSymbolicLinks()) GTEST_SKIP() << "needs symbolic links";
  TempFolder dir;
  testing_support::copyTree(std::string(TESSARY_SAMPLES) + "/palm", dir / "palm");
  fs::rename(dir / "palm/Bob Smith", dir / "palm/Bob\\Smith");
  // The tables are moved, not removed, and remain reachable through the link. An empty plan below
  // therefore shows that the refusal came before any reading, and not that there was nothing to
  // read.
  fs::rename(dir / "palm/Alice Baker/tessary", dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "palm/Alice Baker/tessary");
  const auto before = treeSnapshot(dir.path());
  platform::FolderPalmUserDirectory users(Env::system(), dir / "palm");
  const Survey survey = surveyAllUsers(Env::system(), users, dir / "palm", UpgradeOptions());
  ASSERT_EQ(survey.users.size(), 2u);
  const std::string text = surveyText(survey);
  const std::string json = surveyJson(survey);
  for (const SurveyUser& user : survey.users) {
    SCOPED_TRACE(user.name);
    // The expected words come from the function itself, so the loop shows that the survey passes
    // them on unchanged into the field, the text and the JSON. The two checks after the loop tie
    // down what they say, with Alice's link first and Bob's name second.
    const std::string words = userRefusal(Env::system(), users, user.name, user.folder20);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(user.refused, words);
    EXPECT_TRUE(user.blocked());
    EXPECT_TRUE(user.plan.books.empty());
    EXPECT_NE(text.find("  Not converted: " + words + "\n"), std::string::npos) << text;
    EXPECT_NE(json.find("\"refused\": " + jsonString(words)), std::string::npos) << json;
  }
  EXPECT_NE(survey.users[0].refused.find("is a symbolic link"), std::string::npos);
  EXPECT_NE(survey.users[1].refused.find("cannot be used as a folder name"), std::string::npos);
  EXPECT_EQ(treeSnapshot(dir.path()), before);
}

// What stands in the library's place, or in the place of datasource.ini or
// the report, and is not the tool's to replace: the survey says the
// conversion would refuse it (as the conversion does, before it changes
// anything), names it, and counts the user as blocked; nothing changes.
TEST(SurveyOfACommand, NamesWhatTheConversionWouldRefuseInTheLibrarysPlace) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root)> make;  // in the user's 3.0 folder
    const char* place;                                  // below that folder
    const char* why;
  };
  const Case cases[] = {
      {"a link as the library",
       [](const std::string& root) {
         // The link leads to a folder that exists, so it is refused for being a link and not for
         // being broken.
         fs::create_directory_symlink(fs::path(root).parent_path(), root + "/My Collection");
       },
       "My Collection", "it is a symbolic link, which this upgrade tool neither follows nor moves"},
      {"a folder of the person's as the library",
       [](const std::string& root) {
         fs::create_directories(root + "/My Collection");
         testing_support::writeFileBytes(root + "/My Collection/LibraryStatus.txt", "mine");
       },
       "My Collection", "it is no 3.0 library (it holds no Library.txt) and may hold files of your own"},
      {"a file as the library",
       [](const std::string& root) { testing_support::writeFileBytes(root + "/My Collection", "x"); },
       "My Collection", "it is not a folder"},
      {"a folder as the report",
       [](const std::string& root) { fs::create_directories(root + "/upgrade-report.txt"); },
       "upgrade-report.txt", "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    testing_support::copyTree(std::string(TESSARY_SAMPLES) + "/palm", dir / "palm");
    const std::string root = dir / "data/tessary/Bob Smith";
    fs::create_directories(root);
    // The case is recognised by the start of its name, so a new case that makes a link needs a
    // name beginning with "a link" to be passed over where links cannot be made.
    if (std::string(c.name).rfind("a link", 0) == 0 && !testing_support::canMakeSymbolicLinks()) continue;
    c.make(root);
    const auto before = treeSnapshot(dir.path());
    UpgradeOptions command;
    command.dataFolder = dir / "data";
    command.users = {"Bob Smith"};
    // Replacing is allowed by the command, so a refusal here shows that the permission covers a
    // real 3.0 library and not whatever else stands in its place.
    command.overwrite = true;
    platform::FolderPalmUserDirectory users(Env::system(), dir / "palm");
    const Survey survey = surveyAllUsers(Env::system(), users, dir / "palm", command);
    ASSERT_EQ(survey.users.size(), 1u);
    const SurveyUser& bob = survey.users[0];
    EXPECT_EQ(bob.preview.action, LibraryPreview::kRefused);
    EXPECT_EQ(bob.preview.refusal.code, 9124u);
    // Both paths go through shownPath() because the expected one is put together with "/", which
    // need not be the system's separator. The error code is the same for all four obstacles; the
    // file and the reason tell them apart.
    EXPECT_EQ(shownPath(bob.preview.refusal.file), shownPath(root + "/" + c.place));
    EXPECT_EQ(bob.preview.refusal.what, c.why);
    EXPECT_TRUE(bob.blocked());
    const std::string text = surveyText(survey);
    EXPECT_NE(text.find(": nothing is converted (error 9124): " + shownPath(root + "/" + c.place) + ": " +
                        c.why + ".\n"),
              std::string::npos)
        << text;
    EXPECT_NE(surveyJson(survey).find("\"action\": \"refused\""), std::string::npos);
    EXPECT_EQ(treeSnapshot(dir.path()), before);
  }
}

}  // namespace
