// The map of an area: which record holds a number, which header's text
// owns a block, and how each walk ended, read from small areas built byte
// by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/AreaImages.h"
#include "msgbase/AreaMap.h"

namespace veltar::msgbase {
namespace {

using testing::BlockAt;
using testing::HdrImage;
using testing::HeaderAt;
using testing::Image;
using testing::kHdrStart;
using testing::MbrImage;
using testing::MsgImage;
using testing::Store32;

// A .MSG of `blocks` blocks, block b naming next[b - 1] and holding
// length[b - 1] characters.
Image Blocks(const std::vector<std::int32_t>& next,
             const std::vector<std::uint8_t>& length) {
  Image msg = MsgImage();
  msg.resize(BlockAt(static_cast<std::int32_t>(next.size()) + 1), 0);
  for (std::size_t b = 0; b < next.size(); ++b) {
    const auto block = static_cast<std::int32_t>(b + 1);
    msg[BlockAt(block)] = 1;
    msg[BlockAt(block, 1)] = length[b];
    Store32(msg, BlockAt(block, 252), static_cast<std::uint32_t>(next[b]));
  }
  return msg;
}

struct Mapped {
  Mapped(const Image& hdr, const Image& msg) {
    const Image mbr = MbrImage({});
    area.Put(hdr, msg, &mbr);
    EXPECT_TRUE(area.Open());
    map = MapArea(area.records, area.base.hdrFile(), area.base.msgFile(),
                  area.base.mbrFile());
  }
  testing::SimArea<> area;
  AreaMap map;
};

// Three headers all numbered 5: which of them holds the number goes by the
// indexes that reach them, then by record.
TEST(AreaMapTest, TheRecordOfANumberIsTheIndexesThenTheLowest) {
  struct Case {
    const char* what;
    bool numberIndexReaches3;
    bool idIndexReaches2;
    std::int32_t holder;
  };
  const std::vector<Case> cases = {
      {"the number index's", true, true, 3},
      {"else the identifier index's", false, true, 2},
      {"else the lowest record", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image hdr = HdrImage(3);
    for (std::int32_t r = 1; r <= 3; ++r) {
      Store32(hdr, HeaderAt(r, 1), 5);
      Store32(hdr, HeaderAt(r, 5), static_cast<std::uint32_t>(100 * r));
    }
    if (c.numberIndexReaches3) Store32(hdr, 140 + 4 * 5, 3);
    if (c.idIndexReaches2) Store32(hdr, 4236 + 4 * 200, 2);
    Mapped m(hdr, MsgImage());
    EXPECT_EQ(m.map.RecordOfNumber(5), c.holder);
    EXPECT_EQ(m.map.RecordOfNumber(6), 0);
  }
}

// Record 1's text runs through blocks 1, 2 (too long) and 3; record 2's
// runs from block 4 into block 2. The first chain in record order owns
// the blocks it passed; the second ends where it meets them.
TEST(AreaMapTest, EachBlockBelongsToTheFirstChainThatReachesIt) {
  Image hdr = HdrImage(2);
  for (std::int32_t r = 1; r <= 2; ++r) {
    Store32(hdr, HeaderAt(r, 1), static_cast<std::uint32_t>(r));
  }
  Store32(hdr, HeaderAt(1, 17), 1);
  Store32(hdr, HeaderAt(2, 17), 4);
  Mapped m(hdr, Blocks({2, 3, 0, 2, 0}, {250, 251, 10, 250, 0}));
  const HeaderEntry& first = m.map.Header(1);
  EXPECT_EQ(first.text.length, 3);
  EXPECT_EQ(first.text.end, WalkEnd::Whole);
  EXPECT_EQ(first.firstLong, 2);
  EXPECT_EQ(first.beforeLong, 1);
  const HeaderEntry& second = m.map.Header(2);
  EXPECT_EQ(second.text.length, 1);
  EXPECT_EQ(second.text.last, 4);
  EXPECT_EQ(second.text.end, WalkEnd::Crossed);
  EXPECT_EQ(second.text.at, 2);
  std::vector<std::int32_t> owners;
  for (std::int32_t b = 1; b <= 5; ++b) owners.push_back(m.map.BlockOwner(b));
  EXPECT_EQ(owners, (std::vector<std::int32_t>{1, 1, 1, 2, 0}));
  std::vector<std::int32_t> passed;
  m.map.ForEach(first.text, Chain::Text,
                [&](std::int32_t b) { passed.push_back(b); });
  EXPECT_EQ(passed, (std::vector<std::int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace veltar::msgbase
