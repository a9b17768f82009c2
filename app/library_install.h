// Putting a new 3.0 library in place of a user's library, and finishing what
// a stopped pass left beside it: the library is built in a staging folder,
// flushed, checked, moved into place (the old one moved aside first) and
// registered in datasource.ini. One pass at a time per 3.0 user folder (an
// OS lock), and only working folders that carry this tool's marker are ever
// moved or removed.
//
// The working folders, beside the library folder "<root30>/My Collection":
//   "My Collection.upgrading/"  the marker, and "My Collection/": the new
//                               library while it is built and checked
//   "My Collection.replaced/"   the marker, and "My Collection/": the old
//                               library, moved aside until the new one is
//                               registered
// The marker is written first, before anything else goes into the folder. Reaches the OS through an Env and
// the stores through an UpgradeStoreMaker, both handed in.
//
// The marker, "upgrade-run.txt" inside a working folder (its names and
// lines are file_names.h's), CR LF lines:
//   tessary-upgrade working folder
//   run <id of the run that made it>
//   state <staging | checked | replaced>
// "staging": the library is being built; "checked": it is whole, on stable
// storage and verified, to be moved into place and registered (a "checked"
// staging folder without its library means that the library was moved into
// place: the next run registers it); "replaced": the folder holds (or is
// about to hold) the old library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/failure.h"
#include "platform/result_codes.h"
#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/file_names.h"

namespace platform {
class Env;
class FileLock;
}  // namespace platform

// The install's own codes (9110, 9111, 9120-9124) are in
// platform/result_codes.h; the stores' codes pass up unchanged.

// How the driver makes its stores. The default goes through a
// DataSourceFactory with the given createIfMissing; tests derive from it to
// hand out stores that fail in chosen ways.
class UpgradeStoreMaker {
 public:
  explicit UpgradeStoreMaker(platform::Env& env) : env_(env) {}
  virtual ~UpgradeStoreMaker() = default;

  // DataSourceFactory(env, createIfMissing).open(type, path, flag,
  // firstText, secondText, out): 0 with out a ready source owned by the
  // caller, or the code that stopped it with out null.
  [[nodiscard]] virtual uint32_t open(bool createIfMissing, int32_t type, const std::string& path,
                                      int32_t flag, const std::string& firstText,
                                      const std::string& secondText, std::unique_ptr<DataSource>& out);
  // The 2.0 stores made from now on read past damage
  // (DataSource::readPastDamage); the others are made as before.
  void setReadPastDamage(bool on) { readPastDamage_ = on; }

 protected:
  platform::Env& env_;
  bool readPastDamage_ = false;
};

// The library folder "<root30>/My Collection" of one 3.0 user folder and the
// working folders beside it.
class LibraryInstall {
 public:
  static constexpr const char* kCollectionName = ::kCollectionName;
  // The new library is built beside the final folder under this suffix and
  // moved into place only when it is whole and on stable storage; a library
  // it replaces waits under the second suffix until the new one is
  // registered.
  static constexpr const char* kStagingSuffix = ::kStagingSuffix;
  static constexpr const char* kReplacedSuffix = ::kReplacedSuffix;

  // The step of install that failed.
  enum class Step { kFlushOrMove, kCheck, kRegister };

  static constexpr const char* kMarkerName = kMarkerFileName;
  // Beside datasource.ini; it stays when the lock goes.
  static constexpr const char* kLockName = kLockFileName;

  // root30: the user's 3.0 folder, absolute. env and stores outlive this.
  // The run's id (for the markers) is drawn from the clock and the random
  // sequence.
  LibraryInstall(platform::Env& env, UpgradeStoreMaker& stores, const std::string& root30);
  ~LibraryInstall();

  const std::string& libraryFolder() const { return libraryFolder_; }
  // The working folders, and the libraries inside them.
  const std::string& stagingFolder() const { return staging_; }
  const std::string& newLibraryFolder() const { return newLibrary_; }
  const std::string& replacedFolder() const { return replaced_; }
  const std::string& oldLibraryFolder() const { return oldLibrary_; }

