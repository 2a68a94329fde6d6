// What a run that was stopped at any moment (killed, or a power loss) must
// still leave in a message area, checked on two readings of it: the area as
// it was before the run and as the stop left it.
//
//   - every message that was sound before is still there at its record,
//     reads the same (only its forward links and index chain links may
//     differ), and is still sound;
//   - a message is sound when its text chain is whole and it is reached
//     through both hash indexes, the area chain walked both ways and, when
//     it is addressed to a member, that member's chain walked both ways;
//   - no index, chain or free list names a record that does not hold what it
//     claims; forward and backward walks agree, except that at its end each
//     may hold one message the other does not reach yet;
//   - at most `inFlight` messages that are new are not sound, and the free
//     lists lose at most that many header records and `inFlightBlocks` text
//     blocks; records that were on no list before and still carry the free
//     marker (growth stopped before the list's head named them) are leaked
//     space, not losses;
//   - members and the information block change only in their chain ends and
//     counters; the counters may count the messages in flight or not.
//
// Messages that were not sound before (left by an earlier stop) may stay as
// they are; they count against no limit.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/MessageBaseReader.h"

namespace veltar::testing {

struct PromiseLimits {
  int inFlight = 1;
  int inFlightBlocks = 4;
};

struct AreaSoundness {
  std::vector<std::string> problems;  // broken promises, one text each
  std::set<std::int32_t> sound;       // header records sound now
  std::set<std::int32_t> unsound;     // header records that are not
  int unlistedFreeHdr = 0;            // leaked space, allowed
  int unlistedFreeMsg = 0;
};

// The soundness of one reading on its own: which headers are sound, and
// which links name records that do not hold what they claim.
AreaSoundness ReadSoundness(const MessageBaseReader& area);

// The promise between a reading before a run and one after its stop; empty
// when it holds.
std::vector<std::string> CheckAreaPromise(const MessageBaseReader& before,
                                          const MessageBaseReader& after,
                                          const PromiseLimits& limits);

}  // namespace veltar::testing
