#include "run/Night.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "dos/Assert.h"
#include "dos/ErrorText.h"
#include "dos/Halt.h"
#include "msgbase/MessageBase.h"
#include "msgbase/PostRecovery.h"
#include "msgbase/Posting.h"
#include "msgbase/Upcase.h"
#include "run/Calendar.h"
#include "run/Notices.h"
#include "run/PostLine.h"
#include "text/CodePage437.h"

#ifndef VELTAR_VERSION
#define VELTAR_VERSION "unknown"
#endif

namespace veltar::run {

namespace member = journal::member;

using text::JsonValue;
using text::NumberMember;
using text::ShowHostText;
using text::StringMember;

namespace {

constexpr std::string_view kNoticeSubject = "Your account expires on ";
constexpr std::string_view kReportSubject = "Your expired user report ";
// After the date of a notice not sent on a night run after its date, in
// the report, by the cause its "stale" line records.
std::string StaleInReport(std::string_view cause) {
  if (cause == member::kCauseToday) return " not sent: due when caught up";
  if (cause == member::kCauseLater) return " not sent: warned on a later night";
  return " not sent: past when caught up";
}
// After the date of an overdue account expired, in the report.
constexpr char kOverdueInReport[] = " expired overdue, without notice";
// How far back a recipient's chain is followed for a message of tonight:
// further than any night posts to one user.
constexpr int kChainSteps = 64;

// Two lowercase digits per byte, high half first: the byte 58 (0x3A) becomes "3a", and an empty
// span gives an empty string.
std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Joins date and time with a T and pads each time part to two digits, so five past nine in the
// morning ends in "T09:05:00".
std::string TimeText(const dos::DosDate& date, const dos::DosTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%sT%02u:%02u:%02u", IsoDate(date).c_str(),
                unsigned{time.hour}, unsigned{time.minute},
                unsigned{time.second});
  return text;
}

// "1 notice", "2 notices".
std::string Count(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Two data folders as DOS names them: letters in either case alike.
bool SameFolder(std::string_view a, std::string_view b) {
  std::string upperA(a), upperB(b);
  msgbase::UpcaseAscii(upperA);
  msgbase::UpcaseAscii(upperB);
  return upperA == upperB;
}

// The number a begun post's line says it gives.
std::int32_t PlannedNumber(const JsonObject& post) {
  return static_cast<std::int32_t>(
      NumberMember(post, member::kNumber).value_or(0));
}

// What a heal undid, its steps one after the other.
std::string UndoneText(const msgbase::HealResult& result) {
  std::string undone;
  for (const std::string& step : result.undone) {
    if (!undone.empty()) undone += "; ";
    undone += step;
  }
  return undone;
}

// A message's recipient (as the member tree keys it) and subject.
std::string PostedKey(std::string_view to, std::string_view subject) {
  std::string key = msgbase::MemberKey(to);
  key += '\n';
  key += subject;
  return key;
}

}  // namespace

NightJournal::NightJournal(dos::Dos& dos, std::string path,
                           NightOptions options)
    : dos_(dos),
      path_(std::move(path)),
      options_(std::move(options)),
      writer_(dos, path_) {}

// Stamps the line with night_, which Start sets, so no line may be built this way before Start has
// run.
JournalLine NightJournal::Line(std::string_view type) const {
  return JournalLine(type, night_);
}

void NightJournal::Append(const JournalLine& line, JournalSync sync) {
  const dos::DosError error = writer_.Append(line, sync);
  if (error != dos::kOk) {
    dos::RunErrorStopOnFile(error, path_, dos_.SystemReason());
  }
}

namespace {

// A line other than a night's first and its ends: something the night did
// or began.
bool HoldsADeed(const std::vector<JsonObject>& lines) {
  for (const JsonObject& line : lines) {
    const std::string type = TypeOf(line);
    if (type != journal::kNight && type != journal::kSkipped &&
        type != journal::kEnd && type != journal::kResumed) {
      return true;
    }
  }
  return false;
}

// Whether the last night's notices are looked up in MAIL before they are
// posted: it began so (its first line says lookUp), or a line of it is lost
// (a notice found in MAIL rides on the next commit, and one lost may have
// been such a line).
bool LooksUpEverything(const JournalTail& tail) {
  VELTAR_ASSERT(!tail.lastNightLines.empty());
  return tail.damaged || tail.firstLineLost ||
         FlagMember(tail.lastNightLines.front(), member::kLookUp);
}

}  // namespace

std::string TooManyMissedLine(const MissedNights& missed) {
  const std::string from = IsoDate(missed.from);
  return std::to_string(missed.count) + " nights were missed, " + from +
         " to " + IsoDate(missed.to) + ": more than " +
         std::to_string(kMostNightsCaughtUp) +
         " are not caught up by themselves, and nothing was changed. Run "
         "them and tonight with veltar --since " +
         from +
         " (notices already due or past are not sent, each expiry is made "
         "on its night), or tonight alone with veltar --no-catch-up (the "
         "missed nights are recorded as skipped: nobody is warned or "
         "expired on them, and veltar-bbs users --overdue lists the "
         "accounts they leave overdue)";
}

OverdueRule NightJournal::overdueRule() const {
  if (overdueOnly_) return OverdueRule::kExpireOnly;
  return expireOverdue_ ? OverdueRule::kExpire : OverdueRule::kLeave;
}

void NightJournal::UseSettings(const RunSettings& settings) {
  sysop_ = settings.sysopName;
}

void NightJournal::CannotStart(dos::DosError error) {
  dos::Diagnostic(dos_, dos::Severity::Error,
                  path_ + ": " + dos::FailureText(error, dos_.SystemReason()) +
                      " (" + dos_.DescribePath(path_) +
                      "); the run did not start, nothing was changed");
  dos::Halt(kNotStartedExit);
}

void NightJournal::Start(Run& run) {
  night_ = run.state.today.date;
  data_ = run.bbs.config().dataDirectory();
  const JournalTail tail = ReadTail();
  StopIfLaterFormat(tail);
  StopUnlessThisBbs(run, tail);
  StopIfClockWentBack(tail);
  const NightStart start = Decide(tail);
  // Open for the whole night from here on.
  if (const dos::DosError e = writer_.Open()) CannotStart(e);
  if (start == NightStart::Resume) {
    Resume(tail);
  } else {
    if (!overdueOnly_) expireOverdue_ = options_.expireOverdue;
    Begin(run, tail);
  }
  // The night is on record before anything below may stop it.
  VELTAR_ASSERT(begun_ && writer_.isOpen());
  StopIfTooManyMissed();
}

JournalTail NightJournal::ReadTail() {
  dos::DosError error = dos::kOk;
  JournalTail tail = ReadJournalTail(dos_, path_, &error);
  if (error != dos::kOk) CannotStart(error);
  return tail;
}

void NightJournal::StopIfLaterFormat(const JournalTail& tail) {
  if (!tail.laterFormat) return;
  dos::Diagnostic(
      dos_, dos::Severity::Error,
      path_ + ": the line at byte " + std::to_string(tail.laterFormatAt) +
          " is of format " + std::to_string(*tail.laterFormat) +
          ", written by a newer version of veltar; this one (format " +
          std::to_string(kJournalFormat) +
          ") cannot tell what that night did, so the run did not start and "
          "nothing was changed: run the newer version");
  dos::Halt(kNotStartedExit);
}

void NightJournal::StopIfClockWentBack(const JournalTail& tail) {
  // A plain run dated before a night recorded has a clock that went back
  // (or was ahead then). Acting on its day would repeat or skip nights, so
  // it acts on nothing; a night named explicitly (--date, --since) still
  // runs.
  if (!options_.clockDated || !tail.latestNight ||
      DaysFrom(night_, *tail.latestNight) <= 0) {
    return;
  }
  const bool beforeFirst =
      tail.firstNight && DaysFrom(night_, *tail.firstNight) > 0;
  dos::Diagnostic(
      dos_, dos::Severity::Warning,
      "the clock says " + IsoDate(night_) + ", before the " +
          (beforeFirst ? "first night " + path_ + " records (" +
                             IsoDate(*tail.firstNight) + ")"
                       : "last night " + path_ + " records (" +
                             IsoDate(*tail.latestNight) + ")") +
          ": is the clock wrong? Nothing was changed; once it is right "
          "the next run goes on (veltar --date " +
          IsoDate(night_) + " runs this night all the same)");
  dos::Halt(0);
}

NightStart NightJournal::Decide(const JournalTail& tail) {
  NightStart start = DecideNight(tail, night_, options_.again);
  if (start == NightStart::Fresh && !options_.again) SaySkippedBefore(tail);
  if (start == NightStart::Resume && !HoldsADeed(tail.lastNightLines)) {
    start = StartAgainAsNew(tail);
  }
  if (start == NightStart::Done && options_.expireOverdue) {
    start = TakeOverdueOnly(tail);
  }
  if (start == NightStart::Done) StopDoneAlready();
  return start;
}

void NightJournal::SaySkippedBefore(const JournalTail& tail) {
  const SkippedNights* skipped = tail.SkippedOf(night_);
  if (skipped == nullptr) return;
  dos::Diagnostic(dos_, dos::Severity::Warning,
                  "the night of " + IsoDate(night_) + " was skipped on " +
                      IsoDate(skipped->on) + " with " + skipped->reason + " (" +
                      path_ + "); it is run now");
}

NightStart NightJournal::StartAgainAsNew(const JournalTail& tail) {
  // A night that stopped before it did anything (its checks failed, too
  // many nights missed) starts again as new: nothing to resume. What it
  // found in MAIL rode on a commit that never came: its notices are looked
  // up again, as it would have looked them up.
  if (LooksUpEverything(tail)) lookEverything_ = true;
  return NightStart::Fresh;
}

NightStart NightJournal::TakeOverdueOnly(const JournalTail& tail) {
  // Done already: the overdue accounts alone, as a part of that night,
  // whose counts go on from what its last run ended with.
  overdueOnly_ = true;
  expireOverdue_ = true;
  if (tail.lastNight && DaysFrom(*tail.lastNight, night_) == 0) {
    for (const JsonObject& line : tail.lastNightLines) {
      const std::string type = TypeOf(line);
      if (type == journal::kReport) reportMailed_ = true;
      if (type != journal::kEnd) continue;
      notices_ =
          static_cast<int>(NumberMember(line, member::kNotices).value_or(0));
      expiries_ =
          static_cast<int>(NumberMember(line, member::kExpiries).value_or(0));
    }
  }
  dos::Diagnostic(dos_, dos::Severity::Warning,
                  "the night of " + IsoDate(night_) + " is done already (" +
                      path_ + "); only its overdue accounts are expired now");
  return NightStart::Fresh;
}

void NightJournal::StopDoneAlready() {
  dos::Diagnostic(dos_, dos::Severity::Warning,
                  "the night of " + IsoDate(night_) + " is done already (" +
                      path_ + "); nothing was changed (--again runs it again)");
  dos::Halt(0);
}

void NightJournal::StopIfTooManyMissed() {
  if (!options_.tooManyMissed) return;
  dos::Diagnostic(dos_, dos::Severity::Error,
                  TooManyMissedLine(*options_.tooManyMissed));
  dos::Halt(kNotStartedExit);
}

void NightJournal::TakePending(const JournalTail& tail) {
  // A post an earlier run left begun is mended in this one.
  pending_ = PendingAtEnd(tail);
  // The data folder of a post begun before its line carried one: its
  // night's (the first line's, or the oldest first line read).
  pendingData_ = tail.lastNightLines.empty()
                     ? std::nullopt
                     : StringMember(tail.lastNightLines.front(), member::kData);
  if (!pendingData_) pendingData_ = tail.data;
}

void NightJournal::Resume(const JournalTail& tail) {
  VELTAR_ASSERT(!begun_ && !tail.lastNightLines.empty());
  resumed_ = true;
  begun_ = true;
  recorded_ = tail.lastNightLines;
  TakePending(tail);
  const JsonObject& first = recorded_.front();
  postedFrom_ = DateMember(first, member::kPostedFrom).value_or(night_);
  // What was begun goes on as it was asked for.
  expireOverdue_ = FlagMember(first, member::kExpireOverdue);
  overdueOnly_ = FlagMember(first, member::kOverdueOnly);
  // Tonight's notices are looked up in MAIL when the night began so, and
  // when a line of it is lost: a notice line lost may have been one.
  lookEverything_ = LooksUpEverything(tail);
  CountRecorded();
  dos::Diagnostic(dos_, dos::Severity::Warning,
                  "the night of " + IsoDate(night_) +
                      " was cut short; it is resumed (" +
                      Count(notices_, "notice", "notices") + " and " +
                      Count(expiries_, "expiry", "expiries") +
                      " already recorded in " + path_ + ")");
  // Where this run's part of the night begins, for the history; it rides
  // on the next line committed.
  if (const dos::DosError e = writer_.Append(
          Line(journal::kResumed)
              .Add(member::kStarted, TimeText(dos_.GetDate(), dos_.GetTime()))
              .Add(member::kOptions, options_.options),
          JournalSync::Later)) {
    CannotStart(e);
  }
}

void NightJournal::CountRecorded() {
  // byUser_ points into recorded_, which stays as it is from here on.
  VELTAR_ASSERT(byUser_.empty());
  for (const JsonObject& line : recorded_) {
    const std::string type = TypeOf(line);
    // A line recorded twice (a crash between a line and the next) is one
    // deed.
    const bool once =
        byUser_
            .emplace(
                UserKey(type, NumberMember(line, member::kRecord).value_or(0),
                        StringMember(line, member::kUser).value_or("")),
                &line)
            .second;
    if (type == journal::kReport) reportMailed_ = true;
    if (!once) continue;
    if (type == journal::kNotice) ++notices_;
    if (type == journal::kExpiry) ++expiries_;
    if (type == journal::kStale) ++stale_;
  }
}

void NightJournal::Begin(Run& run, const JournalTail& tail) {
  VELTAR_ASSERT(!begun_);
  if (!tail.lastNight) StartTheJournal(tail);
  TakePending(tail);
  TakeSettled(tail);
  if (options_.skipFrom && DaysFrom(*options_.skipFrom, night_) > 0) {
    SkipMissedNights(tail);
  }
  // Messages carry the given date of the night, or the clock's.
  postedFrom_ =
      run.state.givenDate && !options_.catchUpOn ? night_ : dos_.GetDate();
  WriteFirstLine(run);
}

void NightJournal::StartTheJournal(const JournalTail& tail) {
  lookEverything_ = true;
  // A journal emptied, or gone while an earlier run's report is still
  // there: rotated or deleted (or the first run of a version keeping one).
  dos::FoundFile report;
  if (tail.exists || dos_.FindFirst(kReportFile, &report) == dos::kOk) {
    dos::Diagnostic(dos_, dos::Severity::Warning,
                    path_ + (tail.exists ? " holds no night" : " is missing") +
                        " (rotated or deleted?): tonight starts it anew, no "
                        "missed night is caught up, and a notice MAIL shows "
                        "as posted tonight is not posted again");
  }
}

void NightJournal::TakeSettled(const JournalTail& tail) {
  lastDone_ = tail.lastDone;
  // The first night the journal knows stays its first: a night before it
  // run later (--since) leaves the nights between unknown, and such a
  // night may have been run before the journal was: its notices are looked
  // up in MAIL first.
  firstNight_ = tail.firstNight;
  if (!firstNight_) firstNight_ = night_;
  if (DaysFrom(night_, *firstNight_) > 0) lookEverything_ = true;
  doneAhead_ = DateList(tail.doneAhead);
  skipped_ = tail.skipped;
  latestNight_ = tail.latestNight;
}

void NightJournal::SkipMissedNights(const JournalTail& tail) {
  const dos::DosDate on = dos_.GetDate();
  int skipped = 0;
  for (dos::DosDate day = *options_.skipFrom; DaysFrom(day, night_) > 0;
       day = NextDay(day)) {
    if (tail.IsDone(day)) {
      lastDone_ = day;
      continue;
    }
    // Each skipped night's line carries the nights skipped up to it, so
    // a kill between two of them loses none.
    if (!skipped_.empty() &&
        skipped_.back().reason == member::kSkippedByRequest &&
        DaysFrom(skipped_.back().on, on) == 0 &&
        DaysFrom(skipped_.back().to, day) == 1) {
      skipped_.back().to = day;
    } else {
      skipped_.push_back(
          {day, day, on, std::string(member::kSkippedByRequest)});
    }
    JournalLine line(journal::kSkipped, day);
    line.Add(member::kReason, member::kSkippedByRequest);
    Carry(line, day);
    CarryPending(line);
    // On the disk with the night's first line, right after.
    if (const dos::DosError e = writer_.Append(line, JournalSync::Later)) {
      CannotStart(e);
    }
    lastDone_ = day;
    ++skipped;
  }
  dos::Diagnostic(dos_, dos::Severity::Warning,
                  std::to_string(skipped) +
                      (skipped == 1 ? " missed night" : " missed nights") +
                      " from " + IsoDate(*options_.skipFrom) +
                      " recorded as skipped (" + path_ +
                      "): nobody was warned or expired on them");
}

void NightJournal::WriteFirstLine(Run& run) {
  JournalLine line = Line(journal::kNight);
  line.Add(member::kStarted, TimeText(dos_.GetDate(), dos_.GetTime()))
      .Add(member::kPostedFrom, IsoDate(postedFrom_))
      .Add(member::kVersion, VELTAR_VERSION)
      .Add(member::kData, run.bbs.config().dataDirectory())
      .Add(member::kDataPath,
           dos_.DescribePath(run.bbs.config().dataDirectory()))
      .Add(member::kOptions, options_.options)
      .Add(member::kCatchUp,
           options_.catchUpOn && DaysFrom(night_, *options_.catchUpOn) > 0)
      .Add(member::kAgain, options_.again);
  if (expireOverdue_) line.Add(member::kExpireOverdue, true);
  if (overdueOnly_) line.Add(member::kOverdueOnly, true);
  // Remembered for a resume: a notice found in MAIL is recorded by a line
  // that rides on the next commit, and may be lost with it.
  if (lookEverything_) line.Add(member::kLookUp, true);
  Carry(line, night_);
  CarryPending(line);
  if (const dos::DosError e = writer_.Append(line, JournalSync::Now)) {
    CannotStart(e);
  }
  begun_ = true;
}

void NightJournal::Carry(JournalLine& line, const dos::DosDate& night) {
  // Every first line names the first night the journal knows.
  VELTAR_ASSERT(firstNight_.has_value());
  if (lastDone_) line.Add(member::kLastDone, IsoDate(*lastDone_));
  line.Add(member::kFirstNight, IsoDate(*firstNight_));
  if (!doneAhead_.empty()) line.Add(member::kDoneAhead, doneAhead_);
  if (!skipped_.empty())
    line.Add(member::kSkippedNights, SkippedList(skipped_));
  if (!latestNight_ || DaysFrom(*latestNight_, night) > 0) latestNight_ = night;
  line.Add(member::kLatestNight, IsoDate(*latestNight_));
}

void NightJournal::StopUnlessThisBbs(Run& run, const JournalTail& tail) {
  // A line of an earlier version names the folder as CONFIG.SL2 did only.
  const std::optional<std::string> named =
      tail.dataPath ? tail.dataPath : tail.data;
  if (!named) return;
  std::string folder = *named;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    folder += '\\';
  const std::string here = run.bbs.config().dataDirectory();
  bool same = false;
  const dos::DosError asked =
      dos_.SameFile(run.users.file().file.handle, folder + "USER.SL2", &same);
  // Where the question finds no answer, the folders' names must agree.
  if (asked != dos::kOk)
    same = dos_.DescribePath(*named) == dos_.DescribePath(here);
  if (same) return;
  dos::Diagnostic(
      dos_, dos::Severity::Error,
      path_ + " is the journal of the BBS whose data folder is " +
          // A path of this system, or (older lines) as CONFIG.SL2 holds it.
          (tail.dataPath ? *named : ShowHostText(*named)) +
          ", not of this one (" + dos_.DescribePath(here) +
          "): its nights are not this BBS's, so the run did not start and "
          "nothing was changed. If it came from another BBS (a copied "
          "folder, a restore), move it away: the next run starts the "
          "journal anew and looks tonight's notices up in MAIL first");
  dos::Halt(kNotStartedExit);
}

void NightJournal::CarryPending(JournalLine& line) const {
  if (pending_) CarryPost(line, *pending_);
}

void NightJournal::HealCutPost(Run& run) {
  if (!pending_) return;
  // Healed only once the night is on record (its first line written or
  // found).
  VELTAR_ASSERT(begun_);
  const JsonObject post = std::move(*pending_);
  pending_.reset();
  const std::string what =
      "a post cut short by an earlier run (" + DescribePost(post) + ")";
  JournalLine line = HealedLine(post);
  if (const std::optional<std::string> other = OtherBbsOf(post)) {
    NotMended(line, post, what, *other,
              " was not mended: " + *other + "; nothing of MAIL was changed");
    return;
  }
  const std::optional<msgbase::PostPlan> plan = PlanOf(post);
  if (!plan) {
    NotMended(line, post, what, "its post line carries no plan",
              " was recorded without its plan, so it is not mended; "
              "veltar-bbs check tells whether MAIL needs a repair");
    return;
  }
  const msgbase::HealResult result = MendInMail(run, *plan, what);
  RecordHeal(line, post, result);
  SayHealed(what, result);
}

JournalLine NightJournal::HealedLine(const JsonObject& post) const {
  JournalLine line = Line(journal::kHealed);
  line.Add(member::kArea,
           StringMember(post, member::kArea).value_or(std::string(kMailArea)))
      .Add(member::kUser, StringMember(post, member::kUser).value_or(""));
  if (const auto record = NumberMember(post, member::kRecord))
    line.Add(member::kRecord, *record);
  line.Add(member::kKind, StringMember(post, member::kKind).value_or(""));
  // Begun on an earlier night and carried into this one.
  if (const auto begun = StringMember(post, member::kNight);
      begun && *begun != IsoDate(night_)) {
    line.Add(member::kPostNight, *begun);
  }
  return line;
}

std::optional<std::string> NightJournal::OtherBbsOf(
    const JsonObject& post) const {
  // A post of another BBS (a journal copied with its folder, or put back
  // from another's backup) names records of another area: nothing of this
  // one's is its to mend.
  std::optional<std::string> data = StringMember(post, member::kData);
  if (!data) data = pendingData_;
  if (!data || SameFolder(*data, data_)) return std::nullopt;
  return "the journal records it for the BBS of the data folder " +
         ShowHostText(*data) + ", not this one's (" + ShowHostText(data_) + ")";
}

void NightJournal::NotMended(JournalLine& line, const JsonObject& post,
                             const std::string& what, const std::string& reason,
                             const std::string& said) {
  Append(line.Add(member::kOutcome, "not mended")
             .Add(member::kNumber, std::int64_t{PlannedNumber(post)})
             .Add(member::kReason, reason),
         JournalSync::Later);
  dos::Diagnostic(dos_, dos::Severity::Warning, what + said);
}

msgbase::HealResult NightJournal::MendInMail(Run& run,
                                             const msgbase::PostPlan& plan,
                                             const std::string& what) {
  // The check before the first change found MAIL fit to write, so what
  // stops the mending now (a lock a node holds past every retry) passes;
  // no post may build on the one cut short meanwhile.
  auto stop = [&](const std::string& why) {
    dos::Diagnostic(dos_, dos::Severity::Error,
                    what + ": " + why +
                        "; the run stops before it posts anything, and the "
                        "next run mends it");
    dos::Halt(kPartialExit);
  };
  if (const dos::Status failure = OpenMailArea(run); !failure) {
    stop(failure.file() + ": " + failure.Reason());
  }
  const msgbase::HealResult result =
      msgbase::HealInterruptedPost(run.messages, plan);
  if (!result.locked) stop("a node holds MAIL's locks past every retry");
  run.messages.CloseMessageBase();
  // What the line and the warning say of each outcome.
  VELTAR_ASSERT(result.outcome != msgbase::HealOutcome::NotMended ||
                !result.mismatch.empty());
  VELTAR_ASSERT(result.outcome != msgbase::HealOutcome::TakenBack ||
                !result.undone.empty());
  return result;
}

void NightJournal::RecordHeal(JournalLine& line, const JsonObject& post,
                              const msgbase::HealResult& result) {
  const bool completed = result.outcome == msgbase::HealOutcome::Completed;
  line.Add(member::kOutcome, HealOutcomeName(result.outcome))
      .Add(member::kNumber,
           std::int64_t{completed ? result.number : PlannedNumber(post)});
  if (const std::string undone = UndoneText(result); !undone.empty())
    line.Add(member::kUndone, undone);
  if (!result.mismatch.empty()) line.Add(member::kReason, result.mismatch);
  Append(line, JournalSync::Later);
}

void NightJournal::SayHealed(const std::string& what,
                             const msgbase::HealResult& result) {
  std::string said = what;
  switch (result.outcome) {
    case msgbase::HealOutcome::Completed:
      said += " was completed in MAIL as message " +
              std::to_string(result.number) +
              " (only its information block was behind)";
      break;
    case msgbase::HealOutcome::TakenBack:
      said += " was taken back in MAIL (" + UndoneText(result) +
              "); it is posted again unless MAIL shows it";
      break;
    case msgbase::HealOutcome::NothingToDo:
      said += " needed no mending in MAIL";
      break;
    case msgbase::HealOutcome::NotMended:
      said += " was not mended: " + result.mismatch +
              "; nothing of MAIL was changed, veltar-bbs repair MAIL mends "
              "what is left of it, and the notice is posted again unless "
              "MAIL shows it";
      break;
  }
  dos::Diagnostic(dos_, dos::Severity::Warning, said);
}

void NightJournal::MailDamaged(int problems, const std::string& first,
                               int undecided, bool stopped) {
  Append(Line(journal::kDamaged)
             .Add(member::kArea, kMailArea)
             .Add(member::kProblems, std::int64_t{problems})
             .Add(member::kFirst, first)
             .Add(member::kUndecided, std::int64_t{undecided})
             .Add(member::kStopped, stopped),
         JournalSync::Now);
}

void NightJournal::RestoreReport(Run& run) {
  // The report covers the whole night: what an earlier run of it recorded
  // comes first, in its order, each user once however often recorded.
  for (const JsonObject& line : recorded_) {
    const std::string type = TypeOf(line);
    const std::string user = StringMember(line, member::kUser).value_or("");
    if (Recorded(type,
                 static_cast<std::int32_t>(
                     NumberMember(line, member::kRecord).value_or(0)),
                 user) != &line) {
      continue;
    }
    const std::string dateText =
        StringMember(line, member::kDateText).value_or("");
    if (type == journal::kNotice) AppendReportLine(run, user, dateText);
    if (type == journal::kStale) {
      AppendReportLine(
          run, user,
          dateText +
              StaleInReport(StringMember(line, member::kCause).value_or("")));
    }
    if (type == journal::kExpiry && FlagMember(line, member::kOverdue)) {
      AppendReportLine(run, user, dateText + kOverdueInReport);
    }
  }
}

// Kind, record number and name, parted by spaces: record 12 and "Jane Doe" give the kind followed
// by " 12 Jane Doe". With both number and name in the key, a record since given to another user
// does not match.
std::string NightJournal::UserKey(std::string_view type, std::int64_t record,
                                  std::string_view name) {
  std::string key(type);
  key += ' ';
  key += std::to_string(record);
  key += ' ';
  key += name;
  return key;
}

// Sees only what an earlier run of this night recorded, not lines this run has appended.
const JsonObject* NightJournal::Recorded(std::string_view type,
                                         std::int32_t record,
                                         const std::string& name) const {
  const auto found = byUser_.find(UserKey(type, record, name));
  return found != byUser_.end() ? found->second : nullptr;
}

std::optional<std::pair<std::int32_t, std::int32_t>> NightJournal::FindPosted(
    Run& run, const std::string& to, const std::string& subject) {
  if (!OpenMailArea(run)) return std::nullopt;
  msgbase::MessageBase& base = run.messages;
  std::optional<std::pair<std::int32_t, std::int32_t>> found;
  msgbase::MemberRecord member;
  const std::string from = sysop_.substr(0, 25);
  const std::int32_t since = ToDayNumber(PackDate(postedFrom_));
  if (msgbase::FindMember(base, to, member) != 0) {
    // Through the recipient's chain, from the newest: an older day ends
    // the search.
    std::int32_t number = member.lastToNumber();
    for (int step = 0; step < kChainSteps && number != 0; ++step) {
      msgbase::MessageHeader header;
      if (base.FindHeader(msgbase::IndexKind::ByNumber, number, header) == 0)
        break;
      if (ToDayNumber(header.postedDate()) < since) break;
      if (header.fromName() == from && header.subject() == subject &&
          msgbase::MemberKey(header.toName()) == msgbase::MemberKey(to)) {
        found = std::make_pair(header.msgNumber(), header.msgId());
        break;
      }
      number = header.prevToNumber();
    }
  } else {
    // A recipient who is no member of the area (a sysop may not be) has no
    // chain: tonight's messages, followed back along the area's chain from
    // its last to the first of an older day, are read once and kept. Those
    // this run posts after need no look-up: it posts to each user once.
    if (!tonight_) {
      tonight_.emplace();
      base.ReadAreaInfo();
      std::unordered_set<std::int32_t> passed;  // a damaged chain may loop
      for (std::int32_t number = base.areaInfo().lastNumber();
           number != 0 && passed.insert(number).second;) {
        msgbase::MessageHeader header;
        if (base.FindHeader(msgbase::IndexKind::ByNumber, number, header) == 0)
          break;
        if (ToDayNumber(header.postedDate()) < since) break;
        if (header.fromName() == from) {
          tonight_->emplace(PostedKey(header.toName(), header.subject()),
                            std::make_pair(header.msgNumber(), header.msgId()));
        }
        number = header.prevNumber();
      }
    }
    const auto posted = tonight_->find(PostedKey(to, subject));
    if (posted != tonight_->end()) found = posted->second;
  }
  base.CloseMessageBase();
  return found;
}

void NightJournal::NotSent(Run& run, const std::string& name,
                           const std::string& dateText,
                           const UserDecision& decision, std::string_view cause,
                           const std::string& reason) {
  const std::string expires =
      IsoPackedDate(run.state.currentUser.expirationDate());
  ++stale_;
  Append(Line(journal::kStale)
             .Add(member::kUser, name)
             .Add(member::kRecord, std::int64_t{run.state.currentUserNumber})
             .Add(member::kDaysAhead, std::int64_t{decision.daysLeft})
             .Add(member::kExpires, expires)
             .Add(member::kDateText, dateText)
             .Add(member::kCause, cause)
             .Add(member::kReason, reason),
         JournalSync::Later);
  AppendReportLine(run, name, dateText + StaleInReport(cause));
  dos::Diagnostic(dos_, dos::Severity::Warning,
                  "notice to " + ShowHostText(name) + " of the night of " +
                      IsoDate(night_) + " not sent: " + reason);
}

NoticeStep NightJournal::BeforeNotice(Run& run, const std::string& name,
                                      const std::string& dateText,
                                      const UserDecision& decision) {
  const std::int32_t record = run.state.currentUserNumber;
  if (Recorded(journal::kNotice, record, name) != nullptr ||
      Recorded(journal::kStale, record, name) != nullptr) {
    return NoticeStep::kDone;
  }
  if (options_.catchUpOn && NotSentLate(run, name, dateText, decision)) {
    return NoticeStep::kNotSent;
  }
  if (FoundInMail(run, name, dateText, decision)) return NoticeStep::kDone;
  // Its "post" line is written from inside the post, once it holds the
  // area's locks: a post refused before them leaves none.
  postLine_.Arm(std::string(member::kNoticeKind), name, record);
  return NoticeStep::kPost;
}

bool NightJournal::NotSentLate(Run& run, const std::string& name,
                               const std::string& dateText,
                               const UserDecision& decision) {
  VELTAR_ASSERT(options_.catchUpOn.has_value());
  const std::int32_t nightDay = ToDayNumber(PackDate(night_));
  const std::int32_t todayDay = ToDayNumber(PackDate(CaughtUpToday()));
  const bbsdata::PackedDate expiration = run.state.currentUser.expirationDate();
  const std::int32_t expiresDay = ToDayNumber(expiration);
  const std::string expires = IsoPackedDate(expiration);
  if (nightDay < todayDay && expiresDay < todayDay) {
    NotSent(run, name, dateText, decision, member::kCausePast,
            "the expiration date " + expires + " has passed");
    return true;
  }
  if (nightDay < todayDay && expiresDay == todayDay) {
    NotSent(run, name, dateText, decision, member::kCauseToday,
            "the expiration date " + expires + " is today");
    return true;
  }
  if (const std::optional<dos::DosDate> later =
          LaterNightWarning(run, expiresDay)) {
    NotSent(run, name, dateText, decision, member::kCauseLater,
            "the night of " + IsoDate(*later) +
                " warns of the same expiration date " + expires);
    return true;
  }
  return false;
}

dos::DosDate NightJournal::CaughtUpToday() {
  // The later of the day the command started and the clock's now (a
  // catch-up may cross midnight).
  dos::DosDate today = *options_.catchUpOn;
  if (const dos::DosDate clock = dos_.GetDate();
      IsRunDate(clock) && DaysFrom(today, clock) > 0) {
    today = clock;
  }
  return today;
}

std::optional<dos::DosDate> NightJournal::LaterNightWarning(
    Run& run, std::int32_t expiresDay) const {
  const std::int32_t nightDay = ToDayNumber(PackDate(night_));
  const std::int32_t lastDay = ToDayNumber(
      PackDate(options_.lastNightOfCommand.value_or(*options_.catchUpOn)));
  std::int32_t later = 0;
  for (const std::int32_t warning :
       {run.state.settings.warningDays1, run.state.settings.warningDays2}) {
    // A count no 16-bit day count holds never warns.
    if (!IsWarningDay(warning, warning)) continue;
    const std::int64_t warnedOn = std::int64_t{expiresDay} - warning;
    if (warnedOn > nightDay && warnedOn <= lastDay && warnedOn > later) {
      later = static_cast<std::int32_t>(warnedOn);
    }
  }
  if (later == 0) return std::nullopt;
  dos::DosDate laterNight = night_;
  for (std::int32_t day = nightDay; day < later; ++day) {
    laterNight = NextDay(laterNight);
  }
  return laterNight;
}

bool NightJournal::FoundInMail(Run& run, const std::string& name,
                               const std::string& dateText,
                               const UserDecision& decision) {
  const std::int32_t record = run.state.currentUserNumber;
  if (!lookEverything_ && Recorded(journal::kPost, record, name) == nullptr) {
    return false;
  }
  // A post cut short after its last write, or a journal lost: MAIL says
  // whether tonight's notice went in.
  const std::string subject = std::string(kNoticeSubject) + dateText;
  const auto posted = FindPosted(run, name, subject);
  if (!posted) return false;
  AfterNoticeFound(run, name, dateText, decision, *posted);
  return true;
}

void NightJournal::PostLineWriter::BeforeFirstWrite(
    const msgbase::PostPlan& plan) {
  if (!armed) return;
  armed = false;
  JournalLine line = journal_.Line(journal::kPost);
  line.Add(member::kArea, kMailArea).Add(member::kUser, user_);
  if (record_) line.Add(member::kRecord, std::int64_t{*record_});
  line.Add(member::kKind, kind_)
      .Add(member::kNumber, std::int64_t{plan.number});
  line.Add(member::kData, journal_.data_);
  AddPlan(line, plan);
  journal_.Append(line, JournalSync::Now);
}

void NightJournal::AfterNoticeFound(
    Run& run, const std::string& name, const std::string& dateText,
    const UserDecision& decision,
    std::pair<std::int32_t, std::int32_t> posted) {
  ++notices_;
  Append(Line(journal::kNotice)
             .Add(member::kUser, name)
             .Add(member::kRecord, std::int64_t{run.state.currentUserNumber})
             .Add(member::kDaysAhead, std::int64_t{decision.daysLeft})
             .Add(member::kExpires,
                  IsoPackedDate(run.state.currentUser.expirationDate()))
             .Add(member::kDateText, dateText)
             .Add(member::kNumber, std::int64_t{posted.first})
             .Add(member::kId, std::int64_t{posted.second})
             .Add(member::kFoundInMail, true),
         JournalSync::Later);
  AppendReportLine(run, name, dateText);
}

void NightJournal::AfterNotice(Run& run, const std::string& name,
                               const std::string& dateText,
                               const UserDecision& decision, bool posted) {
  postLine_.armed = false;
  const std::int32_t record = run.state.currentUserNumber;
  if (!posted) {
    ++notPosted_;
    Append(Line(journal::kNotPosted)
               .Add(member::kUser, name)
               .Add(member::kRecord, std::int64_t{record})
               .Add(member::kKind, member::kNoticeKind)
               .Add(member::kReason, run.state.notPostedReason.empty()
                                         ? std::string("the post did not go in")
                                         : run.state.notPostedReason),
           JournalSync::Later);
    run.state.notPostedReason.clear();
    return;
  }
  ++notices_;
  ++recordedPosts_;
  reportDue_ = true;
  Append(Line(journal::kNotice)
             .Add(member::kUser, name)
             .Add(member::kRecord, std::int64_t{record})
             .Add(member::kDaysAhead, std::int64_t{decision.daysLeft})
             .Add(member::kExpires,
                  IsoPackedDate(run.state.currentUser.expirationDate()))
             .Add(member::kDateText, dateText)
             .Add(member::kNumber, std::int64_t{run.state.lastPosted.number})
             .Add(member::kId, std::int64_t{run.state.lastPosted.id}),
         JournalSync::Later);
}

void NightJournal::BeforeExpiry(Run& run, const std::string& oldDate,
                                const std::string& newDate) {
  const std::int32_t record = run.state.currentUserNumber;
  const std::string name = run.state.currentUser.userName();
  if (Recorded(journal::kExpiry, record, name) != nullptr) return;
  ++expiries_;
  JournalLine line = Line(journal::kExpiry);
  line.Add(member::kUser, name)
      .Add(member::kRecord, std::int64_t{record})
      .Add(member::kOld, oldDate)
      .Add(member::kNew, newDate)
      .Add(member::kProfile, Hex(run.bbs.config().expiryProfile()));
  // Past its day, with no notice: the sysop asked for it, and the report
  // says so.
  const bool overdue = run.state.currentOverdue;
  std::string dateText;
  if (overdue) {
    dateText = FormatPackedDate(run.state.currentUser.expirationDate(),
                                run.bbs.config().dateFormatFlag());
    line.Add(member::kOverdue, true).Add(member::kDateText, dateText);
  }
  Append(line, JournalSync::Now);
  if (overdue) {
    reportDue_ = true;
    AppendReportLine(run, name, dateText + kOverdueInReport);
  }
}

bool NightJournal::BeforeReport(Run& run) {
  if (!run.state.report) return false;
  const bool mailedBefore = [&] {
    for (const JsonObject& line : recorded_)
      if (TypeOf(line) == journal::kReport) return true;
    return false;
  }();
  // Mailed in an earlier run of the night, and nothing new since.
  if (mailedBefore && !reportDue_) {
    reportMailedBefore_ = true;
    return false;
  }
  if (!reportDue_) {
    bool begun = lookEverything_;
    for (const JsonObject& line : recorded_)
      if (TypeOf(line) == journal::kPost &&
          StringMember(line, member::kKind) == member::kReportKind)
        begun = true;
    if (begun) {
      if (const auto posted =
              FindPosted(run, sysop_, std::string(kReportSubject))) {
        Append(Line(journal::kReport)
                   .Add(member::kUser, sysop_)
                   .Add(member::kNumber, std::int64_t{posted->first})
                   .Add(member::kId, std::int64_t{posted->second})
                   .Add(member::kNotices, std::int64_t{notices_})
                   .Add(member::kFoundInMail, true),
               JournalSync::Later);
        reportMailed_ = true;
        reportMailedBefore_ = true;
        return false;
      }
    }
  }
  postLine_.Arm(std::string(member::kReportKind), sysop_, std::nullopt);
  return true;
}

void NightJournal::AfterReport(Run& run, bool mailed) {
  postLine_.armed = false;
  if (!mailed) {
    ++notPosted_;
    Append(Line(journal::kNotPosted)
               .Add(member::kUser, sysop_)
               .Add(member::kKind, member::kReportKind)
               .Add(member::kReason, run.state.notPostedReason.empty()
                                         ? std::string("the post did not go in")
                                         : run.state.notPostedReason),
           JournalSync::Later);
    return;
  }
  reportMailed_ = true;
  Append(Line(journal::kReport)
             .Add(member::kUser, sysop_)
             .Add(member::kNumber, std::int64_t{run.state.lastPosted.number})
             .Add(member::kId, std::int64_t{run.state.lastPosted.id})
             .Add(member::kNotices, std::int64_t{notices_}),
         JournalSync::Later);
}

bool NightJournal::End(int exitCode) {
  const dos::DosError error =
      writer_.Append(Line(journal::kEnd)
                         .Add(member::kExit, std::int64_t{exitCode})
                         .Add(member::kDone, exitCode == 0 && notPosted_ == 0)
                         .Add(member::kNotices, std::int64_t{notices_})
                         .Add(member::kExpiries, std::int64_t{expiries_})
                         .Add(member::kNotPosted, std::int64_t{notPosted_})
                         .Add(member::kStale, std::int64_t{stale_}),
                     JournalSync::Now);
  if (error != dos::kOk) {
    (void)writer_.Close();  // the failure above is the one to tell
    dos::Diagnostic(dos_, dos::Severity::Error,
                    path_ + ": " +
                        dos::FailureText(error, dos_.SystemReason()) + " (" +
                        dos_.DescribePath(path_) +
                        "); the end of the night is not recorded, the next "
                        "run resumes it");
    return false;
  }
  // The end line is on the disk; a close that fails (NFS tells of a lost
  // write only there) leaves that in doubt.
  if (const dos::DosError closed = writer_.Close(); closed != dos::kOk) {
    dos::Diagnostic(dos_, dos::Severity::Error,
                    path_ + ": " +
                        dos::FailureText(closed, dos_.SystemReason()) + " (" +
                        dos_.DescribePath(path_) +
                        "); the end of the night may not be recorded, the "
                        "next run resumes it if not");
    return false;
  }
  return true;
}

NightStart DecideNight(const JournalTail& tail, const dos::DosDate& night,
                       bool again) {
  if (again) return NightStart::Fresh;
  const bool sameNight =
      tail.lastNight && DaysFrom(*tail.lastNight, night) == 0;
  if (sameNight && !tail.lastNightFinished()) return NightStart::Resume;
  // A night skipped was never run: a night named for it runs it.
  if (tail.SkippedOf(night) != nullptr) return NightStart::Fresh;
  // Every night from the journal's first to the last done is done (a plain
  // run never passes a night it did not finish; --no-catch-up records the
  // ones it leaves out).
  if (tail.IsDone(night)) return NightStart::Done;
  return NightStart::Fresh;
}

namespace {

// A preview that goes no further than the journal: it cannot be read, is
// of a later format, records no night, or a plain run's clock went back.
std::optional<std::string> OutlookStop(const JournalTail& tail,
                                       dos::DosError error,
                                       const dos::DosDate& night,
                                       bool catchUp) {
  if (error != dos::kOk) return "cannot be read; a run would stop (exit 78)";
  if (tail.laterFormat) {
    return "the line at byte " + std::to_string(tail.laterFormatAt) +
           " is of a later format (" + std::to_string(*tail.laterFormat) +
           "); a run would stop (exit 78)";
  }
  if (!tail.lastNight) {
    return "no night recorded; a run would start the journal with " +
           IsoDate(night);
  }
  // A plain run (catchUp) takes the clock's day.
  if (catchUp && tail.latestNight && DaysFrom(night, *tail.latestNight) > 0) {
    return "the clock says " + IsoDate(night) +
           ", before the last night recorded (" + IsoDate(*tail.latestNight) +
           "); a run would do nothing";
  }
  return std::nullopt;
}

// A post cut short is mended before anything else.
std::string MendFirst(const JournalTail& tail) {
  const std::optional<JsonObject> pending = PendingAtEnd(tail);
  if (!pending) return "";
  return "; first the post cut short (" + DescribePost(*pending) +
         ") would be completed or taken back in MAIL";
}

// What a plain run does first of the nights it missed: `stop` when there
// are more than it catches up by itself, otherwise what goes `before` the
// night's own part (empty for none missed).
struct MissedFirst {
  std::optional<std::string> stop;
  std::string before;
};

MissedFirst MissedNightsFirst(const JournalTail& tail,
                              const dos::DosDate& night, bool noCatchUp) {
  const CatchUp plan = PlanCatchUp(tail, night);
  const std::string missed =
      std::to_string(plan.nights) +
      (plan.nights == 1 ? " missed night" : " missed nights") + " from " +
      IsoDate(plan.from);
  MissedFirst first;
  if (plan.nights > kMostNightsCaughtUp && !noCatchUp) {
    first.stop = missed + "; a run would stop (exit 78) and ask for " +
                 "--since " + IsoDate(plan.from) + " or --no-catch-up";
  } else if (plan.nights > 0) {
    first.before = noCatchUp ? missed + " recorded as skipped, then "
                             : missed + " caught up first, then ";
  }
  return first;
}

// What a run makes of the night itself, as the journal decides it.
std::string NightOutlook(const JournalTail& tail, const dos::DosDate& night,
                         bool again, bool expireOverdue,
                         const std::string& mend) {
  VELTAR_ASSERT(tail.lastNight.has_value());
  NightStart start = DecideNight(tail, night, again);
  // One that stopped before it did anything starts again as new.
  if (start == NightStart::Resume && !HoldsADeed(tail.lastNightLines)) {
    start = NightStart::Fresh;
  }
  switch (start) {
    case NightStart::Done:
      if (expireOverdue) {
        return "the night of " + IsoDate(night) +
               " is done already; a run would expire its overdue accounts "
               "alone";
      }
      return "the night of " + IsoDate(night) +
             " is done already; a run would do nothing (--again runs it "
             "again)";
    case NightStart::Resume: {
      int notices = 0;
      for (const JsonObject& line : tail.lastNightLines)
        if (TypeOf(line) == journal::kNotice) ++notices;
      return "the night of " + IsoDate(night) +
             " was cut short; a run would resume it (" +
             Count(notices, "notice", "notices") +
             " recorded not posted again)" + mend;
    }
    case NightStart::Fresh:
      break;
  }
  if (const SkippedNights* skipped = tail.SkippedOf(night);
      skipped != nullptr && !again) {
    return "the night of " + IsoDate(night) + " was skipped on " +
           IsoDate(skipped->on) + " with " + skipped->reason +
           "; a run would run it" + mend;
  }
  return "a run would run the night of " + IsoDate(night) +
         " (last night done: " +
         (tail.lastDone ? IsoDate(*tail.lastDone) : std::string("none")) + ")" +
         mend;
}

}  // namespace

std::string JournalOutlook(dos::Dos& dos, const dos::DosDate& night, bool again,
                           bool catchUp, bool noCatchUp, bool expireOverdue) {
  const std::string prefix = std::string(kJournalFile) + ": ";
  dos::DosError error = dos::kOk;
  const JournalTail tail =
      ReadJournalTail(dos, kJournalFile, &error, /*warn=*/false);
  if (const std::optional<std::string> stop =
          OutlookStop(tail, error, night, catchUp)) {
    return prefix + *stop;
  }
  const std::string mend = MendFirst(tail);
  MissedFirst missed;
  if (catchUp) missed = MissedNightsFirst(tail, night, noCatchUp);
  if (missed.stop) return prefix + *missed.stop;
  return prefix + missed.before +
         NightOutlook(tail, night, again, expireOverdue, mend);
}

CatchUp PlanCatchUp(dos::Dos& dos, const dos::DosDate& today) {
  dos::DosError error = dos::kOk;
  const JournalTail tail =
      ReadJournalTail(dos, kJournalFile, &error, /*warn=*/false);
  // A journal that cannot be read, or that this version cannot read, stops
  // the night itself, with its line.
  if (error != dos::kOk || tail.laterFormat) return {};
  return PlanCatchUp(tail, today);
}

CatchUp PlanCatchUp(const JournalTail& tail, const dos::DosDate& today) {
  if (!tail.lastNight) return {};
  // A clock gone back catches up nothing: tonight's run says why.
  if (tail.latestNight && DaysFrom(today, *tail.latestNight) > 0) return {};
  dos::DosDate from = tail.lastDone ? NextDay(*tail.lastDone) : *tail.lastNight;
  // A night cut short comes first.
  if (!tail.lastNightFinished() && DaysFrom(*tail.lastNight, from) > 0)
    from = *tail.lastNight;
  CatchUp plan;
  plan.from = from;
  for (dos::DosDate day = from; DaysFrom(day, today) > 0; day = NextDay(day)) {
    if (tail.IsDone(day)) {
      plan.done.push_back(day);
    } else {
      ++plan.nights;
    }
  }
  return plan;
}

// Knows only the nights PlanCatchUp met from plan.from on; an earlier night gives false even if
// the journal has it as done.
bool CatchUp::IsDone(const dos::DosDate& night) const {
  for (const dos::DosDate& day : done)
    if (DaysFrom(day, night) == 0) return true;
  return false;
}

}  // namespace veltar::run
