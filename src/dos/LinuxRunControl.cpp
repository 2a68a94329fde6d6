// The run lock and the stop signals on Linux.
//
// --- The run lock.
//
// Two runs at once on one BBS would each post into MAIL as if alone; with one
// node configured the record layer takes no region locks (the host's rule),
// so nothing else keeps them apart. The run lock is an OFD write lock
// (fcntl F_OFD_SETLK, never waiting) on one byte of USER.SL2 at 1 TiB, taken
// on a descriptor of its own, opened read/write:
//
// - No node ever takes it, nor waits for it: a DOS region lock names a 32-bit
//   offset and a 32-bit length, so the last byte any node can lock lies below
//   8 GiB. The file is not made any longer by a lock past its end.
// - The kernel drops it with the last descriptor of its open file
//   description, so a run that dies in any way leaves nothing to clean up.
//   O_CLOEXEC keeps it out of any program this process starts.
// - It names the BBS by its data file's inode, not by a path: a run started
//   from another folder, through SLBBS or a mapped drive, meets the same lock.
// - It is an fcntl lock like the ones the record layer needs anyway, so it
//   works wherever the BBS can run multinode at all, on a network share too
//   (where a lock of one machine reaches the others through the server).
//
// Why not flock() on the data folder: flock() locks stay on one machine or,
// on NFS, become whole-file fcntl locks, which a folder (never open for
// writing) cannot take.
//
// Who holds it: the kernel reports no process for an OFD lock (l_pid -1, in
// /proc/locks too), so the holder names itself: right after taking the lock
// it locks one byte more, at 2 TiB plus its process id. A run refused asks
// for any lock in that range (F_OFD_GETLK) and reads the id from where it
// starts. A holder that has not put its mark there yet (the moment between
// its two locks) is "another veltar run".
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
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>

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
}

DosError LinuxDos::TakeRunLock(std::string_view path, std::string* holder) {
  holder->clear();
  ReleaseRunLock();
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return error;
  int fd = -1;
  do {
    fd = open(resolved.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return DosErrorFromErrno(errno, false);
  if (int error = SetLock(fd, F_WRLCK, kRunLockByte, 1)) {
    if (error == EAGAIN || error == EACCES) *holder = HolderOf(fd);
    close(fd);
    return DosErrorFromErrno(error, true);
  }
  // The mark only tells a refused run who we are; without it the lock
  // holds all the same.
  SetLock(fd, F_WRLCK, kHolderMarks + getpid(), 1);
  runLock_.fd = fd;
  return kOk;
}

void LinuxDos::ReleaseRunLock() {
  if (runLock_.fd < 0) return;
  close(runLock_.fd);  // takes both locks with it
  runLock_.fd = -1;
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
