// The names of every file and folder the tool writes, their first lines, and
// the one way a whole file is replaced (replaceFile). The 3.0 store and the
// upgrade tool both name their files here, and recovery recognises what a
// stopped run left by the same names, so a name or a heading changed here
// changes for the writer and for recovery at once. Reaches the OS only
// through a platform::Env handed in.
//
// Inside a 3.0 library folder (see file_format.h for the contents):
//   Library.txt, LibraryStatus.txt      the library's top-level files
//   loc<book id>/_PageMap.txt ...       one folder of files per book
// Inside the user's 3.0 folder <root30>:
//   datasource.ini                      the list of libraries; first line "2.1"
//   upgrade-report.txt                  first line "Tessary upgrade report"
//   upgrade.lock                        the lock of one run (also in the 2.0 folder)
//   My Collection/                      the library the tool writes
//   My Collection.upgrading/            working folder: the new library, and
//     upgrade-run.txt                   the working-folder marker
//   My Collection.replaced/             working folder: the old library
//   My Collection.replaced-YYYYMMDD-HHMMSS[-n]/  what a replaced library held
//                                       besides its own files
// Inside the 2.0 folder:
//   backup-YYYYMMDD-HHMMSS[-n]/         a backup of the tables; while written
//                                       "<name>.partial", with
//     upgrade-backup.txt                the backup marker
//   <table>.restoring                   a table's copy before it is renamed over it
// Files replaced through a file beside them:
//   <file>.new                          the default name beside
//   <file>.<run id>.new                 beside a file other programs share
//                                       (datasource.ini, the report): only
//                                       the run named wrote it
// Every heading and marker line ends in CR LF on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
class Env;
struct LocalTime;
}  // namespace platform

// ---- Inside a library folder --------------------------------------------------------

// On disk: file names inside the library's root and inside a book folder.
constexpr const char* kLibraryFileName = "Library.txt";
constexpr const char* kStatusFileName = "LibraryStatus.txt";
constexpr const char* kPageMapFileName = "_PageMap.txt";
constexpr const char* kSyncBitsFileName = "_PageSyncBits.txt";
constexpr const char* kIntrinsicFileName = "_IntrinsicProperties.txt";
constexpr const char* kLocalFileName = "_LocalProperties.txt";
constexpr const char* kNextPageFileName = "_NextPage.txt";
constexpr const char* kSynchFileName = "_SynchProperties.txt";
// On disk: book folders are "loc" + book id.
constexpr const char* kBookFolderPrefix = "loc";

// The files at a library's top level, in the order they are removed when a
// library goes: the file that lists the books (which a removal stopped
// part-way still needs) last. Each may have its replacement file beside it.
// A new top-level file kind of the library is one more row.
struct LibraryTopFile {
  const char* name;
};
inline constexpr LibraryTopFile kLibraryTopFiles[] = {
    {kStatusFileName},
    {kLibraryFileName},
};

// ---- Replacement files --------------------------------------------------------------

// On disk: suffix of the file written beside a file that is being replaced.
constexpr const char* kReplacementFileSuffix = ".new";
// path + ".new".
std::string replacementFileName(const std::string& path);
// path + "." + run + ".new": the file one run writes beside a file that
// others may write too, a name no other run and no person's file has.
std::string runReplacementFileName(const std::string& path, const std::string& run);
// Whether name is file + "." + <run id> + ".new" for some run id (see
// isRunId); run holds the id when it is.
bool parseRunReplacementFileName(const std::string& name, const std::string& file, std::string& run);
// Whether text has the form of a run id as the tool makes them: decimal
// digits, one "-", decimal digits ("<seconds>-<random>").
bool isRunId(const std::string& text);

// ---- The user's 3.0 folder ----------------------------------------------------------

// On disk: the list of libraries and the first line this tool writes in it.
constexpr const char* kDataSourceIniFileName = "datasource.ini";
constexpr const char* kDataSourceIniHeading = "2.1";
// On disk: the upgrade report and its first line.
constexpr const char* kReportFileName = "upgrade-report.txt";
constexpr const char* kReportHeading = "Tessary upgrade report";

// The files of the user's 3.0 folder a run replaces (each through
// runReplacementFileName), with the first line it writes in each. A
// replacement file a stopped run left is removed only when it begins with
// that heading. A new such file is one more row.
struct RootFile {
  const char* name;
  const char* heading;  // the first line, without its line end
};
inline constexpr RootFile kRootFiles[] = {
    {kDataSourceIniFileName, kDataSourceIniHeading},
    {kReportFileName, kReportHeading},
};

