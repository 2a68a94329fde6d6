// veltar-bbs over the Linux DOS layer, killing itself with SIGKILL just
// before its N-th write reaches a file: a repair stopped at every one of
// its writes in turn. Test support only; the shipped program has no such
// hook.
//
//   veltar_crash_tool STOP_AT ARGUMENTS...
//       runs `veltar-bbs ARGUMENTS...` in the current folder; STOP_AT 0
//       never stops. At a normal end it prints "writes N" on standard
//       error and exits with the command's code.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "dos/ForwardingDos.h"
#include "dos/LinuxDos.h"
#include "tool/BbsTool.h"

namespace {

class StoppingDos : public veltar::dos::ForwardingDos {
 public:
  StoppingDos(veltar::dos::Dos& inner, long stopAt)
      : ForwardingDos(inner), stopAt_(stopAt) {}

  veltar::dos::DosError Write(veltar::dos::Handle handle,
                              std::uint32_t position, const void* buffer,
                              std::uint32_t count,
                              std::uint32_t* transferred) override {
    if (++writes_ == stopAt_) raise(SIGKILL);
    return ForwardingDos::Write(handle, position, buffer, count, transferred);
  }
  long writes() const { return writes_; }

 private:
  long stopAt_;
  long writes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: veltar_crash_tool STOP_AT ARGUMENTS...\n");
    return 126;
  }
  veltar::dos::LinuxDos linux;
  StoppingDos dos(linux, std::strtol(argv[1], nullptr, 10));
  const int code = veltar::tool::RunBbsTool(
      dos, std::vector<std::string>(argv + 2, argv + argc), std::cerr);
  std::fprintf(stderr, "writes %ld\n", dos.writes());
  return code;
}
