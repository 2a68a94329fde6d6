// Small message areas for the message base tests: the bytes of SUBBOARD.SL2
// and of an area's .HDR, .MSG and .MBR files, built from the file layouts
// with their own byte code, and all modules over one simulated DOS.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/RecordFile.h"
#include "bbsdata/Subboards.h"
#include "dos/Halt.h"
#include "dos/Multitasker.h"
#include "msgbase/MessageBase.h"
#include "simdos/SimDos.h"
#include "support/AreaDamages.h"
#include "support/FileBytes.h"

namespace veltar::testing {

using Image = std::vector<std::uint8_t>;

inline void Store32(Image& image, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    image.at(offset + static_cast<std::size_t>(i)) =
        static_cast<std::uint8_t>(value >> (8 * i));
  }
}
inline std::int32_t Load32(const Image& image, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | image.at(offset + static_cast<std::size_t>(i));
  }
  return static_cast<std::int32_t>(value);
}
inline void StoreText(Image& image, std::size_t offset,
                      const std::string& text) {
  image.at(offset) = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    image.at(offset + 1 + i) = static_cast<std::uint8_t>(text[i]);
  }
}
inline std::string LoadText(const Image& image, std::size_t offset) {
  std::string text;
  for (std::size_t i = 0; i < image.at(offset); ++i) {
    text += static_cast<char>(image.at(offset + 1 + i));
  }
  return text;
}

// A record file of `records` records. Bytes 0 and 1 of the header carry a
// marker that must survive every header write.
inline Image RecordFileImage(std::uint16_t recordSize, std::int32_t dataStart,
                             std::int32_t records) {
  Image image(static_cast<std::size_t>(dataStart) +
                  static_cast<std::size_t>(records) * recordSize,
              0);
  image[0] = 0x5A;
  image[1] = 0xA5;
  image[2] = static_cast<std::uint8_t>(recordSize);
  image[3] = static_cast<std::uint8_t>(recordSize >> 8);
  Store32(image, 4, static_cast<std::uint32_t>(dataStart));
  return image;
}

inline constexpr std::size_t kInfo = 12;  // AreaInfo file offset

