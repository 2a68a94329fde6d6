// What the locale says of a terminal's text, read from the environment the
// Dos gives: the one question about text that needs the system.
#pragma once

#include "dos/Dos.h"

namespace veltar::dos {

// Whether the locale (LC_ALL, else LC_CTYPE, else LANG) is UTF-8: whether a
// terminal's text may be (text::ForTerminal's utf8).
bool LocaleIsUtf8(Dos& dos);

}  // namespace veltar::dos
