// Palm desktop folders from descriptions: the description reader, the record
// texts it stores, and that the checked-in samples/palm is exactly what
// samples/palm-desktop.txt describes.
#include "tools/palm_sample.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/table_engine.h"
#include "tests/support/temp_folder.h"

namespace {

using palm_sample::Sample;

// Checks the sample maker in three stages: malformed descriptions must be turned down with an
// error naming the line, a small good one must give exact record texts, and the full one must
// reproduce the checked-in folder byte for byte. The last test follows the whole path, from
// description through parse() and a table engine to files in a temporary folder, and compares both
// folders as maps from relative path to content.
TEST(PalmSampleDescription, ReportsWhatDoesNotParseWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"book b1 Title\n", "line 1: book outside a user"},
      {"user U\npage 10 Home\n", "line 2: page outside a book"},
      {"# c\n| text\n", "line 2: page text outside a page"},
      {"user U\nencrypted\n", "line 2: encrypted outside a book"},
      {"user U\nbook b1\n", "line 2: book needs an id and a title"},
      {"user U\nbook b1 T\npage 9 Low\n", "line 3: page needs an id of 10 or more and a name"},
      {"user U\nbook b1 T\npage 10\n", "line 3: page needs an id of 10 or more and a name"},
      {"user U\nbook b1 T\npage 1x Home\n", "line 3: page needs an id of 10 or more and a name"},
      {"user U\nbook b1 T\npage 10 A\nunmapped-page 10 B\n", "line 4: page id 10 repeated"},
      {"user U\nbook b1 T\npage 10 Home\nfill 3\n", "line 4: fill shorter than the page text"},
      {"user U\nbook b1 T\npage 10 Home\nfill 100\n| more\n", "line 5: page text after fill"},
      {"user U\nbook b1 T\npage 10 Home\nfill 999999\n", "line 4: fill needs a byte count below 100000"},
      {"user U\nbooks\n", "line 2: unknown item 'books'"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so an error text left by one cannot satisfy the next.
    Sample sample;
    std::string error;
    EXPECT_FALSE(palm_sample::parse(c.text, sample, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(PalmSampleDescription, StoresTheRecordTextsOfThe20Tables) {
  // One description mixes a comment, a CR LF line end, a bare bar, an unmapped page between mapped
  // ones and a fill, so the checks below cover them together.
  const char* text =
      "# comment\n"
      "user Ann Lee\r\n"
      "book ty-pcBook7 My Book\n"
      "encrypted\n"
      "page 10 Home\n"
      "| first line\n"
      "|\n"
      "| third\n"
      "unmapped-page 12 Loose\n"
      "page 11 Empty\n"
      "page 13 Big\n"
      "fill 40\n"
      "book b2 Other\n";
  Sample sample;
  std::string error;
  ASSERT_TRUE(palm_sample::parse(text, sample, error)) << error;
  ASSERT_EQ(sample.users.size(), 1u);
  const palm_sample::User& user = sample.users[0];
  EXPECT_EQ(user.name, "Ann Lee");
  EXPECT_EQ(palm_sample::storedBookList(user), "ty-pcBook7\nb2\n");
  ASSERT_EQ(user.books.size(), 2u);
  const palm_sample::Book& book = user.books[0];
  // Each mapped page gives its name and then its id, in description order. Loose (12) is left out,
  // though it still counts among the four pages of the book.
  EXPECT_EQ(palm_sample::storedPageMap(book), "Home\n10\nEmpty\n11\nBig\n13\n");
  // The last of the eleven lines is 1 for the encrypted book and 0 for the other one.
  EXPECT_EQ(palm_sample::storedIntrinsicProperties(book), "My Book\n\n\n\n\n0\n0\n0\n0\n0\n1\n");
  EXPECT_EQ(palm_sample::storedIntrinsicProperties(user.books[1]), "Other\n\n\n\n\n0\n0\n0\n0\n0\n0\n");
  ASSERT_EQ(book.pages.size(), 4u);
  // The page name is the first line, the bare bar becomes the empty line, and no line end follows
  // the last line.
  EXPECT_EQ(palm_sample::storedPageText(book.pages[0]), "Home\nfirst line\n\nthird");
  EXPECT_EQ(palm_sample::storedPageText(book.pages[1]), "Loose");
  EXPECT_FALSE(book.pages[1].mapped);
  EXPECT_EQ(palm_sample::storedPageText(book.pages[2]), "Empty");
  std::string big = palm_sample::storedPageText(book.pages[3]);
  // The fill counts the whole stored text, name included: 4 bytes of "Big" with its line end and
  // 36 of the filler line make 40.
  EXPECT_EQ(
      big,
      std::string("Big\nLine 00001: the notes go on, row after row, season after season.").substr(0, 40));
}

// Every regular file under a folder, by its path relative to the folder.
std::map<std::string, std::string> filesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // generic_string() puts forward slashes between folders on Windows too, which the literal
    // paths looked up in the test below rely on.
    files[std::filesystem::relative(entry.path(), root).generic_string()] =
        testing_support::readFileBytes(entry.path().string());
  }
  return files;
}

TEST(PalmSampleFolder, CheckedInSamplesAreWhatTheDescriptionMakes) {
  palm_sample::FixedClockEnv env(platform::Env::system());
  std::string description =
      testing_support::readFileBytes(std::string(TESSARY_SAMPLES) + "/palm-desktop.txt");
  Sample sample;
  std::string error;
  ASSERT_TRUE(palm_sample::parse(description, sample, error)) << error;
  testing_support::TempFolder out;
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(env);
  ASSERT_EQ(palm_sample::write(env, *engine, sample, out.path()), 0u);

  std::map<std::string, std::string> made = filesUnder(out.path());
  std::map<std::string, std::string> checkedIn = filesUnder(std::string(TESSARY_SAMPLES) + "/palm");
  // Equal counts, with every made path found among the checked-in ones, mean the same set of
  // paths. Without this check an extra checked-in file would go unnoticed.
  ASSERT_EQ(made.size(), checkedIn.size());
  for (const auto& [path, bytes] : made) {
    // Checked before checkedIn[path] below, which would insert an empty entry for a path that is
    // not there.
    ASSERT_EQ(checkedIn.count(path), 1u) << path;
    // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
    EXPECT_TRUE(checkedIn[path] == bytes)
        << path << " differs: run make-palm-sample samples/palm-desktop.txt samples/palm";
  }
  // Two users with their library tables and one table with memo per book.
  EXPECT_EQ(made.count("Alice Baker/tessary/Contents.dbf"), 1u);
  EXPECT_EQ(made.count("Alice Baker/tessary/ty-pcBook2.dbt"), 1u);
  EXPECT_EQ(made.count("Bob Smith/tessary/ty-pcBook3.dbf"), 1u);
}

}  // namespace
