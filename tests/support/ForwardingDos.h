// A Dos that hands every call to another one; test wrappers derive from it
// and override the calls they watch.
#pragma once

#include "dos/Dos.h"

namespace veltar::testing {

// Arguments, results and out pointers pass through unchanged, so a wrapper that overrides one call
// keeps the inner behaviour for the rest. Calls that the inner object makes on itself do not come
// back through the wrapper's overrides.
class ForwardingDos : public dos::Dos {
 public:
  // Keeps a reference and takes no ownership, so the inner Dos must outlive this object.
  explicit ForwardingDos(dos::Dos& inner) : inner_(inner) {}

  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    return inner_.Open(path, mode, handle);
  }
  dos::DosError Create(std::string_view path, dos::Handle* handle) override {
    return inner_.Create(path, handle);
  }
  dos::DosError Read(dos::Handle handle, std::uint32_t position, void* buffer,
                     std::uint32_t count, std::uint32_t* transferred) override {
    // The buffer and the transferred count belong to the caller and are filled by the inner call,
    // so an override that inspects them must forward first.
    return inner_.Read(handle, position, buffer, count, transferred);
  }
  dos::DosError Write(dos::Handle handle, std::uint32_t position,
                      const void* buffer, std::uint32_t count,
                      std::uint32_t* transferred) override {
    return inner_.Write(handle, position, buffer, count, transferred);
  }
  dos::DosError FileSize(dos::Handle handle, std::uint32_t* size) override {
    return inner_.FileSize(handle, size);
  }
  dos::DosError Close(dos::Handle handle) override {
    return inner_.Close(handle);
  }
  // Handles come from here as well as from Open and Create; a wrapper that tracks open handles has
  // to watch all three.
  dos::DosError Duplicate(dos::Handle handle, dos::Handle* copy) override {
    return inner_.Duplicate(handle, copy);
  }
  dos::DosError Commit(dos::Handle handle) override {
    return inner_.Commit(handle);
  }
  dos::DosError LockRegion(dos::Handle handle, std::uint32_t offset,
                           std::uint32_t length) override {
    return inner_.LockRegion(handle, offset, length);
  }
  dos::DosError UnlockRegion(dos::Handle handle, std::uint32_t offset,
                             std::uint32_t length) override {
    return inner_.UnlockRegion(handle, offset, length);
  }
  dos::DosError FindFirst(std::string_view path,
                          dos::FoundFile* found) override {
    return inner_.FindFirst(path, found);
  }
  dos::DosVersion Version() override { return inner_.Version(); }
  std::string GetEnvironment(std::string_view name) override {
    return inner_.GetEnvironment(name);
  }
  dos::DosDate GetDate() override { return inner_.GetDate(); }
  bool SetDate(const dos::DosDate& date) override {
    return inner_.SetDate(date);
  }
  dos::DosTime GetTime() override { return inner_.GetTime(); }
  // Forwarded apart from GetTime, so overriding one clock call leaves the other on the inner
  // clock.
  dos::DosTime WatchTime() override { return inner_.WatchTime(); }
  void ConsoleWrite(std::string_view text) override {
    inner_.ConsoleWrite(text);
  }
  void DiagnosticWrite(std::string_view text) override {
    inner_.DiagnosticWrite(text);
  }
  dos::DosError CanWrite(std::string_view path) override {
    return inner_.CanWrite(path);
  }
  std::string DescribePath(std::string_view path) override {
    return inner_.DescribePath(path);
  }
  dos::BiosClockReading ReadBiosClock() override {
    return inner_.ReadBiosClock();
  }
  std::uint32_t BiosTickCount() override { return inner_.BiosTickCount(); }
  // The registers go by reference, so what the inner call changes in them reaches the caller.
  void Interrupt(std::uint8_t number, dos::Registers& regs) override {
    inner_.Interrupt(number, regs);
  }

 protected:
  // An override reaches the wrapped object through this; calling its own method of the same name
  // would recurse.
  dos::Dos& inner() { return inner_; }

 private:
  dos::Dos& inner_;
};

}  // namespace veltar::testing
