// The user interface of the Windows program: MessageBoxA for every box, the
// user list (TESSARY_IDD_CHOOSE_USER) as a modal dialog, the progress window
// (TESSARY_IDD_PROGRESS) as a modeless one. The dialogs come from the resources of the module handed in (the
// ids are in platform/win32_resource_ids.h). Windows only; one GUI thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/user_interface.h"

namespace platform {

class Win32UserInterface : public UserInterface {
 public:
  // instance: the module whose resources hold the two dialogs and the
  // progress picture (TESSARY_IDB_PROGRESS). owner: the window that owns both dialogs (they are centred
  // over it); it outlives this object.
  Win32UserInterface(HINSTANCE instance, HWND owner);

  // MessageBoxA with no owner and the flags as given. When no box can be
  // shown: kIdNo for a Yes/No box, kIdOk otherwise.
  int messageBox(const std::string& text, const std::string& title, uint32_t flags) override;
  // Dialog 405, modal over the owner, with caption as its title.
  int chooseFromList(const std::string& caption, const std::vector<std::string>& items,
                     int& selected) override;
  // Creates a new dialog 429 (each call makes one; the earlier ones stay,
  // hidden). The program does not read messages while the copy runs, so the
  // window repaints and answers at showCopyProgress. Its close box and Esc
  // ask whether to stop (askToStop); Enter does nothing.
  bool openProgress(const std::string& caption, const std::string& text) override;
  // Hides the most recent progress window. A request to stop made in it
  // stands until the next openProgress: the person closed the program's
  // window, so the run ends instead of offering the next user.
  void closeProgress() override;
  // Writes the book and the counts into the progress window's two lines,
  // repaints it and handles the messages waiting for the program's windows.
  void showCopyProgress(const CopyProgress& progress) override;
  // Writes the line into the progress window's book line (the counts line
  // emptied), repaints it and handles the messages waiting for the
  // program's windows, as showCopyProgress does.
  void showStep(const std::string& line) override;
  // A system-modal OK box titled "Conversion summary" with the line and the
  // information icon.
  void showSummary(const std::string& line) override;

  // True once the person answered Yes to "Stop the conversion?" in the
  // most recent progress window (open or closed since).
  bool stopRequested() override { return stopRequested_; }

  // While a progress window is open: asks "Stop the conversion?" (Yes/No,
  // a system-modal box owned by that window; asked once, a Yes stands) and
  // returns true. With no progress window open, asks nothing and returns
  // false. The close box and Esc of the progress window come here, and so
  // may a request to close the program's main window.
  bool askToStop();

  // The most recent progress window (null before the first).
  HWND progressWindow() const { return progressWindow_; }

  // The two lines showCopyProgress writes. The book: "Book 2 of 3: <title>"
  // (the book's id when it has no title; "Book 2: ..." when the number of
  // books is unknown). The counts: "3 of 12 pages (40 of 95 in all)"; a
  // count whose total is unknown reads "3 pages copied", and the part in
  // brackets is left out.
  static std::string progressBookLine(const CopyProgress& progress);
  static std::string progressCountsLine(const CopyProgress& progress);

 private:
  // Handles what is queued for this thread's windows, without waiting.
  void pumpMessages();

  HINSTANCE instance_;
  HWND owner_;
  HWND progressWindow_ = nullptr;
  bool progressOpen_ = false;
  bool asking_ = false;
  bool stopRequested_ = false;
};

// The question askToStop asks, and its box's title.
inline constexpr const char* kStopQuestionTitle = "Stop the conversion?";
inline constexpr const char* kStopQuestionText =
    "Stop the conversion?\n\nThe conversion stops at the next page: the library being made is removed, "
    "and the library you had (if any) and its registration stay as they are.";

// Moves dialog to the middle of owner's window rectangle, keeping its size,
// at the top of the z-order (each offset truncated toward zero).
void centreOverOwner(HWND dialog, HWND owner);

}  // namespace platform
