// The upgrade flow end to end with the scripted user interface: every
// message box with its exact title, text and flags, one and several Palm
// users, cancel, No on overwriting, an encrypted book, and full conversions.
// The first group runs the driver over memory stores handed out by a test
// store maker (so every failure can be provoked); the second over the real
// stores and the sample data in samples/.
#include "app/upgrade_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/table_backup.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"
#include "platform/retrying_env.h"
#include "platform/table_engine.h"
#include "platform/user_interface.h"
#include "tests/support/fault_env.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "tools/palm_sample.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/data_locations.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/memory_datasource.h"

namespace {

using platform::Env;
using platform::paths::shown;

// The separator of the paths the tool forms.
const std::string kSep(1, platform::paths::kSeparator);
using testing_support::ScriptedUserInterface;
using testing_support::TempFolder;
using testing_support::UiEvent;

constexpr uint32_t kErrorFlags = 0x1010;
constexpr uint32_t kQuestionFlags = 0x1024;
constexpr uint32_t kExclamationFlags = 0x1030;

std::string contactUs() {
  return std::string(". Please contact us at ") + UpgradeDriver::supportEmail() + ".";
}

// Palm users with made-up folders (nothing on disk is read through them).
class ListedUsers : public platform::PalmUserDirectory {
 public:
  explicit ListedUsers(std::vector<std::string> names) : names_(std::move(names)) {}
  int PalmUserCount() override { return static_cast<int>(names_.size()); }
  std::string PalmUserName(int index) override {
    return index >= 0 && static_cast<size_t>(index) < names_.size() ? names_[static_cast<size_t>(index)] : "";
  }
  std::string PalmUserFolder(const std::string& name) override {
    for (const std::string& n : names_) {
      if (n == name) return "/palm/" + name;
    }
    return "";
  }

 private:
  std::vector<std::string> names_;
};

// What a store held when the driver released it: every live book with its
// record, texts and live pages (with their records).
struct StoredBook {
  BookSyncRecord record{};
  std::string pageMap;
  std::string intrinsic;
  std::string local;
  std::map<PageId, std::string> pages;
  std::map<PageId, PageSyncRecord> pageRecords;
};
using Snapshot = std::map<std::string, StoredBook>;

Snapshot snapshotOf(DataSource& store) {
  Snapshot out;
  uint32_t count = 0;
  EXPECT_EQ(store.numBooks(count), 0u);
  for (uint32_t i = 0; i < count; ++i) {
    std::string id;
    EXPECT_EQ(store.getBookId(i, id), 0u);
    StoredBook& book = out[id];
    // A part that cannot be read stays empty in the snapshot, where the
    // comparison shows it.
    (void)store.getBookSyncRecord(id, book.record);
    (void)store.getPageMap(id, book.pageMap);
    (void)store.getIntrinsicProperties(id, book.intrinsic);
    (void)store.getLocalProperties(id, book.local);
    (void)store.resetPageIterator(id);
    PageId page = 0;
    bool found = false;
    while (store.nextPage(id, page, found) == 0 && found) {
      std::string text;
      if (store.getPage(id, page, text) != 0) continue;
      book.pages[page] = text;
      (void)store.getPageSyncRecord(id, page, book.pageRecords[page]);  // as above
    }
  }
  return out;
}

// A memory store that leaves its contents in *kept when it is destroyed and
// can be told to fail numBooks or addBook with a code.
class KeptStore : public MemoryDataSource {
 public:
  KeptStore(const std::string& path, Snapshot* kept, bool* released)
      : MemoryDataSource(Env::system(), path, true, 1), kept_(kept), released_(released) {}
  ~KeptStore() override {
    failNumBooks = 0;
    if (kept_ != nullptr) *kept_ = snapshotOf(*this);
    if (released_ != nullptr) *released_ = true;
  }
  uint32_t numBooks(uint32_t& count) override {
    if (failNumBooks != 0) return fail(failNumBooks);
    return MemoryDataSource::numBooks(count);
  }
  uint32_t addBook(const std::string& book) override {
    if (failAddBook != 0) return fail(failAddBook);
    return MemoryDataSource::addBook(book);
  }
  uint32_t setBookSyncRecord(const std::string& book, const BookSyncRecord& record) override {
    // A book is marked new when it is added too, and the copy keeps that
    // state; only a copied book (its map there) whose state the commit
    // changed fails to become new again. The code is returned, not recorded
    // as the last error: the driver must act on what it is handed.
    std::string map;
    BookSyncRecord now{};
    const bool marksCopiedBook =
        record[BOOK_STATE] == SYNC_NEW && MemoryDataSource::getPageMap(book, map) == 0 && !map.empty() &&
        MemoryDataSource::getBookSyncRecord(book, now) == 0 && now[BOOK_STATE] != SYNC_NEW;
    if (failMarkNew != 0 && marksCopiedBook) return failMarkNew;
    return MemoryDataSource::setBookSyncRecord(book, record);
  }

  uint32_t failNumBooks = 0;
  uint32_t failAddBook = 0;
  uint32_t failMarkNew = 0;  // a copied book cannot be marked new

 private:
  Snapshot* kept_;
  bool* released_;
};

struct PageSpec {
  PageId id;
  std::string text;  // first line: the name
};
struct BookSpec {
  std::string id;
  std::string pageMap;
  std::vector<PageSpec> pages;
  bool encrypted = false;
};

std::string intrinsicText(bool encrypted) {
  return std::string("5\n6\nTitle\n\n\n\n\n0\n0\n0\n0\n0\n") + (encrypted ? "1" : "0") + "\n";
}

// Fills a store with committed books, as a 2.0 source presents them: every
// book and page unchanged.
void fill(KeptStore& store, const std::vector<BookSpec>& books) {
  for (const BookSpec& b : books) {
    ASSERT_EQ(store.addBook(b.id), 0u);
    for (const PageSpec& p : b.pages) {
      ASSERT_EQ(store.addPage(b.id, p.id), 0u);
      ASSERT_EQ(store.setPage(b.id, p.id, p.text), 0u);
    }
    ASSERT_EQ(store.setPageMap(b.id, b.pageMap), 0u);
    ASSERT_EQ(store.setIntrinsicProperties(b.id, intrinsicText(b.encrypted)), 0u);
  }
  ASSERT_EQ(store.commitChanges(), 0u);
}

// Puts what a released store held back into a fresh one, as reopening the
// library would find it.
void refill(KeptStore& store, const Snapshot& snapshot) {
  for (const auto& [id, book] : snapshot) {
    ASSERT_EQ(store.addBook(id), 0u);
    for (const auto& [page, text] : book.pages) {
      ASSERT_EQ(store.addPage(id, page), 0u);
      ASSERT_EQ(store.setPage(id, page, text), 0u);
      ASSERT_EQ(store.setPageSyncRecord(id, page, book.pageRecords.at(page)), 0u);
    }
    ASSERT_EQ(store.setPageMap(id, book.pageMap), 0u);
    ASSERT_EQ(store.setIntrinsicProperties(id, book.intrinsic), 0u);
    ASSERT_EQ(store.setLocalProperties(id, book.local), 0u);
    ASSERT_EQ(store.setBookSyncRecord(id, book.record), 0u);
  }
}

// The folder a path of the driver's names on this system.
std::string onDisk(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Two books; the second lists a page whose record is gone ("Ghost"), which
// the page-map repair drops, and holds a page its map does not list.
std::vector<BookSpec> twoBooks() {
  return {
      {"ty-pcBook1", "Home\n10\nNotes\n11\n", {{10, "Home\nWelcome"}, {11, "Notes\nSome notes\nmore"}}},
      {"ty-pcBook2", "Home\n10\nGhost\n99\n", {{10, "Home\nSecond book"}, {12, "Hidden\nnot listed"}}},
  };
}

struct CreateCall {
  bool createIfMissing;
  int32_t type;
  std::string path;
  int32_t flag;
  std::string firstText;
  std::string secondText;
};

// Hands out the stores a test prepares; a missing one is a failure with
// the code the test sets as the last error.
class TestStores : public UpgradeStoreMaker {
 public:
  TestStores() : UpgradeStoreMaker(Env::system()) {}
  uint32_t open(bool createIfMissing, int32_t type, const std::string& path, int32_t flag,
                const std::string& firstText, const std::string& secondText,
                std::unique_ptr<DataSource>& out) override {
    calls.push_back({createIfMissing, type, path, flag, firstText, secondText});
    out.reset();
    return make(calls.back(), out);
  }
  // 0 with out the store, or the code of a store that fails to open. The
  // code is only returned, never recorded as the last error: the driver
  // shows what the factory hands back.
  std::function<uint32_t(const CreateCall&, std::unique_ptr<DataSource>&)> make;
  std::vector<CreateCall> calls;
};

class DriverOverMemoryStores : public ::testing::Test {
 protected:
  void SetUp() override {
    locations_.setApplicationDataFolderOverride(data_.path());
    // Per pass: the 2.0 source, then the target; both leave their contents
    // behind, keyed by the pass.
    stores_.make = [this](const CreateCall& call, std::unique_ptr<DataSource>& out) -> uint32_t {
      // The library in place is opened right after the 2.0 data, to count
      // its books.
      const bool inPlace = afterSource_;
      afterSource_ = call.type == 7;
      if (call.type == 7) {
        if (sourceFailCode != 0) return sourceFailCode;
        auto source = std::make_unique<KeptStore>(call.path, &keptSources[call.path], &sourceReleased);
        fill(*source, sourceBooks);
        out = std::move(source);
        return 0;
      }
      // The new library, built beside the final folder: made on disk as a
      // file store would, and kept under the final folder's name.
      const std::string staging =
          std::string(LibraryInstall::kStagingSuffix) + kSep + LibraryInstall::kCollectionName;
      // The new library opened afresh where it was built, to be checked.
      if (endsWith(call.path, staging) && !call.createIfMissing) {
        if (checkFailCode != 0) return checkFailCode;
        const std::string final = call.path.substr(0, call.path.size() - staging.size());
        auto written = std::make_unique<KeptStore>(call.path, nullptr, nullptr);
        refill(*written, keptTargets[final]);
        out = std::move(written);
        return 0;
      }
      if (endsWith(call.path, staging)) {
        if (targetFailCode != 0) return targetFailCode;
        std::filesystem::create_directories(onDisk(call.path));
        const std::string final = call.path.substr(0, call.path.size() - staging.size());
        auto target = std::make_unique<KeptStore>(call.path, &keptTargets[final], &targetReleased);
        target->failAddBook = targetAddBookCode;
        target->failMarkNew = targetMarkNewCode;
        out = std::move(target);
        return 0;
      }
      // The library already in place, counted before anything is copied
      // (opened as it is: nothing is made in it).
      if (inPlace && !call.createIfMissing) {
        auto existing = std::make_unique<KeptStore>(call.path, &keptTargets[call.path], &targetReleased);
        fill(*existing, targetBooks);
        existing->failNumBooks = targetNumBooksCode;
        out = std::move(existing);
        return 0;
      }
      // The new library opened afresh where it now lies, to be registered.
      if (reopenFailCode != 0) return reopenFailCode;
      auto reopened = std::make_unique<KeptStore>(call.path, nullptr, nullptr);
      refill(*reopened, keptTargets[call.path]);
      out = std::move(reopened);
      return 0;
    };
  }
  // The 3.0 root and library folder of a user, as the driver forms them.
  std::string root(const std::string& user) const {
    return data_.path() + kSep + "tessary" + (user.empty() ? "" : kSep + user);
  }
  std::string library(const std::string& user) const { return root(user) + kSep + "My Collection"; }
  std::string iniPath(const std::string& user) const {
    return data_.path() + "/tessary" + (user.empty() ? "" : "/" + user) + "/datasource.ini";
  }
  // A library folder already there, as a library from an earlier run leaves it.
  void makeLibraryFolder(const std::string& user) {
    std::filesystem::create_directories(onDisk(library(user)));
    testing_support::writeFileBytes(onDisk(library(user)) + "/Library.txt", "3.0\r\n");
  }

  // Every store setting and everything the stores kept back to the start,
  // and no library on disk.
  void resetStores() {
    sourceBooks = twoBooks();
    targetBooks.clear();
    sourceFailCode = targetFailCode = targetNumBooksCode = targetAddBookCode = targetMarkNewCode =
        reopenFailCode = checkFailCode = 0;
    keptSources.clear();
    keptTargets.clear();
    sourceReleased = targetReleased = false;
    stores_.calls.clear();
    std::filesystem::remove_all(data_ / "tessary");
  }

  std::vector<UiEvent> run(const std::vector<std::string>& users, const std::vector<std::string>& script) {
    ListedUsers directory(users);
    ui_ = std::make_unique<ScriptedUserInterface>(script);
    // The made-up 2.0 folders are not on disk: nothing to back up.
    UpgradeOptions options;
    options.backup = false;
    UpgradeDriver driver(Env::system(), directory, *ui_, locations_, &stores_, options);
    driver.run();
    ends = driver.passEnds();
    anyError = driver.anyErrorBox();
    EXPECT_EQ(ui_->unusedAnswers(), 0u);
    EXPECT_FALSE(ui_->progressOpen()) << "a progress window is left open";
    return ui_->events();
  }

  void expectBox(const UiEvent& e, const std::string& title, const std::string& text, uint32_t flags) {
    EXPECT_EQ(e.kind, UiEvent::kMessageBox);
    EXPECT_EQ(e.title, title);
    EXPECT_EQ(e.text, text);
    EXPECT_EQ(e.flags, flags);
  }

  TempFolder data_;
  DataLocations locations_;
  TestStores stores_;
  std::unique_ptr<ScriptedUserInterface> ui_;
  std::vector<BookSpec> sourceBooks = twoBooks();
  std::vector<BookSpec> targetBooks;
  uint32_t sourceFailCode = 0;
  uint32_t targetFailCode = 0;
  uint32_t targetNumBooksCode = 0;
  uint32_t targetAddBookCode = 0;
  uint32_t targetMarkNewCode = 0;
  uint32_t reopenFailCode = 0;
  uint32_t checkFailCode = 0;
  std::map<std::string, Snapshot> keptSources, keptTargets;
  bool sourceReleased = false;
  bool targetReleased = false;
  std::vector<PassEnd> ends;
  bool anyError = false;
  bool afterSource_ = false;
};

// ---- One user, success ------------------------------------------------------

TEST_F(DriverOverMemoryStores, OneUserConvertsEverythingAndShowsFinished) {
  std::vector<UiEvent> events = run({"Ann"}, {});

  // No user choice with one user; progress from before the stores until the copy is done.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, UiEvent::kOpenProgress);
  EXPECT_EQ(events[0].title, "Converting..");
  EXPECT_EQ(events[1].kind, UiEvent::kCloseProgress);
  EXPECT_EQ(events[2].kind, UiEvent::kSummary);
  // The summary shows its folders in the system's own form.
  EXPECT_EQ(events[2].text,
            "Converted 2 books, 3 pages (49 bytes) into " +
                shown(data_.path() + "/tessary/Ann/My Collection") +
                " and verified them; report: " + shown(data_.path() + "/tessary/Ann/upgrade-report.txt"));
  expectBox(events[3], "Finished", "Finished converting data.", kExclamationFlags);
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
  EXPECT_FALSE(anyError);

  // The stores asked for, exactly: the 2.0 source, the new library beside
  // its folder, the new library reopened there to be checked, and reopened
  // in place for registration.
  ASSERT_EQ(stores_.calls.size(), 4u);
  const CreateCall& s = stores_.calls[0];
  EXPECT_EQ(std::make_tuple(s.createIfMissing, s.type, s.path, s.flag, s.firstText, s.secondText),
            std::make_tuple(false, 7, std::string("/palm/Ann/tessary"), 0, std::string("Default"),
                            std::string(".")));
  const CreateCall& t = stores_.calls[1];
  EXPECT_EQ(std::make_tuple(t.createIfMissing, t.type, t.path, t.flag, t.firstText, t.secondText),
            std::make_tuple(true, 3, library("Ann") + ".upgrading" + kSep + "My Collection", 1,
                            std::string("Default"), std::string(".")));
  const CreateCall& c = stores_.calls[2];
  EXPECT_EQ(std::make_tuple(c.createIfMissing, c.type, c.path, c.flag, c.firstText, c.secondText),
            std::make_tuple(false, 3, library("Ann") + ".upgrading" + kSep + "My Collection", 1,
                            std::string("Default"), std::string(".")));
  const CreateCall& r = stores_.calls[3];
  EXPECT_EQ(std::make_tuple(r.createIfMissing, r.type, r.path, r.flag, r.firstText, r.secondText),
            std::make_tuple(false, 3, library("Ann"), 1, std::string("Default"), std::string(".")));
  EXPECT_TRUE(std::filesystem::is_directory(onDisk(library("Ann"))));
  EXPECT_FALSE(std::filesystem::exists(onDisk(library("Ann") + ".upgrading")));
  EXPECT_TRUE(std::filesystem::is_directory(data_ / "tessary/Ann"));  // the 3.0 root is made

  // Every mapped page copied with its text; the repaired map of book 2 has
  // lost the entry whose page is gone; the unlisted page stays behind.
  const Snapshot& target = keptTargets[library("Ann")];
  ASSERT_EQ(target.size(), 2u);
  const StoredBook& b1 = target.at("ty-pcBook1");
  EXPECT_EQ(b1.pages,
            (std::map<PageId, std::string>{{10, "Home\nWelcome"}, {11, "Notes\nSome notes\nmore"}}));
  EXPECT_EQ(b1.intrinsic, intrinsicText(false));
  const StoredBook& b2 = target.at("ty-pcBook2");
  EXPECT_EQ(b2.pageMap, "Home\n10\n");
  EXPECT_EQ(b2.pages, (std::map<PageId, std::string>{{10, "Home\nSecond book"}}));
  // Every copied book is marked new.
  EXPECT_EQ(b1.record[BOOK_STATE], static_cast<uint32_t>(SYNC_NEW));
  EXPECT_EQ(b2.record[BOOK_STATE], static_cast<uint32_t>(SYNC_NEW));
  // The 2.0 side got its page maps repaired and nothing else.
  EXPECT_EQ(keptSources["/palm/Ann/tessary"].at("ty-pcBook2").pageMap, "Home\n10\n");

  // The library is registered next to its folder.
  std::string ini = testing_support::readFileBytes(iniPath("Ann"));
  EXPECT_EQ(ini.substr(0, 23), "2.1\r\n1\r\nMy Collection\r\n");
  EXPECT_NE(ini.find("\r\n" + library("Ann") + "\r\n"), std::string::npos);

  // The progress line followed the copy.
  ASSERT_FALSE(ui_->progress().empty());
  EXPECT_EQ(ui_->progress().back().book, "ty-pcBook2");
  EXPECT_EQ(ui_->progress().back().pagesDone, 1u);
}

// With no Palm user there is no user folder, so the one pass must not open
// the "/tessary" that joining an empty folder name gives, nor make or lock
// anything in the 3.0 root: it says that no user was found.
TEST_F(DriverOverMemoryStores, NoPalmUsersRunsOnePassThatOpensNothing) {
  std::vector<UiEvent> events = run({}, {});
  EXPECT_TRUE(stores_.calls.empty());
  ASSERT_FALSE(events.empty());
  expectBox(events.back(), "Could not read data",
            "(Error:12)There was a problem reading your 2.0 data: no Palm user was found, so there is no 2.0 "
            "data to convert. Please check that the Palm Desktop software lists your user, then run the "
            "upgrade again. If it does, please contact us at " +
                std::string(UpgradeDriver::supportEmail()) + ".",
            kErrorFlags);
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kReadFailed});
  EXPECT_EQ(ui_->progressWindowsOpened(), 0);
  EXPECT_FALSE(std::filesystem::exists(data_ / "tessary"));
}

