// DataSourceManager: the named list of open sources. Sources added with
// addDataSource belong to their caller; those handed over with adoptDataSource
// (what datasource.ini's reader makes) are destroyed with the manager.
#include "wiki/datasource_new/datasource_manager.h"

#include <cassert>

#include "wiki/datasource_new/datasource_factory.h"

DataSourceManager::~DataSourceManager() = default;

bool DataSourceManager::addDataSource(const std::string& name, DataSource* source) {
  if (entries_.size() >= kMaxEntries) return false;
  for (const Entry& entry : entries_) {
    if (entry.name == name) return false;
    if (source != nullptr && entry.source == source) return false;
  }
  entries_.push_back(Entry{name, source});
  return true;
}

bool DataSourceManager::adoptDataSource(const std::string& name, std::unique_ptr<DataSource> source) {
  if (!addDataSource(name, source.get())) return false;
  if (source) owned_.push_back(std::move(source));
  return true;
}

const std::string& DataSourceManager::nameAt(size_t i) const {
  assert(i < entries_.size());
  return entries_[i].name;
}

DataSource* DataSourceManager::sourceAt(size_t i) const {
  assert(i < entries_.size());
  return entries_[i].source;
}

uint32_t DataSourceManager::createFileSource(const std::string& name, std::unique_ptr<DataSource>& out) {
  const DataSourceFactory factory(env_, true);
  const std::string path = folder_ + "/" + name;
  std::unique_ptr<DataSource> source =
      factory.create(DATASOURCE_TYPE_FILE_DEFERRED, path, 0, kUnusedFirstText, kSecondFlagOff);
  if (!source) return fail(RC_FACTORY_GAVE_NO_SOURCE);

  // Whatever was stored under that folder before goes; the source is then made
  // afresh over the empty folder.
  if (uint32_t rc = source->getSyncInterface()->destroyStorage()) return fail(rc);
  source.reset();
  source = factory.create(DATASOURCE_TYPE_FILE_DEFERRED, path, 0, kUnusedFirstText, kSecondFlagOff);
  if (!source) return fail(RC_FACTORY_GAVE_NO_SOURCE);

  source->setStringProperty(SP_GUID, name);
  // The source is deferred: its commit writes the library's files again and
  // returns their failure to whoever commits it, and nothing this write may
  // leave survives that; the new source is handed out either way.
  (void)source->saveLibraryInfo();
  out = std::move(source);
  return RC_OK;
}
