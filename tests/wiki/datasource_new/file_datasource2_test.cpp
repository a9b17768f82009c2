// Tests of the 3.0 text-file store: byte-exact output against hand-written
// fixtures (tests/fixtures/file_store, see its README), reading odd and 2.1
// libraries, every error code that can be provoked (with FaultEnv where the
// OS must fail), the reload protocol, path safety and whole-file replacement.
#include "wiki/datasource_new/file_datasource2.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/path_rules.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"
#include "tests/wiki/datasource_new/datasource_contract.h"
#include "wiki/datasource_new/file_system.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FaultEnv;
using testing_support::fixturePath;
using testing_support::readFileBytes;
using testing_support::TempFolder;
using testing_support::writeFileBytes;
using Op = FaultEnv::Op;
using platform::OsResult;

// Page headers used by the scenarios; the fixtures hold the same bytes.
const std::string kHeader7 =
    "       3       0       0       0       012345678       0       0       05f000000";
const std::string kHeader12 =
    "       2       5       4       0       0abcdef01       0      10       0      5f";

// Every file under folder, as paths relative to it.
std::set<std::string> filesUnder(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).generic_string());
  }
  return files;
}

// The library at actual holds exactly the files of expected, byte for byte
// (LibraryStatus.txt included).
void expectSameTree(const std::string& expected, const std::string& actual) {
  std::set<std::string> want = filesUnder(expected);
  std::set<std::string> have = filesUnder(actual);
  EXPECT_EQ(want, have);
  for (const std::string& file : want) {
    EXPECT_EQ(readFileBytes(expected + "/" + file), readFileBytes(actual + "/" + file)) << file;
  }
}

std::string bookRecordText(std::initializer_list<uint32_t> words) {
  BookSyncRecord r{};
  size_t i = 0;
  for (uint32_t w : words) r[i++] = w;
  return encodeBookSyncRecord(r);
}

int64_t counterOf(const std::string& root) { return std::stoll(readFileBytes(root + "/LibraryStatus.txt")); }

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.setRandomSequence({1234});
    env.setNowSeconds(0x5f000000);
  }

  std::string root() const { return temp / "lib"; }

  // Type 2, 3 or 4 on root(), fully initialised (the result must be 0).
  std::unique_ptr<FileDataSource2> open(int type, bool create = true, const std::string& at = std::string()) {
    auto store = make(type, at.empty() ? root() : at);
    EXPECT_EQ(0u, store->fullyInitialise(create));
    return store;
  }
  std::unique_ptr<FileDataSource2> make(int type, const std::string& at) {
    return std::make_unique<FileDataSource2>(env, at, 1, 0, type == 3, type == 4);
  }
  void copyFixture(const std::string& name) {
    testing_support::copyTree(fixturePath("file_store/" + name), root());
  }
  std::string file(const std::string& relative) const { return readFileBytes(root() + "/" + relative); }

  TempFolder temp;
  FaultEnv env{platform::Env::system()};
};

// ---- Golden output --------------------------------------------------------------

TEST_F(FileStoreTest, DeferredStoreWritesTheGoldenLibrary) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("Book1"));
  ASSERT_EQ(0u, store->addRawPage("Book1", 7, kHeader7 + "Line one\nLine two"));
  ASSERT_EQ(0u, store->setPageMap("Book1", "Page Seven\n7\n"));
  ASSERT_EQ(0u, store->setIntrinsicProperties("Book1", "1\n0\nTitle\n"));
  ASSERT_EQ(0u, store->setLocalProperties("Book1", "local\ntext"));
  EXPECT_FALSE(store->hasPendingFiles());
  expectSameTree(fixturePath("file_store/written_deferred"), root());
  EXPECT_EQ("Line one\nLine two", [&] {
    std::string text;
    EXPECT_EQ(0u, store->getPage("Book1", 7, text));
    return text;
  }());
}

TEST_F(FileStoreTest, ImmediateStoreWritesTheGoldenLibrary) {
  env.setRandomSequence({4321});
  auto store = open(2);
  ASSERT_EQ(0u, store->addBook("B"));
  ASSERT_EQ(0u, store->addRawPage("B", 12, kHeader12 + "Text"));
  ASSERT_EQ(0u, store->addBook("Gone"));
  ASSERT_EQ(0u, store->deleteBook("Gone"));
  expectSameTree(fixturePath("file_store/written_immediate"), root());
}

TEST_F(FileStoreTest, Library21IsConvertedToTheGoldenLayoutWhenOpened) {
  copyFixture("library_21");
  auto store = open(3, false);
  expectSameTree(fixturePath("file_store/converted_21"), root());
  PageSyncRecord record{};
  ASSERT_EQ(0u, store->getPageSyncRecord("Old", 10, record));
  EXPECT_EQ(2u, record[PAGE_STATE]);
  EXPECT_EQ(0x5f00000111111111u, record[PAGE_CREATION_STAMP]);
  std::string text;
  ASSERT_EQ(0u, store->getPage("Old", 11, text));
  EXPECT_EQ("Second\ntext", text);
  EXPECT_EQ(FILE_NOT_21, store->convertLibrary21());
}

TEST_F(FileStoreTest, Library21WithAMissingPageFileFailsToConvert) {
  copyFixture("library_21");
  fs::remove(root() + "/locOld/00011.txt");
  EXPECT_EQ(FILE_PAGE_OPEN, make(3, root())->fullyInitialise(false));
}

TEST_F(FileStoreTest, OddLineEndsAreReadAndWrittenBackWithCrLf) {
  copyFixture("odd_line_ends");
  auto store = open(3, false);
  std::string guid;
  ASSERT_EQ(0u, store->getStringProperty(SP_GUID, guid));
  EXPECT_EQ("fileGUID5", guid);
  std::string id;
  ASSERT_EQ(0u, store->getBookId(0, id));
  EXPECT_EQ("Book", id);

  // Pages 5 and 6 from the map, 42 only from the sync bits.
  std::vector<PageId> pages;
  ASSERT_EQ(0u, store->resetPageIterator("Book"));
  for (;;) {
    PageId page = 0;
    bool found = false;
    ASSERT_EQ(0u, store->nextPage("Book", page, found));
    if (!found) break;
    pages.push_back(page);
  }
  EXPECT_EQ((std::vector<PageId>{5, 6, 42}), pages);
  PageSyncRecord record{};
  ASSERT_EQ(0u, store->getPageSyncRecord("Book", 42, record));
  EXPECT_EQ(4u, record[PAGE_STATE]);
  ASSERT_EQ(0u, store->getPageSyncRecord("Book", 6, record));
  EXPECT_EQ(PageSyncRecord{}, record);

  // Only CR LF is a stored line end inside a page text.
  std::string text;
  ASSERT_EQ(0u, store->getPage("Book", 5, text));
  EXPECT_EQ("one\r\ntwo\rthree", text);
  std::string props;
  ASSERT_EQ(0u, store->getIntrinsicProperties("Book", props));
  EXPECT_EQ("a\nb\r\nc", props);

  ASSERT_EQ(0u, store->setLocalProperties("Book", "changed"));
  expectSameTree(fixturePath("file_store/odd_line_ends_saved"), root());
}

// ---- Creating and opening ----------------------------------------------------------

TEST_F(FileStoreTest, CreateMakesTheFolderChainAndTwoFiles) {
  const std::string deep = temp / "a/b/lib";
  env.setRandomSequence({123456});  // 123456 % 99999 = 23457
  auto store = open(3, true, deep);
  EXPECT_EQ("3.0\r\nfileGUID23457\r\n", readFileBytes(deep + "/Library.txt"));
  EXPECT_EQ("0\r\n", readFileBytes(deep + "/LibraryStatus.txt"));
  EXPECT_EQ((std::set<std::string>{"Library.txt", "LibraryStatus.txt"}), filesUnder(deep));
  uint32_t count = 99;
  ASSERT_EQ(0u, store->numBooks(count));
  EXPECT_EQ(0u, count);
}

