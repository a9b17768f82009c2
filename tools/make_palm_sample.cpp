// make-palm-sample DESCRIPTION FOLDER: writes the Palm desktop folder that a
// description (tools/palm_sample.h) describes, with the 2.0 tables made by
// the project's table engine. The clock is fixed, so the same description
// always gives the same bytes (samples/ is made this way and checked in).
#include <iostream>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/table_engine.h"
#include "tools/palm_sample.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: make-palm-sample DESCRIPTION FOLDER\n";
    return 2;
  }
  palm_sample::FixedClockEnv env(platform::Env::system());
  std::string description;
  if (env.readFile(argv[1], description) != platform::OsResult::kOk) {
    std::cerr << "make-palm-sample: cannot read " << argv[1] << "\n";
    return 1;
  }
  palm_sample::Sample sample;
  std::string error;
  if (!palm_sample::parse(description, sample, error)) {
    std::cerr << "make-palm-sample: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(env);
  uint32_t rc = palm_sample::write(env, *engine, sample, argv[2]);
  if (rc != 0) {
    std::cerr << "make-palm-sample: writing " << argv[2] << " failed with code " << rc << "\n";
    return 1;
  }
  return 0;
}
