/*
 * Rebuilds the links of a message area from its raw files and compares two such readings.
 * ReadSoundness works in a fixed order: free lists, headers, both hash indexes, the chains, then
 * the texts, since each stage looks things up in what the earlier ones gathered. A link that
 * breaks a rule becomes a line in problems, while a message that merely lacks links or text goes
 * into unsound. CheckAreaPromise runs it on both readings, starts from the later one's problems
 * and adds what changed beyond the limits. Its inputs are only read.
 */
#include "support/AreaPromise.h"

#include <algorithm>
#include <map>

namespace veltar::testing {

namespace {

// Slots in one hash index, 4 bytes a slot. The number index at 140 thus ends at 140 + 4096 = 4236,
// where the id index starts, and that one ends at 8332, the data start ReadSoundness demands of
// .HDR.
constexpr std::uint32_t kSlots = 1024;

std::string Str(std::int64_t value) { return std::to_string(value); }

// Links are read as signed, so a damaged one with its top bit set turns negative and fails the
// range test in FreeList.
std::int32_t I32(const ByteVector& bytes, std::size_t offset) {
  return static_cast<std::int32_t>(LoadU32(bytes, offset));
}

// A record shorter than two bytes counts as not marked.
bool HasFreeMarker(const ByteVector& record) {
  return record.size() >= 2 && record[0] == 0xFF && record[1] == 0;
}

// What a growth leaves where its page never reached the disk, the file's
// size set by a later page that did: zeros.
bool AllZeros(const ByteVector& record) {
  // An empty record passes as well, since all_of is true of an empty range.
  return std::all_of(record.begin(), record.end(),
                     [](std::uint8_t b) { return b == 0; });
}

// Gives the key by which a message's recipient is matched to a member: cut to 25 bytes, with a to
// z alone raised. Member names are compared as they were read, without this step.
std::string Upcase25(const std::string& name) {
  std::string key = name.substr(0, 25);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return key;
}

// The records on a file's free list; a broken list is a problem.
std::set<std::int32_t> FreeList(const ByteVector& file, const std::string& name,
                                std::vector<std::string>* problems) {
  std::set<std::int32_t> listed;
  const RecordFrame frame = FrameOf(file);
  for (std::int32_t r = frame.freeHead; r != 0;) {
    // The range is tested before the record is read. Zero is the regular end of the list and never
    // gets here.
    if (r < 1 || r > frame.count) {
      problems->push_back(name + ": free list names record " + Str(r) +
                          " outside the file");
      break;
    }
    // A record met a second time would send the walk round for ever, so it ends here; the records
    // gathered so far are still returned.
    if (!listed.insert(r).second) {
      problems->push_back(name + ": free list loops at record " + Str(r));
      break;
    }
    const ByteVector record = RecordBytes(file, r);
    // A missing marker is reported but does not end the walk: the record stays in the set and its
    // link is followed, with the range and loop tests still bounding the walk.
    if (!HasFreeMarker(record))
      problems->push_back(name + ": free list names record " + Str(r) +
                          ", which is not marked free");
    // The link to the next free record lies right behind the two marker bytes.
    r = I32(record, 2);
  }
  return listed;
}

// One chain walked forward (by record links) and backward (by numbers
// looked up in the number index).
struct ChainWalks {
  // Header records from the oldest end on.
  std::vector<std::int32_t> forward;
  // Header records from the newest end back, so in the opposite order to forward.
  std::vector<std::int32_t> backward;
};

// Forward and backward walks must agree, except at their ends: there each
// may hold one record the other does not reach (the message in flight,
// linked one way and not yet the other).
void CompareWalks(const ChainWalks& walks, const std::string& what,
                  std::vector<std::string>* problems) {
  // Turned round so that both lists start at the chain's first message and can be compared place
  // by place.
  std::vector<std::int32_t> reversed(walks.backward.rbegin(),
                                     walks.backward.rend());
  // The length of the beginning both walks share.
  const auto common = static_cast<std::size_t>(
      std::mismatch(walks.forward.begin(), walks.forward.end(),
                    reversed.begin(), reversed.end())
          .first -
      walks.forward.begin());
  // Each list may run one record past the shared beginning. Forward 1 2 3 against 1 2 shares two
  // and passes, as 3 is not above 2 + 1; forward 1 2 3 4 against 1 2 is reported. A difference at
  // the start shares nothing, so it fails as soon as either list holds two records.
  if (walks.forward.size() > common + 1 || reversed.size() > common + 1) {
    auto list = [](const std::vector<std::int32_t>& records) {
      std::string text;
      for (std::int32_t r : records) {
        text += ' ';
        text += Str(r);
      }
      return text;
    };
    problems->push_back(what + ": forward walk (records" + list(walks.forward) +
                        ") and backward walk (records" + list(reversed) +
                        ") differ");
  }
}

}  // namespace

AreaSoundness ReadSoundness(const MessageBaseReader& area) {
  AreaSoundness result;
  std::vector<std::string>& problems = result.problems;
  // An area that could not be read yields this one problem and empty sets, so no message of it
  // counts as sound.
  if (!area.error().empty()) {
    problems.push_back(area.error());
    return result;
  }
  const RecordFrame hdrFrame = FrameOf(area.hdr), msgFrame = FrameOf(area.msg),
                    mbrFrame = FrameOf(area.mbr);
  // The code below uses fixed offsets into the files, which mean something only with these record
  // sizes and data starts.
  if (hdrFrame.recordSize != 256 || hdrFrame.dataStart != 8332 ||
      msgFrame.recordSize != 256 || msgFrame.dataStart != 12 ||
      mbrFrame.recordSize != 128 || mbrFrame.dataStart != 24) {
    problems.push_back("a file frame is damaged");
    return result;
  }
  const std::set<std::int32_t> hdrListed = FreeList(area.hdr, "HDR", &problems);
  const std::set<std::int32_t> msgListed = FreeList(area.msg, "MSG", &problems);

  // Headers: every record off the free list, except those that still carry
  // the free marker or hold only zeros (space a stopped growth or allocation
  // left behind).
  std::map<std::int32_t, const ReadHeader*> byRecord;
  for (const ReadHeader& h : area.headers) {
    // Such a record stays out of byRecord, so an index or chain that names it is reported as
    // naming a record without a header.
    if (HasFreeMarker(h.raw) || AllZeros(h.raw)) {
      ++result.unlistedFreeHdr;
      continue;
    }
    // The map points into area.headers, so it is good only as long as the reading itself.
    byRecord[h.record] = &h;
  }
  auto header = [&](std::int32_t r) -> const ReadHeader* {
    auto found = byRecord.find(r);
    return found == byRecord.end() ? nullptr : found->second;
  };

  // Both hash indexes.
  std::set<std::int32_t> inIndex[2];
  // Filled during the number index pass and needed by the chain walks, which must therefore come
  // after it. If a number turns up twice, emplace keeps the record reached first.
  std::map<std::int32_t, std::int32_t> numberToRecord;
  for (int kind = 0; kind < 2; ++kind) {
    const std::size_t base = kind == 0 ? 140 : 4236;
    const std::string what = kind == 0 ? "number index" : "id index";
    for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
      std::int64_t previousKey = -1;
      for (std::int32_t r = I32(area.hdr, base + 4 * slot); r != 0;) {
        const ReadHeader* h = header(r);
        if (h == nullptr) {
          problems.push_back(what + " slot " + Str(slot) + " names record " +
                             Str(r) + ", which holds no header");
          break;
        }
        // The set spans all slots of one index, so this catches a loop within a slot as well as
        // two slots leading to the same record.
        if (!inIndex[kind].insert(r).second) {
          problems.push_back(what + ": record " + Str(r) + " reached twice");
          break;
        }
        const std::int32_t key = kind == 0 ? h->msgNumber : h->msgId;
        // A key belongs in the slot of its remainder: number 1030 belongs in slot 6. Negative keys
        // are refused first, because -1 made unsigned has remainder 1023 and would pass in that
        // slot.
        if (key < 0 || static_cast<std::uint32_t>(key) % kSlots != slot) {
          problems.push_back(what + " slot " + Str(slot) + " names record " +
                             Str(r) + ", which holds key " + Str(key));
          break;
        }
        // Keys in a slot must fall strictly, as 2054, 1030, 6 do in slot 6; an equal key is
        // reported too. The walk goes on, since the link itself is still usable.
        if (previousKey >= 0 && key >= previousKey)
          problems.push_back(what + " slot " + Str(slot) +
                             ": chain not descending at key " + Str(key));
        previousKey = key;
        if (kind == 0) numberToRecord.emplace(key, r);
        r = kind == 0 ? h->numberChainNext : h->idChainNext;
      }
    }
  }

