// The in-memory order of a table's records by a numeric key, kept beside an
// open index so that seek and skip-by-n cost O(log n) and O(1). Duplicates
// are ordered by record number, as the bulk build writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform {

class RecordOrder {
 public:
  using Item = std::pair<int64_t, uint32_t>;  // key value, record number

  void assign(std::vector<Item> items);
  size_t size() const { return items_.size(); }
  const Item& at(size_t pos) const { return items_[pos]; }
  const std::vector<Item>& items() const { return items_; }

  // The first position whose key is >= value (size() when none).
  size_t lowerBound(int64_t value) const;
  // The position of exactly this item; size() when it is not there.
  size_t find(int64_t value, uint32_t recno) const;
  void insert(int64_t value, uint32_t recno);
  void erase(int64_t value, uint32_t recno);

 private:
  std::vector<Item> items_;  // sorted
};

}  // namespace platform
