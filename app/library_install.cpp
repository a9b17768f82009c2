// Putting a new library in place and finishing a stopped pass (see the
// header). Every step that moves or deletes acts only on the library folder
// and the working folders beside it, and only on those that carry this
// tool's marker; a link is never followed.
#include "app/library_install.h"

#include <algorithm>

#include "app/text_forms.h"
#include "platform/env.h"
#include "platform/path_rules.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_manager.h"
#include "wiki/datasource_new/datasource_merge_manager.h"
#include "wiki/datasource_new/file_datasource_manager_io.h"
#include "wiki/datasource_new/file_format.h"
#include "wiki/datasource_new/file_names.h"
#include "wiki/datasource_new/file_system.h"
#include "wiki/datasource_new/utils.h"

namespace {

std::string join(const std::string& folder, const std::string& name) {
  return folder + platform::paths::kSeparator + name;
}

}  // namespace

uint32_t UpgradeStoreMaker::open(bool createIfMissing, int32_t type, const std::string& path, int32_t flag,
                                 const std::string& firstText, const std::string& secondText,
                                 std::unique_ptr<DataSource>& out) {
  DataSourceFactory factory(env_, createIfMissing);
  factory.setReadPastDamage(readPastDamage_ &&
                            (type == DATASOURCE_TYPE_ADVANTAGE || type == DATASOURCE_TYPE_ADVANTAGE_IMPORT ||
                             type == DATASOURCE_TYPE_ADVANTAGE_DEFERRED ||
                             type == DATASOURCE_TYPE_ADVANTAGE_IMPORT_DEFERRED));
  return factory.open(type, path, flag, firstText, secondText, out);
}

LibraryInstall::LibraryInstall(platform::Env& env, UpgradeStoreMaker& stores, const std::string& root30)
    : env_(env),
      stores_(stores),
      root30_(root30),
      libraryFolder_(join(root30, kCollectionName)),
      staging_(libraryFolder_ + kStagingSuffix),
      replaced_(libraryFolder_ + kReplacedSuffix),
      newLibrary_(join(staging_, kCollectionName)),
      oldLibrary_(join(replaced_, kCollectionName)) {
  // Unique enough among the runs that ever work on one folder: the second
  // it started and 30 random bits.
  runId_ = std::to_string(env_.nowSeconds()) + "-" + std::to_string(env_.random() * 32768u + env_.random());
}

LibraryInstall::~LibraryInstall() = default;

uint32_t LibraryInstall::lockAt(const std::string& path, std::unique_ptr<platform::FileLock>& held) {
  lockFile_ = path;
  const platform::OsResult r = env_.lockFile(path, held);
  if (r == platform::OsResult::kBusy) return fail(UPGRADE_BUSY);
  if (r != platform::OsResult::kOk) return fail(UPGRADE_LOCK_FAILED);
  return 0;
}

uint32_t LibraryInstall::lock() { return lockAt(join(root30_, kLockName), lock_); }

uint32_t LibraryInstall::lockTables(const std::string& folder20) {
  return lockAt(join(folder20, kLockName), tablesLock_);
}

std::string LibraryInstall::tempFile(const std::string& name) const {
  return runReplacementFileName(join(root30_, name), runId_);
}

bool LibraryInstall::readMarker(const std::string& folder, Marker& out) {
  if (env_.pathKind(folder) != platform::EntryKind::kFolder) return false;
  const std::string path = join(folder, kMarkerName);
  if (env_.pathKind(path) != platform::EntryKind::kFile) return false;
  std::string text;
  if (env_.readFile(path, text) != platform::OsResult::kOk) return false;
  const std::string title = std::string(kMarkerTitle) + "\r\nrun ";
  if (text.compare(0, title.size(), title) != 0) return false;
  const size_t runEnd = text.find("\r\nstate ", title.size());
  if (runEnd == std::string::npos || text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
    return false;
  }
  const size_t stateStart = runEnd + 8;
  if (stateStart > text.size() - 2) return false;
  out.run = text.substr(title.size(), runEnd - title.size());
  out.state = text.substr(stateStart, text.size() - 2 - stateStart);
  return true;
}

bool LibraryInstall::writeMarker(const std::string& folder, const std::string& state) {
  // Written beside and renamed over it: a failure part-way leaves the marker
  // as it was, never one the next run cannot read.
  // The bytes are flushed before the rename; the folder is flushed with
  // the library (install) or is the next run's to look at again. A file
  // beside that cannot be removed after a failure is removed by the
  // folder's own recovery.
  return replaceFile(env_, join(folder, kMarkerName), markerText(runId_, state),
                     Durability{.flushBytes = true, .flushFolder = {}, .readBack = false}) ==
         ReplaceResult::kOk;
}

