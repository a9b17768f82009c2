// The DBT memo file beside a DBF table: reads memos in the text and the
// length-prefixed form, in 512-byte blocks or in the block size a dBase IV
// style header names, and appends new values in fresh blocks. All I/O goes
// through one UpdateFile opened by the Env.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine_status.h"
#include "platform/env.h"
#include "platform/written_ranges.h"

namespace platform {

class DbtMemo {
 public:
  // How the memo file lays out its blocks; the table's version byte says
  // which (see dbf_table.cpp).
  enum class Style {
    kDbase3,  // 512-byte blocks; text memos, length-prefixed for values holding 0x1A
    kDbase4,  // the block size at header bytes 20-21; every memo length-prefixed
  };
  static constexpr uint32_t kDbase3BlockSize = 512;  // on disk

  // Opens an existing memo file. ENGINE_NOT_FOUND when it does not exist,
  // ENGINE_OPEN_FAILED when the OS refuses, ENGINE_CORRUPT_MEMO when it is
  // shorter than the header fields its style needs, or (kDbase4) when the
  // header's block size is not a non-zero multiple of 64. A next-free field
  // past the end of the file does not stop reading: write() refuses then.
  static EngineStatus open(Env& env, const std::string& path, Style style, std::unique_ptr<DbtMemo>& out);
  // Creates (or truncates) a kDbase3 memo file holding only its header block.
  static EngineStatus create(Env& env, const std::string& path, std::unique_ptr<DbtMemo>& out);

  // The memo stored at block (0 = no memo, read as empty). Every block
  // number and length is checked against the file size first:
  // ENGINE_CORRUPT_MEMO when the memo would lie outside the file, or when a
  // text memo has no terminator before the end of the file (a file cut
  // short). out is empty on failure.
  EngineStatus read(uint64_t block, std::string& out);

  // The memo at block as far as it can be read, for reading past damage:
  // success with the whole value as read() gives it; otherwise read()'s
  // failure, with out holding what can still be taken for the value (at
  // most kMaxRecovered bytes, up to the first NUL, which is padding):
  //   a text memo without its end mark: the bytes up to the end of the file;
  //   a length-prefixed memo longer than the file but within the blocks
  //     the header's next-free field counts (the file was cut short): the
  //     bytes up to the end of the file;
  //   a length-prefixed memo whose length is beyond those blocks, or no
  //     longer than its own field (the length is damaged): the bytes after
  //     the prefix up to the text end mark (1A 1A), the end of the counted
  //     blocks or the end of the file, with a failure that says the length
  //     is damaged;
  //   a file that ends inside a length prefix, a block number past the end
  //     of the file: nothing.
  // statedLength receives the value's length as its prefix states it (0
  // when its form states none or the length is damaged).
  EngineStatus readRecovering(uint64_t block, std::string& out, uint64_t& statedLength);
  static constexpr uint64_t kMaxRecovered = 16u << 20;

  // Writes data into new blocks past everything the file holds, then the
  // next-free field; block receives the first block (0 on failure). No byte
  // the file held before the call is changed but the next-free field.
  // ENGINE_CORRUPT_MEMO, with nothing written, when the next-free field lies
  // past the end of the file: the file lost blocks it once had, and writing
  // there would leave a gap that earlier pointers read as zeros. Empty data
  // is not stored (block 0). The caller makes the bytes durable with sync()
  // before anything points at them.
  EngineStatus write(const std::string& data, uint32_t& block);
  // Whether write() would take values of these byte counts, one after
  // another, without writing anything: the checks write() makes before its
  // first byte (a value too large, a next-free field past the end of the
  // file, no block numbers left), with the same status write() would give.
  EngineStatus checkWrites(const std::vector<uint64_t>& lengths);
  EngineStatus sync();
  // Keeps what is written from now on (see WrittenRanges), or with keep
  // false forgets it and keeps nothing.
  void keepWrites(bool keep) { written_.keep(keep); }
  // Reads back what was kept, and the file's length (WrittenRanges::readBack).
  EngineStatus readBackWrites();

  const std::string& path() const { return path_; }
  [[nodiscard]] uint32_t blockSize() const { return blockSize_; }

  // The bytes a value is stored as from its first block on (without the
  // padding to whole blocks): in a kDbase3 file the text form "data 1A 1A",
  // or, for a value holding 0x1A, the length-prefixed form; in a kDbase4
  // file always the length-prefixed form.
  static std::string encode(const std::string& data, Style style);

 private:
  DbtMemo(std::unique_ptr<UpdateFile> file, std::string path, Style style, uint32_t blockSize, uint64_t size)
      : file_(std::move(file)), path_(std::move(path)), style_(style), blockSize_(blockSize), size_(size) {}
  EngineStatus ioError(const std::string& what) const;
  // The file's bytes from start (inside the file) to the end of the kept
  // chunk, reading a new chunk from start when the kept one does not hold
  // it. Valid until the next call or write.
  EngineStatus cachedView(uint64_t start, std::string_view& view);
  void dropCache() {
    cache_.clear();
    cacheStart_ = 0;
  }
  EngineStatus corrupt(const std::string& what) const;
  // Appends to out the file's bytes from `from` up to the first NUL, bound
  // (or the end of the file) and kMaxRecovered, and, with stopAtEndMark, up
  // to the first 1A 1A.
  void recoverFrom(uint64_t from, uint64_t bound, bool stopAtEndMark, std::string& out);
  // The checks of write() for a value of length bytes whose stored form
  // takes blocks blocks, the first at first: first and blocks are set.
  EngineStatus checkValue(uint64_t length) const;
  EngineStatus checkNextFree(uint64_t& fileBlocks);
  EngineStatus checkBlocksLeft(uint64_t first, uint64_t blocks) const;
  // Every write into the file goes through here: file_'s write and what is
  // kept for the read-back.
  OsResult writeAt(uint64_t at, const std::string& bytes);

  std::unique_ptr<UpdateFile> file_;
  std::string path_;
  Style style_;
  uint32_t blockSize_;
  // The file's size, learnt at open and kept by write(): while the table is
  // open its memo file is this object's alone.
  uint64_t size_;
  // The bytes last read for a memo, from cacheStart_ on; write() drops them
  // before it changes the file, so they always match it.
  std::string cache_;
  uint64_t cacheStart_ = 0;
  WrittenRanges written_;  // what was written since the last read-back
};

}  // namespace platform
