// The backup the upgrade makes of the 2.0 tables before it changes any of
// them: every table and memo file of the 2.0 folder, copied into a fresh
// folder "backup-YYYYMMDD-HHMMSS" inside it, read back and compared, and
// flushed to stable storage. Scratch index files are not copied. A book's
// tables can be put back from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/result_codes.h"
#include "wiki/datasource_new/file_names.h"

namespace platform {
class Env;
}

// The backup's codes (9101-9105) are in platform/result_codes.h.

// The files backed up: names ending in ".dbf" or ".dbt" (any case), regular
// files or links to them.
bool isBackedUpTableFile(const std::string& name);

// Copies the table and memo files of folder20 into a new folder beside them
// (named from the local time; "-2", "-3", ... added when that name is
// taken). The copies are made in "<name>.partial", which is renamed to the
// name once every copy is written: a folder with the name is always whole.
// On success backupFolder holds its path and every copy is on stable
// storage. On failure the code is returned and recorded, backupFolder holds
// the folder that was being written (or is empty), and whatever this call
// had made is removed again; nothing else in folder20 is ever written.
// run: the id of the run, which the folder's marker names; the folder is
// renamed (or removed after a failure) only while its marker names it.
// The caller holds the lock of folder20.
// progress, when given, is told where the copy is before each of its long
// calls, so that a window can answer its messages meanwhile: before a table
// file is read, before its copy is written and before the copy is read
// back (file: that file's number from 1, of files), and before the copies
// are flushed and once the backup is whole (file == files). It may be told
// the same place several times; it changes nothing in the backup.
using BackupProgress = std::function<void(size_t file, size_t files)>;
[[nodiscard]] uint32_t backUpTables(platform::Env& env, const std::string& folder20, const std::string& run,
                                    std::string& backupFolder, const BackupProgress& progress = nullptr);

// backUpTables writes kBackupMarkerName (file_names.h) first into each
// folder it makes, so that the folder of a run killed before its rename can
// be told for this tool's.

// Removes the "backup-*.partial" folders of folder20 that runs of this tool
// left when they were stopped before their backup was whole: a folder (not
// a link) holding this tool's marker, whichever run it names (or nothing,
// or nothing but a part of the marker) and otherwise only table copies. The
// caller holds the lock of folder20, so no run that is still going has one. Anything else of such a name
// is left as it is and its path added to kept. A folder that cannot be
// removed whole is kept too. Returns how many were removed.
size_t clearStoppedBackups(platform::Env& env, const std::string& folder20, std::vector<std::string>& kept);

// Puts the table and memo file of book (named book + ".dbf" and ".dbt", any
// case) back into folder20 from backupFolder, each byte for byte: written
// beside the table, flushed, renamed over it, flushed again and read back.
// Only regular files are replaced (never through a link). 0 when every file
// of the book in the backup is back; else BACKUP_LIST_FAILED (the backup
// cannot be listed or holds none), BACKUP_READ_FAILED, BACKUP_WRITE_FAILED
// (also: a table that is no regular file) or BACKUP_MISMATCH, the files
// before it being back already.
[[nodiscard]] uint32_t restoreBookTables(platform::Env& env, const std::string& folder20,
                                         const std::string& backupFolder, const std::string& book);