  // A chain: forward from its first number by record links, each link
  // checked against the number it names; backward from its last number by
  // the numbers, looked up in the number index.
  auto walk = [&](const std::string& what, std::int32_t first,
                  std::int32_t last, bool recipient) {
    ChainWalks walks;
    std::set<std::int32_t> seen;
    std::int32_t r = 0;
    // A first number of 0 means an empty chain, and the forward list stays empty.
    if (first != 0) {
      auto found = numberToRecord.find(first);
      if (found == numberToRecord.end()) {
        problems.push_back(what + ": first number " + Str(first) +
                           " is in no index");
      } else {
        r = found->second;
      }
    }
    // A record seen before ends the forward walk; what was gathered is then held against the
    // backward walk.
    while (r != 0 && seen.insert(r).second) {
      walks.forward.push_back(r);
      const ReadHeader* h = header(r);
      const std::int32_t nextNumber =
          recipient ? h->nextToNumber : h->nextNumber;
      const std::int32_t next = recipient ? h->nextToRecord : h->nextRecord;
      // The chain ends only where number and record are both 0. If just one of them is 0, the link
      // goes on to the test below.
      if (nextNumber == 0 && next == 0) break;
      const ReadHeader* n = header(next);
      // The target is checked before r moves to it. With the start taken from the number index,
      // this keeps header(r) from being null in this loop and for the callers that go through the
      // finished walks.
      if (n == nullptr || n->msgNumber != nextNumber) {
        problems.push_back(what + ": message " + Str(h->msgNumber) +
                           " links on to record " + Str(next) +
                           ", which does not hold message " + Str(nextNumber));
        break;
      }
      r = next;
    }
    // The backward walk visits the same records again, so it needs a fresh set for its own loop
    // test.
    seen.clear();
    // Previous links carry a number without a record, so each step goes through numberToRecord.
    // That map holds only records with a header, which keeps h from being null.
    for (std::int32_t number = last; number != 0;) {
      auto found = numberToRecord.find(number);
      if (found == numberToRecord.end()) {
        problems.push_back(what + ": backward walk meets number " +
                           Str(number) + ", which is in no index");
        break;
      }
      if (!seen.insert(found->second).second) {
        problems.push_back(what + ": backward walk loops");
        break;
      }
      walks.backward.push_back(found->second);
      const ReadHeader* h = header(found->second);
      number = recipient ? h->prevToNumber : h->prevNumber;
    }
    // The walks are compared even when one broke off, so a single bad link can give two problems.
    CompareWalks(walks, what, &problems);
    return walks;
  };
  // A record at a chain's end that just one walk reaches passes CompareWalks but fails here, which
  // makes its message unsound without adding a problem.
  auto both = [](const ChainWalks& walks, std::int32_t r) {
    return std::find(walks.forward.begin(), walks.forward.end(), r) !=
               walks.forward.end() &&
           std::find(walks.backward.begin(), walks.backward.end(), r) !=
               walks.backward.end();
  };

