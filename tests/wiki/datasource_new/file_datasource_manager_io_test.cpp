// FileDataSourceManagerIO: datasource.ini written byte for byte (checked
// against hand-written fixtures), read back in each of its line-end forms and
// in UTF-16LE, the version parse under a comma-decimal locale, every error
// code, real stores round-tripped, and local-mirror entries.
#include "wiki/datasource_new/file_datasource_manager_io.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"
#include "tests/wiki/datasource_new/recording_log.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_manager.h"
#include "wiki/datasource_new/file_datasource2.h"
#include "wiki/datasource_new/local_mirror_datasource.h"
#include "wiki/datasource_new/memory_datasource.h"

namespace {

using testing_support::fixturePath;
using testing_support::readFileBytes;
using testing_support::TempFolder;
using testing_support::writeFileBytes;

// Tests that need no faults run on the operating system itself; the ones that do wrap this same
// Env in a FaultEnv or a ForwardingEnv, so the files they check are still real ones.
platform::Env& realEnv() { return platform::Env::system(); }

// Fixtures are taken as raw bytes, because the line ends are part of what is compared: an empty
// list is "2.1\r\n0\r\n", not just two lines of text.
std::string fixture(const std::string& name) { return readFileBytes(fixturePath("datasource_ini/" + name)); }

// A source that reports what a test tells it to: save only reads properties.
std::unique_ptr<MemoryDataSource> reportingSource(int32_t type, const std::string& root,
                                                  const std::string& third, const std::string& fourth,
                                                  int32_t secondFlag) {
  // The object is a memory store whatever type it reports. Overwriting IP_TYPE lets it pose as a
  // file, locking or older store without a folder on disk, so roots such as "C:\X\Plain" need not
  // exist.
  auto source = std::make_unique<MemoryDataSource>(realEnv(), root, false, 0);
  source->setIntProperty(IP_TYPE, type);
  source->setStringProperty(3, third);
  source->setStringProperty(4, fourth);
  // Property 4 and this flag compete for the last line of an entry. A test gives both, so that a
  // wrong choice by save shows up in the bytes.
  source->setIntProperty(IP_SECOND_FLAG, secondFlag);
  return source;
}

// A source whose string property 3 cannot be read.
class UnreadableSource : public MemoryDataSource {
 public:
  // Type and root can be read as usual, so the entry looks sound until string property 3 is asked
  // for.
  UnreadableSource() : MemoryDataSource(realEnv(), "C:\\X\\Broken", false, 0) {}
  uint32_t getStringProperty(int index, std::string& out) override {
    // Only index 3 fails. The code that save returns can therefore be traced to this one getter,
    // and a test can tell it from the manager's own file codes.
    if (index == 3) return fail(RC_PROPERTY_INDEX);
    return MemoryDataSource::getStringProperty(index, out);
  }
};

// What a test sees of one manager entry.
struct Seen {
  std::string name;
  int32_t type;  // -1: the entry has no source
  std::string root;
  // The defaulted comparison lets a whole list be checked with one EXPECT_EQ, which also covers
  // the number of entries and their order.
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints the names, types and roots;
// without it a failure would show the objects as raw bytes.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.name << ", " << s.type << ", " << s.root << "}";
}

// Reduces a manager to plain values, in entry order, so that two managers, or a manager and a
// hand-written list, can be compared without touching the sources.
std::vector<Seen> seenEntries(const DataSourceManager& manager) {
  std::vector<Seen> seen;
  for (size_t i = 0; i < manager.count(); ++i) {
    // The -1 and the empty root stay as they are when the entry has no source. A name kept alone
    // therefore reads as {"My Collection", -1, ""}.
    Seen s{manager.nameAt(i), -1, ""};
    if (DataSource* source = manager.sourceAt(i)) {
      // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
      // used in a function that returns a list.
      EXPECT_EQ(0u, source->getIntProperty(IP_TYPE, s.type));
      EXPECT_EQ(0u, source->getStringProperty(SP_ROOT, s.root));
    }
    seen.push_back(s);
  }
  return seen;
}

// The reader's note for each local-mirror entry, word for word.
constexpr const char* kMirrorNotice = "DATASOURCE_TYPE_LOCAL_MIRROR -> DATASOURCE_TYPE_FILE_DEFERRED (10->3)";

// Each test gets a folder, a manager and a log of its own, so no entry or file passes from one
// test to the next.
class ManagerIoTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on with a folder that
  // was not set.
  void SetUp() override { ASSERT_EQ(0u, io_.setFolder(temp_.path())); }