// ---- Several users --------------------------------------------------------------

TEST_F(DriverOverMemoryStores, SeveralUsersAskForMoreUntilNo) {
  std::vector<UiEvent> events = run({"Ann", "Bob", "Cy"}, {"2", "yes", "3", "no"});

  std::vector<UiEvent> boxes = ui_->boxes();
  ASSERT_EQ(boxes.size(), 2u);
  expectBox(boxes[0], "Finished current user",
            "Finished converting data for Bob. Would you like to convert more data?", kQuestionFlags);
  expectBox(boxes[1], "Finished current user",
            "Finished converting data for Cy. Would you like to convert more data?", kQuestionFlags);
  int lists = 0;
  for (const UiEvent& e : events) {
    if (e.kind != UiEvent::kChooseList) continue;
    ++lists;
    EXPECT_EQ(e.title, "Please choose a Palm user");
    EXPECT_EQ(e.items, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  }
  EXPECT_EQ(lists, 2);
  EXPECT_EQ(ends, (std::vector<PassEnd>{PassEnd::kFinishedMore, PassEnd::kFinishedMore}));
  EXPECT_EQ(keptTargets.count(library("Bob")), 1u);
  EXPECT_EQ(keptTargets.count(library("Cy")), 1u);
  EXPECT_EQ(keptTargets.count(library("Ann")), 0u);
  EXPECT_TRUE(std::filesystem::exists(iniPath("Bob")));
  EXPECT_TRUE(std::filesystem::exists(iniPath("Cy")));
  EXPECT_EQ(ui_->progressWindowsOpened(), 2);  // a new window every pass
}

// The list shows the users in the Palm Desktop library's order, and row n
// is user n: a list that sorted itself would convert another person.
TEST_F(DriverOverMemoryStores, TheRowChosenIsTheUserConvertedInTheLibrarysOrder) {
  const std::vector<std::string> users = {"Zoe", "Mia", "Ann"};
  run(users, {"2", "no"});
  ASSERT_FALSE(ui_->events().empty());
  EXPECT_EQ(ui_->events()[0].kind, UiEvent::kChooseList);
  EXPECT_EQ(ui_->events()[0].items, users);
  ASSERT_FALSE(stores_.calls.empty());
  EXPECT_EQ(stores_.calls[0].path, "/palm/Mia/tessary");
  EXPECT_EQ(keptTargets.count(library("Mia")), 1u);
  EXPECT_EQ(keptTargets.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(iniPath("Mia")));
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinishedMore});
}

// A name that cannot be a folder name is listed as it is; choosing it says
// so, naming the user, touches nothing, and the list comes again (with one
// user the run ends there).
TEST_F(DriverOverMemoryStores, AUserWhoseNameCannotBeAFolderIsRefusedByName) {
  const std::string refusal =
      ". So this user's data cannot be converted. Please rename the user in the Palm "
      "Desktop software, then run the upgrade again.";
  struct Case {
    std::vector<std::string> users;
    std::vector<std::string> script;
    std::string shown;  // the name as the box writes it
    std::string why;    // after "cannot be used as a folder name: "
    std::vector<PassEnd> ends;
  };
  const std::string windowsDrops = ", which Windows leaves out of a name";
  const Case cases[] = {
      {{"Ann", "Back\\slash"},
       {"2", "1", "no"},
       "Back\\slash",
       "it holds \"\\\", which separates the names of folders",
       {PassEnd::kNameUnusable, PassEnd::kFinishedMore}},
      {{"a/b", "Ann"},
       {"1", "cancel"},
       "a/b",
       "it holds \"/\", which separates the names of folders",
       {PassEnd::kNameUnusable, PassEnd::kCancelled}},
      {{"..", "Ann"},
       {"1", "cancel"},
       "..",
       "\"..\" stands for the folder above a folder",
       {PassEnd::kNameUnusable, PassEnd::kCancelled}},
      {{"Two\nLines"}, {}, "Two<0A>Lines", "it holds a control character (<0A>)", {PassEnd::kNameUnusable}},
      {{"Tab\tby", "Ann"},
       {"1", "cancel"},
       "Tab<09>by",
       "it holds a control character (<09>)",
       {PassEnd::kNameUnusable, PassEnd::kCancelled}},
      // Refused on every system, so that the library can be used on Windows.
      {{"CON"},
       {},
       "CON",
       "\"CON\" is the name of a device on Windows (as are CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to "
       "LPT9, "
       "also before an extension), which no folder can have",
       {PassEnd::kNameUnusable}},
      {{"Ann", "Dave."},
       {"2", "cancel"},
       "Dave.",
       "it ends in a dot" + windowsDrops,
       {PassEnd::kNameUnusable, PassEnd::kCancelled}},
      {{"What?"},
       {},
       "What?",
       "it holds \"?\", which Windows does not allow in a name (nor any of < > : \" | ? *)",
       {PassEnd::kNameUnusable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    resetStores();
    run(c.users, c.script);
    ASSERT_FALSE(ui_->boxes().empty());
    expectBox(
        ui_->boxes()[0], "Could not create new data",
        "The name of the Palm user \"" + c.shown + "\" cannot be used as a folder name: " + c.why + refusal,
        kErrorFlags);
    if (c.users.size() > 1) {
      EXPECT_EQ(ui_->events()[0].items, c.users);
    }
    EXPECT_EQ(ends, c.ends);
    EXPECT_TRUE(anyError);
    // Nothing was opened or made for the refused user.
    EXPECT_EQ(stores_.calls.size(), c.ends.back() == PassEnd::kFinishedMore ? 4u : 0u);
    EXPECT_EQ(ui_->progressWindowsOpened(), c.ends.back() == PassEnd::kFinishedMore ? 1 : 0);
    EXPECT_FALSE(std::filesystem::exists(data_ / "tessary/a"));
    EXPECT_EQ(std::filesystem::exists(data_ / "tessary"), c.ends.back() == PassEnd::kFinishedMore);
  }
}

TEST_F(DriverOverMemoryStores, CancelInTheUserChoiceEndsTheRunSilently) {
  struct Case {
    std::vector<std::string> script;
    std::vector<PassEnd> expectedEnds;
  };
  const Case cases[] = {
      {{"cancel"}, {PassEnd::kCancelled}},
      {{}, {PassEnd::kCancelled}},  // the script runs out: Cancel
      {{"1", "yes", "cancel"}, {PassEnd::kFinishedMore, PassEnd::kCancelled}},
  };
  for (const Case& c : cases) {
    stores_.calls.clear();
    run({"Ann", "Bob"}, c.script);
    EXPECT_EQ(ends, c.expectedEnds);
    EXPECT_EQ(stores_.calls.size(), 4 * (c.expectedEnds.size() - 1));
    EXPECT_EQ(ui_->boxes().size(), c.expectedEnds.size() - 1);
    EXPECT_FALSE(anyError);
  }
}

TEST_F(DriverOverMemoryStores, UserChoiceThatCannotBeShownTakesUserZero) {
  run({"Ann", "Bob"}, {"fail", "no"});
  ASSERT_EQ(stores_.calls.size(), 4u);
  EXPECT_EQ(stores_.calls[0].path, "/palm/Ann/tessary");
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinishedMore});
}

// ---- The error boxes ---------------------------------------------------------------

// Each failure ends the pass with its box (the store's code in the text),
// the progress window closed, nothing registered, and what the pass had
// opened released.
TEST_F(DriverOverMemoryStores, EachFailureShowsItsBoxAndEndsThePass) {
  const std::string encryptedText =
      "The upgrade tool cannot upgrade any books while they are encrypted. You should first run Tessary 2, "
      "and decrypt all books. You can then encrypt them again in Tessary 3.";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string title;
    std::string text;
    uint32_t flags;
    PassEnd end;
    bool boxBeforeClose;          // the box comes up while the progress window is still there
    std::function<void()> check;  // what else the case must leave
  };
  const Case cases[] = {
      {"the source cannot be opened", [&] { sourceFailCode = 12; }, "Could not read data",
       "(Error:12)There was a problem reading your 2.0 data from " + shown("/palm/Ann/tessary") + contactUs(),
       kErrorFlags, PassEnd::kReadFailed, false,
       [&] {
         EXPECT_EQ(stores_.calls.size(), 1u); /* no target is made */
       }},
      {"the target cannot be created", [&] { targetFailCode = 20002; }, "Could not create new data",
       "(Error:20002)There was a problem creating your 3.0 data at " + library("Ann") + contactUs(),
       kErrorFlags, PassEnd::kCreateFailed, false, [&] { EXPECT_TRUE(sourceReleased); }},
      {"the books in place cannot be counted",
       [&] {
         makeLibraryFolder("Ann");
         targetNumBooksCode = 4242;
       },
       "Could not create new data",
       "(Error:4242)There was a problem (numBooks) initialising your 3.0 data at " + library("Ann") +
           contactUs(),
       kErrorFlags, PassEnd::kCountFailed, false,
       [&] {
         EXPECT_TRUE(sourceReleased);
         EXPECT_TRUE(targetReleased);
       }},
      {"an encrypted book", [&] { sourceBooks[1].encrypted = true; }, "Encrypted Book Found!", encryptedText,
       kErrorFlags, PassEnd::kEncrypted, false,
       [&] {
         // Neither the repair nor the copy ran.
         EXPECT_EQ(keptSources["/palm/Ann/tessary"].at("ty-pcBook2").pageMap, "Home\n10\nGhost\n99\n");
         EXPECT_TRUE(keptTargets[library("Ann")].empty());
       }},
      {"the copy fails", [&] { targetAddBookCode = 7777; }, "Could not write data",
       "(Error:7777)There was a problem copying data to " + library("Ann") + contactUs(), kExclamationFlags,
       PassEnd::kCopyFailed, true, [] {}},
      // A book left unmarked would pass for one already synced.
      {"the copied books cannot be marked new", [&] { targetMarkNewCode = 7778; }, "Could not write data",
       "(Error:7778)There was a problem copying data to " + library("Ann") + contactUs(), kExclamationFlags,
       PassEnd::kCopyFailed, true, [] {}},
      {"the new library cannot be opened to be checked", [&] { checkFailCode = 4008; },
       "Could not write data",
       "(Error:4008)There was a problem verifying your 3.0 data at " + library("Ann") + contactUs(),
       kExclamationFlags, PassEnd::kVerifyFailed, false,
       [&] {
         EXPECT_FALSE(std::filesystem::exists(onDisk(library("Ann"))));
         EXPECT_FALSE(std::filesystem::exists(onDisk(library("Ann") + ".upgrading")));
         const std::string report =
             testing_support::readFileBytes(onDisk(root("Ann")) + "/upgrade-report.txt");
         EXPECT_NE(report.find("\r\nVerification: failed (Error:4008)\r\n"), std::string::npos) << report;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetStores();
    c.arrange();
    std::vector<UiEvent> events = run({"Ann"}, {});
    ASSERT_EQ(events.size(), 3u);
    const UiEvent& box = events[c.boxBeforeClose ? 1 : 2];
    expectBox(box, c.title, c.text, c.flags);
    EXPECT_EQ(box.progressOpen, c.boxBeforeClose);
    EXPECT_EQ(events[c.boxBeforeClose ? 2 : 1].kind, UiEvent::kCloseProgress);
    EXPECT_EQ(ends, std::vector<PassEnd>{c.end});
    EXPECT_TRUE(anyError);
    EXPECT_FALSE(std::filesystem::exists(iniPath("Ann")));
    c.check();
  }
}

TEST_F(DriverOverMemoryStores, FailedPassWithSeveralUsersOffersTheChoiceAgain) {
  sourceFailCode = 12;
  run({"Ann", "Bob"}, {"2", "cancel"});
  ASSERT_EQ(ui_->boxes().size(), 1u);
  EXPECT_EQ(ui_->boxes()[0].title, "Could not read data");
  EXPECT_EQ(ends, (std::vector<PassEnd>{PassEnd::kReadFailed, PassEnd::kCancelled}));
  EXPECT_TRUE(anyError);
}

// ---- Books already in the target ------------------------------------------------------

TEST_F(DriverOverMemoryStores, ExistingBooksAskBeforeOverwriting) {
  makeLibraryFolder("Ann");
  targetBooks = {{"OldBook", "Old\n10\n", {{10, "Old\ntext"}}}};
  const std::string dataExistsText =
      "Some books were found at: '" + library("Ann") +
      "'. This upgrade tool will overwrite them. Are you sure you want to continue?";
  {
    SCOPED_TRACE("No: nothing copied, nothing registered, the run ends");
    std::vector<UiEvent> events = run({"Ann"}, {"no"});
    ASSERT_EQ(events.size(), 3u);
    expectBox(events[1], "Data already exists", dataExistsText, kQuestionFlags);
    EXPECT_TRUE(events[1].progressOpen);
    EXPECT_EQ(events[2].kind, UiEvent::kCloseProgress);
    EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kOverwriteDeclined});
    EXPECT_FALSE(anyError);
    const Snapshot& target = keptTargets[library("Ann")];
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target.count("OldBook"), 1u);
    EXPECT_FALSE(std::filesystem::exists(iniPath("Ann")));
    // The 2.0 data was not touched either.
    EXPECT_EQ(keptSources["/palm/Ann/tessary"].at("ty-pcBook2").pageMap, "Home\n10\nGhost\n99\n");
  }
  {
    SCOPED_TRACE("Yes: the old books are replaced");
    run({"Ann"}, {"yes"});
    ASSERT_EQ(ui_->boxes().size(), 2u);
    expectBox(ui_->boxes()[0], "Data already exists", dataExistsText, kQuestionFlags);
    EXPECT_EQ(ui_->boxes()[1].title, "Finished");
    const Snapshot& target = keptTargets[library("Ann")];
    EXPECT_EQ(target.count("OldBook"), 0u);
    EXPECT_EQ(target.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(iniPath("Ann")));
  }
}

// The folders the driver forms join what it was given with its own
// separators: the 2.0 folder is the Palm folder and "/tessary", the library
// the data folder (here given with a "/", as on a command line) and
// "tessary\Ann\My Collection" on Windows. Each box shows them in the
// system's own form: as formed on POSIX, with "\" alone on Windows.
TEST_F(DriverOverMemoryStores, BoxesShowEachPathInTheSystemsForm) {
  const std::string given = data_.path() + "/given";
  locations_.setApplicationDataFolderOverride(given);
  const std::string folder20 = "/palm/Ann/tessary";
  const std::string lib = given + kSep + "tessary" + kSep + "Ann" + kSep + "My Collection";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> answers;
    std::string title;
    std::string formed;  // the path in the box, as the driver formed it
    std::string text;    // the box's, with formed at "@"
  };
  const Case cases[] = {
      {"a 2.0 folder that cannot be read",
       [&] { sourceFailCode = 12; },
       {},
       "Could not read data",
       folder20,
       "(Error:12)There was a problem reading your 2.0 data from @" + contactUs()},
      {"books already in the library",
       [&] {
         std::filesystem::create_directories(onDisk(lib));
         testing_support::writeFileBytes(onDisk(lib) + "/Library.txt", "3.0\r\n");
         targetBooks = {{"OldBook", "Old\n10\n", {{10, "Old\ntext"}}}};
       },
       {"no"},
       "Data already exists",
       lib,
       "Some books were found at: '@'. This upgrade tool will overwrite them. Are you sure you want to "
       "continue?"},
      {"a library that cannot be made",
       [&] { targetFailCode = 20002; },
       {},
       "Could not create new data",
       lib,
       "(Error:20002)There was a problem creating your 3.0 data at @" + contactUs()},
      {"a copy that fails",
       [&] { targetAddBookCode = 7777; },
       {},
       "Could not write data",
       lib,
       "(Error:7777)There was a problem copying data to @" + contactUs()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetStores();
    std::filesystem::remove_all(onDisk(given));
    c.arrange();
    run({"Ann"}, c.answers);
    ASSERT_EQ(ui_->boxes().size(), 1u);
    const UiEvent box = ui_->boxes()[0];
    EXPECT_EQ(box.title, c.title);
    std::string text = c.text;
    text.replace(text.find('@'), 1, shown(c.formed));
    EXPECT_EQ(box.text, text);
    if (platform::paths::kSeparator == '\\') {
      EXPECT_EQ(box.text.find('/'), std::string::npos) << box.text;
    } else {
      EXPECT_NE(box.text.find(c.formed), std::string::npos) << box.text;
    }
  }
}

