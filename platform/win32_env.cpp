// The Windows implementation of the OS seam: files and folders through the
// wide Win32 calls, the clock through GetSystemTimeAsFileTime/GetLocalTime,
// the application-data folder from the shell, and the pseudo-random sequence
// seeded from BCryptGenRandom.
#include "platform/win32_env.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <objidl.h>
#include <shlobj.h>
// clang-format on

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/path_rules.h"
#include "platform/retrying_env.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// Closes a handle when it goes out of scope.
class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  ~HandleCloser() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  HANDLE get() const { return h_; }
  // Closes now and reports whether the close succeeded.
  bool closeNow() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OsResult lastResult() { return osResultFromWin32Error(::GetLastError()); }

// Paths reach the OS through the wide ("W") calls: the ANSI ones cap a path
// at MAX_PATH characters even in the "\\?\" form. Narrow paths are in the
// code page the ANSI calls would use, so names mean what they meant there.
UINT fileApiCodePage() { return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

std::wstring wide(const std::string& text) { return utf16FromPage(text, fileApiCodePage()); }

std::string narrow(const wchar_t* text) { return pageFromUtf16(text, fileApiCodePage()); }

EntryKind kindFromAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

// The OS path without its last component ("" when there is none).
std::string parentOf(const std::string& osPath) {
  const size_t sep = osPath.find_last_of('\\');
  return sep == std::string::npos ? std::string() : osPath.substr(0, sep);
}

// What a "not found" error really means for osPath: Windows reports a file
// met where a folder is expected along the path as a missing path, where
// POSIX says "not a folder". The nearest existing ancestor tells.
OsResult notFoundOrNotAFolder(const std::string& osPath) {
  const size_t prefix = osPath.compare(0, 4, "\\\\?\\") == 0 ? 4 : 0;
  const size_t rootEnd = prefix + windows_paths::rootLength(osPath.substr(prefix));
  for (std::string p = parentOf(osPath); p.size() > rootEnd; p = parentOf(p)) {
    const DWORD attributes = ::GetFileAttributesW(wide(p).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? OsResult::kNotFound : OsResult::kNotAFolder;
  }
  return OsResult::kNotFound;
}

// The result of the last failed call on osPath, telling a missing path from a
// file in the way.
OsResult lastResultFor(const std::string& osPath) {
  const DWORD error = ::GetLastError();
  const OsResult result = osResultFromWin32Error(error);
  if (result == OsResult::kNotFound) return notFoundOrNotAFolder(osPath);
  return result;
}

// Writes all of data at offset, going on after short writes.
bool writeAllAt(HANDLE h, const std::string& data, uint64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    const size_t left = data.size() - done;
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    OVERLAPPED at{};
    const uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD written = 0;
    if (!::WriteFile(h, data.data() + done, chunk, &written, &at)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += written;
  }
  return true;
}

// Opens osPath for writing, creating it when missing and emptying it, but
// never through a reparse point: the handle is taken on the entry itself
// and refused (kDenied, nothing written) when that entry is a link, wherever
// the link points and whether or not its target exists.
OsResult createWithoutFollowing(const std::string& osPath, DWORD access, HANDLE& out) {
  out = INVALID_HANDLE_VALUE;
  const DWORD before = ::GetFileAttributesW(wide(osPath).c_str());
  if (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_REPARSE_POINT)) return OsResult::kDenied;
  HANDLE h = ::CreateFileW(wide(osPath).c_str(), access, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastResultFor(osPath);
  // A link planted between the test above and the open is seen here, on the
  // very entry the handle holds.
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    const OsResult r = lastResult();
    ::CloseHandle(h);
    return r;
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return OsResult::kDenied;
  }
  if (!::SetEndOfFile(h)) {  // the position is 0 after the open: this empties the file
    const OsResult r = lastResult();
    ::CloseHandle(h);
    return r;
  }
  out = h;
  return OsResult::kOk;
}

// A path's full form as the OS resolves it now (the current folder of the
// moment for a relative one), without the "\\?\" prefix; a path the OS
// cannot resolve is kept as it is.
std::wstring fullPathOf(const std::wstring& osPath) {
  std::wstring full = osPath;
  const DWORD needed = ::GetFullPathNameW(osPath.c_str(), 0, nullptr, nullptr);
  if (needed > 0) {
    std::wstring buffer(needed, L'\0');
    const DWORD got = ::GetFullPathNameW(osPath.c_str(), needed, buffer.data(), nullptr);
    if (got > 0 && got < needed) full = buffer.substr(0, got);
  }
  if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    full = L"\\\\" + full.substr(8);
  } else if (full.compare(0, 4, L"\\\\?\\") == 0) {
    full = full.substr(4);
  }
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return full;
}

