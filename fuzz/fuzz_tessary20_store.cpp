// Fuzz target: a 2.0 folder (Contents.dbf/.dbt and book tables) opened and
// read through AdvantageDataSource, the way the upgrade reads it (books,
// pages, property texts, the encryption check, the page-map repair plan),
// also past damage (where the damaged books' tables must stay as they were
// whatever is written), and, when the flag byte says so, changed and opened
// again.
//
// Input: flag byte, then parts: Contents.dbf, Contents.dbt, then triples of
// book id (letters, digits, "-" and "_" kept, at most 32), its .dbf, its
// .dbt. Flag bits: 0 deferred store; 1 change it; 2..7 passed to the changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/walk_source.h"
#include "platform/env.h"
#include "wiki/datasource_new/advantage_datasource.h"

namespace {

std::string plainName(const std::string& name) {
  std::string out;
  for (char c : name) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep && out.size() < 32) out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::vector<std::string> parts = fuzz::splitParts(data + 1, size - 1);
  fuzz::resetFuzzFolder();
  fuzz::makeFolder("t20");
  fuzz::writeFile("t20/Contents.dbf", parts[0]);
  if (parts.size() > 1) fuzz::writeFile("t20/Contents.dbt", parts[1]);
  for (size_t i = 2; i + 2 < parts.size(); i += 3) {
    const std::string book = plainName(parts[i]);
    if (book.empty() || book == "Contents") continue;
    fuzz::writeFile("t20/" + book + ".dbf", parts[i + 1]);
    fuzz::writeFile("t20/" + book + ".dbt", parts[i + 2]);
  }
  platform::Env& env = fuzz::fuzzEnv();
  const std::string folder = fuzz::inFolder("t20");
  const bool deferred = flags & 1;

  {
    AdvantageDataSource salvaging(env, folder, 0, deferred, 0);
    salvaging.readPastDamage();
    if (salvaging.fullyInitialise(false) == 0) {
      std::vector<std::string> damagedTables;
      for (const ReadDamage& d : salvaging.readDamage()) {
        if (!d.book.empty()) damagedTables.push_back(d.book);
      }
      std::vector<std::string> before;
      for (const std::string& book : damagedTables) {
        for (const char* ext : {".dbf", ".dbt"}) {
          std::string bytes;
          (void)env.readFile(folder + "/" + book + ext, bytes);
          before.push_back(bytes);
        }
      }
      fuzz::walkSource(salvaging);
      fuzz::AddedPage added;
      (void)fuzz::editSource(salvaging, static_cast<uint8_t>(flags >> 2), added);
      size_t at = 0;
      for (const std::string& book : damagedTables) {
        for (const char* ext : {".dbf", ".dbt"}) {
          std::string bytes;
          (void)env.readFile(folder + "/" + book + ext, bytes);
          FUZZ_CHECK(bytes == before[at++]);
        }
      }
    }
  }
  bool changed = false;
  {
    AdvantageDataSource store(env, folder, 0, deferred, 0);
    if (store.fullyInitialise(false) != 0) return 0;
    fuzz::walkSource(store);
    if (!(flags & 2)) return 0;
    fuzz::AddedPage added;
    changed = fuzz::editSource(store, static_cast<uint8_t>(flags >> 2), added);
  }
  if (!changed) return 0;
  // What the store wrote opens again.
  AdvantageDataSource again(env, folder, 0, deferred, 0);
  FUZZ_CHECK(again.fullyInitialise(false) == 0);
  fuzz::walkSource(again);
  return 0;
}
