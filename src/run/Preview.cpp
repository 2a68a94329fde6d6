/*
 * Plays the night's actions through the run's own code against a scratch view, and records the
 * results as text lines and as a plan. Notice, Expire and Report each mute the view while the real
 * step runs, then describe its result once the muting has ended. Notice and Expire keep the counts
 * that Report prints in its closing line, so Report has to come after them.
 */
#include "run/Preview.h"

#include "dos/TextFile.h"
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

// The report as the run wrote it, line by line.
std::vector<std::string> ReportFileLines(dos::Dos& dos) {
  // A file that does not open gives an empty list, and an error while reading ends the list at the
  // lines read so far; neither stops the preview.
  std::vector<std::string> lines;
  dos::TextReader reader(dos);
  if (reader.Open(kReportFile) != dos::kOk) return lines;
  for (;;) {
    bool atEnd = true;
    std::string line;
    if (reader.AtEnd(&atEnd) != dos::kOk || atEnd) break;
    if (reader.ReadLine(kReadLineLength, &line) != dos::kOk) break;
    lines.push_back(std::move(line));
  }
  (void)reader.Close();  // only read
  return lines;
}

}  // namespace

// Only the text depends on lines_; the callers fill plan_ whether or not lines are wanted.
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
  NoticeResult result = NoticeResult::kDone;
  {
    // The run's own path, posting into the view: what would stop or lose
    // this notice in the run does so here, with the run's lines.
    const dos::ScratchDos::Muted muted(view_);
    result = SendNotice(run, name, dateText, decision);
  }
  // Stands outside the muted block, so that the lines added below are not muted with the run's own
  // output.
  switch (result) {
    case NoticeResult::kPosted:
      ++notices_;
      plan_.notices.push_back({name, expires, decision.daysLeft, true});
      Line(run, "Notice: " + ShowHostText(name) + about);
      break;
    case NoticeResult::kNoArea:
      // The host's line, which the muted notice wrote.
      Line(run, std::string(kNoMailAreaLine));
      // Kept in the plan's notices with a false last field but not counted in notices_, so the
      // closing total can be smaller than that list.
      plan_.notices.push_back({name, expires, decision.daysLeft, false});
      Line(run, "No notice: " + ShowHostText(name) + about +
                    " (the MAIL area does not open)");
      break;
    case NoticeResult::kNotSent:
      plan_.notSent.push_back({name, expires, decision.daysLeft, false});
      Line(run, "Not sent: " + ShowHostText(name) + about);
      break;
    case NoticeResult::kNotPosted:  // a line on standard error says why
    case NoticeResult::kDone:       // an earlier run of the night posted it
      break;
  }
}

// Name, both dates and the overdue flag are taken before the live step, so the "old -> new" line
// does not depend on what that step does to the current user.
void PreviewActions::Expire(Run& run) {
  PreviewPlan::Expiry expiry{
      run.state.currentUser.userName(),
      IsoPackedDate(run.state.currentUser.expirationDate()),
      IsoPackedDate(NewExpirationDate(run).stored), run.state.currentOverdue};
  {
    const dos::ScratchDos::Muted muted(view_);
    LiveActions::Expire(run);
  }
  ++expiries_;
  Line(run, "Expiry: " + ShowHostText(expiry.name) + ", " + expiry.expires +
                " -> " + expiry.renewed + (expiry.overdue ? " (overdue)" : ""));
  // Moved only now, because the line above still reads from expiry.
  plan_.expiries.push_back(std::move(expiry));
}

void PreviewActions::Report(Run& run) {
  ReportResult result = ReportResult::kNone;
  {
    const dos::ScratchDos::Muted muted(view_);
    result = SendReport(run);
  }
  // The report's lines go into the plan even when the mail failed or went out earlier; of these
  // results, only kMailed also prints them.
  if (result != ReportResult::kNone && result != ReportResult::kHeld) {
    plan_.sysop = run.state.settings.sysopName;
    plan_.reportLines = ReportFileLines(run.dos);
  }
  switch (result) {
    case ReportResult::kMailed:
      plan_.reportMailed = true;
      Line(run, "Report mail to " + ShowHostText(run.state.settings.sysopName) +
                    ":");
      // As VELTAR.RPT holds them: code page 437, controls in caret form.
      for (const std::string& line : plan_.reportLines) {
        Line(run, ShowHostText(line));
      }
      break;
    case ReportResult::kNotMailed:
      Line(run, "No report mail: it could not be posted");
      break;
    case ReportResult::kMailedBefore:
      plan_.reportMailed = true;
      Line(run, "Report mail to " + ShowHostText(run.state.settings.sysopName) +
                    ": mailed already by an earlier run of the night");
      break;
    case ReportResult::kNone:
    case ReportResult::kHeld:
      break;
  }
  // An empty user tree took no date.
  const RunDate today = run.state.today.date.year != 0
                            ? run.state.today
                            : DateOfRun(run.state.givenDate, run.dos);
  // Taken from the fallback above when no user was read, so the closing line has a date even then.
  plan_.date = IsoDate(today.date);
  // Set only at the end of Report, after the notices, expiries and report lines have been
  // gathered, so a preview stopped earlier does not reach it.
  plan_.complete = true;
  Line(run, "Dry run for " + plan_.date + ": " +
                Count(notices_, "notice", "notices") + ", " +
                Count(expiries_, "expiry", "expiries") +
                "; nothing was written");
}

}  // namespace veltar::run
