// The conversion report (see the header): gathering what it says, putting it
// in words, and writing the file.
#include "app/upgrade_report.h"

#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "platform/table_engine.h"
#include "wiki/datasource_new/database_datasource.h"
#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/utils.h"

namespace {

std::string withSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// In double quotes; the quote and the backslash get a backslash, control
// bytes are written \xNN, so that no name can break a line of the report.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The entries of a page map as its readers take them, up to the first that
// cannot be read.
std::vector<std::pair<std::string, PageId>> entriesOf(const std::string& map) {
  std::vector<std::pair<std::string, PageId>> entries;
  size_t cursor = 0;
  for (;;) {
    bool found = false;
    std::string name;
    PageId id = 0;
    if (readPageMapEntry(map, cursor, found, name, id) != 0 || !found) break;
    entries.emplace_back(std::move(name), id);
  }
  return entries;
}

std::string pageName(const std::string& book, PageId page) {
  return "book " + quoted(book) + ", page " + std::to_string(page);
}

}  // namespace

uint32_t listBooksToCopy(DataSourceContent& source, std::vector<BookToCopy>& books) {
  books.clear();
  uint32_t count = 0;
  if (uint32_t rc = source.numBooks(count)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    BookToCopy book;
    std::string properties;
    std::string map;
    if (uint32_t rc = source.getBookId(i, book.id)) return rc;
    if (uint32_t rc = source.getIntrinsicProperties(book.id, properties)) return rc;
    if (uint32_t rc = source.getPageMap(book.id, map)) return rc;
    book.title = readBookProperties(properties).title;
    book.pages = static_cast<uint32_t>(mappedPages(map).size());
    books.push_back(std::move(book));
  }
  return 0;
}

uint32_t findPagesCut(DataSourceContent& source, const CopiedPages& copied, std::vector<PageCut>& out) {
  out.clear();
  DataSourceSync* sync = source.getSyncInterface();
  for (const auto& [book, pages] : copied) {
    for (const auto& entry : pages) {
      uint64_t dropped = 0;
      if (uint32_t rc = sync->countBytesCutAtNul(book, entry.first, dropped)) return rc;
      if (dropped == 0) continue;
      std::string text;
      if (uint32_t rc = source.getPage(book, entry.first, text)) return rc;
      out.push_back(PageCut{book, entry.first, pageTitleOf(text), dropped});
    }
  }
  return 0;
}

uint32_t findPagesLeftOut(DataSourceContent& source, const CopiedPages& copied,
                          std::vector<PageLeftOut>& out) {
  out.clear();
  DataSourceSync* sync = source.getSyncInterface();
  uint32_t count = 0;
  if (uint32_t rc = source.numBooks(count)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    std::string book;
    if (uint32_t rc = source.getBookId(i, book)) return rc;
    const auto taken = copied.find(book);
    std::string map;
    bool haveMap = false;
    if (uint32_t rc = sync->resetPageIterator(book)) return rc;
    PageId page = 0;
    bool found = false;
    if (uint32_t rc = sync->nextPage(book, page, found)) return rc;
    while (found) {
      if (taken == copied.end() || taken->second.count(page) == 0) {
        std::string text;
        const uint32_t rc = source.getPage(book, page, text);
        if (rc != 0 && rc != RC_NO_SUCH_PAGE) return rc;
        if (rc == 0) {
          PageLeftOut left{book, page, pageTitleOf(text), PageLeftOut::kNotInMap, 0};
          if (left.name.empty()) {
            left.reason = PageLeftOut::kEmptyName;
          } else {
            if (!haveMap) {
              if (uint32_t mapRc = source.getPageMap(book, map)) return mapRc;
              haveMap = true;
            }
            PageId kept = 0;
            if (getPageIdByName(map, left.name, kept) == 0) {
              left.reason = PageLeftOut::kDuplicateName;
              left.keptPage = kept;
            }
          }
          out.push_back(std::move(left));
        }
      }
      if (uint32_t next = sync->nextPage(book, page, found)) return next;
    }
  }
  return 0;
}

std::vector<RepairChange> describeRepairs(const std::vector<PageMapRepair>& repairs) {
  std::vector<RepairChange> changes;
  for (const PageMapRepair& repair : repairs) {
    if (repair.oldMap == repair.map) continue;
    const auto oldEntries = entriesOf(repair.oldMap);
    std::map<std::string, PageId> newIds;
    for (const auto& [name, id] : entriesOf(repair.map)) newIds.emplace(name, id);
    std::map<std::string, int> times;
    for (const auto& entry : oldEntries) ++times[entry.first];
    std::set<std::string> done;
    for (const auto& [name, id] : oldEntries) {
      if (!done.insert(name).second) continue;
      const auto now = newIds.find(name);
      if (now == newIds.end()) {
        changes.push_back(RepairChange{repair.book, RepairChange::kNameDropped, name, id, 0});
      } else if (times[name] > 1) {
        changes.push_back(RepairChange{repair.book, RepairChange::kRepeatedName, name, id, now->second});
      } else if (now->second != id) {
        changes.push_back(RepairChange{repair.book, RepairChange::kRepointed, name, id, now->second});
      }
    }
  }
  return changes;
}

