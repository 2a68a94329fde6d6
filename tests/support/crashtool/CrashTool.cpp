// veltar-bbs over the Linux DOS layer, killing itself with SIGKILL just
// before its N-th write reaches a file: a repair stopped at every one of
// its writes in turn. Test support only; the shipped program has no such
// hook.
//
//   veltar_crash_tool STOP_AT ARGUMENTS...
//       runs `veltar-bbs ARGUMENTS...` in the current folder; STOP_AT 0
//       never stops. At a normal end it prints "writes N" on standard
//       error and exits with the command's code.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "dos/LinuxDos.h"
#include "support/StoppingDos.h"
#include "tool/BbsTool.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: veltar_crash_tool STOP_AT ARGUMENTS...\n");
    return 126;
  }
  veltar::dos::LinuxDos linux;
  veltar::testing::StoppingDos dos(linux, std::strtol(argv[1], nullptr, 10));
  const int code = veltar::tool::RunBbsTool(
      dos, std::vector<std::string>(argv + 2, argv + argc), std::cerr);
  std::fprintf(stderr, "writes %ld\n", dos.writes());
  return code;
}
