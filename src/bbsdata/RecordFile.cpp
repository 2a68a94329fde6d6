#include "bbsdata/RecordFile.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "bbsdata/RecordCheck.h"
#include "dos/ErrorText.h"
#include "dos/Halt.h"
#include "text/CodePage437.h"

namespace veltar::bbsdata {

namespace {

constexpr std::int16_t kRetryWait = 9;  // ticks between attempts
constexpr int kLockAttempts = 46;
// A transfer is thus tried up to 121 times: once, and once more after each of 120 waits, 1080
// ticks in all.
constexpr int kTransferWaits = 120;  // waits before the last attempt
constexpr std::uint32_t kTailChunk = 65536;
// The first position that no longer fits the 32-bit file offsets. Sums are made in 64 bits and
// compared with it before they are narrowed.
constexpr std::int64_t kPositionLimit = std::int64_t{1} << 32;

// The codes another node's lock can cause and a wait can cure. Any other code makes a transfer
// fail at once.
bool IsRetryable(dos::DosError code) {
  return code == dos::kAccessDenied || code == dos::kLockViolation;
}

const char* KindWord(FileErrorKind kind) {
  switch (kind) {
    case FileErrorKind::Lock:
      return "LOCK";
    case FileErrorKind::Unlock:
      return "UNLOCK";
    case FileErrorKind::Read:
      return "READ";
    case FileErrorKind::Write:
      return "WRITE";
  }
  return "?";
}

}  // namespace

RecordFile::~RecordFile() {
  if (layer_ == nullptr) return;
  // Nothing may ask after a file that is gone, open or not.
  layer_->Forget(this);
  if (file.open) layer_->CloseAfterStop(*this);
}

RecordFile::RecordFile(RecordFile&& other) noexcept
    : file(other.file),
      lockDepth(other.lockDepth),
      recordSize(other.recordSize),
      dataStart(other.dataStart),
      header(other.header),
      layer_(other.layer_) {
  if (layer_ != nullptr) layer_->Rehome(&other, this);
  other.file.handle = dos::kNoHandle;
  other.file.open = false;
  other.lockDepth = 0;
  other.layer_ = nullptr;
}

HeaderLock::HeaderLock(RecordLayer& records, RecordFile& file, bool take)
    : records_(records),
      file_(file),
      held_(take && records.LockRecordFile(file).ok()),
      unwinding_(std::uncaught_exceptions()) {}

// On a normal exit an exception from the unlock may leave the destructor, hence noexcept(false).
// During unwinding a second one would terminate the program, so it is swallowed and the first goes
// on.
HeaderLock::~HeaderLock() noexcept(false) {
  if (!held_) return;
  if (std::uncaught_exceptions() == unwinding_) {
    records_.UnlockRecordFile(file_);
    return;
  }
  try {
    records_.UnlockRecordFile(file_);
  } catch (...) {
  }
}

RecordLayer::RecordLayer(dos::Dos& dos, dos::Multitasker& multitasker,
                         DamageReporter* damage)
    : dos_(dos),
      multitasker_(multitasker),
      lineDamage_(dos),
      damage_(damage != nullptr ? *damage : lineDamage_),
      dosVersion_(dos.Version()) {}

// DOS 3.3 gives its minor version as 30, so 3.30 passes and 3.20 does not, while 4.0 passes by its
// major number alone.
bool RecordLayer::DosIs33OrHigher() const {
  return dosVersion_.major > 3 ||
         (dosVersion_.major == 3 && dosVersion_.minor >= 30);
}

dos::Status RecordLayer::OpenDosFile(DosFile& file, bool readOnly) {
  dos::Handle handle = dos::kNoHandle;
  const dos::DosError code =
      dos_.Open(file.name,
                this->readOnly() || readOnly ? dos::OpenMode::ReadOnly
                                             : dos::OpenMode::ReadWriteDenyNone,
                &handle);
  if (code != dos::kOk) {
    file.handle = dos::kNoHandle;
    file.open = false;
    return dos::Status::Failed(file.name, code, dos_.SystemReason());
  }
  file.handle = handle;
  file.open = true;
  file.written = false;
  return {};
}

void RecordLayer::CloseDosFile(DosFile& file) {
  if (!file.open) return;
  const dos::DosError code = dos_.Close(file.handle);
  const bool written = file.written;
  // Whatever the close said, the handle is gone.
  file.handle = dos::kNoHandle;
  file.open = false;
  file.written = false;
  // Network file systems report a write the server refused (ENOSPC, EDQUOT,
  // EIO) at the close; a file only read has nothing to lose.
  if (code != dos::kOk && written) {
    ReportFileError(file, FileErrorKind::Write, code, dos_.SystemReason(),
                    "close");
  }
}

dos::Status RecordLayer::OpenRecordFile(RecordFile& file,
                                        const RecordLimits& limits,
                                        bool readOnly) {
  dos::Status opened = OpenDosFile(file.file, readOnly);
  if (!opened) {
    file.recordSize = 0;
    file.dataStart = 0;
    return opened;
  }
  file.layer_ = this;
  file.lockDepth = 0;

  // `say` false: the one who opened the file names the problem itself.
  auto fail = [&](const std::string& problem, bool say = true) {
    if (!problem.empty() && say) {
      damage_.Report(
          {.part = "header in", .file = file.file.name, .text = problem});
    }
    dos::Status failed =
        problem.empty() ? dos::Status::LockRefused(
                              file.file.name, "its header lock was refused")
                        : dos::Status::Problem(file.file.name,
                                               "damaged header: " + problem);
    CloseRecordFile(file);
    file.recordSize = 0;
    file.dataStart = 0;
    return failed;
  };

  // Without the header nothing about the records is known; going on would
  // place records over the header.
  if (!LoadHeader(file)) return fail("");

  const std::uint16_t size = file.header.recordSize();
  const std::int32_t start = file.header.dataStart();
  // A free record carries a 6-byte marker, so no record file has less.
  const HeaderFaults faults = FindHeaderFaults(file.header, limits);
  if (size == 0) return fail("record size 0");
  if (faults.recordSizeLow) {
    return fail("record size " + std::to_string(size) + ", at least " +
                std::to_string(faults.minRecordSize) + " expected");
  }
  if (faults.recordSizeHigh) {
    return fail("record size " + std::to_string(size) + ", at most " +
                std::to_string(faults.maxRecordSize) + " expected");
  }
  if (faults.dataStartLow) {
    return fail("data start " + std::to_string(start) + ", at least " +
                std::to_string(faults.minDataStart) + " expected");
  }
  // Records placed from a data start past the end would grow the file to
  // it and leave the blocks before it unwritten: the host's layout does not
  // fit, and nothing is written into such a file.
  std::uint32_t length = 0;
  const bool shorter = dos_.FileSize(file.file.handle, &length) == dos::kOk &&
                       length < static_cast<std::uint32_t>(start);
  if (shorter &&
      !HostEmptyFile(*this, file.file, file.header, length, limits)) {
    return fail("data start " + std::to_string(start) + " lies past the end " +
                    "of the file (" + std::to_string(length) + " bytes)",
                false);
  }
  file.recordSize = size;
  file.dataStart = start;
  // Only the host's empty file reads zeros below its data start; a file
  // cut short under the run later is a failed read, as ever.
  file.file.zeroBelow = shorter ? static_cast<std::uint32_t>(start) : 0;
  if (!this->readOnly() && !readOnly) written_.push_back(&file);
  return {};
}

void RecordLayer::Forget(const RecordFile* file) { std::erase(written_, file); }

void RecordLayer::Rehome(RecordFile* from, RecordFile* to) noexcept {
  std::replace(written_.begin(), written_.end(), from, to);
}

void RecordLayer::StopIfReplaced() {
  for (RecordFile* file : written_) {
    const std::string& name = file->file.name;
    bool same = false;
    const dos::DosError code = dos_.SameFile(file->file.handle, name, &same);
    if (code == dos::kOk && same) continue;
    std::string line = text::ShowHostText(name);
    const std::string where = dos_.DescribePath(name);
    if (where != name) line += " (" + where + ")";
    line += code != dos::kOk
                ? ": the run cannot tell whether the file there now is the "
                  "one it opened (" +
                      dos::DosErrorText(code) + ")"
                : ": the file there now is not the one this run opened (a "
                  "restore or a copy was put in its place, or it was "
                  "removed)";
    line +=
        "; the run stops without writing into it again, and the next run "
        "goes on with the file there now";
    dos::Diagnostic(dos_, dos::Severity::Error, line);
    dos::Halt(kPartialExit);
  }
}

dos::Status RecordFileMisfit(RecordLayer& records, DosFile& file,
                             const RecordLimits& limits) {
  RecordFileHeader header;
  std::uint32_t size = 0;
  std::uint32_t got = 0;
  dos::DosError code = records.dos().FileSize(file.handle, &size);
  if (code == dos::kOk) {
    code = records.TryReadAt(file, header.bytes.data(), 0, frame::kSize, &got);
  }
  // The DOS words alone: the system's reason of the read is not asked.
  if (code != dos::kOk) {
    return dos::Status::Failed(file.name, code).Prefixed("cannot be read");
  }
  auto misfit = [&](std::string problem) {
    return dos::Status::Problem(file.name, std::move(problem));
  };
  if (got < frame::kSize) {
    return misfit("the file is " + std::to_string(size) +
                  " bytes, shorter than its header");
  }
  const std::uint16_t minSize =
      std::max<std::uint16_t>(limits.minRecordSize, freemark::kSize);
  const std::int32_t minStart =
      std::max<std::int32_t>(limits.minDataStart, frame::kSize);
  const std::uint16_t recordSize = header.recordSize();
  const std::int32_t start = header.dataStart();
  if (recordSize < minSize || recordSize > limits.maxRecordSize) {
    return misfit("record size " + std::to_string(recordSize) + ", expected " +
                  std::to_string(minSize) + " to " +
                  std::to_string(limits.maxRecordSize));
  }
  if (start < minStart) {
    return misfit("data start " + std::to_string(start) + ", at least " +
                  std::to_string(minStart) + " expected");
  }
  if (size < static_cast<std::uint32_t>(start) &&
      !HostEmptyFile(records, file, header, size, limits)) {
    return misfit("data start " + std::to_string(start) +
                  " lies past the end of the file (" + std::to_string(size) +
                  " bytes)");
  }
  return {};
}

bool HostEmptyFile(RecordLayer& records, DosFile& file,
                   const RecordFileHeader& header, std::uint32_t size,
                   const RecordLimits& limits) {
  if (header.dataStart() != limits.minDataStart ||
      size >= static_cast<std::uint32_t>(header.dataStart()) ||
      size < frame::kSize) {
    return false;
  }
  std::vector<std::uint8_t> held(size - frame::kSize);
  std::uint32_t got = 0;
  if (!held.empty() &&
      (records.TryReadAt(file, held.data(), frame::kSize,
                         static_cast<std::uint32_t>(held.size()),
                         &got) != dos::kOk ||
       got != held.size())) {
    return false;
  }
  return std::all_of(held.begin(), held.end(),
                     [](std::uint8_t b) { return b == 0; });
}

void RecordLayer::CloseRecordFile(RecordFile& file) {
  if (!file.file.open) return;
  Forget(&file);
  if (file.lockDepth > 0) {
    file.lockDepth = 1;
    try {
      UnlockRecordFile(file);
    } catch (...) {
      // An unlock that halts still leaves no handle behind.
      CloseAfterStop(file);
      throw;
    }
  }
  CloseDosFile(file.file);
}

void RecordLayer::CloseAfterStop(RecordFile& file) noexcept {
  if (!file.file.open) return;
  Forget(&file);
  try {
    if (file.lockDepth > 0) {
      file.lockDepth = 1;
      UnlockRecordFile(file);
    }
  } catch (...) {
    // A halt of the unlock: the stop in flight stands.
  }
  const dos::DosError code = dos_.Close(file.file.handle);
  const bool written = file.file.written;
  file.file.handle = dos::kNoHandle;
  file.file.open = false;
  file.file.written = false;
  file.lockDepth = 0;
  if (code == dos::kOk || !written) return;
  try {
    dos::Diagnostic(dos_, dos::Severity::Error,
                    text::ShowHostText(file.file.name) +
                        ": closing it after the stop above "
                        "failed: " +
                        dos::FailureText(code, dos_.SystemReason()) + " (" +
                        dos_.DescribePath(file.file.name) + ")");
  } catch (...) {
    // Nothing more can be said.
  }
}

dos::Status RecordLayer::LockRecordFile(RecordFile& file) {
  if (file.lockDepth > 0) {
    if (file.lockDepth < std::numeric_limits<std::int16_t>::max()) {
      ++file.lockDepth;
    }
    return {};
  }
  const dos::DosError code = LockRegion(true, file.file, 0, frame::kSize);
  if (code != dos::kOk) {
    const std::string reason = dos_.SystemReason();
    ReportFileError(file.file, FileErrorKind::Lock, code, reason);
    return dos::Status::Failed(file.file.name, code, reason);
  }
  file.lockDepth = 1;
  return {};
}

void RecordLayer::UnlockRecordFile(RecordFile& file) {
  if (file.lockDepth <= 0) return;
  --file.lockDepth;
  if (file.lockDepth != 0) return;
  const dos::DosError code = LockRegion(false, file.file, 0, frame::kSize);
  if (code != dos::kOk) {
    ReportFileError(file.file, FileErrorKind::Unlock, code,
                    dos_.SystemReason());
  }
}

// Reads at most one record: a longer buffer keeps its bytes past recordSize, a shorter one gets
// just the record's start.
void RecordLayer::ReadRecord(RecordFile& file, std::int32_t record,
                             Bytes buffer) {
  std::uint32_t position = 0;
  const std::uint32_t count = static_cast<std::uint32_t>(
      std::min<std::size_t>(buffer.size(), file.recordSize));
  // RecordPosition checks where the record starts, the sum where it ends. ReadAt below counts on
  // ReportFileError ending the run for a read: for a refused record number position is still 0,
  // where the header lies.
  if (!RecordPosition(file, record, &position) ||
      position + std::int64_t{count} > kPositionLimit) {
    ReportFileError(file.file, FileErrorKind::Read, dos::kBadPosition);
  }
  ReadAt(file.file, buffer.data(), position, count);
}

void RecordLayer::WriteRecord(RecordFile& file, std::int32_t record,
                              ConstBytes buffer) {
  std::uint32_t position = 0;
  const std::uint32_t count = static_cast<std::uint32_t>(
      std::min<std::size_t>(buffer.size(), file.recordSize));
  // Here too the halt in ReportFileError must come before the transfer, or a bad record number
  // would write over the header at position 0. A buffer shorter than the record leaves the rest of
  // the record as it was.
  if (!RecordPosition(file, record, &position) ||
      position + std::int64_t{count} > kPositionLimit) {
    ReportFileError(file.file, FileErrorKind::Write, dos::kBadPosition);
  }
  WriteAt(file.file, buffer.data(), position, count);
}

void RecordLayer::ReadAt(DosFile& file, void* buffer, std::uint32_t position,
                         std::uint32_t count) {
  Transfer(file, false, buffer, position, count, true);
}

void RecordLayer::WriteAt(DosFile& file, const void* buffer,
                          std::uint32_t position, std::uint32_t count) {
  // The write path never touches the buffer's bytes.
  Transfer(file, true, const_cast<void*>(buffer), position, count, false);
}

void RecordLayer::WriteGrowth(RecordFile& file, ConstBytes records,
                              std::uint32_t position,
                              std::uint32_t sizeBefore) {
  Transfer(file.file, true, const_cast<std::uint8_t*>(records.data()), position,
           static_cast<std::uint32_t>(records.size()), false, &sizeBefore);
  const dos::Status flushed = Flush(file);
  if (flushed) return;
  // Records that may not be on the disk are named by nothing yet: they go.
  CutBackAfterFailure(file.file, sizeBefore);
  // The flush that failed is the error told below; this one only tries to
  // put the cut on the disk.
  (void)Flush(file);
  ReportFileError(file.file, FileErrorKind::Write, flushed.code(),
                  flushed.systemReason(), "flush to the disk");
}

void RecordLayer::CutBackAfterFailure(DosFile& file, std::uint32_t size) {
  const dos::DosError code = dos_.Truncate(file.handle, size);
  if (code == dos::kOk) return;
  dos::Diagnostic(dos_, dos::Severity::Warning,
                  text::ShowHostText(file.name) +
                      ": could not be cut back to " + std::to_string(size) +
                      " bytes after the failed write (" +
                      dos::FailureText(code, dos_.SystemReason()) +
                      "); the next run mends what a growth left, or "
                      "veltar-bbs repair does");
}

void RecordLayer::CutBack(RecordFile& file, std::uint32_t size) {
  CutFile(file, size);
  CommitFile(file);
}

void RecordLayer::Transfer(DosFile& file, bool write, void* buffer,
                           std::uint32_t position, std::uint32_t count,
                           bool allowRefresh, const std::uint32_t* cutBackTo) {
  if (write && readOnly()) {
    dos::Diagnostic(dos_, dos::Severity::Error,
                    std::string(readOnly_ ? "A preview" : "A reader") +
                        " may not write to " + text::ShowHostText(file.name));
    dos::RunErrorStop(dos::kUnhandledException);
  }
  int waits = 0;
  bool firstAttempt = true;
  dos::DosError code = dos::kOk;
  // Its close ends these writes: a close that fails fails them.
  if (write) file.written = true;
  for (;;) {
    std::uint32_t transferred = 0;
    if (write) {
      code = dos_.Write(file.handle, position, buffer, count, &transferred);
      if (code == dos::kOk && transferred < count) code = dos::kShortWrite;
    } else {
      code = dos_.Read(file.handle, position, buffer, count, &transferred);
      if (code == dos::kOk && transferred < count) code = dos::kShortRead;
    }
    if (code == dos::kShortRead && firstAttempt && allowRefresh) {
      firstAttempt = false;
      RefreshFileEnd(file);
      continue;
    }
    // Below the data start of the host's empty file: what is not there
    // reads as zeros (an empty information block, index, tree).
    if (code == dos::kShortRead && !write &&
        std::uint64_t{position} + count <= file.zeroBelow) {
      std::fill(static_cast<std::uint8_t*>(buffer) + transferred,
                static_cast<std::uint8_t*>(buffer) + count, std::uint8_t{0});
      code = dos::kOk;
    }
    firstAttempt = false;
    if (IsRetryable(code)) {
      multitasker_.WaitTicks(kRetryWait);
      ++waits;
      if (waits <= kTransferWaits) continue;
    }
    break;
  }
  if (code != dos::kOk) {
    // A read past the end is no failure of the system's; every other code
    // came from the last call, which says why.
    const std::string reason =
        code == dos::kShortRead ? std::string() : dos_.SystemReason();
    if (write && cutBackTo != nullptr) CutBackAfterFailure(file, *cutBackTo);
    ReportFileError(file, write ? FileErrorKind::Write : FileErrorKind::Read,
                    code, reason);
  }
}

// Returns the last code where Transfer would halt, with the same patience for locked regions. A
// short read is not an error here: the code is kOk and *got tells how many bytes came, which the
// caller must check.
dos::DosError RecordLayer::TryReadAt(DosFile& file, void* buffer,
                                     std::uint32_t position,
                                     std::uint32_t count, std::uint32_t* got) {
  dos::DosError code = dos::kOk;
  for (int waits = 0;; ++waits) {
    *got = 0;
    code = dos_.Read(file.handle, position, buffer, count, got);
    if (!IsRetryable(code) || waits >= kTransferWaits) break;
    multitasker_.WaitTicks(kRetryWait);
  }
  return code;
}

// Record numbers start at 1: with data start 24 and record size 100, record 3 lies at 2 * 100 + 24
// = 224. Whether the file reaches that far is not checked. On false, *position is left untouched.
bool RecordLayer::RecordPosition(const RecordFile& file, std::int32_t record,
                                 std::uint32_t* position) const {
  if (record < 1) return false;
  const std::int64_t at =
      (std::int64_t{record} - 1) * file.recordSize + file.dataStart;
  if (at < 0 || at < file.dataStart || at >= kPositionLimit) return false;
  *position = static_cast<std::uint32_t>(at);
  return true;
}

std::uint32_t RecordLayer::SizeOrStop(DosFile& file) {
  std::uint32_t size = 0;
  const dos::DosError code = dos_.FileSize(file.handle, &size);
  if (code != dos::kOk) {
    dos::RunErrorStopOnFile(code, file.name, dos_.SystemReason());
  }
  return size;
}

// Counts whole records in the file as it is now, so the result can change between calls. 1000
// bytes with data start 24 and record size 100 give 976 / 100 = 9, the partial record left out; a
// file shorter than its data start gives 0 through the clamp.
std::int32_t RecordLayer::RecordCount(RecordFile& file) {
  const std::uint32_t size = SizeOrStop(file.file);
  if (file.recordSize == 0) return 0;
  const std::int64_t count =
      (std::int64_t{size} - file.dataStart) / file.recordSize;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      count, 0, std::numeric_limits<std::int32_t>::max()));
}

