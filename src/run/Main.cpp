// veltar: the nightly account-expiry run of the host BBS.
#include "dos/SystemDos.h"
#include "run/Driver.h"

int main() {
  auto dos = veltar::dos::MakeSystemDos();
  return veltar::run::RunExpiry(*dos);
}
