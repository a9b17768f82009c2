// Putting a new library in place and finishing a stopped pass (see the
// header). Every step that moves or deletes acts only on the library folder
// and the two working folders beside it.
#include "app/library_install.h"

#include <cstdio>

#include "platform/env.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_manager.h"
#include "wiki/datasource_new/file_datasource_manager_io.h"
#include "wiki/datasource_new/file_system.h"
#include "wiki/datasource_new/utils.h"

std::unique_ptr<DataSource> UpgradeStoreMaker::create(bool createIfMissing, int32_t type,
                                                      const std::string& path, int32_t flag,
                                                      const std::string& firstText,
                                                      const std::string& secondText) {
  DataSourceFactory factory(env_, createIfMissing);
  factory.setReadPastDamage(readPastDamage_ && (type == DATASOURCE_TYPE_ADVANTAGE ||
                                                type == DATASOURCE_TYPE_ADVANTAGE_IMPORT ||
                                                type == DATASOURCE_TYPE_ADVANTAGE_DEFERRED ||
                                                type == DATASOURCE_TYPE_ADVANTAGE_IMPORT_DEFERRED));
  return factory.create(type, path, flag, firstText, secondText);
}

LibraryInstall::LibraryInstall(platform::Env& env, UpgradeStoreMaker& stores, const std::string& root30)
    : env_(env),
      stores_(stores),
      root30_(root30),
      libraryFolder_(root30 + "\\" + kCollectionName),
      staging_(libraryFolder_ + kStagingSuffix),
      replaced_(libraryFolder_ + kReplacedSuffix) {}

uint32_t LibraryInstall::install(const std::function<uint32_t(DataSource& library)>& check,
                                 std::unique_ptr<DataSource>& registered, Step& failedStep) {
  failedStep = Step::kFlushOrMove;
  if (env_.syncTree(staging_) != platform::OsResult::kOk) {
    discardStaging();
    return fail(UPGRADE_FLUSH_FAILED);
  }
  // The check runs before the library takes its place: a library being
  // replaced is already named in datasource.ini by that place, so whatever
  // lies there is what 3.0 opens, and what the next run keeps when this one
  // is stopped.
  failedStep = Step::kCheck;
  {
    std::unique_ptr<DataSource> written =
        stores_.create(false, DATASOURCE_TYPE_FILE_DEFERRED, staging_, 1, "Default", ".");
    // Still no one else sees the library, and a failure removes it: the
    // store need not look out for other writers at every read.
    if (written) written->claimSoleUse();
    const uint32_t rc = written ? check(*written) : lastErrorCode();
    written.reset();
    if (rc != 0) {
      discardStaging();
      return fail(rc);
    }
  }
  failedStep = Step::kFlushOrMove;

  bool movedAside = false;
  bool movedIn = false;
  // Puts everything back as it was before the moves.
  auto undo = [&]() {
    registered.reset();
    if (movedIn && env_.renameFile(libraryFolder_, staging_) != platform::OsResult::kOk) return;
    if (movedAside) (void)env_.renameFile(replaced_, libraryFolder_);
    discardStaging();
  };

  bool exists = false;
  pathExists(env_, libraryFolder_, exists);
  if (exists) {
    if (env_.renameFile(libraryFolder_, replaced_) != platform::OsResult::kOk) {
      undo();
      return fail(UPGRADE_MOVE_FAILED);
    }
    movedAside = true;
  }
  if (env_.renameFile(staging_, libraryFolder_) != platform::OsResult::kOk) {
    undo();
    return fail(UPGRADE_MOVE_FAILED);
  }
  movedIn = true;
  if (env_.syncTree(root30_) != platform::OsResult::kOk) {
    undo();
    return fail(UPGRADE_FLUSH_FAILED);
  }

  failedStep = Step::kRegister;
  registered = stores_.create(false, DATASOURCE_TYPE_FILE_DEFERRED, libraryFolder_, 1, "Default", ".");
  if (!registered) {
    const uint32_t code = lastErrorCode();
    undo();
    return fail(code);
  }
  // What datasource.ini held before, to put back when the new one cannot be
  // made durable: it must not name a library this call takes away again.
  const std::string iniPath = root30_ + "/" + FileDataSourceManagerIO::kFileName;
  std::string oldIni;
  const bool hadIni = env_.readFile(iniPath, oldIni) == platform::OsResult::kOk;
  const bool hadNoIni = !hadIni && env_.pathKind(iniPath) == platform::EntryKind::kMissing;
  uint32_t saved = 0;
  {
    DataSourceManager manager(env_);
    FileDataSourceManagerIO writer(env_, manager);
    manager.setFolder(root30_);
    manager.addDataSource(kCollectionName, registered.get());
    saved = writer.save();
  }
  if (saved != 0) {
    if (hadIni) {
      (void)env_.writeFile(iniPath, oldIni, true);
    } else if (hadNoIni) {
      (void)env_.removeFile(iniPath);
    }
    undo();
    return fail(saved);
  }
  if (movedAside) discardReplaced();
  return 0;
}

void LibraryInstall::finishInterruptedPass() {
  bool exists = false;
  pathExists(env_, staging_, exists);
  if (exists) discardStaging();
  pathExists(env_, replaced_, exists);
  if (!exists) return;
  bool libraryExists = false;
  pathExists(env_, libraryFolder_, libraryExists);
  // Stopped between the two moves: the old library goes back.
  if (!libraryExists) {
    (void)env_.renameFile(replaced_, libraryFolder_);
    return;
  }
  // Stopped after the new library was in place.
  discardReplaced();
}

void LibraryInstall::discardReplaced() {
  // Only the library's own files go, through its store; anything else the
  // folder holds stays, and the folder with it.
  bool hasLibrary = false;
  pathExists(env_, replaced_ + "/Library.txt", hasLibrary);
  if (hasLibrary) {
    const uint32_t saved = lastErrorCode();
    std::unique_ptr<DataSource> old =
        stores_.create(false, DATASOURCE_TYPE_FILE_DEFERRED, replaced_, 1, "Default", ".");
    if (old) (void)old->getSyncInterface()->destroyStorage();
    setLastErrorCode(saved);
  }
  if (env_.pathKind(replaced_) == platform::EntryKind::kMissing ||
      env_.removeFolder(replaced_) == platform::OsResult::kOk) {
    return;
  }
  // What was not the library's stays, under a name of its own, so that the
  // next replacement finds its place free.
  const platform::LocalTime t = env_.localTime();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string kept = replaced_ + stamp + (attempt == 1 ? "" : "-" + std::to_string(attempt));
    if (env_.pathKind(kept) != platform::EntryKind::kMissing) continue;
    if (env_.renameFile(replaced_, kept) == platform::OsResult::kOk) return;
  }
}

void LibraryInstall::discardStaging() {
  // The staging folder is the tool's own: everything in it goes.
  (void)deleteTree(env_, staging_);
  (void)env_.removeFolder(staging_);
}
