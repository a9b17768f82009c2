// How the tool writes paths, counts and names into the texts it shows (the
// summary line, the survey, the report): one form for each, so that the
// texts that describe the same thing say it alike.
#pragma once

#include <cstdint>
#include <string>

// path in the running system's own form (platform::paths::shown): as it is
// on POSIX, where a "\" is part of a name; with "\" alone on Windows.
std::string shownPath(const std::string& path);

// "1 page", "2 pages", "0 pages": n and the word for n.
std::string plural(uint64_t n, const char* one, const char* many);

// A text in double quotes for the person's terminal or a report line: the
// quote and the backslash get a backslash, control bytes (0x00-0x1F, 0x7F)
// are written \xNN so that none reaches the terminal or breaks a line; other
// bytes are kept.
std::string quotedText(const std::string& text);
