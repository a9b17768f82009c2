// The command line of the terminal front end (tessary-upgrade, and
// tessary-upgrade-console on Windows): one table of options, from which both
// the reading of the arguments and the --help text come. Reading prints
// nothing and touches nothing; main says what it returns.
// A new option is a row of the table (command_line.cpp) and, when it sets
// something new, a field of UpgradeOptions and the code that uses it; the
// manual page (docs/tessary-upgrade.1.in) and the bash completion
// (packaging/bash-completion) say the same, which
// tests/app/tessary_upgrade_manual_test.py holds them to.
#pragma once

#include <string>
#include <vector>

#include "app/upgrade_options.h"

// The name the program is run by, in the usage text and before each message.
const char* commandName();

// What the arguments ask for.
struct CommandLine {
  enum Action {
    kRun,         // options holds the run
    kHelp,        // --help, -h or "/?": print usageText(), exit 0
    kVersion,     // --version: print versionLine(), exit 0
    kUsageError,  // a wrong command line: print the error line, exit 2
  };
  Action action = kRun;
  UpgradeOptions options;
  // kUsageError: the line to print on standard error, without the program's
  // name before it and the line end after it.
  std::string error;
};

// Reads args (the arguments after the program's name) in order, through
// the table of options. An option that takes a value takes it as the next
// argument or after "=" ("--user NAME", "--user=NAME"). --help and
// --version act where they stand; the first wrong argument is the error;
// options that do not go together are found once every argument is read.
// An option given twice: the last value counts (the same user twice is an
// error). options.palmFolder starts as the system's default Palm folder,
// and offerSalvage is set (the command line has --salvage).
CommandLine readCommandLine(const std::vector<std::string>& args);

// The usage and the options, as --help prints them (each line ends in
// "\n").
std::string usageText();

// "<program> <version>", as --version prints it (no line end).
std::string versionLine();

// "<what> (see --help)": how a usage error points to the help.
std::string pointToHelp(const std::string& what);

// One row of the table of options: its name and argument, its words in
// --help, how it sets the options, and what it does not go with.
struct OptionRow {
  const char* name;      // "--palm-dir"
  const char* argument;  // "DIR"; "" for an option without one
  // The words of --help, one line each (after the options' column); "{palm
  // folder}" and "{data folder}" stand for the system's default Palm folder
  // and its application-data folder.
  std::vector<const char*> help;
  // How the option sets the options, one of: a flag set to flagTo; a text
  // set to the value; or set, for anything else, which returns "" or the
  // error line. None for kHelp and kVersion.
  bool UpgradeOptions::*flag = nullptr;
  bool flagTo = true;
  std::string UpgradeOptions::*text = nullptr;
  std::string (*set)(UpgradeOptions& options, const std::string& value) = nullptr;
  // With an argument: the error line when it is missing or empty.
  const char* missing = "";
  CommandLine::Action action = CommandLine::kRun;  // kHelp, kVersion: acts where it stands
  std::vector<const char*> aliases = {};           // other spellings ("-h")
  const char* notWith = "";                        // an option given with this one is an error
  const char* onlyWith = "";                       // this one without that option is an error
  bool inSynopsis = false;                         // in the conversion's synopsis of the usage
  bool repeated = false;                           // each time adds a value ("..." in the synopsis)
};
// Every option, in the order of --help.
const std::vector<OptionRow>& optionRows();
