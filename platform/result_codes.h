// Every result code of the system, in one table: its name, its number, whether
// a person can meet it (in a box, the summary, the report or the survey) and
// what it means. The lists below make the enums the code names them by and
// the table resultCodeInfo looks in; docs/result-codes.md says, for every
// code a person can meet, what to do about it (a test holds the two together).
//
// The table lives in the lowest layer, platform/, so that every layer above
// it (the stores in wiki/datasource_new, the upgrade in app) sees the same
// names without including a store or an app header for a constant. The table
// engine's own codes stay in namespace platform, where its callers name them.
//
// Adding a code: one row here, one row in docs/result-codes.md when a person
// can meet it. A value is never reused or changed: reports and the codes a
// person quotes to support keep their meaning.
#pragma once

#include <cstddef>
#include <cstdint>

// X(name, value, shown, meaning). shown: kShown when the code can reach a
// person, kInternal when it never leaves the program (success, or a request
// that the program turns into its own outcome).
#define TESSARY_RESULT_CODES(X)                                                                             \
  /* Data sources (every store). */                                                                         \
  X(RC_OK, 0, kInternal, "success")                                                                         \
  X(RC_NOT_SUPPORTED, 11, kShown, "the operation is not supported by this data source")                     \
  X(RC_STORAGE_MISSING, 12, kShown, "the storage does not exist and creating it was not requested")         \
  X(RC_NO_MEMORY, 13, kShown, "no memory could be had for a store")                                         \
  X(RC_BOOK_EXISTS, 100, kShown, "a book with this id already exists")                                      \
  X(RC_NO_SUCH_BOOK, 101, kShown, "no book with this id, or the book is deleted")                           \
  X(RC_EMPTY_BOOK_ID, 102, kShown, "empty book id")                                                         \
  X(RC_BOOK_INDEX_RANGE, 103, kShown, "book index beyond the number of live books")                         \
  X(RC_EMPTY_BOOK_SYNC_RECORD, 104, kShown, "2.0 store: a book's sync record (record 8) is empty")          \
  X(RC_BAD_SYNC_STATE, 105, kShown, "a sync state is not one the operation expects")                        \
  X(RC_NO_BOOK_TO_DELETE, 106, kShown, "no live book left to delete")                                       \
  X(RC_BOOK_LOCKED, 107, kShown, "the book is already locked")                                              \
  X(RC_BOOK_NOT_LOCKED, 108, kShown, "the book is not locked")                                              \
  X(RC_PROPERTY_INDEX, 200, kShown, "property index out of range")                                          \
  X(RC_PAGE_EXISTS, 300, kShown, "a page with this id already exists")                                      \
  X(RC_NO_SUCH_PAGE, 301, kShown, "no page with this id, or the page is deleted")                           \
  X(RC_EMPTY_PAGE_RECORD, 303, kShown, "2.0 store: a page's record is empty")                               \
  X(RC_SHORT_PAGE_RECORD, 304, kShown, "a page's record is shorter than its header")                        \
  X(RC_PAGE_LOCKED, 305, kShown, "the page is already locked")                                              \
  X(RC_PAGE_NOT_LOCKED, 306, kShown, "the page is not locked")                                              \
  X(RC_MAP_NO_ID_LINE, 400, kShown, "page map: a name without a following id line")                         \
  X(RC_MAP_NEGATIVE_ID, 401, kShown, "page map: a negative page id")                                        \
  X(RC_MAP_ID_TAKEN, 402, kShown, "page map: the id is already taken")                                      \
  X(RC_MAP_NAME_TAKEN, 403, kShown, "page map: the name is already taken")                                  \
  X(RC_MAP_TOO_LONG, 404, kShown,                                                                           \
    "page map: the map would reach its size limit (kPageMapSizeLimit, 32768 bytes)")                        \
  X(RC_MAP_NAME_NOT_FOUND, 405, kShown, "page map: no entry has the name (or the id to remove)")            \
  X(RC_MAP_ID_NOT_FOUND, 406, kShown, "page map: no entry has the id whose name is asked for")              \
  X(RC_SYNC_BITS_LINE, 407, kShown, "sync-bits text: a line with no \":\" or nothing before it")            \
  /* 3.0 file store (and the 2.0 store's destroyStorage). */                                                \
  X(FILE_BAD_VERSION, 4001, kShown, "Library.txt's version is neither \"3.0\" nor \"2.1\"")                 \
  X(RC_DESTROY_ENTER_FOLDER, 4003, kShown, "destroyStorage: the folder cannot be listed or entered")        \
  X(FILE_LIBRARY_CREATE, 4006, kShown, "Library.txt cannot be written")                                     \
  X(FILE_STATUS_CREATE, 4007, kShown, "LibraryStatus.txt cannot be written")                                \
  X(FILE_LIBRARY_OPEN, 4008, kShown, "Library.txt cannot be read")                                          \
  X(FILE_STATUS_OPEN, 4009, kShown, "LibraryStatus.txt cannot be read")                                     \
  X(FILE_MISSING_LINE, 4010, kShown, "a library file ended before a required line")                         \
  X(FILE_NEGATIVE_COUNTER, 4011, kShown, "a negative change counter")                                       \
  X(FILE_ODD_BOOK_LINES, 4012, kShown, "a book id in Library.txt without its folder line")                  \
  X(FILE_EMPTY_ROOT, 4013, kShown, "empty library root path")                                               \
  X(RC_DESTROY_REMOVE_FILE, 4017, kShown, "destroyStorage: a file cannot be deleted")                       \
  X(RC_DESTROY_REMOVE_FOLDER, 4018, kShown, "destroyStorage: a subfolder cannot be removed")                \
  X(RC_DESTROY_LIST_FOLDER, 4019, kShown, "destroyStorage: listing a folder failed")                        \
  X(FILE_PAGE_MAP_CREATE, 4025, kShown, "_PageMap.txt cannot be written")                                   \
  X(FILE_PAGE_MAP_OPEN, 4027, kShown, "_PageMap.txt or _PageSyncBits.txt cannot be read")                   \
  X(FILE_INTRINSIC_CREATE, 4028, kShown, "_IntrinsicProperties.txt cannot be written")                      \
  X(FILE_INTRINSIC_OPEN, 4030, kShown, "_IntrinsicProperties.txt cannot be read")                           \
  X(FILE_LOCAL_CREATE, 4031, kShown, "_LocalProperties.txt cannot be written")                              \
  X(FILE_LOCAL_OPEN, 4033, kShown, "_LocalProperties.txt cannot be read")                                   \
  X(FILE_NEXT_PAGE_CREATE, 4034, kShown, "_NextPage.txt cannot be written")                                 \
  X(FILE_NEXT_PAGE_OPEN, 4036, kShown, "_NextPage.txt cannot be read")                                      \
  X(FILE_SYNCH_CREATE, 4037, kShown, "_SynchProperties.txt cannot be written")                              \
  X(FILE_SYNCH_OPEN, 4039, kShown, "_SynchProperties.txt cannot be read")                                   \
  X(FILE_PAGE_CREATE, 4040, kShown, "a page file cannot be written")                                        \
  X(FILE_PAGE_HEADER_WRITE, 4041, kShown, "a page header cannot be written")                                \
  X(FILE_PAGE_OPEN, 4042, kShown, "a page file cannot be read")                                             \
  X(FILE_PAGE_SEEK, 4044, kShown, "a page file cannot be positioned past its header")                       \
  X(FILE_SYNC_BITS_CREATE, 4045, kShown, "_PageSyncBits.txt cannot be written")                             \
  X(FILE_NOT_21, 4047, kShown, "a conversion was asked for a library that is not 2.1")                      \
  X(FILE_UNSAFE_NAME, 4048, kShown, "a book id or folder name that is no plain folder name")                \
  X(FILE_NUMBER_RANGE, 4049, kShown, "a stored counter outside its range, or no page id left")              \
  /* 2.0 store (tables through the table engine). */                                                        \
  X(RC_CLOSE_FAILED, 5002, kShown, "2.0 store: every closing call failed")                                  \
  X(RC_TABLE_OPEN, 5003, kShown, "2.0 store: a table cannot be opened")                                     \
  X(RC_TABLE_CREATE, 5004, kShown, "2.0 store: a table cannot be created")                                  \
  X(RC_NO_INDEX_FILE, 5005, kShown, "2.0 store: none of index0..index49 could be made in the 2.0 folder")   \
  X(RC_RECORD_NOT_FOUND_BOOK, 5006, kShown, "2.0 store: a record is missing (a book is current)")           \
  X(RC_RECORD_NOT_FOUND, 5007, kShown, "2.0 store: a record is missing (no book is current)")               \
  X(RC_MEMO_READ, 5009, kShown, "2.0 store: a record is there but its memo cannot be read")                 \
  X(RC_FIELD_SET, 5010, kShown, "2.0 store: a field cannot be set")                                         \
  X(RC_FIELD_READ, 5011, kShown, "2.0 store: a field cannot be read")                                       \
  X(RC_MEMO_WRITE, 5012, kShown, "2.0 store: a memo cannot be written")                                     \
  X(RC_FLUSH, 5013, kShown, "2.0 store: a table cannot be flushed")                                         \
  X(RC_WRITE_NOT_READ_BACK, 5014, kShown, "2.0 store: a file reads back other than written, or not at all") \
  X(RC_SEEK, 5015, kShown, "2.0 store: a record cannot be found by its number")                             \
  X(RC_RECORD_DELETE, 5016, kShown, "2.0 store: a record cannot be deleted")                                \
  X(RC_BOOK_FILES_DELETE, 5017, kShown, "2.0 store: neither book file could be deleted")                    \
  X(RC_DELETED_MARK, 5018, kShown, "2.0 store: a record's deleted mark cannot be read")                     \
  X(RC_GOTO_FIRST, 5019, kShown, "2.0 store: a table cannot be positioned at its first record")             \
  X(RC_RECORDNUM_READ, 5020, kShown, "2.0 store: a record's number cannot be read")                         \
  X(RC_SKIP, 5021, kShown, "2.0 store: a table cannot move to its next record")                             \
  /* Management layer. */                                                                                   \
  X(RC_FACTORY_GAVE_NO_SOURCE, 6001, kShown, "the factory made no data source for the entry")               \
  X(RC_DUPLICATE_NAME_AT_LIMIT, 7002, kShown, "a page name the copy makes would be exactly 128 bytes")      \
  X(RC_DUPLICATE_NAME_TOO_LONG, 7003, kShown, "a page name the copy makes would be longer than 128 bytes")  \
  X(RC_MANAGER_FILE_OPEN, 8001, kShown, "datasource.ini cannot be opened")                                  \
  X(RC_MANAGER_FILE_VERSION, 8002, kShown, "datasource.ini has another version")                            \
  X(RC_MANAGER_NEGATIVE_COUNT, 8003, kShown, "datasource.ini gives a negative count of libraries")          \
  X(RC_MANAGER_BAD_TYPE, 8004, kShown, "datasource.ini names a library of an unknown type")                 \
  X(RC_MANAGER_ENTRY_REFUSED, 8006, kShown, "a library entry of datasource.ini was refused")                \
  X(RC_MANAGER_FILE_CREATE, 8007, kShown, "datasource.ini cannot be written")                               \
  X(RC_NO_PAGE_WITH_STAMP, 9001, kShown, "no page with the given creation stamp")                           \
  X(MERGE_STOPPED, 9002, kInternal, "the copy stopped on request (the pass ends as stopped)")               \
  /* The upgrade. */                                                                                        \
  X(BACKUP_LIST_FAILED, 9101, kShown, "backup: the 2.0 folder cannot be listed")                            \
  X(BACKUP_FOLDER_FAILED, 9102, kShown, "backup: no fresh backup folder can be made")                       \
  X(BACKUP_READ_FAILED, 9103, kShown, "backup: a table or memo file cannot be read")                        \
  X(BACKUP_WRITE_FAILED, 9104, kShown, "backup: a copy cannot be written or flushed")                       \
  X(BACKUP_MISMATCH, 9105, kShown, "backup: a copy reads back different from its table")                    \
  X(UPGRADE_FLUSH_FAILED, 9110, kShown, "the new library could not be flushed to stable storage")           \
  X(UPGRADE_MOVE_FAILED, 9111, kShown, "the new library could not be moved into place")                     \
  X(UPGRADE_VERIFY_MISMATCH, 9112, kShown,                                                                  \
    "the library read back differs from the 2.0 data, or its files from what was written")                  \
  X(UPGRADE_REPORT_FAILED, 9113, kShown, "the report could not be written")                                 \
  X(UPGRADE_REPAIR_MISMATCH, 9114, kShown, "a repaired page map reads back other than planned")             \
  X(UPGRADE_BUSY, 9120, kShown, "another run holds the lock of the user's 3.0 folder")                      \
  X(UPGRADE_LOCK_FAILED, 9121, kShown, "the lock file cannot be made or locked")                            \
  X(UPGRADE_NOT_OURS, 9122, kShown, "something this tool did not make has a working folder's name")         \
  X(UPGRADE_STAGING_FAILED, 9123, kShown, "the staging folder or its marker cannot be made")                \
  X(UPGRADE_NOT_REPLACEABLE, 9124, kShown,                                                                  \
    "the library folder, datasource.ini or the report is not one this tool may replace")                    \
  /* File-system utilities. */                                                                              \
  X(FS_CURRENT_FOLDER_FAILED, 20000, kShown, "the OS could not give the current folder")                    \
  X(FS_MAKE_PATH_FAILED, 20002, kShown, "a folder along the path cannot be created")                        \
  X(FS_SET_CURRENT_FOLDER_FAILED, 20003, kShown, "the OS refused the new current folder")                   \
  X(FS_REMOVE_FOLDER_FAILED, 20004, kShown, "a folder cannot be removed (for example, it is not empty)")    \
  X(FS_DELETE_FILE_FAILED, 20005, kShown, "a file cannot be deleted")                                       \
  X(FS_LISTING_NOT_STARTED, 20006, kShown, "a folder listing cannot start, and not for a missing folder")   \
  X(FS_LISTING_FAILED, 20007, kShown, "a folder listing failed after it had started")                       \
  X(FS_BUFFER_TOO_SMALL, 20009, kShown, "the caller's buffer is under kCurrentFolderBufferSize")            \
  X(FS_LINK_NOT_FOLLOWED, 20010, kShown, "a tree to delete is a link, which is never followed")

