// The check of a message area's structure: its free lists, the message
// headers, both hash indexes, the area chain, the text chains in .MSG, the
// member tree and each member's chain of messages, judged from the area's
// map (msgbase/AreaMap.h). It reads and never writes; each fault goes to
// the reporter with its file and record.
#pragma once

#include <functional>

#include "bbsdata/Damage.h"
#include "bbsdata/RecordFile.h"

namespace veltar::msgbase {

class AreaMap;

// The area's .HDR, .MSG and .MBR, open and locked by the caller (AreaLocks,
// so no post is seen half made).
//
// `pause`, when given, is called between the files and after each piece the
// map reads; it may give the locks up and take them again (a check that has
// held them long enough). It returns false when the area may have changed
// meanwhile: the check ends there, reporting nothing, and CheckArea returns
// false. True when the check ran to its end.
bool CheckArea(bbsdata::RecordLayer& records, bbsdata::RecordFile& hdrFile,
               bbsdata::RecordFile& msgFile, bbsdata::RecordFile& mbrFile,
               bbsdata::DamageReporter& reporter,
               const std::function<bool()>& pause = {});
// The same judged from a map the caller made of the area (MapArea), its
// .HDR still open and locked (a finding that quotes a recipient reads the
// header).
void CheckAreaMap(bbsdata::RecordLayer& records, bbsdata::RecordFile& hdrFile,
                  const AreaMap& map, bbsdata::DamageReporter& reporter);

}  // namespace veltar::msgbase
