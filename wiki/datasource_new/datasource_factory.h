// DataSourceFactory: the one place that chooses a data-source class. It makes
// a source from a numeric type code, opens (or creates) its storage with
// fullyInitialise and hands back a ready source or the code that stopped
// it; openLocalMirror joins two stores into a LocalMirrorDataSource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/datasource_type_codes.h"
#include "wiki/datasource_new/diagnostic_log.h"
#include "wiki/datasource_new/local_mirror_datasource.h"

namespace platform {
class Env;
}

// The two texts every caller of create passes: the first is not used by
// any store, and a second text that does not begin with "1" leaves
// IP_SECOND_FLAG at 0.
inline constexpr const char* kUnusedFirstText = "Default";
inline constexpr const char* kSecondFlagOff = ".";

class DataSourceFactory {
 public:
  // env outlives every source this factory makes. createIfMissing is handed to
  // fullyInitialise of every source: true lets a source create missing storage.
  // log (not owned, outlives the factory) receives the factory's notes; by
  // default they are dropped.
  DataSourceFactory(platform::Env& env, bool createIfMissing, DiagnosticLog& log = silentLog())
      : env_(env), createIfMissing_(createIfMissing), log_(log) {}

  bool createIfMissing() const { return createIfMissing_; }
  // Every source made from now on is asked to read past damage
  // (DataSource::readPastDamage) before it is initialised.
  void setReadPastDamage(bool on) { readPastDamage_ = on; }

  // Makes and initialises a source of the given type (0..8; 9, 10 and any
  // other code give RC_NOT_SUPPORTED without constructing anything).
  //   path       the source's root folder (SP_ROOT)
  //   flag       IP_FLAG: 1 when not 0
  //   firstText  not used
  //   secondText the file types (DATASOURCE_TYPE_FILE .. _FILE_LOCKING) only:
  //              IP_SECOND_FLAG is 1 when it begins with "1"
  // 0 with out holding the source (owned by the caller), or the code that
  // stopped it with out null: fullyInitialise's code, RC_NOT_SUPPORTED for
  // a type without a class, RC_NO_MEMORY when the object cannot be had. A
  // code-2 source is committed once after initialising.
  [[nodiscard]] uint32_t open(int32_t type, const std::string& path, int32_t flag,
                              const std::string& firstText, const std::string& secondText,
                              std::unique_ptr<DataSource>& out) const;
  // open for callers that need only the source: null on any failure (the
  // code is the last error, as every failure records it).
  std::unique_ptr<DataSource> create(int32_t type, const std::string& path, int32_t flag,
                                     const std::string& firstText, const std::string& secondText) const;

  // Joins two stores into a mirror: first becomes the sync store (a deferred
  // file store, as datasource.ini's reader makes it), second the working
  // store (a locking one). The mirror owns
  // both stores from then on (it destroys them with itself), so nothing is left
  // behind whatever the outcome. Initialises the mirror (once without create,
  // once with createIfMissing) and, when it may create storage, rebuilds it.
  // Returns the mirror even when initialising failed; null only when the
  // rebuild failed, which is noted in the log as "Couldnt fullyInitialise"
  // (or when a store is null).
  std::unique_ptr<LocalMirrorDataSource> openLocalMirror(std::unique_ptr<DataSource> first,
                                                         std::unique_ptr<DataSource> second) const;

 private:
  platform::Env& env_;
  bool createIfMissing_;
  bool readPastDamage_ = false;
  DiagnosticLog& log_;
};
