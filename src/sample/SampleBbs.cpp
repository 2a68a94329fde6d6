/*
 * Builds the files of a small bulletin board system, with known content, and writes them to disk
 * through `dos::Dos`. Record files are made in one way: a patterned filler is laid down, the known
 * fields are put over it, and records are numbered from 1 so that a link of 0 means none.
 * `SampleBbs::Write` makes the folders first and then writes file after file, and a shared
 * `Writes` turns what follows a failure into no-ops and supplies the status returned. For a
 * message area the order matters: numbers and ids come first, then text blocks and recipient
 * chains, and the headers last, because they store links to all of these. Files are assembled
 * whole in memory, except a large user file, which is streamed through a buffer.
 */
#include "sample/SampleBbs.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/RecordFormat.h"
#include "bbsdata/Subboards.h"
#include "bbsdata/UserFile.h"
#include "dos/Assert.h"
#include "dos/ErrorText.h"
#include "msgbase/HdrFormat.h"
#include "msgbase/MbrFormat.h"
#include "msgbase/MsgFormat.h"
#include "msgbase/Posting.h"

namespace veltar::sample {

namespace {

using bbsdata::Bytes;
using bbsdata::CountedField;
using msgbase::IndexKind;

// The longest user name the sample keeps, and so its tree key.
constexpr std::size_t kUserNameLength = 60;

// The writes of one sample and the first of them that failed. Once one
// failed the rest are skipped, so what is said is the first failure and
// nothing after it is written.
struct Writes {
  dos::Dos& dos;
  dos::Status failed;

  bool ok() const { return failed.ok(); }
  // Why a file or folder could not be written: the system's own reason
  // where it gave one ("File too large"), else the DOS error in words;
  // asked right after the call that failed.
  void Fail(const std::string& path, dos::DosError code) {
    std::string why = dos.SystemReason();
    // An empty text does no harm on the next line: `why[0]` of an empty string reads its
    // terminating zero, which is outside a to z.
    if (why.empty()) why = dos::DosErrorText(code);
    if (why[0] >= 'a' && why[0] <= 'z') why[0] = static_cast<char>(why[0] - 32);
    Fail(path, why);
  }
  void Fail(const std::string& path, const std::string& why) {
    // Needed even though callers stop early: `WriteFile` still closes after a failed append, and a
    // second error from the close must not replace the reason for the first.
    if (ok())
      failed = dos::Status::Problem("", "cannot write " + path + ": " + why);
  }
};

// A file written whole, replacing one of the name, through `dos`. A write
// the disk refuses may only show at the close: it is looked at.
class FileWriter {
 public:
  // Creates the file at once. After an earlier failure it leaves the path untouched and the handle
  // unset, which makes `Append` and `Close` do nothing.
  FileWriter(Writes& writes, std::string path)
      : writes_(writes), path_(std::move(path)) {
    if (!writes_.ok()) return;
    if (const dos::DosError code = writes_.dos.Create(path_, &handle_)) {
      // Whatever the failed call left in the handle is dropped, so the destructor does not try to
      // close it.
      handle_ = dos::kNoHandle;
      writes_.Fail(path_, code);
    }
  }
  ~FileWriter() {
    // Only after a failure, which is recorded already.
    if (handle_ != dos::kNoHandle) (void)writes_.dos.Close(handle_);
  }
  // A copy would own the same handle and close it a second time.
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void Append(const unsigned char* bytes, std::size_t count) {
    if (count == 0 || handle_ == dos::kNoHandle || !writes_.ok()) return;
    // Compared by subtraction so the sum cannot wrap: at position 4294967290 there is room for 5
    // more bytes, and a count of 6 is refused. It also makes the cast to 32 bits below lossless.
    if (count > std::numeric_limits<std::uint32_t>::max() - position_) {
      writes_.Fail(path_, "it would grow past 4 GB");
      return;
    }
    const auto size = static_cast<std::uint32_t>(count);
    std::uint32_t written = 0;
    dos::DosError code =
        writes_.dos.Write(handle_, position_, bytes, size, &written);
    // A write can report success and still store fewer bytes than asked. Treating that as an error
    // keeps `position_` equal to the bytes really written.
    if (code == dos::kOk && written < size) code = dos::kShortWrite;
    if (code != dos::kOk) {
      writes_.Fail(path_, code);
      return;
    }
    position_ += size;
  }
  void Append(const ByteVector& bytes) { Append(bytes.data(), bytes.size()); }

  // Must be called for a write error that shows only at the close to be recorded, since the
  // destructor throws the result away. A second call does nothing.
  void Close() {
    const dos::Handle handle = handle_;
    if (handle == dos::kNoHandle) return;
    // Cleared before the close, so the destructor does not close the handle again even when this
    // close fails.
    handle_ = dos::kNoHandle;
    const dos::DosError code = writes_.dos.Close(handle);
    if (code != dos::kOk) writes_.Fail(path_, code);
  }

