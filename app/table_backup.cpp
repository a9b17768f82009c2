// The backup of the 2.0 tables (see the header). Everything goes through the
// Env; the copy is compared byte for byte with what was read.
#include "app/table_backup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/env.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/file_names.h"
#include "wiki/datasource_new/file_system.h"

namespace {

bool endsWithNoCase(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// A folder of ours that must go again: its files, then itself. It goes
// after a failure, whose code is the one reported; what cannot be removed
// keeps the backup's marker, and the next run clears it as a stopped backup
// (clearStoppedBackups), so the results are not looked at.
void removeMadeFolder(platform::Env& env, const std::string& folder) {
  (void)deleteTree(env, folder);
  (void)env.removeFolder(folder);
}

// Whether the marker file's text is whole (for any run, or a marker that
// names none), or else a part of one that a stop cut short.
enum class MarkerText { kWhole, kPart, kOther };
MarkerText markerText(const std::string& text) {
  const std::string head = std::string(kBackupMarkerText) + kBackupRunLine;
  if (text == kBackupMarkerText) return MarkerText::kWhole;
  if (text.size() <= head.size()) {
    return head.compare(0, text.size(), text) == 0 ? MarkerText::kPart : MarkerText::kOther;
  }
  if (text.compare(0, head.size(), head) != 0) return MarkerText::kOther;
  const std::string run = text.substr(head.size());
  const size_t end = run.find_first_not_of("0123456789-");
  if (end == std::string::npos || run.compare(end, std::string::npos, "\r") == 0) return MarkerText::kPart;
  return run.compare(end, std::string::npos, "\r\n") == 0 && end > 0 ? MarkerText::kWhole
                                                                     : MarkerText::kOther;
}

// Whether folder's marker names run.
bool markedFor(platform::Env& env, const std::string& folder, const std::string& run) {
  std::string text;
  const std::string marker = folder + "/" + kBackupMarkerName;
  return env.pathKind(marker) == platform::EntryKind::kFile &&
         env.readFile(marker, text) == platform::OsResult::kOk && text == backupMarkerText(run);
}

constexpr int kNameAttempts = 100;

}  // namespace

bool isBackedUpTableFile(const std::string& name) {
  return endsWithNoCase(name, ".dbf") || endsWithNoCase(name, ".dbt");
}

uint32_t backUpTables(platform::Env& env, const std::string& folder20, const std::string& run,
                      std::string& backupFolder, const BackupProgress& progress) {
  backupFolder.clear();
  auto at = [&progress](size_t file, size_t files) {
    if (progress) progress(file, files);
  };
  std::vector<platform::FolderEntry> entries;
  if (env.listFolder(folder20, entries) != platform::OsResult::kOk) return fail(BACKUP_LIST_FAILED);
  std::vector<std::string> tables;
  for (const platform::FolderEntry& e : entries) {
    const bool fileLike = e.kind == platform::EntryKind::kFile || e.kind == platform::EntryKind::kLink;
    if (fileLike && isBackedUpTableFile(e.name)) tables.push_back(e.name);
  }
  std::sort(tables.begin(), tables.end());

  // The copies are written under a ".partial" name and the folder gets its
  // backup name only once every copy is on stable storage: a run stopped
  // half-way never leaves a folder that passes for a whole backup.
  const platform::LocalTime now = env.localTime();
  platform::OsResult made = platform::OsResult::kExists;
  std::string finalFolder;
  for (int attempt = 1; attempt <= kNameAttempts && made == platform::OsResult::kExists; ++attempt) {
    finalFolder = folder20 + "/" + backupFolderName(now, attempt);
    backupFolder = finalFolder + kPartialSuffix;
    if (env.pathKind(finalFolder) != platform::EntryKind::kMissing) continue;
    made = env.makeFolder(backupFolder);
  }
  if (made != platform::OsResult::kOk) return fail(BACKUP_FOLDER_FAILED);

  // The marker first: a folder of this name without it is not known to be
  // this tool's.
  uint32_t rc = 0;
  bool marked = true;
  if (env.writeFile(backupFolder + "/" + kBackupMarkerName, backupMarkerText(run), false) !=
      platform::OsResult::kOk) {
    rc = BACKUP_WRITE_FAILED;
    marked = false;
  }
  const size_t files = tables.size();
  for (size_t i = 0; rc == 0 && i < files; ++i) {
    const std::string& name = tables[i];
    std::string bytes;
    std::string copy;
    const std::string target = backupFolder + "/" + name;
    // A table of a large notebook takes a while to read or write whole:
    // the progress is told between the calls.
    at(i + 1, files);
    if (env.readFile(folder20 + "/" + name, bytes) != platform::OsResult::kOk) {
      rc = BACKUP_READ_FAILED;
      continue;
    }
    at(i + 1, files);
    if (env.writeFile(target, bytes, false) != platform::OsResult::kOk) {
      rc = BACKUP_WRITE_FAILED;
      continue;
    }
    at(i + 1, files);
    if (env.readFile(target, copy) != platform::OsResult::kOk || copy != bytes) rc = BACKUP_MISMATCH;
  }
  // The copies reach stable storage, all in one flush, before the folder
  // takes its final name; then the name itself.
  if (rc == 0) at(files, files);
  if (rc == 0 && env.syncTree(backupFolder) != platform::OsResult::kOk) rc = BACKUP_WRITE_FAILED;
  // Only a folder whose marker still names this run is this run's backup.
  const bool mine = !marked || markedFor(env, backupFolder, run);
  if (rc == 0 && !mine) rc = BACKUP_WRITE_FAILED;
  if (rc == 0 && env.renameFile(backupFolder, finalFolder) != platform::OsResult::kOk)
    rc = BACKUP_WRITE_FAILED;
  if (rc == 0) {
    backupFolder = finalFolder;
    if (env.syncTree(backupFolder) != platform::OsResult::kOk) rc = BACKUP_WRITE_FAILED;
  }
  if (rc != 0) {
    if (mine) removeMadeFolder(env, backupFolder);
    return fail(rc);
  }
  at(files, files);
  return 0;
}

namespace {

bool endsWith(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether folder is a backup folder this tool began: its entries are this
// tool's marker (whole, or cut short by a stop while it was written) and
// table copies, all regular files; an empty folder counts too.
bool isStoppedBackup(platform::Env& env, const std::string& folder, std::vector<std::string>& files) {
  std::vector<platform::FolderEntry> entries;
  if (env.listFolder(folder, entries) != platform::OsResult::kOk) return false;
  bool marked = false;
  bool onlyMarker = true;
  files.clear();
  for (const platform::FolderEntry& e : entries) {
    if (e.kind != platform::EntryKind::kFile) return false;
    if (e.name == kBackupMarkerName) {
      std::string text;
      if (env.readFile(folder + "/" + e.name, text) != platform::OsResult::kOk) return false;
      const MarkerText kind = markerText(text);
      marked = kind == MarkerText::kWhole;
      if (kind == MarkerText::kOther) return false;
    } else if (isBackedUpTableFile(e.name)) {
      onlyMarker = false;
    } else {
      return false;
    }
    files.push_back(e.name);
  }
  return marked || onlyMarker;
}

}  // namespace

size_t clearStoppedBackups(platform::Env& env, const std::string& folder20, std::vector<std::string>& kept) {
  std::vector<platform::FolderEntry> entries;
  if (env.listFolder(folder20, entries) != platform::OsResult::kOk) return 0;
  // In name order, so that what is kept is named the same way every time.
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
  size_t removed = 0;
  for (const platform::FolderEntry& e : entries) {
    if (e.name.compare(0, std::string(kBackupPrefix).size(), kBackupPrefix) != 0 ||
        !endsWith(e.name, kPartialSuffix)) {
      continue;
    }
    const std::string folder = folder20 + "/" + e.name;
    std::vector<std::string> files;
    bool gone = e.kind == platform::EntryKind::kFolder && isStoppedBackup(env, folder, files);
    // The marker goes last: a removal stopped part-way leaves a folder the
    // next run still knows.
    std::stable_partition(files.begin(), files.end(),
                          [](const std::string& f) { return f != kBackupMarkerName; });
    for (const std::string& file : gone ? files : std::vector<std::string>()) {
      gone = gone && env.removeFile(folder + "/" + file) == platform::OsResult::kOk;
    }
    gone = gone && env.removeFolder(folder) == platform::OsResult::kOk;
    if (gone) {
      ++removed;
    } else {
      kept.push_back(folder);
    }
  }
  return removed;
}

uint32_t restoreBookTables(platform::Env& env, const std::string& folder20, const std::string& backupFolder,
                           const std::string& book) {
  std::vector<platform::FolderEntry> entries;
  if (env.listFolder(backupFolder, entries) != platform::OsResult::kOk) return fail(BACKUP_LIST_FAILED);
  std::vector<std::string> names;
  for (const platform::FolderEntry& e : entries) {
    const bool ours = e.kind == platform::EntryKind::kFile && e.name.size() == book.size() + 4 &&
                      isBackedUpTableFile(e.name) && endsWithNoCase(e.name.substr(0, book.size()), book);
    if (ours) names.push_back(e.name);
  }
  if (names.empty()) return fail(BACKUP_LIST_FAILED);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string table = folder20 + "/" + name;
    const std::string beside = table + kRestoringSuffix;
    std::string bytes;
    if (env.readFile(backupFolder + "/" + name, bytes) != platform::OsResult::kOk)
      return fail(BACKUP_READ_FAILED);
    // The table the repair wrote is replaced; anything else in its place is
    // not ours to replace.
    if (env.pathKind(table) != platform::EntryKind::kFile) return fail(BACKUP_WRITE_FAILED);
    // Flushed before the rename and after it, then read back: the repair's
    // table is gone for good once the copy is renamed over it. A file that
    // has the copy's name already is not this call's to write.
    const ReplaceResult replaced = replaceFile(
        env, table, bytes, Durability{.flushBytes = true, .flushFolder = folder20, .readBack = true},
        Beside{.path = beside, .mustBeFree = true});
    if (replaced == ReplaceResult::kReadFailed || replaced == ReplaceResult::kReadDiffers) {
      return fail(BACKUP_MISMATCH);
    }
    if (replaced != ReplaceResult::kOk) return fail(BACKUP_WRITE_FAILED);
  }
  return 0;
}
