// The real DOS layer on Linux.
//
// DOS paths resolve on Linux: backslashes are separators; a drive letter X:
// maps to the directory named by VELTAR_DRIVE_X (an unmapped drive fails like
// a missing path, error 3); a path component that does not exist as written
// matches a directory entry case-insensitively. Plain Linux paths work as
// they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/Dos.h"

namespace veltar::dos {

class LinuxDos : public Dos {
 public:
  LinuxDos();
  ~LinuxDos() override;

  DosError Open(std::string_view path, OpenMode mode, Handle* handle) override;
  DosError Create(std::string_view path, Handle* handle) override;
  DosError Read(Handle handle, std::uint32_t position, void* buffer,
                std::uint32_t count, std::uint32_t* transferred) override;
  DosError Write(Handle handle, std::uint32_t position, const void* buffer,
                 std::uint32_t count, std::uint32_t* transferred) override;
  DosError FileSize(Handle handle, std::uint32_t* size) override;
  DosError Close(Handle handle) override;
  DosError Duplicate(Handle handle, Handle* copy) override;
  DosError Commit(Handle handle) override;
  DosError LockRegion(Handle handle, std::uint32_t offset,
                      std::uint32_t length) override;
  DosError UnlockRegion(Handle handle, std::uint32_t offset,
                        std::uint32_t length) override;
  DosError FindFirst(std::string_view path, FoundFile* found) override;
  DosVersion Version() override;
  std::string GetEnvironment(std::string_view name) override;
  DosDate GetDate() override;
  bool SetDate(const DosDate& date) override;
  DosTime GetTime() override;
  void ConsoleWrite(std::string_view text) override;
  BiosClockReading ReadBiosClock() override;
  std::uint32_t BiosTickCount() override;
  void Interrupt(std::uint8_t number, Registers& regs) override;

  // Resolves a DOS or Linux path to an existing Linux path where one
  // matches (case-insensitively per component), or to the path as it would
  // be created. Returns 0, or 3 for an unmapped drive or missing directory.
  DosError ResolvePath(std::string_view path, std::string* resolved) const;

 private:
  void SleepUntilNextTick();
};

// errno of a failed system call as a DOS error number.
DosError DosErrorFromErrno(int error, bool onLock);

}  // namespace veltar::dos
