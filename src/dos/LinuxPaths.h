// DOS paths on Linux, for LinuxDos.
//
// Backslashes are separators. A drive letter X: maps to the folder named by
// VELTAR_DRIVE_X (an unmapped drive fails like a missing path, error 3),
// and ".." stops at that folder as at a drive's root. A path part that does
// not exist as written matches a directory entry case-insensitively, unless
// several entries do and none as written (refused with error 5, naming
// them). Plain Linux paths work as they are.
//
// Resolution is two steps: MapDrive finds the folder a path starts from,
// WalkPathParts follows the parts after it, folder by folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/Dos.h"

namespace veltar::dos {

// Where the walk over a path's parts starts.
struct PathStart {
  std::string folder;     // a drive's folder, "/", or empty for the current one
  bool onDrive = false;   // ".." stops at `folder`
  std::string_view rest;  // the path after its drive letter
};

// The drive of a path with forward slashes: a mapped drive's folder, the
// root for an absolute path, else the current folder. Returns false, and
// *drive the letter in capitals, when the path names a drive that is not
// mapped.
bool MapDrive(std::string_view path, PathStart* start, char* drive = nullptr);

// The parts between separators, empty ones dropped.
std::vector<std::string_view> SplitPathParts(std::string_view rest);

// Follows the parts from start.folder: every part but the last must lead to
// a folder, the last preferably to a regular file (else it stays as written,
// for a create). Returns 0 with *resolved set; 3 when a folder is missing
// (*missing naming it as far as the walk came); 5 when a part matches
// several entries that differ in case only and none as written (*why then
// says so, naming them).
DosError WalkPathParts(const PathStart& start,
                       const std::vector<std::string_view>& parts,
                       std::string* resolved, std::string* why,
                       std::string* missing);

// Both steps, for LinuxDos::ResolvePath (whose contract this is).
DosError ResolveLinuxPath(std::string_view path, std::string* resolved,
                          std::string* why, std::string* missing);

// For LinuxDos::DescribePath: the absolute path a DOS path leads to, or
// why it leads nowhere.
std::string DescribeLinuxPath(std::string_view path);

// --- Walking a resolved path without following a planted link.
//
// A resolved path is walked part by part from "/" or the current folder
// (however that was reached), each folder held open (O_PATH) while the
// next part is looked up in it, so that nothing renamed meanwhile can
// redirect the walk. A part that is a symbolic link is opened itself
// (O_PATH | O_NOFOLLOW), and its owner and target are read through that
// descriptor: it is followed only when it belongs to the user running the
// program or to root, the rule of the kernel's protected_symlinks applied
// in every folder whatever its mode, and to every part of the path, since
// a link in place of a folder redirects as well as one in place of the
// file. Between the look and the open there is no window: the link looked
// at is the one whose target is read, and what the walk opens at its end
// is opened with O_NOFOLLOW, so a link put there since is refused by the
// kernel (ELOOP) and looked at in turn.

// A link the rule refused.
struct RefusedLink {
  std::string link;    // its path as walked, absolute
  std::string target;  // what it holds
  std::uint32_t owner = 0;
};

// The end of a walk: a folder held open and the name of the last part in
// it (which need not exist), with the folder's path as walked.
class WalkedPath {
 public:
  WalkedPath() = default;
  ~WalkedPath();
  WalkedPath(const WalkedPath&) = delete;
  WalkedPath& operator=(const WalkedPath&) = delete;

  int folder() const { return folder_; }  // an O_PATH descriptor
  const std::string& name() const { return name_; }
  const std::string& folderPath() const { return folderPath_; }
  // The last part's path, absolute, as walked.
  std::string Path() const;

 private:
  friend int WalkPath(const std::string&, std::uint32_t, bool, WalkedPath*,
                      RefusedLink*);
  int folder_ = -1;
  std::string name_;
  std::string folderPath_;
};

// What WalkPath returns for a link the rule refused (no errno is negative).
inline constexpr int kLinkRefused = -1;

// Walks `path` (resolved, as ResolveLinuxPath gives it) as the user `user`
// to the folder holding its last part. With `followLast` a last part that
// is a link is followed by the same rule, to its target's last part, and
// so on; without, it is left as it is (for a name to be made, replaced or
// removed). Returns 0 with *walked set; an errno (ENOENT for nothing at
// all, ENOTDIR for a missing folder on the way or one that is not a
// folder, ELOOP past 40 links, EACCES); or kLinkRefused with *refused set.
int WalkPath(const std::string& path, std::uint32_t user, bool followLast,
             WalkedPath* walked, RefusedLink* refused);

}  // namespace veltar::dos
