// The upgrade over hostile 2.0 data and hostile existing libraries, one row
// of a table each: book ids that name other folders, damaged tables, very
// large memos, a library whose Library.txt or whose links point outside it.
// Each row states how the pass ends (with the code its box shows) and every
// row proves that nothing outside the tool's folders (the user's 2.0 folder
// and 3.0 root) changed: a sentinel folder, the Palm user's own folder and a
// real book placed where a hostile name points are compared byte for byte
// (links by their targets) before and after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/upgrade_driver.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"
#include "platform/table_engine.h"
#include "tests/support/library_snapshot.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "tools/palm_sample.h"
#include "wiki/datasource_new/data_locations.h"
#include "wiki/datasource_new/datasource_factory.h"

namespace {

using platform::Env;
namespace fs = std::filesystem;

const char* const kPlainUser =
    "user Ann\n"
    "book ty-pcBook1 Plain\n"
    "page 10 Home\n| hello [[Two]]\n"
    "page 11 Two\n| more\n";

// Everything under root, by relative path: a file's bytes, a link's target,
// or a folder mark ("/" between names on every system). Links are not
// followed.
std::map<std::string, std::string> treeUnder(const std::string& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      tree[rel] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel] = "folder";
    } else if (!it->is_regular_file()) {
      tree[rel] = "special";  // a FIFO: reading it would wait for a writer
    } else {
      tree[rel] = testing_support::readFileBytes(it->path().string());
    }
  }
  return tree;
}

// The tool's own folders for Ann: anything under them may change.
bool isToolsOwn(const std::string& rel) {
  return rel == "palm/Ann/tessary" || rel.rfind("palm/Ann/tessary/", 0) == 0 || rel == "data" ||
         rel == "data/tessary" || rel == "data/tessary/Ann" || rel.rfind("data/tessary/Ann/", 0) == 0;
}

std::map<std::string, std::string> outsideTheTool(const std::string& root) {
  std::map<std::string, std::string> outside;
  for (const auto& [rel, what] : treeUnder(root)) {
    if (!isToolsOwn(rel)) outside[rel] = what;
  }
  return outside;
}

// The paths whose entries differ between two trees.
std::string differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [rel, what] : a) {
    const auto other = b.find(rel);
    if (other == b.end())
      out += " gone: " + rel + ";";
    else if (other->second != what)
      out += " changed: " + rel + " (" + what.substr(0, 40) + " -> " + other->second.substr(0, 40) + ");";
  }
  for (const auto& [rel, what] : b) {
    if (a.count(rel) == 0) out += " new: " + rel + ";";
  }
  return out;
}

class HostileInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    locations_.setApplicationDataFolderOverride(dir_ / "data");
    fs::create_directories(dir_ / "sentinel/deep");
    testing_support::writeFileBytes(dir_ / "sentinel/keep.txt", "the person's own file\n");
    testing_support::writeFileBytes(dir_ / "sentinel/deep/also.txt", "another one\n");
  }

 public:
  std::string folder20() const { return dir_ / "palm/Ann/tessary"; }
  std::string library() const { return dir_ / "data/tessary/Ann/My Collection"; }

  void write(const std::string& description) {
    palm_sample::Sample sample;
    std::string error;
    ASSERT_TRUE(palm_sample::parse(description, sample, error)) << error;
    std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
    ASSERT_EQ(palm_sample::write(Env::system(), *engine, sample, dir_ / "palm"), 0u);
  }

  // Replaces the book list in Contents.dbf (its record 1) through the engine.
  void setBookList(const std::string& list) {
    std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(Env::system());
    ASSERT_EQ(engine->setServerMode(1), 0u);
    ASSERT_EQ(engine->setTableKind(1), 0u);
    platform::TableHandle table = 0;
    ASSERT_EQ(engine->openTable(folder20() + "/Contents.dbf", table), 0u);
    ASSERT_EQ(engine->gotoFirst(table), 0u);
    ASSERT_EQ(engine->writeMemo(table, "CONTENTS", list), 0u);
    ASSERT_EQ(engine->flush(), 0u);
    ASSERT_EQ(engine->closeTable(table), 0u);
  }

  // Overwrites bytes of a file at an offset.
  void patch(const std::string& path, size_t offset, const std::string& bytes) {
    std::string data = testing_support::readFileBytes(path);
    ASSERT_LE(offset + bytes.size(), data.size());
    data.replace(offset, bytes.size(), bytes);
    testing_support::writeFileBytes(path, data);
  }

  // A clean conversion of the plain user: the existing library.
  void convertPlain() {
    write(kPlainUser);
    platform::FolderPalmUserDirectory users(Env::system(), dir_ / "palm");
    testing_support::ScriptedUserInterface ui;
    UpgradeDriver driver(Env::system(), users, ui, locations_);
    driver.run();
    ASSERT_EQ(driver.passEnds(), std::vector<PassEnd>{PassEnd::kFinished});
  }

  // Starts a row of a table afresh: the last row's folders gone, this row's
  // set up by build. False when the row is not to run: it cannot be set up
  // on this build (said, and skipped) or its set-up failed.
  bool startRow(const char* name, const std::function<void(HostileInputs&)>& build) {
    fs::remove_all(dir_ / "palm");
    fs::remove_all(dir_ / "data");
    fs::remove_all(dir_ / "sentinel");
    SetUp();
    cannotBuild_ = nullptr;
    build(*this);
    if (HasFatalFailure()) return false;
    if (cannotBuild_ != nullptr) {
      std::printf("[ skip ] %s: %s\n", name, cannotBuild_);
      return false;
    }
    return true;
  }

  testing_support::TempFolder dir_;
  DataLocations locations_;
  // Set by a case that this build cannot set up (and so does not run),
  // saying why.
  const char* cannotBuild_ = nullptr;
};

// DBF layout of the 2.0 tables: a 162-byte header, 35-byte records; the
// memo pointer is the last 10 bytes of a record.
constexpr size_t kHeader = 162;
constexpr size_t kRecord = 35;
size_t memoPointerOf(size_t record) { return kHeader + (record - 1) * kRecord + 25; }

struct Case {
  const char* name;
  std::function<void(HostileInputs&)> build;
  std::vector<std::string> answers;
  PassEnd end;
  const char* boxStart;  // how the last box's text starts
  // For a whole conversion: the books and pages the library must hold.
  uint32_t books;
  uint32_t pages;
};

// The live books and pages of a library, through the 3.0 store.
void countLive(const std::string& folder, uint32_t& books, uint32_t& pages) {
  books = pages = 0;
  std::unique_ptr<DataSource> store =
      DataSourceFactory(Env::system(), false).create(3, folder, 1, kUnusedFirstText, kSecondFlagOff);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(store->numBooks(books), 0u);
  for (uint32_t i = 0; i < books; ++i) {
    std::string book;
    ASSERT_EQ(store->getBookId(i, book), 0u);
    ASSERT_EQ(store->getSyncInterface()->resetPageIterator(book), 0u);
    PageId page = 0;
    bool found = false;
    while (store->getSyncInterface()->nextPage(book, page, found) == 0 && found) ++pages;
  }
}

std::string pagesWithLongNames(int count) {
  std::string d = "user Ann\nbook ty-pcBook1 Many\n";
  for (int i = 0; i < count; ++i) {
    d += "page " + std::to_string(10 + i) + " A page with a name long enough to fill the map " +
         std::to_string(i) + "\n| text " + std::to_string(i) + "\n";
  }
  return d;
}

