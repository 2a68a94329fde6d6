// The host BBS configuration (CONFIG.SL2, one record of 6858 bytes) and the
// node table NODES.SL2 (128-byte records, no header).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bbsdata/RecordFile.h"

namespace veltar::bbsdata {

inline constexpr std::uint32_t kBbsConfigSize = 6858;
inline constexpr std::uint32_t kNodeRecordSize = 128;

// The fields read, at their offsets in the file; every other byte belongs
// to the host BBS.
namespace config {
inline constexpr U16Field kNodeNumber{57};     // signed
inline constexpr U16Field kNodeCount{59};      // signed
inline constexpr U16Field kConfigVersion{61};  // signed
// The data folder: a length byte and the text, read as long as it says.
inline constexpr CountedField kDataDirectory{155, 255};
inline constexpr U8Field kDateFormatFlag{811};
inline constexpr U8Field kDelayMethod{816};
inline constexpr U16Field kExpiryExtensionDays{1232};
inline constexpr std::size_t kExpiryProfileOffset = 1234;
inline constexpr std::size_t kExpiryProfileSize = 16;
}  // namespace config

// The loaded CONFIG.SL2. Only the fields above are read; the rest belongs to
// the host BBS.
struct BbsConfig {
  std::array<std::uint8_t, kBbsConfigSize> bytes{};

  std::int16_t nodeNumber() const {
    return static_cast<std::int16_t>(config::kNodeNumber.Get(bytes));
  }
  std::int16_t nodeCount() const {
    return static_cast<std::int16_t>(config::kNodeCount.Get(bytes));
  }
  std::int16_t configVersion() const {
    return static_cast<std::int16_t>(config::kConfigVersion.Get(bytes));
  }
  std::string dataDirectory() const {
    return config::kDataDirectory.Get(bytes);
  }
  std::uint8_t dateFormatFlag() const {
    return config::kDateFormatFlag.Get(bytes);
  }
  std::uint8_t delayMethod() const { return config::kDelayMethod.Get(bytes); }
  std::uint16_t expiryExtensionDays() const {
    return config::kExpiryExtensionDays.Get(bytes);
  }
  std::span<const std::uint8_t, config::kExpiryProfileSize> expiryProfile()
      const {
    return std::span<const std::uint8_t, config::kExpiryProfileSize>(
        bytes.data() + config::kExpiryProfileOffset,
        config::kExpiryProfileSize);
  }
};

enum BbsFileSet : std::uint8_t {
  Config = 1 << 0,
  Nodes = 1 << 1,
};

// An empty text stays empty; otherwise a backslash is appended unless the
// text already ends in a colon or a separator ('\' or '/').
void EnsureTrailingBackslash(std::string& directory);

// Looks for CONFIG.SL2 in *directory, and when that is empty and the file is
// not in the current folder, in the folder SLBBS names. *directory is left
// as the folder looked in last (with its trailing backslash); returns
// FindFirst's answer there.
dos::DosError SearchConfig(dos::Dos& dos, std::string* directory,
                           dos::FoundFile* found);

class BbsFiles {
 public:
  // Start-up: nothing open, BbsDirectory empty, BbsConfig zero.
  BbsFiles(RecordLayer& records, dos::Multitasker& multitasker);

  // Finds, checks and loads CONFIG.SL2 and opens NODES.SL2 as the set asks.
  // Fails, saying which file and why, when a file could not be found or
  // opened (everything is closed again). A wrong size or version prints the
  // mismatch line and halts with kConfigHaltExit. May stop the run (that
  // halt, or a run-error stop for a read that fails).
  dos::Status LoadBbsConfig(std::uint8_t set);
  void CloseBbsFiles();

  const BbsConfig& config() const { return config_; }
  const std::string& bbsDirectory() const { return bbsDirectory_; }
  const std::array<std::uint8_t, kNodeRecordSize>& nodeRecord() const {
    return nodeRecord_;
  }

 private:
  dos::Status FindConfig();
  void ReadConfigRecord();
  // Pads NODES.SL2 with zero records up to index nodeCount.
  void FillNodeGaps();
  void ReadNodeRecord();
  [[noreturn]] void VersionMismatch();

  RecordLayer& records_;
  dos::Multitasker& multitasker_;
  BbsConfig config_;
  std::string bbsDirectory_;
  DosFile configFile_;
  DosFile nodesFile_;
  bool configOpen_ = false;
  bool nodesOpen_ = false;
  std::int16_t configVersion_ = 0;
  std::int16_t nodeNumber_ = 0;
  std::int16_t nodeCount_ = 0;
  std::array<std::uint8_t, kNodeRecordSize> nodeRecord_{};
  // Records NODES.SL2 holds: at least one per node once padded, except in a
  // read-only run, which pads nothing.
  std::int64_t nodeRecordsInFile_ = 0;
};

}  // namespace veltar::bbsdata
