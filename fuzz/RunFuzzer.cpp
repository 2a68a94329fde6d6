// A whole run on the simulated DOS over fuzzed host files.
//
// The input is split into CONFIG.SL2, USER.SL2, SUBBOARD.SL2, MAIL.HDR,
// MAIL.MSG, MAIL.MBR and the notice text (HostFiles.h). CONFIG.SL2 lies in
// the current folder, the others in C:\BBS\ (where the sample's CONFIG.SL2
// and SUBBOARD.SL2 point); the notice text is NOTICE.TXT. Fixed around them:
// VELTAR.CFG (sysop SYSOP, NOTICE.TXT, warning days 7 and 1), a NODES.SL2 of
// two zero records, the date 10 March 2026 at 08:00, one message-id seed.
//
// The target aborts unless all of this holds:
// - The run returns (normal end, halt or run-error stop) within
//   kMaxDosCalls DOS calls and kMaxSimulatedMicros of simulated time.
// - Every write lands where a run may write:
//   * MAIL.HDR, MAIL.MSG, MAIL.MBR: anywhere (posting);
//   * VELTAR.RPT: anywhere; it is the only file the run may create;
//   * NODES.SL2: 128 zero bytes at a record boundary at or after the file's
//     end as it was, no further than the record of the last node (index
//     nodeCount of CONFIG.SL2);
//   * USER.SL2: one whole record per write (record size and data start as
//     its header held them), inside the file as it was, differing from that
//     record as it was only in the security profile (bytes 202 to 217, whose
//     last three hold the expiration date);
//   * nowhere else: CONFIG.SL2, SUBBOARD.SL2, the notice text, VELTAR.CFG
//     and the header of USER.SL2 keep every byte.
// - When the run has returned, no region lock is held on any file.
// - After a normal end (exit code 0), an area that the independent reader
//   found sound before the run is still sound.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "HostFiles.h"
#include "run/Driver.h"
#include "simdos/SimDos.h"
#include "support/MessageBaseReader.h"

namespace veltar::fuzz {
namespace {

// Far beyond what a run over an input of up to 64 KB needs (a few thousand
// calls for the sample); a run that gets here is in an endless loop.
constexpr std::uint64_t kMaxDosCalls = 5'000'000;
// Four simulated hours from 08:00: every wait of the record layer together
// (121 reads of nine ticks, 46 locks) is about a minute per transfer.
constexpr std::uint64_t kStartMicros = 8ull * 3600 * 1000000;
constexpr std::uint64_t kMaxSimulatedMicros = 4ull * 3600 * 1000000;

constexpr std::size_t kUserProfileFirst = 202;
constexpr std::size_t kUserProfileEnd = 218;  // one past the expiration date
constexpr std::uint32_t kNodeRecordSize = 128;
constexpr std::size_t kConfigNodeCount = 59;

const char* const kConfigPath = "CONFIG.SL2";
const char* const kUsersPath = "C:\\BBS\\USER.SL2";
const char* const kSubboardsPath = "C:\\BBS\\SUBBOARD.SL2";
const char* const kNodesPath = "C:\\BBS\\NODES.SL2";
const char* const kHdrPath = "C:\\BBS\\MAIL.HDR";
const char* const kMsgPath = "C:\\BBS\\MAIL.MSG";
const char* const kMbrPath = "C:\\BBS\\MAIL.MBR";
const char* const kNoticePath = "NOTICE.TXT";
const char* const kSettingsPath = "VELTAR.CFG";
const char* const kReportPath = "VELTAR.RPT";
const char* const kReportTempPath = "VELTAR.RPT.NEW";
const char* const kJournalPath = "VELTAR.JNL";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "run fuzzer: %s\n", what.c_str());
  std::abort();
}

// The simulated DOS's own spelling of a path: upper case, '\' for '/'.
std::string Key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return key;
}

