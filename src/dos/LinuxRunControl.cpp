// The run lock, the check that a file open is still the one its name leads
// to, and the stop signals on Linux.
//
// --- The run lock.
//
// Two runs at once on one BBS would each post into MAIL as if alone; with one
// node configured the record layer takes no region locks (the host's rule),
// so nothing else keeps them apart. The run lock is two locks, both taken
// without waiting, both needed, given back together:
//
// 1. flock(LOCK_EX) on the data folder itself (the folder USER.SL2 lies in),
//    on a descriptor of its own. A restore or an rsync writes into the
//    folder but does not replace it: it puts new files in the place of old
//    ones (a copy renamed over USER.SL2), and a lock on USER.SL2 alone would
//    then stay with the old file, which nobody opens again; the next run
//    would lock the new one and post beside the first. The folder stays the
//    same inode through all that. No node takes a lock on a folder (DOS has
//    none), and flock() never meets the fcntl locks of the record layer.
// 2. An OFD write lock (fcntl F_OFD_SETLK) on one byte of USER.SL2 at 1 TiB,
//    on a descriptor of its own opened read/write. This one reaches other
//    machines: on a network share an fcntl lock goes through the server,
//    where a flock() on a folder stays on the machine that took it (NFS and
//    SMB clients lock folders locally). No node meets it either: a DOS
//    region lock names a 32-bit offset and a 32-bit length, so the last byte
//    any node can lock lies below 8 GiB; the file is not made any longer by
//    a lock past its end.
//
// So runs on one machine meet at the folder whatever became of USER.SL2, and
// runs on several machines meet at USER.SL2 as long as it is the same file.
// (Files replaced while a run is at work are its own business: before each
// post and each expiry write it asks whether the files it has open are still
// the ones their names lead to, and stops if not; see SameFile below.) A
// folder replaced as a whole (moved aside, a copy moved in) takes the first
// lock with it, and a second run may then start on the new folder; the first
// stops at its next post or expiry, never writing into the new files.
//
// The kernel drops both locks with the last descriptor of their open file
// descriptions, so a run that dies in any way leaves nothing to clean up;
// O_CLOEXEC keeps them out of any program this process starts. Both name the
// BBS by inodes, not by paths: a run started from another folder, through
// SLBBS or a mapped drive, meets the same locks.
//
// A lock refused because another process holds it means another run; any
// other refusal (ENOLCK from NFS without its lock manager, a file system that
// keeps no locks) means nothing would keep a second run out, and is said as
// such, with the thing locked and the system's words, for the run to refuse
// (unless the sysop lets it run unguarded).
//
// Who holds it: /proc/locks names the process of a flock() lock, matched by
// the folder's device and inode. The kernel reports no process for an OFD
// lock (l_pid -1, in /proc/locks too), so the holder names itself there:
// right after taking the lock it locks one byte more, at 2 TiB plus its
// process id. A run refused at USER.SL2 asks for any lock in that range
// (F_OFD_GETLK) and reads the id from where it starts. A holder that cannot
// be told (the moment between two locks, a process in another pid namespace)
// is "another veltar run".
//
// --- Readers.
//
// veltar-bbs's reading commands (check, area, users, a repair's dry run)
// must not read MAIL while a night's post is half made, and with one node
// nothing but the run lock says that a night is at work. A reader that took
// the run lock, even shared and for an instant, could meet a night starting
// at that moment, and a night that finds the lock taken stops (75): a check
// in cron would cost a night. Making the night wait for readers would let
// any reader held up (a pager, a stopped terminal, a slow disk) hold the
// night up in turn. So a reader never takes the run lock; it only looks
// (FindRunLockHolder), and a look takes nothing:
//
// - F_OFD_GETLK on the byte at 1 TiB says which lock a read lock of it
//   would meet, and names the holder by its mark, as a refused run does;
// - the folder's flock() cannot be asked about without taking it, but
//   /proc/locks shows it (and its process), which still finds the run when
//   USER.SL2 was replaced under it.
//
// The reader waits while a run is at work, looking every half second for at
// most ten minutes and saying once on standard error what it waits for; it
// then reads and looks again, and compares what every post changes (each
// file's size and header, the area's information block): a run at work now,
// or one that came and went, means what it read is dropped and read again
// (tool/RunWatch.h). The night never waits for a reader, and a reader never
// reports a post half made as damage. With more nodes the header locks keep
// readers and posts apart, and readers do not look at all.
//
// --- Same file.
//
// A descriptor names an inode; a path names whatever inode the folder's entry
// holds now. The file open is still the one its name leads to when fstat()
// of the descriptor and stat() of the path give the same device and inode.
// NFS answers ESTALE for a descriptor whose file the server no longer has:
// that file was replaced too.
//
// --- Stop signals.
//
// SIGTERM, SIGINT and SIGHUP (unless ignored from the start, as nohup leaves
// SIGHUP) get a handler that only counts them, in a lock-free atomic, the one
// thing a handler may touch; SA_RESTART keeps every system call of a read or
// write from failing half-way. The run looks at the count between two users
// and in its lock waits, which sleep at most 100 ms at a time and so notice
// a second signal at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "dos/LinuxDos.h"

