// Reads the three files of a message area and checks that they hang
// together: information block, both hash indexes, every header, the text
// chains (decompressed), the member tree and the free lists. Written from the
// file layouts alone, independent of the program's own code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/BbsFixture.h"

namespace veltar::testing {

struct ReadHeader {
  std::int32_t record = 0;
  ByteVector raw;  // the 256 bytes as stored
  std::int32_t msgNumber = 0;
  std::int32_t msgId = 0;
  std::int32_t numberChainNext = 0;
  std::int32_t idChainNext = 0;
  std::int32_t firstBlock = 0;
  std::string fromName;
  std::string toName;
  std::string subject;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  FixtureDate date;
  std::int32_t replyCount = 0;
  std::int32_t prevNumber = 0;
  std::int32_t nextNumber = 0;
  std::int32_t threadPrevId = 0;
  std::int32_t threadNextId = 0;
  std::int32_t threadRootId = 0;
  std::int32_t lastReplyId = 0;
  std::int32_t parentId = 0;
  std::int32_t prevToNumber = 0;
  std::int32_t nextToNumber = 0;
  std::int32_t nextRecord = 0;
  std::int32_t nextToRecord = 0;
  std::vector<std::int32_t> blocks;  // the text chain, record numbers
  ByteVector stream;                 // the stored text bytes, CRs included
  std::vector<std::string> lines;    // decoded lines
};

struct ReadMember {
  std::int32_t record = 0;
  std::int32_t leftLink = 0;
  std::int32_t rightLink = 0;
  std::string name;
  std::int32_t firstToNumber = 0;
  std::int32_t lastToNumber = 0;
};

struct ReadAreaInfo {
  ByteVector raw;  // 128 bytes
  bool compressText = false;
  std::int32_t messageCount = 0;
  std::int32_t highestNumber = 0;
  std::int32_t firstNumber = 0;
  std::int32_t lastNumber = 0;
};

class MessageBaseReader {
 public:
  // base: the area's files without extension, e.g. "/bbs/MAIL".
  explicit MessageBaseReader(std::string base);
  // The same from file images in memory.
  MessageBaseReader(ByteVector hdrImage, ByteVector msgImage,
                    ByteVector mbrImage);

  // Empty when all three files were read.
  const std::string& error() const { return error_; }

  ReadAreaInfo info;
  std::vector<ReadHeader> headers;  // used .HDR records, in record order
  std::vector<ReadMember> members;  // .MBR records, in record order
  ByteVector hdr, msg, mbr;         // the files as read

  const ReadHeader* ByNumber(std::int32_t number) const;
  const ReadMember* Member(const std::string& name) const;

  // Every inconsistency found, one text each; empty when all is well.
  std::vector<std::string> Check() const;

  // One stored line back to its text: flag byte, space folding, runs,
  // substitutions, undone in that order.
  static std::string DecompressLine(const std::string& stored);

 private:
  void Parse();
  std::vector<std::string> CheckFreeList(const ByteVector& file,
                                         const std::string& name,
                                         std::vector<bool>* isFree) const;
  std::string error_;
};

// Record count, record size and data start of a record file image.
struct RecordFrame {
  std::uint16_t recordSize = 0;
  std::uint32_t dataStart = 0;
  std::int32_t freeHead = 0;
  std::int32_t count = 0;
};
// What each member can read: the subjects on its chain, newest first.
std::map<std::string, std::vector<std::string>> ChainSubjects(
    const MessageBaseReader& area);
// Every message as "to: subject", sorted: the same for two areas when each
// recipient got the same messages, none twice and none missing.
std::vector<std::string> AddressedSubjects(const MessageBaseReader& area);
// The text of the newest report mail.
std::vector<std::string> ReportLines(const MessageBaseReader& area);

RecordFrame FrameOf(const ByteVector& file);
ByteVector RecordBytes(const ByteVector& file, std::int32_t record);

}  // namespace veltar::testing
