// The night being run as the journal sees it: whether it is new, cut short
// (resumed: what was recorded is not done again) or done already, and the
// lines the run adds as it goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos/Dos.h"
#include "msgbase/PostRecovery.h"
#include "run/Decision.h"
#include "run/Journal.h"
#include "run/RunState.h"

namespace veltar::run {

// Nights missed since the last one done, when there are too many to catch
// up by themselves: from, to (yesterday) and how many are not done.
struct MissedNights {
  dos::DosDate from{};
  dos::DosDate to{};
  int count = 0;
};

// What the sysop asked of this night, as far as the journal records it.
struct NightOptions {
  // Run a night the journal shows done.
  bool again = false;
  // The command line's options, as recorded.
  std::string options;
  // Set for every night a command runs when it knows the real today (a
  // catch-up, --since, --date): that day. A night before it is run after
  // the fact, by the rules of a night caught up: a notice of an expiration
  // on the real today or before is not sent (it would announce what is due
  // or past), and messages carry the clock's date.
  std::optional<dos::DosDate> catchUpOn;
  // The last night the command runs: a notice of an earlier night whose
  // expiration date that night or one between warns of again is left to
  // the later one, so a user gets one notice for a date, not two sharing a
  // subject.
  std::optional<dos::DosDate> lastNightOfCommand;
  // The nights from this one up to the night before are recorded as
  // skipped (--no-catch-up).
  std::optional<dos::DosDate> skipFrom;
  // The night's date is the clock's (a plain run): a journal that records
  // a later night says the clock went back, and nothing is done.
  bool clockDated = false;
  // Too many nights were missed to catch up by themselves: the night is
  // recorded and stops before any change (exit 78).
  std::optional<MissedNights> tooManyMissed;
  // --expire-overdue: overdue accounts are expired as if tonight were their
  // day; on a night done already, that alone is done.
  bool expireOverdue = false;
};

// What the journal makes of a night.
enum class NightStart {
  Fresh,   // not run yet (or run again with --again, or skipped before)
  Resume,  // begun and cut short: what was recorded is not done again
  Done,    // done already: a run does nothing
};
NightStart DecideNight(const JournalTail& tail, const dos::DosDate& night,
                       bool again);

// One line for a preview: what a run would make of `night` by the journal
// (catchUp: a plain run, which catches up missed nights first).
std::string JournalOutlook(dos::Dos& dos, const dos::DosDate& night, bool again,
                           bool catchUp, bool noCatchUp,
                           bool expireOverdue = false);

// The nights a plain run catches up before tonight: from the night after
// the last one done (or the last one cut short), up to yesterday.
struct CatchUp {
  dos::DosDate from{};
  int nights = 0;  // to run
  // Nights from `from` on that are done already (run by hand): left alone.
  std::vector<dos::DosDate> done;
  bool IsDone(const dos::DosDate& night) const;
};
// Read from the end of the journal in the current folder; no night to
// catch up when it holds none, or records a night after today (the clock
// went back: tonight's run says why).
CatchUp PlanCatchUp(dos::Dos& dos, const dos::DosDate& today);
// The same from a tail already read (without error, of this format).
CatchUp PlanCatchUp(const JournalTail& tail, const dos::DosDate& today);
// Beyond this a run stops and asks for --since.
inline constexpr int kMostNightsCaughtUp = 31;
// The line of that stop: the nights missed and both ways on.
std::string TooManyMissedLine(const MissedNights& missed);

// What became of a notice a night's decision asked for, by the journal.
enum class NoticeStep {
  kPost,     // to be posted now, its "post" line armed
  kDone,     // this night posted it already (recorded, or found in MAIL)
  kNotSent,  // not sent: due or past, or left to a later night (recorded)
};

class NightJournal {
 public:
  NightJournal(dos::Dos& dos, std::string path, NightOptions options);

