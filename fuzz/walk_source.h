// What the store targets do with a data source opened over fuzzed files:
// read everything it offers, the way the upgrade and the merge engine do, and
// change a few things through both of its sides.
#pragma once

#include <cstdint>
#include <string>

#include "wiki/datasource_new/core_types.h"

class DataSource;

namespace fuzz {

// Reads every book and page (with bounds on the counts), the property texts
// (and parses the intrinsic ones as the encryption check does), the page
// maps (entry by entry), the sync records; runs the page-map repair plan and
// the duplicate-stamp search. Checks that getPageText gives a prefix of
// getPage.
void walkSource(DataSource& source);

// A page added by editSource, to look for after a reload.
struct AddedPage {
  std::string book;
  PageId page = -1;
  std::string text;
};

// Adds a book and a page, edits the first books (a new page with a known
// text, a deleted page, a rebuilt page map, property texts, the book record),
// repairs every page map, marks the books new, commits and writes pending
// files. True when every step answered 0; added then names a page set to
// that text (book empty when none was added); a store that keeps texts as
// given (the 3.0 one) must show it so after a reload.
bool editSource(DataSource& source, uint8_t seed, AddedPage& added);

}  // namespace fuzz
