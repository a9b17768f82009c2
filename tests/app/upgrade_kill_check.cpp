// upgrade-kill-check: the checks of the kill test (tessary_upgrade_kill_test.sh)
// that need the stores: compares two libraries with their GUIDs and stamps
// blanked, and reads 2.0 tables and libraries through the stores.
//
//   upgrade-kill-check same REFERENCE LIBRARY   exit 0 when LIBRARY holds what
//                                               REFERENCE holds; prints the
//                                               differing paths and the bytes
//                                               of REFERENCE's files that
//                                               LIBRARY lacks or holds changed
//   upgrade-kill-check reads-2.0 FOLDER20       exit 0 when every table of the
//                                               2.0 folder opens and reads
//   upgrade-kill-check reads-3.0 LIBRARY        exit 0 when the library opens
//                                               and every page reads
#include <cstdint>
#include <iostream>
#include <map>
#include <string>

#include "tests/support/library_snapshot.h"

namespace {

int usage() {
  std::cerr << "Usage: upgrade-kill-check same REFERENCE LIBRARY | reads-2.0 FOLDER20 | reads-3.0 LIBRARY\n";
  return 2;
}

// The bytes of reference's files that library lacks or holds otherwise.
uint64_t bytesLost(const std::map<std::string, std::string>& reference,
                   const std::map<std::string, std::string>& library) {
  uint64_t lost = 0;
  for (const auto& [path, bytes] : reference) {
    const auto found = library.find(path);
    if (found == library.end() || found->second != bytes) lost += bytes.size();
  }
  return lost;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "same" && argc == 4) {
    const auto reference = testing_support::librarySnapshot(argv[2]);
    const auto library = testing_support::librarySnapshot(argv[3]);
    if (reference.empty()) {
      std::cerr << "upgrade-kill-check: no library at " << argv[2] << "\n";
      return 1;
    }
    const uint64_t lost = bytesLost(reference, library);
    std::cout << "files " << library.size() << " of " << reference.size() << ", bytes lost " << lost << "\n";
    const std::string differences = testing_support::snapshotDifferences(reference, library);
    if (differences.empty()) return 0;
    std::cout << "differences: " << differences << "\n";
    return 1;
  }
  std::string problem;
  if (command == "reads-2.0" && argc == 3) {
    problem = testing_support::tables20ReadProblem(argv[2]);
  } else if (command == "reads-3.0" && argc == 3) {
    problem = testing_support::libraryReadProblem(argv[2]);
  } else {
    return usage();
  }
  if (problem.empty()) return 0;
  std::cout << problem << "\n";
  return 1;
}
