/*
 * Guards a read on a single-node BBS against a run that changes the files under it. ReadBesideRuns
 * leads: it waits until Look finds no run, stamps the files, calls the read, then looks and stamps
 * once more, and drops the result when a run is at work or the stamps differ. With more nodes Look
 * answers false at once and no file is stamped, so a read that returns true stands.
 */
#include "tool/RunWatch.h"

#include <algorithm>
#include <cctype>

#include "bbsdata/RecordFormat.h"
#include "dos/ErrorText.h"
#include "msgbase/HdrFormat.h"
#include "msgbase/MessageBase.h"
#include "tool/LockBudget.h"

namespace veltar::tool {

namespace {

// A look every 9 ticks, half a second, as the host's own waits go.
constexpr std::int16_t kLookTicks = 9;

bool IsHdr(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return end == ".HDR";
}

// The file's stamp; false when it opened but could not be read.
bool StampOf(dos::Dos& dos, const std::string& path,
             std::vector<std::uint8_t>* stamp) {
  stamp->clear();
  dos::Handle handle = dos::kNoHandle;
  if (dos.Open(path, dos::OpenMode::ReadOnly, &handle) != dos::kOk) {
    // The stamp stays empty and still counts as whole: a file that opens neither before nor after
    // the read compares as unchanged, while one that appears in between does not.
    return true;
  }
  // The size, then the record frame, and for an .HDR the information block
  // up to its end.
  stamp->assign(
      4 + (IsHdr(path) ? msgbase::kAreaInfoOffset + msgbase::kAreaInfoSize
                       : bbsdata::frame::kSize),
      0);
  std::uint32_t size = 0;
  std::uint32_t got = 0;
  bool read = dos.FileSize(handle, &size) == dos::kOk;
  // Lowest byte first: a size of 300 is stored as 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) {
    (*stamp)[i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  // Bytes past the file's end stay 0.
  read = read && dos.Read(handle, 0, stamp->data() + 4,
                          static_cast<std::uint32_t>(stamp->size() - 4),
                          &got) == dos::kOk;
  (void)dos.Close(handle);  // read only: nothing to lose
  return read;
}

}  // namespace

FilesStamp::FilesStamp(dos::Dos& dos, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // StampOf stands left of the &&, so the files after an unreadable one are still stamped, and
    // whole_ stays false once one has failed.
    whole_ = StampOf(dos, path, &files_.emplace_back()) && whole_;
  }
}

bool RunWatch::Look(std::string* holder) {
  if (!active()) return false;
  const std::string userFile = session_.DataFile("USER.SL2");
  const dos::DosError code = session_.dos.FindRunLockHolder(userFile, holder);
  if (code == dos::kLockViolation) return true;
  // USER.SL2 that does not open is the reader's own open to name.
  const bool notOpened =
      code == dos::kFileNotFound || code == dos::kPathNotFound ||
      code == dos::kTooManyOpenFiles || code == dos::kAccessDenied;
  // A look that failed still ends in false below, so the reader goes on as if no run were at work;
  // warned_ keeps the warning to one for each RunWatch.
  if (code != dos::kOk && !notOpened && !warned_) {
    warned_ = true;
    if (holder->empty()) {
      *holder =
          session_.dos.DescribePath(userFile) + ": " + dos::DosErrorText(code);
    }
    reporter_.Say(dos::Severity::Warning,
                  "the run lock of this BBS cannot be looked at: " + *holder +
                      "; a night's run at work would not be seen, and a "
                      "post it has half made could read as damage");
  }
  return false;
}

bool RunWatch::RunAtWork() {
  std::string holder;
  return Look(&holder);
}

bool RunWatch::WaitWhileARunWorks() {
  std::string holder;
  if (!Look(&holder)) return true;
  const std::string userFile = session_.DataFile("USER.SL2");
  reporter_.Say(dos::Severity::Info,
                "a run is at work on this BBS: " + holder +
                    " holds the run lock of " +
                    session_.dos.DescribePath(userFile) +
                    "; waiting for it to end (at most " +
                    std::to_string(kRunWaitMillis / 60'000) +
                    " minutes), so that nothing it has half written is read");
  LockClock waited(session_.dos);
  for (;;) {
    if (!session_.multitasker.WaitTicksUnlessUrgent(kLookTicks)) {
      reporter_.Say(dos::Severity::Error,
                    "stopped while waiting for the run of " + holder +
                        " to end; nothing more was read");
      return false;
    }
    // Looked at before the time is checked, so a run that ends during the last wait still counts
    // as ended.
    if (!Look(&holder)) return true;
    if (waited.Millis() > kRunWaitMillis) {
      reporter_.Say(dos::Severity::Error,
                    "the run of " + holder + " was still at work after " +
                        std::to_string(kRunWaitMillis / 60'000) +
                        " minutes; nothing more was read; try again once it "
                        "has ended");
      return false;
    }
  }
}

ReadOutcome ReadBesideRuns(RunWatch& watch, dos::Dos& dos,
                           const std::vector<std::string>& files,
                           const std::function<bool()>& read,
                           const std::function<void()>& drop) {
  for (int attempt = 1; attempt <= kReadTries; ++attempt) {
    if (!watch.WaitWhileARunWorks()) return ReadOutcome::RunStillAtWork;
    const FilesStamp before =
        watch.active() ? FilesStamp(dos, files) : FilesStamp();
    const bool done = read();
    // The look must come before the second stamp. A run that ended before the look has left its
    // changes for the stamp to find; the other way round, a run could write after the stamp and
    // end before the look, and neither would show it.
    if (done && (!watch.active() ||
                 (!watch.RunAtWork() && FilesStamp(dos, files) == before))) {
      return ReadOutcome::Read;
    }
    // Also reached after the last try, so the caller keeps nothing of a read that did not stand.
    drop();
  }
  return ReadOutcome::KeptChanging;
}

}  // namespace veltar::tool