bool RecordLayer::LoadHeader(RecordFile& file) {
  const HeaderLock lock(*this, file);
  if (!lock) return false;
  ReadAt(file.file, file.header.bytes.data(), 0, frame::kSize);
  return true;
}

void RecordLayer::RequireHeaderLock(const RecordFile& file, const char* what) {
  // A single-node system takes no lock, so nothing is missing there.
  if (!isMultinode_ || file.lockDepth > 0) return;
  dos::Diagnostic(dos_, dos::Severity::Error,
                  std::string("The header of ") +
                      text::ShowHostText(file.file.name) + " was " + what +
                      " without its lock");
  dos::RunErrorStop(dos::kUnhandledException);
}

void RecordLayer::ReadHeader(RecordFile& file) {
  RequireHeaderLock(file, "read");
  ReadAt(file.file, file.header.bytes.data(), 0, frame::kSize);
}

void RecordLayer::WriteHeader(RecordFile& file) {
  RequireHeaderLock(file, "written");
  WriteAt(file.file, file.header.bytes.data(), 0, frame::kSize);
}

void RecordLayer::RefreshFileEnd(DosFile& file) {
  // A read-only handle takes no copy; on Linux it sees the file's end as it
  // is anyway.
  if (readOnly()) return;
  const std::uint32_t oldEnd = SizeOrStop(file);
  DosFile fresh;
  fresh.SetName(file.name);
  if (!OpenDosFile(fresh)) return;

  std::uint32_t newEnd = 0;
  dos::DosError code = dos_.FileSize(fresh.handle, &newEnd);
  if (code != dos::kOk) {
    const std::string reason = dos_.SystemReason();
    CloseDosFile(fresh);
    dos::RunErrorStopOnFile(code, file.name, reason);
  }
  // A handle that can see a stale end (DOS before a commit by another node,
  // a network client caching the file's size) is brought up to the new end
  // by writing the tail through it. Only what it cannot see is copied: where
  // every handle sees the current end, as on Linux, that is nothing, and a
  // node that grew the file between the two size queries may be changing
  // those bytes right now; writing them back would undo its write.
  std::uint32_t seenEnd = oldEnd;
  if (newEnd > oldEnd) {
    code = dos_.FileSize(file.handle, &seenEnd);
    if (code != dos::kOk) {
      const std::string reason = dos_.SystemReason();
      CloseDosFile(fresh);
      dos::RunErrorStopOnFile(code, file.name, reason);
    }
  }
  if (newEnd > seenEnd) {
    // The tail goes over in pieces so a large one needs no large buffer.
    std::vector<std::uint8_t> buffer(std::min(kTailChunk, newEnd - seenEnd));
    try {
      for (std::uint32_t at = seenEnd; at < newEnd;) {
        const std::uint32_t piece = std::min(kTailChunk, newEnd - at);
        Transfer(fresh, false, buffer.data(), at, piece, false);
        Transfer(file, true, buffer.data(), at, piece, false);
        at += piece;
      }
    } catch (...) {
      // A transfer that ends the run does not leave the copy open.
      CloseDosFile(fresh);
      throw;
    }
  }
  code = dos_.Close(fresh.handle);
  if (code != dos::kOk) {
    dos::RunErrorStopOnFile(code, file.name, dos_.SystemReason());
  }
}

