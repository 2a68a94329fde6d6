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
// general failure into 30 (read fault) and 29 (write fault), and so do a
// commit and a close (29): either failing means written data were lost.
//
// The DOS number loses what errno said (EROFS and EACCES are both 5, ENOSPC
// and EDQUOT both 39); each failing call keeps errno in words for
// SystemReason (SystemReasonFromErrno).
//
// A short transfer is no error here: a read at the end of the file and a
// write to a full disk return 0 with fewer bytes, and the record layer makes
// its own kShortRead and kShortWrite of them.
#include "dos/LinuxDos.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "dos/HostInterrupts.h"
#include "dos/LinuxPaths.h"
#include "dos/Locale.h"
#include "dos/PcClock.h"
#include "dos/SystemDos.h"
#include "text/CodePage437.h"

namespace veltar::dos {

using namespace pcclock;

namespace {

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

// A last part that turned into a link between the walk's look at it and
// the open is walked again, this many times at most.
constexpr int kWalkTries = 8;

// The name the system knows a user by, else the id.
std::string UserName(uid_t id) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return {};
}

std::string GroupName(gid_t id) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->gr_name != nullptr) {
    return found->gr_name;
  }
  return std::to_string(id);
}

std::string UserNameOrId(uid_t id) {
  const std::string name = UserName(id);
  return name.empty() ? "user id " + std::to_string(id) : name;
}

// A folder's entries on the disk. Some file systems cannot sync a folder;
// their entries are as durable as they make them.
// *cause: the errno of a failure, 0 when there was none.
DosError SyncFolder(int at, const char* name, int* cause) {
  *cause = 0;
  int fd = -1;
  do {
    fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
      return kPathNotFound;
    }
    *cause = errno;
    return DosErrorFromErrno(errno, false);
  }
  const int synced = fsync(fd);
  const int error = errno;
  close(fd);
  if (synced != 0 && error != EINVAL && error != EROFS) {
    *cause = error;
    return DosErrorFromErrno(error, true);
  }
  return kOk;
}

