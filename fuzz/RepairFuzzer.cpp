// The area repair over damaged message areas, on the simulated DOS.
//
// Input: a first byte that picks a small sound area (built with PostMessage)
// and how the rest damages it:
// - even: a list of four-byte edits, each [file and kind, offset low,
//   offset high, value]: a byte flipped or set, a small number stored in a
//   four-byte field, the file cut or grown; most inputs stay near-valid;
// - odd: up to three parts split at kPartSeparator, XORed over the .HDR,
//   .MSG and .MBR from their first byte.
// The area is opened as the tool opens it, planned and repaired. What must
// hold, else the target aborts:
// - The repair's writes do not stop the run (an open or a plan may stop on
//   a file the record layer refuses; then nothing is written).
// - A second plan is empty: one repair leaves nothing for the next.
// - The check finds nothing but what the plan names as undecided (nothing
//   at all when the plan names nothing).
// - Every message sound before keeps its number, subject and text bytes:
//   one the number index reaches in its number's slot, whose number no
//   other header holds, whose text chain reads to its end (inside the file,
//   off the free list, no block twice or shared with another header) and
//   ends in a carriage return. A message reached is a message: its unused
//   first byte may say free, and a block may say it holds more than 250
//   characters, which are read as its 250 (as `area` reads them).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HostFiles.h"
#include "msgbase/AreaCheck.h"
#include "msgbase/AreaImages.h"
#include "msgbase/AreaRepair.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"
#include "support/DamageLog.h"
#include "support/MessageBaseReader.h"

namespace {

using veltar::fuzz::Bytes;
using veltar::testing::kHdrPath;
using veltar::testing::kMbrPath;
using veltar::testing::kMsgPath;
namespace msgbase = veltar::msgbase;

// Names in the files may hold any byte: shown as \xNN.
[[noreturn]] void Fail(const std::string& what) {
  std::string shown;
  for (const char c : what) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || (byte >= 32 && byte < 127)) {
      shown += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  std::fprintf(stderr, "repair fuzzer: %s\n", shown.c_str());
  std::abort();
}

struct Files {
  Bytes hdr, msg, mbr;
  Bytes& at(std::size_t file) {
    return file == 0 ? hdr : file == 1 ? msg : mbr;
  }
};

using Area = veltar::testing::SimArea<veltar::dos::SimDos>;

// Six (or, compressed, nine) messages to three members and one stranger;
// every third text spans two blocks, and the later numbers of the second
// area share index slots with the first ones.
Files BuildSound(bool second) {
  Area area;
  const Bytes mbr = veltar::testing::MbrImage({"CAROL", "BOB", "DAVE"});
  area.Put(veltar::testing::HdrImage(0, 0, second), veltar::testing::MsgImage(),
           &mbr);
  const char* to[] = {"BOB", "CAROL", "BOB", "ZED", "DAVE", "BOB"};
  const int messages = second ? 9 : 6;
  for (int k = 1; k <= messages; ++k) {
    if (second && k == 5) {
      Bytes hdr = area.dos.FileBytes(kHdrPath);
      veltar::testing::Store32(hdr, veltar::testing::kInfo + 87, 1024);
      area.dos.PutFile(kHdrPath, hdr);
    }
    if (!area.Open()) Fail("the sound area does not open");
    msgbase::MessageLines lines;
    msgbase::ClearMessageLines(lines);
    for (int j = 1; j <= k; ++j) {
      std::string line = "line " + std::to_string(k) + "." + std::to_string(j);
      if (k % 3 == 0) line.append(200, static_cast<char>('a' + j % 26));
      msgbase::AddMessageLine(lines, line);
    }
    msgbase::MessageHeader header;
    header.setToName(to[(k - 1) % 6]);
    header.setFromName("SYSOP");
    header.setSubject("subject " + std::to_string(k));
    header.setPostedDate({91, 7, 4});
    header.setPostedTime({12, 0});
    (void)msgbase::PostMessage(area.base, lines, header);
    area.base.CloseMessageBase();
  }
  return {area.dos.FileBytes(kHdrPath), area.dos.FileBytes(kMsgPath),
          area.dos.FileBytes(kMbrPath)};
}

std::uint32_t DataStart(std::size_t file) {
  return file == 0 ? 8332 : file == 1 ? 12 : 24;
}

void ApplyEdits(Files& files, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    const std::uint8_t kind = data[i], b1 = data[i + 1], b2 = data[i + 2],
                       value = data[i + 3];
    Bytes& file = files.at(kind % 3);
    const int op = (kind >> 2) & 3;
    if (op == 3) {
      const std::size_t count = b2 + 1u;
      if (value & 1) {
        file.resize(file.size() > count ? file.size() - count : 0);
      } else {
        file.resize(file.size() + count, b1);
      }
      continue;
    }
    const std::size_t base = (kind & 0x80) ? DataStart(kind % 3) : 0;
    if (file.size() <= base) continue;
    const std::size_t at =
        base + (b1 | std::size_t{b2} << 8) % (file.size() - base);
    if (op == 0) {
      file[at] ^= value == 0 ? 0xFF : value;
    } else if (op == 2) {
      file[at] = value;
    } else if (at + 4 <= file.size()) {
      // Link fields: small record and message numbers, now and then a
      // large or negative one.
      const std::uint32_t number = value < 200   ? value % 40u
                                   : value < 250 ? value * 37u
                                                 : 0xFFFFFFFFu - (value - 250);
      veltar::testing::Store32(file, at, number);
    }
  }
}