// Two full paths name one file when their keys are equal: Windows compares
// names ignoring case.
std::wstring keyOf(const std::wstring& full) {
  std::wstring key = full;
  if (!key.empty()) ::CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

// A full path as the wide calls take it: with the "\\?\" prefix when long.
std::wstring openable(const std::wstring& full) {
  if (full.size() < Win32Env::kLongPath) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

// The files this Env wrote that are not known to be durable: key -> full
// path. Only syncTree reads it, to flush what the tool wrote and nothing
// else.
struct Win32Env::Unflushed {
  void wrote(const std::wstring& full) {
    std::lock_guard<std::mutex> hold(mutex);
    files[keyOf(full)] = full;
  }
  void flushed(const std::wstring& full) {
    std::lock_guard<std::mutex> hold(mutex);
    files.erase(keyOf(full));
  }
  // A file or folder renamed: what was written below from is now below to.
  void renamed(const std::wstring& from, const std::wstring& to) {
    std::lock_guard<std::mutex> hold(mutex);
    const std::wstring fromKey = keyOf(from);
    std::map<std::wstring, std::wstring> moved;
    for (auto it = files.begin(); it != files.end();) {
      const std::wstring& key = it->first;
      if (key == fromKey || key.compare(0, fromKey.size() + 1, fromKey + L"\\") == 0) {
        const std::wstring full = to + it->second.substr(from.size());
        moved[keyOf(full)] = full;
        it = files.erase(it);
      } else {
        ++it;
      }
    }
    files.insert(moved.begin(), moved.end());
  }
  // The full paths of the files written below the folder.
  std::vector<std::wstring> below(const std::wstring& folder) {
    std::lock_guard<std::mutex> hold(mutex);
    const std::wstring prefix = keyOf(folder) + L"\\";
    std::vector<std::wstring> out;
    for (const auto& [key, full] : files) {
      if (key.compare(0, prefix.size(), prefix) == 0) out.push_back(full);
    }
    return out;
  }

  std::mutex mutex;
  std::map<std::wstring, std::wstring> files;
};

namespace {

// An open file; its writes are noted in unflushed until it is synced.
class Win32UpdateFile : public UpdateFile {
 public:
  Win32UpdateFile(HANDLE h, Win32Env::Unflushed& unflushed, std::wstring full)
      : h_(h), unflushed_(unflushed), full_(std::move(full)) {}
  ~Win32UpdateFile() override { ::CloseHandle(h_); }
  Win32UpdateFile(const Win32UpdateFile&) = delete;
  Win32UpdateFile& operator=(const Win32UpdateFile&) = delete;

  OsResult read(uint64_t offset, size_t n, std::string& out) override {
    // Every byte is read over; a string read into before is reused without
    // being filled first.
    out.resize(n);
    size_t done = 0;
    while (done < n) {
      const size_t left = n - done;
      const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
      OVERLAPPED at{};
      const uint64_t where = offset + done;
      at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
      DWORD got = 0;
      if (!::ReadFile(h_, out.data() + done, chunk, &got, &at)) {
        const DWORD error = ::GetLastError();
        out.clear();
        // Reading at or past the end is a short read, not an OS failure.
        return error == ERROR_HANDLE_EOF ? OsResult::kIoError : osResultFromWin32Error(error);
      }
      if (got == 0) {  // end of file before n bytes
        out.clear();
        return OsResult::kIoError;
      }
      done += got;
    }
    return OsResult::kOk;
  }

  OsResult write(uint64_t offset, const std::string& data) override {
    // Noted first: a write that fails part-way may have changed the file.
    unflushed_.wrote(full_);
    if (!writeAllAt(h_, data, offset)) return lastResult();
    return OsResult::kOk;
  }

  OsResult size(uint64_t& bytes) override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h_, &size)) return lastResult();
    bytes = static_cast<uint64_t>(size.QuadPart);
    return OsResult::kOk;
  }

  OsResult sync() override {
    if (!::FlushFileBuffers(h_)) return lastResult();
    unflushed_.flushed(full_);
    return OsResult::kOk;
  }

 private:
  HANDLE h_;
  Win32Env::Unflushed& unflushed_;
  std::wstring full_;
};

// Flushes one folder's own entry list. File systems that cannot flush a
// folder handle refuse the open or the flush; their folder changes reach
// the disk with the files' metadata, so that refusal is not a failure.
OsResult flushFolder(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_ACCESS_DENIED ? OsResult::kOk : osResultFromWin32Error(error);
  }
  HandleCloser closer(h);
  if (!::FlushFileBuffers(h)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_PARAMETER) {
      return osResultFromWin32Error(error);
    }
  }
  return OsResult::kOk;
}

