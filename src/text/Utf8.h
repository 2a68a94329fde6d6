// UTF-8 as the code page 437 conversions and the JSON writer read it: one
// rule for what a well-formed character is.
#pragma once

#include <cstddef>
#include <string_view>

namespace veltar::text {

// The length of the well-formed UTF-8 sequence at text[at] (shortest form,
// no surrogate, at most U+10FFFF) and its code point; 0 when there is none.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, char32_t* code);

}  // namespace veltar::text
