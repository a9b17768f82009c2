// The conversion report (see the header): gathering what it says, putting it
// in words, and writing the file.
#include "app/upgrade_report.h"

#include <cstdio>
#include <set>
#include <utility>

#include "app/text_forms.h"
#include "platform/result_codes.h"
#include "platform/table_engine.h"
#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/utils.h"

namespace {

// The report's plan; an empty one before the plan was worked out.
const ConversionPlan& planOf(const UpgradeReport& r) {
  // Being static, the empty plan outlives the call, so the reference handed back stays valid.
  // Loops over its books and repairs then run zero times, which spares the callers a null check.
  static const ConversionPlan kNoPlan;
  return r.plan != nullptr ? *r.plan : kNoPlan;
}

std::string pageName(const std::string& book, PageId page) {
  return "book " + quotedText(book) + ", page " + std::to_string(page);
}

// Why the engine could not read something, in a person's words.
std::string damageCause(uint32_t engineCode) {
  // damageLine passes the engine code even when it is 0; that and any code not listed here fall to
  // the general wording.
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
  // Pages are numbered from RECORD_FIRST_PAGE up, and the numbers below it are a book's own
  // records. A page whose name was not recovered is given by its number alone, as in "page 12".
  if (d.record >= RECORD_FIRST_PAGE) {
    return "page " + std::to_string(d.record) + (d.name.empty() ? std::string() : " " + quotedText(d.name));
  }
  if (d.record == RECORD_PAGE_MAP) return "its page map (record 1)";
  if (d.record == RECORD_INTRINSIC_PROPERTIES) return "its properties (record 2)";
  return "record " + std::to_string(d.record);
}

// What took the place of a book's page map or properties that damage kept
// from being read whole.
std::string rebuiltWords(const ReadDamage& d) {
  // Only the page map is told apart here; any other record gets the wording for properties. So
  // rebuilt, which damageLine tests before it calls this, must be set for these two records only.
  if (d.record == RECORD_PAGE_MAP) return "the page map was rebuilt from the pages' first lines";
  return "the properties are a new book's, with the book's id as its title";
}

}  // namespace

// The store's findings come first, in the order they were found, then the cut pages, which are
// known from the plan and not from the store. Callers print the size of the result as their count,
// so each entry has to stay one line for one finding.
std::vector<std::string> damageLines(const std::vector<ReadDamage>& damage,
                                     const std::vector<BookPlan>& books) {
  std::vector<std::string> lines;
  for (const ReadDamage& d : damage) lines.push_back(damageLine(d));
  for (const BookPlan& book : books) {
    for (const CutPage& page : book.cut) {
      // The dropped count starts with the NUL itself and takes in everything after it.
      lines.push_back(pageName(book.id, page.id) + " " + quotedText(page.name) +
                      ": cut short at a NUL byte; the " + plural(page.dropped, "byte", "bytes") +
                      " from the NUL on are lost (a page's text ends at its first NUL)");
    }
  }
  return lines;
}

// The text ends without a full stop or line end, because the callers close it differently: the
// report adds a line end, the survey a full stop first.
std::string unlistedLine(const std::vector<std::string>& unlisted) {
  if (unlisted.empty()) return "";
  std::string names;
  for (const std::string& book : unlisted) names += (names.empty() ? "" : ", ") + quotedText(book);
  return "Book tables the list of books (Contents.dbf) does not name, not converted (--salvage converts "
         "them): " +
         names;
}

