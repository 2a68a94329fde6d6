#include "run/Notices.h"

#include <memory>
#include <string>

#include "msgbase/MessageBase.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"
#include "run/Calendar.h"
#include "run/Night.h"

namespace veltar::run {

namespace {

constexpr std::size_t kBodyLineLength = 76;
constexpr std::size_t kReadLineLength = 255;
constexpr std::size_t kReportNameLength = 45;
// The closing line of one space must still fit behind the text.
constexpr int kMaxTextLines = msgbase::kMaxMessageLines - 1;

void Check(dos::DosError error, std::string_view file) {
  if (error != dos::kOk) dos::RunErrorStopOnFile(error, std::string(file));
}

}  // namespace

// At most 399 text lines, so that the closing line fits.
std::unique_ptr<msgbase::MessageLines> ReadBody(Run& run,
                                                std::string_view path) {
  auto lines = std::make_unique<msgbase::MessageLines>();
  msgbase::ClearMessageLines(*lines);
  dos::TextReader reader(run.dos);
  Check(reader.Open(path), path);
  for (;;) {
    bool atEnd = false;
    Check(reader.AtEnd(&atEnd), path);
    if (atEnd || lines->lineCount >= kMaxTextLines) break;
    std::string line;
    Check(reader.ReadLine(kReadLineLength, &line), path);
    if (line.size() > kBodyLineLength) line.resize(kBodyLineLength);
    msgbase::AddMessageLine(*lines, line);
  }
  msgbase::AddMessageLine(*lines, " ");
  Check(reader.Close(), path);
  return lines;
}

bool OpenMailArea(Run& run) {
  if (run.messages.OpenMessageBase(
          kMailArea, msgbase::Hdr | msgbase::Msg | msgbase::Mbr)) {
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

// True when the message was posted.
bool Post(Run& run, std::string_view bodyFile, std::string_view to,
          std::string_view subject) {
  auto body = ReadBody(run, bodyFile);
  msgbase::MessageHeader header = NewHeader(run, to, subject);
  const bool posted = msgbase::PostMessage(run.messages, *body, header) != 0;
  if (posted) run.state.lastPosted = {header.msgNumber(), header.msgId()};
  msgbase::FreeMessageLines(body);
  run.messages.CloseMessageBase();
  return posted;
}

}  // namespace

bool SendExpiryNotice(Run& run, std::string_view userName,
                      std::string_view dateText) {
  if (!run.messages.OpenMessageBase(
          kMailArea, msgbase::Hdr | msgbase::Msg | msgbase::Mbr)) {
    dos::ConsoleLine(run.dos, "something is wrong!");
    run.messages.CloseMessageBase();
    // The report lists the users notified, so this one gets no line.
    return false;
  }
  ++run.state.noticeCount;
  std::string subject = "Your account expires on ";
  subject += dateText;
  // A notice the area refused (its locks held for good) was not sent.
  if (!Post(run, run.state.settings.noticeTextFile, userName, subject)) {
    return false;
  }
  AppendReportLine(run, userName, dateText);
  return true;
}

void AppendReportLine(Run& run, std::string_view userName,
                      std::string_view dateText) {
  auto& report = run.state.report;
  if (!report) {
    report = std::make_unique<dos::TextWriter>(run.dos);
    Check(report->Create(kReportFile), kReportFile);
    for (const std::string& heading : ReportHeading()) {
      Check(report->WriteLine(heading), kReportFile);
    }
  }
  Check(report->WriteLine(ReportLine(userName, dateText)), kReportFile);
}

void CloseReport(Run& run) {
  auto& report = run.state.report;
  if (report && report->isOpen()) Check(report->Close(), kReportFile);
}

bool MailReport(Run& run) {
  // Only a report made in this run goes out: notices tried but not posted
  // made none, and VELTAR.RPT may still hold an earlier run's. (Nor does the
  // 16-bit count, which wraps after 65535 notices, decide it.)
  if (!run.state.report) return false;
  if (!OpenMailArea(run)) return false;
  return Post(run, kReportFile, run.state.settings.sysopName,
              "Your expired user report ");
}

}  // namespace veltar::run
