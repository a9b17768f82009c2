// The two dialogs of the upgrade flow, over the Palm user directory and the
// user-interface seam: the "Please choose a Palm user" list and the
// "Converting.." progress window.
#pragma once

#include <string>

namespace platform {
class PalmUserDirectory;
class UserInterface;
}  // namespace platform

inline constexpr const char* kChooseUserCaption = "Please choose a Palm user";
inline constexpr const char* kProgressCaption = "Converting..";
inline constexpr const char* kProgressText = "Converting...";
// Titles of the driver's two Yes/No questions: overwrite the library found,
// and convert another user.
inline constexpr const char* kDataExistsTitle = "Data already exists";
inline constexpr const char* kFinishedUserTitle = "Finished current user";
// Titles of the driver's other boxes: the errors, and the end of a run.
inline constexpr const char* kCouldNotReadTitle = "Could not read data";
inline constexpr const char* kCouldNotCreateTitle = "Could not create new data";
inline constexpr const char* kCouldNotWriteTitle = "Could not write data";
inline constexpr const char* kEncryptedTitle = "Encrypted Book Found!";
inline constexpr const char* kBusyTitle = "Another conversion is running";
inline constexpr const char* kFinishedTitle = "Finished";

// With more than one Palm user shows the list of their names (asking the
// count afresh before each item); false only when the person cancelled.
// Otherwise name is the chosen user's name (user 0 with one or no users, or
// when the dialog cannot be shown). selectedIndex, when given, receives the
// index taken (0 before the dialog, so it stays 0 on cancel).
bool chooseUser(platform::PalmUserDirectory& users, platform::UserInterface& ui, std::string& name,
                int* selectedIndex = nullptr);

// Opens the "Converting.." window; true when it was made.
bool showProgress(platform::UserInterface& ui);
