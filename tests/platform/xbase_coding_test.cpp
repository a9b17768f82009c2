// Byte coding of the xBase files: numbers in fields, memo pointers and the
// key text of numbers in an index.
#include "platform/xbase_coding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace platform::xbase;

// In a key of width 10 a negative number's zero-padded digits are each replaced by the character
// 0x5C minus the digit's code: -196 is 0000000196, where 0 gives ',', 1 gives '+', 9 gives '#' and
// 6 gives '&'. ',' sorts below '0', so negatives come first. They have nine digits at most, hence
// no key for -1000000000 although 4294967295 has one.
TEST(XbaseCoding, NumberKeysSortBytewiseLikeTheNumbers) {
  struct Case {
    int64_t value;
    std::optional<std::string> key;
  } cases[] = {
      {5, "0000000005"},           {0, "0000000000"},           {-4, ",,,,,,,,,("},
      {-196, ",,,,,,,+#&"},        {4294967295, "4294967295"},  {-999999999, ",#########"},
      {12345678901, std::nullopt}, {-1000000000, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(numberKey(c.value, 10), c.key) << c.value;

  std::string previous;
  // Steps of 7 go from -5 straight to 2, so the order is also checked across the change of sign.
  for (int64_t v = -2000; v <= 2000; v += 7) {
    std::string key = *numberKey(v, 10);
    if (!previous.empty()) {
      EXPECT_LT(previous, key) << v;
    }
    previous = key;
  }
}

TEST(XbaseCoding, NumericFieldsParseLeniently) {
  struct Case {
    const char* field;
    int64_t value;
  } cases[] = {
      {"         1", 1}, {"        -4", -4}, {"          ", 0}, {"   12ab   ", 12},
      {"", 0},           {"  -", 0},         {"   3.75", 3},    {"99999999999999999999", 999999999999999999},
  };
  for (const Case& c : cases) EXPECT_EQ(parseNumber(c.field), c.value) << c.field;
  // The length is passed because a string built from the bare literal would end at the first NUL;
  // leading NULs count as blanks.
  EXPECT_EQ(parseNumber(std::string("\0\0\0 7", 5)), 7);
}

TEST(XbaseCoding, NumbersFormatRightAlignedOrNotAtAll) {
  EXPECT_EQ(formatNumber(5, 10, 0), "         5");
  EXPECT_EQ(formatNumber(-4, 10, 0), "        -4");
  EXPECT_EQ(formatNumber(9999999, 7, 0), "9999999");
  // Eight digits do not fit width 7, and the answer is no text rather than a shortened number.
  EXPECT_EQ(formatNumber(10000000, 7, 0), std::nullopt);
  EXPECT_EQ(formatNumber(12, 6, 2), " 12.00");
}

TEST(XbaseCoding, MemoPointers) {
  struct Case {
    std::string field;
    std::optional<uint64_t> block;
  } cases[] = {
      {"         6", 6},
      {"          ", 0},
      {"0000000006", 6},
      {"6         ", 6},
      {std::string(10, '\0'), 0},
      {"     x   6", std::nullopt},
      {"   1 2    ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseMemoPointer(c.field), c.block) << c.field;
  EXPECT_EQ(formatMemoPointer(6, 10), "         6");
  // Block 0 is written as blanks, and blanks read back as 0.
  EXPECT_EQ(formatMemoPointer(0, 10), "          ");
  EXPECT_EQ(formatMemoPointer(4294967295u, 10), "4294967295");
}

TEST(XbaseCoding, LittleEndianIntegers) {
  std::string b(6, '\0');
  putU16(b, 0, 0xA2B1);
  putU32(b, 2, 0x01020304);
  EXPECT_EQ(b, std::string("\xB1\xA2\x04\x03\x02\x01", 6));
  EXPECT_EQ(getU16(b, 0), 0xA2B1);
  EXPECT_EQ(getU32(b, 2), 0x01020304u);
}

}  // namespace
