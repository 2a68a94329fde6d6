// The lines of the run journal, kind by kind and member by member: every
// kind of line ("type"), every member a line carries and what its value
// is, and which kind carries which. The writers take no other member
// (JournalLine::Add takes a journal::Member) and the readers ask for these.
// A line with a member its kind does not carry, or a value of another sort
// than its member's, stops a build that checks invariants when it is
// appended; a begun post's members carried under kPendingPrefix go as they
// were read. tests/run/JournalFormatTest.cpp holds docs/journal.md's tables
// to this list: a member added here and not there, or the other way round,
// fails it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace veltar::run::journal {

// The kinds of line ("type").
inline constexpr std::string_view kNight = "night";    // a night starts
inline constexpr std::string_view kPost = "post";      // a post begins
inline constexpr std::string_view kNotice = "notice";  // a notice posted
inline constexpr std::string_view kNotPosted = "not-posted";
inline constexpr std::string_view kStale = "stale";      // not sent: past
inline constexpr std::string_view kExpiry = "expiry";    // an expiry applied
inline constexpr std::string_view kReport = "report";    // the report mailed
inline constexpr std::string_view kEnd = "end";          // the night's end
inline constexpr std::string_view kSkipped = "skipped";  // a night not run
// A run goes on with a night an earlier run cut short.
inline constexpr std::string_view kResumed = "resumed";
// A post cut short, completed or taken back by a later run.
inline constexpr std::string_view kHealed = "healed";
// MAIL found with damage a post would build on, before the first change.
inline constexpr std::string_view kDamaged = "damaged";

// What a member's value is.
enum class Value : std::uint8_t {
  kHostText,  // the host's bytes (code page 437): a name, a subject, a folder
  kText,      // the run's own text: words, paths, times, lists
  kDate,      // a day, YYYY-MM-DD
  kNumber,    // a whole number
  kFlag,      // true or false
};

// A member's name and what its value is.
class Member {
 public:
  consteval Member(std::string_view name, Value value)
      : name_(name), value_(value) {}
  constexpr std::string_view name() const { return name_; }
  constexpr Value value() const { return value_; }
  // The name, as the JSON readers take it.
  constexpr operator std::string_view() const { return name_; }

 private:
  std::string_view name_;
  Value value_;
};

