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
#include "app/text_forms.h"
#include "app/upgrade_driver.h"
#include "app/upgrade_survey.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/stop_signals.h"
#include "platform/user_interface.h"
#include "wiki/datasource_new/data_locations.h"

#ifndef TESSARY_VERSION
#error "TESSARY_VERSION must be set by the build"
#endif

namespace {

// The name the program is run by, in the usage text and before each message.
#ifdef _WIN32
constexpr const char* kProgram = "tessary-upgrade-console";
constexpr const char* kApplicationDataFolder = "%APPDATA%";
#else
constexpr const char* kProgram = "tessary-upgrade";
constexpr const char* kApplicationDataFolder = "$XDG_DATA_HOME or ~/.local/share";
#endif

void printUsage(std::ostream& out) {
  const std::string indent(std::string("Usage: ").size() + std::string(kProgram).size() + 1, ' ');
  out << "Usage: " << kProgram << " [--palm-dir DIR] [--data-dir DIR] [--no-backup]\n"
      << indent << "[--user NAME]... [--all-users] [--overwrite] [--yes]\n"
      << indent << "[--salvage]\n"
      << "       " << kProgram << " --survey [--json] [any of the options above]\n"
      << "\n"
         "Converts the Tessary 2.0 notebook of a Palm desktop user into a Tessary 3.0\n"
         "library \"My Collection\" and registers it in datasource.ini; with several\n"
         "Palm users it offers to convert the next one. Questions are asked on the\n"
         "terminal, one line of answer each (also from a pipe).\n"
         "\n"
         "  --palm-dir DIR  the Palm desktop folder: one sub-folder per Palm user, each\n"
         "                  holding a \"tessary\" folder with the 2.0 tables\n"
         "                  (default: "
      << platform::defaultPalmFolder()
      << ")\n"
         "  --data-dir DIR  use DIR instead of the application-data folder\n"
         "                  ("
      << kApplicationDataFolder
      << "); the library is made in\n"
         "                  "
      << shownPath("DIR/tessary/<Palm user>/My Collection")
      << "\n"
         "  --no-backup     do not copy the 2.0 tables into a backup folder before\n"
         "                  the page maps are repaired (by default they are copied\n"
         "                  into "
      << shownPath("<2.0 folder>/backup-YYYYMMDD-HHMMSS")
      << ")\n"
         "  --user NAME     convert the Palm user NAME without showing the user list;\n"
         "                  repeat it to convert several users in that order\n"
         "  --all-users     convert every Palm user, in the order of the list\n"
         "  --overwrite     answer Yes to \"Data already exists\" (replace the library\n"
         "                  found); without it that question is answered No whenever\n"
         "                  --user, --all-users or --yes is given\n"
         "  --yes           answer Yes to \"Would you like to convert more data?\"; with\n"
         "                  --user or --all-users the run always goes on to the next\n"
         "                  listed user and stops after the last\n"
         "  --salvage       convert what can be read of damaged 2.0 data instead of\n"
         "                  stopping at the damage: a page whose text is damaged keeps\n"
         "                  what can be read (or is left out when nothing can), a book\n"
         "                  that cannot be read is left out, and each is listed in the\n"
         "                  summary and the report; the 2.0 files of a damaged book\n"
         "                  are never changed\n"
         "  --survey        change nothing: list each Palm user's books (pages, bytes,\n"
         "                  the longest page), the encrypted books that stop the\n"
         "                  conversion, the pages it leaves out and what the page-map\n"
         "                  repair would change; with the options of a conversion it\n"
         "                  previews that command: its users, what happens to the\n"
         "                  library in place, where the backup goes, and with\n"
         "                  --salvage what damage it would read past\n"
         "  --json          with --survey: the same as one JSON document\n"
         "  --help          show the usage and the options, and exit\n"
         "  --version       show the program's name and version and exit\n"
         "\n"
         "With --user or --all-users no question is asked: messages are shown and the\n"
         "run goes on.\n"
         "\n"
         "Exit status: 0 when every conversion finished or was stopped by you, 1 when\n"
         "one ended with an error message, 2 on a wrong command line (also an unknown\n"
         "user, or options that do not go together), before anything is touched.\n"
         "With --salvage: 3 when a conversion finished but damage left a page or a book\n"
         "out or cut short. 4 when a conversion finished but its report could not be\n"
         "written whole (the library is converted and registered all the same).\n"
         "--survey: 0, or 1 when a user's 2.0 data could not be read.\n"
         "A Palm folder that does not exist: a message and 1, for both.\n";
}

// Takes "--name VALUE" or "--name=VALUE"; false when the argument is not it.
bool optionValue(int argc, char** argv, int& i, const std::string& name, std::string& value, bool& missing) {
  std::string arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argc) {
      missing = true;
      return true;
    }
    value = argv[++i];
    return true;
  }
  if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

int usageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << " (see --help)\n";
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