  const ChainWalks areaChain =
      walk("area chain", area.info.firstNumber, area.info.lastNumber, false);
  std::map<std::string, ChainWalks> memberChains;
  for (const ReadMember& m : area.members) {
    const std::string what = "member " + m.name;
    memberChains[m.name] = walk(what, m.firstToNumber, m.lastToNumber, true);
    const ChainWalks& walks = memberChains[m.name];
    // Both directions are checked, so a record that only one walk reaches must also be addressed
    // to this member. A stray record on both walks is reported twice.
    for (const auto* list : {&walks.forward, &walks.backward})
      for (std::int32_t r : *list)
        if (Upcase25(header(r)->toName) != m.name)
          problems.push_back(what + ": chain holds record " + Str(r) +
                             ", a message to " + header(r)->toName);
  }

  // Text chains and soundness.
  std::map<std::int32_t, int> blockUsers;
  for (const auto& [r, h] : byRecord) {
    // The text must start at a block inside .MSG and end with a carriage return, byte 13.
    bool textOk = h->firstBlock >= 1 && h->firstBlock <= msgFrame.count &&
                  !h->stream.empty() && h->stream.back() == 13;
    bool freeBlock = false;
    for (std::size_t i = 0; i < h->blocks.size(); ++i) {
      const std::int32_t b = h->blocks[i];
      const ByteVector bytes = RecordBytes(area.msg, b);
      const bool lastBlock = i + 1 == h->blocks.size();
      if (msgListed.count(b) != 0) freeBlock = true;
      // A block in use starts with 1, then its byte count, up to 250 bytes of text and the next
      // link at 252. All but the last must be full: 600 bytes fill blocks of 250, 250 and 100. The
      // last must link to 0.
      if (bytes[0] != 1 || bytes[1] > 250 || (!lastBlock && bytes[1] != 250) ||
          (lastBlock && I32(bytes, 252) != 0))
        textOk = false;
    }
    // Kept apart from textOk until here because a text on the free list gets a problem of its own
    // below, while other text damage only makes the message unsound.
    textOk = textOk && !freeBlock;
    const std::string to = Upcase25(h->toName);
    auto member = memberChains.find(to);
    // A message with no recipient, or one who is no member, needs only the two indexes and the
    // area chain.
    const bool linked =
        inIndex[0].count(r) != 0 && inIndex[1].count(r) != 0 &&
        both(areaChain, r) &&
        (to.empty() || member == memberChains.end() || both(member->second, r));
    if (linked && freeBlock)
      problems.push_back("message " + Str(h->msgNumber) +
                         " is on every chain but its text lies on the free "
                         "list");
    if (linked && textOk) {
      result.sound.insert(r);
      // Only blocks of sound messages are counted, so an unfinished message cannot make a block
      // look shared.
      for (std::int32_t b : h->blocks) ++blockUsers[b];
    } else {
      result.unsound.insert(r);
    }
  }
  for (const auto& [b, users] : blockUsers)
    if (users > 1)
      problems.push_back("block " + Str(b) + " belongs to " + Str(users) +
                         " messages");
  // Counts blocks that carry the free marker but are neither listed nor in a sound message.
  // Unmarked ones are left to the loss count in CheckAreaPromise.
  for (std::int32_t b = 1; b <= msgFrame.count; ++b)
    if (msgListed.count(b) == 0 && blockUsers.count(b) == 0 &&
        HasFreeMarker(RecordBytes(area.msg, b)))
      ++result.unlistedFreeMsg;

