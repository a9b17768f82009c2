// The 3.0 library files as bytes: encoding and decoding of every file the
// 3.0 text-file store keeps. No file is opened here; FileDataSource2 reads
// and writes the bytes through its platform::Env.
//
// Every file is 8-bit text with no byte-order mark; every LF of the logical
// content is stored as CR LF; readers turn CR LF back into LF and also take a
// lone CR as a line end.
//
//   FILE                        CONTENT
//   root/Library.txt            "3.0" LF, library GUID LF, then per book record
//                               (deleted ones included until purged):
//                               book id LF, folder name LF.
//                               A reader also accepts "2.1" (converted on open).
//   root/LibraryStatus.txt      change counter "%d" LF (never negative).
//   root/loc<id>/               one folder per book record ("loc" + book id):
//     _PageMap.txt              page map text as held (entries: name LF id LF)
//     _PageSyncBits.txt         per page record, in record order:
//                               "%5d" id, ":", 80-character record, LF
//     _IntrinsicProperties.txt  intrinsic properties text as held
//     _LocalProperties.txt      local properties text as held
//     _NextPage.txt             next-page counter in decimal, no line end
//     _SynchProperties.txt      96-character book sync record, no line end
//     NNNNN.txt                 one per page ("%05d" of the id):
//                               OFFSET SIZE DESCRIPTION
//                                    0   80 page sync record ("%8x" fields)
//                                   80    * page text, LF stored as CR LF
//
// A whole file is replaced through a file beside it, which is renamed over it
// (replaceFile); the names are file_names.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result_codes.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/file_names.h"

// The 3.0 store's codes (4001-4049) are in platform/result_codes.h; those of
// core_types.h and the file-system utilities pass up unchanged.

// On disk: the version written, and the older one that is converted on open.
constexpr const char* kVersion30 = "3.0";
constexpr const char* kVersion21 = "2.1";
// Name of page records known only from _PageSyncBits.txt.
constexpr const char* kUnknownPageName = "--unknown--";
// On disk: the next-page counter of a new book.
constexpr const char* kFirstNextPage = "10";
// Ranges of the stored counters: the change counter is written as "%d"; the
// next-page counter holds a page id, or one past the largest when every id
// up to it is taken.
constexpr int64_t kCounterMax = INT32_MAX;
constexpr int64_t kNextPageMin = INT32_MIN;
constexpr int64_t kNextPageMax = static_cast<int64_t>(INT32_MAX) + 1;

// ---- Library.txt ------------------------------------------------------------

struct LibraryBook {
  std::string id;
  std::string folder;
};

struct LibraryFile {
  bool versionRead = false;  // the version line was accepted; is21 holds it
  bool is21 = false;
  bool guidRead = false;  // line 2 was read into guid
  std::string guid;
  std::vector<LibraryBook> books;
};

// The bytes of Library.txt (version 3.0).
std::string encodeLibraryFile(const std::string& guid, const std::vector<LibraryBook>& books);
// 0 with every field set; FILE_MISSING_LINE no version or no GUID line; FILE_BAD_VERSION a version
// other than "3.0" and "2.1"; FILE_ODD_BOOK_LINES a book id without its folder line; FILE_UNSAFE_NAME a
// folder name that is no plain folder name (isSafeFolderName) or that names
// the folder of an earlier book (platform::paths::sameName). On failure the
// fields read before the failing line are set (see versionRead, guidRead) and
// books is empty.
[[nodiscard]] uint32_t decodeLibraryFile(const std::string& bytes, LibraryFile& out);

// A book id becomes part of a folder name: it must not hold a separator, a
// NUL or a line end.
bool isSafeInFolderName(const std::string& id);
// A folder name read from Library.txt, or made for a new book, must name one
// folder directly inside the root, and one the file system keeps as it is
// (platform::paths::keepsName: on Windows, "locX." would be "locX").
bool isSafeFolderName(const std::string& name);

// ---- LibraryStatus.txt ------------------------------------------------------

// "%d" LF of the counter, a negative one written as 0.
std::string encodeStatusFile(int64_t counter);
// The counter in the first line: FILE_MISSING_LINE when the file holds no line, FILE_NUMBER_RANGE when
// the number lies outside [INT64_MIN, kCounterMax]. Negative values are the
// caller's to refuse.
[[nodiscard]] uint32_t decodeStatusFile(const std::string& bytes, int64_t& counter);

// ---- Book files -------------------------------------------------------------

// A page record as the book files describe it.
struct PageFileRecord {
  std::string name;
  PageId id = 0;
  PageSyncRecord record{};
};

// The per-book texts are stored as held: LF as CR LF, nothing added.
std::string encodeBookText(const std::string& text);
std::string decodeBookText(const std::string& bytes);

// Page records from a page-map text (already decoded), all records zero:
// each name line is followed by its id line. RC_MAP_NO_ID_LINE when a name line has no id
// line, or when an id comes twice; pages then holds the records read so far.
[[nodiscard]] uint32_t decodePageMapPages(const std::string& pageMap, std::vector<PageFileRecord>& pages);

// Applies decoded _PageSyncBits.txt text to the records: each line's record
// goes to the page with the line's id, or to a new record named
// kUnknownPageName appended for it. RC_SYNC_BITS_LINE for a line without ":" or with ":"
// first; lines before it stay applied.
[[nodiscard]] uint32_t applySyncBits(const std::string& text, std::vector<PageFileRecord>& pages);
// The _PageSyncBits.txt text (LF line ends) of the records in order.
std::string encodeSyncBits(const std::vector<PageFileRecord>& pages);

// The next-page counter of _NextPage.txt text; FILE_NUMBER_RANGE outside
// [kNextPageMin, kNextPageMax].
[[nodiscard]] uint32_t decodeNextPage(const std::string& text, int64_t& next);

// ---- Page files -------------------------------------------------------------

// "%05d.txt" of the page id.
std::string pageFileName(PageId page);
// The bytes of a page file: the 80-character header, then the text (up to
// the caller) with LF as CR LF.
std::string encodePageFile(const PageSyncRecord& record, const std::string& text);
// The decoded content of page-file bytes: with raw, header and text; else
// the text after byte 80 (empty for a shorter file).
std::string decodePageFile(const std::string& bytes, bool raw);
