// DBF table reader and writer.
//
// All integers little-endian. Longer notes: docs/dbf-dbt-ntx.md.
//
// Header:
//   OFFSET  SIZE  DESCRIPTION
//   0       1     version: 0x83 with a memo file, 0x03 without (read: any
//                 value whose low three bits are 3). Bit 3 set (0x8B) marks
//                 a dBase IV style memo file, whose block size its own
//                 header names (see dbt_memo.cpp); never written.
//   1       3     date of last update: year (since 1900; year % 100 also
//                 read), month, day. Written year - 1900; never read.
//   4       4     number of records, deleted ones included
//   8       2     header length = offset of the first record (records are
//                 always located through it)
//   10      2     record length, the deleted-mark byte included
//   12      20    zero
//   32      32·n  field descriptors, then 0x0D (and 0x00 when we write)
//
// Field descriptor:
//   OFFSET  SIZE  DESCRIPTION
//   0       11    name, upper case, NUL-padded
//   11      1     type letter
//   12      4     ignored (some writers put the field's offset here); written 0
//   16      1     length
//   17      1     decimals
//   18      14    zero
//
// Records follow back to back from the header length on, then one 0x1A
// (written; never required or counted on reading). Record byte 0 is '*' for
// a deleted record, anything else live (' ' written); the fields follow in
// descriptor order. Numeric fields hold right-aligned ASCII digits
// (blank = 0); memo fields (length 10) the memo's first block in ASCII,
// right-aligned, blanks = no memo.
#include "platform/dbf_table.h"

#include <algorithm>
#include <optional>
#include <set>

#include "platform/read_only_file.h"
#include "platform/table_paths.h"
#include "platform/xbase_coding.h"

