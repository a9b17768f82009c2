// The path rules of POSIX and of Windows, both tested on every build (they
// are text functions), and platform::paths naming the rules of this build.
#include "platform/path_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace posix = platform::posix_paths;
namespace windows = platform::windows_paths;

struct RootCase {
  std::string path;
  size_t rootLength;
  bool absolute;
};

TEST(PosixPaths, OnlyALeadingSeparatorMakesARoot) {
  const RootCase cases[] = {
      {"/home/u", 1, true}, {"\\home", 0, false}, {"//x", 1, true},  {"rel/a", 0, false},
      {"", 0, false},       {"C:\\x", 0, false},  {"C:x", 0, false}, {"./a", 0, false},
  };
  for (const RootCase& c : cases) {
    EXPECT_EQ(posix::rootLength(c.path), c.rootLength) << c.path;
    EXPECT_EQ(posix::isAbsolute(c.path), c.absolute) << c.path;
  }
}

TEST(WindowsPaths, DrivesAndNetworkPathsAreRoots) {
  const RootCase cases[] = {
      {"C:\\x", 3, true},
      {"c:/x", 3, true},
      {"C:\\", 3, true},
      {"C:x", 2, false},  // the current folder of drive C
      {"C:", 2, false},
      {"\\x", 1, false},  // the root of the current drive
      {"/x", 1, false},
      {"\\\\server\\share\\x", 15, true},
      {"//server/share", 14, true},
      {"\\\\server", 8, true},
      {"rel\\a", 0, false},
      {"1:\\x", 0, false},  // not a drive letter
      {"", 0, false},
  };
  for (const RootCase& c : cases) {
    EXPECT_EQ(windows::rootLength(c.path), c.rootLength) << c.path;
    EXPECT_EQ(windows::isAbsolute(c.path), c.absolute) << c.path;
  }
}

struct JoinCase {
  std::string folder;
  std::string path;
  std::string expected;
};

TEST(PosixPaths, RelativePathsJoinTheFolder) {
  const JoinCase cases[] = {
      {"/work", "a/b", "/work/a/b"},
      {"/work", "/etc/x", "/etc/x"},
      {"/work", "C:\\x", "/work/C:\\x"},  // no drives here
  };
  for (const JoinCase& c : cases) EXPECT_EQ(posix::joinToFolder(c.folder, c.path), c.expected) << c.path;
}

TEST(WindowsPaths, RelativePathsJoinTheFolderAsWindowsReadsThem) {
  const JoinCase cases[] = {
      {"C:\\work", "a\\b", "C:\\work/a\\b"},
      {"C:\\work", "D:\\x", "D:\\x"},
      {"C:\\work", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"C:\\work", "\\x", "C:\\x"},
      {"C:\\", "\\x", "C:\\x"},
      {"\\\\srv\\share\\dir", "/x", "\\\\srv\\share/x"},
      {"C:\\work", "c:x", "C:\\work/x"},  // the same drive, whatever the case of its letter
      {"C:\\work", "D:x", "D:x"},         // another drive's current folder is not known
  };
  for (const JoinCase& c : cases) EXPECT_EQ(windows::joinToFolder(c.folder, c.path), c.expected) << c.path;
}

TEST(PathRules, NamesCompareWithoutCaseOnlyOnWindows) {
  struct Case {
    std::string a, b;
    bool samePosix, sameWindows;
  };
  const Case cases[] = {
      {"Library.txt", "Library.txt", true, true},    {"Library.txt", "LIBRARY.TXT", false, true},
      {"C:/Palm/User", "c:/palm/user", false, true}, {"Library.txt", "Library.txt ", false, false},
      {"\xC4pfel", "\xE4pfel", false, false},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::sameName(c.a, c.b), c.samePosix) << c.a << " / " << c.b;
    EXPECT_EQ(windows::sameName(c.a, c.b), c.sameWindows) << c.a << " / " << c.b;
    EXPECT_EQ(posix::nameKey(c.a) == posix::nameKey(c.b), c.samePosix) << c.a << " / " << c.b;
    EXPECT_EQ(windows::nameKey(c.a) == windows::nameKey(c.b), c.sameWindows) << c.a << " / " << c.b;
  }
}

