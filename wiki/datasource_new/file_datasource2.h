// FileDataSource2: the store that keeps a library in the 3.0 text layout, a
// folder of small text files with one sub-folder per book. It relies on the
// DataSource base for the sync-state bookkeeping and the commit, and reaches
// the disk only through the platform::Env it is given.
//
// The files and their bytes are drawn at the top of file_format.h.
//
// Writing: every whole-file rewrite goes through one helper that writes the new
// bytes beside the file and renames them over it, so a file is always either
// its old or its new content. The page header is updated in place (80 bytes at
// offset 0). Changes are made in memory and written when an operation ends;
// in the deferred store, the page operations and setBookSyncRecord hold their
// changes back until an operation that writes (addBook, deleteBook, the
// property and page-map setters, purgeBook, commitChanges, saveBook,
// saveLibraryInfo), writePendingFiles, a reload or the destructor. Page files
// themselves are always written at once. Each write pass writes the changed
// book files first, then Library.txt when it changed, and raises the change
// counter in LibraryStatus.txt last, so a reader that sees the counter rise
// finds every file it covers written.
//
// The change counter ends where saving every change at once would leave it:
// the store counts a raise for every save of the library information
// (saveLibraryInfo, saveBook and savePage, purgeBook) and, at the end of
// every operation that changes a book (and of each one nested in it, as the
// bookkeeping and the immediate commit call them), one for every book changed
// since the last such end. A write pass raises the counter by that count at
// once. Changes that no such end has counted (an operation that failed part
// way) wait for the next one; a reload drops them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/file_format.h"
#include "wiki/datasource_new/written_files.h"

class FileDataSource2 : public DataSource {
 public:
  // root: the library folder (SP_ROOT); flag and secondFlag become IP_FLAG
  // and IP_SECOND_FLAG (1 when not 0). Type 3 when deferred, else 4
  // when locking, else 2. Touches no file.
  FileDataSource2(platform::Env& env, const std::string& root, int flag, int secondFlag, bool deferred,
                  bool locking);
  // Writes whatever is still held back (see writePendingFiles); a failure is
  // only recorded as the last error.
  ~FileDataSource2() override;
  FileDataSource2(const FileDataSource2&) = delete;
  FileDataSource2& operator=(const FileDataSource2&) = delete;

  // ---- DataSourceContent ----
  [[nodiscard]] uint32_t numBooks(uint32_t& count) override;
  // "FileBook%04d" from a counter shared by every file store of the process.
  [[nodiscard]] uint32_t newBookId(std::string& out) override;
  [[nodiscard]] uint32_t getBookId(uint32_t index, std::string& out) override;
  // RC_EMPTY_BOOK_ID empty id; FILE_UNSAFE_NAME an id that holds "/", "\", NUL, CR or LF; RC_BOOK_EXISTS in
  // use.
  [[nodiscard]] uint32_t addBook(const std::string& book) override;
  [[nodiscard]] uint32_t deleteBook(const std::string& book) override;
  [[nodiscard]] uint32_t getLocalProperties(const std::string& book, std::string& out) override;
  [[nodiscard]] uint32_t setLocalProperties(const std::string& book, const std::string& text) override;
  [[nodiscard]] uint32_t getIntrinsicProperties(const std::string& book, std::string& out) override;
  [[nodiscard]] uint32_t setIntrinsicProperties(const std::string& book, const std::string& text) override;
  [[nodiscard]] uint32_t getPageMap(const std::string& book, std::string& map) override;
  // The page records are not rebuilt from the new map until the next load.
  [[nodiscard]] uint32_t setPageMap(const std::string& book, const std::string& map) override;
  [[nodiscard]] uint32_t newPageId(const std::string& book, PageId& out) override;
  [[nodiscard]] uint32_t getPage(const std::string& book, PageId page, std::string& text) override;
  [[nodiscard]] uint32_t setPage(const std::string& book, PageId page, const std::string& text) override;
  [[nodiscard]] uint32_t getPageText(const std::string& book, PageId page, std::string& text,
                                     size_t bufferSize) override;
  [[nodiscard]] uint32_t addPage(const std::string& book, PageId page) override;
  [[nodiscard]] uint32_t deletePage(const std::string& book, PageId page) override;
  DataSourceSync* getSyncInterface() override { return this; }

