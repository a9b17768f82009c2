// The POSIX implementation of the OS seam: files and folders through the
// plain system calls, the clock through time/localtime_r, and a small
// pseudo-random generator of its own seeded from getrandom (or /dev/urandom).
#include "platform/posix_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

// Closes a descriptor when it goes out of scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Closes now and reports whether the close succeeded (a delayed write
  // error can show up only here).
  bool closeNow() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

EntryKind kindFromMode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::kLink;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISREG(mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

// Writes all of data at offset (pwrite) or at the current position
// (offset < 0), going on after short writes and interrupts.
bool writeAll(int fd, const std::string& data, int64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = offset < 0 ? ::write(fd, data.data() + done, data.size() - done)
                           : ::pwrite(fd, data.data() + done, data.size() - done,
                                      static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

class PosixUpdateFile : public UpdateFile {
 public:
  explicit PosixUpdateFile(int fd) : fd_(fd) {}
  ~PosixUpdateFile() override { ::close(fd_); }
  PosixUpdateFile(const PosixUpdateFile&) = delete;
  PosixUpdateFile& operator=(const PosixUpdateFile&) = delete;

  OsResult read(uint64_t offset, size_t n, std::string& out) override {
    // Every byte is read over; a string read into before is reused without
    // being filled first.
    out.resize(n);
    size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, out.data() + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        OsResult r = osResultFromErrno(errno);
        out.clear();
        return r;
      }
      if (got == 0) {  // end of file before n bytes
        out.clear();
        return OsResult::kIoError;
      }
      done += static_cast<size_t>(got);
    }
    return OsResult::kOk;
  }

  OsResult write(uint64_t offset, const std::string& data) override {
    if (!writeAll(fd_, data, static_cast<int64_t>(offset))) return osResultFromErrno(errno);
    return OsResult::kOk;
  }

  OsResult size(uint64_t& bytes) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return osResultFromErrno(errno);
    bytes = static_cast<uint64_t>(st.st_size);
    return OsResult::kOk;
  }

  OsResult sync() override {
    if (::fsync(fd_) != 0) return osResultFromErrno(errno);
    return OsResult::kOk;
  }

 private:
  int fd_;
};

// Holds the descriptor that carries the lock; closing it releases the lock.
class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;

 private:
  int fd_;
};

uint64_t entropySeed() {
  uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    FdCloser closer(fd);
    if (::read(fd, &seed, sizeof seed) == static_cast<ssize_t>(sizeof seed)) return seed;
  }
  // No entropy source at all: the clock and the process id still differ
  // between two processes started at different moments.
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<uint64_t>(ts.tv_sec) * 1000000007ULL) ^ static_cast<uint64_t>(ts.tv_nsec) ^
         (static_cast<uint64_t>(::getpid()) << 32);
}

}  // namespace

OsResult osResultFromErrno(int error) {
  switch (error) {
    case 0:
      return OsResult::kOk;
    case ENOENT:
      return OsResult::kNotFound;
    case EEXIST:
      return OsResult::kExists;
    case ENOTEMPTY:
      return OsResult::kNotEmpty;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // a folder opened or unlinked as a file: refused, as on other systems
    case ELOOP:   // a symbolic link where none may be followed
      return OsResult::kDenied;
    case ENOTDIR:
      return OsResult::kNotAFolder;
    default:
      return OsResult::kIoError;
  }
}

PosixEnv::PosixEnv() : random_(entropySeed()) {}

OsResult PosixEnv::currentFolder(std::string& out) {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      out.assign(buffer.c_str());
      return OsResult::kOk;
    }
    if (errno != ERANGE) return osResultFromErrno(errno);
    buffer.resize(buffer.size() * 2);
  }
}

OsResult PosixEnv::setCurrentFolder(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return osResultFromErrno(errno);
  return OsResult::kOk;
}

OsResult PosixEnv::fileStamp(const std::string& path, FileStamp& out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return osResultFromErrno(errno);
  out.size = static_cast<uint64_t>(st.st_size);
  out.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return OsResult::kOk;
}

EntryKind PosixEnv::pathKind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::kMissing;
  return kindFromMode(st.st_mode);
}

OsResult PosixEnv::makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return osResultFromErrno(errno);
  return OsResult::kOk;
}

OsResult PosixEnv::removeFolder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return osResultFromErrno(errno);
  return OsResult::kOk;
}

OsResult PosixEnv::removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return osResultFromErrno(errno);
  return OsResult::kOk;
}

