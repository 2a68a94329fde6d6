#include "run/Preview.h"

#include "msgbase/MessageBase.h"
#include "run/Calendar.h"
#include "run/Decision.h"
#include "run/ExpiryScan.h"
#include "run/Notices.h"

namespace veltar::run {

namespace {

std::string Count(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

void PreviewActions::Notice(Run& run, const std::string& name,
                            const std::string& dateText,
                            const UserDecision& decision) {
  const std::string about =
      ", expires " + IsoPackedDate(run.state.currentUser.expirationDate()) +
      ", " + DaysLeft(decision.daysLeft);
  // The run's own path, with nothing posted: what would stop or lose this
  // notice in the run does so here, with the run's lines.
  const NoticeOutcome outcome = TakeNoticePath(
      run, name,
      [](msgbase::MessageLines&, msgbase::PostRefusal*) { return true; });
  if (outcome == NoticeOutcome::kNoArea) {
    dos::ConsoleLine(run.dos, "No notice: " + name + about +
                                  " (the MAIL area does not open)");
    return;
  }
  if (outcome != NoticeOutcome::kDelivered) return;
  ++notices_;
  reportLines_.push_back(ReportLine(name, dateText));
  dos::ConsoleLine(run.dos, "Notice: " + name + about);
}

void PreviewActions::Expire(Run& run) {
  ++expiries_;
  const NewExpiration renewed = NewExpirationDate(run);
  dos::ConsoleLine(run.dos,
                   "Expiry: " + run.state.currentUser.userName() + ", " +
                       IsoPackedDate(run.state.currentUser.expirationDate()) +
                       " -> " + IsoPackedDate(renewed.stored));
}

void PreviewActions::Report(Run& run) {
  if (!reportLines_.empty()) {
    if (!OpenMailArea(run)) {
      dos::ConsoleLine(run.dos, "No report mail: the MAIL area does not open");
    } else {
      run.messages.CloseMessageBase();
      dos::ConsoleLine(run.dos,
                       "Report mail to " + run.state.settings.sysopName + ":");
      for (const std::string& line : ReportHeading()) {
        dos::ConsoleLine(run.dos, line);
      }
      for (const std::string& line : reportLines_) {
        dos::ConsoleLine(run.dos, line);
      }
    }
  }
  // An empty user tree took no date.
  const RunDate today = run.state.today.date.year != 0
                            ? run.state.today
                            : DateOfRun(run.state.givenDate, run.dos);
  dos::ConsoleLine(run.dos, "Dry run for " + IsoDate(today.date) + ": " +
                                Count(notices_, "notice", "notices") + ", " +
                                Count(expiries_, "expiry", "expiries") +
                                "; nothing was written");
}

}  // namespace veltar::run
