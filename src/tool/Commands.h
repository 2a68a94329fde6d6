// The subcommands of veltar-bbs. Each returns the process exit code; the
// usage errors are the dispatcher's (BbsTool.h).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tool/Session.h"

namespace veltar::tool {

struct UsersOptions {
  std::optional<std::int32_t> dueDays;  // only those expiring within
  bool json = false;
};
// Every user in name order with what tonight's run does with each.
int ListUsers(Session& session, Output& out, std::ostream& err,
              const UsersOptions& options);

struct AreaOptions {
  std::string name;
  bool body = false;
  bool json = false;
};
// The area's information block and its messages in number order.
int ShowArea(Session& session, Output& out, std::ostream& err,
             const AreaOptions& options);

// Verifies USER.SL2, SUBBOARD.SL2 and every area on disk; never writes.
int CheckBbs(Session& session, Output& out, std::ostream& err, bool json);

}  // namespace veltar::tool