// The switch writes the part that depends on the kind of finding, and the kinds that break out of
// it share the ending with the cause and the error numbers. A new kind needs a case here, or its
// line would begin with the ending's semicolon.
std::string damageLine(const ReadDamage& d) {
  std::string line;
  switch (d.kind) {
    case ReadDamage::kRecordCut:
      // With 40 bytes recovered of a stated 100 this reads "cut short, 40 bytes recovered of 100".
      // A stated length of 0 leaves out the "of" part.
      line = "book " + quotedText(d.book) + ", " + recordName(d) + ": cut short, " +
             plural(d.recovered, "byte", "bytes") + " recovered" +
             (d.stated > 0 ? " of " + std::to_string(d.stated) : std::string()) +
             (d.rebuilt ? "; " + rebuiltWords(d) : std::string());
      break;
    case ReadDamage::kRecordLost:
      // A rebuilt record is still in the new book with replacement content, so only one that was
      // not rebuilt is called left out.
      line = "book " + quotedText(d.book) + ", " + recordName(d) +
             (d.rebuilt ? ": nothing of it could be read; " + rebuiltWords(d)
                        : ": left out, nothing of it could be read");
      break;
    case ReadDamage::kBookUnlisted:
      // This returns at once because the book was converted: there is no cause or error number to
      // append.
      return "book " + quotedText(d.book) +
             ": its table is in the folder, but the list of books (Contents.dbf) does not name it; "
             "converted all the same";
    case ReadDamage::kBookUnwritable:
      line = "book " + quotedText(d.book) +
             ": read whole, but its memo file (.dbt) takes no new text: its files were not changed, and its "
             "page map was repaired in the new library only";
      break;
    case ReadDamage::kBookCut:
      line = "book " + quotedText(d.book) + ": read in part, the records after the damage are lost";
      break;
    case ReadDamage::kBookLost:
      line = "book " + quotedText(d.book) + ": left out, it could not be read";
      break;
    case ReadDamage::kListLost:
      line =
          "the list of books (Contents.dbf) could not be read: the books were found from the book "
          "tables in the folder, in name order";
      break;
  }
  // With code 5, engine code 7 and the text "x" the ending is "(Error:5, 7: x)". With engine code
  // 0 the second number goes, giving "(Error:5: x)", and an empty text takes its colon with it.
  line += "; " + damageCause(d.detailCode) + " (Error:" + std::to_string(d.code);
  if (d.detailCode != 0) line += ", " + std::to_string(d.detailCode);
  return line + (d.what.empty() ? std::string() : ": " + shownPath(d.what)) + ")";
}

namespace {

// The lines from "Date:" to "Result:" and "Error:".
std::string headText(const UpgradeReport& r) {
  // The usual form, such as "2024-01-02 03:04:05", takes 19 characters and the closing NUL. Larger
  // numbers are cut to the buffer by snprintf, not written past it.
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", r.date.year, r.date.month, r.date.day,
                r.date.hour, r.date.minute, r.date.second);
  std::string out = "Date:          " + std::string(date) + "\n";
  out += "Tool:          tessary-upgrade " + r.toolVersion + "\n";
  out += "Palm user:     " + quotedText(r.userName) + "\n";
  out += "2.0 folder:    " + shownPath(r.folder20) + "\n";
  out +=
      "Backup folder: " + (r.backupFolder.empty() ? std::string("none") : shownPath(r.backupFolder)) + "\n";
  out += "Library:       " + shownPath(r.libraryFolder) + "\n";
  for (const std::string& kept : r.kept) out += "Kept:          " + shownPath(kept) + "\n";
  // This has to be tested before failure: a stopped run has an empty failure text too, and would
  // otherwise be reported as converted.
  if (r.stopped) {
    out +=
        "Result:        not converted: stopped on request before it was finished; the half-made\n"
        "               library was removed, and the library that was in place (if any) and\n"
        "               datasource.ini were left as they were\n";
    // Without a plan the run ended before any repair was worked out, so there is nothing to note.
    if ((r.plan != nullptr)) {
      out += std::string("Note:          the page maps of the books copied were repaired first") +
             (r.backupFolder.empty() ? "\n" : "; the backup folder holds the tables as they were\n");
    }
  } else if (r.failure.empty()) {
    // An empty failure text is all that marks success here, so whoever fills the report must set
    // it for every run that ended in an error.
    out += "Result:        converted, verified and registered in datasource.ini\n";
  } else {
    out +=
        "Result:        not converted; the library that was in place (if any) and datasource.ini\n"
        "               were left as they were\n";
    out += "Error:         " + r.failure + "\n";
  }
  return out;
}

