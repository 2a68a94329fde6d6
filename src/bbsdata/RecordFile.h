// Host BBS record files: fixed-size records numbered from 1 behind a 12-byte
// header, a free-record list, a nesting lock on the header bytes, and reads
// and writes that wait and retry while another node holds the bytes.
//
// Every data file is shared with the running nodes. Holding the DOS region
// lock on bytes 0..11 is what "holding the file's lock" means; it is taken
// only on a multinode system. Reads and writes take no lock; a refusal with
// 5 or 33 waits 9 ticks and tries again.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/Damage.h"
#include "bbsdata/RecordFormat.h"
#include "bbsdata/RecordImage.h"
#include "dos/Dos.h"
#include "dos/Multitasker.h"
#include "dos/Status.h"

namespace veltar::bbsdata {

enum class FileErrorKind { Lock, Unlock, Read, Write };

// A DOS file handle with the name it was opened under (the path printed in
// error lines), whether it is open, and whether anything was written
// through it since it opened (its close is then the last step of those
// writes).
struct DosFile {
  std::string name;
  dos::Handle handle = dos::kNoHandle;
  bool open = false;
  bool written = false;
  // A record file's data start as its owner's layout has it: the bytes
  // below it that the file does not hold (the host's empty file, shorter
  // than its data start) read as zeros. 0 for any other file.
  std::uint32_t zeroBelow = 0;

  // Gives the file its name; the file is closed (it must not be open).
  void SetName(std::string path) {
    name = std::move(path);
    handle = dos::kNoHandle;
    open = false;
    written = false;
    zeroBelow = 0;
  }
};

class RecordLayer;

// An open record file owns its handle: destroying it releases its header
// lock if still held and closes it, whichever way the scope is left. A run
// closes the files it wrote itself (CloseRecordFile), so that a close that
// fails stops it; one left to this is closed by a stop that unwinds, which
// stands: a failure of that close is only named on standard error.
class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  // A move hands the handle (and any lock held) over; the source is closed.
  RecordFile(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  RecordFile& operator=(RecordFile&&) = delete;

  bool isOpen() const { return file.open; }

  DosFile file;
  std::int16_t lockDepth = 0;
  std::uint16_t recordSize = 0;
  std::int32_t dataStart = 0;
  RecordFileHeader header;

 private:
  friend class RecordLayer;
  // The layer that opened the file, which closes it.
  RecordLayer* layer_ = nullptr;
};

// Whether the record file open as `file` fits the limits: its record size
// and data start, and a data start inside the file. Read without the lock,
// for a check that must not wait on the nodes' locks (only, where locks are
// mandatory, for a node's hold on the bytes to end, as every read does);
// ok when it fits, otherwise the problem in words (or the DOS error of the
// read).
dos::Status RecordFileMisfit(RecordLayer& records, DosFile& file,
                             const RecordLimits& limits);

// Whether the open file, `size` bytes with that header, is the host's empty
// file: shorter than its data start, which is its owner's layout's
// (limits.minDataStart), and holding nothing but zeros behind its header
// (an information block, index or tree header that is empty, or none). It
// holds no records; one whose blocks hold anything is cut short instead.
// May stop the run (a read).
bool HostEmptyFile(RecordLayer& records, DosFile& file,
                   const RecordFileHeader& header, std::uint32_t size,
                   const RecordLimits& limits);

// The record-file layer: the DOS version read at start-up, whether the BBS
// is multinode, and every operation on DosFiles and RecordFiles.
class RecordLayer {
 public:
  // Start-up: reads the DOS version; IsMultinode false. Damage met in the
  // files goes to `damage`, or without one to the run's console lines.
  RecordLayer(dos::Dos& dos, dos::Multitasker& multitasker,
              DamageReporter* damage = nullptr);

