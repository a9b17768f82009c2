// Numbers in text: one table per rule, each row a text and what every reader
// of that rule makes of it.
#include "wiki/datasource_new/text_coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace std::string_literals;

struct DecimalCase {
  std::string text;
  int64_t value;    // readDecimalPrefix with space and tab skipped
  bool inRange;     // the same
  int32_t held32;   // decimalHeld32, space and tab
  int32_t cHeld32;  // decimalHeld32, C blanks
  int64_t cHeld64;  // decimalHeld64, C blanks
};

TEST(TextCoding, DecimalPrefixSkipsItsBlanksTakesOneSignAndHoldsAtTheRangeEnds) {
  const DecimalCase cases[] = {
      {"", 0, true, 0, 0, 0},
      {"abc", 0, true, 0, 0, 0},
      {"42", 42, true, 42, 42, 42},
      {"42abc", 42, true, 42, 42, 42},
      {"  \t7", 7, true, 7, 7, 7},
      // Line ends and the other C blanks are skipped only by the C-blank rule.
      {"\n7", 0, true, 0, 7, 7},
      {"\r\v\f 7", 0, true, 0, 7, 7},
      {"-3", -3, true, -3, -3, -3},
      {"+3", 3, true, 3, 3, 3},
      {"+-3", 0, true, 0, 0, 0},
      {"- 3", 0, true, 0, 0, 0},
      {"2147483647", 2147483647, true, INT32_MAX, INT32_MAX, 2147483647},
      {"2147483648", 2147483648, true, INT32_MAX, INT32_MAX, 2147483648},
      {"-2147483649", -2147483649, true, INT32_MIN, INT32_MIN, -2147483649},
      {"9223372036854775807", INT64_MAX, true, INT32_MAX, INT32_MAX, INT64_MAX},
      {"9223372036854775808", INT64_MAX, false, INT32_MAX, INT32_MAX, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, true, INT32_MIN, INT32_MIN, INT64_MIN},
      {"-9223372036854775809", INT64_MIN, false, INT32_MIN, INT32_MIN, INT64_MIN},
      {"99999999999999999999999", INT64_MAX, false, INT32_MAX, INT32_MAX, INT64_MAX},
  };
  for (const DecimalCase& c : cases) {
    const DecimalPrefix prefix = readDecimalPrefix(c.text, Blanks::kSpaceTab);
    EXPECT_EQ(c.value, prefix.value) << c.text;
    EXPECT_EQ(c.inRange, prefix.inRange) << c.text;
    EXPECT_EQ(c.held32, decimalHeld32(c.text, Blanks::kSpaceTab)) << c.text;
    EXPECT_EQ(c.cHeld32, decimalHeld32(c.text, Blanks::kCSpace)) << c.text;
    EXPECT_EQ(c.cHeld64, decimalHeld64(c.text, Blanks::kCSpace)) << c.text;
  }
}

TEST(TextCoding, DecimalWithinRefusesWhatLiesOutsideAndLeavesTheOutValue) {
  struct Case {
    std::string text;
    int64_t min;
    int64_t max;
    bool accepted;
    int64_t out;  // 77 when refused: the value the call must leave alone
  };
  const Case cases[] = {
      {"10", 0, 100, true, 10},
      {" 0", 0, 100, true, 0},
      {"100", 0, 100, true, 100},
      {"101", 0, 100, false, 77},
      {"-1", 0, 100, false, 77},
      {"", 0, 100, true, 0},
      {"\n5", 0, 100, true, 0},  // a line end is no blank here: no digits
      {"2147483648", INT32_MIN, int64_t{INT32_MAX} + 1, true, 2147483648},
      {"2147483649", INT32_MIN, int64_t{INT32_MAX} + 1, false, 77},
      // Digits past the 64-bit range are refused even with the widest range.
      {"9223372036854775808", INT64_MIN, INT64_MAX, false, 77},
  };
  for (const Case& c : cases) {
    int64_t out = 77;
    EXPECT_EQ(c.accepted, decimalWithin(c.text, c.min, c.max, out)) << c.text;
    EXPECT_EQ(c.out, out) << c.text;
  }
}

TEST(TextCoding, RealPrefixReadsAsTheCLibraryDoesWhateverTheLocale) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"2.1", 2.1}, {"2.10", 2.1}, {" \r\n2.1x", 2.1}, {"-2.5", -2.5}, {"+2", 2.0},
      {"+-2", 0.0}, {"", 0.0},     {"abc", 0.0},       {"2,1", 2.0},   {"1e1", 10.0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, realPrefix(c.text)) << c.text;
}

TEST(TextCoding, HexFieldsAreReadByTheirOwnRules) {
  struct Case {
    std::string text;
    size_t field;         // field index for the leading rule; position is 8 * field
    uint32_t leading;     // hexFieldLeading
    uint32_t positional;  // hexFieldPositional
  };
  const Case cases[] = {
      {"       3", 0, 3, 3},
      {"ffffffff", 0, 0xffffffff, 0xffffffff},
      {"FFFFFFFF", 0, 0xffffffff, 0xffffffff},
      {"       0       1", 1, 1, 1},
      // Leading stops at the first other character; positional skips it and
      // still counts its place.
      {"  12 345", 0, 0x12, 0x120345},
      {"1 2", 0, 1, 0x10200000},
      {"zzzzzzza", 0, 0, 0xa},
      // A field cut short by the end of the text: leading reads what is
      // there; positional counts the missing characters as places.
      {"    ab", 0, 0xab, 0xab00},
      {"", 0, 0, 0},
      {"       1", 1, 0, 0},
      {"\t\t7", 0, 7, 7 << 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.leading, hexFieldLeading(c.text, c.field)) << '"' << c.text << '"';
    EXPECT_EQ(c.positional, hexFieldPositional(c.text, 8 * c.field)) << '"' << c.text << '"';
  }
}

TEST(TextCoding, HexFieldIsEightLowercaseCharactersRightAligned) {
  struct Case {
    uint32_t word;
    std::string text;
  };
  const Case cases[] = {{0, "       0"},        {3, "       3"},          {0x10, "      10"},
                        {0xabcdef, "  abcdef"}, {0x80000000, "80000000"}, {0xffffffff, "ffffffff"}};
  for (const Case& c : cases) {
    std::string out = "x";
    appendHexField(out, c.word);
    EXPECT_EQ("x" + c.text, out);
    EXPECT_EQ(c.word, hexFieldLeading(c.text, 0));
  }
}

}  // namespace
