// Conversions over a corpus of damaged 2.0 folders, one table row per kind
// of damage (made by tests/support/damaged_folder from an intact folder).
// With salvage each row states what the library holds against a clean
// conversion of the intact folder (every page not named is byte-identical
// to it), what the report lists, the exit (lostToDamage) and which 2.0
// files must stay byte-identical, and the survey must list the same damage
// as the report; without salvage a row stops with "Could not read data",
// offering --salvage (or, where it says so, "Could not write data") and
// changes nothing, or finishes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/table_backup.h"
#include "app/upgrade_driver.h"
#include "app/upgrade_survey.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"
#include "platform/table_engine.h"
#include "tests/support/damaged_folder.h"
#include "tests/support/fault_env.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "tools/palm_sample.h"
#include "wiki/datasource_new/data_locations.h"
#include "wiki/datasource_new/datasource_factory.h"

namespace {

using damaged_folder::Damage;
using platform::Env;
namespace fs = std::filesystem;

// Book 1's last memo is page 12 (3000 bytes); book 2's is page 11, whose
// text holds 0x1A and so is stored length-prefixed.
const char* const kIntact =
    "user Ann\n"
    "book ty-pcBook1 Plain\n"
    "page 10 Home\n| hello [[Two]]\n"
    "page 11 Two\n| more text\n"
    "page 12 Long\n| the long one\nfill 3000\n"
    "book ty-pcBook2 Other\n"
    "page 10 Alpha\n| a line\n"
    "page 11 Binary\n| with \x1A inside and a longer tail of text\n";

// A library's pages: (book, page) -> raw text (sync header and text).
using Pages = std::map<std::pair<std::string, PageId>, std::string>;

Pages libraryPages(const std::string& folder) {
  Pages pages;
  std::unique_ptr<DataSource> store =
      DataSourceFactory(Env::system(), false).create(3, folder, 1, kUnusedFirstText, kSecondFlagOff);
  EXPECT_NE(store, nullptr) << folder;
  if (!store) return pages;
  uint32_t books = 0;
  EXPECT_EQ(store->numBooks(books), 0u);
  for (uint32_t i = 0; i < books; ++i) {
    std::string book;
    EXPECT_EQ(store->getBookId(i, book), 0u);
    DataSourceSync* sync = store->getSyncInterface();
    EXPECT_EQ(sync->resetPageIterator(book), 0u);
    PageId page = 0;
    bool found = false;
    while (sync->nextPage(book, page, found) == 0 && found) {
      std::string raw;
      EXPECT_EQ(sync->getRawPage(book, page, raw), 0u);
      // Word 5 of the header is the creation stamp, random in every copy.
      if (raw.size() >= 48) raw.replace(40, 8, "<stamp>.");
      pages[{book, page}] = raw;
    }
  }
  return pages;
}

// Every file of a folder (not below it) but the scratch index files the
// tables are opened with and the empty lock file a run holds the folder
// with: name -> bytes.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const bool emptyLock = entry.path().filename() == "upgrade.lock" && fs::file_size(entry.path()) == 0;
    if (entry.is_regular_file() && entry.path().extension() != ".ntx" && !emptyLock) {
      files[entry.path().filename().string()] = testing_support::readFileBytes(entry.path().string());
    }
  }
  return files;
}

// The names of the files that differ between two listings.
std::string changedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
  std::string names;
  for (const auto& [name, bytes] : before) {
    if (after.count(name) == 0 || after.at(name) != bytes) names += name + " ";
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) names += name + " (new) ";
  }
  return names;
}

// How a page of the salvaged library differs from the clean conversion.
struct PageChange {
  std::string book;
  PageId page;
  // < 0: the page is not in the library; else the bytes of the clean page's
  // end that are missing (0: the page is there whole).
  int64_t bytesMissing;
  std::string text;  // when not empty: the page's text ends with it instead
};

struct Case {
  const char* name;
  std::vector<damaged_folder::Spec> damage;
  bool lost;                           // lostToDamage (exit 3)
  std::vector<std::string> booksGone;  // books not in the library
  std::vector<PageChange> pages;       // pages that differ from the clean conversion
  std::vector<std::string> report;     // texts the report holds, one line each
  std::vector<std::string> unchanged;  // 2.0 files that stay byte-identical
  // Without salvage: kReadFailed ("Could not read data", nothing changed),
  // kRepairFailed ("Could not write data" before any change) or kFinished.
  PassEnd strict = PassEnd::kReadFailed;
  // Texts the survey holds, and with kFinished the report too.
  std::vector<std::string> strictReport = {};
  // Books the library holds beyond the clean conversion's: (id, the book
  // whose pages it holds).
  std::vector<std::pair<std::string, std::string>> booksAdded = {};
};

class SalvageCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.setNowSeconds(1765797753);
    env_.setLocalTime(platform::LocalTime{2026, 12, 15, 11, 22, 33});
  }

  std::string palm() const { return dir_ / "palm"; }
  std::string folder20() const { return dir_ / "palm/Ann/tessary"; }
  std::string root() const { return dir_ / "data/tessary/Ann"; }

  void writeIntact() {
    fs::remove_all(dir_ / "palm");
    fs::remove_all(dir_ / "data");
    palm_sample::Sample sample;
    std::string error;
    ASSERT_TRUE(palm_sample::parse(kIntact, sample, error)) << error;
    std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
    ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample, palm()), 0u);
  }

  // One conversion of Ann; the driver's ends and the UI's events.
  std::unique_ptr<UpgradeDriver> convert(bool salvage, testing_support::ScriptedUserInterface& ui) {
    DataLocations locations;
    locations.setApplicationDataFolderOverride(dir_ / "data");
    platform::FolderPalmUserDirectory users(env_, palm());
    UpgradeOptions options;
    options.salvage = salvage;
    options.offerSalvage = true;
    auto driver = std::make_unique<UpgradeDriver>(env_, users, ui, locations, nullptr, options);
    driver->run();
    return driver;
  }

  // The survey of Ann (with or without salvage).
  Survey surveyed(bool salvage) {
    platform::FolderPalmUserDirectory users(env_, palm());
    UpgradeOptions command;
    command.salvage = salvage;
    Survey survey;
    survey.palmFolder = palm();
    survey.users.emplace_back();
    // A user that cannot be read says so in the text, which the caller reads.
    (void)surveyUser(env_, users, "Ann", survey.users.back(), command);
    return survey;
  }

  testing_support::TempFolder dir_;
  testing_support::FaultEnv env_{Env::system()};
};

// The lines of a damage list: those after the heading (the line that starts
// with heading, at the start of a line) that begin with indent, without it
// and without a CR; the list ends at the first other line.
std::vector<std::string> damageListed(const std::string& text, const std::string& heading,
                                      const std::string& indent) {
  std::vector<std::string> lines;
  size_t at = text.find("\n" + heading);
  if (at == std::string::npos) return lines;
  at = text.find('\n', at + 1);
  while (at != std::string::npos && text.compare(at + 1, indent.size(), indent) == 0) {
    const size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1 + indent.size(), end - at - 1 - indent.size());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("The 2.0 files of the books named here", 0) == 0) break;
    lines.push_back(line);
    at = end;
  }
  return lines;
}

damaged_folder::Spec on(Damage d, const char* table, uint32_t record = 0, uint64_t amount = 0,
                        std::string text = std::string()) {
  return damaged_folder::Spec{d, table, record, amount, std::move(text)};
}

const std::vector<std::string> kBook1 = {"ty-pcBook1.dbf", "ty-pcBook1.dbt"};
const std::vector<std::string> kBook2 = {"ty-pcBook2.dbf", "ty-pcBook2.dbt"};
const std::vector<std::string> kContents = {"Contents.dbf", "Contents.dbt"};

