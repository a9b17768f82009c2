// The terminal user interface, and whether standard input and output are
// terminals (on Windows: consoles).
#include "platform/user_interface.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <istream>
#include <ostream>
#include <string>

#include "platform/stop_signals.h"

namespace platform {

#ifdef _WIN32
namespace {
// The C runtime's isatty answers any character device (NUL, a printer port)
// with a non-zero value that is not 1; only a console has a console mode.
bool isConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}
}  // namespace

bool standardOutputIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }
bool standardInputIsTerminal() { return isConsole(STD_INPUT_HANDLE); }

void prepareConsole() {
  // Names and texts are in the ANSI code page; a console shows the OEM one
  // unless told otherwise.
  if (isConsole(STD_OUTPUT_HANDLE)) (void)SetConsoleOutputCP(GetACP());
  if (isConsole(STD_INPUT_HANDLE)) (void)SetConsoleCP(GetACP());
}
#else
bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool standardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
void prepareConsole() {}
#endif

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The progress line on a terminal: at most this wide, with a bar of this
// many cells, and never less than this much room for the book's name.
constexpr size_t kProgressWidth = 79;
constexpr size_t kProgressBarWidth = 20;
constexpr size_t kProgressNameMin = 12;

// A text that cannot move the cursor: control bytes become '?'.
std::string printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

// Exactly width bytes: padded with blanks, or cut with "..." at its end.
std::string fitted(const std::string& text, size_t width) {
  if (text.size() <= width) return text + std::string(width - text.size(), ' ');
  if (width <= 3) return text.substr(0, width);
  return text.substr(0, width - 3) + "...";
}

// "done/total", done padded on the left to the width of total; just "done"
// when the total is not known.
std::string paddedCount(uint32_t done, uint32_t total) {
  if (total == 0) return std::to_string(done);
  const std::string d = std::to_string(done);
  const std::string t = std::to_string(total);
  return std::string(t.size() > d.size() ? t.size() - d.size() : 0, ' ') + d + "/" + t;
}

}  // namespace

const char* boxIconName(uint32_t flags) {
  switch (flags & kMbIconMask) {
    case kMbIconError:
      return "Error";
    case kMbIconQuestion:
      return "Question";
    // The exclamation mark is the icon of the success box ("Finished") as
    // well as of the problems that are not errors of the data: a neutral
    // word, as "Warning" over a finished conversion would alarm.
    case kMbIconExclamation:
      return "Notice";
    case 0x0040:
      return "Information";
    default:
      return nullptr;
  }
}

TerminalUserInterface::TerminalUserInterface(std::istream& in, std::ostream& out, bool outputIsTerminal,
                                             bool inputIsTerminal)
    : in_(in), out_(out), interactive_(outputIsTerminal), echoAnswers_(!inputIsTerminal) {}

bool TerminalUserInterface::readAnswer(std::string& line) {
  out_.flush();
  if (!std::getline(in_, line)) {
    // The person sees where the input ran out.
    out_ << "\n";
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Echo what came from a pipe or file so the output reads like a session.
  if (echoAnswers_) {
    out_ << line << "\n";
  } else if (!interactive_) {
    out_ << "\n";
  }
  return true;
}

void TerminalUserInterface::endProgressLine() {
  if (progressLineOpen_) out_ << "\n";
  progressLineOpen_ = false;
}

int TerminalUserInterface::messageBox(const std::string& text, const std::string& title, uint32_t flags) {
  endProgressLine();
  out_ << "\n";
  const char* icon = boxIconName(flags);
  if (icon != nullptr) out_ << "[" << icon << "] ";
  out_ << title << "\n" << text << "\n";
  if ((flags & kMbButtonMask) == kMbYesNo) {
    for (;;) {
      out_ << "Yes or No? [y/n]: ";
      std::string line;
      if (!readAnswer(line)) return kIdNo;
      std::string answer = lowerCase(trimmed(line));
      if (answer == "y" || answer == "yes") return kIdYes;
      if (answer == "n" || answer == "no") return kIdNo;
      out_ << "Please answer y, yes, n or no.\n";
    }
  }
  out_ << "[OK] Press Enter: ";
  std::string line;
  readAnswer(line);
  return kIdOk;
}

int TerminalUserInterface::chooseFromList(const std::string& caption, const std::vector<std::string>& items,
                                          int& selected) {
  endProgressLine();
  out_ << "\n" << caption << "\n";
  for (size_t i = 0; i < items.size(); ++i) {
    out_ << (i == 0 ? "  > " : "    ") << (i + 1) << ". " << items[i] << "\n";
  }
  for (;;) {
    out_ << "Number (Enter for 1, c to cancel): ";
    std::string line;
    if (!readAnswer(line)) return kDialogCancelled;
    std::string answer = lowerCase(trimmed(line));
    if (answer.empty()) {
      selected = 0;
      return kDialogConfirmed;
    }
    if (answer == "c" || answer == "cancel") return kDialogCancelled;
    bool digits = answer.size() <= 9 && answer.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
      long number = std::stol(answer);
      if (number >= 1 && static_cast<size_t>(number) <= items.size()) {
        selected = static_cast<int>(number - 1);
        return kDialogConfirmed;
      }
    }
    out_ << "Please enter a number from 1 to " << items.size() << ", or c to cancel.\n";
  }
}

