// The report of a conversion, upgrade-report.txt in the user's 3.0 folder
// (beside the library folder and datasource.ini, never inside the library):
// when and with what it ran, where the 2.0 data and its backup are, each
// book with its pages and bytes, the pages left out and why, the repairs of
// the page maps, and the outcome of the check of the new library. The
// gathering functions work through the data-source interfaces; the file is
// written through the Env handed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/upgrade_checks.h"
#include "app/upgrade_verification.h"
#include "platform/env.h"

namespace platform {
class Env;
}

// A book as the copy will take it: its title and the pages its page map names.
struct BookToCopy {
  std::string id;
  std::string title;
  uint32_t pages = 0;
};
// The live books of source in its order. The first failing read stops it
// with its code.
uint32_t listBooksToCopy(DataSourceContent& source, std::vector<BookToCopy>& books);

// A readable page of a 2.0 book that the copy did not take, and why.
struct PageLeftOut {
  enum Reason {
    kNotInMap,       // its name is not in the book's page map
    kEmptyName,      // its first line is empty: no map entry can name it
    kDuplicateName,  // the map gives its name to another page (keptPage)
  };
  std::string book;
  PageId page = 0;
  std::string name;
  Reason reason = kNotInMap;
  PageId keptPage = 0;
};
// The readable pages of source's live books that copied does not hold, in
// the store's order; only they are read. The first failing read stops it
// with its code (a page that is not there, 301, is no failure).
uint32_t findPagesLeftOut(DataSourceContent& source, const CopiedPages& copied,
                          std::vector<PageLeftOut>& out);

// A copied page whose 2.0 text holds a NUL byte: the copy took the text up
// to it, and the bytes from it on (dropped) were not converted.
struct PageCut {
  std::string book;
  PageId page = 0;
  std::string name;
  uint64_t dropped = 0;
};
// The pages of copied whose text source cuts at a NUL, by book and page id.
// The first failing read stops it with its code.
uint32_t findPagesCut(DataSourceContent& source, const CopiedPages& copied, std::vector<PageCut>& out);

// One change a page-map repair makes.
struct RepairChange {
  enum Kind {
    kNameDropped,   // the map named a page that is gone: the entry goes
    kRepointed,     // the name moves to the page that holds it
    kRepeatedName,  // the map listed the name more than once: one entry stays
  };
  std::string book;
  Kind kind = kNameDropped;
  std::string name;
  PageId oldId = 0;  // the (first) id the old map gave the name
  PageId newId = 0;  // kRepointed, kRepeatedName: the id the name ends up with
};
// The changes of the planned repairs, worked out from each book's map as it
// was read when the repair was planned, in the order of repairs and, within
// a book, of the old map. A map that is only written in another order has
// none: every entry names the same page as before.
std::vector<RepairChange> describeRepairs(const std::vector<PageMapRepair>& repairs);

// A record number a 2.0 book's table holds more than once; the conversion
// read its live record.
struct NumberHeldTwice {
  std::string book;
  uint32_t number = 0;
};
// Every book's numbers held twice (DataSourceSync::listNumbersHeldTwice),
// in the book iterator's order. The first failure stops it with its code.
uint32_t findNumbersHeldTwice(DataSourceSync& source, std::vector<NumberHeldTwice>& out);

// Everything the report says.
struct UpgradeReport {
  platform::LocalTime date{};
  std::string toolVersion;
  std::string userName;
  std::string folder20;
  std::string backupFolder;  // empty: no backup was made
  std::string libraryFolder;
  // Paths the recovery of the working folders left in place (things this
  // tool did not make, what of an old library was not the library's).
  std::vector<std::string> kept;
  // Empty when the conversion finished; else the text of the error box
  // that ended it.
  std::string failure;
  // The person stopped the conversion before it was finished (failure is
  // then empty).
  bool stopped = false;
  bool repairsKnown = false;  // the repairs were worked out
  std::vector<RepairChange> repairs;
  // The book whose repaired map could not be written: the repairs from it
  // on were not made. Empty when every repair was made.
  std::string repairStoppedAt;
  bool salvage = false;            // the 2.0 data was read past damage
  std::vector<ReadDamage> damage;  // what was read past
  bool heldTwiceKnown = false;  // heldTwice was worked out
  std::vector<NumberHeldTwice> heldTwice;
  bool copied = false;  // the copy ran to its end (left-out pages known)
  std::vector<PageLeftOut> leftOut;
  std::vector<PageCut> cut;  // with copied: the copied pages cut at a NUL
  bool verificationRan = false;
  uint32_t verificationCode = 0;  // 0: the library matches the 2.0 data
  Verification verification;
};

// One line (without its end) for a finding of ReadDamage: the book, the
// page (id and name) or record, what was kept, why in words, then
// "(Error:<store code>, <engine code>: <engine's text>)".
std::string damageLine(const ReadDamage& d);

// The report as text, LF line ends. Paths are written with "/" only; names
// and titles in double quotes, with control bytes written \xNN.
std::string reportText(const UpgradeReport& report);

inline constexpr const char* kReportFileName = "upgrade-report.txt";

// Writes text (its LF as CR LF) to root30/upgrade-report.txt: into a file
// beside it first, flushed, then renamed over it, so that the file holds an
// old report or the new one, never a part. 0, or UPGRADE_REPORT_FAILED with
// the file beside removed again.
enum ReportCode : uint32_t {
  UPGRADE_REPORT_FAILED = 9113,  // the report could not be written
};
uint32_t writeReport(platform::Env& env, const std::string& root30, const std::string& text);
