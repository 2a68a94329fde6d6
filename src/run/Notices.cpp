#include "run/Notices.h"

#include <memory>
#include <string>

#include "dos/ErrorText.h"
#include "msgbase/MessageBase.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"
#include "run/Calendar.h"
#include "run/Night.h"

namespace veltar::run {

namespace {

constexpr std::size_t kBodyLineLength = 76;
constexpr std::size_t kReportNameLength = 45;
// The closing line of one space must still fit behind the text.
constexpr int kMaxTextLines = msgbase::kMaxMessageLines - 1;

void Check(dos::DosError error, std::string_view file) {
  if (error != dos::kOk) dos::RunErrorStopOnFile(error, std::string(file));
}

// The same for an operation of the report's writer, which keeps the
// system's reason for its error.
void CheckReport(dos::TextWriter& report, dos::DosError error) {
  if (error != dos::kOk) {
    dos::RunErrorStopOnFile(error, std::string(kReportNewFile),
                            report.reason());
  }
}

}  // namespace

// At most 399 text lines, so that the closing line fits.
dos::DosError TryReadBody(Run& run, std::string_view path,
                          msgbase::MessageLines& lines) {
  msgbase::ClearMessageLines(lines);
  dos::TextReader reader(run.dos);
  dos::DosError code = reader.Open(path);
  // A mark an editor put in front is no part of the first line.
  if (code == dos::kOk) reader.DropByteOrderMark();
  while (code == dos::kOk) {
    bool atEnd = false;
    code = reader.AtEnd(&atEnd);
    if (code != dos::kOk || atEnd || lines.lineCount >= kMaxTextLines) break;
    std::string line;
    code = reader.ReadLine(kReadLineLength, &line);
    if (code != dos::kOk) break;
    if (line.size() > kBodyLineLength) line.resize(kBodyLineLength);
    msgbase::AddMessageLine(lines, line);
  }
  if (!reader.isOpen()) return code;
  const dos::DosError closed = reader.Close();
  if (code != dos::kOk) return code;
  if (closed != dos::kOk) return closed;
  msgbase::AddMessageLine(lines, " ");
  return dos::kOk;
}

std::unique_ptr<msgbase::MessageLines> ReadBody(Run& run,
                                                std::string_view path) {
  auto lines = std::make_unique<msgbase::MessageLines>();
  Check(TryReadBody(run, path, *lines), path);
  return lines;
}

bool OpenMailArea(Run& run, bbsdata::OpenFailure* failure) {
  if (run.messages.OpenMessageBase(
          kMailArea, msgbase::Hdr | msgbase::Msg | msgbase::Mbr, failure)) {
    return true;
  }
  run.messages.CloseMessageBase();
  return false;
}

std::vector<std::string> ReportHeading() {
  return {
      "\\LB", "The Following users have been notified of pending Experation!",
      "\\wh", "User name" + std::string(31, ' ') + "Experation date", "\\LG"};
}

std::string ReportLine(std::string_view userName, std::string_view dateText) {
  std::string line(userName.substr(0, kReportNameLength));
  line += ' ';
  line += dateText;
  return line;
}

namespace {

msgbase::MessageHeader NewHeader(Run& run, std::string_view to,
                                 std::string_view subject) {
  msgbase::MessageHeader header;  // all zero
  header.setFromName(run.state.settings.sysopName);
  header.setToName(to);
  header.setSubject(subject);
  // A given date dates the message (and so its identifier); otherwise the
  // clock does, as it gives the time.
  const std::optional<dos::DosDate>& given = run.state.givenDate;
  // A night caught up by itself is dated as it is posted.
  const bool dated = given && (run.state.journal == nullptr ||
                               !run.state.journal->options().catchUpOn);
  header.setPostedDate(dated ? PackDate(*given) : TodayPacked(run.dos));
  header.setPostedTime(NowPacked(run.dos));
  return header;
}

// One line for a message that did not go in, naming whom it was for, the
// file and the reason; the night is then done in part.
void NotPosted(Run& run, std::string_view what, std::string_view to,
               const std::string& file, const std::string& reason) {
  ++run.state.notPosted;
  run.state.notPostedReason = file + ": " + reason;
  dos::Diagnostic(run.dos, dos::Severity::Error,
                  std::string(what) + " to " + std::string(to) +
                      " not posted: " + file + ": " + reason);
}

// The MAIL area's files, open; false, with a line, when they do not open.
bool OpenMailAreaFor(Run& run, std::string_view what, std::string_view to) {
  bbsdata::OpenFailure failure;
  if (OpenMailArea(run, &failure)) return true;
  NotPosted(run, what, to, failure.name,
            failure.reason + " (" + run.dos.DescribePath(failure.name) + ")");
  return false;
}

// Reads `bodyFile` and hands it to `deliver` in the open area, then closes
// the area; true when the message went in.
bool Deliver(Run& run, std::string_view what, std::string_view bodyFile,
             std::string_view to, const NoticeDelivery& deliver) {
  auto body = std::make_unique<msgbase::MessageLines>();
  // A text that went missing since the check before the walk: this message
  // is not posted, the others go on.
  if (const dos::DosError code = TryReadBody(run, bodyFile, *body)) {
    run.messages.CloseMessageBase();
    NotPosted(
        run, what, to, std::string(bodyFile),
        dos::DosErrorText(code) + " (" + run.dos.DescribePath(bodyFile) + ")");
    return false;
  }
  msgbase::PostRefusal refusal;
  const bool posted = deliver(*body, &refusal);
  msgbase::FreeMessageLines(body);
  run.messages.CloseMessageBase();
  if (!posted) NotPosted(run, what, to, refusal.file, refusal.reason);
  return posted;
}

// Posts what it is handed into the open area.
NoticeDelivery PostingTo(Run& run, std::string_view to,
                         std::string_view subject) {
  return [&run, to, subject](msgbase::MessageLines& body,
                             msgbase::PostRefusal* refusal) {
    msgbase::MessageHeader header = NewHeader(run, to, subject);
    // The journal records the post's plan from inside it, before its first
    // write, so that a post cut short can be mended by the next run.
    msgbase::PostObserver* observer = run.state.journal != nullptr
                                          ? run.state.journal->postObserver()
                                          : nullptr;
    const bool posted = msgbase::PostMessage(run.messages, body, header,
                                             refusal, observer) != 0;
    if (posted) run.state.lastPosted = {header.msgNumber(), header.msgId()};
    return posted;
  };
}

// True when the message was posted.
bool Post(Run& run, std::string_view what, std::string_view bodyFile,
          std::string_view to, std::string_view subject) {
  return Deliver(run, what, bodyFile, to, PostingTo(run, to, subject));
}

}  // namespace

NoticeOutcome TakeNoticePath(Run& run, std::string_view userName,
                             const NoticeDelivery& deliver) {
  if (!OpenMailAreaFor(run, "notice", userName)) {
    // The host's own line, which sysops' logs already look for.
    dos::ConsoleLine(run.dos, kNoMailAreaLine);
    return NoticeOutcome::kNoArea;
  }
  ++run.state.noticeCount;
  return Deliver(run, "notice", run.state.settings.noticeTextFile, userName,
                 deliver)
             ? NoticeOutcome::kDelivered
             : NoticeOutcome::kNotDelivered;
}

bool SendExpiryNotice(Run& run, std::string_view userName,
                      std::string_view dateText, NoticeOutcome* outcome) {
  std::string subject = "Your account expires on ";
  subject += dateText;
  // The report lists the users notified: a notice whose area did not open,
  // whose text did not read, or that the area refused (its locks held for
  // good) gets no line.
  const NoticeOutcome went =
      TakeNoticePath(run, userName, PostingTo(run, userName, subject));
  if (outcome != nullptr) *outcome = went;
  if (went != NoticeOutcome::kDelivered) return false;
  // Posted is posted, also when the report's line then fails to go in.
  ++run.state.noticesPosted;
  AppendReportLine(run, userName, dateText);
  return true;
}

void AppendReportLine(Run& run, std::string_view userName,
                      std::string_view dateText) {
  auto& report = run.state.report;
  if (!report) {
    report = std::make_unique<dos::TextWriter>(run.dos);
    // Written as a file of its own, which no link can lead elsewhere and
    // no reader sees half-written; what a run cut short left of one goes
    // first (a name nothing has is what is wanted, so "not found" is too).
    (void)run.dos.Remove(kReportNewFile);
    CheckReport(*report, report->CreateNew(kReportNewFile));
    for (const std::string& heading : ReportHeading()) {
      CheckReport(*report, report->WriteLine(heading));
    }
  }
  CheckReport(*report, report->WriteLine(ReportLine(userName, dateText)));
}

void CloseReport(Run& run) {
  auto& report = run.state.report;
  if (!report || !report->isOpen()) return;
  // On the disk whole before it takes the old report's place, and in its
  // place on the disk (Rename) before it is mailed.
  CheckReport(*report, report->Commit());
  CheckReport(*report, report->Close());
  if (const dos::DosError error = run.dos.Rename(kReportNewFile, kReportFile)) {
    dos::RunErrorStopOnFile(error, std::string(kReportFile),
                            run.dos.SystemReason());
  }
}

bool MailReport(Run& run) {
  // Only a report made in this run goes out: notices tried but not posted
  // made none, and VELTAR.RPT may still hold an earlier run's. (Nor does the
  // 16-bit count, which wraps after 65535 notices, decide it.)
  if (!run.state.report) return false;
  const std::string& sysop = run.state.settings.sysopName;
  if (!OpenMailAreaFor(run, "report mail", sysop)) return false;
  run.state.reportMailed =
      Post(run, "report mail", kReportFile, sysop, "Your expired user report ");
  return run.state.reportMailed;
}

}  // namespace veltar::run
