// The one interface to the operating system. Everything above src/dos/ reaches
// files, locks, clocks, the environment, the console and the multitasker only
// through a Dos handed to it; nothing above this layer includes a system
// header.
//
// Implementations: LinuxDos and WindowsDos (the real ones, one per build;
// dos/SystemDos.h makes the one built) and, outside the product, SimDos in
// helpers/simdos (an in-memory DOS with scriptable answers and injected
// faults, for the tests and fuzz targets). ForwardingDos (dos/ForwardingDos.h)
// is the base of a wrapper that changes a few calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos/Errors.h"

namespace veltar::dos {

using Handle = int;
inline constexpr Handle kNoHandle = -1;

enum class OpenMode : std::uint8_t {
  ReadOnly = 0x00,           // text files
  ReadWriteDenyNone = 0x42,  // every record and data file
};

struct DosVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;  // 3.30 is major 3, minor 30
};

struct DosDate {
  std::uint16_t year = 0;  // in full: 1991, 2026
  std::uint8_t month = 0;  // 1..12
  std::uint8_t day = 0;    // 1..31
};

struct DosTime {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t hundredths = 0;
};

// int 1Ah AH=00h: ticks since midnight (CX:DX) and the midnight flag (AL).
struct BiosClockReading {
  std::uint32_t ticks = 0;
  bool midnightPassed = false;
};

// Registers of the multitasker interrupts; only AX, BX, CX and DX are used.
struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint8_t al() const { return static_cast<std::uint8_t>(ax & 0xFF); }
  std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
};

// How much a diagnostic matters to the sysop who reads the log; in the
// systemd journal the priorities 6 (info), 4 (warning) and 3 (error).
enum class Severity { Info, Warning, Error };

struct FoundFile {
  std::string name;  // the name as the directory holds it
  std::uint32_t size = 0;
};

// A user of the system, as the owner of a file.
struct UserAccount {
  std::uint32_t id = 0;
  std::string name;  // empty when the system knows no name for the id
};

// The user id of the superuser (root).
inline constexpr std::uint32_t kSuperuserId = 0;

// Who besides the superuser may change a file or folder: its owner, and
// its group or everyone where they may write it.
struct FileWriters {
  std::string path;  // where the path led, as this system names it
  UserAccount owner;
  std::string group;  // the group's name (its id where it has none)
  bool groupMayWrite = false;
  bool othersMayWrite = false;
};

class Dos {
 public:
  virtual ~Dos() = default;

  // --- Files. Paths are DOS paths as host files hold them (backslashes,
  // drive letters); an implementation resolves them to its own files.
  //
  // Symbolic links: a link on the way to a file, in place of a folder or of
  // the file itself, is followed only when it belongs to the user running
  // the program or to the superuser (another user may have planted it to
  // lead anywhere). Any other is refused with 5 and a diagnostic naming the
  // path, the link, its owner and why: by Open, Create, CreateNew, Rename,
  // Remove, CanWrite, MakeFolder, CommitFolder, and by WhoMayWrite without
  // the diagnostic. A system without such links or owners says in its own
  // header what it does instead.

