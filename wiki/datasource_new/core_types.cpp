// Result codes, sync-record encodings and creation stamps.
// The encodings are fixed-width "%8x" fields; decoding is lenient by design
// (short or damaged text yields zeros), because stored records are read back
// from files that other programs may have written.
#include "wiki/datasource_new/core_types.h"

#include <algorithm>
#include <cstdio>

#include "platform/env.h"
#include "wiki/datasource_new/text_coding.h"

namespace {

// One value for the whole process, and success doesn't clear it: fail() skips code 0, so it keeps
// the last failure until another is recorded.
uint32_t g_lastErrorCode = 0;

bool g_stampCounterSeeded = false;
uint32_t g_stampCounter = 0;

}  // namespace

[[nodiscard]] uint32_t lastErrorCode() { return g_lastErrorCode; }
void setLastErrorCode(uint32_t code) { g_lastErrorCode = code; }

// Takes all 64 bits, so a sign-extended page state is compared whole; a value outside 0..5 counts
// as live.
bool isDeletedState(uint64_t state) {
  return state == SYNC_ABSENT || state == SYNC_DELETED || state == SYNC_NEW_DELETED;
}

std::string textUpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

BookSyncRecord newBookSyncRecord() {
  BookSyncRecord record{};
  record[BOOK_PROPERTY_STATE] = 1;
  record[BOOK_SHARED] = 1;
  return record;
}

std::string encodeBookSyncRecord(const BookSyncRecord& record) {
  std::string text;
  text.reserve(kBookSyncTextLength);
  for (uint32_t word : record) appendHexField(text, word);
  return text;
}

BookSyncRecord decodeBookSyncRecord(const std::string& text) {
  BookSyncRecord record{};
  for (size_t i = 0; i < record.size(); ++i) record[i] = hexFieldLeading(text, i);
  return record;
}

// The step through int32_t copies the top bit upwards; widening the unsigned word directly would
// turn 0xFFFFFFFF into 4294967295 instead of -1.
uint64_t signExtend(uint32_t word) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word)));
}

std::string encodePageSyncRecord(const PageSyncRecord& r) {
  std::string text;
  text.reserve(kPageHeaderLength);
  // Fields 0..7 hold low words only. The two high words follow in the order 7, then 5, which
  // decodePageSyncRecord relies on when it reads fields 8 and 9.
  for (size_t i = 0; i <= PAGE_CONFLICT_PARTNER_STAMP; ++i) appendHexField(text, static_cast<uint32_t>(r[i]));
  appendHexField(text, static_cast<uint32_t>(r[PAGE_CONFLICT_PARTNER_STAMP] >> 32));
  appendHexField(text, static_cast<uint32_t>(r[PAGE_CREATION_STAMP] >> 32));
  return text;
}

PageSyncRecord decodePageSyncRecord(const std::string& text) {
  PageSyncRecord r{};
  for (size_t i : {PAGE_STATE, PAGE_EDIT_COUNT, PAGE_SYNCED_EDIT_COUNT, PAGE_LOCKED, PAGE_SECOND_LINE_FLAG,
                   PAGE_MIRRORED_EDIT_COUNT}) {
    r[i] = signExtend(hexFieldLeading(text, i));
  }
  // Widened before the shift, since shifting a 32-bit word by 32 is undefined. Field 9 = 1 and
  // field 5 = 2 give 0x100000002.
  r[PAGE_CREATION_STAMP] = (static_cast<uint64_t>(hexFieldLeading(text, 9)) << 32) | hexFieldLeading(text, 5);
  r[PAGE_CONFLICT_PARTNER_STAMP] =
      (static_cast<uint64_t>(hexFieldLeading(text, 8)) << 32) | hexFieldLeading(text, 7);
  return r;
}

PageSyncRecord newPageSyncRecord(platform::Env& env) {
  PageSyncRecord r{};
  r[PAGE_CREATION_STAMP] = makeCreationStamp(env);
  return r;
}

uint64_t makeCreationStamp(platform::Env& env) {
  // The first stamp draws two random values, one for the seed and one for r.
  if (!g_stampCounterSeeded) {
    g_stampCounter = env.random();
    g_stampCounterSeeded = true;
  }
  ++g_stampCounter;
  const uint32_t r = env.random();
  // Unsigned arithmetic wraps, so only the counter's low 16 bits count: r = 5 with counter 0x10002
  // gives 0x00020005.
  const uint32_t low = r + (g_stampCounter << 16);
  const auto high = static_cast<uint32_t>(env.nowSeconds());
  return (static_cast<uint64_t>(high) << 32) | low;
}

// The old count may stay, because the next stamp overwrites it with a new seed.
void resetCreationStampCounterForTest() { g_stampCounterSeeded = false; }
