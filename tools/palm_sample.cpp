// Palm desktop folders from a text description (see the header).
#include "tools/palm_sample.h"

#include <cstdio>
#include <set>

#include "platform/env.h"
#include "platform/table_engine.h"

namespace palm_sample {

namespace {

// The fields of every 2.0 table, in this order.
constexpr const char* kFieldList = "RECORDNUM,N,10,0;EDITCOUNT,N,7,0;SEDITCOUNT,N,7,0;CONTENTS,B,65500;";

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "ID NAME": a decimal id of 10 or more, a blank, a non-empty name.
bool parsePageHeader(const std::string& rest, int32_t& id, std::string& name) {
  // At most nine digits pass, so the largest id, 999999999, fits int32_t and std::stol cannot
  // overflow. The digit check also refuses signs. Only the first blank separates, so "10 Home
  // Page" gives id 10 and the name "Home Page".
  size_t blank = rest.find(' ');
  if (blank == std::string::npos || blank == 0 || blank > 9) return false;
  std::string digits = rest.substr(0, blank);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  id = static_cast<int32_t>(std::stol(digits));
  name = rest.substr(blank + 1);
  return id >= 10 && !name.empty();
}

// The number has at least five digits, so the lines for 1 to 99999 are equally long: 64
// characters, well within the buffer.
std::string fillerLine(uint32_t n) {
  char line[96];
  std::snprintf(line, sizeof line, "Line %05u: the notes go on, row after row, season after season.", n);
  return line;
}

}  // namespace

// Reads line by line, with user, book and page pointing at the items that the next line adds to.
// On failure, error names the line and out keeps what was read before it.
bool parse(const std::string& description, Sample& out, std::string& error) {
  out = Sample{};
  User* user = nullptr;
  Book* book = nullptr;
  Page* page = nullptr;
  // Ids seen in the current book; another book may use the same ones.
  std::set<int32_t> ids;
  size_t pos = 0;
  int lineNumber = 0;
  auto bad = [&](const std::string& what) {
    error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
  };
  while (pos < description.size()) {
    size_t end = description.find('\n', pos);
    if (end == std::string::npos) end = description.size();
    std::string line = description.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line of page text therefore has to be written as a lone "|", and text starting with
    // '#' needs the "| " prefix.
    if (line.empty() || line[0] == '#') continue;
    if (line == "|" || startsWith(line, "| ")) {
      if (page == nullptr) return bad("page text outside a page");
      if (page->fillTo != 0) return bad("page text after fill");
      page->lines.push_back(line.size() > 2 ? line.substr(2) : "");
    } else if (startsWith(line, "user ")) {
      out.users.push_back(User{line.substr(5), {}});
      // The pointer is taken again after the push_back, and the lower levels are cleared so that a
      // book or page line cannot attach to the previous user.
      user = &out.users.back();
      book = nullptr;
      page = nullptr;
    } else if (startsWith(line, "book ")) {
      if (user == nullptr) return bad("book outside a user");
      std::string rest = line.substr(5);
      size_t blank = rest.find(' ');
      if (blank == std::string::npos || blank == 0) return bad("book needs an id and a title");
      user->books.push_back(Book{rest.substr(0, blank), rest.substr(blank + 1), false, {}});
      book = &user->books.back();
      page = nullptr;
      ids.clear();
    } else if (line == "encrypted") {
      if (book == nullptr) return bad("encrypted outside a book");
      book->encrypted = true;
    } else if (startsWith(line, "page ") || startsWith(line, "unmapped-page ")) {
      if (book == nullptr) return bad("page outside a book");
      bool mapped = startsWith(line, "page ");
      Page next;
      next.mapped = mapped;
      if (!parsePageHeader(line.substr(mapped ? 5 : 14), next.id, next.name)) {
        return bad("page needs an id of 10 or more and a name");
      }
      // Mapped and unmapped pages share one set of ids, because write() uses the id as the record
      // number in the book's table.
      if (!ids.insert(next.id).second) return bad("page id " + std::to_string(next.id) + " repeated");
      book->pages.push_back(next);
      page = &book->pages.back();
    } else if (startsWith(line, "fill ")) {
      if (page == nullptr) return bad("fill outside a page");
      std::string digits = line.substr(5);
      if (digits.empty() || digits.size() > 5 ||
          digits.find_first_not_of("0123456789") != std::string::npos) {
        return bad("fill needs a byte count below 100000");
      }
      page->fillTo = static_cast<uint32_t>(std::stoul(digits));
      // storedPageText already applies fillTo here: it returns exactly fillTo bytes, or the longer
      // unfilled text. For a page "Home" without lines, 10 passes and 3 is refused. As names are
      // not empty, 0 is refused too, which leaves fillTo == 0 free to mean "no fill".
      if (page->fillTo < storedPageText(*page).size()) {
        page->fillTo = 0;
        return bad("fill shorter than the page text");
      }
    } else {
      return bad("unknown item '" + line + "'");
    }
  }
  return true;
}

// The name is the first line, and each further line brings its own LF in front, so the text has no
// LF at its end unless the last line is empty or a fill is cut there.
std::string storedPageText(const Page& page) {
  std::string text = page.name;
  for (const std::string& line : page.lines) text += "\n" + line;
  if (page.fillTo > text.size()) {
    for (uint32_t n = 1; text.size() < page.fillTo; ++n) text += "\n" + fillerLine(n);
    // The loop overshoots by up to a line; the cut makes the size exact. "Home" filled to 10
    // becomes "Home", an LF and "Line ".
    text.resize(page.fillTo);
  }
  return text;
}

// A name line and an id line for each mapped page, in description order. An unmapped page still
// gets its record in write(), but no entry here.
std::string storedPageMap(const Book& book) {
  std::string map;
  for (const Page& page : book.pages) {
    if (page.mapped) map += page.name + "\n" + std::to_string(page.id) + "\n";
  }
  return map;
}

// Eleven lines: the title, four empty ones, five zeros and the encrypted flag.
std::string storedIntrinsicProperties(const Book& book) {
  return book.title + "\n\n\n\n\n0\n0\n0\n0\n0\n" + (book.encrypted ? "1" : "0") + "\n";
}

std::string storedBookList(const User& user) {
  std::string list;
  for (const Book& book : user.books) list += book.id + "\n";
  return list;
}

namespace {

// Makes each missing folder from the top down: for "out/ann/tessary" it tries "out", "out/ann",
// then the whole path. Starting at 1 keeps a leading separator from giving an empty prefix.
uint32_t makeFolders(platform::Env& env, const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !platform::isSeparator(path[i])) continue;
    std::string prefix = path.substr(0, i);
    if (env.pathKind(prefix) == platform::EntryKind::kFolder) continue;
    if (env.makeFolder(prefix) != platform::OsResult::kOk) return 1;
  }
  return 0;
}