TEST_F(HostileInputs, EachIsRefusedOrConvertedWholeAndNothingOutsideChanges) {
  const Case cases[] = {
      {"book id \"..\"",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         t.setBookList("..\n");
       },
       {},
       PassEnd::kReadFailed,
       "(Error:101)",
       0,
       0},
      {"book id \"../Outside\" naming a real book beside the 2.0 folder",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         fs::copy_file(t.folder20() + "/ty-pcBook1.dbf", t.dir_ / "palm/Ann/Outside.dbf");
         fs::copy_file(t.folder20() + "/ty-pcBook1.dbt", t.dir_ / "palm/Ann/Outside.dbt");
         t.setBookList("../Outside\n");
       },
       {},
       PassEnd::kReadFailed,
       "(Error:101)",
       0,
       0},
      {"book id with \"/\"",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         fs::create_directories(t.dir_ / "palm/Ann/tessary/sub");
         fs::copy_file(t.folder20() + "/ty-pcBook1.dbf", t.folder20() + "/sub/ty-pcBook1.dbf");
         fs::copy_file(t.folder20() + "/ty-pcBook1.dbt", t.folder20() + "/sub/ty-pcBook1.dbt");
         t.setBookList("sub/ty-pcBook1\n");
       },
       {},
       PassEnd::kReadFailed,
       "(Error:101)",
       0,
       0},
      {"book id with \"\\\"",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         t.setBookList("..\\..\\Outside\n");
       },
       {},
       PassEnd::kReadFailed,
       "(Error:101)",
       0,
       0},
      {"book id with NUL",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         t.setBookList(std::string("ty-pcBook1\0x\n", 13));
       },
       {},
       PassEnd::kReadFailed,
       "(Error:101)",
       0,
       0},
      {"book id with CR",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         t.setBookList("ty-pcBook1\r\n");
       },
       {},
       PassEnd::kReadFailed,
       "(Error:101)",
       0,
       0},
      {"book ids with an empty line between them",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         t.setBookList("ty-pcBook1\n\n");
       },
       {},
       PassEnd::kFinished,
       "Finished converting data.",
       1,
       2},
      {"memo pointer past the end of the DBT",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         t.patch(t.folder20() + "/ty-pcBook1.dbf", memoPointerOf(1), "   9999999");
       },
       {},
       PassEnd::kReadFailed,
       "(Error:5009)",
       0,
       0},
      {"record count larger than the file",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         t.patch(t.folder20() + "/ty-pcBook1.dbf", 4, std::string("\x40\x42\x0f\x00", 4));
       },
       {},
       PassEnd::kReadFailed,
       "(Error:5003)",
       0,
       0},
      {"a page map of 40,000 bytes",
       [](HostileInputs& t) { t.write(pagesWithLongNames(700)); },
       {},
       PassEnd::kFinished,
       "Finished converting data.",
       1,
       700},
      {"a memo of 70,000 bytes",
       [](HostileInputs& t) { t.write(std::string(kPlainUser) + "page 12 Huge\n| big\nfill 70000\n"); },
       {},
       PassEnd::kFinished,
       "Finished converting data.",
       1,
       3},
      {"an existing library whose Library.txt names \"../\" folders, answered Yes",
       [](HostileInputs& t) {
         t.convertPlain();
         // A book of the library, copied to the sentinel folder, and named there.
         testing_support::copyTree(t.library() + "/locty-pcBook1", t.dir_ / "sentinel/locOut");
         const std::string lib = testing_support::readFileBytes(t.library() + "/Library.txt");
         testing_support::writeFileBytes(t.library() + "/Library.txt",
                                         lib + "ty-pcOut\r\n../../../../sentinel/locOut\r\n");
       },
       {},
       PassEnd::kCreateFailed,
       "(Error:4048)",
       0,
       0},
      {"links inside an existing library pointing outside it, answered Yes",
       [](HostileInputs& t) {
         if (!testing_support::canMakeSymbolicLinks()) {
           t.cannotBuild_ = "needs symbolic links, which this build cannot make";
           return;
         }
         t.convertPlain();
         testing_support::copyTree(t.library() + "/locty-pcBook1", t.dir_ / "sentinel/book");
         fs::remove_all(t.library() + "/locty-pcBook1");
         fs::create_directory_symlink(t.dir_ / "sentinel/book", t.library() + "/locty-pcBook1");
         fs::create_symlink(t.dir_ / "sentinel/keep.txt", t.library() + "/LibraryStatus.txt.link");
         fs::create_directory_symlink(t.dir_ / "sentinel", t.library() + "/elsewhere");
       },
       {"yes"},
       PassEnd::kFinished,
       "Finished converting data.",
       1,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!startRow(c.name, c.build)) {
      if (HasFatalFailure()) return;
      continue;
    }
    const std::map<std::string, std::string> before = outsideTheTool(dir_.path());
    const std::map<std::string, std::string> tablesBefore = testing_support::tablesIn(folder20());
    const std::map<std::string, std::string> rootBefore = treeUnder(dir_ / "data/tessary/Ann");

    platform::FolderPalmUserDirectory users(Env::system(), dir_ / "palm");
    testing_support::ScriptedUserInterface ui(c.answers);
    UpgradeDriver driver(Env::system(), users, ui, locations_);
    driver.run();
    std::printf("[ case ] %s: end %d, box \"%s\"\n", c.name, static_cast<int>(driver.passEnds().back()),
                ui.boxes().empty() ? "" : ui.boxes().back().text.substr(0, 60).c_str());
    EXPECT_EQ(driver.passEnds(), std::vector<PassEnd>{c.end});
    ASSERT_FALSE(ui.boxes().empty());
    EXPECT_EQ(ui.boxes().back().text.rfind(c.boxStart, 0), 0u) << ui.boxes().back().text;
    EXPECT_EQ(differences(before, outsideTheTool(dir_.path())), "") << "outside the tool's folders";

    if (c.end == PassEnd::kFinished) {
      EXPECT_EQ(testing_support::libraryReadProblem(library()), "");
      uint32_t books = 0;
      uint32_t pages = 0;
      countLive(library(), books, pages);
      EXPECT_EQ(books, c.books);
      EXPECT_EQ(pages, c.pages);
      EXPECT_EQ(testing_support::tables20ReadProblem(folder20()), "");
    } else {
      // Refused: the 2.0 tables and the 3.0 root (library, datasource.ini)
      // are as they were; only the empty lock file of the run may be new.
      EXPECT_TRUE(testing_support::tablesIn(folder20()) == tablesBefore);
      std::map<std::string, std::string> rootAfter = treeUnder(dir_ / "data/tessary/Ann");
      if (rootBefore.count("upgrade.lock") == 0 && rootAfter["upgrade.lock"].empty())
        rootAfter.erase("upgrade.lock");
      EXPECT_TRUE(rootAfter == rootBefore);
    }
  }
}