namespace veltar::dos {

namespace {

constexpr off_t kRunLockByte = off_t{1} << 40;
// The holder's mark: one byte at this offset plus its process id.
constexpr off_t kHolderMarks = off_t{1} << 41;
constexpr off_t kHolderMarkRange = off_t{1} << 32;

struct flock LockOf(short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;  // required for OFD locks
  return lock;
}

int SetLock(int fd, short type, off_t start, off_t length) {
  struct flock lock = LockOf(type, start, length);
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::string HolderOf(int fd) {
  struct flock probe = LockOf(F_WRLCK, kHolderMarks, kHolderMarkRange);
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK &&
      probe.l_start >= kHolderMarks &&
      probe.l_start < kHolderMarks + kHolderMarkRange) {
    return "process " + std::to_string(probe.l_start - kHolderMarks);
  }
  return "another veltar run";
}

// The system's words for an errno, as a line goes on after a colon: "no
// locks available".
std::string ErrnoWords(int error) {
  char buffer[128];
  std::string words = strerror_r(error, buffer, sizeof buffer);
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z' &&
      (words.size() < 2 || words[1] < 'A' || words[1] > 'Z')) {
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  }
  return words;
}

// A path as a sysop's line shows it: from the root.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char folder[4096];
  if (getcwd(folder, sizeof folder) == nullptr) return path;
  std::string whole = folder;
  if (path.empty() || path == ".") return whole;
  if (whole.back() != '/') whole += '/';
  return whole + (path.starts_with("./") ? path.substr(2) : path);
}

