// Whole runs of the Windows build (veltar.exe under Wine) beside runs of the
// Linux build on a twin folder written from the same description: the same
// exit code, console (line ends aside) and files. Dates are set relative to
// the real today, since a faked clock does not reach into Wine.
//
// Run by tests/windows/run.sh, which gives the Windows build's folder in
// VELTAR_WINDOWS_BUILD and a Wine prefix in WINEPREFIX.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "text/Json.h"

namespace veltar::testing {
namespace {

namespace fs = std::filesystem;

std::string WindowsBuild() {
  const char* build = std::getenv("VELTAR_WINDOWS_BUILD");
  return build == nullptr ? "" : build;
}

// A calendar day `offset` days from today, local time, as the host stores it.
FixtureDate Today(int offset = 0) {
  std::time_t now = std::time(nullptr) + std::time_t{offset} * 86400;
  std::tm local{};
  localtime_r(&now, &local);
  // Near a change of summer time a day is not 86400 s; noon is safe.
  local.tm_hour = 12;
  now = std::mktime(&local);
  localtime_r(&now, &local);
  return FixtureDate{static_cast<std::uint8_t>(local.tm_year),
                     static_cast<std::uint8_t>(local.tm_mon + 1),
                     static_cast<std::uint8_t>(local.tm_mday)};
}

// A day as the options take it: YYYY-MM-DD.
std::string OptionDate(const FixtureDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1900 + date.year,
                date.month, date.day);
  return text;
}

std::string WithoutCr(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// Console text with the BBS folder named FOLDER, as each system writes it in
// the path of a file it could not open: /tmp/x/NAME on Linux, Z:\tmp\x\NAME
// under Wine (whose drive Z: is the Linux root).
std::string FolderNamed(std::string text, const fs::path& folder,
                        bool windows) {
  std::string spelled = folder.string();
  if (windows) {
    std::replace(spelled.begin(), spelled.end(), '/', '\\');
    spelled = "Z:" + spelled;
  }
  for (std::size_t at = text.find(spelled); at != std::string::npos;
       at = text.find(spelled, at)) {
    text.replace(at, spelled.size(), "FOLDER");
    for (std::size_t i = at + 6;
         i < text.size() && text[i] != ')' && text[i] != ' ' && text[i] != '\n';
         ++i) {
      if (text[i] == '\\') text[i] = '/';
    }
  }
  return text;
}

// The Windows build's text with the folder named as the Linux build names
// it (FOLDER): the host files hold the Linux spelling, and where the lines
// naming the data and MAIL folders add the folder it leads to, the Windows
// build spells it Z:\tmp\x (the Linux build, whose DOS path is that folder,
// adds nothing).
std::string AsLinuxNamesIt(const std::string& text, const fs::path& folder) {
  std::string named = FolderNamed(text, folder, true);
  // As JSON writes the Windows spelling, and as the host files hold it.
  std::string json = "Z:";
  for (char c : folder.string())
    json += c == '/' ? std::string("\\\\") : std::string(1, c);
  for (const std::string& spelled : {json, folder.string()}) {
    for (std::size_t at = named.find(spelled); at != std::string::npos;
         at = named.find(spelled, at)) {
      named.replace(at, spelled.size(), "FOLDER");
    }
  }
  for (const char* place : {"Data folder FOLDER/", "MAIL area in FOLDER/"}) {
    const std::string spelled = std::string(place) + " (FOLDER)\n";
    for (std::size_t at = named.find(spelled); at != std::string::npos;
         at = named.find(spelled, at)) {
      named.replace(at, spelled.size(), std::string(place) + "\n");
    }
  }
  return named;
}

using Files = std::map<std::string, ByteVector>;

// The journal's lines without what tells two twins apart: their folders,
// the moment each started, and the random part of the identifiers.
std::vector<text::JsonObject> JournalDeeds(const ByteVector& bytes) {
  std::vector<text::JsonObject> deeds;
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(lines, line);) {
    std::optional<text::JsonObject> object = text::ParseFlatObject(line);
    EXPECT_TRUE(object) << line;
    if (!object) continue;
    for (const char* key : {"started", "data", "dataPath", "id"})
      object->erase(key);
    deeds.push_back(std::move(*object));
  }
  return deeds;
}

Files Snapshot(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), folder).string()] =
        ReadBytes(entry.path().string());
  }
  return files;
}

// The files a run wrote: new ones and changed ones, with their bytes.
Files Written(const Files& before, const Files& after) {
  Files written;
  for (const auto& [name, bytes] : after) {
    auto old = before.find(name);
    if (old == before.end() || old->second != bytes) written[name] = bytes;
  }
  return written;
}

