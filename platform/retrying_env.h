// RetryingEnv: an Env that tries an open (to read, to write, to update), a
// rename, a replace, a delete or a flush again for a short while when the OS
// refuses it. On Windows a virus
// scanner, the search indexer, a backup agent or a text editor opens the
// files it sees, and until it lets go an open, rename, replace or delete of
// such a file fails with a sharing violation or access denied (both
// kDenied); the Windows OS layer is this over the Win32 calls. Plain text
// over the Env seam, so it builds and is tested on every system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/env.h"

namespace platform {

class RetryingEnv : public ForwardingEnv {
 public:
  // Waits the given number of milliseconds (the real one sleeps; a test
  // records the waits).
  using Sleeper = std::function<void(uint32_t milliseconds)>;

  // The waits before the second, third ... try: kFirstWaitMs, doubling, at
  // most kLongestWaitMs each, kTotalWaitMs in all.
  static constexpr uint32_t kFirstWaitMs = 10;
  static constexpr uint32_t kLongestWaitMs = 500;
  static constexpr uint32_t kTotalWaitMs = 2000;

  // Whether an open of path that was refused would be refused however long
  // one waited: path names a folder or a file that may only be read (the
  // Windows one asks the file's attributes). A read-only table is opened
  // to be read instead by its reader, at once.
  using LastingRefusal = std::function<bool(const std::string& path)>;

  // target and sleep outlive the object. lasting: null when every refusal
  // may pass.
  RetryingEnv(Env& target, Sleeper sleep, LastingRefusal lasting = nullptr);

  // The call of the target; when it answers kDenied, again after each wait
  // until it answers anything else. The first kDenied is the result when
  // every try is refused. Other results are never tried again.
  OsResult removeFolder(const std::string& path) override;
  OsResult removeFile(const std::string& path) override;
  OsResult renameFile(const std::string& from, const std::string& to) override;
  // The opens: the same, except that a refusal that lasts is the result at
  // once, without a wait.
  OsResult readFile(const std::string& path, std::string& out) override;
  OsResult writeFile(const std::string& path, const std::string& data, bool sync) override;
  OsResult openForUpdate(const std::string& path, bool create, std::unique_ptr<UpdateFile>& out) override;
  // The flush opens the files below path that were written.
  OsResult syncTree(const std::string& path) override;

 private:
  // lasts (when given) is asked after the first refusal: true ends the
  // tries at once.
  OsResult withRetries(const std::function<OsResult()>& call, const std::function<bool()>& lasts = nullptr);
  // withRetries for an open of path.
  OsResult openWithRetries(const std::string& path, const std::function<OsResult()>& call);

  Sleeper sleep_;
  LastingRefusal lasting_;
};

}  // namespace platform
