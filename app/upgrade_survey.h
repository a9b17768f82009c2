// The survey: what an upgrade of each Palm user would do, found out without
// changing anything. Every user's 2.0 data is opened with the 2.0 store over
// a MemoryEnv laid on the real one (its scratch index files are built in
// memory, and nothing on disk changes), the plan of its conversion is worked
// out as the upgrade works it out (planConversion), and set out per book:
// what is converted, what is left out and why, what the repair changes.
// surveyText and surveyJson put it in words for a person or a script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/conversion_plan.h"
#include "app/text_forms.h"
#include "app/upgrade_options.h"
#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/datasource.h"

namespace platform {
class Env;
class PalmUserDirectory;
}  // namespace platform

// What the conversion would do with the user's library and 2.0 tables.
struct LibraryPreview {
  enum Action {
    kMade,      // no library in place (or one without books): the new one is made there
    kReplaced,  // the library in place is replaced (--overwrite)
    kKept,      // "Data already exists" is answered No: the library stays, nothing is converted
    kAsked,     // the person is asked whether to replace it
    kRefused,   // what is in the library's place (or its files') stops the conversion
  };
  std::string folder;  // the library folder
  uint32_t books = 0;  // books of the library in place
  Action action = kMade;
  // kRefused: the code, the path that stops it (file) and what that path
  // is (what).
  Failure refusal;
  std::string backupFolder;  // where the 2.0 tables are copied; empty: no backup
};

struct SurveyUser {
  std::string name;
  std::string folder20;  // where the user's 2.0 tables lie
  // Code 0 when every book could be read; else the code, and the book and
  // page where reading stopped (empty / kNoPage when not at one).
  Failure error;
  // The plan of the conversion: each live book, in the library's order (as
  // far as they were read), a book whose tables cannot take the repaired
  // map (plan.unwritable), and the book tables the list of books does not
  // name (not converted; without salvage they are found also when a listed
  // book's table is missing: error RC_NO_SUCH_BOOK, error.book naming it).
  ConversionPlan plan;
  // Why the conversion refuses this user before reading anything (its box's
  // words: a name that cannot be a folder, a linked Palm or 2.0 folder);
  // empty when it does not. A refused user's data is not read.
  std::string refused;
  bool previewed = false;  // preview holds what the command would do
  LibraryPreview preview;
  bool salvage = false;  // read past damage: damage lists what was passed over
  std::vector<ReadDamage> damage;

  // A refused user, a plan that stops the conversion (ConversionPlan::stops),
  // or (previewed) what stands in the library's place stops the conversion.
  bool blocked() const;
  [[nodiscard]] uint32_t pages() const;
  uint64_t bytes() const;
};

struct Survey {
  std::string palmFolder;
  std::vector<SurveyUser> users;  // in the directory's order

  // True when some user could not be read.
  bool anyUnreadable() const;
};

// Surveys one user (name as the directory lists it). env is the real OS
// layer; the survey reaches it only through a MemoryEnv of its own laid on
// it, which reads the disk and never changes it. On a
// failure user.error is set (and returned) and user.books holds what was
// found before it.
// command is the conversion the survey previews: with an option of a
// conversion given (command.conversionGiven()) the library folder and backup
// of that conversion are looked at (read only) too; with command.salvage the
// 2.0 data is read past damage. Its Palm folder is not used: the users'
// folders come from users.
[[nodiscard]] uint32_t surveyUser(platform::Env& env, platform::PalmUserDirectory& users,
                                  const std::string& name, SurveyUser& user,
                                  const UpgradeOptions& command = UpgradeOptions());
// Surveys every user of the directory, or the users command names in its
// order (command.users); one that cannot be read does not stop the others.
Survey surveyAllUsers(platform::Env& env, platform::PalmUserDirectory& users, const std::string& palmFolder,
                      const UpgradeOptions& command = UpgradeOptions());

// The survey as text for a person: one block per user, names and titles in
// double quotes (see quotedText). Folders are in the system's own
// form (platform::paths::shown).
std::string surveyText(const Survey& survey);

// The survey as one JSON document (layout at the top of upgrade_survey.cpp),
// pure ASCII: texts go through jsonString.
std::string surveyJson(const Survey& survey);

// A JSON string literal, quotes included, for an 8-bit text. The texts of
// the notebook are bytes in the system's ANSI code page, which JSON cannot
// name, so every byte is taken as the Latin-1 character of the same number:
// bytes 0x80-0xFF are written \u0080-\u00FF, and a reader gets each byte
// back as the code point below 256 it decodes to. The quote, the backslash
// and every control byte (0x00-0x1F, 0x7F) are escaped (\" \\ \b \f \n \r
// \t, else \u00XX); the other bytes stand as they are.
std::string jsonString(const std::string& text);
