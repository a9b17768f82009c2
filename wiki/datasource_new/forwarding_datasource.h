// ForwardingDataSource: a data source that passes every call to another one,
// unchanged, result included. A test double (or a wrapper such as a recorder)
// derives from it and overrides only the calls it changes, as
// platform::ForwardingEnv does for the OS layer.
#pragma once

#include <string>
#include <vector>

#include "wiki/datasource_new/datasource.h"

// Every virtual call of DataSourceContent, DataSourceSync and DataSource goes
// to target, which outlives this object; getSyncInterface answers this
// object's own sync side, so that sync calls pass through it too. The
// non-virtual helpers of DataSource (the mark* bookkeeping, isBookIdFree,
// findBookIndex) reach the target through the forwarded calls; the property
// setters (setStringProperty, setIntProperty) change only this object's own
// copy, which nothing reads: set the target's properties instead.
class ForwardingDataSource : public DataSource {
 public:
  // The base is built from the target's own env and deferred setting, both asked for in the
  // initialiser, so the target must be fully constructed before it is wrapped. Nothing is opened
  // or initialised here; fullyInitialise is a forwarded call like the others.
  explicit ForwardingDataSource(DataSource& target)
      : DataSource(target.env(), target.deferred()), target_(target) {}

  // Gives a derived class or a test the way around the wrapper: a call made through target() skips
  // the overrides, where the same call on this object would run them.
  DataSource& target() { return target_; }

  // ---- DataSourceContent ----------------------------------------------------
  [[nodiscard]] uint32_t noOperation() override { return target_.noOperation(); }
  // As in the other forwarded getters, out goes straight to the target and is not cleared or
  // preset here, so what it holds after a failure is whatever the target left in it.
  [[nodiscard]] uint32_t getStringProperty(int index, std::string& out) override {
    return target_.getStringProperty(index, out);
  }
  [[nodiscard]] uint32_t getIntProperty(int index, int32_t& out) override {
    return target_.getIntProperty(index, out);
  }
  [[nodiscard]] uint32_t numBooks(uint32_t& count) override { return target_.numBooks(count); }
  [[nodiscard]] uint32_t newBookId(std::string& out) override { return target_.newBookId(out); }
  [[nodiscard]] uint32_t getBookId(uint32_t index, std::string& out) override {
    return target_.getBookId(index, out);
  }
  [[nodiscard]] uint32_t addBook(const std::string& book) override { return target_.addBook(book); }
  [[nodiscard]] uint32_t deleteBook(const std::string& book) override { return target_.deleteBook(book); }
  [[nodiscard]] uint32_t getLocalProperties(const std::string& book, std::string& out) override {
    return target_.getLocalProperties(book, out);
  }
  [[nodiscard]] uint32_t setLocalProperties(const std::string& book, const std::string& text) override {
    return target_.setLocalProperties(book, text);
  }
  [[nodiscard]] uint32_t getIntrinsicProperties(const std::string& book, std::string& out) override {
    return target_.getIntrinsicProperties(book, out);
  }
  [[nodiscard]] uint32_t setIntrinsicProperties(const std::string& book, const std::string& text) override {
    return target_.setIntrinsicProperties(book, text);
  }
  [[nodiscard]] uint32_t getPageMap(const std::string& book, std::string& map) override {
    return target_.getPageMap(book, map);
  }
  [[nodiscard]] uint32_t setPageMap(const std::string& book, const std::string& map) override {
    return target_.setPageMap(book, map);
  }
  // No lock is recorded in this class. A book locked through the wrapper is locked in the target,
  // so the matching unlockBook may come through either of them.
  [[nodiscard]] uint32_t lockBook(const std::string& book) override { return target_.lockBook(book); }
  [[nodiscard]] uint32_t unlockBook(const std::string& book) override { return target_.unlockBook(book); }
  [[nodiscard]] uint32_t newPageId(const std::string& book, PageId& out) override {
    return target_.newPageId(book, out);
  }
  [[nodiscard]] uint32_t getPage(const std::string& book, PageId page, std::string& text) override {
    return target_.getPage(book, page, text);
  }
  [[nodiscard]] uint32_t setPage(const std::string& book, PageId page, const std::string& text) override {
    return target_.setPage(book, page, text);
  }
  // Goes to the target's getPageText, not through this object's getPage, so a double that changes
  // page text must override both to give one answer. bufferSize has no default in this
  // declaration, so a call made on this type has to pass it.
  [[nodiscard]] uint32_t getPageText(const std::string& book, PageId page, std::string& text,
                                     size_t bufferSize) override {
    return target_.getPageText(book, page, text, bufferSize);
  }
  [[nodiscard]] uint32_t addPage(const std::string& book, PageId page) override {
    return target_.addPage(book, page);
  }
  [[nodiscard]] uint32_t deletePage(const std::string& book, PageId page) override {
    return target_.deletePage(book, page);
  }
  [[nodiscard]] uint32_t lockPage(const std::string& book, PageId page) override {
    return target_.lockPage(book, page);
  }
  [[nodiscard]] uint32_t unlockPage(const std::string& book, PageId page) override {
    return target_.unlockPage(book, page);
  }
  // Passing this call on would hand out the target's sync side, and an override of, say,
  // setPageSyncRecord would then be skipped by callers who use the interface. The pointer is this
  // object itself: it is valid as long as the wrapper is, and the caller must not delete it.
  DataSourceSync* getSyncInterface() override { return this; }

