// The check after a conversion: every file of the new library is compared
// with what the store that built it meant to write (WrittenFiles), and the
// library, opened afresh, is compared with the 2.0 data it was copied from. The pages are compared with what
// the copy read from the 2.0 store, which a RecordingSource notes as the copy goes (a digest per page, not
// the text: memory stays small whatever the size of the library). Reading the 2.0 pages again would not do:
// the 2.0 store composes a page's date line and creation stamp afresh at every read, and it would double the
// reading. The books' properties and maps are taken as the copy read them too, when it did (reading them
// again would open every 2.0 book's tables once more); the rest is read again. One read of the library serves
// the check and the counts of the summary, and, digested as the store reads it, the file check; only what the
// store did not read (nothing, in a whole library) is read again. Works through the data-source interfaces,
// and the Env for listing the folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/failure.h"
#include "platform/result_codes.h"
#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/forwarding_datasource.h"
#include "wiki/datasource_new/written_files.h"

namespace platform {
class Env;
}

// UPGRADE_VERIFY_MISMATCH (platform/result_codes.h): a difference between the
// library and the 2.0 data; a file or folder of the library that cannot be
// read counts as different. The library's own read failures pass up unchanged.

// What the copy read of one page: the length and FNV-1a digest of its text,
// and a digest of the sync-record values that the copy carries over (every
// value but the state and the synced edit count, which the new library's
// commit sets for itself).
struct CopiedPage {
  uint64_t textBytes = 0;
  uint64_t textDigest = 0;
  uint64_t recordDigest = 0;
};
// By book, then by page id.
using CopiedPages = std::map<std::string, std::map<PageId, CopiedPage>>;

// The texts of a book that the copy carries whole, as it read them; a text
// the copy did not read is not known (known false).
struct CopiedText {
  bool known = false;
  std::string text;
};
struct CopiedBookTexts {
  CopiedText intrinsic;
  CopiedText local;
  CopiedText map;
};
// By book.
using CopiedTexts = std::map<std::string, CopiedBookTexts>;

// The page ids a page map names, read as the copy reads it
// (readPageMapEntries). An entry the copy would refuse (no id line, a
// negative id) ends the walk: such a copy fails before anything is verified.
std::vector<PageId> mappedPages(const std::string& map);

// 64-bit FNV-1a of the bytes of text.
uint64_t textDigest(const std::string& text);
// The digest of the values of a page sync record that a copy keeps.
uint64_t pageRecordDigest(const PageSyncRecord& record);

// A source as the copy engine sees it: every call goes to the wrapped store
// unchanged (see ForwardingDataSource); every raw page read that succeeds is
// noted in copied() (a page read twice keeps the last read), and every read
// of a book's properties or map that succeeds in copiedTexts() (the last
// read kept), so that the check need not open the 2.0 books again. The
// wrapped store outlives this.
class RecordingSource : public ForwardingDataSource {
 public:
  explicit RecordingSource(DataSource& source) : ForwardingDataSource(source) {}

  const CopiedPages& copied() const { return copied_; }
  const CopiedTexts& copiedTexts() const { return texts_; }

  uint32_t getRawPage(const std::string& book, PageId page, std::string& raw) override;
  uint32_t getIntrinsicProperties(const std::string& book, std::string& out) override;
  uint32_t getLocalProperties(const std::string& book, std::string& out) override;
  uint32_t getPageMap(const std::string& book, std::string& map) override;

 private:
  CopiedPages copied_;
  CopiedTexts texts_;
};

// One book of the library as the check read it.
struct VerifiedBook {
  std::string id;
  std::string title;   // the first text value of its intrinsic properties
  uint32_t pages = 0;  // live pages
  uint64_t bytes = 0;  // bytes of their texts
};

// The outcome of a check: on a difference, its Failure says where: book
// and page (kNoVerifiedPage when the difference is not in a page), file the
// library's file when one is known (relative to the library folder, "/"
// between the parts) and what says what differs, in a few words; its code is
// not set (the check returns it). books lists the library's books as far as
// they were read, in the library's order.
constexpr PageId kNoVerifiedPage = kNoPage;
struct Verification : Failure {
  std::vector<VerifiedBook> books;
  uint32_t pagesCompared = 0;
  uint32_t filesCompared = 0;

  [[nodiscard]] uint32_t pages() const;
  uint64_t bytes() const;
};

// Compares library with source, whose pages the copy read as copied says:
//  - the same live books (as sets);
//  - per book: the intrinsic and local property texts and the page map, byte
//    for byte; the book sync record's words that the copy carries over (all
//    but the state, the synced edit counts and the property state, which the
//    library's commit and the fix-up after the copy set), and the state,
//    which the fix-up makes "new";
//  - the live pages of each library book are exactly those the source's page
//    map names (walked as the copy walks it), each with the text length and
//    digest and the record digest of the copy's read.
// 0 when everything matches; UPGRADE_VERIFY_MISMATCH at the first difference
// (out says where); or the code of a read that failed (of the library, or
// of the source's books, properties and maps), with out naming the book.
// out.books holds the counts of every library book read.
// texts, when given, holds the source's texts as the copy read them: a
// book whose three texts it knows is not read from source again.
[[nodiscard]] uint32_t verifyLibrary(DataSourceContent& source, const CopiedPages& copied,
                                     DataSourceContent& library, Verification& out,
                                     const CopiedTexts* texts = nullptr);

// Compares every entry below folder, the library's folder, with written:
//  - each file written is there, as a file, with the bytes written (those
//    readBack saw already are not read again);
//  - no file or other entry is there that nobody wrote (folders are walked).
// 0 when everything matches; UPGRADE_VERIFY_MISMATCH at the first difference
// (out.file, out.book and out.page say where, out.what what; a folder that
// cannot be listed or a file that cannot be read is such a difference).
[[nodiscard]] uint32_t verifyLibraryFiles(platform::Env& env, const std::string& folder,
                                          const WrittenFiles& written, Verification& out);

// The whole check of a converted library at folder, opened as library:
// verifyLibrary, with every file library reads compared with written as it
// reads it, then verifyLibraryFiles. A failure of verifyLibrary keeps its
// code and, where it did not say, is placed at the first file that read back
// different or else at the last file read.
[[nodiscard]] uint32_t verifyConversion(DataSourceContent& source, const CopiedPages& copied,
                                        WrittenFiles& written, platform::Env& env, const std::string& folder,
                                        DataSource& library, Verification& out,
                                        const CopiedTexts* texts = nullptr);

// Notes in written the stamp (length, time of last change) of every file
// below folder that written holds, with one look at each and no read: the
// check takes them before it reads the files.
void stampLibraryFiles(platform::Env& env, const std::string& folder, WrittenFiles& written);

// For the checked library once it is moved to folder: every entry below
// folder is a file written whose stamp is the one stampLibraryFiles took,
// and every file written is there; nothing is read. 0, or
// UPGRADE_VERIFY_MISMATCH at the first difference, out saying where and
// what ("it changed after the check", "nobody wrote this file", "it is
// missing from the library").
[[nodiscard]] uint32_t checkLibraryUnchanged(platform::Env& env, const std::string& folder,
                                             const WrittenFiles& written, Verification& out);

// For a library at folder that its store could not open (with code): the
// first file that differs from written, found by verifyLibraryFiles, is
// placed in out, with "it differs from what was written" or what that check
// found. Returns code, whatever was found.
[[nodiscard]] uint32_t placeUnopenedLibrary(platform::Env& env, const std::string& folder,
                                            const WrittenFiles& written, uint32_t code, Verification& out);
