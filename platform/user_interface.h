// The user-interface seam of the upgrade tool: message boxes, a modal list,
// a modeless progress window and a copy-progress line. The driver talks only
// to UserInterface; TerminalUserInterface is the one for people (reads
// answers from a stream, one line per box or dialog).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace platform {

// Button and icon flags of a message box. The values are the Windows ones so
// that a box is described the same way on every platform (0x1010 is an error
// icon with system modality). Named with a k prefix because <windows.h>
// defines the MB_ names as macros.
constexpr uint32_t kMbOk = 0x0000;
constexpr uint32_t kMbYesNo = 0x0004;
constexpr uint32_t kMbIconError = 0x0010;
constexpr uint32_t kMbIconQuestion = 0x0020;
constexpr uint32_t kMbIconExclamation = 0x0030;
constexpr uint32_t kMbSystemModal = 0x1000;
constexpr uint32_t kMbButtonMask = 0x000F;
constexpr uint32_t kMbIconMask = 0x00F0;

// Answers of a message box (the Windows button ids).
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// How the user-choice dialog ended (the values a Windows modal dialog ends
// with): confirmed, cancelled or closed, or the dialog could not be shown.
constexpr int kDialogConfirmed = 1;
constexpr int kDialogCancelled = 0;
constexpr int kDialogFailed = -1;

// Where the copy engine is, for the progress line or dialog. Counts that
// are not known are 0; a dialog shows a count only when its total is known.
struct CopyProgress {
  std::string book;               // the book being copied (its id)
  uint32_t bookNumber = 0;        // from 1
  uint32_t bookCount = 0;         // 0 when unknown
  uint32_t pagesDone = 0;         // pages of this book copied so far
  std::string title;              // the book's title; empty when it has none
  uint32_t bookPages = 0;         // pages of this book to copy
  uint32_t libraryPagesDone = 0;  // pages of the whole library copied so far
  uint32_t libraryPages = 0;      // pages of the whole library to copy
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // A modal message box. flags: one button set (kMbOk or kMbYesNo) plus an
  // icon and kMbSystemModal. Returns the button chosen: kIdOk for an OK box,
  // kIdYes or kIdNo for a Yes/No box (kIdNo when no answer can be had).
  virtual int messageBox(const std::string& text, const std::string& title, uint32_t flags) = 0;

  // The modal list dialog: caption, the items in order with item 0 selected.
  // Returns kDialogConfirmed with selected set to the chosen item,
  // kDialogCancelled (selected untouched), or kDialogFailed when the dialog
  // cannot be shown.
  virtual int chooseFromList(const std::string& caption, const std::vector<std::string>& items,
                             int& selected) = 0;

  // The modeless progress window: opened with its caption and text; true when
  // it was made. closeProgress hides the most recent one (no-op when none).
  virtual bool openProgress(const std::string& caption, const std::string& text) = 0;
  virtual void closeProgress() = 0;

  // Where the copy is; each call replaces the previous line. Shows nothing
  // about results: it never changes what the copy does.
  virtual void showCopyProgress(const CopyProgress& progress) = 0;
  // One lasting line after a successful conversion.
  virtual void showSummary(const std::string& line) = 0;
  // The step that runs before the copy, in the progress window's place of
  // the book ("Reading book 3 of 12...", "Backing up..."): a window shows it
  // and answers the messages waiting for it, so that it keeps answering
  // through the steps. The default (a terminal): nothing.
  virtual void showStep(const std::string& /*line*/) {}

  // True once the person has asked to stop the conversion that runs (in a
  // window: its close box or Esc, answered Yes; in a terminal: Ctrl-C). The
  // copy asks at every page. The default: never.
  virtual bool stopRequested() { return false; }
  // Called when the conversion can no longer be stopped (its library is
  // being put in place): a request from then on is answered that the
  // conversion is already being put in place. True when a request came
  // before, which still stops it. Until reopenStops(). Default: asks
  // stopRequested().
  virtual bool closeStops() { return stopRequested(); }
  virtual void reopenStops() {}
};

// The name a box's icon flag is shown by in text ("Error", "Question",
// "Notice" for the exclamation mark, "Information"), or null for a box
// without an icon.
const char* boxIconName(uint32_t flags);

// The terminal implementation. A message box prints its title, text and
// buttons and reads one line: a Yes/No box takes y, yes, n or no in any case
// (asks again on anything else), an OK box accepts any line. The list dialog
// prints the items numbered from 1 with the first one marked as selected and
// takes a number, an empty line for the selection, or c / cancel. At the end
// of input a Yes/No box answers No, the list Cancel, an OK box just returns.
// outputIsTerminal: the progress line is redrawn in place, at most 79
// columns (the book's title, a bar of the whole library's pages, the pages
// done of the book and of the whole); otherwise one line is printed when a
// book starts (its number, title and pages). inputIsTerminal: the person's
// typing shows the answers; otherwise each answer read is echoed, so the
// output reads like a session.
class TerminalUserInterface : public UserInterface {
 public:
  TerminalUserInterface(std::istream& in, std::ostream& out, bool outputIsTerminal, bool inputIsTerminal);

  int messageBox(const std::string& text, const std::string& title, uint32_t flags) override;
  int chooseFromList(const std::string& caption, const std::vector<std::string>& items,
                     int& selected) override;
  bool openProgress(const std::string& caption, const std::string& text) override;
  void closeProgress() override;
  void showCopyProgress(const CopyProgress& progress) override;
  void showSummary(const std::string& line) override;
  // True once Ctrl-C (or SIGTERM) was caught (platform/stop_signals.h); the
  // request stands for the rest of the run.
  bool stopRequested() override;
  // The notice of a stop signal says the conversion is being put in place.
  bool closeStops() override;
  void reopenStops() override;

 private:
  // Reads one line without its end (a CR before the LF is dropped); false at
  // the end of input.
  bool readAnswer(std::string& line);
  // Ends a progress line that is still being redrawn.
  void endProgressLine();

  std::istream& in_;
  std::ostream& out_;
  bool interactive_;
  bool echoAnswers_;
  bool progressLineOpen_ = false;
  std::string lastProgressBook_;
  bool haveLastProgressBook_ = false;
};

// True when the process's standard output / input is a terminal.
bool standardOutputIsTerminal();
bool standardInputIsTerminal();
// Makes a console read and show text in the code page the tool's texts are
// in (Windows: the ANSI code page; nothing elsewhere). Call once, first.
void prepareConsole();

}  // namespace platform
