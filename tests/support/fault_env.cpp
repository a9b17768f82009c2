// FaultEnv: counting, fault injection and a fixed clock over another Env.
#include "tests/support/fault_env.h"

#include <cassert>
#include <utility>

namespace testing_support {

using platform::OsResult;

namespace {

// An UpdateFile whose calls are counted and can fail like the Env's own.
class FaultUpdateFile : public platform::UpdateFile {
 public:
  // env_ is a reference, so the FaultEnv must outlive every file it has opened. The path is kept
  // as a copy because each later call on the file is matched against the path faults by it.
  FaultUpdateFile(FaultEnv& env, std::string path, std::unique_ptr<platform::UpdateFile> target)
      : env_(env), path_(std::move(path)), target_(std::move(target)) {}

  // A fired fault returns before target_ is called, so out keeps what it held. The if tests
  // whether the optional holds a result, not which one.
  OsResult read(uint64_t offset, size_t n, std::string& out) override {
    if (auto r = env_.countCall(FaultEnv::Op::kUpdateRead, path_)) return *r;
    return target_->read(offset, n, out);
  }
  OsResult write(uint64_t offset, const std::string& data) override {
    if (auto r = env_.countCall(FaultEnv::Op::kUpdateWrite, path_)) return *r;
    return target_->write(offset, data);
  }
  OsResult size(uint64_t& bytes) override {
    if (auto r = env_.countCall(FaultEnv::Op::kUpdateSize, path_)) return *r;
    return target_->size(bytes);
  }
  OsResult sync() override {
    if (auto r = env_.countCall(FaultEnv::Op::kUpdateSync, path_)) return *r;
    return target_->sync();
  }

