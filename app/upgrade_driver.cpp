// The upgrade driver (see the header). A pass is a list of steps (runPass);
// the first that ends the pass says how (its PassEnd and the box's text),
// and one routine (endPass) ends every pass in the same order, by the table
// of ends (kEndsShown). Only the ends decide whether the run goes on. The
// words of the messages are upgrade_messages.h's, the copy's observers
// copy_progress.h's and the summary line conversion_summary.h's.
#include "app/upgrade_driver.h"

#include <memory>
#include <utility>

#include "app/conversion_plan.h"
#include "app/copy_progress.h"
#include "app/failure.h"
#include "app/table_backup.h"
#include "app/text_forms.h"
#include "app/upgrade_checks.h"
#include "app/upgrade_dialogs.h"
#include "app/upgrade_report.h"
#include "app/upgrade_verification.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"
#include "platform/result_codes.h"
#include "platform/user_interface.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/data_locations.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_manager.h"
#include "wiki/datasource_new/datasource_merge_manager.h"
#include "wiki/datasource_new/file_datasource_manager_io.h"
#include "wiki/datasource_new/file_system.h"
#include "wiki/datasource_new/utils.h"

#ifndef TESSARY_SUPPORT_EMAIL
#error "TESSARY_SUPPORT_EMAIL must be set by the build"
#endif
#ifndef TESSARY_VERSION
#error "TESSARY_VERSION must be set by the build"
#endif

using platform::kIdNo;
using platform::kMbIconError;
using platform::kMbIconExclamation;
using platform::kMbIconQuestion;
using platform::kMbSystemModal;
using platform::kMbYesNo;

