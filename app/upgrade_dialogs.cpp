// The upgrade's dialogs (see the header): only what the upgrade asks, in its
// words; how a list or a window is shown is the UserInterface's.
#include "app/upgrade_dialogs.h"

#include <vector>

#include "platform/palm_user_directory.h"
#include "platform/user_interface.h"

bool chooseUser(platform::PalmUserDirectory& users, platform::UserInterface& ui, std::string& name,
                int* selectedIndex) {
  int selected = 0;
  if (selectedIndex != nullptr) *selectedIndex = 0;
  if (users.PalmUserCount() > 1) {
    // The count is asked afresh before each item, as the list is filled.
    std::vector<std::string> items;
    for (int i = 0; i < users.PalmUserCount(); ++i) items.push_back(users.PalmUserName(i));
    int chosen = 0;
    int end = ui.chooseFromList(kChooseUserCaption, items, chosen);
    if (end == platform::kDialogCancelled) return false;
    // A dialog that could not be shown counts as a confirmed choice of user 0.
    if (end == platform::kDialogConfirmed && chosen >= 0 && static_cast<size_t>(chosen) < items.size())
      selected = chosen;
  }
  if (selectedIndex != nullptr) *selectedIndex = selected;
  name = users.PalmUserName(selected);
  return true;
}

bool showProgress(platform::UserInterface& ui) { return ui.openProgress(kProgressCaption, kProgressText); }
