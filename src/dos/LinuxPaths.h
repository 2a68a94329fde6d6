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

}  // namespace veltar::dos