// The books as the verification read them back.
std::string booksText(const UpgradeReport& r) {
  // The figures come from reading the library back, not from the plan, so without a verification
  // there are none to give.
  if (!r.verificationRan) return "";
  const Verification& v = r.verification;
  std::string out = "\nBooks: " + plural(v.books.size(), "book", "books") + ", " +
                    plural(v.pages(), "page", "pages") + ", " + plural(v.bytes(), "byte", "bytes") + "\n";
  for (const VerifiedBook& book : v.books) {
    out += "  Book " + quotedText(book.title) + ", id " + quotedText(book.id) + ": " +
           plural(book.pages, "page", "pages") + ", " + plural(book.bytes, "byte", "bytes") + "\n";
  }
  return out;
}

// The plan's pages left out and pages cut at a NUL, once the copy ran.
std::string pagesText(const UpgradeReport& r) {
  // Until the copy has run to its end the plan is only an intention, and listing its pages would
  // report as done what may not have happened.
  if (!r.copied) return "";
  std::string leftOut;
  std::string cut;
  // The counts are gathered along with the lines because each heading, which states the count, is
  // put in front of them afterwards.
  size_t leftOutCount = 0;
  size_t cutCount = 0;
  for (const BookPlan& book : planOf(r).books) {
    for (const LeftOutPage& left : book.leftOut) {
      ++leftOutCount;
      leftOut += "  " + pageName(book.id, left.id) + " " + quotedText(left.name) + ": ";
      switch (left.reason) {
        case LeftOutReason::kNotInMap:
          leftOut += "its name is not in the book's page map\n";
          break;
        case LeftOutReason::kEmptyName:
          leftOut += "its first line, the page name, is empty\n";
          break;
        case LeftOutReason::kDuplicateName:
          // The kept page is named for this reason alone; for the other two no page took the name
          // in its place.
          leftOut += "the page map gives its name to page " + std::to_string(left.keptPage) + "\n";
          break;
      }
    }
    for (const CutPage& page : book.cut) {
      ++cutCount;
      cut += "  " + pageName(book.id, page.id) + " " + quotedText(page.name) + ": the " +
             plural(page.dropped, "byte", "bytes") + " from the NUL on were not converted\n";
    }
  }
  // The heading for pages left out is printed even with a count of 0, while the one for cut pages
  // appears only when there are some.
  std::string out = "\nPages left out: " + std::to_string(leftOutCount) + "\n" + leftOut;
  if (cutCount > 0) out += "\nPages cut short at a NUL byte: " + std::to_string(cutCount) + "\n" + cut;
  return out;
}

// A salvage run gets this section even when nothing was damaged, with a count of 0. The closing
// note speaks of "the books named here", so it is added only when there are lines above it.
std::string damageText(const UpgradeReport& r) {
  if (!r.salvage) return "";
  const std::vector<std::string> lines = damageLines(r.damage, planOf(r).books);
  std::string out = "\nDamage read past (--salvage): " + std::to_string(lines.size()) + "\n";
  for (const std::string& line : lines) out += "  " + line + "\n";
  if (!lines.empty()) {
    out +=
        "  The 2.0 files of the books named here were not changed; their page maps were\n"
        "  repaired in the new library only.\n";
  }
  return out;
}

std::string unlistedText(const UpgradeReport& r) {
  if (!(r.plan != nullptr) || planOf(r).unlisted.empty()) return "";
  return "\n" + unlistedLine(planOf(r).unlisted) + "\n";
}

// The count is of record numbers, not of the records that hold them: a book with 10 and 12 in its
// list adds two. With none in any book the whole section is left out.
std::string heldTwiceText(const UpgradeReport& r) {
  if (!(r.plan != nullptr)) return "";
  std::string lines;
  size_t count = 0;
  for (const BookPlan& book : planOf(r).books) {
    for (uint32_t number : book.heldTwice) {
      ++count;
      lines += "  book " + quotedText(book.id) + ", record " + std::to_string(number) +
               ": held by more than one record; the live one was read\n";
    }
  }
  return count == 0 ? "" : "\nRecord numbers held twice: " + std::to_string(count) + "\n" + lines;
}

