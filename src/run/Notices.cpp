#include "run/Notices.h"

#include <algorithm>
#include <memory>
#include <string>

#include "dos/ErrorText.h"
#include "msgbase/MessageBase.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"
#include "run/Calendar.h"
#include "run/Night.h"
#include "text/CodePage437.h"

namespace veltar::run {

using text::CaretControls;
using text::ShowHostText;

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

dos::DosError ReadBodyText(dos::Dos& dos, std::string_view path,
                           BodyText* text) {
  *text = {};
  dos::TextReader reader(dos);
  dos::DosError code = reader.Open(path);
  // A mark an editor put in front is no part of the first line.
  if (code == dos::kOk) reader.DropByteOrderMark();
  while (code == dos::kOk) {
    bool atEnd = false;
    code = reader.AtEnd(&atEnd);
    if (code != dos::kOk || atEnd ||
        static_cast<int>(text->lines.size()) >= kMaxTextLines) {
      break;
    }
    std::string line;
    bool runsOn = false;
    code = reader.ReadLineWithin(kReadLineLength, kLongestTextLine, &line,
                                 &runsOn);
    if (code != dos::kOk) break;
    if (runsOn) {
      // The host would read on to the line's end, however far; what it
      // mailed after it is not known without doing the same.
      text->runawayLine = static_cast<int>(text->lines.size()) + 1;
      break;
    }
    if (line.size() > kBodyLineLength) line.resize(kBodyLineLength);
    text->lines.push_back(std::move(line));
  }
  if (!reader.isOpen()) return code;
  const dos::DosError closed = reader.Close();
  return code != dos::kOk ? code : closed;
}

void FillBody(const BodyText& text, msgbase::MessageLines& lines) {
  msgbase::ClearMessageLines(lines);
  for (const std::string& line : text.lines)
    msgbase::AddMessageLine(lines, line);
  msgbase::AddMessageLine(lines, " ");
}

const BodyText* NoticeText(Run& run, dos::DosError* error) {
  *error = dos::kOk;
  std::optional<BodyText>& kept = run.state.noticeText;
  if (kept) return &*kept;
  BodyText text;
  *error = ReadBodyText(run.dos, run.state.settings.noticeTextFile, &text);
  if (*error != dos::kOk) return nullptr;
  kept = std::move(text);
  return &*kept;
}

dos::DosError TryReadBody(Run& run, std::string_view path,
                          msgbase::MessageLines& lines) {
  BodyText text;
  const dos::DosError code = ReadBodyText(run.dos, path, &text);
  msgbase::ClearMessageLines(lines);
  if (code == dos::kOk) FillBody(text, lines);
  return code;
}

std::unique_ptr<msgbase::MessageLines> ReadBody(Run& run,
                                                std::string_view path) {
  auto lines = std::make_unique<msgbase::MessageLines>();
  Check(TryReadBody(run, path, *lines), path);
  return lines;
}

dos::Status OpenMailArea(Run& run) {
  RunState& state = run.state;
  if (!state.mailRefused.ok()) return state.mailRefused;
  dos::Status opened = run.messages.OpenMessageBase(
      kMailArea, msgbase::Hdr | msgbase::Msg | msgbase::Mbr);
  if (opened) return opened;
  run.messages.CloseMessageBase();
  if (opened.lockRefused()) state.mailRefused = opened;
  return opened;
}

std::vector<std::string> ReportHeading() {
  return {
      "\\LB", "The Following users have been notified of pending Experation!",
      "\\wh", "User name" + std::string(31, ' ') + "Experation date", "\\LG"};
}

std::string ReportLine(std::string_view userName, std::string_view dateText) {
  std::string line = CaretControls(userName.substr(0, kReportNameLength));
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
// file and the reason (and `more`, where the file leads, after it); the
// night is then done in part, and its closing note counts the message under
// that file and reason.
void NotPosted(Run& run, std::string_view what, std::string_view to,
               const dos::Status& why, const std::string& more = "") {
  RunState& state = run.state;
  ++state.notPosted;
  const std::string cause = why.Line();
  state.notPostedReason = cause + more;
  auto counted =
      std::find_if(state.notPostedCauses.begin(), state.notPostedCauses.end(),
                   [&](const auto& known) { return known.first == cause; });
  if (counted == state.notPostedCauses.end()) {
    state.notPostedCauses.emplace_back(cause, 1);
  } else {
    ++counted->second;
  }
  dos::Diagnostic(run.dos, dos::Severity::Error,
                  std::string(what) + " to " + ShowHostText(to) +
                      " not posted: " + cause + more);
}

// After a lock of MAIL was refused for good, nothing more goes into MAIL
// tonight: each further message would wait as long again for a node that
// holds the lock still. True, with the message named as not posted, when
// that is so.
bool MailRefusedTonight(Run& run, std::string_view what, std::string_view to) {
  if (run.state.mailRefused.ok()) return false;
  NotPosted(run, what, to, run.state.mailRefused,
            " earlier tonight; nothing more goes into MAIL tonight, the next "
            "run posts it");
  return true;
}

// The MAIL area's files, open; false, with a line, when they do not open.
bool OpenMailAreaFor(Run& run, std::string_view what, std::string_view to) {
  const dos::Status opened = OpenMailArea(run);
  if (opened) return true;
  NotPosted(run, what, to, opened,
            " (" + run.dos.DescribePath(opened.file()) + ")");
  return false;
}

// Hands `body` to `deliver` in the open area, then closes the area; true
// when the message went in.
bool Deliver(Run& run, std::string_view what, msgbase::MessageLines& body,
             std::string_view to, const NoticeDelivery& deliver) {
  const dos::Status delivered = deliver(body);
  run.messages.CloseMessageBase();
  if (!delivered) {
    NotPosted(run, what, to, delivered);
    if (delivered.lockRefused()) run.state.mailRefused = delivered;
  }
  return delivered.ok();
}

// Posts what it is handed into the open area.
NoticeDelivery PostingTo(Run& run, std::string_view to,
                         std::string_view subject) {
  return [&run, to, subject](msgbase::MessageLines& body) -> dos::Status {
    msgbase::MessageHeader header = NewHeader(run, to, subject);
    // The journal records the post's plan from inside it, before its first
    // write, so that a post cut short can be mended by the next run.
    msgbase::PostObserver* observer = run.state.journal != nullptr
                                          ? run.state.journal->postObserver()
                                          : nullptr;
    dos::Status refusal;
    if (msgbase::PostMessage(run.messages, body, header, &refusal, observer) ==
        0) {
      return refusal;
    }
    run.state.lastPosted = {header.msgNumber(), header.msgId()};
    return {};
  };
}

}  // namespace

NoticeOutcome TakeNoticePath(Run& run, std::string_view userName,
                             const NoticeDelivery& deliver) {
  if (MailRefusedTonight(run, "notice", userName)) {
    return NoticeOutcome::kNotDelivered;
  }
  if (!OpenMailAreaFor(run, "notice", userName)) {
    // The host's own line, which sysops' logs already look for.
    dos::ConsoleLine(run.dos, kNoMailAreaLine);
    return NoticeOutcome::kNoArea;
  }
  ++run.state.noticeCount;
  // The night's text, read once; one that could not be read loses this
  // notice, and the others go on.
  dos::DosError error = dos::kOk;
  const BodyText* text = NoticeText(run, &error);
  if (text == nullptr) {
    run.messages.CloseMessageBase();
    const std::string& file = run.state.settings.noticeTextFile;
    NotPosted(run, "notice", userName, dos::Status::Failed(file, error),
              " (" + run.dos.DescribePath(file) + ")");
    return NoticeOutcome::kNotDelivered;
  }
  auto body = std::make_unique<msgbase::MessageLines>();
  FillBody(*text, *body);
  return Deliver(run, "notice", *body, userName, deliver)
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
    if (const dos::DosError removed = run.dos.Remove(kReportNewFile);
        removed != dos::kOk && removed != dos::kFileNotFound) {
      dos::RunErrorStopOnFile(removed, std::string(kReportNewFile),
                              run.dos.SystemReason());
    }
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
  if (MailRefusedTonight(run, "report mail", sysop)) return false;
  if (!OpenMailAreaFor(run, "report mail", sysop)) return false;
  auto body = std::make_unique<msgbase::MessageLines>();
  // A report that went missing since it was written: it is not mailed.
  if (const dos::DosError code = TryReadBody(run, kReportFile, *body)) {
    run.messages.CloseMessageBase();
    NotPosted(run, "report mail", sysop,
              dos::Status::Failed(std::string(kReportFile), code),
              " (" + run.dos.DescribePath(kReportFile) + ")");
    return false;
  }
  run.state.reportMailed =
      Deliver(run, "report mail", *body, sysop,
              PostingTo(run, sysop, "Your expired user report "));
  return run.state.reportMailed;
}

}  // namespace veltar::run
