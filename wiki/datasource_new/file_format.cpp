// The 3.0 library files as bytes (layout at the top of file_format.h). Pure
// functions: no file is touched and no error is recorded here; the store
// records the codes these return.
#include "wiki/datasource_new/file_format.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "platform/path_rules.h"
#include "wiki/datasource_new/text_coding.h"
#include "wiki/datasource_new/utils.h"

// ---- Library.txt ------------------------------------------------------------

std::string encodeLibraryFile(const std::string& guid, const std::vector<LibraryBook>& books) {
  std::string text = std::string(kVersion30) + "\n" + guid + "\n";
  for (const LibraryBook& book : books) text += book.id + "\n" + book.folder + "\n";
  return withCrLf(text);
}

[[nodiscard]] uint32_t decodeLibraryFile(const std::string& bytes, LibraryFile& out) {
  out.books.clear();
  const std::vector<std::string> lines = splitTextLines(withoutCrLf(bytes), true);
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
  // refuses the whole file, and so do two books in one folder (by the file
  // system's rules: on Windows "locA" and "loca" are one folder).
  std::set<std::string> folders;
  for (size_t i = 3; i < lines.size(); i += 2) {
    if (!isSafeFolderName(lines[i])) return FILE_UNSAFE_NAME;
    if (!folders.insert(platform::paths::nameKey(lines[i])).second) return FILE_UNSAFE_NAME;
  }
  for (size_t i = 2; i < lines.size(); i += 2) out.books.push_back(LibraryBook{lines[i], lines[i + 1]});
  return RC_OK;
}

bool isSafeInFolderName(const std::string& id) {
  return id.find_first_of(std::string("/\\\r\n\0", 5)) == std::string::npos;
}

bool isSafeFolderName(const std::string& name) {
  // keepsName refuses "", "." and ".." and every separator.
  return isSafeInFolderName(name) && platform::paths::keepsName(name);
}

// ---- LibraryStatus.txt ------------------------------------------------------

std::string encodeStatusFile(int64_t counter) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(std::max<int64_t>(counter, 0)));
  return withCrLf(text);
}

[[nodiscard]] uint32_t decodeStatusFile(const std::string& bytes, int64_t& counter) {
  const std::vector<std::string> lines = splitTextLines(withoutCrLf(bytes), true);
  if (lines.empty()) return FILE_MISSING_LINE;
  if (!decimalWithin(lines[0], INT64_MIN, kCounterMax, counter)) return FILE_NUMBER_RANGE;
  return RC_OK;
}

// ---- Book files -------------------------------------------------------------

std::string encodeBookText(const std::string& text) { return withCrLf(text); }
std::string decodeBookText(const std::string& bytes) { return withoutCrLf(bytes); }

[[nodiscard]] uint32_t decodePageMapPages(const std::string& pageMap, std::vector<PageFileRecord>& pages) {
  pages.clear();
  std::vector<PageMapEntry> entries;
  const uint32_t rc = listStoredPageMap(pageMap, entries);
  // Sized once: a library's pages are held for as long as it is open.
  pages.reserve(entries.size());
  for (PageMapEntry& entry : entries) {
    PageFileRecord page;
    page.name = std::move(entry.name);
    page.id = entry.id;
    pages.push_back(std::move(page));
  }
  return rc;
}

[[nodiscard]] uint32_t applySyncBits(const std::string& text, std::vector<PageFileRecord>& pages) {
  std::unordered_map<PageId, size_t> index;
  for (size_t i = 0; i < pages.size(); ++i) index.emplace(pages[i].id, i);
  for (const std::string& line : splitTextLines(text, false)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return RC_SYNC_BITS_LINE;
    const PageId id = decimalHeld32(line.substr(0, colon), Blanks::kSpaceTab);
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

[[nodiscard]] uint32_t decodeNextPage(const std::string& text, int64_t& next) {
  if (!decimalWithin(text, kNextPageMin, kNextPageMax, next)) return FILE_NUMBER_RANGE;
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
