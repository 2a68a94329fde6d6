// Host texts (code page 437, dos/CodePage437.h) as the run layer writes
// them: the conversions, and JSON strings of their characters.
#pragma once

#include <string_view>

#include "dos/CodePage437.h"
#include "run/Json.h"

namespace veltar::run {

using dos::CaretControls;
using dos::Cp437CodePoint;
using dos::Cp437ForTerminal;
using dos::Cp437ToUtf8;
using dos::ForTerminal;
using dos::ShowHostText;

// A host text in JSON: the characters its bytes stand for.
void HostJsonString(JsonWriter& json, std::string_view bytes);
void HostJsonMember(JsonWriter& json, std::string_view name,
                    std::string_view bytes);

}  // namespace veltar::run
