// DataSourceFactory: the class and settings behind each type code, the second
// text flag, the refusals, createIfMissing, the commit of code 2, and
// openLocalMirror with its rebuild and the note of a failed one.
#include "wiki/datasource_new/datasource_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"
#include "tests/wiki/datasource_new/recording_log.h"
#include "wiki/datasource_new/advantage_datasource.h"
#include "wiki/datasource_new/file_datasource2.h"
#include "wiki/datasource_new/local_mirror_datasource.h"
#include "wiki/datasource_new/memory_datasource.h"

namespace {

using testing_support::TempFolder;

// Real disk access. Tests that count or fail calls wrap this one in a FaultEnv instead.
platform::Env& realEnv() { return platform::Env::system(); }

// Starts from -1, which no expected value in these tests equals, so a read that leaves the value
// alone shows up in the caller's comparison. EXPECT is used because a gtest ASSERT cannot stand in
// a function that returns a value; a failed read is reported with its index and the test goes on.
int32_t intProperty(DataSource& source, int index) {
  int32_t value = -1;
  EXPECT_EQ(0u, source.getIntProperty(index, value)) << index;
  return value;
}

std::string stringProperty(DataSource& source, int index) {
  std::string value;
  EXPECT_EQ(0u, source.getStringProperty(index, value)) << index;
  return value;
}

// The concrete class expected behind a code; isKind turns it into a dynamic_cast.
enum class Kind { kMemory, kFile, kAdvantage };

// One type code with what a source built from it must report through its integer properties.
struct CodeCase {
  int32_t code;
  Kind kind;
  int32_t reportedType;  // integer property 0
  int32_t immediate;     // integer property 4
  int32_t locking;       // integer property 2
};

// The reported type is not always the code asked for: the two import codes report 5 and 6, the
// same as the plain codes of that class. The immediate column is 0 for the deferred codes, and
// locking is 1 for DATASOURCE_TYPE_FILE_LOCKING alone.
const std::vector<CodeCase> kCodes = {
    {DATASOURCE_TYPE_MEMORY, Kind::kMemory, 0, 1, 0},
    {DATASOURCE_TYPE_MEMORY_DEFERRED, Kind::kMemory, 1, 0, 0},
    {DATASOURCE_TYPE_FILE, Kind::kFile, 2, 1, 0},
    {DATASOURCE_TYPE_FILE_DEFERRED, Kind::kFile, 3, 0, 0},
    {DATASOURCE_TYPE_FILE_LOCKING, Kind::kFile, 4, 1, 1},
    {DATASOURCE_TYPE_ADVANTAGE, Kind::kAdvantage, 5, 1, 0},
    {DATASOURCE_TYPE_ADVANTAGE_DEFERRED, Kind::kAdvantage, 6, 0, 0},
    {DATASOURCE_TYPE_ADVANTAGE_IMPORT, Kind::kAdvantage, 5, 1, 0},
    {DATASOURCE_TYPE_ADVANTAGE_IMPORT_DEFERRED, Kind::kAdvantage, 6, 0, 0},
};

// Casts a pointer, not a reference, so a source of another class gives null and false rather than
// an exception.
bool isKind(DataSource& source, Kind kind) {
  switch (kind) {
    case Kind::kMemory:
      return dynamic_cast<MemoryDataSource*>(&source) != nullptr;
    case Kind::kFile:
      return dynamic_cast<FileDataSource2*>(&source) != nullptr;
    case Kind::kAdvantage:
      return dynamic_cast<AdvantageDataSource*>(&source) != nullptr;
  }
  return false;
}

TEST(DataSourceFactoryTest, EachCodeBuildsItsClassWithTheSettingsOfItsCode) {
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    // A new folder for every code, so that no source opens a library left by the code before it.
    TempFolder temp;
    const std::string path = temp / "store";
    ASSERT_EQ(platform::OsResult::kOk, realEnv().makeFolder(path));
    const DataSourceFactory factory(realEnv(), true);
    // Flag 7 is neither 0 nor 1, so the check of IP_FLAG below can tell a normalised flag from one
    // stored as given.
    std::unique_ptr<DataSource> source = factory.create(c.code, path, 7, kUnusedFirstText, kSecondFlagOff);
    ASSERT_NE(nullptr, source);
    EXPECT_TRUE(isKind(*source, c.kind));
    EXPECT_EQ(c.reportedType, intProperty(*source, IP_TYPE));
    EXPECT_EQ(1, intProperty(*source, IP_FLAG)) << "flag 7 is stored as 1";
    EXPECT_EQ(c.immediate, intProperty(*source, IP_IMMEDIATE_COMMIT));
    EXPECT_EQ(c.locking, intProperty(*source, IP_LOCKING));
    EXPECT_EQ(0, intProperty(*source, IP_SECOND_FLAG));
    EXPECT_EQ(path, stringProperty(*source, SP_ROOT));
    // deferred() is the inverse of the immediate-commit property: property 0 goes with 1, property
    // 1 with 0.
    EXPECT_EQ(c.immediate == 0 ? 1u : 0u, source->deferred());
    // The cast gives null for memory and file sources, which skips the check for them. Among the
    // four codes that reach it, the deferred import code must answer 0 as well.
    if (auto* advantage = dynamic_cast<AdvantageDataSource*>(source.get())) {
      EXPECT_EQ(c.code == DATASOURCE_TYPE_ADVANTAGE_IMPORT ? 1 : 0, advantage->secondFlag())
          << "only the import code marks its source as an import";
    }
  }
}