namespace member {
// Every line's.
inline constexpr Member kFormat{"v", Value::kNumber};
inline constexpr Member kType{"type", Value::kText};
inline constexpr Member kNight{"night", Value::kDate};
// What a run is: when it started, how it was asked.
inline constexpr Member kStarted{"started", Value::kText};
inline constexpr Member kPostedFrom{"postedFrom", Value::kDate};
inline constexpr Member kVersion{"version", Value::kText};
inline constexpr Member kData{"data", Value::kHostText};
inline constexpr Member kDataPath{"dataPath", Value::kText};
inline constexpr Member kOptions{"options", Value::kText};
inline constexpr Member kCatchUp{"catchUp", Value::kFlag};
inline constexpr Member kAgain{"again", Value::kFlag};
inline constexpr Member kExpireOverdue{"expireOverdue", Value::kFlag};
inline constexpr Member kOverdueOnly{"overdueOnly", Value::kFlag};
inline constexpr Member kLookUp{"lookUp", Value::kFlag};
// What the nights before settled.
inline constexpr Member kLastDone{"lastDone", Value::kDate};
inline constexpr Member kFirstNight{"firstNight", Value::kDate};
inline constexpr Member kDoneAhead{"doneAhead", Value::kText};
inline constexpr Member kSkippedNights{"skippedNights", Value::kText};
inline constexpr Member kLatestNight{"latestNight", Value::kDate};
// Whom a line is about, and a post's message.
inline constexpr Member kArea{"area", Value::kText};
inline constexpr Member kUser{"user", Value::kHostText};
inline constexpr Member kRecord{"record", Value::kNumber};
inline constexpr Member kKind{"kind", Value::kText};
// The kinds of message a post line's kKind names.
inline constexpr std::string_view kNoticeKind = "notice";
inline constexpr std::string_view kReportKind = "report";
inline constexpr Member kNumber{"number", Value::kNumber};
inline constexpr Member kId{"id", Value::kNumber};
inline constexpr Member kTo{"to", Value::kHostText};
inline constexpr Member kFrom{"from", Value::kHostText};
inline constexpr Member kSubject{"subject", Value::kHostText};
// A post's plan.
inline constexpr Member kHeaderRecord{"headerRecord", Value::kNumber};
inline constexpr Member kTextRecords{"textRecords", Value::kText};
inline constexpr Member kHdrFreeHead{"hdrFreeHead", Value::kNumber};
inline constexpr Member kHdrRecords{"hdrRecords", Value::kNumber};
inline constexpr Member kMsgFreeHead{"msgFreeHead", Value::kNumber};
inline constexpr Member kMsgRecords{"msgRecords", Value::kNumber};
inline constexpr Member kMessageCount{"messageCount", Value::kNumber};
inline constexpr Member kHighestNumber{"highestNumber", Value::kNumber};
inline constexpr Member kFirstNumber{"firstNumber", Value::kNumber};
inline constexpr Member kLastNumber{"lastNumber", Value::kNumber};
inline constexpr Member kHdrBytes{"hdrBytes", Value::kNumber};
inline constexpr Member kMsgBytes{"msgBytes", Value::kNumber};
// A notice, an expiry and what became of them.
inline constexpr Member kDaysAhead{"daysAhead", Value::kNumber};
inline constexpr Member kExpires{"expires", Value::kDate};
inline constexpr Member kDateText{"dateText", Value::kText};
inline constexpr Member kFoundInMail{"foundInMail", Value::kFlag};
inline constexpr Member kReason{"reason", Value::kText};
inline constexpr Member kCause{"cause", Value::kText};
// Why a notice of a night run after its date was not sent (kCause): its
// date was past, or today, by the real today; or a later night warns.
inline constexpr std::string_view kCausePast = "past";
inline constexpr std::string_view kCauseToday = "today";
inline constexpr std::string_view kCauseLater = "later";
// The kReason of nights skipped by request.
inline constexpr std::string_view kSkippedByRequest = "--no-catch-up";
inline constexpr Member kOld{"old", Value::kDate};
inline constexpr Member kNew{"new", Value::kDate};
inline constexpr Member kProfile{"profile", Value::kText};
inline constexpr Member kOverdue{"overdue", Value::kFlag};
// A heal, and damage found.
inline constexpr Member kPostNight{"postNight", Value::kDate};
inline constexpr Member kOutcome{"outcome", Value::kText};
inline constexpr Member kUndone{"undone", Value::kText};
inline constexpr Member kProblems{"problems", Value::kNumber};
inline constexpr Member kFirst{"first", Value::kText};
inline constexpr Member kUndecided{"undecided", Value::kNumber};
inline constexpr Member kStopped{"stopped", Value::kFlag};
// The night's counts, at its end and in its report.
inline constexpr Member kExit{"exit", Value::kNumber};
inline constexpr Member kDone{"done", Value::kFlag};
inline constexpr Member kNotices{"notices", Value::kNumber};
inline constexpr Member kExpiries{"expiries", Value::kNumber};
inline constexpr Member kNotPosted{"notPosted", Value::kNumber};
inline constexpr Member kStale{"stale", Value::kNumber};

// What each kind of line carries beside kEveryLine's, in the order the
// run writes them.
inline constexpr Member kNightLine[] = {
    kStarted,       kPostedFrom,  kVersion,       kData,
    kDataPath,      kOptions,     kCatchUp,       kAgain,
    kExpireOverdue, kOverdueOnly, kLookUp,        kLastDone,
    kFirstNight,    kDoneAhead,   kSkippedNights, kLatestNight};
inline constexpr Member kSkippedLine[] = {
    kReason, kLastDone, kFirstNight, kDoneAhead, kSkippedNights, kLatestNight};
inline constexpr Member kResumedLine[] = {kStarted, kOptions};
inline constexpr Member kPostLine[] = {
    kArea,         kUser,          kRecord,       kKind,
    kNumber,       kData,          kHeaderRecord, kTextRecords,
    kHdrFreeHead,  kHdrRecords,    kMsgFreeHead,  kMsgRecords,
    kMessageCount, kHighestNumber, kFirstNumber,  kLastNumber,
    kHdrBytes,     kMsgBytes,      kTo,           kFrom,
    kSubject};
inline constexpr Member kNoticeLine[] = {kUser,    kRecord,     kDaysAhead,
                                         kExpires, kDateText,   kNumber,
                                         kId,      kFoundInMail};
inline constexpr Member kNotPostedLine[] = {kUser, kRecord, kKind, kReason};
inline constexpr Member kStaleLine[] = {
    kUser, kRecord, kDaysAhead, kExpires, kDateText, kCause, kReason};
inline constexpr Member kExpiryLine[] = {kUser,    kRecord,  kOld,     kNew,
                                         kProfile, kOverdue, kDateText};
inline constexpr Member kReportLine[] = {kUser, kNumber, kId, kNotices,
                                         kFoundInMail};
inline constexpr Member kHealedLine[] = {kArea,   kUser,      kRecord,
                                         kKind,   kPostNight, kOutcome,
                                         kNumber, kUndone,    kReason};
inline constexpr Member kDamagedLine[] = {kArea, kProblems, kFirst, kUndecided,
                                          kStopped};
inline constexpr Member kEndLine[] = {kExit,     kDone,      kNotices,
                                      kExpiries, kNotPosted, kStale};
}  // namespace member

