/*
 * Goes through the user file's name tree and acts on what the date decision says of each user it
 * reaches: a notice, an expiry, both or nothing. WalkUserTree has WalkTonight read a record into
 * run.state.currentUser, and CheckUser passes the work on to the run's actions. The user travels
 * in run.state rather than as an argument, so currentUser and currentUserNumber must belong
 * together when ApplyExpiry writes. The run's date has to be taken before the walk, since the
 * decisions and NewExpirationDate both count from it.
 */
#include "run/ExpiryScan.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "bbsdata/NameTree.h"
#include "run/Actions.h"
#include "run/Calendar.h"
#include "run/Decision.h"
#include "run/Notices.h"
#include "run/RunSettings.h"

namespace veltar::run {

namespace {

// The year byte holds year - 1900, so no later date can be stored.
constexpr std::int32_t kLastStorableYear = 1900 + 255;

std::string Part(const std::string& text, std::size_t from, std::size_t count) {
  // substr throws when it starts past the end, so a text that is too short gives an empty part
  // instead.
  return from < text.size() ? text.substr(from, count) : std::string{};
}

// MM/DD/YYYY, as the expiry lines write dates.
std::string DateText(const dos::DosDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%02u/%04u", unsigned{date.month},
                unsigned{date.day}, unsigned{date.year});
  return text;
}

}  // namespace

void TakeRunDate(Run& run) {
  RunState& state = run.state;
  state.today = DateOfRun(state.givenDate, run.dos);
  // A date out of range does not end the run here; StartNight then goes on without a journal.
  if (!state.today.inRange) {
    dos::Diagnostic(run.dos, dos::Severity::Warning,
                    "Today's date " + DateText(state.today.date) +
                        " lies outside " + std::to_string(kFirstRunYear) +
                        " to " + std::to_string(kLastRunYear) +
                        ": nobody is warned or expired");
  }
}

namespace {

// The rare turns of CheckUser, kept out of line so that the check made for
// every user stays a short call.
[[gnu::noinline]] void ReportNamePastRecord(Run& run) {
  const RunState& state = run.state;
  run.records.damage().Report(
      {.part = "user name in",
       .file = run.users.file().file.name,
       .record = state.currentUserNumber,
       .text = "record " + std::to_string(state.currentUserNumber) +
               " gives length " +
               std::to_string(state.currentUser.bytes[bbsdata::kNameOffset]) +
               ", past the record's end; the name is cut there"});
}

[[gnu::noinline]] void Act(Run& run, PackedDate expires,
                           const UserDecision& decision) {
  RunState& state = run.state;
  if (decision.notice) {
    // The notice comes before the expiry and gets the date copied from the record beforehand, not
    // the renewed one ApplyExpiry puts there.
    ActionsOf(run).Notice(
        run, state.currentUser.userName(),
        FormatPackedDate(expires, run.bbs.config().dateFormatFlag()), decision);
  }
  if (decision.expire) ActionsOf(run).Expire(run);
}

// Acts on run.state.currentUser as `decision` says.
void CheckUser(Run& run, const UserDecision& decision) {
  RunState& state = run.state;
  if (state.currentUser.nameRunsPastRecord()) ReportNamePastRecord(run);
  // Counts the accounts past their date that this run leaves as they are.
  if (decision.overdue && !decision.expire) ++state.overdueLeft;
  if (decision.notice || decision.expire) {
    state.currentOverdue = decision.overdue;
    Act(run, state.currentUser.expirationDate(), decision);
  }
}

}  // namespace

void WalkUsers(Run& run, std::int32_t root) {
  TakeRunDate(run);
  WalkUserTree(run, root);
}

void WalkUserTree(Run& run, std::int32_t root) {
  RunState& state = run.state;
  bool stopped = false;
  WalkTonight(
      run.records, run.users, root, state.today, &state.settings,
      state.currentUser,
      [&](std::int32_t record, const UserDecision& decision) {
        // Asked between two users, the stop ends the walk there.
        if (run.dos.StopRequests() > 0) {
          // This user is already read but not acted on, so ReportStop can name currentUser as the
          // first one not looked at; currentUserNumber still holds the user before.
          stopped = true;
          return false;
        }
        // Set before CheckUser, because ApplyExpiry writes the record back under this number.
        state.currentUserNumber = record;
        CheckUser(run, decision);
        ++state.usersChecked;
        return true;
      },
      state.overdueRule);
  if (stopped) {
    state.stoppedEarly = true;
  } else {
    // A stop request that comes after the last visit is not seen here, so the walk counts as
    // whole; Summarize gives the overdue count only then.
    state.walkedAll = true;
  }
}

// The extension counts from the run's date, not from the account's old one, so an account long
// overdue still gets all its days.
NewExpiration NewExpirationDate(Run& run) {
  const bbsdata::BbsConfig& config = run.bbs.config();
  const dos::DosDate& date = run.state.today.date;
  const std::string todayText = std::to_string(date.month) + "/" +
                                std::to_string(date.day) + "/" +
                                std::to_string(date.year);
  NewExpiration result;
  // In 32 bits: a date beyond the 16-bit serial range must not wrap into
  // the past.
  std::int32_t serial =
      ParseDateToSerial(todayText) + config.expiryExtensionDays();
  const std::int32_t lastSerial = SerialFromDate(12, 31, kLastStorableYear);
  // With 30 days added, 12/20/2155 would reach January 2156, which the year byte cannot hold;
  // 12/31/2155 is given instead.
  if (serial > lastSerial) {
    result.capped = true;
    serial = lastSerial;
  }
  result.text = SerialToDateText(serial);
  const std::int32_t month = ParseNumber(Part(result.text, 0, 2));
  const std::int32_t day = ParseNumber(Part(result.text, 3, 2));
  // 03/05/2031 is cut at fixed places into 3, 5 and 2031, and the year is stored as 131.
  const std::int32_t yearByte =
      std::clamp(ParseNumber(Part(result.text, 6, 4)) - 1900, 0, 255);
  result.stored = {.year = static_cast<std::uint8_t>(yearByte),
                   .month = static_cast<std::uint8_t>(month),
                   .day = static_cast<std::uint8_t>(day)};
  return result;
}

void ApplyExpiry(Run& run) {
  RunState& state = run.state;
  const NewExpiration renewed = NewExpirationDate(run);
  const std::string& newText = renewed.text;
  if (renewed.capped) {
    dos::Diagnostic(run.dos, dos::Severity::Warning,
                    "New expiration date lies beyond " + newText + "; " +
                        newText + " is stored");
  }
  const PackedDate& stored = renewed.stored;
  dos::ConsoleLine(run.dos, Part(newText, 0, 2) + " is month");
  dos::ConsoleLine(run.dos, Part(newText, 3, 2) + "is day");
  // The second form shows the stored bytes: 03/05/2031 is followed by 3-5-131.
  dos::ConsoleLine(run.dos, "Experation date is " + newText + " or " +
                                std::to_string(stored.month) + "-" +
                                std::to_string(stored.day) + "-" +
                                std::to_string(stored.year));

  // The date is the profile's last three bytes: copy the profile first.
  const auto profile = run.bbs.config().expiryProfile();
  std::copy(profile.begin(), profile.end(),
            state.currentUser.securityProfile().begin());
  state.currentUser.setExpirationDate(stored);
  // Profile and date go out in one write of the record, after both are set.
  run.users.WriteUser(state.currentUserNumber, state.currentUser);
}

}  // namespace veltar::run
