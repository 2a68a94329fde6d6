#include "run/Notices.h"

#include <memory>
#include <string>

#include "msgbase/MessageBase.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"
#include "run/Calendar.h"

namespace veltar::run {

namespace {

constexpr std::string_view kMailArea = "MAIL";
constexpr std::string_view kReportFile = "VELTAR.RPT";
constexpr std::size_t kBodyLineLength = 76;
constexpr std::size_t kReadLineLength = 255;
constexpr std::size_t kReportNameLength = 45;
// The closing line of one space must still fit behind the text.
constexpr int kMaxTextLines = msgbase::kMaxMessageLines - 1;

void Check(dos::DosError error) {
  if (error != dos::kOk) dos::RunErrorStop(error);
}

// A text file as a message body: lines cut to 76 characters, at most 399 of
// them, and a closing line of one space. Any failure is the run-error stop.
std::unique_ptr<msgbase::MessageLines> ReadBody(Run& run,
                                                std::string_view path) {
  auto lines = std::make_unique<msgbase::MessageLines>();
  msgbase::ClearMessageLines(*lines);
  dos::TextReader reader(run.dos);
  Check(reader.Open(path));
  for (;;) {
    bool atEnd = false;
    Check(reader.AtEnd(&atEnd));
    if (atEnd || lines->lineCount >= kMaxTextLines) break;
    std::string line;
    Check(reader.ReadLine(kReadLineLength, &line));
    if (line.size() > kBodyLineLength) line.resize(kBodyLineLength);
    msgbase::AddMessageLine(*lines, line);
  }
  msgbase::AddMessageLine(*lines, " ");
  Check(reader.Close());
  return lines;
}

msgbase::MessageHeader NewHeader(Run& run, std::string_view to,
                                 std::string_view subject) {
  msgbase::MessageHeader header;  // all zero
  header.setFromName(run.state.settings.sysopName);
  header.setToName(to);
  header.setSubject(subject);
  header.setPostedDate(TodayPacked(run.dos));
  header.setPostedTime(NowPacked(run.dos));
  return header;
}

void Post(Run& run, std::string_view bodyFile, std::string_view to,
          std::string_view subject) {
  auto body = ReadBody(run, bodyFile);
  msgbase::MessageHeader header = NewHeader(run, to, subject);
  msgbase::PostMessage(run.messages, *body, header);
  msgbase::FreeMessageLines(body);
  run.messages.CloseMessageBase();
}

}  // namespace

void SendExpiryNotice(Run& run, std::string_view userName,
                      std::string_view dateText) {
  if (!run.messages.OpenMessageBase(
          kMailArea, msgbase::Hdr | msgbase::Msg | msgbase::Mbr)) {
    dos::ConsoleLine(run.dos, "something is wrong!");
    run.messages.CloseMessageBase();
    // The report lists the users notified, so this one gets no line.
    return;
  }
  ++run.state.noticeCount;
  std::string subject = "Your account expires on ";
  subject += dateText;
  Post(run, run.state.settings.noticeTextFile, userName, subject);
  AppendReportLine(run, userName, dateText);
}

void AppendReportLine(Run& run, std::string_view userName,
                      std::string_view dateText) {
  auto& report = run.state.report;
  if (!report) {
    report = std::make_unique<dos::TextWriter>(run.dos);
    Check(report->Create(kReportFile));
    Check(report->WriteLine("\\LB"));
    Check(report->WriteLine(
        "The Following users have been notified of pending Experation!"));
    Check(report->WriteLine("\\wh"));
    Check(report->WriteLine("User name" + std::string(31, ' ') +
                            "Experation date"));
    Check(report->WriteLine("\\LG"));
  }
  std::string line(userName.substr(0, kReportNameLength));
  line += ' ';
  line += dateText;
  Check(report->WriteLine(line));
}

void CloseReport(Run& run) {
  auto& report = run.state.report;
  if (report && report->isOpen()) Check(report->Close());
}

void MailReport(Run& run) {
  // The 16-bit count wraps after 65535 notices; a report made in this run
  // still goes out then.
  if (run.state.noticeCount == 0 && !run.state.report) return;
  if (!run.messages.OpenMessageBase(
          kMailArea, msgbase::Hdr | msgbase::Msg | msgbase::Mbr)) {
    run.messages.CloseMessageBase();
    return;
  }
  Post(run, kReportFile, run.state.settings.sysopName,
       "Your expired user report ");
}

}  // namespace veltar::run
