// The 3.0 library files as bytes (layout at the top of file_format.h). Pure
// functions: no file is touched and no error is recorded here; the store
// records the codes these return.
#include "wiki/datasource_new/file_format.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <unordered_map>

#include "wiki/datasource_new/utils.h"

namespace {

// Splits text into lines ending at LF, CR LF or a lone CR. A last line
// without a line end is kept only when keepUnterminated is set and the line
// is not empty.
std::vector<std::string> splitLines(const std::string& text, bool keepUnterminated) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    } else if (text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (keepUnterminated && start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The decimal number at the start of text: blanks skipped, an optional sign,
// then digits; no digits give 0. False when the digits do not fit 64 bits
// (out then holds the nearest 64-bit value).
bool leadingDecimal(const std::string& text, int64_t& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  bool fits = true;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (INT64_MAX - 9) / 10) {
      value = INT64_MAX;
      fits = false;
    } else {
      value = value * 10 + (text[i] - '0');
    }
  }
  out = negative ? -value : value;
  return fits;
}

// leadingDecimal held within the 64-bit range.
int64_t parseDecimal(const std::string& text) {
  int64_t value = 0;
  (void)leadingDecimal(text, value);
  return value;
}

// leadingDecimal of a stored counter, which must lie in [min, max]: a value
// outside is refused rather than clamped, so that no counter goes back and
// no id is taken for another.
bool parseDecimalWithin(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  int64_t value = 0;
  if (!leadingDecimal(text, value) || value < min || value > max) return false;
  out = value;
  return true;
}

PageId toPageId(int64_t value) {
  return static_cast<PageId>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- Library.txt ------------------------------------------------------------

std::string encodeLibraryFile(const std::string& guid, const std::vector<LibraryBook>& books) {
  std::string text = std::string(kVersion30) + "\n" + guid + "\n";
  for (const LibraryBook& book : books) text += book.id + "\n" + book.folder + "\n";
  return withCrLf(text);
}

uint32_t decodeLibraryFile(const std::string& bytes, LibraryFile& out) {
  out.books.clear();
  const std::vector<std::string> lines = splitLines(withoutCrLf(bytes), true);
  if (lines.empty()) return FILE_MISSING_LINE;
  if (lines[0] == kVersion21) {
    out.is21 = true;
  } else if (lines[0] == kVersion30) {
    out.is21 = false;
  } else {
    return FILE_BAD_VERSION;
  }
  out.versionRead = true;
  if (lines.size() < 2) return FILE_MISSING_LINE;
  out.guid = lines[1];
  out.guidRead = true;
  if ((lines.size() - 2) % 2 != 0) return FILE_ODD_BOOK_LINES;
  // Folder names are joined to the root: one that could lead out of it
  // refuses the whole file.
  for (size_t i = 3; i < lines.size(); i += 2) {
    if (!isSafeFolderName(lines[i])) return FILE_UNSAFE_NAME;
  }
  for (size_t i = 2; i < lines.size(); i += 2) out.books.push_back(LibraryBook{lines[i], lines[i + 1]});
  return RC_OK;
}

bool isSafeInFolderName(const std::string& id) {
  return id.find_first_of(std::string("/\\\r\n\0", 5)) == std::string::npos;
}

bool isSafeFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && isSafeInFolderName(name);
}

// ---- LibraryStatus.txt ------------------------------------------------------

std::string encodeStatusFile(int64_t counter) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(std::max<int64_t>(counter, 0)));
  return withCrLf(text);
}

uint32_t decodeStatusFile(const std::string& bytes, int64_t& counter) {
  const std::vector<std::string> lines = splitLines(withoutCrLf(bytes), true);
  if (lines.empty()) return FILE_MISSING_LINE;
  if (!parseDecimalWithin(lines[0], INT64_MIN, kCounterMax, counter)) return FILE_NUMBER_RANGE;
  return RC_OK;
}

// ---- Book files -------------------------------------------------------------

std::string encodeBookText(const std::string& text) { return withCrLf(text); }
std::string decodeBookText(const std::string& bytes) { return withoutCrLf(bytes); }

uint32_t decodePageMapPages(const std::string& pageMap, std::vector<PageFileRecord>& pages) {
  pages.clear();
  std::unordered_map<PageId, size_t> index;
  // Name line, then id line; a name without an id line and an id used twice
  // are both errors.
  const std::vector<std::string> lines = splitLines(pageMap, false);
  for (size_t i = 0; i < lines.size(); i += 2) {
    if (i + 1 >= lines.size()) return RC_MAP_NO_ID_LINE;
    PageFileRecord page;
    page.name = lines[i];
    page.id = toPageId(parseDecimal(lines[i + 1]));
    if (index.count(page.id)) return RC_MAP_NO_ID_LINE;
    index[page.id] = pages.size();
    pages.push_back(std::move(page));
  }
  return RC_OK;
}

uint32_t applySyncBits(const std::string& text, std::vector<PageFileRecord>& pages) {
  std::unordered_map<PageId, size_t> index;
  for (size_t i = 0; i < pages.size(); ++i) index.emplace(pages[i].id, i);
  for (const std::string& line : splitLines(text, false)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return RC_SYNC_BITS_LINE;
    const PageId id = toPageId(parseDecimal(line.substr(0, colon)));
    auto it = index.find(id);
    if (it == index.end()) {
      PageFileRecord added;
      added.name = kUnknownPageName;
      added.id = id;
      it = index.emplace(id, pages.size()).first;
      pages.push_back(std::move(added));
    }
    pages[it->second].record = decodePageSyncRecord(line.substr(colon + 1));
  }
  return RC_OK;
}

std::string encodeSyncBits(const std::vector<PageFileRecord>& pages) {
  std::string text;
  text.reserve(pages.size() * (kPageHeaderLength + 7));
  char id[32];
  for (const PageFileRecord& page : pages) {
    std::snprintf(id, sizeof id, "%5d:", page.id);
    text += id;
    text += encodePageSyncRecord(page.record);
    text += '\n';
  }
  return text;
}

uint32_t decodeNextPage(const std::string& text, int64_t& next) {
  if (!parseDecimalWithin(text, kNextPageMin, kNextPageMax, next)) return FILE_NUMBER_RANGE;
  return RC_OK;
}

// ---- Page files -------------------------------------------------------------

std::string pageFileName(PageId page) {
  char name[32];
  std::snprintf(name, sizeof name, "%05d.txt", page);
  return name;
}

std::string encodePageFile(const PageSyncRecord& record, const std::string& text) {
  return encodePageSyncRecord(record) + withCrLf(text);
}

std::string decodePageFile(const std::string& bytes, bool raw) {
  // Positioning past the end of a short file is no error: the text is empty.
  if (raw) return withoutCrLf(bytes);
  return withoutCrLf(bytes.substr(std::min(bytes.size(), kPageHeaderLength)));
}
