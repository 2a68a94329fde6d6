// The real DOS layer on Linux.
//
// DOS paths resolve on Linux: backslashes are separators; a drive letter X:
// maps to the directory named by VELTAR_DRIVE_X (an unmapped drive fails like
// a missing path, error 3), and ".." stops at that directory as at a drive's
// root; a path component that does not exist as written matches a directory
// entry case-insensitively, unless several entries do (an open refuses that
// with error 5 and a diagnostic naming them). Plain Linux paths work as
// they are. dos/LinuxPaths.h holds the resolution.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dos/ClockServices.h"
#include "dos/ConsoleStreams.h"
#include "dos/Dos.h"
#include "dos/LinuxPaths.h"

namespace veltar::dos {

class LinuxDos : public Dos {
 public:
  // The wall clock: seconds and nanoseconds since the epoch (UTC).
  struct WallClock {
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;
    bool operator==(const WallClock&) const = default;
  };
  using ClockSource = std::function<WallClock()>;
  // Sleeps for a number of nanoseconds (on CLOCK_MONOTONIC by default).
  using Sleeper = std::function<void(std::int64_t nanos)>;

  // Reads the system clock (CLOCK_REALTIME).
  LinuxDos();
  // Reads the given clock instead; for tests of a frozen clock. Sleeping
  // stays real unless a sleeper is given (tests count the sleeps with it).
  explicit LinuxDos(ClockSource clock, Sleeper sleeper = {});
  ~LinuxDos() override;
  LinuxDos(const LinuxDos&) = delete;
  LinuxDos& operator=(const LinuxDos&) = delete;

  DosError Open(std::string_view path, OpenMode mode, Handle* handle) override;
  DosError Create(std::string_view path, Handle* handle) override;
  DosError CreateNew(std::string_view path, Handle* handle) override;
  DosError Rename(std::string_view from, std::string_view to) override;
  DosError Remove(std::string_view path) override;
  DosError Read(Handle handle, std::uint32_t position, void* buffer,
                std::uint32_t count, std::uint32_t* transferred) override;
  DosError Write(Handle handle, std::uint32_t position, const void* buffer,
                 std::uint32_t count, std::uint32_t* transferred) override;
  DosError FileSize(Handle handle, std::uint32_t* size) override;
  DosError Read64(Handle handle, std::uint64_t position, void* buffer,
                  std::uint32_t count, std::uint32_t* transferred) override;
  DosError Write64(Handle handle, std::uint64_t position, const void* buffer,
                   std::uint32_t count, std::uint32_t* transferred) override;
  DosError FileSize64(Handle handle, std::uint64_t* size) override;
  DosError Truncate(Handle handle, std::uint32_t size) override;
  DosError Close(Handle handle) override;
  DosError Duplicate(Handle handle, Handle* copy) override;
  DosError Commit(Handle handle) override;
  DosError LockRegion(Handle handle, std::uint32_t offset,
                      std::uint32_t length) override;
  DosError UnlockRegion(Handle handle, std::uint32_t offset,
                        std::uint32_t length) override;
  DosError SameFile(Handle handle, std::string_view path, bool* same) override;
  DosError FindFirst(std::string_view path, FoundFile* found) override;
  std::optional<std::uint32_t> EffectiveUserId() override;
  DosError FileOwner(std::string_view path, UserAccount* owner) override;
  DosError WhoMayWrite(std::string_view path, FileWriters* writers) override;
  DosVersion Version() override;
  std::string GetEnvironment(std::string_view name) override;
  DosDate GetDate() override;
  bool SetDate(const DosDate& date) override;
  DosTime GetTime() override;
  DosTime WatchTime() override;
  void ConsoleWrite(std::string_view text) override;
  void DiagnosticWrite(Severity severity, std::string_view text) override;
  void SetProgramName(std::string_view name) override;
  void EndConsole() override;
  std::string DescribePath(std::string_view path) override;
  DosError CanWrite(std::string_view path) override;
  DosError ChangeFolder(std::string_view folder) override;
  DosError MakeFolder(std::string_view path) override;
  DosError CommitFolder(std::string_view path) override;
  DosError ListFolder(std::string_view path,
                      std::vector<std::string>* names) override;
  std::string AbsolutePath(std::string_view folder) override;
  DosError RemoveFolder(std::string_view path) override;
  std::string SystemReason() override;
  BiosClockReading ReadBiosClock() override;
  std::uint32_t BiosTickCount() override;
  void Interrupt(std::uint8_t number, Registers& regs) override;
  DosError TakeRunLock(std::string_view path, std::string* said) override;
  void ReleaseRunLock() override;
  DosError FindRunLockHolder(std::string_view path, std::string* said) override;
  void CatchStopRequests() override;
  int StopRequests() override;
  std::string StopRequestName() override;