  std::string iniPath() const { return temp_ / "datasource.ini"; }
  std::string written() const { return readFileBytes(iniPath()); }
  // The bytes go under the name that the reader looks for, so any fixture can play the part of the
  // stored list.
  void useFixture(const std::string& name) { writeFileBytes(iniPath(), fixture(name)); }

  std::vector<Seen> entries() const { return seenEntries(manager_); }

  TempFolder temp_;
  DataSourceManager manager_{realEnv()};
  testing_support::RecordingLog log_;
  // Declared last because it is built from manager_ and log_: members are constructed in order of
  // declaration and destroyed in reverse, so both exist for as long as io_ does.
  FileDataSourceManagerIO io_{realEnv(), manager_, log_};
};

// ---- save -------------------------------------------------------------------------

TEST_F(ManagerIoTest, SaveWithNoEntriesWritesTheVersionAndAZeroCount) {
  // An empty manager still gives a file of two lines. It is compared with a literal as well as
  // with the fixture, so a damaged fixture cannot hide a change of format.
  ASSERT_EQ(0u, io_.save());
  EXPECT_EQ(std::string("2.1\r\n0\r\n"), written());
  EXPECT_EQ(fixture("empty.ini"), written());
  EXPECT_EQ(temp_ / "datasource.ini", io_.filePath());
}

TEST_F(ManagerIoTest, SaveOfTheUpgradesEntryMatchesTheFixture) {
  // Type 3 ends with the integer flag, so the text "ignored" must not turn up in the file. The
  // empty third text still takes a line of its own.
  auto library = reportingSource(DATASOURCE_TYPE_FILE_DEFERRED, "C:\\X\\My Collection", "", "ignored", 0);
  ASSERT_TRUE(manager_.addDataSource("My Collection", library.get()));
  ASSERT_EQ(0u, io_.save());
  EXPECT_EQ(fixture("upgrade.ini"), written());
}

TEST_F(ManagerIoTest, SaveLeavesOutEntriesWithoutASource) {
  auto library = reportingSource(DATASOURCE_TYPE_FILE_DEFERRED, "C:\\X\\My Collection", "", "", 0);
  // Entries without a source stand on both sides of the real one, and the file must equal the one
  // for that entry alone. The count line therefore has to count what is written, not what the
  // manager holds.
  ASSERT_TRUE(manager_.addDataSource("Before", nullptr));
  // The manager gets a plain pointer and the unique_ptr keeps the store, so the local variable has
  // to live until save has read it.
  ASSERT_TRUE(manager_.addDataSource("My Collection", library.get()));
  ASSERT_TRUE(manager_.addDataSource("After", nullptr));
  ASSERT_EQ(0u, io_.save());
  EXPECT_EQ(fixture("upgrade.ini"), written());
}

// Types 2-4 store integer property 5 on their last line, the others string
// property 4.
TEST_F(ManagerIoTest, SaveOfEveryKindOfEntryMatchesTheFixture) {
  // The values are chosen so that a mix-up is visible. "Plain" has flag 1 and the text "not
  // written", "Shared" has flag 0 and the same text, and "Old notebook" has flag 1 but must end
  // with "four".
  auto memory = reportingSource(DATASOURCE_TYPE_MEMORY, "C:\\X\\Notes", "", "", 1);
  auto plain = reportingSource(DATASOURCE_TYPE_FILE, "C:\\X\\Plain", "", "not written", 1);
  auto shared = reportingSource(DATASOURCE_TYPE_FILE_LOCKING, "C:\\X\\Shared", "three", "not written", 0);
  // The root mixes both separators on purpose: save has to write it as it stands and not bring it
  // into one form.
  auto old = reportingSource(DATASOURCE_TYPE_ADVANTAGE, "C:\\Palm\\User1/tessary", "three", "four", 1);
  ASSERT_TRUE(manager_.addDataSource("Notes", memory.get()));
  ASSERT_TRUE(manager_.addDataSource("Plain", plain.get()));
  ASSERT_TRUE(manager_.addDataSource("Shared", shared.get()));
  ASSERT_TRUE(manager_.addDataSource("Old notebook", old.get()));
  ASSERT_EQ(0u, io_.save());
  EXPECT_EQ(fixture("every_kind.ini"), written());
}