// A dropped name has no new page, so only its old one is given. The return after the switch ends
// the line even for a kind that has no wording here.
std::string changeLine(const std::string& book, const MapChange& change) {
  std::string out = "  book " + quotedText(book) + ": " + quotedText(change.name);
  switch (change.kind) {
    case MapChange::kNameDropped:
      return out + " dropped: no page of that name is left (the map gave page " +
             std::to_string(change.oldId) + ")\n";
    case MapChange::kRepointed:
      return out + " now names page " + std::to_string(change.newId) + " (was page " +
             std::to_string(change.oldId) + ")\n";
    case MapChange::kRepeatedName:
      return out + " was listed more than once; now once, for page " + std::to_string(change.newId) + "\n";
  }
  return out + "\n";
}

// Read past damage, the books the damage list names, and those with a page
// a NUL cuts short, are never written: their maps are repaired in the new
// library only.
std::set<std::string> booksNotWritten(const UpgradeReport& r) {
  // Without salvage the set stays empty, and repairsText then counts every repair it lists as made
  // in the 2.0 data.
  std::set<std::string> books;
  if (!r.salvage) return books;
  for (const ReadDamage& d : r.damage) {
    // A finding about the list of books as a whole may name no book; an empty id is kept out of
    // the set. The kind of finding does not matter: any that names a book keeps its tables from
    // being written.
    if (!d.book.empty()) books.insert(d.book);
  }
  for (const BookPlan& book : planOf(r).books) {
    if (!book.cut.empty()) books.insert(book.id);
  }
  return books;
}

// The map changes of every repaired map that was written, in the order
// they were written: deleted books' maps are repaired too, and listed.
std::string repairsText(const UpgradeReport& r) {
  if (!(r.plan != nullptr)) return "";
  const std::set<std::string> notWritten = booksNotWritten(r);
  std::string lines;
  std::string linesInLibrary;
  size_t count = 0;
  size_t countInLibrary = 0;
  for (const PageMapRepair& repair : planOf(r).repairs) {
    // The repairs stand in the order they are written, so the first one not made ends the list.
    // With repairs for A, B and C and a stop at B, only A's changes are listed and counted.
    if (!r.repairStoppedAt.empty() && repair.book == r.repairStoppedAt) break;
    // The changes are worked out from the repair's own old and new map, so a deleted book's repair
    // is described in the same way as any other.
    const std::vector<MapChange> changes = mapChanges(repair.oldMap, repair.map);
    const bool written = notWritten.count(repair.book) == 0;
    // Text and count must go to the same side: the reference picks the text here, and the sum
    // after the loop picks its counter by the same flag.
    std::string& into = written ? lines : linesInLibrary;
    for (const MapChange& change : changes) into += changeLine(repair.book, change);
    (written ? count : countInLibrary) += changes.size();
  }
  // The count for the 2.0 data is printed even when it is 0, so that the report says outright that
  // nothing was changed there.
  std::string out = "\nPage-map repairs made in the 2.0 data: " + std::to_string(count) + "\n" + lines;
  if (countInLibrary > 0) {
    out +=
        "\nPage-map repairs made in the new library only (the 2.0 files of these books were not "
        "changed): " +
        std::to_string(countInLibrary) + "\n" + linesInLibrary;
  }
  // The copy's end is tested first because repairPutBack has a meaning only without it. What is
  // left for the last branch is a failed write that was not undone, where the tables may hold part
  // of the repair.
  if (!r.repairStoppedAt.empty() && r.repairCutByCopy) {
    out += "  the copy ended before book " + quotedText(r.repairStoppedAt) +
           " was reached; it and the books after it keep their maps\n";
  } else if (!r.repairStoppedAt.empty() && r.repairPutBack) {
    out += "  the repaired map of book " + quotedText(r.repairStoppedAt) +
           " could not be written; its tables were put back from the backup, so it and the books\n"
           "  after it keep their maps\n";
  } else if (!r.repairStoppedAt.empty()) {
    out += "  the repaired map of book " + quotedText(r.repairStoppedAt) +
           " could not be written, and its tables may be damaged; the books after it keep\n"
           "  their maps\n";
  }
  return out;
}

