// Times adding pages with addRawPage to one book of a deferred (type 3)
// 3.0 text-file store: n pages and then 2n (n = 1,000 unless given), each into
// a fresh library in a folder of its own under the system's temporary folder,
// which is removed afterwards. The time includes the final write of
// everything held back. Cost that grows linearly shows as ratios of about 2.
// Besides wall-clock and CPU time (the best of the repeats), the program
// counts the bytes given to whole-file writes and the OS calls, which do not
// depend on the load of the machine.
//
//   file_store_bench [repeats [n]]     (defaults 3 and 1000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

#include "platform/env.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/file_datasource2.h"

namespace {

namespace fs = std::filesystem;

// Counts OS calls and the bytes of whole-file writes.
class CountingEnv : public platform::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  platform::OsResult writeFile(const std::string& path, const std::string& data, bool sync) override {
    ++calls;
    bytesWritten += data.size();
    return ForwardingEnv::writeFile(path, data, sync);
  }
  platform::OsResult readFile(const std::string& path, std::string& out) override {
    ++calls;
    platform::OsResult result = ForwardingEnv::readFile(path, out);
    bytesRead += out.size();
    return result;
  }
  platform::OsResult renameFile(const std::string& from, const std::string& to) override {
    ++calls;
    return ForwardingEnv::renameFile(from, to);
  }
  platform::OsResult openForUpdate(const std::string& path, bool create,
                                   std::unique_ptr<platform::UpdateFile>& out) override {
    ++calls;
    return ForwardingEnv::openForUpdate(path, create, out);
  }
  platform::EntryKind pathKind(const std::string& path) override {
    ++calls;
    return ForwardingEnv::pathKind(path);
  }
  uint64_t calls = 0, bytesWritten = 0, bytesRead = 0;
};

std::string rawPage(PageId id) {
  PageSyncRecord record{};
  record[PAGE_STATE] = SYNC_UNCHANGED;
  record[PAGE_CREATION_STAMP] = (uint64_t{0x5f000000} << 32) | static_cast<uint32_t>(id);
  std::string text = "Page " + std::to_string(id) + "\n";
  while (text.size() < 200) text += "Some words of a page, and a line end.\n";
  return encodePageSyncRecord(record) + text;
}

struct Figures {
  double wall = 1e30, cpu = 1e30;
  uint64_t calls = 0, bytesWritten = 0, bytesRead = 0;
};

// One run of n pages; false when an operation failed.
bool timeRun(int n, const fs::path& folder, Figures& best) {
  CountingEnv env(platform::Env::system());
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  {
    FileDataSource2 store(env, (folder / "lib").string(), 0, 0, true, false);
    if (store.fullyInitialise(true) != 0 || store.addBook("Bench") != 0) return false;
    for (PageId id = 1; id <= n; ++id) {
      if (store.addRawPage("Bench", id, rawPage(id)) != 0) return false;
    }
    if (store.writePendingFiles() != 0) return false;
  }
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  best.wall = std::min(best.wall, wall);
  best.cpu = std::min(best.cpu, cpu);
  best.calls = env.calls;
  best.bytesWritten = env.bytesWritten;
  best.bytesRead = env.bytesRead;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  std::random_device random;
  const fs::path base = fs::temp_directory_path() / ("file_store_bench-" + std::to_string(random()));
  fs::create_directory(base);
  const int sizes[2] = {n, 2 * n};
  Figures figures[2];
  int run = 0;
  for (int r = 0; r < repeats; ++r) {
    for (int s = 0; s < 2; ++s) {
      const fs::path folder = base / std::to_string(run++);
      fs::create_directory(folder);
      const bool ok = timeRun(sizes[s], folder, figures[s]);
      fs::remove_all(folder);
      if (!ok) {
        std::fprintf(stderr, "an operation failed (code %u)\n", lastErrorCode());
        fs::remove_all(base);
        return 1;
      }
    }
  }
  fs::remove_all(base);
  std::printf("addRawPage into one book of a type-3 store (best of %d)\n", repeats);
  std::printf("%8s %10s %10s %10s %12s %12s\n", "pages", "wall ms", "cpu ms", "OS calls", "bytes out",
              "bytes in");
  for (int s = 0; s < 2; ++s) {
    std::printf("%8d %10.1f %10.1f %10llu %12llu %12llu\n", sizes[s], figures[s].wall * 1000,
                figures[s].cpu * 1000, static_cast<unsigned long long>(figures[s].calls),
                static_cast<unsigned long long>(figures[s].bytesWritten),
                static_cast<unsigned long long>(figures[s].bytesRead));
  }
  std::printf("ratio %d/%d: wall %.2f, cpu %.2f, OS calls %.2f, bytes out %.2f\n", sizes[1], sizes[0],
              figures[1].wall / figures[0].wall, figures[1].cpu / figures[0].cpu,
              static_cast<double>(figures[1].calls) / static_cast<double>(figures[0].calls),
              static_cast<double>(figures[1].bytesWritten) / static_cast<double>(figures[0].bytesWritten));
  return 0;
}