// The table engine's codes (a store passes them on as its detail code; the
// report and the survey show them beside the store's).
#define TESSARY_ENGINE_CODES(X)                                                                              \
  X(ENGINE_OK, 0, kInternal, "success")                                                                      \
  X(ENGINE_BAD_HANDLE, 5101, kShown, "table engine: unknown or closed table or index handle")                \
  X(ENGINE_NOT_FOUND, 5102, kShown, "table engine: the table (or its memo file) does not exist")             \
  X(ENGINE_OPEN_FAILED, 5103, kShown, "table engine: the OS refused to open or create a file")               \
  X(ENGINE_IO_ERROR, 5104, kShown, "table engine: a read or write failed part-way")                          \
  X(ENGINE_CORRUPT_TABLE, 5105, kShown,                                                                      \
    "table engine: the DBF header, descriptor or record area is damaged")                                    \
  X(ENGINE_CORRUPT_MEMO, 5106, kShown,                                                                       \
    "table engine: a DBT block number or length outside the file, a text memo cut short, an unusable "       \
    "header, or (on writing) a next-free block past the end of the file")                                    \
  X(ENGINE_CORRUPT_INDEX, 5107, kShown, "table engine: an NTX page offset or count out of range")            \
  X(ENGINE_NO_CURRENT_RECORD, 5108, kShown,                                                                  \
    "table engine: positioned past the end or before the first record")                                      \
  X(ENGINE_NO_SUCH_FIELD, 5109, kShown, "table engine: a field not in the table, or not of the needed type") \
  X(ENGINE_BAD_FIELD_LIST, 5110, kShown, "table engine: createTable's field list does not parse")            \
  X(ENGINE_FILE_IN_USE, 5111, kShown, "table engine: the index file is held open in this process")           \
  X(ENGINE_MEMO_TOO_LONG, 5112, kShown, "table engine: a memo is longer than the capacity given")            \
  X(ENGINE_VALUE_TOO_WIDE, 5113, kShown, "table engine: a value does not fit its numeric field")             \
  X(ENGINE_BAD_KEY, 5114, kShown, "table engine: an unsupported index key expression")                       \
  X(ENGINE_WRITE_MISMATCH, 5115, kShown, "table engine: a file holds other bytes than were written")

