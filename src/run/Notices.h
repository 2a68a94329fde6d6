// Expiry notices, the report file VELTAR.RPT and the report mail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"
#include "run/RunState.h"

namespace veltar::run {

// What became of a notice on its path.
enum class NoticeOutcome {
  kNoArea,        // the MAIL area did not open
  kNotDelivered,  // its text did not read, or the post was refused
  kDelivered,     // posted, or in a preview taken as posted
};
// True when the notice was posted; *outcome, when given, says how it went.
// May stop the run.
[[nodiscard]] bool SendExpiryNotice(Run& run, std::string_view userName,
                                    std::string_view dateText,
                                    NoticeOutcome* outcome = nullptr);
// The host's console line for a notice whose MAIL area did not open.
inline constexpr std::string_view kNoMailAreaLine = "something is wrong!";
// Hands a notice's text to be posted: ok when it went in, else why not.
using NoticeDelivery = std::function<dos::Status(msgbase::MessageLines& body)>;
// The path of every notice, the run's and its preview's: opens the MAIL
// area (else a line naming the file and "something is wrong!"), counts the
// notice, reads the notice text (one that went missing loses this notice,
// with a line), hands it to `deliver` and closes the area again. A notice
// not delivered gets a line naming the user, the file and the reason. May
// stop the run.
NoticeOutcome TakeNoticePath(Run& run, std::string_view userName,
                             const NoticeDelivery& deliver);
// Adds the notice's line to the report, creating it with its heading first
// (as a new file beside VELTAR.RPT). May stop the run (the run-error stop on
// the report's file).
void AppendReportLine(Run& run, std::string_view userName,
                      std::string_view dateText);
// Closes the report when it was made in this run, puts it on the disk and
// gives it the name VELTAR.RPT in place of the old one, whatever had that
// name (a link too, which is replaced, not written through). May stop the
// run.
void CloseReport(Run& run);
// True when the report was mailed. May stop the run.
bool MailReport(Run& run);
// How far one line of a message's text file is read (BodyText): a line
// longer than this is no line of a text.
inline constexpr std::uint64_t kLongestTextLine = 64 * 1024;
// Reads the lines of a text file a message keeps (BodyText): 0, or the DOS
// error of the open, a read or the close (*text then holds
// what was read).
dos::DosError ReadBodyText(dos::Dos& dos, std::string_view path,
                           BodyText* text);
// The lines as a message body, with the closing line of one space.
void FillBody(const BodyText& text, msgbase::MessageLines& lines);
// The notice text of the night, read once (in the check before the first
// change, or by the first notice) and kept: every notice's body comes from
// it. nullptr, with *error the DOS error, when it could not be read.
const BodyText* NoticeText(Run& run, dos::DosError* error);
// A text file as a message body (lines cut to 76 characters, a closing line
// of one space); any failure is the run-error stop on that file.
std::unique_ptr<msgbase::MessageLines> ReadBody(Run& run,
                                                std::string_view path);
// The same without stopping: 0, or the DOS error of the open, a read or the
// close (*lines then empty).
dos::DosError TryReadBody(Run& run, std::string_view path,
                          msgbase::MessageLines& lines);
// The longest line a text file's line is read as (the rest is skipped).
inline constexpr std::size_t kReadLineLength = 255;
// The lines VELTAR.RPT starts with.
std::vector<std::string> ReportHeading();
// The report's line for one notice: the name's first 45 characters, its
// controls in caret form (VELTAR.RPT is mailed and read by the host; its
// other bytes stay code page 437), a space and the date text.
std::string ReportLine(std::string_view userName, std::string_view dateText);
// Opens the MAIL area's files as a post needs them; ok, or why not, with
// whatever did open closed again. A header lock refused for good (here or
// by a post) bars MAIL for the rest of the night: it is not opened again,
// and the result names that lock. May stop the run.
dos::Status OpenMailArea(Run& run);
// The report of the notices, in the current folder.
inline constexpr std::string_view kReportFile = "VELTAR.RPT";
// The report as it is written, beside it: it takes VELTAR.RPT's place once
// whole (CloseReport).
inline constexpr std::string_view kReportNewFile = "VELTAR.RPT.NEW";
// The area every notice and the report go to.
inline constexpr std::string_view kMailArea = "MAIL";

}  // namespace veltar::run
