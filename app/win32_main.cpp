// tessary-upgrade.exe: the Windows program. Loads the Palm desktop's Install
// Aide library for the Palm users, then lets the shell run the upgrade driver
// once over the Windows OS layer and the Win32 dialogs. Exit status: 0 when
// every pass ended in success or by the person's choice, 1 when a pass ended
// with an error box or the Install Aide library could not be loaded.
#include <windows.h>

#include <memory>
#include <string>

#include "app/upgrade_driver.h"
#include "app/win32_shell.h"
#include "platform/env.h"
#include "platform/install_aide.h"
#include "platform/win32_user_interface.h"
#include "wiki/datasource_new/data_locations.h"

namespace {

constexpr const char* kNoPalmDesktopTitle = "Palm Desktop not found";

int runUpgrade(HINSTANCE instance, HWND mainWindow) {
  std::string error;
  std::unique_ptr<platform::InstallAidePalmUserDirectory> users =
      platform::InstallAidePalmUserDirectory::load(platform::kInstallAideLibrary, error);
  if (!users) {
    const std::string text = error +
                             " The upgrade tool asks the Palm Desktop software for the Palm users of this "
                             "computer; please install it, or contact us at " +
                             UpgradeDriver::supportEmail() + ".";
    MessageBoxA(nullptr, text.c_str(), kNoPalmDesktopTitle, MB_ICONERROR | MB_SYSTEMMODAL);
    return 1;
  }
  platform::Win32UserInterface ui(instance, mainWindow);
  // No override: the library goes under the user's application-data folder.
  DataLocations locations;
  UpgradeDriver driver(platform::Env::system(), *users, ui, locations);
  // A close of the main window during a conversion asks, as the progress
  // window's close box does, whether to stop.
  setShellCloseHandler([&ui] { return ui.askToStop(); });
  driver.run();
  setShellCloseHandler(nullptr);
  if (driver.anyErrorBox()) return 1;
  return driver.reportFailed() ? 4 : 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
  return runShell(instance, runUpgrade);
}