std::uint32_t ClampSize(off_t size) {
  if (size < 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                              std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::string SystemReasonFromErrno(int error) {
  switch (error) {
    // What the DOS number says already.
    case 0:
    case ENOENT:
    case EACCES:
    case EBADF:
    case EMFILE:
    case EAGAIN:
      return {};
    case ENOSPC:
      return "disk full";
    case EDQUOT:
      return "quota exceeded";
    case EROFS:
      return "read-only file system";
    case EIO:
      return "I/O error";
    case ENOLCK:
      return "no locks available";
    default:
      break;
  }
  // The C library's words, as a sentence's part.
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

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
      return Failed(kInvalidAccessCode);
  }
  // The sharing bits of the mode take nothing on Linux: deny-none is what a
  // plain open gives, and region locks are taken on their own.
  return OpenLastPart(path, flags, handle);
}

DosError LinuxDos::WalkResolved(std::string_view path,
                                const std::string& resolved, bool followLast,
                                WalkedPath* walked, bool say) {
  RefusedLink refused;
  const int error = WalkPath(resolved, static_cast<std::uint32_t>(geteuid()),
                             followLast, walked, &refused);
  if (error == kLinkRefused) {
    if (say) SayRefused(path, refused);
    return Failed(kAccessDenied);
  }
  return error == 0 ? kOk : Failed(DosErrorFromErrno(error, false), error);
}

void LinuxDos::SayRefused(std::string_view path, const RefusedLink& link) {
  std::string line;
  // The path as the host files hold it; where it led is this system's.
  if (path != link.link) line += text::ShowHostText(path) + ": ";
  line += link.link + " is a symbolic link of " + UserNameOrId(link.owner);
  if (!link.target.empty()) line += " (to " + link.target + ")";
  line += "; it is not followed, as a link of anyone but root";
  const uid_t me = geteuid();
  if (me != 0) line += " or " + UserNameOrId(me) + " (who runs this)";
  line += " may have been planted to lead anywhere";
  DiagnosticWrite(Severity::Error, line);
}

// Only regular files are DOS files. O_NONBLOCK keeps a FIFO that a damaged
// path names from hanging the open; it is cleared again.
DosError LinuxDos::OpenLastPart(std::string_view path, int flags,
                                Handle* handle) {
  *handle = kNoHandle;
  int fd = -1;
  std::string resolved;
  if (DosError error = OpenWalked(path, flags, true, &fd, &resolved)) {
    return error;
  }
  *handle = fd;
  descriptions_[fd] = nextDescription_++;
  return kOk;
}

DosError LinuxDos::OpenWalked(std::string_view path, int flags, bool say,
                              int* opened, std::string* resolved) {
  *opened = -1;
  if (DosError error =
          say ? ResolveOrSay(path, resolved) : ResolvePath(path, resolved)) {
    return Failed(error);
  }
  // A name made new is made where the path names it, never through a link.
  const bool followLast = (flags & O_EXCL) == 0;
  for (int attempt = 1;; ++attempt) {
    WalkedPath walked;
    if (DosError error =
            WalkResolved(path, *resolved, followLast, &walked, say)) {
      return error;
    }
    int fd = -1;
    do {
      fd = openat(walked.folder(), walked.name().c_str(),
                  flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int error = errno;
      // A link put in the last part's place since the walk looked at it:
      // looked at in turn.
      if (error == ELOOP && followLast && attempt < kWalkTries) continue;
      if (error == EEXIST && !followLast) {
        if (say) SayIfLink(path, walked);
        return Failed(kFileExists);
      }
      return Failed(DosErrorFromErrno(error, false), error);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      return Failed(kAccessDenied);
    }
    int status = fcntl(fd, F_GETFL);
    if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    *opened = fd;
    return kOk;
  }
}

void LinuxDos::SayIfLink(std::string_view path, const WalkedPath& walked) {
  struct stat info {};
  if (fstatat(walked.folder(), walked.name().c_str(), &info,
              AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(info.st_mode)) {
    return;
  }
  std::string target(4096, '\0');
  const ssize_t got = readlinkat(walked.folder(), walked.name().c_str(),
                                 target.data(), target.size());
  target.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  DiagnosticWrite(Severity::Warning,
                  text::ShowHostText(path) + ": " + walked.Path() +
                      " is a symbolic link" +
                      (target.empty() ? "" : " (to " + target + ")") +
                      "; a new file is never made through one");
}

DosError LinuxDos::CanWrite(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) return Failed(error);
  for (int attempt = 1;; ++attempt) {
    WalkedPath walked;
    if (DosError error = WalkResolved(path, resolved, true, &walked, true)) {
      return error;
    }
    const char* name = walked.name().c_str();
    // The effective ids decide, as they do for an open; a read-only mount
    // answers EROFS.
    struct stat info {};
    if (fstatat(walked.folder(), name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      // A link put there since the walk looked: looked at in turn.
      if (S_ISLNK(info.st_mode)) {
        if (attempt < kWalkTries) continue;
        return Failed(kPathNotFound);
      }
      // Only a plain file opens as a DOS file (as Open and Create find).
      if (!S_ISREG(info.st_mode)) return Failed(kAccessDenied);
      if (faccessat(walked.folder(), name, W_OK, AT_EACCESS) == 0) return kOk;
      return Failed(DosErrorFromErrno(errno, false), errno);
    }
    if (errno != ENOENT) return Failed(DosErrorFromErrno(errno, false), errno);
    if (faccessat(walked.folder(), ".", W_OK | X_OK, AT_EACCESS) == 0) {
      return kOk;
    }
    // A missing folder is DOS's "path not found".
    return Failed(
        errno == ENOENT ? kPathNotFound : DosErrorFromErrno(errno, false),
        errno);
  }
}

DosError LinuxDos::ChangeFolder(std::string_view folder) {
  const std::string name(folder);
  if (chdir(name.c_str()) == 0) return kOk;
  // A missing folder and a file in its place are both "no such folder".
  if (errno == ENOENT || errno == ENOTDIR) return Failed(kPathNotFound);
  return Failed(DosErrorFromErrno(errno, false), errno);
}

DosError LinuxDos::MakeFolder(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) return Failed(error);
  WalkedPath walked;
  if (DosError error = WalkResolved(path, resolved, false, &walked, true)) {
    // The walk noted the reason; a missing part is a missing path.
    return error == kFileNotFound ? Failed(kPathNotFound) : error;
  }
  // The umask decides the mode, as it does for the files this makes. A
  // link of the name is there already, and is not followed.
  if (mkdirat(walked.folder(), walked.name().c_str(), 0777) == 0) return kOk;
  if (errno == EEXIST) return Failed(kFileExists);
  // A missing folder above it is DOS's "path not found".
  if (errno == ENOENT) return Failed(kPathNotFound);
  return Failed(DosErrorFromErrno(errno, false), errno);
}

DosError LinuxDos::CommitFolder(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) return Failed(error);
  WalkedPath walked;
  if (DosError error = WalkResolved(path, resolved, true, &walked, true)) {
    // The walk noted the reason; a missing part is a missing path.
    return error == kFileNotFound ? Failed(kPathNotFound) : error;
  }
  // The folder's own entries first, then its entry in the folder above.
  int cause = 0;
  if (DosError error =
          SyncFolder(walked.folder(), walked.name().c_str(), &cause)) {
    return Failed(error, cause);
  }
  if (DosError error = SyncFolder(walked.folder(), ".", &cause)) {
    return Failed(error, cause);
  }
  return kOk;
}

DosError LinuxDos::ListFolder(std::string_view path,
                              std::vector<std::string>* names) {
  names->clear();
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) return Failed(error);
  WalkedPath walked;
  if (DosError error = WalkResolved(path, resolved, true, &walked, true)) {
    // The walk noted the reason; a missing part is a missing path.
    return error == kFileNotFound ? Failed(kPathNotFound) : error;
  }
  int fd = -1;
  do {
    fd = openat(walked.folder(), walked.name().c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Nothing of the name, or a file in its place: no such folder.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
      return Failed(kPathNotFound);
    }
    return Failed(DosErrorFromErrno(errno, false), errno);
  }
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    const int error = errno;
    close(fd);
    return Failed(DosErrorFromErrno(error, false), error);
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  closedir(folder);
  if (error != 0) {
    names->clear();
    return Failed(DosErrorFromErrno(error, false), error);
  }
  return kOk;
}