namespace {

// Flags of the boxes (which end shows which: kEndsShown below): error,
// question (the Yes/No of "Data already exists" and "Finished current
// user"), exclamation.
constexpr uint32_t kErrorBox = kMbIconError | kMbSystemModal;                   // 0x1010
constexpr uint32_t kQuestionBox = kMbYesNo | kMbIconQuestion | kMbSystemModal;  // 0x1024
constexpr uint32_t kExclamationBox = kMbIconExclamation | kMbSystemModal;       // 0x1030

// The end for a 2.0 folder that could not be read, or (an index file) written.
PassEnd sourceProblemEnd(uint32_t code) {
  return isIndexWriteFailure(code) ? PassEnd::kIndexWriteFailed : PassEnd::kReadFailed;
}

// Puts a book's tables back from the backup after a write of its repair
// failed or read back wrong, and says so: the words go after the place in
// the error box. put is set when the tables are back as they were.
std::string putBackBook(platform::Env& env, const std::string& folder20, const std::string& backupFolder,
                        const std::string& book, bool& put) {
  put = false;
  const std::string tables =
      shownPath(folder20 + "/" + book + ".dbf") + " and " + shownPath(folder20 + "/" + book + ".dbt");
  if (backupFolder.empty()) return "; its tables " + tables + " may be damaged: no backup was made";
  if (uint32_t rc = restoreBookTables(env, folder20, backupFolder, book)) {
    return "; its tables " + tables + " could not be put back from the backup in " + shownPath(backupFolder) +
           " (Error:" + std::to_string(rc) + ") and may be damaged";
  }
  put = true;
  return "; its tables were put back from the backup in " + shownPath(backupFolder);
}

// What each end of a pass shows and writes, in the order of PassEnd. A pass
// that ends before anything was changed (the 2.0 data, its backup, the
// library) writes no report: the report from the last conversion still
// describes the library in place. From the repair of the page maps on,
// every end writes it, saying what failed. The copy's failure comes up while
// the progress window still shows how far the copy got; every other box
// comes up once the window is closed.
struct EndShown {
  PassEnd end;
  const char* title;  // the box's; null: no box
  uint32_t flags;     // the box's buttons and icon
  bool error;         // an error box (the run's exit says so)
  bool report;        // the pass's report is written, once the pass has begun one
  bool summary;       // a summary line comes before the box (or instead of one)
  bool overProgress;  // the box comes up over the progress window, closed after it
};
// clang-format off
constexpr EndShown kEndsShown[] = {
    // end                        title                 flags            error  report summary over
    {PassEnd::kCancelled,         nullptr,              0,               false, false, false, false},
    {PassEnd::kNameUnusable,      kCouldNotCreateTitle, kErrorBox,       true,  false, false, false},
    {PassEnd::kReadFailed,        kCouldNotReadTitle,   kErrorBox,       true,  false, false, false},
    {PassEnd::kIndexWriteFailed,  kCouldNotWriteTitle,  kExclamationBox, true,  false, false, false},
    {PassEnd::kCreateFailed,      kCouldNotCreateTitle, kErrorBox,       true,  false, false, false},
    {PassEnd::kCountFailed,       kCouldNotCreateTitle, kErrorBox,       true,  false, false, false},
    {PassEnd::kOverwriteDeclined, nullptr,              0,               false, false, false, false},
    {PassEnd::kStopped,           nullptr,              0,               false, true,  true,  false},
    {PassEnd::kEncrypted,         kEncryptedTitle,      kErrorBox,       true,  false, false, false},
    {PassEnd::kBackupFailed,      kCouldNotWriteTitle,  kExclamationBox, true,  false, false, false},
    {PassEnd::kRepairFailed,      kCouldNotWriteTitle,  kExclamationBox, true,  true,  false, false},
    {PassEnd::kCopyFailed,        kCouldNotWriteTitle,  kExclamationBox, true,  true,  false, true},
    {PassEnd::kVerifyFailed,      kCouldNotWriteTitle,  kExclamationBox, true,  true,  false, false},
    {PassEnd::kRegisterFailed,    kCouldNotWriteTitle,  kExclamationBox, true,  true,  false, false},
    {PassEnd::kBusy,              kBusyTitle,           kErrorBox,       true,  false, false, false},
    {PassEnd::kNotOurs,           kCouldNotWriteTitle,  kExclamationBox, true,  false, false, false},
    {PassEnd::kFinishedMore,      kFinishedUserTitle,   kQuestionBox,    false, true,  true,  false},
    {PassEnd::kFinished,          kFinishedTitle,       kExclamationBox, false, true,  true,  false},
};
// clang-format on
constexpr bool inOrderOfPassEnd() {
  for (size_t i = 0; i < sizeof kEndsShown / sizeof kEndsShown[0]; ++i) {
    if (static_cast<size_t>(kEndsShown[i].end) != i) return false;
  }
  return static_cast<size_t>(PassEnd::kFinished) + 1 == sizeof kEndsShown / sizeof kEndsShown[0];
}
static_assert(inOrderOfPassEnd(), "one row per PassEnd, in its order");
// A box's title says what kind of box it is: every box of one title has the
// same icon and buttons.
constexpr bool sameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
constexpr bool oneFlagsPerTitle() {
  for (const EndShown& one : kEndsShown) {
    for (const EndShown& other : kEndsShown) {
      if (sameText(one.title, other.title) && one.flags != other.flags) return false;
    }
  }
  return true;
}
static_assert(oneFlagsPerTitle(), "the boxes of one title have one set of flags");

const EndShown& shownAt(PassEnd end) { return kEndsShown[static_cast<size_t>(end)]; }

}  // namespace

bool isErrorEnd(PassEnd end) { return shownAt(end).error; }

const char* UpgradeDriver::supportEmail() { return TESSARY_SUPPORT_EMAIL; }

std::string UpgradeDriver::salvageHint() const {
  if (!options_.offerSalvage || options_.salvage) return std::string();
  return " With --salvage the upgrade converts what can be read and lists what cannot.";
}

UpgradeDriver::UpgradeDriver(platform::Env& env, platform::PalmUserDirectory& users,
                             platform::UserInterface& ui, const DataLocations& locations,
                             UpgradeStoreMaker* stores, UpgradeOptions options)
    : env_(env),
      users_(users),
      ui_(ui),
      locations_(locations),
      defaultStores_(env),
      stores_(stores != nullptr ? *stores : defaultStores_),
      options_(options) {
  stores_.setReadPastDamage(options_.salvage);
}

bool UpgradeDriver::anyErrorBox() const {
  for (PassEnd end : passEnds_) {
    if (isErrorEnd(end)) return true;
  }
  return false;
}

