// Fuzz target: a 3.0 library (Library.txt, LibraryStatus.txt and every
// per-book file) opened and read through FileDataSource2, and, when the flag
// byte says so, changed and opened again: a library the store wrote must
// open, and show the page it added.
//
// Input: flag byte, then parts in pairs: a relative path in the library
// folder (at most two steps, e.g. "locBook1/_PageMap.txt"), the file's bytes.
// Flag bits: 0 deferred store; 1 change it; 2 locking store; 3 open with
// create; 4..7 passed to the changes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/walk_source.h"
#include "platform/env.h"
#include "wiki/datasource_new/file_datasource2.h"

namespace {

// The path as at most two plain steps, "" when nothing is left of it.
std::string plainPath(const std::string& path) {
  std::vector<std::string> steps;
  std::string step;
  for (size_t i = 0; i <= path.size(); ++i) {
    const char c = i < path.size() ? path[i] : '/';
    if (c == '/' || c == '\\') {
      if (!step.empty() && step != "." && step != "..") steps.push_back(step);
      step.clear();
    } else if (c != '\0') {
      step += c;
    }
  }
  if (steps.empty() || steps.size() > 2) return "";
  return steps.size() == 1 ? steps[0] : steps[0] + "/" + steps[1];
}

void layOut(const std::vector<std::string>& parts) {
  platform::Env& system = platform::Env::system();
  fuzz::makeFolder("lib");
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string path = plainPath(parts[i]);
    if (path.empty()) continue;
    const size_t slash = path.find('/');
    if (slash != std::string::npos) (void)system.makeFolder(fuzz::inFolder("lib/" + path.substr(0, slash)));
    (void)system.writeFile(fuzz::inFolder("lib/" + path), parts[i + 1], false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  fuzz::resetFuzzFolder();
  layOut(fuzz::splitParts(data + 1, size - 1));
  platform::Env& env = fuzz::fuzzEnv();
  const std::string root = fuzz::inFolder("lib");
  const bool deferred = flags & 1;
  const bool locking = flags & 4;

  fuzz::AddedPage added;
  bool changed = false;
  {
    FileDataSource2 store(env, root, 0, 0, deferred, locking);
    if (store.fullyInitialise((flags & 8) != 0) != 0) return 0;
    fuzz::walkSource(store);
    if (!(flags & 2)) return 0;
    changed = fuzz::editSource(store, static_cast<uint8_t>(flags >> 4), added);
  }
  if (!changed) return 0;
  // What the store wrote opens again, and holds the page it added.
  FileDataSource2 again(env, root, 0, 0, deferred, locking);
  FUZZ_CHECK(again.fullyInitialise(false) == 0);
  if (!added.book.empty()) {
    std::string text;
    FUZZ_CHECK(again.getPage(added.book, added.page, text) == 0);
    FUZZ_CHECK(text == added.text);
  }
  fuzz::walkSource(again);
  return 0;
}
