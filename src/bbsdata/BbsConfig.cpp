#include "bbsdata/BbsConfig.h"

#include <vector>

#include "dos/Halt.h"

namespace veltar::bbsdata {

namespace {

constexpr const char* kConfigName = "CONFIG.SL2";
constexpr const char* kNodesName = "NODES.SL2";
constexpr std::size_t kBbsDirectoryLimit = 60;
constexpr std::int16_t kMinConfigVersion = 200;

}  // namespace

void EnsureTrailingBackslash(std::string& directory) {
  if (directory.empty()) return;
  const char last = directory.back();
  if (last == ':' || last == '\\' || last == '/') return;
  directory += '\\';
}

dos::DosError SearchConfig(dos::Dos& dos, std::string* directory,
                           dos::FoundFile* found) {
  EnsureTrailingBackslash(*directory);
  dos::DosError code = dos.FindFirst(*directory + kConfigName, found);
  if (code != dos::kOk && directory->empty()) {
    *directory = dos.GetEnvironment("SLBBS").substr(0, kBbsDirectoryLimit);
    EnsureTrailingBackslash(*directory);
    code = dos.FindFirst(*directory + kConfigName, found);
  }
  return code;
}

BbsFiles::BbsFiles(RecordLayer& records, dos::Multitasker& multitasker)
    : records_(records), multitasker_(multitasker) {}

dos::Status BbsFiles::FindConfig() {
  dos::Dos& dos = records_.dos();
  dos::FoundFile found;
  const dos::DosError code = SearchConfig(dos, &bbsDirectory_, &found);
  if (code != dos::kOk) {
    // The last place searched is the one named; a directory search gives
    // no reason of the system's.
    return dos::Status::Failed(bbsDirectory_ + kConfigName, code);
  }
  if (found.size != kBbsConfigSize) VersionMismatch();
  return {};
}

void BbsFiles::VersionMismatch() {
  dos::ConsoleLine(records_.dos(),
                   "Version mismatch -- Please run CONFIG program");
  CloseBbsFiles();
  dos::Halt(kConfigHaltExit);
}

dos::Status BbsFiles::LoadBbsConfig(std::uint8_t set) {
  dos::Status result;
  const bool wantConfig = (set & Config) != 0;
  const bool wantNodes = (set & Nodes) != 0;

  if (wantConfig) {
    result = FindConfig();
    if (result) {
      // A second load must not lose the handle of the first.
      if (configOpen_) records_.CloseDosFile(configFile_);
      configOpen_ = false;
      configFile_.SetName(bbsDirectory_ + kConfigName);
      // The run never writes the configuration.
      result = records_.OpenDosFile(configFile_, true);
      configOpen_ = static_cast<bool>(result);
    }
  }
  bool ok = static_cast<bool>(result);

  if (ok && wantConfig) {
    config_.bytes.fill(0);
    ReadConfigRecord();
    configVersion_ = config_.configVersion();
    records_.SetMultinode(config_.nodeCount() > 1);
    multitasker_.SetDelayMethod(config_.delayMethod());
    if (configVersion_ < kMinConfigVersion) VersionMismatch();
    nodeNumber_ = config_.nodeNumber();
    nodeCount_ = config_.nodeCount();
  }

  if (ok && wantNodes) {
    if (nodesOpen_) records_.CloseDosFile(nodesFile_);
    nodesOpen_ = false;
    nodesFile_.SetName(config_.dataDirectory() + kNodesName);
    // Read-only until it turns out to need padding (FillNodeGaps).
    dos::Status first = records_.OpenDosFile(nodesFile_, true);
    if (!first) {
      nodesFile_.SetName(bbsDirectory_ + kNodesName);
      if (!records_.OpenDosFile(nodesFile_, true)) {
        ok = false;
        // Named when both fail: the data folder is where the file belongs.
        result = std::move(first);
      }
    }
    if (ok) {
      nodesOpen_ = true;
      FillNodeGaps();
      ReadNodeRecord();
    }
  }

  if (!ok) CloseBbsFiles();
  return result;
}

void BbsFiles::ReadConfigRecord() {
  // Read once as a whole, not through the record layer: any failure, a
  // short read included, is a fatal I/O error with its own code.
  std::uint32_t got = 0;
  dos::DosError code = records_.dos().Read(
      configFile_.handle, 0, config_.bytes.data(), kBbsConfigSize, &got);
  const std::string reason =
      code != dos::kOk ? records_.dos().SystemReason() : std::string();
  if (code == dos::kOk && got < kBbsConfigSize) code = dos::kShortRead;
  if (code != dos::kOk) {
    dos::RunErrorStopOnFile(code, configFile_.name, reason);
  }
}

void BbsFiles::FillNodeGaps() {
  std::uint32_t size = 0;
  const dos::DosError code = records_.dos().FileSize(nodesFile_.handle, &size);
  if (code != dos::kOk) {
    dos::RunErrorStopOnFile(code, nodesFile_.name,
                            records_.dos().SystemReason());
  }
  const std::int64_t present = size / kNodeRecordSize;
  nodeRecordsInFile_ = present;
  if (present > nodeCount_) return;
  // A preview only knows what the padding would hold: zero records.
  if (records_.readOnly()) return;
  // The padding writes: the file opens again for that, where it was found.
  records_.CloseDosFile(nodesFile_);
  if (!records_.OpenDosFile(nodesFile_)) {
    // As a padding write refused for good ends the run.
    records_.ReportFileError(nodesFile_, FileErrorKind::Write,
                             dos::kAccessDenied, records_.dos().SystemReason(),
                             "open for writing");
  }
  nodeRecordsInFile_ = std::int64_t{nodeCount_} + 1;
  const std::array<std::uint8_t, kNodeRecordSize> zero{};
  for (std::int64_t index = present; index <= nodeCount_; ++index) {
    records_.WriteAt(nodesFile_, zero.data(),
                     static_cast<std::uint32_t>(index * kNodeRecordSize),
                     kNodeRecordSize);
  }
}

void BbsFiles::ReadNodeRecord() {
  // A negative node number names no record; refuse it like a failed read
  // rather than read from a wrapped position.
  if (nodeNumber_ < 0) {
    records_.ReportFileError(nodesFile_, FileErrorKind::Read,
                             dos::kBadPosition);
    return;
  }
  if (nodeNumber_ >= nodeRecordsInFile_ && nodeNumber_ <= nodeCount_) {
    nodeRecord_.fill(0);  // a zero record the padding would have written
    return;
  }
  records_.ReadAt(nodesFile_, nodeRecord_.data(),
                  static_cast<std::uint32_t>(nodeNumber_) * kNodeRecordSize,
                  kNodeRecordSize);
}

void BbsFiles::CloseBbsFiles() {
  if (configOpen_) records_.CloseDosFile(configFile_);
  configOpen_ = false;
  if (nodesOpen_) records_.CloseDosFile(nodesFile_);
  nodesOpen_ = false;
}

}  // namespace veltar::bbsdata