  // ---- DataSourceSync ----
  [[nodiscard]] uint32_t destroyStorage() override;
  [[nodiscard]] uint32_t commitChanges() override;
  [[nodiscard]] uint32_t getBookSyncRecord(const std::string& book, BookSyncRecord& out) override;
  [[nodiscard]] uint32_t setBookSyncRecord(const std::string& book, const BookSyncRecord& record) override;
  [[nodiscard]] uint32_t getPageSyncRecord(const std::string& book, PageId page,
                                           PageSyncRecord& out) override;
  [[nodiscard]] uint32_t setPageSyncRecord(const std::string& book, PageId page,
                                           const PageSyncRecord& record) override;
  [[nodiscard]] uint32_t resetBookIterator() override;
  [[nodiscard]] uint32_t nextBook(std::string& book, bool& found) override;
  [[nodiscard]] uint32_t resetPageIterator(const std::string& book) override;
  [[nodiscard]] uint32_t nextPage(const std::string& book, PageId& page, bool& found) override;
  [[nodiscard]] uint32_t purgePage(const std::string& book, PageId page) override;
  [[nodiscard]] uint32_t purgeBook(const std::string& book) override;
  [[nodiscard]] uint32_t getRawPage(const std::string& book, PageId page, std::string& raw) override;
  [[nodiscard]] uint32_t addRawPage(const std::string& book, PageId page, const std::string& raw) override;

  // ---- DataSource ----
  // create: make the root, Library.txt and LibraryStatus.txt when missing.
  // FILE_EMPTY_ROOT empty root; RC_STORAGE_MISSING missing storage without create; a 2.1 library is
  // converted to 3.0 before this returns.
  [[nodiscard]] uint32_t fullyInitialise(bool create) override;
  // Writes Library.txt and raises the change counter (with everything held back).
  [[nodiscard]] uint32_t saveLibraryInfo() override;
  // Writes all six files of the book (and Library.txt, and the counter).
  [[nodiscard]] uint32_t saveBook(const std::string& book) override;
  [[nodiscard]] uint32_t savePage(const std::string& book, PageId page) override;
  // 0 at once in the deferred store, else commitChanges.
  [[nodiscard]] uint32_t flushChanges() override;

  // ---- Own operations ----
  // A page id that no record of the book uses, from the book's next-page
  // counter, which moves past it (so every call hands out a new id).
  [[nodiscard]] virtual uint32_t generateNewPageId(const std::string& book, PageId& out);
  // Makes the record with this id the current book; RC_NO_SUCH_BOOK when none has it.
  [[nodiscard]] virtual uint32_t selectBook(const std::string& book);

  // Writes every change held back in memory: the changed book files, then
  // Library.txt when it changed, then the change counter, raised by the
  // count of saves made since the last pass (see the top of this file). 0
  // when no save is held back. On a failure the files written so far stay
  // written, the rest stays held back for the next pass, and the counter is
  // not raised. An operation that fails keeps its changes in memory in the
  // same way.
  [[nodiscard]] uint32_t writePendingFiles() override;
  // Whether a save is held back, i.e. whether writePendingFiles would write.
  bool hasPendingFiles() const;
  // From now on: the counter is read only to load the library once, no
  // operation writes at its end (writePendingFiles writes everything), book
  // folders found once are not looked for again, and files are written in
  // place. The bytes written are the same.
  void claimSoleUse() override;
  // Notes writes and removals, and hands over reads, as the files of the
  // library's folder (see written_files.h); a file noted when the hook is set:
  // Library.txt and LibraryStatus.txt as this store last wrote or read them.
  void noteWritesIn(WrittenFiles* ledger) override;
  void checkReadsAgainst(WrittenFiles* ledger) override;
  std::string lastFailedFile() const override { return lastFailedFile_; }

  // Turns a loaded 2.1 library into 3.0 (run by fullyInitialise); FILE_NOT_21 when
  // the loaded library is not 2.1.
  [[nodiscard]] uint32_t convertLibrary21();

 private:
  using PageRecord = PageFileRecord;

  // The six per-book files, as bits of BookRecord::dirty.
  enum BookFile : unsigned {
    kPageMapFile = 1u << 0,
    kSyncBitsFile = 1u << 1,
    kIntrinsicFile = 1u << 2,
    kLocalFile = 1u << 3,
    kNextPageFile = 1u << 4,
    kSynchFile = 1u << 5,
    kAllBookFiles = (1u << 6) - 1,
  };