  // Takes the lock of the user's 3.0 folder (which must exist) for as long
  // as this object lives. 0; UPGRADE_BUSY when another run holds it;
  // UPGRADE_LOCK_FAILED when the lock file cannot be made or locked
  // (lockFile() names it).
  [[nodiscard]] uint32_t lock();
  // Takes the lock of the 2.0 folder (kLockName inside it, which must be a
  // folder) as well, for as long as this object lives: everything that
  // changes the 2.0 folder holds it. Codes as lock().
  [[nodiscard]] uint32_t lockTables(const std::string& folder20);
  // The lock file the last lock() or lockTables() asked for.
  const std::string& lockFile() const { return lockFile_; }
  // The id of this run, which its markers and its files beside others' name.
  const std::string& runId() const { return runId_; }
  // The path this run writes the file name of root30 under before renaming
  // it over the file: "<root30>/<name>.<run id>.new", a name no other run
  // and no person's file has (a file found there is never written).
  std::string tempFile(const std::string& name) const;

  // With the lock held: finishes what a stopped pass left. First every
  // working name is looked at, and something there without this tool's
  // marker (a link, a file, a folder the person made) stops it with
  // UPGRADE_NOT_OURS and blocker() naming it, before anything changes. Then
  // a marked staging folder is removed; a library left "checked" in place
  // is registered (a failure returns the code of the registration, with
  // registerFailed() true); a replaced library goes back in place when the
  // library folder is missing, and is deleted when a newer one stands;
  // replacement files of datasource.ini and the report that a stopped
  // write left are removed when they hold what this tool writes. What
  // stays is listed in kept(), what was finished in finished().
  [[nodiscard]] uint32_t finishInterruptedPass();

  // With the lock held, after finishInterruptedPass and before anything is
  // made: whether everything the run will replace can be replaced. The
  // library folder must be missing, an empty folder, or a folder (not a
  // link) holding Library.txt as a regular file; datasource.ini and the
  // report missing or regular files; no working folder left standing (a
  // replaced one only matters when there is a library to move aside).
  // 0, or UPGRADE_NOT_REPLACEABLE / UPGRADE_NOT_OURS with blocker() naming
  // the path and saying what it is. Changes nothing.
  [[nodiscard]] uint32_t checkPlaces();

  // Makes the staging folder and writes its marker first. 0, or
  // UPGRADE_NOT_OURS when something stands there (blocker() names it), or
  // UPGRADE_STAGING_FAILED.
  [[nodiscard]] uint32_t makeStaging();

  // Flushes the finished library in the staging folder to stable storage,
  // runs check on it opened afresh there (null when it cannot be opened,
  // with openCode the store's code, else 0; a code other than 0 stops the
  // install), puts it in place of the library folder and registers it in
  // root30's datasource.ini. Only the staging folder this run made (its
  // marker names this run) is moved. On success registered holds the
  // library opened where it now lies. On failure the library folder and
  // datasource.ini are as they were, the staging folder is gone (unless it
  // was not this run's), and failedStep tells which step failed.
  // checkInPlace, when given, runs once the library is in place and before
  // it is registered (another program may have written into it since the
  // check): a code other than 0 fails the check, and the library goes back
  // as a failed check leaves it.
  [[nodiscard]] uint32_t install(const std::function<uint32_t(DataSource* library, uint32_t openCode)>& check,
                                 std::unique_ptr<DataSource>& registered, Step& failedStep,
                                 const std::function<uint32_t()>& checkInPlace = nullptr);

  // Removes the staging folder with everything in it, when its marker
  // names this run.
  void discardStaging();

  // Asked after the flush and after the check (last false), and once more
  // just before the library moves into place (last true; from then on the
  // install is no longer stopped): true stops the install as a failure with
  // MERGE_STOPPED, the staging folder removed. Unset: never.
  void setStopCheck(std::function<bool(bool last)> stopRequested) {
    stopRequested_ = std::move(stopRequested);
  }