// ---- What the pass replaces, and the locks it takes --------------------------------
//
// Each row sets up the user's 3.0 folder (or the lock of the 2.0 folder) in
// a way the tool must not write into, or must not take for its own; every
// entry that was there before (under the whole temporary folder, links by
// their targets) must be there afterwards unchanged, but for the scratch
// index files and, after a whole conversion, the 2.0 tables the repair
// writes and the library, registration and report it replaces.

struct Place {
  const char* name;
  std::function<void(HostileInputs&)> build;
  std::vector<std::string> answers;
  PassEnd end;
  // How the last box's text starts, for the root30 and 2.0 folder of Ann.
  std::function<std::string(const std::string& root30, const std::string& folder20)> boxStart;
};

// What a pass may change of what was there before it.
bool mayChange(const std::string& rel, PassEnd end) {
  const std::string tables = "palm/Ann/tessary/";
  const std::string name = rel.substr(rel.rfind('/') + 1);
  if (rel.rfind(tables, 0) == 0 && name.rfind("index", 0) == 0) return true;
  if (end != PassEnd::kFinished) return false;
  const bool table =
      name.size() > 4 && (name.substr(name.size() - 4) == ".dbf" || name.substr(name.size() - 4) == ".dbt");
  // The library, its registration and report, as an earlier run made them.
  const std::string library = "data/tessary/Ann/My Collection";
  return (rel.rfind(tables, 0) == 0 && table) || rel == library || rel.rfind(library + "/", 0) == 0 ||
         rel == "data/tessary/Ann/datasource.ini" || rel == "data/tessary/Ann/upgrade-report.txt";
}

std::string changedBefore(const std::map<std::string, std::string>& before,
                          const std::map<std::string, std::string>& after, PassEnd end) {
  std::string out;
  for (const auto& [rel, what] : before) {
    if (mayChange(rel, end)) continue;
    const auto now = after.find(rel);
    if (now == after.end()) {
      out += " gone: " + rel + ";";
    } else if (now->second != what) {
      out += " changed: " + rel + ";";
    }
  }
  return out;
}

const char* const kToolsMarker = "tessary-upgrade working folder\r\nrun 1766000000-77\r\nstate replaced\r\n";

