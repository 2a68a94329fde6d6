// The DOS services on Windows.
//
// Handles are small numbers standing for Windows file handles. Most Win32
// error codes below 40 are the DOS codes themselves, from which they grew;
// the rest map to what a DOS program expects (DosErrorFromWin32):
//
//   ERROR_FILE_NOT_FOUND                                2  file not found
//   ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE,          3  path not found
//   ERROR_INVALID_NAME, ERROR_BAD_PATHNAME,
//   ERROR_FILENAME_EXCED_RANGE, ERROR_DIRECTORY,
//   ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME
//   ERROR_TOO_MANY_OPEN_FILES                           4  too many open files
//   ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT,           5  access denied
//   ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS,
//   ERROR_DELETE_PENDING, ERROR_NETWORK_ACCESS_DENIED
//   ERROR_INVALID_HANDLE                                6  invalid handle
//   ERROR_SHARING_VIOLATION                            32  sharing violation
//   ERROR_LOCK_VIOLATION                               33  lock violation
//   ERROR_NOT_LOCKED (an unlock of bytes not locked)   33
//   ERROR_SHARING_BUFFER_EXCEEDED                      36  sharing buffer full
//   ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL,           39  disk full
//   ERROR_DISK_QUOTA_EXCEEDED
//   ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED,        1  invalid function
//   ERROR_CALL_NOT_IMPLEMENTED
//   ERROR_WRITE_FAULT, ERROR_READ_FAULT                29, 30
//   anything else                                      31  general failure
//
// Reads and writes turn the general failure into 30 (read fault) and 29
// (write fault). A short transfer is no error here, as on Linux: a read at
// the end of the file and a write to a full disk return 0 with fewer bytes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "dos/WindowsDos.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <limits>

#include "dos/CodePage437.h"
#include "dos/HostInterrupts.h"
#include "dos/PcClock.h"
#include "dos/SystemDos.h"

namespace veltar::dos {

using namespace pcclock;

namespace {

constexpr DosError kInvalidAccess = 12;  // an open mode with no access code

constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr DWORD kMaxSleepMillis = 100;
// ERROR_DISK_QUOTA_EXCEEDED, which the mingw-w64 headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

DosError ReadWriteError(DWORD error, DosError fault) {
  DosError code = DosErrorFromWin32(error, false);
  return code == kGeneralFailure ? fault : code;
}

OVERLAPPED At(std::uint32_t position) {
  OVERLAPPED where{};
  where.Offset = position;
  where.OffsetHigh = 0;
  return where;
}

void SleepNanos(std::int64_t nanos) {
  auto millis = static_cast<DWORD>(std::clamp<std::int64_t>(
      (nanos + kNanosPerMilli - 1) / kNanosPerMilli, 1, kMaxSleepMillis));
  Sleep(millis);
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The drive letter a DOS path starts with, upper case, or 0.
char DriveOf(std::string_view path) {
  char first = path.empty() ? '\0' : AsciiUpper(path[0]);
  if (path.size() >= 2 && path[1] == ':' && first >= 'A' && first <= 'Z') {
    return first;
  }
  return '\0';
}

std::string EnvironmentValue(const std::string& name) {
  char small[512];
  DWORD length = GetEnvironmentVariableA(name.c_str(), small, sizeof small);
  if (length == 0) return {};
  if (length < sizeof small) return std::string(small, length);
  std::string value(length, '\0');
  length = GetEnvironmentVariableA(name.c_str(), value.data(), length);
  value.resize(length);
  return value;
}

}  // namespace

DosError DosErrorFromWin32(std::uint32_t error, bool onLock) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DELETE_PENDING:
    case ERROR_NETWORK_ACCESS_DENIED:
      return kAccessDenied;
    case ERROR_INVALID_HANDLE:
      return kInvalidHandle;
    case ERROR_SHARING_VIOLATION:
      return kSharingViolation;
    case ERROR_LOCK_VIOLATION:
      return kLockViolation;
    case ERROR_NOT_LOCKED:
      return onLock ? kLockViolation : kGeneralFailure;
    case ERROR_SHARING_BUFFER_EXCEEDED:
      return kSharingBufferOverflow;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case kDiskQuotaExceeded:
      return kDiskFull;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return kInvalidFunction;
    case ERROR_WRITE_FAULT:
      return kWriteFault;
    case ERROR_READ_FAULT:
      return kReadFault;
    default:
      return kGeneralFailure;
  }
}