std::string LinuxDos::AbsolutePath(std::string_view folder) {
  std::string path(folder);
  if (path.empty() || path.front() != '/') {
    // A current folder that is gone has no name to start from.
    std::vector<char> here(4096);
    if (getcwd(here.data(), here.size()) == nullptr) return path;
    path = std::string(here.data()) + "/" + path;
  }
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string absolute;
  for (std::string_view part : parts) {
    absolute += '/';
    absolute += part;
  }
  return absolute.empty() ? "/" : absolute;
}

DosError LinuxDos::RemoveFolder(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) return Failed(error);
  WalkedPath walked;
  if (DosError error = WalkResolved(path, resolved, false, &walked, true)) {
    // The walk noted the reason; a missing part is a missing path.
    return error == kFileNotFound ? Failed(kPathNotFound) : error;
  }
  // A link of the name is no folder: rmdir() does not follow it.
  if (unlinkat(walked.folder(), walked.name().c_str(), AT_REMOVEDIR) == 0) {
    return kOk;
  }
  if (errno == ENOENT || errno == ENOTDIR) return Failed(kPathNotFound);
  if (errno == ENOTEMPTY || errno == EEXIST) return Failed(kAccessDenied);
  return Failed(DosErrorFromErrno(errno, false), errno);
}

DosError LinuxDos::Create(std::string_view path, Handle* handle) {
  // An existing file of the name in another case was resolved to, so it is
  // truncated in place rather than joined by a second file.
  return OpenLastPart(path, O_RDWR | O_CREAT | O_TRUNC, handle);
}

