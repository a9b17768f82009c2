// Times the table engine on the 2.0 store's access pattern: a table of n
// records (keys appended in scrambled order) is opened, indexed, and every
// record is visited in RECORDNUM order the way the 2.0 store lists pages:
// go to the first record of the index and skip forward by the position, on
// every call. n = 10,000 and then 20,000 (or n and 2n), each in a fresh folder under the
// system's temporary folder, removed afterwards. Open, index and listing
// that grow (near) linearly show as ratios of about 2.
//
//   table_engine_bench [repeats [n]]  (default 3 and 10,000; the best run of
//                                     each size counts; sizes n and 2n)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/env.h"
#include "platform/table_engine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Times {
  double open = 1e30;  // open + create index
  double list = 1e30;  // every record in key order, skip-from-first each time
};

// One run of n records; false when an engine call failed.
bool timeRun(uint32_t n, const fs::path& folder, Times& best) {
  platform::Env& env = platform::Env::system();
  const std::string table = (folder / "book.dbf").string();
  {
    auto e = platform::makeTableEngine(env);
    platform::TableHandle t = 0;
    if (e->createTable(table, "RECORDNUM,N,10,0;EDITCOUNT,N,7,0;SEDITCOUNT,N,7,0;CONTENTS,B,65500;", t))
      return false;
    for (uint32_t r = 1; r <= n; ++r) {
      if (e->appendRecord(t) || e->setNumeric(t, "RECORDNUM", (r * 7919u) % (n * 3u) + 10) ||
          e->writeMemo(t, "CONTENTS", "Page " + std::to_string(r) + "\nsome text\n")) {
        return false;
      }
    }
    if (e->closeTable(t)) return false;
  }
  auto e = platform::makeTableEngine(env);
  auto start = Clock::now();
  platform::TableHandle t = 0;
  platform::IndexHandle ix = 0;
  if (e->openTable(table, t) || e->createIndex(t, (folder / "index0.ntx").string(), "RECORDNUM", ix))
    return false;
  best.open = std::min(best.open, seconds(start));
  start = Clock::now();
  for (int32_t position = 0;; ++position) {
    uint16_t eof = 0;
    uint32_t value = 0;
    if (e->gotoFirst(ix) || e->skip(ix, position) || e->atEnd(t, eof)) return false;
    if (eof) break;
    if (e->getNumeric(t, "RECORDNUM", value)) return false;
  }
  best.list = std::min(best.list, seconds(start));
  return e->closeTable(t) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::random_device random;
  const fs::path base = fs::temp_directory_path() / ("table_engine_bench-" + std::to_string(random()));
  fs::create_directory(base);
  const uint32_t n = argc > 2 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[2]))) : 10000;
  const uint32_t sizes[2] = {n, 2 * n};
  Times best[2];
  int run = 0;
  bool ok = true;
  for (int r = 0; r < repeats && ok; ++r) {
    for (int s = 0; s < 2 && ok; ++s) {
      const fs::path folder = base / std::to_string(run++);
      fs::create_directory(folder);
      ok = timeRun(sizes[s], folder, best[s]);
      fs::remove_all(folder);
    }
  }
  fs::remove_all(base);
  if (!ok) {
    std::fprintf(stderr, "an engine call failed\n");
    return 1;
  }
  for (int s = 0; s < 2; ++s) {
    std::printf("%6u records: open + index %.4f s, list in key order %.4f s\n", sizes[s], best[s].open,
                best[s].list);
  }
  std::printf("ratio %u / %u: open + index %.2f, list %.2f\n", sizes[1], sizes[0],
              best[1].open / best[0].open, best[1].list / best[0].list);
  return 0;
}
