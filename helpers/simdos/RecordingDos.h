// A simulated DOS that keeps, in order, every write that reached a file and
// every commit of a file, so tests can check the order of a step's writes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "simdos/SimDos.h"

namespace veltar::testing {

struct FileEvent {
  bool commit = false;  // a commit, else a write (or a rename)
  bool rename = false;  // a file renamed to `path`
  std::string path;     // as opened (or renamed to), in capitals
  std::uint32_t position = 0;
  std::vector<std::uint8_t> bytes;  // what the write stored
  bool truncate = false;            // the file cut back to `position` bytes

  // Whether the write touches [from, from + count).
  bool Touches(std::uint32_t from, std::uint32_t count) const {
    return !commit && position < from + count &&
           from < position + static_cast<std::uint32_t>(bytes.size());
  }
};

class RecordingDos : public dos::SimDos {
 public:
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    const dos::DosError code = SimDos::Open(path, mode, handle);
    if (code == dos::kOk) paths_[*handle] = Upper(path);
    return code;
  }
  dos::DosError Create(std::string_view path, dos::Handle* handle) override {
    const dos::DosError code = SimDos::Create(path, handle);
    if (code == dos::kOk) paths_[*handle] = Upper(path);
    return code;
  }
  dos::DosError CreateNew(std::string_view path, dos::Handle* handle) override {
    const dos::DosError code = SimDos::CreateNew(path, handle);
    if (code == dos::kOk) paths_[*handle] = Upper(path);
    return code;
  }
  dos::DosError Rename(std::string_view from, std::string_view to) override {
    const dos::DosError code = SimDos::Rename(from, to);
    if (code == dos::kOk) events.push_back({false, true, Upper(to), 0, {}});
    return code;
  }
  dos::DosError Duplicate(dos::Handle handle, dos::Handle* copy) override {
    const dos::DosError code = SimDos::Duplicate(handle, copy);
    if (code == dos::kOk) paths_[*copy] = paths_[handle];
    return code;
  }
  dos::DosError Write(dos::Handle handle, std::uint32_t position,
                      const void* buffer, std::uint32_t count,
                      std::uint32_t* transferred) override {
    const dos::DosError code =
        SimDos::Write(handle, position, buffer, count, transferred);
    if (code == dos::kOk && *transferred > 0) {
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      events.push_back(
          {false, false, paths_[handle], position,
           std::vector<std::uint8_t>(bytes, bytes + *transferred)});
    }
    return code;
  }
  dos::DosError Truncate(dos::Handle handle, std::uint32_t size) override {
    const dos::DosError code = SimDos::Truncate(handle, size);
    if (code == dos::kOk) {
      events.push_back({false, false, paths_[handle], size, {}, true});
    }
    return code;
  }
  dos::DosError Commit(dos::Handle handle) override {
    const dos::DosError code = SimDos::Commit(handle);
    events.push_back({true, false, paths_[handle], 0, {}});
    return code;
  }

  // The events on one file (a path as opened, any case).
  std::vector<FileEvent> EventsOf(std::string_view path) const {
    std::vector<FileEvent> of;
    for (const FileEvent& event : events) {
      if (event.path == Upper(path)) of.push_back(event);
    }
    return of;
  }

  std::vector<FileEvent> events;

 private:
  static std::string Upper(std::string_view path) {
    std::string text(path);
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c == '/') c = '\\';
    }
    return text;
  }

  std::map<dos::Handle, std::string> paths_;
};

}  // namespace veltar::testing
