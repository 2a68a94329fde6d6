// A damage reporter that keeps what it is told, for tests of where the
// layers' damage goes and what it names.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bbsdata/Damage.h"

namespace veltar::testing {

struct LoggedDamage {
  std::string part;
  std::string file;
  std::int32_t record = 0;
  std::string text;
  bool operator==(const LoggedDamage&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LoggedDamage& d) {
  return out << "{" << d.part << " | " << d.file << " | record " << d.record
             << " | " << d.text << "}";
}

class DamageLog final : public bbsdata::DamageReporter {
 public:
  void Report(const bbsdata::Damage& damage) override {
    entries.push_back({std::string(damage.part), std::string(damage.file),
                       damage.record, std::string(damage.text)});
  }

  std::vector<LoggedDamage> entries;
};

}  // namespace veltar::testing
