// veltar-bbs check: reads every structure the run relies on and names each
// inconsistency with its file and record. Nothing is written. Each file's
// header lock is held only while that file's structure is read (an area's
// three files together, locked in the order a posting node locks them).
// The checks themselves live beside the formats they check; this is which
// files are checked, the findings collected, and the summary.
#include <algorithm>
#include <vector>

#include "bbsdata/NameTreeCheck.h"
#include "bbsdata/RecordCheck.h"
#include "dos/ErrorText.h"
#include "msgbase/AreaCheck.h"
#include "run/CodePage437.h"
#include "run/Json.h"
#include "run/Notices.h"
#include "tool/Commands.h"

namespace veltar::tool {

using run::CaretControls;
using run::HostJsonString;

namespace {

using bbsdata::RecordFile;
using bbsdata::RecordLimits;

std::string Str(std::int64_t value) { return std::to_string(value); }

// The findings of the checks, each printed as it comes unless the output
// is JSON.
class Findings final : public bbsdata::DamageReporter {
 public:
  struct Problem {
    std::string file;
    std::int32_t record = 0;
    std::string text;
  };

  Findings(Output& out, bool json) : out_(out), json_(json) {}

  void Report(const bbsdata::Damage& damage) override {
    Problem problem{std::string(damage.file), damage.record,
                    std::string(damage.text)};
    if (!json_) {
      // A damage text can quote a name from the file.
      out_.Line(CaretControls(
          problem.file + ": " +
          (problem.record > 0 ? "record " + Str(problem.record) + ": " : "") +
          problem.text));
      out_.Flush();
    }
    problems_.push_back(std::move(problem));
  }

  const std::vector<Problem>& problems() const { return problems_; }

 private:
  Output& out_;
  bool json_;
  std::vector<Problem> problems_;
};

class Checker {
 public:
  Checker(Session& session, Output& out, bool json)
      : session_(session),
        records_(session.records),
        dos_(session.dos),
        out_(out),
        json_(json),
        findings_(out, json) {}

  // Names the folders read, with the MAIL area the run would take of the
  // areas the check of SUBBOARD.SL2 found (loading it again would report
  // its damage a second time, outside the findings).
  void NamePlaces(const std::vector<bbsdata::SubboardEntry>& areas);
  void CheckUsers();
  std::vector<bbsdata::SubboardEntry> CheckSubboards();
  void CheckArea(const bbsdata::SubboardEntry& area);
  int Finish();

 private:
  using Problem = Findings::Problem;

  void Unreadable(const std::string& file, std::string reason);
  bool Open(RecordFile& file, const std::string& path,
            const RecordLimits& limits);
  bool Lock(RecordFile& file);
  void Close(RecordFile& file) { records_.CloseRecordFile(file); }
  // A name-tree file of the BBS (USER.SL2, SUBBOARD.SL2): its free list,
  // its tree, and the records neither accounts for.
  void CheckTreeFile(const std::string& path, const RecordLimits& limits,
                     std::string_view owner,
                     const bbsdata::TreeCheckVisit& visit);

