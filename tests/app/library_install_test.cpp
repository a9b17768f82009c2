// LibraryInstall on its own, over the in-memory Env (and the fault-injecting
// one laid over it): the locks, the working folders' markers, the install's
// steps, and what the next run finishes of a stopped one. The driver's tests
// cover the same steps as a pass runs them.
#include "app/library_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/memory_env.h"
#include "platform/path_rules.h"
#include "tests/support/fault_env.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_manager.h"
#include "wiki/datasource_new/datasource_merge_manager.h"
#include "wiki/datasource_new/datasource_type_codes.h"
#include "wiki/datasource_new/file_names.h"

namespace {

using platform::EntryKind;
using platform::OsResult;
using testing_support::FaultEnv;
using Op = FaultEnv::Op;

// Paths as LibraryInstall forms them, with the system's separator.
const std::string kSep(1, platform::paths::kSeparator);
std::string in(const std::string& folder, const std::string& name) { return folder + kSep + name; }
const std::string kRoot = "/u";
const std::string kLibrary = in(kRoot, "My Collection");
const std::string kStaging = kLibrary + ".upgrading";
const std::string kReplaced = kLibrary + ".replaced";
const std::string kIni = in(kRoot, "datasource.ini");
// datasource.ini naming the library, as the install writes it.
const std::string kOldIni = "2.1\r\n1\r\nMy Collection\r\n3\r\n" + kLibrary + "\r\n\r\n0\r\n";

// A stand-in for a crash: from the moment armed() says so, every call that
// would change something fails and changes nothing, as the disk stands
// still when the power goes. When the call that arms it is a writeFile, the
// first half of its bytes reach the disk first, as a write cut short leaves
// them.
class CrashEnv : public platform::ForwardingEnv {
 public:
  explicit CrashEnv(platform::Env& target) : ForwardingEnv(target) {}

  // The crash comes at the n-th changing call from now (1-based); 0: never.
  void crashAt(int n) { crashAt_ = n; }
  int changes() const { return changes_; }
  bool crashed() const { return crashed_; }

  OsResult makeFolder(const std::string& path) override {
    return change() ? OsResult::kIoError : target_.makeFolder(path);
  }
  OsResult removeFolder(const std::string& path) override {
    return change() ? OsResult::kIoError : target_.removeFolder(path);
  }
  OsResult removeFile(const std::string& path) override {
    return change() ? OsResult::kIoError : target_.removeFile(path);
  }
  OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
    if (!change()) return target_.writeFile(path, data, sync);
    if (changes_ == crashAt_) (void)target_.writeFile(path, data.substr(0, data.size() / 2), sync);
    return OsResult::kIoError;
  }
  OsResult renameFile(const std::string& from, const std::string& to) override {
    return change() ? OsResult::kIoError : target_.renameFile(from, to);
  }
  OsResult openForUpdate(const std::string& path, bool create,
                         std::unique_ptr<platform::UpdateFile>& out) override {
    return change() ? OsResult::kIoError : target_.openForUpdate(path, create, out);
  }
  OsResult syncTree(const std::string& path) override {
    return change() ? OsResult::kIoError : target_.syncTree(path);
  }

 private:
  // True when this change fails (the crash has come).
  bool change() {
    ++changes_;
    if (crashAt_ != 0 && changes_ >= crashAt_) crashed_ = true;
    return crashed_;
  }
  int crashAt_ = 0;
  int changes_ = 0;
  bool crashed_ = false;
};

// A user's 3.0 folder "/u" in memory, and what the tests do with it.
struct Folder30 {
  Folder30() { EXPECT_EQ(memory.makeFolder(kRoot), OsResult::kOk); }