uint32_t findNumbersHeldTwice(DataSourceSync& source, std::vector<NumberHeldTwice>& out) {
  out.clear();
  if (uint32_t rc = source.resetBookIterator()) return rc;
  std::string book;
  bool found = false;
  if (uint32_t rc = source.nextBook(book, found)) return rc;
  while (found) {
    std::vector<uint32_t> numbers;
    if (uint32_t rc = source.listNumbersHeldTwice(book, numbers)) return rc;
    for (uint32_t number : numbers) out.push_back(NumberHeldTwice{book, number});
    if (uint32_t rc = source.nextBook(book, found)) return rc;
  }
  return 0;
}

namespace {

// Why the engine could not read something, in a person's words.
std::string damageCause(uint32_t engineCode) {
  switch (engineCode) {
    case platform::ENGINE_CORRUPT_MEMO:
      return "the text in the memo file (.dbt) is damaged or the file was cut short";
    case platform::ENGINE_CORRUPT_TABLE:
      return "the table file (.dbf) is damaged or was cut short";
    case platform::ENGINE_NOT_FOUND:
      return "a file of the book is missing";
    case platform::ENGINE_OPEN_FAILED:
      return "a file of the book cannot be opened";
    default:
      return "it could not be read";
  }
}

// "page 12 \"Name\"", "its page map (record 1)", ...
std::string recordName(const ReadDamage& d) {
  if (d.record >= RECORD_FIRST_PAGE) {
    return "page " + std::to_string(d.record) + (d.name.empty() ? std::string() : " " + quoted(d.name));
  }
  if (d.record == RECORD_PAGE_MAP) return "its page map (record 1)";
  if (d.record == RECORD_INTRINSIC_PROPERTIES) return "its properties (record 2)";
  return "record " + std::to_string(d.record);
}

}  // namespace

std::string damageLine(const ReadDamage& d) {
  std::string line;
  switch (d.kind) {
    case ReadDamage::kRecordCut:
      line = "book " + quoted(d.book) + ", " + recordName(d) + ": cut short, " +
             plural(d.recovered, "byte", "bytes") + " recovered" +
             (d.stated > 0 ? " of " + std::to_string(d.stated) : std::string());
      break;
    case ReadDamage::kRecordLost:
      line = "book " + quoted(d.book) + ", " + recordName(d) + ": left out, nothing of it could be read";
      break;
    case ReadDamage::kBookCut:
      line = "book " + quoted(d.book) + ": read in part, the records after the damage are lost";
      break;
    case ReadDamage::kBookLost:
      line = "book " + quoted(d.book) + ": left out, it could not be read";
      break;
    case ReadDamage::kListLost:
      line = "the list of books (Contents.dbf) could not be read: the books were found from the book "
             "tables in the folder, in name order";
      break;
  }
  line += "; " + damageCause(d.detailCode) + " (Error:" + std::to_string(d.code);
  if (d.detailCode != 0) line += ", " + std::to_string(d.detailCode);
  return line + (d.what.empty() ? std::string() : ": " + withSlashes(d.what)) + ")";
}

