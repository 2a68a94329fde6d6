// Text in the host's files (names, subjects, message bodies, the DOS paths
// of CONFIG.SL2 and SUBBOARD.SL2) is code page 437, the PC's own character
// set: bytes 128 to 255 are accented letters, box drawing and symbols, not
// Latin-1. This is the one way such bytes are shown, on every stream either
// program writes to: each byte as its character, and no byte of a file ever
// acts as a control (a name could otherwise send escape sequences to the
// sysop's terminal, or set its title through the journal).
//
// A line the program writes is put together in two steps. Each host text in
// it goes in through ShowHostText (UTF-8, controls and DEL in caret form);
// the line, which then holds the program's words, those texts and perhaps a
// path of this system, goes out through ForTerminal, which fits it to the
// locale and leaves nothing raw. Diagnostics take the second step in
// ConsoleStreams; standard output's added lines take it where they are
// written, since the host's own console lines beside them go out byte for
// byte. Whether the locale takes UTF-8 is the DOS layer's to say
// (dos/Locale.h): nothing here reaches the system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltar::text {

// The Unicode code point of one code page 437 byte. Bytes 0 to 127 are
// ASCII, controls included. One to one: no two bytes give one character.
char32_t Cp437CodePoint(unsigned char byte);

// Every byte as its character, in UTF-8 (controls stay controls; a JSON
// writer escapes them).
std::string Cp437ToUtf8(std::string_view bytes);

// The reverse of Cp437ToUtf8: the bytes whose characters the UTF-8 text
// spells; nullopt when it holds a character code page 437 lacks, or is no
// UTF-8.
std::optional<std::string> Utf8ToCp437(std::string_view text);

// For a terminal: every byte as its character, in UTF-8 when utf8 is set
// and else as ASCII with '?' for what ASCII lacks; controls and DEL shown
// visibly in caret form (ESC is ^[, DEL ^?). The same as
// ForTerminal(ShowHostText(bytes), utf8).
std::string Cp437ForTerminal(std::string_view bytes, bool utf8);

// A host text as it goes into a line the program writes: its characters in
// UTF-8, controls and DEL in caret form.
std::string ShowHostText(std::string_view bytes);

// A line the program made (its words, host texts shown as above, a path of
// this system) as it goes out to a terminal or a log: each UTF-8 character
// as it is (as '?' unless utf8), controls and DEL in caret form, a C1
// control (U+0080 to U+009F) in caret form marked "M-" (U+009B is M-^[), and
// each byte that is no part of a UTF-8 character (a code page 437 byte that
// came in some other way) as its code page 437 character. In code page 437
// itself the bytes 0x80 to 0x9F are letters (0x9B is the cent sign): a host
// text shows them as such, and CaretControls keeps them.
std::string ForTerminal(std::string_view text, bool utf8);

// Controls and DEL in caret form, every other byte as it stands: for a DOS
// text the host reads (VELTAR.RPT), which keeps code page 437.
std::string CaretControls(std::string_view text);

}  // namespace veltar::text
