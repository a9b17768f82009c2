// The tool's file names, and replacing a whole file (see the header).
#include "wiki/datasource_new/file_names.h"

#include <cstdio>
#include <utility>

#include "platform/env.h"

namespace {

// "YYYYMMDD-HHMMSS" of t.
std::string stampText(const platform::LocalTime& t) {
  // A four-digit year gives 15 characters and the terminator, so 32 leaves room. Longer numbers
  // would be cut short by snprintf, not written past the end.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return stamp;
}

// Attempts count from 1: attempt 1 leaves the name bare, attempt 2 appends "-2".
std::string withAttempt(const std::string& name, int attempt) {
  return attempt == 1 ? name : name + "-" + std::to_string(attempt);
}

}  // namespace

std::string replacementFileName(const std::string& path) { return path + kReplacementFileSuffix; }

std::string runReplacementFileName(const std::string& path, const std::string& run) {
  return path + "." + run + kReplacementFileSuffix;
}

bool isRunId(const std::string& text) {
  const size_t dash = text.find('-');
  // Both sides of the dash must hold something, and since the character set lets "-" through, a
  // second dash needs its own search. "17-5" passes; "-5", "17-" and "1-2-3" do not.
  return dash != 0 && dash != std::string::npos && dash + 1 != text.size() &&
         text.find_first_not_of("0123456789-") == std::string::npos &&
         text.find('-', dash + 1) == std::string::npos;
}

bool parseRunReplacementFileName(const std::string& name, const std::string& file, std::string& run) {
  const std::string prefix = file + ".";
  const std::string suffix = kReplacementFileSuffix;
  // The length test comes first: it keeps the subtraction below from wrapping and the prefix and
  // suffix from overlapping. For "datasource.ini" they take 15 + 4 characters, so
  // "datasource.ini.new" with its 18 is refused here.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!isRunId(id)) return false;
  // Set on success alone, so a caller's run keeps its value when the name does not match.
  run = std::move(id);
  return true;
}

std::string keptReplacedFolderName(const std::string& library, const platform::LocalTime& t, int attempt) {
  return withAttempt(library + kReplacedSuffix + "-" + stampText(t), attempt);
}

std::string markerText(const std::string& run, const std::string& state) {
  return std::string(kMarkerTitle) + "\r\nrun " + run + "\r\nstate " + state + "\r\n";
}

std::string backupFolderName(const platform::LocalTime& t, int attempt) {
  return withAttempt(kBackupPrefix + stampText(t), attempt);
}

std::string backupMarkerText(const std::string& run) {
  // The brackets join run to its label first, because two plain char pointers cannot be added.
  return kBackupMarkerText + (kBackupRunLine + run) + "\r\n";
}

ReplaceResult replaceFile(platform::Env& env, const std::string& path, const std::string& bytes,
                          const Durability& durability, const Beside& given) {
  const std::string beside = given.path.empty() ? replacementFileName(path) : given.path;
  // Returning before the write matters: the failure branches below remove the file beside, which
  // here belongs to someone else.
  if (given.mustBeFree && env.pathKind(beside) != platform::EntryKind::kMissing) {
    return ReplaceResult::kBesideTaken;
  }
  if (env.writeFile(beside, bytes, durability.flushBytes) != platform::OsResult::kOk) {
    (void)env.removeFile(beside);  // what the failed write left, if anything; the failure is the write's
    return ReplaceResult::kWriteFailed;
  }
  if (env.renameFile(beside, path) != platform::OsResult::kOk) {
    (void)env.removeFile(beside);  // the bytes beside are of no use now; the failure is the rename's
    return ReplaceResult::kRenameFailed;
  }
  // From here on nothing is cleaned up, since the file beside has become path itself.
  if (!durability.flushFolder.empty() && env.syncTree(durability.flushFolder) != platform::OsResult::kOk) {
    return ReplaceResult::kFlushFailed;
  }
  if (durability.readBack) {
    std::string back;
    if (env.readFile(path, back) != platform::OsResult::kOk) return ReplaceResult::kReadFailed;
    if (back != bytes) return ReplaceResult::kReadDiffers;
  }
  return ReplaceResult::kOk;
}
