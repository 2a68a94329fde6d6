// Whether the locale lets a terminal take UTF-8.
#include <gtest/gtest.h>

#include "dos/Locale.h"
#include "simdos/SimDos.h"

namespace veltar::dos {
namespace {

TEST(Locale, TheLocaleSaysWhetherATerminalTakesUtf8) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {"", "", "", false},
      {"", "", "C.UTF-8", true},
      {"", "", "de_DE.utf8", true},
      {"", "C", "de_DE.UTF-8", false},      // LC_CTYPE before LANG
      {"POSIX", "en_US.UTF-8", "", false},  // LC_ALL before both
  };
  for (const Case& c : cases) {
    SimDos dos;
    dos.SetEnvironment("LC_ALL", c.lcAll);
    dos.SetEnvironment("LC_CTYPE", c.lcCtype);
    dos.SetEnvironment("LANG", c.lang);
    EXPECT_EQ(LocaleIsUtf8(dos), c.utf8)
        << c.lcAll << "/" << c.lcCtype << "/" << c.lang;
  }
}

}  // namespace
}  // namespace veltar::dos
