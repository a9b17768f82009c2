// Times adding pages with addRawPage to one book of a deferred (type 3)
// 3.0 text-file store: 1,000 pages and then 2,000, each into a fresh library
// in a folder of its own under the system's temporary folder, which is
// removed afterwards. The time includes the final write of everything held
// back. Cost that grows linearly shows as a ratio of about 2.
//
//   file_store_bench [repeats]     (default 3; the best run of each size counts)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/env.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/file_datasource2.h"

namespace {

namespace fs = std::filesystem;

std::string rawPage(PageId id) {
  PageSyncRecord record{};
  record[PAGE_STATE] = SYNC_UNCHANGED;
  record[PAGE_CREATION_STAMP] = (uint64_t{0x5f000000} << 32) | static_cast<uint32_t>(id);
  std::string text = "Page " + std::to_string(id) + "\n";
  while (text.size() < 200) text += "Some words of a page, and a line end.\n";
  return encodePageSyncRecord(record) + text;
}

// Seconds for one run of n pages, or a negative value when an operation failed.
double timeRun(int n, const fs::path& folder) {
  platform::Env& env = platform::Env::system();
  const auto start = std::chrono::steady_clock::now();
  {
    FileDataSource2 store(env, (folder / "lib").string(), 0, 0, true, false);
    if (store.fullyInitialise(true) != 0 || store.addBook("Bench") != 0) return -1;
    for (PageId id = 1; id <= n; ++id) {
      if (store.addRawPage("Bench", id, rawPage(id)) != 0) return -1;
    }
    if (store.writePendingFiles() != 0) return -1;
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::random_device random;
  const fs::path base = fs::temp_directory_path() / ("file_store_bench-" + std::to_string(random()));
  fs::create_directory(base);
  double best[2] = {1e30, 1e30};
  const int sizes[2] = {1000, 2000};
  int run = 0;
  for (int r = 0; r < repeats; ++r) {
    for (int s = 0; s < 2; ++s) {
      const fs::path folder = base / std::to_string(run++);
      fs::create_directory(folder);
      const double seconds = timeRun(sizes[s], folder);
      fs::remove_all(folder);
      if (seconds < 0) {
        std::fprintf(stderr, "an operation failed (code %u)\n", lastErrorCode());
        fs::remove_all(base);
        return 1;
      }
      best[s] = std::min(best[s], seconds);
    }
  }
  fs::remove_all(base);
  std::printf("addRawPage into one book of a type-3 store (best of %d)\n", repeats);
  std::printf("  1000 pages: %8.1f ms\n", best[0] * 1000);
  std::printf("  2000 pages: %8.1f ms\n", best[1] * 1000);
  std::printf("  ratio 2000/1000: %.2f\n", best[1] / best[0]);
  return 0;
}
