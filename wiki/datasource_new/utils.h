// Page-map utilities: reading and editing a book's page-map text, rebuilding
// a page map from the first lines of a book's pages, and finding pages that
// share a creation stamp. Free functions without state of their own; the last
// two work only through a data source's two interfaces.
//
// Page-map text, as stored by every data source and read here:
//
//   entry := name LF id LF        name: no LF (a CR before the LF belongs to
//                                 the name); a line is read whole, whatever
//                                 its length
//                                 id:   page id in decimal ("%d")
//
// Reading stops at the first entry whose name line is empty, at a NUL byte,
// or at the end of the text. The whole text stays below kPageMapSizeLimit
// bytes. Every function returns a ResultCode and records failures with
// setLastErrorCode; out-values are written only on success.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wiki/datasource_new/core_types.h"

class DataSourceContent;
class DataSourceSync;

// On disk: a page map is always shorter than this many bytes (the readers of
// the stored page maps use buffers of this size).
constexpr size_t kPageMapSizeLimit = 32768;
// The longest page name the tool makes: a page's title is its first line cut
// here (pageTitleOf), and a new unique name is kept below kNewNameLimit. A
// stored map's longer name line is still read whole (readPageMapEntry).
constexpr size_t kPageNameMaxLength = 127;

// The number on a page-map id line: blanks (space, tab) and one optional sign
// skipped, then the leading decimal digits (a line without digits reads as 0).
// Values past the 32-bit range saturate at its ends, so the result always fits
// a PageId; negative results are the caller's to refuse.
int64_t parsePageMapId(const std::string& line);

// An entry of a page map.
struct PageMapEntry {
  std::string name;
  PageId id = 0;
};
// The entries of a stored page-map text as the 3.0 store loads its pages
// from it, a reading of its own beside readPageMapEntry: lines split by
// splitTextLines (an unterminated last line is no line); every name line,
// empty or not and of any length, is followed by its id line read with
// parsePageMapId (negative ids are kept). RC_MAP_NO_ID_LINE when a name line has no id
// line or an id comes twice; entries then hold the ones read before.
[[nodiscard]] uint32_t listStoredPageMap(const std::string& map, std::vector<PageMapEntry>& entries);

// Reads the entry that starts at cursor. On 0 with found true, name and id
// hold the entry and cursor points after its id line; on 0 with found false
// the map ends here (empty name line, NUL or end of text). RC_MAP_NO_ID_LINE: the id line is
// empty or missing; RC_MAP_NEGATIVE_ID: the id is negative. Lines are read whole,
// whatever their length. An id line is read with parsePageMapId.
[[nodiscard]] uint32_t readPageMapEntry(const std::string& map, size_t& cursor, bool& found,
                                        std::string& name, PageId& id);

// Every entry readPageMapEntry reads from the start of map, in order: 0 when
// the map reads to its end; else the code of the first entry that cannot be
// read, with entries holding the ones before it.
[[nodiscard]] uint32_t readPageMapEntries(const std::string& map, std::vector<PageMapEntry>& entries);

// The name of the first entry with this id; RC_MAP_ID_NOT_FOUND when none. Reading failures
// (RC_MAP_NO_ID_LINE, RC_MAP_NEGATIVE_ID) met before the entry is found are returned.
[[nodiscard]] uint32_t getPageNameById(const std::string& map, PageId id, std::string& name);
// The id of the first entry with this name; RC_MAP_NAME_NOT_FOUND when none.
[[nodiscard]] uint32_t getPageIdByName(const std::string& map, const std::string& name, PageId& id);
// exists: true when an entry has this name.
[[nodiscard]] uint32_t pageNameExists(const std::string& map, const std::string& name, bool& exists);

// Removes the first entry with this id; the text after it moves up in place.
// RC_MAP_NAME_NOT_FOUND when no entry has the id; reading failures are returned. The map is
// unchanged on failure.
[[nodiscard]] uint32_t removePageFromMap(std::string& map, PageId id);

