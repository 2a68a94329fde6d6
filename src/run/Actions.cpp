#include "run/Actions.h"

#include "run/Calendar.h"
#include "run/ExpiryScan.h"
#include "run/Night.h"
#include "run/Notices.h"
#include "text/CodePage437.h"

namespace veltar::run {

using text::ShowHostText;

std::string DaysLeft(std::int32_t days) {
  return days == 1 ? "1 day left" : std::to_string(days) + " days left";
}

NoticeResult LiveActions::SendNotice(Run& run, const std::string& name,
                                     const std::string& dateText,
                                     const UserDecision& decision) {
  NightJournal* journal = run.state.journal;
  if (journal != nullptr) {
    switch (journal->BeforeNotice(run, name, dateText, decision)) {
      case NoticeStep::kPost:
        break;
      case NoticeStep::kDone:
        return NoticeResult::kDone;
      case NoticeStep::kNotSent:
        return NoticeResult::kNotSent;
    }
  }
  NoticeOutcome outcome = NoticeOutcome::kNotDelivered;
  const bool posted = SendExpiryNotice(run, name, dateText, &outcome);
  if (journal != nullptr)
    journal->AfterNotice(run, name, dateText, decision, posted);
  if (run.state.verbose) {
    const std::string about =
        ": account expires " +
        IsoPackedDate(run.state.currentUser.expirationDate()) + " (" +
        DaysLeft(decision.daysLeft) + ")";
    // Posting's "Saving" and its dots end no line.
    if (posted) run.dos.ConsoleWrite("\n");
    AddedLine(run, posted ? "Notice posted to " + ShowHostText(name) + about
                          : "Notice to " + ShowHostText(name) + " not posted" +
                                about);
  }
  if (posted) return NoticeResult::kPosted;
  return outcome == NoticeOutcome::kNoArea ? NoticeResult::kNoArea
                                           : NoticeResult::kNotPosted;
}

void LiveActions::Expire(Run& run) {
  // Not into a USER.SL2 a restore has put a new file in the place of.
  run.records.StopIfReplaced();
  const bbsdata::PackedDate old = run.state.currentUser.expirationDate();
  if (NightJournal* journal = run.state.journal) {
    const NewExpiration renewed = NewExpirationDate(run);
    journal->BeforeExpiry(run, IsoPackedDate(old),
                          IsoPackedDate(renewed.stored));
  }
  ApplyExpiry(run);
  ++run.state.expiries;
  // On the disk before any later journal line can call the night done: a
  // power loss must not keep a recorded expiry from USER.SL2 for good.
  if (run.state.journal != nullptr) run.records.CommitFile(run.users.file());
  if (!run.state.verbose) return;
  AddedLine(run,
            "Account of " + ShowHostText(run.state.currentUser.userName()) +
                " expired: " + IsoPackedDate(old) + ", new expiration date " +
                IsoPackedDate(run.state.currentUser.expirationDate()));
}

ReportResult LiveActions::SendReport(Run& run) {
  CloseReport(run);
  if (!run.state.report) return ReportResult::kNone;
  // Asked twice to stop, the run posts nothing more; VELTAR.RPT still
  // lists who was warned (and the journal resumes the night later).
  if (dos::StopIsUrgent(run.dos)) return ReportResult::kHeld;
  NightJournal* journal = run.state.journal;
  if (journal == nullptr) {
    return MailReport(run) ? ReportResult::kMailed : ReportResult::kNotMailed;
  }
  if (!journal->BeforeReport(run)) {
    return journal->reportMailedBefore() ? ReportResult::kMailedBefore
                                         : ReportResult::kNone;
  }
  const bool mailed = MailReport(run);
  journal->AfterReport(run, mailed);
  return mailed ? ReportResult::kMailed : ReportResult::kNotMailed;
}

RunActions& ActionsOf(Run& run) {
  static LiveActions live;
  return run.state.actions != nullptr ? *run.state.actions : live;
}

}  // namespace veltar::run
