// tessary-upgrade: the terminal front end of the upgrade tool. Sets up the
// stand-ins (the Palm desktop folder, the data folder, the terminal UI), runs
// the upgrade driver once and exits: 0 when every pass ended in success or by
// the person's choice, 1 when a pass ended with an error box, 2 on a usage
// error.
#include <iostream>
#include <string>

#include "app/upgrade_driver.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/user_interface.h"
#include "wiki/datasource_new/data_locations.h"

#ifndef TESSARY_VERSION
#error "TESSARY_VERSION must be set by the build"
#endif

namespace {

void printUsage(std::ostream& out) {
  out << "Usage: tessary-upgrade [--palm-dir DIR] [--data-dir DIR] [--no-backup]\n"
         "\n"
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
         "                  ($XDG_DATA_HOME or ~/.local/share); the library is made in\n"
         "                  DIR/tessary/<Palm user>/My Collection\n"
         "  --no-backup     do not copy the 2.0 tables into a backup folder before\n"
         "                  the page maps are repaired (by default they are copied\n"
         "                  into <2.0 folder>/backup-YYYYMMDD-HHMMSS)\n"
         "  --help          show this text\n"
         "  --version       show the version\n"
         "\n"
         "Exit status: 0 when every conversion finished or was stopped by you, 1 when\n"
         "one ended with an error message, 2 on a wrong command line.\n";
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

}  // namespace

int main(int argc, char** argv) {
  std::string palmFolder = platform::defaultPalmFolder();
  std::string dataFolder;
  UpgradeOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool missing = false;
    if (arg == "--help" || arg == "-h") {
      printUsage(std::cout);
      return 0;
    }
    if (arg == "--version") {
      std::cout << "tessary-upgrade " << TESSARY_VERSION << "\n";
      return 0;
    }
    if (arg == "--no-backup") {
      options.backup = false;
      continue;
    }
    std::string value;
    bool isPalm = optionValue(argc, argv, i, "--palm-dir", value, missing);
    if (isPalm || optionValue(argc, argv, i, "--data-dir", value, missing)) {
      if (missing || value.empty()) {
        std::cerr << "tessary-upgrade: " << (isPalm ? "--palm-dir" : "--data-dir") << " needs a folder\n";
        return 2;
      }
      (isPalm ? palmFolder : dataFolder) = value;
      continue;
    }
    std::cerr << "tessary-upgrade: unknown argument '" << arg << "' (see --help)\n";
    return 2;
  }
  DataLocations locations;
  locations.setApplicationDataFolderOverride(dataFolder);

  platform::Env& env = platform::Env::system();
  platform::FolderPalmUserDirectory users(env, palmFolder);
  platform::TerminalUserInterface ui(std::cin, std::cout, platform::standardOutputIsTerminal(),
                                     platform::standardInputIsTerminal());
  if (users.PalmUserCount() == 0) {
    // The driver goes on as it always does (one pass for a nameless user),
    // but a wrong folder is the likely cause, so say where we looked.
    std::cerr << "tessary-upgrade: no Palm users in " << palmFolder
              << " (a user is a sub-folder holding a \"tessary\" folder; see --help)\n";
  }
  UpgradeDriver driver(env, users, ui, locations, nullptr, options);
  driver.run();
  std::cout.flush();
  return driver.anyErrorBox() ? 1 : 0;
}
