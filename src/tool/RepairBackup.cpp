#include "tool/RepairBackup.h"

#include <algorithm>
#include <cstdio>

#include "dos/Assert.h"
#include "dos/ErrorText.h"
#include "text/CodePage437.h"

namespace veltar::tool {

namespace {

using text::ShowHostText;

// The backup is written and read back in pieces of this size.
constexpr std::uint32_t kCopyPiece = 1 << 20;

// A dated backup folder already there (two repairs in one second) gets a
// count after its name, up to this one.
constexpr int kBackupTries = 9;

// A file in a folder, with the folder's own kind of separator: a DOS path
// (a backslash or a drive in it) takes a backslash, any other a slash.
// Every Dos takes either.
std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\' || folder.back() == '/') return folder + name;
  const bool dos = folder.find('\\') != std::string::npos ||
                   (folder.size() >= 2 && folder[1] == ':');
  return folder + (dos ? "\\" : "/") + name;
}

std::string Str(std::int64_t value) { return std::to_string(value); }

std::string DateStamp(dos::Dos& dos) {
  const dos::DosDate date = dos.GetDate();
  const dos::DosTime time = dos.GetTime();
  char text[32];
  std::snprintf(
      text, sizeof text, "%04u%02u%02u-%02u%02u%02u",
      static_cast<unsigned>(date.year), static_cast<unsigned>(date.month),
      static_cast<unsigned>(date.day), static_cast<unsigned>(time.hour),
      static_cast<unsigned>(time.minute), static_cast<unsigned>(time.second));
  return text;
}

BackupEnd FailedWith(dos::Status failure) {
  BackupEnd end;
  end.outcome = BackupOutcome::Failed;
  end.failure = std::move(failure);
  return end;
}

BackupEnd OverBudgetAt(std::string step) {
  BackupEnd end;
  end.outcome = BackupOutcome::OverBudget;
  end.step = std::move(step);
  return end;
}

// A copy as a line names it.
std::string ShownCopy(const BackupMade& made, const BackupSource& file) {
  return InFolder(made.shown, ShowHostText(file.name));
}

}  // namespace

dos::Status AreaBackup::MakeFolder(const std::string& base, BackupMade& made) {
  if (!given_) return MakeDatedFolder(base, made);
  made.folder = *given_;
  // A folder given is a path of this system, a dated one the area's host
  // path.
  made.shown = made.folder;
  // A folder given may be there already (one for every area of --all).
  const dos::DosError code = dos_.MakeFolder(made.folder);
  if (code == dos::kOk) made.folders.push_back(made.folder);
  if (code == dos::kOk || code == dos::kFileExists) return {};
  return dos::Status::Problem(
      "", made.shown + ": " + dos::FailureText(code, dos_.SystemReason()) +
              " (" + dos_.DescribePath(made.folder) + ")");
}

dos::Status AreaBackup::MakeDatedFolder(const std::string& prefix,
                                        BackupMade& made) {
  const std::string dated = prefix + ".repair-" + DateStamp(dos_);
  std::string folder;
  for (int attempt = 1; attempt <= kBackupTries; ++attempt) {
    folder = attempt == 1 ? dated : dated + "-" + Str(attempt);
    const dos::DosError code = dos_.MakeFolder(folder);
    if (code == dos::kOk) {
      made.folder = folder;
      made.shown = ShowHostText(folder);
      made.folders.push_back(folder);
      return {};
    }
    if (code != dos::kFileExists) {
      return dos::Status::Failed(folder, code, dos_.SystemReason());
    }
  }
  return dos::Status::Problem(
      "", ShowHostText(folder) + ": every dated name is taken");
}

BackupEnd AreaBackup::Make(const std::string& name, const std::string& base,
                           const std::vector<BackupSource>& files,
                           LockClock& held, BackupMade& made) {
  BackupEnd end = MakeWhole(name, base, files, held, made);
  // Never a partial backup: what it made goes again.
  if (end.outcome != BackupOutcome::Made) end.left = Unmake(made);
  return end;
}

