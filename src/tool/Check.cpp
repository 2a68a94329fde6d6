// veltar-bbs check: reads every structure the run relies on and names each
// inconsistency with its file and record. Nothing is written. Each file's
// header lock is held only while that file's structure is read (an area's
// three files together, locked in the order a posting node locks them), and
// an area's no longer than the lock budget at a time: past it the check
// gives the locks up for a moment, so that a node waiting to post gets in,
// takes them again, and goes on if the area is as it was (else it starts
// the area again). On a single-node BBS, where nothing is locked, each
// file and area is read beside the night's run as RunWatch.h tells. What
// a read finds is held back until the read stands, so a read that is done
// again reports nothing twice. The checks themselves live beside the
// formats they check; this is which files are checked, the findings
// collected, and the summary.
#include <algorithm>
#include <vector>

#include "bbsdata/NameTreeCheck.h"
#include "bbsdata/RecordCheck.h"
#include "dos/Assert.h"
#include "dos/ErrorText.h"
#include "msgbase/AreaCheck.h"
#include "msgbase/AreaLocks.h"
#include "run/Notices.h"
#include "text/CodePage437.h"
#include "text/Json.h"
#include "tool/Commands.h"
#include "tool/LockBudget.h"
#include "tool/RunWatch.h"

namespace veltar::tool {

using text::HostJsonMember;
using text::HostJsonString;
using text::ShowHostText;

namespace {

using bbsdata::RecordFile;
using bbsdata::RecordLimits;

std::string Str(std::int64_t value) { return std::to_string(value); }

// At most this many findings of one file are printed (or kept for JSON);
// the rest are only counted, so a file of any size costs the same few
// hundred lines and the memory they take.
constexpr std::int64_t kShownPerFile = 200;

// Ticks an area's locks are given up for when the check has held them past
// the budget: a node waiting for them tries every 9 ticks.
constexpr std::int16_t kStepAsideTicks = 18;

// The findings of the checks, each printed as it comes unless the output
// is JSON, and counted by kind; from Hold() on kept back until Release()
// (or forgotten by Drop()), at most kShownPerFile a file, the rest counted.
class Findings final : public bbsdata::DamageReporter {
 public:
  struct Problem {
    std::string file;
    std::int32_t record = 0;
    std::string text;
    bool leaked = false;
  };
  struct Withheld {
    std::string file;
    std::int64_t count = 0;
  };

  Findings(Output& out, const HostText& shown, bool json)
      : out_(out), shown_(shown), json_(json) {}

  void Report(const bbsdata::Damage& damage) override {
    const bool leaked = damage.kind == bbsdata::DamageKind::Leaked;
    Problem problem{std::string(damage.file), damage.record,
                    std::string(damage.text), leaked};
    if (!holding_) {
      ++(leaked ? leaked_ : damaged_);
      Take(std::move(problem));
      return;
    }
    ++(leaked ? held_.leaked : held_.damaged);
    if (++FileCount(held_.files, problem.file).count <= kShownPerFile) {
      held_.items.push_back({false, std::move(problem)});
    }
  }
  // A file that could not be read at all.
  void Unreadable(const std::string& file, std::string reason) {
    Problem problem{file, 0, std::move(reason), false};
    if (holding_) {
      held_.items.push_back({true, std::move(problem)});
    } else {
      TakeUnreadable(std::move(problem));
    }
  }

  void Hold() {
    Drop();
    holding_ = true;
  }
  void Release() {
    holding_ = false;
    damaged_ += held_.damaged;
    leaked_ += held_.leaked;
    for (HeldItem& item : held_.items) {
      item.unreadable ? TakeUnreadable(std::move(item.problem))
                      : Take(std::move(item.problem));
    }
    // Those beyond what was kept: counted only.
    for (const Withheld& file : held_.files) {
      if (file.count > kShownPerFile) {
        FileCount(files_, file.file).count += file.count - kShownPerFile;
      }
    }
    held_ = {};
  }
  void Drop() {
    holding_ = false;
    held_ = {};
  }
  bool holding() const { return holding_; }

  // The findings of each file beyond those shown.
  std::vector<Withheld> withheld() const {
    std::vector<Withheld> beyond;
    for (const Withheld& file : files_) {
      if (file.count > kShownPerFile) {
        beyond.push_back({file.file, file.count - kShownPerFile});
      }
    }
    return beyond;
  }
  const std::vector<Problem>& problems() const { return problems_; }
  const std::vector<Problem>& unreadable() const { return unreadable_; }
  std::int64_t damaged() const { return damaged_; }
  std::int64_t leaked() const { return leaked_; }

