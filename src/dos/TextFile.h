// DOS text files over the Dos interface: lines end at CR LF, a lone CR or a
// lone LF; a Ctrl-Z (26) ends the file. Lines written end in CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/Dos.h"

namespace veltar::dos {

class TextReader {
 public:
  explicit TextReader(Dos& dos) : dos_(dos) {}
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens the file read-only. Returns 0 or the DOS error of the open.
  [[nodiscard]] DosError Open(std::string_view path);
  // Called after Open, before the first read: a UTF-8 byte-order mark
  // (EF BB BF) at the very start of the file is skipped, as if absent.
  void DropByteOrderMark() { dropMark_ = true; }
  // Reads one line of up to maxLength characters into *line; the rest of a
  // longer line is skipped. At the end of the file *line is empty. Returns
  // 0 or the DOS error of a failed read (kFileNotOpenForInput when not open).
  [[nodiscard]] DosError ReadLine(std::size_t maxLength, std::string* line);
  // ReadLine that reads no more than `limit` bytes of the line, line end
  // not counted: when the line goes on past them, *runsOn is set and the
  // reader stands inside it, the rest unread. A line of a text file is not
  // read to its end however long it runs.
  [[nodiscard]] DosError ReadLineWithin(std::size_t maxLength,
                                        std::uint64_t limit, std::string* line,
                                        bool* runsOn);
  // Whether the file is at its end: the physical end or a Ctrl-Z
  // (kFileNotOpenForInput when not open).
  [[nodiscard]] DosError AtEnd(bool* atEnd);
  // 0, the DOS error of the close, or kFileNotOpen when not open.
  [[nodiscard]] DosError Close();
  bool isOpen() const { return handle_ != kNoHandle; }
  // The system's reason for the last error returned (Dos::SystemReason as
  // the call failed); empty for one of the reader's own.
  const std::string& reason() const { return reason_; }

 private:
  DosError Fill();        // reads the next chunk; sets physicalEnd_ at the end
  DosError Peek(int* c);  // next byte or -1 at the end

  Dos& dos_;
  Handle handle_ = kNoHandle;
  std::uint32_t filePosition_ = 0;
  std::vector<unsigned char> buffer_;
  std::size_t next_ = 0;
  bool physicalEnd_ = false;
  bool dropMark_ = false;
  std::string reason_;
};

class TextWriter {
 public:
  explicit TextWriter(Dos& dos) : dos_(dos) {}
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Creates the file anew. Returns 0 or the DOS error of the create.
  [[nodiscard]] DosError Create(std::string_view path);
  // Creates a new file where nothing has the name (Dos::CreateNew).
  [[nodiscard]] DosError CreateNew(std::string_view path);
  // Writes the text and CR LF. Returns 0, the DOS error, or kShortWrite when
  // fewer bytes were stored than asked (disk full); kFileNotOpenForOutput when
  // not open.
  [[nodiscard]] DosError WriteLine(std::string_view text);
  // Puts what was written on the disk: 0, the DOS error of the commit, or
  // kFileNotOpen when not open.
  [[nodiscard]] DosError Commit();
  // 0, the DOS error of the close, or kFileNotOpen when not open.
  [[nodiscard]] DosError Close();
  bool isOpen() const { return handle_ != kNoHandle; }
  // The system's reason for the last error returned (Dos::SystemReason as
  // the call failed or stored fewer bytes); empty for one of the writer's
  // own.
  const std::string& reason() const { return reason_; }

 private:
  DosError Start(std::string_view path, bool makeNew);
  // Keeps the system's reason of a call's error and gives the error back.
  DosError Noted(DosError error);

  Dos& dos_;
  Handle handle_ = kNoHandle;
  std::uint32_t position_ = 0;
  std::string reason_;
};

}  // namespace veltar::dos