TEST(SummaryLine, CountsInWords) {
  struct Case {
    ConversionSummary summary;
    std::string line;
  };
  const Case cases[] = {
      {{1, 1, 1, "C:/x/My Collection", "", false, "", false, 0, 0, 0, 0, {}, ""},
       "Converted 1 book, 1 page (1 byte) into C:/x/My Collection"},
      {{0, 2, 70000, "L", "", false, "", false, 0, 0, 0, 0, {}, ""},
       "Converted 0 books, 2 pages (70000 bytes) into L"},
      {{2,
        3,
        4,
        "/d/My Collection",
        "C:/palm/tessary/backup-20261215-112233",
        false,
        "",
        false,
        0,
        0,
        0,
        0,
        {},
        ""},
       "Converted 2 books, 3 pages (4 bytes) into /d/My Collection; the 2.0 tables were backed up in "
       "C:/palm/tessary/backup-20261215-112233"},
      {{2, 3, 4, "C:/d/My Collection", "/b", true, "C:/d/upgrade-report.txt", true, 0, 0, 0, 0, {}, ""},
       "Converted 2 books, 3 pages (4 bytes) into C:/d/My Collection and verified them; the 2.0 tables were "
       "backed up in /b; report: C:/d/upgrade-report.txt"},
      {{1, 1, 1, "/d/My Collection", "", true, "/d/upgrade-report.txt", false, 0, 0, 0, 0, {}, ""},
       "Converted 1 book, 1 page (1 byte) into /d/My Collection and verified them; the report could not be "
       "written: /d/upgrade-report.txt"},
      // The problem comes in the system's form already, as the report's
      // writer words it.
      {{1,
        1,
        1,
        "/d/My Collection",
        "",
        true,
        "/d/upgrade-report.txt",
        false,
        0,
        0,
        0,
        0,
        {},
        platform::paths::shown("/d/upgrade-report.txt") + " reads back other than written"},
       "Converted 1 book, 1 page (1 byte) into /d/My Collection and verified them; the report could not be "
       "written: /d/upgrade-report.txt reads back other than written"},
      // Damage read past: only the counts above 0, in this order.
      {{2, 3, 4, "/d/My Collection", "", true, "/d/upgrade-report.txt", true, 2, 1, 0, 1, {}, ""},
       "Converted 2 books, 3 pages (4 bytes) into /d/My Collection and verified them; damaged in the 2.0 "
       "data "
       "and not converted whole: 2 pages cut short, 1 page left out, 1 book left out; report: "
       "/d/upgrade-report.txt"},
      {{1, 1, 1, "/d/My Collection", "", true, "", false, 0, 0, 1, 0, {}, ""},
       "Converted 1 book, 1 page (1 byte) into /d/My Collection and verified them; damaged in the 2.0 data "
       "and not converted whole: 1 book read in part"},
      {{1,
        1,
        1,
        "/d/My Collection",
        "",
        true,
        "/d/upgrade-report.txt",
        true,
        0,
        0,
        0,
        0,
        {"/d/My Collection.replaced-20261216-010203", "/d/datasource.ini.new"},
        ""},
       "Converted 1 book, 1 page (1 byte) into /d/My Collection and verified them; report: "
       "/d/upgrade-report.txt; kept: /d/My Collection.replaced-20261216-010203, /d/datasource.ini.new"},
      // A backslash the person gave is part of a name on POSIX, and shown so.
      {{1, 1, 1, "/tmp/x/data\\x/My Collection", "", false, "", false, 0, 0, 0, 0, {}, ""},
       "Converted 1 book, 1 page (1 byte) into /tmp/x/data\\x/My Collection"},
  };
  // Every path in the system's own form: as it is on POSIX, with "\\" alone
  // on Windows.
  for (const Case& c : cases) EXPECT_EQ(summaryLine(c.summary), platform::paths::shown(c.line));
}

// ---- Over the real stores ------------------------------------------------------------
//
// The 2.0 data is a Palm desktop folder made from a description (the sample
// data, or a small one per test) and read through the table engine; the 3.0
// library is written by the text-file store. The driver makes both through
// its factory.

std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string withoutCr(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// Every regular file under a folder with its bytes, by relative path ("/"
// between its names on every system).
std::map<std::string, std::string> filesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), root).generic_string()] =
          testing_support::readFileBytes(entry.path().string());
    }
  }
  return files;
}

class DriverOverRealStores : public ::testing::Test {
 protected:
  void SetUp() override { locations_.setApplicationDataFolderOverride(dir_ / "data"); }

  // samples/palm copied, so the repair of the page maps changes only the copy.
  void useSamples() {
    testing_support::copyTree(std::string(TESSARY_SAMPLES) + "/palm", dir_ / "palm");
    std::string error;
    ASSERT_TRUE(palm_sample::parse(
        testing_support::readFileBytes(std::string(TESSARY_SAMPLES) + "/palm-desktop.txt"), sample_, error))
        << error;
  }
  void useDescription(const std::string& description) {
    std::string error;
    ASSERT_TRUE(palm_sample::parse(description, sample_, error)) << error;
    std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
    ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample_, dir_ / "palm"), 0u);
  }

  // The data folder afresh: empty, or (replacing) holding a library a first
  // conversion made, for the run under test to replace.
  void freshData(bool replacing) {
    std::filesystem::remove_all(dir_ / "data");
    std::filesystem::create_directories(dir_ / "data");
    if (!replacing) return;
    run({});
    ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
  }

  void run(const std::vector<std::string>& script, Env& env = Env::system()) {
    platform::FolderPalmUserDirectory users(env, dir_ / "palm");
    ui_ = std::make_unique<ScriptedUserInterface>(script);
    UpgradeDriver driver(env, users, *ui_, locations_);
    driver.run();
    ends = driver.passEnds();
    EXPECT_EQ(ui_->unusedAnswers(), 0u);
    EXPECT_FALSE(ui_->progressOpen());
  }

  // The library as the text stored in datasource.ini, and on disk.
  std::string library(const std::string& user) const {
    return dir_.path() + "/data" + kSep + "tessary" + kSep + user + kSep + "My Collection";
  }
  std::string libraryOnDisk(const std::string& user) const {
    return dir_ / ("data/tessary/" + user + "/My Collection");
  }

  // Checks the library of one user file by file against the 2.0 input.
  void expectConverted(const palm_sample::User& user) {
    SCOPED_TRACE(user.name);
    const std::string lib = libraryOnDisk(user.name);
    EXPECT_EQ(testing_support::readFileBytes(dir_ / ("data/tessary/" + user.name + "/datasource.ini")),
              "2.1\r\n1\r\nMy Collection\r\n3\r\n" + library(user.name) + "\r\n\r\n0\r\n");

    // The books, through the store that 3.0 reads them with.
    DataSourceFactory factory(Env::system(), false);
    std::unique_ptr<DataSource> store = factory.create(3, lib, 0, kUnusedFirstText, kSecondFlagOff);
    ASSERT_NE(store, nullptr);
    uint32_t count = 0;
    ASSERT_EQ(store->numBooks(count), 0u);
    std::set<std::string> ids;
    for (uint32_t i = 0; i < count; ++i) {
      std::string id;
      ASSERT_EQ(store->getBookId(i, id), 0u);
      ids.insert(id);
    }
    std::set<std::string> expectedIds;
    for (const palm_sample::Book& book : user.books) expectedIds.insert(book.id);
    EXPECT_EQ(ids, expectedIds);

    for (const palm_sample::Book& book : user.books) {
      SCOPED_TRACE(book.id);
      const std::string folder = lib + "/loc" + book.id + "/";
      EXPECT_EQ(testing_support::readFileBytes(folder + "_IntrinsicProperties.txt"),
                withCrLf("5\n6\n" + palm_sample::storedIntrinsicProperties(book)));
      BookSyncRecord record =
          decodeBookSyncRecord(testing_support::readFileBytes(folder + "_SynchProperties.txt"));
      EXPECT_EQ(record[BOOK_STATE], static_cast<uint32_t>(SYNC_NEW));

      // The page map lists exactly the mapped pages (in the repair's order).
      std::set<std::pair<std::string, PageId>> mapEntries;
      std::string map = withoutCr(testing_support::readFileBytes(folder + "_PageMap.txt"));
      for (size_t pos = 0; pos < map.size();) {
        size_t nameEnd = map.find('\n', pos);
        size_t idEnd = map.find('\n', nameEnd + 1);
        ASSERT_NE(idEnd, std::string::npos) << map;
        mapEntries.insert(
            {map.substr(pos, nameEnd - pos), std::stoi(map.substr(nameEnd + 1, idEnd - nameEnd - 1))});
        pos = idEnd + 1;
      }
      std::set<std::pair<std::string, PageId>> expectedEntries;
      for (const palm_sample::Page& page : book.pages) {
        if (page.mapped) expectedEntries.insert({page.name, page.id});
      }
      EXPECT_EQ(mapEntries, expectedEntries);

      for (const palm_sample::Page& page : book.pages) {
        SCOPED_TRACE(page.name);
        char name[16];
        std::snprintf(name, sizeof name, "%05d.txt", page.id);
        if (!page.mapped) {
          EXPECT_FALSE(std::filesystem::exists(folder + name));
          continue;
        }
        std::string file = testing_support::readFileBytes(folder + name);
        ASSERT_GT(file.size(), kPageHeaderLength);
        // Header: the page reads as unchanged, with the flag of a second line
        // that begins with "1", and a creation stamp.
        std::string header = file.substr(0, kPageHeaderLength);
        EXPECT_EQ(header.find_first_of("\r\n"), std::string::npos);
        PageSyncRecord values = decodePageSyncRecord(header);
        EXPECT_EQ(values[PAGE_STATE], static_cast<uint64_t>(SYNC_UNCHANGED));
        const std::string stored = palm_sample::storedPageText(page);
        const size_t lf = stored.find('\n');
        const std::string rest = lf == std::string::npos ? "" : stored.substr(lf);
        EXPECT_EQ(values[PAGE_SECOND_LINE_FLAG], rest.rfind("\n1", 0) == 0 ? 1u : 0u);
        EXPECT_NE(values[PAGE_CREATION_STAMP], 0u);
        // Text: the name, the 2.0 stamp line, then the rest of the stored text.
        std::string text = file.substr(kPageHeaderLength);
        EXPECT_EQ(text, withCrLf(withoutCr(text)));  // every LF stored as CR LF
        text = withoutCr(text);
        ASSERT_GE(text.size(), page.name.size() + 29);
        EXPECT_EQ(text.substr(0, page.name.size() + 1), page.name + "\n");
        EXPECT_TRUE(
            std::regex_match(text.substr(page.name.size() + 1, 28), std::regex("[0-9]{14},Tessary 2-0-x")))
            << text.substr(page.name.size() + 1, 28);
        EXPECT_TRUE(text.substr(page.name.size() + 29) == rest);
      }
    }
  }

  TempFolder dir_;
  DataLocations locations_;
  palm_sample::Sample sample_;
  std::unique_ptr<ScriptedUserInterface> ui_;
  std::vector<PassEnd> ends;
};

TEST_F(DriverOverRealStores, ConvertsBothSampleUsersFileByFile) {
  useSamples();
  run({"1", "yes", "2", "no"});
  ASSERT_EQ(ui_->boxes().size(), 2u);
  EXPECT_EQ(ui_->boxes()[0].text,
            "Finished converting data for Alice Baker. Would you like to convert more data?");
  EXPECT_EQ(ui_->boxes()[1].text,
            "Finished converting data for Bob Smith. Would you like to convert more data?");
  EXPECT_EQ(ends, (std::vector<PassEnd>{PassEnd::kFinishedMore, PassEnd::kFinishedMore}));
  ASSERT_EQ(sample_.users.size(), 2u);
  for (const palm_sample::User& user : sample_.users) expectConverted(user);

  // The long page arrived whole.
  std::string longPage =
      testing_support::readFileBytes(libraryOnDisk("Alice Baker") + "/locty-pcBook2/00012.txt");
  EXPECT_GT(longPage.size(), 61000u);
  // One summary line per pass.
  std::vector<std::string> summaries;
  for (const UiEvent& e : ui_->events()) {
    if (e.kind == UiEvent::kSummary) summaries.push_back(e.text);
  }
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].rfind("Converted 2 books, 6 pages (", 0), 0u) << summaries[0];
  const std::string into = " into " + shown(libraryOnDisk("Alice Baker")) +
                           " and verified them; the 2.0 tables were backed up in " +
                           shown(dir_ / "palm/Alice Baker/tessary/backup-");
  EXPECT_NE(summaries[0].find(into), std::string::npos) << summaries[0];
  EXPECT_EQ(summaries[1].rfind("Converted 2 books, 5 pages (", 0), 0u) << summaries[1];
}

TEST_F(DriverOverRealStores, SecondRunAsksBeforeOverwritingAndNoKeepsTheLibrary) {
  useSamples();
  run({"1", "no"});
  const std::map<std::string, std::string> before = filesUnder(dir_ / "data");
  run({"1", "no", "cancel"});
  ASSERT_EQ(ui_->boxes().size(), 1u);
  EXPECT_EQ(ui_->boxes()[0].title, "Data already exists");
  EXPECT_EQ(ui_->boxes()[0].text,
            "Some books were found at: '" + shown(library("Alice Baker")) +
                "'. This upgrade tool will overwrite them. Are you sure you want to continue?");
  EXPECT_EQ(ui_->boxes()[0].flags, kQuestionFlags);
  EXPECT_EQ(ends, (std::vector<PassEnd>{PassEnd::kOverwriteDeclined, PassEnd::kCancelled}));
  EXPECT_TRUE(filesUnder(dir_ / "data") == before);
}

TEST_F(DriverOverRealStores, SecondRunWithYesConvertsAgain) {
  useSamples();
  run({"2", "no"});
  run({"2", "yes", "no"});
  ASSERT_EQ(ui_->boxes().size(), 2u);
  EXPECT_EQ(ui_->boxes()[0].title, "Data already exists");
  EXPECT_EQ(ui_->boxes()[1].title, "Finished current user");
  expectConverted(sample_.users[1]);
}

// ---- Nothing lost, whatever happens ---------------------------------------------

// The 2.0 tables and memo files of a folder with their bytes (index files
// are scratch and left out).
std::map<std::string, std::string> tablesUnder(const std::string& folder) {
  std::map<std::string, std::string> tables;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && isBackedUpTableFile(name)) {
      tables[name] = testing_support::readFileBytes(entry.path().string());
    }
  }
  return tables;
}

std::vector<std::string> backupsIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.rfind("backup-", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

// The backup folders in folder that are not among earlier: those a pass made.
std::vector<std::string> backupsMadeSince(const std::string& folder,
                                          const std::vector<std::string>& earlier) {
  std::vector<std::string> made;
  for (const std::string& b : backupsIn(folder)) {
    if (std::find(earlier.begin(), earlier.end(), b) == earlier.end()) made.push_back(b);
  }
  return made;
}

// The last summary line the interface showed; empty when none.
std::string lastSummary(const ScriptedUserInterface& ui) {
  std::string summary;
  for (const UiEvent& e : ui.events()) {
    if (e.kind == UiEvent::kSummary) summary = e.text;
  }
  return summary;
}

const char* const kTwoPageUser =
    "user Ann\nbook ty-pcBook1 Plain\npage 10 Home\n| hello\npage 11 Two\n| more\n";

// A 2.0 page text with a NUL in it converts to a page whose text ends before
// the NUL: nothing after it reaches the page file.
TEST_F(DriverOverRealStores, A20PageTextEndsAtItsFirstNul) {
  std::string error;
  ASSERT_TRUE(palm_sample::parse(kTwoPageUser, sample_, error)) << error;
  sample_.users[0].books[0].pages[0].lines = {std::string("before\0after", 12)};
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
  ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample_, dir_ / "palm"), 0u);
  run({});
  ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});

  const std::string file = testing_support::readFileBytes(libraryOnDisk("Ann") + "/locty-pcBook1/00010.txt");
  EXPECT_EQ(file.find('\0'), std::string::npos);
  DataSourceFactory factory(Env::system(), false);
  std::unique_ptr<DataSource> store =
      factory.create(3, libraryOnDisk("Ann"), 0, kUnusedFirstText, kSecondFlagOff);
  ASSERT_NE(store, nullptr);
  std::string text;
  ASSERT_EQ(store->getPage("ty-pcBook1", 10, text), 0u);
  text = withoutCr(text);
  EXPECT_TRUE(std::regex_match(text, std::regex("Home\n[0-9]{14},Tessary 2-0-x\nbefore"))) << text;
}