void LibraryInstall::removeMarker(const std::string& folder) {
  // A marker that cannot be removed only makes the next run look again:
  // what it marks is finished there the same way.
  (void)env_.removeFile(join(folder, kMarkerName));
}

uint32_t LibraryInstall::notOurs(const std::string& path) {
  blocker_ = Failure::atFile(UPGRADE_NOT_OURS, path);
  return fail(UPGRADE_NOT_OURS);
}

uint32_t LibraryInstall::notReplaceable(const std::string& path, const std::string& why) {
  blocker_ = Failure::atFile(UPGRADE_NOT_REPLACEABLE, path, why);
  return fail(UPGRADE_NOT_REPLACEABLE);
}

uint32_t LibraryInstall::checkPlaces() {
  // Nothing is written into the library folder, nor moved, before it is
  // known to be a library (or nothing yet): a link or a folder of the
  // person's in its place is never taken for one.
  const platform::EntryKind library = env_.pathKind(libraryFolder_);
  if (library == platform::EntryKind::kLink) {
    return notReplaceable(libraryFolder_,
                          "it is a symbolic link, which this upgrade tool neither follows nor moves");
  }
  if (library != platform::EntryKind::kMissing && library != platform::EntryKind::kFolder) {
    return notReplaceable(libraryFolder_, "it is not a folder");
  }
  if (library == platform::EntryKind::kFolder) {
    std::vector<platform::FolderEntry> entries;
    if (env_.listFolder(libraryFolder_, entries) != platform::OsResult::kOk) {
      return notReplaceable(libraryFolder_, "it cannot be listed");
    }
    if (!entries.empty() &&
        env_.pathKind(join(libraryFolder_, kLibraryFileName)) != platform::EntryKind::kFile) {
      return notReplaceable(libraryFolder_, std::string("it is no 3.0 library (it holds no ") +
                                                kLibraryFileName + ") and may hold files of your own");
    }
    // The library in place moves there once the new one is whole.
    if (env_.pathKind(replaced_) != platform::EntryKind::kMissing) return notOurs(replaced_);
  }
  if (env_.pathKind(staging_) != platform::EntryKind::kMissing) return notOurs(staging_);
  for (const RootFile& file : kRootFiles) {
    const std::string path = join(root30_, file.name);
    const platform::EntryKind kind = env_.pathKind(path);
    if (kind == platform::EntryKind::kLink) {
      return notReplaceable(path,
                            "it is a symbolic link, which this upgrade tool neither follows nor replaces");
    }
    if (kind != platform::EntryKind::kMissing && kind != platform::EntryKind::kFile) {
      return notReplaceable(path, "it is not a regular file");
    }
  }
  return 0;
}

uint32_t LibraryInstall::makeStaging() {
  const platform::OsResult made = env_.makeFolder(staging_);
  if (made == platform::OsResult::kExists) return notOurs(staging_);
  if (made != platform::OsResult::kOk) return fail(UPGRADE_STAGING_FAILED);
  if (!writeMarker(staging_, kMarkerStaging)) {
    (void)env_.removeFolder(staging_);  // empty again, unless a removal failed: then it stays unmarked
    return fail(UPGRADE_STAGING_FAILED);
  }
  return 0;
}

bool LibraryInstall::removeIfOnlyBegun(const std::string& folder) {
  // A run stopped between making a working folder and writing its marker
  // leaves it empty, or holding no more than a part of the marker: nothing
  // anyone could lose.
  Marker whole;
  if (env_.pathKind(folder) != platform::EntryKind::kFolder || readMarker(folder, whole)) return false;
  std::vector<platform::FolderEntry> entries;
  if (env_.listFolder(folder, entries) != platform::OsResult::kOk) return false;
  const std::string title = kMarkerTitle;
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = join(folder, entry.name);
    std::string text;
    if ((entry.name != kMarkerName && entry.name != replacementFileName(kMarkerName)) ||
        env_.pathKind(path) != platform::EntryKind::kFile ||
        env_.readFile(path, text) != platform::OsResult::kOk ||
        title.compare(0, std::min(title.size(), text.size()), text, 0, std::min(title.size(), text.size())) !=
            0) {
      return false;
    }
  }
  for (const platform::FolderEntry& entry : entries) {
    if (env_.removeFile(join(folder, entry.name)) != platform::OsResult::kOk) return false;
  }
  return env_.removeFolder(folder) == platform::OsResult::kOk;
}

