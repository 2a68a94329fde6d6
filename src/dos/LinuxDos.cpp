// The DOS services on Linux.
//
// Handles are Linux file descriptors. Every failing system call reports its
// errno as a DOS error number (DosErrorFromErrno):
//
//   ENOENT                              2  file not found
//   ENOTDIR, ENAMETOOLONG, ELOOP        3  path not found
//   EMFILE, ENFILE                      4  too many open files
//   EACCES, EPERM, EROFS, EISDIR,       5  access denied
//   EEXIST, ETXTBSY
//   EBADF                               6  invalid handle
//   EAGAIN (EWOULDBLOCK)               33  lock violation
//   ENOLCK                             36  sharing buffer overflow
//   ENOSYS, EOPNOTSUPP                  1  invalid function
//   ENOSPC, EDQUOT, EFBIG              39  disk full
//   anything else                      31  general failure
//
// On a lock call EACCES and EDEADLK mean the range is held by another
// program (33) and EINVAL means the file system keeps no locks (1, which the
// record layer reports as missing file sharing). Reads and writes turn the
// general failure into 30 (read fault) and 29 (write fault).
//
// A short transfer is no error here: a read at the end of the file and a
// write to a full disk return 0 with fewer bytes, and the record layer makes
// its own kShortRead and kShortWrite of them.
#include "dos/LinuxDos.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

#include "dos/CodePage437.h"
#include "dos/HostInterrupts.h"
#include "dos/LinuxPaths.h"
#include "dos/PcClock.h"
#include "dos/SystemDos.h"

