// The run lock and the stop requests on Windows.
//
// The run lock is a LockFileEx lock (exclusive, failing at once) on one byte
// of USER.SL2 at 1 TiB, through a handle of its own opened read/write with
// every share mode, as the nodes open the file. A DOS region lock names a
// 32-bit offset and length and so ends below 8 GiB: no node ever holds or
// waits for this byte, and reads and writes of the file never reach it
// (Windows locks are mandatory, but only for the bytes they cover). Windows
// drops the lock when the handle closes, which the end of the process does
// however it ends. On a shared folder the server holds it, so a run of
// another machine meets it too. Windows has no way to ask who holds a byte,
// so the refused run says "another veltar run".
//
// Stop requests: a console control handler counts Ctrl-C and Ctrl-Break and
// lets the run go on to its next stop point. A console's close, a logoff or
// a shutdown end the process once the handler returns, so for those the
// handler counts and then waits, giving the run the time Windows allows to
// reach that point and end by itself.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <string>

#include "dos/WindowsDos.h"

namespace veltar::dos {

namespace {

constexpr DWORD kRunLockHigh = 1u << 8;  // 1 TiB: the high word of 2^40

std::atomic<int> stopCount{0};
std::atomic<int> firstStopEvent{-1};
std::atomic<bool> handlerInstalled{false};

BOOL WINAPI CountStop(DWORD event) {
  int none = -1;
  firstStopEvent.compare_exchange_strong(none, static_cast<int>(event));
  stopCount.fetch_add(1);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when this returns; it ends sooner by itself.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

WindowsDos::RunLockFile::~RunLockFile() {
  if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
}

DosError WindowsDos::TakeRunLock(std::string_view path, std::string* holder) {
  holder->clear();
  ReleaseRunLock();
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return error;
  HANDLE file =
      CreateFileA(resolved.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return DosErrorFromWin32(GetLastError(), false);
  }
  OVERLAPPED where{};
  where.Offset = 0;
  where.OffsetHigh = kRunLockHigh;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  1, 0, &where)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    const DosError code = DosErrorFromWin32(error, true);
    if (code == kLockViolation) *holder = "another veltar run";
    return code;
  }
  runLock_.handle = file;
  return kOk;
}

void WindowsDos::ReleaseRunLock() {
  if (runLock_.handle == nullptr) return;
  CloseHandle(static_cast<HANDLE>(runLock_.handle));
  runLock_.handle = nullptr;
}

void WindowsDos::CatchStopRequests() {
  if (handlerInstalled.exchange(true)) return;
  SetConsoleCtrlHandler(CountStop, TRUE);
}

int WindowsDos::StopRequests() { return stopCount.load(); }

std::string WindowsDos::StopRequestName() {
  switch (firstStopEvent.load()) {
    case -1:
      return {};
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "console close";
    case CTRL_LOGOFF_EVENT:
      return "logoff";
    case CTRL_SHUTDOWN_EVENT:
      return "shutdown";
    default:
      return "console event " + std::to_string(firstStopEvent.load());
  }
}

}  // namespace veltar::dos
