// A stand-in for the Palm desktop's Install Aide library, for tests of the
// Windows program: it answers the three questions (ordinals 101, 102 and 300,
// see instaide_standin.def) from the text file instaide-users.txt beside the
// DLL, read afresh at every call. One user per line: the name, a TAB, the
// user's desktop folder (LF or CR LF line ends; empty lines are skipped; a
// line without a TAB is a user with no folder). A missing file means no
// users.
#include <windows.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kUsersFile = "instaide-users.txt";

// The folder this DLL was loaded from, with a trailing separator.
std::string ownFolder() {
  HMODULE self = nullptr;
  static const char marker = 0;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, &marker,
          &self)) {
    return "";
  }
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  std::string folder(path, n);
  size_t cut = folder.find_last_of("\\/");
  return cut == std::string::npos ? "" : folder.substr(0, cut + 1);
}

std::vector<std::pair<std::string, std::string>> users() {
  std::vector<std::pair<std::string, std::string>> list;
  std::ifstream in(ownFolder() + kUsersFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      list.emplace_back(line, "");
    } else {
      list.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
  }
  return list;
}

// Copies text into buffer as the real library does: at most *size - 1 bytes
// and a zero. Returns 0, or -1 when the caller's arguments are unusable.
int answer(const std::string& text, char* buffer, int* size) {
  if (buffer == nullptr || size == nullptr || *size <= 0) return -1;
  size_t n = text.size() < static_cast<size_t>(*size - 1) ? text.size() : static_cast<size_t>(*size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 0;
}

}  // namespace

extern "C" {

int WINAPI StandInUserCount() { return static_cast<int>(users().size()); }

int WINAPI StandInUserName(int index, char* buffer, int* size) {
  std::vector<std::pair<std::string, std::string>> list = users();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return -1;
  return answer(list[static_cast<size_t>(index)].first, buffer, size);
}

int WINAPI StandInUserFolder(const char* name, char* buffer, int* size) {
  if (name == nullptr) return -1;
  for (const auto& user : users()) {
    if (user.first == name) return answer(user.second, buffer, size);
  }
  return -1;
}

}  // extern "C"
