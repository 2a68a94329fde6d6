// A simulated DOS for tests: files in memory, a virtual clock, scriptable
// interrupt answers and injected faults. Nothing here touches the host system.
//
// Paths are compared case-insensitively with '/' and '\' alike; directories
// exist implicitly. Every handle is one open of a file; the bytes are shared
// by all handles of that file, as on DOS.
//
// The clock: a virtual time of day in microseconds. Every clock reading
// (BiosTickCount, ReadBiosClock, GetTime) advances it by readStep, and every
// time-slice release (int 15h AX=1000h, int 21h AX=EE01h, int 28h,
// int 2Fh AX=1680h) by releaseStep, so waits finish without real time
// passing. Passing midnight sets the BIOS midnight flag. As on DOS, the date
// moves on when DOS next looks at its clock (GetDate, GetTime), unless a
// ReadBiosClock took the flag first: then the date stays behind until the
// program moves it itself (Multitasker::AdvanceDosDate does).
//
// Region locks belong to one open of a file and to its duplicates; reads,
// writes and locks that overlap another open's lock or an external lock are
// refused with 33. A lock through a read-only open is shared: it lets other
// opens read and take shared locks, and refuses their writes and exclusive
// locks. Locks of an open go away when its last handle closes.
//
// Console text and diagnostics go out as on LinuxDos (ConsoleStreams): kept
// back while this program holds a region lock, and a diagnostic waits for an
// open console line to end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/ConsoleStreams.h"
#include "dos/Dos.h"

namespace veltar::dos {

class SimDos : public Dos {
 public:
  SimDos();
  ~SimDos() override;
  SimDos(const SimDos&) = delete;  // its console streams write into it
  SimDos& operator=(const SimDos&) = delete;

  // --- Dos
  DosError Open(std::string_view path, OpenMode mode, Handle* handle) override;
  DosError Create(std::string_view path, Handle* handle) override;
  // 80 when a file or a folder (made, or one holding files) has the name.
  DosError CreateNew(std::string_view path, Handle* handle) override;
  // Handles open on either file keep the bytes they had, as on Linux.
  DosError Rename(std::string_view from, std::string_view to) override;
  DosError Remove(std::string_view path) override;
  DosError Read(Handle handle, std::uint32_t position, void* buffer,
                std::uint32_t count, std::uint32_t* transferred) override;
  DosError Write(Handle handle, std::uint32_t position, const void* buffer,
                 std::uint32_t count, std::uint32_t* transferred) override;
  DosError FileSize(Handle handle, std::uint32_t* size) override;
  DosError SetFileSize(Handle handle, std::uint32_t size) override;
  DosError Close(Handle handle) override;
  DosError Duplicate(Handle handle, Handle* copy) override;
  DosError Commit(Handle handle) override;
  DosError LockRegion(Handle handle, std::uint32_t offset,
                      std::uint32_t length) override;
  DosError UnlockRegion(Handle handle, std::uint32_t offset,
                        std::uint32_t length) override;
  DosError SameFile(Handle handle, std::string_view path, bool* same) override;
  DosError FindFirst(std::string_view path, FoundFile* found) override;
  std::optional<std::uint32_t> EffectiveUserId() override {
    return effectiveUserId_;
  }
  DosError FileOwner(std::string_view path, UserAccount* owner) override;
  // The file's owner (FileOwner) and what SetWriters set; a folder's owner
  // is the superuser. 2 for a path that is neither.
  DosError WhoMayWrite(std::string_view path, FileWriters* writers) override;
  DosVersion Version() override { return version_; }
  std::string GetEnvironment(std::string_view name) override;
  DosDate GetDate() override;
  bool SetDate(const DosDate& date) override;
  DosTime GetTime() override;
  DosTime WatchTime() override { return GetTime(); }
  void ConsoleWrite(std::string_view text) override;
  void DiagnosticWrite(Severity severity, std::string_view text) override;
  void SetProgramName(std::string_view name) override;
  void EndConsole() override;
  std::string DescribePath(std::string_view path) override {
    return std::string(path);
  }
  // The answer an open or create would give (FailOpens counts here too).
  DosError CanWrite(std::string_view path) override;
  // A folder exists where a file lies within it (or one was made with
  // PutFolder). Afterwards the program's relative paths lie in it; the
  // test's own calls (PutFile, FileBytes, ...) still name files from the
  // top.
  DosError ChangeFolder(std::string_view folder) override;
  // Made where its parent exists as ChangeFolder finds a folder (or is a
  // drive's root); it then exists for ChangeFolder and MakeFolder.
  DosError MakeFolder(std::string_view path) override;
  DosError CommitFolder(std::string_view path) override;
  // The reason the last fault taken carried ("" unless a test gave one), as
  // the real layers keep errno.
  std::string SystemReason() override { return reason_; }
  void PutFolder(std::string_view folder);
  const std::string& currentFolder() const { return folder_; }
  BiosClockReading ReadBiosClock() override;
  std::uint32_t BiosTickCount() override;
  void Interrupt(std::uint8_t number, Registers& regs) override;
  DosError TakeRunLock(std::string_view path, std::string* said) override;
  void ReleaseRunLock() override { runLock_.clear(); }
  void CatchStopRequests() override { stopsCaught_ = true; }
  int StopRequests() override { return stopRequests_; }
  std::string StopRequestName() override { return firstStop_; }

