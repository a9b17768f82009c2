// hold-file.exe: holds files as another program may (a virus scanner, a
// backup agent, an editor), for the Windows end-to-end tests: each FILE opened
// with no sharing at all, so that every other open of it is refused until it
// is let go.
//
//   hold-file WAIT_FOR MILLISECONDS FILE...
//
// Waits until WAIT_FOR exists ("-" for no wait; at most twenty seconds, checked
// every millisecond), opens every FILE (trying again while another handle
// is open, for at most ten seconds), writes "held" and a line end to
// standard output, holds them for MILLISECONDS, then closes them. Exit
// status: 0 when the files were held, 1 when WAIT_FOR did not appear or a
// file could not be opened, 2 on a wrong command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool exists(const char* path) { return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

HANDLE holdWithoutSharing(const char* path) {
  for (int tries = 0; tries < 10000; ++tries) {
    HANDLE h = ::CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (::GetLastError() != ERROR_SHARING_VIOLATION) break;
    ::Sleep(1);
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: hold-file WAIT_FOR MILLISECONDS FILE...\n");
    return 2;
  }
  const std::string waitFor = argv[1];
  const DWORD milliseconds = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  if (waitFor != "-") {
    const DWORD start = ::GetTickCount();
    while (!exists(waitFor.c_str())) {
      if (::GetTickCount() - start > 20000) {
        std::fprintf(stderr, "hold-file: %s did not appear\n", waitFor.c_str());
        return 1;
      }
      ::Sleep(1);
    }
  }
  std::vector<HANDLE> held;
  for (int i = 3; i < argc; ++i) {
    HANDLE h = holdWithoutSharing(argv[i]);
    if (h == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "hold-file: %s could not be opened (error %lu)\n", argv[i], ::GetLastError());
      for (HANDLE other : held) ::CloseHandle(other);
      return 1;
    }
    held.push_back(h);
  }
  std::printf("held\n");
  std::fflush(stdout);
  ::Sleep(milliseconds);
  for (HANDLE h : held) ::CloseHandle(h);
  return 0;
}
