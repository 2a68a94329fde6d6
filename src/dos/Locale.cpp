/*
 * Takes the first locale variable that is not empty, lower-cases it and looks for either spelling
 * of UTF-8: de_DE.UTF8 passes, C does not.
 */
#include "dos/Locale.h"

#include <cctype>
#include <string>

namespace veltar::dos {

bool LocaleIsUtf8(Dos& dos) {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = dos.GetEnvironment(name);
    if (!locale.empty()) break;
  }
  for (char& c : locale) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return locale.find("utf-8") != std::string::npos ||
         locale.find("utf8") != std::string::npos;
}

}  // namespace veltar::dos
