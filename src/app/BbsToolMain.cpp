// veltar-bbs: the sysop's companion to the nightly run.
#include <iostream>
#include <string>
#include <vector>

#include "dos/SystemDos.h"
#include "tool/BbsTool.h"

int main(int argc, char** argv) {
  veltar::dos::OpenStandardStreams();
  auto dos = veltar::dos::MakeSystemDos();
  return veltar::tool::RunBbsTool(
      *dos, std::vector<std::string>(argv + 1, argv + argc), std::cerr);
}
