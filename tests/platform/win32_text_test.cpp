// The conversions of the Windows OS layer between UTF-16, code pages and
// UTF-8, with names in Japanese and in a Western code page: what survives a
// round trip, and what a code page cannot write is flagged and never a name
// of another file.
#include "platform/win32_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

using platform::pageFromUtf16;
using platform::utf16FromPage;

constexpr unsigned kWestern = 1252;
constexpr unsigned kJapanese = 932;

TEST(Win32Text, NamesGoBetweenUtf16AndACodePage) {
  struct Case {
    const char* what;
    std::wstring utf16;
    unsigned page;
    std::string bytes;  // in the page
    bool lossy;
  };
  const Case cases[] = {
      {"empty", L"", kWestern, "", false},
      {"ASCII", L"Bob Smith", kWestern, "Bob Smith", false},
      {"Western in its page", L"Zo\u00eb M\u00fcller", kWestern, "Zo\xeb M\xfcller", false},
      {"Japanese in UTF-8", L"\u30e1\u30e2.txt", CP_UTF8, "\xe3\x83\xa1\xe3\x83\xa2.txt", false},
      {"Western in UTF-8", L"Zo\u00eb", CP_UTF8, "Zo\xc3\xab", false},
      {"Japanese in its page", L"\u30e1\u30e2", kJapanese, "\x83\x81\x83\x82", false},
      {"Japanese in a Western page", L"\u30e1\u30e2.txt", kWestern, "??.txt", true},
      {"a character outside the BMP in UTF-8", L"\U0001F600", CP_UTF8, "\xf0\x9f\x98\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool lossy = !c.lossy;
    EXPECT_EQ(pageFromUtf16(c.utf16, c.page, &lossy), c.bytes);
    EXPECT_EQ(lossy, c.lossy);
    if (!c.lossy) {
      EXPECT_EQ(utf16FromPage(c.bytes, c.page), c.utf16);
    }
  }
}

// Bytes that are no UTF-8 become U+FFFD, never a character they are not.
TEST(Win32Text, BytesThatAreNoUtf8BecomeTheReplacementCharacter) {
  EXPECT_EQ(utf16FromPage("a\xff"
                          "b",
                          CP_UTF8),
            std::wstring(L"a\ufffdb"));
}

}  // namespace