  struct BookRecord {
    std::string id;
    std::string folder;
    std::string pageMap;
    std::string intrinsic;
    std::string local;
    std::string nextPage;
    std::string syncRecord;
    std::vector<PageRecord> pages;
    std::unordered_map<PageId, size_t> pageIndex;  // id -> position in pages
    size_t pageIterator = 0;
    unsigned dirty = 0;        // BookFile bits whose changes a save has counted: the next pass writes them
    bool diskUnknown = false;  // loaded and never written: the first save writes all six
    unsigned unsaved = 0;      // BookFile bits changed since the last save point, not counted yet
    mutable bool folderKnown = false;  // sole use: the book's folder is known to be there
  };

  // What an operation does with the changes held in memory when it ends:
  // nothing (a read), write them, or, in the deferred store, keep holding
  // them back (page-level changes, which come in long runs).
  enum class WritePolicy { kRead, kWriteAtEnd, kMayHoldBack };

  // Counts nesting of public operations: only the outermost one checks the
  // change counter and writes when it ends.
  class Operation {
   public:
    Operation(FileDataSource2& store, WritePolicy policy);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    bool outermost() const { return outermost_; }
    // loadIfNeeded for the outermost operation; 0 for nested ones.
    [[nodiscard]] uint32_t load();
    // Ends the operation with rc: on success the outermost one writes what
    // the policy says, and a write failure becomes the result.
    [[nodiscard]] uint32_t finish(uint32_t rc);

   private:
    FileDataSource2& store_;
    WritePolicy policy_;
    bool outermost_;
  };

  // ---- state ----
  std::vector<BookRecord> books_;
  // id -> position in books_ (the first, for an id listed twice), and the
  // books' folder names as the file system compares them; made again by the
  // next look-up once bookListChanged() was called.
  std::unordered_map<std::string, size_t> bookIndex_;
  std::unordered_set<std::string> bookFolderKeys_;
  bool bookIndexKnown_ = false;
  // Positions in books_ of the books markDirty marked since the last save
  // point (a book may be listed again after a reload cleared its marks);
  // unsavedBooksMoved_: the list changed since, so the positions may be
  // wrong and the next save point looks at every book.
  std::vector<size_t> unsavedBooks_;
  bool unsavedBooksMoved_ = false;
  mutable std::vector<size_t> liveBooks_;  // see liveBooks()
  mutable bool liveBooksKnown_ = false;
  long currentBook_ = -1;
  size_t bookIterator_ = 0;
  std::string rootPath_;  // root made absolute when the store was initialised
  int64_t loadedCounter_ = -1;
  int64_t diskCounter_ = -1;
  bool is21Library_ = false;
  bool libraryDirty_ = false;  // Library.txt must be written
  std::string libraryOnDisk_;  // bytes of Library.txt as last read or written
  bool libraryOnDiskKnown_ = false;
  int64_t pendingRaises_ = 0;  // saves held back: the next pass raises the counter this much
  // LibraryStatus.txt holds the "0" this store wrote for the library it
  // created, while the counter in memory is still -1: the first save writes
  // 0 again rather than counting the 0 as another writer's raise.
  bool freshCounter_ = false;
  int depth_ = 0;
  bool soleUse_ = false;                 // see claimSoleUse
  WrittenFiles* writeLedger_ = nullptr;  // see noteWritesIn
  WrittenFiles* readLedger_ = nullptr;   // see checkReadsAgainst
  std::string lastFailedFile_;           // see lastFailedFile
  // The files the last load read, by ledger path, until a read ledger takes
  // them: the library is loaded when it is opened, before one can be set.
  std::unordered_map<std::string, WrittenFiles::File> loadedFiles_;

  // One page file whose writes are gathered while addRawPage runs; it is
  // written once at the end.
  struct GatheredPage {
    std::string path;
    std::string bytes;  // the file as it stands (header first)
    bool has = false;   // whether anything was written to it yet
  };
  GatheredPage* gathering_ = nullptr;