 private:
  struct HeldItem {
    bool unreadable = false;
    Problem problem;
  };
  struct Held {
    std::vector<HeldItem> items;
    std::vector<Withheld> files;
    std::int64_t damaged = 0;
    std::int64_t leaked = 0;
  };

  // A handful of files per BBS: a search is cheaper than a map.
  static Withheld& FileCount(std::vector<Withheld>& files,
                             std::string_view name) {
    for (Withheld& file : files) {
      if (file.file == name) return file;
    }
    return files.emplace_back(Withheld{std::string(name), 0});
  }
  void Take(Problem problem) {
    if (++FileCount(files_, problem.file).count > kShownPerFile) return;
    if (!json_) {
      // The file's name is the host's DOS path; a damage text quotes a
      // name from the file as a host text already.
      out_.Line(shown_.Line(
          ShowHostText(problem.file) + ": " +
          (problem.record > 0 ? "record " + Str(problem.record) + ": " : "") +
          problem.text + (problem.leaked ? " (leaked space)" : "")));
      out_.Flush();
      return;
    }
    problems_.push_back(std::move(problem));
  }
  void TakeUnreadable(Problem problem) {
    if (!json_) {
      out_.Line(shown_.Line(ShowHostText(problem.file) +
                            ": could not be read: " + problem.text));
      out_.Flush();
    }
    unreadable_.push_back(std::move(problem));
  }

  Output& out_;
  const HostText& shown_;
  bool json_;
  std::vector<Problem> problems_;  // JSON only, at most kShownPerFile a file
  std::vector<Problem> unreadable_;
  std::vector<Withheld> files_;  // every file with findings, all counted
  std::int64_t damaged_ = 0;
  std::int64_t leaked_ = 0;
  bool holding_ = false;
  Held held_;
};

void ProblemsJson(text::JsonWriter& json,
                  const std::vector<Findings::Problem>& problems) {
  json.Key("problems");
  json.BeginArray();
  for (const Findings::Problem& p : problems) {
    json.BeginObject();
    HostJsonMember(json, "file", p.file);
    json.Key("record");
    p.record > 0 ? json.Number(p.record) : json.Null();
    ShownMember(json, "problem", p.text);
    json.Member("kind", p.leaked ? "leaked" : "damage");
    json.EndObject();
  }
  json.EndArray();
}

void NotShownJson(text::JsonWriter& json,
                  const std::vector<Findings::Withheld>& withheld) {
  json.Key("notShown");
  json.BeginArray();
  for (const Findings::Withheld& file : withheld) {
    json.BeginObject();
    HostJsonMember(json, "file", file.file);
    json.Member("count", file.count);
    json.EndObject();
  }
  json.EndArray();
}

void UnreadableJson(text::JsonWriter& json,
                    const std::vector<Findings::Problem>& unreadable) {
  json.Key("unreadable");
  json.BeginArray();
  for (const Findings::Problem& p : unreadable) {
    json.BeginObject();
    HostJsonMember(json, "file", p.file);
    ShownMember(json, "reason", p.text);
    json.EndObject();
  }
  json.EndArray();
}

class Checker {
 public:
  Checker(Session& session, Output& out, const Reporter& reporter, bool json,
          bool strict)
      : session_(session),
        records_(session.records),
        dos_(session.dos),
        out_(out),
        shown_(session.dos, false),
        json_(json),
        strict_(strict),
        findings_(out, shown_, json),
        watch_(session, reporter) {}

  // Names the folders read, with the MAIL area the run would take of the
  // areas the check of SUBBOARD.SL2 found (loading it again would report
  // its damage a second time, outside the findings).
  void NamePlaces(const std::vector<bbsdata::SubboardEntry>& areas);
  void CheckUsers();
  std::vector<bbsdata::SubboardEntry> CheckSubboards();
  void CheckArea(const bbsdata::SubboardEntry& area);
  // The summary and the exit code, after what was not shown (or all of it
  // as JSON).
  int Finish();

 private:
  using Problem = Findings::Problem;

  void SayWithheld();
  std::string Summary() const;
  int ExitCode() const;
  void WriteJson(const std::string& summary, int code);

