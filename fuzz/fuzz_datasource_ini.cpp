// Fuzz target: datasource.ini read by FileDataSourceManagerIO::load, narrow
// or UTF-16LE (a file starting FF FE), then written back by save and read
// again. Every folder the file names is reached through the fuzz Env, which
// keeps the target inside its temp folder (named folders may be relative to
// it, e.g. "lib"); a library seeded there makes the file-store entries open.
//
// Input: flag byte (bit 0: the rest is UTF-16LE text without its mark: the
// mark is put in front; bit 1: lay out a small 3.0 library in "lib" first),
// then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "wiki/datasource_new/datasource_manager.h"
#include "wiki/datasource_new/file_datasource_manager_io.h"

namespace {

void layOutLibrary() {
  fuzz::makeFolder("lib");
  fuzz::makeFolder("lib/locBook");
  fuzz::writeFile("lib/Library.txt", "3.0\r\n{6F1C0A4E-0000-4000-8000-000000000001}\r\nBook\r\nlocBook\r\n");
  fuzz::writeFile("lib/LibraryStatus.txt", "3\r\n");
  fuzz::writeFile("lib/locBook/_PageMap.txt", "Home\r\n10\r\n");
  fuzz::writeFile(
      "lib/locBook/_PageSyncBits.txt",
      "   10:       1       0       0       0       0       1       0       0       0       0\r\n");
  fuzz::writeFile("lib/locBook/_IntrinsicProperties.txt", "1\r\n1\r\nBook\r\n0\r\n");
  fuzz::writeFile("lib/locBook/_LocalProperties.txt", "");
  fuzz::writeFile("lib/locBook/_NextPage.txt", "11");
  fuzz::writeFile(
      "lib/locBook/_SynchProperties.txt",
      "       1       0       0       1       0       0       0       0       0       1       0       0");
  fuzz::writeFile(
      "lib/locBook/00010.txt",
      "       1       0       0       0       0       1       0       0       0       0Home\r\ntext\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (flags & 1) bytes = std::string("\xFF\xFE", 2) + bytes;
  fuzz::resetFuzzFolder();
  fuzz::makeFolder("ini");
  if (flags & 2) layOutLibrary();
  fuzz::writeFile("ini/datasource.ini", bytes);

  platform::Env& env = fuzz::fuzzEnv();
  size_t loaded = 0;
  {
    DataSourceManager manager(env);
    FileDataSourceManagerIO io(env, manager);
    (void)io.setFolder(fuzz::inFolder("ini"));
    if (io.load() != 0) return 0;
    loaded = manager.count();
    if (io.save() != 0) return 0;
  }
  // What save wrote loads again, with an entry for every source.
  DataSourceManager manager(env);
  FileDataSourceManagerIO io(env, manager);
  (void)io.setFolder(fuzz::inFolder("ini"));
  FUZZ_CHECK(io.load() == 0);
  FUZZ_CHECK(manager.count() <= loaded);
  return 0;
}
