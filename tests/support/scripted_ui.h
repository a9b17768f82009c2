// A user interface for tests: records every message box, list dialog,
// progress window and progress line, and answers from a script.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/user_interface.h"

namespace testing_support {

struct UiEvent {
  enum Kind { kMessageBox, kChooseList, kOpenProgress, kCloseProgress, kSummary };
  Kind kind;
  std::string title;               // box title, list or progress caption
  std::string text;                // box text, progress text, summary line
  uint32_t flags = 0;              // message boxes
  std::vector<std::string> items;  // list dialogs
  int answer = 0;                  // the button (kIdOk/kIdYes/kIdNo) or the dialog end
  bool progressOpen = false;       // whether a progress window was open at that moment
};

// Script entries, taken in order: "yes" / "no" for a Yes/No box; for the
// list dialog a 1-based item number, "cancel", or "fail" (the dialog cannot
// be shown). OK boxes take no entry. With the script used up a Yes/No box
// answers No and the list Cancel, as the terminal does at the end of input;
// exhausted() then tells. A wrong kind of entry fails the test.
class ScriptedUserInterface : public platform::UserInterface {
 public:
  explicit ScriptedUserInterface(std::vector<std::string> script = {});

  int messageBox(const std::string& text, const std::string& title, uint32_t flags) override;
  int chooseFromList(const std::string& caption, const std::vector<std::string>& items,
                     int& selected) override;
  bool openProgress(const std::string& caption, const std::string& text) override;
  void closeProgress() override;
  void showCopyProgress(const platform::CopyProgress& progress) override;
  void showSummary(const std::string& line) override;
  // Recorded with whether a progress window was open and how many progress
  // lines came before it (steps()).
  void showStep(const std::string& line) override;
  // True once the copy has reported pages pages copied in all since
  // stopAfterPages (never when it was not called): the person asks to stop
  // there. As in a window, the request ends when the progress closes.
  bool stopRequested() override;
  void stopAfterPages(uint32_t pages) {
    stopAfter_ = pages;
    stopArmed_ = true;
  }
  // The person asks to stop when the progress window shows the step line
  // (showStep); stopRequested() is true from then until the progress closes.
  void stopAtStep(std::string line) { stopStep_ = std::move(line); }

  const std::vector<UiEvent>& events() const { return events_; }
  // Only the message boxes, in order.
  std::vector<UiEvent> boxes() const;
  const std::vector<platform::CopyProgress>& progress() const { return progress_; }
  struct Step {
    std::string line;
    bool progressOpen;
    size_t progressBefore;  // copy progress lines shown before it
    bool operator==(const Step&) const = default;
  };
  const std::vector<Step>& steps() const { return steps_; }
  bool exhausted() const { return exhausted_; }
  size_t unusedAnswers() const { return script_.size(); }
  bool progressOpen() const { return progressOpen_; }
  int progressWindowsOpened() const { return opened_; }

  // Called with each message box's title as it comes up, before it is
  // answered: a test looks at the world as the person would see it then.
  std::function<void(const std::string& title)> onMessageBox;

 private:
  bool next(std::string& entry);

  std::deque<std::string> script_;
  std::vector<UiEvent> events_;
  std::vector<platform::CopyProgress> progress_;
  std::vector<Step> steps_;
  bool exhausted_ = false;
  bool progressOpen_ = false;
  int opened_ = 0;
  uint32_t stopAfter_ = 0;
  bool stopArmed_ = false;
  std::string stopStep_;
  bool stopAskedAtStep_ = false;
};

}  // namespace testing_support