// The stored text of page 12 of book 1: "Long\n" and filler to 3000 bytes.
constexpr int64_t kLongStored = 3000;

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"memo file cut 100 bytes into the last memo",
       {on(Damage::kMemoCut, "ty-pcBook1", 12, 100)},
       true,
       {},
       {{"ty-pcBook1", 12, kLongStored - 100, ""}},
       {"book \"ty-pcBook1\", page 12 \"Long\": cut short, 100 bytes recovered; the text in the memo file "
        "(.dbt) is damaged or the file was cut short (Error:5009, 5106: "},
       kBook1},
      {"memo file cut one byte into the last memo",
       {on(Damage::kMemoCut, "ty-pcBook1", 12, 1)},
       true,
       {},
       // What is left, "L", reads as the page's name, which the map does
       // not list: the page is read, and left out as not in the map.
       {{"ty-pcBook1", 12, -1, ""}},
       {"book \"ty-pcBook1\", page 12 \"L\": cut short, 1 byte recovered"},
       kBook1},
      {"memo file cut where the last memo starts",
       {on(Damage::kMemoCut, "ty-pcBook1", 12, 0)},
       true,
       {},
       {{"ty-pcBook1", 12, -1, ""}},
       {"book \"ty-pcBook1\", page 12: left out, nothing of it could be read; the text in the memo file "
        "(.dbt) "
        "is damaged or the file was cut short (Error:5009, 5106: "},
       kBook1},
      {"memo file cut inside a length-prefixed memo",
       {on(Damage::kMemoCut, "ty-pcBook2", 11, 8 + 20)},
       true,
       {},
       {{"ty-pcBook2", 11, 46 - 20, ""}},  // "Binary\n" and 39 bytes
       {"book \"ty-pcBook2\", page 11 \"Binary\": cut short, 20 bytes recovered of 46"},
       kBook2},
      {"memo pointer past the end of the memo file",
       {on(Damage::kPointerPastEnd, "ty-pcBook1", 11)},
       true,
       {},
       {{"ty-pcBook1", 11, -1, ""}},
       {"book \"ty-pcBook1\", page 11: left out, nothing of it could be read"},
       kBook1},
      {"memo length past the end of a whole memo file",
       {on(Damage::kLengthPastEnd, "ty-pcBook2", 11)},
       true,
       {},
       // The length field is damaged, the text after it whole: it is read on
       // to the padding after it.
       {},
       {"book \"ty-pcBook2\", page 11 \"Binary\": cut short, 46 bytes recovered; the text in the memo file "
        "(.dbt) is damaged or the file was cut short (Error:5009, 5106: ",
        " states a length of 2147483647 bytes, which is damaged (past the blocks the header counts); its "
        "text was read on to its end, 46 bytes recovered)"},
       kBook2},
      {"memo file cut inside a length prefix",
       {on(Damage::kMemoCut, "ty-pcBook2", 11, 3)},
       true,
       {},
       {{"ty-pcBook2", 11, -1, ""}},
       {"book \"ty-pcBook2\", page 11: left out, nothing of it could be read; the text in the memo file "
        "(.dbt) "
        "is damaged or the file was cut short (Error:5009, 5106: ",
        ": the file ends inside its length prefix; nothing of it can be read)"},
       kBook2},
      {"end mark of the last text memo removed",
       {on(Damage::kEndMarkRemoved, "ty-pcBook1", 12)},
       true,
       {},
       {},  // the text up to the end of the file is the whole page
       {"book \"ty-pcBook1\", page 12 \"Long\": cut short, 3000 bytes recovered"},
       kBook1},
      {"header counts more records than the table holds",
       {on(Damage::kCountPastEnd, "ty-pcBook1", 0, 5)},
       true,
       {},
       {},
       {"book \"ty-pcBook1\": read in part, the records after the damage are lost; the table file (.dbf) is "
        "damaged or was cut short (Error:5003, 5105: "},
       kBook1},
      {"table cut inside its last record",
       {on(Damage::kTableCut, "ty-pcBook1")},
       true,
       {},
       // The last record is page 12: it is gone with the table's end.
       {{"ty-pcBook1", 12, -1, ""}},
       {"book \"ty-pcBook1\": read in part"},
       kBook1},
      {"memo file missing",
       {on(Damage::kMemoMissing, "ty-pcBook2")},
       true,
       {"ty-pcBook2"},
       {},
       {"book \"ty-pcBook2\": left out, it could not be read; a file of the book is missing (Error:5009, "
        "5102: "},
       {"ty-pcBook2.dbf"}},
      {"book table missing",
       {on(Damage::kTableMissing, "ty-pcBook2")},
       true,
       {"ty-pcBook2"},
       {},
       {"book \"ty-pcBook2\": left out, it could not be read; a file of the book is missing (Error:101, "
        "5102: "},
       {"ty-pcBook2.dbt"}},
      {"book table with an unknown version byte",
       {on(Damage::kVersionScrambled, "ty-pcBook1")},
       true,
       {"ty-pcBook1"},
       {},
       {"book \"ty-pcBook1\": left out, it could not be read; the table file (.dbf) is damaged or was cut "
        "short (Error:5003, 5105: "},
       kBook1},
      {"a record's memo pointer scrambled",
       {on(Damage::kPointerScrambled, "ty-pcBook1", 10)},
       true,
       {},
       {{"ty-pcBook1", 10, -1, ""}},
       {"book \"ty-pcBook1\", page 10: left out, nothing of it could be read; the table file (.dbf) is "
        "damaged "
        "or was cut short (Error:5009, 5105: "},
       kBook1},
      // The map is rebuilt from the pages' first lines: every page is there.
      {"page map memo lost",
       {on(Damage::kPointerPastEnd, "ty-pcBook2", 1)},
       true,
       {},
       {},
       {"book \"ty-pcBook2\", its page map (record 1): nothing of it could be read; the page map was rebuilt "
        "from the pages' first lines; the text in the memo file (.dbt) is damaged or the file was cut short "
        "(Error:5009, 5106: "},
       kBook2},
      {"properties memo pointer scrambled",
       {on(Damage::kPointerScrambled, "ty-pcBook2", 2)},
       true,
       {},
       {},
       {"book \"ty-pcBook2\", its properties (record 2): nothing of it could be read; the properties are a "
        "new "
        "book's, with the book's id as its title; the table file (.dbf) is damaged or was cut short "
        "(Error:5009, 5105: ",
        "  Book \"ty-pcBook2\", id \"ty-pcBook2\": 2 pages, "},
       kBook2},
      {"table cut between records",
       {on(Damage::kTableCutBetween, "ty-pcBook1", 0, 7)},  // records 1, 2, 4-7 and page 10 stay
       true,
       {},
       {{"ty-pcBook1", 11, -1, ""}, {"ty-pcBook1", 12, -1, ""}},
       {"book \"ty-pcBook1\": read in part",
        "book \"ty-pcBook1\", page 11 \"Two\": left out, nothing of it could be read; the table file (.dbf) "
        "is "
        "damaged or was cut short (Error:5003, 5105: ",
        "book \"ty-pcBook1\", page 12 \"Long\": left out, nothing of it could be read; the table file (.dbf)",
        // The map's repair drops the two names, in the new library only.
        "Page-map repairs made in the 2.0 data: 0\r\n",
        "Page-map repairs made in the new library only (the 2.0 files of these books were not changed): 2\r\n"
        "  book \"ty-pcBook1\": \"Two\" dropped: no page of that name is left (the map gave page 11)\r\n"},
       kBook1},
      // Nothing of the book is lost; it is never written.
      {"memo file whose next free block lies past its end",
       {on(Damage::kNextFreePastEnd, "ty-pcBook1", 0, 0x7FFFFF7F)},
       false,
       {},
       {},
       {"book \"ty-pcBook1\": read whole, but its memo file (.dbt) takes no new text: its files were not "
        "changed, and its page map was repaired in the new library only; the text in the memo file (.dbt) is "
        "damaged or the file was cut short (Error:5012, 5106: ",
        "next free block 2147483519 lies past the end of the file"},
       kBook1,
       PassEnd::kRepairFailed},
      {"a run of NUL bytes inside a page",
       {on(Damage::kNulRun, "ty-pcBook1", 12, 1000)},
       true,
       {},
       {{"ty-pcBook1", 12, kLongStored - 1000, ""}},
       {"book \"ty-pcBook1\", page 12 \"Long\": cut short at a NUL byte; the 2000 bytes from the NUL on are "
        "lost (a page's text ends at its first NUL)"},
       kBook1,
       PassEnd::kFinished},
      {"the list of books names a missing book in place of one that is there",
       {on(Damage::kListNamesOther, "ty-pcBook2", 0, 0, "ty-pcBook9")},
       true,
       {},
       {},
       {"book \"ty-pcBook2\": its table is in the folder, but the list of books (Contents.dbf) does not name "
        "it; converted all the same",
        "book \"ty-pcBook9\": left out, it could not be read; a file of the book is missing"},
       {"Contents.dbf", "Contents.dbt", "ty-pcBook2.dbf", "ty-pcBook2.dbt"},
       PassEnd::kReadFailed,
       // Without salvage the survey names both.
       {"  Could not be read: error 101 in book \"ty-pcBook9\": the list of books (Contents.dbf) names it, "
        "but "
        "its table is missing.\n  Book tables the list of books (Contents.dbf) does not name, not converted "
        "(--salvage converts them): \"ty-pcBook2\".\n"}},
      {"a book table the list of books does not name",
       {on(Damage::kTableCopied, "ty-pcBook2", 0, 0, "ty-pcBook3")},
       false,
       {},
       {},
       {"book \"ty-pcBook3\": its table is in the folder, but the list of books (Contents.dbf) does not name "
        "it; converted all the same"},
       {"ty-pcBook3.dbf", "ty-pcBook3.dbt"},
       PassEnd::kFinished,
       {"Book tables the list of books (Contents.dbf) does not name, not converted (--salvage converts "
        "them): "
        "\"ty-pcBook3\""},
       {{"ty-pcBook3", "ty-pcBook2"}}},
      {"Contents.dbf missing",
       {on(Damage::kTableMissing, "Contents")},
       false,
       {},
       {},
       {"the list of books (Contents.dbf) could not be read: the books were found from the book tables in "
        "the folder, in name order"},
       {"Contents.dbt"}},
      {"Contents.dbf with an unknown version byte",
       {on(Damage::kVersionScrambled, "Contents")},
       false,
       {},
       {},
       {"the list of books (Contents.dbf) could not be read"},
       kContents},
      {"damage in both books",
       {on(Damage::kMemoCut, "ty-pcBook1", 12, 100), on(Damage::kPointerPastEnd, "ty-pcBook2", 10)},
       true,
       {},
       {{"ty-pcBook1", 12, kLongStored - 100, ""}, {"ty-pcBook2", 10, -1, ""}},
       {"book \"ty-pcBook1\", page 12 \"Long\": cut short, 100 bytes recovered",
        "book \"ty-pcBook2\", page 10: left out, nothing of it could be read"},
       {"ty-pcBook1.dbf", "ty-pcBook1.dbt", "ty-pcBook2.dbf", "ty-pcBook2.dbt"}},
      // No damage: a rewritten page whose deleted stale copy comes first is
      // read from its live record, with or without salvage.
      {"a deleted stale copy before the live record of a page",
       {on(Damage::kStaleCopy, "ty-pcBook1", 11, 0, "Two\nthe new text")},
       false,
       {},
       {{"ty-pcBook1", 11, 0, "Two\n20261215112233,Tessary 2-0-x\nthe new text"}},
       {"book \"ty-pcBook1\", record 11: held by more than one record; the live one was read"},
       {},
       PassEnd::kFinished},
  };
  return table;
}