std::string SystemReasonFromWin32(std::uint32_t error) {
  switch (error) {
    // What the DOS number says already.
    case NO_ERROR:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_BUFFER_EXCEEDED:
      return {};
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return "disk full";
    case kDiskQuotaExceeded:
      return "quota exceeded";
    case ERROR_WRITE_PROTECT:
      return "read-only (write-protected) disk";
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return "I/O error";
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return "not supported by the file system";
    default:
      break;
  }
  // The system's own words, in whatever language it speaks.
  char text[512];
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  std::string words = "Windows error " + std::to_string(error);
  if (length > 0) words += ": " + std::string(text, length);
  return words;
}

WindowsDos::WindowsDos()
    : clocks_(
          [] {
            // Windows gives the time of day in milliseconds; the same one
            // again means the clock has not moved.
            std::int64_t nanosOfDay = Now().nanosOfDay;
            return ClockReading{nanosOfDay, 0, nanosOfDay};
          },
          SleepNanos),
      streams_(
          [this](std::string_view text) {
            WriteTo(STD_OUTPUT_HANDLE, &consoleGone_, text);
          },
          [this](std::string_view text) {
            WriteTo(STD_ERROR_HANDLE, &errorsGone_, text);
          },
          "\r\n") {
  streams_.SetUtf8(LocaleIsUtf8(*this));
}

WindowsDos::~WindowsDos() {
  for (Slot& slot : slots_) {
    if (slot.handle != nullptr) CloseHandle(AsHandle(slot.handle));
  }
  streams_.SetHolding(false);
  streams_.End();
}

// --- Handles.

WindowsDos::Slot* WindowsDos::Find(Handle handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= slots_.size()) {
    return nullptr;
  }
  Slot& slot = slots_[static_cast<std::size_t>(handle)];
  return slot.handle == nullptr ? nullptr : &slot;
}

Handle WindowsDos::AddSlot(void* windowsHandle,
                           std::shared_ptr<OpenFile> open) {
  // The lowest free number, as DOS hands them out.
  std::size_t index = 0;
  while (index < slots_.size() && slots_[index].handle != nullptr) ++index;
  if (index == slots_.size()) slots_.emplace_back();
  slots_[index] = Slot{windowsHandle, std::move(open)};
  return static_cast<Handle>(index);
}

// --- Files.

DosError WindowsDos::OpenResolved(const std::string& path, std::uint32_t access,
                                  std::uint32_t disposition, Handle* handle) {
  // Every share mode allowed: the DOS deny-none mode. The nodes open the
  // files the same way; exclusion is by region locks alone. A file made
  // new is made where the name is, never through a reparse point (a link)
  // of that name: that fails as a name taken.
  const bool made = disposition == CREATE_NEW;
  HANDLE file = CreateFileA(
      path.c_str(), access,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      disposition,
      FILE_ATTRIBUTE_NORMAL | (made ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
      nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (made && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) {
      return Failed(kFileExists, error);
    }
    return Failed(DosErrorFromWin32(error, false), error);
  }
  // Only files on a disk are DOS files here; a path naming a device or a
  // pipe is refused as DOS refuses a directory.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return Failed(kAccessDenied);
  }
  auto open = std::make_shared<OpenFile>();
  open->readOnly = (access & GENERIC_WRITE) == 0;
  *handle = AddSlot(file, std::move(open));
  return kOk;
}

DosError WindowsDos::Open(std::string_view path, OpenMode mode,
                          Handle* handle) {
  *handle = kNoHandle;
  DWORD access = 0;
  switch (static_cast<std::uint8_t>(mode) & 0x07) {
    case 0:
      access = GENERIC_READ;
      break;
    case 1:
      access = GENERIC_WRITE;
      break;
    case 2:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      return kInvalidAccess;
  }
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return Failed(error);
  return OpenResolved(resolved, access, OPEN_EXISTING, handle);
}

DosError WindowsDos::Create(std::string_view path, Handle* handle) {
  *handle = kNoHandle;
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return Failed(error);
  return OpenResolved(resolved, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                      handle);
}

