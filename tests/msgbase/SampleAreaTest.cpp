// The sample writer's .HDR indexes as the program reads them: every key,
// a damaged one below zero too, in the slot the program looks in, and no
// slot or byte outside the indexes written for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/HdrFormat.h"
#include "sample/SampleBbs.h"
#include "simdos/SimDos.h"

namespace veltar {
namespace {

using msgbase::IndexKind;

// The slots of one index that name a record, as (slot, record).
std::vector<std::pair<int, std::int32_t>> UsedSlots(
    const std::vector<std::uint8_t>& hdr, IndexKind kind) {
  std::vector<std::pair<int, std::int32_t>> used;
  for (int slot = 0; slot < msgbase::kIndexSlots; ++slot) {
    const std::int32_t record =
        bbsdata::GetI32(hdr, msgbase::SlotPosition(kind, slot));
    if (record != 0) used.emplace_back(slot, record);
  }
  return used;
}

TEST(SampleArea, EveryKeyIsInTheSlotTheProgramReads) {
  const struct {
    std::int32_t number;
    std::int32_t id;
  } cases[] = {
      {5, 1029},          // plain keys
      {5, -3},            // an identifier below zero
      {-7, 1029},         // a number below zero
      {-1, -2147483647},  // both, one at the far end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " / " + std::to_string(c.id));
    dos::SimDos dos;
    sample::SampleBbs bbs("/bbs");
    sample::SampleMessage message;
    message.number = c.number;
    message.id = c.id;
    bbs.areas.front().messages = {message};
    ASSERT_TRUE(bbs.Write(dos).ok());
    const std::vector<std::uint8_t> hdr = dos.FileBytes("/bbs/MAIL.HDR");
    ASSERT_GE(hdr.size(), static_cast<std::size_t>(msgbase::kHdrDataStart));

    using Slots = std::vector<std::pair<int, std::int32_t>>;
    EXPECT_EQ(UsedSlots(hdr, IndexKind::ByNumber),
              (Slots{{msgbase::IndexSlot(c.number), 1}}));
    EXPECT_EQ(UsedSlots(hdr, IndexKind::ById),
              (Slots{{msgbase::IndexSlot(c.id), 1}}));
    // The information block's bytes behind its fields are the host's
    // filler, not a slot written out of place.
    const std::size_t tail = msgbase::kAreaInfoOffset +
                             bbsdata::FieldEnd(msgbase::info::kLastNumber);
    for (std::size_t i = tail; i < msgbase::kNumberIndexOffset; ++i) {
      EXPECT_EQ(hdr[i], sample::Filler(i, 6)) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace veltar
