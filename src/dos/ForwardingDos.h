// A Dos that hands every call to another one. A wrapper that watches or
// changes a few calls derives from it and overrides only those.
#pragma once

#include "dos/Dos.h"

namespace veltar::dos {

// Calls cross this layer in one direction only. What the inner Dos calls on itself does not come
// back through an override here, so a wrapper sees just the calls made on the wrapper.
class ForwardingDos : public Dos {
 public:
  // Keeps a reference and takes no ownership: the inner Dos must outlive this object.
  explicit ForwardingDos(Dos& inner) : inner_(inner) {}

  // The handle is the inner one's own number, passed back untranslated, so it also works on the
  // inner Dos directly.
  DosError Open(std::string_view path, OpenMode mode, Handle* handle) override {
    return inner_.Open(path, mode, handle);
  }
  DosError Create(std::string_view path, Handle* handle) override {
    return inner_.Create(path, handle);
  }
  DosError CreateNew(std::string_view path, Handle* handle) override {
    return inner_.CreateNew(path, handle);
  }
  DosError Rename(std::string_view from, std::string_view to) override {
    return inner_.Rename(from, to);
  }
  DosError Remove(std::string_view path) override {
    return inner_.Remove(path);
  }
  // kOk alone does not mean a full transfer: at the end of a file LinuxDos returns it with fewer
  // bytes in *transferred. An override has to pass on both.
  DosError Read(Handle handle, std::uint32_t position, void* buffer,
                std::uint32_t count, std::uint32_t* transferred) override {
    return inner_.Read(handle, position, buffer, count, transferred);
  }
  DosError Write(Handle handle, std::uint32_t position, const void* buffer,
                 std::uint32_t count, std::uint32_t* transferred) override {
    return inner_.Write(handle, position, buffer, count, transferred);
  }
  DosError FileSize(Handle handle, std::uint32_t* size) override {
    return inner_.FileSize(handle, size);
  }
  DosError SetFileSize(Handle handle, std::uint32_t size) override {
    return inner_.SetFileSize(handle, size);
  }
  DosError Close(Handle handle) override { return inner_.Close(handle); }
  // On LinuxDos the copy shares the original's region locks, so a wrapper that tracks locks by
  // handle must count the two as one.
  DosError Duplicate(Handle handle, Handle* copy) override {
    return inner_.Duplicate(handle, copy);
  }
  DosError Commit(Handle handle) override { return inner_.Commit(handle); }
  // LinuxDos holds console text back while it has a lock noted. An override that grants a lock
  // without forwarding it leaves that text flowing.
  DosError LockRegion(Handle handle, std::uint32_t offset,
                      std::uint32_t length) override {
    return inner_.LockRegion(handle, offset, length);
  }
  DosError UnlockRegion(Handle handle, std::uint32_t offset,
                        std::uint32_t length) override {
    return inner_.UnlockRegion(handle, offset, length);
  }
  DosError SameFile(Handle handle, std::string_view path, bool* same) override {
    return inner_.SameFile(handle, path, same);
  }
  DosError FindFirst(std::string_view path, FoundFile* found) override {
    return inner_.FindFirst(path, found);
  }
  DosError CanWrite(std::string_view path) override {
    return inner_.CanWrite(path);
  }
  DosError ChangeFolder(std::string_view folder) override {
    return inner_.ChangeFolder(folder);
  }
  DosError MakeFolder(std::string_view path) override {
    return inner_.MakeFolder(path);
  }
  DosError CommitFolder(std::string_view path) override {
    return inner_.CommitFolder(path);
  }
  // LinuxDos keeps one reason, replaced by its next failing call. An override that makes further
  // calls after a failure can lose the reason before the caller asks.
  std::string SystemReason() override { return inner_.SystemReason(); }
  std::optional<std::uint32_t> EffectiveUserId() override {
    return inner_.EffectiveUserId();
  }
  DosError FileOwner(std::string_view path, UserAccount* owner) override {
    return inner_.FileOwner(path, owner);
  }
  DosError WhoMayWrite(std::string_view path, FileWriters* writers) override {
    return inner_.WhoMayWrite(path, writers);
  }
  DosVersion Version() override { return inner_.Version(); }
  std::string GetEnvironment(std::string_view name) override {
    return inner_.GetEnvironment(name);
  }
  // LinuxDos takes date, time and BIOS ticks from one clock. A wrapper that shifts time has to
  // override all of these readings alike, or they disagree.
  DosDate GetDate() override { return inner_.GetDate(); }
  bool SetDate(const DosDate& date) override { return inner_.SetDate(date); }
  DosTime GetTime() override { return inner_.GetTime(); }
  DosTime WatchTime() override { return inner_.WatchTime(); }
  void ConsoleWrite(std::string_view text) override {
    inner_.ConsoleWrite(text);
  }
  // Warnings that LinuxDos raises itself, such as one for a refused link, go to its own
  // DiagnosticWrite and bypass an override of this one.
  void DiagnosticWrite(Severity severity, std::string_view text) override {
    inner_.DiagnosticWrite(severity, text);
  }
  void SetProgramName(std::string_view name) override {
    inner_.SetProgramName(name);
  }
  void EndConsole() override { inner_.EndConsole(); }
  std::string DescribePath(std::string_view path) override {
    return inner_.DescribePath(path);
  }
  BiosClockReading ReadBiosClock() override { return inner_.ReadBiosClock(); }
  std::uint32_t BiosTickCount() override { return inner_.BiosTickCount(); }
  // LinuxDos answers with itself as the Dos: int 1Ah reads its own ReadBiosClock, even where a
  // wrapper overrides that method.
  void Interrupt(std::uint8_t number, Registers& regs) override {
    inner_.Interrupt(number, regs);
  }
  DosError TakeRunLock(std::string_view path, std::string* said) override {
    return inner_.TakeRunLock(path, said);
  }
  void ReleaseRunLock() override { inner_.ReleaseRunLock(); }
  void CatchStopRequests() override { inner_.CatchStopRequests(); }
  int StopRequests() override { return inner_.StopRequests(); }
  std::string StopRequestName() override { return inner_.StopRequestName(); }

 protected:
  // For overrides that add calls of their own: a call made through this skips the wrapper's
  // overrides and so cannot recurse into them.
  Dos& inner() { return inner_; }

 private:
  Dos& inner_;
};

}  // namespace veltar::dos