std::string verificationText(const UpgradeReport& r) {
  std::string out = "\nVerification: ";
  // This comes before the look at the code, whose starting value 0 also means a match: a library
  // that was never checked would otherwise read as passed.
  if (!r.verificationRan) return out + "not done (the conversion stopped before the library was complete)\n";
  const Verification& v = r.verification;
  if (r.verificationCode == 0) {
    return out + "passed\n  The library, read back from disk, holds the same " +
           plural(v.books.size(), "book", "books") +
           " as the 2.0 data,\n  with the same properties and page maps, and every page the maps name\n  (" +
           plural(v.pagesCompared, "page", "pages") +
           ") with the same text and sync record as the copy read it.\n  Each of its " +
           plural(v.filesCompared, "file", "files") +
           " holds the bytes that were written, and no other file is there.\n";
  }
  out += "failed";
  if (!v.book.empty()) {
    // A mismatch in the book as a whole carries kNoVerifiedPage and names the book alone;
    // otherwise the page is added, as in "book "b", page 12".
    out += " at " + (v.page == kNoVerifiedPage ? "book " + quotedText(v.book) : pageName(v.book, v.page));
  }
  // The file is joined to a book already named by a comma, and opens the place with "at" when it
  // stands alone.
  if (!v.file.empty()) out += (v.book.empty() ? " at file " : ", file ") + quotedText(v.file);
  return out +
         (v.what.empty() ? " (Error:" + std::to_string(r.verificationCode) + ")\n" : ": " + v.what + "\n");
}

}  // namespace

// Each section after the head begins with its own blank line and gives an empty string when it has
// nothing to say, so a section drops out without leaving a gap. A new section should keep to both.
std::string reportText(const UpgradeReport& r) {
  return std::string(kReportHeading) + "\n\n" + headText(r) + booksText(r) + pagesText(r) + damageText(r) +
         unlistedText(r) + heldTwiceText(r) + repairsText(r) + verificationText(r);
}

uint32_t writeReport(platform::Env& env, const std::string& root30, const std::string& text,
                     const std::string& besideGiven, std::string* why) {
  const std::string path = root30 + "/" + kReportFileName;
  const std::string beside = besideGiven.empty() ? replacementFileName(path) : besideGiven;
  // The line ends are converted before the call, so the read-back is compared with the very bytes
  // that go to disk.
  const std::string bytes = withCrLf(text);
  // The bytes are flushed before the rename, so a crash leaves the old
  // report or the new one whole; the folder itself is not flushed for it.
  // A file beside that this call did not make is neither written nor
  // removed.
  std::string failed;
  switch (replaceFile(env, path, bytes, Durability{.flushBytes = true, .flushFolder = {}, .readBack = true},
                      Beside{.path = beside, .mustBeFree = !besideGiven.empty()})) {
    case ReplaceResult::kOk:
      return 0;
    case ReplaceResult::kBesideTaken:
      failed = shownPath(beside) + " is there already, and this run did not make it";
      break;
    case ReplaceResult::kWriteFailed:
      failed = shownPath(beside) + " could not be written";
      break;
    case ReplaceResult::kRenameFailed:
      failed = shownPath(beside) + " could not be renamed to " + shownPath(path);
      break;
    case ReplaceResult::kFlushFailed:  // not asked for
    case ReplaceResult::kReadFailed:
      failed = shownPath(path) + " could not be read back";
      break;
    case ReplaceResult::kReadDiffers:
      failed = shownPath(path) + " reads back other than written";
      break;
  }
  // All failures share one result code, so this text is the only thing that tells them apart. A
  // caller that passes null gets the code alone.
  if (why != nullptr) *why = failed;
  return fail(UPGRADE_REPORT_FAILED);
}
