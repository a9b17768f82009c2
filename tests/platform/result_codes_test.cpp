// The table of result codes (platform/result_codes.h) and the page that tells
// a person what each code means and what to do (docs/result-codes.md): every
// code a person can meet has its row there, and the page lists no other.
#include "platform/result_codes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// The rows of the page's table: "| value | `NAME` | ..." by value.
std::map<uint32_t, std::string> documentedCodes() {
  std::ifstream in(TESSARY_RESULT_CODES_DOC);
  EXPECT_TRUE(in.good()) << TESSARY_RESULT_CODES_DOC;
  std::map<uint32_t, std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line[0] != '|' || line[2] < '0' || line[2] > '9') continue;
    std::istringstream cells(line.substr(1));
    std::string value, name;
    std::getline(cells, value, '|');
    std::getline(cells, name, '|');
    const size_t open = name.find('`'), close = name.rfind('`');
    rows[static_cast<uint32_t>(std::stoul(value))] =
        open < close ? name.substr(open + 1, close - open - 1) : name;
  }
  return rows;
}

TEST(ResultCodes, EveryCodeAPersonCanMeetIsDocumentedUnderItsName) {
  const std::map<uint32_t, std::string> documented = documentedCodes();
  for (const ResultCodeInfo& code : kResultCodes) {
    if (code.shown != ResultCodeInfo::kShown) continue;
    const auto row = documented.find(code.value);
    ASSERT_NE(row, documented.end()) << code.name << " (" << code.value << ") is missing from the page";
    EXPECT_EQ(row->second, code.name) << code.value;
  }
}

TEST(ResultCodes, ThePageListsOnlyCodesAPersonCanMeet) {
  for (const auto& [value, name] : documentedCodes()) {
    const ResultCodeInfo* code = resultCodeInfo(value);
    ASSERT_NE(code, nullptr) << value << " " << name << " is no code";
    EXPECT_EQ(code->shown, ResultCodeInfo::kShown) << name;
  }
}

TEST(ResultCodes, EachValueNamesOneCodeWithAMeaning) {
  std::set<uint32_t> seen;
  for (const ResultCodeInfo& code : kResultCodes) {
    EXPECT_NE(std::string(code.meaning), "") << code.name;
    // Success is 0 in both lists: the data sources' and the table engine's.
    if (code.value == 0) continue;
    EXPECT_TRUE(seen.insert(code.value).second) << code.value << " is given twice";
  }
}

TEST(ResultCodes, LookUpFindsTheRowOfACode) {
  ASSERT_NE(resultCodeInfo(UPGRADE_REPAIR_MISMATCH), nullptr);
  EXPECT_STREQ(resultCodeInfo(UPGRADE_REPAIR_MISMATCH)->name, "UPGRADE_REPAIR_MISMATCH");
  EXPECT_STREQ(resultCodeInfo(platform::ENGINE_CORRUPT_MEMO)->name, "ENGINE_CORRUPT_MEMO");
  EXPECT_EQ(resultCodeInfo(MERGE_STOPPED)->shown, ResultCodeInfo::kInternal);
  EXPECT_EQ(resultCodeInfo(9999), nullptr);
}

}  // namespace
