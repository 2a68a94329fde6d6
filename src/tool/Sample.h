// veltar-bbs sample: a complete host BBS in a new folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tool/Reporter.h"
#include "tool/Session.h"

namespace veltar::tool {

// More nodes than a sandbox needs to show locking; it keeps NODES.SL2 small.
inline constexpr std::int16_t kMostSampleNodes = 250;

struct SampleOptions {
  std::string folder;
  std::optional<std::int32_t> users;  // a large user file instead of seven
  bool chain = false;
  std::int32_t dueUsers = 0;  // of those, how many get a notice tonight
  std::int16_t nodes = 1;     // CONFIG.SL2's node count
  // Set: folder is what this drive maps to, and the BBS lies in X:\BBS\.
  std::optional<char> drive;
};

// Writes the sample through `dos`; the folder must be new or empty, so that
// no BBS is ever written over.
int WriteSample(dos::Dos& dos, Output& out, const Reporter& reporter,
                const SampleOptions& options);

}  // namespace veltar::tool