TEST_F(HostileInputs, NothingIsWrittenIntoOrMovedFromAPlaceNotKnownToBeTheToolsToReplace) {
  const std::string sep(1, platform::paths::kSeparator);
  auto libraryIn = [sep](const std::string& root30) { return root30 + sep + "My Collection"; };
  auto withLink = [](HostileInputs& t, const std::function<void()> then) {
    if (!testing_support::canMakeSymbolicLinks()) {
      t.cannotBuild_ = "needs symbolic links, which this build cannot make";
      return;
    }
    then();
  };
  const Place places[] = {
      {"My Collection a link to a folder of the person's holding LibraryStatus.txt",
       [&](HostileInputs& t) {
         t.write(kPlainUser);
         testing_support::writeFileBytes(t.dir_ / "sentinel/LibraryStatus.txt", "the person's status\n");
         fs::create_directories(t.dir_ / "data/tessary/Ann");
         withLink(t, [&] { fs::create_directory_symlink(t.dir_ / "sentinel", t.library()); });
       },
       {},
       PassEnd::kNotOurs,
       [&](const std::string& root30, const std::string&) {
         return "(Error:9124)There was a problem with " + libraryIn(root30) + ": it is a symbolic link";
       }},
      {"My Collection a folder of the person's holding LibraryStatus.txt",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         fs::create_directories(t.library());
         testing_support::writeFileBytes(t.library() + "/LibraryStatus.txt", "the person's status\n");
         testing_support::writeFileBytes(t.library() + "/notes.txt", "notes\n");
       },
       {},
       PassEnd::kNotOurs,
       [&](const std::string& root30, const std::string&) {
         return "(Error:9124)There was a problem with " + libraryIn(root30) + ": it is no 3.0 library";
       }},
      {"My Collection a file",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         fs::create_directories(t.dir_ / "data/tessary/Ann");
         testing_support::writeFileBytes(t.library(), "a file of the person's\n");
       },
       {},
       PassEnd::kNotOurs,
       [&](const std::string& root30, const std::string&) {
         return "(Error:9124)There was a problem with " + libraryIn(root30) + ": it is not a folder";
       }},
      {"My Collection an empty folder",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         fs::create_directories(t.library());
       },
       {},
       PassEnd::kFinished,
       [](const std::string&, const std::string&) { return std::string("Finished converting data."); }},
      {"the old library's working folder left holding a link, beside a library",
       [&](HostileInputs& t) {
         t.convertPlain();
         fs::create_directories(t.library() + ".replaced");
         testing_support::writeFileBytes(t.library() + ".replaced/upgrade-run.txt", kToolsMarker);
         withLink(t, [&] {
           fs::create_directory_symlink(t.dir_ / "sentinel", t.library() + ".replaced/My Collection");
         });
       },
       {"yes"},
       PassEnd::kNotOurs,
       [&](const std::string& root30, const std::string&) {
         return "(Error:9122)There was a problem with " + libraryIn(root30) + ".replaced: it has the name";
       }},
      {"a datasource.ini.new and an upgrade-report.txt.new of the person's, first conversion",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         fs::create_directories(t.dir_ / "data/tessary/Ann");
         testing_support::writeFileBytes(t.dir_ / "data/tessary/Ann/datasource.ini.new", "2.1\r\nmine\r\n");
         testing_support::writeFileBytes(t.dir_ / "data/tessary/Ann/upgrade-report.txt.new", "my notes\n");
       },
       {},
       PassEnd::kFinished,
       [](const std::string&, const std::string&) { return std::string("Finished converting data."); }},
      {"a datasource.ini.new and an upgrade-report.txt.new of the person's, replacing a library",
       [](HostileInputs& t) {
         t.convertPlain();
         testing_support::writeFileBytes(t.dir_ / "data/tessary/Ann/datasource.ini.new", "2.1\r\nmine\r\n");
         testing_support::writeFileBytes(t.dir_ / "data/tessary/Ann/upgrade-report.txt.new", "my notes\n");
       },
       {"yes"},
       PassEnd::kFinished,
       [](const std::string&, const std::string&) { return std::string("Finished converting data."); }},
      {"datasource.ini a link",
       [&](HostileInputs& t) {
         t.write(kPlainUser);
         fs::create_directories(t.dir_ / "data/tessary/Ann");
         withLink(t, [&] {
           fs::create_symlink(t.dir_ / "sentinel/keep.txt", t.dir_ / "data/tessary/Ann/datasource.ini");
         });
       },
       {},
       PassEnd::kNotOurs,
       [sep](const std::string& root30, const std::string&) {
         return "(Error:9124)There was a problem with " + root30 + sep +
                "datasource.ini: it is a symbolic link";
       }},