// The report names each copied page whose text was cut at a NUL, with the
// bytes that did not reach the library.
TEST_F(DriverOverRealStores, TheReportListsEachPageCutAtANulWithTheBytesDropped) {
  std::string error;
  ASSERT_TRUE(palm_sample::parse(kTwoPageUser, sample_, error)) << error;
  sample_.users[0].books[0].pages[1].lines = {std::string("before\0after", 12)};
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
  ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample_, dir_ / "palm"), 0u);
  run({});
  ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
  const std::string report = testing_support::readFileBytes(dir_ / "data/tessary/Ann/upgrade-report.txt");
  EXPECT_NE(report.find(
                "\r\nPages cut short at a NUL byte: 1\r\n"
                "  book \"ty-pcBook1\", page 11 \"Two\": the 6 bytes from the NUL on were not converted\r\n"),
            std::string::npos)
      << report;
}

// The library is whole on disk, books marked new and counter final, and
// registered, before the last box comes up; nothing is left beside it.
TEST_F(DriverOverRealStores, EverythingIsOnDiskAndRegisteredBeforeTheClosingQuestion) {
  useSamples();
  std::map<std::string, std::string> atQuestion;
  ui_ = nullptr;
  platform::FolderPalmUserDirectory users(Env::system(), dir_ / "palm");
  ScriptedUserInterface ui({"1", "no"});
  ui.onMessageBox = [&](const std::string& title) {
    if (title == "Finished current user") atQuestion = filesUnder(dir_ / "data");
  };
  UpgradeDriver driver(Env::system(), users, ui, locations_);
  driver.run();
  ASSERT_FALSE(atQuestion.empty());
  // Each book's sync record already says "new".
  for (const palm_sample::Book& book : sample_.users[0].books) {
    const std::string record =
        atQuestion.at("tessary/Alice Baker/My Collection/loc" + book.id + "/_SynchProperties.txt");
    EXPECT_EQ(decodeBookSyncRecord(record)[BOOK_STATE], static_cast<uint32_t>(SYNC_NEW)) << book.id;
  }
  EXPECT_EQ(atQuestion.count("tessary/Alice Baker/datasource.ini"), 1u);
  // What was there at the question is what stays: nothing was written later.
  EXPECT_TRUE(atQuestion == filesUnder(dir_ / "data"));
  for (const auto& [path, bytes] : atQuestion) {
    EXPECT_EQ(path.find(".upgrading"), std::string::npos) << path;
    EXPECT_EQ(path.find(".replaced"), std::string::npos) << path;
    EXPECT_EQ(path.find(".new"), std::string::npos) << path;
  }
}

// The library is flushed to stable storage before it is moved into place,
// and the move before datasource.ini is written.
TEST_F(DriverOverRealStores, TheLibraryIsFlushedAndMovedBeforeItIsRegistered) {
  useDescription(kTwoPageUser);
  class OrderEnv : public platform::ForwardingEnv {
   public:
    using ForwardingEnv::ForwardingEnv;
    platform::OsResult syncTree(const std::string& path) override {
      log.push_back("sync " + std::filesystem::path(onDisk(path)).filename().string());
      return target_.syncTree(path);
    }
    platform::OsResult renameFile(const std::string& from, const std::string& to) override {
      const std::string name = std::filesystem::path(onDisk(to)).filename().string();
      if (name != "datasource.ini" && name.find(".txt") == std::string::npos)
        log.push_back("move to " + name);
      if (name == "datasource.ini") log.push_back("register");
      return target_.renameFile(from, to);
    }
    std::vector<std::string> log;
  } env(Env::system());
  run({}, env);
  ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
  // The backup's copies are flushed, then the folder named and its name
  // flushed; then the repaired 2.0 folder once; then the library's own order.
  ASSERT_GE(env.log.size(), 4u);
  EXPECT_EQ(env.log[1].rfind("move to backup-", 0), 0u) << env.log[1];
  const std::string backup = env.log[1].substr(std::string("move to ").size());
  EXPECT_EQ(env.log[0], "sync " + backup + ".partial");
  EXPECT_EQ(env.log[2], "sync " + backup);
  EXPECT_EQ(env.log[3], "sync tessary");
  std::vector<std::string> order(env.log.begin() + 4, env.log.end());
  EXPECT_EQ(order, (std::vector<std::string>{"sync My Collection.upgrading", "move to My Collection",
                                             "sync Ann", "register", "sync Ann"}));
}

// Replacing a library: every failure, at every step after Yes, leaves the
// old library and its datasource.ini exactly as they were and removes the
// half-made one.
// On Windows another program (a virus scanner, the indexer) may hold a file
// the conversion renames for a moment: the OS layer tries again for about
// two seconds, and only a refusal that lasts ends the pass, as any failure to
// move the library into place does.
TEST_F(DriverOverRealStores, ALibraryHeldForAMomentIsMovedIntoPlaceAndOneHeldForGoodIsNot) {
  useDescription(kTwoPageUser);
  struct Case {
    const char* what;
    int times;  // how often the move is refused (0: every time)
    PassEnd end;
  };
  const Case cases[] = {
      {"refused twice", 2, PassEnd::kFinished},
      {"refused for good", 0, PassEnd::kCopyFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ / "data");
    testing_support::FaultEnv faults(Env::system());
    std::vector<uint32_t> waits;
    platform::RetryingEnv env(faults, [&](uint32_t ms) { waits.push_back(ms); });
    // The new library is built inside the working folder and moved out of it.
    faults.failPathEnding(
        testing_support::FaultEnv::Op::kRenameFile,
        std::string("My Collection.upgrading") + platform::paths::kSeparator + "My Collection",
        platform::OsResult::kDenied, c.times);
    run({}, env);
    EXPECT_EQ(ends, std::vector<PassEnd>{c.end});
    ASSERT_EQ(ui_->boxes().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".upgrading"));
    if (c.end == PassEnd::kFinished) {
      EXPECT_EQ(waits, (std::vector<uint32_t>{10, 20}));
      EXPECT_EQ(ui_->boxes()[0].title, "Finished");
      EXPECT_TRUE(std::filesystem::exists(libraryOnDisk("Ann") + "/Library.txt"));
      EXPECT_TRUE(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"));
    } else {
      EXPECT_EQ(waits.size(), 9u);
      EXPECT_EQ(ui_->boxes()[0].title, "Could not write data");
      EXPECT_EQ(ui_->boxes()[0].text, "(Error:9111)There was a problem copying data to " +
                                          shown(library("Ann")) + ": " +
                                          shown(library("Ann") + ".upgrading/My Collection") +
                                          " could not be moved to " + shown(library("Ann")) + contactUs());
      EXPECT_EQ(ui_->boxes()[0].flags, kExclamationFlags);
      EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann")));
      EXPECT_FALSE(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"));
    }
  }
}

TEST_F(DriverOverRealStores, AFailedReplacementKeepsTheOldLibraryAndItsRegistration) {
  using Op = testing_support::FaultEnv::Op;
  struct Case {
    const char* name;
    Op op;
    const char* path;  // fails every call of op on a path containing this
    PassEnd end;
    const char* title;
  };
  const Case cases[] = {
      {"a page file", Op::kWriteFile, "00011.txt", PassEnd::kCopyFailed, "Could not write data"},
      {"the books' new states", Op::kWriteFile, "_SynchProperties", PassEnd::kCopyFailed,
       "Could not write data"},
      {"the flush", Op::kSyncTree, "upgrading", PassEnd::kCopyFailed, "Could not write data"},
      {"moving the old library aside", Op::kRenameFile, "replaced", PassEnd::kCopyFailed,
       "Could not write data"},
      {"datasource.ini", Op::kWriteFile, "datasource.ini", PassEnd::kRegisterFailed, "Could not write data"},
      {"renaming datasource.ini", Op::kRenameFile, "datasource.ini", PassEnd::kRegisterFailed,
       "Could not write data"},
  };
  useDescription(kTwoPageUser);
  run({});
  ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
  // The old library differs from what a new run writes: a page the new run
  // would not bring.
  testing_support::writeFileBytes(libraryOnDisk("Ann") + "/notes-of-mine.txt", "mine");
  const std::map<std::string, std::string> before = filesUnder(dir_ / "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::FaultEnv env(Env::system());
    env.failPath(c.op, c.path, platform::OsResult::kIoError);
    run({"yes"}, env);
    ASSERT_EQ(ends, std::vector<PassEnd>{c.end});
    ASSERT_EQ(ui_->boxes().size(), 2u);
    EXPECT_EQ(ui_->boxes()[1].title, c.title);
    // Everything as it was but the report, which tells what failed.
    std::map<std::string, std::string> after = filesUnder(dir_ / "data");
    const std::string report = after["tessary/Ann/upgrade-report.txt"];
    EXPECT_NE(report.find("\r\nError:         " + ui_->boxes()[1].text + "\r\n"), std::string::npos)
        << report;
    after["tessary/Ann/upgrade-report.txt"] = before.at("tessary/Ann/upgrade-report.txt");
    EXPECT_TRUE(after == before);
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".upgrading"));
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".replaced"));
  }
  // A flush that fails is named.
  {
    testing_support::FaultEnv env(Env::system());
    env.failPath(Op::kSyncTree, "upgrading", platform::OsResult::kIoError);
    run({"yes"}, env);
    EXPECT_EQ(ui_->boxes()[1].text, "(Error:9110)There was a problem copying data to " +
                                        shown(library("Ann")) + ": " + shown(library("Ann") + ".upgrading") +
                                        " could not be flushed" + contactUs());
  }
  // The registration's own code is shown.
  testing_support::FaultEnv env(Env::system());
  env.failPath(Op::kWriteFile, "datasource.ini", platform::OsResult::kIoError);
  run({"yes"}, env);
  EXPECT_EQ(ui_->boxes()[1].text,
            "(Error:8007)There was a problem registering your 3.0 data in " +
                shown(dir_.path() + "/data" + kSep + "tessary" + kSep + "Ann" + kSep + "datasource.ini") +
                contactUs());
  EXPECT_EQ(ui_->boxes()[1].flags, kExclamationFlags);
}

// A page that reads back different from what was written (changed here on
// its way from the disk, once the new library has been flushed) stops the
// pass before the library takes its place: the box names the book and the
// page, the exit status is 1, a library that was there and datasource.ini
// stay as they were, the new one is gone, and the report says what differed.
TEST_F(DriverOverRealStores, AVerificationThatFindsADifferenceLeavesTheLibraryUnregistered) {
  class AlteringEnv : public platform::ForwardingEnv {
   public:
    using ForwardingEnv::ForwardingEnv;
    platform::OsResult syncTree(const std::string& path) override {
      if (endsWith(path, LibraryInstall::kStagingSuffix)) written = true;
      return target_.syncTree(path);
    }
    platform::OsResult readFile(const std::string& path, std::string& out) override {
      const platform::OsResult result = target_.readFile(path, out);
      if (result == platform::OsResult::kOk && written &&
          endsWith(onDisk(path), "/locty-pcBook1/00011.txt") && !out.empty()) {
        out.back() ^= 0x20;
        ++altered;
      }
      return result;
    }
    bool written = false;
    int altered = 0;
  };
  useDescription(kTwoPageUser);
  const std::string root = dir_ / "data/tessary/Ann";
  const std::string box = "(Error:9112)There was a problem verifying your 3.0 data at " +
                          shown(library("Ann")) + " (book ty-pcBook1, page 11, file " +
                          shown("locty-pcBook1/00011.txt") + ": its text differs)" + contactUs();
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a library" : "a first conversion");
    ASSERT_NO_FATAL_FAILURE(freshData(replacing));
    std::map<std::string, std::string> before = filesUnder(dir_ / "data");
    AlteringEnv env(Env::system());
    run(replacing ? std::vector<std::string>{"yes"} : std::vector<std::string>{}, env);
    EXPECT_GT(env.altered, 0);
    ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kVerifyFailed});
    EXPECT_TRUE(isErrorEnd(ends[0]));
    const UiEvent last = ui_->boxes().back();
    EXPECT_EQ(last.title, "Could not write data");
    EXPECT_EQ(last.text, box);
    EXPECT_EQ(last.flags, kExclamationFlags);
    for (const UiEvent& e : ui_->events()) EXPECT_NE(e.kind, UiEvent::kSummary);

    std::map<std::string, std::string> after = filesUnder(dir_ / "data");
    const std::string report = after["tessary/Ann/upgrade-report.txt"];
    EXPECT_NE(report.find("\r\nVerification: failed at book \"ty-pcBook1\", page 11, file "
                          "\"locty-pcBook1/00011.txt\": its text "
                          "differs\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\r\nError:         " + box + "\r\n"), std::string::npos) << report;
    after.erase("tessary/Ann/upgrade-report.txt");
    before.erase("tessary/Ann/upgrade-report.txt");
    after.erase("tessary/Ann/upgrade.lock");
    before.erase("tessary/Ann/upgrade.lock");
    EXPECT_TRUE(after == before);
    EXPECT_EQ(std::filesystem::exists(root + "/datasource.ini"), replacing);
    EXPECT_EQ(std::filesystem::exists(libraryOnDisk("Ann")), replacing);
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".upgrading"));
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".replaced"));
  }
}

// What the tool writes first into each working folder it makes.
std::string markerText(const std::string& state) {
  return "tessary-upgrade working folder\r\nrun 1-2\r\nstate " + state + "\r\n";
}

// The lines the run showed outside its boxes.
std::vector<std::string> summaryLines(const ScriptedUserInterface& ui) {
  std::vector<std::string> lines;
  for (const UiEvent& e : ui.events()) {
    if (e.kind == UiEvent::kSummary) lines.push_back(e.text);
  }
  return lines;
}

// Changes every write of one file (named by the end of its path) while
// reporting it whole, or writes a file nobody meant beside it: whole-file
// writes and writes in place (a page header, a memo block) alike. change
// gets the offset of the write in the file and its bytes.
// Whether path ends with pattern, in which a "*" stands for the id of a
// run (digits and a "-"), as in the names of a run's own temporary files.
bool endsLike(const std::string& path, const std::string& pattern) {
  const size_t star = pattern.find('*');
  if (star == std::string::npos) return endsWith(path, pattern);
  const std::string head = pattern.substr(0, star);
  const std::string tail = pattern.substr(star + 1);
  if (!endsWith(path, tail)) return false;
  const std::string before = path.substr(0, path.size() - tail.size());
  const size_t idStart = before.find_last_not_of("0123456789-") + 1;
  return idStart < before.size() && endsWith(before.substr(0, idStart), head);
}

class CorruptingEnv : public platform::ForwardingEnv {
 public:
  using Change = std::function<void(uint64_t offset, std::string& bytes)>;
  CorruptingEnv(Env& target, std::string file, Change change, std::string stray = std::string())
      : ForwardingEnv(target), file_(std::move(file)), change_(std::move(change)), stray_(std::move(stray)) {}

  platform::OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
    if (!endsLike(onDisk(path), file_)) return target_.writeFile(path, data, sync);
    ++changed;
    if (!stray_.empty()) {
      const std::string beside = onDisk(path).substr(0, onDisk(path).rfind('/') + 1) + stray_;
      (void)target_.writeFile(beside, data, sync);  // the test looks at what is on disk
      return target_.writeFile(path, data, sync);
    }
    std::string bytes = data;
    change_(0, bytes);
    (void)target_.writeFile(path, bytes, sync);  // reported whole, whatever happened
    return platform::OsResult::kOk;
  }
  platform::OsResult openForUpdate(const std::string& path, bool create,
                                   std::unique_ptr<platform::UpdateFile>& out) override {
    const platform::OsResult result = target_.openForUpdate(path, create, out);
    if (result == platform::OsResult::kOk && out && stray_.empty() && endsLike(onDisk(path), file_)) {
      out = std::make_unique<File>(std::move(out), *this);
    }
    return result;
  }

  int changed = 0;

 private:
  class File : public platform::UpdateFile {
   public:
    File(std::unique_ptr<platform::UpdateFile> file, CorruptingEnv& env)
        : file_(std::move(file)), env_(env) {}
    platform::OsResult read(uint64_t offset, size_t n, std::string& out) override {
      return file_->read(offset, n, out);
    }
    platform::OsResult write(uint64_t offset, const std::string& data) override {
      std::string bytes = data;
      env_.change_(offset, bytes);
      if (bytes != data) ++env_.changed;
      (void)file_->write(offset, bytes);  // reported whole, whatever happened
      return platform::OsResult::kOk;
    }
    platform::OsResult size(uint64_t& bytes) override { return file_->size(bytes); }
    platform::OsResult sync() override { return file_->sync(); }

   private:
    std::unique_ptr<platform::UpdateFile> file_;
    CorruptingEnv& env_;
  };

  std::string file_;
  Change change_;
  std::string stray_;
};

// The byte at position in the file becomes another digit (a blank becomes
// "1", anything else has its lowest bit flipped).
CorruptingEnv::Change changeByteAt(uint64_t position) {
  return [position](uint64_t offset, std::string& bytes) {
    if (position < offset || position >= offset + bytes.size()) return;
    char& c = bytes[position - offset];
    if (c >= '0' && c <= '9') {
      c = static_cast<char>('0' + (c - '0' + 1) % 10);
    } else {
      c = c == ' ' ? '1' : static_cast<char>(c ^ 1);
    }
  };
}
void appendNul(uint64_t offset, std::string& bytes) {
  if (offset == 0) bytes.push_back('\0');
}
void dropFirstCr(uint64_t /*offset*/, std::string& bytes) {
  const size_t cr = bytes.find('\r');
  if (cr != std::string::npos) bytes.erase(cr, 1);
}
void writeNothing(uint64_t /*offset*/, std::string& bytes) { bytes.clear(); }
void cutInHalf(uint64_t /*offset*/, std::string& bytes) { bytes.resize(bytes.size() / 2); }

