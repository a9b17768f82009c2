// The upgrade flow: for one Palm desktop user at a time, open the 2.0 data,
// create a fresh 3.0 library "My Collection", check and repair the 2.0 data,
// copy everything with the merge engine's overwriteMerge, mark the copied
// books new, register the library in datasource.ini and report the outcome in
// message boxes; repeat while several Palm users exist and the person wants.
// Reaches the OS through an Env, the Palm users through a PalmUserDirectory
// and the person through a UserInterface, all handed in; the 3.0 root comes
// from the DataLocations it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/conversion_summary.h"
#include "app/library_install.h"
#include "app/upgrade_messages.h"
#include "app/upgrade_options.h"
#include "wiki/datasource_new/data_locations.h"
#include "wiki/datasource_new/datasource.h"

namespace platform {
class Env;
class PalmUserDirectory;
class UserInterface;
}  // namespace platform
class PageMapRewriter;

// Every code a pass can end with, with its meaning, is in
// platform/result_codes.h (and, with what to do, in docs/result-codes.md).

// How one pass of the run ended.
enum class PassEnd {
  kCancelled,          // Cancel in the user-choice dialog: the run ends, no box
  kNameUnusable,       // the Palm user's name cannot be the name of a folder, or their folder is a link
  kReadFailed,         // "Could not read data": the 2.0 data cannot be opened, or a book of it read
  kIndexWriteFailed,   // "Could not write data": the 2.0 store can make no index file in the 2.0 folder
  kCreateFailed,       // "Could not create new data": the 3.0 library cannot be made
  kCountFailed,        // "Could not create new data": the books already there cannot be counted
  kOverwriteDeclined,  // No to "Data already exists"
  kStopped,            // the person asked to stop during the conversion: ends as No to "Data already exists"
  kEncrypted,          // "Encrypted Book Found!"
  kBackupFailed,       // the 2.0 tables could not be backed up
  kRepairFailed,       // a repaired page map could not be written
  kCopyFailed,         // "Could not write data": the copy, or putting the new library in place, failed
  kVerifyFailed,       // the new library, read back, differs from the 2.0 data
  kRegisterFailed,     // datasource.ini could not be written
  kBusy,               // another run works on the same 3.0 user folder: nothing touched
  kNotOurs,            // something the tool did not make has a working folder's name: nothing touched
  kFinishedMore,       // "Finished current user": success with several Palm users
  kFinished,           // "Finished": success with at most one Palm user
};

// True for the ends reported by an error box.
bool isErrorEnd(PassEnd end);

class UpgradeDriver {
 public:
  // Everything handed in by reference outlives the driver. locations: where
  // the 3.0 root is (the driver keeps a copy and sets its current user name
  // in each pass). stores: null for the factory. Of options the driver uses
  // backup, salvage and offerSalvage; the rest is the front end's.
  UpgradeDriver(platform::Env& env, platform::PalmUserDirectory& users, platform::UserInterface& ui,
                const DataLocations& locations, UpgradeStoreMaker* stores = nullptr,
                UpgradeOptions options = UpgradeOptions());

  // Runs passes until one ends with done set (at most one Palm user, No in
  // the "Finished current user" box, or the "Finished" box), or the person
  // cancels the user choice.
  void run();

  // The ends of the passes of the last run, in order.
  const std::vector<PassEnd>& passEnds() const { return passEnds_; }
  // True when a pass of the last run ended with an error box.
  bool anyErrorBox() const;
  // True when a pass of the last run finished but damage left a page or a
  // book out or cut short (only with salvage).
  bool lostToDamage() const { return lostToDamage_; }
  // True when a pass of the last run finished (or was stopped) but its
  // report could not be written or read back whole; the library stays
  // registered.
  bool reportFailed() const { return reportFailed_; }
  // The locations as the last pass left them (its user's name set).
  const DataLocations& locations() const { return locations_; }

  // The address that ends the messages asking the person to get help.
  static const char* supportEmail();

 private:
  struct Pass;  // what the steps of one pass share (upgrade_driver.cpp)
  // How a step ended: the pass goes on (ended false), or it ends with end;
  // text is the box's (for an error end also the report's failure).
  struct StepEnd {
    bool ended = false;
    PassEnd end = PassEnd::kCancelled;
    std::string text;
  };
  using PassStep = StepEnd (UpgradeDriver::*)(Pass& pass);

  // What a box about 2.0 data that could not be read adds (see
  // UpgradeOptions::offerSalvage); empty when nothing.
  std::string salvageHint() const;
  // One pass for the named user: its steps in order, until one ends it;
  // sets done as the pass's end decides.
  PassEnd runPass(const std::string& userName, bool& done);
  // The steps of a pass (upgrade_driver.cpp says what each does).
  StepEnd takeUserFolder(Pass& pass);
  StepEnd takeWorkingFolders(Pass& pass);
  StepEnd openData20(Pass& pass);
  StepEnd lookAtLibraryInPlace(Pass& pass);
  StepEnd makeNewLibrary(Pass& pass);
  StepEnd makePlan(Pass& pass);
  StepEnd checkEncryption(Pass& pass);
  StepEnd checkRepairWrites(Pass& pass);
  StepEnd beginReport(Pass& pass);
  StepEnd backUp(Pass& pass);
  StepEnd copy(Pass& pass);
  StepEnd repairFailed(Pass& pass, const PageMapRewriter& rewriter, uint32_t rc);
  StepEnd finishLibrary(Pass& pass);
  StepEnd verifyAndInstall(Pass& pass);
  StepEnd countConverted(Pass& pass);
  // Ends every pass, in one order: releases the stores and removes the
  // half-made library, writes the report (where the table of ends says),
  // closes the progress window and shows the summary and the box.
  PassEnd endPass(Pass& pass, const StepEnd& how, bool& done);
  // Writes the pass's report with failure (empty: none); true when written.
  // The last error stays as it was.
  bool writePassReport(Pass& pass, const std::string& failure);
  void closeProgress(Pass& pass);

  platform::Env& env_;
  platform::PalmUserDirectory& users_;
  platform::UserInterface& ui_;
  DataLocations locations_;
  UpgradeStoreMaker defaultStores_;
  UpgradeStoreMaker& stores_;
  UpgradeOptions options_;
  std::vector<PassEnd> passEnds_;
  bool lostToDamage_ = false;
  bool reportFailed_ = false;
};
