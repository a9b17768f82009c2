// DataSourceManager: the list of open data sources, each under a unique name,
// with the folder that holds the list's file. DataSourceManagerIO is the
// abstract reader/writer of such a list (FileDataSourceManagerIO keeps it as
// datasource.ini).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result_codes.h"
#include "wiki/datasource_new/datasource.h"

namespace platform {
class Env;
}

// The manager's codes (6001, 8001-8007) are in platform/result_codes.h.

class DataSourceManager {
 public:
  static constexpr size_t kMaxEntries = 16;

  // env outlives the manager; createFileSource reaches the OS through it.
  explicit DataSourceManager(platform::Env& env) : env_(env) {}
  // Frees the list and every source handed over with adoptDataSource; sources
  // added with addDataSource are left to their owner.
  virtual ~DataSourceManager();
  DataSourceManager(const DataSourceManager&) = delete;
  DataSourceManager& operator=(const DataSourceManager&) = delete;

  // Makes a new, empty deferred file source in folder() + "/" + name, with
  // string property 0 set to name and its library info saved. It is not added
  // to the list. 0 with out set, RC_FACTORY_GAVE_NO_SOURCE when the factory gave no source, or the
  // code of destroyStorage; out is untouched on failure.
  [[nodiscard]] virtual uint32_t createFileSource(const std::string& name, std::unique_ptr<DataSource>& out);

  void setFolder(const std::string& folder) { folder_ = folder; }
  const std::string& folder() const { return folder_; }

  // Appends (name, source); source may be null and stays owned by the caller.
  // false, with nothing changed, when 16 entries exist, the name is taken
  // (byte for byte), or the non-null source is in an entry already.
  bool addDataSource(const std::string& name, DataSource* source);
  // As addDataSource, but the manager owns the source from then on and
  // destroys it with itself. When refused the source is destroyed at once.
  bool adoptDataSource(const std::string& name, std::unique_ptr<DataSource> source);

  size_t count() const { return entries_.size(); }
  // Entry i (0-based, in the order of adding); i < count().
  const std::string& nameAt(size_t i) const;
  DataSource* sourceAt(size_t i) const;

 private:
  struct Entry {
    std::string name;
    DataSource* source;
  };

  platform::Env& env_;
  std::string folder_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<DataSource>> owned_;
};

class DataSourceManagerIO {
 public:
  virtual ~DataSourceManagerIO() = default;
  [[nodiscard]] virtual uint32_t setFolder(const std::string& folder) = 0;
  [[nodiscard]] virtual uint32_t load() = 0;
  [[nodiscard]] virtual uint32_t save() = 0;
};
