// The DBT memo file beside a DBF table: reads memos in the text and the
// length-prefixed form and appends new values in fresh blocks. All I/O goes
// through one UpdateFile opened by the Env.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine_status.h"
#include "platform/env.h"

namespace platform {

class DbtMemo {
 public:
  static constexpr uint32_t kBlockSize = 512;  // on disk

  // Opens an existing memo file. ENGINE_NOT_FOUND when it does not exist,
  // ENGINE_OPEN_FAILED when the OS refuses, ENGINE_CORRUPT_MEMO when it is
  // shorter than its next-free field.
  static EngineStatus open(Env& env, const std::string& path, std::unique_ptr<DbtMemo>& out);
  // Creates (or truncates) a memo file holding only its header block.
  static EngineStatus create(Env& env, const std::string& path, std::unique_ptr<DbtMemo>& out);

  // The memo stored at block (0 = no memo, read as empty). Every block
  // number and length is checked against the file size first:
  // ENGINE_CORRUPT_MEMO when the memo would lie outside the file.
  EngineStatus read(uint64_t block, std::string& out);

  // Writes data into new blocks past everything the file holds, then the
  // next-free field; block receives the first block. No block in use before
  // the call is written. Empty data is not stored (block 0). The caller
  // makes the bytes durable with sync() before anything points at them.
  EngineStatus write(const std::string& data, uint32_t& block);
  EngineStatus sync();

  const std::string& path() const { return path_; }

  // The bytes a value is stored as from its first block on (without the
  // padding to whole blocks): the text form "data 1A 1A", or, for a value
  // holding 0x1A, the length-prefixed form.
  static std::string encode(const std::string& data);

 private:
  DbtMemo(std::unique_ptr<UpdateFile> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  EngineStatus ioError(const std::string& what) const;

  std::unique_ptr<UpdateFile> file_;
  std::string path_;
};

}  // namespace platform
