// The identifier search of a night's posts: the identifiers known taken are
// stepped over without reading them, and the identifier chosen is still the
// one the host's rule picks among those free.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/FreeList.h"
#include "msgbase/AreaImages.h"
#include "msgbase/Posting.h"
#include "msgbase/TakenIds.h"
#include "support/HdrReadCounter.h"

namespace veltar::msgbase {
namespace {

using testing::HdrImage;
using testing::Image;
using testing::kHdrPath;
using testing::kHdrStart;
using testing::MbrImage;
using testing::MsgImage;
using testing::SimArea;

TEST(TakenIdsTest, StepsOverRunsOfKnownIdentifiers) {
  TakenIds taken;
  for (std::int32_t id :
       {10, 12, 11, 20, 9, 21, INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 7}) {
    taken.Add(id);
  }
  struct Case {
    std::int32_t from;
    std::int32_t first;
    std::int64_t skipped;
  };
  for (const Case& c : {
           Case{12, 8, 4},  // 9..12 joined in one run, whatever the order
           Case{8, 8, 0},
           Case{7, 6, 1},
           Case{21, 19, 2},
           Case{22, 22, 0},
           // Below the lowest identifier the search wraps to the highest.
           Case{INT_MIN + 1, INT_MAX - 2, 4},
           Case{INT_MAX, INT_MAX - 2, 2},
       }) {
    std::int64_t skipped = -1;
    EXPECT_EQ(taken.FirstNotKnown(c.from, &skipped), c.first) << c.from;
    EXPECT_EQ(skipped, c.skipped) << c.from;
  }
  EXPECT_TRUE(taken.Contains(11));
  EXPECT_FALSE(taken.Contains(13));
  taken.Clear();
  std::int64_t skipped = -1;
  EXPECT_EQ(taken.FirstNotKnown(12, &skipped), 12);
  EXPECT_EQ(skipped, 0);
}

constexpr bbsdata::PackedDate kDate{126, 12, 22};
constexpr bbsdata::PackedTime kTime{14, 30};

// Counts the reads of MAIL.HDR's two indexes, and of its header records.
struct CountingDos : testing::HdrReadCounter {
  CountingDos() : HdrReadCounter(kHdrPath) {}
};

// An area posted into as a night does, every message in the same minute.
// Without the memory (`remember` false) each post forgets what the ones
// before it saw: the search reads every identifier it tries, as the host
// does.
struct Night : SimArea<CountingDos> {
  explicit Night(bool remember) : remember_(remember) {
    const Image mbr = MbrImage({"BOB"});
    Put(HdrImage(0, 0), MsgImage(), &mbr);
    EXPECT_TRUE(Open());
  }

  std::int32_t Post(const std::string& to = "") {
    if (!remember_) base.ForgetTakenIds();
    MessageLines lines;
    ClearMessageLines(lines);
    AddMessageLine(lines, "Your account expires soon.");
    MessageHeader header;
    header.setFromName("SYSOP");
    header.setToName(to);
    header.setSubject("Notice");
    header.setPostedDate(kDate);
    header.setPostedTime(kTime);
    EXPECT_NE(PostMessage(base, lines, header), 0);
    ids.push_back(header.msgId());
    return header.msgId();
  }

  // Another node's post, between two of ours, of a message that takes
  // identifier `id`: its record, both indexes, the information block.
  void OtherNodeTakes(std::int32_t id) {
    MessageBase other(records, subboards, 99);
    ASSERT_TRUE(other.OpenMessageBase("MAIL", Hdr | Msg | Mbr));
    const bbsdata::HeaderLock lock(records, other.hdrFile());
    other.ReadAreaInfo();
    AreaInfo& info = other.areaInfo();
    MessageHeader header;
    header.setMsgNumber(info.highestNumber() + 1);
    header.setMsgId(id);
    ASSERT_NE(other.LinkHeader(header, 0), 0);
    ASSERT_EQ(header.msgId(), id) << "not free";
    info.setMessageCount(info.messageCount() + 1);
    info.setHighestNumber(header.msgNumber());
    info.setLastNumber(header.msgNumber());
    other.WriteAreaInfo();
  }

