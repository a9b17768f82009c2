// The words of a failure's place (app/failure.h), which every message of the
// upgrade that names a place in the data or the library goes through.
#include "app/failure.h"

#include <gtest/gtest.h>

#include "platform/path_rules.h"

namespace {

TEST(PlaceOf, NamesEachKnownPartInOneParenthesis) {
  Failure inFile;
  inFile.book = "B1";
  inFile.page = 12;
  inFile.file = "locB1/12.txt";
  inFile.what = "its text differs";
  Failure fileOnly;
  fileOnly.file = "notes.txt";
  fileOnly.what = "nobody wrote this file";
  Failure pageWithoutBook;
  pageWithoutBook.page = 3;
  Failure whatWithoutPlace;
  whatWithoutPlace.code = 9112;
  whatWithoutPlace.what = "a file written was not met";
  struct Case {
    const char* what;
    Failure failure;
    std::string place;
  };
  const Case cases[] = {
      {"nothing known", Failure{}, ""},
      {"a book", Failure::atBook(301, "B1"), " (book B1)"},
      {"a page of a book", Failure::atBook(5009, "B1", 12), " (book B1, page 12)"},
      {"page 0 is a page", Failure::atBook(5009, "B1", 0), " (book B1, page 0)"},
      {"book, page, file and what", inFile,
       " (book B1, page 12, file " + platform::paths::shown("locB1/12.txt") + ": its text differs)"},
      {"a file and what", fileOnly, " (file notes.txt: nobody wrote this file)"},
      {"a file, nothing said of it", Failure::atFile(9124, "a/b"),
       " (file " + platform::paths::shown("a/b") + ")"},
      // A page is a place only within its book; words alone are no place.
      {"a page without its book", pageWithoutBook, ""},
      {"what without a place", whatWithoutPlace, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(placeOf(c.failure), c.place) << c.what;
}

TEST(FailureMakers, FillOnlyTheirParts) {
  const Failure atBook = Failure::atBook(404, "B2");
  EXPECT_EQ(atBook.code, 404u);
  EXPECT_EQ(atBook.book, "B2");
  EXPECT_EQ(atBook.page, kNoPage);
  EXPECT_EQ(atBook.file, "");
  const Failure atFile = Failure::atFile(9124, "x", "a link");
  EXPECT_EQ(atFile.code, 9124u);
  EXPECT_EQ(atFile.book, "");
  EXPECT_EQ(atFile.page, kNoPage);
  EXPECT_EQ(atFile.file, "x");
  EXPECT_EQ(atFile.what, "a link");
}

}  // namespace
