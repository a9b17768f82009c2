// Byte coding for the xBase files; see xbase_coding.h.
#include "platform/xbase_coding.h"

#include <cstdio>

namespace platform::xbase {

// Turns integers and decimal text into the bytes of the xBase files and back. The integer calls
// read or overwrite bytes at a position without a bounds check; the text calls take or build whole
// fields, and those that can refuse an input return nullopt. No state is kept between calls.
uint16_t getU16(std::string_view b, size_t pos) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[pos]) | (static_cast<uint8_t>(b[pos + 1]) << 8));
}

[[nodiscard]] uint32_t getU32(std::string_view b, size_t pos) {
  // Each byte passes through uint8_t so that one above 0x7F is not sign-extended, and is widened
  // before the shift so that the top byte cannot land in an int's sign bit.
  return static_cast<uint32_t>(static_cast<uint8_t>(b[pos])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[pos + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[pos + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[pos + 3])) << 24);
}

void putU16(std::string& b, size_t pos, uint16_t v) {
  b[pos] = static_cast<char>(v & 0xFF);
  b[pos + 1] = static_cast<char>(v >> 8);
}

void putU32(std::string& b, size_t pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

static bool isBlank(char c) { return c == ' ' || c == '\0'; }
static bool isDigit(char c) { return c >= '0' && c <= '9'; }

int64_t parseNumber(std::string_view f) {
  size_t i = 0;
  while (i < f.size() && isBlank(f[i])) ++i;
  bool negative = false;
  // The sign must stand right before the digits: "- 5" reads 0.
  if (i < f.size() && f[i] == '-') {
    negative = true;
    ++i;
  }
  int64_t value = 0;
  // A numeric field is at most 20 bytes wide, so 18 digits never overflow;
  // longer runs of digits only come from damaged bytes and are cut.
  for (int digits = 0; i < f.size() && isDigit(f[i]) && digits < 18; ++i, ++digits) {
    value = value * 10 + (f[i] - '0');
  }
  return negative ? -value : value;
}

std::optional<std::string> formatNumber(int64_t value, size_t width, unsigned decimals) {
  std::string digits = std::to_string(value);
  if (decimals > 0) {
    digits += '.';
    digits.append(decimals, '0');
  }
  // The sign, the point and the zeros count too: 5 with 2 decimals needs 4 bytes.
  if (digits.size() > width) return std::nullopt;
  return std::string(width - digits.size(), ' ') + digits;
}

std::optional<uint64_t> parseMemoPointer(std::string_view f) {
  size_t i = 0;
  while (i < f.size() && isBlank(f[i])) ++i;
  uint64_t value = 0;
  size_t digits = 0;
  while (i < f.size() && isDigit(f[i])) {
    // Nineteen nines still fit in 64 bits; a twentieth digit might not, so it is refused, even
    // after leading zeros.
    if (digits == 19) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(f[i] - '0');
    ++i;
    ++digits;
  }
  while (i < f.size() && isBlank(f[i])) ++i;
  // A blank between digits ends up here: "12 7" is refused.
  if (i != f.size()) return std::nullopt;
  return value;
}

std::string formatMemoPointer(uint32_t block, size_t width) {
  if (block == 0) return std::string(width, ' ');
  std::string digits = std::to_string(block);
  if (digits.size() >= width) return digits.substr(digits.size() - width);
  return std::string(width - digits.size(), ' ') + digits;
}

std::optional<std::string> numberKey(int64_t value, size_t keySize) {
  std::string text = std::to_string(value);
  if (text.size() > keySize) return std::nullopt;
  std::string key = std::string(keySize - text.size(), '0') + text;
  if (value < 0) {
    for (char& c : key) {
      if (c == '-') c = '0';
      // In 4 bytes -12 becomes 2C 2C 2B 2A and -5 becomes 2C 2C 2C 27, so -12 sorts first; both
      // lie below '0' (0x30), where non-negative keys start.
      c = static_cast<char>(0x2C - (c - '0'));
    }
  }
  return key;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiUpper(a) == asciiUpper(b);
}

}  // namespace platform::xbase