TEST_F(FileStoreTest, ARelativeRootStaysWhereItWasAndTheCurrentFolderIsNeverChanged) {
  platform::Env& os = platform::Env::system();
  std::string saved;
  ASSERT_EQ(OsResult::kOk, os.currentFolder(saved));
  ASSERT_EQ(OsResult::kOk, os.setCurrentFolder(temp.path()));
  auto store = open(3, true, "rel/lib");
  ASSERT_EQ(OsResult::kOk, os.setCurrentFolder(saved));
  ASSERT_EQ(0u, store->addBook("A"));
  ASSERT_EQ(0u, store->addPage("A", 1));
  ASSERT_EQ(0u, store->commitChanges());
  EXPECT_TRUE(fs::exists(temp / "rel/lib/locA/00001.txt"));
  std::string now;
  ASSERT_EQ(OsResult::kOk, os.currentFolder(now));
  EXPECT_EQ(saved, now);
  std::string rootProperty;
  ASSERT_EQ(0u, store->getStringProperty(SP_ROOT, rootProperty));
  EXPECT_EQ("rel/lib", rootProperty);
  EXPECT_EQ(0, env.calls(Op::kSetCurrentFolder));
}

TEST_F(FileStoreTest, TypesSetTheirProperties) {
  struct Case {
    int type;
    int32_t locking, immediate;
  };
  for (const Case& c : {Case{2, 0, 1}, Case{3, 0, 0}, Case{4, 1, 1}}) {
    FileDataSource2 store(env, root(), 1, 1, c.type == 3, c.type == 4);
    int32_t value = -1;
    ASSERT_EQ(0u, store.getIntProperty(IP_TYPE, value));
    EXPECT_EQ(c.type, value);
    ASSERT_EQ(0u, store.getIntProperty(IP_LOCKING, value));
    EXPECT_EQ(c.locking, value);
    ASSERT_EQ(0u, store.getIntProperty(IP_IMMEDIATE_COMMIT, value));
    EXPECT_EQ(c.immediate, value);
    ASSERT_EQ(0u, store.getIntProperty(IP_SECOND_FLAG, value));
    EXPECT_EQ(1, value);
    std::string text;
    ASSERT_EQ(0u, store.getStringProperty(SP_ROOT, text));
    EXPECT_EQ(root(), text);
    EXPECT_EQ(c.type == 3 ? 1u : 0u, store.deferred());
  }
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(FileStoreTest, OpeningFailsWithTheDocumentedCode) {
  struct Case {
    const char* name;
    std::string library;  // empty: no Library.txt
    std::string status;
    uint32_t code;
  };
  const Case cases[] = {
      {"empty folder, no create", "", "", RC_STORAGE_MISSING},
      {"version 3.1", "3.1\r\nG\r\n", "1\r\n", FILE_BAD_VERSION},
      {"empty Library.txt", "\x01", "1\r\n", FILE_MISSING_LINE},
      {"no GUID line", "3.0\r\n", "1\r\n", FILE_MISSING_LINE},
      {"three book lines", "3.0\r\nG\r\nA\r\nlocA\r\nB\r\n", "1\r\n", FILE_ODD_BOOK_LINES},
      {"negative counter", "3.0\r\nG\r\n", "-3\r\n", FILE_NEGATIVE_COUNTER},
      {"empty status", "3.0\r\nG\r\n", "", FILE_MISSING_LINE},
      // Counters past the stored range are refused, never clamped or wrapped.
      {"counter past %d", "3.0\r\nG\r\n", "2147483648\r\n", FILE_NUMBER_RANGE},
      {"counter of 19 digits", "3.0\r\nG\r\n", "9999999999999999999\r\n", FILE_NUMBER_RANGE},
      {"counter of 30 digits", "3.0\r\nG\r\n", "123456789012345678901234567890\r\n", FILE_NUMBER_RANGE},
      {"negative counter of 19 digits", "3.0\r\nG\r\n", "-9999999999999999999\r\n", FILE_NUMBER_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    const std::string lib = t / "lib";
    fs::create_directory(lib);
    if (!c.library.empty()) {
      writeFileBytes(lib + "/Library.txt", c.library == "\x01" ? "" : c.library);
      writeFileBytes(lib + "/LibraryStatus.txt", c.status);
    }
    auto store = make(3, lib);
    EXPECT_EQ(c.code, store->fullyInitialise(false));
    EXPECT_EQ(c.code, lastErrorCode());
    // A library that could not be read is read again by every operation.
    uint32_t count = 0;
    if (!c.library.empty()) {
      EXPECT_EQ(c.code, store->numBooks(count));
    }
  }
  // A missing root without create; an empty root path.
  EXPECT_EQ(RC_STORAGE_MISSING, make(3, temp / "missing")->fullyInitialise(false));
  EXPECT_FALSE(fs::exists(temp / "missing"));
  EXPECT_EQ(FILE_EMPTY_ROOT, make(3, "")->fullyInitialise(true));
}

TEST_F(FileStoreTest, LoadingABookFailsWithTheDocumentedCode) {
  struct Case {
    const char* name;
    const char* file;
    const char* bytes;  // nullptr: the file is removed
    uint32_t code;
  };
  const Case cases[] = {
      {"no page map", "_PageMap.txt", nullptr, FILE_PAGE_MAP_OPEN},
      {"no sync bits", "_PageSyncBits.txt", nullptr, FILE_PAGE_MAP_OPEN},
      {"no intrinsic properties", "_IntrinsicProperties.txt", nullptr, FILE_INTRINSIC_OPEN},
      {"no local properties", "_LocalProperties.txt", nullptr, FILE_LOCAL_OPEN},
      {"no next page", "_NextPage.txt", nullptr, FILE_NEXT_PAGE_OPEN},
      {"no sync record", "_SynchProperties.txt", nullptr, FILE_SYNCH_OPEN},
      {"map name without id line", "_PageMap.txt", "A\r\n1\r\nB\r\n", RC_MAP_NO_ID_LINE},
      {"map id line without line end", "_PageMap.txt", "A\r\n1", RC_MAP_NO_ID_LINE},
      {"map id used twice", "_PageMap.txt", "A\r\n1\r\nB\r\n1\r\n", RC_MAP_NO_ID_LINE},
      {"sync-bits line without colon", "_PageSyncBits.txt", "    1 abc\r\n", RC_SYNC_BITS_LINE},
      {"sync-bits line with colon first", "_PageSyncBits.txt", ":abc\r\n", RC_SYNC_BITS_LINE},
      {"next page of 19 digits", "_NextPage.txt", "9999999999999999999", FILE_NUMBER_RANGE},
      {"next page past the largest id", "_NextPage.txt", "2147483649", FILE_NUMBER_RANGE},
      {"next page below the smallest id", "_NextPage.txt", "-2147483649", FILE_NUMBER_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    const std::string lib = t / "lib";
    testing_support::copyTree(fixturePath("file_store/written_deferred"), lib);
    writeFileBytes(lib + "/LibraryStatus.txt", "1\r\n");
    const std::string path = lib + "/locBook1/" + c.file;
    if (c.bytes) {
      writeFileBytes(path, c.bytes);
    } else {
      fs::remove(path);
    }
    EXPECT_EQ(c.code, make(3, lib)->fullyInitialise(false));
  }
}

TEST_F(FileStoreTest, OsFailuresWhileOpeningGiveTheirCodes) {
  struct Case {
    const char* name;
    Op op;
    const char* path;
    bool existing;  // open an existing library instead of creating one
    uint32_t code;
  };
  const Case cases[] = {
      {"current folder", Op::kCurrentFolder, "", false, FS_CURRENT_FOLDER_FAILED},
      {"root cannot be made", Op::kMakeFolder, "lib", false, FS_MAKE_PATH_FAILED},
      {"Library.txt cannot be written", Op::kWriteFile, "Library.txt", false, FILE_LIBRARY_CREATE},
      {"LibraryStatus.txt cannot be written", Op::kWriteFile, "LibraryStatus.txt", false, FILE_STATUS_CREATE},
      {"Library.txt cannot be read", Op::kReadFile, "Library.txt", true, FILE_LIBRARY_OPEN},
      {"LibraryStatus.txt cannot be read", Op::kReadFile, "LibraryStatus.txt", true, FILE_STATUS_OPEN},
      {"book folder cannot be made", Op::kMakeFolder, "locBook1", true, FS_MAKE_PATH_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    FaultEnv faulty(platform::Env::system());
    const std::string lib = t / "lib";
    if (c.existing) {
      testing_support::copyTree(fixturePath("file_store/written_deferred"), lib);
      writeFileBytes(lib + "/LibraryStatus.txt", "1\r\n");
      fs::remove_all(lib + "/locBook1");
    }
    if (*c.path) {
      faulty.failPath(c.op, c.path, OsResult::kDenied);
    } else {
      faulty.failNth(c.op, 1, OsResult::kIoError);
    }
    FileDataSource2 store(faulty, lib, 0, 0, true, false);
    EXPECT_EQ(c.code, store.fullyInitialise(true));
  }
  // A root that is a file cannot be entered.
  writeFileBytes(temp / "plain", "x");
  EXPECT_EQ(FS_SET_CURRENT_FOLDER_FAILED, make(3, temp / "plain")->fullyInitialise(true));
}

// ---- Books ---------------------------------------------------------------------------

TEST_F(FileStoreTest, AddBookWritesSixFilesAndListsTheBook) {
  auto store = open(3);
  const int64_t before = counterOf(root());
  ASSERT_EQ(0u, store->addBook("X"));
  EXPECT_EQ(
      (std::set<std::string>{"Library.txt", "LibraryStatus.txt", "locX/_PageMap.txt",
                             "locX/_PageSyncBits.txt", "locX/_IntrinsicProperties.txt",
                             "locX/_LocalProperties.txt", "locX/_NextPage.txt", "locX/_SynchProperties.txt"}),
      filesUnder(root()));
  EXPECT_EQ("10", file("locX/_NextPage.txt"));
  EXPECT_EQ("3.0\r\nfileGUID1234\r\nX\r\nlocX\r\n", file("Library.txt"));
  EXPECT_GT(counterOf(root()), before);
  EXPECT_EQ(bookRecordText({3, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}), file("locX/_SynchProperties.txt"));

  EXPECT_EQ(RC_BOOK_EXISTS, store->addBook("X"));
  EXPECT_EQ(RC_EMPTY_BOOK_ID, store->addBook(""));
}

TEST_F(FileStoreTest, PropertyTextsAndTheirRecordFields) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("X"));
  ASSERT_EQ(0u, store->setIntrinsicProperties("X", "one"));
  EXPECT_EQ(bookRecordText({3, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0}), file("locX/_SynchProperties.txt"));
  ASSERT_EQ(0u, store->setIntrinsicProperties("X", "two\nlines"));
  EXPECT_EQ(bookRecordText({3, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0}), file("locX/_SynchProperties.txt"));
  EXPECT_EQ("two\r\nlines", file("locX/_IntrinsicProperties.txt"));

  const std::string synch = file("locX/_SynchProperties.txt");
  ASSERT_EQ(0u, store->setLocalProperties("X", "local\n"));
  EXPECT_EQ("local\r\n", file("locX/_LocalProperties.txt"));
  EXPECT_EQ(synch, file("locX/_SynchProperties.txt"));

  // A propertyState other than 1 or 2: 105, the text stays replaced in
  // memory and reaches the disk with the next save of a changed book; a save
  // of the library information alone does not write it.
  BookSyncRecord record = newBookSyncRecord();
  record[BOOK_PROPERTY_STATE] = 0;
  ASSERT_EQ(0u, store->setBookSyncRecord("X", record));
  EXPECT_EQ(RC_BAD_SYNC_STATE, store->setIntrinsicProperties("X", "three"));
  EXPECT_EQ(RC_BAD_SYNC_STATE, store->setPageMap("X", "P\n1\n"));
  std::string text;
  ASSERT_EQ(0u, store->getIntrinsicProperties("X", text));
  EXPECT_EQ("three", text);
  ASSERT_EQ(0u, store->saveLibraryInfo());
  EXPECT_EQ(bookRecordText({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}), file("locX/_SynchProperties.txt"));
  EXPECT_EQ("two\r\nlines", file("locX/_IntrinsicProperties.txt"));
  EXPECT_EQ("", file("locX/_PageMap.txt"));
  ASSERT_EQ(0u, store->setLocalProperties("X", "again"));
  EXPECT_EQ("three", file("locX/_IntrinsicProperties.txt"));
  EXPECT_EQ("P\r\n1\r\n", file("locX/_PageMap.txt"));
  EXPECT_EQ(RC_NO_SUCH_BOOK, store->getLocalProperties("Y", text));
}

TEST_F(FileStoreTest, DeleteBookKeepsTheRecordInTheDeferredStoreAndPurgesInTheImmediate) {
  for (int type : {2, 3}) {
    SCOPED_TRACE(type);
    TempFolder t;
    auto store = open(type, true, t / "lib");
    ASSERT_EQ(0u, store->addBook("A"));
    ASSERT_EQ(0u, store->addBook("B"));
    if (type == 3) {
      ASSERT_EQ(0u, store->commitChanges());
    }
    ASSERT_EQ(0u, store->addBook("C"));
    ASSERT_EQ(0u, store->deleteBook("A"));
    ASSERT_EQ(0u, store->deleteBook("C"));
    uint32_t count = 0;
    ASSERT_EQ(0u, store->numBooks(count));
    EXPECT_EQ(1u, count);
    std::string id;
    ASSERT_EQ(0u, store->getBookId(0, id));
    EXPECT_EQ("B", id);
    EXPECT_EQ(RC_BOOK_INDEX_RANGE, store->getBookId(1, id));
    EXPECT_EQ(RC_NO_SUCH_BOOK, store->deleteBook("A"));
    std::vector<std::string> listed;
    ASSERT_EQ(0u, store->resetBookIterator());
    for (bool found = true; found;) {
      ASSERT_EQ(0u, store->nextBook(id, found));
      if (found) listed.push_back(id);
    }
    if (type == 3) {
      EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), listed);
      EXPECT_TRUE(fs::exists(t / "lib/locA"));
      BookSyncRecord record{};
      ASSERT_EQ(0u, store->getBookSyncRecord("A", record));
      EXPECT_EQ(4u, record[BOOK_STATE]);
      ASSERT_EQ(0u, store->getBookSyncRecord("C", record));
      EXPECT_EQ(5u, record[BOOK_STATE]);
      EXPECT_EQ(RC_BOOK_EXISTS, store->addBook("A"));
      ASSERT_EQ(0u, store->commitChanges());
      EXPECT_FALSE(fs::exists(t / "lib/locA"));
      EXPECT_EQ("3.0\r\nfileGUID1234\r\nB\r\nlocB\r\n", readFileBytes(t / "lib/Library.txt"));
    } else {
      EXPECT_EQ((std::vector<std::string>{"B"}), listed);
      EXPECT_FALSE(fs::exists(t / "lib/locA"));
      EXPECT_FALSE(fs::exists(t / "lib/locC"));
    }
  }
}

