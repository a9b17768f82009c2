// The Win32 user interface (see the header). Dialog procedures get their
// state through the dialog's creation parameter, kept in DWLP_USER.
#include "platform/win32_user_interface.h"

#include "platform/win32_resource_ids.h"

namespace platform {

namespace {

constexpr const char* kSummaryTitle = "Conversion summary";

// What the user-choice dialog works on.
struct ChooseState {
  const std::vector<std::string>* items;
  std::string caption;
  int selected = 0;
};

INT_PTR CALLBACK chooseUserProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<ChooseState*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      centreOverOwner(dialog, GetWindow(dialog, GW_OWNER));
      SetWindowTextA(dialog, state->caption.c_str());
      HWND list = GetDlgItem(dialog, TESSARY_IDC_USER_LIST);
      for (const std::string& item : *state->items) {
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
      }
      SendMessageA(list, LB_SETCURSEL, 0, 0);
      SetFocus(list);
      // The focus is set already.
      return FALSE;
    }
    case WM_COMMAND: {
      auto* state = reinterpret_cast<ChooseState*>(GetWindowLongPtrA(dialog, DWLP_USER));
      if (LOWORD(wParam) == IDOK || HIWORD(wParam) == LBN_DBLCLK) {
        state->selected =
            static_cast<int>(SendDlgItemMessageA(dialog, TESSARY_IDC_USER_LIST, LB_GETCURSEL, 0, 0));
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK progressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      centreOverOwner(dialog, GetWindow(dialog, GW_OWNER));
      return FALSE;
    case WM_COMMAND: {
      // The close box (WM_CLOSE, which the dialog manager turns into
      // IDCANCEL) and Esc ask whether to stop; the window stays. It has no
      // button, so Enter (IDOK) does nothing.
      auto* ui = reinterpret_cast<Win32UserInterface*>(GetWindowLongPtrA(dialog, DWLP_USER));
      // Its answer is kept in stopRequested(), which the conversion asks.
      if (LOWORD(wParam) == IDCANCEL && ui != nullptr) (void)ui->askToStop();
      return LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK ? TRUE : FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void centreOverOwner(HWND dialog, HWND owner) {
  RECT o;
  RECT d;
  if (owner == nullptr || !GetWindowRect(owner, &o) || !GetWindowRect(dialog, &d)) return;
  // Integer division truncates toward zero, also for a dialog wider than
  // its owner.
  int x = o.left + ((o.right - o.left) - (d.right - d.left)) / 2;
  int y = o.top + ((o.bottom - o.top) - (d.bottom - d.top)) / 2;
  SetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
}

Win32UserInterface::Win32UserInterface(HINSTANCE instance, HWND owner) : instance_(instance), owner_(owner) {}

int Win32UserInterface::messageBox(const std::string& text, const std::string& title, uint32_t flags) {
  int answer = MessageBoxA(nullptr, text.c_str(), title.c_str(), flags);
  if (answer != 0) return answer;
  return (flags & kMbButtonMask) == kMbYesNo ? kIdNo : kIdOk;
}

int Win32UserInterface::chooseFromList(const std::string& caption, const std::vector<std::string>& items,
                                       int& selected) {
  ChooseState state{&items, caption};
  INT_PTR end = DialogBoxParamA(instance_, MAKEINTRESOURCEA(TESSARY_IDD_CHOOSE_USER), owner_, chooseUserProc,
                                reinterpret_cast<LPARAM>(&state));
  if (end == -1) return kDialogFailed;
  if (end == 0) return kDialogCancelled;
  selected = state.selected;
  return kDialogConfirmed;
}

bool Win32UserInterface::openProgress(const std::string& caption, const std::string& text) {
  HWND window = CreateDialogParamA(instance_, MAKEINTRESOURCEA(TESSARY_IDD_PROGRESS), owner_, progressProc,
                                   reinterpret_cast<LPARAM>(this));
  if (window == nullptr) return false;
  progressWindow_ = window;
  progressOpen_ = true;
  stopRequested_ = false;
  SetWindowTextA(window, caption.c_str());
  SetDlgItemTextA(window, -1, text.c_str());
  UpdateWindow(window);
  return true;
}

void Win32UserInterface::closeProgress() {
  // Hidden, not closed: a close asks the person whether to stop.
  if (progressWindow_ != nullptr) ShowWindow(progressWindow_, SW_HIDE);
  progressOpen_ = false;
  // A Yes stays after the window: closing the program's window ends the
  // program, also when more Palm users could be converted (the driver ends
  // its run on a stopped pass while the request stands).
}

bool Win32UserInterface::askToStop() {
  if (!progressOpen_ || progressWindow_ == nullptr) return false;
  // Asked once: a second close while the box is up, or after Yes, adds
  // nothing.
  if (asking_ || stopRequested_) return true;
  asking_ = true;
  const int answer = MessageBoxA(progressWindow_, kStopQuestionText, kStopQuestionTitle,
                                 MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL);
  asking_ = false;
  // The window may have closed while the box was up: the request would
  // outlive its conversion.
  if (answer == IDYES && progressOpen_) {
    stopRequested_ = true;
    SetDlgItemTextA(progressWindow_, TESSARY_IDC_PROGRESS_COUNTS, "Stopping...");
  }
  return true;
}

std::string Win32UserInterface::progressBookLine(const CopyProgress& progress) {
  std::string line = "Book " + std::to_string(progress.bookNumber);
  if (progress.bookCount > 0) line += " of " + std::to_string(progress.bookCount);
  return line + ": " + (progress.title.empty() ? progress.book : progress.title);
}

std::string Win32UserInterface::progressCountsLine(const CopyProgress& progress) {
  std::string line;
  if (progress.bookPages > 0) {
    line = std::to_string(progress.pagesDone) + " of " + std::to_string(progress.bookPages) +
           (progress.bookPages == 1 ? " page" : " pages");
  } else {
    line = std::to_string(progress.pagesDone) + (progress.pagesDone == 1 ? " page" : " pages") + " copied";
  }
  if (progress.libraryPages > 0) {
    line += " (" + std::to_string(progress.libraryPagesDone) + " of " +
            std::to_string(progress.libraryPages) + " in all)";
  }
  return line;
}

void Win32UserInterface::showCopyProgress(const CopyProgress& progress) {
  if (progressWindow_ == nullptr) return;
  SetDlgItemTextA(progressWindow_, TESSARY_IDC_PROGRESS_BOOK, progressBookLine(progress).c_str());
  SetDlgItemTextA(progressWindow_, TESSARY_IDC_PROGRESS_COUNTS, progressCountsLine(progress).c_str());
  UpdateWindow(progressWindow_);
  pumpMessages();
}

void Win32UserInterface::showStep(const std::string& line) {
  if (progressWindow_ == nullptr || !progressOpen_) return;
  SetDlgItemTextA(progressWindow_, TESSARY_IDC_PROGRESS_BOOK, line.c_str());
  // After Yes to stop, the counts line keeps saying so.
  if (!stopRequested_) SetDlgItemTextA(progressWindow_, TESSARY_IDC_PROGRESS_COUNTS, "");
  UpdateWindow(progressWindow_);
  pumpMessages();
}

void Win32UserInterface::pumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Not ours to take: the program's loop ends on it.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (progressWindow_ != nullptr && IsDialogMessageA(progressWindow_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void Win32UserInterface::showSummary(const std::string& line) {
  // System-modal, as every other box of the program.
  (void)MessageBoxA(nullptr, line.c_str(), kSummaryTitle, MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
}

}  // namespace platform
