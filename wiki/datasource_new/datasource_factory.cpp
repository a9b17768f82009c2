// DataSourceFactory: chooses the class for a type code, constructs it with the
// settings of its code, initialises it, and joins two stores into a mirror.
#include "wiki/datasource_new/datasource_factory.h"

#include <new>
#include <utility>

#include "wiki/datasource_new/advantage_datasource.h"
#include "wiki/datasource_new/file_datasource2.h"
#include "wiki/datasource_new/memory_datasource.h"

namespace {

// Codes 2..4 read the second text as a flag: set when it begins with "1".
int secondTextFlag(const std::string& secondText) {
  return !secondText.empty() && secondText[0] == '1' ? 1 : 0;
}

// Constructs a T; null when no memory can be had for it (its constructor's
// own allocations included), so no allocation failure leaves the factory.
template <typename T, typename... Args>
std::unique_ptr<DataSource> construct(Args&&... args) {
  try {
    return std::make_unique<T>(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

uint32_t DataSourceFactory::open(int32_t type, const std::string& path, int32_t flag,
                                 const std::string& /*firstText*/, const std::string& secondText,
                                 std::unique_ptr<DataSource>& out) const {
  out.reset();
  const int flagBit = flag != 0 ? 1 : 0;
  std::unique_ptr<DataSource> source;
  switch (type) {
    case DATASOURCE_TYPE_MEMORY:
      source = construct<MemoryDataSource>(env_, path, false, flagBit);
      break;
    case DATASOURCE_TYPE_MEMORY_DEFERRED:
      source = construct<MemoryDataSource>(env_, path, true, flagBit);
      break;
    case DATASOURCE_TYPE_FILE:
      source = construct<FileDataSource2>(env_, path, flagBit, secondTextFlag(secondText), false, false);
      break;
    case DATASOURCE_TYPE_FILE_DEFERRED:
      source = construct<FileDataSource2>(env_, path, flagBit, secondTextFlag(secondText), true, false);
      break;
    case DATASOURCE_TYPE_FILE_LOCKING:
      source = construct<FileDataSource2>(env_, path, flagBit, secondTextFlag(secondText), false, true);
      break;
    // The import codes make the same sources as the plain ones; an import
    // source is told so by its (stored, never read) second flag.
    case DATASOURCE_TYPE_ADVANTAGE:
      source = construct<AdvantageDataSource>(env_, path, flagBit, false, 0);
      break;
    case DATASOURCE_TYPE_ADVANTAGE_IMPORT:
      source = construct<AdvantageDataSource>(env_, path, flagBit, false, 1);
      break;
    case DATASOURCE_TYPE_ADVANTAGE_DEFERRED:
    case DATASOURCE_TYPE_ADVANTAGE_IMPORT_DEFERRED:
      source = construct<AdvantageDataSource>(env_, path, flagBit, true, 0);
      break;
    default:
      // 9, 10 (mirrors come from openLocalMirror) and everything else.
      return fail(RC_NOT_SUPPORTED);
  }
  if (!source) return fail(RC_NO_MEMORY);
  if (readPastDamage_) source->readPastDamage();
  if (uint32_t rc = source->fullyInitialise(createIfMissing_)) return fail(rc);
  if (type == DATASOURCE_TYPE_FILE) {
    // A plain file store starts from committed records; what the commit
    // answers does not change the source handed back.
    (void)source->getSyncInterface()->commitChanges();
  }
  out = std::move(source);
  return RC_OK;
}

std::unique_ptr<DataSource> DataSourceFactory::create(int32_t type, const std::string& path, int32_t flag,
                                                      const std::string& firstText,
                                                      const std::string& secondText) const {
  std::unique_ptr<DataSource> source;
  // A failure is told by the null source; its code stays the last error.
  (void)open(type, path, flag, firstText, secondText, source);
  return source;
}

std::unique_ptr<LocalMirrorDataSource> DataSourceFactory::openLocalMirror(
    std::unique_ptr<DataSource> first, std::unique_ptr<DataSource> second) const {
  if (!first || !second) return nullptr;
  auto mirror = std::make_unique<LocalMirrorDataSource>(env_, std::move(first), std::move(second));

  // The first pass opens whatever exists; its outcome is seen again in the second.
  (void)mirror->fullyInitialise(false);
  if (mirror->fullyInitialise(createIfMissing_) != 0) return mirror;
  if (createIfMissing_ && mirror->rebuildMirror() != 0) {
    log_.note("Couldnt fullyInitialise");
    return nullptr;
  }
  return mirror;
}