void UpgradeDriver::run() {
  passEnds_.clear();
  lostToDamage_ = false;
  reportFailed_ = false;
  bool done = false;
  std::string userName;
  while (!done) {
    if (users_.PalmUserCount() < 2) done = true;
    if (!chooseUser(users_, ui_, userName)) {
      passEnds_.push_back(PassEnd::kCancelled);
      return;
    }
    passEnds_.push_back(runPass(userName, done));
    // A request to stop that outlives its pass (Ctrl-C in a terminal, Yes
    // when the program's window is closed) ends the run.
    if (passEnds_.back() == PassEnd::kStopped && ui_.stopRequested()) return;
  }
}

// ---- One pass ---------------------------------------------------------------

// What the steps of one pass share. drop() releases the stores in the order
// they need (the new library's before the 2.0 store it was copied from),
// then removes the half-made library.
struct UpgradeDriver::Pass {
  explicit Pass(const std::string& name) : userName(name) {}

  void drop() {
    target.reset();
    recorded.reset();
    source.reset();
    registered.reset();
    if (stagingMade) install->discardStaging();
    stagingMade = false;
  }

  std::string userName;
  std::string folder20;
  std::string root30;  // the user's 3.0 folder, absolute
  std::string libraryFolder;
  // Holds the lock of the user's 3.0 folder until the pass ends.
  std::unique_ptr<LibraryInstall> install;
  bool progressShown = false;
  std::unique_ptr<DataSource> source;  // the 2.0 data
  // What the store means each file of the library to hold, for the check;
  // it outlives the store.
  WrittenFiles written;
  std::unique_ptr<DataSource> target;  // the new library, in the staging folder
  // The staging folder was asked for and is not yet handed to the install.
  bool stagingMade = false;
  std::string backupFolder;  // empty when no backup was made
  // The copy reads the 2.0 data through a recorder, which keeps what it
  // read of each page for the check of the library afterwards.
  std::unique_ptr<RecordingSource> recorded;
  std::unique_ptr<DataSource> registered;  // the library in place, once installed
  bool reportBegun = false;                // from the plan of the repairs on
  ConversionPlan plan;                     // what the pass does, from makePlan on
  UpgradeReport report;                    // renders plan
  std::string reportFile;
  std::string reportProblem;  // the file and what failed, when the report was not written
  ConversionSummary summary;  // of a pass that finished
};

PassEnd UpgradeDriver::runPass(const std::string& userName, bool& done) {
  static constexpr PassStep kSteps[] = {
      &UpgradeDriver::takeUserFolder,        // lock the user's 3.0 folder, finish a stopped pass
      &UpgradeDriver::openData20,            // the progress window, the 2.0 store
      &UpgradeDriver::lookAtLibraryInPlace,  // count its books, ask before replacing them
      &UpgradeDriver::makeNewLibrary,        // the store of the new library, in the staging folder
      &UpgradeDriver::makePlan,              // read every book: map repairs, pages left out
      &UpgradeDriver::checkEncryption,       // no encrypted book
      &UpgradeDriver::checkRepairWrites,     // every repaired map can be written
      &UpgradeDriver::beginReport,           // from here the report is written however the pass ends
      &UpgradeDriver::backUp,                // copy the 2.0 tables aside
      &UpgradeDriver::copy,                  // each book's map repaired and read back, the book copied
      &UpgradeDriver::finishLibrary,         // books marked new, the library on disk
      &UpgradeDriver::verifyAndInstall,      // flush, check, move into place, register
      &UpgradeDriver::countConverted,        // the summary
  };
  Pass pass(userName);
  StepEnd how;
  for (PassStep step : kSteps) {
    how = (this->*step)(pass);
    if (how.ended) break;
  }
  return endPass(pass, how, done);
}