// Every write of the library, or of datasource.ini, that reaches the disk
// other than the store meant (while the write reported success) stops the
// pass: exit status 1, nothing registered, a library that was there and
// datasource.ini as they were, no half-made library left, and the box and
// the report name the file (and the book and page where there is one).
TEST_F(DriverOverRealStores, AWriteThatReachesTheDiskChangedStopsThePass) {
  struct Case {
    const char* name;
    const char* file;  // the end of its path
    CorruptingEnv::Change change;
    const char* stray;  // written beside the file instead of changing it
    PassEnd end;
    const char* box;  // after "(Error:"
  };
  const std::string lib = "My Collection.upgrading/My Collection/";
  const std::string at = "There was a problem verifying your 3.0 data at ";
  const Case cases[] = {
      {"a page's state in its header", "locty-pcBook1/00010.txt", changeByteAt(7), "", PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, page 10, file locty-pcBook1/00010.txt: it differs from what was written)"},
      {"a page's creation stamp", "locty-pcBook1/00010.txt", changeByteAt(47), "", PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, page 10, file locty-pcBook1/00010.txt: it differs from what was written)"},
      {"a page's state in the sync bits", "locty-pcBook1/_PageSyncBits.txt", changeByteAt(13), "",
       PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, file locty-pcBook1/_PageSyncBits.txt: it differs from what was written)"},
      {"the book's property state", "locty-pcBook1/_SynchProperties.txt", changeByteAt(31), "",
       PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, file locty-pcBook1/_SynchProperties.txt: it differs from what was written)"},
      {"the book's synced edit count", "locty-pcBook1/_SynchProperties.txt", changeByteAt(23), "",
       PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, file locty-pcBook1/_SynchProperties.txt: it differs from what was written)"},
      {"the next page changed", "locty-pcBook1/_NextPage.txt", changeByteAt(0), "", PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, file locty-pcBook1/_NextPage.txt: it differs from what was written)"},
      {"the next page left empty", "locty-pcBook1/_NextPage.txt", writeNothing, "", PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, file locty-pcBook1/_NextPage.txt: it differs from what was written)"},
      {"the library GUID", "Library.txt", changeByteAt(13), "", PassEnd::kVerifyFailed,
       "9112)@ (file Library.txt: it differs from what was written)"},
      {"the change counter", "LibraryStatus.txt", changeByteAt(0), "", PassEnd::kVerifyFailed,
       "9112)@ (file LibraryStatus.txt: it differs from what was written)"},
      {"a NUL after the page map", "locty-pcBook1/_PageMap.txt", appendNul, "", PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, file locty-pcBook1/_PageMap.txt: it differs from what was written)"},
      {"a NUL after the properties", "locty-pcBook1/_IntrinsicProperties.txt", appendNul, "",
       PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, file locty-pcBook1/_IntrinsicProperties.txt: it differs from what was "
       "written)"},
      {"a CR taken from a page", "locty-pcBook1/00011.txt", dropFirstCr, "", PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, page 11, file locty-pcBook1/00011.txt: it differs from what was written)"},
      {"a CR taken from the page map", "locty-pcBook1/_PageMap.txt", dropFirstCr, "", PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, file locty-pcBook1/_PageMap.txt: it differs from what was written)"},
      {"a stray page file", "locty-pcBook1/00010.txt", nullptr, "00099.txt", PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, page 99, file locty-pcBook1/00099.txt: nobody wrote this file)"},
      {"Library.txt cut short", "Library.txt", cutInHalf, "", PassEnd::kVerifyFailed,
       "4012)@ (file Library.txt: it differs from what was written)"},
      {"a page map cut short", "locty-pcBook1/_PageMap.txt", cutInHalf, "", PassEnd::kVerifyFailed,
       "9112)@ (book ty-pcBook1, file locty-pcBook1/_PageMap.txt: its page map differs)"},
      {"datasource.ini half written", "datasource.ini.*.new", cutInHalf, "", PassEnd::kRegisterFailed,
       "8007)There was a problem registering your 3.0 data in @"},
  };
  useDescription(kTwoPageUser);
  for (const Case& c : cases) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (replacing ? ", replacing a library" : ", a first conversion"));
      ASSERT_NO_FATAL_FAILURE(freshData(replacing));
      std::map<std::string, std::string> before = filesUnder(dir_ / "data");
      const bool ini = std::string(c.file) == "datasource.ini.*.new";
      CorruptingEnv env(Env::system(), (ini ? "Ann/" : lib) + c.file, c.change, c.stray);
      run(replacing ? std::vector<std::string>{"yes"} : std::vector<std::string>{}, env);
      EXPECT_GT(env.changed, 0);
      EXPECT_EQ(ends, std::vector<PassEnd>{c.end});
      if (ends != std::vector<PassEnd>{c.end}) continue;
      const UiEvent last = ui_->boxes().back();
      EXPECT_EQ(last.title, "Could not write data");
      std::string box = std::string("(Error:") + c.box;
      box.replace(box.find('@'), 1,
                  c.end == PassEnd::kRegisterFailed
                      ? dir_.path() + "/data" + kSep + "tessary" + kSep + "Ann" + kSep + "datasource.ini"
                      : at + library("Ann"));
      // Every "/" in the box is a separator: all shown in the system's form.
      EXPECT_EQ(last.text, shown(box) + contactUs());
      std::map<std::string, std::string> after = filesUnder(dir_ / "data");
      const std::string report = after["tessary/Ann/upgrade-report.txt"];
      EXPECT_NE(report.find("\r\nError:         " + last.text + "\r\n"), std::string::npos) << report;
      after.erase("tessary/Ann/upgrade-report.txt");
      before.erase("tessary/Ann/upgrade-report.txt");
      after.erase("tessary/Ann/upgrade.lock");
      before.erase("tessary/Ann/upgrade.lock");
      EXPECT_TRUE(after == before);
      EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".upgrading"));
      EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".replaced"));
    }
  }
}

// The library registered is the library checked: a file another program
// changes, cuts, adds or removes between the check and the registration
// (here as the library is moved into place) is found by its length and
// time of last change before datasource.ini is written: the check fails,
// nothing is registered, and a library that was there and datasource.ini
// stay as they were.
TEST_F(DriverOverRealStores, AFileChangedAfterTheCheckIsFoundBeforeTheRegistration) {
  using Change = std::function<void(const std::string& library)>;
  class MovingEnv : public platform::ForwardingEnv {
   public:
    MovingEnv(Env& target, Change change) : ForwardingEnv(target), change_(std::move(change)) {}
    platform::OsResult renameFile(const std::string& from, const std::string& to) override {
      const platform::OsResult result = target_.renameFile(from, to);
      const std::string staged =
          std::string("My Collection") + LibraryInstall::kStagingSuffix + kSep + "My Collection";
      if (result == platform::OsResult::kOk && endsWith(from, staged) && change_) {
        change_(onDisk(to));
        change_ = nullptr;
      }
      return result;
    }

   private:
    Change change_;
  };
  // Another program's write: the file's bytes, and a time of change later
  // than any the run gave it.
  auto rewrite = [](const std::string& path, const std::string& bytes) {
    const auto when = std::filesystem::last_write_time(path);
    testing_support::writeFileBytes(path, bytes);
    std::filesystem::last_write_time(path, when + std::chrono::seconds(2));
  };
  struct Case {
    const char* name;
    Change change;
    std::string place;  // after "verifying your 3.0 data at <library>"
  };
  const Case cases[] = {
      {"a page's byte flipped",
       [&](const std::string& lib) {
         std::string bytes = testing_support::readFileBytes(lib + "/locty-pcBook1/00010.txt");
         bytes.back() ^= 0x20;
         rewrite(lib + "/locty-pcBook1/00010.txt", bytes);
       },
       " (book ty-pcBook1, page 10, file " + shown("locty-pcBook1/00010.txt") +
           ": it changed after the check)"},
      {"the page map cut in half",
       [&](const std::string& lib) {
         const std::string bytes = testing_support::readFileBytes(lib + "/locty-pcBook1/_PageMap.txt");
         testing_support::writeFileBytes(lib + "/locty-pcBook1/_PageMap.txt",
                                         bytes.substr(0, bytes.size() / 2));
       },
       " (book ty-pcBook1, file " + shown("locty-pcBook1/_PageMap.txt") + ": it changed after the check)"},
      {"a page file added",
       [](const std::string& lib) { testing_support::writeFileBytes(lib + "/locty-pcBook1/00099.txt", "x"); },
       " (book ty-pcBook1, page 99, file " + shown("locty-pcBook1/00099.txt") + ": nobody wrote this file)"},
      {"a page file removed",
       [](const std::string& lib) { std::filesystem::remove(lib + "/locty-pcBook1/00011.txt"); },
       " (book ty-pcBook1, page 11, file " + shown("locty-pcBook1/00011.txt") +
           ": it is missing from the library)"},
  };
  useDescription(kTwoPageUser);
  for (const Case& c : cases) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (replacing ? ", replacing a library" : ", a first conversion"));
      ASSERT_NO_FATAL_FAILURE(freshData(replacing));
      std::map<std::string, std::string> before = filesUnder(dir_ / "data");
      MovingEnv env(Env::system(), c.change);
      run(replacing ? std::vector<std::string>{"yes"} : std::vector<std::string>{}, env);
      ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kVerifyFailed});
      const UiEvent last = ui_->boxes().back();
      EXPECT_EQ(last.title, "Could not write data");
      EXPECT_EQ(last.text, "(Error:9112)There was a problem verifying your 3.0 data at " +
                               shown(library("Ann")) + c.place + contactUs());
      std::map<std::string, std::string> after = filesUnder(dir_ / "data");
      EXPECT_NE(after["tessary/Ann/upgrade-report.txt"].find("\r\nError:         " + last.text + "\r\n"),
                std::string::npos);
      for (auto* files : {&before, &after}) {
        files->erase("tessary/Ann/upgrade-report.txt");
        files->erase("tessary/Ann/upgrade.lock");
      }
      EXPECT_TRUE(after == before);
      EXPECT_EQ(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"), replacing);
      EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".upgrading"));
      EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".replaced"));
    }
  }
}

// A pass stopped part-way leaves the old library recoverable: the next run
// puts a library moved aside back, and removes a half-made one.
TEST_F(DriverOverRealStores, TheNextRunFinishesWhatAStoppedPassLeft) {
  useDescription(kTwoPageUser);
  run({});
  const std::string lib = libraryOnDisk("Ann");
  const std::map<std::string, std::string> converted = filesUnder(lib);
  {
    SCOPED_TRACE("stopped between the two moves");
    std::filesystem::create_directories(lib + ".replaced");
    testing_support::writeFileBytes(lib + ".replaced/upgrade-run.txt", markerText("replaced"));
    std::filesystem::rename(lib, lib + ".replaced/My Collection");
    std::filesystem::create_directories(lib + ".upgrading/My Collection/locX");
    testing_support::writeFileBytes(lib + ".upgrading/upgrade-run.txt", markerText("staging"));
    testing_support::writeFileBytes(lib + ".upgrading/My Collection/locX/00010.txt", "half");
    run({"no"});  // the library is back, so the question comes
    ASSERT_EQ(ui_->boxes().size(), 1u);
    EXPECT_EQ(ui_->boxes()[0].title, "Data already exists");
    EXPECT_TRUE(filesUnder(lib) == converted);
    EXPECT_FALSE(std::filesystem::exists(lib + ".upgrading"));
    EXPECT_FALSE(std::filesystem::exists(lib + ".replaced"));
  }
  {
    SCOPED_TRACE("stopped after the new library was in place");
    std::filesystem::create_directories(lib + ".replaced/My Collection");
    testing_support::writeFileBytes(lib + ".replaced/upgrade-run.txt", markerText("replaced"));
    testing_support::copyTree(lib, lib + ".replaced/My Collection");
    testing_support::writeFileBytes(lib + ".replaced/My Collection/stray.txt", "not the library's");
    run({"no"});
    EXPECT_TRUE(filesUnder(lib) == converted);
    // The replaced library's files are gone; what was not its stays, in a
    // folder of its own, named, and the next replacement still finds its
    // place.
    EXPECT_FALSE(std::filesystem::exists(lib + ".replaced"));
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "data/tessary/Ann")) {
      const std::string name = entry.path().filename().string();
      // Named as the tool forms the path: the library folder and the suffix.
      if (name.rfind("My Collection.replaced-", 0) == 0) {
        kept.push_back(library("Ann") + name.substr(std::string("My Collection").size()));
      }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(filesUnder(kept[0]), (std::map<std::string, std::string>{{"stray.txt", "not the library's"}}));
    EXPECT_EQ(summaryLines(*ui_),
              std::vector<std::string>{"Kept, as this tool did not make it or it holds more "
                                       "than the library: " +
                                       shown(kept[0])});
    testing_support::writeFileBytes(lib + "/stray.txt", "mine too");
    run({"yes"});
    EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
    EXPECT_FALSE(std::filesystem::exists(lib + "/stray.txt"));
    EXPECT_FALSE(std::filesystem::exists(lib + ".replaced"));
    ASSERT_EQ(summaryLines(*ui_).size(), 2u);
    EXPECT_NE(summaryLines(*ui_)[1].find("; kept: " + shown(kept[0]) + ", "), std::string::npos)
        << summaryLines(*ui_)[1];
    EXPECT_NE(testing_support::readFileBytes(dir_ / "data/tessary/Ann/upgrade-report.txt")
                  .find("Kept:          " + shown(kept[0]) + "\r\n"),
              std::string::npos);
  }
}

// A first conversion stopped after its library was moved into place and
// before it was registered: the next run registers it, says so, and goes on.
TEST_F(DriverOverRealStores, ALibraryPutInPlaceButNotRegisteredIsRegisteredByTheNextRun) {
  useDescription(kTwoPageUser);
  run({});
  const std::string root = dir_ / "data/tessary/Ann";
  const std::string lib = libraryOnDisk("Ann");
  const std::string ini = testing_support::readFileBytes(root + "/datasource.ini");
  std::filesystem::remove(root + "/datasource.ini");
  std::filesystem::create_directories(lib + ".upgrading");
  testing_support::writeFileBytes(lib + ".upgrading/upgrade-run.txt", markerText("checked"));
  // The stopped run's own write of datasource.ini, under its id.
  testing_support::writeFileBytes(root + "/datasource.ini.1766000000-4242.new", "2.1\r\n1\r\nMy Coll");
  run({"no"});
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kOverwriteDeclined});
  EXPECT_EQ(testing_support::readFileBytes(root + "/datasource.ini"), ini);
  EXPECT_EQ(summaryLines(*ui_),
            std::vector<std::string>{"Registered the library that a stopped conversion had put in place: " +
                                     shown(library("Ann"))});
  EXPECT_FALSE(std::filesystem::exists(lib + ".upgrading"));
  EXPECT_FALSE(std::filesystem::exists(root + "/datasource.ini.1766000000-4242.new"));
}

// Something the tool did not make under a working folder's name (a link to
// a folder the person keeps, a folder or a file of the person's) stops the
// pass before anything changes, with a box naming it; the link is never
// followed and nothing it points at is touched.
TEST_F(DriverOverRealStores, AWorkingFolderNameTheToolDidNotMakeStopsThePass) {
  useDescription(kTwoPageUser);
  run({});
  const std::string lib = libraryOnDisk("Ann");
  TempFolder outside;
  std::filesystem::create_directories(outside / "notes/deeper");
  testing_support::writeFileBytes(outside / "notes/a.txt", "precious");
  testing_support::writeFileBytes(outside / "notes/deeper/b.txt", "precious too");
  testing_support::writeFileBytes(outside / "Library.txt", "3.0\r\nG\r\n");
  struct Case {
    const char* what;
    const char* suffix;
    std::function<void(const std::string& at)> make;
  };
  const Case cases[] = {
      {"a link to a folder as the staging folder", ".upgrading",
       [&](const std::string& at) { std::filesystem::create_directory_symlink(outside / "notes", at); }},
      {"a link to a folder as the replaced folder", ".replaced",
       [&](const std::string& at) { std::filesystem::create_directory_symlink(outside.path(), at); }},
      {"a folder of the person's as the staging folder", ".upgrading",
       [&](const std::string& at) {
         std::filesystem::create_directories(at);
         testing_support::writeFileBytes(at + "/mine.txt", "mine");
       }},
      {"a folder of the person's as the replaced folder", ".replaced",
       [&](const std::string& at) {
         std::filesystem::create_directories(at + "/My Collection");
         testing_support::writeFileBytes(at + "/My Collection/Library.txt", "x");
       }},
      {"a file as the staging folder", ".upgrading",
       [&](const std::string& at) { testing_support::writeFileBytes(at, "a file"); }},
      {"a folder with a marker in a state of the other working folder", ".upgrading",
       [&](const std::string& at) {
         std::filesystem::create_directories(at);
         testing_support::writeFileBytes(at + "/upgrade-run.txt", markerText("replaced"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The link rows need symbolic links, which the MinGW-w64 runtime cannot make.
    if (std::string(c.what).rfind("a link", 0) == 0 && !testing_support::canMakeSymbolicLinks()) continue;
    const std::string at = lib + c.suffix;
    c.make(at);
    const std::map<std::string, std::string> before = filesUnder(dir_ / "data");
    const std::map<std::string, std::string> outsideBefore = filesUnder(outside.path());
    run({});
    EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kNotOurs});
    EXPECT_TRUE(isErrorEnd(ends[0]));
    ASSERT_EQ(ui_->boxes().size(), 1u);
    EXPECT_EQ(ui_->boxes()[0].text,
              "(Error:9122)There was a problem with " + shown(library("Ann") + c.suffix) +
                  ": it has the name of a folder this upgrade tool works in, but the tool did not make it. "
                  "Nothing was changed. Please move or rename it, then run the upgrade again" +
                  contactUs());
    EXPECT_EQ(ui_->boxes()[0].flags, kExclamationFlags);
    EXPECT_TRUE(filesUnder(dir_ / "data") == before);
    EXPECT_TRUE(filesUnder(outside.path()) == outsideBefore);
    EXPECT_NE(std::filesystem::symlink_status(at).type(), std::filesystem::file_type::not_found);
    std::filesystem::remove_all(at);  // a link itself, never what it points at
  }
  run({"yes"});
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
}

// One run per 3.0 user folder: while another holds the lock, a run changes
// nothing and says why; once it is released, the run goes on.
TEST_F(DriverOverRealStores, ASecondRunOnTheSameUserFolderStopsWithoutTouchingIt) {
  useDescription(kTwoPageUser);
  run({});
  const std::string root = dir_ / "data/tessary/Ann";
  std::unique_ptr<platform::FileLock> other;
  ASSERT_EQ(Env::system().lockFile(root + "/upgrade.lock", other), platform::OsResult::kOk);
  const std::map<std::string, std::string> before = filesUnder(dir_.path());
  run({});
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kBusy});
  EXPECT_TRUE(isErrorEnd(ends[0]));
  ASSERT_EQ(ui_->boxes().size(), 1u);
  EXPECT_EQ(ui_->boxes()[0].title, "Another conversion is running");
  EXPECT_EQ(ui_->boxes()[0].text,
            "(Error:9120)There was a problem converting the data in " +
                shown(dir_.path() + "/data" + kSep + "tessary" + kSep + "Ann") +
                ": another conversion of this user's data is running. Please wait until "
                "it has finished, then try again" +
                contactUs());
  EXPECT_TRUE(filesUnder(dir_.path()) == before);
  other.reset();
  run({"yes"});
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
}