uint64_t entropySeed() {
  uint64_t seed = 0;
  if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed,
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return seed;
  }
  // No generator: the clock, the tick count and the process id still differ
  // between two processes started at different moments.
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) * 1000000007ULL ^
         (static_cast<uint64_t>(::GetCurrentProcessId()) << 32) ^ ::GetTickCount();
}

// Holds the handle opened with no sharing; closing it releases the lock.
class Win32FileLock : public FileLock {
 public:
  explicit Win32FileLock(HANDLE h) : h_(h) {}
  ~Win32FileLock() override { ::CloseHandle(h_); }
  Win32FileLock(const Win32FileLock&) = delete;
  Win32FileLock& operator=(const Win32FileLock&) = delete;

 private:
  HANDLE h_;
};

// FILETIME counts 100 ns steps from 1601-01-01; this many lie before 1970.
constexpr uint64_t kFileTimeAt1970 = 116444736000000000ULL;

}  // namespace

OsResult osResultFromWin32Error(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS:
      return OsResult::kOk;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return OsResult::kNotFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return OsResult::kExists;
    case ERROR_DIR_NOT_EMPTY:
      return OsResult::kNotEmpty;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANT_RESOLVE_FILENAME:  // a loop of links
      return OsResult::kDenied;
    case ERROR_DIRECTORY:
      return OsResult::kNotAFolder;
    default:
      return OsResult::kIoError;
  }
}

Win32Env::Win32Env() : random_(entropySeed()), unflushed_(std::make_unique<Unflushed>()) {}

Win32Env::~Win32Env() = default;

bool Win32Env::refusalLasts(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(osPath(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

std::string Win32Env::osPath(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  if (p.size() < kLongPath || p.compare(0, 4, "\\\\?\\") == 0) return p;
  // The "\\?\" form is taken as it is: it must be absolute, with "\" only
  // and no "." or ".." steps.
  if (!windows_paths::isAbsolute(p)) {
    std::string current;
    if (currentFolder(current) != OsResult::kOk) return p;
    p = windows_paths::joinToFolder(current, p);
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
    if (!windows_paths::isAbsolute(p)) return p;  // "C:x" on another drive: left to the OS
  }
  const size_t rootEnd = windows_paths::rootLength(p);
  std::string root = p.substr(0, rootEnd);
  if (!root.empty() && root.back() != '\\') root += '\\';
  std::vector<std::string> steps;
  size_t i = rootEnd;
  while (i <= p.size()) {
    size_t sep = p.find('\\', i);
    if (sep == std::string::npos) sep = p.size();
    const std::string step = p.substr(i, sep - i);
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    i = sep + 1;
  }
  std::string out = root;
  for (size_t k = 0; k < steps.size(); ++k) {
    if (k > 0) out += '\\';
    out += steps[k];
  }
  // A network path "\\server\share\x" becomes "\\?\UNC\server\share\x".
  if (out.compare(0, 2, "\\\\") == 0) return "\\\\?\\UNC\\" + out.substr(2);
  return "\\\\?\\" + out;
}

OsResult Win32Env::currentFolder(std::string& out) {
  DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
  for (;;) {
    if (needed == 0) return lastResult();
    std::string buffer(needed, '\0');
    const DWORD got = ::GetCurrentDirectoryA(needed, buffer.data());
    if (got == 0) return lastResult();
    if (got < needed) {  // got excludes the terminator
      buffer.resize(got);
      out = buffer;
      return OsResult::kOk;
    }
    needed = got;  // the folder changed and grew between the two calls
  }
}

OsResult Win32Env::setCurrentFolder(const std::string& path) {
  // SetCurrentDirectoryA takes no "\\?\" path: the plain form is given.
  std::string p = path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  if (!::SetCurrentDirectoryA(p.c_str())) return lastResultFor(p);
  return OsResult::kOk;
}

OsResult Win32Env::fileStamp(const std::string& path, FileStamp& out) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide(osPath(path)).c_str(), GetFileExInfoStandard, &data)) {
    return osResultFromWin32Error(::GetLastError());
  }
  out.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  out.modified = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                      data.ftLastWriteTime.dwLowDateTime);
  return OsResult::kOk;
}

