// Putting a book's tables back from a backup: the book's table and memo
// file come back byte for byte and nothing is left beside them; other
// books' tables, a link in a table's place and a backup without the book
// are left alone with their codes.
#include "app/table_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/env.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::readFileBytes;
using testing_support::TempFolder;
using testing_support::writeFileBytes;

class RestoreBookTables : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder20_);
    writeFileBytes(folder20_ + "/Book1.dbf", "table one");
    writeFileBytes(folder20_ + "/Book1.DBT", "memo one");
    writeFileBytes(folder20_ + "/Book2.dbf", "table two");
    ASSERT_EQ(backUpTables(platform::Env::system(), folder20_, backup_), 0u);
  }
  TempFolder temp_;
  const std::string folder20_ = temp_ / "tessary";
  std::string backup_;
};

TEST_F(RestoreBookTables, TheBooksTablesComeBackByteForByte) {
  writeFileBytes(folder20_ + "/Book1.dbf", "damaged");
  writeFileBytes(folder20_ + "/Book1.DBT", "damaged memo");
  writeFileBytes(folder20_ + "/Book2.dbf", "changed on purpose");
  EXPECT_EQ(restoreBookTables(platform::Env::system(), folder20_, backup_, "book1"), 0u);
  EXPECT_EQ(readFileBytes(folder20_ + "/Book1.dbf"), "table one");
  EXPECT_EQ(readFileBytes(folder20_ + "/Book1.DBT"), "memo one");
  EXPECT_EQ(readFileBytes(folder20_ + "/Book2.dbf"), "changed on purpose");
  for (const auto& entry : std::filesystem::directory_iterator(folder20_)) {
    EXPECT_EQ(entry.path().filename().string().find(".restoring"), std::string::npos);
  }
}

TEST_F(RestoreBookTables, ABookTheBackupDoesNotHoldIsRefused) {
  EXPECT_EQ(restoreBookTables(platform::Env::system(), folder20_, backup_, "Book3"),
            uint32_t{BACKUP_LIST_FAILED});
  EXPECT_EQ(restoreBookTables(platform::Env::system(), folder20_, backup_, "Book"),
            uint32_t{BACKUP_LIST_FAILED});
}

TEST_F(RestoreBookTables, ALinkInATablesPlaceIsNotReplaced) {
  SKIP_WITHOUT_SYMBOLIC_LINKS();
  writeFileBytes(temp_ / "victim", "precious");
  std::filesystem::remove(folder20_ + "/Book1.DBT");
  std::filesystem::create_symlink(temp_ / "victim", folder20_ + "/Book1.DBT");
  EXPECT_EQ(restoreBookTables(platform::Env::system(), folder20_, backup_, "Book1"),
            uint32_t{BACKUP_WRITE_FAILED});
  EXPECT_EQ(readFileBytes(temp_ / "victim"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(folder20_ + "/Book1.DBT"));
}

}  // namespace