// What the command line asks for.
struct CommandLine {
  std::string palmFolder = platform::defaultPalmFolder();
  std::string dataFolder;
  bool dataFolderGiven = false;
  UpgradeOptions options;
  std::vector<std::string> namedUsers;
  bool allUsers = false;
  bool overwrite = false;
  bool yes = false;
  bool survey = false;
  bool json = false;
  // The options given that only a conversion uses, for the message when
  // they come with --survey.
  std::vector<std::string> conversionOptions;
};

// Reads one argument (and the value after it, for an option that takes
// one) into line. -1 when the program goes on; else the exit status, with
// what --help or --version print, or the usage error, written.
int readArgument(int argc, char** argv, int& i, CommandLine& line) {
  const std::string arg = argv[i];
  bool missing = false;
  // "/?" is how a Windows user asks a console program for its usage.
  if (arg == "--help" || arg == "-h" || arg == "/?") {
    printUsage(std::cout);
    return 0;
  }
  if (arg == "--version") {
    std::cout << kProgram << " " << TESSARY_VERSION << "\n";
    return 0;
  }
  if (arg == "--salvage") {
    line.options.salvage = true;
    line.conversionOptions.push_back(arg);
    return -1;
  }
  if (arg == "--no-backup" || arg == "--all-users" || arg == "--overwrite" || arg == "--yes") {
    line.options.backup = line.options.backup && arg != "--no-backup";
    line.allUsers = line.allUsers || arg == "--all-users";
    line.overwrite = line.overwrite || arg == "--overwrite";
    line.yes = line.yes || arg == "--yes";
    line.conversionOptions.push_back(arg);
    return -1;
  }
  if (arg == "--survey" || arg == "--json") {
    (arg == "--survey" ? line.survey : line.json) = true;
    return -1;
  }
  std::string value;
  if (optionValue(argc, argv, i, "--user", value, missing)) {
    if (missing || value.empty()) return usageError("--user needs the name of a Palm user");
    for (const std::string& earlier : line.namedUsers) {
      if (earlier == value) return usageError("--user '" + value + "' is given twice");
    }
    line.namedUsers.push_back(value);
    line.conversionOptions.push_back("--user");
    return -1;
  }
  bool isPalm = optionValue(argc, argv, i, "--palm-dir", value, missing);
  if (isPalm || optionValue(argc, argv, i, "--data-dir", value, missing)) {
    if (missing || value.empty()) {
      std::cerr << kProgram << ": " << (isPalm ? "--palm-dir" : "--data-dir") << " needs a folder\n";
      return 2;
    }
    (isPalm ? line.palmFolder : line.dataFolder) = value;
    line.dataFolderGiven = line.dataFolderGiven || !isPalm;
    return -1;
  }
  return usageError("unknown argument '" + arg + "'");
}

// Reads the whole command line; -1 or an exit status as readArgument.
int readCommandLine(int argc, char** argv, CommandLine& line) {
  for (int i = 1; i < argc; ++i) {
    const int status = readArgument(argc, argv, i, line);
    if (status >= 0) return status;
  }
  if (!line.namedUsers.empty() && line.allUsers) return usageError("--user and --all-users do not go together");
  if (line.json && !line.survey) return usageError("--json goes only with --survey");
  return -1;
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
int survey(platform::Env& env, platform::FolderPalmUserDirectory& users, const CommandLine& line) {
  if (users.PalmUserCount() == 0) sayNoPalmUsers(line.palmFolder);
  SurveyCommand command;
  command.given = !line.conversionOptions.empty() || line.dataFolderGiven;
  command.dataFolder = line.dataFolder;
  command.unattended = !line.namedUsers.empty() || line.allUsers || line.yes;
  command.overwrite = line.overwrite;
  command.backup = line.options.backup;
  command.salvage = line.options.salvage;
  if (!line.namedUsers.empty()) {
    std::string message;
    command.users = listedUsers(users, line.namedUsers, false, message);
    if (!message.empty()) return usageError(message);
  }
  const Survey result = surveyAllUsers(env, users, line.palmFolder, command);
  std::cout << (line.json ? surveyJson(result) : surveyText(result));
  std::cout.flush();
  return result.anyUnreadable() ? 1 : 0;
}

// The conversion: the driver over the terminal, its questions answered from
// the command line where it gives the answers.
int convert(platform::Env& env, platform::FolderPalmUserDirectory& users, const CommandLine& line) {
  PresetAnswers answers;
  answers.overwrite = line.overwrite;
  answers.yes = line.yes;
  if (!line.namedUsers.empty() || line.allUsers) {
    std::string message;
    answers.users = listedUsers(users, line.namedUsers, line.allUsers, message);
    if (!message.empty()) return usageError(message);
  }
  UpgradeOptions options = line.options;
  options.offerSalvage = true;
  DataLocations locations;
  locations.setApplicationDataFolderOverride(line.dataFolder);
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
  if (users.PalmUserCount() == 0) sayNoPalmUsers(line.palmFolder);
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
  CommandLine line;
  const int status = readCommandLine(argc, argv, line);
  if (status >= 0) return status;
  platform::Env& env = platform::Env::system();
  if (!palmFolderIsThere(env, line.palmFolder)) return 1;
  platform::FolderPalmUserDirectory users(env, line.palmFolder);
  return line.survey ? survey(env, users, line) : convert(env, users, line);
}
