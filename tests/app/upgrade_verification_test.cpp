// The check of a converted library against its source: a library copied
// from a small memory store through the RecordingSource matches; each kind
// of difference made in it afterwards (or in what the copy noted) is found,
// with its book, page and words; a library that cannot be read passes its
// code up; the counts are those of the library's live books and pages.
#include "app/upgrade_verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/upgrade_checks.h"
#include "platform/env.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_merge_manager.h"
#include "wiki/datasource_new/file_format.h"
#include "wiki/datasource_new/memory_datasource.h"
#include "wiki/datasource_new/written_files.h"

namespace {

using platform::Env;

// A memory store that can be told to fail the reading of one page.
class Store : public MemoryDataSource {
 public:
  explicit Store(const std::string& path) : MemoryDataSource(Env::system(), path, true, 1) {}
  uint32_t getPage(const std::string& book, PageId page, std::string& text) override {
    if (book == failBook && page == failPage) return fail(failCode);
    return MemoryDataSource::getPage(book, page, text);
  }
  // Answers bytesCut for every page, as a 2.0 store whose texts hold NULs.
  uint32_t countBytesCutAtNul(const std::string& /*book*/, PageId /*page*/, uint64_t& dropped) override {
    dropped = bytesCut;
    return 0;
  }
  std::string failBook;
  PageId failPage = 0;
  uint32_t failCode = 0;
  uint64_t bytesCut = 0;
};

const char* const kIntrinsic = "5\n6\nRecipes\n\n\n\n\n0\n0\n0\n0\n0\n0\n";

// Two books as a 2.0 store presents them, committed; book A also holds a
// page its map does not name, which the copy leaves out.
void fillSource(Store& source) {
  struct PageSpec {
    PageId id;
    std::string text;
  };
  struct BookSpec {
    std::string id;
    std::string map;
    std::vector<PageSpec> pages;
  };
  const BookSpec books[] = {
      {"A",
       "Home\n10\nNotes\n11\n",
       {{10, "Home\nWelcome"}, {11, "Notes\nline\r\nwith a CR LF"}, {12, "Stray\nx"}}},
      {"B", "Home\n10\n", {{10, "Home\nSecond"}}},
  };
  for (const BookSpec& b : books) {
    ASSERT_EQ(source.addBook(b.id), 0u);
    for (const PageSpec& p : b.pages) {
      ASSERT_EQ(source.addPage(b.id, p.id), 0u);
      ASSERT_EQ(source.setPage(b.id, p.id, p.text), 0u);
    }
    ASSERT_EQ(source.setPageMap(b.id, b.map), 0u);
    ASSERT_EQ(source.setIntrinsicProperties(b.id, kIntrinsic), 0u);
    ASSERT_EQ(source.setLocalProperties(b.id, "0\n0"), 0u);
  }
  ASSERT_EQ(source.commitChanges(), 0u);
}

class Verify : public ::testing::Test {
 protected:
  // The conversion in small: copy through the recorder, mark the books new.
  void SetUp() override {
    fillSource(source_);
    RecordingSource recorded(source_);
    DataSourceMergeManager merge;
    ASSERT_EQ(merge.overwriteMerge(recorded, library_), 0u);
    ASSERT_EQ(markBooksNew(library_), 0u);
    copied_ = recorded.copied();
    texts_ = recorded.copiedTexts();
  }