  // ---- DataSourceSync -------------------------------------------------------
  [[nodiscard]] uint32_t destroyStorage() override { return target_.destroyStorage(); }
  // Whatever the target calls on itself while it commits runs on the target and does not come back
  // here. A recorder built on this class therefore notes one commitChanges, not the saves inside
  // it.
  [[nodiscard]] uint32_t commitChanges() override { return target_.commitChanges(); }
  [[nodiscard]] uint32_t getBookSyncRecord(const std::string& book, BookSyncRecord& out) override {
    return target_.getBookSyncRecord(book, out);
  }
  // The Alt calls are forwarded separately from the plain ones, so an override of
  // getBookSyncRecord leaves this one untouched.
  [[nodiscard]] uint32_t getBookSyncRecordAlt(const std::string& book, BookSyncRecord& out) override {
    return target_.getBookSyncRecordAlt(book, out);
  }
  [[nodiscard]] uint32_t setBookSyncRecord(const std::string& book, const BookSyncRecord& record) override {
    return target_.setBookSyncRecord(book, record);
  }
  [[nodiscard]] uint32_t setBookSyncRecordAlt(const std::string& book,
                                              const BookSyncRecord& record) override {
    return target_.setBookSyncRecordAlt(book, record);
  }
  [[nodiscard]] uint32_t getPageSyncRecord(const std::string& book, PageId page,
                                           PageSyncRecord& out) override {
    return target_.getPageSyncRecord(book, page, out);
  }
  [[nodiscard]] uint32_t getPageSyncRecordAlt(const std::string& book, PageId page,
                                              PageSyncRecord& out) override {
    return target_.getPageSyncRecordAlt(book, page, out);
  }
  [[nodiscard]] uint32_t setPageSyncRecord(const std::string& book, PageId page,
                                           const PageSyncRecord& record) override {
    return target_.setPageSyncRecord(book, page, record);
  }
  [[nodiscard]] uint32_t setPageSyncRecordAlt(const std::string& book, PageId page,
                                              const PageSyncRecord& record) override {
    return target_.setPageSyncRecordAlt(book, page, record);
  }
  // The wrapper keeps no position of its own. A reset or a step made here and one made directly on
  // the target act on the same walk, so mixing the two disturbs it.
  [[nodiscard]] uint32_t resetBookIterator() override { return target_.resetBookIterator(); }
  // The outcome has two parts, the code and found. An override that answers without asking the
  // target has to set both, and book too when it reports one.
  [[nodiscard]] uint32_t nextBook(std::string& book, bool& found) override {
    return target_.nextBook(book, found);
  }
  [[nodiscard]] uint32_t resetPageIterator(const std::string& book) override {
    return target_.resetPageIterator(book);
  }
  [[nodiscard]] uint32_t nextPage(const std::string& book, PageId& page, bool& found) override {
    return target_.nextPage(book, page, found);
  }
  [[nodiscard]] uint32_t purgePage(const std::string& book, PageId page) override {
    return target_.purgePage(book, page);
  }
  [[nodiscard]] uint32_t purgeBook(const std::string& book) override { return target_.purgeBook(book); }
  [[nodiscard]] uint32_t getRawPage(const std::string& book, PageId page, std::string& raw) override {
    return target_.getRawPage(book, page, raw);
  }
  [[nodiscard]] uint32_t addRawPage(const std::string& book, PageId page, const std::string& raw) override {
    return target_.addRawPage(book, page, raw);
  }
  [[nodiscard]] uint32_t refreshBookRecord(const std::string& book) override {
    return target_.refreshBookRecord(book);
  }
  [[nodiscard]] uint32_t refreshPageRecord(const std::string& book, PageId page) override {
    return target_.refreshPageRecord(book, page);
  }
  [[nodiscard]] uint32_t listUnlistedBooks(std::vector<std::string>& books) override {
    return target_.listUnlistedBooks(books);
  }
  [[nodiscard]] uint32_t listNumbersHeldTwice(const std::string& book,
                                              std::vector<uint32_t>& numbers) override {
    return target_.listNumbersHeldTwice(book, numbers);
  }
  [[nodiscard]] uint32_t countBytesCutAtNul(const std::string& book, PageId page,
                                            uint64_t& dropped) override {
    return target_.countBytesCutAtNul(book, page, dropped);
  }
  [[nodiscard]] uint32_t checkBookWrites(const std::string& book, const std::vector<uint64_t>& lengths,
                                         std::string& why) override {
    return target_.checkBookWrites(book, lengths, why);
  }