 private:
  FaultEnv& env_;
  std::string path_;
  std::unique_ptr<platform::UpdateFile> target_;
};

}  // namespace

FaultEnv::FaultEnv(platform::Env& target) : platform::ForwardingEnv(target) {}
FaultEnv::~FaultEnv() = default;

// The trigger is stored as an absolute count: with one call of op already made, n = 2 gives atCall
// 3. As n is at least 1, atCall stays above 0, the value that marks a path fault. countCall
// compares it with the running count, so a resetCounts() after arming moves the call that fails.
void FaultEnv::failNth(Op op, int n, OsResult result, bool andAfter) {
  assert(n >= 1 && op != Op::kCount && result != OsResult::kOk);
  faults_.push_back(Fault{op, result, calls(op) + n, andAfter, std::string(), false, 0});
}

void FaultEnv::failPath(Op op, const std::string& substring, OsResult result, int times) {
  assert(op != Op::kCount && result != OsResult::kOk && times >= 0);
  // A times of 0 is stored as -1, since a timesLeft of 0 means a used-up fault that countCall
  // skips.
  faults_.push_back(Fault{op, result, 0, false, substring, false, 0, times > 0 ? times : -1});
}

void FaultEnv::failPathEnding(Op op, const std::string& suffix, OsResult result, int times) {
  failPath(op, suffix, result, times);
  // failPath has just appended its fault, so back() is that one; nothing may be armed between the
  // two lines.
  faults_.back().atEnd = true;
}

void FaultEnv::failListingPartway(const std::string& substring, size_t keepEntries, OsResult result) {
  assert(result != OsResult::kOk);
  // The partway flag makes countCall pass over this fault; listFolder applies it after the target
  // has answered.
  faults_.push_back(Fault{Op::kListFolder, result, 0, false, substring, true, keepEntries});
}

void FaultEnv::clearFaults() { faults_.clear(); }

void FaultEnv::setRandomSequence(std::vector<uint32_t> values) {
  randomValues_ = std::move(values);
  // The old position could lie past the end of a shorter new sequence.
  randomNext_ = 0;
}

namespace {

// An empty path matches nothing, not even an empty part, so the unused second path of every
// operation but rename cannot set off a fault.
bool contains(const std::string& path, const std::string& part) {
  return !path.empty() && path.find(part) != std::string::npos;
}

bool endsWith(const std::string& path, const std::string& suffix) {
  // The size test comes first because path.size() - suffix.size() would wrap around for a suffix
  // longer than the path.
  return !path.empty() && path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<OsResult> FaultEnv::countCall(Op op, const std::string& path, const std::string& secondPath) {
  int count = ++counts_[static_cast<size_t>(op)];
  // Faults are tried in the order they were armed and the first that fires ends the search, so a
  // later one matching the same call keeps its timesLeft.
  for (Fault& f : faults_) {
    if (f.op != op || f.partway || f.timesLeft == 0) continue;
    // A non-zero atCall decides by count alone and ignores the paths: atCall 3 fires on call 3,
    // and with andAfter on 4, 5 and so on too. Otherwise the paths decide, by ending or by
    // content.
    bool fires = f.atCall != 0 ? (count == f.atCall || (f.andAfter && count > f.atCall))
                 : f.atEnd     ? (endsWith(path, f.substring) || endsWith(secondPath, f.substring))
                               : (contains(path, f.substring) || contains(secondPath, f.substring));
    if (fires) {
      // Only a limited fault counts down; -1 stays as it is and never runs out.
      if (f.timesLeft > 0) --f.timesLeft;
      ++faultsFired_;
      return f.result;
    }
  }
  return std::nullopt;
}

OsResult FaultEnv::currentFolder(std::string& out) {
  if (auto r = countCall(Op::kCurrentFolder, std::string())) return *r;
  return target_.currentFolder(out);
}

OsResult FaultEnv::setCurrentFolder(const std::string& path) {
  if (auto r = countCall(Op::kSetCurrentFolder, path)) return *r;
  return target_.setCurrentFolder(path);
}

platform::EntryKind FaultEnv::pathKind(const std::string& path) {
  if (countCall(Op::kPathKind, path)) return platform::EntryKind::kMissing;
  return target_.pathKind(path);
}

OsResult FaultEnv::makeFolder(const std::string& path) {
  if (auto r = countCall(Op::kMakeFolder, path)) return *r;
  return target_.makeFolder(path);
}

OsResult FaultEnv::removeFolder(const std::string& path) {
  if (auto r = countCall(Op::kRemoveFolder, path)) return *r;
  return target_.removeFolder(path);
}

OsResult FaultEnv::removeFile(const std::string& path) {
  if (auto r = countCall(Op::kRemoveFile, path)) return *r;
  return target_.removeFile(path);
}

OsResult FaultEnv::listFolder(const std::string& path, std::vector<platform::FolderEntry>& out) {
  if (auto r = countCall(Op::kListFolder, path)) {
    out.clear();
    return *r;
  }
  OsResult result = target_.listFolder(path, out);
  // When the target's own listing fails, its result is returned and no partway fault is counted as
  // fired.
  if (result != OsResult::kOk) return result;
  for (const Fault& f : faults_) {
    if (f.partway && contains(path, f.substring)) {
      ++faultsFired_;
      // With keepEntries 2, a listing of five entries is cut to two; a listing of one stays whole,
      // but the call still reports the fault's result.
      if (out.size() > f.keepEntries) out.resize(f.keepEntries);
      return f.result;
    }
  }
  return result;
}

OsResult FaultEnv::readFile(const std::string& path, std::string& out) {
  if (auto r = countCall(Op::kReadFile, path)) {
    out.clear();
    return *r;
  }
  return target_.readFile(path, out);
}

OsResult FaultEnv::writeFile(const std::string& path, const std::string& data, bool sync) {
  if (auto r = countCall(Op::kWriteFile, path)) return *r;
  return target_.writeFile(path, data, sync);
}

OsResult FaultEnv::syncTree(const std::string& path) {
  if (auto r = countCall(Op::kSyncTree, path)) return *r;
  return target_.syncTree(path);
}

OsResult FaultEnv::renameFile(const std::string& from, const std::string& to) {
  if (auto r = countCall(Op::kRenameFile, from, to)) return *r;
  return target_.renameFile(from, to);
}

OsResult FaultEnv::openForUpdate(const std::string& path, bool create,
                                 std::unique_ptr<platform::UpdateFile>& out) {
  // Resetting first means that every failure, injected or real, leaves out null, and that a file
  // it held before is released before the new open.
  out.reset();
  if (auto r = countCall(Op::kOpenForUpdate, path)) return *r;
  std::unique_ptr<platform::UpdateFile> inner;
  OsResult result = target_.openForUpdate(path, create, inner);
  // The target opens into inner so that out only ever receives the wrapper; handing out the bare
  // file would let its calls go uncounted.
  if (result == OsResult::kOk) out = std::make_unique<FaultUpdateFile>(*this, path, std::move(inner));
  return result;
}

int64_t FaultEnv::nowSeconds() { return now_ ? *now_ : target_.nowSeconds(); }

platform::LocalTime FaultEnv::localTime() { return localTime_ ? *localTime_ : target_.localTime(); }

uint32_t FaultEnv::random() {
  // This test also keeps the modulo below from dividing by zero.
  if (randomValues_.empty()) return target_.random();
  uint32_t value = randomValues_[randomNext_];
  randomNext_ = (randomNext_ + 1) % randomValues_.size();
  return value;
}

}  // namespace testing_support
