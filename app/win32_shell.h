// The Windows program's shell: its window class, the hidden main window that
// owns the dialogs, and the message loop that does the program's work once,
// at the first moment the queue is empty. This is the program's entry side
// on Windows, so it speaks Win32 directly.
#pragma once

#include <windows.h>

#include <functional>

// Class name and title of the main window.
inline constexpr const char* kShellClassName = "Tessary Upgrade Tool";

// What the shell hands to the program's work: the module and the main
// window, which is never shown.
using ShellWork = std::function<int(HINSTANCE instance, HWND mainWindow)>;

// Registers the class, creates the main window and runs the loop: messages
// are taken and dispatched while any wait; the first time the queue is empty
// work runs, its result is posted as the quit code, and the loop goes on
// until it takes the quit message (or the main window is asked to close,
// which also ends the loop before work has run). Returns work's result once
// it has run (also when the main window was asked to close meanwhile), else
// the wParam of the last message taken. When the class
// cannot be registered or the window not made, says so in a message box and
// returns 0. afterCreate, when given, runs once the window exists, before the
// loop (tests use it to queue messages).
int runShell(HINSTANCE instance, const ShellWork& work,
             const std::function<void(HWND mainWindow)>& afterCreate = nullptr);

// While set, a WM_CLOSE to the main window goes to handler first: when it
// returns true it has dealt with the request (the program's work asked the
// person whether to stop) and the loop goes on. Null (the default) removes
// it.
void setShellCloseHandler(std::function<bool()> handler);

// The main window's procedure: WM_CLOSE ends the loop (the window stays)
// unless the close handler deals with it;
// WM_GETMINMAXINFO sets the minimum tracking size to 400 x 300 pixels;
// everything else goes to DefWindowProcA.
LRESULT CALLBACK shellWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
