// The conversion report: the text of a report that succeeded and of one
// that failed, the file written whole beside the library, and the
// report of a conversion of the samples against tests/fixtures/upgrade_report/.
#include "app/upgrade_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/upgrade_driver.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"
#include "tests/support/fault_env.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/data_locations.h"

namespace {

using platform::Env;
using platform::paths::shown;
using testing_support::TempFolder;

// Takes both lists by value and moves them in, so the braced lists in the calls are not copied
// again. Fields of the plan not set here keep their defaults.
BookPlan aBook(const std::string& id, std::vector<LeftOutPage> leftOut, std::vector<MapChange> changes) {
  BookPlan book;
  book.id = id;
  book.leftOut = std::move(leftOut);
  book.changes = std::move(changes);
  return book;
}

// plan: the pass's plan, which the report renders.
UpgradeReport aReport(ConversionPlan& plan) {
  // Builds a report of a successful conversion that the tests then alter. Names hold a quote, a
  // tab or nothing at all, so that the escaping of names shows in the expected text.
  UpgradeReport r;
  // Six different values, so that swapped fields or a missing leading zero would show in
  // "2026-03-04 05:06:07".
  r.date = platform::LocalTime{2026, 3, 4, 5, 6, 7};
  r.toolVersion = "3.0.0";
  r.userName = "Ann \"A\" Lee";
  r.folder20 = "C:/palm/Ann/tessary";
  r.backupFolder = "C:/palm/Ann/tessary/backup-20260304-050607";
  r.libraryFolder = "C:/data/tessary/Ann/My Collection";
  // The report holds only a pointer: the plan must outlive it, and what is filled in below, or
  // changed later by a test, shows in the rendered text.
  r.plan = &plan;
  // In a left-out page the last number is the page that holds the name instead: page 11 "To\tDo"
  // loses it to page 13. In a map change the last two numbers are the old and the new page, as
  // "Home" goes from 10 to 12.
  plan.books = {
      aBook("B1", {{13, "Old", 5, LeftOutReason::kNotInMap, 0}, {14, "", 0, LeftOutReason::kEmptyName, 0}},
            {{MapChange::kNameDropped, "Ghost", 99, 0}, {MapChange::kRepointed, "Home", 10, 12}}),
      aBook("B2", {{11, "To\tDo", 2, LeftOutReason::kDuplicateName, 13}},
            {{MapChange::kRepeatedName, "To\tDo", 11, 13}})};
  // The repairs as written; "Old" is a deleted book, whose map is repaired
  // and listed though the plan has no book of it.
  plan.repairs = {{"B1", "Home\n12\n", "Ghost\n99\nHome\n10\n"},
                  {"B2", "To\tDo\n13\n", "To\tDo\n11\nTo\tDo\n13\n"},
                  {"Old", "", "Gone\n7\n"}};
  r.copied = true;
  r.verificationRan = true;
  // Id, title, pages and bytes of each book. The totals are sums of these, 2 + 1 = 3 pages and 120
  // + 1 = 121 bytes, and the second book exercises the singular "1 page, 1 byte".
  r.verification.books = {{"B1", "Recipes", 2, 120}, {"B2", "", 1, 1}};
  r.verification.pagesCompared = 3;
  r.verification.filesCompared = 17;
  return r;
}

TEST(ReportText, AConversionThatSucceeded) {
  ConversionPlan plan;
  // The count of 4 repairs follows the old and new maps in plan.repairs: two for B1, one for B2
  // and one for "Old". The books' own change lists hold only three, so "Gone" can come from the
  // repairs alone.
  EXPECT_EQ(reportText(aReport(plan)),
            "Tessary upgrade report\n"
            "\n"
            "Date:          2026-03-04 05:06:07\n"
            "Tool:          tessary-upgrade 3.0.0\n"
            "Palm user:     \"Ann \\\"A\\\" Lee\"\n"
            "2.0 folder:    " +
                shown("C:/palm/Ann/tessary") +
                "\n"
                "Backup folder: " +
                shown("C:/palm/Ann/tessary/backup-20260304-050607") +
                "\n"
                "Library:       " +
                shown("C:/data/tessary/Ann/My Collection") +
                "\n"
                "Result:        converted, verified and registered in datasource.ini\n"
                "\n"
                "Books: 2 books, 3 pages, 121 bytes\n"
                "  Book \"Recipes\", id \"B1\": 2 pages, 120 bytes\n"
                "  Book \"\", id \"B2\": 1 page, 1 byte\n"
                "\n"
                "Pages left out: 3\n"
                "  book \"B1\", page 13 \"Old\": its name is not in the book's page map\n"
                "  book \"B1\", page 14 \"\": its first line, the page name, is empty\n"
                "  book \"B2\", page 11 \"To\\x09Do\": the page map gives its name to page 13\n"
                "\n"
                "Page-map repairs made in the 2.0 data: 4\n"
                "  book \"B1\": \"Ghost\" dropped: no page of that name is left (the map gave page 99)\n"
                "  book \"B1\": \"Home\" now names page 12 (was page 10)\n"
                "  book \"B2\": \"To\\x09Do\" was listed more than once; now once, for page 13\n"
                "  book \"Old\": \"Gone\" dropped: no page of that name is left (the map gave page 7)\n"
                "\n"
                "Verification: passed\n"
                "  The library, read back from disk, holds the same 2 books as the 2.0 data,\n"
                "  with the same properties and page maps, and every page the maps name\n"
                "  (3 pages) with the same text and sync record as the copy read it.\n"
                "  Each of its 17 files holds the bytes that were written, and no other file is there.\n");
}

// Each case spoils a fresh successful report in one way and states the text from "Result:" on,
// which also pins the sections that must be absent.
TEST(ReportText, AConversionThatFailed) {
  struct Case {
    const char* what;
    // Gets the plan as well as the report, since a case may need to empty the plan's lists.
    std::function<void(UpgradeReport&, ConversionPlan&)> arrange;
    std::string expected;  // the report from its "Result:" line on
  };
  // The start shared by all the cases: each has the same failure text, which turns the result to
  // "not converted" and follows "Error:".
  const std::string result =
      "Result:        not converted; the library that was in place (if any) and datasource.ini\n"
      "               were left as they were\n"
      "Error:         (Error:1)box text\n";
  const Case cases[] = {
      {"a repair that could not be written",
       [](UpgradeReport& r, ConversionPlan&) {
         // Without a backup folder the header must say "none"; the check after the table looks for
         // that, as this line stands before "Result:".
         r.backupFolder.clear();
         // Only the repairs of books before this one count as made: B1's two are listed, while
         // those of B2 and "Old" are not, so the count is 2 instead of 4.
         r.repairStoppedAt = "B2";
         r.copied = false;
         r.verificationRan = false;
       },
       result + "\nPage-map repairs made in the 2.0 data: 2\n"
                "  book \"B1\": \"Ghost\" dropped: no page of that name is left (the map gave page 99)\n"
                "  book \"B1\": \"Home\" now names page 12 (was page 10)\n"
                "  the repaired map of book \"B2\" could not be written, and its tables may be damaged; "
                "the books after it keep\n  their maps\n"
                "\nVerification: not done (the conversion stopped before the library was complete)\n"},
      {"a repair that could not be written, its tables put back",
       [](UpgradeReport& r, ConversionPlan&) {
         r.repairStoppedAt = "B2";
         // Changes only the wording about B2: its tables came back from the backup, so the report
         // no longer warns that they may be damaged.
         r.repairPutBack = true;
         r.copied = false;
         r.verificationRan = false;
       },
       result + "\nPage-map repairs made in the 2.0 data: 2\n"
                "  book \"B1\": \"Ghost\" dropped: no page of that name is left (the map gave page 99)\n"
                "  book \"B1\": \"Home\" now names page 12 (was page 10)\n"
                "  the repaired map of book \"B2\" could not be written; its tables were put back from "
                "the backup, so it and the books\n  after it keep their maps\n"
                "\nVerification: not done (the conversion stopped before the library was complete)\n"},
      {"a difference found",
       [](UpgradeReport& r, ConversionPlan& plan) {
         // With the change lists, left-out pages and repairs all empty, the two sections must
         // still print, each with a count of 0.
         for (BookPlan& book : plan.books) {
           book.changes.clear();
           book.leftOut.clear();
         }
         plan.repairs.clear();
         r.verificationCode = 9112;
         r.verification.book = "B1";
         r.verification.page = 10;
         // When the difference is described, the report prints this description and not the code;
         // the next case has no description and prints "(Error:4042)".
         r.verification.what = "its text differs";
       },
       result + "\nBooks: 2 books, 3 pages, 121 bytes\n"
                "  Book \"Recipes\", id \"B1\": 2 pages, 120 bytes\n"
                "  Book \"\", id \"B2\": 1 page, 1 byte\n"
                "\nPages left out: 0\n"
                "\nPage-map repairs made in the 2.0 data: 0\n"
                "\nVerification: failed at book \"B1\", page 10: its text differs\n"},
      {"a library that could not be read",
       [](UpgradeReport& r, ConversionPlan&) {
         // With no plan the sections on left-out pages and repairs vanish altogether, unlike the
         // empty plan above, which prints zeros. The verification still counts as run, so the
         // "Books" line stays, with zeros.
         r.plan = nullptr;
         r.copied = false;
         r.verificationCode = 4042;
         r.verification.books.clear();
         r.verification.book = "B1";
       },
       result + "\nBooks: 0 books, 0 pages, 0 bytes\n\nVerification: failed at book \"B1\" (Error:4042)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new plan for each case, because arrange may empty it and the report points into it.
    ConversionPlan plan;
    UpgradeReport r = aReport(plan);
    r.failure = "(Error:1)box text";
    c.arrange(r, plan);
    const std::string text = reportText(r);
    const size_t at = text.find("Result:");
    // Must stop the test here: substr below throws when given npos.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at), c.expected);
    // Checks the header's backup line apart from the rest; only the start of the path is compared.
    EXPECT_NE(
        text.find(r.backupFolder.empty() ? "Backup folder: none\n" : "Backup folder: " + shown("C:/palm/")),
        std::string::npos);
  }
}

// A book read past damage is never written: its repaired map went into the
// new library only, and the count of repairs made in the 2.0 data leaves it
// out (the damage section says so).
TEST(ReportText, RepairsOfABookReadPastDamageAreNotCountedAsMadeInThe20Data) {
  ConversionPlan plan;
  UpgradeReport r = aReport(plan);
  // One damaged record is enough to take all of B1's repairs out of the count: 4 less B1's two
  // leaves 2.
  r.salvage = true;
  ReadDamage d;
  d.kind = ReadDamage::kRecordCut;
  d.book = "B1";
  d.record = 12;
  d.recovered = 3;
  d.code = 5009;
  r.damage.push_back(d);
  const std::string text = reportText(r);
  // The blank line at the end of the expected text closes the list, so a repair of B1 after these
  // two would fail the match.
  EXPECT_NE(
      text.find("\nPage-map repairs made in the 2.0 data: 2\n"
                "  book \"B2\": \"To\\x09Do\" was listed more than once; now once, for page 13\n"
                "  book \"Old\": \"Gone\" dropped: no page of that name is left (the map gave page 7)\n\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("repaired in the new library only"), std::string::npos) << text;
}

// Covers a replaced report, a failed rename and a folder that does not exist. The text is given
// with LF and must reach the disk with CR LF.
TEST(WriteReport, ReplacesTheFileWholeWithCrLfLineEnds) {
  TempFolder dir;
  testing_support::writeFileBytes(dir / "upgrade-report.txt", "an older report");
  ASSERT_EQ(writeReport(Env::system(), dir.path(), "one\ntwo\n"), 0u);
  EXPECT_EQ(testing_support::readFileBytes(dir / "upgrade-report.txt"), "one\r\ntwo\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "upgrade-report.txt.new"));

  // The write beside fails: the old report stays whole, nothing is left beside it.
  testing_support::FaultEnv env(Env::system());
  // Fails the step that would put the new text in place of the old. The error must be returned and
  // the ".new" file removed, or it would stay beside the report.
  env.failPath(testing_support::FaultEnv::Op::kRenameFile, "upgrade-report", platform::OsResult::kIoError);
  EXPECT_EQ(writeReport(env, dir.path(), "three\n"), static_cast<uint32_t>(UPGRADE_REPORT_FAILED));
  EXPECT_EQ(testing_support::readFileBytes(dir / "upgrade-report.txt"), "one\r\ntwo\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "upgrade-report.txt.new"));
  // The folder is not created on demand: a missing one is an error.
  EXPECT_EQ(writeReport(Env::system(), dir / "missing", "x\n"), static_cast<uint32_t>(UPGRADE_REPORT_FAILED));
}

// The report of a conversion of both sample users, with the clock fixed and
// the temporary folder written as <dir>, is the one in the fixtures.
TEST(SampleReport, MatchesTheFixtureForEachUser) {
  TempFolder dir;
  // Works on a copy, because a conversion writes backups and map repairs into the 2.0 folders.
  testing_support::copyTree(std::string(TESSARY_SAMPLES) + "/palm", dir / "palm");
  DataLocations locations;
  locations.setApplicationDataFolderOverride(dir / "data");
  testing_support::FaultEnv env(Env::system());
  // The report prints the date, so a running clock would make it differ from the fixture each
  // time.
  env.setLocalTime(platform::LocalTime{2026, 12, 15, 9, 30, 0});
  platform::FolderPalmUserDirectory users(env, dir / "palm");
  testing_support::ScriptedUserInterface ui({"1", "yes", "2", "no"});
  UpgradeDriver driver(env, users, ui, locations);
  driver.run();
  // Stops the test unless both passes finished, since the loop below reads a report for each user.
  ASSERT_EQ(driver.passEnds(), (std::vector<PassEnd>{PassEnd::kFinishedMore, PassEnd::kFinishedMore}));
  const std::pair<std::string, std::string> fixtures[] = {{"Alice Baker", "alice_baker.txt"},
                                                          {"Bob Smith", "bob_smith.txt"}};
  for (const auto& [user, fixture] : fixtures) {
    SCOPED_TRACE(user);
    std::string report =
        testing_support::readFileBytes(dir / ("data/tessary/" + user + "/upgrade-report.txt"));
    // Every line ends with CR LF; the fixture holds the text with LF.
    std::string text;
    for (size_t i = 0; i < report.size(); ++i) {
      // Drops a CR only when an LF follows: "a\r\n" becomes "a\n". A lone CR stays in the text and
      // so fails the comparison.
      if (report[i] == '\r' && i + 1 < report.size() && report[i + 1] == '\n') continue;
      // Looks back in the original bytes, not in text, where the CR is already gone. The test of i
      // keeps a leading LF from reading before the start.
      EXPECT_TRUE(report[i] != '\n' || (i > 0 && report[i - 1] == '\r')) << "a line ends without CR at " << i;
      text += report[i];
    }
    // The report shows folders in the system's own form; the fixture's
    // only "/" characters are the separators of its paths.
    const std::string folder = shown(dir.path());
    // Searches from the start after each replacement; this ends because "<dir>" does not itself
    // contain the folder's path.
    for (size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "<dir>");
    std::string expected;
    ASSERT_TRUE(
        testing_support::readFixture(testing_support::fixturePath("upgrade_report/" + fixture), expected));
    EXPECT_EQ(text, shown(expected));
  }
}

}  // namespace
