// ForwardingDataSource: the contract every store keeps, run through a
// forwarding source over a memory store, and every call the contract does
// not make (the second records, the refresh hooks, the store hooks) checked
// to reach the target with its arguments and to answer the target's result.
#include "wiki/datasource_new/forwarding_datasource.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/wiki/datasource_new/datasource_contract.h"
#include "wiki/datasource_new/memory_datasource.h"
#include "wiki/datasource_new/written_files.h"

namespace {

// A memory store kept alive beside the forwarding source that is tested.
datasource_contract::StoreMaker forwardingMaker(bool deferred) {
  datasource_contract::StoreMaker maker;
  maker.name = "ForwardingMemory";
  // Exactly one of the two modes is on for a maker, so both stores of the contract are covered by
  // asking for two makers, one with true and one with false.
  maker.deferredMode = deferred;
  maker.immediateMode = !deferred;
  // As for the immediate memory store itself (see its test).
  if (!deferred) maker.skip = {"OperationsOnAnUnknownBookAnswerNoSuchBook"};
  // The forwarding source is built on a reference and does not own its target. The shared pointer
  // goes into keepAlive so that the memory store still exists after this lambda has returned;
  // without it the made store would forward to a destroyed object.
  maker.make = [](platform::Env& env, const std::string& folder, bool deferredStore) {
    auto target = std::make_shared<MemoryDataSource>(env, folder, deferredStore, 0);
    datasource_contract::MadeStore made;
    made.store = std::make_unique<ForwardingDataSource>(*target);
    made.keepAlive = target;
    return made;
  };
  return maker;
}

}  // namespace

INSTANTIATE_DATASOURCE_CONTRACT(Forwarding, {forwardingMaker(true), forwardingMaker(false)});

namespace {

// Notes each call of the operations the contract leaves out and answers it
// with its own code.
class NotingStore : public MemoryDataSource {
 public:
  // The base is a real memory store, so an operation that is not overridden here would still work,
  // but would leave no entry in calls and so fail the comparison in the test.
  NotingStore() : MemoryDataSource(platform::Env::system(), "mem", true, 0) {}
  // The text of every noted call with its arguments, in the order of arrival. The test compares
  // the whole list, so a call made twice fails as well as one that is missing.
  std::vector<std::string> calls;

  // The 8 written to the output shows that the caller's own record is handed through: had the
  // forwarding source passed a copy, the test would still read 0.
  uint32_t getBookSyncRecordAlt(const std::string& book, BookSyncRecord& out) override {
    out[BOOK_WORD8] = 8;
    return noted("getBookSyncRecordAlt " + book, 7001);
  }
  // The record's value becomes part of the noted text, which is how the test sees that the record
  // arrived. A record holding 9 for book B gives "setBookSyncRecordAlt B 9".
  uint32_t setBookSyncRecordAlt(const std::string& book, const BookSyncRecord& r) override {
    return noted("setBookSyncRecordAlt " + book + " " + std::to_string(r[BOOK_WORD8]), 7002);
  }
  uint32_t getPageSyncRecordAlt(const std::string& book, PageId page, PageSyncRecord& out) override {
    out[PAGE_SECOND_LINE_FLAG] = 4;
    return noted("getPageSyncRecordAlt " + book + " " + std::to_string(page), 7003);
  }
  uint32_t setPageSyncRecordAlt(const std::string& book, PageId page, const PageSyncRecord& r) override {
    return noted("setPageSyncRecordAlt " + book + " " + std::to_string(page) + " " +
                     std::to_string(r[PAGE_SECOND_LINE_FLAG]),
                 7004);
  }
  uint32_t refreshBookRecord(const std::string& book) override {
    return noted("refreshBookRecord " + book, 7005);
  }
  uint32_t refreshPageRecord(const std::string& book, PageId page) override {
    return noted("refreshPageRecord " + book + " " + std::to_string(page), 7006);
  }
  // The flag is printed as a number, so true is noted as "fullyInitialise 1".
  uint32_t fullyInitialise(bool create) override {
    return noted("fullyInitialise " + std::to_string(create), 7007);
  }
  uint32_t saveLibraryInfo() override { return noted("saveLibraryInfo", 7008); }
  uint32_t saveBook(const std::string& book) override { return noted("saveBook " + book, 7009); }
  uint32_t savePage(const std::string& book, PageId page) override {
    return noted("savePage " + book + " " + std::to_string(page), 7010);
  }
  uint32_t flushChanges() override { return noted("flushChanges", 7011); }
  uint32_t writePendingFiles() override { return noted("writePendingFiles", 7012); }
  // A call without a result has no code to compare. The 0 is dropped here, and its case in the
  // table expects the 0 that its own lambda returns.
  void claimSoleUse() override { noted("claimSoleUse", 0); }
  uint32_t listNumbersHeldTwice(const std::string& book, std::vector<uint32_t>& numbers) override {
    numbers = {10, 12};
    return noted("listNumbersHeldTwice " + book, 7013);
  }
  void readPastDamage() override { noted("readPastDamage", 0); }
  // The text tells a ledger from a null pointer, but not one ledger from another.
  void noteWritesIn(WrittenFiles* ledger) override {
    noted(ledger ? "noteWritesIn ledger" : "noteWritesIn", 0);
  }
  void checkReadsAgainst(WrittenFiles* ledger) override {
    noted(ledger ? "checkReadsAgainst ledger" : "checkReadsAgainst", 0);
  }
  // Being const, this one cannot note itself in calls. The test recognises it by the length of the
  // list instead.
  const std::vector<ReadDamage>& readDamage() const override { return damage; }
  // One default entry, so that an empty list answered by something other than this store would be
  // noticed.
  std::vector<ReadDamage> damage = {ReadDamage{}};