TEST_F(FileStoreTest, PurgeBook) {
  // Unknown id: 0 in an immediate store, 101 in a deferred one.
  EXPECT_EQ(0u, open(2)->purgeBook("nobody"));
  EXPECT_EQ(RC_NO_SUCH_BOOK, open(3)->purgeBook("nobody"));

  // A live book purged directly stops counting as live.
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("A"));
  ASSERT_EQ(0u, store->addBook("B"));
  writeFileBytes(root() + "/locA/extra.txt", "x");
  fs::create_directory(root() + "/locA/sub");
  writeFileBytes(root() + "/locA/sub/deeper.txt", "y");
  ASSERT_EQ(0u, store->purgeBook("A"));
  EXPECT_FALSE(fs::exists(root() + "/locA"));
  uint32_t count = 0;
  ASSERT_EQ(0u, store->numBooks(count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ("3.0\r\nfileGUID1234\r\nB\r\nlocB\r\n", file("Library.txt"));

  // A plain file where the folder should be: left alone, record kept.
  fs::remove_all(root() + "/locB");
  writeFileBytes(root() + "/locB", "not a folder");
  EXPECT_EQ(0u, store->purgeBook("B"));
  EXPECT_EQ("not a folder", file("locB"));
  std::string id;
  ASSERT_EQ(0u, store->getBookId(0, id));
  EXPECT_EQ("B", id);
}

TEST_F(FileStoreTest, LiveBooksFollowTheStatesInTheBookRecords) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("A"));
  ASSERT_EQ(0u, store->addBook("B"));
  BookSyncRecord record = newBookSyncRecord();
  record[BOOK_STATE] = SYNC_DELETED;
  ASSERT_EQ(0u, store->setBookSyncRecord("A", record));
  uint32_t count = 0;
  ASSERT_EQ(0u, store->numBooks(count));
  EXPECT_EQ(1u, count);
  std::string id;
  ASSERT_EQ(0u, store->getBookId(0, id));
  EXPECT_EQ("B", id);
  record[BOOK_STATE] = SYNC_UNCHANGED;
  ASSERT_EQ(0u, store->setBookSyncRecord("A", record));
  ASSERT_EQ(0u, store->numBooks(count));
  EXPECT_EQ(2u, count);
  ASSERT_EQ(0u, store->deleteBook("A"));
  ASSERT_EQ(0u, store->deleteBook("B"));
  ASSERT_EQ(0u, store->numBooks(count));
  EXPECT_EQ(0u, count);
  // The same count after a reload from the files.
  auto reader = open(3, false);
  ASSERT_EQ(0u, reader->numBooks(count));
  EXPECT_EQ(0u, count);
}

