// An UpdateFile over bytes read once with Env::readFile, for tables whose
// files the OS lets us read but not write (read-only copies of 2.0 data).
// Reads behave as on the file; every write, and sync, is refused.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace platform {

// Opens path for update, or, when the OS refuses that (kDenied), reads it
// whole into a read-only UpdateFile. Returns the result of the open (or of
// the read in the fallback).
OsResult openForUpdateOrRead(Env& env, const std::string& path, std::unique_ptr<UpdateFile>& out);

class ReadOnlyFile : public UpdateFile {
 public:
  explicit ReadOnlyFile(std::string bytes) : bytes_(std::move(bytes)) {}
  OsResult read(uint64_t offset, size_t n, std::string& out) override;
  OsResult write(uint64_t, const std::string&) override { return OsResult::kDenied; }
  OsResult size(uint64_t& bytes) override {
    bytes = bytes_.size();
    return OsResult::kOk;
  }
  OsResult sync() override { return OsResult::kOk; }

 private:
  std::string bytes_;
};

}  // namespace platform