std::uint32_t Load32(const Bytes& bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return static_cast<std::uint32_t>(bytes[at]) |
         static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t Load16(const Bytes& bytes, std::size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The simulated DOS with a count of calls, a watch on the clock and a check
// of every create and write.
class GuardedDos : public dos::Dos {
 public:
  GuardedDos(dos::SimDos& sim, Bytes users, std::int32_t nodeCount,
             std::uint32_t nodesSize)
      : sim_(sim),
        users_(std::move(users)),
        nodeCount_(nodeCount),
        nodesSize_(nodesSize) {}

  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    Count();
    dos::DosError error = sim_.Open(path, mode, handle);
    if (error == dos::kOk) paths_[*handle] = Key(path);
    return error;
  }
  dos::DosError Create(std::string_view path, dos::Handle* handle) override {
    Count();
    Fail("created " + std::string(path) + " without making it new");
    dos::DosError error = sim_.Create(path, handle);
    if (error == dos::kOk) paths_[*handle] = Key(path);
    return error;
  }
  dos::DosError CreateNew(std::string_view path, dos::Handle* handle) override {
    Count();
    if (Key(path) != kReportTempPath && Key(path) != kJournalPath)
      Fail("created " + std::string(path));
    dos::DosError error = sim_.CreateNew(path, handle);
    if (error == dos::kOk) paths_[*handle] = Key(path);
    return error;
  }
  dos::DosError Rename(std::string_view from, std::string_view to) override {
    Count();
    if (Key(from) != kReportTempPath || Key(to) != kReportPath)
      Fail("renamed " + std::string(from) + " to " + std::string(to));
    return sim_.Rename(from, to);
  }
  dos::DosError Remove(std::string_view path) override {
    Count();
    if (Key(path) != kReportTempPath) Fail("removed " + std::string(path));
    return sim_.Remove(path);
  }
  dos::DosError Read(dos::Handle handle, std::uint32_t position, void* buffer,
                     std::uint32_t count, std::uint32_t* transferred) override {
    Count();
    return sim_.Read(handle, position, buffer, count, transferred);
  }
  dos::DosError Write(dos::Handle handle, std::uint32_t position,
                      const void* buffer, std::uint32_t count,
                      std::uint32_t* transferred) override {
    Count();
    auto found = paths_.find(handle);
    if (found != paths_.end()) {
      CheckWrite(found->second, position,
                 static_cast<const std::uint8_t*>(buffer), count);
    }
    return sim_.Write(handle, position, buffer, count, transferred);
  }
  dos::DosError FileSize(dos::Handle handle, std::uint32_t* size) override {
    Count();
    return sim_.FileSize(handle, size);
  }
  // The run never cuts or extends a file that way.
  dos::DosError SetFileSize(dos::Handle handle, std::uint32_t size) override {
    Count();
    auto found = paths_.find(handle);
    Fail("file size set to " + std::to_string(size) + ": " +
         (found != paths_.end() ? found->second : std::string("?")));
  }
  dos::DosError Close(dos::Handle handle) override {
    Count();
    paths_.erase(handle);
    return sim_.Close(handle);
  }
  dos::DosError Duplicate(dos::Handle handle, dos::Handle* copy) override {
    Count();
    dos::DosError error = sim_.Duplicate(handle, copy);
    auto found = paths_.find(handle);
    if (error == dos::kOk && found != paths_.end()) {
      paths_[*copy] = found->second;
    }
    return error;
  }
  dos::DosError Commit(dos::Handle handle) override {
    Count();
    return sim_.Commit(handle);
  }
  dos::DosError LockRegion(dos::Handle handle, std::uint32_t offset,
                           std::uint32_t length) override {
    Count();
    return sim_.LockRegion(handle, offset, length);
  }
  dos::DosError UnlockRegion(dos::Handle handle, std::uint32_t offset,
                             std::uint32_t length) override {
    Count();
    return sim_.UnlockRegion(handle, offset, length);
  }
  dos::DosError SameFile(dos::Handle handle, std::string_view path,
                         bool* same) override {
    Count();
    return sim_.SameFile(handle, path, same);
  }
  dos::DosError FindFirst(std::string_view path,
                          dos::FoundFile* found) override {
    Count();
    return sim_.FindFirst(path, found);
  }
  std::optional<std::uint32_t> EffectiveUserId() override {
    Count();
    return sim_.EffectiveUserId();
  }
  dos::DosError FileOwner(std::string_view path,
                          dos::UserAccount* owner) override {
    Count();
    return sim_.FileOwner(path, owner);
  }
  dos::DosError WhoMayWrite(std::string_view path,
                            dos::FileWriters* writers) override {
    Count();
    return sim_.WhoMayWrite(path, writers);
  }
  dos::DosVersion Version() override {
    Count();
    return sim_.Version();
  }
  std::string GetEnvironment(std::string_view name) override {
    Count();
    return sim_.GetEnvironment(name);
  }
  dos::DosDate GetDate() override {
    Count();
    return sim_.GetDate();
  }
  bool SetDate(const dos::DosDate& date) override {
    Count();
    return sim_.SetDate(date);
  }
  dos::DosTime GetTime() override {
    Count();
    return sim_.GetTime();
  }
  dos::DosTime WatchTime() override {
    Count();
    return sim_.WatchTime();
  }
  void ConsoleWrite(std::string_view text) override {
    Count();
    sim_.ConsoleWrite(text);
  }
  void DiagnosticWrite(dos::Severity severity, std::string_view text) override {
    Count();
    sim_.DiagnosticWrite(severity, text);
  }
  void SetProgramName(std::string_view name) override {
    sim_.SetProgramName(name);
  }
  void EndConsole() override { sim_.EndConsole(); }
  dos::DosError CanWrite(std::string_view path) override {
    Count();
    return sim_.CanWrite(path);
  }
  dos::DosError ChangeFolder(std::string_view folder) override {
    Count();
    return sim_.ChangeFolder(folder);
  }
  dos::DosError MakeFolder(std::string_view path) override {
    Count();
    return sim_.MakeFolder(path);
  }
  dos::DosError CommitFolder(std::string_view path) override {
    Count();
    return sim_.CommitFolder(path);
  }
  std::string SystemReason() override { return sim_.SystemReason(); }
  std::string DescribePath(std::string_view path) override {
    Count();
    return sim_.DescribePath(path);
  }
  dos::BiosClockReading ReadBiosClock() override {
    Count();
    return sim_.ReadBiosClock();
  }
  std::uint32_t BiosTickCount() override {
    Count();
    return sim_.BiosTickCount();
  }
  void Interrupt(std::uint8_t number, dos::Registers& regs) override {
    Count();
    sim_.Interrupt(number, regs);
  }
  dos::DosError TakeRunLock(std::string_view path, std::string* said) override {
    Count();
    return sim_.TakeRunLock(path, said);
  }
  void ReleaseRunLock() override {
    Count();
    sim_.ReleaseRunLock();
  }
  void CatchStopRequests() override {
    Count();
    sim_.CatchStopRequests();
  }
  int StopRequests() override {
    Count();
    return sim_.StopRequests();
  }
  std::string StopRequestName() override {
    Count();
    return sim_.StopRequestName();
  }

  std::uint64_t calls() const { return calls_; }

 private:
  void Count() {
    if (++calls_ > kMaxDosCalls) {
      Fail("more than " + std::to_string(kMaxDosCalls) + " DOS calls");
    }
    // The clock only moves forward from 08:00; below it, midnight passed.
    const std::uint64_t now = sim_.microsOfDay();
    if (now < kStartMicros || now - kStartMicros > kMaxSimulatedMicros) {
      Fail("more than four simulated hours");
    }
  }

  void CheckWrite(const std::string& key, std::uint32_t position,
                  const std::uint8_t* bytes, std::uint32_t count) {
    const std::string where = key + " at " + std::to_string(position) + ", " +
                              std::to_string(count) + " bytes";
    if (key == Key(kHdrPath) || key == Key(kMsgPath) || key == Key(kMbrPath) ||
        key == kReportTempPath) {
      return;
    }
    // The journal only ever grows, by whole lines.
    if (key == kJournalPath) {
      std::uint32_t size = 0;
      dos::Handle handle = dos::kNoHandle;
      if (sim_.Open(kJournalPath, dos::OpenMode::ReadOnly, &handle) ==
          dos::kOk) {
        sim_.FileSize(handle, &size);
        sim_.Close(handle);
      }
      if (position != size || count == 0 || bytes[count - 1] != '\n')
        Fail("journal write not a line at its end: " + where);
      return;
    }
    if (key == Key(kNodesPath)) {
      const bool zero = std::all_of(bytes, bytes + count,
                                    [](std::uint8_t b) { return b == 0; });
      if (count != kNodeRecordSize || position % kNodeRecordSize != 0 ||
          position < nodesSize_ || !zero ||
          std::int64_t{position / kNodeRecordSize} > nodeCount_) {
        Fail("write beyond the node padding: " + where);
      }
      return;
    }
    if (key == Key(kUsersPath)) {
      const std::uint32_t recordSize = Load16(users_, 2);
      const std::uint32_t dataStart = Load32(users_, 4);
      const bool whole = recordSize > 0 && count == recordSize &&
                         position >= dataStart &&
                         (position - dataStart) % recordSize == 0 &&
                         std::uint64_t{position} + count <= users_.size();
      if (!whole) Fail("write of no whole user record: " + where);
      for (std::size_t i = 0; i < count; ++i) {
        if ((i < kUserProfileFirst || i >= kUserProfileEnd) &&
            bytes[i] != users_[position + i]) {
          Fail("user record byte " + std::to_string(i) +
               " changed outside the profile: " + where);
        }
      }
      return;
    }
    Fail("write to a file the run must leave alone: " + where);
  }

  dos::SimDos& sim_;
  Bytes users_;  // USER.SL2 as it was
  std::int32_t nodeCount_;
  std::uint32_t nodesSize_;
  std::uint64_t calls_ = 0;
  std::map<dos::Handle, std::string> paths_;
};

std::vector<std::string> AreaProblems(const Bytes& hdr, const Bytes& msg,
                                      const Bytes& mbr) {
  return testing::MessageBaseReader(hdr, msg, mbr).Check();
}

}  // namespace
}  // namespace veltar::fuzz