  // --- Files
  void PutFile(std::string_view path, std::vector<std::uint8_t> bytes);
  void PutFile(std::string_view path, std::string_view text);
  bool HasFile(std::string_view path) const;
  // The bytes of a file; empty when it does not exist.
  std::vector<std::uint8_t> FileBytes(std::string_view path) const;
  void RemoveFile(std::string_view path);
  // Another program puts a new file in the place of `path` (a copy renamed
  // over it, as a restore does): handles open already keep reaching the old
  // bytes, which ReplacedBytes still shows; new opens, FileBytes and
  // SameFile see the new file.
  void PutReplacement(std::string_view path, std::vector<std::uint8_t> bytes);
  // The bytes of the last file `path` named before a PutReplacement (as the
  // handles left on it see them); empty when none was replaced.
  std::vector<std::uint8_t> ReplacedBytes(std::string_view path) const;
  // Marks a file hidden or system: FindFirst no longer finds it.
  void SetHidden(std::string_view path, bool hidden);
  std::size_t openHandleCount() const;

  // --- Users. No user ids by default, as on DOS; a file's owner is the
  // superuser ("root") until set.
  void SetEffectiveUserId(std::optional<std::uint32_t> id) {
    effectiveUserId_ = id;
  }
  void SetFileOwner(std::string_view path, UserAccount owner);
  // Who may write a file or folder, as WhoMayWrite then says.
  void SetWriters(std::string_view path, FileWriters writers);

  // --- System
  void SetVersion(DosVersion version) { version_ = version; }
  void SetEnvironment(std::string_view name, std::string_view value);
  // Sets the virtual date and time of day.
  void SetDateTime(const DosDate& date, const DosTime& time);
  void SetReadStepMicros(std::uint64_t micros) { readStep_ = micros; }
  void SetReleaseStepMicros(std::uint64_t micros) { releaseStep_ = micros; }
  std::uint64_t microsOfDay() const { return micros_; }
  // What reached the console, and what waits for this program's last region
  // lock to go (text written while it holds one is kept back, as LinuxDos
  // does).
  const std::string& console() const { return console_; }
  // What the program wrote to standard error.
  const std::string& diagnostics() const { return diagnostics_; }
  std::string heldConsole() const { return streams_.HeldConsole(); }
  // Both streams as one log, in the order their text went out.
  const std::string& merged() const { return merged_; }
  void ClearConsole() {
    streams_.Discard();
    console_.clear();
    diagnostics_.clear();
    merged_.clear();
  }
  int setDateCalls() const { return setDateCalls_; }

  // --- Interrupts. The default answers are those of plain DOS with no
  // multitasker: nothing is detected and int 2Fh AX=1680h is unanswered.
  // A handler set here sees every interrupt first and returns true when it
  // answered it (the default answer is then skipped).
  using InterruptHandler = std::function<bool(std::uint8_t, Registers&)>;
  void SetInterruptHandler(InterruptHandler handler);
  struct InterruptCall {
    std::uint8_t number;
    std::uint16_t ax;  // AX as called
  };
  const std::vector<InterruptCall>& interrupts() const { return interrupts_; }
  int CountInterrupts(std::uint8_t number,
                      std::optional<std::uint16_t> ax = std::nullopt) const;
  void ClearInterrupts() { interrupts_.clear(); }

  // --- Faults. Each refuses the next `times` calls of its kind with the
  // given code (times < 0: every call from now on); SystemReason then gives
  // `reason`, as a real system would tell why.
  void RefuseLocks(DosError code, int times, std::string reason = {});
  void RefuseUnlocks(DosError code, int times, std::string reason = {});
  void FailReads(DosError code, int times, std::string reason = {});
  void FailWrites(DosError code, int times, std::string reason = {});
  // The next `times` reads or writes transfer one byte fewer than asked
  // (none when asked for one).
  void ShortReads(int times);
  void ShortWrites(int times, std::string reason = {});
  void FailFileSize(DosError code, int times, std::string reason = {});
  // Opens (and creates) of paths whose name ends with `nameSuffix`
  // (case-insensitive) fail with code.
  void FailOpens(std::string_view nameSuffix, DosError code, int times,
                 std::string reason = {});
  // Commits fail, once `skip` more have gone through.
  void FailCommits(DosError code, int times, std::string reason = {},
                   int skip = 0);
  // Closes of files whose name ends with `nameSuffix` ("" any file) return
  // code; the handle is gone all the same, as a failed close leaves it.
  void FailCloses(std::string_view nameSuffix, DosError code, int times,
                  std::string reason = {});
  // Another program holds a region lock on the file: locks overlapping it
  // are refused with 33 until ReleaseExternalLock.
  void HoldExternalLock(std::string_view path, std::uint32_t offset,
                        std::uint32_t length);
  void ReleaseExternalLock(std::string_view path);

