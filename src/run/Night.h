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

// What the sysop asked of this night, as far as the journal records it.
struct NightOptions {
  // Run a night the journal shows done.
  bool again = false;
  // The command line's options, as recorded.
  std::string options;
  // Set for a night caught up after the fact: the real today. A notice of
  // an expiration before it is not sent (it would announce the past).
  std::optional<dos::DosDate> catchUpOn;
  // The nights from this one up to the night before are recorded as
  // skipped (--no-catch-up).
  std::optional<dos::DosDate> skipFrom;
};

// What the journal makes of a night.
enum class NightStart {
  Fresh,   // not run yet (or run again with --again)
  Resume,  // begun and cut short: what was recorded is not done again
  Done,    // done already: a run does nothing
};
NightStart DecideNight(const JournalTail& tail, const dos::DosDate& night,
                       bool again);

// One line for a preview: what a run would make of `night` by the journal
// (catchUp: a plain run, which catches up missed nights first).
std::string JournalOutlook(dos::Dos& dos, const dos::DosDate& night, bool again,
                           bool catchUp, bool noCatchUp);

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
// catch up when it holds none.
CatchUp PlanCatchUp(dos::Dos& dos, const dos::DosDate& today);
// Beyond this a run stops and asks for --since.
inline constexpr int kMostNightsCaughtUp = 31;

class NightJournal {
 public:
  NightJournal(dos::Dos& dos, std::string path, NightOptions options);

  const NightOptions& options() const { return options_; }
  // The night's first line was written (or found, when resumed): the end
  // line is due.
  bool begun() const { return begun_; }
  bool resumed() const { return resumed_; }

  // For the night of run.state.today: reads the end of the journal and
  // decides. A night done already halts with 0 (unless --again); a night
  // cut short is resumed; otherwise the night's first line is written. A
  // journal that cannot be read or written stops the night before any
  // change (exit 78).
  void Start(Run& run);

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

  // Before a notice to run.state.currentUser: true when it is to be posted
  // now, after its "post" line; false when this night posted it already
  // (recorded, or found in MAIL after a post cut short) or when it is
  // stale in a catch-up (recorded as such, with a report line).
  bool BeforeNotice(Run& run, const std::string& name,
                    const std::string& dateText, const UserDecision& decision);
  // After the post: the notice as posted, or as not posted and why.
  void AfterNotice(Run& run, const std::string& name,
                   const std::string& dateText, const UserDecision& decision,
                   bool posted);
  // Before an expiry is written: the user, the old and new dates and the
  // profile (not twice for one user in a night).
  void BeforeExpiry(Run& run, const std::string& oldDate,
                    const std::string& newDate);
  // The report: true when it is to be mailed now (after its "post" line).
  bool BeforeReport(Run& run);
  void AfterReport(Run& run, bool mailed);
  // The night's last line; false, having said why, when it could not be
  // written: the night is not on record as ended, and the next run
  // resumes it.
  [[nodiscard]] bool End(int exitCode);

  // Counts of the whole night, earlier runs of it included.
  int notices() const { return notices_; }
  int expiries() const { return expiries_; }

 private:
  void Append(const JournalLine& line);
  // The night's first line (or a skipped night's) carries a post still
  // pending from an earlier night, so a kill right after it loses nothing.
  void CarryPending(JournalLine& line) const;
  // A notice MAIL shows as posted tonight, recorded as posted.
  void AfterNoticeFound(Run& run, const std::string& name,
                        const std::string& dateText,
                        const UserDecision& decision,
                        std::pair<std::int32_t, std::int32_t> posted);
  JournalLine Line(std::string_view type) const;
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
  dos::DosDate night_{};
  // Messages of this night carry this date or a later one.
  dos::DosDate postedFrom_{};
  bool begun_ = false;
  bool resumed_ = false;
  // The journal held no night at all (new, rotated or deleted): a notice
  // already in MAIL from tonight is not posted again.
  bool lookEverything_ = false;
  std::vector<JsonObject> recorded_;
  // The recorded lines about a user, by kind: found in one step per user.
  static std::string UserKey(std::string_view type, std::int64_t record,
                             std::string_view name);
  std::unordered_map<std::string, const JsonObject*> byUser_;
  int notices_ = 0;
  int expiries_ = 0;
  int notPosted_ = 0;
  int stale_ = 0;
  bool reportDue_ = false;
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
