// The Windows shell (see the header). Its state is process-wide: there is one
// main window and one loop per process.
#include "app/win32_shell.h"

#include <utility>

namespace {

constexpr UINT kErrorBoxFlags = MB_ICONEXCLAMATION | MB_SYSTEMMODAL;  // 0x1030
constexpr int kClientWidth = 640;
constexpr int kClientHeight = 480;
constexpr LONG kMinTrackWidth = 400;
constexpr LONG kMinTrackHeight = 300;

bool quitRequested = false;
std::function<bool()> closeHandler;

}  // namespace

LRESULT CALLBACK shellWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      if (closeHandler && closeHandler()) return 0;
      // The window is only the dialogs' owner: it is not destroyed, the
      // loop just ends.
      quitRequested = true;
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize.x = kMinTrackWidth;
      info->ptMinTrackSize.y = kMinTrackHeight;
      return 0;
    }
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

void setShellCloseHandler(std::function<bool()> handler) { closeHandler = std::move(handler); }

int runShell(HINSTANCE instance, const ShellWork& work,
             const std::function<void(HWND mainWindow)>& afterCreate) {
  quitRequested = false;

  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = shellWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = kShellClassName;
  if (RegisterClassExA(&windowClass) == 0) {
    MessageBoxA(nullptr, "Window Registration Failed!", "Error!", kErrorBoxFlags);
    return 0;
  }

  RECT frame = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  HWND mainWindow = CreateWindowExA(0, kShellClassName, kShellClassName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                    nullptr, nullptr, instance, nullptr);
  if (mainWindow == nullptr) {
    MessageBoxA(nullptr, "Window Creation Failed!", "Error!", kErrorBoxFlags);
    UnregisterClassA(kShellClassName, instance);
    return 0;
  }
  if (afterCreate) afterCreate(mainWindow);

  MSG message = {};
  bool worked = false;
  int result = 0;
  while (!quitRequested) {
    MSG waiting;
    if (PeekMessageA(&waiting, nullptr, 0, 0, PM_NOREMOVE)) {
      (void)GetMessageA(&message, nullptr, 0, 0);
      if (message.message == WM_QUIT) quitRequested = true;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      // The work runs once: the quit message it leaves behind ends the loop.
      result = work(instance, mainWindow);
      worked = true;
      PostQuitMessage(result);
      WaitMessage();
    }
  }
  // A process runs the shell once; tests run it several times, and the quit
  // message that a close left untaken must not end the next run.
  if (worked && message.message != WM_QUIT) {
    MSG left;
    (void)PeekMessageA(&left, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }
  DestroyWindow(mainWindow);
  UnregisterClassA(kShellClassName, instance);
  // A close of the main window while the work ran ends the loop before the
  // quit message is taken: the work's result stands all the same.
  return worked ? result : static_cast<int>(message.wParam);
}
