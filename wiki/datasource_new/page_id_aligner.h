// PageIdAligner: works out how to renumber pages so that one page (one
// creation stamp) has one id on both sides of a book, and two different pages
// never share an id. Pure computation over the live pages and deleted ids the
// caller collects; DataSourceMergeManager::alignPageIds carries the result out.
#pragma once

#include <cstdint>
#include <vector>

#include "wiki/datasource_new/core_types.h"

// One page to move: on side (0 = x, 1 = y), from oldId to newId.
struct PageRenumbering {
  uint32_t side;
  uint32_t oldId;
  uint32_t newId;
  bool operator==(const PageRenumbering&) const = default;
};

class PageIdAligner {
 public:
  PageIdAligner();

  // A live page of a side, in the side's page order. Ignored when the side
  // already lists the id or the stamp.
  void addLivePage(uint32_t side, uint32_t id, uint64_t stamp);
  // A page record of a side that is not live (state 0, 4 or 5).
  void addDeletedId(uint32_t side, uint32_t id);

  // Works out the renumberings (empties any earlier result first).
  void compute();

  const std::vector<PageRenumbering>& renumberings() const { return renumberings_; }
  // True when compute met two pages that had to be pulled apart or joined.
  bool changed() const { return changed_; }

  // The smallest id >= 10, above both sides' last live ids, that none of the
  // four lists uses; 0 when the search runs past the largest 32-bit id.
  [[nodiscard]] uint32_t freshId() const;

 private:
  struct Entry {
    uint32_t id;
    uint64_t stamp;
  };
  static constexpr size_t kNone = static_cast<size_t>(-1);

  size_t findId(uint32_t side, uint32_t id) const;
  size_t findStamp(uint32_t side, uint64_t stamp) const;
  bool idUsed(uint32_t id) const;
  // Records the renumbering and gives the side's first entry with oldId the
  // new id, so later steps see it.
  void addRenumbering(uint32_t side, uint32_t oldId, uint32_t newId);

  std::vector<Entry> live_[2];
  std::vector<uint32_t> deleted_[2];
  std::vector<PageRenumbering> renumberings_;
  bool changed_ = false;
};
