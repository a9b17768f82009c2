// Library snapshots and read-back checks (see the header). Reads the disk
// directly for the snapshot and through the stores for the read-back.
#include "tests/support/library_snapshot.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/env.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_type_codes.h"

namespace testing_support {

namespace {

// Nine characters are five digits and ".txt", as in "00012.txt". The length is tested first so
// that the compare at position 5 and the digit loop stay within the name.
bool isPageFileName(const std::string& name) {
  if (name.size() != 9 || name.compare(5, 4, ".txt") != 0) return false;
  for (size_t i = 0; i < 5; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// The page sync record as text: ten "%8x" fields; the creation stamp is
// field 5 (its low word) and field 9 (its high word, the time it was made).
std::string withoutStamp(std::string header) {
  // Fields count from 0, so field 5 covers characters 40 to 47 and field 9 characters 72 to 79.
  // The header must therefore be at least 80 characters long. Each stamp is overwritten with as
  // many dashes, so nothing after it moves.
  header.replace(5 * 8, 8, 8, '-');
  header.replace(9 * 8, 8, 8, '-');
  return header;
}

// Library.txt: "3.0" LF-ish, the GUID, then the books: the GUID line goes.
std::string blankGuid(const std::string& bytes) {
  // For "3.0", LF, GUID, LF, books, the text between the two LFs becomes "<guid>" and both LFs
  // stay. Bytes with fewer than two LFs come back unchanged, so a damaged file still shows up as a
  // difference.
  const size_t first = bytes.find('\n');
  if (first == std::string::npos) return bytes;
  const size_t second = bytes.find('\n', first + 1);
  if (second == std::string::npos) return bytes;
  return bytes.substr(0, first + 1) + "<guid>" + bytes.substr(second);
}

// _PageSyncBits.txt: "%5d" id, ":", an 80-character record, CR LF per page.
std::string blankSyncBitStamps(const std::string& bytes) {
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    // Six characters come before the record: the five of the id and the colon. A line that is too
    // short or has no colon there is copied as it is. What follows the record, such as the CR, is
    // kept.
    if (line.size() >= 6 + kPageHeaderLength && line[5] == ':') {
      line = line.substr(0, 6) + withoutStamp(line.substr(6, kPageHeaderLength)) +
             line.substr(6 + kPageHeaderLength);
    }
    out += line;
    // The LF is put back only where there was one, so a last line cut off before its LF still
    // differs from a complete one.
    if (end < bytes.size()) out += '\n';
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> librarySnapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  // Without this test the iterator below would throw for a missing folder.
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    std::string bytes = readFileBytes(entry.path().string());
    if (name == "Library.txt") {
      bytes = blankGuid(bytes);
    } else if (name == "_PageSyncBits.txt") {
      bytes = blankSyncBitStamps(bytes);
    } else if (isPageFileName(name) && bytes.size() >= kPageHeaderLength) {
      // Only the header is searched for stamps by position; the page text behind it is appended
      // unchanged. A page file shorter than a header is compared byte for byte.
      bytes = withoutStamp(bytes.substr(0, kPageHeaderLength)) + bytes.substr(kPageHeaderLength);
      // The second text line of a converted page: the conversion's time,
      // "YYYYMMDDhhmmss,Tessary 2-0-x".
      const size_t line = bytes.find('\n', kPageHeaderLength);
      // The 14 digits of the time start right after the LF, at line + 1, which puts ",Tessary" at
      // line + 15. Only a second line with that mark is blanked, so other pages keep their second
      // line in the comparison.
      if (line != std::string::npos && bytes.compare(line + 15, 8, ",Tessary") == 0) {
        bytes.replace(line + 1, 14, 14, '-');
      }
    }
    // Keys are relative to folder so that libraries in two different places can be compared.
    files[entry.path().lexically_relative(folder).string()] = bytes;
  }
  return files;
}

std::string snapshotDifferences(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after) {
  std::string out;
  // This pass finds files that are gone or changed, and the one below those only in after. A file
  // that was renamed is thus reported twice, as gone and as new.
  for (const auto& [path, bytes] : before) {
    const auto other = after.find(path);
    if (other == after.end()) {
      out += " gone: " + path + ";";
    } else if (other->second != bytes) {
      out += " changed: " + path + ";";
    }
  }
  for (const auto& [path, bytes] : after) {
    if (before.count(path) == 0) out += " new: " + path + ";";
  }
  return out;
}

namespace {

// Stops at the first call that returns a non-zero code and names the book and the step. The texts
// themselves are thrown away; only the return codes matter. With mappedOnly the page ids come from
// the book's map, otherwise from the sync interface's page iterator.
std::string readEverything(DataSource& store, bool mappedOnly) {
  uint32_t count = 0;
  if (uint32_t rc = store.numBooks(count)) return "numBooks " + std::to_string(rc);
  DataSourceSync* sync = store.getSyncInterface();
  for (uint32_t i = 0; i < count; ++i) {
    std::string book;
    if (uint32_t rc = store.getBookId(i, book)) return "getBookId " + std::to_string(rc);
    std::string text;
    if (uint32_t rc = store.getIntrinsicProperties(book, text)) {
      return book + ": intrinsic properties " + std::to_string(rc);
    }
    if (uint32_t rc = store.getLocalProperties(book, text)) {
      return book + ": local properties " + std::to_string(rc);
    }
    std::string map;
    if (uint32_t rc = store.getPageMap(book, map)) return book + ": page map " + std::to_string(rc);
    if (mappedOnly) {
      // The map: name LF id LF per page.
      size_t pos = 0;
      while (pos < map.size()) {
        const size_t nameEnd = map.find('\n', pos);
        if (nameEnd == std::string::npos) break;
        const size_t idEnd = map.find('\n', nameEnd + 1);
        // For "Start", LF, "1", LF the name ends at 5 and the id at 7, so id is "1" and the next
        // name begins at 8. If the last id has no LF, idEnd is npos and substr takes the rest of
        // the map.
        const std::string id = map.substr(nameEnd + 1, idEnd - nameEnd - 1);
        const PageId page = static_cast<PageId>(std::atoi(id.c_str()));
        // Every non-zero code is a problem here, RC_NO_SUCH_PAGE too, since a page named in the
        // map has to exist.
        if (uint32_t rc = store.getPage(book, page, text)) {
          return book + ": page " + id + " " + std::to_string(rc);
        }
        // Must come before the step below: npos + 1 wraps to 0 and the walk would begin again at
        // the start of the map.
        if (idEnd == std::string::npos) break;
        pos = idEnd + 1;
      }
      continue;
    }
    if (uint32_t rc = sync->resetPageIterator(book)) return book + ": pages " + std::to_string(rc);
    PageId page = 0;
    bool found = false;
    while (true) {
      // The end of the pages is reported through found, not through the return code, so the code
      // is checked first.
      if (uint32_t rc = sync->nextPage(book, page, found)) return book + ": next page " + std::to_string(rc);
      if (!found) break;
      const uint32_t rc = store.getPage(book, page, text);
      // 301: a deleted page record.
      if (rc != 0 && rc != RC_NO_SUCH_PAGE)
        return book + ": page " + std::to_string(page) + " " + std::to_string(rc);
    }
  }
  return std::string();
}

}  // namespace

std::string libraryReadProblem(const std::string& folder) {
  DataSourceFactory factory(platform::Env::system(), false);
  // Declared after the factory, so the store is destroyed before it.
  std::unique_ptr<DataSource> store =
      factory.create(DATASOURCE_TYPE_FILE_DEFERRED, folder, 1, kUnusedFirstText, kSecondFlagOff);
  if (!store) return "the library does not open (" + std::to_string(lastErrorCode()) + ")";
  return readEverything(*store, false);
}

std::string tables20ReadProblem(const std::string& folder20) {
  DataSourceFactory factory(platform::Env::system(), false);
  std::unique_ptr<DataSource> store =
      factory.create(DATASOURCE_TYPE_ADVANTAGE_IMPORT, folder20, 0, kUnusedFirstText, kSecondFlagOff);
  if (!store) return "the 2.0 tables do not open (" + std::to_string(lastErrorCode()) + ")";
  // Passing true reads only the pages listed in each book's map, so the page iterator is not used
  // for this store.
  return readEverything(*store, true);
}

std::map<std::string, std::string> tablesIn(const std::string& folder) {
  std::map<std::string, std::string> tables;
  if (!std::filesystem::is_directory(folder)) return tables;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    std::string lower = name;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold for non-ASCII names.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The length test keeps size() - 4 from wrapping and leaves out a file named just ".dbf". Case
    // is ignored, so "A.DBF" counts as a table, but the map's key keeps the name's own spelling.
    const bool table = lower.size() > 4 && (lower.compare(lower.size() - 4, 4, ".dbf") == 0 ||
                                            lower.compare(lower.size() - 4, 4, ".dbt") == 0);
    if (table && entry.is_regular_file()) tables[name] = readFileBytes(entry.path().string());
  }
  return tables;
}

}  // namespace testing_support