// The name becomes a folder of the 3.0 root: one that cannot be a folder
// name is refused before anything is made or opened. Then the user's 3.0
// folder is made and locked, and what a stopped pass left there finished.
UpgradeDriver::StepEnd UpgradeDriver::takeUserFolder(Pass& pass) {
  // Without a Palm user folder there is no 2.0 data: said so before the 3.0
  // folders are made or locked (the nameless user's would be the 3.0 root
  // itself).
  if (users_.PalmUserFolder(pass.userName).empty()) {
    const std::string why =
        users_.PalmUserCount() == 0
            ? "no Palm user was found, so there is no 2.0 data to convert. Please check that the Palm "
              "Desktop software lists your user, then run the upgrade again"
            : "the Palm Desktop software names no folder for the user \"" + shownName(pass.userName) +
                  "\". Please check that the Palm Desktop software lists this user, then run the upgrade "
                  "again";
    return {true, PassEnd::kReadFailed,
            "(Error:" + std::to_string(RC_STORAGE_MISSING) + ")There was a problem reading your 2.0 data: " +
                why + ". If it does, please contact us at " + supportEmail() + "."};
  }
  pass.folder20 = userDataFolder20(users_, pass.userName);
  const std::string refusal = userRefusal(env_, users_, pass.userName, pass.folder20);
  if (!refusal.empty()) return {true, PassEnd::kNameUnusable, refusal};
  locations_.setCurrentUserName(pass.userName);
  // The library is registered by its full path, which stays right from any
  // folder the 3.0 application starts in.
  std::string root30 = locations_.libraryRoot30(env_);
  // When the current folder cannot be had, absolutePath leaves the root as
  // it was given: the pass goes on with it, and its failures name that path.
  (void)absolutePath(env_, root30, root30);
  // A root that cannot be made shows up as the target's failure below.
  (void)makePath(env_, root30);
  pass.root30 = root30;
  pass.install = std::make_unique<LibraryInstall>(env_, stores_, root30);
  pass.libraryFolder = pass.install->libraryFolder();
  return takeWorkingFolders(pass);
}

// Takes the lock of the user's 3.0 folder and finishes what a stopped pass
// left there.
UpgradeDriver::StepEnd UpgradeDriver::takeWorkingFolders(Pass& pass) {
  LibraryInstall& install = *pass.install;
  const std::string& root30 = pass.root30;
  // The 2.0 folder is locked too (when there is one to convert): two runs
  // of one notebook into two data folders would change it both at once.
  const std::string* locked = &root30;
  uint32_t locking = install.lock();
  if (locking == 0 && env_.pathKind(pass.folder20) == platform::EntryKind::kFolder) {
    locked = &pass.folder20;
    locking = install.lockTables(pass.folder20);
  }
  if (locking == UPGRADE_BUSY) {
    return {true, PassEnd::kBusy,
            problemText(locking, "converting the data in ", *locked,
                        ": another conversion of this user's data is running. Please wait "
                        "until it has finished, then try again")};
  }
  if (locking != 0) {
    return {true, PassEnd::kCreateFailed,
            problemText(locking, "locking ", install.lockFile(),
                        ": the lock file cannot be made or locked (it must be a file of its own, not a "
                        "link, a folder or a special file). Nothing was changed")};
  }
  if (uint32_t rc = install.finishInterruptedPass()) {
    if (install.registerFailed()) {
      return {true, PassEnd::kRegisterFailed,
              problemText(rc, "registering your 3.0 data in ",
                          root30 + platform::paths::kSeparator + FileDataSourceManagerIO::kFileName)};
    }
    return {true, PassEnd::kNotOurs,
            problemText(rc, "with ", install.blocker().file,
                        ": it has the name of a folder this upgrade tool works in, but the tool did "
                        "not make it. Nothing was changed. Please move or rename it, then run the "
                        "upgrade again")};
  }
  for (const std::string& line : install.finished()) ui_.showSummary(line);
  for (const std::string& path : install.kept()) {
    ui_.showSummary("Kept, as this tool did not make it or it holds more than the library: " +
                    shownPath(path));
  }
  // Everything the pass will replace is looked at before the first change.
  if (uint32_t rc = install.checkPlaces()) {
    std::string why = install.blocker().what;
    if (why.empty())
      why = "it has the name of a folder this upgrade tool works in, but the tool did not make it";
    return {true, PassEnd::kNotOurs,
            problemText(
                rc, "with ", install.blocker().file,
                ": " + why + ". Nothing was changed. Please move or rename it, then run the upgrade again")};
  }
  return {};
}

// Opens the progress window and the 2.0 data. A user without a Palm folder
// has no 2.0 data: the joined path would name a "tessary" folder at the top
// of the file system, which is not theirs to read or repair.
UpgradeDriver::StepEnd UpgradeDriver::openData20(Pass& pass) {
  showProgress(ui_);
  pass.progressShown = true;
  const bool hasFolder = !users_.PalmUserFolder(pass.userName).empty();
  const uint32_t code = hasFolder ? stores_.open(false, DATASOURCE_TYPE_ADVANTAGE_IMPORT, pass.folder20, 0,
                                                 kUnusedFirstText, kSecondFlagOff, pass.source)
                                  : fail(RC_STORAGE_MISSING);
  if (code == 0) return {};
  return {true, sourceProblemEnd(code),
          sourceProblemText(code, pass.folder20, "") +
              (hasFolder && !isIndexWriteFailure(code) ? salvageHint() : "")};
}