namespace veltar::dos {

using namespace pcclock;

namespace {

constexpr DosError kInvalidAccess = 12;  // an open mode with no access code

constexpr std::int64_t kMinSleepNanos = 1'000'000;
constexpr std::int64_t kMaxSleepNanos = 100'000'000;

DosError ReadWriteError(int error, DosError fault) {
  DosError code = DosErrorFromErrno(error, false);
  return code == kGeneralFailure ? fault : code;
}

void SleepNanos(std::int64_t nanos) {
  timespec left{static_cast<time_t>(nanos / kNanosPerSecond),
                static_cast<long>(nanos % kNanosPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

LinuxDos::WallClock SystemClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<std::int64_t>(now.tv_sec),
          static_cast<std::int64_t>(now.tv_nsec)};
}

// Opens a resolved path; only regular files are DOS files. O_NONBLOCK keeps a
// FIFO that a damaged path names from hanging the open; it is cleared again.
DosError OpenResolved(const std::string& path, int flags, Handle* handle) {
  int fd = -1;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return DosErrorFromErrno(errno, false);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  int status = fcntl(fd, F_GETFL);
  if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  *handle = fd;
  return kOk;
}

std::uint32_t ClampSize(off_t size) {
  if (size < 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                              std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

DosError DosErrorFromErrno(int error, bool onLock) {
  if (error == ENOENT) return kFileNotFound;
  if (error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP) {
    return kPathNotFound;
  }
  if (error == EMFILE || error == ENFILE) return kTooManyOpenFiles;
  if (error == EACCES) return onLock ? kLockViolation : kAccessDenied;
  if (error == EPERM || error == EROFS || error == EISDIR || error == EEXIST ||
      error == ETXTBSY) {
    return kAccessDenied;
  }
  if (error == EBADF) return kInvalidHandle;
  if (error == EAGAIN || error == EWOULDBLOCK) return kLockViolation;
  if (error == EDEADLK && onLock) return kLockViolation;
  if (error == ENOLCK) return kSharingBufferOverflow;
  if (error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP) {
    return kInvalidFunction;
  }
  if (error == EINVAL && onLock) return kInvalidFunction;
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) return kDiskFull;
  return kGeneralFailure;
}

namespace {

// Writes text to standard output or standard error straight to the
// descriptor, unbuffered, so that text without a line end stands in a
// redirected log where it was written. A pipe closed by its reader must not
// kill the run between two writes of a record, so SIGPIPE is held back for
// the write and a signal it raised is taken away.
void WriteAll(int fd, std::string_view text) {
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigprocmask(SIG_BLOCK, &pipeSignal, &previous);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;

  bool brokenPipe = false;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd output{fd, POLLOUT, 0};
      if (poll(&output, 1, 1000) > 0) continue;
    }
    brokenPipe = n < 0 && errno == EPIPE;
    break;  // the stream is gone; the run goes on without it
  }

  if (brokenPipe && !wasPending) {
    timespec noWait{};
    sigtimedwait(&pipeSignal, nullptr, &noWait);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

struct LinuxDos::LocalNow {
  DosDate date;
  std::int64_t nanosOfDay = 0;
  WallClock wall;
};

LinuxDos::LinuxDos() : LinuxDos(SystemClock) {}

LinuxDos::LinuxDos(ClockSource clock, Sleeper sleeper)
    : clock_(std::move(clock)),
      sleeper_(std::move(sleeper)),
      clocks_(
          [this] {
            LocalNow now = Now();
            return ClockReading{now.nanosOfDay, now.wall.seconds,
                                now.wall.nanos};
          },
          [this](std::int64_t nanos) { Sleep(nanos); }),
      streams_([](std::string_view text) { WriteAll(STDOUT_FILENO, text); },
               [](std::string_view text) { WriteAll(STDERR_FILENO, text); }) {
  // Local time follows TZ as the process found it.
  tzset();
  streams_.SetUtf8(LocaleIsUtf8(*this));
  // systemd names the journal's stream so that a program can tell it from a
  // standard error redirected elsewhere by whoever started it.
  const char* journal = std::getenv("JOURNAL_STREAM");
  struct stat errors {};
  if (journal != nullptr && fstat(STDERR_FILENO, &errors) == 0) {
    streams_.SetJournal(
        JournalStreamMatches(journal, errors.st_dev, errors.st_ino));
  }
}

LinuxDos::~LinuxDos() { streams_.End(); }

// --- Files.

DosError LinuxDos::Open(std::string_view path, OpenMode mode, Handle* handle) {
  *handle = kNoHandle;
  int flags = 0;
  switch (static_cast<std::uint8_t>(mode) & 0x07) {
    case 0:
      flags = O_RDONLY;
      break;
    case 1:
      flags = O_WRONLY;
      break;
    case 2:
      flags = O_RDWR;
      break;
    default:
      return kInvalidAccess;
  }
  // The sharing bits of the mode take nothing on Linux: deny-none is what a
  // plain open gives, and region locks are taken on their own.
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) return error;
  DosError error = OpenResolved(resolved, flags, handle);
  if (error == kOk) descriptions_[*handle] = nextDescription_++;
  return error;
}

DosError LinuxDos::CanWrite(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) return error;
  // The effective ids decide, as they do for an open; a read-only mount
  // answers EROFS.
  struct stat info {};
  if (stat(resolved.c_str(), &info) == 0) {
    // Only a plain file opens as a DOS file (as Open and Create find).
    if (!S_ISREG(info.st_mode)) return kAccessDenied;
    if (faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) == 0) {
      return kOk;
    }
    return DosErrorFromErrno(errno, false);
  }
  if (errno != ENOENT) return DosErrorFromErrno(errno, false);
  const std::size_t slash = resolved.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                          : resolved.substr(0, slash);
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    return kOk;
  }
  // A missing folder is DOS's "path not found".
  return errno == ENOENT ? kPathNotFound : DosErrorFromErrno(errno, false);
}

DosError LinuxDos::ChangeFolder(std::string_view folder) {
  const std::string name(folder);
  if (chdir(name.c_str()) == 0) return kOk;
  // A missing folder and a file in its place are both "no such folder".
  if (errno == ENOENT || errno == ENOTDIR) return kPathNotFound;
  return DosErrorFromErrno(errno, false);
}

DosError LinuxDos::MakeFolder(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) return error;
  // The umask decides the mode, as it does for the files this makes.
  if (mkdir(resolved.c_str(), 0777) == 0) return kOk;
  if (errno == EEXIST) return kFileExists;
  // A missing folder above it is DOS's "path not found".
  if (errno == ENOENT) return kPathNotFound;
  return DosErrorFromErrno(errno, false);
}

