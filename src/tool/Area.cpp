#include <algorithm>
#include <vector>

#include "msgbase/AreaLocks.h"
#include "msgbase/AreaMap.h"
#include "msgbase/MessageText.h"
#include "text/CodePage437.h"
#include "text/Json.h"
#include "tool/Commands.h"
#include "tool/RunWatch.h"

namespace veltar::tool {

using text::HostJsonMember;
using text::HostJsonString;

namespace {

struct Listed {
  std::int32_t record = 0;
  msgbase::MessageHeader header;
  std::vector<std::string> body;
  bool inNumberIndex = false;
  bool inIdIndex = false;
};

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

int ReadAreaRecords(Session& session, const Reporter& reporter,
                    const AreaOptions& options, std::vector<Listed>& listed);

// Reading: finds the area as the run would find it for that name and reads
// its information block and messages. Returns the exit code.
int ReadArea(Session& session, const Reporter& reporter,
             const AreaOptions& options, AreaListing* listing) {
  if (const dos::Status loaded = session.LoadAreas(); !loaded) {
    reporter.Say(dos::Severity::Error, loaded.Line(session.dos));
    return kUnreadableExit;
  }
  const bbsdata::SubboardEntry* entry =
      session.subboards.FindSubboard(options.name);
  if (entry == nullptr) {
    reporter.Say(dos::Severity::Error,
                 "no area " + options.name + " in " +
                     text::ShowHostText(session.DataFile("SUBBOARD.SL2")));
    return kProblemsFoundExit;
  }
  // The entry found, as the run would find it for that name.
  listing->name = entry->areaName;
  listing->path = entry->areaPath;
  const std::string& areaName = listing->name;
  msgbase::MessageBase& base = session.messages;
  if (const dos::Status opened = base.OpenMessageBase(
          areaName, msgbase::Hdr | msgbase::Msg | msgbase::Mbr);
      !opened) {
    reporter.Say(dos::Severity::Error, "cannot open the files of area " +
                                           text::ShowHostText(areaName) + ": " +
                                           opened.Line(session.dos));
    return kUnreadableExit;
  }

  // The structure is read under the area's locks, taken in the order a
  // posting node takes them, so no post is seen half made; with one node,
  // beside the night's run (RunWatch.h).
  std::vector<Listed>& listed = listing->messages;
  int code = 0;
  RunWatch watch(session, reporter);
  const ReadOutcome outcome = ReadBesideRuns(
      watch, session.dos,
      {base.hdrFile().file.name, base.msgFile().file.name,
       base.mbrFile().file.name},
      [&] {
        code = ReadAreaRecords(session, reporter, options, listed);
        return true;
      },
      [&] { listed.clear(); });
  if (code != 0) return code;
  if (outcome == ReadOutcome::RunStillAtWork) return kPartialExit;
  if (outcome == ReadOutcome::KeptChanging) {
    reporter.Say(dos::Severity::Error,
                 "area " + text::ShowHostText(areaName) +
                     " changed under each of " + std::to_string(kReadTries) +
                     " reads (posts under way); list it again later");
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
int ReadAreaRecords(Session& session, const Reporter& reporter,
                    const AreaOptions& options, std::vector<Listed>& listed) {
  bbsdata::RecordLayer& records = session.records;
  msgbase::MessageBase& base = session.messages;
  {
    const msgbase::AreaLocks locks(base);
    if (!locks) {
      reporter.Say(dos::Severity::Error,
                   text::ShowHostText(locks.refused()->file.name) +
                       ": its header lock was refused");
      return kUnreadableExit;
    }
    base.ReadAreaInfo();
    // The messages as the check and the repair read them: every record
    // the area's map takes for a header (neither on the free list nor
    // free-marked, which is what growth or a stopped post leaves), with the
    // indexes that reach it. The listing is no check: what is wrong is for
    // `check` to say.
    const msgbase::AreaMap map =
        msgbase::MapArea(records, base.hdrFile(), base.msgFile(),
                         base.mbrFile(), {.images = true});
    for (std::int32_t record = 1; record <= map.hdr.count; ++record) {
      if (!map.Present(record)) continue;
      Listed item;
      item.record = record;
      const bbsdata::ConstBytes bytes = map.hdr.Record(record);
      std::copy_n(bytes.begin(),
                  std::min(bytes.size(), item.header.bytes.size()),
                  item.header.bytes.begin());
      const std::uint8_t reach = map.Header(record).reach;
      item.inNumberIndex = (reach & msgbase::kInNumberIndex) != 0;
      item.inIdIndex = (reach & msgbase::kInIdIndex) != 0;
      if (options.body) {
        item.body = msgbase::ReadMessageText(
            records, base.msgFile(), item.header.firstBlock(),
            base.areaInfo().compressText() != 0);
      }
      listed.push_back(std::move(item));
    }
  }
  return 0;
}

void PrintAreaJson(Output& out, const AreaListing& listing, bool body) {
  const msgbase::AreaInfo& info = listing.info;
  text::JsonWriter json;
  json.BeginObject();
  json.Member("version", kJsonVersion);
  HostJsonMember(json, "area", listing.name);
  HostJsonMember(json, "path", listing.path);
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
  const std::string areaPath = shown(listing.path);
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

int ShowArea(Session& session, Output& out, const Reporter& reporter,
             const AreaOptions& options) {
  AreaListing listing;
  const int code = ReadArea(session, reporter, options, &listing);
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
