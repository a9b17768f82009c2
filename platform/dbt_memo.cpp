// DBT memo file reader and writer.
//
// All integers little-endian. The file is a sequence of blocks; block n
// starts at byte n * block size. The table's version byte chooses the style
// (see dbf_table.cpp): a dBase III style file has 512-byte blocks, a
// dBase IV style file the block size at header bytes 20-21. Longer notes:
// docs/dbf-dbt-ntx.md.
//
// Block 0, the header (the fields below; the rest of the block is ignored):
//   OFFSET  SIZE  DESCRIPTION
//   0       4     next free block (1 in a new file); never past the end of
//                 the file, or blocks were lost
//   4       4     512 (written by us in a dBase III style file; ignored on
//                 reading)
//   8       12    ignored (other writers put the table's name here)
//   20      2     dBase IV style: the block size in bytes, a non-zero
//                 multiple of 64; ignored in a dBase III style file
//
// A memo starts at the block its DBF pointer names, in one of two forms:
//   text form (written in dBase III style files for values without 0x1A):
//   OFFSET  SIZE  DESCRIPTION
//   0       n     the value
//   n       2     1A 1A (readers stop at the first 1A; a memo with no 1A
//                 before the end of the file is damaged)
//   length-prefixed form (written for values holding 0x1A, and for every
//   value in a dBase IV style file):
//   OFFSET  SIZE  DESCRIPTION
//   0       4     FF FF 08 00
//   4       4     length L of the whole entry, these 8 bytes included
//   8       L-8   the value
// Both forms are read in either style.
//
// We pad every written memo with zeros to whole blocks; the file may still
// end part-way into a block when another writer made it.
#include "platform/dbt_memo.h"

#include <algorithm>
#include <string_view>

#include "platform/read_only_file.h"
#include "platform/xbase_coding.h"

namespace platform {

namespace {
constexpr size_t kHeaderNextFree = 0;
constexpr size_t kHeaderBlockSize = 4;
constexpr size_t kHeaderDbase4BlockSize = 20;
constexpr uint32_t kDbase4BlockUnit = 64;
constexpr char kPrefixMark[4] = {'\xFF', '\xFF', '\x08', '\x00'};
constexpr size_t kPrefixSize = 8;
constexpr char kTerminator = '\x1A';
constexpr size_t kReadChunk = 8192;
// The bytes of the memo file kept from the last read: a walk over the
// records reads memos that lie one after another.
constexpr size_t kCacheChunk = 65536;
}  // namespace

EngineStatus DbtMemo::ioError(const std::string& what) const {
  return EngineStatus::error(ENGINE_IO_ERROR, what + " failed on memo file " + path_);
}

EngineStatus DbtMemo::corrupt(const std::string& what) const {
  return EngineStatus::error(ENGINE_CORRUPT_MEMO, "memo file " + path_ + ": " + what);
}

EngineStatus DbtMemo::open(Env& env, const std::string& path, Style style, std::unique_ptr<DbtMemo>& out) {
  std::unique_ptr<UpdateFile> file;
  if (openForUpdateOrRead(env, path, file) != OsResult::kOk) {
    // Why it failed is asked only then: a memo file that opens needs no look.
    if (env.pathKind(path) == EntryKind::kMissing) {
      return EngineStatus::error(ENGINE_NOT_FOUND, "memo file " + path + " does not exist");
    }
    return EngineStatus::error(ENGINE_OPEN_FAILED, "cannot open memo file " + path);
  }
  uint64_t size = 0;
  if (file->size(size) != OsResult::kOk) return EngineStatus::error(ENGINE_IO_ERROR, "cannot size " + path);
  size_t needed = style == Style::kDbase4 ? kHeaderDbase4BlockSize + 2 : kHeaderNextFree + 4;
  if (size < needed) return EngineStatus::error(ENGINE_CORRUPT_MEMO, "memo file " + path + " has no header");
  uint32_t blockSize = kDbase3BlockSize;
  if (style == Style::kDbase4) {
    std::string header;
    if (file->read(0, needed, header) != OsResult::kOk) {
      return EngineStatus::error(ENGINE_IO_ERROR, "cannot read the header of " + path);
    }
    blockSize = xbase::getU16(header, kHeaderDbase4BlockSize);
    // Block sizes in use are whole multiples of 64; anything else (0 above
    // all) means the header is damaged, and guessing a size would hand out
    // other memos' bytes as values.
    if (blockSize == 0 || blockSize % kDbase4BlockUnit != 0) {
      return EngineStatus::error(ENGINE_CORRUPT_MEMO, "memo file " + path + " names block size " +
                                                          std::to_string(blockSize) + ", which is unusable");
    }
  }
  out.reset(new DbtMemo(std::move(file), path, style, blockSize, size));
  return EngineStatus::success();
}

EngineStatus DbtMemo::create(Env& env, const std::string& path, std::unique_ptr<DbtMemo>& out) {
  std::unique_ptr<UpdateFile> file;
  if (env.openForUpdate(path, true, file) != OsResult::kOk) {
    return EngineStatus::error(ENGINE_OPEN_FAILED, "cannot create memo file " + path);
  }
  std::string header(kDbase3BlockSize, '\0');
  xbase::putU32(header, kHeaderNextFree, 1);
  xbase::putU32(header, kHeaderBlockSize, kDbase3BlockSize);
  if (file->write(0, header) != OsResult::kOk) {
    return EngineStatus::error(ENGINE_IO_ERROR, "cannot write the header of " + path);
  }
  out.reset(new DbtMemo(std::move(file), path, Style::kDbase3, kDbase3BlockSize, header.size()));
  return EngineStatus::success();
}

EngineStatus DbtMemo::cachedView(uint64_t start, std::string_view& view) {
  const uint64_t cacheEnd = cacheStart_ + cache_.size();
  if (cache_.empty() || start < cacheStart_ || start >= cacheEnd) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kCacheChunk, size_ - start));
    if (file_->read(start, n, cache_) != OsResult::kOk) {
      cache_.clear();
      return ioError("read");
    }
    cacheStart_ = start;
  }
  view = std::string_view(cache_).substr(static_cast<size_t>(start - cacheStart_));
  return EngineStatus::success();
}

