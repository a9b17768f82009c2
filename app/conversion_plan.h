// What the conversion of one Palm user will do, worked out before anything
// is written: per book, the pages the copy takes, the pages it leaves out and
// why, the changes the page-map repair makes, and the pages whose text ends
// at a NUL. The survey, its JSON and the conversion report all render this
// one plan, so that they cannot tell the same data two ways.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/upgrade_checks.h"
#include "wiki/datasource_new/core_types.h"

class DataSourceContent;

// Why a readable page of a book is not converted.
enum class LeftOutReason {
  kNotInMap,       // the book's page map does not name it
  kEmptyName,      // its first line is empty: no map entry can name it
  kDuplicateName,  // another page of the same name is the one the map keeps
};

struct LeftOutPage {
  PageId id = 0;
  std::string name;
  uint64_t bytes = 0;
  LeftOutReason reason = LeftOutReason::kNotInMap;
  PageId keptPage = 0;  // kDuplicateName: the page the map keeps for the name
};

// A page the copy takes whose stored text holds a NUL byte: the text ends
// there (every store cuts a text at its first NUL), and the bytes after it
// are not converted.
struct CutPage {
  PageId id = 0;
  std::string name;
  uint64_t dropped = 0;  // the bytes after the cut, the NUL included
};

// One change the page-map repair makes to a book's map: one per name whose
// entries change (a map only written in another order has none).
struct MapChange {
  enum Kind {
    kNameDropped,   // the map names a page that is gone: the entry goes
    kRepointed,     // the name moves to the page that holds it
    kRepeatedName,  // the map lists the name more than once: it keeps one entry
  };
  Kind kind = kNameDropped;
  std::string name;
  PageId oldId = 0;  // the (first) id the old map gave the name
  PageId newId = 0;  // kRepointed, kRepeatedName: the id the name ends up with
};

struct BookPlan {
  std::string id;
  std::string title;
  bool encrypted = false;
  // The pages the conversion copies (those the repaired map names) and the
  // bytes of their texts as the new library holds them (name line and date
  // line included, the sync header not).
  uint32_t pages = 0;
  uint64_t bytes = 0;
  // The longest of those pages; longestBytes is 0 when there is none (the
  // first one wins a tie, in map order).
  PageId longestId = 0;
  std::string longestName;
  uint64_t longestBytes = 0;
  std::vector<LeftOutPage> leftOut;  // in the store's page order
  std::vector<CutPage> cut;          // in the store's page order
  std::vector<MapChange> changes;    // in the old map's order
  // The repaired map would not fit below the size limit: the repair leaves
  // this book's map as it is, and the conversion goes by that map.
  bool mapKept = false;
  // Record numbers the book's table holds more than once, ascending; the
  // conversion reads the live record of each (see listNumbersHeldTwice).
  std::vector<uint32_t> heldTwice;
};

struct ConversionPlan {
  std::vector<BookPlan> books;         // the live books, in the library's order
  std::vector<PageMapRepair> repairs;  // what applyPageMapRepairs writes, in its order
  // The first book whose storage would refuse its repaired map (see
  // checkPageMapWrite): the code (0 when every book's can take it), the book
  // and, in what, what the storage refuses.
  Failure unwritable;
  // Book tables of the store that its list of books does not name: they are
  // not converted (read past damage, the store lists them as books).
  std::vector<std::string> unlisted;

  // Whether the conversion stops at this plan before changing anything: a
  // book is encrypted (firstEncrypted), or a repaired map would be refused
  // (unwritable). The driver's checks stop there; the survey asks this.
  bool stops() const;
  // The first encrypted book; null when none is.
  const BookPlan* firstEncrypted() const;
};

// Works out the plan of source's conversion; nothing is written. The books
// are taken one at a time in the order of the store's book iterator, and
// everything the plan needs of a book (its pages, properties, record numbers
// and whether its map can be written) is read before the next, so that a
// store that opens a book's tables to read it opens them once. A map that
// cannot be written is noted in plan.unwritable and planning goes on. On a
// failure to read, its code is returned, and kept in where.code, with where
// naming the book (and page) when the failure was at one; plan then holds the
// books planned before it. reading (when given) is told before each live book
// is read: its number from 1 and the number of live books.
[[nodiscard]] uint32_t planConversion(
    DataSourceContent& source, ConversionPlan& plan, Failure& where,
    const std::function<void(size_t book, size_t books)>& reading = nullptr);

// The changes from oldMap to newMap, one per name of oldMap whose entries
// change, in oldMap's order: a name newMap lacks is dropped; a name oldMap
// lists more than once is repeated (oldId its first id); else a name whose
// id differs is repointed.
std::vector<MapChange> mapChanges(const std::string& oldMap, const std::string& newMap);