TEST(PathRules, NamesKeptAsTheyAreDifferOnWindows) {
  struct Case {
    std::string name;
    bool keptPosix, keptWindows;
  };
  const Case cases[] = {
      {"locBook1", true, true},
      {"loc..x", true, true},
      {"My Collection", true, true},
      {"CONTENTS.dbf", true, true},
      {"console.dbf", true, true},
      {"COM0", true, true},
      {"LPT10", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {std::string("a\0b", 3), false, false},
      {"loc..", true, false},  // Windows drops a last "." or " "
      {"locX ", true, false},
      {"a:b", true, false},  // a stream of the file "a"
      {"a*b", true, false},
      {"a?b", true, false},
      {"a|b", true, false},
      {"a<b", true, false},
      {"a>b", true, false},
      {"a\"b", true, false},
      {"a\tb", true, false},
      {"a\rb", true, false},
      {"CON", true, false},  // devices, in any case, before any extension
      {"con.dbf", true, false},
      {"Nul", true, false},
      {"aux .txt", true, false},
      {"PRN.x.y", true, false},
      {"com1", true, false},
      {"LPT9.dbt", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::keepsName(c.name), c.keptPosix) << c.name;
    EXPECT_EQ(windows::keepsName(c.name), c.keptWindows) << c.name;
  }
}

// A name made on one system is used on the other: each fault is found
// wherever the rules are compiled, with the byte or device it is about, and
// the first one in NameFault's order is the one named.
TEST(PathRules, APortableNameIsRefusedForItsOwnFault) {
  using platform::NameFault;
  struct Case {
    std::string name;
    NameFault fault;
    char character;
    std::string device;
  };
  const Case cases[] = {
      {"Alice Baker", NameFault::kNone, 0, ""},
      {"Zo\xC3\xAB", NameFault::kNone, 0, ""},  // bytes above 127 are the name's own
      {"console", NameFault::kNone, 0, ""},
      {"COM0", NameFault::kNone, 0, ""},
      {"LPT10", NameFault::kNone, 0, ""},
      {"CONX.txt", NameFault::kNone, 0, ""},
      {".hidden", NameFault::kNone, 0, ""},
      {"", NameFault::kEmpty, 0, ""},
      {".", NameFault::kDotName, 0, ""},
      {"..", NameFault::kDotName, 0, ""},
      {"a/b", NameFault::kSeparator, '/', ""},
      {"a\\b", NameFault::kSeparator, '\\', ""},
      {"What?/x", NameFault::kSeparator, '/', ""},  // a separator before a reserved character
      {"Two\nLines", NameFault::kControl, '\n', ""},
      {std::string("a\0b", 3), NameFault::kControl, '\0', ""},
      {"del\x7F", NameFault::kControl, '\x7F', ""},
      {"What?", NameFault::kReservedCharacter, '?', ""},
      {"a:b", NameFault::kReservedCharacter, ':', ""},
      {"<x>", NameFault::kReservedCharacter, '<', ""},
      {"say \"hi\"", NameFault::kReservedCharacter, '"', ""},
      {"a|b", NameFault::kReservedCharacter, '|', ""},
      {"a*", NameFault::kReservedCharacter, '*', ""},
      {"Dave.", NameFault::kTrailingDot, 0, ""},
      {"Dave ", NameFault::kTrailingSpace, 0, ""},
      {"CON", NameFault::kDeviceName, 0, "CON"},
      {"con.txt", NameFault::kDeviceName, 0, "con"},
      {"Aux .notes", NameFault::kDeviceName, 0, "Aux"},
      {"nul", NameFault::kDeviceName, 0, "nul"},
      {"PRN.a.b", NameFault::kDeviceName, 0, "PRN"},
      {"com1", NameFault::kDeviceName, 0, "com1"},
      {"LPT9.dbt", NameFault::kDeviceName, 0, "LPT9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::NameCheck check = platform::portableNameCheck(c.name);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.character, c.character);
    EXPECT_EQ(check.device, c.device);
    // Windows keeps every name the portable rules keep, and byte 127 too.
    if (c.fault == NameFault::kNone) {
      EXPECT_TRUE(windows::keepsName(c.name));
    }
  }
  EXPECT_TRUE(windows::keepsName("del\x7F"));
}

TEST(PathRules, ThisBuildUsesTheRulesOfItsSystem) {
#ifdef _WIN32
  EXPECT_TRUE(platform::paths::isAbsolute("C:\\x"));
  EXPECT_FALSE(platform::paths::isAbsolute("/x"));
  EXPECT_FALSE(platform::paths::keepsName("x."));
#else
  EXPECT_TRUE(platform::paths::isAbsolute("/x"));
  EXPECT_FALSE(platform::paths::isAbsolute("C:\\x"));
  EXPECT_TRUE(platform::paths::keepsName("x."));
#endif
}

}  // namespace

namespace {

// Paths are shown in the form the tool forms them on each system: on POSIX
// as they are (a backslash there is part of a name), on Windows with backslashes alone.
TEST(PathsShown, EachSystemShowsItsOwnSeparator) {
  EXPECT_EQ(posix::shown("/tmp/x/data\\x/tessary"), "/tmp/x/data\\x/tessary");
  EXPECT_EQ(windows::shown("C:/users/a\\Palm/Ann/tessary"), "C:\\users\\a\\Palm\\Ann\\tessary");
  EXPECT_EQ(windows::shown("\\\\srv\\share/x"), "\\\\srv\\share\\x");
}

}  // namespace
