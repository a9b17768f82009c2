// The outcome of one step inside the table engine: an engine code (see
// table_engine.h) and a text that says what was wrong and where. The engine
// keeps the last one for lastError().
#pragma once

#include <cstdint>
#include <string>

#include "platform/table_engine.h"

namespace platform {

struct [[nodiscard]] EngineStatus {
  uint32_t code = ENGINE_OK;
  std::string text;

  bool ok() const { return code == ENGINE_OK; }
  static EngineStatus success() { return {}; }
  static EngineStatus error(uint32_t c, std::string t) { return EngineStatus{c, std::move(t)}; }
};

}  // namespace platform
