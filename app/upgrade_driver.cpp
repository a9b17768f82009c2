// The upgrade driver (see the header). Every pass ends in exactly one way:
// an error box, No to overwriting, or a success box; only the ends decide
// whether the run goes on.
#include "app/upgrade_driver.h"

#include <cstdio>
#include <map>
#include <utility>

#include "app/conversion_plan.h"
#include "app/table_backup.h"
#include "app/text_forms.h"
#include "app/upgrade_checks.h"
#include "app/upgrade_dialogs.h"
#include "app/upgrade_report.h"
#include "app/upgrade_verification.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"
#include "platform/user_interface.h"
#include "wiki/datasource_new/advantage_datasource.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/data_locations.h"
#include "wiki/datasource_new/database_datasource.h"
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

// Flags of the boxes: error ("Could not read data", "Could not create new data",
// "Encrypted Book Found!"), question ("Data already exists", "Finished current
// user"), exclamation ("Could not write data", "Finished"). One title always
// comes with one icon: every "Could not write data" box is an exclamation
// box, whichever step failed to write.
constexpr uint32_t kErrorBox = kMbIconError | kMbSystemModal;                   // 0x1010
constexpr uint32_t kQuestionBox = kMbYesNo | kMbIconQuestion | kMbSystemModal;  // 0x1024
constexpr uint32_t kExclamationBox = kMbIconExclamation | kMbSystemModal;       // 0x1030

// "(Error:%d)There was a problem <what> <path>. Please contact us at <address>."
std::string problemText(uint32_t code, const std::string& what, const std::string& path) {
  return "(Error:" + std::to_string(static_cast<int32_t>(code)) + ")There was a problem " + what + path +
         ". Please contact us at " + UpgradeDriver::supportEmail() + ".";
}

// The 2.0 store writes index files into the 2.0 folder as it opens each
// table: when none can be made (a read-only folder, a full disk) the failure
// is one of writing there, and reading past damage would not help.
bool isIndexWriteFailure(uint32_t code) { return code == RC_NO_INDEX_FILE; }

// The box for a 2.0 folder that could not be read, or (an index file) written.
std::string sourceProblemText(uint32_t code, const std::string& folder20, const std::string& place) {
  return isIndexWriteFailure(code)
             ? problemText(code, "writing the index files of your 2.0 data in ", folder20 + place)
             : problemText(code, "reading your 2.0 data from ", folder20 + place);
}
const char* sourceProblemTitle(uint32_t code) {
  return isIndexWriteFailure(code) ? "Could not write data" : "Could not read data";
}

// A user's name in a message: each control character (which would break
// or hide the text) written as its code in angle brackets, "<0A>".
std::string shownName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += {'<', kHex[byte >> 4], kHex[byte & 0xF], '>'};
    } else {
      shown += c;
    }
  }
  return shown;
}

// Where in the 2.0 data a step failed: " (book X)" or " (book X, page N)".
std::string placeOf(const RepairFailure& where) {
  if (where.book.empty()) return std::string();
  std::string place = " (book " + where.book;
  if (where.page != kNoPage) place += ", page " + std::to_string(where.page);
  return place + ")";
}

// Puts a book's tables back from the backup after its repaired map read
// back wrong, and says so: the words go after the place in the error box.
std::string putBackBook(platform::Env& env, const std::string& folder20, const std::string& backupFolder,
                        const std::string& book) {
  if (backupFolder.empty()) return "; its table may be damaged: no backup was made";
  if (uint32_t rc = restoreBookTables(env, folder20, backupFolder, book)) {
    return "; its tables could not be put back from the backup in " + backupFolder + " (Error:" +
           std::to_string(rc) + ") and may be damaged";
  }
  return "; its tables were put back from the backup in " + backupFolder;
}

// The pages and books damage kept from being converted whole. A book's page
// map or properties read in part count as the book cut short.
void countDamage(const std::vector<ReadDamage>& damage, ConversionSummary& summary) {
  for (const ReadDamage& d : damage) {
    const bool page = d.record >= RECORD_FIRST_PAGE;
    switch (d.kind) {
      case ReadDamage::kRecordCut:
        ++(page ? summary.pagesCut : summary.booksCut);
        break;
      case ReadDamage::kRecordLost:
        ++(page ? summary.pagesLost : summary.booksCut);
        break;
      case ReadDamage::kBookCut:
        ++summary.booksCut;
        break;
      case ReadDamage::kBookLost:
        ++summary.booksLost;
        break;
      case ReadDamage::kListLost:  // the books were found all the same
        break;
    }
  }
}

