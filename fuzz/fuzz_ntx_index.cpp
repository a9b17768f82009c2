// Fuzz target: an NTX index file read by ntx::read. Whatever it accepts, its
// entries (sorted) built again by ntx::bulkBuild must read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/ntx_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  platform::ntx::Contents contents;
  if (!platform::ntx::read(bytes, "fuzz.ntx", contents).ok()) {
    // A refused file must leave the entry list empty, so half-read entries can't pass for a
    // result.
    FUZZ_CHECK(contents.entries.empty());
    return 0;
  }
  // bulkBuild below gets one key width for the whole index, so an entry of another width could not
  // be rebuilt.
  for (const auto& entry : contents.entries) FUZZ_CHECK(entry.key.size() == contents.keySize);
  std::vector<platform::ntx::Entry> sorted = contents.entries;
  // Equal keys fall back to the record number, so the comparison by position below has a single
  // expected order: ("A", 3) comes before ("A", 7).
  std::sort(sorted.begin(), sorted.end(), [](const platform::ntx::Entry& a, const platform::ntx::Entry& b) {
    return a.key != b.key ? a.key < b.key : a.recno < b.recno;
  });
  const std::string rebuilt =
      platform::ntx::bulkBuild(contents.keyExpression, contents.keySize, contents.keyDecimals, sorted);
  platform::ntx::Contents again;
  FUZZ_CHECK(platform::ntx::read(rebuilt, "rebuilt.ntx", again).ok());
  FUZZ_CHECK(again.keySize == contents.keySize);
  // Equal sizes are settled first, because the loop indexes both lists with the same i.
  FUZZ_CHECK(again.entries.size() == sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    FUZZ_CHECK(again.entries[i].key == sorted[i].key);
    FUZZ_CHECK(again.entries[i].recno == sorted[i].recno);
  }
  return 0;
}
