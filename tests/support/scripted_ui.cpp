// The scripted user interface of the tests (see the header).
#include "tests/support/scripted_ui.h"

#include <gtest/gtest.h>

namespace testing_support {

using namespace platform;

// Plays the person at the interface for a test: a dialog that needs a decision takes it from the
// front of the script, and what the program shows is recorded in the order it came. Message boxes,
// lists, progress windows and summaries share one event list, while step lines and copy progress
// go to lists of their own. The flag for an open progress window is copied into events and steps,
// and stop requests armed by the test are judged against the reported progress and step lines.
ScriptedUserInterface::ScriptedUserInterface(std::vector<std::string> script)
    : script_(script.begin(), script.end()) {}

bool ScriptedUserInterface::next(std::string& entry) {
  if (script_.empty()) {
    exhausted_ = true;
    return false;
  }
  entry = script_.front();
  script_.pop_front();
  return true;
}

int ScriptedUserInterface::messageBox(const std::string& text, const std::string& title, uint32_t flags) {
  if (onMessageBox) onMessageBox(title);
  // The answer starts as OK, so a box without Yes/No buttons returns kIdOk and leaves the script
  // untouched.
  UiEvent event{UiEvent::kMessageBox, title, text, flags, {}, kIdOk, progressOpen_};
  if ((flags & kMbButtonMask) == kMbYesNo) {
    std::string entry;
    // No is set before the script is asked, so a used-up script and a wrong entry both end as No.
    event.answer = kIdNo;
    if (next(entry)) {
      if (entry == "yes") {
        event.answer = kIdYes;
      } else if (entry != "no") {
        ADD_FAILURE() << "script entry '" << entry << "' given to the Yes/No box '" << title << "'";
      }
    }
  }
  events_.push_back(event);
  return event.answer;
}

int ScriptedUserInterface::chooseFromList(const std::string& caption, const std::vector<std::string>& items,
                                          int& selected) {
  UiEvent event{UiEvent::kChooseList, caption, "", 0, items, kDialogCancelled, progressOpen_};
  std::string entry;
  if (next(entry)) {
    if (entry == "fail") {
      event.answer = kDialogFailed;
    } else if (entry != "cancel") {
      int number = 0;
      try {
        number = std::stoi(entry);
      } catch (...) {
        number = 0;
      }
      // With three items "3" gives selected = 2, while "0", "4" and "abc" (0 after the catch) fail
      // the test, leave selected alone and answer Cancelled.
      if (number < 1 || static_cast<size_t>(number) > items.size()) {
        ADD_FAILURE() << "script entry '" << entry << "' given to the list '" << caption << "'";
      } else {
        selected = number - 1;
        event.answer = kDialogConfirmed;
      }
    }
  }
  events_.push_back(event);
  return event.answer;
}

bool ScriptedUserInterface::openProgress(const std::string& caption, const std::string& text) {
  // Recorded before the flag is raised, so the event tells whether another window was already
  // open.
  events_.push_back(UiEvent{UiEvent::kOpenProgress, caption, text, 0, {}, 0, progressOpen_});
  progressOpen_ = true;
  ++opened_;
  return true;
}

void ScriptedUserInterface::closeProgress() {
  events_.push_back(UiEvent{UiEvent::kCloseProgress, "", "", 0, {}, 0, progressOpen_});
  progressOpen_ = false;
  // As in a window, the request goes with the window it was made in.
  stopArmed_ = false;
  stopStep_.clear();
  stopAskedAtStep_ = false;
}

void ScriptedUserInterface::showCopyProgress(const CopyProgress& progress) { progress_.push_back(progress); }

bool ScriptedUserInterface::stopRequested() {
  if (stopAskedAtStep_) return true;
  // Only the latest report counts: with a limit of 5, a last report of 4 gives false and 5 gives
  // true.
  return stopArmed_ && !progress_.empty() && progress_.back().libraryPagesDone >= stopAfter_;
}

void ScriptedUserInterface::showStep(const std::string& line) {
  steps_.push_back(Step{line, progressOpen_, progress_.size()});
  // The line must match in full while a window is open; the same line shown outside a window asks
  // for nothing.
  if (progressOpen_ && !stopStep_.empty() && line == stopStep_) stopAskedAtStep_ = true;
}

void ScriptedUserInterface::showSummary(const std::string& line) {
  events_.push_back(UiEvent{UiEvent::kSummary, "", line, 0, {}, 0, progressOpen_});
}

std::vector<UiEvent> ScriptedUserInterface::boxes() const {
  std::vector<UiEvent> out;
  for (const UiEvent& e : events_) {
    if (e.kind == UiEvent::kMessageBox) out.push_back(e);
  }
  return out;
}

}  // namespace testing_support
