// The layout tables of docs/host-files.md against the code: every row that
// names a field must be where the code's accessors read and write it, and
// every field the code knows must have its row.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/NameTree.h"
#include "bbsdata/RecordFile.h"
#include "bbsdata/Subboards.h"
#include "bbsdata/UserFile.h"
#include "msgbase/MessageBase.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"

namespace veltar {
namespace {

using Image = std::vector<std::uint8_t>;

// One table row that names a field. Offset and size are counted in bytes, and the size of a
// counted string's row depends on its probe: the length byte alone for ReadsCounted, length byte
// plus capacity for Counted, CountedField and the subboard texts.
struct Row {
  std::string structure;
  std::string field;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Goes through the document line by line, and the last heading seen gives its name to each row
// until the next heading. If the file does not open, the loop does not run and the empty result
// stops the first test at its row count.
std::vector<Row> ReadLayoutTables() {
  std::ifstream in(VELTAR_SOURCE_DIR "/docs/host-files.md");
  EXPECT_TRUE(in) << "docs/host-files.md does not open";
  // The pattern is tied to the start of the line but not to its end, so a heading may carry more
  // text after the name in backquotes.
  const std::regex heading(R"(^### `(\w+)`)");
  // Matches rows such as "| 12 | 4 | `someField` | ...". A row whose third cell is not a single
  // word in backquotes is passed over and needs no probe. Offsets and sizes must be written in
  // decimal.
  const std::regex row(R"(^\| (\d+) \| (\d+) \| `(\w+)` \|)");
  std::vector<Row> rows;
  std::string structure;
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, heading)) {
      structure = match[1];
    } else if (std::regex_search(line, match, row)) {
      rows.push_back(
          Row{structure, match[3], std::stoul(match[1]), std::stoul(match[2])});
    }
  }
  return rows;
}

// A check of one documented field: empty when the code agrees with the
// offset and size, else what it does instead.
using Probe = std::function<std::string(std::size_t offset, std::size_t size)>;

// Gives the form used in failure messages: offset 12 and size 4 become "12+4".
std::string Range(std::size_t offset, std::size_t size) {
  return std::to_string(offset) + "+" + std::to_string(size);
}

// The bytes a write changes in a zero image of imageSize bytes.
Probe Writes(std::size_t imageSize, std::function<void(Image&)> write) {
  // The lambda holds its own copies of the size and the writer, because the probe is stored in a
  // map and runs long after this call has returned.
  return [imageSize, write](std::size_t offset, std::size_t size) {
    Image image(imageSize, 0);
    write(image);
    // The start value imageSize lies past the last index, so it still stands after the loop
    // exactly when no byte has changed.
    std::size_t first = imageSize;
    std::size_t last = 0;
    for (std::size_t i = 0; i < imageSize; ++i) {
      // A byte counts as changed when it is no longer zero. A writer must therefore put nonzero
      // values at both ends of its field, which is why the callers write -1, 0xFF, full texts or
      // dates such as 1, 2, 3.
      if (image[i] == 0) continue;
      first = std::min(first, i);
      last = i;
    }
    if (first == imageSize) return std::string("the write changes nothing");
    // The index in last is inclusive. If bytes 8 to 11 changed, first is 8 and last + 1 is 12,
    // which agrees with a row of offset 8 and size 4.
    if (first == offset && last + 1 == offset + size) return std::string();
    return "the write changes " + Range(first, last + 1 - first);
  };
}

// A read of a little-endian integer: bytes 1, 2, 3, ... at the documented
// place, a filler everywhere else.
Probe ReadsInteger(std::size_t imageSize,
                   std::function<std::int64_t(const Image&)> read) {
  return [imageSize, read](std::size_t offset, std::size_t size) {
    // The filler is nonzero so that a getter reading wider than the row, or beside it, picks up
    // 0xA5 and returns a different number.
    Image image(imageSize, 0xA5);
    std::int64_t expected = 0;
    for (std::size_t i = 0; i < size; ++i) {
      image[offset + i] = static_cast<std::uint8_t>(i + 1);
      // Size 2 gives 0x0201, which is 513, and size 4 gives 0x04030201, which is 67305985. As the
      // bytes all differ, a wrong byte order, a shifted offset or a shorter read shows in the
      // value, and the small top byte keeps the number positive for signed getters.
      expected |= static_cast<std::int64_t>(i + 1) << (8 * i);
    }
    std::int64_t got = read(image);
    if (got == expected) return std::string();
    return "reads " + std::to_string(got) + ", not " + std::to_string(expected);
  };
}

