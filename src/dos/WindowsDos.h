// The real DOS layer on Windows.
//
// DOS paths resolve on Windows: a drive letter X: maps to the folder named by
// VELTAR_DRIVE_X where that is set (a DOS emulator's drive is usually a
// folder on the host); everything else is a Windows path already, drive
// letters, backslashes and caseless names included, and is passed through.
//
// Links: Windows keeps no superuser and no owner in the sense of the Linux
// rule, and making a symbolic link takes a privilege an ordinary user
// lacks; whoever may change a folder is the business of its access control
// lists. So a path is followed as Windows follows it, reparse points
// included, with two exceptions that need no owner: a file made new
// (CreateNew) is never made through a reparse point of its name, and a
// rename or a removal acts on a link's own name. WhoMayWrite keeps no
// owners (1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/ClockServices.h"
#include "dos/ConsoleStreams.h"
#include "dos/Dos.h"

namespace veltar::dos {

class WindowsDos : public Dos {
 public:
  WindowsDos();
  ~WindowsDos() override;
  WindowsDos(const WindowsDos&) = delete;
  WindowsDos& operator=(const WindowsDos&) = delete;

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
  std::string SystemReason() override;
  BiosClockReading ReadBiosClock() override;
  std::uint32_t BiosTickCount() override;
  void Interrupt(std::uint8_t number, Registers& regs) override;
  DosError TakeRunLock(std::string_view path, std::string* said) override;
  void ReleaseRunLock() override;
  void CatchStopRequests() override;
  int StopRequests() override;
  std::string StopRequestName() override;

  // The Windows path a DOS path leads to. Returns 0, or 3 for a path no
  // file can have (a NUL in it).
  DosError ResolvePath(std::string_view path, std::string* resolved) const;

 private:
  // One open of a file, shared by its duplicates: the region locks taken
  // through it, which Windows drops when its last handle closes.
  struct OpenFile {
    int locks = 0;
    bool readOnly = false;  // its locks are shared ones
  };
  struct Slot {
    void* handle = nullptr;  // the Windows HANDLE; null when free
    std::shared_ptr<OpenFile> open;
  };
  // The handles the run lock is held on (USER.SL2's, and the data folder's
  // semaphore), given back with this layer.
  struct RunLockFile {
    void* handle = nullptr;
    void* token = nullptr;
    RunLockFile() = default;
    RunLockFile(const RunLockFile&) = delete;
    RunLockFile& operator=(const RunLockFile&) = delete;
    ~RunLockFile();
  };
  struct LocalNow {
    DosDate date;
    std::int64_t nanosOfDay = 0;
  };

  DosError OpenResolved(const std::string& path, std::uint32_t access,
                        std::uint32_t disposition, Handle* handle);
  Slot* Find(Handle handle);
  Handle AddSlot(void* windowsHandle, std::shared_ptr<OpenFile> open);
  // Console text and diagnostics wait while a lock is held.
  void LocksChanged(int delta);
  // Writes to standard output (stream STD_OUTPUT_HANDLE) or standard error;
  // a stream that failed once is gone for the rest of the run.
  void WriteTo(unsigned long stream, bool* gone, std::string_view text);

  static LocalNow Now();
  // Notes the system's reason of a call that failed (a Win32 error, 0 for a
  // failure with none) for SystemReason, and gives the call's error back.
  DosError Failed(DosError code, std::uint32_t error = 0);

  std::vector<Slot> slots_;
  int locksHeld_ = 0;
  bool consoleGone_ = false;
  bool errorsGone_ = false;
  ClockServices clocks_;
  ConsoleStreams streams_;
  RunLockFile runLock_;
  std::string reason_;  // SystemReason
};

// A Win32 error code of a failed call as a DOS error number.
DosError DosErrorFromWin32(std::uint32_t error, bool onLock);
// A Win32 error in words for SystemReason; empty where the DOS number says
// it all.
std::string SystemReasonFromWin32(std::uint32_t error);

}  // namespace veltar::dos
