// The words of the upgrade's messages (see upgrade_messages.h).
#include "app/upgrade_messages.h"

#include "app/text_forms.h"
#include "app/upgrade_driver.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"
#include "platform/result_codes.h"
#include "wiki/datasource_new/datasource.h"

std::string problemText(uint32_t code, const std::string& what, const std::string& path,
                        const std::string& after) {
  // The signed cast prints a code with its high bit set as a negative number: 0xFFFFFFFF shows as
  // -1. No spaces are added around the path, so what must end with one and after must bring its
  // own.
  return "(Error:" + std::to_string(static_cast<int32_t>(code)) + ")There was a problem " + what +
         shownPath(path) + after + ". Please contact us at " + UpgradeDriver::supportEmail() + ".";
}

bool isIndexWriteFailure(uint32_t code) { return code == RC_NO_INDEX_FILE; }

// The code alone picks the wording; both branches name the same folder and put place straight
// after it.
std::string sourceProblemText(uint32_t code, const std::string& folder20, const std::string& place) {
  return isIndexWriteFailure(code)
             ? problemText(code, "writing the index files of your 2.0 data in ", folder20, place)
             : problemText(code, "reading your 2.0 data from ", folder20, place);
}

std::string shownName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : name) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the < 0x20 test,
    // so accented letters would turn into codes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // High four bits first, then the low four: a line feed, 0x0A, becomes "<0A>".
      shown += {'<', kHex[byte >> 4], kHex[byte & 0xF], '>'};
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string failedFileOf(const DataSource* library) {
  const std::string file = library != nullptr ? library->lastFailedFile() : std::string();
  // The leading space lets a caller append the result unconditionally.
  return file.empty() ? std::string() : " (file " + shownPath(file) + ")";
}

std::string userRefusal(platform::Env& env, platform::PalmUserDirectory& users, const std::string& name,
                        const std::string& folder20) {
  // Tested first, so the folder lookup below only gets a usable name.
  if (!isUsableUserFolderName(name)) {
    return "The name of the Palm user \"" + shownName(name) +
           "\" cannot be used as a folder name: " + userFolderNameFault(name) +
           ". So this user's data cannot be converted. Please rename the user in the Palm Desktop "
           "software, then run the upgrade again.";
  }
  // The 2.0 folder is written (index files, backup, repair): never through
  // a link, which would lead the writes out of the Palm desktop folder.
  const std::string userFolder = users.PalmUserFolder(name);
  // Both levels count: a linked user folder redirects writes even when the 2.0 folder inside it is
  // a real one.
  for (const std::string& path : {userFolder, folder20}) {
    // An empty userFolder skips both paths, so no refusal comes from here.
    if (userFolder.empty() || env.pathKind(path) != platform::EntryKind::kLink) continue;
    return "The 2.0 data of the Palm user \"" + shownName(name) +
           "\" cannot be converted: " + shownPath(path) +
           " is a symbolic link, which this upgrade tool does not follow, as it would write where the "
           "link points. Please put the folder itself in its place, then run the upgrade again.";
  }
  return std::string();
}
