// A whole run over the Linux DOS layer during which another process takes a
// file's header lock at a chosen moment: once the MAIL area is open for the
// first notice (as its open gives back the member file's header lock) and
// before the post takes the area's locks. Test support only; the shipped
// program has no such hook.
//
//   veltar_hold_run FILE SECONDS "YYYY-MM-DD HH:MM:SS"
//       runs in the current folder with the clock starting at that local
//       time and running twenty times as fast (the run's retries give up
//       within about a second), the identifier generator seeded with 1; the
//       other process holds bytes 0 to 11 of FILE for SECONDS real seconds.
//       Exits with the run's code.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "dos/ForwardingDos.h"
#include "dos/LinuxDos.h"
#include "run/Driver.h"
#include "support/Peer.h"

namespace {

constexpr std::int64_t kSpeed = 20;

class HoldingDos : public veltar::dos::ForwardingDos {
 public:
  HoldingDos(veltar::dos::Dos& inner, std::string file, std::string seconds)
      : ForwardingDos(inner),
        file_(std::move(file)),
        seconds_(std::move(seconds)) {}

  veltar::dos::DosError Open(std::string_view path, veltar::dos::OpenMode mode,
                             veltar::dos::Handle* handle) override {
    // MAIL.MBR is opened by the check before the walk, by the check of
    // MAIL's structure, by the journal's look into MAIL (it holds no night
    // yet), then for the first notice.
    if (path.ends_with("MAIL.MBR")) ++mbrOpens_;
    return ForwardingDos::Open(path, mode, handle);
  }
  veltar::dos::DosError UnlockRegion(veltar::dos::Handle handle,
                                     std::uint32_t offset,
                                     std::uint32_t length) override {
    const veltar::dos::DosError code =
        ForwardingDos::UnlockRegion(handle, offset, length);
    if (mbrOpens_ == 4 && holder_ == nullptr) {
      holder_ = std::make_unique<veltar::testing::Peer>(
          std::vector<std::string>{"ofd-lock", file_, "0", "12", seconds_});
      if (!holder_->WaitUntilLocked()) {
        std::fprintf(stderr, "veltar_hold_run: the lock was not taken\n");
        std::exit(126);
      }
    }
    return code;
  }

 private:
  std::string file_;
  std::string seconds_;
  int mbrOpens_ = 0;
  std::unique_ptr<veltar::testing::Peer> holder_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: veltar_hold_run FILE SECONDS TIME\n");
    return 126;
  }
  tm start{};
  if (strptime(argv[3], "%Y-%m-%d %H:%M:%S", &start) == nullptr) {
    std::fprintf(stderr, "veltar_hold_run: bad time %s\n", argv[3]);
    return 126;
  }
  start.tm_isdst = -1;
  const std::int64_t startSeconds = mktime(&start);
  const auto began = std::chrono::steady_clock::now();
  veltar::dos::LinuxDos linux(
      [&] {
        const std::int64_t ran =
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - began)
                .count() *
            kSpeed;
        return veltar::dos::LinuxDos::WallClock{startSeconds + ran / 1000000000,
                                                ran % 1000000000};
      },
      [](std::int64_t nanos) {
        const std::int64_t real = nanos / kSpeed;
        timespec wait{static_cast<time_t>(real / 1000000000),
                      static_cast<long>(real % 1000000000)};
        while (nanosleep(&wait, &wait) != 0) {
        }
      });
  HoldingDos dos(linux, argv[1], argv[2]);
  return veltar::run::RunExpiry(dos, {1});
}