// Only the staging library this run made and checked is moved into place:
// one whose marker another run rewrote meanwhile stays where it is, and the
// library in place keeps its files.
TEST_F(DriverOverRealStores, OnlyTheStagingLibraryThisRunMadeIsMovedIntoPlace) {
  class SwappingEnv : public platform::ForwardingEnv {
   public:
    using ForwardingEnv::ForwardingEnv;
    platform::OsResult renameFile(const std::string& from, const std::string& to) override {
      // As the old library moves aside, another run takes the staging
      // folder for its own.
      const std::string aside = "My Collection.replaced" + kSep + "My Collection";
      if (endsWith(to, aside)) {
        testing_support::writeFileBytes(
            onDisk(to.substr(0, to.size() - aside.size()) + "My Collection.upgrading/upgrade-run.txt"),
            markerText("checked"));
      }
      return target_.renameFile(from, to);
    }
  };
  useDescription(kTwoPageUser);
  run({});
  const std::string lib = libraryOnDisk("Ann");
  const std::map<std::string, std::string> converted = filesUnder(lib);
  SwappingEnv env(Env::system());
  run({"yes"}, env);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(isErrorEnd(ends[0]));
  EXPECT_NE(ui_->boxes().back().text.find("(Error:9122)"), std::string::npos) << ui_->boxes().back().text;
  EXPECT_TRUE(filesUnder(lib) == converted);
  EXPECT_TRUE(std::filesystem::exists(lib + ".upgrading/My Collection/Library.txt"));
  EXPECT_FALSE(std::filesystem::exists(lib + ".replaced"));
}

// The progress window shows the steps before the copy, each book as the
// plan reads it and then the backup, so that it keeps answering through
// them; without a backup that step is not shown.
TEST_F(DriverOverRealStores, TheProgressWindowShowsTheStepsBeforeTheCopy) {
  useSamples();
  using Step = ScriptedUserInterface::Step;
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with a backup" : "without one");
    std::filesystem::remove_all(dir_ / "data");
    std::filesystem::create_directories(dir_ / "data");
    ui_ = std::make_unique<ScriptedUserInterface>(std::vector<std::string>{"1", "no"});
    platform::FolderPalmUserDirectory users(Env::system(), dir_ / "palm");
    UpgradeOptions options;
    options.backup = backup;
    UpgradeDriver driver(Env::system(), users, *ui_, locations_, nullptr, options);
    driver.run();
    ASSERT_EQ(driver.passEnds(), std::vector<PassEnd>{PassEnd::kFinishedMore});
    std::vector<Step> expected = {{"Reading book 1 of 2...", true, 0}, {"Reading book 2 of 2...", true, 0}};
    if (backup) {
      // Each of Alice's six table files as it is read, written and read
      // back; then the flush, and the backup whole.
      expected.push_back({"Backing up the 2.0 tables...", true, 0});
      for (int file = 1; file <= 6; ++file) {
        const std::string line = "Backing up the 2.0 tables... (file " + std::to_string(file) + " of 6)";
        expected.insert(expected.end(), 3, Step{line, true, 0});
      }
      expected.insert(expected.end(), 2, Step{"Backing up the 2.0 tables... (file 6 of 6)", true, 0});
    }
    EXPECT_EQ(ui_->steps(), expected);
  }
}

// A stop asked while the tables are backed up is taken once the backup is
// whole, before the copy's first book: no page map is repaired, the 2.0
// tables, the library in place (if any) and datasource.ini stay byte for
// byte as they were, and the backup stays, named in the summary.
TEST_F(DriverOverRealStores, AStopDuringTheBackupChangesNothingButTheBackup) {
  useSamples();
  struct Case {
    const char* what;
    const char* step;  // the step shown when the person asks to stop
    bool libraryInPlace;
  };
  const Case cases[] = {
      {"at the first table", "Backing up the 2.0 tables... (file 1 of 6)", false},
      {"at the flush", "Backing up the 2.0 tables... (file 6 of 6)", false},
      {"before a replacement", "Backing up the 2.0 tables... (file 3 of 6)", true},
  };
  const std::string folder20 = dir_ / "palm/Alice Baker/tessary";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshData(false);
    if (c.libraryInPlace) {
      run({"1", "no"});
      ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinishedMore});
    }
    const std::map<std::string, std::string> before = filesUnder(dir_ / "data");
    const std::vector<std::string> earlierBackups = backupsIn(folder20);
    const std::map<std::string, std::string> tablesBefore = tablesUnder(folder20);
    ui_ = std::make_unique<ScriptedUserInterface>(c.libraryInPlace
                                                      ? std::vector<std::string>{"1", "yes", "cancel"}
                                                      : std::vector<std::string>{"1", "cancel"});
    ui_->stopAtStep(c.step);
    platform::FolderPalmUserDirectory users(Env::system(), dir_ / "palm");
    UpgradeDriver driver(Env::system(), users, *ui_, locations_);
    driver.run();
    EXPECT_EQ(driver.passEnds(), (std::vector<PassEnd>{PassEnd::kStopped, PassEnd::kCancelled}));
    EXPECT_EQ(ui_->unusedAnswers(), 0u);
    EXPECT_FALSE(ui_->progressOpen());
    // No book was begun, so no map was repaired.
    EXPECT_TRUE(ui_->progress().empty());
    EXPECT_TRUE(tablesUnder(folder20) == tablesBefore);
    const std::vector<std::string> backups = backupsMadeSince(folder20, earlierBackups);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].find(".partial"), std::string::npos);
    EXPECT_TRUE(tablesUnder(backups[0]) == tablesBefore);
    const std::string reportFile = dir_ / "data/tessary/Alice Baker/upgrade-report.txt";
    const std::string summary = lastSummary(*ui_);
    EXPECT_EQ(summary, "Stopped: nothing was converted for Alice Baker; the 2.0 tables were backed up in " +
                           shown(backups[0]) + "; report: " + shown(reportFile));
    std::map<std::string, std::string> after = filesUnder(dir_ / "data");
    const std::string report = after["tessary/Alice Baker/upgrade-report.txt"];
    std::map<std::string, std::string> expected = before;
    for (const char* made : {"tessary/Alice Baker/upgrade-report.txt", "tessary/Alice Baker/upgrade.lock"}) {
      after.erase(made);
      expected.erase(made);
    }
    EXPECT_TRUE(after == expected);
    EXPECT_EQ(std::filesystem::exists(dir_ / "data/tessary/Alice Baker/datasource.ini"), c.libraryInPlace);
    EXPECT_NE(report.find("Result:        not converted: stopped on request before it was finished"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Page-map repairs made in the 2.0 data: 0\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("the copy ended before book \"ty-pcBook1\" was reached"), std::string::npos)
        << report;
  }
}

// The 2.0 tables are copied and checked before the first change; the
// summary names the copy. A failed backup stops the pass with the 2.0 data
// untouched; --no-backup makes none.
// A stop asked during the copy (before the first page of the first book,
// in the middle, after the last page): the half-made library is removed,
// nothing is registered, the report says it was stopped and where the backup
// is, and the pass ends as No at "Data already exists" does: no error, the
// user list again. A library in place stays as it was, and the next run
// converts as usual.
TEST_F(DriverOverRealStores, AStopDuringTheCopyLeavesTheOldLibraryAndRegistersNothing) {
  useSamples();
  struct Case {
    const char* what;
    uint32_t stopAfter;  // pages copied when the person asks to stop (Alice has 6)
    bool libraryInPlace;
    // Each book's map is repaired as the copy reaches it: the first book
    // the copy did not reach keeps its map, as do the books after it.
    const char* firstMapKept;  // "" when every map was repaired
  };
  const Case cases[] = {
      {"at the first book", 0, false, "ty-pcBook2"},
      {"in the middle", 4, false, ""},
      {"after the last page", 6, false, ""},
      {"in the middle of a replacement", 2, true, "ty-pcBook2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ / "data");
    std::filesystem::create_directories(dir_ / "data");
    if (c.libraryInPlace) {
      run({"1", "no"});
      ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinishedMore});
    }
    const std::map<std::string, std::string> before = filesUnder(dir_ / "data");
    const std::string folder20 = dir_ / "palm/Alice Baker/tessary";
    const std::vector<std::string> earlierBackups = backupsIn(folder20);
    const std::map<std::string, std::string> tablesBefore = tablesUnder(folder20);
    ui_ = std::make_unique<ScriptedUserInterface>(c.libraryInPlace
                                                      ? std::vector<std::string>{"1", "yes", "cancel"}
                                                      : std::vector<std::string>{"1", "cancel"});
    ui_->stopAfterPages(c.stopAfter);
    platform::FolderPalmUserDirectory users(Env::system(), dir_ / "palm");
    UpgradeDriver driver(Env::system(), users, *ui_, locations_);
    driver.run();
    EXPECT_EQ(driver.passEnds(), (std::vector<PassEnd>{PassEnd::kStopped, PassEnd::kCancelled}));
    EXPECT_FALSE(driver.anyErrorBox());
    EXPECT_EQ(ui_->unusedAnswers(), 0u);
    EXPECT_FALSE(ui_->progressOpen());
    // The copy went exactly as far as asked.
    ASSERT_FALSE(ui_->progress().empty());
    EXPECT_EQ(ui_->progress().back().libraryPagesDone, c.stopAfter);
    // No box but the question about the library in place; one summary line.
    EXPECT_EQ(ui_->boxes().size(), c.libraryInPlace ? 1u : 0u);
    const std::string summary = lastSummary(*ui_);
    // The backup this pass made.
    const std::vector<std::string> backups = backupsMadeSince(folder20, earlierBackups);
    ASSERT_EQ(backups.size(), 1u);
    const std::string reportFile = dir_ / "data/tessary/Alice Baker/upgrade-report.txt";
    // The summary and the report show their folders in the system's own form.
    EXPECT_EQ(summary, "Stopped: nothing was converted for Alice Baker; the 2.0 tables were backed up in " +
                           shown(backups.back()) + "; report: " + shown(reportFile));
    // The library and datasource.ini are as they were (none, or the old
    // ones); only the report and the empty lock file are new.
    std::map<std::string, std::string> after = filesUnder(dir_ / "data");
    const std::string report = after["tessary/Alice Baker/upgrade-report.txt"];
    after.erase("tessary/Alice Baker/upgrade-report.txt");
    EXPECT_EQ(after["tessary/Alice Baker/upgrade.lock"], "");
    after.erase("tessary/Alice Baker/upgrade.lock");
    std::map<std::string, std::string> expected = before;
    expected.erase("tessary/Alice Baker/upgrade-report.txt");
    expected.erase("tessary/Alice Baker/upgrade.lock");
    EXPECT_TRUE(after == expected);
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Alice Baker") + ".upgrading"));
    EXPECT_EQ(std::filesystem::exists(dir_ / "data/tessary/Alice Baker/datasource.ini"), c.libraryInPlace);
    EXPECT_NE(report.find("Result:        not converted: stopped on request before it was finished"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Backup folder: " + shown(backups.back())), std::string::npos) << report;
    const std::string keptLine = std::string("the copy ended before book \"") + c.firstMapKept +
                                 "\" was reached; it and the books after "
                                 "it keep their maps";
    EXPECT_EQ(report.find(keptLine) != std::string::npos, *c.firstMapKept != '\0') << report;
    // The tables of a book the copy did not reach are not written.
    const std::map<std::string, std::string> tablesAfter = tablesUnder(folder20);
    for (const auto& [name, bytes] : tablesBefore) {
      if (*c.firstMapKept == '\0' || name.rfind(c.firstMapKept, 0) != 0) continue;
      SCOPED_TRACE(name);
      EXPECT_TRUE(tablesAfter.at(name) == bytes);
    }
  }
  // The next run converts as usual.
  run({"1", "yes", "no"});
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinishedMore});
  expectConverted(sample_.users[0]);
}

// A person who asks to stop at a chosen moment after the copy: when the
// Env is asked to flush a folder whose path ends with a given text. The
// request is taken as a terminal takes it: once the install has closed the
// stops, it no longer stops anything.
class StopAtFlush : public platform::ForwardingEnv {
 public:
  StopAtFlush(Env& target, std::string folderEnd) : ForwardingEnv(target), folderEnd_(std::move(folderEnd)) {}
  platform::OsResult syncTree(const std::string& path) override {
    if (!asked && endsWith(onDisk(path), folderEnd_)) asked = true;
    return target_.syncTree(path);
  }
  bool asked = false;

 private:
  std::string folderEnd_;
};

class StopAskedUi : public ScriptedUserInterface {
 public:
  StopAskedUi(std::vector<std::string> script, const StopAtFlush& env)
      : ScriptedUserInterface(std::move(script)), env_(env) {}
  bool stopRequested() override { return env_.asked; }
  bool closeStops() override {
    closed = true;
    askedBeforeClosing = env_.asked;
    return env_.asked;
  }
  void reopenStops() override { closed = false; }
  bool closed = false;
  bool askedBeforeClosing = false;

 private:
  const StopAtFlush& env_;
};

// Until the new library moves into place, a request to stop ends the pass
// as a stop during the copy does: nothing registered, the half-made library
// removed, a library in place and datasource.ini byte for byte as they
// were. A request once it is being put in place stops nothing.
TEST_F(DriverOverRealStores, AStopBeforeTheMoveIntoPlaceKeepsTheOldLibrary) {
  useDescription(kTwoPageUser);
  struct Case {
    const char* what;
    const char* flushed;  // the end of the folder whose flush comes with the request
    bool libraryInPlace;
    PassEnd end;
  };
  const Case cases[] = {
      {"at the flush of the new library", "My Collection.upgrading", false, PassEnd::kStopped},
      {"at the flush of the new library, replacing one", "My Collection.upgrading", true, PassEnd::kStopped},
      {"once the library is in place", "data/tessary/Ann", true, PassEnd::kFinished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ / "data");
    std::filesystem::create_directories(dir_ / "data");
    if (c.libraryInPlace) {
      run({});
      ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
    }
    const std::map<std::string, std::string> before = filesUnder(dir_ / "data");
    StopAtFlush env(Env::system(), c.flushed);
    StopAskedUi ui(c.libraryInPlace ? std::vector<std::string>{"yes"} : std::vector<std::string>{}, env);
    platform::FolderPalmUserDirectory users(env, dir_ / "palm");
    UpgradeDriver driver(env, users, ui, locations_);
    driver.run();
    EXPECT_TRUE(env.asked);
    EXPECT_EQ(driver.passEnds(), std::vector<PassEnd>{c.end});
    EXPECT_FALSE(driver.anyErrorBox());
    EXPECT_FALSE(ui.closed) << "the stops are open again for the next pass";
    const std::map<std::string, std::string> after = filesUnder(dir_ / "data");
    const std::string report =
        after.count("tessary/Ann/upgrade-report.txt") ? after.at("tessary/Ann/upgrade-report.txt") : "";
    if (c.end == PassEnd::kFinished) {
      EXPECT_FALSE(ui.askedBeforeClosing);
      EXPECT_NE(report.find("Result:        converted, verified and registered"), std::string::npos)
          << report;
      continue;
    }
    EXPECT_NE(report.find("Result:        not converted: stopped on request before it was finished"),
              std::string::npos)
        << report;
    // Everything but the report (and the lock file) as it was.
    std::map<std::string, std::string> kept = after;
    std::map<std::string, std::string> expected = before;
    for (auto* files : {&kept, &expected}) {
      files->erase("tessary/Ann/upgrade-report.txt");
      files->erase("tessary/Ann/upgrade.lock");
    }
    EXPECT_TRUE(kept == expected);
    EXPECT_EQ(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"), c.libraryInPlace);
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".upgrading"));
  }
}

