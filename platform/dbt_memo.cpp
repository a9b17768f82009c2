// DBT memo file reader and writer.
//
// All integers little-endian. The file is a sequence of 512-byte blocks;
// block n starts at byte n * 512. Format notes: ../shared/formats/dbf-dbt-ntx.md.
//
// Block 0, the header:
//   OFFSET  SIZE  DESCRIPTION
//   0       4     next free block (1 in a new file)
//   4       4     block size 512 (written; ignored on reading)
//   8       504   zero (ignored on reading)
//
// A memo starts at the block its DBF pointer names, in one of two forms:
//   text form (written for values without 0x1A):
//   OFFSET  SIZE  DESCRIPTION
//   0       n     the value
//   n       2     1A 1A (readers stop at the first 1A; no 1A up to the end
//                 of the file reads as the bytes up to the end)
//   length-prefixed form (written for values holding 0x1A):
//   OFFSET  SIZE  DESCRIPTION
//   0       4     FF FF 08 00
//   4       4     length L of the whole entry, these 8 bytes included
//   8       L-8   the value
//
// We pad every written memo with zeros to whole blocks; the file may still
// end part-way into a block when another writer made it.
#include "platform/dbt_memo.h"

#include <algorithm>

#include "platform/read_only_file.h"
#include "platform/xbase_coding.h"

namespace platform {

namespace {
constexpr size_t kHeaderNextFree = 0;
constexpr size_t kHeaderBlockSize = 4;
constexpr char kPrefixMark[4] = {'\xFF', '\xFF', '\x08', '\x00'};
constexpr size_t kPrefixSize = 8;
constexpr char kTerminator = '\x1A';
constexpr size_t kReadChunk = 8192;
}  // namespace

EngineStatus DbtMemo::ioError(const std::string& what) const {
  return EngineStatus::error(ENGINE_IO_ERROR, what + " failed on memo file " + path_);
}

EngineStatus DbtMemo::open(Env& env, const std::string& path, std::unique_ptr<DbtMemo>& out) {
  if (env.pathKind(path) == EntryKind::kMissing) {
    return EngineStatus::error(ENGINE_NOT_FOUND, "memo file " + path + " does not exist");
  }
  std::unique_ptr<UpdateFile> file;
  if (openForUpdateOrRead(env, path, file) != OsResult::kOk) {
    return EngineStatus::error(ENGINE_OPEN_FAILED, "cannot open memo file " + path);
  }
  uint64_t size = 0;
  if (file->size(size) != OsResult::kOk) return EngineStatus::error(ENGINE_IO_ERROR, "cannot size " + path);
  if (size < 4) return EngineStatus::error(ENGINE_CORRUPT_MEMO, "memo file " + path + " has no header");
  out.reset(new DbtMemo(std::move(file), path));
  return EngineStatus::success();
}

EngineStatus DbtMemo::create(Env& env, const std::string& path, std::unique_ptr<DbtMemo>& out) {
  std::unique_ptr<UpdateFile> file;
  if (env.openForUpdate(path, true, file) != OsResult::kOk) {
    return EngineStatus::error(ENGINE_OPEN_FAILED, "cannot create memo file " + path);
  }
  std::string header(kBlockSize, '\0');
  xbase::putU32(header, kHeaderNextFree, 1);
  xbase::putU32(header, kHeaderBlockSize, kBlockSize);
  if (file->write(0, header) != OsResult::kOk) {
    return EngineStatus::error(ENGINE_IO_ERROR, "cannot write the header of " + path);
  }
  out.reset(new DbtMemo(std::move(file), path));
  return EngineStatus::success();
}

EngineStatus DbtMemo::read(uint64_t block, std::string& out) {
  out.clear();
  if (block == 0) return EngineStatus::success();
  uint64_t size = 0;
  if (file_->size(size) != OsResult::kOk) return ioError("size");
  // Block numbers come from 10-digit pointers; anything whose offset does
  // not fall inside the file is damage.
  if (block > size / kBlockSize || block * kBlockSize >= size) {
    return EngineStatus::error(ENGINE_CORRUPT_MEMO,
                               "memo block " + std::to_string(block) + " lies past the end of " + path_);
  }
  uint64_t start = block * kBlockSize;
  std::string head;
  if (size - start >= kPrefixSize) {
    if (file_->read(start, kPrefixSize, head) != OsResult::kOk) return ioError("read");
    if (std::equal(head.begin(), head.begin() + 4, kPrefixMark)) {
      uint32_t length = xbase::getU32(head, 4);
      if (length < kPrefixSize || length > size - start) {
        return EngineStatus::error(ENGINE_CORRUPT_MEMO, "memo at block " + std::to_string(block) + " of " +
                                                            path_ + " claims " + std::to_string(length) +
                                                            " bytes, more than the file holds");
      }
      if (file_->read(start + kPrefixSize, length - kPrefixSize, out) != OsResult::kOk)
        return ioError("read");
      return EngineStatus::success();
    }
  }
  // Text form: up to the first terminator, or to the end of the file.
  uint64_t pos = start;
  std::string chunk;
  while (pos < size) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kReadChunk, size - pos));
    if (file_->read(pos, n, chunk) != OsResult::kOk) return ioError("read");
    size_t end = chunk.find(kTerminator);
    if (end != std::string::npos) {
      out.append(chunk, 0, end);
      return EngineStatus::success();
    }
    out += chunk;
    pos += n;
  }
  return EngineStatus::success();
}

std::string DbtMemo::encode(const std::string& data) {
  if (data.find(kTerminator) == std::string::npos) return data + std::string(2, kTerminator);
  std::string bytes(kPrefixMark, kPrefixMark + 4);
  bytes.resize(kPrefixSize);
  xbase::putU32(bytes, 4, static_cast<uint32_t>(data.size() + kPrefixSize));
  return bytes + data;
}

EngineStatus DbtMemo::write(const std::string& data, uint32_t& block) {
  block = 0;
  if (data.empty()) return EngineStatus::success();
  if (data.size() > UINT32_MAX - 2 * kBlockSize) {
    return EngineStatus::error(ENGINE_IO_ERROR, "memo value too large for " + path_);
  }
  uint64_t size = 0;
  std::string header;
  if (file_->size(size) != OsResult::kOk) return ioError("size");
  if (file_->read(kHeaderNextFree, 4, header) != OsResult::kOk) return ioError("read");
  // New blocks go after both the next-free block and everything in the
  // file: a stale or damaged next-free field then never makes us write over
  // a memo that is still referenced.
  uint64_t fileBlocks = (size + kBlockSize - 1) / kBlockSize;
  uint64_t first = std::max<uint64_t>({xbase::getU32(header, 0), fileBlocks, 1});
  std::string bytes = encode(data);
  uint64_t blocks = (bytes.size() + kBlockSize - 1) / kBlockSize;
  if (first + blocks > UINT32_MAX) {
    return EngineStatus::error(ENGINE_CORRUPT_MEMO, "next free block of " + path_ + " is out of range");
  }
  bytes.resize(blocks * kBlockSize, '\0');
  if (file_->write(first * kBlockSize, bytes) != OsResult::kOk) return ioError("write");
  std::string next(4, '\0');
  xbase::putU32(next, 0, static_cast<uint32_t>(first + blocks));
  if (file_->write(kHeaderNextFree, next) != OsResult::kOk) return ioError("write");
  block = static_cast<uint32_t>(first);
  return EngineStatus::success();
}

EngineStatus DbtMemo::sync() {
  if (file_->sync() != OsResult::kOk) return ioError("sync");
  return EngineStatus::success();
}

}  // namespace platform
