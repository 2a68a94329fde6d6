// A run as root writes only where root alone may change things.
//
// A folder another user may write lets that user put a link or a file there
// for root to write through, and a file that belongs to another user is
// that user's to change; so before its first change a run as root looks at
// each file it will write and at the folder it lies in, as sshd looks at
// its own files: each must belong to root and be writable by root alone,
// neither by its group nor by everyone. Only that folder is looked at, not
// the ones above it: a link of another user is never followed anywhere on
// a path (dos/Dos.h), so whoever may rename a folder further up can put
// nothing but files and folders of his own in root's way, which this check
// then finds. A run that is not root writes with no more rights than its
// user's, and is not asked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/Dos.h"

namespace veltar::run {

// The line refusing a run as root that would write `files` (DOS paths), or
// empty: when each file that is there and each one's folder belong to root
// and only root may write them, when this process is not root, or on a
// system that keeps no owners. The line names the first place found that
// another user may change, why, and how to run instead (`command` as the
// sysop starts it, "veltar", in the line "runuser -u USER -- veltar").
std::string RootMayNotWrite(dos::Dos& dos,
                            const std::vector<std::string>& files,
                            std::string_view command);

// The folder a DOS path names its file in, as a path of its own: "." for a
// bare name.
std::string FolderOf(std::string_view path);

}  // namespace veltar::run
