// DiagnosticLog: where a library leaves a note for whoever runs it. Library
// code never writes to the screen itself; a caller that wants the notes hands
// in a log, every other caller gets silentLog(), which drops them.
#pragma once

#include <string>

class DiagnosticLog {
 public:
  virtual ~DiagnosticLog() = default;
  // One line of text, without its line end.
  virtual void note(const std::string& line) = 0;
};

// Drops every note.
class SilentLog final : public DiagnosticLog {
 public:
  void note(const std::string& /*line*/) override {}
};

// The default log of the libraries that take one. It keeps no state.
inline DiagnosticLog& silentLog() {
  static SilentLog log;
  return log;
}
