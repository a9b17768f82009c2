// Numbers in text: the one place where decimal and hexadecimal text is turned
// into numbers, and numbers into "%8x" fields. Pure functions, no state; they
// never fail: what a caller refuses is the caller's decision.
//
// The readers differ on purpose, each for the files it reads:
//
//   FUNCTION            BLANKS SKIPPED     SIGN  DIGITS                 PAST THE RANGE
//   readDecimalPrefix   by Blanks          +/-   leading 0-9            held at the int64 ends,
//                                                                       inRange false
//   decimalHeld32       by Blanks          +/-   leading 0-9            held at the int32 ends
//   decimalHeld64       by Blanks          +/-   leading 0-9            held at the int64 ends
//   decimalWithin       space, tab         +/-   leading 0-9            outside [min, max]: refused
//   realPrefix          C blanks           +/-   longest real number    (no range)
//   hexFieldLeading     space, tab         none  leading hex digits     field is 8 characters
//   hexFieldPositional  none               none  every hex digit by     field is 8 characters
//                                                its place; others 0
//
// No digits read as 0 everywhere. "C blanks" are space, tab, LF, VT, FF, CR.
//
//   Used by: page-map and sync-bits ids (decimalHeld32, space/tab); the 3.0
//   counters (decimalWithin); datasource.ini counts and type codes
//   (decimalHeld32, C blanks) and its version (realPrefix); the 2.0 store's
//   next-page record (decimalHeld64, C blanks) and its sync-record fields
//   (hexFieldPositional); the sync-record encodings (hexFieldLeading,
//   appendHexField).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class Blanks {
  kSpaceTab,  // space and tab only
  kCSpace,    // space, tab, LF, VT, FF, CR (what the C library skips)
};

struct DecimalPrefix {
  int64_t value = 0;    // the number, held at the int64 ends
  bool inRange = true;  // false when the digits lie past the int64 range
};

// Blanks, one optional sign, then the leading decimal digits.
DecimalPrefix readDecimalPrefix(const std::string& text, Blanks blanks);
// readDecimalPrefix held at the int32 / int64 ends.
int32_t decimalHeld32(const std::string& text, Blanks blanks);
int64_t decimalHeld64(const std::string& text, Blanks blanks);
// readDecimalPrefix (space and tab skipped) of a stored counter that must lie
// in [min, max]: true with out set, or false with out unchanged when the
// value lies outside, so that no counter is clamped into another value.
bool decimalWithin(const std::string& text, int64_t min, int64_t max, int64_t& out);

// The real number at the start of text as the C library's atof reads it in
// the "C" locale: C blanks, an optional sign, then the longest number ("."
// as the decimal separator whatever the process locale); 0 when there is
// none.
double realPrefix(const std::string& text);

// Field i of a text of "%8x" fields: characters 8i..8i+7, leading space and
// tab skipped, then hexadecimal digits up to the first other character. A
// field that starts past the end of the text reads as 0.
[[nodiscard]] uint32_t hexFieldLeading(const std::string& text, size_t field);
// The eight characters from position: from the last back to the first, each
// hexadecimal digit adds its value times 16 to the power of its place from
// the right; any other character, or one past the end of text, adds nothing.
[[nodiscard]] uint32_t hexFieldPositional(const std::string& text, size_t position);
// Appends "%8x" of word: lowercase, right-aligned in 8 characters, blank-padded.
void appendHexField(std::string& out, uint32_t word);