// Books are found by id through an index kept beside the list, and the
// books changed by an operation are remembered by position: both must
// follow the list as books are added and purged in between.
TEST_F(FileStoreTest, LookUpsAndSavesFollowTheBookListAsItChanges) {
  auto store = open(3);
  for (const char* id : {"A", "B", "C"}) ASSERT_EQ(0u, store->addBook(id));
  ASSERT_EQ(0u, store->addPage("C", 10));
  ASSERT_EQ(0u, store->purgeBook("A"));  // B and C move up one place
  ASSERT_EQ(0u, store->setPage("C", 10, "after the purge"));
  ASSERT_EQ(0u, store->addBook("D"));
  ASSERT_EQ(0u, store->purgeBook("B"));
  ASSERT_EQ(0u, store->addPage("D", 10));
  ASSERT_EQ(0u, store->setPage("D", 10, "last"));
  std::string text;
  EXPECT_EQ(RC_NO_SUCH_BOOK, store->getPage("A", 10, text));
  EXPECT_EQ(RC_NO_SUCH_BOOK, store->getPageMap("B", text));
  const std::vector<std::string> expected = {"C", "D"};
  for (uint32_t i = 0; i < expected.size(); ++i) {
    std::string id;
    ASSERT_EQ(0u, store->getBookId(i, id));
    EXPECT_EQ(expected[i], id);
  }
  std::string id;
  EXPECT_EQ(RC_BOOK_INDEX_RANGE, store->getBookId(2, id));
  ASSERT_EQ(0u, store->writePendingFiles());
  // Every change was saved where it belongs: a fresh reader sees them.
  auto reader = open(3, false);
  ASSERT_EQ(0u, reader->getPage("C", 10, text));
  EXPECT_EQ("after the purge", text);
  ASSERT_EQ(0u, reader->getPage("D", 10, text));
  EXPECT_EQ("last", text);
  uint32_t count = 0;
  ASSERT_EQ(0u, reader->numBooks(count));
  EXPECT_EQ(2u, count);
}

TEST_F(FileStoreTest, NewBookIdCountsAcrossTheProcess) {
  auto store = open(3);
  std::string first, second;
  ASSERT_EQ(0u, store->newBookId(first));
  ASSERT_EQ(0u, store->newBookId(second));
  ASSERT_EQ(12u, first.size());
  EXPECT_EQ("FileBook", first.substr(0, 8));
  EXPECT_EQ(std::stoi(first.substr(8)) + 1, std::stoi(second.substr(8)));
  // An id in use is skipped.
  char third[32];
  std::snprintf(third, sizeof third, "FileBook%04d", std::stoi(second.substr(8)) + 1);
  ASSERT_EQ(0u, store->addBook(third));
  std::string fourth;
  ASSERT_EQ(0u, store->newBookId(fourth));
  EXPECT_EQ(std::stoi(second.substr(8)) + 2, std::stoi(fourth.substr(8)));
}

// ---- Pages -------------------------------------------------------------------------------

TEST_F(FileStoreTest, NewPageIdsComeFromTheNextPageCounter) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("B"));
  PageId page = 0;
  ASSERT_EQ(0u, store->newPageId("B", page));
  EXPECT_EQ(10, page);
  ASSERT_EQ(0u, store->newPageId("B", page));
  EXPECT_EQ(11, page);
  ASSERT_EQ(0u, store->addPage("B", 12));
  ASSERT_EQ(0u, store->generateNewPageId("B", page));
  EXPECT_EQ(13, page);
  ASSERT_EQ(0u, store->writePendingFiles());
  EXPECT_EQ("14", file("locB/_NextPage.txt"));
  EXPECT_EQ(RC_NO_SUCH_BOOK, store->newPageId("C", page));
}

TEST_F(FileStoreTest, ThePageIdsRunOutInsteadOfRepeating) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("B"));
  ASSERT_EQ(0u, store->writePendingFiles());
  writeFileBytes(root() + "/locB/_NextPage.txt", "2147483646");
  writeFileBytes(root() + "/LibraryStatus.txt", "100\r\n");  // makes the store reload
  PageId page = 0;
  ASSERT_EQ(0u, store->newPageId("B", page));
  EXPECT_EQ(2147483646, page);
  ASSERT_EQ(0u, store->newPageId("B", page));
  EXPECT_EQ(2147483647, page);
  EXPECT_EQ(FILE_NUMBER_RANGE, store->newPageId("B", page));
  EXPECT_EQ(FILE_NUMBER_RANGE, store->newPageId("B", page));
  ASSERT_EQ(0u, store->writePendingFiles());
  EXPECT_EQ("2147483648", file("locB/_NextPage.txt"));
  // The library still opens, and still hands out nothing more.
  auto again = open(3, false);
  EXPECT_EQ(FILE_NUMBER_RANGE, again->newPageId("B", page));
}

TEST_F(FileStoreTest, TheChangeCounterNeverWrapsRound) {
  auto store = open(3);
  writeFileBytes(root() + "/LibraryStatus.txt", "2147483647\r\n");
  ASSERT_EQ(FILE_NUMBER_RANGE, store->addBook("B"));
  EXPECT_EQ("2147483647\r\n", file("LibraryStatus.txt"));
}

TEST_F(FileStoreTest, AddPageWritesAHeaderOnlyFileAndASyncBitsLine) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("B"));
  ASSERT_EQ(0u, store->addPage("B", 7));
  const std::string page = file("locB/00007.txt");
  ASSERT_EQ(80u, page.size());
  EXPECT_EQ("       3", page.substr(0, 8));
  ASSERT_EQ(0u, store->writePendingFiles());
  const std::string bits = file("locB/_PageSyncBits.txt");
  EXPECT_EQ("    7:" + page + "\r\n", bits);
  EXPECT_EQ(RC_PAGE_EXISTS, store->addPage("B", 7));
  EXPECT_EQ(RC_NO_SUCH_BOOK, store->addPage("C", 7));
  // Negative ids keep the sign in the file name and the sync-bits field.
  ASSERT_EQ(0u, store->addPage("B", -3));
  EXPECT_TRUE(fs::exists(root() + "/locB/-0003.txt"));
  ASSERT_EQ(0u, store->writePendingFiles());
  EXPECT_EQ("   -3:", file("locB/_PageSyncBits.txt").substr(88, 6));
}

