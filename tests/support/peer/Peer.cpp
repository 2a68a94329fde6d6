// A second process for tests of behaviour between processes: it holds locks,
// probes for them and changes files behind the back of the process under
// test. Test support only, so it talks to the kernel directly.
//
//   veltar_test_peer ofd-lock FILE OFFSET LENGTH SECONDS
//   veltar_test_peer posix-lock FILE OFFSET LENGTH SECONDS
//       open FILE read/write, take a write lock on the range (open-file-
//       description or classic record lock), print "locked", hold it for
//       SECONDS (fractions allowed), release, exit 0.
//   veltar_test_peer flock FOLDER SECONDS
//       open FOLDER, take flock(LOCK_EX) on it, print "locked", hold it for
//       SECONDS, exit 0.
//   veltar_test_peer try-lock FILE OFFSET LENGTH
//       one non-waiting write lock attempt: exit 0 got it, 1 refused,
//       2 other error.
//   veltar_test_peer append FILE COUNT BYTE
//       append COUNT bytes of value BYTE (decimal), fsync.
//   veltar_test_peer write-at FILE OFFSET HEXBYTES
//       write the bytes (two hex digits each) at OFFSET.
//
// Usage and system errors exit 2 with a line on stderr.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kUsage = 2;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "veltar_test_peer: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(kUsage);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: veltar_test_peer ofd-lock|posix-lock FILE OFFSET "
               "LENGTH SECONDS | flock FOLDER SECONDS | try-lock FILE OFFSET "
               "LENGTH | append FILE "
               "COUNT BYTE | write-at FILE OFFSET HEXBYTES\n");
  std::exit(kUsage);
}

std::int64_t ParseNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) Usage();
  return static_cast<std::int64_t>(value);
}

double ParseSeconds(const char* text) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(value >= 0) ||
      value > 1e6) {
    Usage();
  }
  return value;
}

void SleepSeconds(double seconds) {
  double whole = std::floor(seconds);
  timespec left{static_cast<time_t>(whole),
                static_cast<long>((seconds - whole) * 1e9)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int OpenReadWrite(const char* path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) Fail(std::string("open ") + path);
  return fd;
}

struct flock WriteLock(std::int64_t offset, std::int64_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // must be 0 for open-file-description locks
  return lock;
}

int HoldLock(char** argv, bool ofd) {
  int fd = OpenReadWrite(argv[2]);
  std::int64_t offset = ParseNumber(argv[3]);
  std::int64_t length = ParseNumber(argv[4]);
  double seconds = ParseSeconds(argv[5]);
  int waitCommand = ofd ? F_OFD_SETLKW : F_SETLKW;
  struct flock lock = WriteLock(offset, length, F_WRLCK);
  while (fcntl(fd, waitCommand, &lock) != 0) {
    if (errno != EINTR) Fail("lock");
  }
  std::fputs("locked\n", stdout);
  std::fflush(stdout);
  SleepSeconds(seconds);
  struct flock unlock = WriteLock(offset, length, F_UNLCK);
  if (fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &unlock) != 0) Fail("unlock");
  close(fd);
  return 0;
}

int HoldFolder(char** argv) {
  int fd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(std::string("open ") + argv[2]);
  double seconds = ParseSeconds(argv[3]);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) Fail("flock");
  }
  std::fputs("locked\n", stdout);
  std::fflush(stdout);
  SleepSeconds(seconds);
  close(fd);
  return 0;
}

int TryLock(char** argv) {
  int fd = OpenReadWrite(argv[2]);
  struct flock lock =
      WriteLock(ParseNumber(argv[3]), ParseNumber(argv[4]), F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  if (errno == EAGAIN || errno == EACCES) return 1;
  Fail("try-lock");
}

void WriteAll(int fd, const std::vector<unsigned char>& bytes,
              std::int64_t offset, bool append) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        append ? write(fd, bytes.data() + done, bytes.size() - done)
               : pwrite(fd, bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
}

int Append(char** argv) {
  int fd = open(argv[2], O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) Fail(std::string("open ") + argv[2]);
  std::int64_t count = ParseNumber(argv[3]);
  std::int64_t byte = ParseNumber(argv[4]);
  if (byte > 255 || count > (1 << 26)) Usage();
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count),
                                   static_cast<unsigned char>(byte));
  WriteAll(fd, bytes, 0, true);
  if (fsync(fd) != 0) Fail("fsync");
  close(fd);
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  Usage();
}

int WriteAt(char** argv) {
  int fd = OpenReadWrite(argv[2]);
  std::int64_t offset = ParseNumber(argv[3]);
  std::string_view hex = argv[4];
  if (hex.size() % 2 != 0) Usage();
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(HexDigit(hex[i]) * 16 +
                                               HexDigit(hex[i + 1])));
  }
  WriteAll(fd, bytes, offset, false);
  if (fsync(fd) != 0) Fail("fsync");
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  std::string_view command = argv[1];
  if ((command == "ofd-lock" || command == "posix-lock") && argc == 6) {
    return HoldLock(argv, command == "ofd-lock");
  }
  if (command == "flock" && argc == 4) return HoldFolder(argv);
  if (command == "try-lock" && argc == 5) return TryLock(argv);
  if (command == "append" && argc == 5) return Append(argv);
  if (command == "write-at" && argc == 5) return WriteAt(argv);
  Usage();
}