DosError LinuxDos::CommitFolder(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) return error;
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  const std::size_t cut = resolved.rfind('/');
  const std::string above = cut == std::string::npos
                                ? "."
                                : (cut == 0 ? "/" : resolved.substr(0, cut));
  // The folder's own entries first, then its entry in the folder above.
  for (const std::string& folder : {resolved, above}) {
    const int descriptor =
        open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return kPathNotFound;
      return DosErrorFromErrno(errno, false);
    }
    const int synced = fsync(descriptor);
    const int error = errno;
    close(descriptor);
    // Some file systems cannot sync a folder; their entries are as durable
    // as they make them.
    if (synced != 0 && error != EINVAL && error != EROFS) {
      return DosErrorFromErrno(error, true);
    }
  }
  return kOk;
}

DosError LinuxDos::Create(std::string_view path, Handle* handle) {
  *handle = kNoHandle;
  std::string resolved;
  DosError error = ResolveOrSay(path, &resolved);
  if (error != kOk) return error;
  // An existing file of the name in another case was resolved to, so it is
  // truncated in place rather than joined by a second file.
  error = OpenResolved(resolved, O_RDWR | O_CREAT | O_TRUNC, handle);
  if (error == kOk) descriptions_[*handle] = nextDescription_++;
  return error;
}

DosError LinuxDos::Read(Handle handle, std::uint32_t position, void* buffer,
                        std::uint32_t count, std::uint32_t* transferred) {
  *transferred = 0;
  if (handle < 0) return kInvalidHandle;
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = pread(handle, bytes + done, count - done,
                      static_cast<off_t>(position) + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadWriteError(errno, kReadFault);
    }
    if (n == 0) break;  // the end of the file
    done += static_cast<std::uint32_t>(n);
  }
  *transferred = done;
  return kOk;
}