TEST_F(DriverOverRealStores, TheTablesAreBackedUpBeforeTheRepair) {
  useDescription("user Ann\nbook ty-pcBook1 Plain\npage 10 Home\n| hello\nunmapped-page 11 Stray\n| x\n");
  const std::string folder20 = dir_ / "palm/Ann/tessary";
  const std::map<std::string, std::string> original = tablesUnder(folder20);
  {
    SCOPED_TRACE("a failed backup");
    testing_support::FaultEnv env(Env::system());
    env.failPath(testing_support::FaultEnv::Op::kWriteFile, "ty-pcBook1.dbt", platform::OsResult::kIoError);
    run({}, env);
    EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kBackupFailed});
    ASSERT_EQ(ui_->boxes().size(), 1u);
    EXPECT_EQ(ui_->boxes()[0].title, "Could not write data");
    EXPECT_EQ(ui_->boxes()[0].flags, kExclamationFlags);  // as every box of that title
    EXPECT_EQ(
        ui_->boxes()[0].text.rfind(
            "(Error:9104)There was a problem backing up your 2.0 data to " + shown(folder20 + "/backup-"), 0),
        0u)
        << ui_->boxes()[0].text;
    EXPECT_TRUE(tablesUnder(folder20) == original);
    EXPECT_TRUE(backupsIn(folder20).empty());
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann")));
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".upgrading"));
    // Nothing was changed: no report either.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data/tessary/Ann/upgrade-report.txt"));
  }
  {
    SCOPED_TRACE("a backup");
    run({});
    ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
    const std::vector<std::string> backups = backupsIn(folder20);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(tablesUnder(backups[0]) == original);
    EXPECT_FALSE(tablesUnder(folder20) == original);  // the repair changed the book's map
    const std::string summary = lastSummary(*ui_);
    EXPECT_NE(summary.find("; the 2.0 tables were backed up in " + shown(backups[0])), std::string::npos)
        << summary;
  }
  {
    SCOPED_TRACE("--no-backup");
    std::filesystem::remove_all(backupsIn(folder20)[0]);
    platform::FolderPalmUserDirectory users(Env::system(), dir_ / "palm");
    ScriptedUserInterface ui({"yes"});
    UpgradeOptions options;
    options.backup = false;
    UpgradeDriver driver(Env::system(), users, ui, locations_, nullptr, options);
    driver.run();
    EXPECT_EQ(driver.passEnds(), std::vector<PassEnd>{PassEnd::kFinished});
    EXPECT_TRUE(backupsIn(folder20).empty());
  }
}

// With a backup taken, the repair's writes to the 2.0 tables are made
// durable by one flush of the 2.0 folder when the repair is done, however
// many books there are; without one, each write is flushed in order (the
// memo, the index and the table), as there is nothing to go back to.
TEST_F(DriverOverRealStores, WithABackupTheRepairIsFlushedOnceAtTheEnd) {
  std::string description = "user Ann\n";
  for (int book = 1; book <= 4; ++book) {
    description += "book ty-pcBook" + std::to_string(book) + " Book\npage 10 Home\n| hello\n" +
                   "unmapped-page 11 Stray\n| x\n";
  }
  useDescription(description);
  const std::string folder20 = dir_ / "palm/Ann/tessary";
  const std::map<std::string, std::string> original = tablesUnder(folder20);
  using Op = testing_support::FaultEnv::Op;
  struct Case {
    const char* name;
    bool backup;
    int folderSyncs;   // syncTree calls on the 2.0 folder itself
    int minFileSyncs;  // syncs of single files opened for update
    int maxFileSyncs;
  };
  const Case cases[] = {
      {"with a backup", true, 1, 0, 0},
      // Two records (the map and the book's record) of four books, each
      // write flushing the memo, the index and the table.
      {"--no-backup", false, 0, 4 * 2 * 3, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "data");
    for (const std::string& backup : backupsIn(folder20)) std::filesystem::remove_all(backup);
    for (const auto& [name, bytes] : original) testing_support::writeFileBytes(folder20 + "/" + name, bytes);
    class CountingEnv : public testing_support::FaultEnv {
     public:
      using FaultEnv::FaultEnv;
      platform::OsResult syncTree(const std::string& path) override {
        if (std::filesystem::path(onDisk(path)).filename() == "tessary") ++folderSyncs;
        return FaultEnv::syncTree(path);
      }
      int folderSyncs = 0;
    } env(Env::system());
    platform::FolderPalmUserDirectory users(env, dir_ / "palm");
    ScriptedUserInterface ui;
    UpgradeOptions options;
    options.backup = c.backup;
    UpgradeDriver driver(env, users, ui, locations_, nullptr, options);
    driver.run();
    ASSERT_EQ(driver.passEnds(), std::vector<PassEnd>{PassEnd::kFinished});
    EXPECT_EQ(env.folderSyncs, c.folderSyncs);
    EXPECT_GE(env.calls(Op::kUpdateSync), c.minFileSyncs);
    EXPECT_LE(env.calls(Op::kUpdateSync), c.maxFileSyncs);
    EXPECT_FALSE(tablesUnder(folder20) == original);  // the maps were repaired
  }
  {
    SCOPED_TRACE("the flush of the 2.0 folder fails");
    std::filesystem::remove_all(dir_ / "data");
    for (const std::string& backup : backupsIn(folder20)) std::filesystem::remove_all(backup);
    for (const auto& [name, bytes] : original) testing_support::writeFileBytes(folder20 + "/" + name, bytes);
    testing_support::FaultEnv env(Env::system());
    // The backup's two flushes come first, then the 2.0 folder's.
    env.failNth(Op::kSyncTree, 3, platform::OsResult::kIoError);
    run({}, env);
    EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kRepairFailed});
    ASSERT_EQ(ui_->boxes().size(), 1u);
    EXPECT_EQ(ui_->boxes()[0].text,
              "(Error:5013)There was a problem repairing your 2.0 data in " + shown(folder20) + contactUs());
    ASSERT_EQ(backupsIn(folder20).size(), 1u);
    EXPECT_TRUE(tablesUnder(backupsIn(folder20)[0]) == original);
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann")));
  }
}

// Each book's tables are opened once to plan the conversion (every check
// before the backup reads the book then), and once to repair its map, read
// it back and copy the book; the count of the books when the 2.0 store
// opens, the progress and the check of the library afterwards open none.
TEST_F(DriverOverRealStores, EachBookTableIsOpenedOnceToPlanAndOnceToRepairAndCopy) {
  std::string description = "user Ann\n";
  for (int book = 1; book <= 3; ++book) {
    description +=
        "book ty-pcBook" + std::to_string(book) + " Book\npage 10 Home\n| hello\npage 11 Next\n| x\n";
  }
  useDescription(description);
  class CountingEnv : public testing_support::FaultEnv {
   public:
    using FaultEnv::FaultEnv;
    platform::OsResult openForUpdate(const std::string& path, bool create,
                                     std::unique_ptr<platform::UpdateFile>& out) override {
      const std::filesystem::path file(onDisk(path));
      if (file.extension() == ".dbf" && file.parent_path().filename() == "tessary")
        ++opens[file.stem().string()];
      return FaultEnv::openForUpdate(path, create, out);
    }
    std::map<std::string, int> opens;
  } env(Env::system());
  platform::FolderPalmUserDirectory users(env, dir_ / "palm");
  ScriptedUserInterface ui;
  UpgradeDriver driver(env, users, ui, locations_, nullptr, UpgradeOptions{});
  driver.run();
  ASSERT_EQ(driver.passEnds(), std::vector<PassEnd>{PassEnd::kFinished});
  const std::map<std::string, int> expected = {
      {"Contents", 1}, {"ty-pcBook1", 2}, {"ty-pcBook2", 2}, {"ty-pcBook3", 2}};
  EXPECT_EQ(env.opens, expected);
}

// A page whose memo cannot be read stops the pass before the 2.0 folder is
// written: the box names the book and page, and no page is dropped from its
// map for good.
TEST_F(DriverOverRealStores, APageThatCannotBeReadStopsThePassBeforeAnyWrite) {
  useDescription(std::string(kTwoPageUser) + "book ty-pcBook2 Last\npage 10 Long\n| " +
                 std::string(3000, 'z') + "\n");
  const std::string folder20 = dir_ / "palm/Ann/tessary";
  const std::string dbt = folder20 + "/ty-pcBook2.dbt";
  // The memo file loses its end: the long page's memo, written last, now
  // lies past it.
  const size_t longMemo = testing_support::readFileBytes(dbt).find(std::string(100, 'z'));
  ASSERT_NE(longMemo, std::string::npos);
  std::filesystem::resize_file(dbt, longMemo / 512 * 512);
  const std::map<std::string, std::string> before = tablesUnder(folder20);
  run({});
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kReadFailed});
  ASSERT_EQ(ui_->boxes().size(), 1u);
  EXPECT_EQ(ui_->boxes()[0].title, "Could not read data");
  EXPECT_EQ(ui_->boxes()[0].text, "(Error:5009)There was a problem reading your 2.0 data from " +
                                      shown(folder20) + " (book ty-pcBook2, page 10)" + contactUs());
  EXPECT_TRUE(tablesUnder(folder20) == before);
  EXPECT_TRUE(backupsIn(folder20).empty());
  EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann")));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"));
}

// A repaired page map that cannot be written ends the pass with an error
// and exit status 1; the backup holds the tables as they were.
TEST_F(DriverOverRealStores, ARepairThatCannotBeWrittenIsReported) {
  useDescription(kTwoPageUser);
  const std::string folder20 = dir_ / "palm/Ann/tessary";
  const std::map<std::string, std::string> original = tablesUnder(folder20);
  testing_support::FaultEnv env(Env::system());
  env.failPath(testing_support::FaultEnv::Op::kUpdateWrite, "tessary/ty-pcBook1.dbt",
               platform::OsResult::kIoError);
  run({}, env);
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kRepairFailed});
  ASSERT_EQ(ui_->boxes().size(), 1u);
  EXPECT_EQ(ui_->boxes()[0].title, "Could not write data");
  EXPECT_EQ(ui_->boxes()[0].flags, kExclamationFlags);  // as every box of that title
  EXPECT_NE(ui_->boxes()[0].text.find("There was a problem repairing your 2.0 data in " + shown(folder20) +
                                      " (book ty-pcBook1)"),
            std::string::npos)
      << ui_->boxes()[0].text;
  ASSERT_EQ(backupsIn(folder20).size(), 1u);
  EXPECT_TRUE(tablesUnder(backupsIn(folder20)[0]) == original);
  EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann")));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"));
  // The 2.0 data may have changed: the report says what failed.
  const std::string report = testing_support::readFileBytes(dir_ / "data/tessary/Ann/upgrade-report.txt");
  EXPECT_NE(report.find("\r\nError:         " + ui_->boxes()[0].text + "\r\n"), std::string::npos) << report;
}

// A repaired page map that reaches the memo file changed (a byte of the
// write flipped while it reported success: "Two" becomes "two") is found when
// the maps are read back, before anything is copied: the box names the
// book, no library is made or registered, and the book's tables are put
// back from the backup byte for byte, which the box says; without a backup
// the box says the table may be damaged.
TEST_F(DriverOverRealStores, ARepairThatReadsBackDifferentStopsThePass) {
  auto flipName = [](uint64_t /*offset*/, std::string& bytes) {
    const size_t at = bytes.find("Two");
    if (at != std::string::npos) bytes[at] ^= 0x20;
  };
  const std::string folder20 = dir_ / "palm/Ann/tessary";
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with a backup" : "without a backup");
    std::filesystem::remove_all(dir_ / "palm");
    std::filesystem::remove_all(dir_ / "data");
    useDescription(kTwoPageUser);
    const std::map<std::string, std::string> original = tablesUnder(folder20);
    CorruptingEnv env(Env::system(), "tessary/ty-pcBook1.dbt", flipName);
    platform::FolderPalmUserDirectory users(env, dir_ / "palm");
    ui_ = std::make_unique<ScriptedUserInterface>(std::vector<std::string>{});
    UpgradeOptions options;
    options.backup = backup;
    UpgradeDriver driver(env, users, *ui_, locations_, nullptr, options);
    driver.run();
    EXPECT_GT(env.changed, 0);
    EXPECT_EQ(driver.passEnds(), std::vector<PassEnd>{PassEnd::kRepairFailed});
    ASSERT_EQ(ui_->boxes().size(), 1u);
    EXPECT_EQ(ui_->boxes()[0].title, "Could not write data");
    std::string said;
    if (backup) {
      ASSERT_EQ(backupsIn(folder20).size(), 1u);
      said = "; its tables were put back from the backup in " +
             shown(folder20 + "/" + std::filesystem::path(backupsIn(folder20)[0]).filename().string());
      EXPECT_TRUE(tablesUnder(folder20) == original);
    } else {
      said = "; its tables " + shown(folder20 + "/ty-pcBook1.dbf") + " and " +
             shown(folder20 + "/ty-pcBook1.dbt") + " may be damaged: no backup was made";
      EXPECT_TRUE(backupsIn(folder20).empty());
    }
    // The box says which file read back different, and where.
    const std::string text = ui_->boxes()[0].text;
    const std::string start = "(Error:9114)There was a problem repairing your 2.0 data in " +
                              shown(folder20) + " (book ty-pcBook1): memo file " +
                              shown(folder20 + "/ty-pcBook1.dbt") + ": the 1024 bytes written at offset ";
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    const std::string end = said + contactUs();
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), end.size())), end);
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann")));
    EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".upgrading"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"));
  }
}

// Where a record of a 2.0 table lies in its file: the record holding
// number (its RECORDNUM), or with none the place the next record appended
// goes.
uint64_t recordOffset(const std::string& dbf, uint32_t number) {
  const std::string bytes = testing_support::readFileBytes(dbf);
  auto u16 = [&](size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
  };
  const uint32_t count = static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8;
  const uint64_t header = u16(8);
  const uint64_t length = u16(10);
  for (uint32_t i = 0; i < count; ++i) {
    if (std::stoul(bytes.substr(header + i * length + 1, 10)) == number) return header + i * length;
  }
  return header + count * length;
}

// In a record: where the memo pointer of CONTENTS ends (after the deleted
// mark, RECORDNUM, EDITCOUNT and SEDITCOUNT), and where RECORDNUM ends.
constexpr uint64_t kPointerEnd = 1 + 10 + 7 + 7 + 10;
constexpr uint64_t kRecordNumEnd = 1 + 10;

