// Makes damaged 2.0 folders from intact ones, for the tests of reading past
// damage: each kind of damage a notebook kept for years meets (a memo file
// cut short, pointers and lengths past the end, a lost end mark, a table
// whose header counts more records than it holds, lost files, scrambled
// bytes), applied in place to one table of a folder written by palm_sample.
#pragma once

#include <cstdint>
#include <string>

namespace damaged_folder {

enum class Damage {
  kMemoCut,           // the memo file cut `amount` bytes into the record's memo
  kPointerPastEnd,    // the record's memo pointer names a block past the end
  kLengthPastEnd,     // the record's (length-prefixed) memo claims 2 GiB
  kEndMarkRemoved,    // the end mark of the record's text memo overwritten with NULs
  kCountPastEnd,      // the header counts `amount` records more than the table holds
  kTableCut,          // the table file cut inside its last record (its count unchanged)
  kMemoMissing,       // the table's memo file deleted
  kTableMissing,      // the table file deleted
  kVersionScrambled,  // the table's version byte made unknown
  kPointerScrambled,  // the record's memo pointer bytes made no number
  kStaleCopy,         // the record marked deleted, a live record of its number
                      // with contents `text` appended after it
  kNextFreePastEnd,   // the memo file's next-free block field set to `amount`
                      // (past its end: the file reads whole, but takes no new memo)
  kTableCutBetween,   // the table file cut after its first `amount` records (its count unchanged)
  kNulRun,            // eight NUL bytes written `amount` bytes into the record's memo
  kListNamesOther,    // the list of books (Contents) names `text` in place of the book `table`
                      // (an id of the same length)
  kTableCopied,       // the table and its memo file copied to the book id `text`
};

struct Spec {
  Damage damage = Damage::kMemoCut;
  std::string table;    // the table's name without ".dbf" ("Contents", "ty-pcBook1")
  uint32_t record = 0;  // the RECORDNUM it concerns, where it concerns one
  uint64_t amount = 0;
  std::string text;
};

// Applies spec to the folder. Empty on success, else why it could not be
// applied (a record that is not there, a memo of the wrong form).
std::string apply(const std::string& folder20, const Spec& spec);

}  // namespace damaged_folder
