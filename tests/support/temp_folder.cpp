// Temporary folders and file helpers for tests. Uses std::filesystem
// directly: this is test scaffolding, not code under test.
#include "tests/support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

#ifdef _WIN32
// Gives a test a folder that lives as long as its object, and reads, writes and copies whole files
// in binary so that contents compare byte for byte. The constructor makes the folder, from random
// names on Windows and with mkdtemp elsewhere, and throws if it cannot; the destructor removes the
// tree. Fixture paths start from the TESSARY_FIXTURES macro, and readFixture puts checks in front
// of and behind the plain reader.
TempFolder::TempFolder() {
  // No mkdtemp here: try random names until one is created afresh.
  std::random_device entropy;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "tessary-test-%08x", static_cast<unsigned>(entropy()));
    std::error_code ec;
    // For a folder that exists already create_directory returns false, so a name in use leads to
    // another try instead of a shared folder.
    if (fs::create_directory(base / name, ec)) {
      path_ = (base / name).string();
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder");
}
#else
TempFolder::TempFolder() {
  std::string tmpl = (fs::temp_directory_path() / "tessary-test-XXXXXX").string();
  // mkdtemp writes over the six X's in place, so it needs the writable buffer, and tmpl holds the
  // real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
#endif

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, since an exception leaving
  // a destructor would end the program.
  fs::remove_all(path_, ec);
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that could not be opened gives an empty string here, just as an empty file does.
  s << in.rdbuf();
  return s.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void copyTree(const std::string& from, const std::string& to) {
  // Folder by folder and file by file: fs::copy of a folder onto one that
  // exists fails ("File exists") in the MinGW-w64 C++ runtime.
  if (!fs::is_directory(from)) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return;
  }
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    // The path below from is rebuilt below to: from/a/b.txt lands at to/a/b.txt. The iterator
    // gives a folder before its contents, so a is made before b.txt is copied.
    const fs::path target = fs::path(to) / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
  }
}

std::string fixturePath(const std::string& relative) {
  return std::string(TESSARY_FIXTURES) + "/" + relative;
}
std::string xbaseReferencePath(const std::string& name) { return fixturePath("xbase_reference/" + name); }

::testing::AssertionResult readFixture(const std::string& path, std::string& out) {
  out.clear();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return ::testing::AssertionFailure() << "fixture " << path << " is missing";
  }
  out = readFileBytes(path);
  if (out.empty()) return ::testing::AssertionFailure() << "fixture " << path << " is empty or unreadable";
  return ::testing::AssertionSuccess();
}

bool canMakeSymbolicLinks() {
#ifdef _WIN32
  // The static makes the probe run once per process. The target does not exist, so symlink_status
  // is used, which looks at the link itself.
  static const bool can = [] {
    TempFolder probe;
    std::error_code ec;
    fs::create_symlink(probe / "target", probe / "link", ec);
    return !ec && fs::is_symlink(fs::symlink_status(probe / "link", ec));
  }();
  return can;
#else
  return true;
#endif
}

}  // namespace testing_support