DosError WindowsDos::CreateNew(std::string_view path, Handle* handle) {
  *handle = kNoHandle;
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return Failed(error);
  return OpenResolved(resolved, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                      handle);
}

DosError WindowsDos::Rename(std::string_view from, std::string_view to) {
  std::string source;
  std::string target;
  if (DosError error = ResolvePath(from, &source)) return Failed(error);
  if (DosError error = ResolvePath(to, &target)) return Failed(error);
  // A link of the name is replaced, not written through; the move is on
  // the disk when the call returns.
  if (MoveFileExA(source.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return kOk;
  }
  const DWORD moveError = GetLastError();
  return Failed(DosErrorFromWin32(moveError, false), moveError);
}

DosError WindowsDos::Remove(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return Failed(error);
  // A link's own name goes, never what it leads to.
  if (DeleteFileA(resolved.c_str())) return kOk;
  const DWORD error = GetLastError();
  return Failed(DosErrorFromWin32(error, false), error);
}

DosError WindowsDos::Read(Handle handle, std::uint32_t position, void* buffer,
                          std::uint32_t count, std::uint32_t* transferred) {
  *transferred = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return Failed(kInvalidHandle);
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    OVERLAPPED where = At(position + done);
    DWORD got = 0;
    if (!ReadFile(AsHandle(slot->handle), bytes + done, count - done, &got,
                  &where)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;  // at or past the end
      return Failed(ReadWriteError(error, kReadFault), error);
    }
    if (got == 0) break;  // the end of the file
    done += got;
  }
  *transferred = done;
  return kOk;
}

DosError WindowsDos::Write(Handle handle, std::uint32_t position,
                           const void* buffer, std::uint32_t count,
                           std::uint32_t* transferred) {
  *transferred = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return Failed(kInvalidHandle);
  // A DOS write of no bytes would cut the file at the position; nothing in
  // this system means that, so it writes nothing and leaves the file alone.
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    OVERLAPPED where = At(position + done);
    DWORD put = 0;
    if (!WriteFile(AsHandle(slot->handle), bytes + done, count - done, &put,
                   &where)) {
      DWORD error = GetLastError();
      // A full disk stores fewer bytes, as DOS does; the caller sees it,
      // and asks why.
      if (DosErrorFromWin32(error, false) == kDiskFull) {
        Failed(kOk, error);
        break;
      }
      return Failed(ReadWriteError(error, kWriteFault), error);
    }
    if (put == 0) {
      Failed(kOk);
      break;
    }
    done += put;
  }
  *transferred = done;
  return kOk;
}

DosError WindowsDos::FileSize(Handle handle, std::uint32_t* size) {
  *size = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return Failed(kInvalidHandle);
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(AsHandle(slot->handle), &bytes)) {
    const DWORD error = GetLastError();
    return Failed(DosErrorFromWin32(error, false), error);
  }
  // DOS sizes are 32 bits; a larger file reads as its first 4 GiB.
  *size = static_cast<std::uint32_t>(std::clamp<LONGLONG>(
      bytes.QuadPart, 0, std::numeric_limits<std::uint32_t>::max()));
  return kOk;
}

DosError WindowsDos::SetFileSize(Handle handle, std::uint32_t size) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return Failed(kInvalidHandle);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(AsHandle(slot->handle), FileEndOfFileInfo,
                                  &end, sizeof end)) {
    const DWORD error = GetLastError();
    return Failed(ReadWriteError(error, kWriteFault), error);
  }
  return kOk;
}

DosError WindowsDos::Close(Handle handle) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return Failed(kInvalidHandle);
  HANDLE file = AsHandle(slot->handle);
  std::shared_ptr<OpenFile> open = std::move(slot->open);
  *slot = Slot{};
  BOOL closed = CloseHandle(file);
  DWORD error = closed ? 0 : GetLastError();
  // The last handle of an open takes its locks with it.
  if (open.use_count() == 1 && open->locks > 0) LocksChanged(-open->locks);
  // A close that fails lost written data: a failed write.
  return closed ? kOk : Failed(ReadWriteError(error, kWriteFault), error);
}

