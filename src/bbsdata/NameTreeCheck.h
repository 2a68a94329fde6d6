// The check of a name tree (USER.SL2, SUBBOARD.SL2, the .MBR files): every
// link leads to a record of the file that is neither free nor reached
// before, and the names run in order.
#pragma once

#include <cstdint>
#include <functional>

#include "bbsdata/Damage.h"
#include "bbsdata/NameTree.h"
#include "bbsdata/RecordCheck.h"

namespace veltar::bbsdata {

enum class TreeOrder {
  ByteWise,  // as a member search compares
  Names,     // byte-wise or ignoring ASCII case: the run never searches these
};

// Called for each record of the tree in name order with its bytes.
using TreeCheckVisit = std::function<void(std::int32_t record, ConstBytes)>;

// Walks the tree from its root in name order. Each record reached is marked
// Owned in `uses` (whose Free marks, from the free list, come first); a link
// out of the file, to a free record or to one already reached is reported
// and not followed, as is a name out of order. Names are read as the file's
// search reads them: at most `nameCapacity` characters (an .MBR's member
// name holds 25; the bytes behind it are the member's own fields).
void CheckNameTree(RecordLayer& records, RecordFile& file, RecordUses& uses,
                   TreeOrder order, const TreeCheckVisit& visit,
                   DamageReporter& reporter, std::size_t nameCapacity = 255);

}  // namespace veltar::bbsdata
