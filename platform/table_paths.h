// Path handling for the table engine: both separators, default extensions,
// and the case-insensitive lookup that lets tables copied from Windows
// (CONTENTS.DBF, CONTENTS.DBT) be found under the names the caller uses.
// Folder listings go through the Env.
#pragma once

#include <string>

#include "platform/env.h"

namespace platform::table_paths {

// Turns every '\' into '/' and collapses repeated separators (on Windows but
// the leading pair of a network path, "//server/share").
std::string normalise(const std::string& path);

// path with ext (".dbf") appended when its last component has no extension.
std::string withDefaultExtension(const std::string& path, const std::string& ext);

// path with the extension of its last component replaced by ext (".dbt"),
// upper-cased when the old extension was all upper case.
std::string withExtension(const std::string& path, const std::string& ext);

// The path as it exists: unchanged when it exists exactly; otherwise every
// missing component is looked up in its folder ignoring ASCII case (the
// first match in name order). Components with no match are kept as given,
// so the result is also the path to create. kind, when given, receives what
// the result is (kMissing for a path to create), found on the way.
std::string resolve(Env& env, const std::string& path, EntryKind* kind = nullptr);

// An absolute, normalised form used to tell whether two paths name the same
// file (relative paths are taken from the current folder; on Windows, names
// differing only in ASCII case are the same).
std::string identity(Env& env, const std::string& resolvedPath);

}  // namespace platform::table_paths
