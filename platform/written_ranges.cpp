// What a table or memo file was given to write, read back (see the header).
#include "platform/written_ranges.h"

#include <algorithm>
#include <iterator>

namespace platform {

void WrittenRanges::note(uint64_t offset, const std::string& data) {
  if (!keeping_ || data.empty()) return;
  uint64_t start = offset;
  uint64_t end = offset + data.size();
  // The ranges that overlap or touch [offset, offset + size): the one
  // starting before it (when it reaches it) and those starting inside it.
  auto first = ranges_.upper_bound(offset);
  if (first != ranges_.begin()) {
    auto before = std::prev(first);
    if (before->first + before->second.size() >= offset) first = before;
  }
  auto last = first;
  while (last != ranges_.end() && last->first <= end) {
    start = std::min(start, last->first);
    end = std::max(end, last->first + last->second.size());
    ++last;
  }
  std::string merged(static_cast<size_t>(end - start), '\0');
  for (auto it = first; it != last; ++it) {
    merged.replace(static_cast<size_t>(it->first - start), it->second.size(), it->second);
  }
  merged.replace(static_cast<size_t>(offset - start), data.size(), data);
  ranges_.erase(first, last);
  ranges_.emplace(start, std::move(merged));
}

void WrittenRanges::keep(bool on) {
  keeping_ = on;
  if (!on) ranges_.clear();
}

EngineStatus WrittenRanges::readBack(UpdateFile& file, uint64_t expectedSize, const std::string& path) {
  std::map<uint64_t, std::string> ranges;
  ranges.swap(ranges_);
  uint64_t size = 0;
  if (file.size(size) != OsResult::kOk) return EngineStatus::error(ENGINE_IO_ERROR, "cannot size " + path);
  for (const auto& [offset, bytes] : ranges) {
    std::string back;
    // A file cut short cannot be read at the range: that is a difference.
    if (offset + bytes.size() <= size && file.read(offset, bytes.size(), back) != OsResult::kOk) {
      return EngineStatus::error(ENGINE_IO_ERROR, "cannot read back " + path);
    }
    if (back != bytes) {
      size_t at = 0;
      while (at < back.size() && back[at] == bytes[at]) ++at;
      return EngineStatus::error(ENGINE_WRITE_MISMATCH,
                                 path + ": the " + std::to_string(bytes.size()) +
                                     " bytes written at offset " + std::to_string(offset) +
                                     " read back different from byte " + std::to_string(offset + at) + " on");
    }
  }
  if (size != expectedSize) {
    return EngineStatus::error(ENGINE_WRITE_MISMATCH, path + ": " + std::to_string(size) + " bytes long, " +
                                                          std::to_string(expectedSize) + " written");
  }
  return EngineStatus::success();
}

}  // namespace platform
