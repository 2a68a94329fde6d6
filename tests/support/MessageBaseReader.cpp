/*
 * Reads the .HDR, .MSG and .MBR files of one message base into headers, text lines and members,
 * and checks that their links agree. Both constructors end in Parse, which fills the shared
 * vectors and stops quietly at damage. Check then works from those vectors and the raw bytes and
 * returns one text per problem, so an empty result means it found none. The functions at the end
 * reduce a parsed area to subjects or lines that a test can compare.
 */
#include "support/MessageBaseReader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

namespace veltar::testing {

namespace {

// An index is 1024 slots of 4 bytes, 4096 bytes in all. The number index at 140 therefore ends
// where the id index begins, at 4236, and that one ends at 8332, where the header records start.
constexpr std::uint32_t kSlots = 1024;
constexpr std::size_t kNumberIndex = 140;
constexpr std::size_t kIdIndex = 4236;

// False means the file could not be opened, and *bytes is then left as it was. An empty file
// counts as read and gives no bytes.
bool ReadWhole(const std::string& path, ByteVector* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

std::int32_t I32(const ByteVector& bytes, std::size_t offset) {
  return static_cast<std::int32_t>(LoadU32(bytes, offset));
}

// The result is nullptr for a code that stands for itself: 0 to 2, 13, 26 and everything from 32
// up. Code 28, for instance, gives "the".
const char* SubstitutionText(unsigned char code) {
  static const char* const kTexts[32] = {
      nullptr, nullptr, nullptr, "th", "he",  "in",    "es",  "re",
      "an",    "te",    "er",    "or", "to",  nullptr, "le",  "CR",
      "se",    "ou",    "at",    "is", "nd",  "il",    "en",  "co",
      "ed",    "ti",    nullptr, "it", "the", "you",   "and", "ing"};
  return code < 32 ? kTexts[code] : nullptr;
}

std::string Str(std::int64_t value) { return std::to_string(value); }

}  // namespace

// The division drops a partial record at the end: with records of 256 bytes from 12, a file of 624
// bytes holds (624 - 12) / 256 = 2. The test before it keeps out a record size of zero and a start
// beyond the end, which would make the unsigned subtraction wrap.
RecordFrame FrameOf(const ByteVector& file) {
  RecordFrame frame;
  frame.recordSize = LoadU16(file, 2);
  frame.dataStart = LoadU32(file, 4);
  frame.freeHead = I32(file, 8);
  if (frame.recordSize > 0 && file.size() >= frame.dataStart)
    frame.count = static_cast<std::int32_t>((file.size() - frame.dataStart) /
                                            frame.recordSize);
  return frame;
}

// Records are numbered from 1, so record 3 of an .MBR with the usual frame starts at 24 + 2 * 128
// = 280. A number outside the file gives an empty vector, which callers recognise by its size.
ByteVector RecordBytes(const ByteVector& file, std::int32_t record) {
  RecordFrame frame = FrameOf(file);
  if (record < 1 || record > frame.count) return {};
  std::size_t at =
      frame.dataStart + static_cast<std::size_t>(record - 1) * frame.recordSize;
  return ByteVector(
      file.begin() + static_cast<std::ptrdiff_t>(at),
      file.begin() + static_cast<std::ptrdiff_t>(at + frame.recordSize));
}

// Undoes up to three steps in a fixed order: folded spaces, runs, then letter groups. The bytes 6,
// 193, 28 show it: 6 asks for the first and last step, 193 becomes a space and "A" (193 - 128 =
// 65), and 28 becomes "the", giving " Athe".
std::string MessageBaseReader::DecompressLine(const std::string& stored) {
  if (stored.empty()) return stored;
  unsigned char flag = static_cast<unsigned char>(stored[0]);
  std::string line = stored;
  // A first byte other than 2, 4 or 6 belongs to the text and stays in the line. Such a line still
  // has its runs expanded below.
  if (flag == 2 || flag == 4 || flag == 6) {
    line.erase(0, 1);
  } else {
    flag = 0;
  }
  if (flag & 2) {
    std::string unfolded;
    for (char c : line) {
      unsigned char b = static_cast<unsigned char>(c);
      if (b >= 128) {
        unfolded += ' ';
        unfolded += static_cast<char>(b - 128);
      } else {
        unfolded += c;
      }
    }
    line = unfolded;
  }
  std::string expanded;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A run is the byte 1, a count and the character: 1, 5, "-" gives five dashes. A 1 with fewer
    // than two bytes after it is copied as it stands.
    if (line[i] == 1 && i + 2 < line.size()) {
      std::size_t count = static_cast<unsigned char>(line[i + 1]);
      // Parse splits the text at byte 13 before it gets here, so a count of 13 could not survive
      // inside a line; a count of 0 stands for it.
      if (count == 0) count = 13;
      expanded.append(count, line[i + 2]);
      i += 2;
    } else {
      expanded += line[i];
    }
  }
  line = expanded;
  // This has to follow the runs: a run's count of 5 would otherwise be taken for the code of "in".
  // The inserted text is not scanned again.
  if (flag & 4) {
    std::string substituted;
    for (char c : line) {
      unsigned char b = static_cast<unsigned char>(c);
      const char* text =
          (b >= 3 && b != 13 && b != 26) ? SubstitutionText(b) : nullptr;
      if (text) {
        substituted += text;
      } else {
        substituted += c;
      }
    }
    line = substituted;
  }
  return line;
}

// The messages for files that cannot be opened add up in error_. Parse runs all the same on what
// was read, and Check later returns the error text and nothing else.
MessageBaseReader::MessageBaseReader(std::string base) {
  if (!ReadWhole(base + ".HDR", &hdr)) error_ += "no " + base + ".HDR; ";
  if (!ReadWhole(base + ".MSG", &msg)) error_ += "no " + base + ".MSG; ";
  if (!ReadWhole(base + ".MBR", &mbr)) error_ += "no " + base + ".MBR; ";
  Parse();
}

// Takes the three files as bytes in memory, so that a test can alter an image and examine it
// without writing it to disk.
MessageBaseReader::MessageBaseReader(ByteVector hdrImage, ByteVector msgImage,
                                     ByteVector mbrImage)
    : hdr(std::move(hdrImage)),
      msg(std::move(msgImage)),
      mbr(std::move(mbrImage)) {
  Parse();
}

void MessageBaseReader::Parse() {
  if (hdr.size() >= 140) {
    // The information block is bytes 12 to 139 of the file, so an offset in info.raw is 12 less
    // than in the file: messageCount at 83 here lies at 95 there. With a shorter file, info keeps
    // its initial values.
    info.raw.assign(hdr.begin() + 12, hdr.begin() + 140);
    info.compressText = info.raw[82] != 0;
    info.messageCount = I32(info.raw, 83);
    info.highestNumber = I32(info.raw, 87);
    info.firstNumber = I32(info.raw, 91);
    info.lastNumber = I32(info.raw, 95);
  }

  // The free lists are walked first because the loop below must skip free header records. The
  // problems found are dropped here; Check walks the lists again to report them.
  std::vector<bool> hdrFree, msgFree;
  CheckFreeList(hdr, "HDR", &hdrFree);
  CheckFreeList(msg, "MSG", &msgFree);
  RecordFrame hdrFrame = FrameOf(hdr);
  RecordFrame msgFrame = FrameOf(msg);
  for (std::int32_t r = 1; r <= hdrFrame.count; ++r) {
    if (hdrFree[static_cast<std::size_t>(r)]) continue;
    ReadHeader h;
    h.record = r;
    h.raw = RecordBytes(hdr, r);
    // Records too short for a header (a damaged frame) are left unread;
    // Check names the frame.
    if (h.raw.size() < 256) break;
    // The offsets count from the start of the record. The last field read ends at byte 244, inside
    // the 256 bytes just tested for.
    const ByteVector& b = h.raw;
    h.msgNumber = I32(b, 1);
    h.msgId = I32(b, 5);
    h.numberChainNext = I32(b, 9);
    h.idChainNext = I32(b, 13);
    h.firstBlock = I32(b, 17);
    h.fromName = LoadCounted(b, 21, 25);
    h.toName = LoadCounted(b, 51, 25);
    h.subject = LoadCounted(b, 81, 40);
    h.hour = b[122];
    h.minute = b[123];
    h.date = FixtureDate{b[124], b[125], b[126]};
    h.replyCount = I32(b, 131);
    h.prevNumber = I32(b, 198);
    h.nextNumber = I32(b, 202);
    h.threadPrevId = I32(b, 206);
    h.threadNextId = I32(b, 210);
    h.threadRootId = I32(b, 214);
    h.lastReplyId = I32(b, 218);
    h.parentId = I32(b, 222);
    h.prevToNumber = I32(b, 226);
    h.nextToNumber = I32(b, 230);
    h.nextRecord = I32(b, 236);
    h.nextToRecord = I32(b, 240);
    // The text chain, stopped at a bad link or a block seen before.
    std::set<std::int32_t> seen;
    for (std::int32_t block = h.firstBlock;
         block >= 1 && block <= msgFrame.count && seen.insert(block).second;) {
      ByteVector bytes = RecordBytes(msg, block);
      if (bytes.size() < 256) break;
      h.blocks.push_back(block);
      // Byte 1 of a block is its text length. The text has room from byte 2 to 251, before the
      // link at 252, so a larger length is cut to 250 to keep the link out of the text. Check
      // reports such a block from its raw bytes.
      std::size_t length = std::min<std::size_t>(bytes[1], 250);
      h.stream.insert(h.stream.end(), bytes.begin() + 2,
                      bytes.begin() + 2 + static_cast<std::ptrdiff_t>(length));
      block = I32(bytes, 252);
    }
    std::string line;
    // Lines are split from the joined stream and not block by block, because a line may begin in
    // one block and end in the next.
    for (unsigned char c : h.stream) {
      if (c == 13) {
        h.lines.push_back(info.compressText ? DecompressLine(line) : line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    // Text after the last carriage return still becomes a line, so nothing is lost from view;
    // Check reports the missing return.
    if (!line.empty())
      h.lines.push_back(info.compressText ? DecompressLine(line) : line);
    headers.push_back(std::move(h));
  }
  RecordFrame mbrFrame = FrameOf(mbr);
  // Free member records are kept as well, unlike free headers. Record r is therefore at members[r
  // - 1], which the tree walk in Check depends on.
  for (std::int32_t r = 1; r <= mbrFrame.count; ++r) {
    ByteVector b = RecordBytes(mbr, r);
    if (b.size() < 61) break;
    ReadMember m;
    m.record = r;
    m.leftLink = I32(b, 1);
    m.rightLink = I32(b, 5);
    m.name = LoadCounted(b, 17, 25);
    m.firstToNumber = I32(b, 53);
    m.lastToNumber = I32(b, 57);
    members.push_back(m);
  }
}

// Searches in record order, so the first record wins if two carry the same number. The pointer
// leads into headers and holds until that vector changes; nullptr means no such message.
const ReadHeader* MessageBaseReader::ByNumber(std::int32_t number) const {
  for (const ReadHeader& h : headers)
    if (h.msgNumber == number) return &h;
  return nullptr;
}

// The name must equal the stored one byte for byte, case included; nullptr means that no record
// holds it.
const ReadMember* MessageBaseReader::Member(const std::string& name) const {
  for (const ReadMember& m : members)
    if (m.name == name) return &m;
  return nullptr;
}

// Follows the list from its head, marking each record met in isFree and returning what is wrong.
// The marks made before a bad link stay, so the caller can still use them after a problem.
std::vector<std::string> MessageBaseReader::CheckFreeList(
    const ByteVector& file, const std::string& name,
    std::vector<bool>* isFree) const {
  std::vector<std::string> problems;
  RecordFrame frame = FrameOf(file);
  // One place more than there are records lets the record number serve as the index; place 0 is
  // unused.
  isFree->assign(static_cast<std::size_t>(frame.count) + 1, false);
  for (std::int32_t r = frame.freeHead; r != 0;) {
    if (r < 1 || r > frame.count) {
      problems.push_back(name + ": free list names record " + Str(r) +
                         " outside the file");
      break;
    }
    // A record already marked means that the list has turned back on itself, and without this stop
    // the walk would not end.
    if ((*isFree)[static_cast<std::size_t>(r)]) {
      problems.push_back(name + ": free list loops at record " + Str(r));
      break;
    }
    (*isFree)[static_cast<std::size_t>(r)] = true;
    ByteVector record = RecordBytes(file, r);
    // A free record begins with 255 and 0 and has the link to the next one at byte 2. A wrong
    // marker is reported, but the link is still followed.
    if (record.size() < 6 || record[0] != 0xFF || record[1] != 0)
      problems.push_back(name + ": free record " + Str(r) +
                         " lacks its marker");
    r = I32(record, 2);
  }
  return problems;
}

// Works from the frames inward: files present, frames as expected, free lists, header links,
// members and text. A missing file or a wrong frame ends it early, while later problems are
// collected side by side, so one damaged link may be reported from several angles.
std::vector<std::string> MessageBaseReader::Check() const {
  std::vector<std::string> problems;
  if (!error_.empty()) return {error_};
  RecordFrame hdrFrame = FrameOf(hdr), msgFrame = FrameOf(msg),
              mbrFrame = FrameOf(mbr);
  if (hdrFrame.recordSize != 256 || hdrFrame.dataStart != 8332)
    problems.push_back("HDR: frame is not 256 / 8332");
  if (msgFrame.recordSize != 256 || msgFrame.dataStart != 12)
    problems.push_back("MSG: frame is not 256 / 12");
  if (mbrFrame.recordSize != 128 || mbrFrame.dataStart != 24)
    problems.push_back("MBR: frame is not 128 / 24");
  // The fixed offsets used from here on are right for these frames alone, so going on would bury
  // the real cause under false reports.
  if (!problems.empty()) return problems;
  if (hdr.size() < 8332 || (hdr.size() - 8332) % 256 != 0 ||
      (msg.size() - 12) % 256 != 0 || msg.size() < 12)
    problems.push_back("HDR or MSG ends in a partial record");

  std::vector<bool> hdrFree, msgFree, mbrFree;
  auto add = [&](std::vector<std::string> more) {
    problems.insert(problems.end(), more.begin(), more.end());
  };
  add(CheckFreeList(hdr, "HDR", &hdrFree));
  add(CheckFreeList(msg, "MSG", &msgFree));
  add(CheckFreeList(mbr, "MBR", &mbrFree));

  // Both maps point into headers, which holds no record from the free list. A link to a free
  // record is thus not found here and gets reported.
  std::map<std::int32_t, const ReadHeader*> byRecord;
  std::map<std::int32_t, const ReadHeader*> byNumber;
  for (const ReadHeader& h : headers) {
    // Taken off the list (or grown) and never written: space lost for good.
    if (h.raw[0] == 0xFF && h.raw[1] == 0)
      problems.push_back("HDR record " + Str(h.record) +
                         " is marked free but on no free list");
    byRecord[h.record] = &h;
    // emplace keeps the first header with a number, so the chains below are followed through that
    // one.
    if (!byNumber.emplace(h.msgNumber, &h).second)
      problems.push_back("two headers carry number " + Str(h.msgNumber));
  }

  // Both hash indexes: every header in exactly one chain, in its slot,
  // chains strictly descending.
  for (int kind = 0; kind < 2; ++kind) {
    std::size_t base = kind == 0 ? kNumberIndex : kIdIndex;
    std::string what = kind == 0 ? "number index" : "id index";
    std::map<std::int32_t, int> visits;
    for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
      std::int32_t r = I32(hdr, base + 4 * slot);
      // -1 means that no key has come before, so the first key of a slot is not compared.
      std::int64_t previousKey = -1;
      while (r != 0) {
        auto found = byRecord.find(r);
        if (found == byRecord.end()) {
          problems.push_back(what + " slot " + Str(slot) + " names record " +
                             Str(r) + ", which is not a used header");
          break;
        }
        // The visits are counted across the slots of one index, which catches a loop within a
        // chain as well as two chains that run into each other.
        if (++visits[r] > 1) {
          problems.push_back(what + ": record " + Str(r) + " reached twice");
          break;
        }
        const ReadHeader& h = *found->second;
        std::int32_t key = kind == 0 ? h.msgNumber : h.msgId;
        if (key < 0 || static_cast<std::uint32_t>(key) % kSlots != slot)
          problems.push_back(what + ": key " + Str(key) + " in slot " +
                             Str(slot));
        if (previousKey >= 0 && key >= previousKey)
          problems.push_back(what + " slot " + Str(slot) +
                             ": chain not descending at key " + Str(key));
        previousKey = key;
        r = kind == 0 ? h.numberChainNext : h.idChainNext;
      }
    }
    // Headers behind a broken link are reported here too, since the walk did not get to them.
    for (const ReadHeader& h : headers)
      if (visits[h.record] == 0)
        problems.push_back(what + ": header " + Str(h.record) + " in no chain");
  }

  // The area chain from firstNumber to lastNumber.
  if (info.messageCount != static_cast<std::int32_t>(headers.size()))
    problems.push_back("messageCount " + Str(info.messageCount) + " but " +
                       Str(static_cast<std::int64_t>(headers.size())) +
                       " headers");
  // The stored highest number has to be that of a header still present, or 0 in an area without
  // messages.
  std::int32_t highest = 0;
  for (const ReadHeader& h : headers) highest = std::max(highest, h.msgNumber);
  if (info.highestNumber != highest)
    problems.push_back("highestNumber " + Str(info.highestNumber) +
                       ", highest header number " + Str(highest));
  {
    std::set<std::int32_t> seen;
    // Starting previous and last at 0 covers both ends: the first message must have prevNumber 0,
    // and an empty chain must go with lastNumber 0.
    std::int32_t previous = 0, number = info.firstNumber, last = 0;
    while (number != 0) {
      auto found = byNumber.find(number);
      if (found == byNumber.end()) {
        problems.push_back("area chain names missing number " + Str(number));
        break;
      }
      if (!seen.insert(number).second) {
        problems.push_back("area chain loops at " + Str(number));
        break;
      }
      const ReadHeader& h = *found->second;
      if (h.prevNumber != previous)
        problems.push_back("message " + Str(number) + ": prevNumber " +
                           Str(h.prevNumber) + ", expected " + Str(previous));
      if (h.nextNumber != 0) {
        // nextRecord repeats the link as a record number. It must name the record where the
        // message nextNumber really is, or a reader following records would land on another
        // message.
        auto next = byNumber.find(h.nextNumber);
        if (next == byNumber.end() || next->second->record != h.nextRecord)
          problems.push_back("message " + Str(number) +
                             ": nextRecord does not hold nextNumber");
      } else if (h.nextRecord != 0) {
        problems.push_back("message " + Str(number) +
                           ": nextRecord without nextNumber");
      }
      last = number;
      previous = number;
      number = h.nextNumber;
    }
    if (last != info.lastNumber)
      problems.push_back("area chain ends at " + Str(last) + ", lastNumber " +
                         Str(info.lastNumber));
    // A chain can be sound in itself and still leave messages out, so its length is compared with
    // the number of headers.
    if (seen.size() != headers.size())
      problems.push_back("area chain holds " +
                         Str(static_cast<std::int64_t>(seen.size())) + " of " +
                         Str(static_cast<std::int64_t>(headers.size())) +
                         " messages");
  }

  // Recipient chains, one per member.
  std::map<std::int32_t, int> toVisits;
  for (const ReadMember& m : members) {
    if (mbrFree.size() > static_cast<std::size_t>(m.record) &&
        mbrFree[static_cast<std::size_t>(m.record)])
      continue;
    // A member without messages has 0 at both ends. With just one of them set there is no chain to
    // follow, so the walk is skipped.
    if ((m.firstToNumber == 0) != (m.lastToNumber == 0)) {
      problems.push_back("member " + m.name + ": only one chain end set");
      continue;
    }
    std::set<std::int32_t> seen;
    std::int32_t previous = 0, number = m.firstToNumber, last = 0;
    while (number != 0) {
      auto found = byNumber.find(number);
      if (found == byNumber.end()) {
        problems.push_back("member " + m.name + ": chain names missing " +
                           Str(number));
        break;
      }
      if (!seen.insert(number).second) {
        problems.push_back("member " + m.name + ": chain loops");
        break;
      }
      const ReadHeader& h = *found->second;
      // Counted by record over all members, for the test further down that a message is in exactly
      // one recipient chain.
      ++toVisits[h.record];
      // Member names are compared in capitals: a message to "Ann Lee" belongs to member "ANN LEE".
      // The letters a to z are raised by hand, so the locale has no say and other bytes stay as
      // they are.
      std::string to = h.toName.substr(0, 25);
      for (char& c : to)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (to != m.name)
        problems.push_back("member " + m.name + ": chain holds message " +
                           Str(number) + " to " + h.toName);
      if (h.prevToNumber != previous)
        problems.push_back("message " + Str(number) + ": prevToNumber " +
                           Str(h.prevToNumber) + ", expected " + Str(previous));
      if (h.nextToNumber != 0) {
        auto next = byNumber.find(h.nextToNumber);
        if (next == byNumber.end() || next->second->record != h.nextToRecord)
          problems.push_back("message " + Str(number) +
                             ": nextToRecord does not hold nextToNumber");
      } else if (h.nextToRecord != 0) {
        problems.push_back("message " + Str(number) +
                           ": nextToRecord without nextToNumber");
      }
      last = number;
      previous = number;
      number = h.nextToNumber;
    }
    if (last != m.lastToNumber)
      problems.push_back("member " + m.name + ": chain ends at " + Str(last) +
                         ", lastToNumber " + Str(m.lastToNumber));
  }
  // The opposite direction of the walk above: a message whose recipient has a member record must
  // have been met exactly once. A recipient without a record needs no chain.
  for (const ReadHeader& h : headers) {
    bool member = false;
    std::string to = h.toName.substr(0, 25);
    for (char& c : to)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (const ReadMember& m : members)
      member = member || (!to.empty() && m.name == to);
    if (member && toVisits[h.record] != 1)
      problems.push_back("message " + Str(h.msgNumber) + " to member " + to +
                         " is in " + Str(toVisits[h.record]) +
                         " recipient chains");
  }

  // Member tree: in-order names strictly ascending, no record twice, every
  // record that is not free in the tree.
  {
    std::set<std::int32_t> seen;
    std::vector<std::string> names;
    bool broken = false;
    // Visits the left side, the record itself, then the right side, so that names come out in tree
    // order. The lambda receives itself as self in order to recurse. The first bad link, repeated
    // record or depth beyond 64 sets broken, which ends the whole walk and keeps a damaged tree
    // from recursing without end.
    auto walk = [&](auto&& self, std::int32_t r, int depth) -> void {
      if (r == 0 || broken) return;
      if (r < 1 || r > mbrFrame.count ||
          static_cast<std::size_t>(r) > members.size() || depth > 64 ||
          !seen.insert(r).second) {
        problems.push_back("member tree: bad link to record " + Str(r));
        broken = true;
        return;
      }
      const ReadMember& m = members[static_cast<std::size_t>(r - 1)];
      self(self, m.leftLink, depth + 1);
      names.push_back(m.name);
      self(self, m.rightLink, depth + 1);
    };
    // The root's record number is at byte 12 of the file, and 0 there means an empty tree.
    walk(walk, I32(mbr, 12), 0);
    // Equal neighbours count as out of order too, so a name held twice is reported.
    for (std::size_t i = 1; i < names.size(); ++i)
      if (names[i - 1].compare(names[i]) >= 0)
        problems.push_back("member tree out of order at " + names[i]);
    // A member record outside the tree is found by no search.
    for (std::int32_t r = 1; !broken && r <= mbrFrame.count; ++r)
      if (!mbrFree[static_cast<std::size_t>(r)] && seen.count(r) == 0)
        problems.push_back("member record " + Str(r) +
                           " is neither free nor in the tree");
  }

  // Text chains: inside the file, no free block, each used block in exactly
  // one chain, full blocks except the last, ending in 0 and in a CR.
  std::vector<int> blockUse(static_cast<std::size_t>(msgFrame.count) + 1, 0);
  for (const ReadHeader& h : headers) {
    std::string who = "message " + Str(h.msgNumber);
    if (h.firstBlock < 1 || h.firstBlock > msgFrame.count) {
      problems.push_back(who + ": firstBlock " + Str(h.firstBlock) +
                         " outside the file");
      continue;
    }
    // These are the blocks Parse could follow, so their numbers lie inside the file and can index
    // msgFree and blockUse.
    for (std::size_t i = 0; i < h.blocks.size(); ++i) {
      std::int32_t block = h.blocks[i];
      ByteVector bytes = RecordBytes(msg, block);
      if (msgFree[static_cast<std::size_t>(block)])
        problems.push_back(who + ": block " + Str(block) +
                           " is on the free list");
      // Parse does not take a block twice within one message, so a count above 1 means that two
      // messages share it.
      if (++blockUse[static_cast<std::size_t>(block)] > 1)
        problems.push_back(who + ": block " + Str(block) + " used twice");
      if (bytes[0] != 1)
        problems.push_back(who + ": block " + Str(block) + " not in use");
      if (bytes[1] > 250)
        problems.push_back(who + ": block " + Str(block) + " overlong");
      bool lastBlock = i + 1 == h.blocks.size();
      if (!lastBlock && bytes[1] != 250)
        problems.push_back(who + ": block " + Str(block) +
                           " short inside the chain");
      // This also reveals where Parse had to stop. In a chain 5, 7, 5 it keeps 5 and 7, and block
      // 7 still links to 5 instead of 0.
      if (lastBlock && I32(bytes, 252) != 0)
        problems.push_back(who + ": chain does not end with nextBlock 0");
    }
    if (h.stream.empty() || h.stream.back() != 13)
      problems.push_back(who + ": text does not end in a carriage return");
  }
  // Finds blocks lost to both sides, among them those cut off behind a bad link.
  for (std::int32_t b = 1; b <= msgFrame.count; ++b) {
    if (!msgFree[static_cast<std::size_t>(b)] &&
        blockUse[static_cast<std::size_t>(b)] == 0)
      problems.push_back("block " + Str(b) + " is neither free nor used");
  }
  return problems;
}

// Sorted, so that two areas with the same messages compare equal whatever records the messages lie
// in.
std::vector<std::string> AddressedSubjects(const MessageBaseReader& area) {
  std::vector<std::string> addressed;
  for (const ReadHeader& h : area.headers)
    addressed.push_back(h.toName + ": " + h.subject);
  std::sort(addressed.begin(), addressed.end());
  return addressed;
}

// Follows the chains from their last message backwards, so the subjects come newest end first and
// prevToNumber is put to use. A member without messages still gets an entry with an empty list.
std::map<std::string, std::vector<std::string>> ChainSubjects(
    const MessageBaseReader& area) {
  std::map<std::string, std::vector<std::string>> chains;
  for (const ReadMember& member : area.members) {
    std::vector<std::string>& subjects = chains[member.name];
    std::int32_t number = member.lastToNumber;
    // The step count ends the walk when damaged links form a loop; a chain that ends or names a
    // missing message stops earlier.
    for (std::size_t step = 0; number != 0 && step <= area.headers.size();
         ++step) {
      const auto h = std::find_if(
          area.headers.begin(), area.headers.end(),
          [&](const ReadHeader& header) { return header.msgNumber == number; });
      if (h == area.headers.end()) break;
      subjects.push_back(h->subject);
      number = h->prevToNumber;
    }
  }
  return chains;
}

// Picks the highest message number, not the last record, since a new message may have been put
// into a record freed earlier. Without a matching subject the result is empty.
std::vector<std::string> ReportLines(const MessageBaseReader& area) {
  const ReadHeader* newest = nullptr;
  for (const ReadHeader& h : area.headers)
    if (h.subject.starts_with("Your expired user report") &&
        (newest == nullptr || h.msgNumber > newest->msgNumber))
      newest = &h;
  return newest != nullptr ? newest->lines : std::vector<std::string>{};
}

}  // namespace veltar::testing
