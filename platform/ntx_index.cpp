// NTX index file writer (bulk build) and reader.
//
// All integers little-endian; offsets are bytes from the start of the file;
// the file is a sequence of 1024-byte pages. Longer notes:
// docs/dbf-dbt-ntx.md.
//
// Header page, at 0:
//   OFFSET  SIZE  DESCRIPTION
//   0       2     signature 6
//   2       2     update counter (1 after a fresh build)
//   4       4     offset of the root page
//   8       4     offset of the first free page (0 = none)
//   12      2     item size = key size + 8
//   14      2     key size
//   16      2     key decimals
//   18      2     max items per page m = floor(1022 / (key size + 10)) - 1,
//                 less one more when that is odd and above 2
//   20      2     half page = m / 2
//   22      256   key expression, NUL-padded
//   278     1     unique flag
//   279     745   zero
//
// Every other page:
//   OFFSET  SIZE         DESCRIPTION
//   0       2            number of keys n (at most m)
//   2       2·(m+1)      offsets, from the page start, of the item slots in
//                        key order (a fresh page lists them in place order
//                        from 2·(m+2) in steps of the item size; readers
//                        always go through this table)
//   2·(m+2) (m+1)·item   the item slots
// Item i < n: child page offset (4, 0 in a leaf), record number (4), key.
// Item n: only its child offset counts (the right-most child, 0 in a leaf).
// Keys in interior pages are entries in their own right.
#include "platform/ntx_index.h"

#include <algorithm>
#include <set>

#include "platform/xbase_coding.h"

namespace platform::ntx {

namespace {
constexpr size_t kSignature = 0, kCounter = 2, kRoot = 4, kFreePage = 8, kItemSize = 12, kKeySize = 14,
                 kKeyDecimals = 16, kMaxItems = 18, kHalfPage = 20, kExpression = 22, kUnique = 278;
constexpr size_t kExpressionSize = 256;
constexpr uint16_t kSignatureValue = 6;
constexpr size_t kItemChild = 0, kItemRecno = 4, kItemKey = 8;
constexpr int kMaxDepth = 64;

// A page while the tree is built: items hold the in-memory index of their
// left child page (-1 for none).
struct BuildItem {
  int child = -1;
  const Entry* entry = nullptr;
};
struct BuildPage {
  std::vector<BuildItem> items;
  int right = -1;
};
}  // namespace

Layout layoutFor(uint16_t keySize) {
  Layout l;
  l.keySize = keySize;
  l.itemSize = static_cast<uint16_t>(keySize + 8);
  int m = 1022 / (keySize + 10) - 1;
  if (m > 2 && m % 2 == 1) --m;
  l.maxItems = static_cast<uint16_t>(m);
  l.halfPage = static_cast<uint16_t>(m / 2);
  return l;
}

[[nodiscard]] static uint32_t pageOffset(int index) { return static_cast<uint32_t>(index + 1) * kPageSize; }

static std::string encodePage(const BuildPage& page, const Layout& l) {
  std::string bytes(kPageSize, '\0');
  size_t first = 2 * (static_cast<size_t>(l.maxItems) + 2);
  xbase::putU16(bytes, 0, static_cast<uint16_t>(page.items.size()));
  for (size_t i = 0; i <= l.maxItems; ++i) {
    xbase::putU16(bytes, 2 + 2 * i, static_cast<uint16_t>(first + i * l.itemSize));
  }
  for (size_t i = 0; i < page.items.size(); ++i) {
    size_t at = first + i * l.itemSize;
    const BuildItem& item = page.items[i];
    xbase::putU32(bytes, at + kItemChild, item.child < 0 ? 0 : pageOffset(item.child));
    xbase::putU32(bytes, at + kItemRecno, item.entry->recno);
    bytes.replace(at + kItemKey, l.keySize, item.entry->key, 0, l.keySize);
  }
  size_t rightAt = first + page.items.size() * l.itemSize;
  xbase::putU32(bytes, rightAt + kItemChild, page.right < 0 ? 0 : pageOffset(page.right));
  return bytes;
}

std::string bulkBuild(const std::string& keyExpression, uint16_t keySize, uint16_t keyDecimals,
                      const std::vector<Entry>& sorted) {
  Layout l = layoutFor(keySize);
  std::vector<BuildPage> pages;
  std::vector<BuildItem> items;
  items.reserve(sorted.size());
  for (const Entry& e : sorted) items.push_back(BuildItem{-1, &e});
  int finalChild = -1;
  int root = -1;
  while (root < 0) {
    std::vector<BuildItem> up;
    BuildPage current;
    for (const BuildItem& item : items) {
      if (current.items.size() < l.maxItems) {
        current.items.push_back(item);
        continue;
      }
      current.right = item.child;
      pages.push_back(std::move(current));
      up.push_back(BuildItem{static_cast<int>(pages.size() - 1), item.entry});
      current = BuildPage{};
    }
    current.right = finalChild;
    if (current.items.empty() && !up.empty()) {
      // The last separator would leave an empty right-most page: move it
      // down into that page and send the previous page's last item up.
      BuildItem separator = up.back();
      up.pop_back();
      BuildPage& previous = pages[static_cast<size_t>(separator.child)];
      current.items.push_back(BuildItem{previous.right, separator.entry});
      BuildItem last = previous.items.back();
      previous.items.pop_back();
      previous.right = last.child;
      up.push_back(BuildItem{separator.child, last.entry});
    }
    pages.push_back(std::move(current));
    int id = static_cast<int>(pages.size() - 1);
    if (up.empty()) {
      root = id;
    } else {
      items = std::move(up);
      finalChild = id;
    }
  }

  std::string file(kPageSize, '\0');
  xbase::putU16(file, kSignature, kSignatureValue);
  xbase::putU16(file, kCounter, 1);
  xbase::putU32(file, kRoot, pageOffset(root));
  xbase::putU32(file, kFreePage, 0);
  xbase::putU16(file, kItemSize, l.itemSize);
  xbase::putU16(file, kKeySize, keySize);
  xbase::putU16(file, kKeyDecimals, keyDecimals);
  xbase::putU16(file, kMaxItems, l.maxItems);
  xbase::putU16(file, kHalfPage, l.halfPage);
  file.replace(kExpression, std::min(keyExpression.size(), kExpressionSize - 1), keyExpression, 0,
               kExpressionSize - 1);
  file[kUnique] = 0;
  file.reserve(kPageSize * (pages.size() + 1));
  for (const BuildPage& page : pages) file += encodePage(page, l);
  return file;
}

namespace {
class Walker {
 public:
  Walker(const std::string& bytes, const std::string& name, uint16_t m, uint16_t itemSize, uint16_t keySize,
         std::vector<Entry>& out)
      : bytes_(bytes), name_(name), m_(m), itemSize_(itemSize), keySize_(keySize), out_(out) {}