  dos::Dos& dos() { return dos_; }
  // Where this layer and the layers above it tell of damage they meet.
  DamageReporter& damage() { return damage_; }
  dos::Multitasker& multitasker() { return multitasker_; }
  bool isMultinode() const { return isMultinode_; }
  void SetMultinode(bool multinode) { isMultinode_ = multinode; }
  // A layer that only reads: every file opens read-only and a write is a
  // fault of the program that stops the run before it reaches a file. A
  // preview's layer takes no lock at all; a reader's (veltar-bbs) still
  // takes the header locks a node would, as shared ones (the Dos layer's
  // lock on a read-only handle), which keep a node's exclusive lock out just
  // as well. Set before anything opens.
  bool readOnly() const { return readOnly_ || readShared_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  void SetReadShared(bool readShared) { readShared_ = readShared; }
  dos::DosVersion dosVersion() const { return dosVersion_; }
  // Major above 3, or 3 with minor 30 or more.
  bool DosIs33OrHigher() const;

  // Opens a named DosFile read/write, deny-none, or read-only for a file
  // the program only reads (a preview's layer opens every file so); why not
  // when it cannot (the DOS error and the system's reason).
  dos::Status OpenDosFile(DosFile& file, bool readOnly = false);
  // Closes it if open. A close that fails after something was written
  // through the file is a failed write (its data may not have reached the
  // disk): the WRITE error line and a halt; the file counts as closed all
  // the same. Any other failing close tells nothing. May stop the run.
  void CloseDosFile(DosFile& file);

  // Opens the named file and loads its header under the lock. Fails
  // without a word when the file does not open (the DOS error and the
  // system's reason); a header lock refused for good fails it as one
  // (Status::lockRefused). A header that cannot be
  // read (lock refused for good), that breaks the limits or whose data start
  // lies past the file's end fails the open too, with one damage report
  // for a header that breaks the limits (a data start past the end is for the
  // opener to name); the file is closed then. The host's empty file
  // (HostEmptyFile) opens holding no records, and the bytes of the layout
  // below its data start that it lacks read as zeros.
  // A record file opened read-only takes its header lock as a shared one
  // (the Dos layer's lock on a read-only handle), which still keeps the
  // nodes' writers out while its header is read. May stop the run.
  dos::Status OpenRecordFile(RecordFile& file, const RecordLimits& limits,
                             bool readOnly = false);
  // Releases a lock still held, then closes as CloseDosFile does. May stop
  // the run (the unlock, the close of a file written).
  void CloseRecordFile(RecordFile& file);
  // The same for a file a stop left open, as that stop unwinds: never stops
  // the run again; a failed close of a file written is named on standard
  // error only.
  void CloseAfterStop(RecordFile& file) noexcept;
  // The header lock, nesting; a HeaderLock takes and releases it for a
  // scope. Ok, or the lock refused for good (named on the console as the
  // host names it). May stop the run (a lock the system cannot give).
  dos::Status LockRecordFile(RecordFile& file);
  void UnlockRecordFile(RecordFile& file);

  // Transfers of recordSize bytes at RecordPosition(n); no lock taken.
  // The buffer holds at least recordSize bytes. A number whose position
  // lies before dataStart or outside 32 bits ends the run like a failed
  // transfer. May stop the run.
  void ReadRecord(RecordFile& file, std::int32_t record, Bytes buffer);
  void WriteRecord(RecordFile& file, std::int32_t record, ConstBytes buffer);

  // A read with the waits and retries of ReadAt that gives its failure
  // back instead of ending the run, and takes what is there (*got may be
  // short): for a check that names an unreadable file and goes on.
  [[nodiscard]] dos::DosError TryReadAt(DosFile& file, void* buffer,
                                        std::uint32_t position,
                                        std::uint32_t count,
                                        std::uint32_t* got);

  // Byte transfers with waits and retries. They succeed or stop the run
  // (READ / WRITE error line, a halt with kFileHaltExit).
  void ReadAt(DosFile& file, void* buffer, std::uint32_t position,
              std::uint32_t count);
  void WriteAt(DosFile& file, const void* buffer, std::uint32_t position,
               std::uint32_t count);
  // A growth's new records written at `position` and flushed to the disk.
  // A write or a flush that fails for good (a full disk) first cuts the
  // file back to `sizeBefore`, so that no partial record is left at its end
  // for every later night to meet, then stops the run as a failed write
  // does. May stop the run.
  void WriteGrowth(RecordFile& file, ConstBytes records, std::uint32_t position,
                   std::uint32_t sizeBefore);
  // Cuts the file back to `size` bytes (what a write that stopped part-way
  // left past it) and flushes the cut to the disk. May stop the run.
  void CutBack(RecordFile& file, std::uint32_t size);

  // (n - 1) * recordSize + dataStart; false when it leaves 0..2^32-1 or
  // lies before dataStart.
  [[nodiscard]] bool RecordPosition(const RecordFile& file, std::int32_t record,
                                    std::uint32_t* position) const;
  // Whole records past dataStart. May stop the run (the size query).
  [[nodiscard]] std::int32_t RecordCount(RecordFile& file);
  // The file's size as this handle sees it; a failure stops the run.
  [[nodiscard]] std::uint32_t SizeOrStop(DosFile& file);

  // The header as the file holds it now, and back. On a multinode system
  // the caller holds the file's lock: without it another node could change
  // the header in between, so a call without it is a fault of the program
  // and stops the run. A failed transfer stops it too.
  void ReadHeader(RecordFile& file);
  void WriteHeader(RecordFile& file);
  // Makes this handle see the file's end as the nodes left it. May stop the
  // run.
  void RefreshFileEnd(DosFile& file);
  // Cuts the file to `size` bytes (a repair cutting back a partial last
  // record, or zero records a growth left at the end). A failure is a failed
  // write: the WRITE error line and a halt. May stop the run.
  void CutFile(RecordFile& file, std::uint32_t size);
  // Flushes the file to the disk (on DOS before 3.3 by closing a
  // duplicate of its handle). A flush that fails is a failed write: what
  // was written may not be on the disk, so nothing may build on it; the
  // WRITE error line and a halt. May stop the run.
  void CommitFile(RecordFile& file);

  // Stops the run (a halt with kPartialExit, one line naming the file) when
  // a record file this layer has open for writing is no longer the one its
  // name leads to: a restore or a copy was put in its place, or it was
  // removed, and whatever is written through the handle goes into a file
  // nobody reads again. Asked before each post and each expiry write; the
  // next run does the rest of the night in the files there then.
  void StopIfReplaced();

  // One byte range of `file`; 0 when done. Stops the run (a halt) on 1, 6,
  // 36 and on old DOS, naming the file and the system's reason on standard
  // error beside the host's line.
  [[nodiscard]] dos::DosError LockRegion(bool lock, const DosFile& file,
                                         std::uint32_t offset,
                                         std::uint32_t length);
  // "READ Error 33 on file X"; halts with kFileHaltExit for Read and Write.
  // Beside that line a diagnostic names the file, the step that failed
  // (`step`, by default the kind's: "read", "write", "lock", "unlock") and
  // the error with the system's `reason` (Dos::SystemReason as the call
  // failed); for Lock and Unlock only when the bytes were not simply held by
  // another program (33), which the line says well enough.
  void ReportFileError(const DosFile& file, FileErrorKind kind,
                       std::uint16_t code, std::string_view reason = {},
                       std::string_view step = {});

 private:
  // One transfer with its retries; a short first read refreshes the file's
  // end once when allowRefresh (the refresh's own tail reads do not, so a
  // refresh never starts another).
  // A write that fails for good with `cutBackTo` cuts the file back to that
  // size before the error line.
  void Transfer(DosFile& file, bool write, void* buffer, std::uint32_t position,
                std::uint32_t count, bool allowRefresh,
                const std::uint32_t* cutBackTo = nullptr);
  // Cuts a file back to `size` after a growth whose write or flush failed,
  // so that no partial record stays; a cut that fails too is said, for the
  // next run's mend or a repair to finish.
  void CutBackAfterFailure(DosFile& file, std::uint32_t size);
  // The flush of CommitFile: its error with the system's reason.
  dos::Status Flush(RecordFile& file);
  // Loads the header under the lock; false when the lock was not had.
  bool LoadHeader(RecordFile& file);
  // Stops the run when a header transfer lacks the lock it needs.
  void RequireHeaderLock(const RecordFile& file, const char* what);
  // The record files open for writing, as they close and move.
  friend class RecordFile;
  void Forget(const RecordFile* file);
  void Rehome(RecordFile* from, RecordFile* to) noexcept;

  dos::Dos& dos_;
  dos::Multitasker& multitasker_;
  DiagnosticDamageReporter lineDamage_;
  DamageReporter& damage_;
  dos::DosVersion dosVersion_;
  bool isMultinode_ = false;
  bool readOnly_ = false;             // a preview's: no locks
  bool readShared_ = false;           // a reader's: shared header locks
  std::vector<RecordFile*> written_;  // open for writing, for StopIfReplaced
};

// The header lock of a record file for one scope: taken when made, released
// however the scope ends. Whether it was had is asked before the scope
// relies on it.
class [[nodiscard]] HeaderLock {
 public:
  // With `take` false the guard holds nothing (a lock a scope may not need).
  HeaderLock(RecordLayer& records, RecordFile& file, bool take = true);
  // A release that fails while a halt already unwinds is dropped: the halt
  // in flight stands.
  ~HeaderLock() noexcept(false);
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;

  explicit operator bool() const { return held_; }

 private:
  RecordLayer& records_;
  RecordFile& file_;
  bool held_;
  int unwinding_;
};

}  // namespace veltar::bbsdata
