// The command line's table of options: what each argument list reads as
// (the options, help, version, or the usage error's exact line) and the
// --help text made from the table.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/palm_user_directory.h"

namespace {

using Args = std::vector<std::string>;

// A wrong command line: the line printed after "<program>: ".
struct WrongCase {
  const char* what;
  Args args;
  const char* line;
};

TEST(CommandLineErrors, EachWrongCommandLineGivesItsExactLine) {
  const WrongCase cases[] = {
      // Unknown arguments, spelled near a known one too.
      {"unknown option", {"--bogus"}, "unknown argument '--bogus' (see --help)"},
      {"a plain word", {"Alice"}, "unknown argument 'Alice' (see --help)"},
      {"a flag with a value", {"--salvage=yes"}, "unknown argument '--salvage=yes' (see --help)"},
      {"a short option", {"-y"}, "unknown argument '-y' (see --help)"},
      {"the empty argument", {""}, "unknown argument '' (see --help)"},
      {"an option's prefix", {"--palm"}, "unknown argument '--palm' (see --help)"},
      // Missing or empty values.
      {"--palm-dir last", {"--palm-dir"}, "--palm-dir needs a folder"},
      {"--palm-dir empty", {"--palm-dir", ""}, "--palm-dir needs a folder"},
      {"--palm-dir= empty", {"--palm-dir="}, "--palm-dir needs a folder"},
      {"--data-dir last", {"--yes", "--data-dir"}, "--data-dir needs a folder"},
      {"--data-dir= empty", {"--data-dir="}, "--data-dir needs a folder"},
      {"--user last", {"--user"}, "--user needs the name of a Palm user (see --help)"},
      {"--user= empty", {"--user="}, "--user needs the name of a Palm user (see --help)"},
      // Repeats.
      {"the same user twice", {"--user", "Bob", "--user=Bob"}, "--user 'Bob' is given twice (see --help)"},
      // Conflicts, found once every argument is read.
      {"--user with --all-users",
       {"--all-users", "--user", "Bob"},
       "--user and --all-users do not go together (see --help)"},
      {"--json without --survey", {"--json", "--all-users"}, "--json goes only with --survey (see --help)"},
      {"both conflicts: the first in the table",
       {"--json", "--user", "A", "--all-users"},
       "--user and --all-users do not go together (see --help)"},
      // The first wrong argument is the one named, before any conflict.
      {"first wrong argument",
       {"--user", "A", "--all-users", "--bogus", "--user"},
       "unknown argument '--bogus' (see --help)"},
      {"wrong before --help", {"--bogus", "--help"}, "unknown argument '--bogus' (see --help)"},
  };
  for (const WrongCase& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = readCommandLine(c.args);
    EXPECT_EQ(line.action, CommandLine::kUsageError);
    EXPECT_EQ(line.error, c.line);
  }
}

// What a good command line sets; everything else keeps its default.
struct GoodCase {
  const char* what;
  Args args;
  UpgradeOptions expected;  // palmFolder "" stands for the default one
};

UpgradeOptions defaults() { return UpgradeOptions(); }

TEST(CommandLineOptions, GoodCommandLinesGiveTheirOptions) {
  auto with = [](auto change) {
    UpgradeOptions o = defaults();
    change(o);
    return o;
  };
  const GoodCase cases[] = {
      {"nothing", {}, defaults()},
      {"folders, two spellings", {"--palm-dir", "/p", "--data-dir=/d"}, with([](UpgradeOptions& o) {
         o.palmFolder = "/p", o.dataFolder = "/d";
       })},
      {"a folder given twice: the last counts",
       {"--palm-dir=/a", "--palm-dir", "/b"},
       with([](UpgradeOptions& o) { o.palmFolder = "/b"; })},
      {"a value that looks like an option", {"--user", "--salvage"}, with([](UpgradeOptions& o) {
         o.users = {"--salvage"};
       })},
      {"a value holding '='", {"--data-dir=/x=y"}, with([](UpgradeOptions& o) { o.dataFolder = "/x=y"; })},
      {"users in order", {"--user", "Bob Smith", "--user=Alice Baker"}, with([](UpgradeOptions& o) {
         o.users = {"Bob Smith", "Alice Baker"};
       })},
      {"every flag of a conversion",
       {"--no-backup", "--all-users", "--overwrite", "--yes", "--salvage"},
       with([](UpgradeOptions& o) {
         o.backup = false, o.allUsers = true, o.overwrite = true, o.yes = true, o.salvage = true;
       })},
      {"a flag given twice", {"--yes", "--yes", "--no-backup", "--no-backup"}, with([](UpgradeOptions& o) {
         o.yes = true, o.backup = false;
       })},
      {"the survey as JSON", {"--json", "--survey"}, with([](UpgradeOptions& o) {
         o.survey = o.json = true;
       })},
      {"the survey of a conversion",
       {"--survey", "--user", "Bob", "--salvage", "--data-dir", "/d"},
       with([](UpgradeOptions& o) { o.survey = o.salvage = true, o.users = {"Bob"}, o.dataFolder = "/d"; })},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = readCommandLine(c.args);
    ASSERT_EQ(line.action, CommandLine::kRun) << line.error;
    const UpgradeOptions& got = line.options;
    const UpgradeOptions& want = c.expected;
    EXPECT_EQ(got.palmFolder, want.palmFolder.empty() ? platform::defaultPalmFolder() : want.palmFolder);
    EXPECT_EQ(got.dataFolder, want.dataFolder);
    EXPECT_EQ(got.users, want.users);
    EXPECT_EQ(got.allUsers, want.allUsers);
    EXPECT_EQ(got.overwrite, want.overwrite);
    EXPECT_EQ(got.yes, want.yes);
    EXPECT_EQ(got.backup, want.backup);
    EXPECT_EQ(got.salvage, want.salvage);
    EXPECT_EQ(got.survey, want.survey);
    EXPECT_EQ(got.json, want.json);
    // The command line offers --salvage in its boxes.
    EXPECT_TRUE(got.offerSalvage);
  }
}

// What the survey and the front end make of the options: whether the
// questions are answered on the command line, and whether a survey
// previews a conversion (any option but the Palm folder, --survey, --json).
TEST(CommandLineOptions, UnattendedAndConversionGivenFollowTheOptions) {
  struct Case {
    Args args;
    bool unattended;
    bool conversionGiven;
  };
  const Case cases[] = {
      {{"--survey", "--json", "--palm-dir", "/p"}, false, false},
      {{"--survey", "--data-dir", "/d"}, false, true},
      {{"--survey", "--user", "Bob"}, true, true},
      {{"--survey", "--all-users"}, true, true},
      {{"--survey", "--yes"}, true, true},
      {{"--survey", "--overwrite"}, false, true},
      {{"--survey", "--no-backup"}, false, true},
      {{"--survey", "--salvage"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const CommandLine line = readCommandLine(c.args);
    ASSERT_EQ(line.action, CommandLine::kRun) << line.error;
    EXPECT_EQ(line.options.unattended(), c.unattended);
    EXPECT_EQ(line.options.conversionGiven(), c.conversionGiven);
  }
}

// --help and --version act where they stand: what comes after is not read.
TEST(CommandLineActions, HelpAndVersionActWhereTheyStand) {
  const struct {
    Args args;
    CommandLine::Action action;
  } cases[] = {
      {{"--help"}, CommandLine::kHelp},
      {{"-h"}, CommandLine::kHelp},
      {{"/?"}, CommandLine::kHelp},
      {{"--yes", "--help", "--bogus"}, CommandLine::kHelp},
      {{"--user", "A", "--all-users", "--help"}, CommandLine::kHelp},
      {{"--version"}, CommandLine::kVersion},
      {{"--version", "--help"}, CommandLine::kVersion},
      {{"--help", "--version"}, CommandLine::kHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(readCommandLine(c.args).action, c.action);
  }
  EXPECT_EQ(readCommandLine({"--help=x"}).action, CommandLine::kUsageError);
  EXPECT_EQ(versionLine(), std::string(commandName()) + " " + TESSARY_VERSION);
}

// The lines of text.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every option of the table has its line in --help, in the table's order,
// with its words under it, and the conversion's options are in the
// synopsis; every option line of --help is an option of the table.
TEST(CommandLineHelp, ListsEveryOptionOfTheTable) {
  const std::string text = usageText();
  const std::vector<std::string> lines = linesOf(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(std::string("Usage: ") + commandName() + " [--palm-dir DIR]", 0), 0u) << lines[0];
  size_t at = 0;
  size_t optionLines = 0;
  for (const std::string& line : lines) optionLines += line.rfind("  --", 0) == 0 ? 1 : 0;
  for (const OptionRow& row : optionRows()) {
    SCOPED_TRACE(row.name);
    std::string tag = row.name;
    if (row.argument[0] != '\0') tag += std::string(" ") + row.argument;
    // "  --name ARG" in the options' column, then two spaces and the words.
    std::string start = "  " + tag;
    start.resize(std::max<size_t>(start.size(), 16), ' ');
    start += "  ";
    while (at < lines.size() && lines[at].rfind(start, 0) != 0) ++at;
    ASSERT_LT(at, lines.size()) << "no line for " << tag << " after the previous option:\n" << text;
    const std::string words = row.help.front();
    if (words.find('{') == std::string::npos) {
      EXPECT_EQ(lines[at], start + words);
    }
    for (size_t i = 1; i < row.help.size(); ++i) {
      ASSERT_LT(at + i, lines.size());
      EXPECT_EQ(lines[at + i].substr(0, start.size()), std::string(start.size(), ' '));
    }
    at += row.help.size();
    // The conversion's synopsis: the usage lines before the survey's.
    const std::string synopsis =
        text.substr(0, text.find(std::string("\n       ") + commandName() + " --survey"));
    std::string item = std::string("[") + tag + "]" + (row.repeated ? "..." : "");
    EXPECT_EQ(synopsis.find(item) != std::string::npos, row.inSynopsis) << synopsis;
  }
  EXPECT_EQ(optionLines, optionRows().size()) << text;
  // The folders of the system in the words.
  EXPECT_NE(text.find("(default: " + platform::defaultPalmFolder() + ")\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('{'), std::string::npos) << text;
}

// Each option of the table is read by the table: given alone (with a value
// where it takes one), it is not an unknown argument, and its value is
// required.
TEST(CommandLineHelp, EveryOptionOfTheTableIsRead) {
  for (const OptionRow& row : optionRows()) {
    SCOPED_TRACE(row.name);
    const bool takesValue = row.argument[0] != '\0';
    Args args = {row.name};
    if (takesValue) args.push_back("value");
    if (row.onlyWith[0] != '\0') args.push_back(row.onlyWith);
    const CommandLine line = readCommandLine(args);
    EXPECT_EQ(line.action, row.action) << line.error;
    if (takesValue) {
      const CommandLine missing = readCommandLine({row.name});
      EXPECT_EQ(missing.action, CommandLine::kUsageError);
      EXPECT_EQ(missing.error, row.missing);
    }
  }
}

}  // namespace