  Store source_{"source"};
  Store library_{"library"};
  CopiedPages copied_;
  CopiedTexts texts_;
};

// The books' properties and maps are compared with what the copy read of
// them, as the pages are; only a text the copy did not read is read again
// from the 2.0 data.
TEST_F(Verify, TheBooksTextsAreComparedWithWhatTheCopyRead) {
  for (const char* book : {"A", "B"}) {
    SCOPED_TRACE(book);
    const CopiedBookTexts& read = texts_.at(book);
    EXPECT_TRUE(read.intrinsic.known && read.local.known && read.map.known);
  }
  // The 2.0 map changes after the copy read it (the book's record kept).
  BookSyncRecord record{};
  ASSERT_EQ(source_.getBookSyncRecord("A", record), 0u);
  ASSERT_EQ(source_.setPageMap("A", "Home\n10\n"), 0u);
  ASSERT_EQ(source_.setBookSyncRecord("A", record), 0u);
  struct Case {
    const char* what;
    std::function<void(CopiedTexts& texts)> change;
    uint32_t rc;
    std::string words;
  };
  const Case cases[] = {
      {"as the copy read them", [](CopiedTexts&) {}, 0u, ""},
      {"a map the copy read otherwise", [](CopiedTexts& t) { t.at("A").map.text = "Notes\n11\n"; },
       UPGRADE_VERIFY_MISMATCH, "its page map differs"},
      {"properties the copy read otherwise", [](CopiedTexts& t) { t.at("B").intrinsic.text += "x\n"; },
       UPGRADE_VERIFY_MISMATCH, "its properties differ"},
      {"a map the copy did not read: the 2.0 one, changed",
       [](CopiedTexts& t) { t.at("A").map = CopiedText{}; }, UPGRADE_VERIFY_MISMATCH, "its page map differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopiedTexts texts = texts_;
    c.change(texts);
    Verification v;
    EXPECT_EQ(verifyLibrary(source_, copied_, library_, v, &texts), c.rc);
    EXPECT_EQ(v.what, c.words);
  }
}

TEST_F(Verify, ACopiedLibraryMatchesAndIsCounted) {
  // Only the mapped pages were read by the copy.
  ASSERT_EQ(copied_.size(), 2u);
  EXPECT_EQ(copied_.at("A").size(), 2u);
  EXPECT_EQ(copied_.at("A").at(11).textBytes, std::string("Notes\nline\r\nwith a CR LF").size());

  Verification v;
  ASSERT_EQ(verifyLibrary(source_, copied_, library_, v), 0u);
  EXPECT_EQ(v.pagesCompared, 3u);
  ASSERT_EQ(v.books.size(), 2u);
  EXPECT_EQ(v.books[0].id, "A");
  EXPECT_EQ(v.books[0].title, "Recipes");
  EXPECT_EQ(v.books[0].pages, 2u);
  EXPECT_EQ(v.books[0].bytes,
            std::string("Home\nWelcome").size() + std::string("Notes\nline\r\nwith a CR LF").size());
  EXPECT_EQ(v.books[1].pages, 1u);
  EXPECT_EQ(v.pages(), 3u);
  EXPECT_EQ(v.bytes(), v.books[0].bytes + v.books[1].bytes);
  EXPECT_TRUE(v.book.empty());
}

TEST_F(Verify, EachDifferenceIsFoundWithItsPlace) {
  struct Case {
    const char* what;
    std::function<void(Store& library, CopiedPages& copied)> change;
    std::string book;
    PageId page;
    std::string words;
  };
  auto record = [](Store& s, const std::string& book, PageId page) {
    PageSyncRecord r{};
    EXPECT_EQ(s.getPageSyncRecord(book, page, r), 0u);
    return r;
  };
  const Case cases[] = {
      {"a page's text",
       [&](Store& l, CopiedPages&) {
         const PageSyncRecord r = record(l, "A", 11);
         ASSERT_EQ(l.setPage("A", 11, "Notes\nline\r\nwith a CR LF."), 0u);
         ASSERT_EQ(l.setPageSyncRecord("A", 11, r), 0u);
       },
       "A", 11, "its text differs"},
      {"a page's text of the same length",
       [&](Store& l, CopiedPages&) {
         const PageSyncRecord r = record(l, "B", 10);
         ASSERT_EQ(l.setPage("B", 10, "Home\nsecond"), 0u);
         ASSERT_EQ(l.setPageSyncRecord("B", 10, r), 0u);
       },
       "B", 10, "its text differs"},
      {"a page's creation stamp",
       [&](Store& l, CopiedPages&) {
         PageSyncRecord r = record(l, "A", 10);
         r[PAGE_CREATION_STAMP] += 1;
         ASSERT_EQ(l.setPageSyncRecord("A", 10, r), 0u);
       },
       "A", 10, "its sync record differs"},
      {"a page gone", [&](Store& l, CopiedPages&) { ASSERT_EQ(l.purgePage("A", 11), 0u); }, "A", 11,
       "it is missing from the library"},
      {"a page deleted", [&](Store& l, CopiedPages&) { ASSERT_EQ(l.deletePage("B", 10), 0u); }, "B", 10,
       "it is missing from the library"},
      {"a page the map does not name",
       [&](Store& l, CopiedPages&) {
         ASSERT_EQ(l.addPage("A", 12), 0u);
         ASSERT_EQ(l.setPage("A", 12, "Stray\nx"), 0u);
       },
       "A", 12, "the 2.0 page map does not name it"},
      {"a page the copy never read", [&](Store&, CopiedPages& c) { c.at("B").erase(10); }, "B", 10,
       "the copy never read it from the 2.0 data"},
      {"what the copy read of a page", [&](Store&, CopiedPages& c) { c.at("A").at(10).textDigest ^= 1; }, "A",
       10, "its text differs"},
      {"the intrinsic properties",
       [&](Store& l, CopiedPages&) { ASSERT_EQ(l.setIntrinsicProperties("B", "5\n6\nOther\n"), 0u); }, "B",
       kNoVerifiedPage, "its properties differ"},
      {"the local properties",
       [&](Store& l, CopiedPages&) { ASSERT_EQ(l.setLocalProperties("A", "1\n0"), 0u); }, "A",
       kNoVerifiedPage, "its local properties differ"},
      {"the page map", [&](Store& l, CopiedPages&) { ASSERT_EQ(l.setPageMap("A", "Home\n10\n"), 0u); }, "A",
       kNoVerifiedPage, "its page map differs"},
      {"a book's edit count",
       [&](Store& l, CopiedPages&) {
         BookSyncRecord r{};
         ASSERT_EQ(l.getBookSyncRecord("B", r), 0u);
         r[BOOK_EDIT_COUNT] += 1;
         ASSERT_EQ(l.setBookSyncRecord("B", r), 0u);
       },
       "B", kNoVerifiedPage, "its sync record differs (word 1)"},
      {"a book not marked new",
       [&](Store& l, CopiedPages&) {
         BookSyncRecord r{};
         ASSERT_EQ(l.getBookSyncRecord("A", r), 0u);
         r[BOOK_STATE] = SYNC_UNCHANGED;
         ASSERT_EQ(l.setBookSyncRecord("A", r), 0u);
       },
       "A", kNoVerifiedPage, "it is not marked new"},
      {"a book gone", [&](Store& l, CopiedPages&) { ASSERT_EQ(l.purgeBook("B"), 0u); }, "B", kNoVerifiedPage,
       "it is missing from the library"},
      {"a book the 2.0 data lacks", [&](Store& l, CopiedPages&) { ASSERT_EQ(l.addBook("C"), 0u); }, "C",
       kNoVerifiedPage, "the 2.0 data has no such book"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store source("source");
    fillSource(source);
    Store library("library");
    RecordingSource recorded(source);
    DataSourceMergeManager merge;
    ASSERT_EQ(merge.overwriteMerge(recorded, library), 0u);
    ASSERT_EQ(markBooksNew(library), 0u);
    CopiedPages copied = recorded.copied();
    c.change(library, copied);
    Verification v;
    EXPECT_EQ(verifyLibrary(source, copied, library, v), UPGRADE_VERIFY_MISMATCH);
    EXPECT_EQ(lastErrorCode(), UPGRADE_VERIFY_MISMATCH);
    EXPECT_EQ(v.book, c.book);
    EXPECT_EQ(v.page, c.page);
    EXPECT_EQ(v.what, c.words);
  }
}

// Every word of a book's sync record that the copy carries over is compared,
// each named by its number when it differs.
TEST_F(Verify, EachCarriedWordOfABooksSyncRecordIsCompared) {
  const size_t carried[] = {BOOK_EDIT_COUNT,
                            BOOK_PROPERTY_EDIT_COUNT,
                            BOOK_LOCKED,
                            BOOK_MERGE_MODE,
                            BOOK_WORD8,
                            BOOK_SHARED,
                            BOOK_MIRRORED_EDIT_COUNT,
                            BOOK_MIRRORED_PROPERTY_EDIT_COUNT};
  Verification same;
  ASSERT_EQ(verifyLibrary(source_, copied_, library_, same), 0u);
  for (size_t word : carried) {
    SCOPED_TRACE(word);
    BookSyncRecord before{};
    ASSERT_EQ(library_.getBookSyncRecord("B", before), 0u);
    BookSyncRecord changed = before;
    changed[word] += 1;
    ASSERT_EQ(library_.setBookSyncRecord("B", changed), 0u);
    Verification v;
    EXPECT_EQ(verifyLibrary(source_, copied_, library_, v), UPGRADE_VERIFY_MISMATCH);
    EXPECT_EQ(v.book, "B");
    EXPECT_EQ(v.page, kNoVerifiedPage);
    EXPECT_EQ(v.what, "its sync record differs (word " + std::to_string(word) + ")");
    ASSERT_EQ(library_.setBookSyncRecord("B", before), 0u);
  }
}

// The synced counts and the property state are the library's commit's to
// set; they differ from the 2.0 data's without making a difference.
TEST_F(Verify, WhatTheLibrarysCommitSetsIsNotADifference) {
  BookSyncRecord r{};
  ASSERT_EQ(library_.getBookSyncRecord("A", r), 0u);
  r[BOOK_SYNCED_EDIT_COUNT] += 5;
  r[BOOK_PROPERTY_STATE] = SYNC_MODIFIED;
  r[BOOK_SYNCED_PROPERTY_EDIT_COUNT] += 5;
  ASSERT_EQ(library_.setBookSyncRecord("A", r), 0u);
  PageSyncRecord p{};
  ASSERT_EQ(library_.getPageSyncRecord("A", 10, p), 0u);
  p[PAGE_STATE] = SYNC_MODIFIED;
  p[PAGE_SYNCED_EDIT_COUNT] += 5;
  ASSERT_EQ(library_.setPageSyncRecord("A", 10, p), 0u);
  Verification v;
  EXPECT_EQ(verifyLibrary(source_, copied_, library_, v), 0u);
}

TEST_F(Verify, APageThatCannotBeReadPassesItsCodeUp) {
  library_.failBook = "A";
  library_.failPage = 11;
  library_.failCode = 4042;
  Verification v;
  EXPECT_EQ(verifyLibrary(source_, copied_, library_, v), 4042u);
  EXPECT_EQ(v.book, "A");
  EXPECT_EQ(v.page, 11);
  EXPECT_EQ(v.what, "");
}

// The recorder notes only the raw reads that succeed, and every other call
// reaches the store it wraps, those outside the copy's own calls included.
TEST(RecordingSource, NotesTheRawReadsThatSucceedAndPassesEveryCallOn) {
  Store source("source");
  fillSource(source);
  source.bytesCut = 7;
  RecordingSource recorded(source);
  std::string raw;
  ASSERT_EQ(recorded.getRawPage("A", 11, raw), 0u);
  EXPECT_EQ(recorded.getRawPage("A", 99, raw), static_cast<uint32_t>(RC_NO_SUCH_PAGE));
  EXPECT_EQ(recorded.getRawPage("Z", 10, raw), static_cast<uint32_t>(RC_NO_SUCH_BOOK));
  ASSERT_EQ(recorded.copied().size(), 1u);
  ASSERT_EQ(recorded.copied().at("A").size(), 1u);
  const std::string text = "Notes\nline\r\nwith a CR LF";
  EXPECT_EQ(recorded.copied().at("A").at(11).textBytes, text.size());
  EXPECT_EQ(recorded.copied().at("A").at(11).textDigest, textDigest(text));

  uint64_t dropped = 0;
  EXPECT_EQ(recorded.countBytesCutAtNul("A", 11, dropped), 0u);
  EXPECT_EQ(dropped, 7u);
  uint32_t books = 0;
  EXPECT_EQ(recorded.numBooks(books), 0u);
  EXPECT_EQ(books, 2u);
  EXPECT_EQ(recorded.getSyncInterface(), static_cast<DataSourceSync*>(&recorded));
}

// The files of a library built by the file store, noted as it wrote them:
// each change made on disk afterwards is found by the file check, which
// names the file, book and page; a fresh store reading the files hands
// their bytes over, and those files are not read again.
struct BuiltLibrary {
  Store source{"source"};
  testing_support::TempFolder temp;
  WrittenFiles written;
  CopiedPages copied;
  std::string folder() const { return temp / "lib"; }
  std::unique_ptr<DataSource> open() const {
    return DataSourceFactory(Env::system(), false).create(3, folder(), 1, "", "");
  }
};

// Copies the source into a new file-store library, noting its writes.
void build(BuiltLibrary& built) {
  fillSource(built.source);
  std::unique_ptr<DataSource> library =
      DataSourceFactory(Env::system(), true).create(3, built.folder(), 1, "", "");
  ASSERT_NE(library, nullptr);
  library->claimSoleUse();
  library->noteWritesIn(&built.written);
  RecordingSource recorded(built.source);
  DataSourceMergeManager merge;
  ASSERT_EQ(merge.overwriteMerge(recorded, *library), 0u);
  ASSERT_EQ(markBooksNew(*library), 0u);
  ASSERT_EQ(library->writePendingFiles(), 0u);
  built.copied = recorded.copied();
}

class VerifyFiles : public ::testing::Test {
 protected:
  void SetUp() override { build(built_); }
  BuiltLibrary built_;
  Store& source_ = built_.source;
  WrittenFiles& written_ = built_.written;
  CopiedPages& copied_ = built_.copied;
  std::string folder() const { return built_.folder(); }
};

TEST_F(VerifyFiles, TheLibraryAsWrittenPasses) {
  std::unique_ptr<DataSource> library = built_.open();
  ASSERT_NE(library, nullptr);
  // Every file: Library.txt, LibraryStatus.txt, six per book, one per page.
  const size_t files = 2 + 2 * 6 + 3;
  EXPECT_EQ(written_.files().size(), files);
  Verification v;
  ASSERT_EQ(verifyConversion(source_, copied_, written_, Env::system(), folder(), *library, v), 0u);
  EXPECT_EQ(v.filesCompared, files);
  // The store read every file as it loaded the library and its pages.
  for (const auto& entry : written_.files()) EXPECT_TRUE(entry.second.readBack) << entry.first;
}

// The ledger of written files on its own: a page header rewritten in place
// is followed byte for byte, a header written in part leaves the file
// unknown, a removed folder takes its files along, and a file nobody wrote
// never matches.
TEST(WrittenFilesLedger, AWholeHeaderRewrittenInPlaceIsFollowedToItsLastByte) {
  const std::string body = "Home\r\nthe text of the page";
  const std::string oldHead(kPageHeaderLength, 'a');
  std::string newHead(kPageHeaderLength, 'a');
  newHead.back() = 'b';  // only the header's last byte changes
  WrittenFiles written;
  written.wrote("locA/00010.txt", oldHead + body);
  written.wroteHead("locA/00010.txt", newHead);
  WrittenFiles again = written;
  EXPECT_TRUE(written.readBack("locA/00010.txt", newHead + body));
  EXPECT_EQ(written.firstDifference(), "");
  EXPECT_FALSE(again.readBack("locA/00010.txt", oldHead + body));
  EXPECT_EQ(again.firstDifference(), "locA/00010.txt");
}

TEST(WrittenFilesLedger, AHeaderWrittenInPartLeavesTheFileUnknown) {
  const std::string bytes = std::string(kPageHeaderLength, 'a') + "Home\r\ntext";
  const std::string part(kPageHeaderLength / 2, 'z');
  for (const std::string& readBack : {bytes, part + bytes.substr(part.size())}) {
    WrittenFiles written;
    written.wrote("locA/00010.txt", bytes);
    written.wroteHead("locA/00010.txt", part);
    EXPECT_FALSE(written.readBack("locA/00010.txt", readBack));
    EXPECT_EQ(written.firstDifference(), "locA/00010.txt");
  }
}

TEST(WrittenFilesLedger, ARemovedFolderTakesEveryFileBelowItAlong) {
  WrittenFiles written;
  for (const char* path : {"locA/00010.txt", "locA/deeper/x.txt", "locA", "locAB/00010.txt", "Library.txt"}) {
    written.wrote(path, "bytes");
  }
  written.removed("locA");
  std::vector<std::string> left;
  for (const auto& entry : written.files()) left.push_back(entry.first);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Library.txt", "locAB/00010.txt"}));
  written.removed("");
  EXPECT_TRUE(written.files().empty());
}

TEST(WrittenFilesLedger, AFileNobodyWroteNeverMatches) {
  WrittenFiles written;
  written.wrote("Library.txt", "3.0\r\n");
  EXPECT_FALSE(written.readBack("notes.txt", ""));
  EXPECT_FALSE(written.readBack("stray.txt", "3.0\r\n"));
  EXPECT_EQ(written.firstDifference(), "notes.txt");
  EXPECT_EQ(written.lastRead(), "stray.txt");
  EXPECT_TRUE(written.readBack("Library.txt", "3.0\r\n"));
}

TEST(VerifyLibraryFiles, EachFileOtherThanWrittenIsFound) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> change;
    std::string book;
    PageId page;
    std::string file;
    std::string what;
  };
  const std::string differs = "it differs from what was written";
  const Case cases[] = {
      {"a page one byte longer",
       [](const std::string& f) {
         testing_support::writeFileBytes(f + "/locA/00010.txt",
                                         testing_support::readFileBytes(f + "/locA/00010.txt") + "x");
       },
       "A", 10, "locA/00010.txt", differs},
      {"a header digit",
       [](const std::string& f) {
         std::string bytes = testing_support::readFileBytes(f + "/locB/00010.txt");
         bytes[7] = bytes[7] == '1' ? '2' : '1';
         testing_support::writeFileBytes(f + "/locB/00010.txt", bytes);
       },
       "B", 10, "locB/00010.txt", differs},
      {"a file nobody wrote",
       [](const std::string& f) { testing_support::writeFileBytes(f + "/locA/00099.txt", "stray"); }, "A", 99,
       "locA/00099.txt", "nobody wrote this file"},
      {"a file at the top nobody wrote",
       [](const std::string& f) { testing_support::writeFileBytes(f + "/notes.txt", "stray"); }, "",
       kNoVerifiedPage, "notes.txt", "nobody wrote this file"},
      {"a page file missing", [](const std::string& f) { std::filesystem::remove(f + "/locA/00010.txt"); },
       "A", 10, "locA/00010.txt", "it is missing from the library"},
      {"an empty folder in a book's folder",
       [](const std::string& f) { std::filesystem::create_directory(f + "/locA/Old"); }, "A", kNoVerifiedPage,
       "locA/Old", "nobody made this folder, which holds no file"},
      {"an empty folder at the top",
       [](const std::string& f) { std::filesystem::create_directories(f + "/locZ/deeper"); }, "",
       kNoVerifiedPage, "locZ/deeper", "nobody made this folder, which holds no file"},
      {"a folder where a file was written",
       [](const std::string& f) {
         std::filesystem::remove(f + "/locA/00011.txt");
         std::filesystem::create_directory(f + "/locA/00011.txt");
       },
       "A", 11, "locA/00011.txt", "it is missing from the library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltLibrary built;
    build(built);
    c.change(built.folder());
    Verification v;
    EXPECT_EQ(verifyLibraryFiles(Env::system(), built.folder(), built.written, v),
              uint32_t{UPGRADE_VERIFY_MISMATCH});
    EXPECT_EQ(v.book, c.book);
    EXPECT_EQ(v.page, c.page);
    EXPECT_EQ(v.file, c.file);
    EXPECT_EQ(v.what, c.what);
  }
}

// A library that its store cannot open fails with the store's code, placed
// at the file that reads back different from what was written.
TEST_F(VerifyFiles, ALibraryThatCannotBeOpenedNamesTheFile) {
  testing_support::writeFileBytes(folder() + "/Library.txt", "3.0\r\nfileGUID1\r\nA\r\n");
  ASSERT_EQ(built_.open(), nullptr);
  const uint32_t code = lastErrorCode();
  EXPECT_EQ(code, uint32_t{FILE_ODD_BOOK_LINES});
  Verification v;
  EXPECT_EQ(placeUnopenedLibrary(Env::system(), folder(), written_, code, v), code);
  EXPECT_EQ(v.file, "Library.txt");
  EXPECT_EQ(v.book, "");
  EXPECT_EQ(v.what, "it differs from what was written");
}

TEST(MappedPages, AsTheCopyWalksTheMap) {
  struct Case {
    std::string map;
    std::vector<PageId> pages;
  };
  const Case cases[] = {
      {"", {}},
      {"Home\n10\nNotes\n11\n", {10, 11}},
      {"Home\n10\n\n11\nAfter\n12\n", {10}},           // an empty name line ends the map
      {"Home\n10\nNo id", {10}},                       // a name without its id line
      {"Home\n10\nNeg\n-3\nAfter\n12\n", {10}},        // a negative id
      {std::string("Home\n10\0Cut\n11\n", 16), {10}},  // a NUL ends the text
      {std::string(200, 'n') + "\n13\n", {13}},        // long names are taken whole
  };
  for (const Case& c : cases) EXPECT_EQ(mappedPages(c.map), c.pages) << c.map;
}

}  // namespace
