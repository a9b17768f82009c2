// FileDataSourceManagerIO: a DataSourceManager's list as datasource.ini.
//
// datasource.ini (folder + "/" + "datasource.ini"), narrow text, every line
// ended by CR LF on disk, no byte-order mark when written:
//
//   LINE   CONTENT
//   1      the version, "2.1" (kDataSourceIniHeading)
//   2      N, the number of entry groups that follow, decimal
//   then N groups of five lines:
//   1      the entry's name
//   2      the source's type code (IP_TYPE), decimal
//   3      the source's root folder (SP_ROOT, string property 2)
//   4      the source's string property 3
//   5      the file types (DATASOURCE_TYPE_FILE, _FILE_DEFERRED,
//          _FILE_LOCKING): IP_SECOND_FLAG, decimal; every other type:
//          string property 4
//
// save writes only entries that have a source. For a local mirror (type 10)
// line 3 is the working store's root and line 4 the sync store's root.
//
// Reading: every CR LF is taken as LF first; a line then ends at LF, at CR LF,
// or at a CR followed by anything else (that character starts the next line).
// A file that begins with the bytes FF FE is UTF-16LE: the mark is skipped,
// the same line rule applies to 16-bit units with no CR LF folding first, and
// each line is turned into narrow text (UTF-8 here). A trailing odd byte of a
// UTF-16LE file is ignored. The version is parsed with "." as the decimal
// separator whatever the process locale; "2.10" equals "2.1".
#include "wiki/datasource_new/file_datasource_manager_io.h"

#include <memory>
#include <vector>

#include "platform/env.h"
#include "wiki/datasource_new/datasource_factory.h"
#include "wiki/datasource_new/file_format.h"
#include "wiki/datasource_new/file_names.h"
#include "wiki/datasource_new/text_coding.h"
#include "wiki/datasource_new/utils.h"

namespace {

constexpr double kVersionValue = 2.1;
constexpr int32_t kHighestStoredType = 16;
constexpr const char* kMirrorNotice = "DATASOURCE_TYPE_LOCAL_MIRROR -> DATASOURCE_TYPE_FILE_DEFERRED (10->3)";

// Appends code point cp as UTF-8.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Narrow text of UTF-16 units; an unpaired surrogate becomes "?".
std::string narrowFromUtf16(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += '?';
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

// Reads datasource.ini line by line, in either of its two encodings.
class LineReader {
 public:
  explicit LineReader(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
      wide_ = true;
      for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        units_.push_back(static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                               (static_cast<unsigned char>(bytes[i + 1]) << 8)));
      }
      return;
    }
    // Text-mode reading: each CR LF pair is one LF.
    text_ = withoutCrLf(bytes);
  }

  // The next line without its end; 4010 when nothing is left.
  [[nodiscard]] uint32_t readLine(std::string& line) {
    if (wide_) {
      std::vector<uint16_t> units;
      if (uint32_t rc = nextLine(units_, units)) return rc;
      line = narrowFromUtf16(units);
      return RC_OK;
    }
    return nextLine(text_, line);
  }

 private:
  template <typename Sequence>
  [[nodiscard]] uint32_t nextLine(const Sequence& all, Sequence& line) {
    if (pos_ >= all.size()) return fail(FILE_MISSING_LINE);
    size_t end = pos_;
    while (end < all.size() && all[end] != '\n' && all[end] != '\r') ++end;
    line.assign(all.begin() + static_cast<std::ptrdiff_t>(pos_),
                all.begin() + static_cast<std::ptrdiff_t>(end));
    if (end == all.size()) {
      pos_ = end;
    } else if (all[end] == '\r' && end + 1 < all.size() && all[end + 1] == '\n') {
      pos_ = end + 2;
    } else {
      pos_ = end + 1;
    }
    return RC_OK;
  }

  bool wide_ = false;
  std::string text_;
  std::vector<uint16_t> units_;
  size_t pos_ = 0;
};

// The five lines of one entry, or the code of the first getter that failed.
[[nodiscard]] uint32_t entryLines(DataSource& source, const std::string& name, std::string& out) {
  int32_t type = 0;
  std::string root;
  std::string third;
  std::string last;
  if (uint32_t rc = source.getIntProperty(IP_TYPE, type)) return rc;
  if (uint32_t rc = source.getStringProperty(SP_ROOT, root)) return rc;
  if (uint32_t rc = source.getStringProperty(3, third)) return rc;
  if (type == DATASOURCE_TYPE_FILE || type == DATASOURCE_TYPE_FILE_DEFERRED ||
      type == DATASOURCE_TYPE_FILE_LOCKING) {
    int32_t secondFlag = 0;
    if (uint32_t rc = source.getIntProperty(IP_SECOND_FLAG, secondFlag)) return rc;
    last = std::to_string(secondFlag);
  } else {
    if (uint32_t rc = source.getStringProperty(4, last)) return rc;
  }
  out = name + "\n" + std::to_string(type) + "\n" + root + "\n" + third + "\n" + last + "\n";
  return RC_OK;
}

}  // namespace