#ifndef _WIN32
      {"datasource.ini a FIFO",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         fs::create_directories(t.dir_ / "data/tessary/Ann");
         const std::string fifo = t.dir_ / "data/tessary/Ann/datasource.ini";
         ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
       },
       {},
       PassEnd::kNotOurs,
       [sep](const std::string& root30, const std::string&) {
         return "(Error:9124)There was a problem with " + root30 + sep +
                "datasource.ini: it is not a regular file";
       }},
#endif
      {"the report a link",
       [&](HostileInputs& t) {
         t.convertPlain();
         fs::remove(t.dir_ / "data/tessary/Ann/upgrade-report.txt");
         withLink(t, [&] {
           fs::create_symlink(t.dir_ / "sentinel/keep.txt", t.dir_ / "data/tessary/Ann/upgrade-report.txt");
         });
       },
       {"yes"},
       PassEnd::kNotOurs,
       [sep](const std::string& root30, const std::string&) {
         return "(Error:9124)There was a problem with " + root30 + sep +
                "upgrade-report.txt: it is a symbolic link";
       }},
      {"the lock file of the 3.0 folder a link",
       [&](HostileInputs& t) {
         t.write(kPlainUser);
         fs::create_directories(t.dir_ / "data/tessary/Ann");
         withLink(t, [&] {
           fs::create_symlink(t.dir_ / "sentinel/keep.txt", t.dir_ / "data/tessary/Ann/upgrade.lock");
         });
       },
       {},
       PassEnd::kCreateFailed,
       [sep](const std::string& root30, const std::string&) {
         return "(Error:9121)There was a problem locking " + root30 + sep + "upgrade.lock: the lock file";
       }},
      {"the lock file of the 3.0 folder a folder",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         fs::create_directories(t.dir_ / "data/tessary/Ann/upgrade.lock");
       },
       {},
       PassEnd::kCreateFailed,
       [sep](const std::string& root30, const std::string&) {
         return "(Error:9121)There was a problem locking " + root30 + sep + "upgrade.lock: the lock file";
       }},
      {"the lock file of the 2.0 folder a folder",
       [](HostileInputs& t) {
         t.write(kPlainUser);
         fs::create_directories(t.dir_ / "data/tessary/Ann");
         fs::create_directories(t.folder20() + "/upgrade.lock");
       },
       {},
       PassEnd::kCreateFailed,
       [sep](const std::string&, const std::string& folder20) {
         return "(Error:9121)There was a problem locking " + folder20 + sep + "upgrade.lock: the lock file";
       }},
  };
  for (const Place& c : places) {
    SCOPED_TRACE(c.name);
    if (!startRow(c.name, c.build)) {
      if (HasFatalFailure()) return;
      continue;
    }
    const std::map<std::string, std::string> before = treeUnder(dir_.path());
    ASSERT_EQ(before.count("data/tessary/Ann"), 1u) << "the row sets up the user's 3.0 folder";

    platform::FolderPalmUserDirectory users(Env::system(), dir_ / "palm");
    testing_support::ScriptedUserInterface ui(c.answers);
    UpgradeDriver driver(Env::system(), users, ui, locations_);
    driver.run();
    EXPECT_EQ(driver.passEnds(), std::vector<PassEnd>{c.end});
    ASSERT_FALSE(ui.boxes().empty());
    const std::string root30 = dir_.path() + "/data" + sep + "tessary" + sep + "Ann";
    const std::string start = platform::paths::shown(c.boxStart(root30, folder20()));
    EXPECT_EQ(ui.boxes().back().text.rfind(start, 0), 0u)
        << ui.boxes().back().text << "\nexpected: " << start;
    const std::map<std::string, std::string> after = treeUnder(dir_.path());
    EXPECT_EQ(changedBefore(before, after, c.end), "");
    if (c.end == PassEnd::kFinished) {
      EXPECT_EQ(testing_support::libraryReadProblem(library()), "");
      continue;
    }
    // Refused before the first change: no backup, no library, no
    // registration; nothing new but the empty lock files.
    for (const auto& [rel, what] : after) {
      if (before.count(rel) != 0) continue;
      const bool lock = rel == "data/tessary/Ann/upgrade.lock" || rel == "palm/Ann/tessary/upgrade.lock";
      const bool root = rel == "data" || rel == "data/tessary" || rel == "data/tessary/Ann";
      EXPECT_TRUE((lock && what.empty()) || root) << "new: " << rel;
    }
  }
}