// A begun post's members as a later night's first line carries them
// ("pending.user", run/PostLine.h).
inline constexpr std::string_view kPendingPrefix = "pending.";

// The members every line has, first, in this order.
inline constexpr Member kEveryLine[] = {member::kFormat, member::kType,
                                        member::kNight};

// A kind of line: the members it carries beside kEveryLine's, and whether
// it carries a begun post's too (each under kPendingPrefix).
struct LineKind {
  std::string_view type;
  std::span<const Member> members;
  bool carriesPending = false;
};

inline constexpr LineKind kLineKinds[] = {
    {kNight, member::kNightLine, true}, {kSkipped, member::kSkippedLine, true},
    {kResumed, member::kResumedLine},   {kPost, member::kPostLine},
    {kNotice, member::kNoticeLine},     {kNotPosted, member::kNotPostedLine},
    {kStale, member::kStaleLine},       {kExpiry, member::kExpiryLine},
    {kReport, member::kReportLine},     {kHealed, member::kHealedLine},
    {kDamaged, member::kDamagedLine},   {kEnd, member::kEndLine},
};

// The kind of line `type` names, or nullptr.
constexpr const LineKind* FindLineKind(std::string_view type) {
  for (const LineKind& kind : kLineKinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

// Whether a line of `kind` carries `name` (kEveryLine's included).
constexpr bool Carries(const LineKind& kind, std::string_view name) {
  for (const Member& every : kEveryLine)
    if (every.name() == name) return true;
  for (const Member& member : kind.members)
    if (member.name() == name) return true;
  return false;
}

// The members whose value is a host text: written as the characters their
// bytes stand for, read back as the bytes (run/Journal.h).
inline constexpr Member kHostMembers[] = {
    member::kUser, member::kTo, member::kFrom, member::kSubject, member::kData};

// What the lists above must be, checked as the program is built.
consteval bool ListsHold() {
  for (const LineKind& kind : kLineKinds) {
    for (std::size_t i = 0; i < kind.members.size(); ++i) {
      const Member& a = kind.members[i];
      // No kind names one of every line's, nor a member twice.
      for (const Member& every : kEveryLine)
        if (every.name() == a.name()) return false;
      for (std::size_t j = i + 1; j < kind.members.size(); ++j)
        if (kind.members[j].name() == a.name()) return false;
      // A name holds one kind of value wherever it is carried.
      for (const LineKind& other : kLineKinds)
        for (const Member& b : other.members)
          if (b.name() == a.name() && b.value() != a.value()) return false;
      // The host texts are the ones kHostMembers lists.
      bool listed = false;
      for (const Member& host : kHostMembers)
        listed = listed || host.name() == a.name();
      if (listed != (a.value() == Value::kHostText)) return false;
    }
  }
  return true;
}
static_assert(ListsHold());

}  // namespace veltar::run::journal
