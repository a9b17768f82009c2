// The summary of a finished pass (see conversion_summary.h).
#include "app/conversion_summary.h"

#include <utility>

#include "app/text_forms.h"

// Turns the damage met while reading into four counts, and a finished pass into one line of text.
// countDamage adds to the counts without resetting them, so running it twice over one list doubles
// them. summaryLine only reads them, so damage must be counted before the line is built.
void countDamage(const std::vector<ReadDamage>& damage, ConversionSummary& summary) {
  for (const ReadDamage& d : damage) {
    const bool page = d.record >= RECORD_FIRST_PAGE;
    switch (d.kind) {
      case ReadDamage::kRecordCut:
        ++(page ? summary.pagesCut : summary.booksCut);
        break;
      case ReadDamage::kRecordLost:
        // A lost record numbered below RECORD_FIRST_PAGE is not a page, so its book counts as read
        // in part, not as lost.
        ++(page ? summary.pagesLost : summary.booksCut);
        break;
      case ReadDamage::kBookCut:
        ++summary.booksCut;
        break;
      case ReadDamage::kBookLost:
        ++summary.booksLost;
        break;
      case ReadDamage::kListLost:  // the books were found all the same
      case ReadDamage::kBookUnlisted:
      case ReadDamage::kBookUnwritable:
        break;
    }
  }
}

std::string summaryLine(const ConversionSummary& summary) {
  // Folders are shown with one kind of separator, which every platform
  // accepts, so that they can be copied into a file browser or a shell.
  std::string line = "Converted " + plural(summary.books, "book", "books") + ", " +
                     plural(summary.pages, "page", "pages") + " (" + plural(summary.bytes, "byte", "bytes") +
                     ") into " + shownPath(summary.libraryFolder);
  if (summary.verified) line += " and verified them";
  if (!summary.backupFolder.empty()) {
    line += "; the 2.0 tables were backed up in " + shownPath(summary.backupFolder);
  }
  std::string damage;
  // The two page counts must stay first: the loop below picks "page" or "book" by i < 2. With
  // pagesCut 2 and booksLost 1 it gives "2 pages cut short, 1 book left out".
  const std::pair<uint32_t, const char*> counts[] = {
      {summary.pagesCut, " cut short"},
      {summary.pagesLost, " left out"},
      {summary.booksCut, " read in part"},
      {summary.booksLost, " left out"},
  };
  for (size_t i = 0; i < 4; ++i) {
    if (counts[i].first == 0) continue;
    damage += (damage.empty() ? "" : ", ") +
              plural(counts[i].first, i < 2 ? "page" : "book", i < 2 ? "pages" : "books") + counts[i].second;
  }
  if (!damage.empty()) line += "; damaged in the 2.0 data and not converted whole: " + damage;
  if (!summary.reportFile.empty() && summary.reportWritten) {
    line += "; report: " + shownPath(summary.reportFile);
  } else if (!summary.reportFile.empty()) {
    // Without a reportProblem the path stands in, so the message still names the file.
    line += "; the report could not be written: " +
            (summary.reportProblem.empty() ? shownPath(summary.reportFile) : summary.reportProblem);
  }
  for (size_t i = 0; i < summary.kept.size(); ++i) {
    line += (i == 0 ? "; kept: " : ", ") + shownPath(summary.kept[i]);
  }
  return line;
}