  const NightOptions& options() const { return options_; }
  // What the night does with overdue accounts, once started.
  OverdueRule overdueRule() const;
  // The night's first line was written (or found, when resumed): the end
  // line is due.
  bool begun() const { return begun_; }
  bool resumed() const { return resumed_; }

  // For the night of run.state.today: reads the end of the journal and
  // decides. A plain run dated before the latest night recorded (a clock
  // gone back) and a night done already halt with 0 (unless --again, or
  // --expire-overdue, which then does that alone); a night cut short is
  // resumed; otherwise the night's first line is written. Too many missed
  // nights then stop it (78). A journal that cannot be read or written
  // stops the night before any change (exit 78).
  void Start(Run& run);
  // VELTAR.CFG read: the sysop who signs the night's mail.
  void UseSettings(const RunSettings& settings);

  // A resumed night's report lines recorded so far, after the check before
  // the first change.
  void RestoreReport(Run& run);

  // After the check before the first change: the post the journal shows
  // begun and without an outcome (cut short by a kill or a power loss,
  // tonight or on an earlier night) is completed or taken back in MAIL,
  // under its locks, and a "healed" line says which. A heal cut short is
  // healed again by the next run. May stop the run.
  void HealCutPost(Run& run);

  // The check before the first change found damage in MAIL a post would
  // build on: how much, the first finding, what the repair leaves
  // undecided, and whether the night stopped for it (else it went on, as
  // --despite-damage asks).
  void MailDamaged(int problems, const std::string& first, int undecided,
                   bool stopped);

  // What a post about to be made for a notice or the report tells the
  // journal from inside (its "post" line, with the plan, under the area's
  // locks and before the first write); nullptr when no post is announced.
  msgbase::PostObserver* postObserver() {
    return postLine_.armed ? &postLine_ : nullptr;
  }

  // Before a notice to run.state.currentUser: whether it is to be posted
  // now (after its "post" line), posted already by this night (recorded,
  // or found in MAIL after a post cut short), or not sent on a night run
  // after the fact (recorded as such, with a report line and a warning).
  NoticeStep BeforeNotice(Run& run, const std::string& name,
                          const std::string& dateText,
                          const UserDecision& decision);
  // After the post: the notice as posted, or as not posted and why.
  void AfterNotice(Run& run, const std::string& name,
                   const std::string& dateText, const UserDecision& decision,
                   bool posted);
  // Before an expiry is written: the user, the old and new dates and the
  // profile (not twice for one user in a night). An overdue account's
  // expiry gets a report line too.
  void BeforeExpiry(Run& run, const std::string& oldDate,
                    const std::string& newDate);
  // The report: true when it is to be mailed now (after its "post" line).
  bool BeforeReport(Run& run);
  void AfterReport(Run& run, bool mailed);
  // The night's last line; false, having said why, when it could not be
  // written: the night is not on record as ended, and the next run
  // resumes it.
  [[nodiscard]] bool End(int exitCode);

  // Counts of the whole night, earlier runs of it included, and whether
  // its report went out (in this run or an earlier one).
  int notices() const { return notices_; }
  int expiries() const { return expiries_; }
  // Notices this run posted and recorded (a post whose line a stop kept
  // from the journal is posted all the same).
  int recordedPosts() const { return recordedPosts_; }
  bool reportMailed() const { return reportMailed_; }
  // The report of the night was mailed by an earlier run and nothing new
  // came since: BeforeReport said no for that.
  bool reportMailedBefore() const { return reportMailedBefore_; }

 private:
  // May stop the run (a run-error stop naming the journal).
  void Append(const JournalLine& line, JournalSync sync);
  // A journal whose nights name another data folder stops the run before
  // anything is decided by it (78).
  void StopUnlessThisBbs(Run& run, const JournalTail& tail);
  // The night's first line (or a skipped night's) carries a post still
  // pending from an earlier night, so a kill right after it loses nothing.
  void CarryPending(JournalLine& line) const;
  // A notice MAIL shows as posted tonight, recorded as posted.
  void AfterNoticeFound(Run& run, const std::string& name,
                        const std::string& dateText,
                        const UserDecision& decision,
                        std::pair<std::int32_t, std::int32_t> posted);
  JournalLine Line(std::string_view type) const;

