/*
 * Simulates a DOS machine in memory: files, folders, region locks, console output, clock and
 * interrupts, with faults that a test can plant. Each path is turned into a key in capitals with
 * backslashes, and files_ maps that key to a shared File; an open handle points to an OpenFile
 * that shares the same File, so contents and locks are seen through every handle on it. The calls
 * of the program under test resolve paths against the current folder through Here, while setup and
 * inspection calls such as PutFile and FileBytes use the path as given. A planted fault is used up
 * by Take inside the call it hits, which also records its reason. Time moves only through Advance,
 * and midnights wait there until a date, time or BIOS clock reading takes them.
 */
#include "simdos/SimDos.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dos/CodePage437.h"
#include "dos/DosDates.h"
#include "dos/PcClock.h"

namespace veltar::dos {

namespace {

// The product is 86,400,000,000 and does not fit 32 bits, hence the 64-bit factors.
constexpr std::uint64_t kMicrosPerDay = 86400ull * 1000000ull;
// A simulated disk holds at most this much per file; a write beyond it is
// short, as on a full disk, instead of exhausting memory.
constexpr std::uint64_t kMaxFileSize = 64ull * 1024 * 1024;

// Both ranges are half open, so neighbours do not collide: offset 0 length 10 and offset 10 length
// 5 give 10 < 10, which is false.
bool Overlaps(std::uint64_t aOffset, std::uint64_t aLength,
              std::uint64_t bOffset, std::uint64_t bLength) {
  // A range of no bytes overlaps nothing, so a read or write of zero bytes is not stopped by a
  // lock.
  if (aLength == 0 || bLength == 0) return false;
  return aOffset < bOffset + bLength && bOffset < aOffset + aLength;
}

// Cuts after the last slash, backslash or colon, so both "C:\BBS\A.DAT" and "C:A.DAT" give
// "A.DAT". The case is kept, because this becomes the name the directory shows.
std::string BaseName(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\:");
  if (cut == std::string_view::npos) return std::string(path);
  return std::string(path.substr(cut + 1));
}

// Changes only ASCII letters and leaves other bytes alone, so keys do not depend on the locale of
// the machine running the tests.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

struct SimDos::Region {
  // Matches OpenFile::owner, not a handle, so a region locked through one handle can be unlocked
  // through its duplicate.
  int owner = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Set when the lock was taken through a read-only open. Such a lock lets others read the region
  // and take shared locks on it, but keeps them from writing there.
  bool shared = false;
};

// Held by shared_ptr from files_, from open handles and from replaced_. A file removed or replaced
// in the directory therefore lives on, with its bytes and locks, for as long as a handle still has
// it open.
struct SimDos::File {
  std::string name;  // as the directory holds it
  std::vector<std::uint8_t> bytes;
  bool hidden = false;
  std::vector<Region> locks;
};

struct SimDos::OpenFile {
  std::shared_ptr<File> file;
  // The key at the time of opening. Rename does not update it, so external locks and close faults
  // are still looked up under the old path for this handle.
  std::string key;
  bool readOnly = false;
  int owner = 0;  // one open and its duplicates share the owner
};

// The two sinks keep separate texts, and merged_ holds both in the order they arrived, so a test
// can check how they interleave. Both capture this, so the object must stay at its address while
// streams_ can write.
SimDos::SimDos()
    : streams_(
          [this](std::string_view text) {
            console_ += text;
            merged_ += text;
          },
          [this](std::string_view text) {
            diagnostics_ += text;
            merged_ += text;
          }) {}
SimDos::~SimDos() = default;

// Makes lookups blind to case and to the kind of slash: "data/log.txt" becomes "DATA\LOG.TXT". It
// does not resolve "." or doubled separators.
std::string SimDos::Key(std::string_view path) {
  std::string key = Upper(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

// A path with a leading slash or a colon in second place is taken as it is; anything else goes
// below the current folder. With folder_ "C:\BBS", "A.DAT" becomes "C:\BBS\A.DAT".
std::string SimDos::Here(std::string_view path) const {
  const bool absolute =
      (!path.empty() && (path[0] == '\\' || path[0] == '/')) ||
      (path.size() >= 2 && path[1] == ':');
  if (folder_.empty() || absolute) return std::string(path);
  return folder_ + "\\" + std::string(path);
}

// A folder exists if it was made or put, or if some file's key lies below it, so a test need not
// create folders before putting files in them. The backslash in the prefix keeps "DATA" from
// matching "DATA2\X". On failure the current folder stays as it was.
DosError SimDos::ChangeFolder(std::string_view folder) {
  std::string key = Key(Here(folder));
  while (!key.empty() && key.back() == '\\') key.pop_back();
  const std::string within = key + "\\";
  bool exists = folders_.contains(key);
  for (const auto& [name, file] : files_) {
    if (exists) break;
    if (name == key) return kPathNotFound;  // a file, not a folder
    exists = name.starts_with(within);
  }
  if (!exists) return kPathNotFound;
  folder_ = key;
  return kOk;
}

DosError SimDos::CommitFolder(std::string_view path) {
  std::string key = Key(Here(path));
  while (!key.empty() && key.back() == '\\') key.pop_back();
  // The simulated disk loses nothing; only whether it is a folder matters.
  if (folders_.contains(key)) return kOk;
  const std::string within = key + "\\";
  for (const auto& [name, file] : files_) {
    if (name.starts_with(within)) return kOk;
  }
  return kPathNotFound;
}

DosError SimDos::MakeFolder(std::string_view path) {
  std::string key = Key(Here(path));
  while (!key.empty() && key.back() == '\\') key.pop_back();
  const std::string within = key + "\\";
  if (folders_.contains(key) || files_.contains(key)) return kFileExists;
  for (const auto& [name, file] : files_) {
    if (name.starts_with(within)) return kFileExists;
  }
  // The folder it goes in: a drive's root, or one that exists as ChangeFolder
  // finds one.
  const std::size_t cut = key.rfind('\\');
  const std::string parent = cut == std::string::npos ? "" : key.substr(0, cut);
  // For "C:\LOGS" the parent is "C:", which counts as a root, as does the empty parent of a bare
  // "LOGS". For "C:\BBS\LOGS" the parent "C:\BBS" must already exist.
  const bool root = parent.empty() || (parent.size() == 2 && parent[1] == ':');
  bool parentThere = root || folders_.contains(parent);
  for (const auto& [name, file] : files_) {
    if (parentThere) break;
    if (name == parent) return kPathNotFound;  // a file, not a folder
    parentThere = name.starts_with(parent + "\\");
  }
  if (!parentThere) return kPathNotFound;
  folders_.insert(key);
  return kOk;
}

void SimDos::PutFolder(std::string_view folder) {
  std::string key = Key(folder);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  folders_.insert(key);
}

// Decides whether a planted fault hits this call. A count of 0 means no fault, a negative count
// never runs out, and skip lets that many calls through first. With times 2 and skip 1 the calls
// pass, fail, fail, then pass again. When it returns false, code and reason_ are untouched.
bool SimDos::Take(Fault& fault, DosError* code) {
  if (fault.times == 0) return false;
  if (fault.skip > 0) {
    --fault.skip;
    return false;
  }
  if (fault.times > 0) --fault.times;
  *code = fault.code;
  reason_ = fault.reason;
  return true;
}

SimDos::OpenFile* SimDos::Find(Handle handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second.get();
}

// A caller's own locks do not hinder it, whichever duplicate took them. With sharedOnly, the
// shared locks of others are passed over as well, which is how reads and read-only locks get
// through. External locks have no owner and no shared kind, so they block whenever they overlap.
bool SimDos::LockedByOther(const File& file, const std::string& key, int owner,
                           std::uint64_t offset, std::uint64_t length,
                           bool sharedOnly) const {
  for (const Region& region : file.locks) {
    if (region.owner != owner && !(sharedOnly && region.shared) &&
        Overlaps(region.offset, region.length, offset, length)) {
      return true;
    }
  }
  auto external = externalLocks_.find(key);
  if (external != externalLocks_.end()) {
    for (const auto& [lockOffset, lockLength] : external->second) {
      if (Overlaps(lockOffset, lockLength, offset, length)) return true;
    }
  }
  return false;
}

// --- Files

DosError SimDos::OpenFileAt(std::string_view path, OpenMode mode, bool create,
                            Handle* handle) {
  *handle = kNoHandle;
  std::string key = Key(Here(path));
  // Compares the end of the key, so a suffix such as ".DAT" hits that file type in any folder. The
  // test comes before Take, so opens of other files do not use up the fault. It also comes before
  // the file is touched, so a failed create neither empties nor makes a file.
  if (!openFailSuffix_.empty() && key.size() >= openFailSuffix_.size() &&
      key.compare(key.size() - openFailSuffix_.size(), openFailSuffix_.size(),
                  openFailSuffix_) == 0) {
    DosError code = 0;
    if (Take(openFault_, &code)) return code;
  }
  std::shared_ptr<File> file;
  auto it = files_.find(key);
  if (create) {
    if (it != files_.end()) {
      // DOS truncates the existing file; other handles see it emptied.
      file = it->second;
      file->bytes.clear();
      file->hidden = false;
    } else {
      file = std::make_shared<File>();
      file->name = BaseName(path);
      files_[key] = file;
    }
  } else {
    if (it == files_.end()) return kFileNotFound;
    file = it->second;
  }
  auto open = std::make_unique<OpenFile>();
  open->file = file;
  open->key = key;
  // Only this flag is kept from the mode; a handle from a create is writable whatever mode was
  // passed.
  open->readOnly = !create && mode == OpenMode::ReadOnly;
  open->owner = nextOwner_++;
  // Numbers go up and are not handed out again after a close, so using a closed handle gives
  // kInvalidHandle instead of reaching another file.
  Handle h = nextHandle_++;
  handles_[h] = std::move(open);
  *handle = h;
  return kOk;
}

// Reads the planted open fault without going through Take, so asking does not use up one of its
// failures; the open that follows still meets it.
DosError SimDos::CanWrite(std::string_view path) {
  const std::string key = Key(Here(path));
  if (!openFailSuffix_.empty() && key.size() >= openFailSuffix_.size() &&
      key.compare(key.size() - openFailSuffix_.size(), openFailSuffix_.size(),
                  openFailSuffix_) == 0 &&
      openFault_.times != 0) {
    return openFault_.code;
  }
  return kOk;
}

DosError SimDos::Open(std::string_view path, OpenMode mode, Handle* handle) {
  ++openCalls_;
  return OpenFileAt(path, mode, false, handle);
}

DosError SimDos::Create(std::string_view path, Handle* handle) {
  return OpenFileAt(path, OpenMode::ReadWriteDenyNone, true, handle);
}

bool SimDos::IsFolder(const std::string& key) const {
  if (folders_.contains(key)) return true;
  const std::string within = key + "\\";
  return std::any_of(files_.begin(), files_.end(), [&](const auto& entry) {
    return entry.first.starts_with(within);
  });
}

// The check for a file or folder of that name comes first, so an existing file keeps its contents
// and no open fault is spent on it.
DosError SimDos::CreateNew(std::string_view path, Handle* handle) {
  *handle = kNoHandle;
  const std::string key = Key(Here(path));
  if (files_.contains(key) || IsFolder(key)) return kFileExists;
  return OpenFileAt(path, OpenMode::ReadWriteDenyNone, true, handle);
}

DosError SimDos::Rename(std::string_view from, std::string_view to) {
  const std::string fromKey = Key(Here(from));
  const std::string toKey = Key(Here(to));
  auto it = files_.find(fromKey);
  if (it == files_.end()) return kFileNotFound;
  if (IsFolder(toKey)) return kAccessDenied;
  // A rename onto itself must stop here, though a change of case alone then leaves the stored name
  // as it was. Otherwise the File moves under the new key and displaces a file already there,
  // while open handles stay attached to the same File.
  if (fromKey == toKey) return kOk;
  std::shared_ptr<File> file = it->second;
  files_.erase(it);
  file->name = BaseName(to);
  files_[toKey] = std::move(file);
  return kOk;
}

// Takes only the directory entry away. Handles already open keep the File and can go on reading
// and writing it.
DosError SimDos::Remove(std::string_view path) {
  const std::string key = Key(Here(path));
  if (IsFolder(key)) return kAccessDenied;
  return files_.erase(key) == 1 ? kOk : kFileNotFound;
}

// The checks run in order: handle, planted fault, locks. A call with a bad handle thus spends no
// fault. Reading at or past the end succeeds with 0 bytes transferred, so the caller has to look
// at the count and not only at the code.
DosError SimDos::Read(Handle handle, std::uint32_t position, void* buffer,
                      std::uint32_t count, std::uint32_t* transferred) {
  ++readCalls_;
  *transferred = 0;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  DosError code = 0;
  if (Take(readFault_, &code)) return code;
  File& file = *open->file;
  if (LockedByOther(file, open->key, open->owner, position, count, true)) {
    return kLockViolation;
  }
  std::uint64_t size = file.bytes.size();
  std::uint64_t available = position >= size ? 0 : size - position;
  std::uint64_t n = std::min<std::uint64_t>(available, count);
  if (shortReads_ > 0) {
    --shortReads_;
    // Limits the read to one byte fewer than asked, which does not always shorten it. With 500
    // bytes left, a request for 512 still gives 500, yet one short read is used up; a request for
    // 500 gives 499.
    if (count > 0) n = std::min<std::uint64_t>(n, count - 1u);
  }
  if (n > 0) std::memcpy(buffer, file.bytes.data() + position, n);
  *transferred = static_cast<std::uint32_t>(n);
  return kOk;
}

// A short write still returns kOk, as on a full DOS disk, and shows only in transferred. Unlike a
// read, a write is also stopped by the shared locks of others.
DosError SimDos::Write(Handle handle, std::uint32_t position,
                       const void* buffer, std::uint32_t count,
                       std::uint32_t* transferred) {
  ++writeCalls_;
  *transferred = 0;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  if (open->readOnly) return kAccessDenied;
  DosError code = 0;
  if (Take(writeFault_, &code)) return code;
  File& file = *open->file;
  if (LockedByOther(file, open->key, open->owner, position, count)) {
    return kLockViolation;
  }
  std::uint64_t n = count;
  if (shortWrites_ > 0) {
    --shortWrites_;
    if (n > 0) --n;
    reason_ = shortWriteReason_;
  }
  std::uint64_t start = position;
  if (start >= kMaxFileSize) {
    n = 0;
  } else {
    // A write of 100 bytes that starts 10 bytes below the limit stores 10.
    n = std::min<std::uint64_t>(n, kMaxFileSize - start);
  }
  if (n > 0) {
    // A write that starts past the end fills the gap with zeros, so the file has no undefined
    // bytes.
    if (file.bytes.size() < start + n) file.bytes.resize(start + n, 0);
    std::memcpy(file.bytes.data() + start, buffer, n);
  }
  *transferred = static_cast<std::uint32_t>(n);
  return kOk;
}

DosError SimDos::FileSize(Handle handle, std::uint32_t* size) {
  *size = 0;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  DosError code = 0;
  if (Take(sizeFault_, &code)) return code;
  *size = static_cast<std::uint32_t>(open->file->bytes.size());
  return kOk;
}

// Counts as a write: it raises writeCalls_ and can use up a fault planted with FailWrites. Growing
// fills with zeros, and the size is held to kMaxFileSize.
DosError SimDos::SetFileSize(Handle handle, std::uint32_t size) {
  ++writeCalls_;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  if (open->readOnly) return kAccessDenied;
  DosError code = 0;
  if (Take(writeFault_, &code)) return code;
  open->file->bytes.resize(std::min<std::uint64_t>(size, kMaxFileSize), 0);
  return kOk;
}

// Looks at the files behind this program's open handles. Locks set with HoldExternalLock are kept
// elsewhere and do not count as held.
bool SimDos::HoldsRegionLock() const {
  return std::any_of(handles_.begin(), handles_.end(), [](const auto& entry) {
    return !entry.second->file->locks.empty();
  });
}

// Called after an unlock and a close, the steps that can end a region lock, so streams_ learns of
// the change without waiting for the next piece of output.
void SimDos::DeliverConsole() { streams_.SetHolding(HoldsRegionLock()); }

void SimDos::DiagnosticWrite(Severity severity, std::string_view text) {
  streams_.SetHolding(HoldsRegionLock());
  streams_.Diagnostic(severity, text);
}

void SimDos::SetProgramName(std::string_view name) {
  streams_.SetProgramName(name);
}

void SimDos::EndConsole() { streams_.End(); }

void SimDos::ConsoleWrite(std::string_view text) {
  streams_.SetHolding(HoldsRegionLock());
  streams_.Console(text);
}

DosError SimDos::Close(Handle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kInvalidHandle;
  std::unique_ptr<OpenFile> open = std::move(it->second);
  // The handle goes before any fault is considered, so it is closed even when Close reports an
  // error, and a second Close gives kInvalidHandle.
  handles_.erase(it);
  DosError failed = kOk;
  const std::string& key = open->key;
  if (key.size() >= closeFailSuffix_.size() &&
      key.compare(key.size() - closeFailSuffix_.size(), closeFailSuffix_.size(),
                  closeFailSuffix_) == 0) {
    (void)Take(closeFault_, &failed);
  }
  // Locks belong to the open and not to the handle, so they go only when its last duplicate is
  // closed. The entry being closed has already left handles_ and does not count itself.
  bool ownerStillOpen = std::any_of(
      handles_.begin(), handles_.end(),
      [&](const auto& entry) { return entry.second->owner == open->owner; });
  if (!ownerStillOpen) {
    auto& locks = open->file->locks;
    std::erase_if(locks,
                  [&](const Region& r) { return r.owner == open->owner; });
  }
  DeliverConsole();
  return failed;
}

DosError SimDos::Duplicate(Handle handle, Handle* copy) {
  ++duplicateCalls_;
  *copy = kNoHandle;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  // Copies the owner along with the file, so both handles share one set of locks and neither is
  // blocked by the other's.
  auto dup = std::make_unique<OpenFile>(*open);
  Handle h = nextHandle_++;
  handles_[h] = std::move(dup);
  *copy = h;
  return kOk;
}

// Nothing is buffered here, so a commit only checks the handle, counts the call and gives a
// planted fault its chance to fail.
DosError SimDos::Commit(Handle handle) {
  ++commitCalls_;
  if (Find(handle) == nullptr) return kInvalidHandle;
  DosError code = 0;
  if (Take(commitFault_, &code)) return code;
  return kOk;
}

DosError SimDos::LockRegion(Handle handle, std::uint32_t offset,
                            std::uint32_t length) {
  ++lockCalls_;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  DosError code = 0;
  if (Take(lockFault_, &code)) return code;
  File& file = *open->file;
  // A read-only open asks for a shared lock and so gets along with other shared locks; a writable
  // open is refused by any overlapping lock of another owner. An owner may lock the same region
  // twice, and each lock then needs its own unlock.
  if (LockedByOther(file, open->key, open->owner, offset, length,
                    open->readOnly)) {
    return kLockViolation;
  }
  file.locks.push_back(Region{open->owner, offset, length, open->readOnly});
  return kOk;
}

DosError SimDos::UnlockRegion(Handle handle, std::uint32_t offset,
                              std::uint32_t length) {
  ++unlockCalls_;
  OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  DosError code = 0;
  if (Take(unlockFault_, &code)) return code;
  auto& locks = open->file->locks;
  // DOS unlocks only a region locked exactly so by the same open.
  auto it = std::find_if(locks.begin(), locks.end(), [&](const Region& r) {
    return r.owner == open->owner && r.offset == offset && r.length == length;
  });
  if (it == locks.end()) return kLockViolation;
  locks.erase(it);
  DeliverConsole();
  return kOk;
}

// A hidden file is reported as missing here although Open still finds it. The name comes back in
// the case it was created with, not as asked for.
DosError SimDos::FindFirst(std::string_view path, FoundFile* found) {
  *found = FoundFile{};
  auto it = files_.find(Key(Here(path)));
  if (it == files_.end() || it->second->hidden) return kFileNotFound;
  found->name = it->second->name;
  found->size = static_cast<std::uint32_t>(it->second->bytes.size());
  return kOk;
}

// A file without an owner set by SetFileOwner belongs to root, so a test only states the
// exceptions.
DosError SimDos::FileOwner(std::string_view path, UserAccount* owner) {
  *owner = UserAccount{};
  const std::string key = Key(Here(path));
  if (!files_.contains(key)) return kFileNotFound;
  auto it = owners_.find(key);
  *owner = it != owners_.end() ? it->second : UserAccount{kSuperuserId, "root"};
  return kOk;
}

void SimDos::SetFileOwner(std::string_view path, UserAccount owner) {
  owners_[Key(path)] = std::move(owner);
}

DosError SimDos::WhoMayWrite(std::string_view path, FileWriters* writers) {
  *writers = FileWriters{};
  std::string key = Key(Here(path));
  // Strips trailing separators and "\." so that "DATA\" and "DATA\." both look up "DATA". A lone
  // "." is left and is accepted as a folder below.
  while (key.ends_with("\\") || key.ends_with("\\.")) {
    key.resize(key.size() - (key.back() == '.' ? 2 : 1));
  }
  // The current folder and a drive's root are folders a run starts from.
  const bool folder =
      key.empty() || key == "." || key.ends_with(":") || IsFolder(key);
  if (!folder && !files_.contains(key)) return kFileNotFound;
  auto set = writers_.find(key);
  if (set != writers_.end()) {
    *writers = set->second;
  } else {
    // Without an entry from SetWriters, the owner given to SetFileOwner still applies, so the two
    // answers agree.
    auto owner = owners_.find(key);
    writers->owner = owner != owners_.end() ? owner->second
                                            : UserAccount{kSuperuserId, "root"};
    writers->group = "root";
  }
  if (writers->path.empty()) writers->path = std::string(path);
  return kOk;
}

void SimDos::SetWriters(std::string_view path, FileWriters writers) {
  std::string key = Key(path);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  writers_[key] = std::move(writers);
}

void SimDos::PutFile(std::string_view path, std::vector<std::uint8_t> bytes) {
  std::string key = Key(path);
  auto it = files_.find(key);
  if (it != files_.end()) {
    // Open handles see the new contents, as if another program wrote them.
    it->second->bytes = std::move(bytes);
    return;
  }
  auto file = std::make_shared<File>();
  file->name = BaseName(path);
  file->bytes = std::move(bytes);
  files_[key] = std::move(file);
}

void SimDos::PutFile(std::string_view path, std::string_view text) {
  PutFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool SimDos::HasFile(std::string_view path) const {
  return files_.count(Key(path)) != 0;
}

// Gives an empty vector for a missing file as well as for an empty one; HasFile tells them apart.
std::vector<std::uint8_t> SimDos::FileBytes(std::string_view path) const {
  auto it = files_.find(Key(path));
  if (it == files_.end()) return {};
  return it->second->bytes;
}

void SimDos::RemoveFile(std::string_view path) { files_.erase(Key(path)); }

// Puts a new File under the same path and leaves the old one to the handles that have it open,
// whereas PutFile changes the contents in place. SameFile then gives false for those handles, and
// ReplacedBytes shows what they wrote to the old file.
void SimDos::PutReplacement(std::string_view path,
                            std::vector<std::uint8_t> bytes) {
  const std::string key = Key(path);
  auto it = files_.find(key);
  if (it != files_.end()) replaced_[key] = it->second;
  auto file = std::make_shared<File>();
  file->name = BaseName(path);
  file->bytes = std::move(bytes);
  files_[key] = std::move(file);
}

std::vector<std::uint8_t> SimDos::ReplacedBytes(std::string_view path) const {
  auto it = replaced_.find(Key(path));
  if (it == replaced_.end()) return {};
  return it->second->bytes;
}

DosError SimDos::SameFile(Handle handle, std::string_view path, bool* same) {
  *same = false;
  const OpenFile* open = Find(handle);
  if (open == nullptr) return kInvalidHandle;
  auto it = files_.find(Key(Here(path)));
  *same = it != files_.end() && it->second == open->file;
  return kOk;
}

void SimDos::SetHidden(std::string_view path, bool hidden) {
  auto it = files_.find(Key(path));
  if (it != files_.end()) it->second->hidden = hidden;
}

std::size_t SimDos::openHandleCount() const { return handles_.size(); }

// Counts the program's own locks and the external ones together; releasing one kind leaves the
// other in the count.
int SimDos::HeldLockCount(std::string_view path) const {
  std::string key = Key(path);
  int count = 0;
  auto it = files_.find(key);
  if (it != files_.end()) count += static_cast<int>(it->second->locks.size());
  auto external = externalLocks_.find(key);
  if (external != externalLocks_.end()) {
    count += static_cast<int>(external->second.size());
  }
  return count;
}

// --- Faults

void SimDos::RefuseLocks(DosError code, int times, std::string reason) {
  // As with the other fault setters, a new call replaces what was left of the earlier fault, and a
  // count of 0 takes it away.
  lockFault_ = Fault{code, times, std::move(reason)};
}
void SimDos::RefuseUnlocks(DosError code, int times, std::string reason) {
  unlockFault_ = Fault{code, times, std::move(reason)};
}
void SimDos::FailReads(DosError code, int times, std::string reason) {
  readFault_ = Fault{code, times, std::move(reason)};
}
void SimDos::FailWrites(DosError code, int times, std::string reason) {
  writeFault_ = Fault{code, times, std::move(reason)};
}
void SimDos::ShortReads(int times) { shortReads_ = std::max(times, 0); }
void SimDos::ShortWrites(int times, std::string reason) {
  shortWrites_ = std::max(times, 0);
  shortWriteReason_ = std::move(reason);
}
void SimDos::FailFileSize(DosError code, int times, std::string reason) {
  sizeFault_ = Fault{code, times, std::move(reason)};
}
void SimDos::FailOpens(std::string_view nameSuffix, DosError code, int times,
                       std::string reason) {
  // Passed through Key so that a suffix in small letters or with forward slashes still matches.
  // Only one suffix is kept, so a second call moves the fault to other files.
  openFailSuffix_ = Key(nameSuffix);
  openFault_ = Fault{code, times, std::move(reason)};
}
void SimDos::FailCommits(DosError code, int times, std::string reason,
                         int skip) {
  commitFault_ = Fault{code, times, std::move(reason), std::max(skip, 0)};
}
void SimDos::FailCloses(std::string_view nameSuffix, DosError code, int times,
                        std::string reason) {
  closeFailSuffix_ = Key(nameSuffix);
  closeFault_ = Fault{code, times, std::move(reason)};
}

void SimDos::HoldExternalLock(std::string_view path, std::uint32_t offset,
                              std::uint32_t length) {
  externalLocks_[Key(path)].emplace_back(offset, length);
}

void SimDos::ReleaseExternalLock(std::string_view path) {
  externalLocks_.erase(Key(path));
}

// The earlier run lock is forgotten first, so a refused attempt leaves none held. A missing file
// is reported before a holder, and an external holder of this path before a general refusal; said
// is filled only in those last two cases.
DosError SimDos::TakeRunLock(std::string_view path, std::string* said) {
  said->clear();
  runLock_.clear();
  const std::string key = Key(Here(path));
  if (files_.count(key) == 0) return kFileNotFound;
  if (externalRunLock_ && externalRunLock_->first == key) {
    *said = externalRunLock_->second;
    return kLockViolation;
  }
  if (runLockRefusal_.first != kOk) {
    *said = runLockRefusal_.second;
    return runLockRefusal_.first;
  }
  runLock_ = key;
  return kOk;
}

void SimDos::HoldExternalRunLock(std::string_view path, std::string holder) {
  externalRunLock_.emplace(Key(path), std::move(holder));
}

void SimDos::RequestStop(std::string name) {
  // Keeps the name of the first request; later ones only raise the count.
  if (stopRequests_ == 0) firstStop_ = std::move(name);
  ++stopRequests_;
}

// --- System

void SimDos::SetEnvironment(std::string_view name, std::string_view value) {
  environment_[Upper(name)] = std::string(value);
  // As a program started with this environment would find its locale.
  streams_.SetUtf8(LocaleIsUtf8(*this));
}

std::string SimDos::GetEnvironment(std::string_view name) {
  auto it = environment_.find(Upper(name));
  return it == environment_.end() ? std::string() : it->second;
}

// Example: 23:59:59.50 is 86,399 seconds and 50 hundredths, or 86,399,500,000 microseconds.
// Midnights still waiting are dropped, since the new date replaces the one they would have
// advanced.
void SimDos::SetDateTime(const DosDate& date, const DosTime& time) {
  date_ = date;
  std::uint64_t micros =
      ((time.hour * 60ull + time.minute) * 60ull + time.second) * 1000000ull +
      time.hundredths * 10000ull;
  micros_ = micros % kMicrosPerDay;
  midnightFlag_ = false;
  pendingDays_ = 0;
}

// Only counts the midnights passed; the date itself changes when DOS is next asked. An advance of
// 49 hours from 00:00 leaves 01:00 and two pending days, but a single flag.
void SimDos::Advance(std::uint64_t micros) {
  micros_ += micros;
  while (micros_ >= kMicrosPerDay) {
    micros_ -= kMicrosPerDay;
    midnightFlag_ = true;
    ++pendingDays_;
  }
}

// Brings the date up to now and takes the flag, so a BIOS clock reading that follows no longer
// reports these midnights.
void SimDos::ApplyMidnights() {
  for (; pendingDays_ > 0; --pendingDays_) date_ = NextDay(date_);
  midnightFlag_ = false;
}

DosDate SimDos::GetDate() {
  ApplyMidnights();
  return date_;
}

bool SimDos::SetDate(const DosDate& date) {
  ++setDateCalls_;
  // DOS accepts 1980 to 2099 and real calendar days only.
  if (date.year < 1980 || date.year > 2099) return false;
  if (date.day < 1 || date.day > DaysInMonth(date.year, date.month)) {
    return false;
  }
  // Waiting midnights are used up on the old date; left pending, they would push the new date
  // forward at the next reading.
  ApplyMidnights();
  date_ = date;
  return true;
}

// Returns the time from before the step and then moves the clock by readStep_, so a loop that
// polls the time can end. If that step passes midnight, the next date or time reading applies it.
DosTime SimDos::GetTime() {
  ApplyMidnights();
  std::uint64_t micros = micros_;
  Advance(readStep_);
  // Example: 3,723,450,000 microseconds are 372,345 hundredths, which come out as 45 hundredths, 3
  // seconds, 2 minutes and 1 hour.
  std::uint64_t centis = micros / 10000;
  DosTime time;
  time.hundredths = static_cast<std::uint8_t>(centis % 100);
  time.second = static_cast<std::uint8_t>(centis / 100 % 60);
  time.minute = static_cast<std::uint8_t>(centis / 6000 % 60);
  time.hour = static_cast<std::uint8_t>(centis / 360000);
  return time;
}

std::uint32_t SimDos::BiosTickCount() { return ReadTicks(); }

// Multiplies before dividing so that the fraction of a tick is lost only at the end. The count
// starts from 0 at midnight, because micros_ does.
std::uint32_t SimDos::ReadTicks() {
  std::uint64_t micros = micros_;
  Advance(readStep_);
  return static_cast<std::uint32_t>(micros * pcclock::kTimerHz /
                                    pcclock::kTimerCyclesPerTick / 1000000ull);
}

BiosClockReading SimDos::ReadBiosClock() {
  BiosClockReading reading;
  // Must be read before ReadTicks, whose step can set the flag anew. Since the pending days are
  // dropped as well, the DOS date stays behind unless the caller advances it.
  reading.midnightPassed = midnightFlag_;
  // The flag is the BIOS's; whoever reads it takes it, so DOS never sees
  // these midnights.
  midnightFlag_ = false;
  pendingDays_ = 0;
  // A midnight passed by this reading's own step is reported by the next.
  reading.ticks = ReadTicks();
  return reading;
}

// --- Interrupts

void SimDos::SetInterruptHandler(InterruptHandler handler) {
  handler_ = std::move(handler);
}

int SimDos::CountInterrupts(std::uint8_t number,
                            std::optional<std::uint16_t> ax) const {
  // Without ax, every call of that interrupt number counts; with it, only calls that had this
  // value on entry.
  return static_cast<int>(std::count_if(
      interrupts_.begin(), interrupts_.end(), [&](const InterruptCall& call) {
        return call.number == number && (!ax || call.ax == *ax);
      }));
}

// Each call is recorded with the AX it came in with, before a handler or the defaults below can
// change it.
void SimDos::Interrupt(std::uint8_t number, Registers& regs) {
  interrupts_.push_back(InterruptCall{number, regs.ax});
  std::uint16_t ax = regs.ax;
  std::uint8_t ah = regs.ah();
  bool release = (number == 0x15 && ax == 0x1000) ||
                 (number == 0x21 && ax == 0xEE01) || number == 0x28 ||
                 (number == 0x2F && ax == 0x1680);
  // Calls that give up the processor move the clock even when a handler answers them, so a loop
  // that waits by yielding sees time pass.
  if (release) Advance(releaseStep_);
  // A handler that returns true has answered in full. On false the defaults go on, but from the ax
  // and ah read on entry, whatever the handler did to the registers.
  if (handler_ && handler_(number, regs)) return;
  auto setAl = [&](std::uint8_t al) {
    regs.ax = static_cast<std::uint16_t>((regs.ax & 0xFF00) | al);
  };
  if (number == 0x21) {
    if (ah == 0xE4) {
      setAl(0x00);  // no DoubleDOS
    } else if (ax == 0x2B01) {
      setAl(0xFF);  // a set-date call with an invalid date: no DESQview
    } else if (ah == 0x30) {
      // DOS returns the major version in AL and the minor in AH: 3.30 gives 1E03h.
      regs.ax =
          static_cast<std::uint16_t>((version_.minor << 8) | version_.major);
    }
  } else if (number == 0x2F) {
    if (ax == 0x1600) setAl(0x00);  // no Windows enhanced mode
    // 4680h and 1680h stay unanswered under plain DOS.
  }
}

}  // namespace veltar::dos
