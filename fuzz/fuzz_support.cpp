/*
 * Gives the fuzz targets a private folder on disk and an Env confined to it. The folder is made on
 * the first call that needs it, and the Env is built around its path, so both last for the whole
 * process. A target resets the folder, lays out its input with the write and make helpers, which
 * use the system Env directly, and then hands the confined Env to the code under test. That Env
 * checks each path it is given before forwarding the call.
 */
#include "fuzz/fuzz_support.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/env.h"

namespace fuzz {

namespace {

namespace fs = std::filesystem;
// The process id follows directly after this prefix; removeStaleFolders reads it back from there,
// so the two must change together.
constexpr const char kFolderPrefix[] = "tessary-fuzz-";

// A set TMPDIR is taken as it stands; if it can't be used, mkdtemp fails later and the run aborts.
std::string baseFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

// Removes the folders of earlier runs whose process has gone (a crash ends a
// run without its exit handlers).
void removeStaleFolders(const std::string& base) {
  std::error_code ec;
  // The error_code forms keep the iterator from throwing; an unreadable base simply ends the loop.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    // sizeof counts the closing NUL, hence the - 1. Parsing stops at the dot, so
    // "tessary-fuzz-4242.Ab12Cd" gives 4242.
    const long pid = std::strtol(name.c_str() + sizeof(kFolderPrefix) - 1, nullptr, 10);
    // A name without digits gives 0, and kill would take 0 or a negative number as a process
    // group.
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    // Signal 0 only tests for the process. Only ESRCH means it is gone; a refusal for lack of
    // permission means it still runs, so its folder stays.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

std::string& folderStorage() {
  static std::string folder;
  return folder;
}

// Reads folderStorage and not fuzzFolder, whose static string is completed after this handler is
// registered and so is destroyed before it runs.
void removeFolderAtExit() {
  std::error_code ignored;
  if (!folderStorage().empty()) fs::remove_all(folderStorage(), ignored);
}

std::string makeProcessFolder() {
  const std::string base = baseFolder();
  removeStaleFolders(base);
  std::string templ = base + "/" + kFolderPrefix + std::to_string(::getpid()) + ".XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in NUL.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    std::perror("fuzz: mkdtemp");
    std::abort();
  }
  // The Env's paths are compared as text: use the resolved form.
  std::error_code ec;
  std::string path = fs::canonical(buffer.data(), ec).string();
  // canonical gives an empty path on error, so the name mkdtemp made is used instead.
  if (ec) path = buffer.data();
  // This first use must come before atexit: the stored string is then constructed earlier and
  // outlives the handler.
  folderStorage() = path;
  std::atexit(removeFolderAtExit);
  return path;
}

// An UpdateFile whose sync does nothing.
class NoSyncFile : public platform::UpdateFile {
 public:
  explicit NoSyncFile(std::unique_ptr<platform::UpdateFile> file) : file_(std::move(file)) {}
  platform::OsResult read(uint64_t offset, size_t n, std::string& out) override {
    return file_->read(offset, n, out);
  }
  platform::OsResult write(uint64_t offset, const std::string& data) override {
    return file_->write(offset, data);
  }
  platform::OsResult size(uint64_t& bytes) override { return file_->size(bytes); }
  platform::OsResult sync() override { return platform::OsResult::kOk; }

 private:
  std::unique_ptr<platform::UpdateFile> file_;
};

// The real file system, inside root only (see fuzz_support.h).
class JailEnv : public platform::ForwardingEnv {
 public:
  JailEnv(platform::Env& target, std::string root) : ForwardingEnv(target), root_(std::move(root)) {}