// Turns one row into one enumerator: X(RC_STORAGE_MISSING, 12, kShown, "...") becomes
// RC_STORAGE_MISSING = 12, and the other two columns are dropped. They must still be parameters,
// since every row passes four arguments. The comma belongs to the macro because the rows follow
// each other with nothing between them; an enum allows the one left after the last row. As each
// number is written out, moving a row or leaving a gap renumbers nothing.
#define TESSARY_CODE_ENUMERATOR(name, value, shown, meaning) name = value,

// Unscoped and global, so the names are used without a prefix and convert to uint32_t by
// themselves: resultCodeInfo(RC_NO_SUCH_BOOK) passes 101. The price is that each name must be
// unique among all global names a including file sees. The compiler rejects a name used twice and
// a negative value, but accepts two names with the same number, so a new row's number has to be
// checked by hand against both lists. The fixed underlying type keeps the enum the same width
// whatever values are added.
enum ResultCode : uint32_t { TESSARY_RESULT_CODES(TESSARY_CODE_ENUMERATOR) };

namespace platform {
// The same row macro, expanded inside the namespace, so code outside it writes
// platform::ENGINE_NOT_FOUND for 5102. The type is separate from ResultCode, but the numbers share
// one space, because the table below holds both lists and is searched by number alone. Apart from
// 0, which both use for success, the engine's 5101 to 5115 meet no value of the first list, where
// the 2.0 store's codes end at 5021 and the next is 6001. A number used in both lists would hide
// the engine's meaning behind the other one.
enum EngineCode : uint32_t { TESSARY_ENGINE_CODES(TESSARY_CODE_ENUMERATOR) };
}  // namespace platform