EngineStatus DbtMemo::read(uint64_t block, std::string& out) {
  out.clear();
  if (block == 0) return EngineStatus::success();
  const uint64_t size = size_;
  // Block numbers come from 10-digit pointers; anything whose offset does
  // not fall inside the file is damage.
  if (block > size / blockSize_ || block * blockSize_ >= size) {
    return corrupt("memo block " + std::to_string(block) + " lies past the end of the file");
  }
  const uint64_t start = block * blockSize_;
  // The chunk read last (or a new one from this memo on) holds most memos
  // whole, in either form, and the memos after it too.
  std::string_view chunk;
  if (EngineStatus s = cachedView(start, chunk); !s.ok()) return s;
  if (chunk.size() >= kPrefixSize && std::equal(chunk.begin(), chunk.begin() + 4, kPrefixMark)) {
    uint32_t length = xbase::getU32(chunk, 4);
    if (length < kPrefixSize || length > size - start) {
      return corrupt("memo at block " + std::to_string(block) + " claims " + std::to_string(length) +
                     " bytes, " +
                     (length < kPrefixSize ? "less than its length field" : "more than the file holds"));
    }
    if (length <= chunk.size()) {
      out.assign(chunk.data() + kPrefixSize, length - kPrefixSize);
      return EngineStatus::success();
    }
    std::string rest;
    if (file_->read(start + chunk.size(), length - chunk.size(), rest) != OsResult::kOk) {
      return ioError("read");
    }
    out.reserve(length - kPrefixSize);
    out.assign(chunk.data() + kPrefixSize, chunk.size() - kPrefixSize);
    out += rest;
    return EngineStatus::success();
  }
  // Text form: up to the first terminator, which must come before the end
  // of the file; without it the file was cut inside this memo.
  const size_t end = chunk.find(kTerminator);
  if (end != std::string_view::npos) {
    out.assign(chunk.data(), end);
    return EngineStatus::success();
  }
  std::string value(chunk);
  std::string more;
  for (uint64_t pos = start + chunk.size(); pos < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kReadChunk, size - pos));
    if (file_->read(pos, n, more) != OsResult::kOk || more.empty()) return ioError("read");
    const size_t at = more.find(kTerminator);
    if (at != std::string::npos) {
      value.append(more, 0, at);
      out = std::move(value);
      return EngineStatus::success();
    }
    value += more;
    pos += more.size();
  }
  return corrupt("memo at block " + std::to_string(block) +
                 " runs to the end of the file without its end mark");
}

