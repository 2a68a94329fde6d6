#include <optional>

#include "run/Calendar.h"
#include "run/Decision.h"
#include "run/ExpiryScan.h"
#include "run/Notices.h"
#include "run/RunSettings.h"
#include "text/CodePage437.h"
#include "text/Json.h"
#include "tool/Commands.h"
#include "tool/RunWatch.h"

namespace veltar::tool {

using text::HostJsonMember;

namespace {

// What the whole listing depends on, read as tonight's run reads it.
struct Night {
  run::RunDate today;
  // Empty without VELTAR.CFG.
  std::optional<run::RunSettings> settings;
  run::DataPlaces places;
};

struct Tally {
  std::int64_t listed = 0;
  std::int64_t notices = 0;
  std::int64_t expiries = 0;
  std::int64_t overdue = 0;  // of all users, listed or not
};

// Printing: one user at a time, so that a long listing is never held whole.
class UsersPrinter {
 public:
  virtual ~UsersPrinter() = default;
  virtual void Head(const Night& night) = 0;
  // `user` is the walk's own record buffer, filled anew as the walk goes on, so an implementation
  // must use it during the call and not keep the reference.
  virtual void Row(std::int32_t record, const bbsdata::UserRecord& user,
                   const run::UserDecision& decision) = 0;
  virtual void Tail(const Tally& tally) = 0;
};

// Both flags are tested first, or a user with a notice and an expiry would show only the notice.
// The words are also the values of "tonight" in the JSON, so changing one changes that output.
const char* Tonight(const run::UserDecision& decision) {
  if (decision.notice && decision.expire) return "notice+expire";
  if (decision.notice) return "notice";
  if (decision.expire) return "expire";
  return "nothing";
}

class TextUsers : public UsersPrinter {
 public:
  TextUsers(Output& out, const HostText& shown) : out_(out), shown_(shown) {}

  void Head(const Night& night) override {
    std::string head = "Today is " + run::IsoDate(night.today.date);
    if (night.settings) {
      head += "; notices " + std::to_string(night.settings->warningDays1) +
              " and " + std::to_string(night.settings->warningDays2) +
              " days ahead";
    }
    out_.Line(head + ".");
    PrintDataPlaces(out_, shown_, night.places);
    out_.Line("Record  " + Padded("Name", 26) + "Expires     Days  Tonight");
  }

  void Row(std::int32_t record, const bbsdata::UserRecord& user,
           const run::UserDecision& decision) override {
    const std::string expires = CalendarDate(user.expirationDate());
    // The name is padded before it is converted, while one byte is still one character; in UTF-8 a
    // character such as an umlaut takes two bytes and would throw the column off.
    out_.Line(RightAligned(record, 6) + "  " +
              shown_(Padded(user.userName(), 25)) + " " +
              Padded(expires.empty() ? "none" : expires, 10) + "  " +
              (decision.hasDate ? RightAligned(decision.daysLeft, 4)
                                : std::string("   -")) +
              "  " + Tonight(decision));
  }

  void Tail(const Tally& tally) override {
    out_.Line(std::to_string(tally.listed) +
              (tally.listed == 1 ? " user" : " users") + "; tonight " +
              std::to_string(tally.notices) +
              (tally.notices == 1 ? " notice" : " notices") + " and " +
              std::to_string(tally.expiries) +
              (tally.expiries == 1 ? " expiry." : " expiries."));
  }

 private:
  Output& out_;
  // Only a reference, so the HostText must outlive the printer.
  const HostText& shown_;
};

class JsonUsers : public UsersPrinter {
 public:
  explicit JsonUsers(Output& out) : out_(out) {}

  void Head(const Night& night) override {
    json_.BeginObject();
    json_.Member("version", kJsonVersion);
    DataPlacesJson(json_, night.places);
    json_.Member("today", run::IsoDate(night.today.date));
    json_.Key("warningDays");
    if (night.settings) {
      json_.BeginArray();
      json_.Number(night.settings->warningDays1);
      json_.Number(night.settings->warningDays2);
      json_.EndArray();
    } else {
      // Null tells a reader that there is no VELTAR.CFG; the key itself is present in either case.
      json_.Null();
    }
    json_.Key("users");
    json_.BeginArray();
  }

  void Row(std::int32_t record, const bbsdata::UserRecord& user,
           const run::UserDecision& decision) override {
    const std::string expires = CalendarDate(user.expirationDate());
    json_.BeginObject();
    json_.Member("record", std::int64_t{record});
    HostJsonMember(json_, "name", user.userName());
    json_.Key("expires");
    expires.empty() ? json_.Null() : json_.String(expires);
    json_.Key("daysLeft");
    decision.hasDate ? json_.Number(decision.daysLeft) : json_.Null();
    json_.Member("tonight", Tonight(decision));
    json_.Member("overdue", decision.overdue);
    json_.EndObject();
    out_.Write(json_.Take());
  }

  void Tail(const Tally& tally) override {
    json_.EndArray();
    json_.Member("overdue", tally.overdue);
    json_.EndObject();
    out_.Write(json_.Take());
  }