DosError LinuxDos::Write(Handle handle, std::uint32_t position,
                         const void* buffer, std::uint32_t count,
                         std::uint32_t* transferred) {
  *transferred = 0;
  if (handle < 0) return kInvalidHandle;
  // A DOS write of no bytes would cut the file at the position; nothing in
  // this system means that, so it writes nothing and leaves the file alone.
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(handle, bytes + done, count - done,
                       static_cast<off_t>(position) + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk stores fewer bytes, as DOS does; the caller sees it.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return ReadWriteError(errno, kWriteFault);
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  *transferred = done;
  return kOk;
}

DosError LinuxDos::FileSize(Handle handle, std::uint32_t* size) {
  *size = 0;
  struct stat info {};
  if (handle < 0) return kInvalidHandle;
  if (fstat(handle, &info) != 0) return DosErrorFromErrno(errno, false);
  // DOS sizes are 32 bits; a larger file reads as its first 4 GiB.
  *size = ClampSize(info.st_size);
  return kOk;
}

DosError LinuxDos::Close(Handle handle) {
  if (handle < 0) return kInvalidHandle;
  // After EINTR the descriptor is gone on Linux; closing again could hit a
  // descriptor opened meanwhile, so it counts as closed. Whatever close
  // says, the number no longer names this file.
  int result = close(handle);
  int error = errno;
  ForgetHandle(handle);
  if (result != 0 && error != EINTR) return DosErrorFromErrno(error, false);
  return kOk;
}

DosError LinuxDos::Duplicate(Handle handle, Handle* copy) {
  *copy = kNoHandle;
  if (handle < 0) return kInvalidHandle;
  int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return DosErrorFromErrno(errno, false);
  descriptions_[fd] = DescriptionOf(handle);
  *copy = fd;
  return kOk;
}

DosError LinuxDos::Commit(Handle handle) {
  if (handle < 0) return kInvalidHandle;
  // The data and the size reach the disk; the times of the file can wait.
  if (fdatasync(handle) != 0) {
    // A file system that cannot sync has nothing more to flush.
    if (errno == EINVAL || errno == EROFS) return kOk;
    return DosErrorFromErrno(errno, false);
  }
  return kOk;
}

// --- Region locks.
//
// DOS region locks become Linux open-file-description (OFD) locks:
// fcntl(F_OFD_SETLK) with F_WRLCK to lock and F_UNLCK to unlock, exclusive,
// and never waiting in the kernel (a lock held elsewhere is refused at once
// with EAGAIN, which is DOS error 33; the record layer does its own waiting
// and retrying).
//
// Why not classic POSIX record locks (F_SETLK): a classic lock belongs to
// the process, and the process loses every classic lock on a file as soon as
// it closes *any* descriptor of that file. The record layer does exactly
// that: while it holds a file's header locked it opens a second handle of the
// same file to see how far other nodes have grown it, and closes it again.
// With classic locks that close would silently drop the header lock while
// the layer still believes it holds it. An OFD lock belongs to the open file
// description instead: it is released only when the last descriptor of that
// description closes. A second open makes a new description, so closing it
// leaves the lock alone; Duplicate (dup) shares the description, so closing
// the duplicate leaves it alone as well. An OFD lock also conflicts with
// another description of the same file in this process, as a DOS lock
// conflicts with another handle.
//
// How this meets the DOS nodes: the nodes run under a DOS emulator on the
// same machine (or reach the files over a network share), and the emulator
// turns a node's region lock into an exclusive fcntl lock on the file,
// classic or OFD depending on the emulator, on a handle opened for writing.
// OFD locks and classic locks exclude each other in the kernel, so whichever
// kind a node's lock becomes, a node holding the 12 header bytes keeps this
// program out, and this program holding them keeps the nodes out.
//
// The run lock that keeps a second run of this program out is an OFD lock
// as well, on USER.SL2 far past any byte a DOS lock can name, so that no
// node ever meets it (LinuxRunControl.cpp).
//
// An exclusive lock needs a descriptor open for writing: F_WRLCK on a
// read-only descriptor fails with EBADF (reported as error 6). A file the
// system only reads (SUBBOARD.SL2) is opened read-only, so a lock on a
// read-only descriptor is taken as F_RDLCK instead: it is refused while a
// node holds the range exclusively and keeps a node's exclusive lock out
// while held, which is all a reader of those bytes needs. Two readers do
// not exclude each other, as they need not.
//
// Linux locks are advisory: a locked range refuses other locks, not reads and
// writes, so Read and Write never report 5 or 33 here. A length of 0 would
// mean "to the end of the file and beyond" to fcntl; DOS locks no bytes then,
// so such a call does nothing.

namespace {

DosError SetOfdLock(Handle handle, std::uint32_t offset, std::uint32_t length,
                    short type) {
  if (handle < 0) return kInvalidHandle;
  if (length == 0) return kOk;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for OFD locks
  while (fcntl(handle, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return DosErrorFromErrno(errno, true);
  }
  return kOk;
}

}  // namespace

DosError LinuxDos::LockRegion(Handle handle, std::uint32_t offset,
                              std::uint32_t length) {
  // A read-only descriptor cannot hold a write lock; its read lock keeps
  // the same writers out.
  const int access = handle >= 0 ? fcntl(handle, F_GETFL) : -1;
  const short type =
      access >= 0 && (access & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  DosError error = SetOfdLock(handle, offset, length, type);
  if (error == kOk) NoteLock(handle, offset, length);
  return error;
}

DosError LinuxDos::UnlockRegion(Handle handle, std::uint32_t offset,
                                std::uint32_t length) {
  DosError error = SetOfdLock(handle, offset, length, F_UNLCK);
  if (error == kOk) NoteUnlock(handle, offset, length);
  return error;
}

DosError LinuxDos::FindFirst(std::string_view path, FoundFile* found) {
  *found = FoundFile{};
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) {
    return error == kAccessDenied ? kFileNotFound : kPathNotFound;
  }
  struct stat info {};
  if (stat(resolved.c_str(), &info) != 0) {
    DosError error = DosErrorFromErrno(errno, false);
    return error == kPathNotFound ? kPathNotFound : kFileNotFound;
  }
  // Directories, devices and the like are not what a file search finds.
  if (!S_ISREG(info.st_mode)) return kNoMoreFiles;
  std::size_t slash = resolved.rfind('/');
  found->name =
      slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  found->size = ClampSize(info.st_size);
  return kOk;
}

DosError LinuxDos::ResolveOrSay(std::string_view path, std::string* resolved) {
  std::string why;
  DosError error = ResolvePath(path, resolved, &why);
  if (!why.empty()) DiagnosticWrite(Severity::Warning, why);
  return error;
}

DosError LinuxDos::ResolvePath(std::string_view path, std::string* resolved,
                               std::string* why, std::string* missing) const {
  return ResolveLinuxPath(path, resolved, why, missing);
}

std::string LinuxDos::DescribePath(std::string_view path) {
  return DescribeLinuxPath(path);
}

// --- Users.

std::optional<std::uint32_t> LinuxDos::EffectiveUserId() {
  return static_cast<std::uint32_t>(geteuid());
}

DosError LinuxDos::FileOwner(std::string_view path, UserAccount* owner) {
  *owner = UserAccount{};
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return error;
  struct stat info {};
  if (stat(resolved.c_str(), &info) != 0) {
    return DosErrorFromErrno(errno, false);
  }
  owner->id = static_cast<std::uint32_t>(info.st_uid);
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) ==
          0 &&
      found != nullptr && found->pw_name != nullptr) {
    owner->name = found->pw_name;
  }
  return kOk;
}