#undef TESSARY_CODE_ENUMERATOR

// One row of the table.
struct ResultCodeInfo {
  // The third column of a row must be spelled exactly as one of these two names.
  // TESSARY_CODE_ENUMERATOR drops that column, so a misspelling passes through the enums and stops
  // the build only where the table is made. The enumerators are scoped by the struct, so code
  // elsewhere writes ResultCodeInfo::kShown, while the rows can use the short form because the row
  // macro adds the prefix. The rows marked kInternal are RC_OK, MERGE_STOPPED and ENGINE_OK.
  enum Shown { kInternal, kShown };
  // The enumerator's own spelling, made from the row by the preprocessor, so the text cannot drift
  // from the name used in code. An engine code appears without its namespace, as
  // "ENGINE_IO_ERROR". In the table it points to a string literal, which lasts as long as the
  // program and is not to be freed. The order of the four members matters: the rows are
  // brace-initialized by position, so it has to match the order in TESSARY_CODE_ROW.
  const char* name;
  // A plain uint32_t, not a ResultCode, because the same array also holds the rows of
  // platform::EngineCode. It is the key that resultCodeInfo compares, and it comes from the same
  // column as the enumerator's value, so the two agree without a check.
  uint32_t value;
  // Takes the row's third column. It describes the code itself, not one occurrence of it, so it is
  // the same wherever the code turns up.
  Shown shown;
  // A string literal as well, never null in the table. A long text may be written as several
  // adjacent literals, as for ENGINE_CORRUPT_MEMO: with no comma between them they are one macro
  // argument, and the compiler joins them. Commas inside the quotes do no harm, but one outside
  // them would count as a fifth argument and break the expansion.
  const char* meaning;
};

