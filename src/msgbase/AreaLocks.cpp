/*
 * Locks an area's .HDR, .MSG and, when asked, .MBR in that fixed order, all or none, keeping the
 * file that refused.
 */
#include "msgbase/AreaLocks.h"

#include "dos/Assert.h"

namespace veltar::msgbase {

AreaLocks::AreaLocks(bbsdata::RecordLayer& records,
                     bbsdata::RecordFile& hdrFile, bbsdata::RecordFile& msgFile,
                     bbsdata::RecordFile& mbrFile, bool withMembers) {
  VELTAR_ASSERT(hdrFile.isOpen() && msgFile.isOpen());
  auto take = [&](std::optional<bbsdata::HeaderLock>& lock,
                  bbsdata::RecordFile& file) {
    lock.emplace(records, file);
    if (*lock) return true;
    refused_ = &file;
    return false;
  };
  // The first refusal ends the chain, so refused_ names that file; an .MBR not open is passed
  // over, not refused.
  const bool all = take(hdr_, hdrFile) && take(msg_, msgFile) &&
                   (!withMembers || !mbrFile.isOpen() || take(mbr_, mbrFile));
  if (all) return;
  // Those had go back at once, in reverse.
  mbr_.reset();
  msg_.reset();
  hdr_.reset();
}

}  // namespace veltar::msgbase