// A library already in place is only counted here; it is replaced only once
// the new one is whole.
UpgradeDriver::StepEnd UpgradeDriver::lookAtLibraryInPlace(Pass& pass) {
  bool libraryExists = false;
  // pathExists always answers 0: its answer is libraryExists.
  (void)pathExists(env_, pass.libraryFolder, libraryExists);
  if (!libraryExists) return {};
  // The folder passed checkPlaces: empty, or holding a library, which is
  // opened as it is (nothing is made in it).
  std::vector<platform::FolderEntry> entries;
  if (env_.listFolder(pass.libraryFolder, entries) == platform::OsResult::kOk && entries.empty()) return {};
  std::unique_ptr<DataSource> existing;
  if (uint32_t rc = stores_.open(false, DATASOURCE_TYPE_FILE_DEFERRED, pass.libraryFolder, 1,
                                 kUnusedFirstText, kSecondFlagOff, existing)) {
    return {true, PassEnd::kCreateFailed, problemText(rc, "creating your 3.0 data at ", pass.libraryFolder)};
  }
  uint32_t bookCount = 0;
  if (uint32_t rc = existing->numBooks(bookCount)) {
    return {true, PassEnd::kCountFailed,
            problemText(rc, "(numBooks) initialising your 3.0 data at ", pass.libraryFolder)};
  }
  existing.reset();
  if (bookCount == 0) return {};
  const int answer =
      ui_.messageBox("Some books were found at: '" + shownPath(pass.libraryFolder) +
                         "'. This upgrade tool will overwrite them. Are you sure you want to continue?",
                     kDataExistsTitle, kQuestionBox);
  if (answer == kIdNo) return {true, PassEnd::kOverwriteDeclined, ""};
  return {};
}

// The new library's store, in a staging folder of its own.
UpgradeDriver::StepEnd UpgradeDriver::makeNewLibrary(Pass& pass) {
  LibraryInstall& install = *pass.install;
  pass.stagingMade = true;
  uint32_t rc = install.makeStaging();
  if (rc == 0) {
    rc = stores_.open(true, DATASOURCE_TYPE_FILE_DEFERRED, install.newLibraryFolder(), 1, kUnusedFirstText,
                      kSecondFlagOff, pass.target);
  }
  if (rc != 0) {
    return {true, PassEnd::kCreateFailed, problemText(rc, "creating your 3.0 data at ", pass.libraryFolder)};
  }
  // No one sees the staging library until it is moved into place, and any
  // failure removes it: the store may write it the quickest way.
  pass.target->claimSoleUse();
  pass.target->noteWritesIn(&pass.written);
  return {};
}

// Every book is read before anything in the 2.0 folder is written: a page
// that cannot be read stops the pass with the 2.0 data as it was. The pass
// holds the plan; the later steps read it there, and the report renders it.
UpgradeDriver::StepEnd UpgradeDriver::makePlan(Pass& pass) {
  Failure where;
  // The progress window shows each book as it is read, and keeps answering.
  auto reading = [this](size_t book, size_t books) {
    ui_.showStep("Reading book " + std::to_string(book) + " of " + std::to_string(books) + "...");
  };
  if (uint32_t rc = planConversion(*pass.source, pass.plan, where, reading)) {
    return {true, sourceProblemEnd(rc),
            sourceProblemText(rc, pass.folder20, placeOf(where)) +
                (isIndexWriteFailure(rc) ? "" : salvageHint())};
  }
  return {};
}

UpgradeDriver::StepEnd UpgradeDriver::checkEncryption(Pass& pass) {
  if (pass.plan.firstEncrypted() == nullptr) return {};
  return {
      true, PassEnd::kEncrypted,
      "The upgrade tool cannot upgrade any books while they are encrypted. You should first run Tessary 2, "
      "and decrypt all books. You can then encrypt them again in Tessary 3."};
}