DosError WindowsDos::Duplicate(Handle handle, Handle* copy) {
  *copy = kNoHandle;
  Slot* slot = Find(handle);
  if (slot == nullptr) return Failed(kInvalidHandle);
  HANDLE process = GetCurrentProcess();
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(process, AsHandle(slot->handle), process, &duplicate, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    const DWORD error = GetLastError();
    return Failed(DosErrorFromWin32(error, false), error);
  }
  std::shared_ptr<OpenFile> open = slot->open;
  *copy = AddSlot(duplicate, std::move(open));
  return kOk;
}

DosError WindowsDos::Commit(Handle handle) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return Failed(kInvalidHandle);
  if (!FlushFileBuffers(AsHandle(slot->handle))) {
    DWORD error = GetLastError();
    // A handle opened for reading has nothing to flush.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION) {
      return kOk;
    }
    // Data that did not reach the disk: a failed write.
    return Failed(ReadWriteError(error, kWriteFault), error);
  }
  return kOk;
}

// --- Region locks.
//
// DOS region locks become LockFileEx locks, exclusive (shared on a handle
// opened for reading only) and failing at once
// (LOCKFILE_FAIL_IMMEDIATELY): a range held elsewhere is refused with
// ERROR_LOCK_VIOLATION, DOS error 33, and the record layer does its own
// waiting and retrying. They differ from the POSIX locks of the Linux layer
// as DOS file sharing differs from them:
//
// - Mandatory: a locked range refuses not only other locks but also reads
//   and writes through every other handle (error 33), in this process too.
//   The record layer's read and write retries on 33 are there for exactly
//   that: a node holding bytes makes a read of them wait and try again. It
//   also means bytes this program locked must be read and written through
//   the handle that locked them, as the record layer does; its second
//   handle for a file's new end reads only past the locked header.
// - Per handle (per open): the lock belongs to the open file, shared by its
//   duplicates, not to the process; another open of the same file in this
//   process is kept out like another program.
// - Released on close: when the last handle of that open closes, its locks
//   go; closing a second open of the file, or a duplicate, leaves them. So a
//   run that ends or dies never leaves the nodes locked out.
// - Unlocking must name exactly a range that was locked (else
//   ERROR_NOT_LOCKED, 33 as on DOS), and a range cannot be locked twice.
//
// A length of 0 locks no bytes on DOS, so such a call does nothing here.

DosError WindowsDos::LockRegion(Handle handle, std::uint32_t offset,
                                std::uint32_t length) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return Failed(kInvalidHandle);
  if (length == 0) return kOk;
  OVERLAPPED where = At(offset);
  // A handle opened for reading takes a shared lock: it refuses a node's
  // exclusive lock and its writes, as a read-only reader needs.
  const DWORD kind = slot->open->readOnly ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
  if (!LockFileEx(AsHandle(slot->handle), kind | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  length, 0, &where)) {
    const DWORD error = GetLastError();
    return Failed(DosErrorFromWin32(error, true), error);
  }
  ++slot->open->locks;
  LocksChanged(1);
  return kOk;
}

DosError WindowsDos::UnlockRegion(Handle handle, std::uint32_t offset,
                                  std::uint32_t length) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return Failed(kInvalidHandle);
  if (length == 0) return kOk;
  OVERLAPPED where = At(offset);
  if (!UnlockFileEx(AsHandle(slot->handle), 0, length, 0, &where)) {
    const DWORD error = GetLastError();
    return Failed(DosErrorFromWin32(error, true), error);
  }
  if (slot->open->locks > 0) {
    --slot->open->locks;
    LocksChanged(-1);
  }
  return kOk;
}

DosError WindowsDos::FindFirst(std::string_view path, FoundFile* found) {
  *found = FoundFile{};
  std::string resolved;
  if (ResolvePath(path, &resolved) != kOk) return kPathNotFound;
  // One name, no wildcards: a name holding them matches no file.
  if (resolved.find_first_of("*?") != std::string::npos) return kFileNotFound;
  WIN32_FIND_DATAA entry{};
  HANDLE search = FindFirstFileA(resolved.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    DosError error = DosErrorFromWin32(GetLastError(), false);
    return error == kPathNotFound ? kPathNotFound : kFileNotFound;
  }
  FindClose(search);
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  if ((entry.dwFileAttributes & kNotAFile) != 0) return kNoMoreFiles;
  found->name = entry.cFileName;
  found->size = entry.nFileSizeHigh != 0
                    ? std::numeric_limits<std::uint32_t>::max()
                    : entry.nFileSizeLow;
  return kOk;
}