OsResult PosixEnv::listFolder(const std::string& path, std::vector<FolderEntry>& out) {
  out.clear();
  const std::string& p = path;
  DIR* dir = ::opendir(p.c_str());
  if (dir == nullptr) return osResultFromErrno(errno);
  int dirFd = ::dirfd(dir);
  OsResult result = OsResult::kOk;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) result = osResultFromErrno(errno);
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind;
    switch (e->d_type) {
      case DT_LNK:
        kind = EntryKind::kLink;
        break;
      case DT_DIR:
        kind = EntryKind::kFolder;
        break;
      case DT_REG:
        kind = EntryKind::kFile;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not fill d_type; ask without following links.
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // removed while we listed
          kind = EntryKind::kOther;
        } else {
          kind = kindFromMode(st.st_mode);
        }
        break;
      }
      default:
        kind = EntryKind::kOther;
        break;
    }
    out.push_back(FolderEntry{name, kind});
  }
  // On a failure part-way, out keeps the entries read before it.
  ::closedir(dir);
  return result;
}

OsResult PosixEnv::readFile(const std::string& path, std::string& out) {
  out.clear();
  // Only a regular file is read: a FIFO would block the read (and a device
  // may act when opened), so anything else is refused before it is opened,
  // and once more when what was opened is not what was looked at.
  struct stat before;
  if (::stat(path.c_str(), &before) != 0) return osResultFromErrno(errno);
  if (!S_ISREG(before.st_mode)) return OsResult::kDenied;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return osResultFromErrno(errno);
  FdCloser closer(fd);
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return osResultFromErrno(errno);
  if (!S_ISREG(opened.st_mode)) return OsResult::kDenied;
  // A small file is read into the buffer on the stack, as far as the read
  // that finds its end; a larger one straight into the string, sized once
  // from the file (one byte more, so that the read finding the end needs no
  // growth), its room doubled only if the file grows meanwhile.
  char buffer[65536];
  size_t used = 0;
  std::string data;
  for (;;) {
    const bool inBuffer = data.empty();
    if (inBuffer && used == sizeof buffer) {
      struct stat st;
      size_t room = 2 * sizeof buffer;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) >= used) {
        room = static_cast<size_t>(st.st_size) + 1;
      }
      data.resize(room);
      std::memcpy(&data[0], buffer, used);
      continue;
    }
    if (!inBuffer && used == data.size()) data.resize(data.size() * 2);
    char* to = inBuffer ? buffer + used : &data[used];
    const size_t room = inBuffer ? sizeof buffer - used : data.size() - used;
    ssize_t n = ::read(fd, to, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osResultFromErrno(errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (data.empty()) data.assign(buffer, used);
  data.resize(used);
  out.swap(data);
  return OsResult::kOk;
}

OsResult PosixEnv::writeFile(const std::string& path, const std::string& data, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return osResultFromErrno(errno);
  FdCloser closer(fd);
  if (!writeAll(fd, data, -1)) return osResultFromErrno(errno);
  if (sync && ::fsync(fd) != 0) return osResultFromErrno(errno);
  if (!closer.closeNow()) return osResultFromErrno(errno);
  return OsResult::kOk;
}

OsResult PosixEnv::renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return osResultFromErrno(errno);
  return OsResult::kOk;
}

OsResult PosixEnv::openForUpdate(const std::string& path, bool create, std::unique_ptr<UpdateFile>& out) {
  out.reset();
  // A file we create or truncate is ours: a link in its place must not make
  // us write wherever it points. An existing file opened in place may be a
  // link (a table kept elsewhere), as the person set it up.
  int flags = O_RDWR | O_CLOEXEC | (create ? (O_CREAT | O_TRUNC | O_NOFOLLOW) : 0);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return osResultFromErrno(errno);
  out = std::make_unique<PosixUpdateFile>(fd);
  return OsResult::kOk;
}

OsResult PosixEnv::syncTree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return osResultFromErrno(errno);
  FdCloser closer(fd);
  if (::syncfs(fd) != 0) return osResultFromErrno(errno);
  return OsResult::kOk;
}

OsResult PosixEnv::lockFile(const std::string& path, std::unique_ptr<FileLock>& out) {
  out.reset();
  // A FIFO or a device in the lock file's place is refused, without
  // blocking on it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return osResultFromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return OsResult::kDenied;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const OsResult result = errno == EWOULDBLOCK ? OsResult::kBusy : osResultFromErrno(errno);
    ::close(fd);
    return result;
  }
  out = std::make_unique<PosixFileLock>(fd);
  return OsResult::kOk;
}

int64_t PosixEnv::nowSeconds() { return static_cast<int64_t>(::time(nullptr)); }

LocalTime PosixEnv::localTime() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

uint32_t PosixEnv::random() { return random_.next(); }

std::string PosixEnv::applicationDataFolder() {
  // A relative XDG_DATA_HOME is invalid by definition and is ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share";
  return std::string();
}

Env& Env::system() {
  static PosixEnv env;
  return env;
}

}  // namespace platform