// The lock file of a run, in the user's 3.0 folder and in the 2.0 folder.
// It stays when the lock goes.
constexpr const char* kLockFileName = "upgrade.lock";
// The library folder the tool writes, and the working folders beside it.
constexpr const char* kCollectionName = "My Collection";
constexpr const char* kStagingSuffix = ".upgrading";
constexpr const char* kReplacedSuffix = ".replaced";
// "<library>.replaced-YYYYMMDD-HHMMSS", and "-<attempt>" from the second
// attempt on: where the rest of a replaced library is kept.
std::string keptReplacedFolderName(const std::string& library, const platform::LocalTime& t, int attempt);

// On disk: the marker of a working folder, CR LF lines:
//   tessary-upgrade working folder
//   run <id of the run that made it>
//   state <staging | checked | replaced>
constexpr const char* kMarkerFileName = "upgrade-run.txt";
constexpr const char* kMarkerTitle = "tessary-upgrade working folder";
constexpr const char* kMarkerStaging = "staging";
constexpr const char* kMarkerChecked = "checked";
constexpr const char* kMarkerReplaced = "replaced";
std::string markerText(const std::string& run, const std::string& state);

// ---- The 2.0 folder -------------------------------------------------------------------

// "backup-YYYYMMDD-HHMMSS", and "-<attempt>" from the second attempt on.
constexpr const char* kBackupPrefix = "backup-";
std::string backupFolderName(const platform::LocalTime& t, int attempt);
// A backup folder's name while its copies are written.
constexpr const char* kPartialSuffix = ".partial";
// A table's copy from the backup, before it is renamed over the table.
constexpr const char* kRestoringSuffix = ".restoring";
// On disk: the backup marker, written first into each backup folder: this
// text, then "run <id>" CR LF naming the run that writes it.
constexpr const char* kBackupMarkerName = "upgrade-backup.txt";
constexpr const char* kBackupMarkerText =
    "Tessary upgrade: the 2.0 tables being backed up. A folder that still ends in .partial is a backup "
    "that was stopped before it was whole.\r\n";
constexpr const char* kBackupRunLine = "run ";
std::string backupMarkerText(const std::string& run);

// ---- Replacing a whole file -------------------------------------------------------------

// What the caller needs of a replacement once replaceFile returns kOk.
struct Durability {
  // The bytes beside reach stable storage before the rename, so that a
  // crash leaves the old file or the new one whole.
  bool flushBytes = false;
  // When not empty: this folder (the one holding path) is flushed after the
  // rename, so that the rename itself survives a crash.
  std::string flushFolder;
  // The file is read after the rename and compared with the bytes: a write
  // that reported success may still have put other bytes on the disk.
  bool readBack = false;
};

// The file written beside path: replacementFileName(path) when empty. With
// besideMustBeFree, anything found under that name is not this call's: it
// is neither written nor removed.
struct Beside {
  std::string path;
  bool mustBeFree = false;
};

enum class [[nodiscard]] ReplaceResult{
    kOk = 0,
    kBesideTaken,   // something stands where the file beside goes (mustBeFree)
    kWriteFailed,   // the file beside could not be written (or flushed)
    kRenameFailed,  // it could not be renamed over path
    kFlushFailed,   // the folder could not be flushed after the rename
    kReadFailed,    // path could not be read back
    kReadDiffers,   // path reads back other than written
};

// Replaces the file at path by bytes: written beside it, flushed as
// durability says, renamed over it, its folder flushed and the file read
// back as durability says. kOk, or the first step that failed. Before the
// rename a failure leaves path as it was and removes the file beside again
// (unless it was found there); after the rename path holds the new bytes
// as far as the OS told (kFlushFailed, kReadFailed, kReadDiffers), and the
// caller decides what to put back. The Env calls, in order: pathKind of the
// file beside (mustBeFree only), writeFile, renameFile, syncTree (flushFolder
// only), readFile (readBack only), and removeFile of the file beside after a
// failed write or rename.
ReplaceResult replaceFile(platform::Env& env, const std::string& path, const std::string& bytes,
                          const Durability& durability, const Beside& beside = Beside());