// The repair's writes must all be possible before the first of them (or
// the backup) changes the 2.0 folder.
UpgradeDriver::StepEnd UpgradeDriver::checkRepairWrites(Pass& pass) {
  const Failure& refused = pass.plan.unwritable;
  if (refused.code == 0) return {};
  // What the storage refuses follows the sentence, after the book.
  return {true, PassEnd::kRepairFailed,
          problemText(refused.code, "repairing your 2.0 data in ", pass.folder20,
                      placeOf(Failure::atBook(0, refused.book)) +
                          " before changing anything: " + shownPath(refused.what))};
}

// The report of the pass is begun once the pass will change something.
UpgradeDriver::StepEnd UpgradeDriver::beginReport(Pass& pass) {
  UpgradeReport& report = pass.report;
  report.toolVersion = TESSARY_VERSION;
  report.userName = pass.userName;
  report.folder20 = pass.folder20;
  report.libraryFolder = pass.libraryFolder;
  // The pass's plan (makePlan), worked out from the maps as they were
  // before the repair: what the report calls the repairs made and the pages
  // left out.
  report.plan = &pass.plan;
  report.salvage = options_.salvage;
  // Everything read past was found when the 2.0 data was opened.
  report.damage = pass.source->readDamage();
  pass.reportFile = pass.root30 + "/" + kReportFileName;
  pass.reportBegun = true;
  return {};
}

UpgradeDriver::StepEnd UpgradeDriver::backUp(Pass& pass) {
  // Backups that runs of this tool began and were stopped in go now; a
  // folder of that name the tool cannot tell for its own stays, named.
  std::vector<std::string> keptBackups;
  (void)clearStoppedBackups(env_, pass.folder20, keptBackups);  // what stays is named below
  for (const std::string& path : keptBackups) {
    pass.install->noteKept(path);
    ui_.showSummary("Kept, as this tool cannot tell that it made it: " + shownPath(path));
  }
  if (!options_.backup) return {};
  // The progress window shows each table file as it is copied, and keeps
  // answering: a stop asked meanwhile is taken by the copy before its first
  // book, with nothing in the 2.0 folder changed but the backup made.
  const std::string step = "Backing up the 2.0 tables...";
  ui_.showStep(step);
  auto copying = [this, &step](size_t file, size_t files) {
    ui_.showStep(files == 0 ? step
                            : step + " (file " + std::to_string(file) + " of " + std::to_string(files) + ")");
  };
  if (uint32_t rc = backUpTables(env_, pass.folder20, pass.install->runId(), pass.backupFolder, copying)) {
    return {true, PassEnd::kBackupFailed,
            problemText(rc, "backing up your 2.0 data to ",
                        pass.backupFolder.empty() ? pass.folder20 : pass.backupFolder)};
  }
  return {};
}

// Copies every book into the new library, showing the progress, and
// repairs each book's page map as the copy reaches it: the map is written
// and read back before anything of the book is copied. A repair that fails
// stops the copy; a book whose map reads back wrong gets its tables back
// from the backup. Stopped as asked, the pass ends with nothing registered,
// and the report says so (the maps of the books copied are repaired, and
// the backup holds the tables as they were).
UpgradeDriver::StepEnd UpgradeDriver::copy(Pass& pass) {
  pass.report.backupFolder = pass.backupFolder;
  pass.recorded = std::make_unique<RecordingSource>(*pass.source);
  PageMapRewriter rewriter(*pass.source, pass.plan.repairs, !pass.backupFolder.empty());
  uint32_t copyResult = 0;
  {
    // The progress shows the books' titles and page totals from the plan.
    ProgressLine progress(ui_, pass.plan.books);
    RepairAsCopied observer(progress, rewriter);
    DataSourceMergeManager merge;
    merge.setProgressObserver(&observer);
    copyResult = merge.overwriteMerge(*pass.recorded, *pass.target);
  }
  // A request that came with the last page stops the pass all the same.
  if (copyResult == 0 && ui_.stopRequested()) copyResult = fail(MERGE_STOPPED);
  const uint32_t repairRc = rewriter.finish(copyResult == 0);
  pass.report.repairStoppedAt = rewriter.firstNotWritten();
  pass.report.repairCutByCopy = !rewriter.failed() && !pass.report.repairStoppedAt.empty();
  if (repairRc != 0) return repairFailed(pass, rewriter, repairRc);
  if (copyResult == MERGE_STOPPED) {
    pass.report.stopped = true;
    return {true, PassEnd::kStopped, ""};
  }
  if (copyResult != 0) {
    return {true, PassEnd::kCopyFailed,
            problemText(copyResult, "copying data to ", pass.libraryFolder, failedFileOf(pass.target.get()))};
  }
  return {};
}

