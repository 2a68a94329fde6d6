// Expiry notices, the report file VELTAR.RPT and the report mail.
#pragma once

#include <string_view>

#include "run/RunState.h"

namespace veltar::run {

void SendExpiryNotice(Run& run, std::string_view userName,
                      std::string_view dateText);
void AppendReportLine(Run& run, std::string_view userName,
                      std::string_view dateText);
// Closes VELTAR.RPT when it was opened in this run.
void CloseReport(Run& run);
void MailReport(Run& run);

}  // namespace veltar::run