// Appends "name LF id LF". RC_MAP_ID_TAKEN when an entry has the id already (or the map
// cannot be read up to the end); RC_MAP_NAME_TAKEN when an entry has the name and
// allowDuplicateName is false; RC_MAP_TOO_LONG when the map would reach kPageMapSizeLimit
// bytes. The entry goes where readers see the end of the text (an empty name
// line or a stray NUL ends it; the text after that is dropped), on a line of
// its own: a last line that runs to that end gets its LF first. The map is
// unchanged on failure.
// Precondition: name contains no LF and no NUL.
[[nodiscard]] uint32_t addPageToMap(std::string& map, PageId id, const std::string& name,
                                    bool allowDuplicateName);

// Moves the entry of name to newId (the entry goes to the end of the map).
// RC_MAP_NAME_NOT_FOUND when the name is absent; the codes of removePageFromMap and
// addPageToMap otherwise. The map is unchanged on failure.
[[nodiscard]] uint32_t changePageId(std::string& map, const std::string& name, PageId newId);

// ---- Title table used by rebuildPageMap ----------------------------------

// Hash of a page title over its bytes taken as signed 8-bit values:
// h = h*32 + c; when any of the top four bits is set, they are folded into
// bits 4..7 and cleared.
[[nodiscard]] uint32_t pageTitleHash(const std::string& title);

// Titles in 64 buckets (hash modulo 64), each bucket in order of first
// appearance. A title seen again takes the later page id and keeps its place.
class PageTitleTable {
 public:
  static constexpr size_t kBuckets = 64;

  // Records title (at most 127 bytes, not empty) for page id.
  void add(const std::string& title, PageId id);
  // The page-map text: buckets 0..63, each in order, "title LF id LF".
  std::string pageMapText() const;

 private:
  struct Entry {
    std::string title;
    PageId id;
    uint32_t hash;
  };
  std::array<std::vector<Entry>, kBuckets> buckets_;
};

// The title of a page text: everything before the first NUL, CR or LF, at
// most 127 bytes.
std::string pageTitleOf(const std::string& pageText);

// Appends the id of every page record of the book (deleted ones too) to
// pages, in the store's iteration order. The first failing call of the
// iterator stops it with its code; pages keeps what was appended.
[[nodiscard]] uint32_t listPages(DataSourceSync& sync, const std::string& book, std::vector<PageId>& pages);

// Rebuilds the book's page map from its pages' titles, in the page order of
// the store's iterator, and stores it with setPageMap. Pages that getPage
// answers with RC_NO_SUCH_PAGE (absent or deleted) and pages whose first line is empty
// are skipped: an entry with an empty name would end the map for every reader.
// Any other getPage failure ends the rebuild with its code. RC_MAP_TOO_LONG when the new
// map would not fit below kPageMapSizeLimit bytes. On every failure the
// stored page map is left as it was.
[[nodiscard]] uint32_t rebuildPageMap(DataSourceContent& source, const std::string& book);

// For every pair of pages of the book whose creation stamps are equal (all 64
// bits; deleted pages included), appends the earlier page's id to first and
// the later one's to second, pairs in iteration order. On failure the lists
// keep what was appended.
[[nodiscard]] uint32_t findDuplicateStamps(DataSourceContent& source, const std::string& book,
                                           std::vector<PageId>& first, std::vector<PageId>& second);

// Line ends of the 8-bit text files (3.0 library files, datasource.ini): on
// disk every LF is CR LF. withCrLf turns each LF into CR LF; withoutCrLf turns
// each CR LF pair back into LF in one pass from the left (CR CR LF gives
// CR LF) and leaves every other byte as it is.
std::string withCrLf(const std::string& text);
std::string withoutCrLf(const std::string& bytes);
// The lines of a decoded text file: a line ends at LF, CR LF or a lone CR. A
// last line without a line end is kept only when keepUnterminated is set and
// the line is not empty.
std::vector<std::string> splitTextLines(const std::string& text, bool keepUnterminated);
