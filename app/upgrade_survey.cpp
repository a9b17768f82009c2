// The survey (see the header). The 2.0 store is the one the upgrade reads
// with, over a MemoryEnv laid on the real one; the plan is the upgrade's own
// (planConversion); this file only looks at the library in place and writes
// the plan out.
//
// The JSON document (two-space indentation, members in this order):
//   { "palmFolder": TEXT,
//     "users": [ {
//       "name": TEXT, "folder": TEXT,
//       "refused": TEXT,                  only for a user the conversion refuses (nothing read)
//       "error": null | { "code": N, "book": TEXT|null, "page": N|null },
//       "unwritable": null | { "code": N, "book": TEXT, "why": TEXT },
//                                         a book whose tables cannot take its repaired map
//       "blocked": BOOL,                  an encrypted or unwritable book, or a refused
//                                         library place, stops the conversion
//       "pages": N, "bytes": N,           what the conversion copies, all books
//       "books": [ {
//         "id": TEXT, "title": TEXT, "encrypted": BOOL,
//         "pages": N, "bytes": N,
//         "longestPage": null | { "id": N, "name": TEXT, "bytes": N },
//         "leftOut": [ { "id": N, "name": TEXT, "bytes": N,
//                        "reason": "not-in-map" | "empty-name" | "duplicate-name",
//                        "keptPage": N (duplicate-name only) } ],
//         "cutAtNul": [ { "id": N, "name": TEXT, "droppedBytes": N } ],  text ends at a NUL
//         "mapChanges": [ { "change": "name-dropped" | "repointed" | "repeated-name",
//                           "name": TEXT, "oldId": N, "newId": N (not for name-dropped) } ],
//         "mapKept": BOOL,
//         "heldTwice": [ N ] } ],          numbers held by several records
//       "unlisted": [ TEXT ],             only when some book table is not in the list of books
//       with a conversion option (the command it previews):
//       "library": { "folder": TEXT, "books": N,
//                    "action": "made" | "replaced" | "kept" | "asked" | "refused",
//                    "refused": null | { "code": N, "path": TEXT, "why": TEXT } },
//       "backup": TEXT | null,
//       with --salvage: "damage": [ TEXT ]   one line per finding, as the report's
//     } ] }
// TEXT is written by jsonString.
#include "app/upgrade_survey.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "app/conversion_plan.h"
#include "app/library_install.h"
#include "app/text_forms.h"
#include "app/upgrade_checks.h"
#include "app/upgrade_driver.h"
#include "app/upgrade_report.h"
#include "platform/memory_env.h"
#include "platform/palm_user_directory.h"
#include "wiki/datasource_new/data_locations.h"
#include "wiki/datasource_new/datasource.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/datasource_type_codes.h"
#include "wiki/datasource_new/file_system.h"
#include "wiki/datasource_new/utils.h"

namespace {

uint32_t stop(SurveyUser& user, uint32_t code, const std::string& book, PageId page) {
  user.error = Failure::atBook(code, book, page);
  return code;
}

// Writes indented JSON; the caller keeps members and values in turn.
class JsonWriter {
 public:
  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  void key(const std::string& name) {
    item();
    out_ += jsonString(name) + ": ";
    afterKey_ = true;
  }
  void text(const std::string& value) { scalar(jsonString(value)); }
  void number(uint64_t value) { scalar(std::to_string(value)); }
  void number(int64_t value) { scalar(std::to_string(value)); }
  void boolean(bool value) { scalar(value ? "true" : "false"); }
  void null() { scalar("null"); }
  std::string finish() { return out_ + "\n"; }

 private:
  // Starts a value or member on a line of its own, after a comma when it
  // is not the first of its container.
  void item() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!counts_.empty()) {
      if (counts_.back()++ > 0) out_ += ",";
      out_ += "\n" + std::string(2 * counts_.size(), ' ');
    }
  }
  void scalar(const std::string& literal) {
    item();
    out_ += literal;
  }
  void open(char bracket) {
    item();
    out_ += bracket;
    counts_.push_back(0);
  }
  void close(char bracket) {
    const bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) out_ += "\n" + std::string(2 * counts_.size(), ' ');
    out_ += bracket;
  }

  std::string out_;
  std::vector<int> counts_;
  bool afterKey_ = false;
};

