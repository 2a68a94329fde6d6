#include "dos/TextFile.h"

#include <limits>

#include "dos/Halt.h"

namespace veltar::dos {

namespace {

constexpr std::uint32_t kChunkSize = 4096;
constexpr int kCtrlZ = 26;

}  // namespace

// --- TextReader

TextReader::~TextReader() {
  // A reader left open by a stop: its close has nothing to tell.
  if (isOpen()) (void)dos_.Close(handle_);
}

DosError TextReader::Open(std::string_view path) {
  if (isOpen()) (void)Close();  // a file only read: its close tells nothing
  filePosition_ = 0;
  buffer_.clear();
  next_ = 0;
  physicalEnd_ = false;
  dropMark_ = false;
  const DosError error = dos_.Open(path, OpenMode::ReadOnly, &handle_);
  reason_ = error != kOk ? dos_.SystemReason() : std::string();
  return error;
}

DosError TextReader::Fill() {
  buffer_.resize(kChunkSize);
  next_ = 0;
  const bool fileStart = filePosition_ == 0;
  std::uint32_t got = 0;
  DosError error =
      dos_.Read(handle_, filePosition_, buffer_.data(), kChunkSize, &got);
  if (error != kOk) {
    reason_ = dos_.SystemReason();
    buffer_.clear();
    return error;
  }
  if (got > kChunkSize) got = kChunkSize;
  // Only an empty read is the end: a short one may just be a slow device.
  if (got == 0) physicalEnd_ = true;
  std::uint32_t room =
      std::numeric_limits<std::uint32_t>::max() - filePosition_;
  if (got >= room) {
    got = room;  // no DOS file is longer
    physicalEnd_ = true;
  }
  buffer_.resize(got);
  filePosition_ += got;
  // The mark only counts in the first chunk, which on a file is never
  // shorter than three bytes when the file is not.
  if (fileStart && dropMark_ && got >= 3 && buffer_[0] == 0xEF &&
      buffer_[1] == 0xBB && buffer_[2] == 0xBF) {
    next_ = 3;
  }
  return kOk;
}

DosError TextReader::Peek(int* c) {
  *c = -1;
  while (next_ >= buffer_.size()) {
    if (physicalEnd_) return kOk;
    DosError error = Fill();
    if (error != kOk) return error;
  }
  *c = buffer_[next_];
  return kOk;
}

DosError TextReader::ReadLine(std::size_t maxLength, std::string* line) {
  bool runsOn = false;
  return ReadLineWithin(maxLength, std::numeric_limits<std::uint64_t>::max(),
                        line, &runsOn);
}

DosError TextReader::ReadLineWithin(std::size_t maxLength, std::uint64_t limit,
                                    std::string* line, bool* runsOn) {
  line->clear();
  *runsOn = false;
  if (!isOpen()) {
    reason_.clear();
    return kFileNotOpenForInput;
  }
  std::uint64_t taken = 0;  // bytes of the line read, kept or skipped
  for (;;) {
    int c = 0;
    DosError error = Peek(&c);
    if (error != kOk) return error;
    // The Ctrl-Z stays unread: the file is at its end from here on.
    if (c < 0 || c == kCtrlZ) return kOk;
    if (c == '\n') {
      ++next_;
      return kOk;
    }
    if (c == '\r') {
      ++next_;
      error = Peek(&c);
      if (error != kOk) return error;
      if (c == '\n') ++next_;
      return kOk;
    }
    if (taken == limit) {
      *runsOn = true;
      return kOk;
    }
    if (line->size() < maxLength) {
      line->push_back(static_cast<char>(c));
      ++next_;
      ++taken;
      continue;
    }
    // The rest of a long line is skipped a chunk at a time, up to its end
    // or the limit.
    std::size_t end = next_;
    const std::uint64_t room = limit - taken;
    const std::size_t stop = buffer_.size() - next_ < room
                                 ? buffer_.size()
                                 : next_ + static_cast<std::size_t>(room);
    while (end < stop && buffer_[end] != '\n' && buffer_[end] != '\r' &&
           buffer_[end] != kCtrlZ) {
      ++end;
    }
    taken += end - next_;
    next_ = end;
  }
}

DosError TextReader::AtEnd(bool* atEnd) {
  *atEnd = true;
  if (!isOpen()) {
    reason_.clear();
    return kFileNotOpenForInput;
  }
  int c = 0;
  DosError error = Peek(&c);
  if (error != kOk) return error;
  *atEnd = c < 0 || c == kCtrlZ;
  return kOk;
}

DosError TextReader::Close() {
  if (!isOpen()) {
    reason_.clear();
    return kFileNotOpen;
  }
  DosError error = dos_.Close(handle_);
  if (error != kOk) reason_ = dos_.SystemReason();
  handle_ = kNoHandle;
  buffer_.clear();
  next_ = 0;
  return error;
}

// --- TextWriter

TextWriter::~TextWriter() {
  // Left open only by a stop, which has said what failed; a writer that
  // finished was closed by Close(), which returns the error.
  if (isOpen()) (void)dos_.Close(handle_);
}

DosError TextWriter::Create(std::string_view path) {
  return Start(path, false);
}

DosError TextWriter::CreateNew(std::string_view path) {
  return Start(path, true);
}

DosError TextWriter::Start(std::string_view path, bool makeNew) {
  // Each writer here creates one file and closes it with Close(), which is
  // looked at; a writer reused while open drops that close as its destructor
  // would.
  if (isOpen()) (void)Close();
  position_ = 0;
  return Noted(makeNew ? dos_.CreateNew(path, &handle_)
                       : dos_.Create(path, &handle_));
}

DosError TextWriter::Commit() {
  if (!isOpen()) return kFileNotOpen;
  return Noted(dos_.Commit(handle_));
}

DosError TextWriter::Noted(DosError error) {
  reason_ = error != kOk ? dos_.SystemReason() : std::string();
  return error;
}

DosError TextWriter::WriteLine(std::string_view text) {
  reason_.clear();
  if (!isOpen()) return kFileNotOpenForOutput;
  std::string data(text);
  data += "\r\n";
  if (data.size() > std::numeric_limits<std::uint32_t>::max() - position_) {
    return kShortWrite;  // beyond what a DOS file can hold
  }
  auto count = static_cast<std::uint32_t>(data.size());
  std::uint32_t stored = 0;
  DosError error = dos_.Write(handle_, position_, data.data(), count, &stored);
  if (error != kOk) return Noted(error);
  position_ += stored;
  // A disk that took fewer bytes says why.
  return stored < count ? Noted(kShortWrite) : kOk;
}

DosError TextWriter::Close() {
  reason_.clear();
  if (!isOpen()) return kFileNotOpen;
  DosError error = dos_.Close(handle_);
  handle_ = kNoHandle;
  return Noted(error);
}

}  // namespace veltar::dos
