// Temporary folders and file helpers for tests. Uses std::filesystem
// directly: this is test scaffolding, not code under test.
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

TempFolder::TempFolder() {
  std::string tmpl = (fs::temp_directory_path() / "tessary-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void copyTree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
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

}  // namespace testing_support