void XorParts(Files& files, const std::uint8_t* data, std::size_t size) {
  const veltar::fuzz::HostParts parts = veltar::fuzz::SplitParts(data, size);
  for (std::size_t part = 0; part < 3; ++part) {
    if (!parts[part]) break;
    Bytes& file = files.at(part);
    for (std::size_t i = 0; i < parts[part]->size() && i < file.size(); ++i) {
      file[i] ^= (*parts[part])[i];
    }
  }
}

std::int32_t Load(const Bytes& file, std::size_t at) {
  return at + 4 <= file.size() ? veltar::testing::Load32(file, at) : 0;
}

struct SoundMessage {
  std::int32_t number = 0;
  std::string subject;
  Bytes text;
};

// The messages sound before the repair, read from the bytes alone.
std::vector<SoundMessage> SoundMessages(const Files& files) {
  const Bytes& hdr = files.hdr;
  const Bytes& msg = files.msg;
  const veltar::testing::RecordFrame hdrFrame = veltar::testing::FrameOf(hdr);
  const veltar::testing::RecordFrame msgFrame = veltar::testing::FrameOf(msg);
  if (hdr.size() < 8332 || hdrFrame.recordSize != 256 ||
      hdrFrame.dataStart != 8332 || msgFrame.recordSize != 256 ||
      msgFrame.dataStart != 12)
    return {};
  // A free list ends at a record without the free marker: one it runs
  // into is still a header (or block) of its own.
  auto freeSet = [](const Bytes& file, std::int32_t count, std::size_t start) {
    std::set<std::int32_t> free;
    for (std::int32_t r = Load(file, 8); r >= 1 && r <= count;) {
      const std::size_t at = start + static_cast<std::size_t>(r - 1) * 256;
      if (file[at] != 0xFF || !free.insert(r).second) break;
      r = Load(file, at + 2);
    }
    return free;
  };
  const std::set<std::int32_t> hdrFree = freeSet(hdr, hdrFrame.count, 8332);
  const std::set<std::int32_t> msgFree = freeSet(msg, msgFrame.count, 12);
  auto headerAt = [](std::int32_t r) {
    return 8332 + static_cast<std::size_t>(r - 1) * 256;
  };
  auto blockAt = [](std::int32_t b) {
    return 12 + static_cast<std::size_t>(b - 1) * 256;
  };

  // Every header and its chain as far as it reads.
  struct Header {
    std::int32_t number = 0;
    std::vector<std::int32_t> blocks;
    bool whole = false;
  };
  std::map<std::int32_t, Header> headers;
  std::map<std::int32_t, int> holders;  // number -> headers holding it
  std::map<std::int32_t, int> uses;     // block -> chains naming it
  for (std::int32_t r = 1; r <= hdrFrame.count; ++r) {
    const std::size_t at = headerAt(r);
    // Off the free list: one the free marker's byte calls free counts if
    // the number index reaches it (below).
    if (hdrFree.contains(r)) continue;
    bool zero = true;
    for (std::size_t i = 0; i < 256 && zero; ++i) zero = hdr[at + i] == 0;
    if (zero) continue;
    Header h;
    h.number = Load(hdr, at + 1);
    std::set<std::int32_t> seen;
    for (std::int32_t b = Load(hdr, at + 17);;) {
      if (b == 0) {
        h.whole = !h.blocks.empty();
        break;
      }
      if (b < 1 || b > msgFrame.count || msgFree.contains(b) ||
          !seen.insert(b).second || msg[blockAt(b)] == 0xFF)
        break;
      h.blocks.push_back(b);
      b = Load(msg, blockAt(b) + 252);
    }
    for (std::int32_t b : h.blocks) ++uses[b];
    ++holders[h.number];
    headers[r] = std::move(h);
  }

  std::vector<SoundMessage> sound;
  for (std::int32_t slot = 0; slot < 1024; ++slot) {
    std::set<std::int32_t> seen;
    for (std::int32_t r = Load(hdr, 140 + 4 * static_cast<std::size_t>(slot));
         r >= 1 && r <= hdrFrame.count && seen.insert(r).second;
         r = Load(hdr, headerAt(r) + 9)) {
      const auto found = headers.find(r);
      if (found == headers.end()) break;
      const Header& h = found->second;
      if (h.number <= 0 || h.number % 1024 != slot || holders[h.number] != 1 ||
          !h.whole)
        continue;
      SoundMessage m;
      bool alone = true;
      for (std::int32_t b : h.blocks) {
        alone = alone && uses[b] == 1;
        const std::size_t at = blockAt(b);
        const std::size_t length = std::min<std::size_t>(msg[at + 1], 250);
        m.text.insert(m.text.end(), msg.begin() + static_cast<long>(at + 2),
                      msg.begin() + static_cast<long>(at + 2 + length));
      }
      if (!alone || m.text.empty() || m.text.back() != 13) continue;
      m.number = h.number;
      m.subject = veltar::testing::LoadCounted(hdr, headerAt(r) + 81, 40);
      sound.push_back(std::move(m));
    }
  }
  return sound;
}

