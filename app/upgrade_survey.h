// The survey: what an upgrade of each Palm user would do, found out without
// changing anything. Every user's 2.0 data is opened with the 2.0 store over
// a MemoryEnv laid on the real one (its scratch index files are built in
// memory, and nothing on disk changes), the encrypted check and the page-map
// repair are worked out as the upgrade works them out
// (readBookProperties, planPageMapRepairs), and the result is set out per
// book: what is converted, what is left out and why, what the repair changes.
// surveyText and surveyJson put it in words for a person or a script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/datasource.h"

namespace platform {
class Env;
class PalmUserDirectory;
}  // namespace platform

// Why a readable page of a book is not converted.
enum class LeftOutReason {
  kNotInMap,       // the book's page map does not name it
  kEmptyName,      // its first line is empty: no map entry can name it
  kDuplicateName,  // another page of the same name is the one the map keeps
};

struct LeftOutPage {
  PageId id = 0;
  std::string name;
  uint64_t bytes = 0;
  LeftOutReason reason = LeftOutReason::kNotInMap;
  PageId keptPage = 0;  // kDuplicateName: the page the map keeps for the name
};

// A page whose stored text holds a NUL byte: the text ends there (every
// store cuts a text at its first NUL), and the bytes after it are not
// converted.
struct CutPage {
  PageId id = 0;
  std::string name;
  uint64_t dropped = 0;  // the bytes after the cut, the NUL included
};

// One change the page-map repair makes to a book's map.
struct MapChange {
  enum Kind {
    kNameDropped,   // the map names a page that is gone: the entry goes
    kRepointed,     // the name moves to the page that holds it
    kRepeatedName,  // the map lists the name more than once: it keeps one entry
  };
  Kind kind = kNameDropped;
  std::string name;
  PageId oldId = 0;  // the (first) id the map gave the name
  PageId newId = 0;  // kRepointed, kRepeatedName: the id the name ends up with
};

struct SurveyBook {
  std::string id;
  std::string title;
  bool encrypted = false;
  // The pages the conversion copies (those the repaired map names) and the
  // bytes of their texts as the new library holds them (name line and date
  // line included, the sync header not).
  uint32_t pages = 0;
  uint64_t bytes = 0;
  // The longest of those pages; longestBytes is 0 when there is none (the
  // first one wins a tie, in map order).
  PageId longestId = 0;
  std::string longestName;
  uint64_t longestBytes = 0;
  std::vector<LeftOutPage> leftOut;  // in the store's page order
  std::vector<CutPage> cut;          // in the store's page order
  std::vector<MapChange> changes;    // in the old map's order
  // The repaired map would not fit below the size limit: the repair leaves
  // this book's map as it is, and the conversion goes by that map.
  bool mapKept = false;
  // Record numbers the book's table holds more than once, ascending; the
  // conversion reads the live record of each (see listNumbersHeldTwice).
  std::vector<uint32_t> heldTwice;
};

// The conversion command a survey previews: the options of the command line
// that converts, given with --survey.
struct SurveyCommand {
  bool given = false;              // say what the conversion would do with the library and backup
  std::string dataFolder;          // "" = the default application-data folder
  std::vector<std::string> users;  // the users it converts, in order; empty: every user
  bool unattended = false;         // the questions are answered on the command line
  bool overwrite = false;          // "Data already exists" answered Yes
  bool backup = true;
  bool salvage = false;            // the 2.0 data is read past damage
};

// What the conversion would do with the user's library and 2.0 tables.
struct LibraryPreview {
  enum Action {
    kMade,      // no library in place (or one without books): the new one is made there
    kReplaced,  // the library in place is replaced (--overwrite)
    kKept,      // "Data already exists" is answered No: the library stays, nothing is converted
    kAsked,     // the person is asked whether to replace it
  };
  std::string folder;        // the library folder
  uint32_t books = 0;        // books of the library in place
  Action action = kMade;
  std::string backupFolder;  // where the 2.0 tables are copied; empty: no backup
};

struct SurveyUser {
  std::string name;
  std::string folder20;  // where the user's 2.0 tables lie
  // 0 when every book could be read; else the code, and the book and page
  // where reading stopped (empty / kNoPage when not at one).
  uint32_t error = 0;
  std::string errorBook;
  PageId errorPage = -1;
  std::vector<SurveyBook> books;  // the live books, in the library's order
  bool previewed = false;         // preview holds what the command would do
  LibraryPreview preview;
  bool salvage = false;            // read past damage: damage lists what was passed over
  std::vector<ReadDamage> damage;

  bool blocked() const;  // an encrypted book stops the conversion
  uint32_t pages() const;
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
// With command.given the library folder and backup of command are looked
// at (read only) too; with command.salvage the 2.0 data is read past damage.
uint32_t surveyUser(platform::Env& env, platform::PalmUserDirectory& users, const std::string& name,
                    SurveyUser& user, const SurveyCommand& command = SurveyCommand());
// Surveys every user of the directory, or the users command names in its
// order; one that cannot be read does not stop the others.
Survey surveyAllUsers(platform::Env& env, platform::PalmUserDirectory& users, const std::string& palmFolder,
                      const SurveyCommand& command = SurveyCommand());

// The survey as text for a person: one block per user, names and titles in
// double quotes (see quotedText). Folders are written with "/" only.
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

// A text in double quotes for the person's terminal: the quote and the
// backslash get a backslash, control bytes (0x00-0x1F, 0x7F) are written
// \xNN so that none reaches the terminal; other bytes are kept.
std::string quotedText(const std::string& text);