 private:
  Writes& writes_;
  std::string path_;
  dos::Handle handle_ = dos::kNoHandle;
  // Offset of the next write; it advances only after a write that stored every byte.
  std::uint32_t position_ = 0;
};

// Empty bytes still leave an empty file, because the constructor creates it before `Append` looks
// at the count.
void WriteFile(Writes& writes, const std::string& path,
               const ByteVector& bytes) {
  FileWriter file(writes, path);
  file.Append(bytes);
  file.Close();
}

void WriteText(Writes& writes, const std::string& path,
               const std::vector<std::string>& lines,
               const std::string& lineEnd) {
  std::string text;
  // The line end follows each line, the last one too: "a" and "b" with "\r\n" make 6 bytes. No
  // lines make an empty file.
  for (const std::string& line : lines) text += line + lineEnd;
  WriteFile(writes, path, ByteVector(text.begin(), text.end()));
}

// The folder above a path ("" for a root or a bare name).
std::string ParentFolder(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  // "A/B/C" gives "A/B", while "NAME" and "/NAME" give "", which tells `MakeFolders` that there is
  // nothing further up to make.
  if (cut == std::string::npos || cut == 0) return {};
  if (cut == 2 && path[1] == ':') return {};  // a drive's root
  return path.substr(0, cut);
}

// Makes the folder and those above it that are missing; one that is there
// already is kept as it is.
void MakeFolders(Writes& writes, const std::string& folder) {
  if (folder.empty() || !writes.ok()) return;
  // The full path is tried first, and the parents are made only when DOS says the path to it is
  // missing. The folder is then tried once more. Each recursion has a shorter path, so it ends.
  dos::DosError code = writes.dos.MakeFolder(folder);
  if (code == dos::kPathNotFound) {
    const std::string parent = ParentFolder(folder);
    // With no parent left to make, the missing path cannot be cured, so the error is reported for
    // this folder.
    if (parent.empty()) return writes.Fail(folder, code);
    MakeFolders(writes, parent);
    if (!writes.ok()) return;
    code = writes.dos.MakeFolder(folder);
  }
  if (code != dos::kOk && code != dos::kFileExists) writes.Fail(folder, code);
}

// Fills with the `Filler` pattern, which has no zero byte, so a byte no field was put over can be
// told from a cleared one. The salt shifts the pattern from file to file and record to record.
ByteVector FilledBytes(std::size_t size, unsigned salt) {
  ByteVector bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = Filler(i, salt);
  return bytes;
}

// The 12-byte record file header; the host's word in it carries a value
// the program must keep.
void StoreFileHeader(ByteVector& file, std::size_t recordSize,
                     std::int32_t dataStart, std::int32_t freeHead,
                     unsigned salt) {
  namespace frame = bbsdata::frame;
  // The salt goes into both halves of the word: salt 2 gives 0xC2 and 0x42, so 0xC242. The record
  // size below must fit in 16 bits, as the cast would cut it.
  frame::kHostWord.Put(
      file, static_cast<std::uint16_t>(((0xC0u + salt) & 0xFFu) << 8 |
                                       ((0x40u + salt) & 0xFFu)));
  frame::kRecordSize.Put(file, static_cast<std::uint16_t>(recordSize));
  frame::kDataStart.Put(file, dataStart);
  frame::kFreeHead.Put(file, freeHead);
}

// Where the name trees' root lies in the file's first bytes.
void StoreTreeRoot(ByteVector& file, std::int32_t root) {
  // The root's field offset counts from the tree header, not from the start of the file, hence the
  // subspan.
  bbsdata::tree::kRootRecord.Put(
      Bytes(file).subspan(bbsdata::kTreeHeaderOffset), root);
}

// Links keys (record numbers 1..n, in that order) into a balanced binary
// tree ordered byte-wise by key; returns the root and fills the links.
std::int32_t BuildTree(const std::vector<std::string>& keys,
                       std::vector<std::int32_t>& left,
                       std::vector<std::int32_t>& right) {
  // Positions are sorted instead of the keys, because a key's place in `keys` fixes its record
  // number. For "C", "A", "B" the order is 1, 2, 0: the root is record 3 ("B"), with record 2 on
  // its left and record 1 on its right.
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so equal keys stay in record order and the tree comes out the same on each run.
  std::stable_sort(
      order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return keys[a].compare(keys[b]) < 0;  // char_traits: unsigned bytes
      });
  left.assign(keys.size(), 0);
  right.assign(keys.size(), 0);
  // The lambda is handed itself as `self`, since it cannot call itself by name. The bounds are
  // signed because `hi` becomes -1 for an empty left half, and also for no keys at all, which
  // gives root 0.
  auto build = [&](auto&& self, std::ptrdiff_t lo,
                   std::ptrdiff_t hi) -> std::int32_t {
    if (lo > hi) return 0;
    std::ptrdiff_t mid = lo + (hi - lo) / 2;
    std::size_t index = order[static_cast<std::size_t>(mid)];
    left[index] = self(self, lo, mid - 1);
    right[index] = self(self, mid + 1, hi);
    return static_cast<std::int32_t>(index + 1);
  };
  return build(build, 0, static_cast<std::ptrdiff_t>(keys.size()) - 1);
}

// A file of records linked by key into a balanced tree: the file header
// and the tree header with the root, then one record per key with its links
// and its key in `name` set; `fill` sets the rest of record i.
template <typename Fill>
ByteVector TreeFile(const std::vector<std::string>& keys, CountedField name,
                    std::size_t recordSize, unsigned salt, unsigned recordSalt,
                    Fill fill) {
  std::vector<std::int32_t> left, right;
  // The links are worked out before any record is made, as a record may point to one that comes
  // later in the file. Keys should arrive already cut to the length stored, or the tree would be
  // ordered by characters the records lack.
  const std::int32_t root = BuildTree(keys, left, right);
  ByteVector file = FilledBytes(bbsdata::kTreeDataStart, salt);
  StoreFileHeader(file, recordSize, bbsdata::kTreeDataStart, 0, salt);
  StoreTreeRoot(file, root);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Each record gets its neighbour's salt plus one, so adjacent records differ in their filler;
    // the pattern comes round again after 251 records.
    ByteVector record =
        FilledBytes(recordSize, recordSalt + static_cast<unsigned>(i));
    bbsdata::PutI32(record, bbsdata::kLeftLinkOffset, left[i]);
    bbsdata::PutI32(record, bbsdata::kRightLinkOffset, right[i]);
    name.Put(record, keys[i]);
    // Runs after the links and the name are in place, so whatever `fill` puts there wins.
    fill(i, record);
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

// A member's tree key: the name cut to the field, in capitals.
std::string MemberKey(const std::string& name) {
  std::string key = name.substr(0, msgbase::mbr::kName.capacity);
  // Only a to z are raised; other bytes, accented letters included, stay as they are.
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return key;
}

// Appends free records chained in ascending order; returns the first one
// (0 when count is 0).
std::int32_t AppendFreeRecords(ByteVector& file, std::int32_t dataStart,
                               std::size_t recordSize, int count, unsigned salt,
                               bool reversed = false) {
  if (count <= 0) return 0;
  // Counts the records already present from the file's size, so the bytes after `dataStart` must
  // be whole records.
  std::size_t used =
      (file.size() - static_cast<std::size_t>(dataStart)) / recordSize;
  for (int i = 0; i < count; ++i) {
    ByteVector record =
        FilledBytes(recordSize, salt + static_cast<unsigned>(i));
    // Record used + i + 1 links to its successor, or its predecessor when
    // the list runs backwards.
    std::size_t self = used + static_cast<std::size_t>(i) + 1;
    // With 2 records used and 3 to add, records 3, 4 and 5 link to 4, 5 and 0 and the head is 3.
    // Reversed, they link to 0, 3 and 4 and the head is 5.
    std::size_t next =
        reversed ? (i > 0 ? self - 1 : 0) : (i + 1 < count ? self + 1 : 0);
    bbsdata::PutFreeMarker(record, static_cast<std::int32_t>(next));
    file.insert(file.end(), record.begin(), record.end());
  }
  return static_cast<std::int32_t>(
      reversed ? used + static_cast<std::size_t>(count) : used + 1);
}

// Each message's number and id: as given, or in message order.
struct AreaKeys {
  std::vector<std::int32_t> numbers;
  std::vector<std::int32_t> ids;
};

AreaKeys KeysOf(const SampleArea& area) {
  const std::size_t n = area.messages.size();
  AreaKeys keys{std::vector<std::int32_t>(n), std::vector<std::int32_t>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    const SampleMessage& m = area.messages[i];
    // A 0 stands for "not given". The defaults for the first two messages are numbers 1 and 2 and
    // ids 507919 and 515838. No message ends up with number 0, which `ChainsOf` relies on.
    keys.numbers[i] =
        m.number != 0 ? m.number : static_cast<std::int32_t>(i + 1);
    keys.ids[i] =
        m.id != 0 ? m.id : static_cast<std::int32_t>(500000 + 7919 * (i + 1));
  }
  return keys;
}

// .MSG: the texts, one block chain per message, in message order; each
// message's first block (0 for an empty text) into `firstBlocks`.
ByteVector MsgFile(const SampleArea& area,
                   std::vector<std::int32_t>& firstBlocks) {
  namespace msg = msgbase::msg;
  constexpr std::size_t kBlock = msgbase::kTextBlockSize;
  constexpr std::int32_t kStart = msgbase::kMsgDataStart;
  const std::size_t n = area.messages.size();
  ByteVector file = FilledBytes(kStart, 3);
  firstBlocks.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // The message as one run of characters, each line closed by a carriage return. No lines give
    // no block at all, while a single empty line still gives one block holding just the return.
    std::string stream;
    for (const std::string& line : area.messages[i].lines)
      stream += line + '\r';
    // The number the next appended block will have: the blocks so far, from all earlier messages,
    // plus one.
    std::int32_t record = static_cast<std::int32_t>(
                              (file.size() - std::size_t{kStart}) / kBlock) +
                          1;
    firstBlocks[i] = stream.empty() ? 0 : record;
    // Cuts the text into pieces of `msg::kCapacity`, regardless of where lines end. The blocks of
    // a message lie next to each other, so the link is simply the following record. A text of
    // exactly one capacity fills one block with link 0, and one character more needs a second.
    for (std::size_t at = 0; at < stream.size();
         at += msg::kCapacity, ++record) {
      const std::string_view piece =
          std::string_view(stream).substr(at, msg::kCapacity);
      ByteVector block = FilledBytes(kBlock, 4 + static_cast<unsigned>(record));
      msg::kInUse.Put(block, msg::kInUseMark);
      msg::kText.Put(block, piece);
      msg::kNextBlock.Put(block,
                          at + piece.size() < stream.size() ? record + 1 : 0);
      file.insert(file.end(), block.begin(), block.end());
    }
  }
  // Free blocks go after the texts, and the file header is stored last because only now is the
  // head of the free list known.
  const std::int32_t freeHead =
      AppendFreeRecords(file, kStart, kBlock, area.spareMsgRecords, 9);
  StoreFileHeader(file, kBlock, kStart, freeHead, 3);
  return file;
}

// The members in the given record order, each by its key (the name cut to
// the member record's field),
// and the recipient chains: per member, its messages in message order.
struct RecipientChains {
  std::vector<std::string> memberKeys;
  // Per message.
  std::vector<std::int32_t> prevTo, nextTo;
  // The same neighbour as `nextTo`, but given as its header's record number, which differs from
  // the message number when numbers were given by hand.
  std::vector<std::int32_t> nextToRecord;
  // Per member.
  std::vector<std::int32_t> firstTo, lastTo;
};

RecipientChains ChainsOf(const SampleArea& area, const AreaKeys& keys) {
  const std::size_t n = area.messages.size();
  RecipientChains chains;
  // Members are taken as spelled, while a recipient's name is raised to capitals for the lookup,
  // so members must be listed in capitals to be found. "Alice Anderson" as recipient then reaches
  // member "ALICE ANDERSON".
  for (const std::string& member : area.members)
    chains.memberKeys.push_back(member.substr(0, msgbase::mbr::kName.capacity));
  const std::size_t members = chains.memberKeys.size();
  std::map<std::string, std::size_t> memberIndex;
  // `emplace` keeps the first entry for a key, so if two members share one, the first gets the
  // messages and the other an empty chain.
  for (std::size_t i = 0; i < members; ++i)
    memberIndex.emplace(chains.memberKeys[i], i);
  chains.prevTo.assign(n, 0);
  chains.nextTo.assign(n, 0);
  chains.nextToRecord.assign(n, 0);
  chains.firstTo.assign(members, 0);
  chains.lastTo.assign(members, 0);
  // Position of each member's latest message. `lastTo` holds its number, which does not say where
  // its entries in the per-message lists are.
  std::vector<std::size_t> lastToIndex(members, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& to = area.messages[i].to;
    // A message with no recipient, or one who is not a member, stays out of the chains and keeps
    // its zeros.
    if (to.empty()) continue;
    auto found = memberIndex.find(MemberKey(to));
    if (found == memberIndex.end()) continue;
    std::size_t m = found->second;
    // 0 marks a member with no message so far. With messages numbered 10, 20 and 30, the first and
    // third to one member, that member gets first 10 and last 30; message 10 gets next number 30
    // at record 3, and message 30 gets previous number 10.
    if (chains.lastTo[m] == 0) {
      chains.firstTo[m] = keys.numbers[i];
    } else {
      std::size_t p = lastToIndex[m];
      chains.prevTo[i] = keys.numbers[p];
      chains.nextTo[p] = keys.numbers[i];
      chains.nextToRecord[p] = static_cast<std::int32_t>(i + 1);
    }
    chains.lastTo[m] = keys.numbers[i];
    lastToIndex[m] = i;
  }
  return chains;
}

// .MBR: the members' tree, each record with its chain's ends.
ByteVector MbrFile(const RecipientChains& chains) {
  namespace mbr = msgbase::mbr;
  return TreeFile(chains.memberKeys, mbr::kName, msgbase::kMemberSize, 5, 20,
                  [&](std::size_t i, ByteVector& record) {
                    // The record starts as filler, so its free flag has to be cleared before it
                    // can count as a member in use.
                    bbsdata::ClearFreeFlag(record);
                    mbr::kFirstToNumber.Put(record, chains.firstTo[i]);
                    mbr::kLastToNumber.Put(record, chains.lastTo[i]);
                  });
}

// .HDR's information block: the counts and the first and last numbers.
void StoreHdrInformation(ByteVector& file, const SampleArea& area,
                         const std::vector<std::int32_t>& numbers) {
  namespace info = msgbase::info;
  const std::size_t n = numbers.size();
  // Taken as a maximum and not from the last message, since numbers given by hand need not rise.
  std::int32_t highest = 0;
  for (std::int32_t number : numbers) highest = std::max(highest, number);
  const Bytes block =
      Bytes(file).subspan(msgbase::kAreaInfoOffset, msgbase::kAreaInfoSize);
  info::kCompressText.Put(block, area.compress ? 1 : 0);
  info::kMessageCount.Put(block, static_cast<std::int32_t>(n));
  info::kHighestNumber.Put(block, highest);
  // The test on `n` guards the call as well as the value: `front` and `back` must not be called on
  // an empty vector.
  info::kFirstNumber.Put(block, n ? numbers.front() : 0);
  info::kLastNumber.Put(block, n ? numbers.back() : 0);
}

// One index of .HDR: each chain in descending key order from its slot;
// each message's successor (a record) into `next`.
void StoreIndex(ByteVector& file, const std::vector<std::int32_t>& keys,
                std::vector<std::int32_t>& next, IndexKind kind) {
  const std::size_t n = keys.size();
  // A 0 ends a chain, so each message counts as the last of its chain until a successor is set
  // below.
  next.assign(n, 0);
  const Bytes index =
      Bytes(file).subspan(msgbase::IndexOffset(kind),
                          msgbase::kIndexSlots * msgbase::kIndexSlotSize);
  // Groups the messages whose keys fall in one slot. If records 1, 2 and 3 with keys 5, 9 and 7
  // share a slot, the slot holds 2, record 2 links to 3, record 3 to 1, and record 1 ends the
  // chain. Slots without a message are not written, so the caller must have zeroed them.
  std::map<int, std::vector<std::size_t>> bySlot;
  for (std::size_t i = 0; i < n; ++i)
    bySlot[msgbase::IndexSlot(keys[i])].push_back(i);
  for (auto& [slot, members] : bySlot) {
    // Keys should be distinct, as this sort leaves equal ones in no set order.
    std::sort(members.begin(), members.end(),
              [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    msgbase::SlotField(slot).Put(
        index, static_cast<std::int32_t>(members.front() + 1));
    for (std::size_t k = 0; k + 1 < members.size(); ++k)
      next[members[k]] = static_cast<std::int32_t>(members[k + 1] + 1);
  }
}

// The links of one message's header.
struct HeaderLinks {
  // The two chain links are header records in .HDR and `firstBlock` is a block in .MSG; 0 means
  // none in all three.
  std::int32_t numberNext = 0;
  std::int32_t idNext = 0;
  std::int32_t firstBlock = 0;
};

// Message i's header record.
ByteVector HeaderRecord(const SampleArea& area, const AreaKeys& keys,
                        const RecipientChains& chains, std::size_t i,
                        const HeaderLinks& links) {
  const std::size_t n = area.messages.size();
  const std::vector<std::int32_t>& numbers = keys.numbers;
  const std::vector<std::int32_t>& ids = keys.ids;
  const SampleMessage& m = area.messages[i];
  namespace hdr = msgbase::hdr;
  ByteVector record =
      FilledBytes(msgbase::kHeaderSize, 40 + static_cast<unsigned>(i));
  bbsdata::ClearFreeFlag(record);
  hdr::kMsgNumber.Put(record, numbers[i]);
  hdr::kMsgId.Put(record, ids[i]);
  hdr::kNumberChainNext.Put(record, links.numberNext);
  hdr::kIdChainNext.Put(record, links.idNext);
  hdr::kFirstBlock.Put(record, links.firstBlock);
  hdr::kFromName.Put(record, m.from);
  hdr::kToName.Put(record, m.to);
  hdr::kSubject.Put(record, m.subject);
  hdr::kPostedTime.Put(record, {m.hour, m.minute});
  hdr::kPostedDate.Put(record, {m.date.year, m.date.month, m.date.day});
  hdr::kReplyCount.Put(record, 0);
  // Neighbours are those in message order, even if the numbers themselves do not rise.
  hdr::kPrevNumber.Put(record, i ? numbers[i - 1] : 0);
  hdr::kNextNumber.Put(record, i + 1 < n ? numbers[i + 1] : 0);
  hdr::kThreadPrevId.Put(record, 0);
  hdr::kThreadNextId.Put(record, 0);
  // No message is a reply here: each is the root and the latest entry of a thread of its own, with
  // no parent.
  hdr::kThreadRootId.Put(record, ids[i]);
  hdr::kLastReplyId.Put(record, ids[i]);
  hdr::kParentId.Put(record, 0);
  hdr::kPrevToNumber.Put(record, chains.prevTo[i]);
  hdr::kNextToNumber.Put(record, chains.nextTo[i]);
  // Message i is record i + 1, so its successor is record i + 2. Of three messages, the first
  // links to record 2 and the last to 0.
  hdr::kNextRecord.Put(record,
                       i + 1 < n ? static_cast<std::int32_t>(i + 2) : 0);
  hdr::kNextToRecord.Put(record, chains.nextToRecord[i]);
  return record;
}

// .HDR: information block, both indexes, one header per message.
ByteVector HdrFile(const SampleArea& area, const AreaKeys& keys,
                   const std::vector<std::int32_t>& firstBlocks,
                   const RecipientChains& chains) {
  constexpr std::int32_t kStart = msgbase::kHdrDataStart;
  const std::size_t n = area.messages.size();
  VELTAR_ASSERT(keys.numbers.size() == n && firstBlocks.size() == n);
  ByteVector file = FilledBytes(kStart, 6);
  // Both indexes start empty: every slot 0.
  std::fill(file.begin() + msgbase::kNumberIndexOffset,
            file.begin() + msgbase::kIdIndexOffset +
                msgbase::kIndexSlots * msgbase::kIndexSlotSize,
            0);
  StoreHdrInformation(file, area, keys.numbers);
  std::vector<std::int32_t> numberNext, idNext;
  // Has to follow the zero fill above, which would wipe the slots, and come before the headers,
  // which need the successors it returns.
  StoreIndex(file, keys.numbers, numberNext, IndexKind::ByNumber);
  StoreIndex(file, keys.ids, idNext, IndexKind::ById);
  // Headers go in directly after the indexes and ahead of any free record. The indexes, the
  // recipient chains and the next-record links all count on message i being record i + 1.
  for (std::size_t i = 0; i < n; ++i) {
    const ByteVector record = HeaderRecord(
        area, keys, chains, i, {numberNext[i], idNext[i], firstBlocks[i]});
    file.insert(file.end(), record.begin(), record.end());
  }
  const std::int32_t freeHead =
      AppendFreeRecords(file, kStart, msgbase::kHeaderSize,
                        area.spareHdrRecords, 11, area.spareHdrReversed);
  StoreFileHeader(file, msgbase::kHeaderSize, kStart, freeHead, 6);
  return file;
}

void WriteArea(Writes& writes, const SampleBbs& bbs, const SampleArea& area) {
  // All three files are built before the disk is touched. `MsgFile` must run before `HdrFile`, as
  // it fills `firstBlocks`.
  const AreaKeys keys = KeysOf(area);
  std::vector<std::int32_t> firstBlocks;
  const ByteVector msg = MsgFile(area, firstBlocks);
  const RecipientChains chains = ChainsOf(area, keys);
  const ByteVector mbr = MbrFile(chains);
  const ByteVector hdr = HdrFile(area, keys, firstBlocks, chains);

  std::string base = bbs.AreaBase(area);
  MakeFolders(writes, ParentFolder(base));
  WriteFile(writes, base + ".HDR", hdr);
  WriteFile(writes, base + ".MSG", msg);
  // The members are worked out even when this file is left out, because the headers carry the
  // recipient chains either way.
  if (area.writeMbr) WriteFile(writes, base + ".MBR", mbr);
}

// Streams a user file of `large.count` records in name order, a buffer of
// records at a time; the balanced tree's links come from the same halving
// that builds it, so no record is held beyond its buffer.
class LargeUserWriter {
 public:
  LargeUserWriter(Writes& writes, const std::string& path,
                  const LargeUsers& large)
      : out_(writes, path), large_(large) {
    // Numbers are padded with zeros to one width, at least 7, so that the byte order of the names
    // equals the numeric order the records are written in.
    digits_ = std::max<std::size_t>(7, std::to_string(large.count).size());
    // Spreads the due users evenly: 1000 users with 10 due makes every 100th one due. With more
    // due than users the step is held at 1, since a 0 would mean that none is due.
    if (large.due > 0) dueEvery_ = std::max(1, large.count / large.due);
    due_ = DaysFromToday(large.dueInDays);
    // A year of dates, 30 to 394 days ahead, worked out once so that no record needs a calendar
    // calculation of its own.
    for (int d = 0; d < 365; ++d) ahead_.push_back(DaysFromToday(30 + d));
  }

  void Write() {
    const std::int32_t n = large_.count;
    std::int32_t root = 0;
    // The header goes out before any record, so the root has to be computed up front. It must use
    // the same halving as `EmitTree`, or it would name the wrong record.
    if (n > 0) root = large_.chain ? 1 : Middle(0, n - 1) + 1;
    ByteVector head = FilledBytes(bbsdata::kTreeDataStart, 2);
    StoreFileHeader(head, bbsdata::kUserRecordSize, bbsdata::kTreeDataStart, 0,
                    2);
    StoreTreeRoot(head, root);
    Flush(head);
    if (large_.chain) {
      // The chain is the most lopsided tree possible: no left links, and each record's right link
      // is the next one, so reaching the last means passing through them all.
      for (std::int32_t i = 0; i < n; ++i) Emit(i, 0, i + 1 < n ? i + 2 : 0);
    } else if (n > 0) {
      EmitTree(0, n - 1);
    }
    // Writes the records that did not fill a last buffer.
    Flush(buffer_);
    out_.Close();
  }

 private:
  // The one halving rule behind the root, the links and the order of writing. Adding half the
  // difference avoids the overflow that `lo + hi` could cause.
  static std::int32_t Middle(std::int32_t lo, std::int32_t hi) {
    return lo + (hi - lo) / 2;
  }

  // In-order, so records come out in name order, which is record order.
  void EmitTree(std::int32_t lo, std::int32_t hi) {
    if (lo > hi) return;
    const std::int32_t mid = Middle(lo, hi);
    EmitTree(lo, mid - 1);
    // A child's record number is the middle of its half plus one, so it is known before that child
    // is written. For 7 users, record 4 is the root and links to 2 and 6, while the records still
    // come out as 1 to 7.
    Emit(mid, lo <= mid - 1 ? Middle(lo, mid - 1) + 1 : 0,
         mid + 1 <= hi ? Middle(mid + 1, hi) + 1 : 0);
    EmitTree(mid + 1, hi);
  }

  void Emit(std::int32_t index, std::int32_t left, std::int32_t right) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + bbsdata::kUserRecordSize, 0x20);
    // A view into `buffer_`, good only until the buffer is next resized or flushed, so all fields
    // are put before the flush below.
    const Bytes record = Bytes(buffer_).subspan(at, bbsdata::kUserRecordSize);
    bbsdata::ClearFreeFlag(record);
    bbsdata::PutI32(record, bbsdata::kLeftLinkOffset, left);
    bbsdata::PutI32(record, bbsdata::kRightLinkOffset, right);
    std::string number = std::to_string(index + 1);
    // With 7 digits, index 41 becomes "USER 0000042". `digits_` covers the longest number, so the
    // count of zeros cannot go below 0.
    std::string name =
        "USER " + std::string(digits_ - number.size(), '0') + number;
    bbsdata::kUserName.Put(record, name);
    // The second test stops at the number asked for: 10 users with 3 due gives a step of 3, so
    // indexes 0, 3 and 6 are due, while 9 is a multiple too but comes fourth.
    const bool due = dueEvery_ > 0 && index % dueEvery_ == 0 &&
                     index / dueEvery_ < large_.due;
    const SampleDate date =
        due ? due_ : ahead_[static_cast<std::size_t>(index) % ahead_.size()];
    bbsdata::kExpirationDate.Put(record, {date.year, date.month, date.day});
    // Checked after each record, so the buffer passes its limit by less than one record.
    if (buffer_.size() >= kBufferBytes) Flush(buffer_);
  }

  void Flush(ByteVector& bytes) {
    out_.Append(bytes);
    // Emptied even if the write failed, so that memory stays bounded while the remaining records
    // are still generated.
    bytes.clear();
  }

  static constexpr std::size_t kBufferBytes = 1 << 20;
  FileWriter out_;
  // Held by reference, so the caller's `LargeUsers` must outlive the writer.
  const LargeUsers& large_;
  std::size_t digits_ = 7;
  std::int32_t dueEvery_ = 0;
  SampleDate due_;
  std::vector<SampleDate> ahead_;
  ByteVector buffer_;
};

void WriteLargeUserFile(Writes& writes, const std::string& path,
                        const LargeUsers& large) {
  LargeUserWriter(writes, path, large).Write();
}

}  // namespace

