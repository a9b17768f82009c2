// The values every data source exchanges: result codes and the last error,
// sync states, the book and page sync records with their text encodings, and
// page creation stamps.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/result_codes.h"

namespace platform {
class Env;
}

using PageId = int32_t;

// ---- Result codes ---------------------------------------------------------
// Every operation returns one of the codes of platform/result_codes.h (0 =
// success). A failing operation records its code with setLastErrorCode
// before returning it.

[[nodiscard]] uint32_t lastErrorCode();
void setLastErrorCode(uint32_t code);

// Records a non-zero code as the last error and returns it unchanged, so a
// failure path reads `return fail(code);`.
[[nodiscard]] inline uint32_t fail(uint32_t code) {
  if (code != 0) setLastErrorCode(code);
  return code;
}

// ---- Sync states ----------------------------------------------------------
enum SyncState : uint32_t {
  SYNC_ABSENT = 0,
  SYNC_UNCHANGED = 1,
  SYNC_MODIFIED = 2,
  SYNC_NEW = 3,
  SYNC_DELETED = 4,
  SYNC_NEW_DELETED = 5,
};

// True for 0, 4 and 5: such an item is not live.
bool isDeletedState(uint64_t state);

// ---- Texts ----------------------------------------------------------------
// A text (page, raw page, property text, page map) holds no NUL byte: every
// store takes a caller's text up to its first NUL, and a 2.0 page read from
// its memo is cut the same way. No NUL: the text as it is.
std::string textUpToNul(const std::string& text);

// ---- Book sync record: twelve 32-bit words --------------------------------
using BookSyncRecord = std::array<uint32_t, 12>;
enum BookWord : size_t {
  BOOK_STATE = 0,
  BOOK_EDIT_COUNT = 1,
  BOOK_SYNCED_EDIT_COUNT = 2,
  BOOK_PROPERTY_STATE = 3,
  BOOK_PROPERTY_EDIT_COUNT = 4,
  BOOK_SYNCED_PROPERTY_EDIT_COUNT = 5,
  BOOK_LOCKED = 6,
  // Zero or not: two changed books whose modes differ (one zero, one not)
  // are not merged page by page; the higher-ranked store's book wins whole.
  BOOK_MERGE_MODE = 7,
  // 0 in new books; no store gives it a meaning: it is kept in the book's
  // record and copied unchanged with it.
  BOOK_WORD8 = 8,
  // 1 in every new book: the book is kept on both sides of a merge. 0: once
  // a merge has handled the book, the other side's copy is removed.
  BOOK_SHARED = 9,
  BOOK_MIRRORED_EDIT_COUNT = 10,
  BOOK_MIRRORED_PROPERTY_EDIT_COUNT = 11,
};

// The record of a book made by addBook: all zero but propertyState and
// BOOK_SHARED (both 1).
BookSyncRecord newBookSyncRecord();

// Text form: each word as "%8x", 96 characters, no separator, no line end.
constexpr size_t kBookSyncTextLength = 96;
std::string encodeBookSyncRecord(const BookSyncRecord& record);
// Never fails: fields past the end of the text read as 0.
BookSyncRecord decodeBookSyncRecord(const std::string& text);

// ---- Page sync record: ten 64-bit values ----------------------------------
// Values 0-4 and 6 are 32-bit quantities kept sign-extended; 5 and 7 use all
// 64 bits; 8 and 9 are never stored in files.
using PageSyncRecord = std::array<uint64_t, 10>;
// A stored 32-bit word as such a value: its top bit copied into the high 32
// bits (0xFFFFFFFF reads as -1).
uint64_t signExtend(uint32_t word);
enum PageValue : size_t {
  PAGE_STATE = 0,
  PAGE_EDIT_COUNT = 1,
  PAGE_SYNCED_EDIT_COUNT = 2,
  PAGE_LOCKED = 3,
  // 1 when a 2.0 page's second stored line begins with '1'; kept and
  // copied unchanged, and carried to a conflict duplicate of the page.
  PAGE_SECOND_LINE_FLAG = 4,
  PAGE_CREATION_STAMP = 5,
  PAGE_MIRRORED_EDIT_COUNT = 6,
  // The creation stamp of the page's conflict partner (the other version
  // that a conflict kept); 0 when none, and cleared when the text changes.
  PAGE_CONFLICT_PARTNER_STAMP = 7,
  // Never stored in files: 0 after a page is read from storage. A local
  // mirror copies PAGE_VALUE9 from its working store into its sync store
  // with the page's other mirrored values; PAGE_VALUE8 has no use.
  PAGE_VALUE8 = 8,
  PAGE_VALUE9 = 9,
};

// Text form (page file header, sync-bits lines): ten "%8x" fields, 80
// characters: low words of values 0..7, high word of 7, high word of 5.
constexpr size_t kPageHeaderLength = 80;
std::string encodePageSyncRecord(const PageSyncRecord& record);
// Never fails: fields past the end of the text read as 0.
PageSyncRecord decodePageSyncRecord(const std::string& text);

// The record of a page made by addPage: state 0 and a fresh creation stamp.
PageSyncRecord newPageSyncRecord(platform::Env& env);

// ---- Creation stamps ------------------------------------------------------
// High 32 bits: seconds since 1970; low 32 bits: r + (n << 16) with r a fresh
// pseudo-random value and n a process-wide counter raised before each stamp.
uint64_t makeCreationStamp(platform::Env& env);

// Test hook: forget the stamp counter so the next stamp seeds it again.
void resetCreationStampCounterForTest();
