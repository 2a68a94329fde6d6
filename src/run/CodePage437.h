// Text in the host's files (names, subjects, message bodies) is code page
// 437, the PC's own character set: bytes 128 to 255 are accented letters,
// box drawing and symbols, not Latin-1. These turn it into text a person
// reads: Unicode for JSON and a UTF-8 terminal, and on a terminal no byte
// of a file may act as a control (a message could otherwise send escape
// sequences to the sysop's terminal).
#pragma once

#include <string>
#include <string_view>

#include "run/Json.h"

namespace veltar::run {

// The Unicode code point of one code page 437 byte. Bytes 0 to 127 are
// ASCII, controls included.
char32_t Cp437CodePoint(unsigned char byte);

// Every byte as its character, in UTF-8 (controls stay controls; a JSON
// writer escapes them).
std::string Cp437ToUtf8(std::string_view bytes);

// For a terminal: every byte as its character, in UTF-8 when utf8 is set
// and else as ASCII with '?' for what ASCII lacks; controls and DEL shown
// visibly in caret form (ESC is ^[, DEL ^?).
std::string Cp437ForTerminal(std::string_view bytes, bool utf8);

// For a terminal, a text that mixes the program's words and paths (UTF-8)
// with names from the files: controls and DEL in caret form, every other
// byte as it stands.
std::string CaretControls(std::string_view text);

// A host text in JSON: the characters its bytes stand for.
void HostJsonString(JsonWriter& json, std::string_view bytes);
void HostJsonMember(JsonWriter& json, std::string_view name,
                    std::string_view bytes);

}  // namespace veltar::run