 private:
  Output& out_;
  text::JsonWriter json_;
};

// The configuration and the user file, once no run is at work; the exit
// code when the listing cannot go on.
std::optional<int> OpenUsers(Session& session, const Reporter& reporter) {
  if (const dos::Status loaded = session.LoadConfig(); !loaded) {
    reporter.Say(dos::Severity::Error, loaded.Line(session.dos));
    return kUnreadableExit;
  }
  // With one node, a night's run at work is waited for: its listing would
  // show the night half done.
  if (RunWatch watch(session, reporter); !watch.WaitWhileARunWorks()) {
    return kPartialExit;
  }
  const dos::Status opened = session.users.OpenUserFile();
  if (!opened) {
    reporter.Say(dos::Severity::Error, opened.Line(session.dos));
    return kUnreadableExit;
  }
  return std::nullopt;
}

// Tonight as its run would see it: the places, the settings, the date.
Night TonightOf(Session& session, const Reporter& reporter,
                const UsersOptions& options) {
  Night night;
  // No area directory: tonight's run finds no MAIL either, which the
  // listing's places say.
  (void)session.subboards.LoadSubboards();
  night.places = run::FindDataPlaces(
      session.dos, session.bbs, session.subboards.FindSubboard(run::kMailArea));
  // Without VELTAR.CFG tonight's run stops before the scan: nobody is due.
  if (run::RunSettings settings; run::LoadRunSettings(session.dos, settings)) {
    night.settings = settings;
  } else {
    reporter.Say(dos::Severity::Error,
                 "no VELTAR.CFG in the current folder: tonight's run would "
                 "stop before the scan, so nothing is due");
  }
  // Tonight's run takes the clock's date; --date names the night as
  // veltar --date does.
  night.today = run::DateOfRun(options.date, session.dos);
  if (!night.today.inRange) {
    reporter.Say(dos::Severity::Error,
                 "today's date " + run::IsoDate(night.today.date) +
                     " lies outside " + std::to_string(run::kFirstRunYear) +
                     " to " + std::to_string(run::kLastRunYear) +
                     ": tonight's run warns and expires nobody");
  }
  return night;
}

// The users in the run's order, those the options pick handed to
// `printer`; every overdue one counted.
Tally ListTonight(Session& session, const UsersOptions& options,
                  const Night& night, UsersPrinter& printer) {
  Tally tally;
  bbsdata::UserRecord user;
  const run::RunSettings* settings =
      night.settings ? &*night.settings : nullptr;
  run::WalkTonight(
      session.records, session.users, session.users.UserTreeRoot(), night.today,
      settings, user,
      [&](std::int32_t record, const run::UserDecision& decision) {
        if (decision.overdue) ++tally.overdue;
        if (options.dueDays && (!decision.hasDate || decision.daysLeft < 0 ||
                                decision.daysLeft > *options.dueDays)) {
          return;
        }
        if (options.overdue && !decision.overdue) return;
        ++tally.listed;
        tally.notices += decision.notice ? 1 : 0;
        tally.expiries += decision.expire ? 1 : 0;
        printer.Row(record, user, decision);
      });
  return tally;
}

// Reading: what tonight's run opens and decides, user by user in the run's
// order, handed to `printer`. Returns the exit code.
int ReadUsers(Session& session, const Reporter& reporter,
              const UsersOptions& options, UsersPrinter& printer) {
  if (const std::optional<int> stopped = OpenUsers(session, reporter)) {
    return *stopped;
  }
  const Night night = TonightOf(session, reporter, options);
  printer.Head(night);
  const Tally tally = ListTonight(session, options, night, printer);
  printer.Tail(tally);
  // Past their date, they stay so: the host acts only on the day itself.
  if (tally.overdue > 0 && !options.overdue) {
    reporter.Say(dos::Severity::Warning,
                 std::to_string(tally.overdue) +
                     (tally.overdue == 1 ? " account is" : " accounts are") +
                     " overdue (the expiration date passed with no run on "
                     "that day): veltar-bbs users --overdue lists them, "
                     "veltar --expire-overdue expires them");
  }
  return 0;
}

}  // namespace

dos::Status CountOverdue(Session& session, const dos::DosDate& today,
                         std::int64_t* overdue) {
  if (dos::Status loaded = session.LoadConfig(); !loaded) return loaded;
  if (dos::Status opened = session.users.OpenUserFile(); !opened) {
    return opened;
  }
  const run::RunDate night = run::DateOfRun(today, session.dos);
  *overdue = 0;
  bbsdata::UserRecord user;
  run::WalkTonight(session.records, session.users, session.users.UserTreeRoot(),
                   night, nullptr, user,
                   [&](std::int32_t, const run::UserDecision& decision) {
                     if (decision.overdue) ++*overdue;
                   });
  session.users.CloseUserFile();
  return {};
}

int ListUsers(Session& session, Output& out, const Reporter& reporter,
              const UsersOptions& options) {
  const HostText shown(session.dos, options.raw);
  TextUsers text(out, shown);
  JsonUsers json(out);
  return ReadUsers(session, reporter, options,
                   options.json ? static_cast<UsersPrinter&>(json) : text);
}

}  // namespace veltar::tool