TEST_F(ManagerIoTest, SaveIntoAMissingFolderFailsToCreateTheFile) {
  // setFolder accepts a folder that does not exist. The mistake shows only when save tries to
  // create the file there.
  ASSERT_EQ(0u, io_.setFolder(temp_ / "missing"));
  // Cleared first, so that the code found afterwards was set by this save and not by an earlier
  // call.
  setLastErrorCode(0);
  EXPECT_EQ(uint32_t{RC_MANAGER_FILE_CREATE}, io_.save());
  EXPECT_EQ(uint32_t{RC_MANAGER_FILE_CREATE}, lastErrorCode());
}

TEST_F(ManagerIoTest, AFailingGetterStopsSaveAndLeavesTheOldFile) {
  // The old list differs from anything this save could produce, so equal bytes afterwards prove
  // that the file was not touched.
  useFixture("every_kind.ini");
  auto good = reportingSource(DATASOURCE_TYPE_FILE_DEFERRED, "C:\\X\\My Collection", "", "", 0);
  UnreadableSource broken;
  auto later = reportingSource(DATASOURCE_TYPE_MEMORY, "C:\\X\\Later", "", "", 0);
  ASSERT_TRUE(manager_.addDataSource("My Collection", good.get()));
  // The broken source stands between two good ones. An entry handled before the failure must not
  // reach the file any more than one after it.
  ASSERT_TRUE(manager_.addDataSource("Broken", &broken));
  ASSERT_TRUE(manager_.addDataSource("Later", later.get()));
  EXPECT_EQ(uint32_t{RC_PROPERTY_INDEX}, io_.save());
  EXPECT_EQ(fixture("every_kind.ini"), written());
  // The new bytes go to this name before they replace the list; a save that gives up must not
  // leave it behind.
  EXPECT_FALSE(std::filesystem::exists(iniPath() + ".new"));
}

