// The subcommands of veltar-bbs. Each returns the process exit code; the
// usage errors are the dispatcher's (BbsTool.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tool/Reporter.h"
#include "tool/Session.h"

namespace veltar::tool {

// The version of every --json document's layout ("version"); raised when a
// member changes meaning or goes, not when one is added.
inline constexpr int kJsonVersion = 1;

struct UsersOptions {
  std::optional<std::int32_t> dueDays;  // only those expiring within
  std::optional<dos::DosDate> date;     // the night of --date; else tonight
  // Only accounts past their date that no run expired (overdue).
  bool overdue = false;
  bool json = false;
  bool raw = false;  // names as the bytes stand
};
// Every user in name order with what tonight's run does with each.
int ListUsers(Session& session, Output& out, const Reporter& reporter,
              const UsersOptions& options);
// Counts the accounts past their date on `today` (overdue) into *overdue;
// ok, or why the configuration or the user file cannot be read (its Line
// is the status's words). May stop (a read).
dos::Status CountOverdue(Session& session, const dos::DosDate& today,
                         std::int64_t* overdue);

struct AreaOptions {
  std::string name;
  bool body = false;
  bool json = false;
  bool raw = false;  // names, subjects and bodies as the bytes stand
};
// The area's information block and its messages in number order.
int ShowArea(Session& session, Output& out, const Reporter& reporter,
             const AreaOptions& options);

struct HistoryOptions {
  std::optional<dos::DosDate> since;  // nights from this one on
  std::optional<std::string> user;    // only what was done to this user
  bool json = false;
};
// Each night of the journal VELTAR.JNL with its outcome and what it did.
int ShowHistory(dos::Dos& dos, Output& out, const Reporter& reporter,
                const HistoryOptions& options);

// The monitoring-plugin exit codes of `status`.
inline constexpr int kStatusOk = 0;        // all well
inline constexpr int kStatusWarning = 1;   // a night missed or unfinished
inline constexpr int kStatusCritical = 2;  // the last night failed
inline constexpr int kStatusUnknown = 3;   // the journal cannot be read
// The last night done, missed or unfinished nights, the last exit code and
// what became of tonight, from the end of the journal; a clock before the
// journal's last night, and the accounts overdue in USER.SL2.
int ShowStatus(dos::Dos& dos, Session& session, Output& out, bool json);

// Verifies USER.SL2, SUBBOARD.SL2 and every area they name; never writes.
// Damage is exit 1, leaked space only with `strict`.
int CheckBbs(Session& session, Output& out, const Reporter& reporter, bool json,
             bool strict);

}  // namespace veltar::tool
