#include "run/Readiness.h"

#include <string>

#include "dos/Status.h"
#include "msgbase/MessageBase.h"
#include "run/Notices.h"
#include "run/RunSettings.h"

namespace veltar::run {

namespace {

void Problem(Run& run, const dos::Status& status) {
  dos::Diagnostic(run.dos, dos::Severity::Error, status.Line(run.dos));
}

// A preview's files are open read-only: the system says whether they could
// be written.
bool Writable(Run& run, const std::string& file) {
  const dos::DosError code = run.dos.CanWrite(file);
  if (code == dos::kOk) return true;
  Problem(run, dos::Status::Failed(file, code, run.dos.SystemReason())
                   .Prefixed("cannot be written"));
  return false;
}

// The area's three files open for writing and fit the host's layout; the
// headers are read without their locks, so that a node holding one does
// not hold up the check (the posts wait for it as ever).
bool MailAreaReady(Run& run) {
  const bbsdata::SubboardEntry* entry = run.subboards.FindSubboard(kMailArea);
  if (entry == nullptr) {
    dos::Diagnostic(run.dos, dos::Severity::Error,
                    "SUBBOARD.SL2: no area MAIL, where every notice goes");
    return false;
  }
  struct AreaFile {
    const char* extension;
    bbsdata::RecordLimits limits;
  };
  bool ready = true;
  for (const AreaFile& area : {AreaFile{".HDR", msgbase::kHdrLimits},
                               AreaFile{".MSG", msgbase::kMsgLimits},
                               AreaFile{".MBR", msgbase::kMbrLimits}}) {
    const std::string name =
        entry->areaPath + std::string(kMailArea) + area.extension;
    const bool preview = run.records.readOnly();
    if (preview && !Writable(run, name)) {
      ready = false;
      continue;
    }
    dos::Handle handle = dos::kNoHandle;
    const dos::DosError code = run.dos.Open(
        name,
        preview ? dos::OpenMode::ReadOnly : dos::OpenMode::ReadWriteDenyNone,
        &handle);
    if (code != dos::kOk) {
      Problem(run, dos::Status::Failed(name, code, run.dos.SystemReason()));
      ready = false;
      continue;
    }
    bbsdata::DosFile file;
    file.SetName(name);
    file.handle = handle;
    file.open = true;
    dos::Status misfit =
        bbsdata::RecordFileMisfit(run.records, file, area.limits);
    std::uint32_t size = 0;
    if (misfit && area.limits.minDataStart == msgbase::kHdrDataStart &&
        run.dos.FileSize(handle, &size) == dos::kOk &&
        size >= static_cast<std::uint32_t>(msgbase::kHdrDataStart)) {
      // The information block lies inside the data start checked above (a
      // shorter file that fits is the host's empty one, which reads as
      // zeros).
      msgbase::AreaInfo info;
      std::uint32_t got = 0;
      const dos::DosError read = run.records.TryReadAt(
          file, info.bytes.data(), msgbase::kAreaInfoOffset,
          static_cast<std::uint32_t>(info.bytes.size()), &got);
      if (read != dos::kOk || got < info.bytes.size()) {
        misfit =
            dos::Status::Problem(name, "the area information cannot be read");
      }
    }
    (void)run.dos.Close(handle);  // opened read-only: nothing was written
    if (!misfit) {
      Problem(run, misfit.Prefixed("does not fit the host's layout"));
      ready = false;
    }
  }
  return ready;
}

// Read once for the night, as every notice will take it, without stopping
// the run.
bool NoticeTextReady(Run& run) {
  const std::string& path = run.state.settings.noticeTextFile;
  if (path.empty()) {
    // No name to show: the line that should hold one is named instead.
    dos::Diagnostic(run.dos, dos::Severity::Error,
                    SettingsLine(kNoticeFileLine) +
                        ": no notice text file is named, so no notice can "
                        "be sent");
    return false;
  }
  dos::DosError code = dos::kOk;
  const BodyText* text = NoticeText(run, &code);
  if (text == nullptr) {
    Problem(run, dos::Status::Failed(path, code)
                     .Prefixed("the notice text cannot be read"));
    return false;
  }
  if (text->runawayLine == 0) return true;
  // What the host would mail after such a line depends on where it ends,
  // which is not read for: no notice is sent rather than one that may
  // differ.
  Problem(
      run,
      dos::Status::Problem(
          path, "line " + std::to_string(text->runawayLine) +
                    " of the notice text runs on past " +
                    std::to_string(kLongestTextLine) +
                    " bytes without a line end, so it is no text a notice can "
                    "carry (a notice keeps 399 lines of 76 characters)"));
  return false;
}

}  // namespace

bool CheckRunCanFinish(Run& run) {
  bool ready = true;
  if (run.records.readOnly()) {
    ready = Writable(run, run.users.file().file.name) && ready;
  }
  ready = MailAreaReady(run) && ready;
  ready = NoticeTextReady(run) && ready;
  // The report is written beside VELTAR.RPT and takes its place: both
  // names, and so their folder, must take a file.
  ready = Writable(run, std::string(kReportFile)) &&
          Writable(run, std::string(kReportNewFile)) && ready;
  return ready;
}

}  // namespace veltar::run