// Where the verification of the library found a difference:
// " (book X, page N, file F: what)", with each part there when known, or
// " (book X)" for a read that failed.
std::string placeOf(const Verification& v) {
  std::vector<std::string> parts;
  if (!v.book.empty()) parts.push_back("book " + v.book);
  if (!v.book.empty() && v.page != kNoVerifiedPage) parts.push_back("page " + std::to_string(v.page));
  if (!v.file.empty()) parts.push_back("file " + v.file);
  if (parts.empty()) return std::string();
  std::string place = " (" + parts[0];
  for (size_t i = 1; i < parts.size(); ++i) place += ", " + parts[i];
  if (!v.what.empty()) place += ": " + v.what;
  return place + ")";
}

// Shows the copy engine's progress on the UI, with each book's title and
// the page totals worked out before the copy; changes nothing in the copy.
class ProgressLine : public CopyProgressObserver {
 public:
  ProgressLine(platform::UserInterface& ui, const std::vector<BookToCopy>& books) : ui_(ui) {
    for (const BookToCopy& book : books) {
      books_[book.id] = book;
      libraryPages_ += book.pages;
    }
  }

  void bookStarted(const std::string& book, uint32_t bookNumber, uint32_t bookCount) override {
    start(book);
    progress_.bookNumber = bookNumber;
    progress_.bookCount = bookCount;
    ui_.showCopyProgress(progress_);
  }
  bool stopRequested() override { return ui_.stopRequested(); }
  void pageCopied(const std::string& book, PageId /*page*/, size_t /*bytes*/) override {
    if (book != progress_.book) start(book);
    ++progress_.pagesDone;
    ++progress_.libraryPagesDone;
    ui_.showCopyProgress(progress_);
  }

 private:
  // A new book: its title and total; the library's count goes on.
  void start(const std::string& book) {
    const auto known = books_.find(book);
    progress_.book = book;
    progress_.bookNumber = progress_.bookCount = 0;
    progress_.pagesDone = 0;
    progress_.title = known == books_.end() ? std::string() : known->second.title;
    progress_.bookPages = known == books_.end() ? 0 : known->second.pages;
    progress_.libraryPages = libraryPages_;
  }

  platform::UserInterface& ui_;
  std::map<std::string, BookToCopy> books_;
  uint32_t libraryPages_ = 0;
  platform::CopyProgress progress_;
};

}  // namespace

bool isErrorEnd(PassEnd end) {
  switch (end) {
    case PassEnd::kNameUnusable:
    case PassEnd::kReadFailed:
    case PassEnd::kCreateFailed:
    case PassEnd::kCountFailed:
    case PassEnd::kEncrypted:
    case PassEnd::kBackupFailed:
    case PassEnd::kRepairFailed:
    case PassEnd::kCopyFailed:
    case PassEnd::kVerifyFailed:
    case PassEnd::kRegisterFailed:
    case PassEnd::kBusy:
    case PassEnd::kNotOurs:
      return true;
    default:
      return false;
  }
}