  return result;
}

std::vector<std::string> CheckAreaPromise(const MessageBaseReader& before,
                                          const MessageBaseReader& after,
                                          const PromiseLimits& limits) {
  const AreaSoundness was = ReadSoundness(before);
  AreaSoundness now = ReadSoundness(after);
  // Problems of the earlier reading are not carried over; it serves only to tell what was sound or
  // free at the start.
  std::vector<std::string> problems = now.problems;
  if (!after.error().empty() || !before.error().empty()) return problems;

  // Messages sound before: same record, same bytes but for forward and
  // index links, same text, still sound.
  auto rawHeader = [](const MessageBaseReader& area, std::int32_t r) {
    return RecordBytes(area.hdr, r);
  };
  for (std::int32_t r : was.sound) {
    ByteVector old = rawHeader(before, r), cur = rawHeader(after, r);
    const std::string who = "message at record " + Str(r);
    if (cur.size() != old.size()) {
      problems.push_back(who + " is gone");
      continue;
    }
    // The ranges leave out their end, so 230 to 234 covers bytes 230 to 233. They are cleared in
    // both copies because a later post may rewrite these links. The backward links stay in the
    // comparison.
    for (auto [from, to] : {std::pair<std::size_t, std::size_t>{9, 17},
                            {202, 206},
                            {230, 234},
                            {236, 244}}) {
      std::fill(old.begin() + static_cast<std::ptrdiff_t>(from),
                old.begin() + static_cast<std::ptrdiff_t>(to), 0);
      std::fill(cur.begin() + static_cast<std::ptrdiff_t>(from),
                cur.begin() + static_cast<std::ptrdiff_t>(to), 0);
    }
    if (cur != old) problems.push_back(who + " changed beyond its links");
    // Always found: the sound records of a reading come from its own headers.
    const ReadHeader* h = nullptr;
    for (const ReadHeader& candidate : before.headers)
      if (candidate.record == r) h = &candidate;
    // Blocks are compared whole, with their count and link, not just their text.
    for (std::int32_t b : h->blocks)
      if (RecordBytes(after.msg, b) != RecordBytes(before.msg, b))
        problems.push_back(who + ": text block " + Str(b) + " changed");
    if (now.sound.count(r) == 0)
      problems.push_back(who + " (number " + Str(h->msgNumber) +
                         ") is no longer sound");
  }

  // The counters may count the messages in flight or not, and never lag
  // behind the messages sound before.
  std::int32_t highest = 0;
  for (std::int32_t r : was.sound)
    highest = std::max(highest, I32(RecordBytes(before.hdr, r), 1));
  const auto sound = static_cast<std::int32_t>(now.sound.size());
  // How far the counter already trailed before the run, which is not held against it. With 5 sound
  // messages counted as 4 the lag is 1; if 6 are sound now and one may be in flight, counts from 4
  // to 7 pass.
  const std::int32_t lagBefore =
      std::max<std::int32_t>(0, static_cast<std::int32_t>(was.sound.size()) -
                                    before.info.messageCount);
  if (after.info.highestNumber < highest)
    problems.push_back("highestNumber " + Str(after.info.highestNumber) +
                       " lies below message " + Str(highest));
  if (after.info.messageCount > sound + limits.inFlight ||
      after.info.messageCount < sound - lagBefore - limits.inFlight)
    problems.push_back("messageCount " + Str(after.info.messageCount) +
                       " but " + Str(sound) + " sound messages");

  int newUnsound = 0;
  // A message that was sound and no longer is counts here too, besides the problem it got above.
  for (std::int32_t r : now.unsound)
    if (was.unsound.count(r) == 0) ++newUnsound;
  if (newUnsound > limits.inFlight)
    problems.push_back(Str(newUnsound) + " new messages are not sound");

  // Free lists: a record on a list before is on it now or holds a sound
  // message; a record that was neither free nor in flight before and holds
  // no sound message now is in flight too. Only records carrying the free
  // marker on no list were never listed: space, not a loss.
  std::vector<std::string> ignored;
  auto lost = [&](const ByteVector& fileBefore, const ByteVector& fileNow,
                  const std::set<std::int32_t>& usedBefore,
                  const std::set<std::int32_t>& usedNow, const char* name) {
    // Faults of the later lists were already reported by ReadSoundness, so this second walk drops
    // its messages.
    const std::set<std::int32_t> listedBefore =
        FreeList(fileBefore, name, &ignored);
    const std::set<std::int32_t> listedNow = FreeList(fileNow, name, &ignored);
    const std::int32_t countBefore = FrameOf(fileBefore).count;
    int count = 0;
    for (std::int32_t r = 1; r <= FrameOf(fileNow).count; ++r) {
      // Listed or held by a sound message: accounted for. An old record that was unlisted,
      // unmarked and unused before adds nothing either, as an earlier stop left it.
      if (listedNow.count(r) != 0 || usedNow.count(r) != 0) continue;
      // The marker does not matter here: if blocks 4 and 5 were listed before and are on no list
      // now, the count is 2 even if both are still marked free.
      if (listedBefore.count(r) != 0) {
        ++count;  // taken off a list and not used
      } else if (r > countBefore && AllZeros(RecordBytes(fileNow, r))) {
        continue;  // a growth's page that never reached the disk
      } else if (!HasFreeMarker(RecordBytes(fileNow, r)) &&
                 (r > countBefore || usedBefore.count(r) != 0 ||
                  HasFreeMarker(RecordBytes(fileBefore, r)))) {
        ++count;  // a new or used record that no sound message holds now
      }
    }
    return count;
  };
  auto blocksOf = [](const MessageBaseReader& area,
                     const AreaSoundness& soundness) {
    // Blocks of unsound messages are left out, so those of a message in flight count against
    // inFlightBlocks.
    std::set<std::int32_t> used;
    for (const ReadHeader& h : area.headers)
      if (soundness.sound.count(h.record) != 0)
        used.insert(h.blocks.begin(), h.blocks.end());
    return used;
  };
  const int lostHdr = lost(before.hdr, after.hdr, was.sound, now.sound, "HDR");
  if (lostHdr > limits.inFlight)
    problems.push_back("HDR: " + Str(lostHdr) +
                       " records neither free nor in a sound message");
  const int lostMsg = lost(before.msg, after.msg, blocksOf(before, was),
                           blocksOf(after, now), "MSG");
  if (lostMsg > limits.inFlightBlocks)
    problems.push_back("MSG: " + Str(lostMsg) +
                       " blocks neither free nor in a sound message");

  // Members and the information block: only chain ends and counters move.
  if (after.members.size() != before.members.size()) {
    problems.push_back("the member file changed its size");
  } else {
    for (std::size_t i = 0; i < before.members.size(); ++i) {
      const ReadMember& a = before.members[i];
      const ReadMember& b = after.members[i];
      ByteVector old = RecordBytes(before.mbr, a.record),
                 cur = RecordBytes(after.mbr, b.record);
      // Bytes 53 to 60 are the member's two chain ends, which a post may move; the rest of the
      // record must match.
      std::fill(old.begin() + 53, old.begin() + 61, 0);
      std::fill(cur.begin() + 53, cur.begin() + 61, 0);
      if (old != cur) problems.push_back("member " + a.name + " changed");
    }
  }
  ByteVector oldInfo = before.info.raw, curInfo = after.info.raw;
  // The sizes are tested first because the fills below write at fixed offsets.
  if (oldInfo.size() != 128 || curInfo.size() != 128) {
    problems.push_back("the information block is missing");
    return problems;
  }
  // firstNumber is set once, by the first post into an empty area.
  const int firstEnd = before.info.firstNumber == 0 ? 95 : 91;
  for (ByteVector* info : {&oldInfo, &curInfo}) {
    // Clears the counters in bytes 83 to 90 and, if the area was empty before, firstNumber in 91
    // to 94. Otherwise firstNumber stays in the comparison and a change to it is reported.
    std::fill(info->begin() + 83, info->begin() + firstEnd, 0);
    // The last number, which moves with each post.
    std::fill(info->begin() + 95, info->begin() + 99, 0);
  }
  if (oldInfo != curInfo)
    problems.push_back("the information block changed beyond its counters");
  return problems;
}

}  // namespace veltar::testing