TEST_F(SalvageCorpus, EachDamageConvertsWhatCanBeReadListsTheRestAndLeavesTheDamagedFilesAsTheyWere) {
  writeIntact();
  Pages clean;
  {
    testing_support::ScriptedUserInterface ui;
    auto driver = convert(false, ui);
    ASSERT_EQ(driver->passEnds(), std::vector<PassEnd>{PassEnd::kFinished});
    clean = libraryPages(root() + "/My Collection");
    ASSERT_EQ(clean.size(), 5u);
  }
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    writeIntact();
    for (const damaged_folder::Spec& spec : c.damage) ASSERT_EQ(damaged_folder::apply(folder20(), spec), "");
    const auto damaged = filesIn(folder20());

    // Without salvage: the pass ends as the row says; one that stops
    // changes nothing.
    {
      const Survey strictSurvey = surveyed(false);
      const std::string survey = surveyText(strictSurvey);
      testing_support::ScriptedUserInterface ui;
      auto driver = convert(false, ui);
      EXPECT_EQ(driver->passEnds(), std::vector<PassEnd>{c.strict});
      if (c.strict != PassEnd::kFinished) {
        ASSERT_FALSE(ui.boxes().empty());
        const bool read = c.strict == PassEnd::kReadFailed;
        EXPECT_EQ(ui.boxes().back().title, read ? "Could not read data" : "Could not write data");
        EXPECT_EQ(ui.boxes().back().text.find(
                      "With --salvage the upgrade converts what can be read and lists what cannot.") !=
                      std::string::npos,
                  read);
        EXPECT_EQ(changedFiles(damaged, filesIn(folder20())), "");
        EXPECT_FALSE(fs::exists(root() + "/My Collection"));
        for (const std::string& line : c.strictReport) {
          EXPECT_NE(survey.find(line), std::string::npos) << line << "\n" << survey;
        }
      } else {
        const std::string report = testing_support::readFileBytes(root() + "/upgrade-report.txt");
        for (const std::string& line : c.strictReport) {
          EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
          EXPECT_NE(survey.find(line), std::string::npos) << line << "\n" << survey;
        }
        // A book table the list does not name is named in the JSON too.
        std::vector<std::string> unlisted;
        for (const auto& added : c.booksAdded) unlisted.push_back(added.first);
        EXPECT_EQ(strictSurvey.users.at(0).plan.unlisted, unlisted);
        if (!unlisted.empty()) {
          EXPECT_NE(surveyJson(strictSurvey).find("\"unlisted\": [\n        \"" + unlisted[0] + "\""),
                    std::string::npos)
              << surveyJson(strictSurvey);
        }
      }
      EXPECT_FALSE(driver->lostToDamage());
      fs::remove_all(dir_ / "data");
    }
    // Restore the damaged folder as it was (the strict run of a row without
    // damage may have repaired a map).
    writeIntact();
    for (const damaged_folder::Spec& spec : c.damage) ASSERT_EQ(damaged_folder::apply(folder20(), spec), "");

    const std::string survey = surveyText(surveyed(true));
    testing_support::ScriptedUserInterface ui;
    auto driver = convert(true, ui);
    EXPECT_EQ(driver->passEnds(), std::vector<PassEnd>{PassEnd::kFinished});
    if (driver->passEnds() != std::vector<PassEnd>{PassEnd::kFinished}) continue;  // the next row is its own
    EXPECT_EQ(driver->lostToDamage(), c.lost);

    // The library: every page as in the clean conversion, but for the
    // pages and books the row names.
    Pages expected = clean;
    for (const std::string& book : c.booksGone) {
      for (auto it = expected.begin(); it != expected.end();)
        it = it->first.first == book ? expected.erase(it) : ++it;
    }
    for (const auto& [added, from] : c.booksAdded) {
      for (const auto& [key, raw] : clean) {
        if (key.first == from) expected[{added, key.second}] = raw;
      }
    }
    Pages salvaged = libraryPages(root() + "/My Collection");
    for (const PageChange& change : c.pages) {
      const auto key = std::make_pair(change.book, change.page);
      const std::string whole = expected[key];
      expected.erase(key);
      const auto got = salvaged.find(key);
      if (change.bytesMissing < 0) {
        EXPECT_EQ(got, salvaged.end()) << "page " << change.page << " should be left out";
        continue;
      }
      ASSERT_NE(got, salvaged.end()) << "page " << change.page;
      if (!change.text.empty()) {
        EXPECT_EQ(got->second.substr(got->second.size() - std::min(got->second.size(), change.text.size())),
                  change.text);
      } else {
        EXPECT_EQ(got->second, whole.substr(0, whole.size() - static_cast<size_t>(change.bytesMissing)))
            << "page " << change.page;
      }
      salvaged.erase(got);
    }
    EXPECT_EQ(salvaged, expected);

    // The damaged files are byte-identical afterwards.
    const auto after = filesIn(folder20());
    for (const std::string& name : c.unchanged) {
      ASSERT_EQ(damaged.count(name), 1u) << name;
      EXPECT_TRUE(after.count(name) == 1 && after.at(name) == damaged.at(name)) << name << " changed";
    }
    const std::string report = testing_support::readFileBytes(root() + "/upgrade-report.txt");
    for (const std::string& line : c.report)
      EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    // The survey lists the damage line for line as the report does.
    EXPECT_EQ(damageListed(survey, "  Damage read past (--salvage): ", "    "),
              damageListed(report, "Damage read past (--salvage): ", "  "))
        << survey << "\n"
        << report;
    EXPECT_TRUE(!c.lost || !damageListed(report, "Damage read past (--salvage): ", "  ").empty());
    fs::remove_all(dir_ / "data");
  }
}

