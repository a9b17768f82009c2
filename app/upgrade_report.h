// The report of a conversion, upgrade-report.txt in the user's 3.0 folder
// (beside the library folder and datasource.ini, never inside the library):
// when and with what it ran, where the 2.0 data and its backup are, each
// book with its pages and bytes, and from the conversion's plan the pages
// left out and why and the repairs of the page maps, and the outcome of the
// check of the new library. The file is written through the Env handed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/conversion_plan.h"
#include "app/upgrade_checks.h"
#include "app/upgrade_verification.h"
#include "platform/env.h"
#include "platform/result_codes.h"
#include "wiki/datasource_new/file_names.h"

namespace platform {
class Env;
}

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
  // The pass's plan once it was worked out (the repairs, the pages left out,
  // the numbers held twice), which the report renders; null before. It
  // belongs to the pass and outlives the report's rendering.
  const ConversionPlan* plan = nullptr;
  // The first book whose repaired map was not written: the repairs from it
  // on (in plan.repairs' order) were not made. Empty when every repair was
  // made. Each map is written as the copy reaches its book: with
  // repairCutByCopy the copy ended (stopped or failed) before this book,
  // else its map could not be written.
  std::string repairStoppedAt;
  bool repairCutByCopy = false;
  // Without repairCutByCopy: the tables of repairStoppedAt were put back
  // from the backup as they were (else they may hold part of the repair).
  bool repairPutBack = false;
  bool salvage = false;            // the 2.0 data was read past damage
  std::vector<ReadDamage> damage;  // what was read past
  // The copy ran to its end: the plan's pages left out and cut at a NUL are
  // what it did (the verification holds it to the plan's maps).
  bool copied = false;
  bool verificationRan = false;
  uint32_t verificationCode = 0;  // 0: the library matches the 2.0 data
  Verification verification;
};

// One line (without its end) for a finding of ReadDamage: the book, the
// page (id and name) or record, what was kept, why in words, then
// "(Error:<store code>, <engine code>: <engine's text>)".
std::string damageLine(const ReadDamage& d);

// The lines of the damage read past, as the report and the survey list
// them: damageLine of each finding, then one for each page the copy takes
// whose stored text a NUL byte cuts short (a page's text ends at its first
// NUL, so the bytes from it on are lost).
std::vector<std::string> damageLines(const std::vector<ReadDamage>& damage,
                                     const std::vector<BookPlan>& books);

// The line naming book tables the list of books does not name, which the
// conversion leaves out without --salvage; empty when there are none.
std::string unlistedLine(const std::vector<std::string>& unlisted);

// The report as text, LF line ends. Paths are in the system's own form
// (platform::paths::shown); names
// and titles in double quotes, with control bytes written \xNN.
std::string reportText(const UpgradeReport& report);

// Writes text (its LF as CR LF) to root30/upgrade-report.txt: into a file
// beside it first, flushed, then renamed over it, so that the file holds an
// old report or the new one, never a part; then reads it back. 0, or
// UPGRADE_REPORT_FAILED with the file beside removed again and why (when
// given) naming the file and what failed: its write, its rename, or its
// read-back (it cannot be read, or holds other bytes than written).
// beside: the file written first (by default "<report>.new"); one that is
// there already is neither written nor removed (UPGRADE_REPORT_FAILED).
[[nodiscard]] uint32_t writeReport(platform::Env& env, const std::string& root30, const std::string& text,
                                   const std::string& beside = std::string(), std::string* why = nullptr);