// What a posted header holds apart from the time it was posted and the
// random identifier made from that time.
std::string Described(const ReadHeader& h) {
  std::string text =
      std::to_string(h.record) + " #" + std::to_string(h.msgNumber) + " " +
      h.fromName + " > " + h.toName + " : " + h.subject + " " +
      std::to_string(h.date.year) + "-" + std::to_string(h.date.month) + "-" +
      std::to_string(h.date.day) + " links " + std::to_string(h.prevNumber) +
      "/" + std::to_string(h.nextNumber) + " to " +
      std::to_string(h.prevToNumber) + "/" + std::to_string(h.nextToNumber) +
      " blocks";
  for (std::int32_t block : h.blocks) text += " " + std::to_string(block);
  for (const std::string& line : h.lines) text += "\n  " + line;
  return text;
}

struct Twin {
  TempDir dir;
  BbsFixture f{dir.path().string()};
  Files before;
  ProgramResult result;
};

struct Case {
  const char* what;
  std::function<void(BbsFixture&)> describe;
  // The drive the host files name, mapped to the folder; 0: none.
  char drive = 0;
  std::vector<std::string> arguments = {};
};

class WineRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (WindowsBuild().empty()) {
      GTEST_FAIL() << "VELTAR_WINDOWS_BUILD is not set; run "
                      "tests/windows/run.sh";
    }
  }

  static void Describe(Twin& twin, const Case& c) {
    c.describe(twin.f);
    twin.f.Write();
    twin.before = Snapshot(twin.dir.path());
  }
  static std::vector<std::pair<std::string, std::string>> Environment(
      const Twin& twin, const Case& c) {
    if (c.drive == 0) return {};
    return {{std::string("VELTAR_DRIVE_") + c.drive, twin.dir.path().string()}};
  }
  static ProgramResult RunWindows(const Twin& twin, const Case& c) {
    return RunProgram(ProgramRun{VELTAR_WINE_VELTAR, twin.dir.path().string(),
                                 "", Environment(twin, c), 120, c.arguments});
  }
  static ProgramResult RunLinux(const Twin& twin, const Case& c) {
    return RunProgram(ProgramRun{VELTAR_BINARY, twin.dir.path().string(), "",
                                 Environment(twin, c), 120, c.arguments});
  }

  // The two runs did the same, line ends and posting times aside.
  static void ExpectSame(const Twin& linux, const Twin& windows) {
    EXPECT_EQ(windows.result.exitCode, linux.result.exitCode);
    EXPECT_EQ(
        FolderNamed(WithoutCr(windows.result.output), windows.dir.path(), true),
        FolderNamed(linux.result.output, linux.dir.path(), false));
    if (linux.result.output.find('\n') != std::string::npos) {
      EXPECT_NE(windows.result.output.find("\r\n"), std::string::npos)
          << "console lines end in CR LF on Windows";
    }
    Files linuxWritten = Written(linux.before, Snapshot(linux.dir.path()));
    Files windowsWritten =
        Written(windows.before, Snapshot(windows.dir.path()));
    std::vector<std::string> linuxNames, windowsNames;
    for (const auto& [name, bytes] : linuxWritten) linuxNames.push_back(name);
    for (const auto& [name, bytes] : windowsWritten)
      windowsNames.push_back(name);
    EXPECT_EQ(windowsNames, linuxNames);
    for (const auto& [name, bytes] : linuxWritten) {
      SCOPED_TRACE(name);
      auto other = windowsWritten.find(name);
      if (other == windowsWritten.end()) continue;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".HDR") continue;
      if (name.ends_with("VELTAR.JNL")) {
        EXPECT_EQ(JournalDeeds(other->second), JournalDeeds(bytes));
        continue;
      }
      EXPECT_EQ(other->second, bytes);
    }
    for (const FixtureArea& area : linux.f.areas) {
      if (!area.writeFiles) continue;
      SCOPED_TRACE(area.name);
      MessageBaseReader a(linux.f.AreaBase(area));
      MessageBaseReader b(windows.f.AreaBase(area));
      EXPECT_EQ(b.Check(), std::vector<std::string>{});
      std::vector<std::string> headersA, headersB;
      for (const ReadHeader& h : a.headers) headersA.push_back(Described(h));
      for (const ReadHeader& h : b.headers) headersB.push_back(Described(h));
      EXPECT_EQ(headersB, headersA);
    }
  }

  // Both builds on twin folders; returns the Linux twin's console for
  // checks of its own.
  static std::string RunBoth(const Case& c) {
    Twin linux, windows;
    Describe(linux, c);
    Describe(windows, c);
    FixtureDate before = Today();
    linux.result = RunLinux(linux, c);
    windows.result = RunWindows(windows, c);
    FixtureDate after = Today();
    if (before.day != after.day) {
      ADD_FAILURE() << "midnight passed between the runs; run again";
      return "";
    }
    // Standard error carries the usage after a bad option, else the run's
    // diagnostics and its summary line.
    EXPECT_EQ(
        AsLinuxNamesIt(WithoutCr(windows.result.errors), windows.dir.path()),
        FolderNamed(linux.result.errors, linux.dir.path(), false));
    ExpectSame(linux, windows);
    return linux.result.output + linux.result.errors;
  }
};

