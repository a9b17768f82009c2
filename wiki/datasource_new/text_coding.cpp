// Numbers in text (the rules are tabled in text_coding.h).
#include "wiki/datasource_new/text_coding.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

bool isBlank(char c, Blanks blanks) {
  if (c == ' ' || c == '\t') return true;
  return blanks == Blanks::kCSpace && (c == '\n' || c == '\v' || c == '\f' || c == '\r');
}

// Past the blanks and one optional sign, which sets negative.
size_t numberStart(const std::string& text, Blanks blanks, bool& negative) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i], blanks)) ++i;
  negative = false;
  // One sign at most is consumed; after a second one the callers find no digit.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  return i;
}

// The value of a hexadecimal digit, or -1.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr size_t kHexFieldWidth = 8;

}  // namespace

DecimalPrefix readDecimalPrefix(const std::string& text, Blanks blanks) {
  bool negative = false;
  size_t i = numberStart(text, blanks, negative);
  // The magnitude may reach 2^63 for a negative number.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  uint64_t magnitude = 0;
  DecimalPrefix out;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, so magnitude cannot overflow. With the positive limit
    // 9223372036854775807 and 922337203685477580 read so far, a 7 still fits and an 8 does not.
    // Once out of range, the number stays so whatever digits follow.
    if (!out.inRange || magnitude > (limit - digit) / 10) {
      out.inRange = false;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!out.inRange) {
    out.value = negative ? INT64_MIN : INT64_MAX;
  } else {
    // Negating in unsigned arithmetic lets a magnitude of 2^63 become INT64_MIN without signed
    // overflow.
    out.value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  }
  return out;
}

// Clamps the 64-bit value instead of cutting it to 32 bits: "3000000000" gives 2147483647, not a
// negative number.
int32_t decimalHeld32(const std::string& text, Blanks blanks) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(readDecimalPrefix(text, blanks).value, INT32_MIN, INT32_MAX));
}

int64_t decimalHeld64(const std::string& text, Blanks blanks) {
  return readDecimalPrefix(text, blanks).value;
}

bool decimalWithin(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  const DecimalPrefix number = readDecimalPrefix(text, Blanks::kSpaceTab);
  // inRange is tested as well because a held value equals an int64 end and would pass when min or
  // max is that end. Text without digits counts as 0, so it passes only if the range includes 0.
  if (!number.inRange || number.value < min || number.value > max) return false;
  out = number.value;
  return true;
}

double realPrefix(const std::string& text) {
  bool negative = false;
  const size_t i = numberStart(text, Blanks::kCSpace, negative);
  // from_chars takes no sign of its own here, so "+-2" stays no number.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0.0;
  double value = 0.0;
  const char* begin = text.data() + i;
  // Skips neither blanks nor a plus sign itself, hence numberStart. Text after the number is
  // ignored: " +3.5x" gives 3.5.
  const auto result = std::from_chars(begin, text.data() + text.size(), value, std::chars_format::general);
  if (result.ec != std::errc()) return 0.0;
  return negative ? -value : value;
}

[[nodiscard]] uint32_t hexFieldLeading(const std::string& text, size_t field) {
  size_t pos = field * kHexFieldWidth;
  const size_t end = std::min(text.size(), pos + kHexFieldWidth);
  while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  uint32_t value = 0;
  for (; pos < end; ++pos) {
    const int digit = hexDigit(text[pos]);
    if (digit < 0) break;
    // At most eight digits are read, so the shifts lose no bits. Leading digits count from the
    // first one found: "1f" and six blanks give 0x1f, where hexFieldPositional gives 0x1f000000.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

[[nodiscard]] uint32_t hexFieldPositional(const std::string& text, size_t position) {
  uint32_t value = 0;
  uint32_t weight = 1;
  // The weight grows even when a place is skipped by continue, so missing or foreign characters
  // still hold their place.
  for (size_t i = kHexFieldWidth; i-- > 0; weight <<= 4) {
    const size_t at = position + i;
    if (at >= text.size()) continue;
    const int digit = hexDigit(text[at]);
    if (digit > 0) value += static_cast<uint32_t>(digit) * weight;
  }
  return value;
}

void appendHexField(std::string& out, uint32_t word) {
  // What "%8x" gives (lower-case digits, right-aligned in 8 places with
  // spaces), without the formatter: every page and book record is coded so.
  static constexpr char kDigits[] = "0123456789abcdef";
  char field[kHexFieldWidth];
  size_t at = kHexFieldWidth;
  // Runs at least once, so 0 is written as seven blanks and "0"; 32 bits need at most eight
  // digits, which keeps at from passing the front of field.
  do {
    field[--at] = kDigits[word & 0xf];
    word >>= 4;
  } while (word != 0);
  while (at > 0) field[--at] = ' ';
  // The length is given because field has no terminating NUL.
  out.append(field, kHexFieldWidth);
}
