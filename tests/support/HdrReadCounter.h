// A simulated DOS that counts the reads of one area's .HDR: those of its
// two indexes and those of its header records.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "simdos/SimDos.h"

namespace veltar::testing {

class HdrReadCounter : public dos::SimDos {
 public:
  explicit HdrReadCounter(std::string hdrPath) : hdrPath_(std::move(hdrPath)) {}

  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    const dos::DosError code = SimDos::Open(path, mode, handle);
    if (code == dos::kOk && path == hdrPath_) hdr_.insert(*handle);
    return code;
  }
  dos::DosError Close(dos::Handle handle) override {
    hdr_.erase(handle);
    return SimDos::Close(handle);
  }
  dos::DosError Read(dos::Handle handle, std::uint32_t position, void* buffer,
                     std::uint32_t count, std::uint32_t* transferred) override {
    if (hdr_.count(handle) != 0) {
      if (position >= kIndexStart && position < kRecordStart) ++indexReads;
      if (position >= kRecordStart) ++headerReads;
    }
    return SimDos::Read(handle, position, buffer, count, transferred);
  }

  int indexReads = 0;
  int headerReads = 0;

 private:
  // The indexes follow the information block; the records, the indexes.
  static constexpr std::uint32_t kIndexStart = 140;
  static constexpr std::uint32_t kRecordStart = 8332;
  std::string hdrPath_;
  std::set<dos::Handle> hdr_;
};

}  // namespace veltar::testing
