// Byte coding shared by the DBF, DBT and NTX readers and writers: little-endian
// integers, the ASCII numbers of numeric fields and memo pointers, and the key
// text of a number in an index. Pure functions over strings; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::xbase {

// Little-endian integers at pos; the caller has checked that pos + size fits.
uint16_t getU16(std::string_view bytes, size_t pos);
[[nodiscard]] uint32_t getU32(std::string_view bytes, size_t pos);
void putU16(std::string& bytes, size_t pos, uint16_t value);
void putU32(std::string& bytes, size_t pos, uint32_t value);

// The value of a numeric field: leading blanks (and NULs) skipped, an
// optional '-', then digits; reading stops at the first other byte, so a
// blank field reads 0 and damaged bytes give whatever digits precede them.
// Decimals after a '.' are dropped.
int64_t parseNumber(std::string_view field);

// value right-aligned in width bytes, blank-padded, with decimals zero
// decimals; nullopt when it does not fit.
std::optional<std::string> formatNumber(int64_t value, size_t width, unsigned decimals);

// A memo pointer field: nullopt when it is not blanks/NULs around decimal
// digits; 0 when it is empty (no memo).
std::optional<uint64_t> parseMemoPointer(std::string_view field);
// block right-aligned in width bytes; 0 gives all blanks.
std::string formatMemoPointer(uint32_t block, size_t width);

// The index key text of a number in keySize bytes: the right-aligned
// decimal with its leading blanks turned into '0'; for a negative number the
// '-' also becomes '0' and every digit d becomes the byte 0x2C - d, so that
// negatives sort first bytewise. nullopt when the number does not fit.
std::optional<std::string> numberKey(int64_t value, size_t keySize);

// Upper-cases ASCII letters only (names in DBF descriptors).
std::string asciiUpper(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace platform::xbase