DosError WindowsDos::ResolvePath(std::string_view path,
                                 std::string* resolved) const {
  resolved->clear();
  // A NUL would end the name early and name another file.
  if (path.find('\0') != std::string_view::npos) return kPathNotFound;
  std::string text(path);
  if (char drive = DriveOf(text)) {
    std::string root = EnvironmentValue(std::string("VELTAR_DRIVE_") + drive);
    if (!root.empty()) {
      // "C:NAME" is taken from the drive's root too, and ".." stops at the
      // drive's folder, as it stops at a DOS drive's root.
      std::vector<std::string> components;
      std::string_view rest = std::string_view(text).substr(2);
      while (!rest.empty()) {
        std::size_t separator = rest.find_first_of("\\/");
        std::string_view component = rest.substr(0, separator);
        if (component == "..") {
          if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
          components.emplace_back(component);
        }
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
      }
      bool endsInSeparator =
          text.size() > 2 && (text.back() == '\\' || text.back() == '/');
      std::string mapped = root;
      for (const std::string& component : components) {
        if (mapped.back() != '\\' && mapped.back() != '/') mapped += '\\';
        mapped += component;
      }
      if (endsInSeparator && !components.empty()) mapped += '\\';
      text = std::move(mapped);
    }
  }
  *resolved = std::move(text);
  return kOk;
}

DosError WindowsDos::ChangeFolder(std::string_view folder) {
  const std::string name(folder);
  if (SetCurrentDirectoryA(name.c_str())) return kOk;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY ||
      error == ERROR_INVALID_NAME) {
    return Failed(kPathNotFound);
  }
  return Failed(DosErrorFromWin32(error, false), error);
}

DosError WindowsDos::CommitFolder(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return error;
  const DWORD attributes = GetFileAttributesA(resolved.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return kPathNotFound;
  }
  // NTFS logs a folder's entries itself; an ordinary process has no call
  // that flushes them.
  return kOk;
}

DosError WindowsDos::MakeFolder(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return error;
  if (CreateDirectoryA(resolved.c_str(), nullptr)) return kOk;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return Failed(kFileExists);
  }
  if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
    return Failed(kPathNotFound);
  }
  return Failed(DosErrorFromWin32(error, false), error);
}

DosError WindowsDos::CanWrite(std::string_view path) {
  std::string resolved;
  if (DosError error = ResolvePath(path, &resolved)) return error;
  const DWORD attributes = GetFileAttributesA(resolved.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) !=
        0) {
      return kAccessDenied;
    }
    // Opening for writing without writing changes nothing; the access
    // check is the system's own.
    HANDLE file =
        CreateFileA(resolved.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return Failed(DosErrorFromWin32(error, false), error);
    }
    CloseHandle(file);
    return kOk;
  }
  const std::size_t slash = resolved.find_last_of("\\/");
  const std::string folder =
      slash == std::string::npos ? "." : resolved.substr(0, slash + 1);
  const DWORD folderAttributes = GetFileAttributesA(folder.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES ||
      (folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return kPathNotFound;
  }
  return kOk;
}

DosError WindowsDos::Failed(DosError code, std::uint32_t error) {
  reason_ = SystemReasonFromWin32(error);
  return code;
}

std::string WindowsDos::SystemReason() { return reason_; }

std::string WindowsDos::DescribePath(std::string_view path) {
  std::string resolved;
  if (ResolvePath(path, &resolved) != kOk) return "no file can have that name";
  char full[MAX_PATH * 2];
  DWORD length = GetFullPathNameA(resolved.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return resolved;
  return std::string(full, length);
}

// --- Users. Windows has no superuser in the sense of a user id: a run is
// never refused for whom it runs as.

std::optional<std::uint32_t> WindowsDos::EffectiveUserId() {
  return std::nullopt;
}

DosError WindowsDos::FileOwner(std::string_view, UserAccount* owner) {
  *owner = UserAccount{};
  return kInvalidFunction;
}

DosError WindowsDos::WhoMayWrite(std::string_view, FileWriters* writers) {
  *writers = FileWriters{};
  return kInvalidFunction;
}

// --- System.

DosVersion WindowsDos::Version() { return DosVersion{6, 22}; }

std::string WindowsDos::GetEnvironment(std::string_view name) {
  std::string key(name);
  if (key.empty() || key.find('\0') != std::string::npos) return {};
  return EnvironmentValue(key);
}

WindowsDos::LocalNow WindowsDos::Now() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  LocalNow now;
  now.date = DosDate{local.wYear, static_cast<std::uint8_t>(local.wMonth),
                     static_cast<std::uint8_t>(local.wDay)};
  std::int64_t millisOfDay =
      ((std::int64_t{local.wHour} * 60 + local.wMinute) * 60 +
       std::min<WORD>(local.wSecond, 59)) *
          1000 +
      local.wMilliseconds;
  now.nanosOfDay = millisOfDay * kNanosPerMilli;
  return now;
}