EngineStatus DbtMemo::readRecovering(uint64_t block, std::string& out, uint64_t& statedLength) {
  statedLength = 0;
  EngineStatus whole = read(block, out);
  if (whole.ok() || whole.code != ENGINE_CORRUPT_MEMO) return whole;
  out.clear();
  const uint64_t size = size_;
  if (block == 0 || block > size / blockSize_ || block * blockSize_ >= size) return whole;
  const uint64_t start = block * blockSize_;
  std::string head;
  if (file_->read(start, static_cast<size_t>(std::min<uint64_t>(kPrefixSize, size - start)), head) !=
      OsResult::kOk) {
    return whole;
  }
  const std::string where = "memo at block " + std::to_string(block);
  if (head.size() < kPrefixSize &&
      std::equal(head.begin(), head.begin() + std::min<size_t>(head.size(), 4), kPrefixMark)) {
    // What is left of a length prefix is no text: nothing is taken.
    return corrupt(where + ": the file ends inside its length prefix; nothing of it can be read");
  }
  if (head.size() < kPrefixSize || !std::equal(head.begin(), head.begin() + 4, kPrefixMark)) {
    recoverFrom(start, UINT64_MAX, false, out);  // a text memo: up to the end of the file
    return whole;
  }
  const uint64_t length = xbase::getU32(head, 4);
  std::string header;
  const uint64_t counted = file_->read(kHeaderNextFree, 4, header) == OsResult::kOk && header.size() == 4
                               ? static_cast<uint64_t>(xbase::getU32(header, 0)) * blockSize_
                               : size;
  // The file was cut inside the value when the value, as long as its prefix
  // says, still lies within the blocks the header counts: what is left of
  // it is taken, up to the end of the file.
  if (length > kPrefixSize && start + length <= counted) {
    statedLength = length - kPrefixSize;
    recoverFrom(start + kPrefixSize, UINT64_MAX, false, out);
    return whole;
  }
  // Otherwise the length itself is damaged; the value's bytes follow it
  // all the same, up to the padding after it (a NUL), a text end mark, or
  // the end of the blocks the header counts.
  recoverFrom(start + kPrefixSize, counted > start + kPrefixSize ? counted : UINT64_MAX, true, out);
  return corrupt(
      where + " states a length of " + std::to_string(length) + " bytes, which is damaged (" +
      (length <= kPrefixSize ? "no more than its length field" : "past the blocks the header counts") +
      "); its text was read on to its end, " + std::to_string(out.size()) +
      (out.size() == 1 ? " byte" : " bytes") + " recovered");
}

void DbtMemo::recoverFrom(uint64_t from, uint64_t bound, bool stopAtEndMark, std::string& out) {
  // In chunks, stopping at the first NUL (the padding after the last
  // value), at the end mark when asked, at the bound and at kMaxRecovered.
  const uint64_t end = std::min(size_, bound);
  for (uint64_t pos = from; pos < end && out.size() < kMaxRecovered;) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>({kReadChunk, end - pos, kMaxRecovered - out.size()}));
    std::string chunk;
    if (file_->read(pos, n, chunk) != OsResult::kOk || chunk.empty()) break;
    const size_t nul = chunk.find('\0');
    const size_t before = out.size();
    out.append(chunk, 0, nul == std::string::npos ? chunk.size() : nul);
    if (stopAtEndMark) {
      const size_t mark = out.find(std::string(2, kTerminator), before == 0 ? 0 : before - 1);
      if (mark != std::string::npos) {
        out.resize(mark);
        break;
      }
    }
    if (nul != std::string::npos) break;
    pos += chunk.size();
  }
}

std::string DbtMemo::encode(const std::string& data, Style style) {
  if (style == Style::kDbase3 && data.find(kTerminator) == std::string::npos) {
    return data + std::string(2, kTerminator);
  }
  std::string bytes(kPrefixMark, kPrefixMark + 4);
  bytes.resize(kPrefixSize);
  xbase::putU32(bytes, 4, static_cast<uint32_t>(data.size() + kPrefixSize));
  return bytes + data;
}