  EngineStatus walk(uint32_t offset, int depth) {
    if (depth > kMaxDepth) return bad("tree deeper than " + std::to_string(kMaxDepth) + " at page", offset);
    if (offset < kPageSize || offset > bytes_.size() || bytes_.size() - offset < kPageSize) {
      return bad("page offset outside the file:", offset);
    }
    if (!visited_.insert(offset).second) return bad("page reached twice:", offset);
    std::string_view page = std::string_view(bytes_).substr(offset, kPageSize);
    uint16_t n = xbase::getU16(page, 0);
    if (n > m_) return bad("key count " + std::to_string(n) + " above the page maximum in page", offset);
    size_t firstSlot = 2 + 2 * (static_cast<size_t>(m_) + 1);
    for (uint16_t i = 0; i <= n; ++i) {
      uint16_t slot = xbase::getU16(page, 2 + 2 * static_cast<size_t>(i));
      if (slot < firstSlot || slot + static_cast<size_t>(itemSize_) > kPageSize) {
        return bad("item slot " + std::to_string(slot) + " outside the item area of page", offset);
      }
      uint32_t child = xbase::getU32(page, slot + kItemChild);
      if (child != 0) {
        EngineStatus s = walk(child, depth + 1);
        if (!s.ok()) return s;
      }
      if (i < n) {
        out_.push_back(Entry{std::string(page.substr(slot + kItemKey, keySize_)),
                             xbase::getU32(page, slot + kItemRecno)});
      }
    }
    return EngineStatus::success();
  }

  EngineStatus bad(const std::string& what, uint32_t offset) const {
    return EngineStatus::error(ENGINE_CORRUPT_INDEX,
                               "index " + name_ + ": " + what + " " + std::to_string(offset));
  }

 private:
  const std::string& bytes_;
  const std::string& name_;
  uint16_t m_, itemSize_, keySize_;
  std::vector<Entry>& out_;
  std::set<uint32_t> visited_;
};
}  // namespace

EngineStatus read(const std::string& bytes, const std::string& name, Contents& out) {
  out = Contents{};
  auto bad = [&](const std::string& what) {
    return EngineStatus::error(ENGINE_CORRUPT_INDEX, "index " + name + ": " + what);
  };
  if (bytes.size() < kPageSize) return bad("shorter than its header page");
  if (xbase::getU16(bytes, kSignature) != kSignatureValue) return bad("unknown signature");
  uint16_t itemSize = xbase::getU16(bytes, kItemSize);
  uint16_t keySize = xbase::getU16(bytes, kKeySize);
  uint16_t m = xbase::getU16(bytes, kMaxItems);
  if (keySize == 0 || itemSize != keySize + 8) return bad("item size does not match the key size");
  size_t firstSlot = 2 + 2 * (static_cast<size_t>(m) + 1);
  if (m < 2 || firstSlot + (static_cast<size_t>(m) + 1) * itemSize > kPageSize) {
    return bad("page maximum " + std::to_string(m) + " does not fit a page");
  }
  std::string expr = bytes.substr(kExpression, kExpressionSize);
  out.keyExpression = expr.substr(0, expr.find('\0'));
  out.keySize = keySize;
  out.keyDecimals = xbase::getU16(bytes, kKeyDecimals);
  out.unique = bytes[kUnique] != 0;
  Walker walker(bytes, name, m, itemSize, keySize, out.entries);
  EngineStatus s = walker.walk(xbase::getU32(bytes, kRoot), 0);
  if (!s.ok()) out.entries.clear();
  return s;
}

}  // namespace platform::ntx
