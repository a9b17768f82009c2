// What a finished pass converted and the summary line that says so; the
// counts come from the check of the library, the damage from the 2.0 store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wiki/datasource_new/datasource.h"

// What a successful pass put into the new library (its live books and their
// live pages; bytes are the page texts' bytes).
struct ConversionSummary {
  uint32_t books = 0;
  uint32_t pages = 0;
  uint64_t bytes = 0;
  std::string libraryFolder;
  std::string backupFolder;  // empty when no backup was made
  bool verified = false;     // the library was read back and matches the 2.0 data
  std::string reportFile;    // empty when no report was to be written
  bool reportWritten = false;
  // What damage kept from being converted whole (with salvage).
  uint32_t pagesCut = 0;
  uint32_t pagesLost = 0;
  uint32_t booksCut = 0;
  uint32_t booksLost = 0;
  std::vector<std::string> kept;  // what the working folders' recovery left in place
  std::string reportProblem;      // without reportWritten: the file and what failed
};
// "Converted 2 books, 7 pages (1234 bytes) into <library folder>", then
// " and verified them" when verified; "; the 2.0 tables were backed up in
// <folder>" when a backup was made; "; report: <file>" when the report was
// written, "; the report could not be written: <file and what failed>"
// when it was not;
// "; damage kept N pages/books from being converted whole: a cut short, b
// left out ..." (only counts above 0) when damage was read past;
// "; kept: <path>, <path>" when something was left in place;
// folders in the system's own form (platform::paths::shown).
std::string summaryLine(const ConversionSummary& summary);

// The pages and books damage kept from being converted whole, added to
// summary's counts. A book's page map or properties read in part count as
// the book cut short.
void countDamage(const std::vector<ReadDamage>& damage, ConversionSummary& summary);
