// veltar_nosync: a run of veltar whose file commits do nothing. Bench-only:
// the posting benchmark runs it beside the real program to show what the
// data syncs cost; nothing else differs.
#include "dos/LinuxDos.h"
#include "run/Driver.h"

namespace {

class NoSyncDos : public veltar::dos::LinuxDos {
 public:
  veltar::dos::DosError Commit(veltar::dos::Handle) override {
    return veltar::dos::kOk;
  }
};

}  // namespace

int main() {
  NoSyncDos dos;
  return veltar::run::RunExpiry(dos);
}