bool TerminalUserInterface::openProgress(const std::string& caption, const std::string& text) {
  endProgressLine();
  (void)caption;
  out_ << "\n" << text << "\n";
  haveLastProgressBook_ = false;
  out_.flush();
  return true;
}

void TerminalUserInterface::closeProgress() { endProgressLine(); }

void TerminalUserInterface::showCopyProgress(const CopyProgress& progress) {
  // A book is shown by its title, or by its id when it has none.
  const std::string name = printable(progress.title.empty() ? progress.book : progress.title);
  if (interactive_) {
    // Redraw in place: carriage return, the line, clear to the line's end.
    // The line keeps one width while a book is copied (counts padded to
    // their totals' width, the name cut or padded to what is left of
    // kProgressWidth), so that it never wraps and \r always finds its start.
    std::string counts = paddedCount(progress.pagesDone, progress.bookPages);
    counts += progress.bookPages > 0 ? " pages" : (progress.pagesDone == 1 ? " page" : " pages");
    if (progress.libraryPages > 0)
      counts += ", " + paddedCount(progress.libraryPagesDone, progress.libraryPages) + " in all";
    const uint32_t done = progress.libraryPages > 0 ? progress.libraryPagesDone : progress.pagesDone;
    const uint32_t total = progress.libraryPages > 0 ? progress.libraryPages : progress.bookPages;
    std::string bar;
    if (total > 0) {
      const size_t filled = static_cast<size_t>(std::min<uint64_t>(done, total) * kProgressBarWidth / total);
      bar = " [" + std::string(filled, '#') + std::string(kProgressBarWidth - filled, '-') + "]";
    }
    const size_t fixed = 2 + bar.size() + 1 + counts.size();
    const size_t nameWidth =
        fixed + kProgressNameMin < kProgressWidth ? kProgressWidth - fixed : kProgressNameMin;
    out_ << "\r  " << fitted(name, nameWidth) << bar << " " << counts << "\x1b[K";
    progressLineOpen_ = true;
    out_.flush();
    return;
  }
  // A transcript gets one line per book, when it starts.
  std::string book = "  Book " + std::to_string(progress.bookNumber);
  if (progress.bookCount > 0) book += " of " + std::to_string(progress.bookCount);
  book += ": " + name;
  if (progress.bookPages > 0)
    book += ", " + std::to_string(progress.bookPages) + (progress.bookPages == 1 ? " page" : " pages");
  if (haveLastProgressBook_ && lastProgressBook_ == progress.book) return;
  lastProgressBook_ = progress.book;
  haveLastProgressBook_ = true;
  // Flushed, so that whoever reads the output (a pipe, a log) sees the copy
  // as it goes.
  out_ << book << "\n";
  out_.flush();
}

bool TerminalUserInterface::stopRequested() { return stopSignalled(); }

bool TerminalUserInterface::closeStops() { return beginPuttingInPlace(); }

void TerminalUserInterface::reopenStops() { endPuttingInPlace(); }

void TerminalUserInterface::showSummary(const std::string& line) {
  endProgressLine();
  out_ << line << "\n";
  out_.flush();
}

}  // namespace platform
