// How long veltar-bbs has held what keeps a node waiting (an area's header
// locks), by the Dos's own clock, against the one budget the tool keeps
// beside running nodes, well under the time a node waits for a lock before
// it gives up its post.
#pragma once

#include <cstdint>
#include <string>

#include "dos/Dos.h"
#include "msgbase/AreaRepair.h"

namespace veltar::tool {

// The longest the tool holds a node's locks beside running nodes.
inline constexpr std::int64_t kLockBudgetMillis =
    static_cast<std::int64_t>(msgbase::kRepairLockBudgetSeconds * 1000);

// Milliseconds since it was started (or restarted), by the time of day the
// Dos gives (hundredths of a second), a midnight passed counted in.
class LockClock {
 public:
  explicit LockClock(dos::Dos& dos) : dos_(dos), start_(Now()) {}

  void Restart() { start_ = Now(); }
  [[nodiscard]] std::int64_t Millis();
  [[nodiscard]] bool Over(std::int64_t budget = kLockBudgetMillis) {
    return Millis() > budget;
  }

 private:
  std::int64_t Now();

  dos::Dos& dos_;
  std::int64_t start_;
};

// "12.3 s" for a time in milliseconds, as a sysop's line gives it.
std::string Seconds(std::int64_t millis);

}  // namespace veltar::tool
