// The operating-system seam. Everything above platform/ reaches folders, files,
// the clock and the pseudo-random generator only through an Env handed to it.
// Paths are narrow strings in the running system's form: on Windows "\" and
// "/" both separate names, on POSIX only "/" does and "\" is an ordinary
// character of a name. A path a person gives is used as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Outcome of one OS call. Only the distinctions callers act on are kept.
enum class [[nodiscard]] OsResult{
    kOk = 0,
    kNotFound,    // the path (or a folder along it) does not exist
    kExists,      // the thing to create exists already
    kNotEmpty,    // a folder to remove still has entries
    kDenied,      // access refused
    kNotAFolder,  // a path component or target is not a folder
    kBusy,        // a lock another holder (this process or another) has
    kIoError,     // anything else the OS reported
};

enum class EntryKind { kMissing, kFile, kFolder, kLink, kOther };

struct FolderEntry {
  std::string name;  // never "." or ".."
  EntryKind kind;    // kLink for a symbolic link, whatever it points at
};

// A file's length and the time of its last change, as the OS keeps them;
// modified is in the OS's own units and only compared for equality.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};

// Broken-down local time, as the C runtime's struct tm but with the year in full.
struct LocalTime {
  int year, month, day;  // month 1..12
  int hour, minute, second;
};

// A file opened for in-place update. Offsets are bytes from the start.
class UpdateFile {
 public:
  virtual ~UpdateFile() = default;
  // Reads exactly n bytes at offset into out; kIoError when fewer exist.
  virtual OsResult read(uint64_t offset, size_t n, std::string& out) = 0;
  // Writes data at offset, growing the file when needed.
  virtual OsResult write(uint64_t offset, const std::string& data) = 0;
  virtual OsResult size(uint64_t& bytes) = 0;
  // Makes every write so far durable before returning.
  virtual OsResult sync() = 0;
};

// An exclusive lock on a file, held until the object is destroyed; the OS
// releases it as well when the process ends in any way (a killed process
// never leaves it held).
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class Env {
 public:
  virtual ~Env() = default;

  // The process's current folder (out holds it on kOk), and changing it.
  virtual OsResult currentFolder(std::string& out) = 0;
  virtual OsResult setCurrentFolder(const std::string& path) = 0;

  // What the path names, without following a final symbolic link.
  // kMissing when nothing is there; never fails otherwise.
  virtual EntryKind pathKind(const std::string& path) = 0;

  virtual OsResult makeFolder(const std::string& path) = 0;    // one level
  virtual OsResult removeFolder(const std::string& path) = 0;  // must be empty
  virtual OsResult removeFile(const std::string& path) = 0;    // a link itself, never its target

  // Every entry of the folder but "." and "..", in the order the OS lists
  // them. kNotFound when the folder does not exist; out is cleared first.
  // When the OS fails part-way through a listing, the result is that failure
  // and out keeps the entries read before it (empty when none were).
  virtual OsResult listFolder(const std::string& path, std::vector<FolderEntry>& out) = 0;

  // Whole-file read and write, bytes as they are (no line-end translation).
  // readFile reads regular files only (through a link too): anything else
  // (a folder, a FIFO, a device) is kDenied, and a read never blocks.
  virtual OsResult readFile(const std::string& path, std::string& out) = 0;
  // Creates or truncates the file and writes data; when sync is true the
  // bytes are durable on return. A symbolic link at path is never followed:
  // the call fails with kDenied and nothing is written anywhere.
  virtual OsResult writeFile(const std::string& path, const std::string& data, bool sync) = 0;
  // Replaces `to` by `from` in one step (both in the same folder). Also
  // moves a folder, when `to` does not exist.
  virtual OsResult renameFile(const std::string& from, const std::string& to) = 0;

  // Opens an existing file for reading and writing in place (create=false),
  // or creates/truncates it (create=true). out is null unless kOk. With
  // create, a symbolic link at path is never followed (kDenied).
  virtual OsResult openForUpdate(const std::string& path, bool create, std::unique_ptr<UpdateFile>& out) = 0;

  // Makes every file and folder below path, and path's own entry in its
  // parent, durable on stable storage before returning (renames included):
  // at least every file this Env wrote there. An implementation may flush
  // more than that, e.g. the whole file system; the Windows one flushes only
  // the files it wrote, as opening any other one may be refused (another
  // program holds it without sharing).
  virtual OsResult syncTree(const std::string& path) = 0;

  // The stamp of the file at path (not following a final symbolic link),
  // from the file system's own records, without reading the file. kNotFound
  // when nothing is there.
  virtual OsResult fileStamp(const std::string& path, FileStamp& out) = 0;

  // Takes an exclusive lock on the file at path, creating it (empty) when
  // missing, without waiting. kOk: out holds the lock. kBusy: another holder
  // has it, in this process or another (two calls on one path exclude each
  // other even in one process). A symbolic link at path is never followed
  // (kDenied). out is null unless kOk. The file itself stays when the lock
  // goes: removing it would let a third run lock a new file while a second
  // still holds the old one.
  virtual OsResult lockFile(const std::string& path, std::unique_ptr<FileLock>& out) = 0;

  // Seconds since 1970-01-01 UTC, and the local time now.
  virtual int64_t nowSeconds() = 0;
  virtual LocalTime localTime() = 0;

  // Next value of the process's pseudo-random sequence, 0..32767. The real
  // implementation seeds it once from an entropy source.
  [[nodiscard]] virtual uint32_t random() = 0;

  // The per-user application-data folder (on POSIX $XDG_DATA_HOME or
  // $HOME/.local/share). Empty when none can be found.
  virtual std::string applicationDataFolder() = 0;

  // The process-wide real implementation for this OS.
  static Env& system();
};

