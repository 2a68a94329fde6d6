// The state of one run and the modules it works with, handed to every
// operation of the run layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/RecordFile.h"
#include "bbsdata/Subboards.h"
#include "bbsdata/UserFile.h"
#include "dos/Dos.h"
#include "dos/Halt.h"
#include "dos/Multitasker.h"
#include "dos/Status.h"
#include "dos/TextFile.h"
#include "msgbase/MessageBase.h"
#include "text/CodePage437.h"

namespace veltar::run {

// One line naming a file that failed, as its name was written, the reason,
// and where the name leads on this system.
inline void FileProblemLine(dos::Dos& dos, const std::string& name,
                            const std::string& reason) {
  dos::Diagnostic(dos, dos::Severity::Error,
                  text::ShowHostText(name) + ": " + reason + " (" +
                      dos.DescribePath(name) + ")");
}

// The contents of VELTAR.CFG.
struct RunSettings {
  std::string sysopName;       // trimmed, upper case
  std::string noticeTextFile;  // trimmed
  std::string ignoredLine;
  std::int32_t warningDays1 = 0;
  std::int32_t warningDays2 = 0;
};

// The lines of a text file a message keeps, as the host reads them: at most
// 399 (the closing line of one space must fit behind them), each of up to
// 255 characters read and its first 76 kept, the rest of a longer line
// skipped. A line is read no further than kLongestTextLine bytes
// (run/Notices.h): one that runs on past them is no line of a text (a binary
// file, a text without line ends), and reading stops there.
struct BodyText {
  std::vector<std::string> lines;
  // The number of the line that ran on past kLongestTextLine bytes, which
  // the lines end before; 0 when none did.
  int runawayLine = 0;
};

// The day a run takes as today, as its decisions see it.
struct RunDate {
  dos::DosDate date{};
  bbsdata::PackedDate packed{};
  // False outside the years a PackedDate can hold: nobody is warned or
  // expired then.
  bool inRange = false;
};

class RunActions;
class NightJournal;
enum class OverdueRule;

// The message a post put in last.
struct PostedMessage {
  std::int32_t number = 0;
  std::int32_t id = 0;
};

struct RunState {
  // The run's date, taken once as the walk starts (or given): every decision
  // and every new expiration date of the run uses it, so a run that crosses
  // midnight judges all users alike.
  RunDate today{};
  // A date given for the whole run (--date); it also dates the messages,
  // which otherwise take the clock's.
  std::optional<dos::DosDate> givenDate;
  // The journal of the night; nullptr when the run keeps none (a preview).
  NightJournal* journal = nullptr;
  // The message the last post put in, and why the last one that failed did
  // not go in (empty when nothing said).
  PostedMessage lastPosted;
  std::string notPostedReason;
  // Why the messages not posted did not go in ("MAIL.HDR: its lock was
  // refused"), each with how many, in the order first met.
  std::vector<std::pair<std::string, int>> notPostedCauses;
  // Set once a post into MAIL was refused for good (a node held its lock
  // past every retry): the file and why; ok until then. Nothing more is
  // posted into MAIL tonight; the next run posts what is left.
  dos::Status mailRefused;
  // The notice text, read once for the night (NoticeText).
  std::optional<BodyText> noticeText;

  // What is done with the decisions; nullptr: the live run's actions.
  RunActions* actions = nullptr;
  // A line naming the user after each decision's console line.
  bool verbose = false;
  // The locale is UTF-8: the lines the run adds to standard output may
  // hold characters beyond ASCII.
  bool utf8 = false;

  // How far the walk came: users checked, and whether a stop request ended
  // it before the last one (currentUser then holds the next user, read but
  // not checked).
  std::int32_t usersChecked = 0;
  bool stoppedEarly = false;
  // The walk reached its last user.
  bool walkedAll = false;
  // What the night does with overdue accounts (Decision.h), and how many
  // it left overdue.
  OverdueRule overdueRule{};
  std::int32_t overdueLeft = 0;

  std::uint16_t noticeCount = 0;
  // What the run did, for its summary line: notices posted, accounts
  // expired, and whether the report went out.
  int noticesPosted = 0;
  int expiries = 0;
  bool reportMailed = false;
  // Notices and report mails that did not go in; any makes the night one
  // done in part.
  int notPosted = 0;
  std::int32_t currentUserNumber = 0;
  bbsdata::UserRecord currentUser;
  // What the night decided for currentUser, while it is acted on.
  bool currentOverdue = false;
  RunSettings settings;
  // VELTAR.RPT, open from the first notice until the driver closes it.
  std::unique_ptr<dos::TextWriter> report;
};

// The started modules of a run, in start-up order, and its state.
struct Run {
  dos::Dos& dos;
  dos::ExitHooks& hooks;
  dos::Multitasker& multitasker;
  bbsdata::RecordLayer& records;
  bbsdata::BbsFiles& bbs;
  bbsdata::UserFile& users;
  bbsdata::SubboardDirectory& subboards;
  msgbase::MessageBase& messages;
  RunState state;
};

// A line of the run's own on standard output (a preview's, --verbose's),
// host texts in it shown by text::ShowHostText: as text::ForTerminal fits it to
// the locale. The host's console lines go out as they are.
inline void AddedLine(Run& run, std::string_view text) {
  dos::ConsoleLine(run.dos, text::ForTerminal(text, run.state.utf8));
}

}  // namespace veltar::run
