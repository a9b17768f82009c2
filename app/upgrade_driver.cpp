// The upgrade driver (see the header). Every pass ends in exactly one way:
// an error box, No to overwriting, or a success box; only the ends decide
// whether the run goes on.
#include "app/upgrade_driver.h"

#include <utility>

#include "app/upgrade_checks.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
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

using platform::kIdNo;
using platform::kMbIconError;
using platform::kMbIconExclamation;
using platform::kMbIconQuestion;
using platform::kMbSystemModal;
using platform::kMbYesNo;

namespace {

// Flags of the boxes: error (M1-M3, M5), question (M4, M7), exclamation (M6, M8).
constexpr uint32_t kErrorBox = kMbIconError | kMbSystemModal;                   // 0x1010
constexpr uint32_t kQuestionBox = kMbYesNo | kMbIconQuestion | kMbSystemModal;  // 0x1024
constexpr uint32_t kExclamationBox = kMbIconExclamation | kMbSystemModal;       // 0x1030

// "(Error:%d)There was a problem <what> <path>. Please contact us at <address>."
std::string problemText(uint32_t code, const std::string& what, const std::string& path) {
  return "(Error:" + std::to_string(static_cast<int32_t>(code)) + ")There was a problem " + what + path +
         ". Please contact us at " + UpgradeDriver::supportEmail() + ".";
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Shows the copy engine's progress on the UI; changes nothing in the copy.
class ProgressLine : public CopyProgressObserver {
 public:
  explicit ProgressLine(platform::UserInterface& ui) : ui_(ui) {}

  void bookStarted(const std::string& book, uint32_t bookNumber, uint32_t bookCount) override {
    progress_ = platform::CopyProgress{book, bookNumber, bookCount, 0};
    ui_.showCopyProgress(progress_);
  }
  void pageCopied(const std::string& book, PageId /*page*/, size_t /*bytes*/) override {
    if (book != progress_.book) progress_ = platform::CopyProgress{book, 0, 0, 0};
    ++progress_.pagesDone;
    ui_.showCopyProgress(progress_);
  }

 private:
  platform::UserInterface& ui_;
  platform::CopyProgress progress_;
};

}  // namespace

std::unique_ptr<DataSource> UpgradeStoreMaker::create(bool createIfMissing, int32_t type,
                                                      const std::string& path, int32_t flag,
                                                      const std::string& firstText,
                                                      const std::string& secondText) {
  DataSourceFactory factory(env_, createIfMissing);
  return factory.create(type, path, flag, firstText, secondText);
}

bool isErrorEnd(PassEnd end) {
  switch (end) {
    case PassEnd::kReadFailed:
    case PassEnd::kCreateFailed:
    case PassEnd::kCountFailed:
    case PassEnd::kEncrypted:
    case PassEnd::kCopyFailed:
      return true;
    default:
      return false;
  }
}

std::string summaryLine(const ConversionSummary& summary) {
  // The folder is shown with one kind of separator, which every platform
  // accepts, so that it can be copied into a file browser or a shell.
  std::string folder = summary.libraryFolder;
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return "Converted " + plural(summary.books, "book", "books") + ", " +
         plural(summary.pages, "page", "pages") + " (" + plural(summary.bytes, "byte", "bytes") + ") into " +
         folder;
}

const char* UpgradeDriver::supportEmail() { return TESSARY_SUPPORT_EMAIL; }

UpgradeDriver::UpgradeDriver(platform::Env& env, platform::PalmUserDirectory& users,
                             platform::UserInterface& ui, UpgradeStoreMaker* stores)
    : env_(env),
      users_(users),
      ui_(ui),
      defaultStores_(env),
      stores_(stores != nullptr ? *stores : defaultStores_) {}

bool UpgradeDriver::anyErrorBox() const {
  for (PassEnd end : passEnds_) {
    if (isErrorEnd(end)) return true;
  }
  return false;
}

void UpgradeDriver::run() {
  passEnds_.clear();
  bool done = false;
  std::string userName;
  while (!done) {
    if (users_.PalmUserCount() < 2) done = true;
    if (!platform::chooseUser(users_, ui_, userName)) {
      passEnds_.push_back(PassEnd::kCancelled);
      return;
    }
    passEnds_.push_back(runPass(userName, done));
  }
}

PassEnd UpgradeDriver::runPass(const std::string& userName, bool& done) {
  setCurrentUserName(userName);
  const std::string folder20 = userDataFolder20(users_, userName);
  const std::string root30 = libraryRoot30(env_);
  // A root that cannot be made shows up as the target's failure below.
  makePath(env_, root30);
  const std::string libraryFolder = root30 + "\\" + kCollectionName;

  platform::showProgress(ui_);

  // A user without a Palm folder has no 2.0 data: the joined path would name
  // a "tessary" folder at the top of the file system, which is not theirs to
  // read or repair.
  std::unique_ptr<DataSource> source;
  if (users_.PalmUserFolder(userName).empty()) {
    fail(RC_STORAGE_MISSING);
  } else {
    source = stores_.create(false, DATASOURCE_TYPE_ADVANTAGE_IMPORT, folder20, 0, "Default", ".");
  }
  if (!source) {
    ui_.closeProgress();
    ui_.messageBox(problemText(lastErrorCode(), "reading your 2.0 data from ", folder20),
                   "Could not read data", kErrorBox);
    return PassEnd::kReadFailed;
  }

  std::unique_ptr<DataSource> target =
      stores_.create(true, DATASOURCE_TYPE_FILE_DEFERRED, libraryFolder, 1, "Default", ".");
  if (!target) {
    source.reset();
    ui_.closeProgress();
    ui_.messageBox(problemText(lastErrorCode(), "creating your 3.0 data at ", libraryFolder),
                   "Could not create new data", kErrorBox);
    return PassEnd::kCreateFailed;
  }

  uint32_t bookCount = 0;
  if (target->numBooks(bookCount) != 0) {
    target.reset();
    source.reset();
    ui_.closeProgress();
    ui_.messageBox(problemText(lastErrorCode(), "(numBooks) initialising your 3.0 data at ", libraryFolder),
                   "Could not create new data", kErrorBox);
    return PassEnd::kCountFailed;
  }

  if (bookCount > 0) {
    int answer =
        ui_.messageBox("Some books were found at: '" + libraryFolder +
                           "'. This upgrade tool will overwrite them. Are you sure you want to continue?",
                       "Data already exists", kQuestionBox);
    if (answer == kIdNo) {
      target.reset();
      source.reset();
      ui_.closeProgress();
      return PassEnd::kOverwriteDeclined;
    }
  }

  if (!checkForEncryptedBooks(*source)) {
    ui_.closeProgress();
    ui_.messageBox(
        "The upgrade tool cannot upgrade any books while they are encrypted. You should first run Tessary 2, "
        "and "
        "decrypt all books. You can then encrypt them again in Tessary 3.",
        "Encrypted Book Found!", kErrorBox);
    return PassEnd::kEncrypted;
  }

  repairPageMaps(*source);

  uint32_t copyResult = 0;
  {
    ProgressLine progress(ui_);
    DataSourceMergeManager merge;
    merge.setProgressObserver(&progress);
    copyResult = merge.overwriteMerge(*source, *target);
  }
  if (copyResult != 0) {
    ui_.messageBox(problemText(copyResult, "copying data to ", libraryFolder), "Could not write data",
                   kExclamationBox);
    target.reset();
    source.reset();
    ui_.closeProgress();
    return PassEnd::kCopyFailed;
  }

  markBooksNew(*target);
  ui_.closeProgress();

  {
    DataSourceManager manager(env_);
    FileDataSourceManagerIO writer(env_, manager);
    manager.setFolder(root30);
    manager.addDataSource(kCollectionName, target.get());
    // Not reported: the library is there even when its registration failed.
    writer.save();
  }

  ui_.showSummary(summaryLine(summarise(*target, libraryFolder)));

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

ConversionSummary UpgradeDriver::summarise(DataSource& target, const std::string& libraryFolder) {
  ConversionSummary summary;
  summary.libraryFolder = libraryFolder;
  // Counting is not part of the conversion: it leaves the last error as it was.
  struct KeepLastError {
    uint32_t saved = lastErrorCode();
    ~KeepLastError() { setLastErrorCode(saved); }
  } keep;
  uint32_t count = 0;
  if (target.numBooks(count) != 0) return summary;
  DataSourceSync* sync = target.getSyncInterface();
  for (uint32_t i = 0; i < count; ++i) {
    std::string book;
    if (target.getBookId(i, book) != 0) continue;
    ++summary.books;
    if (sync->resetPageIterator(book) != 0) continue;
    PageId page = 0;
    bool found = false;
    while (sync->nextPage(book, page, found) == 0 && found) {
      std::string text;
      // Deleted page records answer 301 and are not counted.
      if (target.getPage(book, page, text) != 0) continue;
      ++summary.pages;
      summary.bytes += text.size();
    }
  }
  return summary;
}