// X(RC_OK, 0, kInternal, "success") becomes {"RC_OK", 0, ResultCodeInfo::kInternal, "success"},
// with the comma included. #name quotes the argument as it is written, which gives the name and
// not its number. In ResultCodeInfo::shown the last word is the macro's parameter, replaced by the
// row's column; it does not refer to the member of that name. The closing comma also lets the
// second list follow the first directly in the array below.
#define TESSARY_CODE_ROW(name, value, shown, meaning) {#name, value, ResultCodeInfo::shown, meaning},
// The order of the two lists decides which row answers for 0: with the result codes first, RC_OK
// stands at index 0 and is met before ENGINE_OK. The array as a whole is not sorted by value,
// since the FS_ codes from 20000 up come before the engine's 0 and 5101, so a binary search would
// not work on it. inline gives the program one array shared by all files that include this header;
// resultCodeInfo hands out addresses into it, and they are therefore the same everywhere. Its
// length follows from the rows.
inline constexpr ResultCodeInfo kResultCodes[] = {TESSARY_RESULT_CODES(TESSARY_CODE_ROW)
                                                      TESSARY_ENGINE_CODES(TESSARY_CODE_ROW)};
#undef TESSARY_CODE_ROW

// The row of a code (the first of the two for 0); null for a number that is
// no code.
constexpr const ResultCodeInfo* resultCodeInfo(uint32_t value) {
  // A plain scan in table order, which needs no sorting and can also run at compile time, for
  // example in a static_assert. For 5102 it passes all the rows of the first list, then ENGINE_OK
  // and ENGINE_BAD_HANDLE, and stops at ENGINE_NOT_FOUND. row must stay a reference: with a copy,
  // the address returned below would be that of a local variable that ends with the loop step.
  for (const ResultCodeInfo& row : kResultCodes) {
    // The first match wins, so ENGINE_OK's row is never returned from here, and a caller that
    // wants it has to walk kResultCodes itself. The pointer leads into the constant table: it
    // stays valid for the whole run, and the caller neither frees it nor writes through it.
    if (row.value == value) return &row;
  }
  // Reached for a number in a gap, such as 302, 4002 or 5008, as well as for one beyond both
  // lists. Null does not stand for success, since 0 finds the RC_OK row. A caller whose number
  // does not come straight from one of the enums must test for null before it reads name or
  // meaning.
  return nullptr;
}