  // Opens an existing file. Returns 0 and a handle, or an error
  // (2 file not found, 3 path not found, 4 too many open files, 5 access
  // denied); *handle is kNoHandle then.
  [[nodiscard]] virtual DosError Open(std::string_view path, OpenMode mode,
                                      Handle* handle) = 0;
  // Creates a file anew, empty, for reading and writing, replacing any file
  // of that name. Same errors as Open.
  [[nodiscard]] virtual DosError Create(std::string_view path,
                                        Handle* handle) = 0;
  // Creates a new, empty file for reading and writing where nothing has
  // that name: 80 when a file, a folder or a link (one that leads nowhere
  // too) has it, which stays as it was; else the errors of Create. A link
  // in place of the name is never followed.
  [[nodiscard]] virtual DosError CreateNew(std::string_view path,
                                           Handle* handle) = 0;
  // Gives the file `from` the name `to` in the same folder, in one step:
  // whatever has the name `to` (a file, or a link, which is not followed)
  // is replaced. Once it returns 0 the new name is on the disk. Returns 0;
  // 2 when `from` is missing; 3; 5 when `to` is a folder or may not be
  // replaced.
  [[nodiscard]] virtual DosError Rename(std::string_view from,
                                        std::string_view to) = 0;
  // Removes the name of a file (a link's own name, never what it leads
  // to). Returns 0; 2 when nothing has it; 3; 5 for a folder or a name
  // that may not be removed.
  [[nodiscard]] virtual DosError Remove(std::string_view path) = 0;
  // Reads up to count bytes at a byte position. Returns 0 with *transferred
  // set (fewer than count only at the end of the file), or an error (5 or 33
  // while another program locks the range, 6 bad handle); *transferred is 0
  // on error.
  [[nodiscard]] virtual DosError Read(Handle handle, std::uint32_t position,
                                      void* buffer, std::uint32_t count,
                                      std::uint32_t* transferred) = 0;
  // Writes count bytes at a byte position, extending the file as needed.
  // Returns 0 with *transferred set (fewer than count when the disk is
  // full), or an error (5 or 33 while locked, 6 bad handle).
  [[nodiscard]] virtual DosError Write(Handle handle, std::uint32_t position,
                                       const void* buffer, std::uint32_t count,
                                       std::uint32_t* transferred) = 0;
  // The file's size as seen through this handle.
  [[nodiscard]] virtual DosError FileSize(Handle handle,
                                          std::uint32_t* size) = 0;
  // Cuts the file to `size` bytes, or extends it with zeros, as a DOS
  // write of no bytes at that position does (a repair cuts back a record
  // the disk filled only in part). Returns 0, or an error (5 read-only or
  // locked, 6 bad handle, 29 write fault).
  [[nodiscard]] virtual DosError SetFileSize(Handle handle,
                                             std::uint32_t size) = 0;
  [[nodiscard]] virtual DosError Close(Handle handle) = 0;
  [[nodiscard]] virtual DosError Duplicate(Handle handle, Handle* copy) = 0;
  // Flushes the file's buffers to the disk: once it returns, every byte
  // written to the file before it survives a power loss.
  [[nodiscard]] virtual DosError Commit(Handle handle) = 0;
  // Region lock and unlock; never wait. The lock is exclusive on a handle
  // opened for writing and shared on one opened ReadOnly: shared locks of
  // several opens may overlap, and either kind refuses the other (33), so a
  // reader's shared lock keeps a node's exclusive one out as a write lock
  // would. Errors: 1 (no file sharing), 6 (bad handle), 33 (held by another
  // program), 36 (sharing buffer full).
  [[nodiscard]] virtual DosError LockRegion(Handle handle, std::uint32_t offset,
                                            std::uint32_t length) = 0;
  [[nodiscard]] virtual DosError UnlockRegion(Handle handle,
                                              std::uint32_t offset,
                                              std::uint32_t length) = 0;
  // Whether `path` still names the file open as `handle`. A restore or an
  // rsync puts a new file in a file's place (a copy renamed over it): a
  // handle opened before reaches only the old one, which nobody reads
  // again. Returns 0 with *same (false too when the path names no file
  // now), or the error that kept the question from an answer (6 bad
  // handle, ...), *same then false.
  [[nodiscard]] virtual DosError SameFile(Handle handle, std::string_view path,
                                          bool* same) = 0;
  // Directory search for one file name (no wildcards), admitting ordinary,
  // read-only and archive files only (not directories, hidden or system
  // files). Returns 0 with the entry, or 2, 3 or 18 when nothing matched.
  [[nodiscard]] virtual DosError FindFirst(std::string_view path,
                                           FoundFile* found) = 0;

  // Whether this process could write the file now, asked without opening
  // it: 0 when an existing file would open for writing or a missing one
  // could be created in its folder, else the error the open or create
  // would give (2, 3, 5). Changes nothing: a preview asks this.
  [[nodiscard]] virtual DosError CanWrite(std::string_view path) = 0;

  // Makes `folder` (a path of this system as the sysop typed it, never a
  // DOS path of the host's files) the current folder, as -C does. Returns 0,
  // or 3 when it is no folder, 5 when it may not be entered.
  virtual DosError ChangeFolder(std::string_view folder) = 0;

  // Makes the folder `path` (resolved as Create resolves a file's name) in a
  // folder that is there already. Returns 0; 80 when a file, folder or link
  // of that name is there (nothing made, a link not followed); 3 when the
  // folder it goes in is missing; 5 when it may not be made. Only a
  // repair's backup makes one.
  [[nodiscard]] virtual DosError MakeFolder(std::string_view path) = 0;
  // Puts the folder's entries (the names of the files created in it) and
  // its own entry in the folder above on the disk; each file's data is its
  // own Commit. A backup needs both to survive a power loss. Returns 0, or
  // 3 when it is no folder.
  [[nodiscard]] virtual DosError CommitFolder(std::string_view path) = 0;

  // The system's own reason for the most recent call of this section that
  // failed (a Write that stored fewer bytes than asked included), in words
  // as a sysop's error line gives them beside the DOS number: "disk full",
  // "quota exceeded", "read-only file system", "I/O error", "no locks
  // available". Empty where the system said nothing beyond that number.
  // Ask right after the call: a call that succeeds leaves it, the next
  // failure replaces it.
  virtual std::string SystemReason() = 0;

  // --- Users. A run by the superuser on files of another user would leave
  // the files it creates owned by the superuser, out of that user's reach.

  // The effective user id of this process; nullopt on a system without
  // user ids (DOS, Windows).
  virtual std::optional<std::uint32_t> EffectiveUserId() = 0;
  // The owner of an existing file or folder. Returns 0 with *owner set, 2 or
  // 3 when the path leads nowhere, or 1 on a system that keeps no owners.
  [[nodiscard]] virtual DosError FileOwner(std::string_view path,
                                           UserAccount* owner) = 0;
  // Who may write the file or folder the path leads to (links followed as
  // Open follows them, and refused as it refuses them, with 5 but without
  // a diagnostic). Returns 0 with *writers set, 2 or 3 when the path leads
  // nowhere, or 1 on a system that keeps no owners.
  [[nodiscard]] virtual DosError WhoMayWrite(std::string_view path,
                                             FileWriters* writers) = 0;

