// The terminal user interface, and whether standard input and output are
// terminals.
#include "platform/user_interface.h"

#include <unistd.h>

#include <cctype>
#include <istream>
#include <ostream>
#include <string>

namespace platform {

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool standardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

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

const char* iconName(uint32_t flags) {
  switch (flags & kMbIconMask) {
    case kMbIconError:
      return "Error";
    case kMbIconQuestion:
      return "Question";
    case kMbIconExclamation:
      return "Warning";
    case 0x0040:
      return "Information";
    default:
      return nullptr;
  }
}

}  // namespace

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
  const char* icon = iconName(flags);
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
  std::string book = "  Book " + std::to_string(progress.bookNumber);
  if (progress.bookCount > 0) book += " of " + std::to_string(progress.bookCount);
  book += ": " + progress.book;
  if (interactive_) {
    // Redraw in place: carriage return, the line, clear to the line's end.
    out_ << "\r" << book << ", " << progress.pagesDone << (progress.pagesDone == 1 ? " page" : " pages")
         << "\x1b[K";
    progressLineOpen_ = true;
    out_.flush();
    return;
  }
  // A transcript gets one line per book.
  if (haveLastProgressBook_ && lastProgressBook_ == book) return;
  lastProgressBook_ = book;
  haveLastProgressBook_ = true;
  out_ << book << "\n";
}

void TerminalUserInterface::showSummary(const std::string& line) {
  endProgressLine();
  out_ << line << "\n";
  out_.flush();
}

}  // namespace platform