  // What stopped finishInterruptedPass, checkPlaces, makeStaging or install
  // with UPGRADE_NOT_OURS or UPGRADE_NOT_REPLACEABLE: that code, file the
  // path and what what it is (empty for a working folder's name); code 0
  // when nothing did.
  const Failure& blocker() const { return blocker_; }
  // What failed when install ended with UPGRADE_FLUSH_FAILED or
  // UPGRADE_MOVE_FAILED: "<path> could not be flushed", "<from> could not
  // be moved to <to>" or "<file> could not be written"; else empty.
  const std::string& failedAt() const { return failedAt_; }
  bool registerFailed() const { return registerFailed_; }
  // Paths this tool's recovery found and left where they are: things it
  // did not make, and whatever of a replaced library was not the library's.
  const std::vector<std::string>& kept() const { return kept_; }
  // Adds a path found and left as it is outside the working folders (a
  // stopped backup that cannot be told for this tool's), named with kept().
  void noteKept(const std::string& path) { kept_.push_back(path); }
  // What finishInterruptedPass finished of a stopped pass, one sentence each.
  const std::vector<std::string>& finished() const { return finished_; }

 private:
  struct Marker {
    std::string run;
    std::string state;
  };
  // True when folder is a folder (not a link) holding a marker; out holds it.
  bool readMarker(const std::string& folder, Marker& out);
  bool writeMarker(const std::string& folder, const std::string& state);
  void removeMarker(const std::string& folder);
  // Removes a working folder that holds nothing but (a part of) a marker,
  // as a run stopped before its marker was whole leaves it. True when it
  // was removed.
  bool removeIfOnlyBegun(const std::string& folder);
  // UPGRADE_NOT_OURS with blocker_ naming path.
  [[nodiscard]] uint32_t notOurs(const std::string& path);
  // UPGRADE_NOT_REPLACEABLE with blocker_ naming path and why.
  [[nodiscard]] uint32_t notReplaceable(const std::string& path, const std::string& why);
  // Takes the lock on path into held.
  [[nodiscard]] uint32_t lockAt(const std::string& path, std::unique_ptr<platform::FileLock>& held);
  // A stop asked for before the library moves into place (see setStopCheck).
  bool stopsHere(bool last) const { return stopRequested_ && stopRequested_(last); }
  // Registers the library folder in datasource.ini; registered is the
  // library opened there.
  [[nodiscard]] uint32_t registerLibrary(std::unique_ptr<DataSource>& registered);
  // The moves and the registration of install, once the library is checked.
  [[nodiscard]] uint32_t moveIntoPlace(std::unique_ptr<DataSource>& registered, Step& failedStep,
                                       const std::function<uint32_t()>& checkInPlace);
  // Removes the staging folder (which carries a marker).
  void removeStaging();
  // Deletes the files of the old library and its working folder; anything
  // else the library held stays, in its folder moved to
  // "<library>.replaced-YYYYMMDD-HHMMSS" (listed in kept()).
  void discardReplaced();
  // Moves what is left of the old library to "<library>.replaced-<stamp>"
  // beside it (listed in kept()).
  void keepRest();
  // Removes the files "<file>.<run id>.new" of root30 that begin with
  // heading (a run's write of file was stopped); lists any other file of
  // such a name as kept. Other names are not looked at.
  void removeStoppedWrite(const std::string& file, const std::string& heading);
  // Lists folders kept by earlier runs ("<replaced>-...") in kept().
  void listKeptFolders();

  platform::Env& env_;
  UpgradeStoreMaker& stores_;
  std::string root30_;
  std::string libraryFolder_;
  std::string staging_;
  std::string replaced_;
  std::string newLibrary_;
  std::string oldLibrary_;
  std::string runId_;
  std::unique_ptr<platform::FileLock> lock_;
  std::unique_ptr<platform::FileLock> tablesLock_;
  std::string lockFile_;
  std::function<bool(bool)> stopRequested_;
  Failure blocker_;
  std::string failedAt_;  // see failedAt
  bool registerFailed_ = false;
  std::vector<std::string> kept_;
  std::vector<std::string> finished_;
};