UpgradeDriver::StepEnd UpgradeDriver::repairFailed(Pass& pass, const PageMapRewriter& rewriter, uint32_t rc) {
  const Failure& where = rewriter.where();
  // The 2.0 store lets go of the tables before the book's are put back.
  pass.drop();
  // A write that failed part-way may have changed the tables as much as
  // one that read back wrong: the book's tables go back either way.
  const std::string why = rewriter.why().empty() ? "" : ": " + shownPath(rewriter.why());
  const std::string putBack = where.book.empty() ? ""
                                                 : putBackBook(env_, pass.folder20, pass.backupFolder,
                                                               where.book, pass.report.repairPutBack);
  return {true, PassEnd::kRepairFailed,
          problemText(rc, "repairing your 2.0 data in ", pass.folder20, placeOf(where) + why + putBack)};
}

// Marks the copied books new and writes the library's held-back files: the
// books' new states are part of the library, on disk before it is moved into
// place and registered. Then the progress window closes.
UpgradeDriver::StepEnd UpgradeDriver::finishLibrary(Pass& pass) {
  uint32_t rc = markBooksNew(*pass.target);
  if (rc == 0) rc = pass.target->writePendingFiles();
  if (rc != 0) {
    return {true, PassEnd::kCopyFailed,
            problemText(rc, "copying data to ", pass.libraryFolder, failedFileOf(pass.target.get()))};
  }
  pass.target.reset();
  closeProgress(pass);
  // The copy went by the plan's maps (the verification holds it to them):
  // the report lists the plan's pages left out and cut at a NUL.
  pass.report.copied = true;
  return {};
}

// The library is checked once it is on stable storage, opened afresh,
// before it is put in place and registered; the same read gives the
// summary's counts.
UpgradeDriver::StepEnd UpgradeDriver::verifyAndInstall(Pass& pass) {
  LibraryInstall& install = *pass.install;
  UpgradeReport& report = pass.report;
  auto check = [&](DataSource* library, uint32_t openCode) {
    report.verificationRan = true;
    report.verificationCode = library != nullptr
                                  ? verifyConversion(*pass.source, pass.recorded->copied(), pass.written,
                                                     env_, install.newLibraryFolder(), *library,
                                                     report.verification, &pass.recorded->copiedTexts())
                                  : placeUnopenedLibrary(env_, install.newLibraryFolder(), pass.written,
                                                         openCode, report.verification);
    return report.verificationCode;
  };
  // A request to stop is taken until the library goes into place; after
  // that the person is told it is already being put in place.
  install.setStopCheck([this](bool last) { return last ? ui_.closeStops() : ui_.stopRequested(); });
  // From here the install moves the staging folder, or removes it itself.
  pass.stagingMade = false;
  LibraryInstall::Step failedStep = LibraryInstall::Step::kFlushOrMove;
  // Once in place, the library must still be the one checked (no other
  // program wrote into it meanwhile): its files' stamps tell, unread.
  auto checkInPlace = [&]() {
    report.verificationCode =
        checkLibraryUnchanged(env_, pass.libraryFolder, pass.written, report.verification);
    return report.verificationCode;
  };
  const uint32_t rc = install.install(check, pass.registered, failedStep, checkInPlace);
  if (rc == 0) return {};
  if (rc == MERGE_STOPPED) {
    report.stopped = true;
    return {true, PassEnd::kStopped, ""};
  }
  if (failedStep == LibraryInstall::Step::kRegister) {
    return {true, PassEnd::kRegisterFailed,
            problemText(rc, "registering your 3.0 data in ",
                        pass.root30 + platform::paths::kSeparator + FileDataSourceManagerIO::kFileName)};
  }
  if (failedStep == LibraryInstall::Step::kCheck) {
    // A library that cannot even be opened to be checked fails the check.
    if (!report.verificationRan) {
      report.verificationRan = true;
      report.verificationCode = rc;
    }
    return {true, PassEnd::kVerifyFailed,
            problemText(rc, "verifying your 3.0 data at ", pass.libraryFolder, placeOf(report.verification))};
  }
  const std::string failedAt = install.failedAt().empty() ? "" : ": " + shownPath(install.failedAt());
  return {true, PassEnd::kCopyFailed, problemText(rc, "copying data to ", pass.libraryFolder, failedAt)};
}