  // The steps of Start, in its order. Each Stop... halts when it applies.
  // The end of the journal; one that cannot be read stops the night (78).
  JournalTail ReadTail();
  // A line of a later format at the end: this version cannot tell what
  // that night did (78).
  void StopIfLaterFormat(const JournalTail& tail);
  // A plain run dated before a night recorded: the clock went back (0).
  void StopIfClockWentBack(const JournalTail& tail);
  // New, resumed, done (which halts with 0) or its overdue accounts alone.
  NightStart Decide(const JournalTail& tail);
  // The night is run though --no-catch-up skipped it once: a warning.
  void SaySkippedBefore(const JournalTail& tail);
  // The last night is tonight, cut short before it did anything: new.
  NightStart StartAgainAsNew(const JournalTail& tail);
  // Done already, with --expire-overdue: a part of its own, counted on.
  NightStart TakeOverdueOnly(const JournalTail& tail);
  [[noreturn]] void StopDoneAlready();
  // Goes on with the night cut short: what it recorded is not done again,
  // and a "resumed" line marks this run's part.
  void Resume(const JournalTail& tail);
  // The recorded lines by user, and the night's counts so far.
  void CountRecorded();
  // A night not done or resumed: its first line, after the skipped nights'
  // lines (--no-catch-up). May stop the run.
  void Begin(Run& run, const JournalTail& tail);
  // The journal holds no night: tonight starts it, looking every notice up.
  void StartTheJournal(const JournalTail& tail);
  // The post the end of the journal leaves begun, and its data folder.
  void TakePending(const JournalTail& tail);
  // What the nights before settled, carried on by tonight's first line.
  void TakeSettled(const JournalTail& tail);
  // --no-catch-up: a "skipped" line for each night missed before tonight.
  void SkipMissedNights(const JournalTail& tail);
  void WriteFirstLine(Run& run);
  // Too many nights missed to catch up by themselves: recorded, then 78.
  void StopIfTooManyMissed();

  // The steps of HealCutPost. The "healed" line as far as the post's line
  // tells it: its area, user, kind and the night it was begun.
  JournalLine HealedLine(const JsonObject& post) const;
  // Why the post is another BBS's (its line names another data folder);
  // nullopt when it is this one's.
  std::optional<std::string> OtherBbsOf(const JsonObject& post) const;
  // A post left as it is: its line with the reason, and the warning `said`
  // after `what`.
  void NotMended(JournalLine& line, const JsonObject& post,
                 const std::string& what, const std::string& reason,
                 const std::string& said);
  // Completes or takes back the post in MAIL under its locks; a MAIL that
  // cannot be opened or locked stops the run (75) before any post.
  msgbase::HealResult MendInMail(Run& run, const msgbase::PostPlan& plan,
                                 const std::string& what);
  void RecordHeal(JournalLine& line, const JsonObject& post,
                  const msgbase::HealResult& result);
  void SayHealed(const std::string& what, const msgbase::HealResult& result);
  // What the nights before settled, on a first line for `night`.
  void Carry(JournalLine& line, const dos::DosDate& night);
  // The journal cannot be read or written before the night's first change:
  // a line, and the halt with 78.
  [[noreturn]] void CannotStart(dos::DosError error);
  // A "stale" line, its report line and its warning.
  void NotSent(Run& run, const std::string& name, const std::string& dateText,
               const UserDecision& decision, std::string_view cause,
               const std::string& reason);
  // BeforeNotice's steps. A night caught up after its date sends no notice
  // of a date past or today by now, nor one a later night of the command
  // warns of: its "stale" line, and true.
  bool NotSentLate(Run& run, const std::string& name,
                   const std::string& dateText, const UserDecision& decision);
  dos::DosDate CaughtUpToday();
  // The latest later night of the command that warns of the expiration
  // day, if any.
  std::optional<dos::DosDate> LaterNightWarning(Run& run,
                                                std::int32_t expiresDay) const;
  // Whether tonight's notice is in MAIL already, where it may be (a post
  // cut short after its last write, a journal lost): then taken as done.
  bool FoundInMail(Run& run, const std::string& name,
                   const std::string& dateText, const UserDecision& decision);
  // The recorded line of a kind for a user, or nullptr.
  const JsonObject* Recorded(std::string_view type, std::int32_t record,
                             const std::string& name) const;
  // The message this night posted to `to` with `subject`, found in MAIL
  // through the recipient's chain, or for one who is no member among
  // tonight's messages; number and identifier, or nullopt.
  std::optional<std::pair<std::int32_t, std::int32_t>> FindPosted(
      Run& run, const std::string& to, const std::string& subject);

