// What a 3.0 library holds, in a form two conversions of the same 2.0 data
// can be compared by: every file under the library folder with its bytes,
// except that the library GUID and the pages' creation stamps (which every
// conversion draws afresh) are blanked. Used by the tests that stop or break
// a conversion and compare what is left with a clean run's library.
#pragma once

#include <map>
#include <string>

namespace testing_support {

// Relative path -> bytes (stamps blanked) of every regular file under folder.
// Empty when the folder is missing.
std::map<std::string, std::string> librarySnapshot(const std::string& folder);

// The paths whose entries differ between two snapshots ("" when none), for
// failure messages.
std::string snapshotDifferences(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after);

// Opens the library through the 3.0 store and reads every book's texts and
// every live page; an empty string when all of it reads, else what failed.
std::string libraryReadProblem(const std::string& folder);

// Opens the 2.0 tables of folder20 through the 2.0 store and reads every
// book's map and every mapped page; empty when all of it reads, else what
// failed.
std::string tables20ReadProblem(const std::string& folder20);

// The tables and memo files (*.dbf, *.dbt) directly in a folder, by name.
std::map<std::string, std::string> tablesIn(const std::string& folder);

}  // namespace testing_support
