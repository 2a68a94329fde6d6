// veltar-bbs sample: a complete host BBS in a new folder.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "tool/Session.h"

namespace veltar::tool {

struct SampleOptions {
  std::string folder;
  std::optional<std::int32_t> users;  // a large user file instead of seven
  bool chain = false;
  std::int32_t due = 0;
  std::optional<char> drive;
};

// Writes the sample; the folder must be new or empty, so that no BBS is
// ever written over.
int WriteSample(Output& out, std::ostream& err, const SampleOptions& options);

}  // namespace veltar::tool
