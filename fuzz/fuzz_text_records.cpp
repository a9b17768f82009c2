// Fuzz target: the small text records read from files: the book and page
// sync records of core_types.h (96- and 80-character "%8x" fields) and the
// intrinsic-property parser of app/upgrade_checks.h.
//
// Input: 1 selector byte (bit 0: intrinsic properties, else sync records;
// bits 1..7 size the property arrays), then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/upgrade_checks.h"
#include "fuzz/fuzz_support.h"
#include "wiki/datasource_new/core_types.h"

namespace {

void checkSyncRecords(const std::string& text) {
  const BookSyncRecord book = decodeBookSyncRecord(text);
  const std::string bookText = encodeBookSyncRecord(book);
  FUZZ_CHECK(bookText.size() == kBookSyncTextLength);
  FUZZ_CHECK(decodeBookSyncRecord(bookText) == book);

  const PageSyncRecord page = decodePageSyncRecord(text);
  const std::string pageText = encodePageSyncRecord(page);
  FUZZ_CHECK(pageText.size() == kPageHeaderLength);
  FUZZ_CHECK(decodePageSyncRecord(pageText) == page);
  // Values 0-4 and 6 are 32-bit quantities kept sign-extended; 8 and 9 are
  // never stored.
  for (size_t i : {PAGE_STATE, PAGE_EDIT_COUNT, PAGE_SYNCED_EDIT_COUNT, PAGE_LOCKED, PAGE_SECOND_LINE_FLAG,
                   PAGE_MIRRORED_EDIT_COUNT}) {
    const auto v = static_cast<int64_t>(page[i]);
    FUZZ_CHECK(v >= INT32_MIN && v <= INT32_MAX);
  }
  FUZZ_CHECK(page[PAGE_VALUE8] == 0 && page[PAGE_VALUE9] == 0);
  (void)isDeletedState(page[PAGE_STATE]);
}

void checkIntrinsic(const std::string& text, uint8_t sizes) {
  const size_t maxTexts = sizes & 7;
  const size_t maxIntegers = (sizes >> 3) & 7;
  const size_t firstText = (sizes >> 6) & 1;
  const size_t firstInteger = 2;
  const std::string untouched = "\x01untouched";
  std::vector<std::string> texts(firstText + maxTexts + 2, untouched);
  std::vector<int64_t> integers(firstInteger + maxIntegers + 2, -77);
  parseIntrinsicProperties(text, integers, maxIntegers, firstInteger, texts, maxTexts, firstText);
  // Nothing outside the ranges given is written; no text holds a line end.
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i < firstText || i >= firstText + maxTexts) FUZZ_CHECK(texts[i] == untouched);
    FUZZ_CHECK(texts[i].find_first_of("\r\n") == std::string::npos);
  }
  for (size_t i = 0; i < integers.size(); ++i) {
    if (i < firstInteger || i >= firstInteger + maxIntegers) FUZZ_CHECK(integers[i] == -77);
  }
  // The encryption check's own call.
  std::vector<int64_t> checkIntegers(8, 0);
  std::vector<std::string> checkTexts(19);
  parseIntrinsicProperties(text, checkIntegers, 6, 2, checkTexts, 5, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    checkIntrinsic(text, static_cast<uint8_t>(data[0] >> 1));
  } else {
    checkSyncRecords(text);
  }
  return 0;
}