DosDate WindowsDos::GetDate() { return Now().date; }

// Windows keeps the date and moves it on at midnight by itself; this program
// never sets the system clock, and the date it asks for is the one Windows
// already has.
bool WindowsDos::SetDate(const DosDate&) { return true; }

DosTime WindowsDos::GetTime() {
  return TimeOfDay(HundredthsOfDay(Now().nanosOfDay));
}

// --- Console.
//
// Lines go out with CR LF, as a DOS program writes them. The console and
// standard error go out through streams_ (ConsoleStreams), which holds both
// back while a region lock is held: a console that stalls (a full pipe
// nobody reads, a paused console window) would then keep the nodes out for
// as long as it stalls.

void WindowsDos::ConsoleWrite(std::string_view text) {
  std::string dosText;
  dosText.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) dosText += '\r';
    dosText += text[i];
  }
  streams_.Console(dosText);
}

void WindowsDos::DiagnosticWrite(Severity severity, std::string_view text) {
  streams_.Diagnostic(severity, text);
}

void WindowsDos::SetProgramName(std::string_view name) {
  streams_.SetProgramName(name);
}

void WindowsDos::EndConsole() { streams_.End(); }

void WindowsDos::WriteTo(unsigned long stream, bool* gone,
                         std::string_view text) {
  if (*gone) return;
  HANDLE out = GetStdHandle(static_cast<DWORD>(stream));
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD put = 0;
    auto piece =
        static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 16));
    if (!WriteFile(out, text.data() + done, piece, &put, nullptr) || put == 0) {
      // The stream is gone (a pipe closed by its reader); the run goes on
      // without it.
      *gone = true;
      return;
    }
    done += put;
  }
}

void WindowsDos::LocksChanged(int delta) {
  locksHeld_ = std::max(0, locksHeld_ + delta);
  streams_.SetHolding(locksHeld_ > 0);
}

// --- Clocks: the services of the waits (ClockServices), over the local
// time and Sleep.

DosTime WindowsDos::WatchTime() { return clocks_.WatchTime(); }

std::uint32_t WindowsDos::BiosTickCount() { return clocks_.BiosTickCount(); }

BiosClockReading WindowsDos::ReadBiosClock() { return clocks_.ReadBiosClock(); }

void WindowsDos::Interrupt(std::uint8_t number, Registers& regs) {
  AnswerHostInterrupt(*this, clocks_, number, regs);
}

std::unique_ptr<Dos> MakeSystemDos() { return std::make_unique<WindowsDos>(); }

// Windows reuses handle values as Linux reuses descriptors: a standard handle
// that names nothing could come to name a data file opened later. Each one
// missing or invalid becomes the null device, and so does the C runtime's
// descriptor of it, which the programs' usage lines go through.
void OpenStandardStreams() {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                           STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    const DWORD stream = streams[fd];
    HANDLE current = GetStdHandle(stream);
    bool missing = current == nullptr || current == INVALID_HANDLE_VALUE;
    if (!missing) {
      SetLastError(NO_ERROR);
      missing = GetFileType(current) == FILE_TYPE_UNKNOWN &&
                GetLastError() != NO_ERROR;
    }
    if (missing) {
      HANDLE null = CreateFileA("NUL", fd == 0 ? GENERIC_READ : GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
      if (null != INVALID_HANDLE_VALUE) SetStdHandle(stream, null);
    }
    if (_get_osfhandle(fd) < 0) {
      const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
      if (opened >= 0 && opened != fd) {
        _dup2(opened, fd);
        _close(opened);
      }
    }
  }
}

}  // namespace veltar::dos
