// Where and why a step of the upgrade failed: one type for the plan, the
// checks and repairs, the verification, the install and the survey, and one
// function that puts its place into words for a message. Codes are those of
// platform/result_codes.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result_codes.h"
#include "wiki/datasource_new/core_types.h"

// No page: the failure was not at a page.
constexpr PageId kNoPage = -1;

// code: what failed (0: nothing did). book and page: where in the 2.0 data
// or the library (empty / kNoPage when not at one). file: the file or folder
// it concerns, as a path (of the library's files relative to the library
// folder, "/" between the parts; empty when none is known). what: in a few
// words, what was wrong there (empty when the code says it all).
struct Failure {
  uint32_t code = 0;
  std::string book;
  PageId page = kNoPage;
  std::string file;
  std::string what;

  // A failure at a book (and a page of it) of the data.
  static Failure atBook(uint32_t code, const std::string& book, PageId page = kNoPage) {
    Failure f;
    f.code = code;
    f.book = book;
    f.page = page;
    return f;
  }
  // A failure at a file or folder, what saying what was wrong there.
  static Failure atFile(uint32_t code, const std::string& file, const std::string& what = std::string()) {
    Failure f;
    f.code = code;
    f.file = file;
    f.what = what;
    return f;
  }
};

// The place of a failure as a message gives it after its path:
// " (book X, page N, file F: what)", each part there when known (a page
// only with its book, the file in the system's own form), ": what" only
// with a place; "" when there is no place.
std::string placeOf(const Failure& failure);
