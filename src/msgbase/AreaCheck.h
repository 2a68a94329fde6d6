// The check of a message area's structure: its free lists, the message
// headers, both hash indexes, the area chain, the text chains in .MSG, the
// member tree and each member's chain of messages. It reads and never
// writes; each fault goes to the reporter with its file and record.
#pragma once

#include <functional>

#include "bbsdata/Damage.h"
#include "bbsdata/RecordFile.h"

namespace veltar::msgbase {

// The area's .HDR, .MSG and .MBR, open and locked by the caller (in the
// order a posting node locks them, so no post is seen half made).
//
// `pause`, when given, is called between the steps and every few thousand
// records within the long ones; it may give the locks up and take them
// again (a check that has held them long enough). It returns false when the
// area may have changed meanwhile: the check ends there and CheckArea
// returns false, what it reported so far to be dropped. True when the check
// ran to its end.
bool CheckArea(bbsdata::RecordLayer& records, bbsdata::RecordFile& hdrFile,
               bbsdata::RecordFile& msgFile, bbsdata::RecordFile& mbrFile,
               bbsdata::DamageReporter& reporter,
               const std::function<bool()>& pause = {});

}  // namespace veltar::msgbase
