// A minimal CONFIG.SL2 for tests: one node (number 1), a layout version that
// is accepted, the data directory and the expiry extension days.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/RecordImage.h"

namespace veltar::testing {

inline std::vector<std::uint8_t> ConfigImage(
    std::string_view dataDirectory = "C:\\BBS\\",
    std::uint16_t extensionDays = 0, std::int16_t version = 210) {
  std::vector<std::uint8_t> config(bbsdata::kBbsConfigSize, 0);
  bbsdata::PutU16(config, 57, 1);  // nodeNumber
  bbsdata::PutU16(config, 59, 1);  // nodeCount
  bbsdata::PutU16(config, 61, static_cast<std::uint16_t>(version));
  bbsdata::PutCounted(config, 155, 255, dataDirectory);
  bbsdata::PutU16(config, 1232, extensionDays);
  return config;
}

}  // namespace veltar::testing