DosError LinuxDos::CreateNew(std::string_view path, Handle* handle) {
  return OpenLastPart(path, O_RDWR | O_CREAT | O_EXCL, handle);
}

DosError LinuxDos::Rename(std::string_view from, std::string_view to) {
  std::string fromResolved;
  std::string toResolved;
  if (DosError error = ResolveOrSay(from, &fromResolved)) return Failed(error);
  if (DosError error = ResolveOrSay(to, &toResolved)) return Failed(error);
  WalkedPath source;
  WalkedPath target;
  if (DosError error = WalkResolved(from, fromResolved, false, &source, true)) {
    return error;
  }
  if (DosError error = WalkResolved(to, toResolved, false, &target, true)) {
    // The walk noted the reason; a missing part is a missing path.
    return error == kFileNotFound ? Failed(kPathNotFound) : error;
  }
  // A name is replaced, never written through: rename follows no link.
  if (renameat(source.folder(), source.name().c_str(), target.folder(),
               target.name().c_str()) != 0) {
    if (errno == ENOENT) return Failed(kFileNotFound);
    if (errno == ENOTEMPTY) return Failed(kAccessDenied);
    return Failed(DosErrorFromErrno(errno, false), errno);
  }
  // The new name reaches the disk before anyone relies on it.
  int cause = 0;
  if (DosError error = SyncFolder(target.folder(), ".", &cause)) {
    return Failed(error, cause);
  }
  struct stat sourceFolder {};
  struct stat targetFolder {};
  if (fstat(source.folder(), &sourceFolder) == 0 &&
      fstat(target.folder(), &targetFolder) == 0 &&
      (sourceFolder.st_dev != targetFolder.st_dev ||
       sourceFolder.st_ino != targetFolder.st_ino)) {
    if (DosError error = SyncFolder(source.folder(), ".", &cause)) {
      return Failed(error, cause);
    }
  }
  return kOk;
}

DosError LinuxDos::Remove(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) return Failed(error);
  WalkedPath walked;
  if (DosError error = WalkResolved(path, resolved, false, &walked, true)) {
    return error;
  }
  if (unlinkat(walked.folder(), walked.name().c_str(), 0) == 0) return kOk;
  return Failed(DosErrorFromErrno(errno, false), errno);
}

DosError LinuxDos::Read(Handle handle, std::uint32_t position, void* buffer,
                        std::uint32_t count, std::uint32_t* transferred) {
  return ReadAt(handle, position, buffer, count, transferred);
}

DosError LinuxDos::Read64(Handle handle, std::uint64_t position, void* buffer,
                          std::uint32_t count, std::uint32_t* transferred) {
  return ReadAt(handle, position, buffer, count, transferred);
}

DosError LinuxDos::ReadAt(Handle handle, std::uint64_t position, void* buffer,
                          std::uint32_t count, std::uint32_t* transferred) {
  *transferred = 0;
  if (handle < 0) return Failed(kInvalidHandle);
  // Past what a file offset can name: the end of any file.
  if (position >
      static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - count)) {
    return kOk;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = pread(handle, bytes + done, count - done,
                      static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(ReadWriteError(errno, kReadFault), errno);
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
  return WriteAt(handle, position, buffer, count, transferred);
}

DosError LinuxDos::Write64(Handle handle, std::uint64_t position,
                           const void* buffer, std::uint32_t count,
                           std::uint32_t* transferred) {
  return WriteAt(handle, position, buffer, count, transferred);
}

DosError LinuxDos::WriteAt(Handle handle, std::uint64_t position,
                           const void* buffer, std::uint32_t count,
                           std::uint32_t* transferred) {
  *transferred = 0;
  if (handle < 0) return Failed(kInvalidHandle);
  // Past what a file offset can name: no room, as on a full disk.
  if (position >
      static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - count)) {
    Failed(kOk, EFBIG);
    return kOk;
  }
  // A DOS write of no bytes would cut the file at the position; nothing in
  // this system means that, so it writes nothing and leaves the file alone.
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(handle, bytes + done, count - done,
                       static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk stores fewer bytes, as DOS does; the caller sees it,
      // and asks why.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        Failed(kOk, errno);
        break;
      }
      return Failed(ReadWriteError(errno, kWriteFault), errno);
    }
    if (n == 0) {
      Failed(kOk);
      break;
    }
    done += static_cast<std::uint32_t>(n);
  }
  *transferred = done;
  return kOk;
}

