// Standard error checked by what its lines say rather than by the bytes
// they start with (a prefix may come before the text).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltar::testing {

// `errors` holds exactly one line per fragment, in that order, each line
// containing its fragment.
inline void ExpectDiagnosticLines(const std::string& errors,
                                  const std::vector<std::string>& fragments) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < errors.size()) {
    const std::size_t end = errors.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(errors.substr(start));
      break;
    }
    lines.push_back(errors.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), fragments.size()) << errors;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(fragments[i]), std::string::npos)
        << "line " << i + 1 << ": " << lines[i] << "\nwants: " << fragments[i];
  }
}

}  // namespace veltar::testing