namespace platform {

namespace {
constexpr size_t kHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr size_t kVersion = 0, kDate = 1, kCount = 4, kHeaderLength = 8, kRecordLength = 10;
constexpr size_t kFieldName = 0, kFieldNameSize = 11, kFieldType = 11, kFieldLength = 16, kFieldDecimals = 17;
constexpr char kDescriptorEnd = '\x0D';
constexpr char kEndOfFile = '\x1A';
constexpr char kDeletedMark = '*';
constexpr char kLiveMark = ' ';
constexpr uint8_t kVersionWithMemo = 0x83;
constexpr uint8_t kVersionPlain = 0x03;
constexpr uint8_t kVersionDbase4MemoBit = 0x08;
constexpr uint8_t kMemoPointerLength = 10;
constexpr uint32_t kMaxRecordLength = 65535;
}  // namespace

bool DbfField::isMemo() const {
  return length == kMemoPointerLength &&
         (type == 'M' || type == 'B' || type == 'G' || type == 'P' || type == 'W');
}

EngineStatus DbfTable::corrupt(const std::string& what) const {
  return EngineStatus::error(ENGINE_CORRUPT_TABLE, "table " + path_ + ": " + what);
}

EngineStatus DbfTable::ioError(const std::string& what) const {
  return EngineStatus::error(ENGINE_IO_ERROR, what + " failed on table " + path_);
}

static std::string memoPathFor(Env& env, const std::string& dbfPath) {
  return table_paths::resolve(env, table_paths::withExtension(dbfPath, ".dbt"));
}

EngineStatus DbfTable::open(Env& env, const std::string& dbfPath, std::unique_ptr<DbfTable>& out) {
  return openTable(env, dbfPath, out, nullptr);
}

EngineStatus DbfTable::openPastDamage(Env& env, const std::string& dbfPath, std::unique_ptr<DbfTable>& out,
                                      EngineStatus& damage) {
  damage = EngineStatus::success();
  return openTable(env, dbfPath, out, &damage);
}

EngineStatus DbfTable::readOnly() const {
  return EngineStatus::error(ENGINE_IO_ERROR,
                             "table " + path_ + " was opened to read past damage: not written");
}

EngineStatus DbfTable::openTable(Env& env, const std::string& dbfPath, std::unique_ptr<DbfTable>& out,
                                 EngineStatus* damage) {
  std::unique_ptr<DbfTable> t(new DbfTable(env, dbfPath));
  if (openForUpdateOrRead(env, dbfPath, t->file_) != OsResult::kOk) {
    // Why it failed is asked only then: a table that opens needs no look.
    if (env.pathKind(dbfPath) == EntryKind::kMissing) {
      return EngineStatus::error(ENGINE_NOT_FOUND, "table " + dbfPath + " does not exist");
    }
    return EngineStatus::error(ENGINE_OPEN_FAILED, "cannot open table " + dbfPath);
  }
  uint64_t size = 0;
  std::string bytes;
  if (t->file_->size(size) != OsResult::kOk) return t->ioError("size");
  if (size < kHeaderSize) return t->corrupt("shorter than its header");
  t->fileSize_ = size;
  // Only the header and the records are read; the file may hold more. The
  // first read takes up to 64 KiB, which holds the whole of most tables.
  constexpr uint64_t kFirstRead = 64 * 1024;
  std::string head;
  if (t->file_->read(0, static_cast<size_t>(std::min(size, kFirstRead)), head) != OsResult::kOk) {
    return t->ioError("read");
  }
  bytes = head.substr(0, kHeaderSize);
  uint8_t version = static_cast<uint8_t>(bytes[kVersion]);
  if ((version & 0x07) != 0x03) return t->corrupt("unknown version byte " + std::to_string(version));
  t->count_ = xbase::getU32(bytes, kCount);
  t->headerLength_ = xbase::getU16(bytes, kHeaderLength);
  t->recordLength_ = xbase::getU16(bytes, kRecordLength);
  if (t->headerLength_ < kHeaderSize + 1 || t->headerLength_ > size) {
    return t->corrupt("header length " + std::to_string(t->headerLength_) + " does not fit the file");
  }
  if (t->headerLength_ <= head.size()) {
    bytes = head.substr(0, t->headerLength_);
  } else if (t->file_->read(0, t->headerLength_, bytes) != OsResult::kOk) {
    return t->ioError("read");
  }

  // Descriptors up to the 0x0D that must start a 32-byte slot inside the header.
  uint32_t nextOffset = 1;
  size_t pos = kHeaderSize;
  for (;; pos += kDescriptorSize) {
    if (pos >= t->headerLength_) return t->corrupt("field descriptors run past the header length");
    if (bytes[pos] == kDescriptorEnd) break;
    if (pos + kDescriptorSize > t->headerLength_)
      return t->corrupt("field descriptor cut by the header length");
    DbfField f;
    std::string rawName = bytes.substr(pos + kFieldName, kFieldNameSize);
    f.name = rawName.substr(0, rawName.find('\0'));
    f.type = bytes[pos + kFieldType];
    f.length = static_cast<uint8_t>(bytes[pos + kFieldLength]);
    f.decimals = static_cast<uint8_t>(bytes[pos + kFieldDecimals]);
    f.offset = nextOffset;
    if (f.name.empty()) return t->corrupt("field " + std::to_string(t->fields_.size() + 1) + " has no name");
    nextOffset += f.length;
    t->fields_.push_back(f);
  }
  if (t->fields_.empty()) return t->corrupt("no field descriptors");
  if (nextOffset > t->recordLength_) {
    return t->corrupt("fields need " + std::to_string(nextOffset) + " bytes, record length is " +
                      std::to_string(t->recordLength_));
  }
  uint64_t area = static_cast<uint64_t>(t->count_) * t->recordLength_;
  if (area > size - t->headerLength_) {
    const std::string what = "record count " + std::to_string(t->count_) + " runs past the end of the file";
    if (damage == nullptr) return t->corrupt(what);
    // The records the file holds whole are read; the rest were lost.
    const uint32_t whole = static_cast<uint32_t>((size - t->headerLength_) / t->recordLength_);
    *damage = t->corrupt(what + ", which holds " + std::to_string(whole) + " whole records");
    t->count_ = whole;
    area = static_cast<uint64_t>(whole) * t->recordLength_;
  }
  if (t->headerLength_ + area <= head.size()) {
    t->records_ = head.substr(t->headerLength_, static_cast<size_t>(area));
  } else if (t->file_->read(t->headerLength_, static_cast<size_t>(area), t->records_) != OsResult::kOk) {
    return t->ioError("read");
  }
  bool hasMemo = false;
  for (const DbfField& f : t->fields_) hasMemo = hasMemo || f.isMemo();
  if (hasMemo) {
    DbtMemo::Style style =
        (version & kVersionDbase4MemoBit) != 0 ? DbtMemo::Style::kDbase4 : DbtMemo::Style::kDbase3;
    EngineStatus s = DbtMemo::open(env, memoPathFor(env, dbfPath), style, t->memo_);
    if (!s.ok() && damage == nullptr) return s;
    if (!s.ok()) {
      if (damage->ok()) *damage = s;
      t->memoMissing_ = s;
    }
  }
  // Only a table read past damage refuses changes; one that opened whole
  // this way is written as any other.
  t->pastDamage_ = damage != nullptr && !damage->ok();
  out = std::move(t);
  return EngineStatus::success();
}

static bool validName(const std::string& name) {
  if (name.empty() || name.size() > 10) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return !(name[0] >= '0' && name[0] <= '9');
}

static std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

static bool parseSmall(const std::string& text, unsigned long& out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = std::stoul(text);
  return true;
}

EngineStatus DbfTable::parseFieldList(const std::string& list, std::vector<DbfField>& out) {
  out.clear();
  auto bad = [&](const std::string& why) {
    out.clear();
    return EngineStatus::error(ENGINE_BAD_FIELD_LIST, "field list: " + why);
  };
  std::set<std::string> names;
  uint32_t offset = 1;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string item = trim(list.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    std::vector<std::string> parts;
    size_t p = 0;
    while (true) {
      size_t comma = item.find(',', p);
      parts.push_back(trim(item.substr(p, comma == std::string::npos ? std::string::npos : comma - p)));
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
    if (parts.size() < 2 || parts.size() > 4) return bad("\"" + item + "\" is not NAME,TYPE,LENGTH,DECIMALS");
    DbfField f;
    f.name = xbase::asciiUpper(parts[0]);
    if (!validName(f.name)) return bad("bad field name \"" + parts[0] + "\"");
    if (!names.insert(f.name).second) return bad("field " + f.name + " listed twice");
    if (parts[1].size() != 1) return bad("bad type \"" + parts[1] + "\"");
    f.type = xbase::asciiUpper(parts[1])[0];
    unsigned long length = 0, decimals = 0;
    bool hasLength = parts.size() >= 3 && !parts[2].empty();
    if (hasLength && !parseSmall(parts[2], length)) return bad("bad length \"" + parts[2] + "\"");
    if (parts.size() == 4 && !parts[3].empty() && !parseSmall(parts[3], decimals)) {
      return bad("bad decimals \"" + parts[3] + "\"");
    }
    switch (f.type) {
      case 'N':
        if (!hasLength || length < 1 || length > 20 || (decimals > 0 && decimals + 2 > length)) {
          return bad("bad numeric size for " + f.name);
        }
        break;
      case 'C':
        if (!hasLength || length < 1 || length > 254 || decimals != 0) return bad("bad size for " + f.name);
        break;
      case 'D':
        length = 8;
        decimals = 0;
        break;
      case 'L':
        length = 1;
        decimals = 0;
        break;
      case 'M':
      case 'B':
      case 'G':
      case 'P':
      case 'W':
        // The listed length is the largest value; the record holds a pointer.
        length = kMemoPointerLength;
        decimals = 0;
        break;
      default:
        return bad("unknown type " + std::string(1, f.type) + " for " + f.name);
    }
    f.length = static_cast<uint8_t>(length);
    f.decimals = static_cast<uint8_t>(decimals);
    f.offset = offset;
    offset += f.length;
    if (offset > kMaxRecordLength) return bad("record too long");
    out.push_back(f);
  }
  if (out.empty()) return bad("no fields");
  return EngineStatus::success();
}

std::string DbfTable::dateBytes() const {
  LocalTime now = env_.localTime();
  std::string d(3, '\0');
  d[0] = static_cast<char>(std::min(255, std::max(0, now.year - 1900)));
  d[1] = static_cast<char>(now.month);
  d[2] = static_cast<char>(now.day);
  return d;
}

EngineStatus DbfTable::create(Env& env, const std::string& dbfPath, const std::vector<DbfField>& fields,
                              std::unique_ptr<DbfTable>& out) {
  std::unique_ptr<DbfTable> t(new DbfTable(env, dbfPath));
  t->fields_ = fields;
  bool hasMemo = false;
  uint32_t length = 1;
  for (const DbfField& f : fields) {
    hasMemo = hasMemo || f.isMemo();
    length += f.length;
  }
  t->recordLength_ = length;
  t->headerLength_ = static_cast<uint32_t>(kHeaderSize + kDescriptorSize * fields.size() + 2);
  std::string bytes(t->headerLength_, '\0');
  bytes[kVersion] = static_cast<char>(hasMemo ? kVersionWithMemo : kVersionPlain);
  bytes.replace(kDate, 3, t->dateBytes());
  xbase::putU32(bytes, kCount, 0);
  xbase::putU16(bytes, kHeaderLength, static_cast<uint16_t>(t->headerLength_));
  xbase::putU16(bytes, kRecordLength, static_cast<uint16_t>(t->recordLength_));
  size_t pos = kHeaderSize;
  for (const DbfField& f : fields) {
    bytes.replace(pos + kFieldName, f.name.size(), f.name);
    bytes[pos + kFieldType] = f.type;
    bytes[pos + kFieldLength] = static_cast<char>(f.length);
    bytes[pos + kFieldDecimals] = static_cast<char>(f.decimals);
    pos += kDescriptorSize;
  }
  bytes[pos] = kDescriptorEnd;
  bytes += kEndOfFile;
  if (env.openForUpdate(dbfPath, true, t->file_) != OsResult::kOk) {
    return EngineStatus::error(ENGINE_OPEN_FAILED, "cannot create table " + dbfPath);
  }
  if (t->writeAt(0, bytes) != OsResult::kOk) return t->ioError("write");
  if (hasMemo) {
    EngineStatus s = DbtMemo::create(env, memoPathFor(env, dbfPath), t->memo_);
    if (!s.ok()) return s;
  }
  out = std::move(t);
  return EngineStatus::success();
}

const DbfField* DbfTable::field(const std::string& name) const {
  for (const DbfField& f : fields_) {
    if (xbase::equalsIgnoringAsciiCase(f.name, name)) return &f;
  }
  return nullptr;
}

std::string DbfTable::recordBytes(uint32_t recno) const {
  return records_.substr(static_cast<size_t>(recno - 1) * recordLength_, recordLength_);
}

bool DbfTable::isDeleted(uint32_t recno) const {
  return records_[static_cast<size_t>(recno - 1) * recordLength_] == kDeletedMark;
}

int64_t DbfTable::number(uint32_t recno, const DbfField& f) const {
  return xbase::parseNumber(
      std::string_view(records_).substr(static_cast<size_t>(recno - 1) * recordLength_ + f.offset, f.length));
}

EngineStatus DbfTable::writeRecord(uint32_t recno, const std::string& record) {
  // While memo blocks are not yet durable, every record change waits for
  // flush(): any of them may hold a pointer to those blocks.
  if (!memoUnsynced_) {
    uint64_t at = headerLength_ + static_cast<uint64_t>(recno - 1) * recordLength_;
    if (writeAt(at, record) != OsResult::kOk) return ioError("write");
    unsynced_ = true;
  } else {
    heldBack_.insert(recno);
  }
  records_.replace(static_cast<size_t>(recno - 1) * recordLength_, recordLength_, record);
  changed_ = true;
  return EngineStatus::success();
}

OsResult DbfTable::writeAt(uint64_t at, const std::string& bytes) {
  const OsResult result = file_->write(at, bytes);
  if (result != OsResult::kOk) return result;
  fileSize_ = std::max<uint64_t>(fileSize_, at + bytes.size());
  written_.note(at, bytes);
  return result;
}

void DbfTable::keepWrites(bool keep) {
  written_.keep(keep);
  if (memo_) memo_->keepWrites(keep);
}

EngineStatus DbfTable::readBackWrites() {
  EngineStatus table =
      written_.empty() ? EngineStatus::success() : written_.readBack(*file_, fileSize_, "table " + path_);
  // The memo file is read back even after a difference in the table, so
  // that what it kept is forgotten too; the table's difference is told.
  EngineStatus memo = memo_ ? memo_->readBackWrites() : EngineStatus::success();
  return table.ok() ? memo : table;
}

EngineStatus DbfTable::setDeleted(uint32_t recno) {
  if (pastDamage_) return readOnly();
  std::string r = recordBytes(recno);
  r[0] = kDeletedMark;
  return writeRecord(recno, r);
}

EngineStatus DbfTable::setNumber(uint32_t recno, const DbfField& f, int64_t value) {
  if (pastDamage_) return readOnly();
  std::optional<std::string> text = xbase::formatNumber(value, f.length, f.decimals);
  if (!text) {
    return EngineStatus::error(ENGINE_VALUE_TOO_WIDE,
                               std::to_string(value) + " does not fit field " + f.name + " of " + path_);
  }
  std::string r = recordBytes(recno);
  r.replace(f.offset, f.length, *text);
  return writeRecord(recno, r);
}

EngineStatus DbfTable::readMemo(uint32_t recno, const DbfField& f, std::string& out) {
  std::string r = recordBytes(recno);
  std::optional<uint64_t> block = xbase::parseMemoPointer(std::string_view(r).substr(f.offset, f.length));
  if (!block) {
    return corrupt("record " + std::to_string(recno) + " has a damaged memo pointer in " + f.name);
  }
  if (!memo_) return memoMissing_;
  return memo_->read(*block, out);
}

EngineStatus DbfTable::readMemoRecovering(uint32_t recno, const DbfField& f, std::string& out,
                                          uint64_t& statedLength) {
  statedLength = 0;
  out.clear();
  std::string r = recordBytes(recno);
  std::optional<uint64_t> block = xbase::parseMemoPointer(std::string_view(r).substr(f.offset, f.length));
  if (!block) {
    return corrupt("record " + std::to_string(recno) + " has a damaged memo pointer in " + f.name);
  }
  if (!memo_) return memoMissing_;
  return memo_->readRecovering(*block, out, statedLength);
}

EngineStatus DbfTable::writeMemo(uint32_t recno, const DbfField& f, const std::string& data) {
  if (pastDamage_) return readOnly();
  uint32_t block = 0;
  EngineStatus s = memo_->write(data, block);
  if (!s.ok()) return s;
  if (block != 0) memoUnsynced_ = true;
  std::string r = recordBytes(recno);
  r.replace(f.offset, f.length, xbase::formatMemoPointer(block, f.length));
  return writeRecord(recno, r);
}

EngineStatus DbfTable::checkMemoWrites(const std::vector<uint64_t>& lengths) {
  if (pastDamage_) return readOnly();
  if (!memo_) return memoMissing_;
  return memo_->checkWrites(lengths);
}

EngineStatus DbfTable::append(uint32_t& recno) {
  if (pastDamage_) return readOnly();
  if (count_ == UINT32_MAX) return corrupt("record count at its limit");
  std::string record(recordLength_, ' ');
  record[0] = kLiveMark;
  uint64_t at = headerLength_ + static_cast<uint64_t>(count_) * recordLength_;
  // The record and the end mark first, then the count that makes it part of
  // the table.
  if (writeAt(at, record + kEndOfFile) != OsResult::kOk) return ioError("write");
  std::string header = dateBytes();
  header.resize(7);
  xbase::putU32(header, kCount - kDate, count_ + 1);
  if (writeAt(kDate, header) != OsResult::kOk) return ioError("write");
  records_ += record;
  recno = ++count_;
  changed_ = false;
  unsynced_ = true;
  return EngineStatus::success();
}

EngineStatus DbfTable::flush(bool sync) {
  if (memoUnsynced_ && sync) {
    EngineStatus s = memo_->sync();
    if (!s.ok()) return s;
    memoUnsynced_ = false;
  }
  while (!heldBack_.empty()) {
    uint32_t recno = *heldBack_.begin();
    uint64_t at = headerLength_ + static_cast<uint64_t>(recno - 1) * recordLength_;
    if (writeAt(at, recordBytes(recno)) != OsResult::kOk) return ioError("write");
    heldBack_.erase(heldBack_.begin());
    unsynced_ = true;
  }
  if (changed_) {
    if (writeAt(kDate, dateBytes()) != OsResult::kOk) return ioError("write");
    changed_ = false;
    unsynced_ = true;
  }
  // Memo writes are made durable as they happen.
  if (unsynced_ && sync) {
    if (file_->sync() != OsResult::kOk) return ioError("sync");
    unsynced_ = false;
  }
  return EngineStatus::success();
}

}  // namespace platform
