// The run lock, the check that a file open is still the one its name leads
// to, and the stop requests on Windows.
//
// The run lock is two locks, both needed, as on Linux (LinuxRunControl.cpp
// tells why at length):
//
// 1. A named semaphore of one count, taken without waiting, named after the
//    data folder's identity (its volume's serial number and its file id, or
//    its full path where the file system gives no id): "Global\veltar-run-
//    ...". A restore or a copy put in USER.SL2's place leaves the folder as
//    it is, so a second run still meets this. It reaches the processes of
//    one machine, in every session; Windows drops it with the process's
//    handles however the process ends (a semaphore left taken by a process
//    that died is gone once nobody has it open any more). A semaphore, not
//    a mutex: a mutex lets its owning thread take it twice.
// 2. A LockFileEx lock (exclusive, failing at once) on one byte of USER.SL2
//    at 1 TiB, through a handle of its own opened read/write with every
//    share mode, as the nodes open the file. A DOS region lock names a
//    32-bit offset and length and so ends below 8 GiB: no node ever holds or
//    waits for this byte, and reads and writes of the file never reach it
//    (Windows locks are mandatory, but only for the bytes they cover). On a
//    shared folder the server holds it, so a run of another machine meets it
//    too. Windows drops it when the handle closes.
//
// Windows has no way to ask who holds either, so the refused run says
// "another veltar run". Any other failure is named with the thing locked
// and the system's words, for the run to refuse.
//
// Readers (veltar-bbs's reading commands on a single-node BBS) only look at
// the run lock, never hold it (LinuxRunControl.cpp tells why). Windows
// cannot be asked about a lock without taking one, so the look takes a
// shared lock of the byte and gives it back at once; a run that meets that
// instant tries its lock again for a moment before it calls the byte held.
//
// Same file: a handle and a path lead to the same file when the volume serial
// number and the file id of both agree (GetFileInformationByHandle).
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
#include <cstdio>
#include <string>

#include "dos/Assert.h"
#include "dos/WindowsDos.h"

namespace veltar::dos {

namespace {

constexpr DWORD kRunLockHigh = 1u << 8;  // 1 TiB: the high word of 2^40
// How long a run's lock tries again when a reader's look holds the byte.
constexpr int kLookRetries = 20;
constexpr DWORD kLookRetryMillis = 10;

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
  if (token != nullptr) {
    ReleaseSemaphore(static_cast<HANDLE>(token), 1, nullptr);
    CloseHandle(static_cast<HANDLE>(token));
  }
}

namespace {

// The system's words for an error, as a line goes on after a colon.
std::string Win32Words(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string words =
      length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' ||
                            words.back() == '.' || words.back() == ' ')) {
    words.pop_back();
  }
  if (words.empty()) return "error " + std::to_string(error);
  if (words[0] >= 'A' && words[0] <= 'Z' &&
      (words.size() < 2 || words[1] < 'A' || words[1] > 'Z')) {
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  }
  return words;
}

std::string FolderOf(const std::string& file) {
  const std::size_t cut = file.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  // "C:\USER.SL2" lies in "C:\", not in "C:".
  if (cut == 2 && file[1] == ':') return file.substr(0, 3);
  return cut == 0 ? file.substr(0, 1) : file.substr(0, cut);
}

std::string FullPath(const std::string& path) {
  char full[MAX_PATH * 4];
  const DWORD length =
      GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return path;
  return std::string(full, length);
}

// Volume and file id of an open file or folder.
bool IdentityOf(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileInformationByHandle(file, info) != 0;
}

}  // namespace

