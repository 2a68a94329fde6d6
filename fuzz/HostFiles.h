// One fuzz input as the host files of a whole run: the parts below, in this
// order, each followed by kPartSeparator except the last. Separators rather
// than length prefixes, so that inserting or removing bytes in one part
// leaves the others where they are; an input with fewer separators simply
// lacks the later files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace veltar::fuzz {

using Bytes = std::vector<std::uint8_t>;

enum HostPart : std::size_t {
  kConfig,     // CONFIG.SL2
  kUsers,      // USER.SL2
  kSubboards,  // SUBBOARD.SL2
  kMailHdr,    // MAIL.HDR
  kMailMsg,    // MAIL.MSG
  kMailMbr,    // MAIL.MBR
  kNotice,     // the notice text
  kPartCount
};

inline constexpr std::string_view kPartSeparator = "=#PART#=";

// A part is absent (the file does not exist) when the input ends before it.
using HostParts = std::array<std::optional<Bytes>, kPartCount>;

inline HostParts SplitParts(const std::uint8_t* data, std::size_t size) {
  HostParts parts;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t part = 0; part < kPartCount; ++part) {
    std::size_t end = part + 1 < kPartCount ? input.find(kPartSeparator)
                                            : std::string_view::npos;
    std::string_view piece = input.substr(0, end);
    parts[part] = Bytes(piece.begin(), piece.end());
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + kPartSeparator.size());
  }
  return parts;
}

// The input that SplitParts turns back into these parts; parts after the
// first absent one are dropped.
inline Bytes JoinParts(const HostParts& parts) {
  Bytes joined;
  for (std::size_t part = 0; part < kPartCount && parts[part]; ++part) {
    if (part > 0)
      joined.insert(joined.end(), kPartSeparator.begin(), kPartSeparator.end());
    joined.insert(joined.end(), parts[part]->begin(), parts[part]->end());
  }
  return joined;
}

}  // namespace veltar::fuzz