// The other half of the flag rule: 7 becomes 1 in the test above, while 0 must not be raised to 1.
TEST(DataSourceFactoryTest, FlagZeroStaysZero) {
  for (const CodeCase& c : kCodes) {
    TempFolder temp;
    ASSERT_EQ(platform::OsResult::kOk, realEnv().makeFolder(temp / "s"));
    // The factory is a temporary that is gone after this statement, while the source is used
    // below, so a source must not depend on the factory that built it.
    std::unique_ptr<DataSource> source =
        DataSourceFactory(realEnv(), true).create(c.code, temp / "s", 0, "", "");
    ASSERT_NE(nullptr, source) << c.code;
    EXPECT_EQ(0, intProperty(*source, IP_FLAG)) << c.code;
  }
}

// Runs nine codes against eight texts, 72 sources in all, to show that the text matters to one
// kind of source and is ignored by the others.
TEST(DataSourceFactoryTest, SecondTextSetsIntegerProperty5OfFileSourcesOnly) {
  struct TextCase {
    const char* text;
    int32_t fileFlag;
  };
  // The rows fit a rule that looks at the first character alone: "10" and "1abc" switch the flag
  // on because they begin with 1, while "01" and " 1" have their 1 too late. The text is not read
  // as a number, or "01" would count as 1.
  const std::vector<TextCase> texts = {{"1", 1}, {"10", 1}, {"1abc", 1}, {".", 0},
                                       {"", 0},  {"0", 0},  {"01", 0},   {" 1", 0}};
  for (const CodeCase& c : kCodes) {
    for (const TextCase& t : texts) {
      TempFolder temp;
      ASSERT_EQ(platform::OsResult::kOk, realEnv().makeFolder(temp / "s"));
      std::unique_ptr<DataSource> source =
          DataSourceFactory(realEnv(), true).create(c.code, temp / "s", 0, "Default", t.text);
      ASSERT_NE(nullptr, source) << c.code;
      // For memory and advantage sources the expected value is 0 whatever the text says.
      EXPECT_EQ(c.kind == Kind::kFile ? t.fileFlag : 0, intProperty(*source, IP_SECOND_FLAG))
          << "code " << c.code << " second text \"" << t.text << "\"";
    }
  }
}

TEST(DataSourceFactoryTest, FirstTextHasNoEffect) {
  for (const CodeCase& c : kCodes) {
    TempFolder temp;
    ASSERT_EQ(platform::OsResult::kOk, realEnv().makeFolder(temp / "a"));
    ASSERT_EQ(platform::OsResult::kOk, realEnv().makeFolder(temp / "b"));
    const DataSourceFactory factory(realEnv(), true);
    // The two calls differ in the first text and the folder; their second texts differ too, but
    // both leave the flag off. "1 and more" begins with 1, so a factory that mixed up its two
    // texts would show 1 in property 5 of the other source.
    std::unique_ptr<DataSource> plain =
        factory.create(c.code, temp / "a", 0, kUnusedFirstText, kSecondFlagOff);
    std::unique_ptr<DataSource> other = factory.create(c.code, temp / "b", 0, "1 and more", ".");
    ASSERT_NE(nullptr, plain) << c.code;
    ASSERT_NE(nullptr, other) << c.code;
    for (int index = 0; index <= 6; ++index) {
      EXPECT_EQ(intProperty(*plain, index), intProperty(*other, index))
          << "code " << c.code << " property " << index;
    }
    // The two sources lie in different folders, so their root texts differ and the root cannot be
    // among the indexes compared here.
    for (int index : {1, 3, 4}) {
      EXPECT_EQ(stringProperty(*plain, index), stringProperty(*other, index))
          << "code " << c.code << " string property " << index;
    }
  }
}