// "record number 10; the live record is read", or for several
// "record numbers 10, 12; the live record of each is read".
std::string numberList(const std::vector<uint32_t>& numbers) {
  std::string list;
  for (uint32_t n : numbers) list += (list.empty() ? "" : ", ") + std::to_string(n);
  return numbers.size() == 1 ? "record number " + list + "; the live record is read"
                             : "record numbers " + list + "; the live record of each is read";
}

// What the command would do with the library and backup, and (reading past
// damage) what it would pass over; empty when neither was asked.
std::string previewText(const SurveyUser& user) {
  std::string out;
  if (user.previewed) {
    const LibraryPreview& p = user.preview;
    out += "  The command converts into " + shownPath(p.folder) + ": ";
    switch (p.action) {
      case LibraryPreview::kMade:
        out += "no library with books is there; the new one is made there.\n";
        break;
      case LibraryPreview::kReplaced:
        out += "the library there (" + plural(p.books, "book", "books") + ") is replaced (--overwrite).\n";
        break;
      case LibraryPreview::kKept:
        out += "the library there (" + plural(p.books, "book", "books") +
               ") is kept: \"Data already exists\" is answered No, and nothing is converted.\n";
        break;
      case LibraryPreview::kAsked:
        out += "the library there (" + plural(p.books, "book", "books") +
               ") is replaced only if you answer Yes to \"Data already exists\".\n";
        break;
      case LibraryPreview::kRefused:
        out += "nothing is converted (error " + std::to_string(p.refusal.code) +
               "): " + shownPath(p.refusal.file) + ": " + p.refusal.what + ".\n";
        break;
    }
    out += p.backupFolder.empty()
               ? "  The 2.0 tables are not backed up (--no-backup).\n"
               : "  The 2.0 tables are backed up first into " + shownPath(p.backupFolder) + ".\n";
  }
  if (user.salvage) {
    const std::vector<std::string> lines = damageLines(user.damage, user.plan.books);
    out += "  Damage read past (--salvage): " + std::to_string(lines.size()) +
           (lines.empty() ? "; nothing is lost.\n" : "\n");
    for (const std::string& line : lines) out += "    " + line + "\n";
  }
  return out;
}

const char* reasonName(LeftOutReason reason) {
  switch (reason) {
    case LeftOutReason::kNotInMap:
      return "not-in-map";
    case LeftOutReason::kEmptyName:
      return "empty-name";
    case LeftOutReason::kDuplicateName:
      return "duplicate-name";
  }
  return "";
}

const char* changeName(MapChange::Kind kind) {
  switch (kind) {
    case MapChange::kNameDropped:
      return "name-dropped";
    case MapChange::kRepointed:
      return "repointed";
    case MapChange::kRepeatedName:
      return "repeated-name";
  }
  return "";
}

}  // namespace

bool SurveyUser::blocked() const {
  if (!refused.empty() || plan.stops()) return true;
  return previewed && preview.action == LibraryPreview::kRefused;
}

uint32_t SurveyUser::pages() const {
  uint32_t n = 0;
  for (const BookPlan& book : plan.books) n += book.pages;
  return n;
}

uint64_t SurveyUser::bytes() const {
  uint64_t n = 0;
  for (const BookPlan& book : plan.books) n += book.bytes;
  return n;
}

bool Survey::anyUnreadable() const {
  for (const SurveyUser& user : users) {
    if (user.error.code != 0) return true;
  }
  return false;
}

