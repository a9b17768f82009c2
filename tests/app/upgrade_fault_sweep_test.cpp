// The whole conversion of the sample Palm folder (both users) with one
// failing file-system call per run, for every call of every operation the
// conversion makes: counted once in a clean run, then failed one at a time.
// Each run must end every pass in an error box or in success; the 2.0
// tables stay as they were or as the repair leaves them; a datasource.ini
// only ever names a whole library; a library that was there survives, or is
// replaced by a whole new one; and a clean run afterwards finishes the job.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/upgrade_driver.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"
#include "platform/user_interface.h"
#include "tests/support/fault_env.h"
#include "tests/support/library_snapshot.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/data_locations.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_type_codes.h"

namespace {

// The separator of the paths the tool forms.
const std::string kSep(1, platform::paths::kSeparator);

using platform::Env;
using testing_support::FaultEnv;
using Op = FaultEnv::Op;

// Chooses each Palm user once (the first of the list not chosen yet: a
// failing call may hide a user from one listing), then cancels; answers Yes to every
// question and records the boxes.
class EveryUserYes : public platform::UserInterface {
 public:
  struct Box {
    std::string title;
    uint32_t flags;
  };
  int messageBox(const std::string& /*text*/, const std::string& title, uint32_t flags) override {
    boxes.push_back({title, flags});
    return (flags & platform::kMbYesNo) != 0 ? platform::kIdYes : platform::kIdOk;
  }
  int chooseFromList(const std::string& /*caption*/, const std::vector<std::string>& items,
                     int& selected) override {
    for (size_t i = 0; i < items.size(); ++i) {
      if (chosen_.insert(items[i]).second) {
        selected = static_cast<int>(i);
        return platform::kDialogConfirmed;
      }
    }
    return platform::kDialogCancelled;
  }
  bool openProgress(const std::string&, const std::string&) override { return true; }
  void closeProgress() override {}
  void showCopyProgress(const platform::CopyProgress&) override {}
  void showSummary(const std::string&) override {}

  std::vector<Box> boxes;