// Passes every call to another Env; a test double derives from it and
// overrides only the calls it wants to change.
class ForwardingEnv : public Env {
 public:
  explicit ForwardingEnv(Env& target) : target_(target) {}

  OsResult currentFolder(std::string& out) override { return target_.currentFolder(out); }
  OsResult setCurrentFolder(const std::string& path) override { return target_.setCurrentFolder(path); }
  EntryKind pathKind(const std::string& path) override { return target_.pathKind(path); }
  OsResult makeFolder(const std::string& path) override { return target_.makeFolder(path); }
  OsResult removeFolder(const std::string& path) override { return target_.removeFolder(path); }
  OsResult removeFile(const std::string& path) override { return target_.removeFile(path); }
  OsResult listFolder(const std::string& path, std::vector<FolderEntry>& out) override {
    return target_.listFolder(path, out);
  }
  OsResult readFile(const std::string& path, std::string& out) override {
    return target_.readFile(path, out);
  }
  OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
    return target_.writeFile(path, data, sync);
  }
  OsResult renameFile(const std::string& from, const std::string& to) override {
    return target_.renameFile(from, to);
  }
  OsResult openForUpdate(const std::string& path, bool create, std::unique_ptr<UpdateFile>& out) override {
    return target_.openForUpdate(path, create, out);
  }
  OsResult syncTree(const std::string& path) override { return target_.syncTree(path); }
  OsResult fileStamp(const std::string& path, FileStamp& out) override {
    return target_.fileStamp(path, out);
  }
  OsResult lockFile(const std::string& path, std::unique_ptr<FileLock>& out) override {
    return target_.lockFile(path, out);
  }
  int64_t nowSeconds() override { return target_.nowSeconds(); }
  LocalTime localTime() override { return target_.localTime(); }
  [[nodiscard]] uint32_t random() override { return target_.random(); }
  std::string applicationDataFolder() override { return target_.applicationDataFolder(); }

 protected:
  Env& target_;
};

// True for a separator of the running system's paths: "\" and "/" on
// Windows, "/" alone on POSIX.
inline bool isSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

}  // namespace platform