// The list is replaced in one step, after its bytes and the rename are on
// stable storage; every failing step leaves the old file whole and nothing
// beside it. A link in the file's place is replaced, never written through.
TEST(ManagerIoReplace, TheFileIsReplacedAtomicallyAndDurably) {
  using Op = testing_support::FaultEnv::Op;
  struct Case {
    const char* name;
    Op op;  // kCount: no fault
    uint32_t rc;
  };
  // The three failures share one return code, so the caller cannot tell them apart by it. What
  // separates them is the state of the folder, which is checked below.
  const Case cases[] = {
      {"success", Op::kCount, 0},
      {"writing beside fails", Op::kWriteFile, RC_MANAGER_FILE_CREATE},
      {"rename fails", Op::kRenameFile, RC_MANAGER_FILE_CREATE},
      {"flush fails", Op::kSyncTree, RC_MANAGER_FILE_CREATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    testing_support::FaultEnv env(realEnv());
    // The manager and the writer share the fault Env, so the counts and the armed failure cover
    // every call that save makes.
    DataSourceManager manager(env);
    FileDataSourceManagerIO io(env, manager);
    ASSERT_EQ(0u, io.setFolder(temp.path()));
    const std::string ini = temp / "datasource.ini";
    // The old and the new list are different fixtures, so one comparison tells which of them is in
    // place: upgrade.ini after a success, every_kind.ini after a failure.
    writeFileBytes(ini, fixture("every_kind.ini"));
    auto library = reportingSource(DATASOURCE_TYPE_FILE_DEFERRED, "C:\\X\\My Collection", "", "ignored", 0);
    ASSERT_TRUE(manager.addDataSource("My Collection", library.get()));
    // The first call of the chosen kind fails. The success case uses kCount as a mark for "arm
    // nothing".
    if (c.op != Op::kCount) env.failNth(c.op, 1, platform::OsResult::kIoError);
    EXPECT_EQ(c.rc, io.save());
    if (c.op == Op::kSyncTree) continue;  // renamed already; only its durability is in doubt
    EXPECT_EQ(fixture(c.rc == 0 ? "upgrade.ini" : "every_kind.ini"), readFileBytes(ini));
    EXPECT_FALSE(std::filesystem::exists(ini + ".new"));
    if (c.rc == 0) {
      // One flush and one rename, no more: the new list comes into place in a single step, and its
      // folder tree is flushed once.
      EXPECT_EQ(1, env.calls(Op::kSyncTree));
      EXPECT_EQ(1, env.calls(Op::kRenameFile));
    }
  }

  TempFolder temp;
  TempFolder outside;
  writeFileBytes(outside / "victim", "precious");
  // Placed after the fault cases, so that those still run on a system without symbolic links.
  SKIP_WITHOUT_SYMBOLIC_LINKS();
  // The link takes the place of the list. Writing through it would destroy "precious" in the other
  // folder; renaming over it replaces the link itself.
  std::filesystem::create_symlink(outside / "victim", temp / "datasource.ini");
  DataSourceManager manager(realEnv());
  FileDataSourceManagerIO io(realEnv(), manager);
  ASSERT_EQ(0u, io.setFolder(temp.path()));
  ASSERT_EQ(0u, io.save());
  EXPECT_EQ("precious", readFileBytes(outside / "victim"));
  EXPECT_EQ(fixture("empty.ini"), readFileBytes(temp / "datasource.ini"));
}

// A list that the disk took other than it was written, while the write
// reported its full length (cut short, a byte changed), is a failed save:
// the old list is back (or no file, when there was none) and nothing is
// left beside it.
TEST(ManagerIoReplace, AListThatReadsBackDifferentIsAFailedSave) {
  // Spoils the first write of the list and reports success, which no return code can reveal. Only
  // reading the file back shows the difference.
  class SpoilingEnv : public platform::ForwardingEnv {
   public:
    SpoilingEnv(platform::Env& target, bool cut) : ForwardingEnv(target), cut_(cut) {}
    platform::OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
      // The search also matches "datasource.ini.new", where the bytes are written first. After one
      // spoiled write the others pass through unchanged, so that anything written to put the old
      // list back is whole.
      if (spoiled_ || path.find("datasource.ini") == std::string::npos) {
        return target_.writeFile(path, data, sync);
      }
      spoiled_ = true;
      std::string bytes = data;
      if (cut_) {
        // Half of the bytes are dropped: a list of 40 bytes arrives as 20.
        bytes.resize(bytes.size() / 2);
      } else {
        // Flips the lowest bit of the middle byte, turning for example '0' (0x30) into '1' (0x31).
        // The length stays the same, so comparing sizes would not be enough to notice it.
        bytes[bytes.size() / 2] ^= 0x01;
      }
      // Reported as written whole.
      return target_.writeFile(path, bytes, sync);
    }

   private:
    bool cut_;
    bool spoiled_ = false;
  };
  for (const bool cut : {true, false}) {
    for (const bool hadList : {true, false}) {
      SCOPED_TRACE(std::string(cut ? "cut short" : "a byte changed") + (hadList ? ", replacing" : ", new"));
      TempFolder temp;
      // A new Env for each round, because spoiled_ stays set once it has fired.
      SpoilingEnv env(realEnv(), cut);
      DataSourceManager manager(env);
      FileDataSourceManagerIO io(env, manager);
      ASSERT_EQ(0u, io.setFolder(temp.path()));
      const std::string ini = temp / "datasource.ini";
      if (hadList) writeFileBytes(ini, fixture("every_kind.ini"));
      auto library = reportingSource(DATASOURCE_TYPE_FILE_DEFERRED, "C:\\X\\My Collection", "", "ignored", 0);
      ASSERT_TRUE(manager.addDataSource("My Collection", library.get()));
      EXPECT_EQ(uint32_t{RC_MANAGER_FILE_CREATE}, io.save());
      EXPECT_EQ(uint32_t{RC_MANAGER_FILE_CREATE}, lastErrorCode());
      // With an old list the file must be there again; without one no file may remain, since a
      // spoiled list would otherwise be loaded next time.
      EXPECT_EQ(hadList, std::filesystem::exists(ini));
      if (hadList) {
        EXPECT_EQ(fixture("every_kind.ini"), readFileBytes(ini));
      }
      EXPECT_FALSE(std::filesystem::exists(ini + ".new"));
    }
  }
}

// ---- load of hand-written files ------------------------------------------------------