using namespace veltar::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const HostParts parts = SplitParts(data, size);
  veltar::dos::SimDos sim;
  sim.SetDateTime({2026, 3, 10}, {8, 0, 0, 0});
  const char* const paths[kPartCount] = {
      kConfigPath, kUsersPath, kSubboardsPath, kHdrPath,
      kMsgPath,    kMbrPath,   kNoticePath};
  for (std::size_t part = 0; part < kPartCount; ++part) {
    if (parts[part]) sim.PutFile(paths[part], *parts[part]);
  }
  const Bytes nodes(2 * kNodeRecordSize, 0);
  sim.PutFile(kNodesPath, nodes);
  sim.PutFile(kSettingsPath, "SYSOP\r\nNOTICE.TXT\r\n\r\n7\r\n1\r\n");

  const bool hasArea = parts[kMailHdr] && parts[kMailMsg] && parts[kMailMbr];
  const bool soundBefore =
      hasArea &&
      AreaProblems(*parts[kMailHdr], *parts[kMailMsg], *parts[kMailMbr])
          .empty();
  const Bytes config = parts[kConfig].value_or(Bytes{});
  const auto nodeCount =
      static_cast<std::int16_t>(Load16(config, kConfigNodeCount));

  GuardedDos guarded(sim, parts[kUsers].value_or(Bytes{}), nodeCount,
                     static_cast<std::uint32_t>(nodes.size()));
  const int exitCode = veltar::run::RunExpiry(guarded, {.randomSeed = 1});
  // For a look at one input: VELTAR_FUZZ_SHOW=1 fuzz_run FILE
  if (std::getenv("VELTAR_FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, "exit code %d after %llu DOS calls, console:\n%s",
                 exitCode, static_cast<unsigned long long>(guarded.calls()),
                 sim.console().c_str());
  }

  for (const char* path :
       {kConfigPath, kUsersPath, kSubboardsPath, kNodesPath, kHdrPath, kMsgPath,
        kMbrPath, kReportPath, kReportTempPath}) {
    if (sim.HeldLockCount(path) != 0) {
      Fail(std::string("a lock is still held on ") + path);
    }
  }
  if (exitCode == 0 && soundBefore) {
    const std::vector<std::string> problems =
        AreaProblems(sim.FileBytes(kHdrPath), sim.FileBytes(kMsgPath),
                     sim.FileBytes(kMbrPath));
    if (!problems.empty()) {
      std::string all;
      for (const std::string& problem : problems) all += "\n  " + problem;
      Fail("the area was sound before the run and is not after it:" + all);
    }
  }
  return 0;
}

// Mutates one part at a time, so that small files (SUBBOARD.SL2, MAIL.MBR)
// are changed as often as large ones and a change stays inside its file.
// CONFIG.SL2 mostly keeps its size: any other size ends the run at once.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size,
                                        std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data,
                                               std::size_t size,
                                               std::size_t maxSize,
                                               unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % 16 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  HostParts parts = SplitParts(data, size);
  std::size_t present = 0;
  while (present < kPartCount && parts[present]) ++present;
  const std::size_t chosen = random() % present;
  Bytes& part = *parts[chosen];
  const std::size_t rest = JoinParts(parts).size() - part.size();
  if (rest >= maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  const std::size_t oldSize = part.size();
  part.resize(std::max(oldSize, maxSize - rest));
  part.resize(LLVMFuzzerMutate(part.data(), oldSize, maxSize - rest));
  constexpr std::size_t kConfigSize = 6858;
  if (chosen == kConfig && oldSize == kConfigSize && random() % 16 != 0) {
    part.resize(kConfigSize, 0);
  }
  const Bytes joined = JoinParts(parts);
  if (joined.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, joined.data(), joined.size());
  return joined.size();
}
