#include "support/FakeTime.h"

#include <unistd.h>

namespace veltar::testing {

std::string FakeTimeLibrary() {
  for (const char* path :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1",
        "/usr/local/lib/faketime/libfaketime.so.1"}) {
    if (access(path, R_OK) == 0) return path;
  }
  return "";
}

std::vector<std::pair<std::string, std::string>> FakeTimeEnvironment(
    const std::string& spec, const std::string& asanOptions) {
  // The sanitizer runtime would refuse to start behind a preload.
  return {{"LD_PRELOAD", FakeTimeLibrary()},
          {"FAKETIME", spec},
          {"ASAN_OPTIONS", (asanOptions.empty() ? "" : asanOptions + ":") +
                               "verify_asan_link_order=0"}};
}

}  // namespace veltar::testing