EntryKind Win32Env::pathKind(const std::string& path) {
  const std::string p = osPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide(p).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return kindFromAttributes(attributes);
  if (osResultFromWin32Error(::GetLastError()) == OsResult::kNotFound) return EntryKind::kMissing;
  // Something is there but refuses its attributes (a file held open without
  // sharing, for one): its folder's listing still tells what it is.
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileW(wide(p).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return EntryKind::kOther;
  ::FindClose(find);
  return kindFromAttributes(found.dwFileAttributes);
}

OsResult Win32Env::makeFolder(const std::string& path) {
  const std::string p = osPath(path);
  if (!::CreateDirectoryW(wide(p).c_str(), nullptr)) return lastResultFor(p);
  return OsResult::kOk;
}

OsResult Win32Env::removeFolder(const std::string& path) {
  const std::string p = osPath(path);
  // RemoveDirectory takes a link to a folder away as if it were the folder;
  // like everywhere else a link is not a folder. A file is not one either,
  // whatever error a given file system reports for it.
  const DWORD attributes = ::GetFileAttributesW(wide(p).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY))) {
    return OsResult::kNotAFolder;
  }
  if (!::RemoveDirectoryW(wide(p).c_str())) return lastResultFor(p);
  return OsResult::kOk;
}

OsResult Win32Env::removeFile(const std::string& path) {
  const std::string p = osPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide(p).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A link to a folder is a folder entry to Windows: it goes with
    // RemoveDirectory, which removes the link and leaves its target.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      if (!::RemoveDirectoryW(wide(p).c_str())) return lastResultFor(p);
      return OsResult::kOk;
    }
    return OsResult::kDenied;  // a folder is not a file to delete
  }
  if (!::DeleteFileW(wide(p).c_str())) return lastResultFor(p);
  unflushed_->flushed(fullPathOf(wide(p)));
  return OsResult::kOk;
}

OsResult Win32Env::listFolder(const std::string& path, std::vector<FolderEntry>& out) {
  out.clear();
  const std::string p = osPath(path);
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileW(wide(p + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide(p).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return OsResult::kNotAFolder;
      // Only a drive's root lists no "." at all: an empty folder.
      if (error == ERROR_FILE_NOT_FOUND) return OsResult::kOk;
    }
    const OsResult r = osResultFromWin32Error(error);
    return r == OsResult::kNotFound ? notFoundOrNotAFolder(p) : r;
  }
  OsResult result = OsResult::kOk;
  for (;;) {
    const std::string name = narrow(found.cFileName);
    if (name != "." && name != "..")
      out.push_back(FolderEntry{name, kindFromAttributes(found.dwFileAttributes)});
    if (!::FindNextFileW(find, &found)) {
      const DWORD error = ::GetLastError();
      // On a failure part-way, out keeps the entries read before it.
      if (error != ERROR_NO_MORE_FILES) result = osResultFromWin32Error(error);
      break;
    }
  }
  ::FindClose(find);
  return result;
}

OsResult Win32Env::readFile(const std::string& path, std::string& out) {
  out.clear();
  const std::string p = osPath(path);
  HANDLE h = ::CreateFileW(wide(p).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastResultFor(p);
  HandleCloser closer(h);
  // Only a file on disk is read: a pipe or a device could block the read.
  if (::GetFileType(h) != FILE_TYPE_DISK) return OsResult::kDenied;
  std::string data;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) return lastResult();
    if (got == 0) break;
    data.append(buffer, got);
  }
  out.swap(data);
  return OsResult::kOk;
}

OsResult Win32Env::writeFile(const std::string& path, const std::string& data, bool sync) {
  const std::string p = osPath(path);
  HANDLE h;
  if (OsResult r = createWithoutFollowing(p, GENERIC_WRITE, h); r != OsResult::kOk) return r;
  HandleCloser closer(h);
  const std::wstring full = fullPathOf(wide(p));
  unflushed_->wrote(full);
  if (!writeAllAt(h, data, 0)) return lastResult();
  if (sync && !::FlushFileBuffers(h)) return lastResult();
  if (!closer.closeNow()) return lastResult();
  if (sync) unflushed_->flushed(full);
  return OsResult::kOk;
}