// The folder a resolved file name lies in.
std::string FolderOf(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

int OpenNoTerminal(const char* path, int flags) {
  int fd = -1;
  do {
    fd = open(path, flags | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether /proc/locks shows a flock() lock held on the folder, and by which
// process ("another veltar run" where it names none). A look, not a lock;
// false where /proc/locks cannot be read.
bool FolderLockFound(int folder, std::string* holder) {
  *holder = "another veltar run";
  struct stat info {};
  const int locks = OpenNoTerminal("/proc/locks", O_RDONLY);
  if (locks < 0) return false;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(locks, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1u << 20)) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(locks);
  if (fstat(folder, &info) != 0) return false;
  // "3: FLOCK  ADVISORY  WRITE 4711 fe:01:1234567 0 EOF"; waiters carry "->".
  const std::string where = [&] {
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%ju ", major(info.st_dev),
                  minor(info.st_dev), static_cast<std::uintmax_t>(info.st_ino));
    return std::string(id);
  }();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    const std::size_t at = line.find(where);
    if (line.find(" FLOCK ") == std::string_view::npos ||
        line.find("->") != std::string_view::npos ||
        at == std::string_view::npos) {
      continue;
    }
    const std::size_t space = line.rfind(' ', at - 1);
    if (space == std::string_view::npos) return true;
    const std::string pid(line.substr(space + 1, at - space - 1));
    char* stop = nullptr;
    const long number = std::strtol(pid.c_str(), &stop, 10);
    if (number > 0 && stop != nullptr && *stop == '\0') {
      *holder = "process " + std::to_string(number);
    }
    return true;
  }
  return false;
}

// The process /proc/locks names as holding a flock() lock on the folder.
std::string FolderHolder(int folder) {
  std::string holder;
  FolderLockFound(folder, &holder);
  return holder;
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> stopCount{0};
std::atomic<int> firstStopSignal{0};
struct sigaction replacedActions[std::size(kStopSignals)];

void CountStop(int signal) {
  int none = 0;
  firstStopSignal.compare_exchange_strong(none, signal);
  stopCount.fetch_add(1);
}

}  // namespace

LinuxDos::RunLockFile::~RunLockFile() {
  if (fd >= 0) close(fd);
  if (folder >= 0) close(folder);
}

DosError LinuxDos::TakeRunLock(std::string_view path, std::string* said) {
  said->clear();
  ReleaseRunLock();
  // Opened as any file of the BBS is, never through a planted link; a
  // refusal is the user file's open to tell.
  std::string resolved;
  int fd = -1;
  if (DosError error = OpenWalked(path, O_RDWR, false, &fd, &resolved)) {
    return error;
  }
  const std::string folderName = FolderOf(resolved);
  std::string shownFolder = Absolute(folderName);
  if (shownFolder.back() != '/') shownFolder += '/';
  // Either lock that cannot be had: what was to be locked, and why not.
  auto refuse = [&](int folder, int error, const std::string& what) {
    *said = what + ": " + ErrnoWords(error);
    if (folder >= 0) close(folder);
    close(fd);
    const DosError code = DosErrorFromErrno(error, true);
    // Only another run's hold is a lock violation.
    return code == kLockViolation ? kGeneralFailure : code;
  };
  const int folder =
      OpenNoTerminal(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (folder < 0) {
    const int error = errno;
    *said = shownFolder + ": " + ErrnoWords(error);
    close(fd);
    return DosErrorFromErrno(error, false);
  }
  int locked = 0;
  do {
    locked = flock(folder, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      *said = FolderHolder(folder);
      close(folder);
      close(fd);
      return kLockViolation;
    }
    return refuse(folder, error, shownFolder);
  }
  if (int error = SetLock(fd, F_WRLCK, kRunLockByte, 1)) {
    if (error == EAGAIN || error == EACCES) {
      *said = HolderOf(fd);
      close(folder);
      close(fd);
      return kLockViolation;
    }
    return refuse(folder, error, Absolute(resolved));
  }
  // The mark only tells a refused run who we are; without it the lock
  // holds all the same.
  SetLock(fd, F_WRLCK, kHolderMarks + getpid(), 1);
  runLock_.fd = fd;
  runLock_.folder = folder;
  return kOk;
}

void LinuxDos::ReleaseRunLock() {
  // Each close takes its locks with it.
  if (runLock_.fd >= 0) close(runLock_.fd);
  if (runLock_.folder >= 0) close(runLock_.folder);
  runLock_.fd = -1;
  runLock_.folder = -1;
}

DosError LinuxDos::FindRunLockHolder(std::string_view path, std::string* said) {
  said->clear();
  std::string resolved;
  int fd = -1;
  if (DosError error = OpenWalked(path, O_RDONLY, false, &fd, &resolved)) {
    return error;
  }
  // F_OFD_GETLK takes nothing: it only says which lock a read lock of the
  // byte would meet.
  struct flock probe = LockOf(F_RDLCK, kRunLockByte, 1);
  int looked = 0;
  do {
    looked = fcntl(fd, F_OFD_GETLK, &probe);
  } while (looked != 0 && errno == EINTR);
  if (looked != 0) {
    const int error = errno;
    *said = Absolute(resolved) + ": " + ErrnoWords(error);
    close(fd);
    const DosError code = DosErrorFromErrno(error, true);
    return code == kLockViolation ? kGeneralFailure : code;
  }
  if (probe.l_type != F_UNLCK) {
    *said = HolderOf(fd);
    close(fd);
    return kLockViolation;
  }
  close(fd);
  // The folder's lock stays with the BBS where USER.SL2 was replaced; it
  // cannot be asked about without taking it, but /proc/locks shows it.
  const int folder = OpenNoTerminal(FolderOf(resolved).c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (folder < 0) return kOk;
  const bool found = FolderLockFound(folder, said);
  close(folder);
  if (found) return kLockViolation;
  said->clear();
  return kOk;
}

DosError LinuxDos::SameFile(Handle handle, std::string_view path, bool* same) {
  *same = false;
  if (handle < 0) return kInvalidHandle;
  struct stat open {};
  if (fstat(handle, &open) != 0) {
    // The server no longer has the file the descriptor names.
    if (errno == ESTALE) return kOk;
    return DosErrorFromErrno(errno, false);
  }
  std::string resolved;
  const DosError error = ResolvePath(path, &resolved);
  // A name that leads nowhere now names no file.
  if (error == kFileNotFound || error == kPathNotFound) return kOk;
  if (error != kOk) return error;
  struct stat named {};
  if (stat(resolved.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ESTALE) return kOk;
    return DosErrorFromErrno(errno, false);
  }
  *same = open.st_dev == named.st_dev && open.st_ino == named.st_ino;
  return kOk;
}

LinuxDos::StopSignals::~StopSignals() {
  if (!caught) return;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &replacedActions[i], nullptr);
  }
}

void LinuxDos::CatchStopRequests() {
  if (stopSignals_.caught) return;
  struct sigaction action {};
  action.sa_handler = CountStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], nullptr, &replacedActions[i]);
    // A signal ignored from the start (nohup's SIGHUP) stays ignored.
    if (replacedActions[i].sa_handler == SIG_IGN) continue;
    sigaction(kStopSignals[i], &action, nullptr);
  }
  stopSignals_.caught = true;
}

int LinuxDos::StopRequests() { return stopCount.load(); }

std::string LinuxDos::StopRequestName() {
  const int signal = firstStopSignal.load();
  if (signal == 0) return {};
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace veltar::dos