// A read of a counted string whose length byte is the documented field.
Probe ReadsCounted(std::size_t imageSize,
                   std::function<std::string(const Image&)> read) {
  return [imageSize, read](std::size_t offset, std::size_t size) {
    if (size != 1) return std::string("the row must name the length byte");
    // A getter that takes its length from another place finds 'x', which is 120, or one of the
    // letters, and so returns something other than the three characters. The capacity is not
    // tested here.
    Image image(imageSize, 'x');
    image[offset] = 3;
    image[offset + 1] = 'A';
    image[offset + 2] = 'B';
    image[offset + 3] = 'C';
    std::string got = read(image);
    return got == "ABC" ? std::string() : "reads \"" + got + "\"";
  };
}

// A span of a record that the code hands out, as (offset, length).
Probe Spans(std::function<std::pair<std::size_t, std::size_t>()> span) {
  return [span](std::size_t offset, std::size_t size) {
    // The span is asked for when the probe runs, not when it is made.
    auto [at, length] = span();
    if (at == offset && length == size) return std::string();
    return "the code's span is " + Range(at, length);
  };
}

// A constant of the code that must equal the documented offset and size.
Probe Is(std::size_t codeOffset, std::size_t codeSize) {
  // No image is involved here. This suits places the code knows as constants, such as whole blocks
  // of a file.
  return [codeOffset, codeSize](std::size_t offset, std::size_t size) {
    if (offset == codeOffset && size == codeSize) return std::string();
    return "the code has " + Range(codeOffset, codeSize);
  };
}

// A field of a format header, read and written through its own accessors.
Probe I32(std::size_t imageSize, bbsdata::I32Field field) {
  // In two's complement -1 sets every bit, so each byte of the field becomes 0xFF and the full
  // width shows as changed.
  Probe writes =
      Writes(imageSize, [field](Image& image) { field.Put(image, -1); });
  Probe reads = ReadsInteger(
      imageSize, [field](const Image& image) { return field.Get(image); });
  return [writes, reads](std::size_t offset, std::size_t size) {
    // The read is tried after the write has agreed with the row, so a failure reports the first
    // disagreement and not both.
    std::string problem = writes(offset, size);
    return problem.empty() ? reads(offset, size) : problem;
  };
}
Probe U8(std::size_t imageSize, bbsdata::U8Field field) {
  Probe writes =
      Writes(imageSize, [field](Image& image) { field.Put(image, 0xFF); });
  Probe reads = ReadsInteger(
      imageSize, [field](const Image& image) { return field.Get(image); });
  return [writes, reads](std::size_t offset, std::size_t size) {
    std::string problem = writes(offset, size);
    return problem.empty() ? reads(offset, size) : problem;
  };
}
// A counted string: a full text written covers the length byte and the
// capacity.
Probe Counted(std::size_t imageSize, bbsdata::CountedField field) {
  // 255 is the longest text a one-byte length can count. The field has to cut it to its capacity,
  // so a capacity of 30 must show as 31 changed bytes, and the row's size has to include the
  // length byte.
  return Writes(imageSize, [field](Image& image) {
    field.Put(image, std::string(255, 'N'));
  });
}

template <typename Record>
Record Loaded(const Image& image) {
  // Takes as many bytes as the record holds from the front of the image, so the image must be at
  // least that long.
  Record record;
  std::copy_n(image.begin(), record.bytes.size(), record.bytes.begin());
  return record;
}

template <typename Record>
void Store(Image& image, const Record& record) {
  // Copies the whole record, not just the field that was set, to the front of an image that must
  // be at least as long.
  std::copy(record.bytes.begin(), record.bytes.end(), image.begin());
}