void RecordLayer::CutFile(RecordFile& file, std::uint32_t size) {
  if (readOnly()) {
    dos::Diagnostic(dos_, dos::Severity::Error,
                    std::string(readOnly_ ? "A preview" : "A reader") +
                        " may not cut " + text::ShowHostText(file.file.name));
    dos::RunErrorStop(dos::kUnhandledException);
  }
  file.file.written = true;
  const dos::DosError code = dos_.Truncate(file.file.handle, size);
  if (code != dos::kOk) {
    ReportFileError(file.file, FileErrorKind::Write, code, dos_.SystemReason(),
                    "cut back");
  }
}

dos::Status RecordLayer::Flush(RecordFile& file) {
  dos::DosError code = dos::kOk;
  if (DosIs33OrHigher()) {
    code = dos_.Commit(file.file.handle);
  } else {
    // Closing a duplicate flushes the file on older DOS; a duplicate that
    // cannot be had flushes nothing.
    dos::Handle copy = dos::kNoHandle;
    code = dos_.Duplicate(file.file.handle, &copy);
    if (code == dos::kOk) code = dos_.Close(copy);
  }
  if (code == dos::kOk) return {};
  return dos::Status::Failed(file.file.name, code, dos_.SystemReason());
}

void RecordLayer::CommitFile(RecordFile& file) {
  // A flush that fails leaves what was written off the disk, though the
  // writes went through (on Linux a failed fsync even forgets the pages it
  // could not write): the next step of a post or an expiry must not build
  // on it, as after a failed write.
  if (const dos::Status flushed = Flush(file); !flushed) {
    ReportFileError(file.file, FileErrorKind::Write, flushed.code(),
                    flushed.systemReason(), "flush to the disk");
  }
}

