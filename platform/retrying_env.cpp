// RetryingEnv (see the header): the retries of a refused open, rename,
// replace, delete or flush, with waits that double from a few milliseconds.
#include "platform/retrying_env.h"

#include <algorithm>
#include <utility>

namespace platform {

RetryingEnv::RetryingEnv(Env& target, Sleeper sleep, LastingRefusal lasting)
    : ForwardingEnv(target), sleep_(std::move(sleep)), lasting_(std::move(lasting)) {}

OsResult RetryingEnv::withRetries(const std::function<OsResult()>& call, const std::function<bool()>& lasts) {
  const OsResult first = call();
  if (first != OsResult::kDenied) return first;
  if (lasts && lasts()) return first;
  uint32_t waited = 0;
  uint32_t wait = kFirstWaitMs;
  while (waited < kTotalWaitMs) {
    const uint32_t now = std::min({wait, kLongestWaitMs, kTotalWaitMs - waited});
    sleep_(now);
    waited += now;
    wait *= 2;
    const OsResult again = call();
    if (again != OsResult::kDenied) return again;
  }
  // Still refused: the person is told what the OS said the first time.
  return first;
}

OsResult RetryingEnv::removeFolder(const std::string& path) {
  return withRetries([&] { return target_.removeFolder(path); });
}

OsResult RetryingEnv::removeFile(const std::string& path) {
  return withRetries([&] { return target_.removeFile(path); });
}

OsResult RetryingEnv::renameFile(const std::string& from, const std::string& to) {
  return withRetries([&] { return target_.renameFile(from, to); });
}

OsResult RetryingEnv::openWithRetries(const std::string& path, const std::function<OsResult()>& call) {
  // Asked only after a refusal: an open that works costs nothing more.
  return withRetries(call, [&] { return lasting_ && lasting_(path); });
}

OsResult RetryingEnv::readFile(const std::string& path, std::string& out) {
  return openWithRetries(path, [&] { return target_.readFile(path, out); });
}

OsResult RetryingEnv::writeFile(const std::string& path, const std::string& data, bool sync) {
  return openWithRetries(path, [&] { return target_.writeFile(path, data, sync); });
}

OsResult RetryingEnv::openForUpdate(const std::string& path, bool create, std::unique_ptr<UpdateFile>& out) {
  return openWithRetries(path, [&] { return target_.openForUpdate(path, create, out); });
}

OsResult RetryingEnv::syncTree(const std::string& path) {
  return withRetries([&] { return target_.syncTree(path); });
}

}  // namespace platform