  dos::Dos& dos_;
  std::string path_;
  NightOptions options_;
  // Open from the night's start to its end line.
  JournalWriter writer_;
  dos::DosDate night_{};
  // Messages of this night carry this date or a later one.
  dos::DosDate postedFrom_{};
  bool begun_ = false;
  bool resumed_ = false;
  // The journal held no night at all (new, rotated or deleted), or a line
  // of tonight's is lost: a notice already in MAIL from tonight is not
  // posted again.
  bool lookEverything_ = false;
  std::vector<JsonObject> recorded_;
  // The recorded lines about a user, by kind: found in one step per user.
  static std::string UserKey(std::string_view type, std::int64_t record,
                             std::string_view name);
  std::unordered_map<std::string, const JsonObject*> byUser_;
  int notices_ = 0;
  int expiries_ = 0;
  int recordedPosts_ = 0;
  int notPosted_ = 0;
  int stale_ = 0;
  bool reportDue_ = false;
  bool reportMailed_ = false;
  bool reportMailedBefore_ = false;
  // The part of the night this run is: with overdue expiries, or those
  // alone on a night done already.
  bool expireOverdue_ = false;
  bool overdueOnly_ = false;
  // What the first line carries on: settled before this night.
  std::optional<dos::DosDate> lastDone_;
  std::optional<dos::DosDate> firstNight_;
  std::optional<dos::DosDate> latestNight_;
  std::string doneAhead_;
  std::vector<SkippedNights> skipped_;
  std::string sysop_;
  // The post begun and not finished that the journal shows, until healed,
  // and the data folder of the night that recorded it (a post line of an
  // earlier version names none itself).
  std::optional<JsonObject> pending_;
  std::optional<std::string> pendingData_;
  // This BBS's data folder, as CONFIG.SL2 names it; each post line names
  // it, so that a heal never mends another BBS's post here.
  std::string data_;
  // Tonight's messages from the sysop in MAIL, by recipient and subject
  // (the newest of each): read once, at the first look-up that needs them,
  // so that a night of many notices does not walk back over them for each.
  std::optional<
      std::unordered_map<std::string, std::pair<std::int32_t, std::int32_t>>>
      tonight_;

  // Writes the "post" line of the post announced by BeforeNotice or
  // BeforeReport once the post holds its locks.
  class PostLineWriter : public msgbase::PostObserver {
   public:
    explicit PostLineWriter(NightJournal& journal) : journal_(journal) {}
    void BeforeFirstWrite(const msgbase::PostPlan& plan) override;
    void Arm(std::string kind, std::string user,
             std::optional<std::int32_t> record) {
      armed = true;
      kind_ = std::move(kind);
      user_ = std::move(user);
      record_ = record;
    }
    bool armed = false;

   private:
    NightJournal& journal_;
    std::string kind_;
    std::string user_;
    std::optional<std::int32_t> record_;
  };
  PostLineWriter postLine_{*this};
};

}  // namespace veltar::run
