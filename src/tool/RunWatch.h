// The reading commands beside a night's run on a single-node BBS.
//
// With one node the host locks nothing (its rule), and neither does the
// night's run when it posts into MAIL: a reader that read the area while a
// post was half made would report damage that is not there. The run holds
// the run lock the whole night; a reader never takes it (not even for an
// instant, which could keep a night from starting), it only looks at it
// (Dos::FindRunLockHolder). So a reader on a single-node BBS:
//
//   - waits while a run is at work (looking every half second, at most
//     kRunWaitMillis, saying once on standard error what it waits for);
//   - notes what any post changes in the files it is about to read (their
//     sizes, header bytes and information block: FilesStamp), reads them,
//     and looks again: if a run is at work now, or the files changed, what
//     it read is dropped and read again once the run has ended.
//
// A post always raises the area's highest number, so a run that began and
// ended within one read is seen in the stamp, and one that is still at
// work in the look. With more nodes the area's header locks keep posts and
// readers apart and none of this is needed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dos/Dos.h"
#include "tool/Reporter.h"
#include "tool/Session.h"

namespace veltar::tool {

// The longest a reading command waits for a run at work.
inline constexpr std::int64_t kRunWaitMillis = 10 * 60 * 1000;
// How often a read that kept meeting posts is tried before it gives up.
inline constexpr int kReadTries = 5;

// What a post, a growth of the file or a repair changes in a file first:
// its size and its 12 header bytes (the free list's head), and for an .HDR
// the information block. A file that does not open stamps as missing; one
// whose size or bytes could not be read equals no stamp, not even itself.
class FilesStamp {
 public:
  FilesStamp() = default;
  FilesStamp(dos::Dos& dos, const std::vector<std::string>& paths);
  bool operator==(const FilesStamp& other) const {
    return whole_ && other.whole_ && files_ == other.files_;
  }

 private:
  std::vector<std::vector<std::uint8_t>> files_;
  bool whole_ = true;
};

class RunWatch {
 public:
  RunWatch(Session& session, const Reporter& reporter)
      : session_(session), reporter_(reporter) {}

  // Whether reads must watch for a run: a single-node BBS (known once the
  // configuration is loaded).
  bool active() const { return !session_.records.isMultinode(); }
  // Waits while a run is at work on the BBS; true once none is (at once
  // when none was, or the BBS has more nodes). False when one was still at
  // work after kRunWaitMillis, or a second stop request ended the wait: a
  // line said so, nothing more is to be read (exit 75).
  bool WaitWhileARunWorks();
  // Whether a run is at work now.
  bool RunAtWork();

 private:
  // The look, naming the holder in *holder when a run is at work.
  bool Look(std::string* holder);

  Session& session_;
  const Reporter& reporter_;
  bool warned_ = false;  // the look itself failed, and it was said
};

// Reads `files` with `read` until what it read stands on a single-node BBS
// (no run at work before or after, the files unchanged): a read that did
// not is dropped (`drop`) and done again, at most kReadTries times. With
// more nodes `read` runs once. `read` returns false for a read it gave up
// itself (to be tried again). Returns what became of it.
enum class ReadOutcome { Read, RunStillAtWork, KeptChanging };
ReadOutcome ReadBesideRuns(RunWatch& watch, dos::Dos& dos,
                           const std::vector<std::string>& files,
                           const std::function<bool()>& read,
                           const std::function<void()>& drop);

}  // namespace veltar::tool
