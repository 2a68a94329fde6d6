/*
 * Converts host bytes to UTF-8 before handing them to the JSON writer.
 */
#include "run/CodePage437.h"

namespace veltar::run {

void HostJsonString(JsonWriter& json, std::string_view bytes) {
  json.Utf8String(Cp437ToUtf8(bytes));
}

void HostJsonMember(JsonWriter& json, std::string_view name,
                    std::string_view bytes) {
  // Unlike the value, the name goes out unconverted.
  json.Key(name);
  HostJsonString(json, bytes);
}

}  // namespace veltar::run
