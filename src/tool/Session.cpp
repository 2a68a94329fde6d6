#include "tool/Session.h"

#include <cstdio>
#include <vector>

#include "dos/ErrorText.h"
#include "run/Calendar.h"
#include "text/CodePage437.h"
#include "text/Json.h"

namespace veltar::tool {

using text::Cp437ForTerminal;

namespace {

constexpr std::size_t kOutputPiece = 64 * 1024;

// The message-id generator is never used: the tool posts nothing.
constexpr std::uint32_t kUnusedSeed = 1;

}  // namespace

void Output::Write(std::string_view text) {
  buffer_ += text;
  if (buffer_.size() >= kOutputPiece) Flush();
}

void Output::Line(std::string_view text) {
  Write(text);
  Write("\n");
}

void Output::Flush() {
  if (buffer_.empty()) return;
  dos_.ConsoleWrite(buffer_);
  buffer_.clear();
}

HostLinesAsDiagnostics::~HostLinesAsDiagnostics() {
  if (!line_.empty()) {
    dos::Diagnostic(inner(), dos::Severity::Warning, line_);
  }
}

void HostLinesAsDiagnostics::ConsoleWrite(std::string_view text) {
  for (char c : text) {
    if (c != '\n') {
      line_ += c;
      continue;
    }
    // The empty line a host message starts with says nothing here.
    if (!line_.empty()) {
      dos::Diagnostic(inner(), dos::Severity::Warning, line_);
    }
    line_.clear();
  }
}

Session::Session(dos::Dos& dosToUse, bool writes)
    : HostLinesHolder(dosToUse),
      Startup(hostLines, {.randomSeed = kUnusedSeed, .readShared = !writes}) {}

Session::~Session() {
  // The area's files before the user file, as at the end of a run; both
  // before the configuration.
  try {
    messages.CloseMessageBase();
  } catch (const dos::Stop&) {
    // Its line is printed; the session ends anyway, and a destructor must
    // not throw.
  }
  try {
    users.CloseUserFile();
  } catch (const dos::Stop&) {
    // Its line is printed; the session ends anyway, and a destructor must
    // not throw.
  }
  try {
    bbs.CloseBbsFiles();
  } catch (const dos::Stop&) {
    // As above.
  }
}

dos::Status Session::LoadAreas() {
  if (dos::Status loaded = LoadConfig(); !loaded) return loaded;
  return subboards.LoadSubboards();
}

dos::Status Session::LoadConfig() {
  dos::Status loaded = bbs.LoadBbsConfig(bbsdata::Config);
  if (loaded) return loaded;
  // Found but not opened (no read access): that file and the reason.
  const std::string reason = loaded.Reason();
  if (reason != dos::DosErrorText(dos::kFileNotFound) &&
      reason != dos::DosErrorText(dos::kPathNotFound) &&
      reason != dos::DosErrorText(dos::kNoMoreFiles)) {
    return loaded;
  }
  const std::string slbbs = dos.GetEnvironment("SLBBS");
  // A folder this user may not search hides the file from the directory
  // search, which only says "not found"; an open tells the real reason.
  std::vector<std::string> places = {"CONFIG.SL2"};
  if (!slbbs.empty()) {
    places.push_back(slbbs + (slbbs.back() == '\\' ? "" : "\\") + "CONFIG.SL2");
  }
  for (const std::string& place : places) {
    dos::Handle handle = dos::kNoHandle;
    const dos::DosError code =
        dos.Open(place, dos::OpenMode::ReadOnly, &handle);
    if (code == dos::kOk) (void)dos.Close(handle);  // a probe, only opened
    if (code == dos::kAccessDenied) {
      // A path of this system, not of the host's files: said as it is.
      return dos::Status::Problem(
          "", place + ": " + dos::FailureText(code, dos.SystemReason()) + " (" +
                  dos.DescribePath(place) + ")");
    }
  }
  std::string missing = "CONFIG.SL2 was not found in the current folder";
  if (slbbs.empty()) {
    missing += " (SLBBS is not set)";
  } else {
    missing +=
        " nor in SLBBS (" + slbbs + " = " + dos.DescribePath(slbbs) + ")";
  }
  // Looked for in more places than one: no one file to name.
  return dos::Status::Problem("", std::move(missing));
}

std::string Session::DataFile(std::string_view name) const {
  return bbs.config().dataDirectory() + std::string(name);
}

std::string Session::WhyNotOpen(const dos::Status& opened) {
  return opened.Reason() + " (" + dos.DescribePath(opened.file()) + ")";
}

std::string HostText::operator()(std::string_view bytes) const {
  if (raw_) return std::string(bytes);
  return Cp437ForTerminal(bytes, utf8_);
}

std::string HostText::Line(std::string_view text) const {
  return text::ForTerminal(text, utf8_);
}

void PrintDataPlaces(Output& out, const HostText& shown,
                     const run::DataPlaces& places) {
  for (const std::string& line : run::DataPlaceLines(places)) {
    out.Line(shown.Line(line));
  }
  for (const std::string& line : run::DataPlaceWarnings(places)) {
    out.Line(shown.Line("Warning: " + line));
  }
}

void ShownMember(text::JsonWriter& json, std::string_view name,
                 std::string_view text) {
  json.Key(name);
  ShownString(json, text);
}

void ShownString(text::JsonWriter& json, std::string_view text) {
  json.Utf8String(text::ForTerminal(text, true));
}

void DataPlacesJson(text::JsonWriter& json, const run::DataPlaces& places) {
  const auto place = [&](const run::DataPlace& p) {
    json.BeginObject();
    text::HostJsonMember(json, "dos", p.dosPath);
    ShownMember(json, "host", p.hostPath);
    json.Member("outside", p.outside);
    json.EndObject();
  };
  ShownMember(json, "configFolder", places.configFolder);
  json.Key("dataFolder");
  place(places.data);
  json.Key("mailFolder");
  places.mail ? place(*places.mail) : json.Null();
  json.Key("warnings");
  json.BeginArray();
  for (const std::string& line : run::DataPlaceWarnings(places)) {
    ShownString(json, line);
  }
  json.EndArray();
}

std::string CalendarDate(bbsdata::PackedDate date) {
  if (run::ToDayNumber(date) == 0) return {};
  return run::IsoPackedDate(date);
}

std::string ClockTime(bbsdata::PackedTime time) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u:%02u", time.hour % 100u,
                time.minute % 100u);
  return text;
}

std::string Padded(std::string_view text, std::size_t width) {
  std::string padded(text);
  if (padded.size() < width) padded.append(width - padded.size(), ' ');
  return padded;
}

std::string RightAligned(std::int64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace veltar::tool
