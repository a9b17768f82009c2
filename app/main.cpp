// tessary-upgrade: the terminal front end of the upgrade tool. Sets up the
// stand-ins (the Palm desktop folder, the data folder, the terminal UI), runs
// the upgrade driver once and exits: 0 when every pass ended in success or by
// the person's choice, 1 when a pass ended with an error box, 2 on a usage
// error, 3 with --salvage when a pass finished but damage left a page or a
// book out or cut short, 4 when a pass finished (or was stopped) but its
// report could not be written whole. With --survey it only looks: it reports what the
// conversion its other options make up would do, and changes nothing (0, or
// 1 when a user's data could not be read). The same main makes the Windows
// console program (tessary-upgrade-console.exe) over the Windows OS layer.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/answering_user_interface.h"
#include "app/command_line.h"
#include "app/text_forms.h"
#include "app/upgrade_driver.h"
#include "app/upgrade_survey.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/stop_signals.h"
#include "platform/user_interface.h"
#include "wiki/datasource_new/data_locations.h"

namespace {

const char* const kProgram = commandName();

int usageError(const std::string& line) {
  std::cerr << kProgram << ": " << line << "\n";
  return 2;
}

// The users named on the command line, checked against the directory before
// anything is touched; empty with the message set when one is not there.
std::vector<std::string> listedUsers(platform::FolderPalmUserDirectory& users,
                                     const std::vector<std::string>& named, bool allUsers,
                                     std::string& message) {
  std::vector<std::string> known;
  const int count = users.PalmUserCount();
  for (int i = 0; i < count; ++i) known.push_back(users.PalmUserName(i));
  if (allUsers) {
    if (known.empty()) message = "--all-users: there are no Palm users in " + shownPath(users.palmFolder());
    return known;
  }
  for (const std::string& name : named) {
    bool found = false;
    for (const std::string& user : known) found = found || user == name;
    if (!found) {
      std::string names;
      for (const std::string& user : known) names += (names.empty() ? "" : ", ") + user;
      message = "no Palm user '" + name + "' in " + shownPath(users.palmFolder()) +
                (names.empty() ? std::string(" (it has none)") : " (its users: " + names + ")");
      return {};
    }
  }
  return named;
}

// A Palm folder that is not there is a wrong --palm-dir (or no Palm desktop
// at all): said plainly, before anything is looked at or made.
bool palmFolderIsThere(platform::Env& env, const std::string& palmFolder) {
  const platform::EntryKind palmKind = env.pathKind(palmFolder);
  if (palmKind == platform::EntryKind::kMissing || palmKind == platform::EntryKind::kFile ||
      palmKind == platform::EntryKind::kOther) {
    std::cerr << kProgram << ": the Palm desktop folder " << shownPath(palmFolder)
              << (palmKind == platform::EntryKind::kMissing ? " does not exist" : " is not a folder")
              << " (see --help)\n";
    return false;
  }
  return true;
}

void sayNoPalmUsers(const std::string& palmFolder) {
  std::cerr << kProgram << ": no Palm users in " << shownPath(palmFolder)
            << " (a user is a sub-folder holding a \"tessary\" folder; see --help)\n";
}

// --survey: looks, changes nothing, prints what it found. The options of a
// conversion make the survey a preview of that command: its users, its
// library and backup, its reading past damage.
int survey(platform::Env& env, platform::FolderPalmUserDirectory& users, const UpgradeOptions& options) {
  if (users.PalmUserCount() == 0) sayNoPalmUsers(options.palmFolder);
  if (!options.users.empty()) {
    std::string message;
    listedUsers(users, options.users, false, message);
    if (!message.empty()) return usageError(pointToHelp(message));
  }
  const Survey result = surveyAllUsers(env, users, options.palmFolder, options);
  std::cout << (options.json ? surveyJson(result) : surveyText(result));
  std::cout.flush();
  return result.anyUnreadable() ? 1 : 0;
}

// The conversion: the driver over the terminal, its questions answered from
// the command line where it gives the answers.
int convert(platform::Env& env, platform::FolderPalmUserDirectory& users, const UpgradeOptions& options) {
  PresetAnswers answers;
  answers.overwrite = options.overwrite;
  answers.yes = options.yes;
  if (!options.users.empty() || options.allUsers) {
    std::string message;
    answers.users = listedUsers(users, options.users, options.allUsers, message);
    if (!message.empty()) return usageError(pointToHelp(message));
  }
  DataLocations locations;
  locations.setApplicationDataFolderOverride(options.dataFolder);
  // With the users given every question is answered here, so the terminal
  // reads nothing: its OK boxes are shown and pass at once.
  std::istringstream noInput;
  const bool unattended = !answers.users.empty();
  platform::prepareConsole();
  platform::TerminalUserInterface terminal(unattended ? static_cast<std::istream&>(noInput) : std::cin,
                                           std::cout, platform::standardOutputIsTerminal(),
                                           !unattended && platform::standardInputIsTerminal());
  AnsweringUserInterface ui(terminal, answers, std::cout);
  // The driver goes on as it always does (one pass for a nameless user),
  // but a wrong folder is the likely cause, so say where we looked.
  if (users.PalmUserCount() == 0) sayNoPalmUsers(options.palmFolder);
  UpgradeDriver driver(env, users, ui, locations, nullptr, options);
  // From here Ctrl-C asks the conversion to stop at its next page (the
  // half-made library is removed); a second one ends the program at once.
  platform::catchStopSignals(kProgram);
  driver.run();
  std::cout.flush();
  for (const std::string& name : ui.missedUsers()) {
    std::cerr << kProgram << ": Palm user '" << name << "' went away before its turn: not converted\n";
  }
  if (driver.anyErrorBox() || !ui.missedUsers().empty()) return 1;
  // Without its report the list of what damage cost is lost too.
  if (driver.reportFailed()) return 4;
  return driver.lostToDamage() ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = readCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.action) {
    case CommandLine::kHelp:
      std::cout << usageText();
      return 0;
    case CommandLine::kVersion:
      std::cout << versionLine() << "\n";
      return 0;
    case CommandLine::kUsageError:
      return usageError(line.error);
    case CommandLine::kRun:
      break;
  }
  const UpgradeOptions& options = line.options;
  platform::Env& env = platform::Env::system();
  if (!palmFolderIsThere(env, options.palmFolder)) return 1;
  platform::FolderPalmUserDirectory users(env, options.palmFolder);
  return options.survey ? survey(env, users, options) : convert(env, users, options);
}