std::int32_t HostMessageId(SampleDate date, std::uint8_t hour,
                           std::uint8_t minute, std::uint8_t random) {
  // The post's own rule, from a header posted then.
  msgbase::MessageHeader header;
  header.setPostedDate({date.year, date.month, date.day});
  header.setPostedTime({hour, minute});
  return msgbase::MakeMessageId(header, random);
}

SampleDate DaysFromToday(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The day may leave the month in either direction, and `mktime` brings it back into range: 25
  // January plus 10 is day 35, which becomes 4 February.
  local.tm_mday += days;
  local.tm_hour = 12;  // clear of daylight-saving edges
  std::mktime(&local);
  // `tm_year` counts from 1900, so 2030 is stored as 130, and a byte reaches as far as 2155.
  return SampleDate{static_cast<std::uint8_t>(local.tm_year),
                    static_cast<std::uint8_t>(local.tm_mon + 1),
                    static_cast<std::uint8_t>(local.tm_mday)};
}

SampleBbs StandardSample(std::string folder) {
  SampleBbs bbs(std::move(folder));
  // Dates are relative to today, so each user stays in the same state on whatever day the sample
  // is made. The names are deliberately not sorted by this list; `BuildTree` orders them through
  // links.
  bbs.users = {
      {"CAROL CHEN", DaysFromToday(0)},      // expires today
      {"ALICE ANDERSON", DaysFromToday(7)},  // first warning
      {"BOB BAKER", DaysFromToday(1)},       // last warning
      {"DAVID DIAZ", DaysFromToday(30)},    {"ERIN EVANS", DaysFromToday(-10)},
      {"FRANK FOSTER", SampleDate{}},  // no expiration date
      {"GRACE GREEN", DaysFromToday(3)},
  };
  // Relies on a new `SampleBbs` already having one area, which gets the members and the message;
  // "GENERAL" is added after it.
  bbs.areas.front().members = {"ALICE ANDERSON", "BOB BAKER", "SYSOP NAME",
                               "DAVID DIAZ"};
  SampleMessage welcome;
  welcome.from = "SYSOP NAME";
  welcome.to = "ALICE ANDERSON";
  welcome.subject = "Welcome aboard";
  welcome.lines = {"Welcome to the board, Alice.", "", "The sysop"};
  welcome.date = DaysFromToday(-60);
  bbs.areas.front().messages = {welcome};
  bbs.areas.push_back(NamedArea("GENERAL"));
  bbs.settingsLines = {"Sysop Name", "NOTICE.TXT", "(not used)", "7", "1"};
  bbs.noticeLines = {
      "Hello,",
      "",
      "your account on this board is about to expire. Please get in",
      "touch with the sysop to renew it.",
      "",
      "Thank you for calling!"};
  return bbs;
}

