// RecordingLog: a DiagnosticLog for tests that keeps every note in order.
#pragma once

#include <string>
#include <vector>

#include "wiki/datasource_new/diagnostic_log.h"

namespace testing_support {

class RecordingLog : public DiagnosticLog {
 public:
  void note(const std::string& line) override { lines.push_back(line); }

  std::vector<std::string> lines;
};

}  // namespace testing_support
