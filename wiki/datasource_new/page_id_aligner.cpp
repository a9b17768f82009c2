// The renumbering computation of PageIdAligner. Every lookup is a linear scan:
// a book has at most as many pages as its page map can name.
#include "wiki/datasource_new/page_id_aligner.h"

#include <algorithm>
#include <cassert>

PageIdAligner::PageIdAligner() {
  for (auto& list : live_) list.reserve(500);
  for (auto& list : deleted_) list.reserve(20);
  renumberings_.reserve(20);
}

void PageIdAligner::addLivePage(uint32_t side, uint32_t id, uint64_t stamp) {
  assert(side < 2);
  // Ids and stamps stay unique within a side, so findId and findStamp can answer with one index;
  // the entry added first wins.
  if (findId(side, id) != kNone || findStamp(side, stamp) != kNone) return;
  live_[side].push_back({id, stamp});
}

void PageIdAligner::addDeletedId(uint32_t side, uint32_t id) {
  assert(side < 2);
  // Read by idUsed alone, to keep freshId off a deleted page's id; a repeated id changes nothing.
  deleted_[side].push_back(id);
}

size_t PageIdAligner::findId(uint32_t side, uint32_t id) const {
  const auto& list = live_[side];
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].id == id) return i;
  return kNone;
}

size_t PageIdAligner::findStamp(uint32_t side, uint64_t stamp) const {
  const auto& list = live_[side];
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].stamp == stamp) return i;
  return kNone;
}

bool PageIdAligner::idUsed(uint32_t id) const {
  for (uint32_t side = 0; side < 2; ++side) {
    if (findId(side, id) != kNone) return true;
    const auto& gone = deleted_[side];
    if (std::find(gone.begin(), gone.end(), id) != gone.end()) return true;
  }
  return false;
}

// Last live ids 14 and 12 with 15 deleted give 16. An empty side counts as 10, so two empty sides
// start at 11.
uint32_t PageIdAligner::freshId() const {
  const uint64_t last0 = live_[0].empty() ? 10 : live_[0].back().id;
  const uint64_t last1 = live_[1].empty() ? 10 : live_[1].back().id;
  // The 64-bit counter can pass UINT32_MAX and end the loop, where a 32-bit one would wrap to 0.
  for (uint64_t n = std::max<uint64_t>(10, std::max(last0, last1) + 1); n <= UINT32_MAX; ++n) {
    if (!idUsed(static_cast<uint32_t>(n))) return static_cast<uint32_t>(n);
  }
  return 0;
}

void PageIdAligner::addRenumbering(uint32_t side, uint32_t oldId, uint32_t newId) {
  renumberings_.push_back({side, oldId, newId});
  const size_t at = findId(side, oldId);
  if (at != kNone) live_[side][at].id = newId;
}

// Leaves the live lists renumbered, so a second call starts from the new ids and not from those
// the caller added.
void PageIdAligner::compute() {
  renumberings_.clear();
  changed_ = false;
  auto& list0 = live_[0];
  auto& list1 = live_[1];
  for (size_t i = 0; i < list0.size(); ++i) {
    for (size_t j = 0; j < list1.size(); ++j) {
      // Renumberings change ids in place, so both entries are read afresh.
      const Entry e0 = list0[i];
      const Entry e1 = list1[j];
      if (e0.id == e1.id && e0.stamp == e1.stamp) continue;
      if (e0.id == e1.id) {
        // Two different pages under one id.
        changed_ = true;
        const size_t onY = findStamp(1, e0.stamp);
        if (onY != kNone) {
          // x's page exists on y under another id.
          const uint32_t yId = list1[onY].id;
          if (findId(0, yId) != kNone) {
            // Both moves need the same id, so it is fetched once, before the first move makes it
            // used. With x {10:A, 11:B} and y {10:C, 11:A}, A becomes 12 on both sides.
            const uint32_t n = freshId();
            addRenumbering(1, yId, n);
            addRenumbering(0, e0.id, n);
          } else {
            addRenumbering(0, e0.id, yId);
          }
          break;
        }
        const size_t onX = findStamp(0, e1.stamp);
        if (onX != kNone) {
          // y's page exists on x under another id.
          const uint32_t xId = list0[onX].id;
          if (findId(1, xId) == kNone) {
            // With x {10:A, 11:B} and y {10:B}, y's 10 becomes 11 and B matches.
            addRenumbering(1, e1.id, xId);
          } else {
            const uint32_t n = freshId();
            addRenumbering(0, xId, n);
            addRenumbering(1, e1.id, n);
          }
          break;
        }
        // Neither page has a counterpart, so x keeps its id and y's page moves: 10 on both sides,
        // with nothing else listed, gives y 11.
        addRenumbering(1, e1.id, freshId());
        continue;
      }
      if (e0.stamp == e1.stamp) {
        // One page under two ids.
        changed_ = true;
        if (findId(1, e0.id) != kNone) {
          addRenumbering(0, e0.id, e1.id);
        } else if (findId(0, e1.id) != kNone) {
          // y has no page under x's id, so y can take it: x {10:A, 12:B} and y {12:A} turn y's 12
          // into 10.
          addRenumbering(1, e1.id, e0.id);
        } else {
          addRenumbering(0, e0.id, e1.id);
        }
      }
    }
  }
}