  // --- System.
  virtual DosVersion Version() = 0;
  // The value of an environment variable, empty when unset.
  virtual std::string GetEnvironment(std::string_view name) = 0;
  virtual DosDate GetDate() = 0;
  // Sets the DOS date; returns false when it is refused.
  virtual bool SetDate(const DosDate& date) = 0;
  // The time of day as it is now, at once.
  virtual DosTime GetTime() = 0;
  // The time of day for a wait that watches it change: never the same
  // hundredths as this service's previous reading. It sleeps until they
  // change; a clock that stands still is moved on by one hundredth of its
  // own, so a wait still ends. Only the waits of Multitasker call it.
  virtual DosTime WatchTime() = 0;
  // Writes text to standard output as it stands (a line carries its own
  // "\n"); text that ends no line reaches a redirected log in order.
  // It never waits on a stalled console while this process holds a region
  // lock: text written then is kept, in order, and goes out once the last
  // lock is released (or the file holding it is closed).
  virtual void ConsoleWrite(std::string_view text) = 0;
  // Writes one diagnostic line of the program's own to standard error: text
  // without prefix or line end, which this adds ("veltar: ", and "<6>",
  // "<4>" or "<3>" before it when standard error is the systemd journal). Like
  // console text it is kept while a region lock is held, and while the
  // console's last text ends no line it waits for that line to end, so in a
  // log of both streams it never lands inside a console line. Use
  // Diagnostic() below.
  virtual void DiagnosticWrite(Severity severity, std::string_view text) = 0;
  // The program's name that begins each diagnostic; "veltar" until set.
  virtual void SetProgramName(std::string_view name) = 0;
  // The end of the program's output: whatever was kept goes out, a console
  // line left open gets its line end, then the diagnostics that waited.
  virtual void EndConsole() = 0;
  // Where a DOS path leads on this system, for a sysop's error line: the
  // host path it resolves to, or why it leads nowhere (for an unmapped
  // drive: "drive C: is not mapped (set VELTAR_DRIVE_C)").
  virtual std::string DescribePath(std::string_view path) = 0;

  // --- BIOS clock and multitasker services.
  virtual BiosClockReading ReadBiosClock() = 0;  // int 1Ah AH=00h
  virtual std::uint32_t BiosTickCount() = 0;     // dword at 0040:006Ch
  // A software interrupt of the multitasker interface: int 15h AX=1000h,
  // int 21h AX=2B01h / AH=E4h / AH=EAh / AX=EE01h / AH=30h, int 28h,
  // int 2Fh AX=1600h / 1680h / 4680h. Registers go in and come back.
  virtual void Interrupt(std::uint8_t number, Registers& regs) = 0;

  // --- One run at a time. The run lock of a BBS is taken for `path`, an
  // existing data file of its data folder (USER.SL2), in a way no node ever
  // meets and a file put in that file's place does not lose (each Dos says
  // how). It stays until ReleaseRunLock or the end of the process, however
  // the process ends: no lock is left behind to clean up. Returns 0; 33
  // when another process holds it, *said then naming that process
  // ("process 4711", or "another veltar run" where it cannot be told); the
  // open's error when the file does not open, *said empty (the file's own
  // open names it); any other error when the lock cannot be had at all (1
  // a file system that keeps no locks, 36 one out of room for them, ...),
  // *said then naming what was to be locked and the system's reason
  // ("/srv/bbs/DATA/: no locks available"), and nothing is held.
  [[nodiscard]] virtual DosError TakeRunLock(std::string_view path,
                                             std::string* said) = 0;
  // Gives the run lock back; nothing when none is held.
  virtual void ReleaseRunLock() = 0;

  // --- Stop requests: SIGTERM, SIGINT and SIGHUP on Linux; Ctrl-C,
  // Ctrl-Break and the console's close on Windows. From CatchStopRequests on
  // they no longer end the process; they are counted, and the run looks at
  // the count where it can stop.
  virtual void CatchStopRequests() = 0;
  // Stop requests counted so far.
  virtual int StopRequests() = 0;
  // The first request's name ("SIGTERM"); empty while none came.
  virtual std::string StopRequestName() = 0;
};

// A second stop request means "now": waits end at once instead of running
// their course.
inline constexpr int kUrgentStopRequests = 2;

inline bool StopIsUrgent(Dos& dos) {
  return dos.StopRequests() >= kUrgentStopRequests;
}

// Writes text followed by a line end.
inline void ConsoleLine(Dos& dos, std::string_view text) {
  std::string line(text);
  line += '\n';
  dos.ConsoleWrite(line);
}

// One diagnostic line of this program's own (a damaged file, a file that
// would not open, a notice not posted): text without a line end, on
// standard error, never inside the console's text.
inline void Diagnostic(Dos& dos, Severity severity, std::string_view text) {
  dos.DiagnosticWrite(severity, text);
}

}  // namespace veltar::dos
