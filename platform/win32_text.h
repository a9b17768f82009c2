// Text between the encodings Windows uses: UTF-16 (its file names, the wide
// calls), a code page (the ANSI calls, the Palm Desktop's Install Aide, the
// 8-bit names inside the 2.0 and 3.0 files) and UTF-8 (CP_UTF8, 65001). The
// one place where the Windows OS layer converts a text. Windows only.
#pragma once

#include <string>

namespace platform {

// The text in code page page (CP_ACP, CP_OEMCP, CP_UTF8 or a number) as
// UTF-16. Bytes that are not text in that page become U+FFFD (CP_UTF8) or
// the page's own stand-in.
std::wstring utf16FromPage(const std::string& text, unsigned page);

// The UTF-16 text in code page page. A character the page cannot write
// becomes "?" (a character no Windows file name holds, so a name made so
// never opens another file); lossy, when given, is set to whether any did.
// Every character is kept with CP_UTF8.
std::string pageFromUtf16(const std::wstring& text, unsigned page, bool* lossy = nullptr);

}  // namespace platform