TEST_F(FileStoreTest, PageTextsAreStoredWithCrLfAndReadBackWithLf) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("B"));
  ASSERT_EQ(0u, store->addPage("B", 1));
  ASSERT_EQ(0u, store->setPage("B", 1, "first\nsecond"));
  const std::string bytes = file("locB/00001.txt");
  EXPECT_EQ("first\r\nsecond", bytes.substr(80));
  std::string text;
  ASSERT_EQ(0u, store->getPage("B", 1, text));
  EXPECT_EQ("first\nsecond", text);
  ASSERT_EQ(0u, store->getRawPage("B", 1, text));
  EXPECT_EQ(bytes.substr(0, 80) + "first\nsecond", text);
  ASSERT_EQ(0u, store->getPageText("B", 1, text, 5));
  EXPECT_EQ("firs", text);
  EXPECT_EQ(RC_NO_SUCH_PAGE, store->setPage("B", 2, "x"));
  EXPECT_EQ(RC_NO_SUCH_PAGE, store->getPage("B", 2, text));

  // A deleted page keeps its record but has no text any more.
  ASSERT_EQ(0u, store->deletePage("B", 1));
  EXPECT_EQ(RC_NO_SUCH_PAGE, store->getPage("B", 1, text));
  EXPECT_EQ(RC_NO_SUCH_PAGE, store->getRawPage("B", 1, text));
  EXPECT_EQ(RC_NO_SUCH_PAGE, store->getPageText("B", 1, text, 10));
  EXPECT_EQ(RC_NO_SUCH_PAGE, store->setPage("B", 1, "x"));
  PageSyncRecord record{};
  ASSERT_EQ(0u, store->getPageSyncRecord("B", 1, record));
  EXPECT_EQ(5u, record[PAGE_STATE]);
  EXPECT_EQ(RC_NO_SUCH_PAGE, store->deletePage("B", 9));
}

TEST_F(FileStoreTest, ARawPageShorterThanTheHeaderGivesAnEmptyText) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("B"));
  ASSERT_EQ(0u, store->addRawPage("B", 2, "       1       4"));
  PageSyncRecord record{};
  ASSERT_EQ(0u, store->getPageSyncRecord("B", 2, record));
  EXPECT_EQ(1u, record[PAGE_STATE]);
  EXPECT_EQ(4u, record[PAGE_EDIT_COUNT]);
  EXPECT_EQ(0u, record[PAGE_CREATION_STAMP]);
  std::string text = "x";
  ASSERT_EQ(0u, store->getPage("B", 2, text));
  EXPECT_EQ("", text);
  EXPECT_EQ(80u, file("locB/00002.txt").size());
}

TEST_F(FileStoreTest, SetPageSyncRecordRewritesTheHeaderInPlace) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("B"));
  ASSERT_EQ(0u, store->addRawPage("B", 4, kHeader7 + "body"));
  PageSyncRecord record = decodePageSyncRecord(kHeader12);
  ASSERT_EQ(0u, store->setPageSyncRecord("B", 4, record));
  EXPECT_EQ(kHeader12 + "body", file("locB/00004.txt"));
  EXPECT_EQ(RC_NO_SUCH_PAGE, store->setPageSyncRecord("B", 5, record));
  EXPECT_EQ(RC_NO_SUCH_PAGE, store->getPageSyncRecord("B", 5, record));
}

TEST_F(FileStoreTest, SetPageMapDoesNotRebuildThePageRecordsUntilReloaded) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("B"));
  ASSERT_EQ(0u, store->addPage("B", 1));
  ASSERT_EQ(0u, store->setPageMap("B", "Other\n2\n"));
  auto pagesOf = [](FileDataSource2& s) {
    std::vector<PageId> pages;
    EXPECT_EQ(0u, s.resetPageIterator("B"));
    for (bool found = true; found;) {
      PageId page = 0;
      EXPECT_EQ(0u, s.nextPage("B", page, found));
      if (found) pages.push_back(page);
    }
    return pages;
  };
  EXPECT_EQ(std::vector<PageId>{1}, pagesOf(*store));
  std::string map;
  ASSERT_EQ(0u, store->getPageMap("B", map));
  EXPECT_EQ("Other\n2\n", map);
  EXPECT_EQ("Other\r\n2\r\n", file("locB/_PageMap.txt"));
  auto reader = open(3, false);
  EXPECT_EQ((std::vector<PageId>{2, 1}), pagesOf(*reader));
}

TEST_F(FileStoreTest, PurgePage) {
  for (int type : {2, 3}) {
    SCOPED_TRACE(type);
    TempFolder t;
    FaultEnv faulty(platform::Env::system());
    FileDataSource2 store(faulty, t / "lib", 0, 0, type == 3, false);
    ASSERT_EQ(0u, store.fullyInitialise(true));
    ASSERT_EQ(0u, store.addBook("B"));
    for (PageId p : {1, 2, 3}) ASSERT_EQ(0u, store.addPage("B", p));
    ASSERT_EQ(0u, store.resetPageIterator("B"));
    PageId page = 0;
    bool found = false;
    ASSERT_EQ(0u, store.nextPage("B", page, found));
    ASSERT_EQ(0u, store.nextPage("B", page, found));
    ASSERT_EQ(2, page);

    // The page file cannot be deleted: 20005 when deferred, 0 with the record kept when immediate.
    faulty.failPath(Op::kRemoveFile, "00001.txt", OsResult::kDenied);
    EXPECT_EQ(type == 3 ? uint32_t{FS_DELETE_FILE_FAILED} : 0u, store.purgePage("B", 1));
    PageSyncRecord record{};
    EXPECT_EQ(0u, store.getPageSyncRecord("B", 1, record));
    faulty.clearFaults();

    // Purging a page before the iterator moves it back by one.
    ASSERT_EQ(0u, store.purgePage("B", 1));
    EXPECT_FALSE(fs::exists(t / "lib/locB/00001.txt"));
    EXPECT_EQ(RC_NO_SUCH_PAGE, store.getPageSyncRecord("B", 1, record));
    ASSERT_EQ(0u, store.nextPage("B", page, found));
    EXPECT_EQ(3, page);
    ASSERT_EQ(0u, store.writePendingFiles());
    EXPECT_EQ(2u * 88u, readFileBytes(t / "lib/locB/_PageSyncBits.txt").size());
    EXPECT_EQ(RC_NO_SUCH_BOOK, store.purgePage("C", 1));
  }
}

TEST_F(FileStoreTest, PageFileFailuresGiveTheirCodes) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("B"));
  ASSERT_EQ(0u, store->addPage("B", 1));

  env.failPath(Op::kWriteFile, "00001.txt", OsResult::kDenied);
  EXPECT_EQ(FILE_PAGE_CREATE, store->setPage("B", 1, "x"));
  env.clearFaults();
  env.failPath(Op::kUpdateWrite, "00001.txt", OsResult::kIoError);
  EXPECT_EQ(FILE_PAGE_HEADER_WRITE, store->setPageSyncRecord("B", 1, decodePageSyncRecord(kHeader12)));
  env.clearFaults();
  std::string text;
  fs::remove(root() + "/locB/00001.txt");
  EXPECT_EQ(FILE_PAGE_OPEN, store->getPage("B", 1, text));
  // A page without a file takes a new record without complaint.
  EXPECT_EQ(0u, store->setPageSyncRecord("B", 1, decodePageSyncRecord(kHeader7)));
  EXPECT_FALSE(fs::exists(root() + "/locB/00001.txt"));
}

// ---- Write faults and whole-file replacement ----------------------------------------------