namespace {

// A refusal for a failure of the system on `what` (the folder or the file),
// named with the system's words. Only another run's hold is a lock
// violation.
DosError Refused(DWORD error, const std::string& what, bool onLock,
                 std::string* said) {
  *said = what + ": " + Win32Words(error);
  const DosError code = DosErrorFromWin32(error, onLock);
  return code == kLockViolation ? kGeneralFailure : code;
}

// Windows cannot tell who holds either lock.
DosError HeldByAnotherRun(std::string* said) {
  *said = "another veltar run";
  return kLockViolation;
}

// The data folder as a refusal names it: its full path, ending in a
// separator.
std::string ShownFolder(const std::string& file) {
  std::string shown = FullPath(FolderOf(file));
  if (shown.back() != '\\' && shown.back() != '/') shown += '\\';
  return shown;
}

// The semaphore's name, after the identity of the folder `file` lies in.
DosError RunTokenName(const std::string& file, std::string* name,
                      std::string* said) {
  HANDLE folder =
      CreateFileA(FolderOf(file).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return Refused(error, ShownFolder(file), false, said);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = IdentityOf(folder, &info);
  const DWORD identityError = known ? 0 : GetLastError();
  CloseHandle(folder);
  if (!known) return Refused(identityError, ShownFolder(file), false, said);
  *name = "Global\\veltar-run-";
  if (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0) {
    // No file ids on this file system: the folder's full path, in one case
    // (a name of a kernel object holds no backslash).
    for (char c : FullPath(FolderOf(file))) {
      *name += c == '\\' ? '/' : (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  } else {
    char id[40];
    std::snprintf(id, sizeof id, "%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    *name += id;
  }
  return kOk;
}

// The semaphore of one count named `name`, taken without waiting.
DosError TakeRunToken(const std::string& name, const std::string& file,
                      HANDLE* token, std::string* said) {
  *token = CreateSemaphoreA(nullptr, 1, 1, name.c_str());
  if (*token == nullptr) {
    const DWORD error = GetLastError();
    // Made by a run of another user, who gave this one no access: a run.
    if (error == ERROR_ACCESS_DENIED) return HeldByAnotherRun(said);
    return Refused(error, ShownFolder(file), false, said);
  }
  if (WaitForSingleObject(*token, 0) != WAIT_OBJECT_0) {
    CloseHandle(*token);
    *token = nullptr;
    return HeldByAnotherRun(said);
  }
  return kOk;
}

// The exclusive lock of the byte at 1 TiB of `handle`, the open `file`.
DosError LockRunByte(HANDLE handle, const std::string& file,
                     std::string* said) {
  OVERLAPPED where{};
  where.Offset = 0;
  where.OffsetHigh = kRunLockHigh;
  // A reader's look (FindRunLockHolder) holds the byte for an instant: a
  // refusal is tried again for a moment before it means another run.
  for (int attempt = 0; attempt < kLookRetries; ++attempt) {
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                   0, 1, 0, &where)) {
      return kOk;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) break;
    Sleep(kLookRetryMillis);
  }
  const DWORD error = GetLastError();
  if (DosErrorFromWin32(error, true) == kLockViolation) {
    return HeldByAnotherRun(said);
  }
  return Refused(error, FullPath(file), true, said);
}

// The semaphore, then the byte of `handle`: both held, or on a refusal
// neither (the handle stays open, for the caller to close).
DosError TakeBothLocks(HANDLE handle, const std::string& file, HANDLE* token,
                       std::string* said) {
  std::string name;
  if (DosError error = RunTokenName(file, &name, said)) return error;
  if (DosError error = TakeRunToken(name, file, token, said)) return error;
  if (DosError error = LockRunByte(handle, file, said)) {
    ReleaseSemaphore(*token, 1, nullptr);
    CloseHandle(*token);
    *token = nullptr;
    return error;
  }
  return kOk;
}

}  // namespace

DosError WindowsDos::TakeRunLock(std::string_view path, std::string* said) {
  said->clear();
  ReleaseRunLock();
  VELTAR_ASSERT(runLock_.handle == nullptr && runLock_.token == nullptr);
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return error;
  // A handle of its own for the byte, opened as the nodes open the file.
  HANDLE file =
      CreateFileA(resolved.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return DosErrorFromWin32(GetLastError(), false);
  }
  HANDLE token = nullptr;
  if (DosError error = TakeBothLocks(file, resolved, &token, said)) {
    // A refusal past the file's open always says why.
    VELTAR_ASSERT(token == nullptr && !said->empty());
    CloseHandle(file);
    return error;
  }
  VELTAR_ASSERT(token != nullptr);
  runLock_.handle = file;
  runLock_.token = token;
  return kOk;
}

void WindowsDos::ReleaseRunLock() {
  if (runLock_.handle != nullptr) {
    CloseHandle(static_cast<HANDLE>(runLock_.handle));
    runLock_.handle = nullptr;
  }
  if (runLock_.token != nullptr) {
    ReleaseSemaphore(static_cast<HANDLE>(runLock_.token), 1, nullptr);
    CloseHandle(static_cast<HANDLE>(runLock_.token));
    runLock_.token = nullptr;
  }
}

DosError WindowsDos::FindRunLockHolder(std::string_view path,
                                       std::string* said) {
  said->clear();
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return error;
  HANDLE file =
      CreateFileA(resolved.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return DosErrorFromWin32(GetLastError(), false);
  }
  // Windows cannot be asked about a lock without taking one: a shared lock
  // of the byte, given back at once, which a run's exclusive one refuses
  // (and which TakeRunLock waits out).
  OVERLAPPED where{};
  where.Offset = 0;
  where.OffsetHigh = kRunLockHigh;
  if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    UnlockFileEx(file, 0, 1, 0, &where);
    CloseHandle(file);
    return kOk;
  }
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (DosErrorFromWin32(error, true) == kLockViolation) {
    return HeldByAnotherRun(said);
  }
  return Refused(error, FullPath(resolved), true, said);
}

DosError WindowsDos::SameFile(Handle handle, std::string_view path,
                              bool* same) {
  *same = false;
  Slot* slot = Find(handle);
  if (slot == nullptr) return kInvalidHandle;
  BY_HANDLE_FILE_INFORMATION open{};
  if (!IdentityOf(static_cast<HANDLE>(slot->handle), &open)) {
    return DosErrorFromWin32(GetLastError(), false);
  }
  std::string resolved;
  const DosError error = ResolvePath(path, &resolved);
  if (error == kPathNotFound) return kOk;
  if (error != kOk) return error;
  HANDLE named =
      CreateFileA(resolved.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    const DosError code = DosErrorFromWin32(GetLastError(), false);
    // A name that leads nowhere now names no file (one being deleted
    // neither).
    if (code == kFileNotFound || code == kPathNotFound) return kOk;
    return code;
  }
  BY_HANDLE_FILE_INFORMATION there{};
  const bool known = IdentityOf(named, &there);
  const DWORD lastError = GetLastError();
  CloseHandle(named);
  if (!known) return DosErrorFromWin32(lastError, false);
  *same = open.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
          open.nFileIndexHigh == there.nFileIndexHigh &&
          open.nFileIndexLow == there.nFileIndexLow;
  return kOk;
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