std::string summaryLine(const ConversionSummary& summary) {
  // Folders are shown with one kind of separator, which every platform
  // accepts, so that they can be copied into a file browser or a shell.
  std::string line = "Converted " + plural(summary.books, "book", "books") + ", " +
                     plural(summary.pages, "page", "pages") + " (" + plural(summary.bytes, "byte", "bytes") +
                     ") into " + withSlashes(summary.libraryFolder);
  if (summary.verified) line += " and verified them";
  if (!summary.backupFolder.empty()) {
    line += "; the 2.0 tables were backed up in " + withSlashes(summary.backupFolder);
  }
  std::string damage;
  const std::pair<uint32_t, const char*> counts[] = {
      {summary.pagesCut, " cut short"},
      {summary.pagesLost, " left out"},
      {summary.booksCut, " read in part"},
      {summary.booksLost, " left out"},
  };
  for (size_t i = 0; i < 4; ++i) {
    if (counts[i].first == 0) continue;
    damage += (damage.empty() ? "" : ", ") + plural(counts[i].first, i < 2 ? "page" : "book", i < 2 ? "pages" : "books") +
              counts[i].second;
  }
  if (!damage.empty()) line += "; damaged in the 2.0 data and not converted whole: " + damage;
  if (!summary.reportFile.empty()) {
    line += (summary.reportWritten ? "; report: " : "; the report could not be written to ") +
            withSlashes(summary.reportFile);
  }
  for (size_t i = 0; i < summary.kept.size(); ++i) {
    line += (i == 0 ? "; kept: " : ", ") + withSlashes(summary.kept[i]);
  }
  return line;
}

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
  bool done = false;
  std::string userName;
  while (!done) {
    if (users_.PalmUserCount() < 2) done = true;
    if (!chooseUser(users_, ui_, userName)) {
      passEnds_.push_back(PassEnd::kCancelled);
      return;
    }
    passEnds_.push_back(runPass(userName, done));
    // A request to stop that outlives its pass (Ctrl-C in a terminal) ends
    // the run; a window's is taken back with the window.
    if (passEnds_.back() == PassEnd::kStopped && ui_.stopRequested()) return;
  }
}

bool UpgradeDriver::takeWorkingFolders(LibraryInstall& install, const std::string& root30, PassEnd& end) {
  if (uint32_t rc = install.lock()) {
    if (rc == UPGRADE_BUSY) {
      ui_.messageBox(problemText(rc, "converting the data in ",
                                 root30 + ": another conversion of this user's data is running. Please wait "
                                          "until it has finished, then try again"),
                     "Another conversion is running", kErrorBox);
      end = PassEnd::kBusy;
    } else {
      ui_.messageBox(problemText(rc, "creating your 3.0 data at ", install.libraryFolder()),
                     "Could not create new data", kErrorBox);
      end = PassEnd::kCreateFailed;
    }
    return false;
  }
  if (uint32_t rc = install.finishInterruptedPass()) {
    if (install.registerFailed()) {
      ui_.messageBox(problemText(rc, "registering your 3.0 data in ",
                                 root30 + platform::paths::kSeparator + FileDataSourceManagerIO::kFileName),
                     "Could not write data", kExclamationBox);
      end = PassEnd::kRegisterFailed;
    } else {
      ui_.messageBox(problemText(rc, "with ",
                                 install.blocker() +
                                     ": it has the name of a folder this upgrade tool works in, but the tool did "
                                     "not make it. Nothing was changed. Please move or rename it, then run the "
                                     "upgrade again"),
                     "Could not write data", kErrorBox);
      end = PassEnd::kNotOurs;
    }
    return false;
  }
  for (const std::string& line : install.finished()) ui_.showSummary(line);
  for (const std::string& path : install.kept()) {
    ui_.showSummary("Kept, as this tool did not make it or it holds more than the library: " + path);
  }
  return true;
}