  // ---- helpers ----
  std::string libraryPath() const;
  std::string statusPath() const;
  std::string bookFolderPath(const BookRecord& book) const;
  std::string pageFilePath(const BookRecord& book, PageId page) const;
  BookRecord* findBook(const std::string& id, size_t* index = nullptr);
  // Every change to books_ (remove, reorder, clear) calls this: the index
  // by id is made again, and the next save point looks at every book.
  void bookListChanged();
  // A book appended to books_ moves no other: the index, the live books and
  // the positions of the books marked unsaved take it as they are.
  void bookAppended();
  void indexBooks();
  // Records whose book state is not a deleted one, and their positions in
  // books_ in order (remade after bookListChanged or a book's record changed).
  [[nodiscard]] uint32_t liveBookCount() const;
  const std::vector<size_t>& liveBooks() const;
  PageRecord* findPage(BookRecord& book, PageId page);
  void rebuildPageIndex(BookRecord& book);
  // The book's files changed: they are counted, and due to be written, at
  // the next save point.
  void markDirty(BookRecord& book, unsigned files);
  // The end of an operation that changes books: every book changed since the
  // last one is saved, which counts one raise each and makes its changed
  // files due for the next pass.
  void savePoint();
  // A save of the library information: Library.txt is rewritten and the
  // counter raised once.
  void countLibrarySave();
  std::string renderLibrary() const;

  [[nodiscard]] uint32_t loadIfNeeded();
  [[nodiscard]] uint32_t readCounter(int64_t& value);
  [[nodiscard]] uint32_t readLibraryFile();
  [[nodiscard]] uint32_t loadAllBooks();
  [[nodiscard]] uint32_t loadBook(BookRecord& book);
  [[nodiscard]] uint32_t selectBookFolder(const std::string& id, BookRecord*& book);
  [[nodiscard]] uint32_t ensureBookFolder(const BookRecord& book);
  // normalise: a book loaded from disk and not written since gets all six
  // files (its first save); otherwise only the files it changed.
  [[nodiscard]] uint32_t writeBookFiles(BookRecord& book, bool normalise);
  [[nodiscard]] uint32_t writeFiles(bool normalise);
  [[nodiscard]] uint32_t writeStatusFile(int64_t value);
  // Replaces the file at path by bytes (beside and renamed; in place with a
  // sole user); failCode when that fails.
  [[nodiscard]] uint32_t storeFile(const std::string& path, const std::string& bytes, uint32_t failCode);
  // path below the root as the ledgers name it: relative, "" for the root.
  std::string ledgerPath(const std::string& path) const;
  // Notes in the write ledger, if any, that the file or folder at path went.
  void noteRemoved(const std::string& path);
  // Every read of a file of the library: env's readFile, with the bytes
  // handed to the read ledger, if any; without one, a read that loads the
  // library keeps the file's digests in loadedFiles_ for a ledger handed in
  // later. False when the read fails.
  bool readStored(const std::string& path, std::string& out, bool loading = false);

  [[nodiscard]] uint32_t requireBook(const std::string& id, BookRecord*& book);
  // The getters and setters of the per-book texts. propertiesModified: the
  // change marks the book's properties modified (intrinsic texts, page map).
  [[nodiscard]] uint32_t readBookText(const std::string& id, std::string BookRecord::*text, std::string& out);
  [[nodiscard]] uint32_t writeBookText(const std::string& id, std::string BookRecord::*text, BookFile file,
                                       bool propertiesModified, const std::string& value);
  [[nodiscard]] uint32_t addPageImpl(BookRecord& book, const std::string& id, PageId page);
  [[nodiscard]] uint32_t setPageImpl(const std::string& id, PageId page, const std::string& text);
  [[nodiscard]] uint32_t setPageSyncRecordImpl(const std::string& id, PageId page,
                                               const PageSyncRecord& record);
  // Writes the page's file whole (beside it, then renamed over it), or, while
  // its writes are gathered, keeps the bytes for the gathered write.
  [[nodiscard]] uint32_t writePageFile(BookRecord& book, PageRecord& page, const std::string& text);
  [[nodiscard]] uint32_t updatePageHeader(BookRecord& book, PageId page);
  [[nodiscard]] uint32_t readPageFile(const std::string& id, PageId page, bool raw, size_t limit,
                                      std::string& out);
  [[nodiscard]] uint32_t removeBookFolder(const BookRecord& book, bool& removed);
};