OsResult Win32Env::renameFile(const std::string& from, const std::string& to) {
  const std::string f = osPath(from);
  const std::wstring fromFull = fullPathOf(wide(f));
  const std::wstring toFull = fullPathOf(wide(osPath(to)));
  if (!::MoveFileExW(wide(f).c_str(), wide(osPath(to)).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastResultFor(f);
  }
  // The replaced file's bytes are gone; what was written under the old name
  // is to be flushed under the new one.
  unflushed_->flushed(toFull);
  unflushed_->renamed(fromFull, toFull);
  return OsResult::kOk;
}

OsResult Win32Env::openForUpdate(const std::string& path, bool create, std::unique_ptr<UpdateFile>& out) {
  out.reset();
  const std::string p = osPath(path);
  HANDLE h;
  if (create) {
    // A file we create or truncate is ours: a link in its place must not
    // make us write wherever it points.
    if (OsResult r = createWithoutFollowing(p, GENERIC_READ | GENERIC_WRITE, h); r != OsResult::kOk) return r;
  } else {
    // An existing file opened in place may be a link (a table kept
    // elsewhere), as the person set it up.
    h = ::CreateFileW(wide(p).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastResultFor(p);
  }
  const std::wstring full = fullPathOf(wide(p));
  // A created or emptied file is changed already.
  if (create) unflushed_->wrote(full);
  out = std::make_unique<Win32UpdateFile>(h, *unflushed_, full);
  return OsResult::kOk;
}

OsResult Win32Env::syncTree(const std::string& path) {
  const std::string p = osPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide(p).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastResultFor(p);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return OsResult::kNotAFolder;
  const std::wstring tree = fullPathOf(wide(p));
  // The folders to flush after the files, by key: each written file's
  // folders up to the tree, whose entries changed when it was made.
  std::map<std::wstring, std::wstring> folders;
  for (const std::wstring& file : unflushed_->below(tree)) {
    HANDLE h = ::CreateFileW(openable(file).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // Removed or moved away by another program: nothing left to flush.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        unflushed_->flushed(file);
        continue;
      }
      return osResultFromWin32Error(error);
    }
    HandleCloser closer(h);
    if (!::FlushFileBuffers(h)) return lastResult();
    unflushed_->flushed(file);
    for (std::wstring folder = file.substr(0, file.find_last_of(L'\\')); folder.size() > tree.size();
         folder = folder.substr(0, folder.find_last_of(L'\\'))) {
      folders[keyOf(folder)] = folder;
    }
  }
  for (const auto& [key, folder] : folders) {
    if (OsResult r = flushFolder(openable(folder)); r != OsResult::kOk) return r;
  }
  if (OsResult r = flushFolder(wide(p)); r != OsResult::kOk) return r;
  // The folder's own entry lives in its parent.
  const std::string parent = parentOf(p);
  if (parent.size() > windows_paths::rootLength(parent)) return flushFolder(wide(parent));
  return OsResult::kOk;
}

OsResult Win32Env::lockFile(const std::string& path, std::unique_ptr<FileLock>& out) {
  out.reset();
  const std::string p = osPath(path);
  const DWORD before = ::GetFileAttributesW(wide(p).c_str());
  if (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_REPARSE_POINT)) return OsResult::kDenied;
  // The file itself stays open to others (a backup agent may read it); the
  // lock is a byte-range lock on its first byte,
  // which the OS drops with the handle, also when the process dies. The
  // reparse point flag opens a link planted meanwhile as itself, which the
  // check below refuses.
  HANDLE h =
      ::CreateFileW(wide(p).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return OsResult::kBusy;
    return lastResultFor(p);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::CloseHandle(h);
    return OsResult::kDenied;
  }
  OVERLAPPED first = {};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION ? OsResult::kBusy
                                                                             : OsResult::kIoError;
  }
  out = std::make_unique<Win32FileLock>(h);
  return OsResult::kOk;
}

int64_t Win32Env::nowSeconds() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<int64_t>((ticks - kFileTimeAt1970) / 10000000ULL);
}

LocalTime Win32Env::localTime() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

uint32_t Win32Env::random() { return random_.next(); }

std::string Win32Env::applicationDataFolder() {
  LPITEMIDLIST location = nullptr;
  if (FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &location)) || location == nullptr) {
    return std::string();
  }
  char buffer[MAX_PATH + 1] = {};
  const bool found = ::SHGetPathFromIDListA(location, buffer) != FALSE;
  // The location was allocated by the shell and goes back to its allocator.
  IMalloc* shellMalloc = nullptr;
  if (SUCCEEDED(::SHGetMalloc(&shellMalloc)) && shellMalloc != nullptr) {
    shellMalloc->Free(location);
    shellMalloc->Release();
  }
  return found ? std::string(buffer) : std::string();
}

Env& Env::system() {
  // An open, rename, replace, delete or flush that another program's open
  // handle refuses for a moment (a virus scanner, the indexer, a backup
  // agent) is tried again for up to two seconds; an open of a folder or a
  // read-only file, which no wait would let through, is not.
  static Win32Env win32;
  static RetryingEnv env(
      win32, [](uint32_t milliseconds) { ::Sleep(milliseconds); },
      [](const std::string& path) { return win32.refusalLasts(path); });
  return env;
}

}  // namespace platform
