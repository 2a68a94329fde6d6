// What an operation that can fail gives back: ok, or the one failure with
// what a line needs to say it. Every layer above the Dos returns one where
// it used to pass a reason out; a Stop (dos/Halt.h) stays the one thing
// thrown, for a run that cannot go on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dos/Errors.h"

namespace veltar::dos {

class Dos;

// Ok (a null pointer, nothing to copy), or a failure: the file that failed,
// its name as it was written (a DOS path as the host files hold it; empty
// where no one file failed); the DOS error of the call that failed (0 where
// the failure is the caller's finding, not a call's); the system's reason
// for it (Dos::SystemReason, taken right after the call; may be empty); the
// caller's own words ("damaged header: record size 0", "its lock was
// refused"); and whether it is a lock another program held past every retry
// (or a second stop request ended the wait), which bars the file for the
// rest of the night.
class [[nodiscard]] Status {
 public:
  Status() noexcept = default;
  Status(const Status& other);
  Status& operator=(const Status& other);
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;
  ~Status() = default;

  // A call on `file` that failed with `code` (not kOk), and the system's
  // reason for it.
  static Status Failed(std::string file, DosError code,
                       std::string systemReason = {});
  // A failure in the caller's words alone: a damaged header, a refusal.
  static Status Problem(std::string file, std::string words);
  // A lock of `file` refused for good.
  static Status LockRefused(std::string file, std::string words);
  // The same failure with `words` said before what it said: "does not fit
  // the host's layout" before "record size 0". Ok stays ok.
  Status Prefixed(std::string_view words) const;

  bool ok() const noexcept { return rep_ == nullptr; }
  // True when ok, as the host's boolean results read ("true when the file
  // is open").
  explicit operator bool() const noexcept { return ok(); }

  // Of a failure; empty, 0 or false when ok.
  const std::string& file() const;
  DosError code() const;
  const std::string& systemReason() const;
  const std::string& words() const;
  bool lockRefused() const;

  // The failure in words, as a line gives it after the file's name: the
  // caller's words, then the DOS error with the system's reason
  // (FailureText), joined by ": ": "cannot be read: file not found",
  // "access denied: read-only file system", "its lock was refused". ""
  // when ok.
  std::string Reason() const;
  // The line naming the failure: the file's name shown as a host text
  // (text::ShowHostText), ": " and Reason(); a failure of no file is its
  // Reason() alone.
  std::string Line() const;
  // The same followed by where the name leads on this system
  // (Dos::DescribePath), in brackets: "MAIL.HDR: access denied
  // (/srv/bbs/MAIL.HDR)".
  std::string Line(Dos& dos) const;

 private:
  struct Rep {
    std::string file;
    DosError code = kOk;
    std::string systemReason;
    std::string words;
    bool lockRefused = false;
  };
  explicit Status(Rep rep);

  std::unique_ptr<const Rep> rep_;
};

}  // namespace veltar::dos