std::string FileDataSourceManagerIO::filePath() const { return manager_.folder() + "/" + kFileName; }

uint32_t FileDataSourceManagerIO::setFolder(const std::string& folder) {
  manager_.setFolder(folder);
  return RC_OK;
}

uint32_t FileDataSourceManagerIO::save() {
  size_t written = 0;
  for (size_t i = 0; i < manager_.count(); ++i) {
    if (manager_.sourceAt(i) != nullptr) ++written;
  }
  std::string text = std::string(kDataSourceIniHeading) + "\n" + std::to_string(written) + "\n";
  for (size_t i = 0; i < manager_.count(); ++i) {
    DataSource* source = manager_.sourceAt(i);
    if (source == nullptr) continue;
    std::string lines;
    // A list that cannot be written whole is not written: the file on disk
    // keeps every registration it held.
    if (uint32_t rc = entryLines(*source, manager_.nameAt(i), lines)) return fail(rc);
    text += lines;
  }
  // The list as it was, to put back when the new one reads back wrong.
  const std::string path = filePath();
  std::string old;
  const bool hadOld = env_.readFile(path, old) == platform::OsResult::kOk;
  const std::string bytes = withCrLf(text);
  // A write that reported success may still have put other bytes on the
  // disk; the list counts as saved only once it reads back as meant.
  const ReplaceResult replaced = replaceDurably(path, bytes, true);
  if (replaced == ReplaceResult::kOk) return RC_OK;
  if (replaced != ReplaceResult::kReadFailed && replaced != ReplaceResult::kReadDiffers) {
    return fail(RC_MANAGER_FILE_CREATE);
  }
  if (hadOld) {
    (void)replaceDurably(path, old, false);  // the failure below is the one to report
  } else {
    (void)env_.removeFile(path);  // the failure below is the one to report
    (void)env_.syncTree(manager_.folder());
  }
  return fail(RC_MANAGER_FILE_CREATE);
}

ReplaceResult FileDataSourceManagerIO::replaceDurably(const std::string& path, const std::string& bytes,
                                                      bool readBack) {
  // The new list goes beside the file, reaches stable storage, and is then
  // renamed over it: a reader sees the old list or the new one, never a part.
  // The rename is flushed too: a registration must survive a crash.
  return replaceFile(env_, path, bytes,
                     Durability{.flushBytes = true, .flushFolder = manager_.folder(), .readBack = readBack},
                     Beside{.path = replacementFile_, .mustBeFree = !replacementFile_.empty()});
}

uint32_t FileDataSourceManagerIO::load() {
  std::string bytes;
  if (env_.readFile(filePath(), bytes) != platform::OsResult::kOk) return fail(RC_MANAGER_FILE_OPEN);
  LineReader reader(bytes);

  std::string line;
  if (uint32_t rc = reader.readLine(line)) return rc;
  if (realPrefix(line) != kVersionValue) return fail(RC_MANAGER_FILE_VERSION);
  if (uint32_t rc = reader.readLine(line)) return rc;
  const int32_t count = decimalHeld32(line, Blanks::kCSpace);
  if (count < 0) return fail(RC_MANAGER_NEGATIVE_COUNT);

  const DataSourceFactory factory(env_, false, log_);
  for (int32_t entry = 0; entry < count; ++entry) {
    std::string lines[5];
    for (std::string& l : lines) {
      if (uint32_t rc = reader.readLine(l)) return rc;
    }
    int32_t type = decimalHeld32(lines[1], Blanks::kCSpace);
    if (type < 0 || type > kHighestStoredType) return fail(RC_MANAGER_BAD_TYPE);

    std::unique_ptr<DataSource> source;
    if (type == DATASOURCE_TYPE_LOCAL_MIRROR) {
      log_.note(kMirrorNotice);
      std::unique_ptr<DataSource> working =
          factory.create(DATASOURCE_TYPE_FILE_LOCKING, lines[2], 0, kUnusedFirstText, kSecondFlagOff);
      const DataSourceFactory creating(env_, true, log_);
      std::unique_ptr<DataSource> sync =
          creating.create(DATASOURCE_TYPE_FILE_DEFERRED, lines[3], 0, kUnusedFirstText, kSecondFlagOff);
      // The mirror owns both halves; a half without its partner goes at once.
      if (working && sync) source = factory.openLocalMirror(std::move(sync), std::move(working));
    } else {
      if (type == DATASOURCE_TYPE_FILE_LOCKING) type = DATASOURCE_TYPE_FILE;
      source = factory.create(type, lines[2], 0, lines[3], lines[4]);
    }
    if (!manager_.adoptDataSource(lines[0], std::move(source))) return fail(RC_MANAGER_ENTRY_REFUSED);
  }
  return RC_OK;
}