  Session& session_;
  bbsdata::RecordLayer& records_;
  dos::Dos& dos_;
  Output& out_;
  bool json_;
  Findings findings_;
  std::vector<std::string> checked_;
  std::vector<std::string> skippedAreas_;
  std::vector<Problem> unreadable_;
  run::DataPlaces places_;
};

void Checker::NamePlaces(const std::vector<bbsdata::SubboardEntry>& areas) {
  places_ = run::FindDataPlaces(dos_, session_.bbs,
                                bbsdata::FindSubboardIn(areas, run::kMailArea));
  if (!json_) PrintDataPlaces(out_, places_);
}

void Checker::Unreadable(const std::string& file, std::string reason) {
  if (!json_) {
    out_.Line(file + ": could not be read: " + reason);
    out_.Flush();
  }
  unreadable_.push_back({file, 0, std::move(reason)});
}

bool Checker::Open(RecordFile& file, const std::string& path,
                   const RecordLimits& limits) {
  checked_.push_back(path);
  // The header is looked at first through a file of its own, so that a
  // damaged one is named here rather than refused without a word.
  bbsdata::DosFile probe;
  probe.SetName(path);
  const bbsdata::OpenResult opened = records_.OpenDosFile(probe);
  if (!opened) {
    Unreadable(path, session_.WhyNotOpen(path, opened));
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
  records_.CloseDosFile(probe);
  if (code != dos::kOk) {
    Unreadable(path,
               dos::DosErrorText(code) + " (DOS error " + Str(code) + ")");
    return false;
  }
  if (!bbsdata::CheckRecordHeader(path, header, got, size, limits, findings_)) {
    return false;
  }
  file.file.SetName(path);
  if (const bbsdata::OpenResult reopened =
          records_.OpenRecordFile(file, limits);
      !reopened) {
    Unreadable(path, session_.WhyNotOpen(path, reopened));
    return false;
  }
  bbsdata::CheckRecordFileEnd(path, header, size, findings_);
  return true;
}

bool Checker::Lock(RecordFile& file) {
  if (records_.LockRecordFile(file)) return true;
  Unreadable(file.file.name, "its header lock could not be had");
  return false;
}

void Checker::CheckTreeFile(const std::string& path, const RecordLimits& limits,
                            std::string_view owner,
                            const bbsdata::TreeCheckVisit& visit) {
  RecordFile file;
  if (!Open(file, path, limits)) return;
  if (!Lock(file)) {
    Close(file);
    return;
  }
  bbsdata::RecordUses uses = bbsdata::StartRecordUses(records_, file);
  bbsdata::CheckFreeList(records_, file, uses, findings_);
  bbsdata::CheckNameTree(records_, file, uses, bbsdata::TreeOrder::Names, visit,
                         findings_);
  bbsdata::ReportUnownedRecords(records_, file, uses, owner, findings_);
  records_.UnlockRecordFile(file);
  Close(file);
}

void Checker::CheckUsers() {
  CheckTreeFile(session_.DataFile("USER.SL2"), bbsdata::kUserLimits,
                "in the user tree", nullptr);
}

std::vector<bbsdata::SubboardEntry> Checker::CheckSubboards() {
  std::vector<bbsdata::SubboardEntry> areas;
  CheckTreeFile(session_.DataFile("SUBBOARD.SL2"), bbsdata::kSubboardLimits,
                "in the area tree",
                [&](std::int32_t, bbsdata::ConstBytes record) {
                  areas.push_back(bbsdata::SubboardEntryOf(record));
                });
  return areas;
}

void Checker::CheckArea(const bbsdata::SubboardEntry& area) {
  const std::string base = area.areaPath + area.areaName;
  dos::FoundFile found;
  if (dos_.FindFirst(base + ".HDR", &found) != dos::kOk) {
    skippedAreas_.push_back(area.areaName);
    return;
  }
  RecordFile hdrFile, msgFile, mbrFile;
  const bool opened = Open(hdrFile, base + ".HDR", msgbase::kHdrLimits) &&
                      Open(msgFile, base + ".MSG", msgbase::kMsgLimits) &&
                      Open(mbrFile, base + ".MBR", msgbase::kMbrLimits);
  auto closeAll = [&] {
    for (RecordFile* file : {&mbrFile, &msgFile, &hdrFile}) {
      if (file->isOpen()) Close(*file);
    }
  };
  if (!opened) {
    closeAll();
    return;
  }
  for (RecordFile* file : {&hdrFile, &msgFile, &mbrFile}) {
    if (!Lock(*file)) {
      closeAll();
      return;
    }
  }
  msgbase::CheckArea(records_, hdrFile, msgFile, mbrFile, findings_);
  records_.UnlockRecordFile(mbrFile);
  records_.UnlockRecordFile(msgFile);
  records_.UnlockRecordFile(hdrFile);
  closeAll();
}

int Checker::Finish() {
  const std::vector<Problem>& problems = findings_.problems();
  std::string summary = "Checked " +
                        Str(static_cast<std::int64_t>(checked_.size())) +
                        (checked_.size() == 1 ? " file: " : " files: ");
  if (problems.empty()) {
    summary += "no problems";
  } else {
    summary += Str(static_cast<std::int64_t>(problems.size())) +
               (problems.size() == 1 ? " problem" : " problems");
  }
  if (!unreadable_.empty()) {
    summary += ", " + Str(static_cast<std::int64_t>(unreadable_.size())) +
               (unreadable_.size() == 1 ? " file" : " files") +
               " could not be read";
  }
  summary += ".";
  if (!skippedAreas_.empty()) {
    summary += " Areas without files:";
    const HostText shown(dos_, false);
    for (const std::string& name : skippedAreas_) summary += " " + shown(name);
    summary += ".";
  }
  const int code = !unreadable_.empty() ? kUnreadableExit
                   : !problems.empty()  ? kProblemsFoundExit
                                        : 0;
  if (!json_) {
    out_.Line(summary);
    return code;
  }
  run::JsonWriter json;
  json.BeginObject();
  json.Member("version", kJsonVersion);
  DataPlacesJson(json, places_);
  json.Key("files");
  json.BeginArray();
  for (const std::string& file : checked_) json.Utf8String(file);
  json.EndArray();
  json.Key("areasWithoutFiles");
  json.BeginArray();
  for (const std::string& name : skippedAreas_) HostJsonString(json, name);
  json.EndArray();
  json.Key("problems");
  json.BeginArray();
  for (const Problem& p : problems) {
    json.BeginObject();
    json.Utf8Member("file", p.file);
    json.Key("record");
    p.record > 0 ? json.Number(p.record) : json.Null();
    json.Utf8Member("problem", p.text);
    json.EndObject();
  }
  json.EndArray();
  json.Key("unreadable");
  json.BeginArray();
  for (const Problem& p : unreadable_) {
    json.BeginObject();
    json.Utf8Member("file", p.file);
    json.Utf8Member("reason", p.text);
    json.EndObject();
  }
  json.EndArray();
  json.Utf8Member("summary", summary);
  json.Member("exitCode", code);
  json.EndObject();
  out_.Write(json.Take());
  return code;
}

}  // namespace

int CheckBbs(Session& session, Output& out, std::ostream& err, bool json) {
  std::string why;
  if (!session.LoadConfig(&why)) {
    err << "veltar-bbs: " << why << "\n";
    return kUnreadableExit;
  }
  Checker checker(session, out, json);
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