PassEnd UpgradeDriver::runPass(const std::string& userName, bool& done) {
  // The name becomes a folder of the 3.0 root: one that cannot be a folder
  // name is refused before anything is made or opened.
  if (!isUsableUserFolderName(userName)) {
    ui_.messageBox("The name of the Palm user \"" + shownName(userName) +
                       "\" cannot be used as a folder name, so this user's data cannot be converted. Please "
                       "rename the user in the Palm Desktop software (a folder name cannot hold \\, /, : or "
                       "control characters), then run the upgrade again.",
                   "Could not create new data", kErrorBox);
    return PassEnd::kNameUnusable;
  }
  locations_.setCurrentUserName(userName);
  const std::string folder20 = userDataFolder20(users_, userName);
  // The library is registered by its full path, which stays right from any
  // folder the 3.0 application starts in.
  std::string root30 = locations_.libraryRoot30(env_);
  (void)absolutePath(env_, root30, root30);
  // A root that cannot be made shows up as the target's failure below.
  makePath(env_, root30);
  // The install holds the lock of the user's 3.0 folder until the pass ends.
  LibraryInstall install(env_, stores_, root30);
  const std::string libraryFolder = install.libraryFolder();
  PassEnd stopped = PassEnd::kCancelled;
  if (!takeWorkingFolders(install, root30, stopped)) return stopped;

  showProgress(ui_);

  // A user without a Palm folder has no 2.0 data: the joined path would name
  // a "tessary" folder at the top of the file system, which is not theirs to
  // read or repair.
  std::unique_ptr<DataSource> source;
  const bool hasFolder = !users_.PalmUserFolder(userName).empty();
  if (!hasFolder) {
    fail(RC_STORAGE_MISSING);
  } else {
    source = stores_.create(false, DATASOURCE_TYPE_ADVANTAGE_IMPORT, folder20, 0, "Default", ".");
  }
  if (!source) {
    ui_.closeProgress();
    const uint32_t code = lastErrorCode();
    ui_.messageBox(sourceProblemText(code, folder20, "") +
                       (hasFolder && !isIndexWriteFailure(code) ? salvageHint() : ""),
                   sourceProblemTitle(code), kErrorBox);
    return PassEnd::kReadFailed;
  }

  // A library already in place is only counted here; it is replaced only
  // once the new one is whole.
  bool libraryExists = false;
  pathExists(env_, libraryFolder, libraryExists);
  if (libraryExists) {
    std::unique_ptr<DataSource> existing =
        stores_.create(true, DATASOURCE_TYPE_FILE_DEFERRED, libraryFolder, 1, "Default", ".");
    if (!existing) {
      source.reset();
      ui_.closeProgress();
      ui_.messageBox(problemText(lastErrorCode(), "creating your 3.0 data at ", libraryFolder),
                     "Could not create new data", kErrorBox);
      return PassEnd::kCreateFailed;
    }
    uint32_t bookCount = 0;
    if (existing->numBooks(bookCount) != 0) {
      existing.reset();
      source.reset();
      ui_.closeProgress();
      ui_.messageBox(problemText(lastErrorCode(), "(numBooks) initialising your 3.0 data at ", libraryFolder),
                     "Could not create new data", kErrorBox);
      return PassEnd::kCountFailed;
    }
    existing.reset();
    if (bookCount > 0) {
      int answer =
          ui_.messageBox("Some books were found at: '" + libraryFolder +
                             "'. This upgrade tool will overwrite them. Are you sure you want to continue?",
                         "Data already exists", kQuestionBox);
      if (answer == kIdNo) {
        source.reset();
        ui_.closeProgress();
        return PassEnd::kOverwriteDeclined;
      }
    }
  }

  // What the store means each file of the library to hold, for the check;
  // it outlives the store.
  WrittenFiles written;
  std::unique_ptr<DataSource> target;
  if (install.makeStaging() == 0) {
    target = stores_.create(true, DATASOURCE_TYPE_FILE_DEFERRED, install.newLibraryFolder(), 1, "Default", ".");
  }
  if (!target) {
    const uint32_t code = lastErrorCode();
    source.reset();
    install.discardStaging();
    ui_.closeProgress();
    ui_.messageBox(problemText(code, "creating your 3.0 data at ", libraryFolder),
                   "Could not create new data", kErrorBox);
    return PassEnd::kCreateFailed;
  }
  // No one sees the staging library until it is moved into place, and any
  // failure removes it: the store may write it the quickest way.
  target->claimSoleUse();
  target->noteWritesIn(&written);
  // Every early end from here removes the half-made library.
  auto abandon = [&]() {
    target.reset();
    source.reset();
    install.discardStaging();
  };

  if (!checkForEncryptedBooks(*source)) {
    ui_.closeProgress();
    ui_.messageBox(
        "The upgrade tool cannot upgrade any books while they are encrypted. You should first run Tessary 2, "
        "and "
        "decrypt all books. You can then encrypt them again in Tessary 3.",
        "Encrypted Book Found!", kErrorBox);
    abandon();
    return PassEnd::kEncrypted;
  }

  // Every book is read before anything in the 2.0 folder is written: a page
  // that cannot be read stops the pass with the 2.0 data as it was.
  ConversionPlan plan;
  const std::vector<PageMapRepair>& repairs = plan.repairs;
  RepairFailure where;
  if (uint32_t rc = planConversion(*source, plan, where)) {
    abandon();
    ui_.closeProgress();
    ui_.messageBox(sourceProblemText(rc, folder20, placeOf(where)) + (isIndexWriteFailure(rc) ? "" : salvageHint()),
                   sourceProblemTitle(rc), kErrorBox);
    return PassEnd::kReadFailed;
  }

  // The report of this pass. A pass that ends before anything was changed
  // (the 2.0 data, its backup, the library) writes none: the report from
  // the last conversion still describes the library in place. From the
  // repair of the page maps on, every end writes it, saying what failed.
  UpgradeReport report;
  report.toolVersion = TESSARY_VERSION;
  report.userName = userName;
  report.folder20 = folder20;
  report.libraryFolder = libraryFolder;
  // The plan, worked out from the maps as they were before the repair: what
  // the report calls the repairs made and the pages left out.
  report.plan = plan;
  report.planKnown = true;
  report.salvage = options_.salvage;
  // Everything read past was found when the 2.0 data was opened.
  report.damage = source->readDamage();
  const std::string reportFile = root30 + "/" + kReportFileName;
  auto writePassReport = [&](const std::string& failure) {
    report.failure = failure;
    report.kept = install.kept();
    report.date = env_.localTime();
    // The report is no part of the conversion: it leaves the last error as
    // it was.
    const uint32_t saved = lastErrorCode();
    const uint32_t rc = writeReport(env_, root30, reportText(report));
    setLastErrorCode(saved);
    return rc == 0;
  };

  std::string backupFolder;
  if (options_.backup) {
    if (uint32_t rc = backUpTables(env_, folder20, backupFolder)) {
      abandon();
      ui_.closeProgress();
      ui_.messageBox(
          problemText(rc, "backing up your 2.0 data to ", backupFolder.empty() ? folder20 : backupFolder),
          "Could not write data", kExclamationBox);
      return PassEnd::kBackupFailed;
    }
  }

  report.backupFolder = backupFolder;
  // Every repaired map is read back before anything is copied from it.
  uint32_t repairRc = applyPageMapRepairs(*source, repairs, where, !backupFolder.empty());
  bool readBackFailed = false;
  if (repairRc == 0) {
    repairRc = checkPageMapRepairs(*source, repairs, where);
    readBackFailed = repairRc != 0;
  }
  if (repairRc != 0) {
    report.repairStoppedAt = where.book;
    // The 2.0 store lets go of the tables before the book's are put back.
    abandon();
    const std::string text = problemText(
        repairRc, "repairing your 2.0 data in ",
        folder20 + placeOf(where) + (readBackFailed ? putBackBook(env_, folder20, backupFolder, where.book) : ""));
    ui_.closeProgress();
    writePassReport(text);
    ui_.messageBox(text, "Could not write data", kExclamationBox);
    return PassEnd::kRepairFailed;
  }

  // The books' titles and page totals, for the progress; without them the
  // progress shows less, and the copy is the same.
  std::vector<BookToCopy> booksToCopy;
  if (listBooksToCopy(*source, booksToCopy) != 0) booksToCopy.clear();
  // The copy reads the 2.0 data through a recorder, which keeps what it read
  // of each page for the check of the library afterwards.
  RecordingSource recorded(*source);
  uint32_t copyResult = 0;
  {
    ProgressLine progress(ui_, booksToCopy);
    DataSourceMergeManager merge;
    merge.setProgressObserver(&progress);
    copyResult = merge.overwriteMerge(recorded, *target);
  }
  // A request that came with the last page stops the pass all the same.
  if (copyResult == 0 && ui_.stopRequested()) copyResult = fail(MERGE_STOPPED);
  if (copyResult == MERGE_STOPPED) {
    // Stopped as asked: the half-made library goes, nothing is registered,
    // and the report says so (the page maps are repaired by now, and the
    // backup holds the tables as they were).
    abandon();
    ui_.closeProgress();
    report.stopped = true;
    const bool reported = writePassReport("");
    std::string line = "Stopped: nothing was converted for " + userName;
    if (!backupFolder.empty()) line += "; the 2.0 tables were backed up in " + withSlashes(backupFolder);
    line += (reported ? "; report: " : "; the report could not be written to ") + withSlashes(reportFile);
    ui_.showSummary(line);
    return PassEnd::kStopped;
  }
  if (copyResult == 0) copyResult = markBooksNew(*target);
  if (copyResult == 0) {
    // The books' new states are part of the library: on disk before it is
    // moved into place and registered.
    copyResult = target->writePendingFiles();
  }
  if (copyResult != 0) {
    const std::string text = problemText(copyResult, "copying data to ", libraryFolder);
    writePassReport(text);
    ui_.messageBox(text, "Could not write data", kExclamationBox);
    abandon();
    ui_.closeProgress();
    return PassEnd::kCopyFailed;
  }
  target.reset();
  ui_.closeProgress();
  // The copy went by the plan's maps (the verification holds it to them):
  // the report lists the plan's pages left out and cut at a NUL.
  report.copied = true;

  // The library is checked once it is on stable storage, opened afresh,
  // before it is put in place and registered; the same read gives the
  // summary's counts.
  auto check = [&](DataSource* library) {
    report.verificationRan = true;
    report.verificationCode =
        library != nullptr
            ? verifyConversion(*source, recorded.copied(), written, env_, install.newLibraryFolder(), *library,
                               report.verification)
            : placeUnopenedLibrary(env_, install.newLibraryFolder(), written, lastErrorCode(), report.verification);
    return report.verificationCode;
  };
  std::unique_ptr<DataSource> library;
  LibraryInstall::Step failedStep = LibraryInstall::Step::kFlushOrMove;
  if (uint32_t rc = install.install(check, library, failedStep)) {
    source.reset();
    if (failedStep == LibraryInstall::Step::kRegister) {
      const std::string text = problemText(rc, "registering your 3.0 data in ",
                                           root30 + platform::paths::kSeparator + FileDataSourceManagerIO::kFileName);
      writePassReport(text);
      ui_.messageBox(text, "Could not write data", kExclamationBox);
      return PassEnd::kRegisterFailed;
    }
    if (failedStep == LibraryInstall::Step::kCheck) {
      // A library that cannot even be opened to be checked fails the check.
      if (!report.verificationRan) {
        report.verificationRan = true;
        report.verificationCode = rc;
      }
      const std::string text =
          problemText(rc, "verifying your 3.0 data at ", libraryFolder + placeOf(report.verification));
      writePassReport(text);
      ui_.messageBox(text, "Could not write data", kExclamationBox);
      return PassEnd::kVerifyFailed;
    }
    const std::string text = problemText(rc, "copying data to ", libraryFolder);
    writePassReport(text);
    ui_.messageBox(text, "Could not write data", kExclamationBox);
    return PassEnd::kCopyFailed;
  }
  source.reset();
  library.reset();

  ConversionSummary summary;
  summary.books = static_cast<uint32_t>(report.verification.books.size());
  summary.pages = report.verification.pages();
  summary.bytes = report.verification.bytes();
  summary.libraryFolder = libraryFolder;
  // Shown by its full path, as the library is, whatever form the Palm
  // folder was given in (kept as it is when the current folder is unknown).
  summary.backupFolder = backupFolder;
  if (!backupFolder.empty()) (void)absolutePath(env_, backupFolder, summary.backupFolder);
  summary.verified = true;
  summary.reportFile = reportFile;
  countDamage(report.damage, summary);
  lostToDamage_ = lostToDamage_ || summary.pagesCut + summary.pagesLost + summary.booksCut + summary.booksLost > 0;
  summary.kept = install.kept();
  summary.reportWritten = writePassReport("");
  ui_.showSummary(summaryLine(summary));

  PassEnd end;
  if (users_.PalmUserCount() > 1) {
    int answer =
        ui_.messageBox("Finished converting data for " + userName + ". Would you like to convert more data?",
                       "Finished current user", kQuestionBox);
    if (answer == kIdNo) done = true;
    end = PassEnd::kFinishedMore;
  } else {
    ui_.messageBox("Finished converting data.", "Finished", kExclamationBox);
    done = true;
    end = PassEnd::kFinished;
  }
  return end;
}