// Every write of the page-map repair into a book's .dbf and .dbt that
// reaches the file other than meant (the OS reporting it whole) is found
// when the repair is read back from the files, before anything of the book
// is copied: "Could not write data" naming the book and the file, exit
// status 1, nothing registered; with a backup the book's tables are put
// back byte for byte and a library that was there keeps its files and its
// datasource.ini; without one the box names the tables that may be damaged.
TEST_F(DriverOverRealStores, ARepairWriteThatReachesTheTablesChangedIsReadBackFromThem) {
  const std::string folder20 = dir_ / "palm/Ann/tessary";
  const std::string dbf = folder20 + "/ty-pcBook1.dbf";
  const std::string dbt = folder20 + "/ty-pcBook1.dbt";
  struct Case {
    const char* name;
    const char* file;  // the end of its path
    std::function<CorruptingEnv::Change(const std::string& tableBytes)> change;
    const std::string* shownFile;
  };
  const Case cases[] = {
      {"the map's memo pointer", ".dbf",
       [&](const std::string&) { return changeByteAt(recordOffset(dbf, 1) + kPointerEnd - 1); }, &dbf},
      {"the write of the map's new pointer dropped", ".dbf",
       [&](const std::string& table) {
         const uint64_t at = recordOffset(dbf, 1);
         const std::string old = table.substr(at + kPointerEnd - 10, 10);
         return CorruptingEnv::Change([at, old](uint64_t offset, std::string& bytes) {
           if (offset == at && bytes.size() >= kPointerEnd) bytes.replace(kPointerEnd - 10, 10, old);
         });
       },
       &dbf},
      {"the record count", ".dbf", [&](const std::string&) { return changeByteAt(4); }, &dbf},
      {"the number of the appended record 8", ".dbf",
       [&](const std::string&) { return changeByteAt(recordOffset(dbf, 8) + kRecordNumEnd - 1); }, &dbf},
      {"record 8's memo pointer", ".dbf",
       [&](const std::string&) { return changeByteAt(recordOffset(dbf, 8) + kPointerEnd - 1); }, &dbf},
      {"record 8's memo", ".dbt",
       [&](const std::string&) {
         return CorruptingEnv::Change([](uint64_t, std::string& bytes) {
           const size_t at = bytes.find(std::string(100, ' '));
           if (at != std::string::npos) bytes[at] = 'x';
         });
       },
       &dbt},
      {"the memo file's next free block", ".dbt", [&](const std::string&) { return changeByteAt(0); }, &dbt},
  };
  for (const Case& c : cases) {
    for (const bool backup : {true, false}) {
      SCOPED_TRACE(std::string(c.name) +
                   (backup ? ", replacing a library, with a backup" : ", without a backup"));
      std::filesystem::remove_all(dir_ / "palm");
      std::filesystem::remove_all(dir_ / "data");
      std::filesystem::create_directories(dir_ / "data");
      useDescription(kTwoPageUser);
      // The sample tables hold no record 8: the repair appends it.
      ASSERT_EQ(recordOffset(dbf, 8), std::filesystem::file_size(dbf) - 1);
      const CorruptingEnv::Change change = c.change(testing_support::readFileBytes(dbf));
      if (backup) {
        // A library to replace; the 2.0 tables then as they were, so that
        // the repair appends record 8 again.
        const std::map<std::string, std::string> unrepaired = tablesUnder(folder20);
        run({});
        ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
        for (const auto& [name, bytes] : unrepaired)
          testing_support::writeFileBytes(folder20 + "/" + name, bytes);
      }
      for (const std::string& b : backupsIn(folder20)) std::filesystem::remove_all(b);
      const std::map<std::string, std::string> tables = tablesUnder(folder20);
      const std::map<std::string, std::string> data = filesUnder(dir_ / "data");
      CorruptingEnv env(Env::system(), std::string("tessary/ty-pcBook1") + c.file, change);
      platform::FolderPalmUserDirectory users(env, dir_ / "palm");
      ui_ = std::make_unique<ScriptedUserInterface>(backup ? std::vector<std::string>{"yes"}
                                                           : std::vector<std::string>{});
      UpgradeOptions options;
      options.backup = backup;
      UpgradeDriver driver(env, users, *ui_, locations_, nullptr, options);
      driver.run();
      EXPECT_GT(env.changed, 0);
      ASSERT_EQ(driver.passEnds(), std::vector<PassEnd>{PassEnd::kRepairFailed});
      EXPECT_TRUE(driver.anyErrorBox());
      const UiEvent box = ui_->boxes().back();
      EXPECT_EQ(box.title, "Could not write data");
      const std::string start =
          "(Error:9114)There was a problem repairing your 2.0 data in " + shown(folder20) +
          " (book ty-pcBook1): " + (c.file == std::string(".dbf") ? "table " : "memo file ") +
          shown(*c.shownFile) + ": ";
      EXPECT_EQ(box.text.rfind(start, 0), 0u) << box.text;
      std::string end;
      if (backup) {
        ASSERT_EQ(backupsIn(folder20).size(), 1u);
        end = "; its tables were put back from the backup in " + shown(backupsIn(folder20)[0]) + contactUs();
        EXPECT_TRUE(tablesUnder(folder20) == tables);
      } else {
        end = "; its tables " + shown(dbf) + " and " + shown(dbt) + " may be damaged: no backup was made" +
              contactUs();
      }
      EXPECT_GE(box.text.size(), end.size());
      EXPECT_EQ(box.text.substr(box.text.size() - std::min(box.text.size(), end.size())), end);
      std::map<std::string, std::string> after = filesUnder(dir_ / "data");
      const std::string report = after["tessary/Ann/upgrade-report.txt"];
      EXPECT_NE(report.find("\r\nError:         " + box.text + "\r\n"), std::string::npos) << report;
      EXPECT_NE(report.find(backup ? "its tables were put back from the backup, so it and the books\r\n"
                                   : "could not be written, and its tables may be damaged;"),
                std::string::npos)
          << report;
      after.erase("tessary/Ann/upgrade-report.txt");
      after.erase("tessary/Ann/upgrade.lock");
      std::map<std::string, std::string> before = data;
      before.erase("tessary/Ann/upgrade-report.txt");
      before.erase("tessary/Ann/upgrade.lock");
      EXPECT_TRUE(after == before);
      EXPECT_EQ(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"), backup);
      EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + ".upgrading"));
    }
  }
}

// An I/O error in the middle of a repair's writes (the table's record
// written, its memo appended, then a write refused) puts the book's tables
// back from the backup as a difference does; the report never says the map
// was kept unless they are back.
TEST_F(DriverOverRealStores, AnIoErrorInTheMiddleOfARepairPutsTheTablesBack) {
  const std::string folder20 = dir_ / "palm/Ann/tessary";
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with a backup" : "without a backup");
    std::filesystem::remove_all(dir_ / "palm");
    std::filesystem::remove_all(dir_ / "data");
    useDescription(kTwoPageUser);
    const std::map<std::string, std::string> original = tablesUnder(folder20);
    // The record's new edit count and number are written; the third write,
    // of the record pointing at the new memo, fails.
    int dbfWrites = 0;
    class CountingEnv : public platform::ForwardingEnv {
     public:
      CountingEnv(Env& target, int& writes) : ForwardingEnv(target), writes_(writes) {}
      platform::OsResult openForUpdate(const std::string& path, bool create,
                                       std::unique_ptr<platform::UpdateFile>& out) override {
        const platform::OsResult result = target_.openForUpdate(path, create, out);
        if (result == platform::OsResult::kOk && endsWith(onDisk(path), "tessary/ty-pcBook1.dbf")) {
          out = std::make_unique<File>(std::move(out), writes_);
        }
        return result;
      }

     private:
      class File : public platform::UpdateFile {
       public:
        File(std::unique_ptr<platform::UpdateFile> file, int& writes)
            : file_(std::move(file)), writes_(writes) {}
        platform::OsResult read(uint64_t offset, size_t n, std::string& out) override {
          return file_->read(offset, n, out);
        }
        platform::OsResult write(uint64_t offset, const std::string& data) override {
          if (++writes_ == 3) return platform::OsResult::kIoError;
          return file_->write(offset, data);
        }
        platform::OsResult size(uint64_t& bytes) override { return file_->size(bytes); }
        platform::OsResult sync() override { return file_->sync(); }

       private:
        std::unique_ptr<platform::UpdateFile> file_;
        int& writes_;
      };
      int& writes_;
    } counting(Env::system(), dbfWrites);
    platform::FolderPalmUserDirectory users(counting, dir_ / "palm");
    ui_ = std::make_unique<ScriptedUserInterface>(std::vector<std::string>{});
    UpgradeOptions options;
    options.backup = backup;
    UpgradeDriver driver(counting, users, *ui_, locations_, nullptr, options);
    driver.run();
    EXPECT_GE(dbfWrites, 3);
    ASSERT_EQ(driver.passEnds(), std::vector<PassEnd>{PassEnd::kRepairFailed});
    ASSERT_EQ(ui_->boxes().size(), 1u);
    const std::string start = "(Error:5013)There was a problem repairing your 2.0 data in " +
                              shown(folder20) + " (book ty-pcBook1); its tables ";
    EXPECT_EQ(ui_->boxes()[0].text.rfind(start, 0), 0u) << ui_->boxes()[0].text;
    const std::string report = testing_support::readFileBytes(dir_ / "data/tessary/Ann/upgrade-report.txt");
    EXPECT_NE(report.find("Page-map repairs made in the 2.0 data: 0\r\n"), std::string::npos) << report;
    if (backup) {
      EXPECT_TRUE(tablesUnder(folder20) == original);
      EXPECT_NE(ui_->boxes()[0].text.find("; its tables were put back from the backup in "),
                std::string::npos);
      EXPECT_NE(
          report.find("  the repaired map of book \"ty-pcBook1\" could not be written; its tables were put "
                      "back from the backup, so it and the books\r\n  after it keep their maps\r\n"),
          std::string::npos)
          << report;
    } else {
      EXPECT_FALSE(tablesUnder(folder20) == original);
      EXPECT_NE(
          report.find("  the repaired map of book \"ty-pcBook1\" could not be written, and its tables may "
                      "be damaged; the books after it keep\r\n  their maps\r\n"),
          std::string::npos)
          << report;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"));
  }
}

// The report is read back once it is renamed into place: one that reaches
// the disk changed (the write reporting success), or that cannot be written
// or renamed, is said on screen and in the summary, naming the file, and the
// run says so in its own way (reportFailed: exit status 4); the conversion
// stands, its library registered.
TEST_F(DriverOverRealStores, AReportThatIsNotWrittenWholeIsSaidAndTheLibraryStaysRegistered) {
  using Op = testing_support::FaultEnv::Op;
  const std::string root = dir_ / "data/tessary/Ann";
  const std::string report = root + "/upgrade-report.txt";
  struct Case {
    const char* name;
    CorruptingEnv::Change change;  // of the report's write beside; null: the fault below
    Op op;
    std::string problem;  // after "could not be written: "
  };
  const std::string readsBack = shown(report) + " reads back other than written";
  const Case cases[] = {
      {"cut in half", cutInHalf, Op::kCount, readsBack},
      {"a byte flipped", changeByteAt(30), Op::kCount, readsBack},
      {"nothing written", writeNothing, Op::kCount, readsBack},
      {"the write refused", nullptr, Op::kWriteFile, shown(report + ".<run>.new") + " could not be written"},
      {"the rename refused", nullptr, Op::kRenameFile,
       shown(report + ".<run>.new") + " could not be renamed to " + shown(report)},
  };
  useDescription(kTwoPageUser);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "data");
    testing_support::FaultEnv faults(Env::system());
    if (!c.change) faults.failPath(c.op, "upgrade-report", platform::OsResult::kIoError);
    CorruptingEnv env(
        faults, c.change ? "Ann/upgrade-report.txt.*.new" : "no file of this name",
        c.change ? c.change : [](uint64_t, std::string&) {});
    platform::FolderPalmUserDirectory users(env, dir_ / "palm");
    ui_ = std::make_unique<ScriptedUserInterface>(std::vector<std::string>{});
    UpgradeDriver driver(env, users, *ui_, locations_);
    driver.run();
    ASSERT_EQ(driver.passEnds(), std::vector<PassEnd>{PassEnd::kFinished});
    EXPECT_FALSE(driver.anyErrorBox());
    EXPECT_TRUE(driver.reportFailed());
    // The file written beside carries the run's id, which differs each run.
    std::vector<std::string> lines = summaryLines(*ui_);
    const std::regex runId(R"(\.[0-9]+-[0-9]+\.new)");
    for (std::string& line : lines) line = std::regex_replace(line, runId, ".<run>.new");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "The report of this conversion could not be written: " + c.problem);
    const std::string said = "; the report could not be written: " + c.problem;
    EXPECT_EQ(lines[1].substr(lines[1].size() - std::min(lines[1].size(), said.size())), said) << lines[1];
    EXPECT_EQ(lines[1].rfind("Converted 1 book, 2 pages", 0), 0u) << lines[1];
    EXPECT_EQ(testing_support::readFileBytes(root + "/datasource.ini"),
              "2.1\r\n1\r\nMy Collection\r\n3\r\n" + library("Ann") + "\r\n\r\n0\r\n");
    EXPECT_TRUE(std::filesystem::exists(libraryOnDisk("Ann") + "/Library.txt"));
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
    }
  }
  // Written whole, the run says nothing of it.
  std::filesystem::remove_all(dir_ / "data");
  platform::FolderPalmUserDirectory users(Env::system(), dir_ / "palm");
  ui_ = std::make_unique<ScriptedUserInterface>(std::vector<std::string>{});
  UpgradeDriver driver(Env::system(), users, *ui_, locations_);
  driver.run();
  EXPECT_FALSE(driver.reportFailed());
  ASSERT_EQ(summaryLines(*ui_).size(), 1u);
  EXPECT_NE(summaryLines(*ui_)[0].find("; report: " + shown(report)), std::string::npos);
}

// A data folder given relative to the current folder is registered by its
// full path, which works from anywhere.
// A relative data folder is taken from the current folder; on POSIX a
// second character ":" is part of a name there too ("d:x" is no drive).
TEST_F(DriverOverRealStores, ARelativeDataFolderIsRegisteredByItsFullPath) {
  useDescription(kTwoPageUser);
  std::vector<std::string> folders = {"data"};
#ifndef _WIN32
  folders.push_back("d:x");
#endif
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    locations_.setApplicationDataFolderOverride(folder);
    run({});
    std::filesystem::current_path(previous);
    ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
    const std::string lib =
        dir_.path() + "/" + folder + kSep + "tessary" + kSep + "Ann" + kSep + "My Collection";
    EXPECT_EQ(testing_support::readFileBytes(dir_ / (folder + "/tessary/Ann/datasource.ini")),
              "2.1\r\n1\r\nMy Collection\r\n3\r\n" + lib + "\r\n\r\n0\r\n");
  }
}

// A Palm folder given relative to the current folder: the summary names
// the backup, like the library, by its full path.
TEST_F(DriverOverRealStores, TheSummaryNamesTheBackupByItsFullPath) {
  useDescription(kTwoPageUser);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  {
    platform::FolderPalmUserDirectory users(Env::system(), "palm");
    ui_ = std::make_unique<ScriptedUserInterface>(std::vector<std::string>{});
    UpgradeDriver driver(Env::system(), users, *ui_, locations_);
    driver.run();
    ends = driver.passEnds();
  }
  std::filesystem::current_path(previous);
  ASSERT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
  const std::vector<std::string> lines = summaryLines(*ui_);
  ASSERT_EQ(lines.size(), 1u);
  // The summary shows its folders in the system's own form.
  const std::string backup =
      "; the 2.0 tables were backed up in " + shown(dir_.path() + "/palm/Ann/tessary/backup-");
  EXPECT_NE(lines[0].find(backup), std::string::npos) << lines[0];
}

// A link planted as an index file in the Palm folder is passed over; what
// it points at keeps its bytes.
TEST_F(DriverOverRealStores, ALinkInThePalmFolderIsNeverWrittenThrough) {
  SKIP_WITHOUT_SYMBOLIC_LINKS();
  useDescription(kTwoPageUser);
  testing_support::writeFileBytes(dir_ / "victim", "precious");
  std::filesystem::create_symlink(dir_ / "victim", dir_ / "palm/Ann/tessary/index0.ntx");
  run({});
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kFinished});
  EXPECT_EQ(testing_support::readFileBytes(dir_ / "victim"), "precious");
}

TEST_F(DriverOverRealStores, EncryptedBookStopsTheOnlyUser) {
  useDescription(
      "user Ann\n"
      "book ty-pcBook1 Plain\npage 10 Home\n| hello\n"
      "book ty-pcBook2 Secret\nencrypted\npage 10 Home\n| hidden\n");
  const std::string table = dir_ / "palm/Ann/tessary/ty-pcBook1.dbt";
  const std::string memoBefore = testing_support::readFileBytes(table);
  run({});
  ASSERT_EQ(ui_->boxes().size(), 1u);
  EXPECT_EQ(ui_->boxes()[0].title, "Encrypted Book Found!");
  EXPECT_EQ(ui_->boxes()[0].flags, kErrorFlags);
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kEncrypted});
  // Nothing copied or registered; the 2.0 memo file is as it was (no repair).
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"));
  EXPECT_FALSE(std::filesystem::exists(libraryOnDisk("Ann") + "/locty-pcBook1"));
  EXPECT_TRUE(testing_support::readFileBytes(table) == memoBefore);
}

TEST_F(DriverOverRealStores, UserWithoutTablesShowsCouldNotReadDataWithTheStoreCode) {
  std::filesystem::create_directories(dir_ / "palm/Ann/tessary");
  run({});
  ASSERT_EQ(ui_->boxes().size(), 1u);
  EXPECT_EQ(ui_->boxes()[0].title, "Could not read data");
  EXPECT_EQ(ui_->boxes()[0].text, "(Error:12)There was a problem reading your 2.0 data from " +
                                      shown(dir_ / "palm/Ann/tessary") + contactUs());
  EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kReadFailed});
}

// A 2.0 folder where no index file can be made (read-only, or full) is a
// failure to write there, and is named so; nothing is converted.
TEST_F(DriverOverRealStores, A20FolderWithNoRoomForIndexFilesSaysWriting) {
  useDescription(kTwoPageUser);
  for (const platform::OsResult result : {platform::OsResult::kDenied, platform::OsResult::kIoError}) {
    SCOPED_TRACE(static_cast<int>(result));
    testing_support::FaultEnv env(Env::system());
    env.failPath(testing_support::FaultEnv::Op::kOpenForUpdate, ".ntx", result);
    run({}, env);
    ASSERT_EQ(ui_->boxes().size(), 1u);
    EXPECT_EQ(ui_->boxes()[0].title, "Could not write data");
    EXPECT_EQ(ui_->boxes()[0].text,
              "(Error:5005)There was a problem writing the index files of your 2.0 data in " +
                  shown(dir_ / "palm/Ann/tessary") + contactUs());
    EXPECT_EQ(ui_->boxes()[0].flags, kExclamationFlags);
    EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kIndexWriteFailed});
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"));
  }
}

// A file of the new library that cannot be written ends the pass with
// "Could not write data", the store's code and the file it was writing.
TEST_F(DriverOverRealStores, PageFileThatCannotBeWrittenShowsCouldNotWriteData) {
  useDescription("user Ann\nbook ty-pcBook1 Plain\npage 10 Home\n| hello\npage 11 Two\n| more\n");
  struct Case {
    const char* name;  // the file's, whose every write fails
    const char* file;  // as the box names it, in the library
    uint32_t code;
  };
  const Case cases[] = {{"00011.txt", "locty-pcBook1/00011.txt", 4040},
                        {"_PageMap.txt", "locty-pcBook1/_PageMap.txt", 4025}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing_support::FaultEnv env(Env::system());
    env.failPath(testing_support::FaultEnv::Op::kWriteFile, c.name, platform::OsResult::kIoError);
    run({}, env);
    ASSERT_EQ(ui_->boxes().size(), 1u);
    EXPECT_EQ(ui_->boxes()[0].title, "Could not write data");
    EXPECT_EQ(ui_->boxes()[0].text, "(Error:" + std::to_string(c.code) +
                                        ")There was a problem copying data to " + shown(library("Ann")) +
                                        " (file " + shown(c.file) + ")" + contactUs());
    EXPECT_EQ(ui_->boxes()[0].flags, kExclamationFlags);
    EXPECT_EQ(ends, std::vector<PassEnd>{PassEnd::kCopyFailed});
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data/tessary/Ann/datasource.ini"));
  }
}

}  // namespace
