// veltar: the nightly account-expiry run of the host BBS.
#include <iostream>
#include <string_view>
#include <vector>

#include "app/VeltarCommand.h"
#include "app/VeltarOptions.h"
#include "dos/SystemDos.h"

int main(int argc, char** argv) {
  veltar::dos::OpenStandardStreams();
  // The views point into argv, which lasts as long as the process; argv + 1 leaves out the program
  // name.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const veltar::app::ParsedOptions parsed =
      veltar::app::ParseVeltarOptions(args);
  auto dos = veltar::dos::MakeSystemDos();
  return veltar::app::RunVeltar(*dos, parsed, std::cerr);
}