TEST_F(FileStoreTest, BookFileWriteFailuresGiveTheirCodesAndLeaveTheOldFile) {
  struct Case {
    const char* file;
    uint32_t code;
  };
  const Case cases[] = {
      {"_PageMap.txt", FILE_PAGE_MAP_CREATE},
      {"_PageSyncBits.txt", FILE_SYNC_BITS_CREATE},
      {"_IntrinsicProperties.txt", FILE_INTRINSIC_CREATE},
      {"_LocalProperties.txt", FILE_LOCAL_CREATE},
      {"_NextPage.txt", FILE_NEXT_PAGE_CREATE},
      {"_SynchProperties.txt", FILE_SYNCH_CREATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder t;
    FaultEnv faulty(platform::Env::system());
    FileDataSource2 store(faulty, t / "lib", 0, 0, true, false);
    ASSERT_EQ(0u, store.fullyInitialise(true));
    ASSERT_EQ(0u, store.addBook("A"));
    const std::string path = t / ("lib/locA/" + std::string(c.file));
    const std::string before = readFileBytes(path);
    const std::string library = readFileBytes(t / "lib/Library.txt");
    const std::string status = readFileBytes(t / "lib/LibraryStatus.txt");

    // Fail the rename: the new bytes were written beside, the file itself is untouched.
    faulty.failPath(Op::kRenameFile, c.file, OsResult::kIoError);
    EXPECT_EQ(c.code, store.saveBook("A"));
    EXPECT_EQ(before, readFileBytes(path));
    EXPECT_FALSE(fs::exists(path + ".new"));
    // Nothing after the failed file was written: no new counter.
    EXPECT_EQ(status, readFileBytes(t / "lib/LibraryStatus.txt"));
    faulty.clearFaults();

    // A new book whose file cannot be created.
    faulty.failPath(Op::kWriteFile, c.file, OsResult::kDenied);
    EXPECT_EQ(c.code, store.addBook("B"));
    EXPECT_EQ(library, readFileBytes(t / "lib/Library.txt"));
    faulty.clearFaults();
    // The held-back changes are written by the next operation that writes.
    ASSERT_EQ(0u, store.setLocalProperties("A", "x"));
    EXPECT_TRUE(fs::exists(t / ("lib/locB/" + std::string(c.file))));
  }
}

// Records the target of every whole-file write.
class WriteRecorder : public platform::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  platform::OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
    written.push_back(path);
    return ForwardingEnv::writeFile(path, data, sync);
  }
  std::vector<std::string> written;
};

TEST_F(FileStoreTest, EveryWholeFileWriteGoesBesideTheFileAndIsRenamedOverIt) {
  WriteRecorder recorder(platform::Env::system());
  {
    FileDataSource2 store(recorder, root(), 0, 0, false, true);
    ASSERT_EQ(0u, store.fullyInitialise(true));
    ASSERT_EQ(0u, store.addBook("A"));
    ASSERT_EQ(0u, store.addRawPage("A", 3, kHeader7 + "x\ny"));
    ASSERT_EQ(0u, store.setPage("A", 3, "z"));
    ASSERT_EQ(0u, store.setPageMap("A", "p\n3\n"));
    ASSERT_EQ(0u, store.deletePage("A", 3));
    ASSERT_EQ(0u, store.deleteBook("A"));
  }
  ASSERT_FALSE(recorder.written.empty());
  for (const std::string& path : recorder.written) {
    EXPECT_EQ(".new", path.substr(path.size() - 4)) << path;
  }
  for (const std::string& name : filesUnder(root())) EXPECT_EQ(std::string::npos, name.find(".new")) << name;
}

// A sole user gets the golden library's bytes, with every file written in
// place, nothing but page files written before writePendingFiles, and the
// change counter read only when the library is loaded.
TEST_F(FileStoreTest, ASoleUserGetsTheSameLibraryWrittenInPlaceAndAtOnce) {
  class Recorder : public WriteRecorder {
   public:
    using WriteRecorder::WriteRecorder;
    platform::OsResult renameFile(const std::string& from, const std::string& to) override {
      ++renames;
      return WriteRecorder::renameFile(from, to);
    }
    platform::OsResult readFile(const std::string& path, std::string& out) override {
      if (path.find("LibraryStatus.txt") != std::string::npos) ++counterReads;
      return WriteRecorder::readFile(path, out);
    }
    int renames = 0;
    int counterReads = 0;
  } recorder(env);
  FileDataSource2 store(recorder, root(), 1, 0, true, false);
  ASSERT_EQ(0u, store.fullyInitialise(true));
  store.claimSoleUse();
  recorder.written.clear();
  recorder.renames = recorder.counterReads = 0;
  ASSERT_EQ(0u, store.addBook("Book1"));
  ASSERT_EQ(0u, store.addRawPage("Book1", 7, kHeader7 + "Line one\nLine two"));
  ASSERT_EQ(0u, store.setPageMap("Book1", "Page Seven\n7\n"));
  ASSERT_EQ(0u, store.setIntrinsicProperties("Book1", "1\n0\nTitle\n"));
  ASSERT_EQ(0u, store.setLocalProperties("Book1", "local\ntext"));
  EXPECT_EQ(recorder.written, std::vector<std::string>{root() + "/locBook1/00007.txt"});
  EXPECT_EQ("0\r\n", file("LibraryStatus.txt"));
  ASSERT_TRUE(store.hasPendingFiles());
  ASSERT_EQ(0u, store.writePendingFiles());
  expectSameTree(fixturePath("file_store/written_deferred"), root());
  EXPECT_EQ(0, recorder.renames);
  // The load and its look for a writer that raised it meanwhile; not one
  // read per operation as without a sole user.
  EXPECT_LE(recorder.counterReads, 2);
  for (const std::string& path : recorder.written) EXPECT_EQ(std::string::npos, path.find(".new")) << path;
}

// ---- Holding back and the change counter ----------------------------------------------------

TEST_F(FileStoreTest, DeferredPageChangesAreHeldBackAndWrittenInOnePass) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("B"));
  const std::string bits = file("locB/_PageSyncBits.txt");
  const int64_t counter = counterOf(root());
  for (PageId p = 1; p <= 3; ++p) ASSERT_EQ(0u, store->addRawPage("B", p, kHeader7 + "t"));
  EXPECT_TRUE(store->hasPendingFiles());
  EXPECT_EQ(bits, file("locB/_PageSyncBits.txt"));
  EXPECT_EQ(counter, counterOf(root()));
  EXPECT_EQ(kHeader7 + "t", file("locB/00002.txt"));

  // One pass raises the counter by the eight saves of each addRawPage.
  ASSERT_EQ(0u, store->writePendingFiles());
  EXPECT_FALSE(store->hasPendingFiles());
  EXPECT_EQ(counter + 24, counterOf(root()));
  EXPECT_EQ(3u * 88u, file("locB/_PageSyncBits.txt").size());
  EXPECT_EQ(0u, store->writePendingFiles());
  EXPECT_EQ(counter + 24, counterOf(root()));

  // The destructor writes what is still held back (addPage saves four times).
  ASSERT_EQ(0u, store->addPage("B", 9));
  store.reset();
  EXPECT_EQ(4u * 88u, file("locB/_PageSyncBits.txt").size());
  EXPECT_EQ(counter + 28, counterOf(root()));
}