dos::DosError RecordLayer::LockRegion(bool lock, const DosFile& file,
                                      std::uint32_t offset,
                                      std::uint32_t length) {
  const dos::Handle handle = file.handle;
  if (!isMultinode_) return dos::kOk;
  if (!DosIs33OrHigher()) {
    dos::ConsoleLine(
        dos_, "DOS 3.3 or higher is required for running multinode systems.");
    dos::Halt(kFileHaltExit);
  }
  if (readOnly_) return dos::kOk;
  dos::DosError code = dos::kOk;
  for (int attempt = 1;; ++attempt) {
    code = lock ? dos_.LockRegion(handle, offset, length)
                : dos_.UnlockRegion(handle, offset, length);
    if (code == dos::kOk) return code;
    const char* fatal = nullptr;
    if (code == dos::kInvalidFunction) {
      fatal = "Share not detected.  Load SHARE.EXE or equivalent.";
    } else if (code == dos::kInvalidHandle) {
      fatal = "Invalid file handle";
    } else if (code == dos::kSharingBufferOverflow) {
      fatal = "SHARE buffer overflow";
    }
    if (fatal != nullptr) {
      const std::string reason = dos_.SystemReason();
      dos::ConsoleLine(dos_, "");
      dos::ConsoleLine(dos_, fatal);
      // The host's line names no file, nor what the system said (ENOLCK on
      // a network file system without a lock manager).
      dos::Diagnostic(dos_, dos::Severity::Error,
                      text::ShowHostText(file.name) + ": the header " +
                          (lock ? "lock" : "unlock") +
                          " failed: " + dos::FailureText(code, reason) + " (" +
                          dos_.DescribePath(file.name) + ")");
      dos::Halt(kFileHaltExit);
    }
    // A second stop request ends the wait: the lock is refused for good.
    if (!multitasker_.WaitTicksUnlessUrgent(kRetryWait)) return code;
    if (attempt >= kLockAttempts) return code;
  }
}

void RecordLayer::ReportFileError(const DosFile& file, FileErrorKind kind,
                                  std::uint16_t code, std::string_view reason,
                                  std::string_view step) {
  dos::ConsoleLine(dos_, std::string(KindWord(kind)) + " Error " +
                             std::to_string(code) + " on file " + file.name);
  const bool halts =
      kind == FileErrorKind::Read || kind == FileErrorKind::Write;
  // The host's line gives a number; the sysop is told the file and what the
  // system said. Bytes another program holds are all a refused lock means.
  if (halts || code != dos::kLockViolation) {
    std::string what(step);
    if (what.empty()) {
      what = kind == FileErrorKind::Read    ? "read"
             : kind == FileErrorKind::Write ? "write"
             : kind == FileErrorKind::Lock  ? "header lock"
                                            : "header unlock";
    }
    dos::Diagnostic(dos_, dos::Severity::Error,
                    text::ShowHostText(file.name) + ": the " + what +
                        " failed: " + dos::FailureText(code, reason) + " (" +
                        dos_.DescribePath(file.name) + ")");
  }
  if (halts) dos::Halt(kFileHaltExit);
}

}  // namespace veltar::bbsdata