uint32_t LibraryInstall::finishInterruptedPass() {
  // Everything is looked at before anything is changed, but for working
  // folders a stopped run had only begun, which hold nothing.
  removeIfOnlyBegun(staging_);
  removeIfOnlyBegun(replaced_);
  Marker staging, replaced;
  const bool stagingThere = env_.pathKind(staging_) != platform::EntryKind::kMissing;
  const bool replacedThere = env_.pathKind(replaced_) != platform::EntryKind::kMissing;
  if (stagingThere && (!readMarker(staging_, staging) ||
                       (staging.state != kMarkerStaging && staging.state != kMarkerChecked))) {
    return notOurs(staging_);
  }
  if (replacedThere && (!readMarker(replaced_, replaced) || replaced.state != kMarkerReplaced)) {
    return notOurs(replaced_);
  }
  const bool libraryThere = env_.pathKind(libraryFolder_) != platform::EntryKind::kMissing;
  if (stagingThere && staging.state == kMarkerChecked && libraryThere &&
      env_.pathKind(newLibrary_) == platform::EntryKind::kMissing) {
    // A whole library a stopped run moved into place and did not register.
    std::unique_ptr<DataSource> registered;
    if (uint32_t rc = registerLibrary(registered)) {
      registerFailed_ = true;
      return rc;
    }
    finished_.push_back("Registered the library that a stopped conversion had put in place: " +
                        shownPath(libraryFolder_));
  }
  if (stagingThere) removeStaging();
  if (replacedThere) {
    if (!libraryThere) {
      // Stopped between the two moves: the old library goes back.
      if (env_.pathKind(oldLibrary_) != platform::EntryKind::kMissing &&
          env_.renameFile(oldLibrary_, libraryFolder_) != platform::OsResult::kOk) {
        kept_.push_back(replaced_);
      } else {
        removeMarker(replaced_);
        (void)env_.removeFolder(replaced_);  // emptied above; anything that appeared meanwhile stays
      }
    } else {
      // Stopped after the new library was in place.
      discardReplaced();
    }
  }
  for (const RootFile& file : kRootFiles) removeStoppedWrite(file.name, file.heading + std::string("\r\n"));
  listKeptFolders();
  return 0;
}

void LibraryInstall::removeStoppedWrite(const std::string& file, const std::string& heading) {
  // Only the names this tool's runs write under ("<file>.<run id>.new"),
  // and only when they hold what it writes; anything else is not looked at.
  std::vector<platform::FolderEntry> entries;
  (void)env_.listFolder(root30_, entries);  // a root that cannot be listed has nothing to remove
  for (const platform::FolderEntry& entry : entries) {
    std::string run;
    if (!parseRunReplacementFileName(entry.name, file, run)) continue;
    const std::string path = join(root30_, entry.name);
    std::string text;
    if (entry.kind == platform::EntryKind::kFile && env_.pathKind(path) == platform::EntryKind::kFile &&
        env_.readFile(path, text) == platform::OsResult::kOk &&
        text.compare(0, heading.size(), heading) == 0 && env_.removeFile(path) == platform::OsResult::kOk) {
      continue;
    }
    kept_.push_back(path);
  }
}

void LibraryInstall::listKeptFolders() {
  std::vector<platform::FolderEntry> entries;
  // A root that cannot be listed has nothing to name.
  (void)env_.listFolder(root30_, entries);
  const std::string prefix = std::string(kCollectionName) + kReplacedSuffix + "-";
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = join(root30_, entry.name);
    if (entry.name.compare(0, prefix.size(), prefix) != 0) continue;
    if (std::find(kept_.begin(), kept_.end(), path) == kept_.end()) kept_.push_back(path);
  }
}

uint32_t LibraryInstall::registerLibrary(std::unique_ptr<DataSource>& registered) {
  if (uint32_t rc = stores_.open(false, DATASOURCE_TYPE_FILE_DEFERRED, libraryFolder_, 1, kUnusedFirstText,
                                 kSecondFlagOff, registered))
    return rc;
  DataSourceManager manager(env_);
  FileDataSourceManagerIO writer(env_, manager);
  writer.setReplacementFile(tempFile(FileDataSourceManagerIO::kFileName));
  manager.setFolder(root30_);
  manager.addDataSource(kCollectionName, registered.get());
  return writer.save();
}

