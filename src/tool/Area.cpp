#include <algorithm>
#include <unordered_map>
#include <vector>

#include "bbsdata/RecordCheck.h"
#include "msgbase/MessageText.h"
#include "run/CodePage437.h"
#include "run/Json.h"
#include "tool/Commands.h"
#include "tool/RunWatch.h"

namespace veltar::tool {

using run::HostJsonMember;
using run::HostJsonString;

namespace {

struct Listed {
  std::int32_t record = 0;
  msgbase::MessageHeader header;
  std::vector<std::string> body;
  bool inNumberIndex = false;
  bool inIdIndex = false;
};

// The listing is no check: what is wrong with the free list is for
// `check` to say.
class Unreported final : public bbsdata::DamageReporter {
 public:
  void Report(const bbsdata::Damage&) override {}
};

// Marks the listed messages each hash index reaches, walking every slot's
// chain through the headers read; a link to a record that holds no message
// or one already reached ends that chain.
void MarkIndexed(bbsdata::RecordLayer& records, bbsdata::RecordFile& hdr,
                 std::vector<Listed>& listed) {
  std::unordered_map<std::int32_t, Listed*> byRecord;
  for (Listed& item : listed) byRecord.emplace(item.record, &item);
  std::vector<std::uint8_t> index(4 * msgbase::kIndexSlots);
  for (const bool byNumber : {true, false}) {
    records.ReadAt(
        hdr.file, index.data(),
        byNumber ? msgbase::kNumberIndexOffset : msgbase::kIdIndexOffset,
        static_cast<std::uint32_t>(index.size()));
    for (int slot = 0; slot < msgbase::kIndexSlots; ++slot) {
      std::int32_t record =
          bbsdata::GetI32(index, 4 * static_cast<std::size_t>(slot));
      for (auto at = byRecord.find(record); at != byRecord.end();
           at = byRecord.find(record)) {
        Listed& item = *at->second;
        bool& reached = byNumber ? item.inNumberIndex : item.inIdIndex;
        if (reached) break;
        reached = true;
        record = byNumber ? item.header.numberChainNext()
                          : item.header.idChainNext();
      }
    }
  }
}

// How a message missing from an index is told, empty when it is in both.
std::string IndexNote(const Listed& item) {
  if (!item.inNumberIndex && !item.inIdIndex) return "in no index";
  if (!item.inNumberIndex) return "not in the number index";
  if (!item.inIdIndex) return "not in the identifier index";
  return {};
}

// An area as `area` lists it: read whole under the area's locks, then
// printed.
struct AreaListing {
  std::string name;  // as the directory entry gives it
  std::string path;
  msgbase::AreaInfo info;
  std::vector<Listed> messages;  // in number order
};

int ReadAreaRecords(Session& session, std::ostream& err,
                    const AreaOptions& options, std::vector<Listed>& listed);

// Reading: finds the area as the run would find it for that name and reads
// its information block and messages. Returns the exit code.
int ReadArea(Session& session, std::ostream& err, const AreaOptions& options,
             AreaListing* listing) {
  std::string why;
  if (!session.LoadAreas(&why)) {
    err << "veltar-bbs: " << why << "\n";
    return kUnreadableExit;
  }
  const bbsdata::SubboardEntry* entry =
      session.subboards.FindSubboard(options.name);
  if (entry == nullptr) {
    err << "veltar-bbs: no area " << options.name << " in "
        << session.DataFile("SUBBOARD.SL2") << "\n";
    return kProblemsFoundExit;
  }
  // The entry found, as the run would find it for that name.
  listing->name = entry->areaName;
  listing->path = entry->areaPath;
  const std::string& areaName = listing->name;
  msgbase::MessageBase& base = session.messages;
  bbsdata::OpenFailure failure;
  if (!base.OpenMessageBase(
          areaName, msgbase::Hdr | msgbase::Msg | msgbase::Mbr, &failure)) {
    err << "veltar-bbs: cannot open the files of area " << areaName << ": "
        << failure.name << ": " << failure.reason << " ("
        << session.dos.DescribePath(failure.name) << ")\n";
    return kUnreadableExit;
  }

  // The structure is read under the area's locks, taken in the order a
  // posting node takes them, so no post is seen half made; with one node,
  // beside the night's run (RunWatch.h).
  std::vector<Listed>& listed = listing->messages;
  int code = 0;
  RunWatch watch(session, err);
  const ReadOutcome outcome = ReadBesideRuns(
      watch, session.dos,
      {base.hdrFile().file.name, base.msgFile().file.name,
       base.mbrFile().file.name},
      [&] {
        code = ReadAreaRecords(session, err, options, listed);
        return true;
      },
      [&] { listed.clear(); });
  if (code != 0) return code;
  if (outcome == ReadOutcome::RunStillAtWork) return kPartialExit;
  if (outcome == ReadOutcome::KeptChanging) {
    err << "veltar-bbs: area " << areaName << " changed under each of "
        << kReadTries << " reads (posts under way); list it again later\n";
    return kPartialExit;
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) {
                     return a.header.msgNumber() < b.header.msgNumber();
                   });
  listing->info = base.areaInfo();
  return 0;
}

// The area's information block and messages, read under its locks.
int ReadAreaRecords(Session& session, std::ostream& err,
                    const AreaOptions& options, std::vector<Listed>& listed) {
  bbsdata::RecordLayer& records = session.records;
  msgbase::MessageBase& base = session.messages;
  {
    auto refused = [&](const bbsdata::RecordFile& file) {
      err << "veltar-bbs: " << file.file.name
          << ": its header lock was refused\n";
      return kUnreadableExit;
    };
    const bbsdata::HeaderLock hdrLock(records, base.hdrFile());
    if (!hdrLock) return refused(base.hdrFile());
    const bbsdata::HeaderLock msgLock(records, base.msgFile());
    if (!msgLock) return refused(base.msgFile());
    base.ReadAreaInfo();
    // The free list as the check walks it: a record it names counts as
    // free only when its marker says so.
    bbsdata::RecordUses uses =
        bbsdata::StartRecordUses(records, base.hdrFile());
    Unreported unreported;
    bbsdata::CheckFreeList(records, base.hdrFile(), uses, unreported);
    for (std::int32_t record = 1; record <= uses.count; ++record) {
      if (uses.use[record] == bbsdata::RecordUse::Free) continue;
      Listed item;
      item.record = record;
      records.ReadRecord(base.hdrFile(), record, item.header.bytes);
      // A free marker off the list (what growth or a stopped post leaves)
      // holds no message either.
      if (item.header.bytes[0] == 0xFF) continue;
      if (options.body) {
        item.body = msgbase::ReadMessageText(
            records, base.msgFile(), item.header.firstBlock(),
            base.areaInfo().compressText() != 0);
      }
      listed.push_back(std::move(item));
    }
    MarkIndexed(records, base.hdrFile(), listed);
  }
  return 0;
}

void PrintAreaJson(Output& out, const AreaListing& listing, bool body) {
  const msgbase::AreaInfo& info = listing.info;
  run::JsonWriter json;
  json.BeginObject();
  json.Member("version", kJsonVersion);
  HostJsonMember(json, "area", listing.name);
  json.Utf8Member("path", listing.path);
  json.Member("compressText", info.compressText() != 0);
  json.Member("messageCount", std::int64_t{info.messageCount()});
  json.Member("highestNumber", std::int64_t{info.highestNumber()});
  json.Member("firstNumber", std::int64_t{info.firstNumber()});
  json.Member("lastNumber", std::int64_t{info.lastNumber()});
  json.Key("messages");
  json.BeginArray();
  for (const Listed& item : listing.messages) {
    const msgbase::MessageHeader& h = item.header;
    json.BeginObject();
    json.Member("record", std::int64_t{item.record});
    json.Member("number", std::int64_t{h.msgNumber()});
    json.Member("id", std::int64_t{h.msgId()});
    json.Member("date", CalendarDate(h.postedDate()));
    json.Member("time", ClockTime(h.postedTime()));
    HostJsonMember(json, "from", h.fromName());
    HostJsonMember(json, "to", h.toName());
    HostJsonMember(json, "subject", h.subject());
    json.Member("inNumberIndex", item.inNumberIndex);
    json.Member("inIdIndex", item.inIdIndex);
    if (body) {
      json.Key("body");
      json.BeginArray();
      for (const std::string& line : item.body) HostJsonString(json, line);
      json.EndArray();
    }
    json.EndObject();
    out.Write(json.Take());
  }
  json.EndArray();
  json.EndObject();
  out.Write(json.Take());
}

void PrintAreaText(Output& out, const AreaListing& listing, bool body,
                   const HostText& shown) {
  const msgbase::AreaInfo& info = listing.info;
  const std::string areaName = shown(listing.name);
  const std::string& areaPath = listing.path;
  out.Line("Area " + areaName + " in " + areaPath + " (" + areaPath + areaName +
           ".HDR, .MSG, .MBR)");
  out.Line("Messages " + std::to_string(info.messageCount()) +
           ", highest number " + std::to_string(info.highestNumber()) +
           ", first " + std::to_string(info.firstNumber()) + ", last " +
           std::to_string(info.lastNumber()) + "; text " +
           (info.compressText() != 0 ? "compressed" : "not compressed"));
  out.Line("Number  Date        Time   " + Padded("From", 26) +
           Padded("To", 26) + "Subject");
  for (const Listed& item : listing.messages) {
    const msgbase::MessageHeader& h = item.header;
    std::string date = CalendarDate(h.postedDate());
    out.Line(RightAligned(h.msgNumber(), 6) + "  " +
             Padded(date.empty() ? "none" : date, 10) + "  " +
             ClockTime(h.postedTime()) + "  " +
             shown(Padded(h.fromName(), 25)) + " " +
             shown(Padded(h.toName(), 25)) + " " + shown(h.subject()));
    if (body) {
      for (const std::string& line : item.body)
        out.Line("        | " + shown(line));
      out.Line("");
    }
  }
  const std::size_t count = listing.messages.size();
  out.Line(std::to_string(count) + (count == 1 ? " message." : " messages."));
  // The host finds a message by its indexes: one missing there is not
  // shown, whatever the listing says.
  for (const Listed& item : listing.messages) {
    const std::string note = IndexNote(item);
    if (note.empty()) continue;
    out.Line("Record " + std::to_string(item.record) + " (message " +
             std::to_string(item.header.msgNumber()) + ") is " + note + ".");
  }
}

}  // namespace

int ShowArea(Session& session, Output& out, std::ostream& err,
             const AreaOptions& options) {
  AreaListing listing;
  const int code = ReadArea(session, err, options, &listing);
  if (code != 0) return code;
  if (options.json) {
    PrintAreaJson(out, listing, options.body);
  } else {
    PrintAreaText(out, listing, options.body,
                  HostText(session.dos, options.raw));
  }
  return 0;
}

}  // namespace veltar::tool