// A 32-bit field with a getter and a setter.
template <typename Record>
Probe I32Field(std::int32_t (Record::*get)() const,
               void (Record::*set)(std::int32_t)) {
  // The size comes from the record type itself, so the image follows any change to it.
  const std::size_t imageSize = Record{}.bytes.size();
  Probe writes = Writes(imageSize, [set](Image& image) {
    // Since Store copies every byte, a default-made record has to be all zeros. Any other byte
    // would count as part of the write.
    Record record;
    (record.*set)(-1);
    Store(image, record);
  });
  Probe reads = ReadsInteger(imageSize, [get](const Image& image) {
    return (Loaded<Record>(image).*get)();
  });
  return [writes, reads](std::size_t offset, std::size_t size) {
    std::string problem = writes(offset, size);
    return problem.empty() ? reads(offset, size) : problem;
  };
}

// A counted string with a setter: its write of a full text covers the
// length byte and the capacity.
template <typename Record>
Probe CountedField(void (Record::*set)(std::string_view)) {
  return Writes(Record{}.bytes.size(), [set](Image& image) {
    Record record;
    (record.*set)(std::string(255, 'N'));
    Store(image, record);
  });
}

// Builds the code's side of the comparison, keyed "structure.field" exactly as the document spells
// the two names. No check runs while the map is filled; the test calls each probe later with the
// numbers of its row. A field added to the code needs an entry here and a row in the document.
std::map<std::string, Probe> CodeLayouts() {
  using namespace bbsdata;
  using namespace msgbase;
  std::map<std::string, Probe> probes;

  // The record-file frame.
  constexpr std::size_t kFrame = 12;
  // Moves the front of a raw image into a header object, so that the probes below can go through
  // its getters.
  auto frame = [](const Image& image) {
    RecordFileHeader h;
    std::copy_n(image.begin(), kFrame, h.bytes.begin());
    return h;
  };
  // Both bytes of the value are nonzero, so the write shows its full width. The read of this field
  // is not probed.
  probes["RecordFileHeader.hostWord"] = Writes(kFrame, [](Image& image) {
    bbsdata::frame::kHostWord.Put(image, 0xFFFF);
  });
  probes["RecordFileHeader.recordSize"] = ReadsInteger(
      kFrame, [frame](const Image& i) { return frame(i).recordSize(); });
  probes["RecordFileHeader.dataStart"] = ReadsInteger(
      kFrame, [frame](const Image& i) { return frame(i).dataStart(); });
  Probe freeHeadRead = ReadsInteger(
      kFrame, [frame](const Image& i) { return frame(i).freeHead(); });
  Probe freeHeadWrite = Writes(kFrame, [](Image& image) {
    RecordFileHeader h;
    h.setFreeHead(-1);
    std::copy(h.bytes.begin(), h.bytes.end(), image.begin());
  });
  // Joins the two probes above by copying them into the lambda, since the locals are gone when the
  // test calls it.
  probes["RecordFileHeader.freeHead"] = [=](std::size_t o, std::size_t s) {
    std::string problem = freeHeadWrite(o, s);
    return problem.empty() ? freeHeadRead(o, s) : problem;
  };
  probes["FreeRecordMarker.freeFlag"] = [](std::size_t offset,
                                           std::size_t size) {
    // Works from the row towards the code: the documented byte alone is set, and the marker must
    // then call itself free. The bounds are checked first because the documented offset is used as
    // an index.
    FreeRecordMarker marker;
    if (size != 1 || offset >= marker.bytes.size()) return std::string("size");
    marker.bytes[offset] = 0xFF;
    return marker.isFree() ? std::string() : std::string("not the free flag");
  };
  // The image is as long as the part copied into the marker, so the filler surrounds the link
  // there as well.
  probes["FreeRecordMarker.nextFree"] = ReadsInteger(6, [](const Image& i) {
    FreeRecordMarker marker;
    std::copy_n(i.begin(), 6, marker.bytes.begin());
    return marker.nextFree();
  });

  // Name trees.
  probes["TreeHeader.rootRecord"] =
      Is(static_cast<std::size_t>(kTreeHeaderOffset) + tree::kRootRecord.at,
         tree::kRootRecord.size);
  // LeftLink and RightLink work on the raw bytes of a record, and an image of a user record's size
  // serves as the example of a tree record.
  probes["TreeRecord.leftLink"] =
      ReadsInteger(kUserRecordSize, [](const Image& i) { return LeftLink(i); });
  probes["TreeRecord.rightLink"] = ReadsInteger(
      kUserRecordSize, [](const Image& i) { return RightLink(i); });
  probes["TreeRecord.nameLength"] = Is(kNameOffset, 1);

  // CONFIG.SL2 and NODES.SL2.
  auto config = [](const Image& i) { return Loaded<BbsConfig>(i); };
  probes["BbsConfig.nodeNumber"] = ReadsInteger(
      kBbsConfigSize, [=](const Image& i) { return config(i).nodeNumber(); });
  probes["BbsConfig.nodeCount"] = ReadsInteger(
      kBbsConfigSize, [=](const Image& i) { return config(i).nodeCount(); });
  probes["BbsConfig.configVersion"] =
      ReadsInteger(kBbsConfigSize,
                   [=](const Image& i) { return config(i).configVersion(); });
  probes["BbsConfig.dataDirectory"] =
      ReadsCounted(kBbsConfigSize,
                   [=](const Image& i) { return config(i).dataDirectory(); });
  probes["BbsConfig.dateFormatFlag"] =
      ReadsInteger(kBbsConfigSize,
                   [=](const Image& i) { return config(i).dateFormatFlag(); });
  probes["BbsConfig.delayMethod"] = ReadsInteger(
      kBbsConfigSize, [=](const Image& i) { return config(i).delayMethod(); });
  probes["BbsConfig.expiryExtensionDays"] = ReadsInteger(
      kBbsConfigSize,
      [=](const Image& i) { return config(i).expiryExtensionDays(); });
  // The offset is the distance from the start of the record's bytes to the start of the span, both
  // taken from the same object.
  probes["BbsConfig.expiryProfile"] = Spans([] {
    BbsConfig record;
    auto span = record.expiryProfile();
    return std::pair(
        static_cast<std::size_t>(span.data() - record.bytes.data()),
        span.size());
  });
  // The row covers the record as a whole, hence offset 0 and the full size.
  probes["NodeRecord.nodeRecord"] = Is(0, kNodeRecordSize);

  // USER.SL2.
  auto user = [](const Image& i) { return Loaded<UserRecord>(i); };
  probes["UserRecord.leftLink"] = ReadsInteger(
      kUserRecordSize, [=](const Image& i) { return user(i).leftLink(); });
  probes["UserRecord.rightLink"] = ReadsInteger(
      kUserRecordSize, [=](const Image& i) { return user(i).rightLink(); });
  probes["UserRecord.userName"] = ReadsCounted(
      kUserRecordSize, [=](const Image& i) { return user(i).userName(); });
  probes["UserRecord.securityProfile"] = Spans([] {
    UserRecord record;
    auto span = record.securityProfile();
    return std::pair(
        static_cast<std::size_t>(span.data() - record.bytes.data()),
        span.size());
  });
  // All three parts of the date are nonzero so that each leaves a mark in the zero image.
  probes["UserRecord.expirationDate"] =
      Writes(kUserRecordSize, [](Image& image) {
        UserRecord record;
        record.setExpirationDate(PackedDate{1, 2, 3});
        Store(image, record);
      });

  // SUBBOARD.SL2: the entry's texts as SubboardEntryOf reads them, each
  // field's length byte at its offset and its capacity behind it.
  auto subboardField = [](std::string SubboardEntry::*field) {
    return [field](std::size_t offset, std::size_t size) {
      // Only the documented length byte is set, and past the capacity.
      Image record(kSubboardRecordSize, 0);
      // For a row of size 61 the length byte becomes 66, and the entry must come back with 60
      // characters: the reader has to cut an overlong length to the capacity. The sum has to fit
      // in one byte, so this works for sizes up to 250.
      record[offset] = static_cast<std::uint8_t>(size + 5);
      SubboardEntry entry = SubboardEntryOf(record);
      // The row's size includes the length byte, so the capacity is one less. The characters are
      // zero bytes, but size() counts them all the same.
      if ((entry.*field).size() != size - 1) {
        return "holds " + std::to_string((entry.*field).size()) +
               " characters, not a capacity of " + std::to_string(size - 1);
      }
      return std::string();
    };
  };
  // These copy the tree's probes, so they must stay below the lines that fill them. Indexing the
  // map with a key not yet present would insert an empty function, and calling that throws.
  probes["SubboardRecord.leftLink"] = probes["TreeRecord.leftLink"];
  probes["SubboardRecord.rightLink"] = probes["TreeRecord.rightLink"];
  probes["SubboardRecord.areaName"] = subboardField(&SubboardEntry::areaName);
  probes["SubboardRecord.areaPath"] = subboardField(&SubboardEntry::areaPath);

  // The message area.
  probes["HdrFile.recordFileHeader"] = Is(0, kFrame);
  probes["HdrFile.areaInfo"] =
      Is(static_cast<std::size_t>(kAreaInfoOffset), AreaInfo{}.bytes.size());
  // Each index is a table of four-byte slots, so its size is four times the slot count.
  probes["HdrFile.numberIndex"] =
      Is(static_cast<std::size_t>(kNumberIndexOffset), 4 * kIndexSlots);
  probes["HdrFile.idIndex"] =
      Is(static_cast<std::size_t>(kIdIndexOffset), 4 * kIndexSlots);
  probes["HdrFile.firstHeader"] =
      Is(static_cast<std::size_t>(kHdrLimits.minDataStart), kHeaderSize);

  // 128 is the length of the area information block, the same distance the second test expects
  // between kAreaInfoOffset and kNumberIndexOffset.
  probes["AreaInfo.compressText"] = ReadsInteger(
      128, [](const Image& i) { return Loaded<AreaInfo>(i).compressText(); });
  probes["AreaInfo.messageCount"] =
      I32Field(&AreaInfo::messageCount, &AreaInfo::setMessageCount);
  probes["AreaInfo.highestNumber"] =
      I32Field(&AreaInfo::highestNumber, &AreaInfo::setHighestNumber);
  probes["AreaInfo.firstNumber"] =
      I32Field(&AreaInfo::firstNumber, &AreaInfo::setFirstNumber);
  probes["AreaInfo.lastNumber"] =
      I32Field(&AreaInfo::lastNumber, &AreaInfo::setLastNumber);

  using H = MessageHeader;
  // Each entry pairs a field's documented name with its getter and setter. The name becomes part
  // of the map key, so it has to match the table letter for letter.
  const std::vector<std::tuple<std::string, std::int32_t (H::*)() const,
                               void (H::*)(std::int32_t)>>
      headerFields = {
          {"msgNumber", &H::msgNumber, &H::setMsgNumber},
          {"msgId", &H::msgId, &H::setMsgId},
          {"numberChainNext", &H::numberChainNext, &H::setNumberChainNext},
          {"idChainNext", &H::idChainNext, &H::setIdChainNext},
          {"firstBlock", &H::firstBlock, &H::setFirstBlock},
          {"replyCount", &H::replyCount, &H::setReplyCount},
          {"prevNumber", &H::prevNumber, &H::setPrevNumber},
          {"nextNumber", &H::nextNumber, &H::setNextNumber},
          {"threadPrevId", &H::threadPrevId, &H::setThreadPrevId},
          {"threadNextId", &H::threadNextId, &H::setThreadNextId},
          {"threadRootId", &H::threadRootId, &H::setThreadRootId},
          {"lastReplyId", &H::lastReplyId, &H::setLastReplyId},
          {"parentId", &H::parentId, &H::setParentId},
          {"prevToNumber", &H::prevToNumber, &H::setPrevToNumber},
          {"nextToNumber", &H::nextToNumber, &H::setNextToNumber},
          {"nextRecord", &H::nextRecord, &H::setNextRecord},
          {"nextToRecord", &H::nextToRecord, &H::setNextToRecord},
      };
  for (const auto& [name, get, set] : headerFields) {
    probes["MessageHeader." + name] = I32Field(get, set);
  }
  probes["MessageHeader.fromName"] = CountedField(&H::setFromName);
  probes["MessageHeader.toName"] = CountedField(&H::setToName);
  probes["MessageHeader.subject"] = CountedField(&H::setSubject);
  // Hour and minute style parts are both nonzero here, as Writes needs; the date below does the
  // same with three parts.
  probes["MessageHeader.postedTime"] = Writes(kHeaderSize, [](Image& image) {
    H header;
    header.setPostedTime(PackedTime{1, 2});
    Store(image, header);
  });
  probes["MessageHeader.postedDate"] = Writes(kHeaderSize, [](Image& image) {
    H header;
    header.setPostedDate(PackedDate{1, 2, 3});
    Store(image, header);
  });

  // The text block is probed through its field constants on the raw image, without a record object
  // in between.
  probes["TextBlock.inUse"] = U8(kTextBlockSize, msg::kInUse);
  probes["TextBlock.blockText"] = Counted(kTextBlockSize, msg::kText);
  probes["TextBlock.nextBlock"] = I32(kTextBlockSize, msg::kNextBlock);

  // The same link functions as for TreeRecord, now on an image of a member record's size.
  probes["MemberRecord.leftLink"] =
      ReadsInteger(kMemberSize, [](const Image& i) { return LeftLink(i); });
  probes["MemberRecord.rightLink"] =
      ReadsInteger(kMemberSize, [](const Image& i) { return RightLink(i); });
  probes["MemberRecord.memberName"] =
      CountedField(&MemberRecord::setMemberName);
  probes["MemberRecord.firstToNumber"] =
      I32Field(&MemberRecord::firstToNumber, &MemberRecord::setFirstToNumber);
  probes["MemberRecord.lastToNumber"] =
      I32Field(&MemberRecord::lastToNumber, &MemberRecord::setLastToNumber);
  return probes;
}

