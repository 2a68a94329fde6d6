/*
 * Lays a copy-on-write view over the inner Dos. Paths go through Key into files_: an entry is a
 * file the view knows, a null entry a name taken away, and no entry means the disk is asked.
 * Handles go through Find into opens_, where each joins a shared File with a read-only disk handle
 * if the File has a source. Write64 copies whole pages into the File; Read64 takes those pages
 * first and the disk for the rest. Handles on one File see each other's writes, and it outlasts
 * them while files_ holds it.
 */
#include "dos/ScratchDos.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace veltar::dos {

ScratchDos::~ScratchDos() {
  // Handles a stop left open: the disk's read-only ones go back.
  for (auto& [handle, open] : opens_) {
    if (open.disk != kNoHandle) (void)inner().Close(open.disk);
  }
}

std::string ScratchDos::Key(std::string_view path) {
  std::string key = inner().DescribePath(path);
  // Names match without regard to case, as the host's do.
  for (char& c : key) {
    // Only a to z are folded, so the key does not depend on the C locale; other bytes must match
    // exactly.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

bool ScratchDos::Lookup(std::string_view path, std::shared_ptr<File>* file) {
  file->reset();
  const auto found = files_.find(Key(path));
  // True with *file null sends the caller on to the disk. An entry that holds null gives false
  // below instead, which keeps the disk's file of that name hidden.
  if (found == files_.end()) return true;
  *file = found->second;
  return *file != nullptr;
}

bool ScratchDos::OnDisk(std::string_view path) {
  Handle handle = kNoHandle;
  if (inner().Open(path, OpenMode::ReadOnly, &handle) != kOk) return false;
  (void)inner().Close(handle);  // only looked at
  return true;
}

DosError ScratchDos::Existing(std::string_view path,
                              std::shared_ptr<File>* file) {
  if (!Lookup(path, file)) return kFileNotFound;
  if (*file) return kOk;
  Handle handle = kNoHandle;
  if (const DosError error = inner().Open(path, OpenMode::ReadOnly, &handle)) {
    return error;
  }
  (void)inner().Close(handle);  // only looked at
  *file = std::make_shared<File>();
  (*file)->source = std::string(path);
  // Once entered here, a disk file is handled like one of the view's own: Rename and Remove then
  // only change entries in files_.
  files_[Key(path)] = *file;
  return kOk;
}

DosError ScratchDos::NewHandle(std::shared_ptr<File> file, Handle* handle,
                               Handle disk) {
  *handle = kNoHandle;
  OpenFile open;
  open.disk = disk;
  // A File with a source needs a disk handle for its unwritten pages. The source is opened, not
  // the name asked for, so a file renamed in the view still finds its bytes under the path the
  // disk knows.
  if (open.disk == kNoHandle && !file->source.empty()) {
    if (const DosError error =
            inner().Open(file->source, OpenMode::ReadOnly, &open.disk)) {
      return error;
    }
  }
  open.file = std::move(file);
  *handle = nextHandle_++;
  opens_.emplace(*handle, std::move(open));
  return kOk;
}

ScratchDos::OpenFile* ScratchDos::Find(Handle handle) {
  const auto found = opens_.find(handle);
  return found != opens_.end() ? &found->second : nullptr;
}

DosError ScratchDos::Open(std::string_view path, OpenMode mode,
                          Handle* handle) {
  *handle = kNoHandle;
  std::shared_ptr<File> file;
  // Checked before the disk is asked, or a file removed in the view would come back from there.
  if (!Lookup(path, &file)) return kFileNotFound;
  // Not to be written where the run could not write it.
  if (mode != OpenMode::ReadOnly) {
    if (const DosError error = inner().CanWrite(path)) return error;
  }
  if (file) return NewHandle(std::move(file), handle);
  // The disk's file, seen by the view from now on.
  Handle disk = kNoHandle;
  if (const DosError error = inner().Open(path, OpenMode::ReadOnly, &disk)) {
    return error;
  }
  file = std::make_shared<File>();
  file->source = std::string(path);
  // Entered even for a reading open, so that a later open of the same name gets this File and both
  // handles share one set of pages.
  files_[Key(path)] = file;
  return NewHandle(std::move(file), handle, disk);
}

DosError ScratchDos::Create(std::string_view path, Handle* handle) {
  *handle = kNoHandle;
  if (const DosError error = inner().CanWrite(path)) return error;
  auto file = std::make_shared<File>();
  // A new File without a source replaces whatever the name had, so no old bytes of the disk show
  // through. Handles opened earlier keep the File they hold.
  files_[Key(path)] = file;
  return NewHandle(std::move(file), handle);
}

DosError ScratchDos::CreateNew(std::string_view path, Handle* handle) {
  *handle = kNoHandle;
  std::shared_ptr<File> file;
  // A name taken away in the view is free even though the disk still has it; a name the view holds
  // is taken; for a name it does not know, the disk decides.
  const bool taken = Lookup(path, &file) ? file || OnDisk(path) : false;
  if (taken) return kFileExists;
  return Create(path, handle);
}

DosError ScratchDos::Rename(std::string_view from, std::string_view to) {
  std::shared_ptr<File> file;
  if (const DosError error = Existing(from, &file)) return error;
  if (const DosError error = inner().CanWrite(to)) return error;
  // The old name is cleared first: if both paths have the same key, the reverse order would leave
  // the file removed.
  files_[Key(from)] = nullptr;
  files_[Key(to)] = std::move(file);
  return kOk;
}

DosError ScratchDos::Remove(std::string_view path) {
  std::shared_ptr<File> file;
  if (const DosError error = Existing(path, &file)) return error;
  files_[Key(path)] = nullptr;
  return kOk;
}

// With 10000 bytes on the disk, a write ending at 4100 leaves the size at 10000, and one ending at
// 12000 makes it 12000. The disk is asked each time, so nothing here caches its size.
DosError ScratchDos::SizeOf(const OpenFile& open, std::uint64_t* size) {
  *size = open.file->writtenEnd;
  if (open.disk == kNoHandle) return kOk;
  std::uint64_t disk = 0;
  if (const DosError error = inner().FileSize64(open.disk, &disk)) {
    return error;
  }
  *size = std::max(*size, disk);
  return kOk;
}

DosError ScratchDos::ReadUnwritten(const OpenFile& open, std::uint64_t position,
                                   char* buffer, std::uint32_t count) {
  // Stays 0 for a file without a disk handle, so the whole buffer is then zeroed below.
  std::uint32_t got = 0;
  if (open.disk != kNoHandle) {
    if (const DosError error =
            inner().Read64(open.disk, position, buffer, count, &got)) {
      return error;
    }
  }
  // Past the disk's end: what a write further on left between.
  std::memset(buffer + got, 0, count - got);
  return kOk;
}

DosError ScratchDos::Read(Handle handle, std::uint32_t position, void* buffer,
                          std::uint32_t count, std::uint32_t* transferred) {
  return Read64(handle, position, buffer, count, transferred);
}

DosError ScratchDos::Read64(Handle handle, std::uint64_t position, void* buffer,
                            std::uint32_t count, std::uint32_t* transferred) {
  *transferred = 0;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  std::uint64_t size = 0;
  if (const DosError error = SizeOf(*open, &size)) return error;
  // Reading at or past the end is no error: it succeeds with nothing transferred.
  if (position >= size) return kOk;
  // Cut to what the file holds: 4096 bytes asked for at 9000 of a 10000-byte file give 1000. The
  // result is at most count, so the cast loses nothing.
  const std::uint32_t total = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, size - position));
  char* out = static_cast<char*>(buffer);
  for (std::uint32_t done = 0; done < total;) {
    const std::uint64_t at = position + done;
    const std::uint64_t page = at / kPage;
    const std::uint32_t offset = static_cast<std::uint32_t>(at % kPage);
    // Each round stops at a page edge. Ten bytes at 4090 take 6 from page 0 at offset 4090, then 4
    // from page 1 at offset 0.
    const std::uint32_t part = std::min(kPage - offset, total - done);
    const auto written = open->file->pages.find(page);
    if (written != open->file->pages.end()) {
      std::memcpy(out + done, written->second.data() + offset, part);
    } else if (const DosError error =
                   ReadUnwritten(*open, at, out + done, part)) {
      return error;
    }
    done += part;
  }
  *transferred = total;
  return kOk;
}