// --- System.

DosVersion LinuxDos::Version() { return DosVersion{6, 22}; }

std::string LinuxDos::GetEnvironment(std::string_view name) {
  std::string key(name);
  if (key.find('\0') != std::string::npos) return {};
  const char* value = std::getenv(key.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

LinuxDos::LocalNow LinuxDos::Now() const {
  LocalNow now;
  now.wall = clock_();
  std::int64_t nanos =
      std::clamp<std::int64_t>(now.wall.nanos, 0, kNanosPerSecond - 1);
  time_t seconds = static_cast<time_t>(now.wall.seconds);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    now.date = DosDate{1980, 1, 1};  // a clock beyond reckoning
    return now;
  }
  now.date.year =
      static_cast<std::uint16_t>(std::clamp(local.tm_year + 1900, 0, 0xFFFF));
  now.date.month = static_cast<std::uint8_t>(local.tm_mon + 1);
  now.date.day = static_cast<std::uint8_t>(local.tm_mday);
  // A leap second counts as the last second of its minute.
  std::int64_t secondOfDay =
      local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  now.nanosOfDay = secondOfDay * kNanosPerSecond + nanos;
  return now;
}

DosDate LinuxDos::GetDate() { return Now().date; }

// The kernel keeps the date and moves it on at midnight by itself; this
// program never sets the system clock, and the date it asks for is the date
// the kernel already has.
bool LinuxDos::SetDate(const DosDate&) { return true; }

// The time of day as the clock shows it: two readings within a hundredth are
// the same, and nothing sleeps. Only a wait needs a reading that moved on.
DosTime LinuxDos::GetTime() {
  return TimeOfDay(HundredthsOfDay(Now().nanosOfDay));
}

DosTime LinuxDos::WatchTime() { return clocks_.WatchTime(); }

// --- Console.
//
// The console and standard error go out through streams_ (ConsoleStreams),
// which holds both back while this process holds a region lock. For that,
// every successful LockRegion is noted with the open file description it was
// taken on, and every successful UnlockRegion takes its range off again. A
// duplicate shares its original's description; closing a handle drops the
// description's locks once no handle of it is left, as the kernel does. A
// lock that could not be released stays noted, so text keeps waiting until
// its file is closed.

void LinuxDos::ConsoleWrite(std::string_view text) { streams_.Console(text); }

void LinuxDos::DiagnosticWrite(Severity severity, std::string_view text) {
  streams_.Diagnostic(severity, text);
}

void LinuxDos::SetProgramName(std::string_view name) {
  streams_.SetProgramName(name);
}

void LinuxDos::EndConsole() { streams_.End(); }

void LinuxDos::LocksChanged() { streams_.SetHolding(!heldLocks_.empty()); }

int LinuxDos::DescriptionOf(Handle handle) {
  auto [entry, added] = descriptions_.try_emplace(handle, nextDescription_);
  if (added) ++nextDescription_;  // a handle this layer did not open
  return entry->second;
}

void LinuxDos::ForgetHandle(Handle handle) {
  auto entry = descriptions_.find(handle);
  if (entry == descriptions_.end()) return;
  int description = entry->second;
  descriptions_.erase(entry);
  for (const auto& [other, itsDescription] : descriptions_) {
    if (itsDescription == description) return;
  }
  std::erase_if(heldLocks_, [description](const HeldLock& lock) {
    return lock.description == description;
  });
  LocksChanged();
}

void LinuxDos::NoteLock(Handle handle, std::uint32_t offset,
                        std::uint32_t length) {
  if (length == 0) return;  // no bytes locked
  heldLocks_.push_back(HeldLock{DescriptionOf(handle), offset, length});
  LocksChanged();
}

void LinuxDos::NoteUnlock(Handle handle, std::uint32_t offset,
                          std::uint32_t length) {
  if (length == 0 || heldLocks_.empty()) return;
  int description = DescriptionOf(handle);
  const std::uint64_t begin = offset;
  const std::uint64_t end = begin + length;
  // The range comes off every lock of the description it overlaps, as
  // fcntl takes it off; what lies outside it stays locked.
  std::vector<HeldLock> kept;
  for (const HeldLock& lock : heldLocks_) {
    const std::uint64_t lockEnd = lock.offset + lock.length;
    if (lock.description != description || lockEnd <= begin ||
        lock.offset >= end) {
      kept.push_back(lock);
      continue;
    }
    if (lock.offset < begin) {
      kept.push_back(HeldLock{description, lock.offset, begin - lock.offset});
    }
    if (lockEnd > end)
      kept.push_back(HeldLock{description, end, lockEnd - end});
  }
  heldLocks_ = std::move(kept);
  LocksChanged();
}

// --- Clocks: the services of the waits (ClockServices), over the clock
// this layer was given and its sleep.

std::uint32_t LinuxDos::BiosTickCount() { return clocks_.BiosTickCount(); }

BiosClockReading LinuxDos::ReadBiosClock() { return clocks_.ReadBiosClock(); }

void LinuxDos::Sleep(std::int64_t nanos) {
  nanos = std::clamp(nanos, kMinSleepNanos, kMaxSleepNanos);
  if (sleeper_) {
    sleeper_(nanos);
  } else {
    SleepNanos(nanos);
  }
}

void LinuxDos::Interrupt(std::uint8_t number, Registers& regs) {
  AnswerHostInterrupt(*this, clocks_, number, regs);
}

std::unique_ptr<Dos> MakeSystemDos() { return std::make_unique<LinuxDos>(); }

}  // namespace veltar::dos
