// The name a mistyped one was most likely meant to be, for the hint after
// an unknown option or command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltar::text {

// The candidate nearest to `typed`: one it begins (--dry for --dry-run),
// else one within two edits (a letter missing, extra, wrong, or two swapped)
// and not farther than a third of its length; empty when none is near.
std::string NearestName(std::string_view typed,
                        const std::vector<std::string_view>& candidates);

}  // namespace veltar::text
