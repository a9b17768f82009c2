// Helpers shared by the fuzz targets (built only with TESSARY_FUZZ):
//
// - fuzzEnv(): an Env that reaches the real file system only inside one temp
//   folder of this process ("tessary-fuzz-<pid>.XXXXXX" under $TMPDIR, else
//   /dev/shm, else /tmp). Every path outside it (or with a ".." step) is
//   refused, so a fuzzed datasource.ini or Library.txt can name any folder
//   without the target touching it. The current folder is the temp folder.
//   Syncs are no-ops: durability means nothing here and costs time. The
//   clock is fixed and the random sequence starts over with every input.
// - resetFuzzFolder(): empties the temp folder and restarts the random
//   sequence; a target calls it at the start of every input. The folder goes at normal exit; folders left by
//   crashed runs (their process gone) are removed when the next run starts.
// - splitParts(): an input holding several files, separated by kPartMarker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class Env;
}

namespace fuzz {

// The separator between the files of one input (see make_seeds.py).
constexpr const char kPartMarker[] = "=#PART#=";

platform::Env& fuzzEnv();
// The temp folder (absolute, no trailing "/").
const std::string& fuzzFolder();
// fuzzFolder() + "/" + name
std::string inFolder(const std::string& name);
// Removes everything below the temp folder (the folder stays).
void resetFuzzFolder();
// Writes bytes to a file below the temp folder; aborts on failure (a broken
// harness must not pass for a robust reader).
void writeFile(const std::string& name, const std::string& bytes);
void makeFolder(const std::string& name);

std::vector<std::string> splitParts(const uint8_t* data, size_t size);

// Aborts with a message: an invariant the reader promises does not hold.
[[noreturn]] void invariantFailed(const char* what);
#define FUZZ_CHECK(cond)                                                         \
  do {                                                                           \
    if (!(cond)) ::fuzz::invariantFailed(#cond " (" __FILE__ ":" FUZZ_LINE ")"); \
  } while (0)
#define FUZZ_STR2(x) #x
#define FUZZ_STR(x) FUZZ_STR2(x)
#define FUZZ_LINE FUZZ_STR(__LINE__)

}  // namespace fuzz