DosError ScratchDos::Write(Handle handle, std::uint32_t position,
                           const void* buffer, std::uint32_t count,
                           std::uint32_t* transferred) {
  return Write64(handle, position, buffer, count, transferred);
}

DosError ScratchDos::Write64(Handle handle, std::uint64_t position,
                             const void* buffer, std::uint32_t count,
                             std::uint32_t* transferred) {
  *transferred = 0;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  const char* in = static_cast<const char*>(buffer);
  for (std::uint32_t done = 0; done < count;) {
    const std::uint64_t at = position + done;
    const std::uint64_t page = at / kPage;
    const std::uint32_t offset = static_cast<std::uint32_t>(at % kPage);
    const std::uint32_t part = std::min(kPage - offset, count - done);
    auto written = open->file->pages.find(page);
    if (written == open->file->pages.end()) {
      // A page written first takes what it held.
      std::string bytes(kPage, '\0');
      // The whole page is fetched, not just the part around the write, because Read64 serves a
      // stored page without going back to the disk. It is entered in the map only after the fetch
      // succeeds; otherwise a failed read would leave zeros in place of the file's bytes.
      if (const DosError error =
              ReadUnwritten(*open, page * kPage, bytes.data(), kPage)) {
        return error;
      }
      written = open->file->pages.emplace(page, std::move(bytes)).first;
    }
    std::memcpy(written->second.data() + offset, in + done, part);
    done += part;
  }
  // Only moves forward, so rewriting an early record does not shorten a file made in the view.
  open->file->writtenEnd =
      std::max<std::uint64_t>(open->file->writtenEnd, position + count);
  *transferred = count;
  return kOk;
}

