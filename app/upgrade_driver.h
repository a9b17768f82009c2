// The upgrade flow: for one Palm desktop user at a time, open the 2.0 data,
// create a fresh 3.0 library "My Collection", check and repair the 2.0 data,
// copy everything with the merge engine's overwriteMerge, mark the copied
// books new, register the library in datasource.ini and report the outcome in
// message boxes; repeat while several Palm users exist and the person wants.
// Reaches the OS through an Env, the Palm users through a PalmUserDirectory
// and the person through a UserInterface, all handed in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wiki/datasource_new/datasource.h"

namespace platform {
class Env;
class PalmUserDirectory;
class UserInterface;
}  // namespace platform

// How the driver makes its two stores. The default goes through a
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

 protected:
  platform::Env& env_;
};

// How one pass of the run ended.
enum class PassEnd {
  kCancelled,          // Cancel in the user-choice dialog: the run ends, no box
  kReadFailed,         // M1
  kCreateFailed,       // M2
  kCountFailed,        // M3
  kOverwriteDeclined,  // No in M4
  kEncrypted,          // M5
  kCopyFailed,         // M6
  kFinishedMore,       // M7: success with several Palm users
  kFinished,           // M8: success with at most one Palm user
};

// True for the ends reported by an error box (M1, M2, M3, M5, M6).
bool isErrorEnd(PassEnd end);

// What a successful pass put into the new library (its live books and their
// live pages; bytes are the page texts' bytes).
struct ConversionSummary {
  uint32_t books = 0;
  uint32_t pages = 0;
  uint64_t bytes = 0;
  std::string libraryFolder;
};
// "Converted 2 books, 7 pages (1234 bytes) into <library folder>", the
// folder written with "/" as its only separator.
std::string summaryLine(const ConversionSummary& summary);

class UpgradeDriver {
 public:
  static constexpr const char* kCollectionName = "My Collection";

  // Everything handed in outlives the driver. stores: null for the factory.
  UpgradeDriver(platform::Env& env, platform::PalmUserDirectory& users, platform::UserInterface& ui,
                UpgradeStoreMaker* stores = nullptr);

  // Runs passes until one ends with done set (at most one Palm user, No in
  // the "Finished current user" box, or the "Finished" box), or the person
  // cancels the user choice.
  void run();

  // The ends of the passes of the last run, in order.
  const std::vector<PassEnd>& passEnds() const { return passEnds_; }
  // True when a pass of the last run ended with an error box.
  bool anyErrorBox() const;

  // The address that ends the messages asking the person to get help.
  static const char* supportEmail();

 private:
  // One pass for the named user; sets done as the pass's end decides.
  PassEnd runPass(const std::string& userName, bool& done);
  // Counts the live books and pages of the new library.
  ConversionSummary summarise(DataSource& target, const std::string& libraryFolder);

  platform::Env& env_;
  platform::PalmUserDirectory& users_;
  platform::UserInterface& ui_;
  UpgradeStoreMaker defaultStores_;
  UpgradeStoreMaker& stores_;
  std::vector<PassEnd> passEnds_;
};