EngineStatus DbtMemo::checkValue(uint64_t length) const {
  if (length > UINT32_MAX - 2 * static_cast<uint64_t>(blockSize_)) {
    return EngineStatus::error(ENGINE_IO_ERROR, "memo value too large for " + path_);
  }
  return EngineStatus::success();
}

EngineStatus DbtMemo::checkNextFree(uint64_t& fileBlocks) {
  std::string header;
  if (file_->read(kHeaderNextFree, 4, header) != OsResult::kOk) return ioError("read");
  fileBlocks = (size_ + blockSize_ - 1) / blockSize_;
  uint32_t nextFree = xbase::getU32(header, 0);
  if (nextFree > fileBlocks) {
    return corrupt("next free block " + std::to_string(nextFree) + " lies past the end of the file (" +
                   std::to_string(fileBlocks) + " blocks); nothing written");
  }
  return EngineStatus::success();
}

EngineStatus DbtMemo::checkBlocksLeft(uint64_t first, uint64_t blocks) const {
  if (first + blocks > UINT32_MAX) return corrupt("the file has no block numbers left for a new memo");
  return EngineStatus::success();
}

EngineStatus DbtMemo::checkWrites(const std::vector<uint64_t>& lengths) {
  uint64_t fileBlocks = 0;
  EngineStatus s = checkNextFree(fileBlocks);
  if (!s.ok()) return s;
  uint64_t first = std::max<uint64_t>(fileBlocks, 1);
  for (uint64_t length : lengths) {
    if (length == 0) continue;  // not stored
    if (!(s = checkValue(length)).ok()) return s;
    // The longest stored form: the length-prefixed one (a text memo is
    // shorter by its prefix less its two end marks).
    const uint64_t blocks = (length + kPrefixSize + blockSize_ - 1) / blockSize_;
    if (!(s = checkBlocksLeft(first, blocks)).ok()) return s;
    first += blocks;
  }
  return EngineStatus::success();
}

EngineStatus DbtMemo::write(const std::string& data, uint32_t& block) {
  block = 0;
  if (data.empty()) return EngineStatus::success();
  EngineStatus s = checkValue(data.size());
  if (!s.ok()) return s;
  const uint64_t size = size_;
  uint64_t fileBlocks = 0;
  if (!(s = checkNextFree(fileBlocks)).ok()) return s;
  // New blocks go after everything in the file, even when the next-free
  // field names an earlier block: a stale or damaged field then never makes
  // us write over a memo that is still referenced.
  uint64_t first = std::max<uint64_t>(fileBlocks, 1);
  std::string bytes = encode(data, style_);
  uint64_t blocks = (bytes.size() + blockSize_ - 1) / blockSize_;
  if (!(s = checkBlocksLeft(first, blocks)).ok()) return s;
  bytes.resize(blocks * blockSize_, '\0');
  // A file another writer left part-way into its last block: the rest of
  // that block is filled with terminators rather than left to the OS as
  // zeros, so a text memo there still ends where it ended.
  uint64_t at = first * blockSize_;
  // Whatever happens to the write, the kept bytes are dropped: no read
  // after it is served from bytes the file held before.
  dropCache();
  std::string filler(static_cast<size_t>(at - std::min(at, size)), kTerminator);
  if (writeAt(at - filler.size(), filler + bytes) != OsResult::kOk) {
    // Part of it may have reached the file: learn its size again.
    if (file_->size(size_) != OsResult::kOk) size_ = size;
    return ioError("write");
  }
  size_ = std::max(size, at + bytes.size());
  std::string next(4, '\0');
  xbase::putU32(next, 0, static_cast<uint32_t>(first + blocks));
  if (writeAt(kHeaderNextFree, next) != OsResult::kOk) return ioError("write");
  block = static_cast<uint32_t>(first);
  return EngineStatus::success();
}

OsResult DbtMemo::writeAt(uint64_t at, const std::string& bytes) {
  const OsResult result = file_->write(at, bytes);
  if (result == OsResult::kOk) written_.note(at, bytes);
  return result;
}

EngineStatus DbtMemo::readBackWrites() {
  if (written_.empty()) return EngineStatus::success();
  return written_.readBack(*file_, size_, "memo file " + path_);
}

EngineStatus DbtMemo::sync() {
  if (file_->sync() != OsResult::kOk) return ioError("sync");
  return EngineStatus::success();
}

}  // namespace platform
