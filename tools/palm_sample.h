// Palm desktop folders with 2.0 notebook data, made from a short text
// description: the sample data in samples/ and the 2.0 data of the upgrade
// tests. The tables are written with the project's table engine, in the
// layout the 2.0 store reads (see the description format below).
//
// Description format (one item per line; "#" starts a comment line; blank
// lines are ignored outside page texts):
//   user NAME             a Palm user: the folder NAME/tessary
//   book ID TITLE         a book of the current user: ID.dbf and ID.dbt;
//                         TITLE is the first text of its intrinsic properties
//   encrypted             the current book's sixth integer property is 1
//   page ID NAME          a page listed in the book's page map
//   unmapped-page ID NAME a page record the page map does not list
//   | TEXT                a line of the current page's text ("|" alone: an
//                         empty line)
//   fill BYTES            lengthens the current page's stored text to exactly
//                         BYTES bytes with numbered filler lines
//
// What is stored (records of the 2.0 tables, CONTENTS memo field):
//   Contents.dbf record 1   the book ids, each followed by LF
//   book record 1           the page map: NAME LF ID LF per listed page
//   book record 2           TITLE, four empty lines, then 0 0 0 0 0 and the
//                           encrypted flag, one per line, each ended by LF
//   book records 4, 5, 6    empty
//   book record 7           the next page id: the highest page id + 1 (10 at least)
//   book record ID          NAME, then LF and the page text when it has lines
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"

namespace platform {
class TableEngine;
}  // namespace platform

namespace palm_sample {

struct Page {
  int32_t id = 0;
  std::string name;
  std::vector<std::string> lines;  // the text after the name line
  uint32_t fillTo = 0;             // 0: no filler
  bool mapped = true;
};

struct Book {
  std::string id;
  std::string title;
  bool encrypted = false;
  std::vector<Page> pages;
};

struct User {
  std::string name;
  std::vector<Book> books;
};

struct Sample {
  std::vector<User> users;
};

// Reads a description; false with error holding "line N: what" when it does
// not parse (unknown item, an item outside its user/book/page, a bad or
// repeated page id, a fill shorter than the text).
bool parse(const std::string& description, Sample& out, std::string& error);

// The record texts as stored (see the format above).
std::string storedPageText(const Page& page);
std::string storedPageMap(const Book& book);
std::string storedIntrinsicProperties(const Book& book);
std::string storedBookList(const User& user);

// Writes every user's folder palmFolder/NAME/tessary with its tables
// (folders made as needed, existing tables replaced). 0 or the failing
// engine code; 1 when a folder cannot be made.
uint32_t write(platform::Env& env, platform::TableEngine& engine, const Sample& sample,
               const std::string& palmFolder);

// An Env with the clock stopped at 2004-06-01 12:00:00, so that the same
// description always gives the same bytes (the tables carry a date).
class FixedClockEnv : public platform::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  int64_t nowSeconds() override { return 1086091200; }
  platform::LocalTime localTime() override { return {2004, 6, 1, 12, 0, 0}; }
};

}  // namespace palm_sample
