// The conversions between UTF-16, code pages and UTF-8 (see the header),
// over MultiByteToWideChar and WideCharToMultiByte.
#include "platform/win32_text.h"

#include <windows.h>

namespace platform {

std::wstring utf16FromPage(const std::string& text, unsigned page) {
  if (text.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string pageFromUtf16(const std::wstring& text, unsigned page, bool* lossy) {
  if (lossy != nullptr) *lossy = false;
  if (text.empty()) return std::string();
  // UTF-8 writes every character: the default character and its flag are
  // not allowed with it.
  const bool utf8 = page == CP_UTF8;
  BOOL usedDefault = FALSE;
  const int n = ::WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      utf8 ? nullptr : "?", utf8 ? nullptr : &usedDefault);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        utf8 ? nullptr : "?", utf8 ? nullptr : &usedDefault);
  if (lossy != nullptr) *lossy = usedDefault != FALSE;
  return out;
}

}  // namespace platform