// The counter after each step, worked out by counting the saves that writing
// every change at once makes: every setBookSyncRecord, setPageSyncRecord and
// other change of a book ends with a save of that book; saveBook, savePage and
// purgeBook save the library information; each save raises the counter by one.
// Immediate stores add the commit that follows every change of a sync state.
// Each sequence runs twice: with the held-back saves written after every step,
// and held back as the store likes, where the counter is checked whenever
// nothing is held back and after the destructor.
TEST_F(FileStoreTest, TheCounterEndsWhereSavingEveryChangeAtOnceLeavesIt) {
  using Run = std::function<uint32_t(FileDataSource2&)>;
  struct Step {
    const char* what;
    Run run;
    int64_t counter;  // LibraryStatus.txt once the step's saves are written
    uint32_t code = 0;
  };
  struct Sequence {
    int type;
    std::vector<Step> steps;
  };
  const std::string h7 = kHeader7;
  const Sequence sequences[] = {
      {3,
       {
           // The new library holds 0 for a counter of -1: the first save writes 0.
           {"saveLibraryInfo", [](FileDataSource2& s) { return s.saveLibraryInfo(); }, 0},
           // Sync record set, then marked added: 2.
           {"addBook A", [](FileDataSource2& s) { return s.addBook("A"); }, 2},
           {"addBook B", [](FileDataSource2& s) { return s.addBook("B"); }, 4},
           // Page record and book record when marked added, again when setPage marks them modified: 4.
           {"addPage A 1", [](FileDataSource2& s) { return s.addPage("A", 1); }, 8},
           // addPage 4, setPage 2, setPageSyncRecord 1, its own save 1: 8.
           {"addRawPage A 2", [h7](FileDataSource2& s) { return s.addRawPage("A", 2, h7 + "two"); }, 16},
           {"setPage A 1", [](FileDataSource2& s) { return s.setPage("A", 1, "one"); }, 18},
           {"newPageId A",
            [](FileDataSource2& s) {
              PageId p = 0;
              return s.newPageId("A", p);
            },
            19},
           {"setIntrinsicProperties B", [](FileDataSource2& s) { return s.setIntrinsicProperties("B", "i"); },
            20},
           {"setLocalProperties A", [](FileDataSource2& s) { return s.setLocalProperties("A", "l"); }, 21},
           {"setPageMap A", [](FileDataSource2& s) { return s.setPageMap("A", "one\n1\ntwo\n2\n"); }, 22},
           // Page record, then book record marked modified: 2.
           {"deletePage A 2", [](FileDataSource2& s) { return s.deletePage("A", 2); }, 24},
           // The library information is saved before the book is looked up.
           {"saveBook of no book", [](FileDataSource2& s) { return s.saveBook("Nobody"); }, 25,
            RC_NO_SUCH_BOOK},
           // B: record and book (2); A: record and book (2), page 2 purged (1), page 1 record and page (2).
           {"commitChanges", [](FileDataSource2& s) { return s.commitChanges(); }, 32},
           {"deleteBook B", [](FileDataSource2& s) { return s.deleteBook("B"); }, 33},
           // B purged: the library information is saved once.
           {"commitChanges purges B", [](FileDataSource2& s) { return s.commitChanges(); }, 34},
       }},
      {2,
       {
           // 2 as in type 3, and the commit saves the book record and the book.
           {"addBook A", [](FileDataSource2& s) { return s.addBook("A"); }, 4},
           // Each of the two marks: 2, then a commit of book record, book, page record, page: 4.
           {"addPage A 1", [](FileDataSource2& s) { return s.addPage("A", 1); }, 16},
           // Book record, then the commit's book record and book.
           {"setIntrinsicProperties A", [](FileDataSource2& s) { return s.setIntrinsicProperties("A", "i"); },
            19},
           // Page and book records, the commit's book record and book, the purge of the page.
           {"deletePage A 1", [](FileDataSource2& s) { return s.deletePage("A", 1); }, 24},
           // Book record, then the purge of the book.
           {"deleteBook A", [](FileDataSource2& s) { return s.deleteBook("A"); }, 26},
       }},
      {4,
       {
           {"addBook A", [](FileDataSource2& s) { return s.addBook("A"); }, 4},
           // As in type 2, and setPage locks and unlocks the page record: 2 more.
           {"addPage A 1", [](FileDataSource2& s) { return s.addPage("A", 1); }, 18},
           {"setPage A 1", [](FileDataSource2& s) { return s.setPage("A", 1, "x"); }, 26},
           {"lockBook A", [](FileDataSource2& s) { return s.lockBook("A"); }, 27},
           {"unlockBook A", [](FileDataSource2& s) { return s.unlockBook("A"); }, 28},
       }},
  };
  for (const Sequence& sequence : sequences) {
    for (bool writeEachStep : {true, false}) {
      SCOPED_TRACE("type " + std::to_string(sequence.type) +
                   (writeEachStep ? ", written each step" : ", held back"));
      TempFolder t;
      const std::string lib = t / "lib";
      auto store = open(sequence.type, true, lib);
      for (const Step& step : sequence.steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.code, step.run(*store));
        if (writeEachStep) {
          ASSERT_EQ(0u, store->writePendingFiles());
        }
        if (!store->hasPendingFiles()) {
          EXPECT_EQ(step.counter, counterOf(lib));
        }
      }
      store.reset();
      EXPECT_EQ(sequence.steps.back().counter, counterOf(lib));
    }
  }
}

TEST_F(FileStoreTest, AReaderReloadsWhenTheCounterRisesAndFindsTheFilesItCovers) {
  auto writer = open(3);
  auto reader = open(3, false);
  uint32_t count = 0;
  ASSERT_EQ(0u, writer->addBook("B"));
  ASSERT_EQ(0u, reader->numBooks(count));
  EXPECT_EQ(1u, count);

  // Pages held back by the writer: the counter has not moved, so the reader
  // keeps what it has, which matches the files.
  ASSERT_EQ(0u, writer->addRawPage("B", 5, kHeader7 + "five"));
  PageSyncRecord record{};
  EXPECT_EQ(RC_NO_SUCH_PAGE, reader->getPageSyncRecord("B", 5, record));
  ASSERT_EQ(0u, writer->writePendingFiles());
  ASSERT_EQ(0u, reader->getPageSyncRecord("B", 5, record));
  EXPECT_EQ(decodePageSyncRecord(kHeader7), record);

  // A writer that raises the counter while the reader holds changes back:
  // the reader writes its own first, then reloads and sees both.
  ASSERT_EQ(0u, reader->addPage("B", 6));
  ASSERT_EQ(0u, writer->setLocalProperties("B", "from writer"));
  std::string text;
  ASSERT_EQ(0u, reader->getLocalProperties("B", text));
  EXPECT_EQ("from writer", text);
  ASSERT_EQ(0u, reader->getPageSyncRecord("B", 6, record));
  ASSERT_EQ(0u, writer->getPageSyncRecord("B", 6, record));
}

TEST_F(FileStoreTest, RaisingTheCounterFromOutsideRereadsTheLibrary) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("A"));
  const int64_t counter = counterOf(root());
  writeFileBytes(root() + "/Library.txt", "3.0\r\nG\r\n");
  uint32_t count = 0;
  ASSERT_EQ(0u, store->numBooks(count));
  EXPECT_EQ(1u, count);  // counter unchanged: nothing is read
  writeFileBytes(root() + "/LibraryStatus.txt", std::to_string(counter + 5) + "\r\n");
  ASSERT_EQ(0u, store->numBooks(count));
  EXPECT_EQ(0u, count);
  std::string guid;
  ASSERT_EQ(0u, store->getStringProperty(SP_GUID, guid));
  EXPECT_EQ("G", guid);
  // A later write goes past the outside value (addBook saves twice).
  ASSERT_EQ(0u, store->addBook("C"));
  EXPECT_EQ(counter + 7, counterOf(root()));
}

// ---- Safety ---------------------------------------------------------------------------------

TEST_F(FileStoreTest, BookIdsThatAreNoPlainFolderNameAreRefused) {
  auto store = open(3);
  // On every system: a separator, NUL or a line end.
  const std::string names[] = {"a/b", "a\\b", std::string("a\0b", 3), "a\rb", "a\nb", "../x"};
  for (const std::string& id : names) {
    EXPECT_EQ(FILE_UNSAFE_NAME, store->addBook(id)) << id;
  }
  // Where the file system would not keep the folder's name as it is
  // (Windows: "locx." would be the folder "locx", "a:b" a stream of "loca").
  const std::string changedOnWindows[] = {"x.", "x ", "a:b", "a*b", "a?b", "a|b", "a\tb"};
  for (const std::string& id : changedOnWindows) {
    if (platform::paths::keepsName("loc" + id)) continue;
    EXPECT_EQ(FILE_UNSAFE_NAME, store->addBook(id)) << id;
  }
  EXPECT_EQ((std::set<std::string>{"Library.txt", "LibraryStatus.txt"}), filesUnder(root()));
  EXPECT_EQ(1u, std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()));
  EXPECT_EQ(0u, store->addBook("..x"));  // dots inside one name are harmless
  EXPECT_TRUE(fs::is_directory(root() + "/loc..x"));
  // Elsewhere those names are plain folder names.
  for (const std::string& id : changedOnWindows) {
    if (!platform::paths::keepsName("loc" + id)) continue;
    EXPECT_EQ(0u, store->addBook(id)) << id;
    EXPECT_TRUE(fs::is_directory(root() + "/loc" + id)) << id;
  }
}

TEST_F(FileStoreTest, FolderNamesThatLeaveTheRootAreRefusedAndNothingIsTouched) {
  // The library sits two levels down, beside a file that must survive.
  const std::string lib = temp / "outer/inner/lib";
  fs::create_directories(lib);
  writeFileBytes(temp / "outer/keep.txt", "keep");
  for (const std::string folder : {"../..", "..", ".", "", "a/b", "..\\..", "x\\..\\.."}) {
    SCOPED_TRACE(folder);
    writeFileBytes(lib + "/Library.txt", "3.0\r\nG\r\nevil\r\n" + folder + "\r\n");
    writeFileBytes(lib + "/LibraryStatus.txt", "1\r\n");
    auto store = make(3, lib);
    EXPECT_EQ(FILE_UNSAFE_NAME, store->fullyInitialise(false));
    EXPECT_EQ(FILE_UNSAFE_NAME, store->destroyStorage());
    EXPECT_EQ("keep", readFileBytes(temp / "outer/keep.txt"));
    EXPECT_EQ((std::set<std::string>{"Library.txt", "LibraryStatus.txt"}), filesUnder(lib));
  }
}

