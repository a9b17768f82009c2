// The words of the upgrade's messages that more than one step builds: the
// error boxes' "(Error:N)There was a problem ..." sentence, the 2.0 folder's
// problems, a user's name as shown, and why a Palm user cannot be converted.
// Paths are shown in the system's own form (platform::paths::shown).
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Env;
class PalmUserDirectory;
}  // namespace platform
class DataSource;

// "(Error:%d)There was a problem <what> <path><after>. Please contact us at
// <address>.": the path in the system's own form, after it what follows it
// in the sentence (the place in the data, the cause).
std::string problemText(uint32_t code, const std::string& what, const std::string& path,
                        const std::string& after = std::string());

// The 2.0 store writes index files into the 2.0 folder as it opens each
// table: when none can be made (a read-only folder, a full disk) the failure
// is one of writing there, and reading past damage would not help.
bool isIndexWriteFailure(uint32_t code);

// The box's text for a 2.0 folder that could not be read, or (an index
// file) written (isIndexWriteFailure); place follows the folder.
std::string sourceProblemText(uint32_t code, const std::string& folder20, const std::string& place);

// A user's name in a message: each control character (which would break
// or hide the text) written as its code in angle brackets, "<0A>".
std::string shownName(const std::string& name);

// " (file F)" for the file of the library a failed write was to write,
// when the store can tell; else nothing.
std::string failedFileOf(const DataSource* library);

// Why the conversion refuses the Palm user name before reading or making
// anything: a name that cannot be a folder name, or a Palm user folder or
// its 2.0 folder (folder20) that is a symbolic link (the 2.0 folder is
// written). The words of its box; empty when the user can be converted.
std::string userRefusal(platform::Env& env, platform::PalmUserDirectory& users, const std::string& name,
                        const std::string& folder20);
