#include <cstdio>

#include "bbsdata/NameTree.h"
#include "run/Calendar.h"
#include "run/Decision.h"
#include "run/Json.h"
#include "run/RunSettings.h"
#include "tool/Commands.h"

namespace veltar::tool {

namespace {

const char* Tonight(const run::UserDecision& decision) {
  if (decision.notice && decision.expire) return "notice+expire";
  if (decision.notice) return "notice";
  if (decision.expire) return "expire";
  return "nothing";
}

}  // namespace

int ListUsers(Session& session, Output& out, std::ostream& err,
              const UsersOptions& options) {
  std::string why;
  if (!session.LoadConfig(&why)) {
    err << "veltar-bbs: " << why << "\n";
    return kUnreadable;
  }
  const bbsdata::OpenResult opened = session.users.OpenUserFile();
  if (!opened) {
    const std::string name = session.DataFile("USER.SL2");
    err << "veltar-bbs: " << name << ": " << session.WhyNotOpen(name, opened)
        << "\n";
    return kUnreadable;
  }
  // Without VELTAR.CFG tonight's run stops before the scan: nobody is due.
  run::RunSettings settings;
  const bool haveSettings = run::LoadRunSettings(session.dos, settings);
  if (!haveSettings) {
    err << "veltar-bbs: no VELTAR.CFG in the current folder: tonight's run "
           "would stop before the scan, so nothing is due\n";
  }
  // A clock outside the years a run takes as today makes the run warn and
  // expire nobody; its year byte would wrap and match other years' dates.
  const dos::DosDate date = session.dos.GetDate();
  const bool todayInRange = run::IsRunDate(date);
  const bbsdata::PackedDate today = run::PackDate(date);
  char todayText[16];
  std::snprintf(todayText, sizeof todayText, "%04u-%02u-%02u",
                unsigned{date.year}, unsigned{date.month}, unsigned{date.day});
  if (!todayInRange) {
    err << "veltar-bbs: today's date " << todayText << " lies outside "
        << run::kFirstRunYear << " to " << run::kLastRunYear
        << ": tonight's run warns and expires nobody\n";
  }

  run::JsonWriter json;
  if (options.json) {
    json.BeginObject();
    json.Member("today", std::string(todayText));
    json.Key("warningDays");
    if (haveSettings) {
      json.BeginArray();
      json.Number(settings.warningDays1);
      json.Number(settings.warningDays2);
      json.EndArray();
    } else {
      json.Null();
    }
    json.Key("users");
    json.BeginArray();
  } else {
    std::string head = std::string("Today is ") + todayText;
    if (haveSettings) {
      head += "; notices " + std::to_string(settings.warningDays1) + " and " +
              std::to_string(settings.warningDays2) + " days ahead";
    }
    out.Line(head + ".");
    out.Line("Record  " + Padded("Name", 26) + "Expires     Days  Tonight");
  }

  std::int64_t listed = 0, notices = 0, expiries = 0;
  bbsdata::UserRecord user;
  bbsdata::UserFile& users = session.users;
  bbsdata::WalkTree(
      session.records, users.file(), users.UserTreeRoot(), "user",
      bbsdata::TreeWalkSteps{
          .read = [&](std::int32_t record) { users.ReadUser(record, user); },
          .buffer = [&]() -> bbsdata::ConstBytes { return user.bytes; },
          .visit =
              [&](std::int32_t record) {
                // Outside the run's years nothing is due.
                run::UserDecision decision;
                if (todayInRange && haveSettings) {
                  decision = run::DecideForUser(user.expirationDate(), today,
                                                settings);
                } else if (todayInRange) {
                  decision =
                      run::DecideForUser(user.expirationDate(), today, {});
                  decision.notice = decision.expire = false;
                }
                if (options.dueDays &&
                    (!decision.hasDate || decision.daysLeft < 0 ||
                     decision.daysLeft > *options.dueDays)) {
                  return;
                }
                ++listed;
                notices += decision.notice ? 1 : 0;
                expiries += decision.expire ? 1 : 0;
                const std::string expires = CalendarDate(user.expirationDate());
                if (options.json) {
                  json.BeginObject();
                  json.Member("record", std::int64_t{record});
                  json.Member("name", user.userName());
                  json.Key("expires");
                  expires.empty() ? json.Null() : json.String(expires);
                  json.Key("daysLeft");
                  decision.hasDate ? json.Number(decision.daysLeft)
                                   : json.Null();
                  json.Member("tonight", Tonight(decision));
                  json.EndObject();
                  out.Write(json.Take());
                  return;
                }
                std::string line =
                    RightAligned(record, 6) + "  " +
                    Padded(user.userName(), 25) + " " +
                    Padded(expires.empty() ? "none" : expires, 10) + "  " +
                    (decision.hasDate ? RightAligned(decision.daysLeft, 4)
                                      : std::string("   -")) +
                    "  " + Tonight(decision);
                out.Line(line);
              }});

  if (options.json) {
    json.EndArray();
    json.EndObject();
    out.Write(json.Take());
  } else {
    out.Line(std::to_string(listed) + (listed == 1 ? " user" : " users") +
             "; tonight " + std::to_string(notices) +
             (notices == 1 ? " notice" : " notices") + " and " +
             std::to_string(expiries) +
             (expiries == 1 ? " expiry." : " expiries."));
  }
  return 0;
}

}  // namespace veltar::tool