// What the conversion would do with the library and the 2.0 tables.
void previewLibrary(platform::Env& readOnly, const UpgradeOptions& command, SurveyUser& user) {
  DataLocations locations;
  locations.setApplicationDataFolderOverride(command.dataFolder);
  locations.setCurrentUserName(user.name);
  std::string root30 = locations.libraryRoot30(readOnly);
  // As the conversion does (UpgradeDriver's takeUserFolder): a root that
  // cannot be made absolute is looked at as it was given.
  (void)absolutePath(readOnly, root30, root30);
  LibraryPreview& p = user.preview;
  p.folder = root30 + "/" + LibraryInstall::kCollectionName;
  p.backupFolder = command.backup ? user.folder20 + "/backup-YYYYMMDD-HHMMSS" : std::string();
  // What the conversion refuses before it changes anything. A working
  // folder of a stopped run is left out: the run finishes that first.
  UpgradeStoreMaker stores(readOnly);
  LibraryInstall install(readOnly, stores, root30);
  if (install.checkPlaces() == UPGRADE_NOT_REPLACEABLE) {
    p.action = LibraryPreview::kRefused;
    p.refusal = install.blocker();
    user.previewed = true;
    return;
  }
  if (readOnly.pathKind(p.folder) != platform::EntryKind::kMissing) {
    std::unique_ptr<DataSource> existing =
        DataSourceFactory(readOnly, false)
            .create(DATASOURCE_TYPE_FILE_DEFERRED, p.folder, 1, kUnusedFirstText, kSecondFlagOff);
    // A library that cannot be opened counts as holding books: the
    // conversion would ask (or stop) at it.
    if (!existing || existing->numBooks(p.books) != 0) p.books = 1;
  }
  if (p.books == 0) {
    p.action = LibraryPreview::kMade;
  } else if (command.overwrite) {
    p.action = LibraryPreview::kReplaced;
  } else {
    p.action = command.unattended() ? LibraryPreview::kKept : LibraryPreview::kAsked;
  }
  user.previewed = true;
}

namespace {

// A list of books that names a book whose table is missing stops the 2.0
// store's opening with RC_NO_SUCH_BOOK, naming nothing. Read past damage,
// the store says which listed book that is and which book tables the list
// does not name (nothing on disk changes: env is the survey's MemoryEnv).
void findListMismatch(platform::Env& env, const std::string& folder20, std::string& missing,
                      std::vector<std::string>& unlisted) {
  DataSourceFactory factory(env, false);
  factory.setReadPastDamage(true);
  std::unique_ptr<DataSource> source;
  if (factory.open(DATASOURCE_TYPE_ADVANTAGE_IMPORT, folder20, 0, kUnusedFirstText, kSecondFlagOff, source) !=
      0)
    return;
  for (const ReadDamage& d : source->readDamage()) {
    if (d.kind == ReadDamage::kBookUnlisted) unlisted.push_back(d.book);
    if (d.kind == ReadDamage::kBookLost && d.code == RC_NO_SUCH_BOOK && missing.empty()) missing = d.book;
  }
}

}  // namespace

uint32_t surveyUser(platform::Env& env, platform::PalmUserDirectory& users, const std::string& name,
                    SurveyUser& user, const UpgradeOptions& command) {
  user = SurveyUser{};
  user.name = name;
  user.folder20 = userDataFolder20(users, name);
  user.salvage = command.salvage;
  user.refused = userRefusal(env, users, name, user.folder20);
  if (!user.refused.empty()) return 0;
  if (command.conversionGiven()) {
    platform::MemoryEnv readOnly(env);
    previewLibrary(readOnly, command, user);
  }
  // Without a Palm folder the joined path would name a "tessary" folder at
  // the top of the file system, which is not the user's.
  if (users.PalmUserFolder(name).empty()) return stop(user, RC_STORAGE_MISSING, "", kNoPage);

  platform::MemoryEnv readOnly(env);
  DataSourceFactory factory(readOnly, false);
  factory.setReadPastDamage(command.salvage);
  std::unique_ptr<DataSource> source;
  if (uint32_t rc = factory.open(DATASOURCE_TYPE_ADVANTAGE_IMPORT, user.folder20, 0, kUnusedFirstText,
                                 kSecondFlagOff, source)) {
    std::string missing;
    if (rc == RC_NO_SUCH_BOOK && !command.salvage) {
      findListMismatch(readOnly, user.folder20, missing, user.plan.unlisted);
    }
    return stop(user, rc, missing, kNoPage);
  }
  user.damage = source->readDamage();

  Failure where;
  const uint32_t rc = planConversion(*source, user.plan, where);
  if (rc != 0) {
    // The books read before the failure are shown; nothing else of the plan.
    user.plan.unwritable = Failure{};
    user.plan.unlisted.clear();
    return stop(user, rc, where.book, where.page);
  }
  return 0;
}