uint32_t LibraryInstall::install(const std::function<uint32_t(DataSource* library, uint32_t openCode)>& check,
                                 std::unique_ptr<DataSource>& registered, Step& failedStep,
                                 const std::function<uint32_t()>& checkInPlace) {
  failedStep = Step::kFlushOrMove;
  Marker mine;
  if (!readMarker(staging_, mine) || mine.run != runId_ || mine.state != kMarkerStaging)
    return notOurs(staging_);
  if (env_.syncTree(staging_) != platform::OsResult::kOk) {
    failedAt_ = staging_ + " could not be flushed";
    discardStaging();
    return fail(UPGRADE_FLUSH_FAILED);
  }
  if (stopsHere(false)) {
    discardStaging();
    return fail(MERGE_STOPPED);
  }
  // The check runs before the library takes its place: a library being
  // replaced is already named in datasource.ini by that place, so whatever
  // lies there is what 3.0 opens, and what the next run keeps when this one
  // is stopped.
  failedStep = Step::kCheck;
  {
    std::unique_ptr<DataSource> written;
    const uint32_t openCode = stores_.open(false, DATASOURCE_TYPE_FILE_DEFERRED, newLibrary_, 1,
                                           kUnusedFirstText, kSecondFlagOff, written);
    // Still no one else sees the library, and a failure removes it: the
    // store need not look out for other writers at every read.
    if (written) written->claimSoleUse();
    const uint32_t rc = check(written.get(), openCode);
    written.reset();
    if (rc != 0) {
      discardStaging();
      return fail(rc);
    }
  }
  failedStep = Step::kFlushOrMove;
  // The last moment a stop keeps the old library: from here the library
  // that was checked goes into place.
  if (stopsHere(true)) {
    discardStaging();
    return fail(MERGE_STOPPED);
  }
  if (!writeMarker(staging_, kMarkerChecked)) {
    failedAt_ = join(staging_, kMarkerName) + " could not be written";
    discardStaging();
    return fail(UPGRADE_FLUSH_FAILED);
  }
  return moveIntoPlace(registered, failedStep, checkInPlace);
}

uint32_t LibraryInstall::moveIntoPlace(std::unique_ptr<DataSource>& registered, Step& failedStep,
                                       const std::function<uint32_t()>& checkInPlace) {
  bool madeReplaced = false;
  bool movedAside = false;
  bool movedIn = false;
  // Puts everything back as it was before the moves.
  auto undo = [&]() {
    registered.reset();
    if (movedIn && env_.renameFile(libraryFolder_, newLibrary_) != platform::OsResult::kOk) return;
    if (movedAside && env_.renameFile(oldLibrary_, libraryFolder_) != platform::OsResult::kOk) return;
    if (madeReplaced) {
      removeMarker(replaced_);
      (void)env_.removeFolder(replaced_);  // empty again; what cannot go is looked at by the next run
    }
    discardStaging();
  };

  if (env_.pathKind(libraryFolder_) != platform::EntryKind::kMissing) {
    // The folder the old library moves into is marked first, so that the
    // next run knows it for the one this tool made.
    const platform::OsResult made = env_.makeFolder(replaced_);
    if (made == platform::OsResult::kExists) {
      const uint32_t rc = notOurs(replaced_);
      discardStaging();
      return rc;
    }
    madeReplaced = made == platform::OsResult::kOk;
    if (!madeReplaced || !writeMarker(replaced_, kMarkerReplaced) ||
        env_.renameFile(libraryFolder_, oldLibrary_) != platform::OsResult::kOk) {
      failedAt_ = libraryFolder_ + " could not be moved to " + oldLibrary_;
      undo();
      return fail(UPGRADE_MOVE_FAILED);
    }
    movedAside = true;
  }
  // Only the library this run made and checked takes the place.
  Marker mine;
  if (!readMarker(staging_, mine) || mine.run != runId_ || mine.state != kMarkerChecked) {
    const uint32_t rc = notOurs(staging_);
    if (movedAside && env_.renameFile(oldLibrary_, libraryFolder_) == platform::OsResult::kOk) {
      removeMarker(replaced_);
      (void)env_.removeFolder(replaced_);  // as in undo
    }
    return rc;
  }
  if (env_.renameFile(newLibrary_, libraryFolder_) != platform::OsResult::kOk) {
    failedAt_ = newLibrary_ + " could not be moved to " + libraryFolder_;
    undo();
    return fail(UPGRADE_MOVE_FAILED);
  }
  movedIn = true;
  if (env_.syncTree(root30_) != platform::OsResult::kOk) {
    failedAt_ = root30_ + " could not be flushed";
    undo();
    return fail(UPGRADE_FLUSH_FAILED);
  }
  if (checkInPlace) {
    failedStep = Step::kCheck;
    if (uint32_t rc = checkInPlace()) {
      undo();
      return fail(rc);
    }
  }

  failedStep = Step::kRegister;
  // What datasource.ini held before, to put back when the new one cannot be
  // made durable: it must not name a library this call takes away again.
  const std::string iniPath = join(root30_, FileDataSourceManagerIO::kFileName);
  std::string oldIni;
  const bool hadIni = env_.readFile(iniPath, oldIni) == platform::OsResult::kOk;
  const bool hadNoIni = !hadIni && env_.pathKind(iniPath) == platform::EntryKind::kMissing;
  if (uint32_t rc = registerLibrary(registered)) {
    if (registered && hadIni) {
      (void)env_.writeFile(iniPath, oldIni, true);  // the best that can be done; the failure is reported
    } else if (registered && hadNoIni) {
      (void)env_.removeFile(iniPath);  // as above
    }
    undo();
    return fail(rc);
  }
  // Registered: the working folders have done their work.
  removeStaging();
  if (movedAside) discardReplaced();
  return 0;
}