// One table with the records given as (record number, text).
uint32_t writeTable(platform::TableEngine& engine, const std::string& path,
                    const std::vector<std::pair<uint32_t, std::string>>& records) {
  platform::TableHandle table = 0;
  uint32_t rc = engine.createTable(path, kFieldList, table);
  if (rc != 0) return rc;
  for (const auto& [number, text] : records) {
    if ((rc = engine.appendRecord(table)) != 0 || (rc = engine.setNumeric(table, "RECORDNUM", number)) != 0 ||
        (rc = engine.setNumeric(table, "EDITCOUNT", 1)) != 0 ||
        (rc = engine.setNumeric(table, "SEDITCOUNT", 0)) != 0 ||
        (rc = engine.writeMemo(table, "CONTENTS", text)) != 0) {
      (void)engine.closeTable(table);  // the failure returned is the write's
      return rc;
    }
  }
  // The table is closed even when the flush fails, and the flush's code is then the one returned.
  rc = engine.flush();
  uint32_t closed = engine.closeTable(table);
  return rc != 0 ? rc : closed;
}

}  // namespace

// Server mode and table kind are set before the first table is created. The first failure ends the
// run, leaving the folders and tables written so far in place.
uint32_t write(platform::Env& env, platform::TableEngine& engine, const Sample& sample,
               const std::string& palmFolder) {
  uint32_t rc = engine.setServerMode(1);
  if (rc == 0) rc = engine.setTableKind(1);
  if (rc != 0) return rc;
  for (const User& user : sample.users) {
    const std::string folder = palmFolder + "/" + user.name + "/tessary";
    if (makeFolders(env, folder) != 0) return 1;
    if ((rc = writeTable(engine, folder + "/Contents.dbf", {{1, storedBookList(user)}})) != 0) return rc;
    for (const Book& book : user.books) {
      // Becomes one more than the highest page id, mapped or not, and at least 10: pages 10, 14
      // and 12 give 15. Numbers below 10 are left to the book's own records.
      int32_t next = 10;
      std::vector<std::pair<uint32_t, std::string>> records = {
          {1, storedPageMap(book)}, {2, storedIntrinsicProperties(book)}, {4, ""}, {5, ""}, {6, ""}};
      for (const Page& page : book.pages) {
        records.emplace_back(static_cast<uint32_t>(page.id), storedPageText(page));
        if (page.id >= next) next = page.id + 1;
      }
      // The value is known only after the loop, so record 7 is inserted behind the five fixed
      // records and ahead of the pages. Changing the number of fixed records means changing this
      // offset.
      records.insert(records.begin() + 5, {7, std::to_string(next)});
      if ((rc = writeTable(engine, folder + "/" + book.id + ".dbf", records)) != 0) return rc;
    }
  }
  return 0;
}

}  // namespace palm_sample