  platform::OsResult currentFolder(std::string& out) override {
    out = root_;
    return platform::OsResult::kOk;
  }
  // Refused so that root_ stays the one base for relative paths.
  platform::OsResult setCurrentFolder(const std::string&) override { return platform::OsResult::kDenied; }
  platform::EntryKind pathKind(const std::string& path) override {
    std::string p;
    return inside(path, p) ? target_.pathKind(p) : platform::EntryKind::kMissing;
  }
  platform::OsResult makeFolder(const std::string& path) override {
    std::string p;
    return inside(path, p) ? target_.makeFolder(p) : platform::OsResult::kDenied;
  }
  platform::OsResult removeFolder(const std::string& path) override {
    std::string p;
    // The root itself is kept, since later inputs reuse it.
    return inside(path, p) && p != root_ ? target_.removeFolder(p) : platform::OsResult::kDenied;
  }
  platform::OsResult removeFile(const std::string& path) override {
    std::string p;
    return inside(path, p) ? target_.removeFile(p) : platform::OsResult::kDenied;
  }
  platform::OsResult listFolder(const std::string& path, std::vector<platform::FolderEntry>& out) override {
    std::string p;
    if (!inside(path, p)) {
      out.clear();
      return platform::OsResult::kDenied;
    }
    return target_.listFolder(p, out);
  }
  platform::OsResult readFile(const std::string& path, std::string& out) override {
    std::string p;
    return inside(path, p) ? target_.readFile(p, out) : platform::OsResult::kDenied;
  }
  platform::OsResult writeFile(const std::string& path, const std::string& data, bool) override {
    std::string p;
    // The caller's flag is ignored and false is passed on.
    return inside(path, p) ? target_.writeFile(p, data, false) : platform::OsResult::kDenied;
  }
  platform::OsResult renameFile(const std::string& from, const std::string& to) override {
    std::string f;
    std::string t;
    return inside(from, f) && inside(to, t) && f != root_ && t != root_ ? target_.renameFile(f, t)
                                                                        : platform::OsResult::kDenied;
  }
  platform::OsResult openForUpdate(const std::string& path, bool create,
                                   std::unique_ptr<platform::UpdateFile>& out) override {
    std::string p;
    // Cleared first, so every failure leaves the caller with a null file.
    out.reset();
    if (!inside(path, p)) return platform::OsResult::kDenied;
    std::unique_ptr<platform::UpdateFile> file;
    const platform::OsResult rc = target_.openForUpdate(p, create, file);
    if (rc == platform::OsResult::kOk) out = std::make_unique<NoSyncFile>(std::move(file));
    return rc;
  }
  platform::OsResult syncTree(const std::string& path) override {
    std::string p;
    if (!inside(path, p)) return platform::OsResult::kDenied;
    // Nothing is synced, but the path must still be a folder: a plain file gives kNotFound, as a
    // missing path does.
    return target_.pathKind(p) == platform::EntryKind::kFolder ? platform::OsResult::kOk
                                                               : platform::OsResult::kNotFound;
  }
  std::string applicationDataFolder() override { return root_ + "/appdata"; }
  // A fixed clock and a random sequence that starts over with every input,
  // so that an input does the same each time it runs.
  int64_t nowSeconds() override { return 1700000000; }
  // The same instant as nowSeconds, read as UTC; change both together.
  platform::LocalTime localTime() override { return platform::LocalTime{2023, 11, 14, 22, 13, 20}; }
  uint32_t random() override {
    randomState_ = randomState_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves the top 15 bits, so results run from 0 to 32767; the low bits of such a
    // generator repeat much sooner.
    return static_cast<uint32_t>(randomState_ >> 49) & 0x7FFFu;
  }
  void restartRandom() { randomState_ = 1; }

 private:
  // The path as the OS sees it ("\" is "/"; relative paths from root), when
  // it lies inside root and has no ".." step.
  bool inside(const std::string& path, std::string& out) const {
    // A NUL would cut the path short at the system call, so the path checked would not be the path
    // used.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::string p = path;
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    if (p[0] != '/') p = root_ + "/" + p;
    // The slash is part of the comparison, so a sibling such as "/tmp/ab" doesn't pass for a path
    // inside "/tmp/a".
    if (p != root_ && p.compare(0, root_.size() + 1, root_ + "/") != 0) return false;
    size_t start = 0;
    // Compares whole steps, so "..x" passes while ".." is refused. The <= also lets the loop
    // finish when the path ends in a slash.
    while (start <= p.size()) {
      size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      if (p.compare(start, end - start, "..") == 0 && end - start == 2) return false;
      start = end + 1;
    }
    out = p;
    return true;
  }

  std::string root_;
  uint64_t randomState_ = 1;
};

}  // namespace

const std::string& fuzzFolder() {
  static const std::string folder = makeProcessFolder();
  return folder;
}

static JailEnv& jailEnv() {
  static JailEnv env(platform::Env::system(), fuzzFolder());
  return env;
}

platform::Env& fuzzEnv() { return jailEnv(); }

std::string inFolder(const std::string& name) { return fuzzFolder() + "/" + name; }

void resetFuzzFolder() {
  // Without this, an input's random numbers would depend on the inputs run before it, and a
  // failure might not repeat alone.
  jailEnv().restartRandom();
  std::error_code ec;
  for (fs::directory_iterator it(fuzzFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

void writeFile(const std::string& name, const std::string& bytes) {
  if (platform::Env::system().writeFile(inFolder(name), bytes, false) != platform::OsResult::kOk) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", name.c_str());
    std::abort();
  }
}

void makeFolder(const std::string& name) {
  const platform::OsResult rc = platform::Env::system().makeFolder(inFolder(name));
  // An existing folder is fine, so layouts may ask for the same one twice.
  if (rc != platform::OsResult::kOk && rc != platform::OsResult::kExists) {
    std::fprintf(stderr, "fuzz: cannot make folder %s\n", name.c_str());
    std::abort();
  }
}

// Returns one part more than there are markers and keeps empty ones: "a=#PART#=" gives "a" and "",
// and empty input gives one empty part.
std::vector<std::string> splitParts(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string marker(kPartMarker);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = all.find(marker, start);
    if (at == std::string::npos) {
      parts.push_back(all.substr(start));
      return parts;
    }
    parts.push_back(all.substr(start, at - start));
    start = at + marker.size();
  }
}

void invariantFailed(const char* what) {
  std::fprintf(stderr, "fuzz: invariant failed: %s\n", what);
  // abort skips the exit handlers, so the temp folder stays on disk until a later run removes it.
  std::abort();
}

}  // namespace fuzz
