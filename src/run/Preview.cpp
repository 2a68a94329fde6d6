#include "run/Preview.h"

#include "msgbase/MessageBase.h"
#include "run/Calendar.h"
#include "run/Decision.h"
#include "run/ExpiryScan.h"
#include "run/Notices.h"
#include "text/CodePage437.h"

namespace veltar::run {

using text::ShowHostText;

namespace {

std::string Count(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

void PreviewActions::Line(Run& run, const std::string& text) const {
  if (lines_) AddedLine(run, text);
}

void PreviewActions::Notice(Run& run, const std::string& name,
                            const std::string& dateText,
                            const UserDecision& decision) {
  const std::string expires =
      IsoPackedDate(run.state.currentUser.expirationDate());
  const std::string about =
      ", expires " + expires + ", " + DaysLeft(decision.daysLeft);
  // The run's own path, with nothing posted: what would stop or lose this
  // notice in the run does so here, with the run's lines.
  const NoticeOutcome outcome = TakeNoticePath(
      run, name,
      [](msgbase::MessageLines&, msgbase::PostRefusal*) { return true; });
  if (outcome == NoticeOutcome::kNoArea) {
    plan_.notices.push_back({name, expires, decision.daysLeft, false});
    Line(run, "No notice: " + ShowHostText(name) + about +
                  " (the MAIL area does not open)");
    return;
  }
  if (outcome != NoticeOutcome::kDelivered) return;
  ++notices_;
  plan_.notices.push_back({name, expires, decision.daysLeft, true});
  reportLines_.push_back(ReportLine(name, dateText));
  Line(run, "Notice: " + ShowHostText(name) + about);
}

void PreviewActions::Expire(Run& run) {
  ++expiries_;
  const NewExpiration renewed = NewExpirationDate(run);
  PreviewPlan::Expiry expiry{
      run.state.currentUser.userName(),
      IsoPackedDate(run.state.currentUser.expirationDate()),
      IsoPackedDate(renewed.stored)};
  Line(run, "Expiry: " + ShowHostText(expiry.name) + ", " + expiry.expires +
                " -> " + expiry.renewed);
  plan_.expiries.push_back(std::move(expiry));
}

void PreviewActions::Report(Run& run) {
  if (!reportLines_.empty()) {
    plan_.sysop = run.state.settings.sysopName;
    for (const std::string& line : ReportHeading()) {
      plan_.reportLines.push_back(line);
    }
    for (const std::string& line : reportLines_) {
      plan_.reportLines.push_back(line);
    }
    if (!OpenMailArea(run)) {
      Line(run, "No report mail: the MAIL area does not open");
    } else {
      run.messages.CloseMessageBase();
      plan_.reportMailed = true;
      Line(run, "Report mail to " + ShowHostText(run.state.settings.sysopName) +
                    ":");
      // As VELTAR.RPT holds them: code page 437, controls in caret form.
      for (const std::string& line : plan_.reportLines) {
        Line(run, ShowHostText(line));
      }
    }
  }
  // An empty user tree took no date.
  const RunDate today = run.state.today.date.year != 0
                            ? run.state.today
                            : DateOfRun(run.state.givenDate, run.dos);
  plan_.date = IsoDate(today.date);
  plan_.complete = true;
  Line(run, "Dry run for " + plan_.date + ": " +
                Count(notices_, "notice", "notices") + ", " +
                Count(expiries_, "expiry", "expiries") +
                "; nothing was written");
}

}  // namespace veltar::run