  void Unreadable(const std::string& file, std::string reason) {
    findings_.Unreadable(file, std::move(reason));
  }
  // Reads `files` with `check` beside the runs (RunWatch.h), what it
  // found held back until its read stands; `check` returns false for a
  // read it gave up itself, to be done again.
  void CheckBesideRuns(const std::vector<std::string>& files,
                       const std::function<bool()>& check);
  bool Open(RecordFile& file, const std::string& path,
            const RecordLimits& limits);
  bool Lock(RecordFile& file);
  // Whether the area's file is there to open; if not, the entry is damage
  // naming why.
  bool AreaFileThere(const bbsdata::SubboardEntry& area,
                     const std::string& path);
  void Close(RecordFile& file) { records_.CloseRecordFile(file); }
  // A name-tree file of the BBS (USER.SL2, SUBBOARD.SL2): its free list,
  // its tree, and the records neither accounts for.
  // `restart` forgets what `visit` gathered, for a read done again.
  void CheckTreeFile(const std::string& path, const RecordLimits& limits,
                     std::string_view owner,
                     const bbsdata::TreeCheckVisit& visit,
                     const std::function<void()>& restart = {});

  Session& session_;
  bbsdata::RecordLayer& records_;
  dos::Dos& dos_;
  Output& out_;
  const HostText shown_;
  bool json_;
  bool strict_;
  Findings findings_;
  RunWatch watch_;
  std::vector<std::string> checked_;
  run::DataPlaces places_;
  bool stopped_ = false;   // a run kept at work: nothing more was read
  bool changing_ = false;  // a file or area changed under every read
};

void Checker::NamePlaces(const std::vector<bbsdata::SubboardEntry>& areas) {
  places_ = run::FindDataPlaces(dos_, session_.bbs,
                                bbsdata::FindSubboardIn(areas, run::kMailArea));
  if (!json_) PrintDataPlaces(out_, shown_, places_);
}

void Checker::CheckBesideRuns(const std::vector<std::string>& files,
                              const std::function<bool()>& check) {
  if (stopped_) return;
  switch (ReadBesideRuns(
      watch_, dos_, files,
      [&] {
        findings_.Hold();
        return check();
      },
      [&] { findings_.Drop(); })) {
    case ReadOutcome::Read:
      findings_.Release();
      return;
    case ReadOutcome::RunStillAtWork:
      findings_.Drop();
      stopped_ = true;
      return;
    case ReadOutcome::KeptChanging:
      findings_.Drop();
      changing_ = true;
      Unreadable(files.front(),
                 "it changed under each of " + Str(kReadTries) +
                     " reads (posts under way); check it again later");
      return;
  }
}

bool Checker::Open(RecordFile& file, const std::string& path,
                   const RecordLimits& limits) {
  // A read done again checks the same files.
  if (std::find(checked_.begin(), checked_.end(), path) == checked_.end()) {
    checked_.push_back(path);
  }
  // The header is looked at first through a file of its own, so that a
  // damaged one is named here rather than refused without a word.
  bbsdata::DosFile probe;
  probe.SetName(path);
  const dos::Status opened = records_.OpenDosFile(probe);
  if (!opened) {
    Unreadable(path, session_.WhyNotOpen(opened));
    return false;
  }
  std::uint32_t size = 0;
  bbsdata::RecordFileHeader header;
  std::uint32_t got = 0;
  dos::DosError code = dos_.FileSize(probe.handle, &size);
  // Where locks are mandatory a node's header lock refuses this read too:
  // it waits and tries again as the run's reads do.
  if (code == dos::kOk) {
    code = records_.TryReadAt(probe, header.bytes.data(), 0,
                              static_cast<std::uint32_t>(header.bytes.size()),
                              &got);
  }
  const bool empty =
      code == dos::kOk && got == header.bytes.size() &&
      bbsdata::HostEmptyFile(records_, probe, header, size, limits);
  records_.CloseDosFile(probe);
  if (code != dos::kOk) {
    Unreadable(path,
               dos::DosErrorText(code) + " (DOS error " + Str(code) + ")");
    return false;
  }
  if (!bbsdata::CheckRecordHeader(path, header, got, size, limits, findings_,
                                  empty)) {
    return false;
  }
  file.file.SetName(path);
  if (const dos::Status reopened = records_.OpenRecordFile(file, limits);
      !reopened) {
    Unreadable(path, session_.WhyNotOpen(reopened));
    return false;
  }
  bbsdata::CheckRecordFileEnd(path, header, size, findings_);
  return true;
}

bool Checker::Lock(RecordFile& file) {
  if (records_.LockRecordFile(file).ok()) return true;
  Unreadable(file.file.name, "its header lock could not be had");
  return false;
}

void Checker::CheckTreeFile(const std::string& path, const RecordLimits& limits,
                            std::string_view owner,
                            const bbsdata::TreeCheckVisit& visit,
                            const std::function<void()>& restart) {
  CheckBesideRuns({path}, [&] {
    if (restart) restart();
    RecordFile file;
    if (!Open(file, path, limits)) return true;
    if (!Lock(file)) {
      Close(file);
      return true;
    }
    bbsdata::RecordUses uses = bbsdata::StartRecordUses(records_, file);
    bbsdata::CheckFreeList(records_, file, uses, findings_);
    bbsdata::CheckNameTree(records_, file, uses, bbsdata::TreeOrder::Names,
                           visit, findings_);
    // A user or an area lost from its tree is damage.
    bbsdata::ReportUnownedRecords(records_, file, uses, owner,
                                  bbsdata::DamageKind::Damage, findings_);
    records_.UnlockRecordFile(file);
    Close(file);
    return true;
  });
}

void Checker::CheckUsers() {
  CheckTreeFile(session_.DataFile("USER.SL2"), bbsdata::kUserLimits,
                "in the user tree", nullptr);
}

std::vector<bbsdata::SubboardEntry> Checker::CheckSubboards() {
  std::vector<bbsdata::SubboardEntry> areas;
  CheckTreeFile(
      session_.DataFile("SUBBOARD.SL2"), bbsdata::kSubboardLimits,
      "in the area tree",
      [&](std::int32_t, bbsdata::ConstBytes record) {
        areas.push_back(bbsdata::SubboardEntryOf(record));
      },
      [&] { areas.clear(); });
  return areas;
}

bool Checker::AreaFileThere(const bbsdata::SubboardEntry& area,
                            const std::string& path) {
  // A file that is there but will not open is for Open to call unreadable.
  dos::FoundFile found;
  const dos::DosError code = dos_.FindFirst(path, &found);
  // A folder this user may not search hides a file that may well be there.
  if (code == dos::kOk || code == dos::kAccessDenied) return true;
  // An unmapped drive, a folder two folders match, a file that is gone:
  // the run posts nothing into this area.
  findings_.Report(
      {.part = "area",
       .file = path,
       .text = "area " + ShowHostText(area.areaName) +
               " of SUBBOARD.SL2 cannot be opened: " + dos::DosErrorText(code) +
               " (" + dos_.DescribePath(path) + ")"});
  return false;
}

void Checker::CheckArea(const bbsdata::SubboardEntry& area) {
  const std::string base = area.areaPath + area.areaName;
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    if (!AreaFileThere(area, base + extension)) return;
  }
  const std::vector<std::string> files = {base + ".HDR", base + ".MSG",
                                          base + ".MBR"};
  CheckBesideRuns(files, [&] {
    RecordFile hdrFile, msgFile, mbrFile;
    const bool opened = Open(hdrFile, files[0], msgbase::kHdrLimits) &&
                        Open(msgFile, files[1], msgbase::kMsgLimits) &&
                        Open(mbrFile, files[2], msgbase::kMbrLimits);
    auto closeAll = [&] {
      for (RecordFile* file : {&mbrFile, &msgFile, &hdrFile}) {
        if (file->isOpen()) Close(*file);
      }
    };
    if (!opened) {
      closeAll();
      return true;
    }
    std::optional<msgbase::AreaLocks> locks;
    // A lock refused is the area's last word: not read.
    auto lockAll = [&] {
      locks.emplace(records_, hdrFile, msgFile, mbrFile);
      if (*locks) return true;
      Unreadable(locks->refused()->file.name,
                 "its header lock could not be had");
      locks.reset();
      return false;
    };
    if (!lockAll()) {
      closeAll();
      return true;
    }
    // Held past the budget, the locks are given up for a moment and taken
    // again; the area as it was, the check goes on, else it starts again.
    // Nothing is locked with one node, and nothing given up.
    LockClock held(dos_);
    const FilesStamp stamp =
        records_.isMultinode() ? FilesStamp(dos_, files) : FilesStamp();
    bool unlocked = false;
    const std::function<bool()> pause = [&] {
      if (!records_.isMultinode() || !held.Over()) return true;
      locks.reset();
      session_.multitasker.WaitTicks(kStepAsideTicks);
      if (!lockAll()) {
        unlocked = true;
        return false;
      }
      held.Restart();
      return FilesStamp(dos_, files) == stamp;
    };
    const bool whole = msgbase::CheckArea(records_, hdrFile, msgFile, mbrFile,
                                          findings_, pause);
    locks.reset();
    closeAll();
    return whole || unlocked;
  });
}

int Checker::Finish() {
  // Every read has stood or been dropped by now: nothing is held back.
  VELTAR_ASSERT(!findings_.holding());
  const std::string summary = Summary();
  const int code = ExitCode();
  if (json_) {
    WriteJson(summary, code);
  } else {
    SayWithheld();
    out_.Line(summary);
  }
  return code;
}

void Checker::SayWithheld() {
  for (const Findings::Withheld& file : findings_.withheld()) {
    out_.Line(shown_.Line(
        ShowHostText(file.file) + ": " + Str(file.count) + " more " +
        (file.count == 1 ? "finding" : "findings") + " not shown"));
  }
}

std::string Checker::Summary() const {
  const std::int64_t damaged = findings_.damaged();
  const std::int64_t leaked = findings_.leaked();
  std::string summary = "Checked " +
                        Str(static_cast<std::int64_t>(checked_.size())) +
                        (checked_.size() == 1 ? " file: " : " files: ");
  if (damaged == 0) {
    summary += "no problems";
  } else {
    summary += Str(damaged) + (damaged == 1 ? " problem" : " problems");
  }
  if (leaked != 0) {
    summary += ", " + Str(leaked) + (leaked == 1 ? " finding" : " findings") +
               " of leaked space (room only)";
  }
  const std::vector<Problem>& unreadable = findings_.unreadable();
  if (!unreadable.empty()) {
    summary += ", " + Str(static_cast<std::int64_t>(unreadable.size())) +
               (unreadable.size() == 1 ? " file" : " files") +
               " could not be read";
  }
  if (stopped_) summary += "; stopped, a run at work on the BBS";
  return summary + ".";
}

int Checker::ExitCode() const {
  if (stopped_ || changing_) return kPartialExit;
  if (!findings_.unreadable().empty()) return kUnreadableExit;
  if (findings_.damaged() != 0) return kProblemsFoundExit;
  if (findings_.leaked() != 0 && strict_) return kProblemsFoundExit;
  return 0;
}

void Checker::WriteJson(const std::string& summary, int code) {
  text::JsonWriter json;
  json.BeginObject();
  json.Member("version", kJsonVersion);
  DataPlacesJson(json, places_);
  json.Key("files");
  json.BeginArray();
  for (const std::string& file : checked_) HostJsonString(json, file);
  json.EndArray();
  ProblemsJson(json, findings_.problems());
  json.Member("damageCount", findings_.damaged());
  json.Member("leakedCount", findings_.leaked());
  NotShownJson(json, findings_.withheld());
  UnreadableJson(json, findings_.unreadable());
  json.Utf8Member("summary", summary);
  json.Member("exitCode", code);
  json.EndObject();
  out_.Write(json.Take());
}

}  // namespace

int CheckBbs(Session& session, Output& out, const Reporter& reporter, bool json,
             bool strict) {
  if (const dos::Status loaded = session.LoadConfig(); !loaded) {
    reporter.Say(dos::Severity::Error, loaded.Line(session.dos));
    return kUnreadableExit;
  }
  Checker checker(session, out, reporter, json, strict);
  checker.CheckUsers();
  std::vector<bbsdata::SubboardEntry> areas = checker.CheckSubboards();
  checker.NamePlaces(areas);
  // An area named twice with the same folder is one set of files.
  std::vector<std::string> seen;
  for (const bbsdata::SubboardEntry& area : areas) {
    const std::string base = area.areaPath + area.areaName;
    if (std::find(seen.begin(), seen.end(), base) != seen.end()) continue;
    seen.push_back(base);
    checker.CheckArea(area);
  }
  return checker.Finish();
}

}  // namespace veltar::tool