  // ---- DataSource -----------------------------------------------------------
  [[nodiscard]] uint32_t fullyInitialise(bool create) override { return target_.fullyInitialise(create); }
  [[nodiscard]] uint32_t saveLibraryInfo() override { return target_.saveLibraryInfo(); }
  [[nodiscard]] uint32_t saveBook(const std::string& book) override { return target_.saveBook(book); }
  [[nodiscard]] uint32_t savePage(const std::string& book, PageId page) override {
    return target_.savePage(book, page);
  }
  [[nodiscard]] uint32_t flushChanges() override { return target_.flushChanges(); }
  [[nodiscard]] uint32_t writePendingFiles() override { return target_.writePendingFiles(); }
  // What this sets is set in the target and outlasts the wrapper, as no destructor here undoes it.
  void claimSoleUse() override { target_.claimSoleUse(); }
  void readPastDamage() override { target_.readPastDamage(); }
  // The ledger pointer is handed on as given, null included. It is neither stored nor freed here,
  // so how long it must live is settled between the caller and the target.
  void noteWritesIn(WrittenFiles* ledger) override { target_.noteWritesIn(ledger); }
  void checkReadsAgainst(WrittenFiles* ledger) override { target_.checkReadsAgainst(ledger); }
  // A reference to the target's own list, not a copy. An override that reports other damage needs
  // a member to return, since a local vector would be gone when the call ends.
  const std::vector<ReadDamage>& readDamage() const override { return target_.readDamage(); }
  // Override this together with endUnorderedWrites: if one is swallowed and the other still
  // forwarded, the target sees half of the pair.
  void beginUnorderedWrites() override { target_.beginUnorderedWrites(); }
  [[nodiscard]] uint32_t endUnorderedWrites() override { return target_.endUnorderedWrites(); }
  void keepWritesForReadBack() override { target_.keepWritesForReadBack(); }
  // Answers for the target alone. A double that fakes a failed write without calling the target
  // should override this as well, or the name returned has nothing to do with the faked failure.
  std::string lastFailedFile() const override { return target_.lastFailedFile(); }
  // Like keepWritesForReadBack, this concerns writes that reached the target; one that an override
  // held back is unknown to it.
  [[nodiscard]] uint32_t readBackWrites(const std::string& book, std::string& why) override {
    return target_.readBackWrites(book, why);
  }

 private:
  // The one field of this class, and not owned. Being a reference it cannot be pointed at another
  // source later, and it lets the const methods above call the target without a cast.
  DataSource& target_;
};