// Both entry points are tried, as they refuse differently: open returns RC_NOT_SUPPORTED and
// leaves the source null, create just returns null. The extreme int32 values guard against a code
// being used as an index or narrowed before it is checked.
TEST(DataSourceFactoryTest, CodesWithoutAClassGiveNothingAndTouchNoFile) {
  for (int32_t code : {9, 10, 11, 16, 17, -1, INT32_MIN, INT32_MAX}) {
    TempFolder temp;
    // No fault is set here; the wrapper serves as a counter of calls.
    testing_support::FaultEnv env(realEnv());
    const std::string path = temp / "store";
    std::unique_ptr<DataSource> source;
    EXPECT_EQ(uint32_t{RC_NOT_SUPPORTED},
              DataSourceFactory(env, true).open(code, path, 0, kUnusedFirstText, kSecondFlagOff, source))
        << code;
    EXPECT_EQ(nullptr, source) << code;
    EXPECT_EQ(nullptr, DataSourceFactory(env, true).create(code, path, 0, kUnusedFirstText, kSecondFlagOff))
        << code;
    EXPECT_EQ(platform::EntryKind::kMissing, realEnv().pathKind(path)) << code;
    // The counters add to the path check above: a folder or file that was made and then removed
    // again would leave the path missing but still be counted.
    EXPECT_EQ(0, env.calls(testing_support::FaultEnv::Op::kMakeFolder)) << code;
    EXPECT_EQ(0, env.calls(testing_support::FaultEnv::Op::kWriteFile)) << code;
  }
}

TEST(DataSourceFactoryTest, CreateIfMissingDecidesWhetherAMissingLibraryIsMade) {
  TempFolder temp;
  // Two levels are missing, so creating the library must also make the parent folder "Data", and a
  // refusal must not leave even that behind.
  const std::string path = temp / "Data/My Collection";

  // The last error outlives single calls, so it is cleared to make sure that the code checked
  // below comes from this call.
  setLastErrorCode(0);
  EXPECT_EQ(nullptr, DataSourceFactory(realEnv(), false)
                         .create(DATASOURCE_TYPE_FILE_DEFERRED, path, 1, kUnusedFirstText, kSecondFlagOff));
  EXPECT_EQ(uint32_t{RC_STORAGE_MISSING}, lastErrorCode());
  EXPECT_EQ(platform::EntryKind::kMissing, realEnv().pathKind(temp / "Data"));

  std::unique_ptr<DataSource> made =
      DataSourceFactory(realEnv(), true)
          .create(DATASOURCE_TYPE_FILE_DEFERRED, path, 1, kUnusedFirstText, kSecondFlagOff);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(platform::EntryKind::kFile, realEnv().pathKind(path + "/Library.txt"));
  // Closes the first source, so that the factory below works from what is stored on disk.
  made.reset();

  // Once it exists, a factory that may not create opens it.
  EXPECT_NE(nullptr, DataSourceFactory(realEnv(), false)
                         .create(DATASOURCE_TYPE_FILE_DEFERRED, path, 1, kUnusedFirstText, kSecondFlagOff));
}

TEST(DataSourceFactoryTest, AMissing20FolderGivesNothingWithoutCreate) {
  // One folder serves all four codes, because a refusal creates nothing that the next code could
  // find.
  TempFolder temp;
  for (int32_t code : {5, 6, 7, 8}) {
    setLastErrorCode(0);
    EXPECT_EQ(nullptr, DataSourceFactory(realEnv(), false)
                           .create(code, temp / "tessary", 0, kUnusedFirstText, kSecondFlagOff))
        << code;
    // create can only answer null, so the reason for the refusal has to be read from the last
    // error.
    EXPECT_EQ(uint32_t{RC_STORAGE_MISSING}, lastErrorCode()) << code;
    // open hands the same code back itself, whatever the last error holds.
    setLastErrorCode(0);
    std::unique_ptr<DataSource> source;
    EXPECT_EQ(uint32_t{RC_STORAGE_MISSING},
              DataSourceFactory(realEnv(), false)
                  .open(code, temp / "tessary", 0, kUnusedFirstText, kSecondFlagOff, source))
        << code;
    EXPECT_EQ(nullptr, source) << code;
  }
}