  // --- One run at a time. Another run holds the run lock of the file:
  // TakeRunLock on it is refused with 33 and `holder` until released.
  void HoldExternalRunLock(std::string_view path, std::string holder);
  void ReleaseExternalRunLock() { externalRunLock_.reset(); }
  // The system cannot keep the run lock at all: TakeRunLock answers `code`
  // and `said` (the thing locked and the reason) until told otherwise with
  // code 0.
  void RefuseRunLock(DosError code, std::string said) {
    runLockRefusal_ = {code, std::move(said)};
  }
  // The file whose run lock this program holds; empty when none.
  const std::string& runLockFile() const { return runLock_; }

  // --- Stop requests, as a signal would bring them: one more each call.
  void RequestStop(std::string name);
  bool stopsCaught() const { return stopsCaught_; }

  // --- Counters of calls made.
  int lockCalls() const { return lockCalls_; }
  int unlockCalls() const { return unlockCalls_; }
  int readCalls() const { return readCalls_; }
  int writeCalls() const { return writeCalls_; }
  int commitCalls() const { return commitCalls_; }
  int duplicateCalls() const { return duplicateCalls_; }
  int openCalls() const { return openCalls_; }  // Open only, not Create
  // Locks held now, by any handle or externally, on the file.
  int HeldLockCount(std::string_view path) const;

 private:
  struct File;
  struct Region;
  struct OpenFile;
  struct Fault {
    DosError code = 0;
    int times = 0;
    std::string reason;
    int skip = 0;  // calls that go through first
  };
  // Whether the fault strikes this call; its code and reason then.
  bool Take(Fault& fault, DosError* code);
  static std::string Key(std::string_view path);
  // A path of the program's, relative ones within the current folder.
  std::string Here(std::string_view path) const;
  OpenFile* Find(Handle handle);
  bool HoldsRegionLock() const;
  void DeliverConsole();
  void Advance(std::uint64_t micros);
  void ApplyMidnights();
  std::uint32_t ReadTicks();  // one reading, whichever service asked
  DosError OpenFileAt(std::string_view path, OpenMode mode, bool create,
                      Handle* handle);
  // Whether a folder has the name (made, or holding files).
  bool IsFolder(const std::string& key) const;
  // Whether [offset, offset+length) of file overlaps a lock not owned by
  // owner (another open, or an external lock, which is exclusive). With
  // `sharedOnly` (a read, or a shared lock) another open's shared lock
  // does not count.
  bool LockedByOther(const File& file, const std::string& key, int owner,
                     std::uint64_t offset, std::uint64_t length,
                     bool sharedOnly = false) const;

  std::map<std::string, std::shared_ptr<File>> files_;
  std::set<std::string> folders_;  // made by PutFolder
  std::string folder_;             // the current folder; empty: the top
  std::map<Handle, std::unique_ptr<OpenFile>> handles_;
  Handle nextHandle_ = 5;
  DosVersion version_{6, 22};
  std::optional<std::uint32_t> effectiveUserId_;
  std::map<std::string, UserAccount> owners_;
  std::map<std::string, FileWriters> writers_;
  std::map<std::string, std::string> environment_;
  DosDate date_{1991, 7, 4};
  std::uint64_t micros_ = 12ull * 3600 * 1000000;
  std::uint64_t readStep_ = 11000;
  std::uint64_t releaseStep_ = 54925;
  bool midnightFlag_ = false;
  int pendingDays_ = 0;  // midnights DOS has not seen yet
  int nextOwner_ = 1;
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>>
      externalLocks_;
  std::string console_;
  std::string diagnostics_;
  std::string merged_;
  ConsoleStreams streams_;
  InterruptHandler handler_;
  std::vector<InterruptCall> interrupts_;
  Fault lockFault_, unlockFault_, readFault_, writeFault_, sizeFault_;
  Fault commitFault_, closeFault_;
  int shortReads_ = 0, shortWrites_ = 0;
  std::string shortWriteReason_;
  std::string openFailSuffix_, closeFailSuffix_;
  Fault openFault_;
  std::string reason_;
  int lockCalls_ = 0, unlockCalls_ = 0, readCalls_ = 0, writeCalls_ = 0;
  int commitCalls_ = 0, duplicateCalls_ = 0, openCalls_ = 0;
  int setDateCalls_ = 0;
  std::string runLock_;
  std::optional<std::pair<std::string, std::string>> externalRunLock_;
  std::pair<DosError, std::string> runLockRefusal_{kOk, {}};
  std::map<std::string, std::shared_ptr<File>> replaced_;
  bool stopsCaught_ = false;
  int stopRequests_ = 0;
  std::string firstStop_;
};

}  // namespace veltar::dos