void LibraryInstall::discardStaging() {
  Marker mine;
  if (readMarker(staging_, mine) && mine.run == runId_) removeStaging();
}

void LibraryInstall::removeStaging() {
  // The staging folder is the tool's own: everything in it goes, the marker
  // last, so that a stop part-way leaves it marked for the next run.
  std::vector<platform::FolderEntry> entries;
  if (env_.listFolder(staging_, entries) != platform::OsResult::kOk) return;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.name == kMarkerName) continue;
    const std::string path = join(staging_, entry.name);
    if (entry.kind == platform::EntryKind::kFolder) {
      if (deleteTree(env_, path) != 0 || removeFolder(env_, path) != 0) return;
    } else if (deleteFile(env_, path) != 0) {
      return;
    }
  }
  removeMarker(staging_);
  (void)env_.removeFolder(staging_);  // fails only when something appeared meanwhile: it stays
}

void LibraryInstall::discardReplaced() {
  // Only the library's own files go: the book folders Library.txt names,
  // then the top-level files (kLibraryTopFiles), each after the
  // replacement file beside it, and Library.txt last, so that a stop part-way leaves a list the next run
  // goes on from. Anything else the library held stays.
  const std::string list = join(oldLibrary_, kLibraryFileName);
  std::string bytes;
  LibraryFile library;
  if (env_.pathKind(oldLibrary_) == platform::EntryKind::kFolder &&
      env_.pathKind(list) == platform::EntryKind::kFile &&
      env_.readFile(list, bytes) == platform::OsResult::kOk && decodeLibraryFile(bytes, library) == 0) {
    for (const LibraryBook& book : library.books) {
      const std::string folder = join(oldLibrary_, book.folder);
      const platform::EntryKind kind = env_.pathKind(folder);
      if (kind == platform::EntryKind::kFolder) {
        if (deleteTree(env_, folder) == 0) (void)env_.removeFolder(folder);  // what stays is kept below
      } else if (kind == platform::EntryKind::kLink) {
        (void)env_.removeFile(folder);  // as above
      }
    }
    for (const LibraryTopFile& file : kLibraryTopFiles) {
      const std::string path = join(oldLibrary_, file.name);
      for (const std::string& name : {replacementFileName(path), path}) {
        if (env_.pathKind(name) != platform::EntryKind::kMissing) (void)env_.removeFile(name);  // as above
      }
    }
  }
  if (env_.pathKind(oldLibrary_) == platform::EntryKind::kFolder &&
      env_.removeFolder(oldLibrary_) != platform::OsResult::kOk) {
    keepRest();
  }
  if (env_.pathKind(oldLibrary_) == platform::EntryKind::kMissing) {
    removeMarker(replaced_);
    if (env_.removeFolder(replaced_) == platform::OsResult::kOk) return;
  }
  // Something else stands in the working folder: it stays, named.
  kept_.push_back(replaced_);
}

void LibraryInstall::keepRest() {
  // What was not the library's stays, under a name of its own beside the
  // library, so that the next replacement finds its place free.
  const platform::LocalTime t = env_.localTime();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string kept = keptReplacedFolderName(libraryFolder_, t, attempt);
    if (env_.pathKind(kept) != platform::EntryKind::kMissing) continue;
    if (env_.renameFile(oldLibrary_, kept) == platform::OsResult::kOk) {
      kept_.push_back(kept);
      return;
    }
  }
}
