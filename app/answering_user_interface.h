// A UserInterface that answers the upgrade's questions from the command line
// and passes everything else to the interface it wraps. The driver asks as
// it always does; this decides what the answers are:
//   - "Please choose a Palm user": with a list of users, the next one on it
//     (found by name in the dialog's items); Cancel once the list is used up;
//   - "Finished current user" (convert more data?): with a list of users,
//     Yes while a listed user is still to come, else No; without one, Yes
//     when yes is set;
//   - "Data already exists": Yes when overwrite is set; No when any other
//     answer is preset (a run left to itself never replaces a library it was
//     not told to);
//   - anything else, and every question no preset answers, goes to the inner
//     interface.
// Each question answered here is written to notes, so the transcript says
// what was asked and what was answered.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/user_interface.h"

// The answers the command line gives.
struct PresetAnswers {
  std::vector<std::string> users;  // the users to convert, in order; empty: asked
  bool overwrite = false;          // Yes to "Data already exists"
  bool yes = false;                // Yes to "convert more data?"

  // True when some question is answered in advance.
  bool any() const { return !users.empty() || overwrite || yes; }
};

class AnsweringUserInterface : public platform::UserInterface {
 public:
  // inner and notes outlive this object.
  AnsweringUserInterface(platform::UserInterface& inner, PresetAnswers answers, std::ostream& notes);

  int messageBox(const std::string& text, const std::string& title, uint32_t flags) override;
  int chooseFromList(const std::string& caption, const std::vector<std::string>& items,
                     int& selected) override;
  bool openProgress(const std::string& caption, const std::string& text) override;
  void closeProgress() override;
  void showCopyProgress(const platform::CopyProgress& progress) override;
  void showSummary(const std::string& line) override;
  void showStep(const std::string& line) override;
  bool stopRequested() override;
  bool closeStops() override;
  void reopenStops() override;

  // Listed users that were not in the user list when their turn came (they
  // went away after the run started), in order.
  const std::vector<std::string>& missedUsers() const { return missed_; }

 private:
  // Writes a question and the answer given to it.
  void note(const std::string& title, const std::string& text, const std::string& answer);

  platform::UserInterface& inner_;
  PresetAnswers answers_;
  std::ostream& notes_;
  size_t nextUser_ = 0;  // index into answers_.users of the next user to take
  std::vector<std::string> missed_;
};