  std::string read(const std::string& path) {
    std::string out;
    if (memory.readFile(path, out) != OsResult::kOk) return "(unreadable)";
    return out;
  }
  void write(const std::string& path, const std::string& bytes) {
    ASSERT_EQ(memory.writeFile(path, bytes, false), OsResult::kOk) << path;
  }
  void makeFolder(const std::string& path) { ASSERT_EQ(memory.makeFolder(path), OsResult::kOk) << path; }
  EntryKind kind(const std::string& path) { return memory.pathKind(path); }
  std::vector<std::string> names(const std::string& folder) {
    std::vector<platform::FolderEntry> entries;
    EXPECT_EQ(memory.listFolder(folder, entries), OsResult::kOk) << folder;
    std::vector<std::string> out;
    for (const platform::FolderEntry& e : entries) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  // An empty 3.0 library at folder (which may exist), made through env as a
  // pass makes one.
  void makeLibrary(platform::Env& env, const std::string& folder) {
    UpgradeStoreMaker stores(env);
    std::unique_ptr<DataSource> library;
    ASSERT_EQ(stores.open(true, DATASOURCE_TYPE_FILE_DEFERRED, folder, 1, kUnusedFirstText, kSecondFlagOff,
                          library),
              0u);
    ASSERT_EQ(library->commitChanges(), 0u);
    library.reset();
    ASSERT_EQ(kind(in(folder, kLibraryFileName)), EntryKind::kFile) << folder;
  }
  // The old library in place and registered, as an earlier pass left it.
  void makeRegisteredLibrary() {
    makeLibrary(memory, kLibrary);
    write(kIni, kOldIni);
  }
  // The next run's recovery over the memory as it stands: its code.
  uint32_t nextRunFinishes(std::vector<std::string>* kept = nullptr) {
    UpgradeStoreMaker stores(memory);
    LibraryInstall next(memory, stores, kRoot);
    EXPECT_EQ(next.lock(), 0u);
    const uint32_t rc = next.finishInterruptedPass();
    if (kept != nullptr) *kept = next.kept();
    return rc;
  }

  platform::MemoryEnv memory;
};

// One install through env over w, to its end: staging made, the library
// copied into it, checked, moved into place and registered.
struct InstallRun {
  InstallRun(Folder30& w, platform::Env& env) : stores(env), install(env, stores, kRoot) {
    EXPECT_EQ(install.lock(), 0u);
    EXPECT_EQ(install.finishInterruptedPass(), 0u);
    EXPECT_EQ(install.checkPlaces(), 0u);
    EXPECT_EQ(install.makeStaging(), 0u);
    w.makeLibrary(env, install.newLibraryFolder());
  }
  uint32_t run() {
    return install.install(
        [](DataSource* library, uint32_t openCode) { return library == nullptr ? openCode + 1 : 0u; },
        registered, step);
  }

