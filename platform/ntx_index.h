// NTX index files: the bulk build that "create index" writes, and a reader
// that walks a file's B-tree in key order with every page offset, count and
// slot checked. Works on whole-file byte strings; the caller does the I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine_status.h"

namespace platform::ntx {

constexpr uint32_t kPageSize = 1024;  // on disk

struct Entry {
  std::string key;  // keySize bytes, see xbase::numberKey
  uint32_t recno = 0;
};

// The sizes that follow from the key size (see the header layout in
// ntx_index.cpp).
struct Layout {
  uint16_t keySize = 0;
  uint16_t itemSize = 0;  // keySize + 8
  uint16_t maxItems = 0;  // m
  uint16_t halfPage = 0;  // m / 2
};
Layout layoutFor(uint16_t keySize);

// The complete file for entries already sorted by (key, recno), built bottom
// up: leaves are filled with m entries and every (m+1)-th entry goes up as a
// separator; pages are written level by level, leaves first and the root
// last. An empty list gives the header and one empty leaf.
std::string bulkBuild(const std::string& keyExpression, uint16_t keySize, uint16_t keyDecimals,
                      const std::vector<Entry>& sorted);

struct Contents {
  std::string keyExpression;
  uint16_t keySize = 0;
  uint16_t keyDecimals = 0;
  bool unique = false;
  std::vector<Entry> entries;  // in the tree's key order
};

// Reads a whole NTX file. ENGINE_CORRUPT_INDEX (text naming the place) when
// the header does not describe a usable tree, a page offset lies outside the
// file or is met twice, a count exceeds m, or an item slot leaves its page.
EngineStatus read(const std::string& bytes, const std::string& name, Contents& out);

}  // namespace platform::ntx