// A new book whose folder is another book's (given to it by Library.txt, or
// the same name to the file system) would write over that book's files.
TEST_F(FileStoreTest, TwoBooksNeverShareAFolder) {
  {
    auto store = open(3);
    ASSERT_EQ(0u, store->addBook("B"));
    ASSERT_EQ(0u, store->addRawPage("B", 12, kHeader12 + "Text"));
  }
  // Book A lives in the folder locB.
  writeFileBytes(root() + "/Library.txt", "3.0\r\nG\r\nA\r\nlocB\r\n");
  const std::set<std::string> files = filesUnder(root());
  const std::string pageMap = file("locB/_PageMap.txt");
  auto store = open(3, false);
  EXPECT_EQ(FILE_UNSAFE_NAME, store->addBook("B"));
  EXPECT_EQ(files, filesUnder(root()));
  EXPECT_EQ(pageMap, file("locB/_PageMap.txt"));
  std::string text;
  EXPECT_EQ(0u, store->getPage("A", 12, text));
  EXPECT_EQ("Text", text);

  // Names that differ only in case: one folder on Windows, two elsewhere.
  ASSERT_EQ(0u, store->addBook("Case"));
  const bool oneFolder = platform::paths::sameName("locCase", "locCASE");
  EXPECT_EQ(oneFolder ? FILE_UNSAFE_NAME : 0u, store->addBook("CASE"));
  uint32_t count = 0;
  ASSERT_EQ(0u, store->numBooks(count));
  EXPECT_EQ(oneFolder ? 2u : 3u, count);

  // Library.txt itself may not give two books one folder.
  for (const std::string& second : {std::string("locB"), std::string("LOCB")}) {
    SCOPED_TRACE(second);
    writeFileBytes(root() + "/Library.txt", "3.0\r\nG\r\nA\r\nlocB\r\nC\r\n" + second + "\r\n");
    auto twice = make(3, root());
    // Elsewhere "LOCB" is a folder of its own (missing here, so 4027).
    const uint32_t rc = twice->fullyInitialise(false);
    EXPECT_EQ(platform::paths::sameName("locB", second), rc == FILE_UNSAFE_NAME) << rc;
  }
}

TEST_F(FileStoreTest, PurgeAndDestroyNeverFollowALink) {
  SKIP_WITHOUT_SYMBOLIC_LINKS();
  const std::string outside = temp / "outside";
  fs::create_directory(outside);
  writeFileBytes(outside + "/precious.txt", "precious");
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("A"));
  ASSERT_EQ(0u, store->addBook("L"));
  // A link inside a book folder and a book folder that is a link.
  fs::create_directory_symlink(outside, root() + "/locA/link");
  fs::remove_all(root() + "/locL");
  fs::create_directory_symlink(outside, root() + "/locL");

  ASSERT_EQ(0u, store->purgeBook("L"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() + "/locL")));
  EXPECT_EQ("precious", readFileBytes(outside + "/precious.txt"));

  ASSERT_EQ(0u, store->addBook("M"));
  fs::remove_all(root() + "/locM");
  fs::create_directory_symlink(outside, root() + "/locM");
  EXPECT_EQ(FS_DELETE_FILE_FAILED, store->purgePage("M", 1));

  ASSERT_EQ(0u, store->destroyStorage());
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ("precious", readFileBytes(outside + "/precious.txt"));
}

// ---- Destroying ------------------------------------------------------------------------------

TEST_F(FileStoreTest, DestroyStorageRemovesTheWholeLibrary) {
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("A"));
  ASSERT_EQ(0u, store->addPage("A", 1));
  ASSERT_EQ(0u, store->destroyStorage());
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_TRUE(fs::exists(temp.path()));
  EXPECT_FALSE(store->hasPendingFiles());
  // The same object creates the library again.
  ASSERT_EQ(0u, store->fullyInitialise(true));
  uint32_t count = 9;
  ASSERT_EQ(0u, store->numBooks(count));
  EXPECT_EQ(0u, count);
}

TEST_F(FileStoreTest, DestroyAndPurgeFailuresGiveTheirCodes) {
  struct Case {
    const char* name;
    Op op;
    const char* path;
    bool partway;
    bool destroy;
    uint32_t code;
  };
  const Case cases[] = {
      {"book folder not removed", Op::kRemoveFolder, "locA", false, false, FS_REMOVE_FOLDER_FAILED},
      {"file in book not deleted", Op::kRemoveFile, "_PageMap.txt", false, false, FS_DELETE_FILE_FAILED},
      {"listing cannot start", Op::kListFolder, "locA", false, false, FS_LISTING_NOT_STARTED},
      {"listing fails part-way", Op::kListFolder, "locA", true, false, FS_LISTING_FAILED},
      {"Library.txt not deleted", Op::kRemoveFile, "Library.txt", false, true, FS_DELETE_FILE_FAILED},
      {"root not removed", Op::kRemoveFolder, "lib", false, true, FS_REMOVE_FOLDER_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    FaultEnv faulty(platform::Env::system());
    FileDataSource2 store(faulty, t / "lib", 0, 0, true, false);
    ASSERT_EQ(0u, store.fullyInitialise(true));
    ASSERT_EQ(0u, store.addBook("A"));
    ASSERT_EQ(0u, store.deleteBook("A"));
    if (c.partway) {
      faulty.failListingPartway(c.path, 1, OsResult::kIoError);
    } else if (std::string(c.path) == "lib") {
      faulty.failPath(c.op, "/lib", OsResult::kNotEmpty);
    } else {
      faulty.failPath(c.op, c.path, OsResult::kDenied);
    }
    EXPECT_EQ(c.code, c.destroy ? store.destroyStorage() : store.purgeBook("A"));
  }
  // destroyStorage of a book whose folder has gone: it cannot be entered.
  auto store = open(3);
  ASSERT_EQ(0u, store->addBook("A"));
  fs::remove_all(root() + "/locA");
  EXPECT_EQ(FS_SET_CURRENT_FOLDER_FAILED, store->destroyStorage());
}

}  // namespace

// ---- The shared contract: types 3 (deferred), 2 and 4 (immediate) ----------------
//
// Two contract tests are not run for the immediate types, where this store
// behaves as its own rules say and the tests above check it:
// - purgeBook of an unknown book answers 0 in an immediate file store (101
//   in the deferred one), see PurgeBook;
// - addPage writes the empty page through setPage, which in an immediate
//   store commits a modification: the page's editCount and the book's
//   editCount are one higher than in the memory store, see
//   ImmediateStoreWritesTheGoldenLibrary.

namespace {

// sole: the store is claimed for sole use, which must change no result.
datasource_contract::StoreMaker fileMaker(int type, bool sole = false) {
  datasource_contract::StoreMaker maker;
  maker.name = "Type" + std::to_string(type) + (sole ? "SoleUse" : "");
  maker.deferredMode = type == 3;
  maker.immediateMode = type != 3;
  if (type != 3) {
    maker.skip = {"OperationsOnAnUnknownBookAnswerNoSuchBook",
                  "AddedPageIsEmptyWithAFreshStampAndMarksTheBookModified"};
  }
  maker.make = [type, sole](platform::Env& env, const std::string& folder, bool) {
    datasource_contract::MadeStore made;
    made.store = std::make_unique<FileDataSource2>(env, folder + "/lib", 0, 0, type == 3, type == 4);
    if (sole) made.store->claimSoleUse();
    return made;
  };
  return maker;
}

}  // namespace

INSTANTIATE_DATASOURCE_CONTRACT(File, {fileMaker(3), fileMaker(2), fileMaker(4), fileMaker(3, true),
                                       fileMaker(2, true)});
