// Expiry notices, the report file VELTAR.RPT and the report mail.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/MessageText.h"
#include "run/RunState.h"

namespace veltar::run {

// True when the notice was posted.
bool SendExpiryNotice(Run& run, std::string_view userName,
                      std::string_view dateText);
void AppendReportLine(Run& run, std::string_view userName,
                      std::string_view dateText);
// Closes VELTAR.RPT when it was opened in this run.
void CloseReport(Run& run);
// True when the report was mailed.
bool MailReport(Run& run);
// A text file as a message body (lines cut to 76 characters, a closing line
// of one space); any failure is the run-error stop on that file.
std::unique_ptr<msgbase::MessageLines> ReadBody(Run& run,
                                                std::string_view path);
// The same without stopping: 0, or the DOS error of the open, a read or the
// close (*lines then holds what was read).
dos::DosError TryReadBody(Run& run, std::string_view path,
                          msgbase::MessageLines& lines);
// The lines VELTAR.RPT starts with.
std::vector<std::string> ReportHeading();
// The report's line for one notice.
std::string ReportLine(std::string_view userName, std::string_view dateText);
// Opens the MAIL area's files as a post needs them; false, with whatever
// did open closed again, when they do not open.
bool OpenMailArea(Run& run, bbsdata::OpenFailure* failure = nullptr);
// The report of the notices, in the current folder.
inline constexpr std::string_view kReportFile = "VELTAR.RPT";
// The area every notice and the report go to.
inline constexpr std::string_view kMailArea = "MAIL";

}  // namespace veltar::run