// The library is complete except for its version line: a fresh one says 3.0, this one 3.1. The
// source can be built, but its initialising fails, and create must then answer null and not hand
// out a half-opened source.
TEST(DataSourceFactoryTest, ASourceWhoseInitialiseFailsIsNotReturned) {
  TempFolder temp;
  const std::string path = temp / "lib";
  ASSERT_EQ(platform::OsResult::kOk, realEnv().makeFolder(path));
  testing_support::writeFileBytes(path + "/Library.txt", "3.1\r\nfileGUID1\r\n");
  testing_support::writeFileBytes(path + "/LibraryStatus.txt", "0\r\n");
  // Permission to create does not help with a library that exists but has the wrong version: both
  // runs give the same code.
  for (bool create : {false, true}) {
    setLastErrorCode(0);
    EXPECT_EQ(nullptr, DataSourceFactory(realEnv(), create)
                           .create(DATASOURCE_TYPE_FILE, path, 0, kUnusedFirstText, kSecondFlagOff));
    EXPECT_EQ(uint32_t{FILE_BAD_VERSION}, lastErrorCode());
  }
}

// Code 2 is committed once after opening: what a deferred writer left pending
// is settled; code 3 leaves it pending.
TEST(DataSourceFactoryTest, OnlyCode2CommitsAfterOpening) {
  TempFolder temp;
  const std::string path = temp / "lib";
  {
    std::unique_ptr<DataSource> writer =
        DataSourceFactory(realEnv(), true)
            .create(DATASOURCE_TYPE_FILE_DEFERRED, path, 0, kUnusedFirstText, kSecondFlagOff);
    ASSERT_NE(nullptr, writer);
    // No commitChanges follows, so the book is stored as new and stays pending when the writer
    // goes.
    ASSERT_EQ(0u, writer->addBook("B1"));
  }
  // The order matters. Code 3 goes first and must find the book still SYNC_NEW; code 2 then
  // commits and finds it SYNC_UNCHANGED. The other way round, the commit would already have
  // settled the book before code 3 looked.
  for (int32_t code : {DATASOURCE_TYPE_FILE_DEFERRED, DATASOURCE_TYPE_FILE}) {
    std::unique_ptr<DataSource> source =
        DataSourceFactory(realEnv(), false).create(code, path, 0, kUnusedFirstText, kSecondFlagOff);
    ASSERT_NE(nullptr, source);
    BookSyncRecord record{};
    ASSERT_EQ(0u, source->getSyncInterface()->getBookSyncRecord("B1", record));
    EXPECT_EQ(code == DATASOURCE_TYPE_FILE ? uint32_t{SYNC_UNCHANGED} : uint32_t{SYNC_NEW},
              record[BOOK_STATE])
        << code;
  }
}

// ---- openLocalMirror ----------------------------------------------------------

std::unique_ptr<FileDataSource2> fileStore(platform::Env& env, const std::string& root, bool deferred,
                                           bool locking) {
  // Only builds the store; initialising it is left to openLocalMirror, which is why the
  // createIfMissing setting of the factory decides whether its files are made.
  return std::make_unique<FileDataSource2>(env, root, 0, 0, deferred, locking);
}

// Returns the second line of Library.txt, the text between the first two CRLF pairs. For
// "3.0\r\nLib\r\n" the first pair is at 3, so start is 5; the next pair is at 8, and the 3 bytes
// between are "Lib". The file must have at least its first CRLF.
std::string libraryGuidLine(const std::string& root) {
  const std::string bytes = testing_support::readFileBytes(root + "/Library.txt");
  const size_t start = bytes.find("\r\n") + 2;
  return bytes.substr(start, bytes.find("\r\n", start) - start);
}

