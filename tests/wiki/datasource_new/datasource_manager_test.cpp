// DataSourceManager: the rules of addDataSource, ownership of adopted sources,
// and createFileSource over a fresh or an existing library.
#include "wiki/datasource_new/datasource_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/memory_datasource.h"

namespace {

using testing_support::TempFolder;

platform::Env& realEnv() { return platform::Env::system(); }

// Counts its own destruction.
class CountedSource : public MemoryDataSource {
 public:
  // Takes the counter by reference so that the count can still be read after the source is gone.
  // The counter must outlive every source that refers to it.
  explicit CountedSource(int& destroyed) : MemoryDataSource(realEnv(), "", false, 0), destroyed_(destroyed) {}
  ~CountedSource() override { ++destroyed_; }

 private:
  int& destroyed_;
};

// The steps run in order against one manager, since whether a step is accepted depends on the
// entries before it.
TEST(DataSourceManagerTest, AddDataSourceKeepsNamesAndSourcesUniqueAndStopsAt16) {
  DataSourceManager manager(realEnv());
  MemoryDataSource a(realEnv(), "a", false, 0);
  MemoryDataSource b(realEnv(), "b", false, 0);
  struct Step {
    std::string name;
    DataSource* source;
    bool accepted;
  };
  // Five of the eight steps are accepted, which gives the order Library, library, Empty 1, Empty 2
  // and the empty name. An empty name is allowed, but it is unique like any other. Null sources
  // are exempt from the uniqueness rule for sources, not from the one for names.
  const std::vector<Step> steps = {
      {"Library", &a, true},      {"Library", &b, false},      // name taken
      {"library", &b, true},                                   // names compare byte for byte
      {"Other", &a, false},                                    // source listed already
      {"Empty 1", nullptr, true}, {"Empty 2", nullptr, true},  // entries without a source may repeat
      {"", nullptr, true},        {"", nullptr, false},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.accepted, manager.addDataSource(step.name, step.source)) << "\"" << step.name << "\"";
  }
  ASSERT_EQ(5u, manager.count());
  EXPECT_EQ("Library", manager.nameAt(0));
  EXPECT_EQ(&a, manager.sourceAt(0));
  EXPECT_EQ("library", manager.nameAt(1));
  EXPECT_EQ(&b, manager.sourceAt(1));
  EXPECT_EQ(nullptr, manager.sourceAt(3));

  // Adds entries 5 to 15, eleven of them, which brings the five from above to the limit of 16.
  for (int i = 5; i < 16; ++i) ASSERT_TRUE(manager.addDataSource("Name " + std::to_string(i), nullptr)) << i;
  // The name is new and the source null, so nothing but the limit can refuse this entry.
  EXPECT_FALSE(manager.addDataSource("The seventeenth", nullptr));
  EXPECT_EQ(16u, manager.count());
}

TEST(DataSourceManagerTest, AdoptedSourcesDieWithTheManagerAndRefusedOnesAtOnce) {
  int destroyed = 0;
  // Declared after the counter and outside the block: it outlives the manager, and the counter is
  // still there when it is destroyed itself.
  CountedSource caller(destroyed);
  {
    DataSourceManager manager(realEnv());
    ASSERT_TRUE(manager.addDataSource("Caller's", &caller));
    EXPECT_TRUE(manager.adoptDataSource("Adopted", std::make_unique<CountedSource>(destroyed)));
    // The name is taken. The source was moved into the call, so a refusal must destroy it; the
    // caller has nothing left to free.
    EXPECT_FALSE(manager.adoptDataSource("Adopted", std::make_unique<CountedSource>(destroyed)));
    EXPECT_EQ(1, destroyed) << "the refused source goes at once";
    EXPECT_TRUE(manager.adoptDataSource("Nothing", nullptr));
    EXPECT_EQ(3u, manager.count());
  }
  // One for the refused source and one for the adopted one. A count of 3 would mean that the
  // manager had also destroyed the source that was merely added.
  EXPECT_EQ(2, destroyed) << "the adopted source goes with the manager, the caller's stays";
}

TEST(DataSourceManagerTest, CreateFileSourceMakesAnEmptyDeferredLibraryNamedAfterTheEntry) {
  TempFolder temp;
  DataSourceManager manager(realEnv());
  // createFileSource joins this folder and the entry name, so "Lib" ends up in the same place as
  // the old library made below.
  manager.setFolder(temp.path());
  {
    // Whatever was stored there before is gone afterwards.
    std::unique_ptr<DataSource> old =
        DataSourceFactory(realEnv(), true)
            .create(DATASOURCE_TYPE_FILE_DEFERRED, temp / "Lib", 0, kUnusedFirstText, kSecondFlagOff);
    ASSERT_NE(nullptr, old);
    ASSERT_EQ(0u, old->addBook("Old book"));
  }
  std::unique_ptr<DataSource> made;
  ASSERT_EQ(0u, manager.createFileSource("Lib", made));
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(0u, manager.count()) << "not added to the list";
  int32_t type = -1;
  ASSERT_EQ(0u, made->getIntProperty(IP_TYPE, type));
  EXPECT_EQ(DATASOURCE_TYPE_FILE_DEFERRED, type);
  // Starts at 99 so that the 0 expected below must have been written by numBooks.
  uint32_t books = 99;
  ASSERT_EQ(0u, made->numBooks(books));
  EXPECT_EQ(0u, books);
  std::string guid;
  ASSERT_EQ(0u, made->getStringProperty(SP_GUID, guid));
  EXPECT_EQ("Lib", guid);
  EXPECT_EQ(platform::EntryKind::kMissing, realEnv().pathKind(temp / "Lib/locOld book"));
  // The bytes on disk hold the version line and then the entry name as the library's guid, each
  // ended by CRLF.
  EXPECT_EQ(std::string("3.0\r\nLib\r\n"), testing_support::readFileBytes(temp / "Lib/Library.txt"));
}

TEST(DataSourceManagerTest, CreateFileSourceFailsWhenNoSourceCanBeMade) {
  TempFolder temp;
  // The manager's folder is an ordinary file, so no library folder can be made beneath it.
  testing_support::writeFileBytes(temp / "file", "not a folder");
  DataSourceManager manager(realEnv());
  manager.setFolder(temp / "file");
  std::unique_ptr<DataSource> made;
  setLastErrorCode(0);
  // The caller gets the manager's own code, and the last error holds the same one, not the storage
  // failure that lay behind it.
  EXPECT_EQ(uint32_t{RC_FACTORY_GAVE_NO_SOURCE}, manager.createFileSource("Lib", made));
  EXPECT_EQ(uint32_t{RC_FACTORY_GAVE_NO_SOURCE}, lastErrorCode());
  EXPECT_EQ(nullptr, made);
}

}  // namespace
