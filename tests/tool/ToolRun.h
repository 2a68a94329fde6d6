// Runs veltar-bbs (and veltar) as a sysop would, in a folder under a faked
// clock.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/RunProgram.h"

namespace veltar::testing {

inline ProgramResult RunTool(
    const std::string& workDir, const std::vector<std::string>& arguments,
    const std::string& fakeTime = "",
    std::vector<std::pair<std::string, std::string>> environment = {}) {
  return RunProgram(ProgramRun{VELTAR_BBS_BINARY, workDir, fakeTime,
                               std::move(environment), 120},
                    arguments);
}

// Whether some line of `text` contains `part`.
inline bool HasLine(const std::string& text, const std::string& part) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(part) != std::string::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace veltar::testing
