// The upgrade driver (see the header). Every pass ends in exactly one way:
// an error box, No to overwriting, or a success box; only the ends decide
// whether the run goes on.
#include "app/upgrade_driver.h"

#include <cstdio>
#include <map>
#include <utility>

#include "app/table_backup.h"
#include "app/upgrade_checks.h"
#include "app/upgrade_dialogs.h"
#include "app/upgrade_report.h"
#include "app/upgrade_verification.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/user_interface.h"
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
// user"), exclamation ("Could not write data", "Finished").
constexpr uint32_t kErrorBox = kMbIconError | kMbSystemModal;                   // 0x1010
constexpr uint32_t kQuestionBox = kMbYesNo | kMbIconQuestion | kMbSystemModal;  // 0x1024
constexpr uint32_t kExclamationBox = kMbIconExclamation | kMbSystemModal;       // 0x1030

// "(Error:%d)There was a problem <what> <path>. Please contact us at <address>."
std::string problemText(uint32_t code, const std::string& what, const std::string& path) {
  return "(Error:" + std::to_string(static_cast<int32_t>(code)) + ")There was a problem " + what + path +
         ". Please contact us at " + UpgradeDriver::supportEmail() + ".";
}

std::string withSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Where in the 2.0 data a step failed: " (book X)" or " (book X, page N)".
std::string placeOf(const RepairFailure& where) {
  if (where.book.empty()) return std::string();
  std::string place = " (book " + where.book;
  if (where.page != kNoPage) place += ", page " + std::to_string(where.page);
  return place + ")";
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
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
// " (book X, page N: what)", " (book X: what)", or " (book X)" for a read
// that failed.
std::string placeOf(const Verification& v) {
  if (v.book.empty()) return std::string();
  std::string place = " (book " + v.book;
  if (v.page != kNoVerifiedPage) place += ", page " + std::to_string(v.page);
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

bool isErrorEnd(PassEnd end) {
  switch (end) {
    case PassEnd::kReadFailed:
    case PassEnd::kCreateFailed:
    case PassEnd::kCountFailed:
    case PassEnd::kEncrypted:
    case PassEnd::kBackupFailed:
    case PassEnd::kRepairFailed:
    case PassEnd::kCopyFailed:
    case PassEnd::kVerifyFailed:
    case PassEnd::kRegisterFailed:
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
  }
}

PassEnd UpgradeDriver::runPass(const std::string& userName, bool& done) {
  locations_.setCurrentUserName(userName);
  const std::string folder20 = userDataFolder20(users_, userName);
  // The library is registered by its full path, which stays right from any
  // folder the 3.0 application starts in.
  std::string root30 = locations_.libraryRoot30(env_);
  (void)absolutePath(env_, root30, root30);
  // A root that cannot be made shows up as the target's failure below.
  makePath(env_, root30);
  const std::string libraryFolder = root30 + "\\" + kCollectionName;
  const std::string staging = libraryFolder + kStagingSuffix;
  finishInterruptedPass(libraryFolder);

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
    ui_.messageBox(problemText(code, "reading your 2.0 data from ", folder20) + (hasFolder ? salvageHint() : ""),
                   "Could not read data", kErrorBox);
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

  std::unique_ptr<DataSource> target =
      stores_.create(true, DATASOURCE_TYPE_FILE_DEFERRED, staging, 1, "Default", ".");
  if (!target) {
    const uint32_t code = lastErrorCode();
    source.reset();
    discardStaging(staging);
    ui_.closeProgress();
    ui_.messageBox(problemText(code, "creating your 3.0 data at ", libraryFolder),
                   "Could not create new data", kErrorBox);
    return PassEnd::kCreateFailed;
  }
  // No one sees the staging library until it is moved into place, and any
  // failure removes it: the store may write it the quickest way.
  target->claimSoleUse();
  // Every early end from here removes the half-made library.
  auto abandon = [&]() {
    target.reset();
    source.reset();
    discardStaging(staging);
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
  std::vector<PageMapRepair> repairs;
  RepairFailure where;
  if (uint32_t rc = planPageMapRepairs(*source, repairs, where)) {
    abandon();
    ui_.closeProgress();
    ui_.messageBox(problemText(rc, "reading your 2.0 data from ", folder20 + placeOf(where)) + salvageHint(),
                   "Could not read data", kErrorBox);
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
  // The maps as they were read for the plan, before the repair: what the
  // report calls the repairs made.
  report.repairs = describeRepairs(repairs);
  report.repairsKnown = true;
  report.heldTwiceKnown = findNumbersHeldTwice(*source, report.heldTwice) == 0;
  report.salvage = options_.salvage;
  // Everything read past was found when the 2.0 data was opened.
  report.damage = source->readDamage();
  const std::string reportFile = root30 + "/" + kReportFileName;
  auto writePassReport = [&](const std::string& failure) {
    report.failure = failure;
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
          "Could not write data", kErrorBox);
      return PassEnd::kBackupFailed;
    }
  }

  report.backupFolder = backupFolder;
  if (uint32_t rc = applyPageMapRepairs(*source, repairs, where)) {
    const std::string text = problemText(rc, "repairing your 2.0 data in ", folder20 + placeOf(where));
    report.repairStoppedAt = where.book;
    abandon();
    ui_.closeProgress();
    writePassReport(text);
    ui_.messageBox(text, "Could not write data", kErrorBox);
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
  // The pages the copy did not take, for the report: only they are read.
  {
    const uint32_t saved = lastErrorCode();
    report.copied = findPagesLeftOut(*source, recorded.copied(), report.leftOut) == 0;
    setLastErrorCode(saved);
  }

  // The library is checked once it is on stable storage, opened afresh,
  // before it is put in place and registered; the same read gives the
  // summary's counts.
  auto check = [&](DataSource& library) {
    report.verificationRan = true;
    report.verificationCode = verifyLibrary(*source, recorded.copied(), library, report.verification);
    return report.verificationCode;
  };
  std::unique_ptr<DataSource> library;
  InstallStep failedStep = InstallStep::kFlushOrMove;
  if (uint32_t rc = installLibrary(root30, libraryFolder, check, library, failedStep)) {
    source.reset();
    if (failedStep == InstallStep::kRegister) {
      const std::string text = problemText(rc, "registering your 3.0 data in ",
                                           root30 + "\\" + FileDataSourceManagerIO::kFileName);
      writePassReport(text);
      ui_.messageBox(text, "Could not write data", kExclamationBox);
      return PassEnd::kRegisterFailed;
    }
    if (failedStep == InstallStep::kCheck) {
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
  summary.backupFolder = backupFolder;
  summary.verified = true;
  summary.reportFile = reportFile;
  countDamage(report.damage, summary);
  lostToDamage_ = lostToDamage_ || summary.pagesCut + summary.pagesLost + summary.booksCut + summary.booksLost > 0;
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

uint32_t UpgradeDriver::installLibrary(const std::string& root30, const std::string& libraryFolder,
                                       const std::function<uint32_t(DataSource& library)>& check,
                                       std::unique_ptr<DataSource>& registered, InstallStep& failedStep) {
  failedStep = InstallStep::kFlushOrMove;
  const std::string staging = libraryFolder + kStagingSuffix;
  const std::string replaced = libraryFolder + kReplacedSuffix;
  if (env_.syncTree(staging) != platform::OsResult::kOk) {
    discardStaging(staging);
    return fail(UPGRADE_FLUSH_FAILED);
  }
  // The check runs before the library takes its place: a library being
  // replaced is already named in datasource.ini by that place, so whatever
  // lies there is what 3.0 opens, and what the next run keeps when this one
  // is stopped.
  failedStep = InstallStep::kCheck;
  {
    std::unique_ptr<DataSource> written =
        stores_.create(false, DATASOURCE_TYPE_FILE_DEFERRED, staging, 1, "Default", ".");
    // Still no one else sees the library, and a failure removes it: the
    // store need not look out for other writers at every read.
    if (written) written->claimSoleUse();
    const uint32_t rc = written ? check(*written) : lastErrorCode();
    written.reset();
    if (rc != 0) {
      discardStaging(staging);
      return fail(rc);
    }
  }
  failedStep = InstallStep::kFlushOrMove;

  bool movedAside = false;
  bool movedIn = false;
  // Puts everything back as it was before the moves.
  auto undo = [&]() {
    registered.reset();
    if (movedIn && env_.renameFile(libraryFolder, staging) != platform::OsResult::kOk) return;
    if (movedAside) (void)env_.renameFile(replaced, libraryFolder);
    discardStaging(staging);
  };

  bool exists = false;
  pathExists(env_, libraryFolder, exists);
  if (exists) {
    if (env_.renameFile(libraryFolder, replaced) != platform::OsResult::kOk) {
      undo();
      return fail(UPGRADE_MOVE_FAILED);
    }
    movedAside = true;
  }
  if (env_.renameFile(staging, libraryFolder) != platform::OsResult::kOk) {
    undo();
    return fail(UPGRADE_MOVE_FAILED);
  }
  movedIn = true;
  if (env_.syncTree(root30) != platform::OsResult::kOk) {
    undo();
    return fail(UPGRADE_FLUSH_FAILED);
  }

  failedStep = InstallStep::kRegister;
  registered = stores_.create(false, DATASOURCE_TYPE_FILE_DEFERRED, libraryFolder, 1, "Default", ".");
  if (!registered) {
    const uint32_t code = lastErrorCode();
    undo();
    return fail(code);
  }
  // What datasource.ini held before, to put back when the new one cannot be
  // made durable: it must not name a library this call takes away again.
  const std::string iniPath = root30 + "/" + FileDataSourceManagerIO::kFileName;
  std::string oldIni;
  const bool hadIni = env_.readFile(iniPath, oldIni) == platform::OsResult::kOk;
  const bool hadNoIni = !hadIni && env_.pathKind(iniPath) == platform::EntryKind::kMissing;
  uint32_t saved = 0;
  {
    DataSourceManager manager(env_);
    FileDataSourceManagerIO writer(env_, manager);
    manager.setFolder(root30);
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
  if (movedAside) discardReplaced(replaced);
  return 0;
}

void UpgradeDriver::finishInterruptedPass(const std::string& libraryFolder) {
  const std::string staging = libraryFolder + kStagingSuffix;
  const std::string replaced = libraryFolder + kReplacedSuffix;
  bool exists = false;
  pathExists(env_, staging, exists);
  if (exists) discardStaging(staging);
  pathExists(env_, replaced, exists);
  if (!exists) return;
  bool libraryExists = false;
  pathExists(env_, libraryFolder, libraryExists);
  // Stopped between the two moves: the old library goes back.
  if (!libraryExists) {
    (void)env_.renameFile(replaced, libraryFolder);
    return;
  }
  // Stopped after the new library was in place.
  discardReplaced(replaced);
}

void UpgradeDriver::discardReplaced(const std::string& replaced) {
  // Only the library's own files go, through its store; anything else the
  // folder holds stays, and the folder with it.
  bool hasLibrary = false;
  pathExists(env_, replaced + "/Library.txt", hasLibrary);
  if (hasLibrary) {
    const uint32_t saved = lastErrorCode();
    std::unique_ptr<DataSource> old =
        stores_.create(false, DATASOURCE_TYPE_FILE_DEFERRED, replaced, 1, "Default", ".");
    if (old) (void)old->getSyncInterface()->destroyStorage();
    setLastErrorCode(saved);
  }
  if (env_.pathKind(replaced) == platform::EntryKind::kMissing ||
      env_.removeFolder(replaced) == platform::OsResult::kOk) {
    return;
  }
  // What was not the library's stays, under a name of its own, so that the
  // next replacement finds its place free.
  const platform::LocalTime t = env_.localTime();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string kept = replaced + stamp + (attempt == 1 ? "" : "-" + std::to_string(attempt));
    if (env_.pathKind(kept) != platform::EntryKind::kMissing) continue;
    if (env_.renameFile(replaced, kept) == platform::OsResult::kOk) return;
  }
}

void UpgradeDriver::discardStaging(const std::string& staging) {
  // The staging folder is the tool's own: everything in it goes.
  (void)deleteTree(env_, staging);
  (void)env_.removeFolder(staging);
}
