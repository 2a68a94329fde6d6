// Another Windows process for tests of locks between programs, as a node
// would hold them. Test support only, so it calls Windows directly.
//
//   veltar_lock_holder hold FILE OFFSET LENGTH SECONDS
//       open FILE read/write sharing everything, lock the range exclusively,
//       print "locked", hold it for SECONDS (fractions allowed), unlock,
//       exit 0.
//   veltar_lock_holder try FILE OFFSET LENGTH
//       one lock attempt that does not wait: exit 0 got it, 1 refused.
//
// Usage and system errors exit 2 with a line on stderr.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "veltar_lock_holder: %s: error %lu\n", what,
               GetLastError());
  std::exit(2);
}

DWORD Number(const char* text) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0') Fail("bad number");
  return static_cast<DWORD>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  bool hold = command == "hold" && argc == 6;
  if (!hold && !(command == "try" && argc == 5)) {
    std::fprintf(stderr,
                 "usage: veltar_lock_holder hold FILE OFFSET LENGTH SECONDS | "
                 "try FILE OFFSET LENGTH\n");
    return 2;
  }
  HANDLE file =
      CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("open");
  OVERLAPPED where{};
  where.Offset = Number(argv[3]);
  DWORD length = Number(argv[4]);
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  length, 0, &where)) {
    if (GetLastError() == ERROR_LOCK_VIOLATION) return 1;
    Fail("lock");
  }
  if (!hold) return 0;
  std::printf("locked\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::atof(argv[5]) * 1000));
  UnlockFileEx(file, 0, length, 0, &where);
  CloseHandle(file);
  return 0;
}