struct LoadCase {
  const char* fixture;
  uint32_t rc;
  // What the manager holds afterwards, also when load fails: entries read before the error stay.
  std::vector<Seen> entries;
};

TEST_F(ManagerIoTest, LoadOfHandWrittenFiles) {
  const std::vector<Seen> scratch = {{"Scratch", 0, "C:\\X\\Scratch"},
                                     {"Deferred scratch", 1, "C:\\X\\Deferred"}};
  // Sixteen is what the manager takes here. With seventeen.ini the first sixteen stay, "Scratch 1"
  // with root "C:\X\S1" up to "Scratch 16", and the next one is refused.
  std::vector<Seen> sixteen;
  for (int i = 1; i <= 16; ++i)
    sixteen.push_back({"Scratch " + std::to_string(i), 0, "C:\\X\\S" + std::to_string(i)});
  // The line-end forms must all give the same two entries. The version is compared as a number:
  // "2.10" is 2.1 and is accepted, while 2.2 and 3.0 are refused. A bad type or a missing line
  // ends the load but keeps the "Scratch" entry read before it.
  const std::vector<LoadCase> cases = {
      {"empty.ini", 0, {}},
      {"memory_crlf.ini", 0, scratch},
      {"memory_crcrlf.ini", 0, scratch},
      {"memory_lf.ini", 0, scratch},
      {"memory_lone_cr.ini", 0, scratch},
      {"memory_utf16le.ini",
       0,
       {{"B\xC3\xBC"
         "cher \xE2\x82\xAC",
         0,
         "C:\\X\\B\xC3\xBC"
         "cher"},
        {"Clef \xF0\x9D\x84\x9E", 1, "C:\\X\\Clef"}}},
      // The library folder does not exist: the name is kept without a source.
      {"upgrade.ini", 0, {{"My Collection", -1, ""}}},
      {"version_2_10.ini", 0, {{"Scratch", 0, "C:\\X\\Scratch"}}},
      {"version_2_2.ini", RC_MANAGER_FILE_VERSION, {}},
      {"version_3_0.ini", RC_MANAGER_FILE_VERSION, {}},
      {"version_missing.ini", FILE_MISSING_LINE, {}},
      {"negative_count.ini", RC_MANAGER_NEGATIVE_COUNT, {}},
      {"type_17.ini", RC_MANAGER_BAD_TYPE, {{"Scratch", 0, "C:\\X\\Scratch"}}},
      {"type_9.ini", 0, {{"Nine", -1, ""}, {"Sixteen", -1, ""}}},
      {"seventeen.ini", RC_MANAGER_ENTRY_REFUSED, sixteen},
      {"repeated_name.ini", RC_MANAGER_ENTRY_REFUSED, {{"Scratch", 0, "C:\\X\\A"}}},
      {"truncated.ini", FILE_MISSING_LINE, {{"Scratch", 0, "C:\\X\\Scratch"}}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    // A fresh manager for each file, because load appends: with a shared one the names of earlier
    // cases would be refused as taken.
    DataSourceManager manager(realEnv());
    FileDataSourceManagerIO io(realEnv(), manager);
    ASSERT_EQ(0u, io.setFolder(temp_.path()));
    useFixture(c.fixture);
    setLastErrorCode(0);
    EXPECT_EQ(c.rc, io.load());
    // The last error is compared only after a failure; for a successful load the table makes no
    // claim about it.
    if (c.rc != 0) {
      EXPECT_EQ(c.rc, lastErrorCode());
    }
    EXPECT_EQ(c.entries, seenEntries(manager));
  }
}

TEST_F(ManagerIoTest, LoadWithoutAFileFailsToOpenIt) {
  setLastErrorCode(0);
  EXPECT_EQ(uint32_t{RC_MANAGER_FILE_OPEN}, io_.load());
  EXPECT_EQ(uint32_t{RC_MANAGER_FILE_OPEN}, lastErrorCode());
  // A list that cannot be opened leaves the manager as it was, here empty.
  EXPECT_EQ(0u, manager_.count());
}

TEST_F(ManagerIoTest, LoadAppendsToTheEntriesThereAndRefusesATakenName) {
  // An entry that was there first keeps index 0, and the loaded ones follow in file order.
  auto kept = reportingSource(DATASOURCE_TYPE_MEMORY, "C:\\X\\Kept", "", "", 0);
  ASSERT_TRUE(manager_.addDataSource("Kept", kept.get()));
  useFixture("memory_crlf.ini");
  ASSERT_EQ(0u, io_.load());
  EXPECT_EQ((std::vector<Seen>{{"Kept", 0, "C:\\X\\Kept"},
                               {"Scratch", 0, "C:\\X\\Scratch"},
                               {"Deferred scratch", 1, "C:\\X\\Deferred"}}),
            entries());
  // Loading the same file again meets its own names.
  EXPECT_EQ(uint32_t{RC_MANAGER_ENTRY_REFUSED}, io_.load());
  // The second load stops at "Scratch", the first name in the file, so the count stays at three
  // and nothing is added twice.
  EXPECT_EQ(3u, manager_.count());
}

// A process locale whose decimal separator is "," must not change how "2.10"
// reads, and load must leave the locale as it found it. The locale is built for
// the test with localedef; without it the test cannot show anything.
TEST_F(ManagerIoTest, VersionIsReadWithADotWhateverTheProcessLocale) {
#ifdef _WIN32
  GTEST_SKIP() << "builds its locale with localedef and LOCPATH, which only the GNU C library has";
#else
  const std::string localeFolder = temp_ / "locales";
  ASSERT_EQ(platform::OsResult::kOk, realEnv().makeFolder(localeFolder));
  const std::string command =
      "localedef -c -i de_DE -f UTF-8 '" + localeFolder + "/de_DE.UTF-8' >/dev/null 2>&1";
  (void)std::system(command.c_str());
  // Looks for the compiled file instead of the exit status, because localedef can report warnings
  // with a non-zero status and still write its output.
  if (realEnv().pathKind(localeFolder + "/de_DE.UTF-8/LC_NUMERIC") != platform::EntryKind::kFile) {
    GTEST_SKIP() << "localedef with the de_DE source is not available";
  }
  const char* oldPath = std::getenv("LOCPATH");
  // Copied at once, since a later setenv may invalidate the pointer that getenv returned. The
  // pointer itself then only tells whether the variable was set at all.
  const std::string savedPath = oldPath ? oldPath : "";
  setenv("LOCPATH", localeFolder.c_str(), 1);
  const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // Under a decimal comma strtod stops at the dot and reads "2.10" as 2.0. Any other result means
  // that the locale is not in force and the test would prove nothing.
  if (set == nullptr || std::strtod("2.10", nullptr) != 2.0) {
    std::setlocale(LC_NUMERIC, "C");
    GTEST_SKIP() << "the comma-decimal locale could not be set";
  }

  useFixture("version_2_10.ini");
  const uint32_t rc = io_.load();
  // A null locale only asks for the current name. It is copied because the next setlocale may
  // overwrite the returned text.
  const std::string after = std::setlocale(LC_NUMERIC, nullptr);
  // The numeric locale and LOCPATH belong to the whole process, so they are put back before the
  // results are checked.
  std::setlocale(LC_NUMERIC, "C");
  if (oldPath) {
    setenv("LOCPATH", savedPath.c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
  EXPECT_EQ(0u, rc);
  EXPECT_EQ("de_DE.UTF-8", after);
  EXPECT_EQ(1u, manager_.count());
#endif
}

// ---- real stores ------------------------------------------------------------------------

// What the upgrade writes for the library it made (root + "\\" + "My Collection"),
// and what reading it back gives.
TEST_F(ManagerIoTest, TheUpgradesFileFromARealLibraryReadsBackAsADeferredFileSource) {
  // The backslash is joined literally. On POSIX it becomes part of the folder's name, and the list
  // has to carry it through unchanged on either system.
  const std::string folder = temp_.path() + "\\My Collection";
  std::unique_ptr<DataSource> library =
      DataSourceFactory(realEnv(), true)
          .create(DATASOURCE_TYPE_FILE_DEFERRED, folder, 1, kUnusedFirstText, kSecondFlagOff);
  ASSERT_NE(nullptr, library);
  ASSERT_TRUE(manager_.addDataSource("My Collection", library.get()));
  ASSERT_EQ(0u, io_.save());
  // Line by line: version, count, name, type 3, folder, the empty first text, and the second flag
  // as "0".
  EXPECT_EQ("2.1\r\n1\r\nMy Collection\r\n3\r\n" + folder + "\r\n\r\n0\r\n", written());

  DataSourceManager loaded(realEnv());
  FileDataSourceManagerIO reader(realEnv(), loaded);
  ASSERT_EQ(0u, reader.setFolder(temp_.path()));
  ASSERT_EQ(0u, reader.load());
  EXPECT_EQ((std::vector<Seen>{{"My Collection", DATASOURCE_TYPE_FILE_DEFERRED, folder}}),
            seenEntries(loaded));
  // A source could report type 3 and still be of another class, so the class is checked as well.
  EXPECT_NE(nullptr, dynamic_cast<FileDataSource2*>(loaded.sourceAt(0)));
}

TEST_F(ManagerIoTest, LoadReopensWhatSaveWroteAndALockingStoreComesBackPlain) {
  const DataSourceFactory creating(realEnv(), true);
  // The flag is handed over as the text "1" and is expected back as the integer 1 after the
  // reload.
  std::unique_ptr<DataSource> deferred =
      creating.create(DATASOURCE_TYPE_FILE_DEFERRED, temp_ / "My Collection", 0, "Default", "1");
  std::unique_ptr<DataSource> plain =
      creating.create(DATASOURCE_TYPE_FILE, temp_ / "Plain", 0, kUnusedFirstText, kSecondFlagOff);
  std::unique_ptr<DataSource> locking =
      creating.create(DATASOURCE_TYPE_FILE_LOCKING, temp_ / "Shared", 0, kUnusedFirstText, kSecondFlagOff);
  std::unique_ptr<DataSource> memory =
      creating.create(DATASOURCE_TYPE_MEMORY_DEFERRED, "C:\\X\\Mem", 0, "", "");
  ASSERT_TRUE(deferred && plain && locking && memory);
  // Gives the store content of its own, so that the reload can be seen to open this library and
  // not an empty one.
  ASSERT_EQ(0u, deferred->addBook("B1"));
  ASSERT_TRUE(manager_.addDataSource("My Collection", deferred.get()));
  ASSERT_TRUE(manager_.addDataSource("Plain", plain.get()));
  ASSERT_TRUE(manager_.addDataSource("Shared", locking.get()));
  ASSERT_TRUE(manager_.addDataSource("Memory", memory.get()));
  ASSERT_EQ(0u, io_.save());
  const std::string first = written();
  // The store is closed before the reader opens the same folder. manager_ still holds a pointer to
  // it, so from here on only the second manager is used.
  deferred.reset();

  DataSourceManager loaded(realEnv());
  FileDataSourceManagerIO reader(realEnv(), loaded);
  ASSERT_EQ(0u, reader.setFolder(temp_.path()));
  ASSERT_EQ(0u, reader.load());
  ASSERT_EQ(4u, loaded.count());
  // Three types come back as they were written (3, 2 and 1). "Shared" was written as 4 and comes
  // back as 2.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"My Collection", 3}, {"Plain", 2}, {"Shared", 2}, {"Memory", 1}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, loaded.nameAt(i));
    ASSERT_NE(nullptr, loaded.sourceAt(i)) << i;
    int32_t type = -1;
    ASSERT_EQ(0u, loaded.sourceAt(i)->getIntProperty(IP_TYPE, type));
    EXPECT_EQ(expected[i].second, type) << i;
  }
  int32_t secondFlag = -1;
  ASSERT_EQ(0u, loaded.sourceAt(0)->getIntProperty(IP_SECOND_FLAG, secondFlag));
  EXPECT_EQ(1, secondFlag);
  uint32_t books = 0;
  ASSERT_EQ(0u, loaded.sourceAt(0)->numBooks(books));
  EXPECT_EQ(1u, books);

  // Written again, only the locking store's type has changed.
  ASSERT_EQ(0u, reader.save());
  std::string expectedBytes = first;
  const std::string lockingLines = "Shared\r\n4\r\n";
  // The name is part of the search text so that the right "4" is replaced; a bare digit could
  // match another line, for example one in a path.
  expectedBytes.replace(expectedBytes.find(lockingLines), lockingLines.size(), "Shared\r\n2\r\n");
  EXPECT_EQ(expectedBytes, written());
}

TEST_F(ManagerIoTest, AMirrorEntryOpensAsALocalMirrorAndIsWrittenBackAsItWasRead) {
  const std::string working = temp_ / "working";
  const std::string sync = temp_ / "sync";
  {
    // The inner block closes the locking store before load opens the same folder.
    std::unique_ptr<DataSource> store =
        DataSourceFactory(realEnv(), true)
            .create(DATASOURCE_TYPE_FILE_LOCKING, working, 0, kUnusedFirstText, kSecondFlagOff);
    ASSERT_NE(nullptr, store);
    ASSERT_EQ(0u, store->addBook("B1"));
  }
  // A mirror entry uses the root line for the working folder and the next line for the sync
  // folder. Its last line is an empty text, not a flag.
  const std::string file = "2.1\r\n1\r\nMirrored\r\n10\r\n" + working + "\r\n" + sync + "\r\n\r\n";
  writeFileBytes(iniPath(), file);

  testing::internal::CaptureStdout();
  const uint32_t rc = io_.load();
  EXPECT_EQ("", testing::internal::GetCapturedStdout()) << "the library writes nothing to the screen";
  // Exactly one note for one mirror entry, and it goes to the log given to the constructor.
  EXPECT_EQ(std::vector<std::string>{kMirrorNotice}, log_.lines);
  ASSERT_EQ(0u, rc);
  ASSERT_EQ(1u, manager_.count());
  auto* mirror = dynamic_cast<LocalMirrorDataSource*>(manager_.sourceAt(0));
  ASSERT_NE(nullptr, mirror);
  // load creates both inner stores and nobody else holds them, so the mirror has to release them.
  EXPECT_TRUE(mirror->ownsStores());
  int32_t type = -1;
  ASSERT_EQ(0u, mirror->workingStore()->getIntProperty(IP_TYPE, type));
  EXPECT_EQ(DATASOURCE_TYPE_FILE_LOCKING, type);
  ASSERT_EQ(0u, mirror->syncStore()->getIntProperty(IP_TYPE, type));
  EXPECT_EQ(DATASOURCE_TYPE_FILE_DEFERRED, type);
  // The test never makes the sync folder, so this file shows that opening the entry created the
  // store there.
  EXPECT_EQ(platform::EntryKind::kFile, realEnv().pathKind(sync + "/Library.txt"));
  uint32_t books = 0;
  // The sync store is new and empty; the one book counted is the one added to the working store.
  ASSERT_EQ(0u, mirror->numBooks(books));
  EXPECT_EQ(1u, books);

  ASSERT_EQ(0u, io_.save());
  // The entry must go back as type 10 with both folders, not as either of the inner stores, whose
  // types are 4 and 3.
  EXPECT_EQ(file, written());
}

TEST_F(ManagerIoTest, AMirrorEntryWithoutItsWorkingStoreKeepsTheNameWithoutASource) {
  const std::string file =
      "2.1\r\n1\r\nMirrored\r\n10\r\n" + (temp_ / "missing") + "\r\n" + (temp_ / "sync") + "\r\n\r\n";
  writeFileBytes(iniPath(), file);
  // A working store that cannot be opened is no failure of the load: the code is 0 and only the
  // source is absent.
  ASSERT_EQ(0u, io_.load());
  EXPECT_EQ((std::vector<Seen>{{"Mirrored", -1, ""}}), entries());
  // The note belongs to reading the entry, so it is logged even though no mirror comes of it.
  EXPECT_EQ(std::vector<std::string>{kMirrorNotice}, log_.lines);
}

TEST(ManagerIoLogTest, WithoutALogReadingAMirrorEntryIsSilent) {
  TempFolder temp;
  DataSourceManager manager(realEnv());
  // No log is passed here, so the note has nowhere to go and must not fall back to standard
  // output.
  FileDataSourceManagerIO io(realEnv(), manager);
  ASSERT_EQ(0u, io.setFolder(temp.path()));
  writeFileBytes(temp / "datasource.ini", "2.1\r\n1\r\nMirrored\r\n10\r\n" + (temp / "missing") + "\r\n" +
                                              (temp / "sync") + "\r\n\r\n");
  testing::internal::CaptureStdout();
  const uint32_t rc = io.load();
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(1u, manager.count());
}

}  // namespace