// A .HDR file with empty indexes and `records` zeroed header records. The
// host's bytes of the information block hold a pattern; the counters start
// as given.
inline Image HdrImage(std::int32_t records = 0, std::int32_t messageCount = 0,
                      bool compress = false) {
  Image image = RecordFileImage(256, kHdrStart, records);
  for (std::size_t i = kInfo; i < kInfo + 128; ++i) {
    image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  image[kInfo + 82] = compress ? 1 : 0;
  for (std::size_t field = 83; field < 99; field += 4) {
    Store32(image, kInfo + field, 0);
  }
  Store32(image, kInfo + 83, static_cast<std::uint32_t>(messageCount));
  return image;
}

inline Image MsgImage() { return RecordFileImage(256, 12, 0); }

// A .HDR of two headers whose number-index chain loops: slot 5 names
// record 1 (2053), which leads to record 2 (1029), which leads back to 1.
inline Image LoopingChainHdrImage() {
  Image hdr = HdrImage(2);
  Store32(hdr, 140 + 4 * 5, 1);
  Store32(hdr, kHdrStart + 1, 2053);
  Store32(hdr, kHdrStart + 9, 2);
  Store32(hdr, kHdrStart + 256 + 1, 1029);
  Store32(hdr, kHdrStart + 256 + 9, 1);
  return hdr;
}

// A .MBR file whose members form a name tree built by inserting the names
// in the order given; the bytes this system does not use hold a pattern.
inline Image MbrImage(const std::vector<std::string>& names) {
  const std::size_t size = 128;
  Image image = RecordFileImage(static_cast<std::uint16_t>(size), 24,
                                static_cast<std::int32_t>(names.size()));
  for (std::size_t n = 0; n < names.size(); ++n) {
    const std::size_t at = 24 + n * size;
    for (std::size_t i = 61; i < size; ++i) {
      image[at + i] = static_cast<std::uint8_t>(i + n);
    }
    StoreText(image, at + 17, names[n]);
    const auto record = static_cast<std::uint32_t>(n + 1);
    if (n == 0) {
      Store32(image, 12, record);
      continue;
    }
    std::size_t parent = 0;
    for (;;) {
      const std::size_t parentAt = 24 + parent * size;
      const std::size_t link =
          names[n] < LoadText(image, parentAt + 17) ? 1 : 5;
      const std::int32_t next = Load32(image, parentAt + link);
      if (next == 0) {
        Store32(image, parentAt + link, record);
        break;
      }
      parent = static_cast<std::size_t>(next - 1);
    }
  }
  return image;
}

// SUBBOARD.SL2 with one area.
inline Image SubboardImage(const std::string& name, const std::string& path) {
  Image image = RecordFileImage(312, 24, 1);
  Store32(image, 12, 1);
  StoreText(image, 24 + 17, name);
  StoreText(image, 24 + 26, path);
  return image;
}

inline constexpr const char* kAreaDir = "C:\\BBS\\MAIL\\";
inline const std::string kHdrPath = std::string(kAreaDir) + "MAIL.HDR";
inline const std::string kMsgPath = std::string(kAreaDir) + "MAIL.MSG";
inline const std::string kMbrPath = std::string(kAreaDir) + "MAIL.MBR";

// A simulated DOS that records the order of its lock and unlock calls, by
// handle: true for a lock.
class LockLogDos : public dos::SimDos {
 public:
  dos::DosError LockRegion(dos::Handle handle, std::uint32_t offset,
                           std::uint32_t length) override {
    log.push_back({true, handle});
    return SimDos::LockRegion(handle, offset, length);
  }
  dos::DosError UnlockRegion(dos::Handle handle, std::uint32_t offset,
                             std::uint32_t length) override {
    log.push_back({false, handle});
    return SimDos::UnlockRegion(handle, offset, length);
  }
  std::vector<std::pair<bool, dos::Handle>> log;
};

// The modules a message area needs, started over one simulated DOS (the
// configuration is not loaded, so SUBBOARD.SL2 is read from the current
// directory).
template <class DosType = dos::SimDos>
struct SimArea {
  // Damage goes to `damage`, or without one to the console.
  explicit SimArea(std::uint32_t seed = 1,
                   bbsdata::DamageReporter* damage = nullptr)
      : records(dos, multitasker, damage), base(records, subboards, seed) {
    dos.PutFile("SUBBOARD.SL2", SubboardImage("MAIL", kAreaDir));
  }

  // Writes the files and loads the directory.
  void Put(const Image& hdr, const Image& msg, const Image* mbr) {
    dos.PutFile(kHdrPath, hdr);
    dos.PutFile(kMsgPath, msg);
    if (mbr != nullptr) dos.PutFile(kMbrPath, *mbr);
    (void)subboards.LoadSubboards();
  }
  // Sets four bytes of a file of the simulated DOS, little-endian.
  void Patch(const std::string& path, std::size_t offset, std::uint32_t value) {
    Image bytes = dos.FileBytes(path);
    Store32(bytes, offset, value);
    dos.PutFile(path, bytes);
  }
  // A damage of the shared list, done to this MAIL.
  void Damage(const AreaDamage& damage) {
    damage.applyWith([&](const std::string& extension, std::size_t offset,
                         std::uint32_t value) {
      Patch(std::string(kAreaDir) + "MAIL" + extension, offset, value);
    });
  }
  bool Open() {
    return base
        .OpenMessageBase("MAIL", msgbase::Hdr | msgbase::Msg | msgbase::Mbr)
        .ok();
  }

  DosType dos;
  dos::Multitasker multitasker{dos};
  bbsdata::RecordLayer records{dos, multitasker};
  bbsdata::BbsFiles bbs{records, multitasker};
  bbsdata::SubboardDirectory subboards{records, bbs};
  msgbase::MessageBase base;
};

}  // namespace veltar::testing
