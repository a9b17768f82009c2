// The checks and fix-ups the upgrade runs around the copy: refusing encrypted
// 2.0 books, repairing the 2.0 page maps before copying, and marking the
// copied books new afterwards. They work only through the data-source
// interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DataSourceContent;

// True when no book of source is encrypted: a book is encrypted when the
// sixth integer value of its intrinsic properties is not 0. Every book is
// looked at; a book whose properties cannot be read counts as unencrypted.
bool checkForEncryptedBooks(DataSourceContent& source);

// Fills integers[firstInteger ...] and texts[firstText ...] from an
// intrinsic-properties text: line 1 the count T of text values, line 2 the
// count I of integer values, then the T text lines, then the I integer lines
// (decimal; leading blanks and a sign allowed; no digits reads 0). At most
// maxTexts texts and maxIntegers integers are taken; when T > maxTexts the
// integers are read from the lines after the first maxTexts text lines.
// Lines end with LF, CR or CR LF; lines missing at the end read as empty.
// A text with fewer than two LF characters holds no values (nothing is
// written). Precondition: the vectors have room for firstX + maxX values.
void parseIntrinsicProperties(const std::string& text, std::vector<int64_t>& integers, size_t maxIntegers,
                              size_t firstInteger, std::vector<std::string>& texts, size_t maxTexts,
                              size_t firstText);

// Repairs the page map of every book record of source (deleted books too),
// in the order of its book iterator. The result of each book's repair is not
// looked at; a failing iteration is returned (and recorded).
uint32_t repairPageMaps(DataSourceContent& source);

// Rebuilds the book's page map from its pages' first lines, keeping only the
// names the old map listed: each such name once, with the id of the last
// readable page (in iteration order) whose first line it is. Names whose
// pages are gone are dropped; pages the old map did not list stay out.
// Entries come out in title-table order. 404 when the new map would not fit
// below 32768 bytes. On any failure the stored page map is unchanged.
uint32_t repairPageMap(DataSourceContent& source, const std::string& book);

// Sets the state (word 0 of the book sync record) of every live book of
// target to 3 (new), leaving the other words as they were. Failures are not
// reported: a book whose record cannot be read or written stays as it was.
void markBooksNew(DataSourceContent& target);