const std::string kSysop = "SYSOP NAME";

// Warning counts 7 and 1: a user due in 7 days, one tomorrow, one today.
void DueUsers(BbsFixture& f) {
  FixtureArea& mail = f.areas.front();
  mail.members = {"OTHER", "BOB BROWN", "ALICE ANDERS", kSysop};
  FixtureMessage toAlice;
  toAlice.to = "ALICE ANDERS";
  toAlice.lines = {"Welcome."};
  FixtureMessage toOther;
  toOther.to = "OTHER";
  toOther.lines = {std::string(300, 'o')};  // two blocks
  mail.messages = {toAlice, toOther};
  f.users = {{"CAROL", Today(3)}, {"BOB BROWN", Today(1)},
             {"DAVE", Today()},   {"ALICE ANDERS", Today(7)},
             {"EVE", Today(-2)},  {"FRANK", {0, 0, 0}},
             {"GRACE", Today(7)}};
}

TEST_F(WineRuns, SameFilesAndConsoleAsTheLinuxBuild) {
  const std::vector<Case> cases = {
      {"notices, report and expiry", DueUsers},
      {"compressed area in its own folder",
       [](BbsFixture& f) {
         DueUsers(f);
         f.areas.front().compress = true;
         f.areas.front().directory = "MSGS";
       }},
      {"host files naming drive C:",
       [](BbsFixture& f) {
         DueUsers(f);
         f.dataDirectory = "C:\\";
       },
       'C'},
      {"multinode, free records reused",
       [](BbsFixture& f) {
         DueUsers(f);
         f.nodeCount = 3;
         f.nodeRecords = 2;  // padded by the run
         f.areas.front().spareHdrRecords = 2;
         f.areas.front().spareMsgRecords = 3;
       }},
      {"expiry only, no extension",
       [](BbsFixture& f) {
         f.expiryExtensionDays = 0;
         f.users = {{"MIDDLE", Today()}, {"ALPHA", {0, 0, 0}}};
       }},
      {"empty folder",
       [](BbsFixture& f) {
         f.writeConfig = f.writeUsers = f.writeSettings = false;
         f.writeSubboards = f.writeNotice = false;
         f.areas.clear();
       }},
      {"no VELTAR.CFG", [](BbsFixture& f) { f.writeSettings = false; }},
      {"missing notice text",
       [](BbsFixture& f) {
         DueUsers(f);
         f.writeNotice = false;
       }},
      {"--verbose", DueUsers, 0, {"--verbose"}},
      {"--dry-run", DueUsers, 0, {"--dry-run"}},
      {"--date a week ahead", DueUsers, 0, {"--date", OptionDate(Today(7))}},
      {"--since three nights ago",
       DueUsers,
       0,
       {"--since", OptionDate(Today(-3))}},
      {"a bad option", DueUsers, 0, {"--bogus"}},
      {"no MAIL area",
       [](BbsFixture& f) {
         DueUsers(f);
         f.areas.front().name = "GENERAL";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string console = RunBoth(c);
    EXPECT_NE(console, "");  // every case says something
  }
}

struct Captured {
  std::string output;
  int exitCode = -1;
};

// A command's output, run in a folder by the shell. The output goes through
// a file: a pipe could be held open by the Wine services a first Wine
// program starts.
Captured Capture(const std::string& folder, const std::string& command) {
  Captured captured;
  TempDir scratch;
  std::string file = scratch.File("output");
  int status = std::system(
      ("cd '" + folder + "' && " + command + " >'" + file + "' 2>&1").c_str());
  if (WIFEXITED(status)) captured.exitCode = WEXITSTATUS(status);
  ByteVector bytes = ReadBytes(file);
  captured.output.assign(bytes.begin(), bytes.end());
  return captured;
}

std::string Replaced(std::string text, const std::string& from,
                     const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The usage names the same files on both systems; only where a DOS path
// leads (its Environment section) is each system's own.
TEST_F(WineRuns, TheUsageNamesTheSameFilesAsTheLinuxBuild) {
  TempDir dir;
  const ProgramResult linux = RunProgram(
      ProgramRun{VELTAR_BINARY, dir.path().string(), "", {}, 60, {"--help"}});
  const ProgramResult windows = RunProgram(ProgramRun{
      VELTAR_WINE_VELTAR, dir.path().string(), "", {}, 120, {"--help"}});
  ASSERT_EQ(linux.exitCode, 0);
  ASSERT_EQ(windows.exitCode, 0) << windows.errors;
  auto files = [](const std::string& usage) {
    const std::size_t start = usage.find("Files:\n");
    const std::size_t end = usage.find("Environment:\n");
    if (start == std::string::npos || end == std::string::npos) return usage;
    return usage.substr(start, end - start);
  };
  EXPECT_EQ(files(WithoutCr(windows.output)), files(linux.output));
  EXPECT_NE(files(linux.output).find("VELTAR.JNL"), std::string::npos);
  EXPECT_NE(WithoutCr(windows.output).find("VELTAR_DRIVE_C=D:\\dosbox\\c"),
            std::string::npos);
}

// veltar-bbs.exe sees a BBS as the Linux build's veltar-bbs does, before and
// after a night's run.
TEST_F(WineRuns, CompanionProgramSeesTheSameBbs) {
  Twin linux, windows;
  Case c{"notices, report and expiry", DueUsers};
  Describe(linux, c);
  Describe(windows, c);
  const std::string linuxTool = VELTAR_BBS_BINARY;
  const std::string windowsTool =
      "wine '" + WindowsBuild() + "/veltar-bbs.exe'";
  for (int night = 0; night < 2; ++night) {
    for (const char* command :
         {"users", "users --due 3 --json", "area MAIL --body", "check"}) {
      SCOPED_TRACE(std::string(command) + (night ? " after the run" : ""));
      Captured a =
          Capture(linux.dir.path().string(), linuxTool + " " + command);
      Captured b =
          Capture(windows.dir.path().string(), windowsTool + " " + command);
      EXPECT_EQ(b.exitCode, a.exitCode);
      EXPECT_EQ(AsLinuxNamesIt(WithoutCr(b.output), windows.dir.path()),
                Replaced(a.output, linux.dir.path().string(), "FOLDER"));
      EXPECT_NE(a.output, "");
    }
    linux.result = RunLinux(linux, c);
    windows.result = RunWindows(windows, c);
  }
}

// A node holds the area's header while the run wants to post: the run
// waits and posts once the node lets go. The node is another Windows
// program, or a Linux one whose lock (open-file-description or classic) is on
// the same file.
TEST_F(WineRuns, WaitsForAWindowsOrLinuxNodeHoldingTheAreaLock) {
  struct Holder {
    const char* what;
    std::string command;  // %s: the .HDR file
    bool windows;
  };
  const std::vector<Holder> holders = {
      {"Windows process",
       "wine '" + WindowsBuild() +
           "/veltar_lock_holder.exe' hold '%s' 0 12 1.5",
       true},
      {"Linux process, open-file-description lock",
       std::string(VELTAR_PEER_BINARY) + " ofd-lock '%s' 0 12 1.5", false},
      {"Linux process, classic lock",
       std::string(VELTAR_PEER_BINARY) + " posix-lock '%s' 0 12 1.5", false},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.what);
    Twin twin;
    twin.f.nodeCount = 2;
    twin.f.areas.front().members = {"ANN"};
    twin.f.users = {{"ANN", Today(1)}};
    twin.f.Write();
    std::string hdr = twin.f.AreaBase(twin.f.areas.front()) + ".HDR";
    ByteVector untouched = ReadBytes(hdr);
    std::string command = holder.command;
    command.replace(command.find("%s"), 2, hdr);
    std::FILE* peer = popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
    EXPECT_EQ(WithoutCr(line), "locked\n");
    if (holder.windows) {
      // A Windows program's lock keeps Linux programs out as well.
      std::string probe =
          std::string(VELTAR_PEER_BINARY) + " try-lock '" + hdr + "' 0 12";
      EXPECT_EQ(WEXITSTATUS(std::system(probe.c_str())), 1);
    }
    auto start = std::chrono::steady_clock::now();
    Case c{holder.what, [](BbsFixture&) {}};
    twin.result = RunWindows(twin, c);
    std::chrono::duration<double> waited =
        std::chrono::steady_clock::now() - start;
    EXPECT_EQ(pclose(peer), 0);
    EXPECT_EQ(twin.result.output, "Saving.Saving.\r\n");
    EXPECT_EQ(twin.result.exitCode, 0);
    EXPECT_GE(waited.count(), 0.75);  // the lock stood 1.5 s after "locked"
    EXPECT_NE(ReadBytes(hdr), untouched);
    MessageBaseReader reader(twin.f.AreaBase(twin.f.areas.front()));
    EXPECT_EQ(reader.Check(), std::vector<std::string>{});
    ASSERT_EQ(reader.headers.size(), 2u);
    EXPECT_EQ(reader.headers[0].toName, "ANN");
    EXPECT_EQ(reader.headers[1].toName, kSysop);
  }
}

}  // namespace
}  // namespace veltar::testing