std::string reportText(const UpgradeReport& r) {
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", r.date.year, r.date.month, r.date.day,
                r.date.hour, r.date.minute, r.date.second);
  std::string out = "Tessary upgrade report\n\n";
  out += "Date:          " + std::string(date) + "\n";
  out += "Tool:          tessary-upgrade " + r.toolVersion + "\n";
  out += "Palm user:     " + quoted(r.userName) + "\n";
  out += "2.0 folder:    " + withSlashes(r.folder20) + "\n";
  out +=
      "Backup folder: " + (r.backupFolder.empty() ? std::string("none") : withSlashes(r.backupFolder)) + "\n";
  out += "Library:       " + withSlashes(r.libraryFolder) + "\n";
  for (const std::string& kept : r.kept) out += "Kept:          " + withSlashes(kept) + "\n";
  if (r.stopped) {
    out +=
        "Result:        not converted: stopped on request before it was finished; the half-made\n"
        "               library was removed, and the library that was in place (if any) and\n"
        "               datasource.ini were left as they were\n";
    if (r.repairsKnown) {
      out += std::string("Note:          the page maps of the 2.0 data were repaired before the copy") +
             (r.backupFolder.empty() ? "\n" : "; the backup folder holds the tables as they were\n");
    }
  } else if (r.failure.empty()) {
    out += "Result:        converted, verified and registered in datasource.ini\n";
  } else {
    out +=
        "Result:        not converted; the library that was in place (if any) and datasource.ini\n"
        "               were left as they were\n";
    out += "Error:         " + r.failure + "\n";
  }

  if (r.verificationRan) {
    const Verification& v = r.verification;
    out += "\nBooks: " + plural(v.books.size(), "book", "books") + ", " + plural(v.pages(), "page", "pages") +
           ", " + plural(v.bytes(), "byte", "bytes") + "\n";
    for (const VerifiedBook& book : v.books) {
      out += "  Book " + quoted(book.title) + ", id " + quoted(book.id) + ": " +
             plural(book.pages, "page", "pages") + ", " + plural(book.bytes, "byte", "bytes") + "\n";
    }
  }

  if (r.copied) {
    out += "\nPages left out: " + std::to_string(r.leftOut.size()) + "\n";
    for (const PageLeftOut& left : r.leftOut) {
      out += "  " + pageName(left.book, left.page) + " " + quoted(left.name) + ": ";
      switch (left.reason) {
        case PageLeftOut::kNotInMap:
          out += "its name is not in the book's page map\n";
          break;
        case PageLeftOut::kEmptyName:
          out += "its first line, the page name, is empty\n";
          break;
        case PageLeftOut::kDuplicateName:
          out += "the page map gives its name to page " + std::to_string(left.keptPage) + "\n";
          break;
      }
    }
  }

  if (r.copied && !r.cut.empty()) {
    out += "\nPages cut short at a NUL byte: " + std::to_string(r.cut.size()) + "\n";
    for (const PageCut& cut : r.cut) {
      out += "  " + pageName(cut.book, cut.page) + " " + quoted(cut.name) + ": the " +
             plural(cut.dropped, "byte", "bytes") + " from the NUL on were not converted\n";
    }
  }

  if (r.salvage) {
    out += "\nDamage read past (--salvage): " + std::to_string(r.damage.size()) + "\n";
    for (const ReadDamage& d : r.damage) out += "  " + damageLine(d) + "\n";
    if (!r.damage.empty()) {
      out += "  The 2.0 files of the books named here were not changed; their page maps were\n"
             "  repaired in the new library only.\n";
    }
  }

  if (r.heldTwiceKnown && !r.heldTwice.empty()) {
    out += "\nRecord numbers held twice: " + std::to_string(r.heldTwice.size()) + "\n";
    for (const NumberHeldTwice& held : r.heldTwice) {
      out += "  book " + quoted(held.book) + ", record " + std::to_string(held.number) +
             ": held by more than one record; the live one was read\n";
    }
  }

  if (r.repairsKnown) {
    std::vector<const RepairChange*> made;
    for (const RepairChange& change : r.repairs) {
      if (!r.repairStoppedAt.empty() && change.book == r.repairStoppedAt) break;
      made.push_back(&change);
    }
    out += "\nPage-map repairs made in the 2.0 data: " + std::to_string(made.size()) + "\n";
    for (const RepairChange* change : made) {
      out += "  book " + quoted(change->book) + ": ";
      switch (change->kind) {
        case RepairChange::kNameDropped:
          out += quoted(change->name) + " dropped: no page of that name is left (the map gave page " +
                 std::to_string(change->oldId) + ")\n";
          break;
        case RepairChange::kRepointed:
          out += quoted(change->name) + " now names page " + std::to_string(change->newId) + " (was page " +
                 std::to_string(change->oldId) + ")\n";
          break;
        case RepairChange::kRepeatedName:
          out += quoted(change->name) + " was listed more than once; now once, for page " +
                 std::to_string(change->newId) + "\n";
          break;
      }
    }
    if (!r.repairStoppedAt.empty()) {
      out += "  the repaired map of book " + quoted(r.repairStoppedAt) +
             " could not be written; it and the books after it keep their maps\n";
    }
  }

  out += "\nVerification: ";
  if (!r.verificationRan) {
    out += "not done (the conversion stopped before the library was complete)\n";
  } else if (r.verificationCode == 0) {
    out += "passed\n  The library, read back from disk, holds the same " +
           plural(r.verification.books.size(), "book", "books") +
           " as the 2.0 data,\n  with the same properties and page maps, and every page the maps name\n  (" +
           plural(r.verification.pagesCompared, "page", "pages") +
           ") with the same text and sync record as the copy read it.\n  Each of its " +
           plural(r.verification.filesCompared, "file", "files") +
           " holds the bytes that were written, and no other file is there.\n";
  } else {
    const Verification& v = r.verification;
    out += "failed";
    if (!v.book.empty()) {
      out += " at " + (v.page == kNoVerifiedPage ? "book " + quoted(v.book) : pageName(v.book, v.page));
    }
    if (!v.file.empty()) out += (v.book.empty() ? " at file " : ", file ") + quoted(v.file);
    out += v.what.empty() ? " (Error:" + std::to_string(r.verificationCode) + ")\n" : ": " + v.what + "\n";
  }
  return out;
}

uint32_t writeReport(platform::Env& env, const std::string& root30, const std::string& text) {
  const std::string path = root30 + "/" + kReportFileName;
  const std::string beside = path + ".new";
  // The bytes are flushed before the rename, so a crash leaves the old
  // report or the new one whole; the folder itself is not flushed for it.
  if (env.writeFile(beside, withCrLf(text), true) != platform::OsResult::kOk ||
      env.renameFile(beside, path) != platform::OsResult::kOk) {
    (void)env.removeFile(beside);
    return fail(UPGRADE_REPORT_FAILED);
  }
  return 0;
}
