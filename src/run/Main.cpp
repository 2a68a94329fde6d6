// veltar: the nightly account-expiry run of the host BBS.
#include "dos/LinuxDos.h"
#include "run/Driver.h"

int main() {
  veltar::dos::LinuxDos dos;
  return veltar::run::RunExpiry(dos);
}