SampleBbs EmulatorSample(const std::string& root, char drive) {
  // `root` plays the drive's root directory. The files go to `root`/BBS on the host, while the
  // paths stored in them read like "C:\BBS\DATA\" for drive C, so both must name the same folders.
  SampleBbs bbs = StandardSample(root + "/BBS");
  bbs.drive = drive;
  bbs.driveFolder = "BBS";
  bbs.dataFolder = "DATA";
  for (SampleArea& area : bbs.areas) area.directory = "MSGS/" + area.name;
  return bbs;
}

unsigned char Filler(std::size_t i, unsigned salt) {
  // The remainder is 0 to 250, so the result is 1 to 251. For example, i = 1 with salt 2 gives
  // 290, remainder 39, byte 40.
  return static_cast<unsigned char>((i * 131 + salt * 71 + 17) % 251 + 1);
}

std::uint32_t LoadU32(const ByteVector& bytes, std::size_t offset) {
  // Reads low byte first: 0x10, 0x27, 0, 0 gives 10000. A value not wholly inside the bytes reads
  // as 0, which cannot be told from a stored 0.
  if (offset + 4 > bytes.size()) return 0;
  return static_cast<std::uint32_t>(bytes[offset]) |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t LoadU16(const ByteVector& bytes, std::size_t offset) {
  if (offset + 2 > bytes.size()) return 0;
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void StoreU32(ByteVector& bytes, std::size_t offset, std::uint32_t value) {
  // Bytes past the end are dropped one by one, so near the end only the low part is stored; the
  // vector does not grow.
  for (std::size_t i = 0; i < 4 && offset + i < bytes.size(); ++i)
    bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

void StoreU16(ByteVector& bytes, std::size_t offset, std::uint16_t value) {
  for (std::size_t i = 0; i < 2 && offset + i < bytes.size(); ++i)
    bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

void StoreCounted(ByteVector& bytes, std::size_t offset,
                  const std::string& text, std::size_t cap) {
  std::size_t length = std::min(text.size(), cap);
  // Text that does not fit whole is not stored at all, whereas text over `cap` is merely cut. The
  // bytes after a short text keep what they held. `cap` must be at most 255, as the length is a
  // single byte.
  if (offset + 1 + length > bytes.size()) return;
  bytes[offset] = static_cast<unsigned char>(length);
  std::copy_n(text.begin(), length,
              bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 1);
}

std::string LoadCounted(const ByteVector& bytes, std::size_t offset,
                        std::size_t cap) {
  if (offset >= bytes.size()) return {};
  // The stored length is not relied on: with a length byte of 200, a `cap` of 60 and 10 bytes
  // left, 10 characters are read.
  std::size_t length = std::min<std::size_t>(bytes[offset], cap);
  length = std::min(length, bytes.size() - offset - 1);
  return std::string(
      bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 1,
      bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1 + length));
}

SampleBbs::SampleBbs(std::string folder) : folder_(std::move(folder)) {}

std::string SampleBbs::File(const std::string& name) const {
  return folder_ + "/" + name;
}

std::string SampleBbs::DataFile(const std::string& name) const {
  return dataFolder.empty() ? File(name)
                            : folder_ + "/" + dataFolder + "/" + name;
}

std::string SampleBbs::AreaBase(const SampleArea& area) const {
  // Where the area's files lie on the host, without extension. `AreaPath` is its counterpart, the
  // folder as stored in the area's record.
  std::string dir = folder_ + "/";
  if (!area.directory.empty()) dir += area.directory + "/";
  return dir + (area.fileName.empty() ? area.name : area.fileName);
}

namespace {

// The DOS path of a folder below a drive's root: "X:\", "X:\BBS\", ...
std::string DrivePath(char drive, const std::vector<std::string>& folders) {
  std::string path = std::string(1, drive) + ":\\";
  for (const std::string& folder : folders) {
    // Skipping empty names avoids doubled backslashes. Drive C with "BBS" and "MSGS/GENERAL" gives
    // "C:\BBS\MSGS\GENERAL\".
    if (folder.empty()) continue;
    std::string part = folder;
    std::replace(part.begin(), part.end(), '/', '\\');
    path += part + "\\";
  }
  return path;
}

}  // namespace

std::string SampleBbs::DataDirectory() const {
  // An explicit directory wins over the drive path, and that over the host folder. The explicit
  // one is used exactly as given; the other two end in a separator.
  if (dataDirectory) return *dataDirectory;
  if (drive) return DrivePath(*drive, {driveFolder, dataFolder});
  return dataFolder.empty() ? folder_ + "/" : folder_ + "/" + dataFolder + "/";
}

std::string SampleBbs::AreaPath(const SampleArea& area) const {
  if (drive) return DrivePath(*drive, {driveFolder, area.directory});
  std::string relative = area.directory.empty() ? "" : area.directory + "/";
  std::string absolute = folder_ + "/" + relative;
  // The field holds only so many characters; the run starts in the folder,
  // so a relative path serves when the absolute one is too long.
  return absolute.size() <= bbsdata::subboard::kAreaPath.capacity ? absolute
                                                                  : relative;
}

ByteVector SampleBbs::ConfigImage() const {
  namespace config = bbsdata::config;
  // The profile is copied in whole below without a bounds check, so the two sizes must agree.
  static_assert(std::tuple_size_v<decltype(expiryProfile)> ==
                config::kExpiryProfileSize);
  // Made at least full size so that the fields have room even when `configSize` is smaller; the
  // final resize then cuts the image to the size asked for.
  ByteVector image = FilledBytes(
      std::max<std::size_t>(configSize, bbsdata::kBbsConfigSize), 1);
  config::kNodeNumber.Put(image, static_cast<std::uint16_t>(nodeNumber));
  config::kNodeCount.Put(image, static_cast<std::uint16_t>(nodeCount));
  config::kConfigVersion.Put(image, static_cast<std::uint16_t>(configVersion));
  config::kDataDirectory.Put(image,
                             DataDirectory().substr(0, kDataDirectoryLength));
  config::kDateFormatFlag.Put(image, dateFormatFlag);
  config::kDelayMethod.Put(image, delayMethod);
  config::kExpiryExtensionDays.Put(image, expiryExtensionDays);
  std::copy(expiryProfile.begin(), expiryProfile.end(),
            image.begin() + config::kExpiryProfileOffset);
  image.resize(configSize);
  return image;
}

ByteVector SampleBbs::UserImage() const {
  std::vector<std::string> keys;
  for (const SampleUser& user : users)
    keys.push_back(user.name.substr(0, kUserNameLength));
  return TreeFile(
      keys, bbsdata::kUserName, bbsdata::kUserRecordSize, 2, 100,
      [&](std::size_t i, ByteVector& record) {
        // `TreeFile` keeps records in the order of the keys, so record i belongs to `users[i]`.
        const SampleDate& d = users[i].expires;
        bbsdata::kExpirationDate.Put(record, {d.year, d.month, d.day});
      });
}

std::int32_t SampleBbs::UserRecord(const std::string& name) const {
  // The record number in the file `UserImage` makes, which follows the order of `users`. The whole
  // name must match, case included; 0 means there is no such user.
  for (std::size_t i = 0; i < users.size(); ++i)
    if (users[i].name == name) return static_cast<std::int32_t>(i + 1);
  return 0;
}

dos::Status SampleBbs::Write(dos::Dos& dos) const {
  Writes writes{dos, {}};
  MakeFolders(writes, folder_);
  // Only the folder part of the path is used. The user and subboard files go to the same folder,
  // so this one call serves them too.
  MakeFolders(writes, ParentFolder(DataFile("NODES.SL2")));
  if (writeConfig) WriteFile(writes, File("CONFIG.SL2"), ConfigImage());
  // Records 0 to nodeCount: the run then has none to add.
  const int nodes =
      nodeRecords >= 0 ? nodeRecords : std::max<int>(nodeCount, 1) + 1;
  WriteFile(writes, DataFile("NODES.SL2"),
            FilledBytes(static_cast<std::size_t>(nodes) *
                            std::size_t{bbsdata::kNodeRecordSize},
                        7));
  // When `largeUsers` is set it replaces the `users` list; the two are not combined.
  if (writeUsers && largeUsers) {
    WriteLargeUserFile(writes, DataFile("USER.SL2"), *largeUsers);
  } else if (writeUsers) {
    WriteFile(writes, DataFile("USER.SL2"), UserImage());
  }

  if (writeSubboards) {
    namespace subboard = bbsdata::subboard;
    // Every area gets a record here, in the order of `areas`, including those whose own files are
    // not written below.
    std::vector<std::string> keys;
    for (const SampleArea& area : areas)
      keys.push_back(area.name.substr(0, subboard::kAreaName.capacity));
    WriteFile(writes, DataFile("SUBBOARD.SL2"),
              TreeFile(keys, subboard::kAreaName, bbsdata::kSubboardRecordSize,
                       8, 60, [&](std::size_t i, ByteVector& record) {
                         bbsdata::ClearFreeFlag(record);
                         subboard::kAreaPath.Put(record, AreaPath(areas[i]));
                       }));
  }
  for (const SampleArea& area : areas)
    if (area.writeFiles) WriteArea(writes, *this, area);

  if (writeSettings)
    WriteText(writes, File("VELTAR.CFG"), settingsLines, settingsLineEnd);
  if (writeNotice) {
    WriteText(writes, File(noticeFile), noticeLines, noticeLineEnd);
  }
  // Reports success, or the first failure. Files written before a failure stay on disk.
  return writes.failed;
}

}  // namespace veltar::sample