  UpgradeStoreMaker stores;
  LibraryInstall install;
  std::unique_ptr<DataSource> registered;
  LibraryInstall::Step step = LibraryInstall::Step::kCheck;
};

// ---- Locks --------------------------------------------------------------------------

TEST(LibraryInstallLock, ALockThatCannotBeTakenStopsWithItsOwnCode) {
  struct Case {
    const char* name;
    bool heldByAnother;     // another install on the same folders holds both
    bool folderInItsPlace;  // a folder stands where each lock file goes
    uint32_t code;
  };
  const Case cases[] = {
      {"held by another run", true, false, UPGRADE_BUSY},
      {"a folder in its place", false, true, UPGRADE_LOCK_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder30 w;
    w.makeFolder("/t");
    if (c.folderInItsPlace) {
      w.makeFolder(in(kRoot, kLockFileName));
      w.makeFolder(in("/t", kLockFileName));
    }
    UpgradeStoreMaker stores(w.memory);
    LibraryInstall first(w.memory, stores, kRoot);
    if (c.heldByAnother) {
      ASSERT_EQ(first.lock(), 0u);
      ASSERT_EQ(first.lockTables("/t"), 0u);
    }
    LibraryInstall second(w.memory, stores, kRoot);
    EXPECT_EQ(second.lock(), c.code);
    EXPECT_EQ(second.lockFile(), in(kRoot, kLockFileName));
    EXPECT_EQ(second.lockTables("/t"), c.code);
    EXPECT_EQ(second.lockFile(), in("/t", kLockFileName));
  }
}

TEST(LibraryInstallLock, TheLockGoesWithTheInstallButItsFileStays) {
  Folder30 w;
  UpgradeStoreMaker stores(w.memory);
  {
    LibraryInstall first(w.memory, stores, kRoot);
    ASSERT_EQ(first.lock(), 0u);
  }
  LibraryInstall second(w.memory, stores, kRoot);
  EXPECT_EQ(second.lock(), 0u);
  EXPECT_EQ(w.kind(in(kRoot, kLockFileName)), EntryKind::kFile);
}

// ---- Markers --------------------------------------------------------------------------

TEST(LibraryInstallMarker, TheStagingMarkerNamesTheRunAndIsRenamedIntoPlace) {
  Folder30 w;
  FaultEnv env(w.memory);
  UpgradeStoreMaker stores(env);
  LibraryInstall install(env, stores, kRoot);
  ASSERT_EQ(install.makeStaging(), 0u);
  EXPECT_EQ(w.read(in(kStaging, kMarkerFileName)),
            "tessary-upgrade working folder\r\nrun " + install.runId() + "\r\nstate staging\r\n");
  EXPECT_EQ(w.names(kStaging), std::vector<std::string>{kMarkerFileName});
  EXPECT_EQ(env.calls(Op::kRenameFile), 1);
}

// A marker write that fails, or is cut short by a crash, never leaves a
// folder that passes for this tool's, nor one the next run cannot clear.
TEST(LibraryInstallMarker, AStagingMarkerThatCannotBeWrittenLeavesNoStagingFolder) {
  struct Case {
    const char* name;
    Op op;  // kCount: a crash cuts the marker's write short
    const std::string pathEnd;
  };
  const Case cases[] = {
      {"write fails", Op::kWriteFile, std::string(kMarkerFileName) + ".new"},
      {"rename fails", Op::kRenameFile, kMarkerFileName},
      {"write cut short", Op::kCount, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder30 w;
    CrashEnv crash(w.memory);
    FaultEnv env(crash);
    if (c.op == Op::kCount) {
      crash.crashAt(2);  // the folder is made, then the marker's write is cut
    } else {
      env.failPathEnding(c.op, c.pathEnd, OsResult::kIoError, 1);
    }
    UpgradeStoreMaker stores(env);
    LibraryInstall install(env, stores, kRoot);
    EXPECT_EQ(install.makeStaging(), UPGRADE_STAGING_FAILED);
    if (c.op != Op::kCount) {
      EXPECT_EQ(w.kind(kStaging), EntryKind::kMissing);
    } else {
      // Frozen by the crash: no marker is there, only a part of one beside.
      EXPECT_EQ(w.kind(in(kStaging, kMarkerFileName)), EntryKind::kMissing);
      EXPECT_EQ(w.nextRunFinishes(), 0u);
      EXPECT_EQ(w.kind(kStaging), EntryKind::kMissing);
    }
  }
}

// The marker is read line by line: a working folder whose marker is not
// exactly this tool's stops recovery and stays as it is. (A folder holding
// nothing but the beginning of a marker is one a run only began: see below.)
TEST(LibraryInstallMarker, AWorkingFolderWithoutThisToolsMarkerStopsRecoveryUntouched) {
  struct Case {
    const char* name;
    std::string folder;
    std::string marker;
    bool alone = false;  // the marker is all the folder holds (else a library is there too)
  };
  const std::string tail = "\r\nrun 1766000000-7\r\nstate staging\r\n";
  const Case cases[] = {
      {"another title", kStaging, "Tessary-upgrade working folder" + tail},
      {"a state of the other folder", kStaging,
       "tessary-upgrade working folder\r\nrun 1-2\r\nstate replaced\r\n"},
      {"the staging state on the replaced folder", kReplaced,
       "tessary-upgrade working folder\r\nrun 1-2\r\nstate staging\r\n"},
      {"no line end", kStaging, "tessary-upgrade working folder\r\nrun 1-2\r\nstate staging\n"},
      {"no run line", kStaging, "tessary-upgrade working folder\r\nstate staging\r\n"},
      {"someone's notes", kStaging, "my notes\r\n"},
      {"someone's notes in the replaced folder", kReplaced, "my notes\r\n"},
      {"someone's notes alone", kStaging, "my notes\r\n", true},
      {"someone's notes alone in the replaced folder", kReplaced, "my notes\r\n", true},
      {"someone's notes as long as a title, alone", kStaging, "my notes, which are as long as a title", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder30 w;
    w.makeFolder(c.folder);
    const std::string marker = in(c.folder, kMarkerFileName);
    w.write(marker, c.marker);
    if (!c.alone) w.makeLibrary(w.memory, in(c.folder, "My Collection"));
    const std::vector<std::string> held = w.names(c.folder);
    UpgradeStoreMaker stores(w.memory);
    LibraryInstall install(w.memory, stores, kRoot);
    EXPECT_EQ(install.finishInterruptedPass(), UPGRADE_NOT_OURS);
    EXPECT_EQ(install.blocker().file, c.folder);
    EXPECT_EQ(w.read(marker), c.marker);
    EXPECT_EQ(w.names(c.folder), held);
  }
}

TEST(LibraryInstallMarker, AWorkingFolderARunOnlyBeganIsRemovedByTheNextRun) {
  const std::string parts[] = {"", "tessary-upg", "tessary-upgrade working folder\r\nru"};
  for (const std::string& folder : {kStaging, kReplaced}) {
    for (const std::string& part : parts) {
      SCOPED_TRACE(folder + ": " + part);
      Folder30 w;
      w.makeFolder(folder);
      if (!part.empty()) w.write(in(folder, kMarkerFileName), part);
      EXPECT_EQ(w.nextRunFinishes(), 0u);
      EXPECT_EQ(w.kind(folder), EntryKind::kMissing);
    }
  }
}

// ---- Install --------------------------------------------------------------------------

TEST(LibraryInstallSteps, AnInstallPutsTheLibraryInPlaceRegistersItAndLeavesNoWorkingFile) {
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a library" : "first library");
    Folder30 w;
    if (replacing) w.makeRegisteredLibrary();
    InstallRun run(w, w.memory);
    ASSERT_EQ(run.run(), 0u);
    ASSERT_NE(run.registered, nullptr);
    EXPECT_EQ(w.read(kIni), kOldIni);
    EXPECT_EQ(w.names(kRoot), (std::vector<std::string>{"My Collection", "datasource.ini", kLockFileName}));
    EXPECT_EQ(w.names(kLibrary), (std::vector<std::string>{kLibraryFileName, kStatusFileName}));
  }
}

// The "checked" and "replaced" markers: a failed write stops the install
// with its own code, the library folder and datasource.ini as they were and
// no working folder left.
TEST(LibraryInstallSteps, AMarkerThatCannotBeWrittenStopsTheInstallAndKeepsTheOldLibrary) {
  struct Case {
    const char* name;
    Op op;
    std::string pathEnd;
    uint32_t code;
    std::string failedAt;
  };
  const Case cases[] = {
      {"checked: write", Op::kWriteFile, in(kStaging, "upgrade-run.txt.new"), UPGRADE_FLUSH_FAILED,
       in(kStaging, "upgrade-run.txt") + " could not be written"},
      {"checked: rename", Op::kRenameFile, in(kStaging, "upgrade-run.txt"), UPGRADE_FLUSH_FAILED,
       in(kStaging, "upgrade-run.txt") + " could not be written"},
      {"replaced: write", Op::kWriteFile, in(kReplaced, "upgrade-run.txt.new"), UPGRADE_MOVE_FAILED,
       kLibrary + " could not be moved to " + in(kReplaced, "My Collection")},
      {"replaced: rename", Op::kRenameFile, in(kReplaced, "upgrade-run.txt"), UPGRADE_MOVE_FAILED,
       kLibrary + " could not be moved to " + in(kReplaced, "My Collection")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder30 w;
    w.makeRegisteredLibrary();
    const std::vector<std::string> before = w.names(kLibrary);
    FaultEnv env(w.memory);
    InstallRun run(w, env);
    env.failPathEnding(c.op, c.pathEnd, OsResult::kIoError);
    EXPECT_EQ(run.run(), c.code);
    EXPECT_EQ(run.install.failedAt(), c.failedAt);
    EXPECT_EQ(run.step, LibraryInstall::Step::kFlushOrMove);
    EXPECT_EQ(w.read(kIni), kOldIni);
    EXPECT_EQ(w.names(kLibrary), before);
    EXPECT_EQ(w.kind(kStaging), EntryKind::kMissing);
    EXPECT_EQ(w.kind(kReplaced), EntryKind::kMissing);
  }
}

// A registration that fails puts everything back: the old library (or
// none) in place, datasource.ini as it was, no working folder.
TEST(LibraryInstallSteps, AFailedRegistrationPutsTheOldLibraryAndItsListBack) {
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a library" : "first library");
    Folder30 w;
    if (replacing) w.makeRegisteredLibrary();
    std::vector<std::string> before = w.names(kRoot);
    before.push_back(kLockFileName);  // it stays
    FaultEnv env(w.memory);
    InstallRun run(w, env);
    env.failPathEnding(Op::kRenameFile, "datasource.ini", OsResult::kIoError);
    EXPECT_EQ(run.run(), RC_MANAGER_FILE_CREATE);
    EXPECT_EQ(run.step, LibraryInstall::Step::kRegister);
    EXPECT_EQ(run.registered, nullptr);
    EXPECT_EQ(w.names(kRoot), before);
    if (replacing) {
      EXPECT_EQ(w.read(kIni), kOldIni);
      EXPECT_EQ(w.names(kLibrary), (std::vector<std::string>{kLibraryFileName, kStatusFileName}));
    }
  }
}

// A crash at any change of an install (a write cut short at that point)
// leaves what the next run finishes: the old library or the new one in
// place and registered, no working folder, nothing kept.
TEST(LibraryInstallSteps, ACrashAtAnyStepOfAReplacementIsFinishedByTheNextRun) {
  int changes = 0;
  {
    Folder30 w;
    w.makeRegisteredLibrary();
    CrashEnv counting(w.memory);
    InstallRun run(w, counting);
    const int before = counting.changes();
    ASSERT_EQ(run.run(), 0u);
    changes = counting.changes() - before;
  }
  ASSERT_GT(changes, 8);
  for (int n = 1; n <= changes; ++n) {
    SCOPED_TRACE("crash at change " + std::to_string(n));
    Folder30 w;
    w.makeRegisteredLibrary();
    CrashEnv crash(w.memory);
    {
      InstallRun run(w, crash);
      crash.crashAt(crash.changes() + n);
      (void)run.run();  // whatever the crash makes of it; the next run is what counts
      ASSERT_TRUE(crash.crashed());
    }
    std::vector<std::string> kept;
    EXPECT_EQ(w.nextRunFinishes(&kept), 0u);
    EXPECT_EQ(kept, std::vector<std::string>{});
    EXPECT_EQ(w.kind(kStaging), EntryKind::kMissing);
    EXPECT_EQ(w.kind(kReplaced), EntryKind::kMissing);
    EXPECT_EQ(w.read(kIni), kOldIni);
    EXPECT_EQ(w.names(kLibrary), (std::vector<std::string>{kLibraryFileName, kStatusFileName}));
  }
}

// ---- Recovery --------------------------------------------------------------------------

// A library a stopped run put in place and did not register is registered
// by the next run; when that fails, the staging folder stays so that the run
// after tries again, and the failure is the registration's.
TEST(LibraryInstallRecovery, ALibraryLeftInPlaceIsRegisteredOrItsFailureReported) {
  for (bool registrationFails : {false, true}) {
    SCOPED_TRACE(registrationFails ? "registration fails" : "registration works");
    Folder30 w;
    w.makeLibrary(w.memory, kLibrary);
    w.makeFolder(kStaging);
    w.write(in(kStaging, kMarkerFileName), markerText("1766000000-7", kMarkerChecked));
    FaultEnv env(w.memory);
    if (registrationFails) env.failPath(Op::kWriteFile, "datasource.ini", OsResult::kIoError);
    UpgradeStoreMaker stores(env);
    LibraryInstall next(env, stores, kRoot);
    ASSERT_EQ(next.lock(), 0u);
    if (registrationFails) {
      EXPECT_EQ(next.finishInterruptedPass(), RC_MANAGER_FILE_CREATE);
      EXPECT_TRUE(next.registerFailed());
      EXPECT_EQ(w.kind(kIni), EntryKind::kMissing);
      EXPECT_EQ(w.kind(kStaging), EntryKind::kFolder);
      EXPECT_EQ(next.finished(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(next.finishInterruptedPass(), 0u);
      EXPECT_FALSE(next.registerFailed());
      EXPECT_EQ(w.read(kIni), kOldIni);
      EXPECT_EQ(w.kind(kStaging), EntryKind::kMissing);
      EXPECT_EQ(next.finished().size(), 1u);
    }
  }
}

// The files "<file>.<run id>.new" of datasource.ini and the report that a
// stopped write left go when they begin with the heading this tool writes;
// any other file of such a name stays, named as kept; other names are not
// looked at.
TEST(LibraryInstallRecovery, AStoppedWriteOfTheListOrTheReportIsClearedOnlyWhenItIsThisTools) {
  struct Case {
    const char* name;
    const char* bytes;
    bool removed;
    bool kept;
  };
  const Case cases[] = {
      {"datasource.ini.1766000000-4242.new", "2.1\r\n1\r\nMy Coll", true, false},
      {"datasource.ini.1766000000-4243.new", "2.1\r\n", true, false},
      {"datasource.ini.1766000000-4244.new", "2.1", false, true},
      {"datasource.ini.1766000000-4245.new", "3.0\r\n1\r\n", false, true},
      {"datasource.ini.1766000000-4246.new", "", false, true},
      {"upgrade-report.txt.1766000000-4242.new", "Tessary upgrade report\r\n\r\nUser", true, false},
      {"upgrade-report.txt.1766000000-4243.new", "2.1\r\n1\r\n", false, true},
      {"datasource.ini.1766000000-4247.new", "Tessary upgrade report\r\n", false, true},
      // Not a name a run writes under.
      {"datasource.ini.new", "2.1\r\n", false, false},
      {"datasource.ini.1766000000.new", "2.1\r\n", false, false},
      {"datasource.ini.17x-42.new", "2.1\r\n", false, false},
      {"upgrade-report.txt.1-2-3.new", "Tessary upgrade report\r\n", false, false},
  };
  Folder30 w;
  for (const Case& c : cases) w.write(in(kRoot, c.name), c.bytes);
  std::vector<std::string> kept;
  ASSERT_EQ(w.nextRunFinishes(&kept), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = in(kRoot, c.name);
    EXPECT_EQ(w.kind(path), c.removed ? EntryKind::kMissing : EntryKind::kFile);
    if (!c.removed) {
      EXPECT_EQ(w.read(path), c.bytes);
    }
    EXPECT_EQ(std::count(kept.begin(), kept.end(), path), c.kept ? 1 : 0);
  }
}

// A crash between the two moves (the old library aside, the new one not yet
// in) leaves the old library in the marked "replaced" folder: the next run
// puts it back.
TEST(LibraryInstallRecovery, TheOldLibraryGoesBackWhenARunStoppedBetweenTheMoves) {
  Folder30 w;
  w.makeRegisteredLibrary();
  CrashEnv crash(w.memory);
  struct StopAfterMoveAside : platform::ForwardingEnv {
    StopAfterMoveAside(platform::Env& target, CrashEnv& crash) : ForwardingEnv(target), crash_(crash) {}
    OsResult renameFile(const std::string& from, const std::string& to) override {
      const OsResult r = target_.renameFile(from, to);
      if (to == in(kReplaced, "My Collection") && r == OsResult::kOk) crash_.crashAt(crash_.changes() + 1);
      return r;
    }
    CrashEnv& crash_;
  } env(crash, crash);
  {
    InstallRun run(w, env);
    EXPECT_NE(run.run(), 0u);
  }
  ASSERT_TRUE(crash.crashed());
  ASSERT_EQ(w.kind(kLibrary), EntryKind::kMissing);
  EXPECT_EQ(w.read(in(kReplaced, kMarkerFileName)).find("\r\nstate replaced\r\n") != std::string::npos, true);
  EXPECT_EQ(w.nextRunFinishes(), 0u);
  EXPECT_EQ(w.names(kLibrary), (std::vector<std::string>{kLibraryFileName, kStatusFileName}));
  EXPECT_EQ(w.kind(kReplaced), EntryKind::kMissing);
  EXPECT_EQ(w.read(kIni), kOldIni);
}

}  // namespace
