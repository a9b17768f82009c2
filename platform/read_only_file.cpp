// Read-only fallback for table files; see read_only_file.h.
#include "platform/read_only_file.h"

namespace platform {

OsResult ReadOnlyFile::read(uint64_t offset, size_t n, std::string& out) {
  // Testing offset first keeps the subtraction from wrapping, as offset + n could. Of 10 bytes,
  // offset 8 with n 3 leaves 2, so kIoError; offset 10 with n 0 is an empty success.
  if (offset > bytes_.size() || bytes_.size() - offset < n) return OsResult::kIoError;
  out.assign(bytes_, static_cast<size_t>(offset), n);
  return OsResult::kOk;
}

OsResult openForUpdateOrRead(Env& env, const std::string& path, std::unique_ptr<UpdateFile>& out) {
  OsResult r = env.openForUpdate(path, false, out);
  // Success returns here too, with the writable file in out.
  if (r != OsResult::kDenied) return r;
  std::string bytes;
  r = env.readFile(path, bytes);
  if (r == OsResult::kOk) out = std::make_unique<ReadOnlyFile>(std::move(bytes));
  return r;
}

}  // namespace platform