struct Opened {
  veltar::testing::DamageLog damage;
  Area area{1, &damage};

  explicit Opened(const Files& files) {
    area.Put(files.hdr, files.msg, &files.mbr);
  }
  bool Open() { return area.Open(); }
  Files Bytes() const {
    return {area.dos.FileBytes(kHdrPath), area.dos.FileBytes(kMsgPath),
            area.dos.FileBytes(kMbrPath)};
  }
};

std::string Listing(const msgbase::RepairPlan& plan) {
  std::string all;
  for (const msgbase::RepairChange& c : plan.changes) {
    all += "  " + std::string(msgbase::RepairStructureName(c.structure)) + " " +
           plan.FileName(c) + " " + std::to_string(c.record) + ": " +
           std::string(plan.Text(c)) + "\n";
  }
  for (const msgbase::RepairUndecided& u : plan.undecided) {
    all += "  undecided " + u.file + " " + std::to_string(u.record) + ": " +
           u.text + "\n";
  }
  return all;
}

// Whether the check's finding after the repair is one the plan left as
// undecided: the member tree's damage, named by the same file, record and
// text; a text chain of a message named as sharing blocks with another
// (both left whole, so the check meets the other's block, or whatever
// else lies on the chain beyond).
bool Explained(const veltar::testing::LoggedDamage& d,
               const std::vector<msgbase::RepairUndecided>& undecided) {
  constexpr std::string_view kShares =
      ": its text runs into blocks another message's text holds";
  constexpr std::string_view kOrigin = "the text of message ";
  bool anyShared = false;
  for (const msgbase::RepairUndecided& u : undecided) {
    // A header framing its file otherwise, or a header record cut short
    // that an index names, leaves the whole area as it is.
    if (u.text.find("where the host's layout has") != std::string::npos ||
        (u.file == veltar::testing::kHdrPath &&
         u.text.starts_with("the file ends in a partial record")))
      return true;
    // Blocks no text names, kept while a text is left as it is.
    if (d.kind == veltar::bbsdata::DamageKind::Leaked &&
        u.file == veltar::testing::kMsgPath &&
        u.text.find("that no message's text names kept") != std::string::npos)
      return true;
    // A text left running into the .MSG's partial record.
    if (u.file == veltar::testing::kMsgPath &&
        u.text.starts_with("the file ends in a partial record") &&
        d.part == "message text in" &&
        d.text.find(", outside ") != std::string::npos)
      return true;
    if (u.file == d.file && u.record == d.record &&
        u.text == d.text + "; left as it is")
      return true;
    anyShared = anyShared || u.text.find(kShares) != std::string::npos;
  }
  if (d.part != "message text in") return false;
  if (d.text.starts_with(kOrigin)) {
    const std::string_view rest =
        std::string_view(d.text).substr(kOrigin.size());
    const std::string number(rest.substr(0, rest.find(' ')));
    for (const msgbase::RepairUndecided& u : undecided) {
      if (u.text.starts_with("message " + number + std::string(kShares)))
        return true;
    }
    return false;
  }
  // A block over 250 characters on a chain left whole: the check names the
  // block alone, not whose chain it lies on.
  return anyShared && d.text.starts_with("text length ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  static const Files kSound[2] = {BuildSound(false), BuildSound(true)};
  Files files = kSound[(data[0] >> 1) & 1];
  if (data[0] & 1) {
    XorParts(files, data + 1, size - 1);
  } else {
    ApplyEdits(files, data + 1, size - 1);
  }
  const std::vector<SoundMessage> sound = SoundMessages(files);

  // An area the record layer refuses to open (a file too short for its
  // own header, say) is not the repair's: the tool stops before a plan.
  Opened first(files);
  msgbase::RepairPlan plan;
  try {
    if (!first.Open()) return 0;
    plan = msgbase::PlanAreaRepair(first.area.base);
  } catch (const veltar::dos::Stop&) {
    return 0;
  }
  try {
    msgbase::ApplyAreaRepair(first.area.base, plan);
    first.area.base.CloseMessageBase();
  } catch (const veltar::dos::Stop&) {
    Fail("the repair's writes stopped the run\n" + Listing(plan));
  }
  const Files repaired = first.Bytes();

  Opened second(repaired);
  try {
    if (!second.Open())
      Fail("the repaired area does not open\n" + Listing(plan));
    const msgbase::RepairPlan again = msgbase::PlanAreaRepair(second.area.base);
    if (!again.empty() || !again.writes.empty())
      Fail("a second repair finds more:\n" + Listing(again) + "after\n" +
           Listing(plan));
    veltar::testing::DamageLog log;
    msgbase::CheckArea(second.area.records, second.area.base.hdrFile(),
                       second.area.base.msgFile(), second.area.base.mbrFile(),
                       log);
    std::string unexplained;
    for (const veltar::testing::LoggedDamage& d : log.entries) {
      if (Explained(d, plan.undecided)) continue;
      unexplained += "  " + d.part + " " + d.file + " " +
                     std::to_string(d.record) + ": " + d.text + "\n";
    }
    if (!unexplained.empty())
      Fail("the check finds what the repair neither mended nor left:\n" +
           unexplained + "after\n" + Listing(plan));
    second.area.base.CloseMessageBase();
  } catch (const veltar::dos::Stop&) {
    Fail("the repaired area stops the run\n" + Listing(plan));
  }

  // A plan that writes nothing (a file framed otherwise than the layout,
  // say) leaves every byte as it was, sound messages and all.
  if (plan.writes.empty()) {
    if (repaired.hdr != files.hdr || repaired.msg != files.msg ||
        repaired.mbr != files.mbr)
      Fail("a plan without writes changed the files\n" + Listing(plan));
    return 0;
  }
  const veltar::testing::MessageBaseReader read(repaired.hdr, repaired.msg,
                                                repaired.mbr);
  for (const SoundMessage& m : sound) {
    const veltar::testing::ReadHeader* h = read.ByNumber(m.number);
    if (h == nullptr || h->subject != m.subject || h->stream != m.text)
      Fail("message " + std::to_string(m.number) + " (" + m.subject +
           ") was sound and is not there as it was\n" + Listing(plan));
  }
  return 0;
}
