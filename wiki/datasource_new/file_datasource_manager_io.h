// FileDataSourceManagerIO: keeps a DataSourceManager's list as the file
// folder + "/datasource.ini" (the layout is drawn at the top of the .cpp).
// save writes every entry that has a source; load re-opens every stored entry
// through DataSourceFactory and appends it to the manager.
#pragma once

#include <cstdint>
#include <string>

#include "wiki/datasource_new/datasource_manager.h"
#include "wiki/datasource_new/diagnostic_log.h"
#include "wiki/datasource_new/file_names.h"

namespace platform {
class Env;
}

class FileDataSourceManagerIO : public DataSourceManagerIO {
 public:
  static constexpr const char* kFileName = kDataSourceIniFileName;

  // Refers to the manager (not owned); env, manager and log outlive this
  // object. log receives the reader's notes and those of the factories it
  // uses; by default they are dropped.
  FileDataSourceManagerIO(platform::Env& env, DataSourceManager& manager, DiagnosticLog& log = silentLog())
      : env_(env), manager_(manager), log_(log) {}

  // Sets the manager's folder; always 0.
  [[nodiscard]] uint32_t setFolder(const std::string& folder) override;
  // Reads the file and appends its entries to the manager. The sources made
  // are owned by the manager (adoptDataSource); a local-mirror entry's mirror
  // owns its two stores, and each such entry notes
  // "DATASOURCE_TYPE_LOCAL_MIRROR -> DATASOURCE_TYPE_FILE_DEFERRED (10->3)". 0, RC_MANAGER_FILE_OPEN (cannot
  // open), RC_MANAGER_FILE_VERSION (version not 2.1), RC_MANAGER_NEGATIVE_COUNT (negative count),
  // RC_MANAGER_BAD_TYPE (type outside 0..16), RC_MANAGER_ENTRY_REFUSED (entry refused), or FILE_MISSING_LINE
  // when the file ends before a line the layout requires. Entries added before a failure stay in the manager.
  [[nodiscard]] uint32_t load() override;
  // Replaces the file by the list, atomically and durably (written beside it,
  // flushed, renamed over it), then read back: 0; RC_MANAGER_FILE_CREATE
  // when it cannot be written or reads back other than written, or the code
  // of a failing property getter. On any failure the file is as it was (a
  // file that read back wrong is replaced by the old list again, or removed
  // when there was none), except after a failed flush of the rename.
  [[nodiscard]] uint32_t save() override;

  // folder + "/" + "datasource.ini"
  std::string filePath() const;

  // save writes the new list into path first (by default "<file>.new"),
  // and then only when nothing is there: a file found under that name is
  // never written nor removed, and save fails with RC_MANAGER_FILE_CREATE.
  void setReplacementFile(const std::string& path) { replacementFile_ = path; }

 private:
  // Writes bytes beside path, flushes, renames over path, flushes the
  // folder, and reads path back when readBack is true (replaceFile).
  ReplaceResult replaceDurably(const std::string& path, const std::string& bytes, bool readBack);

  platform::Env& env_;
  DataSourceManager& manager_;
  DiagnosticLog& log_;
  std::string replacementFile_;
};
