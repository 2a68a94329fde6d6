// The header locks of an area's three files, held together for a scope.
// They are taken in the order a post takes them, .HDR, .MSG, then .MBR, and
// given back in reverse: every program that locks more than one file of an
// area takes them in this one order, so no two can wait on each other. All
// or none: a lock refused (the record layer has printed its LOCK line) gives
// back those already had at once and tries no more. A reader's record layer
// takes them as shared locks, which keep a node's writer out as well as an
// exclusive one would; a single-node BBS takes none, and has them at once.
#pragma once

#include <optional>

#include "bbsdata/RecordFile.h"
#include "msgbase/MessageBase.h"

namespace veltar::msgbase {

class [[nodiscard]] AreaLocks {
 public:
  // .HDR's and .MSG's locks, and .MBR's with them when `withMembers` and its
  // file is open. Call with .HDR and .MSG open. May stop the run (a lock
  // refused for good never does; an unlock that fails may).
  AreaLocks(bbsdata::RecordLayer& records, bbsdata::RecordFile& hdrFile,
            bbsdata::RecordFile& msgFile, bbsdata::RecordFile& mbrFile,
            bool withMembers = true);
  explicit AreaLocks(MessageBase& base, bool withMembers = true)
      : AreaLocks(base.records(), base.hdrFile(), base.msgFile(),
                  base.mbrFile(), withMembers) {}
  AreaLocks(const AreaLocks&) = delete;
  AreaLocks& operator=(const AreaLocks&) = delete;

  // Whether every lock asked for is held.
  explicit operator bool() const { return refused_ == nullptr; }
  // The file whose lock was refused; nullptr while they are held.
  const bbsdata::RecordFile* refused() const { return refused_; }

 private:
  // In the order they are taken, so that they are given back in reverse.
  std::optional<bbsdata::HeaderLock> hdr_;
  std::optional<bbsdata::HeaderLock> msg_;
  std::optional<bbsdata::HeaderLock> mbr_;
  const bbsdata::RecordFile* refused_ = nullptr;
};

}  // namespace veltar::msgbase