// A Palm user whose name no folder can have, or whose folder or "tessary"
// folder is a link, is listed, refused by name with the reason, and counts
// as a user not converted; the others are converted, and nothing behind a
// link changes.
TEST_F(HostileInputs, AUserWhoseFoldersCannotBeUsedIsListedAndRefusedByName) {
  SKIP_WITHOUT_SYMBOLIC_LINKS();
  write(kPlainUser);
  testing_support::copyTree(folder20(), dir_ / "sentinel/tables/tessary");
  fs::create_directories(dir_ / "palm/Cy");
  fs::create_directory_symlink(dir_ / "sentinel/tables/tessary", dir_ / "palm/Cy/tessary");
  fs::create_directory_symlink(dir_ / "sentinel/tables", dir_ / "palm/Di");
  struct Refused {
    std::string user;
    std::string why;  // in the box, after the user's name
  };
  std::vector<Refused> refused = {
      {"Cy",
       "\" cannot be converted: " + platform::paths::shown(dir_ / "palm/Cy/tessary") + " is a symbolic link"},
      {"Di", "\" cannot be converted: " + platform::paths::shown(dir_ / "palm/Di") + " is a symbolic link"},
  };
#ifndef _WIN32
  testing_support::copyTree(dir_ / "palm/Ann", dir_ / "palm/Bo\\b");
  refused.insert(refused.begin(), {"Bo\\b", "\" cannot be used as a folder name"});
#endif
  const std::map<std::string, std::string> before = treeUnder(dir_.path());

  platform::FolderPalmUserDirectory users(Env::system(), dir_ / "palm");
  ASSERT_EQ(users.PalmUserCount(), static_cast<int>(refused.size()) + 1);
  std::vector<std::string> script;
  for (size_t i = 0; i < refused.size(); ++i) script.push_back(std::to_string(i + 2));
  script.insert(script.end(), {"1", "no"});
  testing_support::ScriptedUserInterface ui(script);
  UpgradeDriver driver(Env::system(), users, ui, locations_);
  driver.run();
  std::vector<PassEnd> ends(refused.size(), PassEnd::kNameUnusable);
  ends.push_back(PassEnd::kFinishedMore);
  EXPECT_EQ(driver.passEnds(), ends);
  EXPECT_TRUE(driver.anyErrorBox());
  ASSERT_EQ(ui.boxes().size(), refused.size() + 1);
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_NE(ui.boxes()[i].text.find("Palm user \"" + refused[i].user + refused[i].why), std::string::npos)
        << ui.boxes()[i].text;
  }
  // Only Ann's folders changed.
  const std::map<std::string, std::string> after = treeUnder(dir_.path());
  for (const auto& [rel, what] : before) {
    if (rel.rfind("palm/Ann/tessary/", 0) == 0) continue;
    EXPECT_EQ(after.count(rel) == 1 && after.at(rel) == what, true) << rel;
  }
  for (const auto& [rel, what] : after) {
    const bool ann = rel.rfind("palm/Ann/", 0) == 0 || rel == "data" || rel == "data/tessary" ||
                     rel.rfind("data/tessary/Ann", 0) == 0;
    EXPECT_TRUE(before.count(rel) == 1 || ann) << "new: " << rel;
  }
}

}  // namespace
