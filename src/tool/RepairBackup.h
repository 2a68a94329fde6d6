// A repair's backup of an area: the three files copied into a folder of
// their own (dated beside the area, or in the folder given), streamed a
// piece at a time (a sparse file's holes kept), committed, read back and
// compared, and the folder's names committed, all before the repair's
// first write. A backup that cannot be made whole is taken away again
// (the files and folders it made), so nothing that looks like a backup is
// ever a partial one; an earlier backup in the folder given stays, and
// this one goes beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/RecordFile.h"
#include "dos/Dos.h"
#include "dos/Status.h"
#include "tool/LockBudget.h"

namespace veltar::tool {

// One of the area's three files and the name of its copy in the backup
// folder (NAME.HDR); it is copied a piece at a time, never held whole.
struct BackupSource {
  std::string name;
  bbsdata::RecordFile* file = nullptr;
};

// What a backup made, so that one that cannot be made whole goes again.
struct BackupMade {
  std::string folder;                // where the copies are
  std::string shown;                 // the same as a line shows it
  std::vector<std::string> folders;  // made by it, the outermost first
  std::vector<std::string> files;    // made by it
};

enum class BackupOutcome { Made, Failed, OverBudget };

// How a backup ended: made; failed, and why; or over the lock budget at
// `step`. Unless made, `left` is what could not be removed again ("" when
// all of it went).
struct BackupEnd {
  BackupOutcome outcome = BackupOutcome::Made;
  dos::Status failure;
  std::string step;
  std::string left;
};

class AreaBackup {
 public:
  // `given`: the folder of --backup DIR, if any; `offline`: no lock budget.
  AreaBackup(dos::Dos& dos, bbsdata::RecordLayer& records,
             const std::optional<std::string>& given, bool offline)
      : dos_(dos), records_(records), given_(given), offline_(offline) {}

  // Makes the backup's folder, writes and compares the copies and puts
  // them on the disk; unless Made, what it made is gone again. The
  // failures below are said whole in their words (a line's name is shown
  // already: the area's host path, or a folder of this system given).
  // `name` is the area's, `base` its files' path without the extension.
  BackupEnd Make(const std::string& name, const std::string& base,
                 const std::vector<BackupSource>& files, LockClock& held,
                 BackupMade& made);
  // Removes what the backup made, the files first; "" when all of it went,
  // else what could not be removed, for the sysop to remove by hand.
  std::string Unmake(const BackupMade& made);
  // The slowest flush of the backup so far: the disk's pace for the
  // repair's own flushes.
  std::int64_t slowestFlushMillis() const { return slowestFlushMillis_; }

 private:
  // Make's steps, leaving what they made for Make to take away.
  BackupEnd MakeWhole(const std::string& name, const std::string& base,
                      const std::vector<BackupSource>& files, LockClock& held,
                      BackupMade& made);
  dos::Status MakeFolder(const std::string& base, BackupMade& made);
  // A new folder `prefix`.repair-YYYYMMDD-HHMMSS (a count after it when
  // that is taken).
  dos::Status MakeDatedFolder(const std::string& prefix, BackupMade& made);
  // Makes the copies' files, new, each with its handle; a failure, and
  // *taken when a name was there already.
  dos::Status CreateCopies(const std::vector<BackupSource>& files,
                           BackupMade& made, std::vector<dos::Handle>& handles,
                           bool* taken);
  // CreateCopies, or, where a name in the folder given is taken, beside
  // it in a dated folder of its own.
  dos::Status CreateCopiesBeside(const std::string& name,
                                 const std::vector<BackupSource>& files,
                                 BackupMade& made,
                                 std::vector<dos::Handle>& handles);
  // WriteCopy for each, within the lock budget.
  BackupEnd WriteCopies(const std::vector<BackupSource>& files,
                        const BackupMade& made,
                        const std::vector<dos::Handle>& handles,
                        LockClock& held);
  // Writes the copy from the file a piece at a time (a piece of zeros
  // before the last is not written: the copy of a sparse file stays
  // sparse), commits and closes it.
  dos::Status WriteCopy(dos::Handle handle, const std::string& shown,
                        const BackupSource& file);
  // Reads the copy back through a fresh open and compares it piece by
  // piece with the file.
  dos::Status ReadBack(const std::string& path, const std::string& shown,
                       const BackupSource& file);

  dos::Status ReadBackCopies(const std::vector<BackupSource>& files,
                             const BackupMade& made);
  // Puts the folder's names on the disk, within the lock budget.
  BackupEnd CommitBackup(const BackupMade& made, LockClock& held);

  dos::Dos& dos_;
  bbsdata::RecordLayer& records_;
  const std::optional<std::string>& given_;
  const bool offline_;
  std::int64_t slowestFlushMillis_ = 0;
};

}  // namespace veltar::tool
