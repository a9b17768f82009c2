// NTX bulk build and reader: shapes of every size read back in order with
// no empty page, and damaged files refused with ENGINE_CORRUPT_INDEX.
#include "platform/ntx_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xbase_coding.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace platform;

// Gives count entries in rising key order, with record numbers from 1. Keys start at -39, so from
// 40 entries on the order runs from negative numbers through zero.
std::vector<ntx::Entry> entries(uint32_t count) {
  std::vector<ntx::Entry> out;
  for (uint32_t i = 1; i <= count; ++i) {
    out.push_back(ntx::Entry{*xbase::numberKey(static_cast<int64_t>(i) - 40, 10), i});
  }
  return out;
}

// An item is the key plus 8 bytes, and its slot takes 2 more. For key size 10 that is 1022 / 20 =
// 51, less one is 50. An odd result is lowered by one, as for 7: 1022 / 17 - 1 = 59 becomes 58.
TEST(NtxIndex, LayoutFollowsTheKeySize) {
  ntx::Layout l = ntx::layoutFor(10);
  EXPECT_EQ(l.itemSize, 18);
  EXPECT_EQ(l.maxItems, 50);
  EXPECT_EQ(l.halfPage, 25);
  EXPECT_EQ(ntx::layoutFor(7).maxItems, 58);  // 59 is odd
  EXPECT_EQ(ntx::layoutFor(8).maxItems, 54);  // 1022 / 18 - 1 = 55 is odd
}

TEST(NtxIndex, BulkBuildReadsBackInOrderWithoutEmptyPages) {
  // Around every boundary: one leaf, a separator with nothing after it, two
  // levels full, three levels.
  for (uint32_t count : {0u, 1u, 50u, 51u, 52u, 101u, 102u, 2550u, 2600u, 2601u, 2602u, 5000u}) {
    // With 50 items to a page, two full levels hold 50 in the root and 51 leaves of 50, which is
    // 2600. The entry after that needs a third level.
    std::vector<ntx::Entry> in = entries(count);
    std::string file = ntx::bulkBuild("RECORDNUM", 10, 0, in);
    ASSERT_EQ(file.size() % ntx::kPageSize, 0u);
    ntx::Contents out;
    EngineStatus s = ntx::read(file, "built", out);
    ASSERT_TRUE(s.ok()) << count << ": " << s.text;
    ASSERT_EQ(out.entries.size(), in.size()) << count;
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(out.entries[i].key, in[i].key) << count << " at " << i;
      ASSERT_EQ(out.entries[i].recno, in[i].recno) << count << " at " << i;
    }
    // With no entries there is nothing to put in a page, so the check below can't apply.
    if (count == 0) continue;
    // Skips the header page. Each later page starts with its item count in two bytes.
    for (size_t page = ntx::kPageSize; page < file.size(); page += ntx::kPageSize) {
      EXPECT_GT(xbase::getU16(file, page), 0) << count << ": empty page at " << page;
    }
  }
}

void corruptAt(std::string& bytes, size_t pos, uint32_t value, int width) {
  if (width == 2) {
    xbase::putU16(bytes, pos, static_cast<uint16_t>(value));
  } else {
    xbase::putU32(bytes, pos, value);
  }
}

TEST(NtxIndex, DamagedFilesAreRefused) {
  std::string good;
  ASSERT_TRUE(testing_support::readFixture(testing_support::xbaseReferencePath("bigbulk.ntx"), good));
  // Page offsets in this one reference file. Items start 104 bytes into a page, after the count
  // and 51 slots of 2 bytes, and are 18 bytes apart.
  const size_t root = 0x1400, leaf = 0x400;
  struct Case {
    const char* what;
    size_t pos;
    uint32_t value;
    int width;
  } cases[] = {
      {"signature", 0, 7, 2},
      {"root past the end", 4, 0x100000, 4},
      {"root inside the header", 4, 0, 4},
      {"root cut by the end", 4, 0x1401, 4},
      {"item size", 12, 19, 2},
      {"page maximum too large", 18, 60, 2},
      {"page maximum too small", 18, 1, 2},
      {"root key count above maximum", root, 51, 2},
      {"leaf key count above maximum", leaf, 51, 2},
      {"slot past the page", leaf + 2, 1020, 2},
      {"slot inside the slot table", leaf + 2, 4, 2},
      {"child past the end", root + 104 + 18, 0x7FFFFFF0, 4},  // second item of the root
      {"child loops to the root", root + 104, 0x1400, 4},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    corruptAt(bytes, c.pos, c.value, c.width);
    ntx::Contents out;
    EngineStatus s = ntx::read(bytes, "bigbulk", out);
    EXPECT_EQ(s.code, ENGINE_CORRUPT_INDEX) << c.what;
    // A refused file gives no entries at all, not those read before the damage was met.
    EXPECT_TRUE(out.entries.empty()) << c.what;
  }
  EXPECT_EQ(ntx::read(good.substr(0, 1000), "short", *std::make_unique<ntx::Contents>()).code,
            ENGINE_CORRUPT_INDEX);
  // 6000 bytes end inside the root page, which starts at 5120.
  EXPECT_EQ(ntx::read(good.substr(0, 6000), "cut", *std::make_unique<ntx::Contents>()).code,
            ENGINE_CORRUPT_INDEX);
}

TEST(NtxIndex, EveryOneByteDamageIsReadOrRefusedWithinBounds) {
  std::string good;
  ASSERT_TRUE(testing_support::readFixture(testing_support::xbaseReferencePath("bigbulk.ntx"), good));
  // No page holds more than 50 items, so a larger result would mean that some page was walked
  // twice.
  const size_t maxEntries = (good.size() / ntx::kPageSize) * 50;
  // The header, and in every page the count, the slot table and the first
  // items: where damage changes the walk rather than a key's bytes.
  std::vector<size_t> positions;
  for (size_t pos = 0; pos < 300; ++pos) positions.push_back(pos);
  for (size_t page = ntx::kPageSize; page < good.size(); page += ntx::kPageSize) {
    // 160 bytes take in the count, the slots and the first three items, as 104 + 3 * 18 = 158.
    for (size_t pos = page; pos < page + 160; ++pos) positions.push_back(pos);
  }
  for (size_t pos : positions) {
    for (char value : {'\x00', '\xFF', '\x04', '\x14'}) {
      std::string bytes = good;
      bytes[pos] = value;
      ntx::Contents out;
      EngineStatus s = ntx::read(bytes, "damaged", out);
      // Both results are allowed, since the new byte may equal the old one or fall where it does
      // no harm.
      ASSERT_TRUE(s.code == ENGINE_OK || s.code == ENGINE_CORRUPT_INDEX) << pos;
      ASSERT_LE(out.entries.size(), maxEntries) << pos;
    }
  }
}

}  // namespace