  // Another node deletes the message with identifier `id`: out of both
  // indexes, its record back on the free list, one message fewer.
  void OtherNodeDeletes(std::int32_t id) {
    MessageBase other(records, subboards, 99);
    ASSERT_TRUE(other.OpenMessageBase("MAIL", Hdr | Msg | Mbr));
    const bbsdata::HeaderLock lock(records, other.hdrFile());
    MessageHeader gone;
    const std::int32_t record = other.FindHeader(IndexKind::ById, id, gone);
    ASSERT_NE(record, 0);
    for (IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
      const int slot = IndexSlot(HeaderKey(gone, kind));
      std::int32_t at = other.ReadIndexSlot(kind, slot);
      if (at == record) {
        other.WriteIndexSlot(kind, slot, ChainLink(gone, kind));
        continue;
      }
      MessageHeader before;
      for (; at != 0; at = ChainLink(before, kind)) {
        records.ReadRecord(other.hdrFile(), at, before.bytes);
        if (ChainLink(before, kind) == record) break;
      }
      ASSERT_NE(at, 0);
      SetChainLink(before, kind, ChainLink(gone, kind));
      records.WriteRecord(other.hdrFile(), at, before.bytes);
    }
    bbsdata::FreeRecord(records, other.hdrFile(), record);
    other.ReadAreaInfo();
    other.areaInfo().setMessageCount(other.areaInfo().messageCount() - 1);
    other.WriteAreaInfo();
  }

  std::vector<std::int32_t> ids;

 private:
  bool remember_;
};

// The minute's identifiers are kDate and kTime with random parts 0..127.
const std::int32_t kMinute = [] {
  MessageHeader header;
  header.setPostedDate(kDate);
  header.setPostedTime(kTime);
  return MakeMessageId(header, 0);
}();

TEST(IdentifierSearchTest, ChoosesWhatTheHostsRuleChoosesWithOrWithoutMemory) {
  // 300 posts in one minute: past the 128th every one steps down below the
  // minute, over all taken before it. Between two posts another node may
  // take the identifier just below ours, which our next post reaches (it
  // must be read, not assumed free), or delete the message holding the
  // minute's lowest identifier, which is free again and which our next
  // post, from anywhere in the minute, reaches first.
  enum class Other { TakesBelowOurs, DeletesLowest, TakesLowest };
  struct Step {
    int after;  // our posts before it
    Other does;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  for (const Case& c : {
           Case{"ours only", {}},
           Case{"another node posts",
                {{140, Other::TakesBelowOurs}, {200, Other::TakesBelowOurs}}},
           Case{"another node deletes", {{150, Other::DeletesLowest}}},
           Case{"another node deletes and posts again",
                {{150, Other::DeletesLowest}, {150, Other::TakesLowest}}},
       }) {
    SCOPED_TRACE(c.what);
    Night remembering(true), reading(false);
    for (Night* night : {&remembering, &reading}) {
      std::size_t next = 0;
      for (int n = 0; n < 300; ++n) {
        std::int32_t lowest = INT_MAX;
        for (std::int32_t id : night->ids) lowest = std::min(lowest, id);
        // What this post must take after what the other node did, by the
        // host's rule: 0 when it did nothing.
        std::int32_t expected = 0;
        for (; next < c.steps.size() && c.steps[next].after == n; ++next) {
          switch (c.steps[next].does) {
            case Other::TakesBelowOurs:
              night->OtherNodeTakes(lowest - 1);
              expected = lowest - 2;
              break;
            case Other::DeletesLowest:
              night->OtherNodeDeletes(kMinute);
              expected = kMinute;
              break;
            case Other::TakesLowest:
              night->OtherNodeTakes(kMinute);
              expected = lowest - 1;
              break;
          }
        }
        const std::int32_t id = night->Post(n % 3 == 0 ? "BOB" : "");
        if (expected != 0) {
          EXPECT_EQ(id, expected) << "post " << n;
        }
      }
    }
    ASSERT_EQ(remembering.ids.size(), 300u);
    EXPECT_EQ(remembering.ids, reading.ids);
    EXPECT_EQ(remembering.dos.FileBytes(kHdrPath),
              reading.dos.FileBytes(kHdrPath));
  }
}

TEST(IdentifierSearchTest, APostReadsAFewIndexSlotsHoweverManyWentBefore) {
  // 600 posts in one minute. Each reads the number slot, the identifier
  // slot it settles on, the slot of the area's last message and that of
  // the recipient's newest: a handful, the same for the 600th as for the
  // first. Without the memory the 600th reads one identifier slot and one
  // header for each post before it.
  Night night(true);
  int most = 0;
  int mostHeaders = 0;
  for (int n = 0; n < 600; ++n) {
    const int index = night.dos.indexReads;
    const int headers = night.dos.headerReads;
    night.Post(n % 2 == 0 ? "BOB" : "");
    most = std::max(most, night.dos.indexReads - index);
    mostHeaders = std::max(mostHeaders, night.dos.headerReads - headers);
  }
  EXPECT_LE(most, 4);
  EXPECT_LE(mostHeaders, 8);
  // The identifiers ran down from the minute, well below it.
  EXPECT_LT(*std::min_element(night.ids.begin(), night.ids.end()),
            kMinute - 400);
}

}  // namespace
}  // namespace veltar::msgbase