// The summary line counts each kind of damage apart: a page of which some
// text was read is cut short, a page of which nothing could be read is left
// out (and a book read in part or not at all likewise).
TEST_F(SalvageCorpus, TheSummaryCountsAPageCutShortApartFromAPageLeftOut) {
  struct Row {
    const char* name;
    std::vector<damaged_folder::Spec> damage;
    const char* words;  // what the summary says after "not converted whole: "
  };
  const Row rows[] = {
      {"one page cut short", {on(Damage::kMemoCut, "ty-pcBook1", 12, 100)}, "1 page cut short"},
      {"one page left out", {on(Damage::kPointerPastEnd, "ty-pcBook2", 10)}, "1 page left out"},
      {"one of each",
       {on(Damage::kMemoCut, "ty-pcBook1", 12, 100), on(Damage::kPointerPastEnd, "ty-pcBook2", 10)},
       "1 page cut short, 1 page left out"},
  };
  for (const Row& c : rows) {
    SCOPED_TRACE(c.name);
    writeIntact();
    for (const damaged_folder::Spec& spec : c.damage) ASSERT_EQ(damaged_folder::apply(folder20(), spec), "");
    testing_support::ScriptedUserInterface ui;
    auto driver = convert(true, ui);
    EXPECT_EQ(driver->passEnds(), std::vector<PassEnd>{PassEnd::kFinished});
    EXPECT_TRUE(driver->lostToDamage());
    std::string summary;
    for (const auto& event : ui.events()) {
      if (event.kind == testing_support::UiEvent::kSummary) summary = event.text;
    }
    EXPECT_NE(summary.find(std::string("; damaged in the 2.0 data and not converted whole: ") + c.words +
                           "; report: "),
              std::string::npos)
        << summary;
    fs::remove_all(dir_ / "data");
  }
}

}  // namespace