  // Resolves a DOS or Linux path to an existing Linux path where one
  // matches (case-insensitively per component), or to the path as it would
  // be created. Returns 0, or 3 for an unmapped drive or missing directory,
  // or 5 when a component matches several entries that differ in case only
  // and none as written; *why then says so, naming them. For a missing
  // directory *missing names it, as far as the path resolved.
  DosError ResolvePath(std::string_view path, std::string* resolved,
                       std::string* why = nullptr,
                       std::string* missing = nullptr) const;

 private:
  struct LocalNow;
  // The descriptors the run lock is held on (USER.SL2's and its folder's),
  // closed with this layer.
  struct RunLockFile {
    int fd = -1;
    int folder = -1;
    RunLockFile() = default;
    RunLockFile(const RunLockFile&) = delete;
    RunLockFile& operator=(const RunLockFile&) = delete;
    ~RunLockFile();
  };
  // The stop signals' handlers this layer put in place, and what they
  // replaced, which comes back with this layer's end.
  struct StopSignals {
    bool caught = false;
    StopSignals() = default;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();
  };
  // A region lock this process holds, on one open file description.
  struct HeldLock {
    int description = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  int DescriptionOf(Handle handle);
  void ForgetHandle(Handle handle);
  // Read and Write at any position; the 32-bit and 64-bit calls share them.
  DosError ReadAt(Handle handle, std::uint64_t position, void* buffer,
                  std::uint32_t count, std::uint32_t* transferred);
  DosError WriteAt(Handle handle, std::uint64_t position, const void* buffer,
                   std::uint32_t count, std::uint32_t* transferred);
  void NoteLock(Handle handle, std::uint32_t offset, std::uint32_t length);
  void NoteUnlock(Handle handle, std::uint32_t offset, std::uint32_t length);
  // Console text and diagnostics wait while heldLocks_ is not empty.
  void LocksChanged();
  // ResolvePath for an open: a name that is ambiguous gets its console line.
  DosError ResolveOrSay(std::string_view path, std::string* resolved);
  // Walks a resolved path as this process's effective user
  // (LinuxPaths.h); a link the rule refuses is 5, with its line when `say`.
  DosError WalkResolved(std::string_view path, const std::string& resolved,
                        bool followLast, WalkedPath* walked, bool say);
  // The line for a link the rule refused: the path, the link, its owner
  // and why.
  void SayRefused(std::string_view path, const RefusedLink& link);
  // A warning when the name a create found taken is a link.
  void SayIfLink(std::string_view path, const WalkedPath& walked);
  // Opens the path's last part with `flags` and O_NOFOLLOW, after a walk
  // that follows a link in its place only by the rule, and only without
  // O_EXCL. Only regular files open.
  DosError OpenLastPart(std::string_view path, int flags, Handle* handle);
  // The same open as a bare descriptor (no handle of this Dos), with the
  // resolved path; the lines of a refusal only when `say`.
  DosError OpenWalked(std::string_view path, int flags, bool say, int* fd,
                      std::string* resolved);
  // Notes the system's reason of a call that failed (errno, 0 for a failure
  // with none) for SystemReason, and gives the call's error back.
  DosError Failed(DosError code, int error = 0);

  void Sleep(std::int64_t nanos);
  LocalNow Now() const;

  ClockSource clock_;
  Sleeper sleeper_;
  ClockServices clocks_;

  // Open file descriptions by handle (a duplicate shares its original's),
  // the region locks held on them, and the console and standard error,
  // whose text waits while any is held.
  std::map<Handle, int> descriptions_;
  int nextDescription_ = 1;
  std::vector<HeldLock> heldLocks_;
  ConsoleStreams streams_;

  RunLockFile runLock_;
  StopSignals stopSignals_;
  std::string reason_;  // SystemReason
};

// errno of a failed system call as a DOS error number.
DosError DosErrorFromErrno(int error, bool onLock);
// errno in words for SystemReason ("disk full", "read-only file system",
// "I/O error"); empty where the DOS number says it all (ENOENT, EACCES).
std::string SystemReasonFromErrno(int error);

}  // namespace veltar::dos