Survey surveyAllUsers(platform::Env& env, platform::PalmUserDirectory& users, const std::string& palmFolder,
                      const UpgradeOptions& command) {
  Survey survey;
  survey.palmFolder = palmFolder;
  std::vector<std::string> names = command.users;
  if (names.empty()) {
    const int n = users.PalmUserCount();
    for (int i = 0; i < n; ++i) names.push_back(users.PalmUserName(i));
  }
  for (const std::string& name : names) {
    SurveyUser user;
    // A user that cannot be read is reported in user.error.
    (void)surveyUser(env, users, name, user, command);
    survey.users.push_back(std::move(user));
  }
  return survey;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

// "  Could not be read: ..." for a user that could not be read, else "".
std::string errorText(const SurveyUser& user) {
  if (user.error.code == 0) return "";
  std::string out = "  Could not be read: error " + std::to_string(user.error.code);
  if (!user.error.book.empty()) {
    out += " in book " + quotedText(user.error.book);
    if (user.error.page != kNoPage) out += ", page " + std::to_string(user.error.page);
    if (user.error.code == RC_NO_SUCH_BOOK && user.error.page == kNoPage) {
      out += ": the list of books (Contents.dbf) names it, but its table is missing";
    }
  }
  out += user.error.book.empty() ? " opening the 2.0 tables.\n" : ".\n";
  return user.plan.unlisted.empty() ? out : out + "  " + unlistedLine(user.plan.unlisted) + ".\n";
}

std::string leftOutLine(const LeftOutPage& page) {
  std::string out = "    Left out: page " + std::to_string(page.id) + " " + quotedText(page.name) + " (" +
                    plural(page.bytes, "byte", "bytes") + "): ";
  switch (page.reason) {
    case LeftOutReason::kNotInMap:
      return out + "not in the page map\n";
    case LeftOutReason::kEmptyName:
      return out + "its name line is empty\n";
    case LeftOutReason::kDuplicateName:
      return out + "the map keeps page " + std::to_string(page.keptPage) + " of the same name\n";
  }
  return out + "\n";
}

std::string changeLine(const MapChange& change) {
  const std::string out = "    Map repair: " + quotedText(change.name);
  switch (change.kind) {
    case MapChange::kNameDropped:
      return out + " is dropped (page " + std::to_string(change.oldId) + " is gone)\n";
    case MapChange::kRepointed:
      return out + " moves from page " + std::to_string(change.oldId) + " to page " +
             std::to_string(change.newId) + ", which holds it\n";
    case MapChange::kRepeatedName:
      return out + " is listed more than once; one entry stays (page " + std::to_string(change.newId) + ")\n";
  }
  return out + "\n";
}

// A book's block: its line, then each finding on a line of its own.
std::string bookText(const BookPlan& book) {
  std::string out = "  Book " + quotedText(book.title) + ", id " + quotedText(book.id) + ": " +
                    plural(book.pages, "page", "pages") + ", " + plural(book.bytes, "byte", "bytes");
  if (book.longestBytes > 0) {
    out += "; longest page " + quotedText(book.longestName) + " (" + std::to_string(book.longestId) + "), " +
           plural(book.longestBytes, "byte", "bytes");
  }
  out += "\n";
  if (book.encrypted)
    out += "    Encrypted: the conversion cannot go on until it is decrypted in Tessary 2.\n";
  for (const LeftOutPage& page : book.leftOut) out += leftOutLine(page);
  for (const CutPage& page : book.cut) {
    out += "    Cut short: page " + std::to_string(page.id) + " " + quotedText(page.name) +
           " ends at a NUL byte; the " + plural(page.dropped, "byte", "bytes") +
           " from it on are not converted\n";
  }
  for (const MapChange& change : book.changes) out += changeLine(change);
  if (book.mapKept)
    out += "    Map repair: none, the repaired map would be too long; the map stays as it is\n";
  if (!book.heldTwice.empty()) out += "    Held twice: " + numberList(book.heldTwice) + "\n";
  return out;
}

// The user's closing lines: whether the conversion can go on, and the totals.
std::string totalsText(const SurveyUser& user) {
  size_t leftOut = 0;
  size_t changes = 0;
  size_t encrypted = 0;
  for (const BookPlan& book : user.plan.books) {
    leftOut += book.leftOut.size();
    changes += book.changes.size();
    encrypted += book.encrypted ? 1 : 0;
  }
  std::string out;
  if (user.plan.unwritable.code != 0) {
    out += "  Not converted as it stands: the page map of book " + quotedText(user.plan.unwritable.book) +
           " cannot be written (error " + std::to_string(user.plan.unwritable.code) + ": " +
           shownPath(user.plan.unwritable.what) + "); the conversion stops before changing anything.\n";
  }
  if (encrypted > 0) {
    out += "  Not converted as it stands: " + plural(encrypted, "book is", "books are") + " encrypted.\n";
  }
  if (!user.plan.unlisted.empty()) out += "  " + unlistedLine(user.plan.unlisted) + ".\n";
  return out + "  The conversion copies " + plural(user.plan.books.size(), "book", "books") + ", " +
         plural(user.pages(), "page", "pages") + " (" + plural(user.bytes(), "byte", "bytes") +
         "); leaves out " + plural(leftOut, "page", "pages") + "; the map repair makes " +
         plural(changes, "change", "changes") + ".\n";
}

}  // namespace