namespace {

// Every entry below a folder but the scratch index files and the empty
// lock file of a run: relative path -> bytes ("<folder>" for a folder).
std::map<std::string, std::string> treeIn(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string rel = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_directory()) {
      tree[rel] = "<folder>";
    } else if (entry.path().extension() != ".ntx" &&
               !(rel == "upgrade.lock" && fs::file_size(entry.path()) == 0)) {
      tree[rel] = testing_support::readFileBytes(entry.path().string());
    }
  }
  return tree;
}

// A memo file whose next-free block lies past its end reads whole, but the
// repair could not write the book's map into it: the survey says so, and
// without salvage the conversion stops before the backup or any write
// changes the 2.0 folder (with salvage the book is converted and its map
// repaired in the new library only: a row of the corpus above).
TEST_F(SalvageCorpus,
       AMemoFileThatCannotTakeTheRepairedMapIsSurveyedAsSuchAndStopsTheConversionBeforeAnyChange) {
  writeIntact();
  ASSERT_EQ(damaged_folder::apply(folder20(), on(Damage::kNextFreePastEnd, "ty-pcBook1", 0, 0x7FFFFF7F)), "");
  const auto before = treeIn(folder20());
  const std::string refused = "next free block 2147483519 lies past the end of the file";

  platform::FolderPalmUserDirectory users(env_, palm());
  SurveyUser user;
  EXPECT_EQ(surveyUser(env_, users, "Ann", user), 0u);
  EXPECT_EQ(user.plan.unwritable.code, 5012u);
  EXPECT_EQ(user.plan.unwritable.book, "ty-pcBook1");
  EXPECT_NE(user.plan.unwritable.what.find(refused), std::string::npos) << user.plan.unwritable.what;
  EXPECT_TRUE(user.blocked());
  EXPECT_EQ(user.plan.books.size(), 2u);
  Survey survey;
  survey.palmFolder = palm();
  survey.users.push_back(user);
  const std::string text = surveyText(survey);
  EXPECT_NE(text.find("  Not converted as it stands: the page map of book \"ty-pcBook1\" cannot be written "
                      "(error 5012: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("); the conversion stops before changing anything.\n"), std::string::npos) << text;
  const size_t notConverted = text.find("  Not converted as it stands: ");
  ASSERT_NE(notConverted, std::string::npos) << text;
  const std::string line = text.substr(notConverted, text.find('\n', notConverted) - notConverted);
  if (platform::paths::kSeparator == '\\') {
    EXPECT_EQ(line.find('/'), std::string::npos) << line;
  } else {
    EXPECT_NE(line.find(user.plan.unwritable.what), std::string::npos) << line;
  }
  const std::string json = surveyJson(survey);
  EXPECT_NE(json.find("\"unwritable\": {\n        \"code\": 5012,\n        \"book\": \"ty-pcBook1\",\n"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"blocked\": true"), std::string::npos);
  EXPECT_EQ(changedFiles(before, treeIn(folder20())), "");

  {
    testing_support::ScriptedUserInterface ui;
    auto driver = convert(false, ui);
    EXPECT_EQ(driver->passEnds(), std::vector<PassEnd>{PassEnd::kRepairFailed});
    ASSERT_FALSE(ui.boxes().empty());
    EXPECT_EQ(ui.boxes().back().title, "Could not write data");
    const std::string start = "(Error:5012)There was a problem repairing your 2.0 data in " +
                              platform::paths::shown(folder20()) +
                              " (book ty-pcBook1) before changing anything: ";
    EXPECT_EQ(ui.boxes().back().text.substr(0, start.size()), start);
    EXPECT_NE(ui.boxes().back().text.find(refused), std::string::npos) << ui.boxes().back().text;
    // The folder, and the memo file the table engine names, in the
    // system's form.
    if (platform::paths::kSeparator == '\\') {
      EXPECT_EQ(ui.boxes().back().text.find('/'), std::string::npos) << ui.boxes().back().text;
    }
    EXPECT_EQ(changedFiles(before, treeIn(folder20())), "");
    EXPECT_FALSE(fs::exists(root() + "/My Collection"));
    EXPECT_FALSE(fs::exists(root() + "/upgrade-report.txt"));
  }
}

// Backups of runs stopped before their rename: one this tool began (a whole
// backup still under its ".partial" name, as a kill just before the rename
// leaves it, and one killed before any copy, holding part of its marker) is
// removed by the next conversion; folders of that name the tool cannot tell
// for its own (a person's files, a marker that is not this tool's) are kept,
// untouched, and named in the summary and the report.
TEST_F(SalvageCorpus, StoppedBackupsThisToolMadeAreRemovedAndOthersOfThatNameAreKeptAndNamed) {
  writeIntact();
  std::string made;
  ASSERT_EQ(backUpTables(Env::system(), folder20(), "1766000000-12345", made), 0u);
  const std::string killedLate = folder20() + "/backup-20200101-000000.partial";
  fs::rename(made, killedLate);
  const std::string killedEarly = folder20() + "/backup-20200101-000001.partial";
  fs::create_directory(killedEarly);
  testing_support::writeFileBytes(killedEarly + "/" + kBackupMarkerName, "Tessary upgrade: the 2.0");
  const std::string persons = folder20() + "/backup-20200102-000000.partial";
  fs::create_directory(persons);
  testing_support::writeFileBytes(persons + "/ty-pcBook1.dbf", "my own copy");
  testing_support::writeFileBytes(persons + "/notes.txt", "mine");
  const std::string otherMarker = folder20() + "/backup-20200103-000000.partial";
  fs::create_directory(otherMarker);
  testing_support::writeFileBytes(otherMarker + "/" + kBackupMarkerName, "written by someone else");
  const auto personsBefore = treeIn(persons);
  const auto otherBefore = treeIn(otherMarker);

  testing_support::ScriptedUserInterface ui;
  auto driver = convert(false, ui);
  ASSERT_EQ(driver->passEnds(), std::vector<PassEnd>{PassEnd::kFinished});
  EXPECT_FALSE(fs::exists(killedLate));
  EXPECT_FALSE(fs::exists(killedEarly));
  EXPECT_EQ(treeIn(persons), personsBefore);
  EXPECT_EQ(treeIn(otherMarker), otherBefore);
  std::string summary;
  for (const testing_support::UiEvent& e : ui.events()) {
    if (e.kind == testing_support::UiEvent::kSummary) summary += e.text + "\n";
  }
  const std::string kept = platform::paths::shown(persons) + ", " + platform::paths::shown(otherMarker);
  EXPECT_NE(summary.find("; kept: " + kept), std::string::npos) << summary;
  EXPECT_NE(
      summary.find("Kept, as this tool cannot tell that it made it: " + platform::paths::shown(persons)),
      std::string::npos)
      << summary;
  const std::string report = testing_support::readFileBytes(root() + "/upgrade-report.txt");
  EXPECT_NE(report.find("Kept:          " + platform::paths::shown(persons) + "\r\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("Kept:          " + platform::paths::shown(otherMarker) + "\r\n"), std::string::npos)
      << report;
}

}  // namespace