BackupEnd AreaBackup::MakeWhole(const std::string& name,
                                const std::string& base,
                                const std::vector<BackupSource>& files,
                                LockClock& held, BackupMade& made) {
  if (dos::Status folder = MakeFolder(base, made); !folder) {
    return FailedWith(std::move(folder));
  }
  std::vector<dos::Handle> handles;
  if (dos::Status created = CreateCopiesBeside(name, files, made, handles);
      !created) {
    return FailedWith(std::move(created));
  }
  // One new file, open, for each of the area's.
  VELTAR_ASSERT(handles.size() == files.size() &&
                made.files.size() == files.size());
  if (BackupEnd written = WriteCopies(files, made, handles, held);
      written.outcome != BackupOutcome::Made) {
    return written;
  }
  if (dos::Status same = ReadBackCopies(files, made); !same) {
    return FailedWith(std::move(same));
  }
  return CommitBackup(made, held);
}

dos::Status AreaBackup::CreateCopiesBeside(
    const std::string& name, const std::vector<BackupSource>& files,
    BackupMade& made, std::vector<dos::Handle>& handles) {
  bool taken = false;
  dos::Status created = CreateCopies(files, made, handles, &taken);
  if (created) return created;
  // An earlier backup in the folder given (a repair that stopped part-way
  // and is run again, or another damage since) may be the only copy from
  // before: it stays, and this one goes beside it, in a folder of its own.
  const bool given = given_ && made.folders.empty();
  if (!taken || !given) return created;
  // Made empty a moment ago, nothing lost; one that will not go stays
  // listed, for Unmake to try again and name.
  std::vector<std::string> kept;
  for (auto file = made.files.rbegin(); file != made.files.rend(); ++file) {
    if (const dos::DosError code = dos_.Remove(*file);
        code != dos::kOk && code != dos::kFileNotFound) {
      kept.insert(kept.begin(), *file);
    }
  }
  made.files = std::move(kept);
  if (dos::Status dated = MakeDatedFolder(InFolder(made.folder, name), made);
      !dated) {
    return dated;
  }
  return CreateCopies(files, made, handles, &taken);
}

