// A view of another Dos's files that takes every write and keeps it to
// itself, for a preview that runs the very run it previews: what the run
// writes (records, the journal, the report, a file made or renamed) is seen
// by its own later reads, and nothing of it reaches the disk. What is not
// written reads through to the files as they are, page by page, so a large
// file costs only the pages written.
//
// Every file is opened on the disk read-only, whatever the view is asked
// for, so the region locks a run takes there are a reader's shared ones: a
// node's exclusive lock and the view's keep each other out as ever, and a
// preview never holds a node up longer than a reader does. An open for
// writing, a create and a rename answer as the disk would (CanWrite), so a
// file the run could not write stops the preview as it stops the run. The
// run lock is never taken: a preview keeps no run out.
//
// Console text passes through, unless muted (Muted): a preview mutes the
// console lines of the deeds it runs and prints its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "dos/ForwardingDos.h"

namespace veltar::dos {

class ScratchDos : public ForwardingDos {
 public:
  explicit ScratchDos(Dos& disk) : ForwardingDos(disk) {}
  ~ScratchDos() override;
  ScratchDos(const ScratchDos&) = delete;
  ScratchDos& operator=(const ScratchDos&) = delete;

  // Open, Create, CreateNew, Rename and Remove return what the disk's Dos
  // would (CanWrite answers for writing) and act on the view alone. Read,
  // Write, FileSize, Close, Duplicate, Commit, the locks and SameFile take
  // the view's own handles only (6 otherwise).
  DosError Open(std::string_view path, OpenMode mode, Handle* handle) override;
  DosError Create(std::string_view path, Handle* handle) override;
  DosError CreateNew(std::string_view path, Handle* handle) override;
  DosError Rename(std::string_view from, std::string_view to) override;
  DosError Remove(std::string_view path) override;
  DosError Read(Handle handle, std::uint32_t position, void* buffer,
                std::uint32_t count, std::uint32_t* transferred) override;
  DosError Write(Handle handle, std::uint32_t position, const void* buffer,
                 std::uint32_t count, std::uint32_t* transferred) override;
  DosError FileSize(Handle handle, std::uint32_t* size) override;
  DosError Read64(Handle handle, std::uint64_t position, void* buffer,
                  std::uint32_t count, std::uint32_t* transferred) override;
  DosError Write64(Handle handle, std::uint64_t position, const void* buffer,
                   std::uint32_t count, std::uint32_t* transferred) override;
  DosError FileSize64(Handle handle, std::uint64_t* size) override;
  DosError Close(Handle handle) override;
  DosError Duplicate(Handle handle, Handle* copy) override;
  // Nothing to put on a disk: 0.
  DosError Commit(Handle handle) override;
  DosError LockRegion(Handle handle, std::uint32_t offset,
                      std::uint32_t length) override;
  DosError UnlockRegion(Handle handle, std::uint32_t offset,
                        std::uint32_t length) override;
  DosError SameFile(Handle handle, std::string_view path, bool* same) override;
  DosError FindFirst(std::string_view path, FoundFile* found) override;
  // The view holds files only; a run makes or removes no folder, and cuts
  // a file back only after a write that failed, which the view never has:
  // each is 5, so none reaches the disk.
  DosError MakeFolder(std::string_view path) override;
  DosError RemoveFolder(std::string_view) override { return kAccessDenied; }
  DosError Truncate(Handle, std::uint32_t) override { return kAccessDenied; }
  DosError CommitFolder(std::string_view path) override;
  // Holds nothing: a preview keeps no run out.
  DosError TakeRunLock(std::string_view path, std::string* said) override;
  void ReleaseRunLock() override {}

  void ConsoleWrite(std::string_view text) override;

  // While one lives, console text goes nowhere.
  class Muted {
   public:
    explicit Muted(ScratchDos* view) : view_(view) {
      if (view_ != nullptr) ++view_->muted_;
    }
    ~Muted() {
      if (view_ != nullptr) --view_->muted_;
    }
    Muted(const Muted&) = delete;
    Muted& operator=(const Muted&) = delete;

   private:
    ScratchDos* view_;
  };

 private:
  static constexpr std::uint32_t kPage = 4096;
  // One file as the view holds it.
  struct File {
    // The disk's path its bytes not written come from; empty for a file
    // made in the view.
    std::string source;
    // The end of what was written; the size is the larger of it and the
    // disk's.
    std::uint64_t writtenEnd = 0;
    std::map<std::uint64_t, std::string> pages;  // written, by page number
  };
  struct OpenFile {
    std::shared_ptr<File> file;
    Handle disk = kNoHandle;  // the disk's read-only handle, if any
  };

  // The name a path has in the view: where it leads on the disk.
  std::string Key(std::string_view path);
  // The file the view has under `path`: *file null when it has none; false
  // when the view took the name away (removed, renamed).
  bool Lookup(std::string_view path, std::shared_ptr<File>* file);
  // Whether the disk has a file under the name.
  bool OnDisk(std::string_view path);
  // The file as the view has it, or as the disk has it: 2 when neither.
  DosError Existing(std::string_view path, std::shared_ptr<File>* file);
  // A handle of the view on `file`, with the disk's read-only handle
  // `disk` (opened here when not given).
  DosError NewHandle(std::shared_ptr<File> file, Handle* handle,
                     Handle disk = kNoHandle);
  OpenFile* Find(Handle handle);
  DosError SizeOf(const OpenFile& open, std::uint64_t* size);
  // Reads the bytes of [position, position + count) as not written: from
  // the disk, zeros past its end.
  DosError ReadUnwritten(const OpenFile& open, std::uint64_t position,
                         char* buffer, std::uint32_t count);

  // By Key; a null file: the name was taken away in the view.
  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<Handle, OpenFile> opens_;
  // Apart from any handle the disk's Dos gives out.
  Handle nextHandle_ = 1 << 24;
  int muted_ = 0;
};

}  // namespace veltar::dos