std::string surveyText(const Survey& survey) {
  std::string out = "Survey of the Palm desktop folder " + shownPath(survey.palmFolder) + ": " +
                    plural(survey.users.size(), "Palm user", "Palm users") + ". Nothing was changed.\n";
  for (const SurveyUser& user : survey.users) {
    out += "\nPalm user " + quotedText(user.name) + ", 2.0 data in " + shownPath(user.folder20) + "\n";
    if (!user.refused.empty()) {
      out += "  Not converted: " + user.refused + "\n";
      continue;
    }
    out += errorText(user);
    for (const BookPlan& book : user.plan.books) out += bookText(book);
    out += previewText(user);
    if (user.error.code == 0) out += totalsText(user);
  }
  return out;
}

namespace {

// A number, or null for none.
void numberOrNull(JsonWriter& json, bool none, int64_t value) {
  if (none) {
    json.null();
  } else {
    json.number(value);
  }
}

void errorJson(JsonWriter& json, const SurveyUser& user) {
  if (!user.refused.empty()) {
    json.key("refused");
    json.text(user.refused);
  }
  json.key("error");
  if (user.error.code == 0) {
    json.null();
    return;
  }
  json.beginObject();
  json.key("code");
  json.number(static_cast<uint64_t>(user.error.code));
  json.key("book");
  if (user.error.book.empty()) {
    json.null();
  } else {
    json.text(user.error.book);
  }
  json.key("page");
  numberOrNull(json, user.error.page == kNoPage, user.error.page);
  json.endObject();
}

void pagesJson(JsonWriter& json, const BookPlan& book) {
  json.key("longestPage");
  if (book.longestBytes == 0) {
    json.null();
  } else {
    json.beginObject();
    json.key("id");
    json.number(static_cast<int64_t>(book.longestId));
    json.key("name");
    json.text(book.longestName);
    json.key("bytes");
    json.number(book.longestBytes);
    json.endObject();
  }
  json.key("leftOut");
  json.beginArray();
  for (const LeftOutPage& page : book.leftOut) {
    json.beginObject();
    json.key("id");
    json.number(static_cast<int64_t>(page.id));
    json.key("name");
    json.text(page.name);
    json.key("bytes");
    json.number(page.bytes);
    json.key("reason");
    json.text(reasonName(page.reason));
    if (page.reason == LeftOutReason::kDuplicateName) {
      json.key("keptPage");
      json.number(static_cast<int64_t>(page.keptPage));
    }
    json.endObject();
  }
  json.endArray();
  json.key("cutAtNul");
  json.beginArray();
  for (const CutPage& page : book.cut) {
    json.beginObject();
    json.key("id");
    json.number(static_cast<int64_t>(page.id));
    json.key("name");
    json.text(page.name);
    json.key("droppedBytes");
    json.number(page.dropped);
    json.endObject();
  }
  json.endArray();
}

void mapJson(JsonWriter& json, const BookPlan& book) {
  json.key("mapChanges");
  json.beginArray();
  for (const MapChange& change : book.changes) {
    json.beginObject();
    json.key("change");
    json.text(changeName(change.kind));
    json.key("name");
    json.text(change.name);
    json.key("oldId");
    json.number(static_cast<int64_t>(change.oldId));
    if (change.kind != MapChange::kNameDropped) {
      json.key("newId");
      json.number(static_cast<int64_t>(change.newId));
    }
    json.endObject();
  }
  json.endArray();
  json.key("mapKept");
  json.boolean(book.mapKept);
  json.key("heldTwice");
  json.beginArray();
  for (uint32_t number : book.heldTwice) json.number(static_cast<uint64_t>(number));
  json.endArray();
}

void bookJson(JsonWriter& json, const BookPlan& book) {
  json.beginObject();
  json.key("id");
  json.text(book.id);
  json.key("title");
  json.text(book.title);
  json.key("encrypted");
  json.boolean(book.encrypted);
  json.key("pages");
  json.number(static_cast<uint64_t>(book.pages));
  json.key("bytes");
  json.number(book.bytes);
  pagesJson(json, book);
  mapJson(json, book);
  json.endObject();
}

// The library and backup of the command previewed, and the damage read past.
void previewJson(JsonWriter& json, const SurveyUser& user) {
  if (user.previewed) {
    static const char* const kActions[] = {"made", "replaced", "kept", "asked", "refused"};
    json.key("library");
    json.beginObject();
    json.key("folder");
    json.text(shownPath(user.preview.folder));
    json.key("books");
    json.number(static_cast<uint64_t>(user.preview.books));
    json.key("action");
    json.text(kActions[user.preview.action]);
    json.key("refused");
    if (user.preview.action != LibraryPreview::kRefused) {
      json.null();
    } else {
      json.beginObject();
      json.key("code");
      json.number(static_cast<uint64_t>(user.preview.refusal.code));
      json.key("path");
      json.text(shownPath(user.preview.refusal.file));
      json.key("why");
      json.text(user.preview.refusal.what);
      json.endObject();
    }
    json.endObject();
    json.key("backup");
    if (user.preview.backupFolder.empty()) {
      json.null();
    } else {
      json.text(shownPath(user.preview.backupFolder));
    }
  }
  if (user.salvage) {
    json.key("damage");
    json.beginArray();
    for (const std::string& line : damageLines(user.damage, user.plan.books)) json.text(line);
    json.endArray();
  }
}

void userJson(JsonWriter& json, const SurveyUser& user) {
  json.beginObject();
  json.key("name");
  json.text(user.name);
  json.key("folder");
  json.text(shownPath(user.folder20));
  errorJson(json, user);
  json.key("unwritable");
  if (user.plan.unwritable.code == 0) {
    json.null();
  } else {
    json.beginObject();
    json.key("code");
    json.number(static_cast<uint64_t>(user.plan.unwritable.code));
    json.key("book");
    json.text(user.plan.unwritable.book);
    json.key("why");
    json.text(shownPath(user.plan.unwritable.what));
    json.endObject();
  }
  json.key("blocked");
  json.boolean(user.blocked());
  json.key("pages");
  json.number(static_cast<uint64_t>(user.pages()));
  json.key("bytes");
  json.number(user.bytes());
  json.key("books");
  json.beginArray();
  for (const BookPlan& book : user.plan.books) bookJson(json, book);
  json.endArray();
  if (!user.plan.unlisted.empty()) {
    json.key("unlisted");
    json.beginArray();
    for (const std::string& book : user.plan.unlisted) json.text(book);
    json.endArray();
  }
  previewJson(json, user);
  json.endObject();
}

}  // namespace

std::string surveyJson(const Survey& survey) {
  JsonWriter json;
  json.beginObject();
  json.key("palmFolder");
  json.text(shownPath(survey.palmFolder));
  json.key("users");
  json.beginArray();
  for (const SurveyUser& user : survey.users) userJson(json, user);
  json.endArray();
  json.endObject();
  return json.finish();
}
