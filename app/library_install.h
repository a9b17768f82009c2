// Putting a new 3.0 library in place of a user's library, and finishing what
// a stopped pass left beside it: the library is built in a staging folder,
// flushed, checked, moved into place (the old one moved aside first) and
// registered in datasource.ini. Reaches the OS through an Env and the stores
// through an UpgradeStoreMaker, both handed in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "wiki/datasource_new/datasource.h"

namespace platform {
class Env;
}

// Codes of the install's own steps (the stores' codes pass up unchanged).
enum LibraryInstallCode : uint32_t {
  UPGRADE_FLUSH_FAILED = 9110,  // the new library could not be flushed to stable storage
  UPGRADE_MOVE_FAILED = 9111,   // the new library could not be moved into place
};

// How the driver makes its stores. The default goes through a
// DataSourceFactory with the given createIfMissing; tests derive from it to
// hand out stores that fail in chosen ways.
class UpgradeStoreMaker {
 public:
  explicit UpgradeStoreMaker(platform::Env& env) : env_(env) {}
  virtual ~UpgradeStoreMaker() = default;

  // DataSourceFactory(env, createIfMissing).create(type, path, flag,
  // firstText, secondText): a ready source owned by the caller, or null (the
  // failing source has recorded its code as the last error).
  virtual std::unique_ptr<DataSource> create(bool createIfMissing, int32_t type, const std::string& path,
                                             int32_t flag, const std::string& firstText,
                                             const std::string& secondText);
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
  static constexpr const char* kCollectionName = "My Collection";
  // The new library is built beside the final folder under this suffix and
  // moved into place only when it is whole and on stable storage; a library
  // it replaces waits under the second suffix until the new one is
  // registered.
  static constexpr const char* kStagingSuffix = ".upgrading";
  static constexpr const char* kReplacedSuffix = ".replaced";

  // The step of install that failed.
  enum class Step { kFlushOrMove, kCheck, kRegister };

  // root30: the user's 3.0 folder, absolute. env and stores outlive this.
  LibraryInstall(platform::Env& env, UpgradeStoreMaker& stores, const std::string& root30);

  const std::string& libraryFolder() const { return libraryFolder_; }
  const std::string& stagingFolder() const { return staging_; }
  const std::string& replacedFolder() const { return replaced_; }

  // Flushes the finished library in the staging folder to stable storage,
  // runs check on it opened afresh there (a code other than 0 stops the
  // install), puts it in place of the library folder and registers it in
  // root30's datasource.ini. On success registered holds the library opened
  // where it now lies. On failure the library folder and datasource.ini are
  // as they were, the staging folder is gone, and failedStep tells which
  // step failed.
  uint32_t install(const std::function<uint32_t(DataSource& library)>& check,
                   std::unique_ptr<DataSource>& registered, Step& failedStep);
  // Finishes what a pass that was stopped left beside the library folder: a
  // staging folder is removed; a replaced library goes back in place when
  // the library folder is missing, and is deleted when a newer one stands.
  void finishInterruptedPass();
  // Removes the staging folder with everything in it.
  void discardStaging();

 private:
  // Deletes the files of the replaced library and its folder; anything else
  // the folder held stays, in the folder renamed to
  // "<replaced>-YYYYMMDD-HHMMSS".
  void discardReplaced();

  platform::Env& env_;
  UpgradeStoreMaker& stores_;
  std::string root30_;
  std::string libraryFolder_;
  std::string staging_;
  std::string replaced_;
};