DosError LinuxDos::FileSize(Handle handle, std::uint32_t* size) {
  *size = 0;
  std::uint64_t whole = 0;
  const DosError error = FileSize64(handle, &whole);
  // DOS sizes are 32 bits; a larger file reads as its first 4 GiB.
  if (error == kOk) *size = ClampSize(static_cast<off_t>(whole));
  return error;
}

DosError LinuxDos::FileSize64(Handle handle, std::uint64_t* size) {
  *size = 0;
  struct stat info {};
  if (handle < 0) return Failed(kInvalidHandle);
  if (fstat(handle, &info) != 0) {
    return Failed(DosErrorFromErrno(errno, false), errno);
  }
  *size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
  return kOk;
}

DosError LinuxDos::Truncate(Handle handle, std::uint32_t size) {
  if (handle < 0) return Failed(kInvalidHandle);
  struct stat info {};
  if (fstat(handle, &info) != 0) {
    return Failed(DosErrorFromErrno(errno, false), errno);
  }
  if (info.st_size <= static_cast<off_t>(size)) return kOk;
  const int flags = fcntl(handle, F_GETFL);
  if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY) {
    return Failed(kAccessDenied, EBADF);
  }
  // A file system that refuses (EINTR aside) leaves the file as it was.
  int result = 0;
  do {
    result = ftruncate(handle, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Failed(ReadWriteError(errno, kWriteFault), errno);
  return kOk;
}

DosError LinuxDos::Close(Handle handle) {
  if (handle < 0) return Failed(kInvalidHandle);
  // After EINTR the descriptor is gone on Linux; closing again could hit a
  // descriptor opened meanwhile, so it counts as closed. Whatever close
  // says, the number no longer names this file.
  int result = close(handle);
  int error = errno;
  ForgetHandle(handle);
  // A close that fails lost written data (NFS and SMB report ENOSPC,
  // EDQUOT and EIO only here): a failed write.
  if (result != 0 && error != EINTR) {
    return Failed(ReadWriteError(error, kWriteFault), error);
  }
  return kOk;
}

DosError LinuxDos::Duplicate(Handle handle, Handle* copy) {
  *copy = kNoHandle;
  if (handle < 0) return Failed(kInvalidHandle);
  int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Failed(DosErrorFromErrno(errno, false), errno);
  descriptions_[fd] = DescriptionOf(handle);
  *copy = fd;
  return kOk;
}

DosError LinuxDos::Commit(Handle handle) {
  if (handle < 0) return Failed(kInvalidHandle);
  // The data and the size reach the disk; the times of the file can wait.
  if (fdatasync(handle) != 0) {
    // A file system that cannot sync has nothing more to flush.
    if (errno == EINVAL || errno == EROFS) return kOk;
    // Data that did not reach the disk: a failed write.
    return Failed(ReadWriteError(errno, kWriteFault), errno);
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

// *error: the errno of a refused lock, 0 when there was none.
DosError SetOfdLock(Handle handle, std::uint32_t offset, std::uint32_t length,
                    short type, int* error) {
  *error = 0;
  if (handle < 0) return kInvalidHandle;
  if (length == 0) return kOk;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for OFD locks
  while (fcntl(handle, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) {
      *error = errno;
      return DosErrorFromErrno(*error, true);
    }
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
  int cause = 0;
  DosError error = SetOfdLock(handle, offset, length, type, &cause);
  if (error != kOk) return Failed(error, cause);
  NoteLock(handle, offset, length);
  return error;
}

DosError LinuxDos::UnlockRegion(Handle handle, std::uint32_t offset,
                                std::uint32_t length) {
  int cause = 0;
  DosError error = SetOfdLock(handle, offset, length, F_UNLCK, &cause);
  if (error != kOk) return Failed(error, cause);
  NoteUnlock(handle, offset, length);
  return error;
}

DosError LinuxDos::FindFirst(std::string_view path, FoundFile* found) {
  *found = FoundFile{};
  std::string resolved;
  if (DosError error = ResolveOrSay(path, &resolved)) {
    return Failed(error == kAccessDenied ? kFileNotFound : kPathNotFound);
  }
  struct stat info {};
  if (stat(resolved.c_str(), &info) != 0) {
    DosError error = DosErrorFromErrno(errno, false);
    return Failed(error == kPathNotFound ? kPathNotFound : kFileNotFound);
  }
  // Directories, devices and the like are not what a file search finds.
  if (!S_ISREG(info.st_mode)) return Failed(kNoMoreFiles);
  std::size_t slash = resolved.rfind('/');
  found->name =
      slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  found->size = ClampSize(info.st_size);
  return kOk;
}

DosError LinuxDos::Failed(DosError code, int error) {
  reason_ = SystemReasonFromErrno(error);
  return code;
}

std::string LinuxDos::SystemReason() { return reason_; }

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
    return Failed(DosErrorFromErrno(errno, false), errno);
  }
  owner->id = static_cast<std::uint32_t>(info.st_uid);
  owner->name = UserName(info.st_uid);
  return kOk;
}

DosError LinuxDos::WhoMayWrite(std::string_view path, FileWriters* writers) {
  *writers = FileWriters{};
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return error;
  for (int attempt = 1;; ++attempt) {
    WalkedPath walked;
    if (DosError error = WalkResolved(path, resolved, true, &walked, false)) {
      return error;
    }
    struct stat info {};
    if (fstatat(walked.folder(), walked.name().c_str(), &info,
                AT_SYMLINK_NOFOLLOW) != 0) {
      return Failed(DosErrorFromErrno(errno, false), errno);
    }
    if (S_ISLNK(info.st_mode)) {
      if (attempt < kWalkTries) continue;
      return Failed(kPathNotFound);
    }
    writers->path = walked.name() == "." ? walked.folderPath() : walked.Path();
    writers->owner.id = static_cast<std::uint32_t>(info.st_uid);
    writers->owner.name = UserName(info.st_uid);
    writers->group = GroupName(info.st_gid);
    writers->groupMayWrite = (info.st_mode & S_IWGRP) != 0;
    writers->othersMayWrite = (info.st_mode & S_IWOTH) != 0;
    return kOk;
  }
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

std::string_view UsageEnvironmentSection() {
  return R"(Environment:
  SLBBS           The host BBS's folder, when CONFIG.SL2 is not in the current
                  folder.
  VELTAR_DRIVE_X  The Linux folder that DOS drive X: stands for, for host
                  files naming DOS paths (VELTAR_DRIVE_C=/srv/bbs makes
                  C:\SL\USER.SL2 /srv/bbs/SL/USER.SL2). A path on a drive
                  without it leads nowhere.

)";
}

void OpenStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The numbers below fd are open by now, so an open takes fd itself. A
    // system without /dev/null still has its root folder, which no write
    // reaches.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) opened = open("/", O_RDONLY | O_DIRECTORY);
    if (opened < 0) _exit(kNotStartedExit);  // nothing can be said anywhere
    if (opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace veltar::dos