// The working store is filled and closed first, then handed over together with a sync store that
// does not exist yet. Whatever the sync store holds afterwards can therefore only have come from
// the rebuild.
TEST(DataSourceFactoryTest, OpenLocalMirrorWithCreateMakesBothStoresAndRebuildsTheSyncStore) {
  TempFolder temp;
  const std::string working = temp / "working";
  {
    std::unique_ptr<DataSource> store =
        DataSourceFactory(realEnv(), true)
            .create(DATASOURCE_TYPE_FILE_LOCKING, working, 0, kUnusedFirstText, kSecondFlagOff);
    ASSERT_NE(nullptr, store);
    ASSERT_EQ(0u, store->addBook("B1"));
    ASSERT_EQ(0u, store->addPage("B1", 10));
    ASSERT_EQ(0u, store->setPage("B1", 10, "text"));
    ASSERT_EQ(0u, store->setPageMap("B1", "Home\n10\n"));  // the copy takes the pages the map names
  }
  const std::string sync = temp / "sync";
  testing_support::RecordingLog log;
  // The sync store comes first, deferred and without locking; the working store second, immediate
  // and locking. Swapping the two would make the full library the target of the rebuild.
  std::unique_ptr<LocalMirrorDataSource> mirror =
      DataSourceFactory(realEnv(), true, log)
          .openLocalMirror(fileStore(realEnv(), sync, true, false),
                           fileStore(realEnv(), working, false, true));
  ASSERT_NE(nullptr, mirror);
  EXPECT_TRUE(log.lines.empty()) << "a rebuild that worked is not noted";
  // The stores were moved in as unique_ptrs and nobody else holds them, so the mirror has to free
  // them.
  EXPECT_TRUE(mirror->ownsStores());
  EXPECT_EQ(sync, stringProperty(*mirror->syncStore(), SP_ROOT));
  EXPECT_EQ(working, stringProperty(*mirror->workingStore(), SP_ROOT));
  // The rebuild carries over the library's identity as well as its books.
  EXPECT_EQ(libraryGuidLine(working), libraryGuidLine(sync));
  std::string text;
  ASSERT_EQ(0u, mirror->syncStore()->getPage("B1", 10, text)) << "the rebuild copied the working store";
  EXPECT_EQ("text", text);
}

// Neither store exists and the factory may not create them. The caller still gets a mirror and
// learns of the failure from the last error; a null result is kept for a missing store or a failed
// rebuild, as the tests below show.
TEST(DataSourceFactoryTest, OpenLocalMirrorReturnsTheMirrorEvenWhenItCannotInitialise) {
  TempFolder temp;
  setLastErrorCode(0);
  std::unique_ptr<LocalMirrorDataSource> mirror =
      DataSourceFactory(realEnv(), false)
          .openLocalMirror(fileStore(realEnv(), temp / "sync", true, false),
                           fileStore(realEnv(), temp / "working", false, true));
  ASSERT_NE(nullptr, mirror);
  EXPECT_EQ(uint32_t{RC_STORAGE_MISSING}, lastErrorCode());
  EXPECT_EQ(platform::EntryKind::kMissing, realEnv().pathKind(temp / "sync"));
}

// The note goes to the log the caller hands in, and nowhere else: without a
// log the factory says nothing at all.
TEST(DataSourceFactoryTest, OpenLocalMirrorGivesNothingAndNotesItWhenTheRebuildFails) {
  for (bool withLog : {true, false}) {
    SCOPED_TRACE(withLog ? "with a log" : "without a log");
    TempFolder temp;
    testing_support::FaultEnv env(realEnv());
    // Initialising only creates files; the rebuild first empties the sync store,
    // which removes its files.
    env.failPath(testing_support::FaultEnv::Op::kRemoveFile, "/sync/", platform::OsResult::kDenied);
    testing_support::RecordingLog log;
    const DataSourceFactory factory =
        withLog ? DataSourceFactory(env, true, log) : DataSourceFactory(env, true);
    // Stdout is captured around the call, so a note printed there instead of being sent to the log
    // would fail the test. The capture has to be ended by GetCapturedStdout before the next round
    // starts one.
    testing::internal::CaptureStdout();
    std::unique_ptr<LocalMirrorDataSource> mirror = factory.openLocalMirror(
        fileStore(env, temp / "sync", true, false), fileStore(env, temp / "working", false, true));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, mirror);
    // Shows that the denied removal was really reached, so the null result is not due to some
    // earlier failure.
    EXPECT_GT(env.faultsFired(), 0);
    // With a log there is exactly one line; without one, the unused RecordingLog must stay empty.
    EXPECT_EQ(withLog ? std::vector<std::string>{"Couldnt fullyInitialise"} : std::vector<std::string>{},
              log.lines);
  }
}

// Either store may be the missing one, and each position is tried with a valid store in the other.
TEST(DataSourceFactoryTest, OpenLocalMirrorRefusesAMissingStore) {
  TempFolder temp;
  EXPECT_EQ(nullptr, DataSourceFactory(realEnv(), true)
                         .openLocalMirror(nullptr, fileStore(realEnv(), temp / "w", false, true)));
  EXPECT_EQ(nullptr, DataSourceFactory(realEnv(), true)
                         .openLocalMirror(fileStore(realEnv(), temp / "s", true, false), nullptr));
}

}  // namespace
