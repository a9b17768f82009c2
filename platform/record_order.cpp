// In-memory key order of a table's records; see record_order.h.
#include "platform/record_order.h"

#include <algorithm>

namespace platform {

void RecordOrder::assign(std::vector<Item> items) {
  items_ = std::move(items);
  // Tables are mostly written in key order already.
  if (!std::is_sorted(items_.begin(), items_.end())) std::sort(items_.begin(), items_.end());
}

size_t RecordOrder::lowerBound(int64_t value) const {
  // 0 is the smallest record number, so the probe sorts no later than any duplicate of the key: in
  // (5,2), (5,7), (9,1), value 5 gives position 0 and value 6 gives 2.
  auto it = std::lower_bound(items_.begin(), items_.end(), Item{value, 0});
  return static_cast<size_t>(it - items_.begin());
}

size_t RecordOrder::find(int64_t value, uint32_t recno) const {
  Item item{value, recno};
  auto it = std::lower_bound(items_.begin(), items_.end(), item);
  // lower_bound stops at the first item not less than the one sought: (5,3) would land on (5,7),
  // hence the equality test.
  if (it == items_.end() || *it != item) return items_.size();
  return static_cast<size_t>(it - items_.begin());
}

void RecordOrder::insert(int64_t value, uint32_t recno) {
  Item item{value, recno};
  items_.insert(std::upper_bound(items_.begin(), items_.end(), item), item);
}

void RecordOrder::erase(int64_t value, uint32_t recno) {
  size_t pos = find(value, recno);
  // An item that is not there leaves the order as it was.
  if (pos < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace platform
