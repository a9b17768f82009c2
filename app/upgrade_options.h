// The choices of one run of the upgrade tool: the one struct the command
// line fills (app/command_line.h) and hands to the survey and to the
// conversion. The Windows window program reads no command line and runs
// with the defaults.
#pragma once

#include <string>
#include <vector>

struct UpgradeOptions {
  // The Palm desktop folder (the command line starts from the system's
  // default one) and the folder used instead of the application-data folder
  // ("" = that folder).
  std::string palmFolder;
  std::string dataFolder;
  // The Palm users to convert, in order, as named (no name twice); empty:
  // the person chooses, or allUsers.
  std::vector<std::string> users;
  bool allUsers = false;   // every Palm user, in the order of the list
  bool overwrite = false;  // Yes to "Data already exists"
  bool yes = false;        // Yes to "Would you like to convert more data?"
  // Copy the 2.0 tables into a backup folder before the first change.
  bool backup = true;
  // Read past damage in the 2.0 data: convert what can be read, list the
  // rest in the summary and the report (the tables of a book with damage
  // are never written; its repaired map goes into the copy only).
  bool salvage = false;
  // Without salvage: a box about 2.0 data that could not be read says that
  // --salvage converts what can be read (for the command line).
  bool offerSalvage = false;
  // Look only (the survey), and with json as one JSON document.
  bool survey = false;
  bool json = false;

  // True when the questions are answered on the command line: users named,
  // every user, or Yes to converting more.
  bool unattended() const { return !users.empty() || allUsers || yes; }
  // True when an option of a conversion was given (anything but the Palm
  // folder): a survey then previews that conversion.
  bool conversionGiven() const {
    return !dataFolder.empty() || unattended() || overwrite || !backup || salvage;
  }
};
