// The bytes a table or memo file was given to write since the last check,
// kept so that they can be read back from the file and compared: a write
// the OS reported whole but that reached the file changed, cut or not at
// all is found. Overlapping and adjacent writes are kept as one range with
// the later bytes on top, so each byte is read back once.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/engine_status.h"
#include "platform/env.h"

namespace platform {

class WrittenRanges {
 public:
  // Notes data as written at offset (nothing while not keeping).
  void note(uint64_t offset, const std::string& data);
  // Starts or stops keeping; stopping forgets what was kept.
  void keep(bool on);
  bool keeping() const { return keeping_; }
  bool empty() const { return ranges_.empty(); }

  // Reads every kept range back from file and compares it with what was
  // written, then the file's size with expectedSize; forgets the ranges
  // either way. ENGINE_WRITE_MISMATCH naming path and the first offset that
  // differs; ENGINE_IO_ERROR when the file cannot be read or sized.
  EngineStatus readBack(UpdateFile& file, uint64_t expectedSize, const std::string& path);

 private:
  bool keeping_ = false;
  std::map<uint64_t, std::string> ranges_;  // offset -> the bytes meant to be there
};

}  // namespace platform