// Compares in both directions: the first loop takes each row to its probe, the second looks for
// probes that no row has used. Failures inside the loops do not stop the test, so one run lists
// all disagreements.
TEST(HostFileLayout, EveryDocumentedFieldIsWhereTheCodeHasIt) {
  std::vector<Row> rows = ReadLayoutTables();
  std::map<std::string, Probe> probes = CodeLayouts();
  // A floor and not an exact count, so rows can be added freely. It stops the test when the file
  // is missing or its format no longer fits the patterns, instead of reporting a missing row for
  // every probe.
  ASSERT_GT(rows.size(), 60u) << "the tables were not read";
  std::set<std::string> documented;
  for (const Row& row : rows) {
    const std::string key = row.structure + "." + row.field;
    SCOPED_TRACE(key);
    // insert reports false in second when the key is already there. A repeated row is still
    // probed, so its numbers are checked too.
    EXPECT_TRUE(documented.insert(key).second) << "documented twice";
    auto probe = probes.find(key);
    if (probe == probes.end()) {
      ADD_FAILURE() << "no check of the code for this row";
      continue;
    }
    // An empty string means agreement; otherwise the comparison prints what the code does beside
    // the documented range.
    EXPECT_EQ(probe->second(row.offset, row.size), "")
        << "documented at " << Range(row.offset, row.size);
  }
  for (const auto& [key, probe] : probes) {
    EXPECT_TRUE(documented.contains(key)) << key << " has no row";
  }
}