BackupEnd AreaBackup::WriteCopies(const std::vector<BackupSource>& files,
                                  const BackupMade& made,
                                  const std::vector<dos::Handle>& handles,
                                  LockClock& held) {
  // The copies not written yet are empty and about to be removed: closed
  // first, so nothing holds them open.
  auto closeAfter = [&](std::size_t i) {
    for (std::size_t rest = i + 1; rest < handles.size(); ++rest) {
      (void)dos_.Close(handles[rest]);
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (dos::Status written =
            WriteCopy(handles[i], ShownCopy(made, files[i]), files[i]);
        !written) {
      closeAfter(i);
      return FailedWith(std::move(written));
    }
    if (!offline_ && held.Over()) {
      closeAfter(i);
      return OverBudgetAt("copying " + files[i].name + " to the backup");
    }
  }
  return {};
}

dos::Status AreaBackup::ReadBackCopies(const std::vector<BackupSource>& files,
                                       const BackupMade& made) {
  for (const BackupSource& file : files) {
    if (dos::Status same = ReadBack(InFolder(made.folder, file.name),
                                    ShownCopy(made, file), file);
        !same) {
      return same;
    }
  }
  return {};
}

BackupEnd AreaBackup::CommitBackup(const BackupMade& made, LockClock& held) {
  // Each copy's data is committed; their names, and the folder's, are on
  // the disk too before the repair's first write.
  LockClock flush(dos_);
  if (const dos::DosError code = dos_.CommitFolder(made.folder)) {
    return FailedWith(dos::Status::Problem(
        "", made.shown + ": " + dos::FailureText(code, dos_.SystemReason()) +
                " (" + dos_.DescribePath(made.folder) + ")"));
  }
  slowestFlushMillis_ = std::max(slowestFlushMillis_, flush.Millis());
  if (!offline_ && held.Over()) return OverBudgetAt("making the backup");
  return {};
}

dos::Status AreaBackup::CreateCopies(const std::vector<BackupSource>& files,
                                     BackupMade& made,
                                     std::vector<dos::Handle>& handles,
                                     bool* taken) {
  *taken = false;
  for (const BackupSource& file : files) {
    const std::string path = InFolder(made.folder, file.name);
    const std::string shown = InFolder(made.shown, ShowHostText(file.name));
    // An earlier backup may be the only copy from before the damage: the
    // copy is made new, never over anything of its name nor through a link.
    dos::Handle handle = dos::kNoHandle;
    const dos::DosError code = dos_.CreateNew(path, &handle);
    if (code == dos::kOk) {
      made.files.push_back(path);
      handles.push_back(handle);
      continue;
    }
    for (const dos::Handle open : handles) (void)dos_.Close(open);  // empty
    handles.clear();
    if (code == dos::kFileExists) {
      *taken = true;
      return dos::Status::Problem(
          "", shown + " is there already (a backup is never written over)");
    }
    return dos::Status::Failed("", code, dos_.SystemReason())
        .Prefixed(shown + ": cannot be created");
  }
  return {};
}

dos::Status AreaBackup::WriteCopy(dos::Handle handle, const std::string& shown,
                                  const BackupSource& file) {
  const std::uint32_t size = records_.SizeOrStop(file.file->file);
  std::vector<std::uint8_t> piece(std::min(kCopyPiece, std::max(size, 1u)));
  dos::DosError code = dos::kOk;
  std::string reason;
  for (std::uint32_t at = 0; at < size && code == dos::kOk;) {
    const std::uint32_t count = std::min(kCopyPiece, size - at);
    records_.ReadAt(file.file->file, piece.data(), at, count);
    const bool hole =
        at + count < size && std::all_of(piece.begin(), piece.begin() + count,
                                         [](std::uint8_t b) { return b == 0; });
    std::uint32_t done = count;
    if (!hole) {
      code = dos_.Write(handle, at, piece.data(), count, &done);
      if (code == dos::kOk && done != count) code = dos::kShortWrite;
    }
    at += done;
  }
  if (code == dos::kOk) {
    LockClock flush(dos_);
    code = dos_.Commit(handle);
    slowestFlushMillis_ = std::max(slowestFlushMillis_, flush.Millis());
  }
  // The close after a failed write leaves the write's reason standing.
  if (code != dos::kOk) reason = dos_.SystemReason();
  const dos::DosError closed = dos_.Close(handle);
  if (code == dos::kOk && closed != dos::kOk) {
    code = closed;
    reason = dos_.SystemReason();
  }
  if (code == dos::kOk) return {};
  return dos::Status::Failed("", code, reason)
      .Prefixed(shown + ": cannot be written");
}

dos::Status AreaBackup::ReadBack(const std::string& path,
                                 const std::string& shown,
                                 const BackupSource& file) {
  auto failed = [&](dos::DosError code) {
    return dos::Status::Failed("", code, dos_.SystemReason())
        .Prefixed(shown + ": cannot be read back");
  };
  dos::Handle handle = dos::kNoHandle;
  if (const dos::DosError opened =
          dos_.Open(path, dos::OpenMode::ReadOnly, &handle)) {
    return failed(opened);
  }
  const std::uint32_t size = records_.SizeOrStop(file.file->file);
  std::uint32_t stored = 0;
  dos::DosError code = dos_.FileSize(handle, &stored);
  bool same = code == dos::kOk && stored == size;
  std::vector<std::uint8_t> copy(std::min(kCopyPiece, std::max(size, 1u)));
  std::vector<std::uint8_t> piece(copy.size());
  for (std::uint32_t at = 0; same && at < size;) {
    const std::uint32_t count = std::min(kCopyPiece, size - at);
    std::uint32_t done = 0;
    code = dos_.Read(handle, at, copy.data(), count, &done);
    records_.ReadAt(file.file->file, piece.data(), at, count);
    same = code == dos::kOk && done == count &&
           std::equal(copy.begin(), copy.begin() + count, piece.begin());
    at += count;
  }
  (void)dos_.Close(handle);  // read only: nothing to lose
  if (code != dos::kOk) return failed(code);
  if (!same) {
    return dos::Status::Problem(
        "", shown + ": the copy read back differs from the file");
  }
  return {};
}

std::string AreaBackup::Unmake(const BackupMade& made) {
  std::string left;
  auto cannot = [&](const std::string& path, dos::DosError code) {
    left += (left.empty() ? "" : "; ") + path + ": " +
            dos::FailureText(code, dos_.SystemReason());
  };
  for (auto file = made.files.rbegin(); file != made.files.rend(); ++file) {
    if (const dos::DosError code = dos_.Remove(*file);
        code != dos::kOk && code != dos::kFileNotFound) {
      cannot(*file, code);
    }
  }
  for (auto folder = made.folders.rbegin(); folder != made.folders.rend();
       ++folder) {
    if (const dos::DosError code = dos_.RemoveFolder(*folder);
        code != dos::kOk && code != dos::kPathNotFound) {
      cannot(*folder, code);
    }
  }
  if (left.empty()) return left;
  return "what the backup made could not all be removed (" + left +
         "): remove it by hand";
}

}  // namespace veltar::tool