// What the finished pass converted, for the summary, read from the check.
UpgradeDriver::StepEnd UpgradeDriver::countConverted(Pass& pass) {
  pass.drop();
  const UpgradeReport& report = pass.report;
  ConversionSummary& summary = pass.summary;
  summary.books = static_cast<uint32_t>(report.verification.books.size());
  summary.pages = report.verification.pages();
  summary.bytes = report.verification.bytes();
  summary.libraryFolder = pass.libraryFolder;
  // Shown by its full path, as the library is, whatever form the Palm
  // folder was given in; absolutePath's failure (the current folder is
  // unknown) keeps it as it is, which still names the backup.
  summary.backupFolder = pass.backupFolder;
  if (!pass.backupFolder.empty()) (void)absolutePath(env_, pass.backupFolder, summary.backupFolder);
  summary.verified = true;
  summary.reportFile = pass.reportFile;
  countDamage(report.damage, summary);
  // Read past damage, the bytes a NUL cuts from a page's text count as lost.
  if (report.salvage) {
    for (const BookPlan& book : pass.plan.books) summary.pagesCut += static_cast<uint32_t>(book.cut.size());
  }
  lostToDamage_ =
      lostToDamage_ || summary.pagesCut + summary.pagesLost + summary.booksCut + summary.booksLost > 0;
  summary.kept = pass.install->kept();
  if (users_.PalmUserCount() > 1) {
    return {true, PassEnd::kFinishedMore,
            "Finished converting data for " + pass.userName + ". Would you like to convert more data?"};
  }
  return {true, PassEnd::kFinished, "Finished converting data."};
}

// ---- The end of a pass -------------------------------------------------------

PassEnd UpgradeDriver::endPass(Pass& pass, const StepEnd& how, bool& done) {
  const EndShown& shown = shownAt(how.end);
  pass.drop();
  ui_.reopenStops();
  const bool reported =
      shown.report && pass.reportBegun && writePassReport(pass, shown.error ? how.text : "");
  if (!shown.overProgress) closeProgress(pass);
  if (shown.summary && pass.reportBegun && !reported) {
    // The conversion stands (a finished library stays registered); only
    // its report is missing or not whole.
    reportFailed_ = true;
    ui_.showSummary("The report of this conversion could not be written: " + pass.reportProblem);
  }
  if (shown.summary && how.end == PassEnd::kStopped) {
    std::string line = "Stopped: nothing was converted for " + pass.userName;
    if (!pass.backupFolder.empty())
      line += "; the 2.0 tables were backed up in " + shownPath(pass.backupFolder);
    line += reported ? "; report: " + shownPath(pass.reportFile)
                     : "; the report could not be written: " + pass.reportProblem;
    ui_.showSummary(line);
  } else if (shown.summary) {
    pass.summary.reportWritten = reported;
    pass.summary.reportProblem = pass.reportProblem;
    ui_.showSummary(summaryLine(pass.summary));
  }
  if (shown.title != nullptr) {
    const int answer = ui_.messageBox(how.text, shown.title, shown.flags);
    if (how.end == PassEnd::kFinished || (how.end == PassEnd::kFinishedMore && answer == kIdNo)) done = true;
  }
  closeProgress(pass);
  return how.end;
}

bool UpgradeDriver::writePassReport(Pass& pass, const std::string& failure) {
  UpgradeReport& report = pass.report;
  report.failure = failure;
  report.kept = pass.install->kept();
  report.date = env_.localTime();
  // True when written: the summary of a whole or stopped pass says when it
  // was not; after a failure the box tells the failure either way.
  return writeReport(env_, pass.root30, reportText(report), pass.install->tempFile(kReportFileName),
                     &pass.reportProblem) == 0;
}

void UpgradeDriver::closeProgress(Pass& pass) {
  if (!pass.progressShown) return;
  ui_.closeProgress();
  pass.progressShown = false;
}
