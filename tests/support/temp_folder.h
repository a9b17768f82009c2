// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the object goes away.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for assertions and fixtures (bytes as they are).
std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
// Copies a file or a whole folder tree (regular files and folders only).
void copyTree(const std::string& from, const std::string& to);
// The fixture folder tests/fixtures, and the reference tables in
// tests/fixtures/xbase_reference.
std::string fixturePath(const std::string& relative);
std::string xbaseReferencePath(const std::string& name);
// Reads a fixture file whole into out. Fails, naming the path, when the file
// is missing or empty, so that ASSERT_TRUE(readFixture(...)) stops a test
// before it works on no bytes.
::testing::AssertionResult readFixture(const std::string& path, std::string& out);

// Whether symbolic links can be made here (std::filesystem::create_symlink
// and create_directory_symlink). Always true on POSIX, where a failure to
// make one fails the test; the C++ runtime of the Windows builds (MinGW-w64)
// has no working create_symlink, and Wine makes no links.
bool canMakeSymbolicLinks();

}  // namespace testing_support

// Skips the calling test, saying why, where it cannot make the symbolic
// links it needs.
#define SKIP_WITHOUT_SYMBOLIC_LINKS()                       \
  if (!testing_support::canMakeSymbolicLinks())             \
  GTEST_SKIP() << "needs symbolic links, which this build " \
                  "cannot make (no create_symlink in the MinGW-w64 C++ runtime)"