DosError ScratchDos::FileSize(Handle handle, std::uint32_t* size) {
  *size = 0;
  std::uint64_t whole = 0;
  const DosError error = FileSize64(handle, &whole);
  // DOS sizes are 32 bits; a larger file reads as its first 4 GiB.
  *size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      whole, std::numeric_limits<std::uint32_t>::max()));
  return error;
}

DosError ScratchDos::FileSize64(Handle handle, std::uint64_t* size) {
  *size = 0;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  return SizeOf(*open, size);
}

DosError ScratchDos::Close(Handle handle) {
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  // Copied out first, since the erase destroys the OpenFile. The File itself lives on in files_
  // under its name, so a later open finds what was written.
  const Handle disk = open->disk;
  opens_.erase(handle);
  return disk != kNoHandle ? inner().Close(disk) : kOk;
}

DosError ScratchDos::Duplicate(Handle handle, Handle* copy) {
  *copy = kNoHandle;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  OpenFile twin;
  twin.file = open->file;
  // The twin gets a disk handle of its own, so that closing either one leaves the other readable.
  // The File is shared, and with it the written pages.
  if (open->disk != kNoHandle) {
    if (const DosError error = inner().Duplicate(open->disk, &twin.disk)) {
      return error;
    }
  }
  *copy = nextHandle_++;
  opens_.emplace(*copy, std::move(twin));
  return kOk;
}

// Written bytes are already visible to every handle on the File, so only the handle is checked.
DosError ScratchDos::Commit(Handle handle) {
  return Find(handle) != nullptr ? kOk : kInvalidHandle;
}

DosError ScratchDos::LockRegion(Handle handle, std::uint32_t offset,
                                std::uint32_t length) {
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  // A file made in the view is nobody else's to lock.
  return open->disk != kNoHandle
             ? inner().LockRegion(open->disk, offset, length)
             : kOk;
}

DosError ScratchDos::UnlockRegion(Handle handle, std::uint32_t offset,
                                  std::uint32_t length) {
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  // Takes the same branch as LockRegion, so a lock set on the disk handle is released there.
  return open->disk != kNoHandle
             ? inner().UnlockRegion(open->disk, offset, length)
             : kOk;
}

DosError ScratchDos::SameFile(Handle handle, std::string_view path,
                              bool* same) {
  *same = false;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  std::shared_ptr<File> file;
  if (!Lookup(path, &file)) return kOk;  // taken away in the view
  // The view has another file under this name, for example one created over it after this handle
  // was opened.
  if (file && file != open->file) return kOk;
  // The disk's file under its own name: the disk says whether it was
  // replaced there (a restore) since it was opened.
  if (open->disk != kNoHandle && Key(open->file->source) == Key(path)) {
    return inner().SameFile(open->disk, path, same);
  }
  *same = file == open->file;
  return kOk;
}

DosError ScratchDos::FindFirst(std::string_view path, FoundFile* found) {
  *found = FoundFile{};
  std::shared_ptr<File> file;
  if (!Lookup(path, &file)) return kFileNotFound;
  if (!file) return inner().FindFirst(path, found);
  // The disk's entry for the source fills in the result first; name and size are then corrected to
  // what the view shows. A file made in the view starts from an empty FoundFile.
  if (!file->source.empty()) {
    if (const DosError error = inner().FindFirst(file->source, found)) {
      return error;
    }
  }
  const std::size_t slash = path.find_last_of("/\\:");
  // The disk's name is kept only while the file stands under its own path. Otherwise the last part
  // of the path asked for is used: C:\DATA\NEW.DAT gives NEW.DAT, and a path with no separator is
  // taken whole.
  if (file->source.empty() || Key(file->source) != Key(path)) {
    found->name = std::string(
        slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  found->size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      std::max<std::uint64_t>(found->size, file->writtenEnd),
      std::numeric_limits<std::uint32_t>::max()));
  return kOk;
}

DosError ScratchDos::MakeFolder(std::string_view) { return kAccessDenied; }

// Names made or changed exist only in files_, so there is no folder entry to put on the disk.
DosError ScratchDos::CommitFolder(std::string_view) { return kOk; }

// Succeeds without asking the disk and leaves the caller's string as it was.
DosError ScratchDos::TakeRunLock(std::string_view, std::string*) { return kOk; }

void ScratchDos::ConsoleWrite(std::string_view text) {
  // A count, not a flag, so Muted objects can nest: text flows again when the last one is gone.
  if (muted_ == 0) ForwardingDos::ConsoleWrite(text);
}

}  // namespace veltar::dos
