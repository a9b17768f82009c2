// The words of a failure's place (see failure.h).
#include "app/failure.h"

#include <vector>

#include "app/text_forms.h"

// Joins the known parts of a failure's place with commas: book "A", page 3 and what "bad" give "
// (book A, page 3: bad)", while a what without book or file gives an empty string.
std::string placeOf(const Failure& failure) {
  std::vector<std::string> parts;
  if (!failure.book.empty()) parts.push_back("book " + failure.book);
  if (!failure.book.empty() && failure.page != kNoPage)
    parts.push_back("page " + std::to_string(failure.page));
  if (!failure.file.empty()) parts.push_back("file " + shownPath(failure.file));
  if (parts.empty()) return std::string();
  std::string place = " (" + parts[0];
  for (size_t i = 1; i < parts.size(); ++i) place += ", " + parts[i];
  if (!failure.what.empty()) place += ": " + failure.what;
  return place + ")";
}