 private:
  // Records the call and hands back the code, so that an override can do both in one return
  // statement. Every override with a result uses a code of its own, from 7001 to 7013, so an
  // answer taken from the wrong operation does not match.
  uint32_t noted(const std::string& call, uint32_t rc) {
    calls.push_back(call);
    return rc;
  }
};

TEST(ForwardingDataSource, CallsOutsideTheContractReachTheTarget) {
  // The call text serves twice: as the one entry expected in the target's list and as the message
  // when the code differs.
  struct Case {
    std::string call;
    uint32_t rc;
    std::function<uint32_t(ForwardingDataSource&)> make;
  };
  const std::vector<Case> cases = {
      {"getBookSyncRecordAlt B", 7001,
       [](ForwardingDataSource& f) {
         // The record starts zeroed, so the 8 read below can only have come from the target.
         BookSyncRecord r{};
         const uint32_t rc = f.getBookSyncRecordAlt("B", r);
         EXPECT_EQ(8u, r[BOOK_WORD8]);
         return rc;
       }},
      {"setBookSyncRecordAlt B 9", 7002,
       [](ForwardingDataSource& f) {
         BookSyncRecord r{};
         r[BOOK_WORD8] = 9;
         return f.setBookSyncRecordAlt("B", r);
       }},
      {"getPageSyncRecordAlt B 10", 7003,
       [](ForwardingDataSource& f) {
         PageSyncRecord r{};
         const uint32_t rc = f.getPageSyncRecordAlt("B", 10, r);
         EXPECT_EQ(4u, r[PAGE_SECOND_LINE_FLAG]);
         return rc;
       }},
      {"setPageSyncRecordAlt B 10 5", 7004,
       [](ForwardingDataSource& f) {
         PageSyncRecord r{};
         r[PAGE_SECOND_LINE_FLAG] = 5;
         return f.setPageSyncRecordAlt("B", 10, r);
       }},
      {"refreshBookRecord B", 7005, [](ForwardingDataSource& f) { return f.refreshBookRecord("B"); }},
      {"refreshPageRecord B 10", 7006, [](ForwardingDataSource& f) { return f.refreshPageRecord("B", 10); }},
      {"fullyInitialise 1", 7007, [](ForwardingDataSource& f) { return f.fullyInitialise(true); }},
      {"saveLibraryInfo", 7008, [](ForwardingDataSource& f) { return f.saveLibraryInfo(); }},
      {"saveBook B", 7009, [](ForwardingDataSource& f) { return f.saveBook("B"); }},
      {"savePage B 10", 7010, [](ForwardingDataSource& f) { return f.savePage("B", 10); }},
      {"flushChanges", 7011, [](ForwardingDataSource& f) { return f.flushChanges(); }},
      {"writePendingFiles", 7012, [](ForwardingDataSource& f) { return f.writePendingFiles(); }},
      {"claimSoleUse", 0,
       [](ForwardingDataSource& f) {
         f.claimSoleUse();
         return 0u;
       }},
      {"listNumbersHeldTwice B", 7013,
       [](ForwardingDataSource& f) {
         std::vector<uint32_t> numbers;
         const uint32_t rc = f.listNumbersHeldTwice("B", numbers);
         EXPECT_EQ((std::vector<uint32_t>{10, 12}), numbers);
         return rc;
       }},
      {"noteWritesIn ledger", 0,
       [](ForwardingDataSource& f) {
         // The noting store tests the pointer and does not keep it, so a ledger that lives as long
         // as the lambda is enough.
         WrittenFiles ledger;
         f.noteWritesIn(&ledger);
         return 0u;
       }},
      {"checkReadsAgainst ledger", 0,
       [](ForwardingDataSource& f) {
         WrittenFiles ledger;
         f.checkReadsAgainst(&ledger);
         return 0u;
       }},
      {"readPastDamage", 0,
       [](ForwardingDataSource& f) {
         f.readPastDamage();
         // The list handed back is the target's own.
         EXPECT_EQ(1u, f.readDamage().size());
         return 0u;
       }},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh target, so its list holds the calls of that case alone. The target is
    // declared before the forwarding source and therefore outlives it.
    NotingStore target;
    ForwardingDataSource forwarding(target);
    // The call has to be made before the list is compared: c.make fills target.calls through the
    // forwarding source.
    EXPECT_EQ(c.rc, c.make(forwarding)) << c.call;
    EXPECT_EQ(std::vector<std::string>{c.call}, target.calls);
  }
}

// The sync side handed out is the forwarding source itself, so that a
// double's override of a sync call is what the caller reaches.
TEST(ForwardingDataSource, SyncSideIsTheForwardingSource) {
  // Neither source is initialised, as the test compares addresses and reads no data.
  MemoryDataSource target(platform::Env::system(), "mem", true, 0);
  ForwardingDataSource forwarding(target);
  // The cast gives the address of the sync part of the object, which is the pointer type that
  // getSyncInterface returns.
  EXPECT_EQ(static_cast<DataSourceSync*>(&forwarding), forwarding.getSyncInterface());
  EXPECT_EQ(&target, &forwarding.target());
}

}  // namespace
