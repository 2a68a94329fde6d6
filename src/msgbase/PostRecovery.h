// A post cut short (a kill, a power loss) mended by the next run: the post
// records in advance what it will take (the plan, kept by the caller where
// it survives a crash), and the next run, under the area's locks, either
// completes it (every record and link it needs is on the disk, only the
// information block is behind) or takes it back (index slots, chain links,
// member record and information block undone where they reached the disk,
// its records returned to the free lists). Records that a growth cut short
// left off the free list go back on it too, and a partial record it left at
// a file's end is cut back. Nothing that held data before the post
// changes; anything that another node may own is left as it is. Whose a
// record is, the heal decides from the area's map (msgbase/AreaMap.h) read
// before its first change: a record is this post's when the plan names it
// and no other header's text or link leads to it. An area the plan does not
// fit (a record it names holds a message numbered before the post: a backup
// put back, a journal of another BBS) is left as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/MessageBase.h"

namespace veltar::msgbase {

// Everything a post will take, settled under the area's locks before its
// first write.
struct PostPlan {
  // The number it will give the message (the highest number + 1; a damaged
  // index may move it further up) and what the message is.
  std::int32_t number = 0;
  std::string to;
  std::string from;
  std::string subject;
  // The .HDR record of the header and the .MSG records of the text blocks,
  // in the order the post takes them.
  std::int32_t headerRecord = 0;
  std::vector<std::int32_t> textRecords;
  // Each file's free-list head and record count before the post, and its
  // size in bytes (0: not known, a plan of an earlier version).
  std::int32_t hdrFreeHead = 0;
  std::int32_t hdrRecords = 0;
  std::int32_t msgFreeHead = 0;
  std::int32_t msgRecords = 0;
  std::uint32_t hdrBytes = 0;
  std::uint32_t msgBytes = 0;
  // The information block's values before the post.
  std::int32_t messageCount = 0;
  std::int32_t highestNumber = 0;
  std::int32_t firstNumber = 0;
  std::int32_t lastNumber = 0;

  bool operator==(const PostPlan&) const = default;
};

// Told the plan once the post holds its locks, before it writes anything;
// a post whose observer throws writes nothing.
class PostObserver {
 public:
  virtual ~PostObserver() = default;
  virtual void BeforeFirstWrite(const PostPlan& plan) = 0;
};

enum class HealOutcome : std::uint8_t {
  NothingToDo,  // the post was whole, or none of it reached the disk
  Completed,    // only the information block was behind; it is written now
  TakenBack,    // undone; its records are free again
  NotMended,    // the area does not fit the plan: nothing was changed
};

struct HealResult {
  HealOutcome outcome = HealOutcome::NothingToDo;
  std::int32_t number = 0;          // the message's number when completed
  std::vector<std::string> undone;  // what was undone or returned, for a
                                    // person ("record 17 of MAIL.HDR freed")
  // NotMended: what in the area does not fit the plan, for a person
  // ("record 4 of MAIL.MSG holds the text of message 4, numbered before
  // the post").
  std::string mismatch;
  bool locked = true;  // false: a lock was refused and nothing was looked at
};

// Mends the post `plan` describes. Call with the area's .HDR, .MSG and .MBR
// open for writing; takes their header locks (AreaLocks) for its duration,
// and changes nothing when one is refused. Running it again on its own result
// changes nothing, so a heal cut short is finished by the next. May stop the
// run.
[[nodiscard]] HealResult HealInterruptedPost(MessageBase& base,
                                             const PostPlan& plan);

}  // namespace veltar::msgbase
