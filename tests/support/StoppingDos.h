// A DOS layer that kills its process with SIGKILL just before its N-th
// write reaches a file: the crash programs' way of stopping at every one of
// their writes in turn. Test support only.
#pragma once

#include <signal.h>

#include <cstdint>

#include "dos/ForwardingDos.h"

namespace veltar::testing {

class StoppingDos : public dos::ForwardingDos {
 public:
  // stopAt 0 never stops.
  StoppingDos(dos::Dos& inner, long stopAt)
      : ForwardingDos(inner), stopAt_(stopAt) {}

  dos::DosError Write(dos::Handle handle, std::uint32_t position,
                      const void* buffer, std::uint32_t count,
                      std::uint32_t* transferred) override {
    if (++writes_ == stopAt_) raise(SIGKILL);
    return ForwardingDos::Write(handle, position, buffer, count, transferred);
  }
  long writes() const { return writes_; }

 private:
  long stopAt_;
  long writes_ = 0;
};

}  // namespace veltar::testing
