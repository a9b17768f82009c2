// The 2.0 tables as an independent reader sees them: every record dumped
// with the XBase reader (tests/fixtures/tessary20/dump_tables.pl), for tests
// that check what a store wrote. Needs perl with XBase; tests that use it are
// labelled "tools".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/core_types.h"

namespace testing_support {

// One dumped record: file, position, deleted, RECORDNUM, EDITCOUNT, SEDITCOUNT, contents (hex).
struct Dumped {
  std::string file;
  int position;
  int deleted;
  std::string number, edits, synced, contents;
  bool operator==(const Dumped&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Dumped& d) {
  return out << d.file << " #" << d.position << " del=" << d.deleted << " n=" << d.number << " e=" << d.edits
             << " s=" << d.synced << " " << d.contents.substr(0, 64);
}

inline std::vector<Dumped> dump(const std::string& folder) {
  const std::string command = "perl '" + fixturePath("tessary20/dump_tables.pl") + "' '" + folder + "' 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << output;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  std::vector<Dumped> records;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Dumped d{};
    fields >> d.file >> d.position >> d.deleted >> d.number >> d.edits >> d.synced;
    fields >> d.contents;  // absent for an empty memo
    records.push_back(d);
  }
  return records;
}

inline std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string storedBookRecord(const BookSyncRecord& words) {
  std::string text;
  for (uint32_t w : words) {
    char field[16];
    std::snprintf(field, sizeof field, "%8x", w);
    text += field;
  }
  return text + std::string(159, ' ') + "0";
}

}  // namespace testing_support
