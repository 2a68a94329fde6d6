#include "run/ExpiryScan.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "bbsdata/NameTree.h"
#include "run/Calendar.h"
#include "run/Decision.h"
#include "run/Notices.h"
#include "run/RunSettings.h"

namespace veltar::run {

namespace {

// The year byte holds year - 1900, so no later date can be stored.
constexpr std::int32_t kLastStorableYear = 1900 + 255;

std::string Part(const std::string& text, std::size_t from, std::size_t count) {
  return from < text.size() ? text.substr(from, count) : std::string{};
}

}  // namespace

void WalkUsers(Run& run, std::int32_t root) {
  RunState& state = run.state;
  bbsdata::WalkTree(run.records, run.users.file(), root, "user",
                    bbsdata::TreeWalkSteps{
                        .read =
                            [&](std::int32_t record) {
                              run.users.ReadUser(record, state.currentUser);
                            },
                        .buffer = [&]() -> bbsdata::ConstBytes {
                          return state.currentUser.bytes;
                        },
                        .visit =
                            [&](std::int32_t record) {
                              state.currentUserNumber = record;
                              CheckUser(run);
                            }});
}

void CheckUser(Run& run) {
  RunState& state = run.state;
  if (state.currentUser.nameRunsPastRecord()) {
    dos::ConsoleLine(
        run.dos,
        "Damaged user name in " + run.users.file().file.name + ": record " +
            std::to_string(state.currentUserNumber) + " gives length " +
            std::to_string(state.currentUser.bytes[bbsdata::kNameOffset]) +
            ", past the record's end; the name is cut there");
  }
  const PackedDate today = TodayPacked(run.dos);
  const PackedDate expires = state.currentUser.expirationDate();
  const UserDecision decision = DecideForUser(expires, today, state.settings);
  if (decision.notice) {
    SendExpiryNotice(
        run, state.currentUser.userName(),
        FormatPackedDate(expires, run.bbs.config().dateFormatFlag()));
  }
  if (decision.expire) ApplyExpiry(run);
}

void ApplyExpiry(Run& run) {
  RunState& state = run.state;
  const bbsdata::BbsConfig& config = run.bbs.config();
  const dos::DosDate date = run.dos.GetDate();
  const std::string todayText = std::to_string(date.month) + "/" +
                                std::to_string(date.day) + "/" +
                                std::to_string(date.year);
  // In 32 bits: a date beyond the 16-bit serial range must not wrap into
  // the past.
  std::int32_t serial =
      ParseDateToSerial(todayText) + config.expiryExtensionDays();
  const std::int32_t lastSerial = SerialFromDate(12, 31, kLastStorableYear);
  if (serial > lastSerial) {
    const std::string last = SerialToDateText(lastSerial);
    dos::ConsoleLine(run.dos, "New expiration date lies beyond " + last + "; " +
                                  last + " is stored");
    serial = lastSerial;
  }
  const std::string newText = SerialToDateText(serial);
  const std::int32_t month = ParseNumber(Part(newText, 0, 2));
  const std::int32_t day = ParseNumber(Part(newText, 3, 2));
  const std::int32_t yearByte =
      std::clamp(ParseNumber(Part(newText, 6, 4)) - 1900, 0, 255);
  const PackedDate stored{.year = static_cast<std::uint8_t>(yearByte),
                          .month = static_cast<std::uint8_t>(month),
                          .day = static_cast<std::uint8_t>(day)};

  dos::ConsoleLine(run.dos, Part(newText, 0, 2) + " is month");
  dos::ConsoleLine(run.dos, Part(newText, 3, 2) + "is day");
  dos::ConsoleLine(run.dos, "Experation date is " + newText + " or " +
                                std::to_string(month) + "-" +
                                std::to_string(day) + "-" +
                                std::to_string(yearByte));

  // The date is the profile's last three bytes: copy the profile first.
  const auto profile = config.expiryProfile();
  std::copy(profile.begin(), profile.end(),
            state.currentUser.securityProfile().begin());
  state.currentUser.setExpirationDate(stored);
  run.users.WriteUser(state.currentUserNumber, state.currentUser);
}

}  // namespace veltar::run
