// The preset answers (see the header). Questions are told apart by their
// titles and captions, which are the upgrade's own fixed texts.
#include "app/answering_user_interface.h"

#include <ostream>
#include <utility>

#include "app/upgrade_dialogs.h"

namespace {

// Sits between the upgrade's driver and a wrapped interface: questions covered by a preset are
// answered here and written to the notes, and the rest is forwarded. The two questions about users
// share the cursor nextUser_. chooseFromList moves it past each name it takes, and messageBox then
// compares it with the length of the list to say whether to go on, so the "finished" question must
// come after the choice it follows. The progress, summary and stop calls go straight through.
bool isYesNo(uint32_t flags) { return (flags & platform::kMbButtonMask) == platform::kMbYesNo; }

}  // namespace

AnsweringUserInterface::AnsweringUserInterface(platform::UserInterface& inner, PresetAnswers answers,
                                               std::ostream& notes)
    : inner_(inner), answers_(std::move(answers)), notes_(notes) {}

void AnsweringUserInterface::note(const std::string& title, const std::string& text,
                                  const std::string& answer) {
  notes_ << "\n" << title << "\n";
  if (!text.empty()) notes_ << text << "\n";
  notes_ << "Answered: " << answer << "\n";
  // Flushed at once, so that the answer is on record before the work it starts.
  notes_.flush();
}

int AnsweringUserInterface::messageBox(const std::string& text, const std::string& title, uint32_t flags) {
  // With a preset, OK is returned whatever buttons flags asks for.
  if (!isYesNo(flags)) {
    if (!answers_.any()) return inner_.messageBox(text, title, flags);
    // No one is there to press a key: the message is shown, and the run
    // goes on.
    const char* icon = platform::boxIconName(flags);
    inner_.showSummary("\n" + (icon != nullptr ? "[" + std::string(icon) + "] " : std::string()) + title +
                       "\n" + text);
    return platform::kIdOk;
  }
  // With only --user given, overwrite is false and the answer is No; with no preset at all the
  // question falls through to the inner interface.
  if (title == kDataExistsTitle && answers_.any()) {
    const bool yes = answers_.overwrite;
    note("[Question] " + title, text,
         yes ? "Yes (--overwrite)" : "No (no --overwrite: the library stays as it is)");
    return yes ? platform::kIdYes : platform::kIdNo;
  }
  // A user list outranks --yes. With two listed users, 1 < 2 gives Yes after the first and 2 < 2
  // gives No after the second, even when --yes is set.
  if (title == kFinishedUserTitle) {
    if (!answers_.users.empty()) {
      const bool more = nextUser_ < answers_.users.size();
      note("[Question] " + title, text, more ? "Yes (the next listed user)" : "No (no more listed users)");
      return more ? platform::kIdYes : platform::kIdNo;
    }
    if (answers_.yes) {
      note("[Question] " + title, text, "Yes (--yes)");
      return platform::kIdYes;
    }
  }
  return inner_.messageBox(text, title, flags);
}

int AnsweringUserInterface::chooseFromList(const std::string& caption, const std::vector<std::string>& items,
                                           int& selected) {
  if (caption != kChooseUserCaption || answers_.users.empty()) {
    return inner_.chooseFromList(caption, items, selected);
  }
  while (nextUser_ < answers_.users.size()) {
    // The cursor moves before the search, so a name that is not found is not tried again. With A,
    // B, C listed and B gone, the second call records B as missed and selects C.
    const std::string& name = answers_.users[nextUser_++];
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i] == name) {
        selected = static_cast<int>(i);
        note(caption, std::string(), name);
        return platform::kDialogConfirmed;
      }
    }
    missed_.push_back(name);
    note(caption, std::string(), name + " is no longer a Palm user here: left out");
  }
  // The list is used up and selected is left as it was. This can follow a Yes to "convert more
  // data?" when the remaining listed users have all gone.
  return platform::kDialogCancelled;
}

bool AnsweringUserInterface::openProgress(const std::string& caption, const std::string& text) {
  return inner_.openProgress(caption, text);
}

void AnsweringUserInterface::closeProgress() { inner_.closeProgress(); }

void AnsweringUserInterface::showStep(const std::string& line) { inner_.showStep(line); }

void AnsweringUserInterface::showCopyProgress(const platform::CopyProgress& progress) {
  inner_.showCopyProgress(progress);
}

void AnsweringUserInterface::showSummary(const std::string& line) { inner_.showSummary(line); }

bool AnsweringUserInterface::stopRequested() { return inner_.stopRequested(); }

bool AnsweringUserInterface::closeStops() { return inner_.closeStops(); }

void AnsweringUserInterface::reopenStops() { inner_.reopenStops(); }