// Holds the sizes and starting places that the rows do not state by themselves. Most are relations
// between constants, so moving one block without its neighbours fails here.
TEST(HostFileLayout, RecordSizesAndDataStarts) {
  using namespace bbsdata;
  using namespace msgbase;
  EXPECT_EQ(kBbsConfigSize, 6858u);
  EXPECT_EQ(kUserRecordSize, 256u);
  EXPECT_EQ(kUserLimits.minDataStart, kTreeDataStart);
  EXPECT_EQ(kSubboardRecordSize, 312u);
  EXPECT_EQ(kSubboardLimits.minDataStart, kTreeDataStart);
  // The tree header takes 12 bytes and the records follow it directly.
  EXPECT_EQ(kTreeDataStart, kTreeHeaderOffset + 12);
  // With the two index checks below, this fixes the order without gaps: area information, number
  // index, identifier index, then the header records.
  EXPECT_EQ(kHdrDataStart, kIdIndexOffset + 4 * kIndexSlots);
  EXPECT_EQ(kNumberIndexOffset, kAreaInfoOffset + 128);
  EXPECT_EQ(kIdIndexOffset, kNumberIndexOffset + 4 * kIndexSlots);
  EXPECT_EQ(kMsgLimits.minRecordSize, kTextBlockSize);
  EXPECT_EQ(kMbrLimits.maxRecordSize, kMemberSize);
  EXPECT_EQ(kMbrLimits.minDataStart, kTreeDataStart);
}

}  // namespace
}  // namespace veltar