 private:
  std::set<std::string> chosen_;
};

// The box a pass end shows (title and flags); empty title for none.
EveryUserYes::Box boxOf(PassEnd end) {
  switch (end) {
    case PassEnd::kReadFailed:
      return {"Could not read data", 0x1010};
    case PassEnd::kCreateFailed:
    case PassEnd::kCountFailed:
      return {"Could not create new data", 0x1010};
    case PassEnd::kIndexWriteFailed:
    case PassEnd::kBackupFailed:
    case PassEnd::kRepairFailed:
    case PassEnd::kCopyFailed:
    case PassEnd::kVerifyFailed:
    case PassEnd::kRegisterFailed:
      return {"Could not write data", 0x1030};
    case PassEnd::kFinishedMore:
      return {"Finished current user", 0x1024};
    case PassEnd::kFinished:
      return {"Finished", 0x1030};
    default:
      return {"", 0};
  }
}

const char* const kOpNames[] = {"currentFolder", "setCurrentFolder", "pathKind",      "makeFolder",
                                "removeFolder",  "removeFile",       "listFolder",    "readFile",
                                "writeFile",     "renameFile",       "openForUpdate", "update.read",
                                "update.write",  "update.size",      "update.sync",   "syncTree"};
static_assert(sizeof kOpNames / sizeof kOpNames[0] == static_cast<size_t>(Op::kCount), "one name per op");

const char* const kUsers[] = {"Alice Baker", "Bob Smith"};

// The calls of op a sweep fails. With TESSARY_FULL_SWEEP set: every call of
// the operations that write, remove, list or read whole files, and 60 spread
// evenly over the others (looks at the folder, the current folder, reads and
// sizes of open files: hundreds of calls that fail alike). Without it, the
// run that every build makes: at most kQuickCalls per operation, spread
// evenly from the first call to the last (each run converts both users
// twice, a failing run and the clean one after it).
constexpr int kQuickCalls = 8;
constexpr int kSampled = 60;
std::vector<int> spread(int total, int most) {
  std::vector<int> calls;
  if (total <= most) {
    for (int n = 1; n <= total; ++n) calls.push_back(n);
  } else {
    for (int k = 0; k < most; ++k) calls.push_back(1 + k * (total - 1) / (most - 1));
  }
  return calls;
}
std::vector<int> callsToFail(Op op, int total) {
  if (std::getenv("TESSARY_FULL_SWEEP") == nullptr) return spread(total, kQuickCalls);
  switch (op) {
    case Op::kCurrentFolder:
    case Op::kSetCurrentFolder:
    case Op::kPathKind:
    case Op::kUpdateRead:
    case Op::kUpdateSize:
      return spread(total, kSampled);
    default:
      return spread(total, total);
  }
}

// What the 2.0 tables of a folder hold, read through the 2.0 store: the book
// list, and each book's properties, page map and page texts. The sync
// records and the records' edit counts, which every rewrite of a page map
// raises, are left out (so is the stamp line the store makes up for each
// page); maps are kept apart, since the repair changes them.
struct Contents20 {
  std::map<std::string, std::string> records;
  std::map<std::string, std::string> maps;
  std::string problem;  // what failed to read; empty when all of it read
};
Contents20 contents20(const std::string& folder20) {
  Contents20 c;
  DataSourceFactory factory(Env::system(), false);
  std::unique_ptr<DataSource> store =
      factory.create(DATASOURCE_TYPE_ADVANTAGE_IMPORT, folder20, 0, kUnusedFirstText, kSecondFlagOff);
  if (!store) {
    c.problem = "the tables do not open (" + std::to_string(lastErrorCode()) + ")";
    return c;
  }
  uint32_t count = 0;
  if (store->numBooks(count) != 0) c.problem = "numBooks";
  DataSourceSync* sync = store->getSyncInterface();
  for (uint32_t i = 0; i < count && c.problem.empty(); ++i) {
    std::string book, text;
    if (store->getBookId(i, book) != 0) c.problem = "book " + std::to_string(i);
    c.records["books"] += book + "\n";
    if (store->getIntrinsicProperties(book, text) == 0) c.records[book + "/intrinsic"] = text;
    if (store->getLocalProperties(book, text) == 0) c.records[book + "/local"] = text;
    if (store->getPageMap(book, text) == 0) c.maps[book] = text;
    if (sync->resetPageIterator(book) != 0) c.problem = book + ": pages";
    PageId page = 0;
    bool found = false;
    while (sync->nextPage(book, page, found) == 0 && found) {
      std::string pageText;
      const uint32_t rc = store->getPage(book, page, pageText);
      // The second line is the creation stamp the store makes up from the clock.
      const size_t first = pageText.find('\n');
      const size_t second = first == std::string::npos ? first : pageText.find('\n', first + 1);
      if (first != std::string::npos)
        pageText.erase(first + 1, second == std::string::npos ? second : second - first - 1);
      c.records[book + "/page " + std::to_string(page)] = rc == 0 ? pageText : "code " + std::to_string(rc);
    }
  }
  return c;
}

class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    locations_.setApplicationDataFolderOverride(dir_ / "data");
    testing_support::copyTree(std::string(TESSARY_SAMPLES) + "/palm", dir_ / "palm-original");
  }
  std::string folder20(const std::string& user) const { return dir_ / ("palm/" + user + "/tessary"); }
  std::string root30(const std::string& user) const { return dir_ / ("data/tessary/" + user); }
  std::string library(const std::string& user) const { return root30(user) + "/My Collection"; }

  // Puts palm/ (and data/, when given) back to a saved state.
  void restore(const std::string& palm, const std::string& data) {
    std::filesystem::remove_all(dir_ / "palm");
    std::filesystem::remove_all(dir_ / "data");
    testing_support::copyTree(palm, dir_ / "palm");
    if (!data.empty()) testing_support::copyTree(data, dir_ / "data");
  }

  // One run of the driver over env; the UI it used.
  EveryUserYes runOnce(Env& env, std::vector<PassEnd>& ends, bool& anyError) {
    platform::FolderPalmUserDirectory users(env, dir_ / "palm");
    EveryUserYes ui;
    UpgradeDriver driver(env, users, ui, locations_);
    driver.run();
    ends = driver.passEnds();
    anyError = driver.anyErrorBox();
    return ui;
  }

  // A clean run from the restored state; records what it leaves.
  void cleanRun() {
    std::vector<PassEnd> ends;
    bool anyError = true;
    runOnce(Env::system(), ends, anyError);
    ASSERT_EQ(ends,
              (std::vector<PassEnd>{PassEnd::kFinishedMore, PassEnd::kFinishedMore, PassEnd::kCancelled}));
    ASSERT_FALSE(anyError);
  }

  struct Tally {
    int runs = 0;
    int fired = 0;
    int errorBox = 0;
    int success = 0;
  };

  // Sweeps every call of every op from the state in palm/data templates.
  void sweep(const std::string& palmState, const std::string& dataState, const char* label) {
    // The clean run: how many calls of each op, and what it leaves.
    palmState_ = palmState;
    restore(palmState, dataState);
    testing_support::FaultEnv counting(Env::system());
    {
      std::vector<PassEnd> ends;
      bool anyError = true;
      runOnce(counting, ends, anyError);
      ASSERT_EQ(ends,
                (std::vector<PassEnd>{PassEnd::kFinishedMore, PassEnd::kFinishedMore, PassEnd::kCancelled}));
    }
    std::map<std::string, Contents20> originalTables, repairedTables;
    std::map<std::string, std::map<std::string, std::string>> cleanLibrary, existingLibrary;
    for (const char* user : kUsers) {
      repairedTables[user] = contents20(folder20(user));
      ASSERT_EQ(repairedTables[user].problem, "");
      cleanLibrary[user] = testing_support::librarySnapshot(library(user));
      ASSERT_FALSE(cleanLibrary[user].empty());
      originalTables[user] = contents20(palmState + "/" + user + "/tessary");
      if (!dataState.empty()) {
        existingLibrary[user] =
            testing_support::librarySnapshot(dataState + "/tessary/" + user + "/My Collection");
      }
    }

    std::map<Op, Tally> tallies;
    for (size_t o = 0; o < static_cast<size_t>(Op::kCount); ++o) {
      const Op op = static_cast<Op>(o);
      const int total = counting.calls(op);
      for (int n : callsToFail(op, total)) {
        SCOPED_TRACE(std::string(label) + ": " + kOpNames[o] + " call " + std::to_string(n) + " of " +
                     std::to_string(total));
        restore(palmState, dataState);
        testing_support::FaultEnv env(Env::system());
        env.failNth(op, n, platform::OsResult::kIoError);
        std::vector<PassEnd> ends;
        bool anyError = false;
        EveryUserYes ui = runOnce(env, ends, anyError);
        Tally& tally = tallies[op];
        ++tally.runs;
        if (env.faultsFired() > 0) ++tally.fired;
        checkRun(ui, ends, anyError);
        (anyError ? tally.errorBox : tally.success)++;
        for (const char* user : kUsers) {
          checkUser(user, originalTables[user], repairedTables[user], cleanLibrary[user],
                    dataState.empty() ? nullptr : &existingLibrary[user]);
        }
        // A clean run afterwards converts everything and leaves nothing
        // of the broken one behind.
        cleanRun();
        for (const char* user : kUsers) {
          SCOPED_TRACE(std::string("after a clean run: ") + user);
          EXPECT_EQ(testing_support::libraryReadProblem(library(user)), "");
          EXPECT_FALSE(std::filesystem::exists(library(user) + ".upgrading"));
          EXPECT_FALSE(std::filesystem::exists(library(user) + ".replaced"));
          EXPECT_EQ(testing_support::tables20ReadProblem(folder20(user)), "");
        }
        if (HasFatalFailure()) return;
      }
    }
    int runs = 0, fired = 0;
    for (const auto& [op, t] : tallies) {
      std::printf("%s %-16s runs %4d fired %4d error box %4d success %4d\n", label,
                  kOpNames[static_cast<size_t>(op)], t.runs, t.fired, t.errorBox, t.success);
      runs += t.runs;
      fired += t.fired;
    }
    std::printf("%s: %d runs, %d faults fired\n", label, runs, fired);
    EXPECT_GT(fired, 0);
  }

  // Every pass ended with its box, in order; error boxes and the exit status agree.
  void checkRun(const EveryUserYes& ui, const std::vector<PassEnd>& ends, bool anyError) {
    // The run ends by Cancel, or (when a failing listing changed the number
    // of users between the two counts of a pass) after a pass.
    ASSERT_FALSE(ends.empty());
    std::vector<std::string> expected, shown;
    bool errorEnd = false;
    for (size_t i = 0; i < ends.size(); ++i) {
      if (ends[i] == PassEnd::kCancelled) {
        EXPECT_EQ(i + 1, ends.size());
        continue;
      }
      const EveryUserYes::Box box = boxOf(ends[i]);
      EXPECT_FALSE(box.title.empty())
          << "pass " << i << " ended without a box: " << static_cast<int>(ends[i]);
      expected.push_back(box.title + " " + std::to_string(box.flags));
      errorEnd = errorEnd || isErrorEnd(ends[i]);
    }
    for (const EveryUserYes::Box& box : ui.boxes) {
      if (box.title != "Data already exists") shown.push_back(box.title + " " + std::to_string(box.flags));
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(anyError, errorEnd);
  }

  // The 2.0 tables of folder hold what they held, page maps aside; each map
  // is the original one or the repaired one (a pass run twice repairs twice).
  void expectOriginalOrRepaired(const std::string& folder, const Contents20& original,
                                const Contents20& repaired) {
    const Contents20 now = contents20(folder);
    EXPECT_EQ(now.problem, "");
    std::string changed;
    for (const auto& [key, value] : original.records) {
      const auto found = now.records.find(key);
      if (found == now.records.end() || found->second != value) changed += " " + key;
    }
    EXPECT_EQ(now.records.size(), original.records.size());
    EXPECT_EQ(changed, "") << "records other than page maps changed";
    EXPECT_EQ(now.maps.size(), original.maps.size());
    for (const auto& [book, map] : now.maps) {
      const auto o = original.maps.find(book);
      const auto r = repaired.maps.find(book);
      EXPECT_TRUE((o != original.maps.end() && map == o->second) ||
                  (r != repaired.maps.end() && map == r->second))
          << book << "'s page map is neither the original nor the repaired one";
    }
  }

  void checkUser(const std::string& user, const Contents20& original, const Contents20& repaired,
                 const std::map<std::string, std::string>& cleanLibrary,
                 const std::map<std::string, std::string>* existing) {
    SCOPED_TRACE(user);
    expectOriginalOrRepaired(folder20(user), original, repaired);
    EXPECT_EQ(testing_support::tables20ReadProblem(folder20(user)), "");
    // A backup that stays is whole.
    for (const auto& entry : std::filesystem::directory_iterator(folder20(user))) {
      if (!entry.is_directory()) continue;
      const std::string name = entry.path().filename().string();
      if (name.rfind("backup-", 0) != 0 || std::filesystem::exists(templateOf(user) + "/" + name)) continue;
      SCOPED_TRACE(name);
      expectOriginalOrRepaired(entry.path().string(), original, repaired);
    }
    // datasource.ini names only a whole library.
    const std::string ini = root30(user) + "/datasource.ini";
    const std::map<std::string, std::string> lib = testing_support::librarySnapshot(library(user));
    if (std::filesystem::exists(ini)) {
      EXPECT_EQ(testing_support::readFileBytes(ini), "2.1\r\n1\r\nMy Collection\r\n3\r\n" + dir_.path() +
                                                         "/data" + kSep + "tessary" + kSep + user + kSep +
                                                         "My Collection\r\n\r\n0\r\n");
      EXPECT_EQ(testing_support::snapshotDifferences(cleanLibrary, lib), "")
          << "datasource.ini names a library that is not whole";
      EXPECT_EQ(testing_support::libraryReadProblem(library(user)), "");
    }
    // A library that was there is still there, or replaced by a whole one.
    if (existing != nullptr) {
      EXPECT_TRUE(lib == *existing || lib == cleanLibrary) << "the existing library was damaged";
    }
  }

  std::string templateOf(const std::string& user) const { return palmState_ + "/" + user + "/tessary"; }

  testing_support::TempFolder dir_;
  DataLocations locations_;
  std::string palmState_;  // the palm folder every run of the sweep starts from
};

// From the 2.0 data as the person has it: no library yet; the repair, the
// backup, the copy and the registration all run.
TEST_F(FaultSweep, EveryFailingCallOfAFirstConversionIsSurvived) {
  sweep(dir_ / "palm-original", "", "first conversion");
}

// A second conversion over the libraries of a first, answered Yes at "Data
// already exists": the old library survives every failure.
TEST_F(FaultSweep, EveryFailingCallOfAReplacementKeepsTheOldLibrary) {
  restore(dir_ / "palm-original", "");
  cleanRun();
  testing_support::copyTree(dir_ / "palm", dir_ / "palm-converted");
  testing_support::copyTree(dir_ / "data", dir_ / "data-converted");
  sweep(dir_ / "palm-converted", dir_ / "data-converted", "replacement");
}

}  // namespace
