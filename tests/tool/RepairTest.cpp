// veltar-bbs repair through the program: a dry run writes nothing and lists
// what the repair then does; the repair leaves the area check-clean with
// every message it had, keeps a backup equal to the files before, and has
// nothing left to do a second time; what a killed run leaves is mended, and
// so is what a killed repair leaves;
// a node posting beside a repair loses nothing; the bound on the locks'
// time and the command line.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/BbsFixture.h"
#include "support/CrashPoints.h"
#include "support/FolderSnapshot.h"
#include "support/MessageBaseReader.h"
#include "support/Peer.h"
#include "support/StopFixtures.h"
#include "support/Strace.h"
#include "support/TempDir.h"
#include "support/VeltarProcess.h"
#include "tool/Repair.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kDec22[] = "@2026-12-22 08:00:00";
constexpr std::size_t kHdrStart = 8332, kHdrSize = 256;
constexpr std::size_t kMbrStart = 24, kMbrSize = 128;

std::size_t Hdr(std::size_t record, std::size_t field) {
  return kHdrStart + (record - 1) * kHdrSize + field;
}
std::size_t Mbr(std::size_t record, std::size_t field) {
  return kMbrStart + (record - 1) * kMbrSize + field;
}

void Patch32(const std::string& path, std::size_t offset, std::uint32_t value) {
  ByteVector bytes = ReadBytes(path);
  StoreU32(bytes, offset, value);
  WriteBytes(path, bytes);
}

// MAIL: members ALICE (record 1) and BOB (2); messages 1 to ALICE, 2 to BOB
// (two blocks), 3 to ALICE, each on the header record of its number; spare
// records in both files. GENERAL: one message.
void Describe(BbsFixture& f) {
  f.users = {{"ALICE", {126, 12, 29}}, {"BOB", {126, 12, 29}}};
  FixtureArea& mail = f.areas.front();
  mail.members = {"ALICE", "BOB"};
  for (const char* to : {"ALICE", "BOB", "ALICE"}) {
    FixtureMessage m;
    m.to = to;
    m.subject = std::string("To ") + to + " " +
                std::to_string(mail.messages.size() + 1);
    m.lines = {"Line one of " + m.subject,
               std::string(m.to == "BOB" ? 300 : 10, 'x')};
    mail.messages.push_back(m);
  }
  mail.spareHdrRecords = 2;
  mail.spareMsgRecords = 2;
  FixtureArea general = NamedArea("GENERAL");
  FixtureMessage note;
  note.subject = "For all";
  general.messages.push_back(note);
  f.areas.push_back(general);
}

// Every message as "to / subject" with its decoded lines.
std::map<std::string, std::vector<std::string>> Messages(
    const std::string& base) {
  std::map<std::string, std::vector<std::string>> messages;
  for (const ReadHeader& h : MessageBaseReader(base).headers) {
    messages[h.toName + " / " + h.subject] = h.lines;
  }
  return messages;
}

std::map<std::string, ByteVector> AreaFiles(const std::string& base) {
  std::map<std::string, ByteVector> files;
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    files[extension] = ReadBytes(base + extension);
  }
  return files;
}

// The folders beside the area's files whose name begins with `prefix`.
std::vector<fs::path> FoldersNamed(const fs::path& folder,
                                   const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory() &&
        entry.path().filename().string().starts_with(prefix)) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// What a --json document says was (or would be) changed: from the first
// area's changes to its counts, the parts a dry run and a repair share.
std::string PlanOf(const std::string& json) {
  const std::size_t from = json.find("\"changes\": [");
  const std::size_t to = json.find("\"exitCode\"", from);
  return from == std::string::npos || to == std::string::npos
             ? ""
             : json.substr(from, to - from);
}

// The file (".HDR") and records (0: the file's header, the information
// block or an index slot) of each change a --json document lists.
std::set<std::pair<std::string, std::int32_t>> ListedRecords(
    const std::string& json) {
  std::set<std::pair<std::string, std::int32_t>> listed;
  const std::string plan = PlanOf(json);
  std::istringstream lines(plan.substr(0, plan.find("\"undecided\"")));
  std::string line, file;
  std::int32_t record = 0;
  auto value = [&] { return line.substr(line.find(':') + 2); };
  while (std::getline(lines, line)) {
    if (line.find("\"file\": \"") != line.npos) {
      file = line.substr(line.rfind('.'), 4);
    } else if (line.find("\"record\": ") != line.npos) {
      record = value().starts_with("null") ? 0 : std::stoi(value());
    } else if (line.find("\"records\": ") != line.npos) {
      for (std::int32_t n = 0; n < std::stoi(value()); ++n) {
        listed.insert({file, record == 0 ? 0 : record + n});
      }
    }
  }
  return listed;
}

// The records (0 for anything before the first) in which two images of a
// file differ.
std::set<std::pair<std::string, std::int32_t>> ChangedRecords(
    const std::map<std::string, ByteVector>& before,
    const std::map<std::string, ByteVector>& after) {
  const std::map<std::string, std::pair<std::size_t, std::size_t>> frames = {
      {".HDR", {kHdrStart, kHdrSize}},
      {".MSG", {12, 256}},
      {".MBR", {kMbrStart, kMbrSize}}};
  std::set<std::pair<std::string, std::int32_t>> changed;
  for (const auto& [extension, frame] : frames) {
    const ByteVector& old = before.at(extension);
    const ByteVector& now = after.at(extension);
    for (std::size_t at = 0; at < std::max(old.size(), now.size()); ++at) {
      const bool differs =
          at >= old.size() || at >= now.size() || old[at] != now[at];
      if (!differs) continue;
      changed.insert(
          {extension, at < frame.first
                          ? 0
                          : static_cast<std::int32_t>(
                                (at - frame.first) / frame.second + 1)});
    }
  }
  return changed;
}

// A small file system of the test's own (tmpfs), where the system lets the
// test mount one (as root); ok() false otherwise.
class SmallDisk {
 public:
  SmallDisk()
      : ok_(mount("tmpfs", dir_.path().c_str(), "tmpfs", 0,
                  "size=4m,mode=0755") == 0) {}
  ~SmallDisk() {
    if (ok_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ok() const { return ok_; }
  std::string path() const { return dir_.path().string(); }
  // Bytes the files on it take.
  std::uint64_t Used() const {
    struct statvfs info {};
    if (statvfs(dir_.path().c_str(), &info) != 0) return 0;
    return std::uint64_t{info.f_blocks - info.f_bfree} * info.f_frsize;
  }
  // Makes it as large as what it holds now and `spare` bytes more.
  bool LeaveRoom(std::uint64_t spare) {
    const std::string size = "size=" + std::to_string(Used() + spare);
    return mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT,
                 size.c_str()) == 0;
  }

 private:
  TempDir dir_;
  bool ok_;
};

struct AreaDamage {
  const char* what;
  std::function<void(const std::string& base)> apply;
};

const std::vector<AreaDamage>& Damages() {
  static const std::vector<AreaDamage> damages = {
      {"a message count that is wrong",
       [](const std::string& base) { Patch32(base + ".HDR", 12 + 83, 999); }},
      {"an area chain that skips a message",
       [](const std::string& base) { Patch32(base + ".HDR", Hdr(1, 236), 3); }},
      {"a message missing from its member's chain",
       [](const std::string& base) {
         Patch32(base + ".HDR", Hdr(1, 230), 0);
         Patch32(base + ".HDR", Hdr(1, 240), 0);
         Patch32(base + ".MBR", Mbr(1, 57), 1);
       }},
      {"an index slot naming a free record",
       [](const std::string& base) { Patch32(base + ".HDR", 140 + 4 * 7, 4); }},
      {"text blocks taken off the free list and left",
       [](const std::string& base) { Patch32(base + ".MSG", 8, 0); }},
  };
  return damages;
}

TEST(RepairTest, DryRunListsWhatTheRepairDoesAndTheRepairHolds) {
  for (const AreaDamage& damage : Damages()) {
    SCOPED_TRACE(damage.what);
    TempDir dir;
    BbsFixture f(dir.path().string());
    Describe(f);
    f.Write();
    const std::string folder = dir.path().string();
    const std::string base = f.AreaBase(f.areas[0]);
    const auto sound = Messages(base);
    damage.apply(base);
    ASSERT_EQ(RunTool(folder, {"check", "--strict"}).exitCode, 1);
    const auto damaged = AreaFiles(base);

    const FolderSnapshot before = TakeSnapshot(folder);
    const ProgramResult preview =
        RunTool(folder, {"repair", "MAIL", "--dry-run", "--json"});
    EXPECT_EQ(preview.exitCode, 0) << preview.errors;
    EXPECT_EQ(TakeSnapshot(folder), before) << "a dry run wrote";
    EXPECT_TRUE(HasLine(preview.output, "\"outcome\": \"would repair\""))
        << preview.output;
    EXPECT_FALSE(HasLine(preview.output, "\"changes\": 0,"));

    const ProgramResult repair = RunTool(folder, {"repair", "MAIL", "--json"});
    EXPECT_EQ(repair.exitCode, 0) << repair.errors;
    EXPECT_TRUE(HasLine(repair.output, "\"outcome\": \"repaired\""))
        << repair.output;
    EXPECT_NE(PlanOf(repair.output), "");
    EXPECT_EQ(PlanOf(repair.output), PlanOf(preview.output));
    // Every record written is one the listing names.
    const std::set<std::pair<std::string, std::int32_t>> listed =
        ListedRecords(preview.output);
    const auto written = ChangedRecords(damaged, AreaFiles(base));
    EXPECT_FALSE(written.empty());
    for (const auto& record : written) {
      EXPECT_TRUE(listed.contains(record))
          << record.first << " record " << record.second << " not listed";
    }

    // Sound, and every message there with its text.
    EXPECT_EQ(MessageBaseReader(base).Check(), std::vector<std::string>{});
    const ProgramResult check = RunTool(folder, {"check", "--strict"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(Messages(base), sound);

    // The backup, named on standard error, holds the files as they were.
    const std::vector<fs::path> backups =
        FoldersNamed(fs::path(base).parent_path(), "MAIL.repair-");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(HasLine(repair.errors, backups[0].string())) << repair.errors;
    EXPECT_TRUE(HasLine(repair.output, "\"backup\": \"" + backups[0].string()))
        << repair.output;
    EXPECT_EQ(AreaFiles((backups[0] / "MAIL").string()), damaged);

    // Nothing left to do, and no second backup.
    const FolderSnapshot repaired = TakeSnapshot(folder);
    const ProgramResult again = RunTool(folder, {"repair", "MAIL"});
    EXPECT_EQ(again.exitCode, 0) << again.errors;
    EXPECT_TRUE(
        HasLine(again.output, "Area MAIL (" + base + "): nothing to repair"))
        << again.output;
    EXPECT_EQ(TakeSnapshot(folder), repaired);
  }
}

// Two headers naming the same text: which one it belongs to is left to the
// sysop, named, and the exit code says so, every time; the rest is mended.
TEST(RepairTest, WhatCannotBeDecidedIsLeftAndNamed) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.Write();
  const std::string folder = dir.path().string();
  const std::string base = f.AreaBase(f.areas[0]);
  const auto sound = Messages(base);
  // Message 2's own blocks, which nothing names once its header names
  // message 1's text: they may be the rest of a text left undecided, and
  // are kept as they are, never made free.
  const ReadHeader two = *MessageBaseReader(base).ByNumber(2);
  const ByteVector msgBefore = ReadBytes(base + ".MSG");
  Patch32(base + ".HDR", Hdr(2, 17), 1);  // message 2's text: message 1's
  Damages()[0].apply(base);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const ProgramResult repair = RunTool(folder, {"repair", "MAIL"});
    EXPECT_EQ(repair.exitCode, tool::kRepairUndecidedExit) << repair.errors;
    EXPECT_TRUE(HasLine(repair.output, "left as it is")) << repair.output;
    EXPECT_TRUE(HasLine(repair.output, "MAIL.HDR record 2: ")) << repair.output;
    EXPECT_TRUE(HasLine(repair.output,
                        round == 1 ? "1 change made" : "nothing to repair"))
        << repair.output;
    EXPECT_TRUE(HasLine(repair.output,
                        "MAIL.MSG: 2 text blocks that no "
                        "message's text names kept"))
        << repair.output;
  }
  const ByteVector msgAfter = ReadBytes(base + ".MSG");
  ASSERT_EQ(two.blocks.size(), 2u);
  for (const std::int32_t block : two.blocks) {
    for (std::size_t at = 12 + (block - 1) * 256u; at < 12 + block * 256u;
         ++at) {
      ASSERT_EQ(msgAfter.at(at), msgBefore.at(at)) << "block " << block;
    }
  }
  // Messages 1 and 3 as they were; message 2 still names the shared text.
  const auto after = Messages(base);
  for (const char* kept : {"ALICE / To ALICE 1", "ALICE / To ALICE 3"}) {
    ASSERT_TRUE(after.contains(kept)) << kept;
    EXPECT_EQ(after.at(kept), sound.at(kept)) << kept;
  }
  EXPECT_EQ(after.at("BOB / To BOB 2"), sound.at("ALICE / To ALICE 1"));
  EXPECT_FALSE(HasLine(RunTool(folder, {"check"}).output, "message count"));
}

// The backup put back restores the area as it was; a second repair into
// the same backup folder (a repair stopped part-way and run again, or
// another damage since) leaves the first as it is and makes its own beside
// it, in a dated folder inside.
TEST(RepairTest, BackupRestoresAndIsNeverWrittenOver) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.Write();
  const std::string folder = dir.path().string();
  const std::string base = f.AreaBase(f.areas[0]);
  Damages()[1].apply(base);
  const auto damaged = AreaFiles(base);

  const ProgramResult repair =
      RunTool(folder, {"repair", "MAIL", "--backup", "saved"}, kDec22);
  ASSERT_EQ(repair.exitCode, 0) << repair.errors;
  const fs::path saved = dir.path() / "saved";
  EXPECT_TRUE(HasLine(repair.errors, "in saved (MAIL.HDR, MAIL.MSG, MAIL.MBR"))
      << repair.errors;
  EXPECT_EQ(FoldersNamed(fs::path(base).parent_path(), "MAIL.repair-"),
            std::vector<fs::path>{});
  ASSERT_EQ(RunTool(folder, {"check"}).exitCode, 0);

  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    fs::copy_file(saved / (std::string("MAIL") + extension), base + extension,
                  fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(AreaFiles(base), damaged);
  EXPECT_EQ(RunTool(folder, {"check"}).exitCode, 1);

  const auto first = AreaFiles((saved / "MAIL").string());
  ASSERT_EQ(first, damaged);
  const ProgramResult again =
      RunTool(folder, {"repair", "MAIL", "--backup", "saved"}, kDec22);
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_EQ(AreaFiles((saved / "MAIL").string()), first);
  const std::vector<fs::path> beside =
      FoldersNamed(saved, "MAIL.repair-20261222-0800");
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_TRUE(HasLine(again.errors, "in " + std::string("saved/") +
                                        beside[0].filename().string() +
                                        " (MAIL.HDR, MAIL.MSG, MAIL.MBR"))
      << again.errors;
  EXPECT_EQ(AreaFiles((beside[0] / "MAIL").string()), damaged);
  ASSERT_EQ(RunTool(folder, {"check"}).exitCode, 0);
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    fs::copy_file(saved / (std::string("MAIL") + extension), base + extension,
                  fs::copy_options::overwrite_existing);
  }

  // The dated default, beside the area's files.
  const ProgramResult dated = RunTool(folder, {"repair", "MAIL"}, kDec22);
  EXPECT_EQ(dated.exitCode, 0) << dated.errors;
  const std::vector<fs::path> backups =
      FoldersNamed(fs::path(base).parent_path(), "MAIL.repair-20261222-0800");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(AreaFiles((backups[0] / "MAIL").string()), damaged);
}

// --all: each area with its own locks and backup, one refused without
// holding back the others (a repair done in part), the listing giving each
// area's exit code and the summary counting them; an area whose files do
// not open beside one repaired is a file unreadable, named as such, never a
// repair to undo.
TEST(RepairTest, AllRepairsEveryArea) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.Write();
  const std::string folder = dir.path().string();
  const std::string mail = f.AreaBase(f.areas[0]);
  const std::string general = f.AreaBase(f.areas[1]);
  for (const std::string& base : {mail, general}) Damages()[0].apply(base);
  const auto generalDamaged = AreaFiles(general);

  // An earlier backup of GENERAL is there: it stays, and GENERAL's goes
  // beside it.
  fs::create_directory(dir.path() / "saved");
  WriteBytes((dir.path() / "saved" / "GENERAL.HDR").string(), {1, 2, 3});
  const ProgramResult both =
      RunTool(folder, {"repair", "--all", "--backup", "saved"});
  EXPECT_EQ(both.exitCode, 0) << both.errors;
  EXPECT_EQ(ReadBytes((dir.path() / "saved" / "GENERAL.HDR").string()),
            (ByteVector{1, 2, 3}));
  const std::vector<fs::path> beside =
      FoldersNamed(dir.path() / "saved", "GENERAL.repair-");
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_EQ(AreaFiles((beside[0] / "GENERAL").string()), generalDamaged);
  EXPECT_EQ(AreaFiles((dir.path() / "saved" / "MAIL").string()).at(".MSG"),
            ReadBytes(mail + ".MSG"));
  EXPECT_EQ(both.output.substr(both.output.find("Areas:")),
            "Areas:\n"
            "  GENERAL: repaired (exit code 0)\n"
            "  MAIL: repaired (exit code 0)\n"
            "2 areas: 2 repaired, 0 with nothing to repair, 0 not repaired.\n")
      << both.output;
  EXPECT_EQ(RunTool(folder, {"check", "--strict"}).exitCode, 0);

  // GENERAL too large to repair beside the nodes: refused, MAIL repaired.
  for (const std::string& base : {mail, general}) Damages()[0].apply(base);
  fs::resize_file(general + ".HDR", kHdrStart + 12'000'000 * kHdrSize);
  std::vector<fs::file_time_type> written;
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    written.push_back(fs::last_write_time(general + extension));
  }
  const ProgramResult part = RunTool(folder, {"repair", "--all"});
  EXPECT_EQ(part.exitCode, kPartialExit) << part.errors;
  EXPECT_TRUE(HasLine(part.errors, "area GENERAL: a repair of "))
      << part.errors;
  EXPECT_TRUE(HasLine(part.output, "  MAIL: repaired (exit code 0)"))
      << part.output;
  EXPECT_TRUE(HasLine(part.output, "  GENERAL: not started: a repair of "))
      << part.output;
  EXPECT_TRUE(HasLine(part.output,
                      "with --offline; nothing was changed (exit "
                      "code 78)"))
      << part.output;
  EXPECT_TRUE(HasLine(part.output,
                      "2 areas: 1 repaired, 0 with nothing to "
                      "repair, 1 not repaired."))
      << part.output;
  std::size_t file = 0;
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    EXPECT_EQ(fs::last_write_time(general + extension), written[file++])
        << extension;
  }

  // GENERAL's files do not open: a file unreadable (2), MAIL's repair
  // standing.
  Damages()[0].apply(mail);
  fs::remove(general + ".MBR");
  const ProgramResult unreadable = RunTool(folder, {"repair", "--all"});
  EXPECT_EQ(unreadable.exitCode, kUnreadableExit) << unreadable.errors;
  EXPECT_TRUE(HasLine(unreadable.output, "  MAIL: repaired (exit code 0)"))
      << unreadable.output;
  EXPECT_TRUE(HasLine(unreadable.output,
                      "  GENERAL: not repaired: its files cannot be opened "
                      "for writing: "))
      << unreadable.output;
  EXPECT_TRUE(HasLine(unreadable.output, "nothing was changed (exit code 2)"))
      << unreadable.output;
  EXPECT_EQ(FoldersNamed(dir.path(), "GENERAL.repair-"),
            std::vector<fs::path>{});
  EXPECT_EQ(FoldersNamed(dir.path(), "MAIL.repair-").size(), 2u);
}

// A backup beside the area's files on a disk that has no room for it: what
// it made (the partial copy, its folder) is gone before the refusal, so the
// disk has the room it had and the area is as it was; with room again the
// same command repairs.
TEST(RepairTest, ABackupThatFillsTheDiskIsGoneBeforeTheRefusal) {
  SmallDisk disk;
  if (!disk.ok()) GTEST_SKIP() << "no small file system can be mounted here";
  BbsFixture f(disk.path());
  Describe(f);
  f.Write();
  const std::string folder = f.folder();
  const std::string base = f.AreaBase(f.areas[0]);
  const auto sound = Messages(base);
  for (const AreaDamage& damage : Damages()) damage.apply(base);
  ASSERT_TRUE(disk.LeaveRoom(4096));
  const std::uint64_t used = disk.Used();
  const FolderSnapshot before = TakeSnapshot(folder);

  const ProgramResult refused = RunTool(folder, {"repair", "MAIL"}, kDec22);
  EXPECT_EQ(refused.exitCode, kNotStartedExit) << refused.errors;
  EXPECT_TRUE(HasLine(refused.errors,
                      "veltar-bbs: area MAIL: the backup could not be made: " +
                          folder + "/MAIL.repair-20261222-0800"))
      << refused.errors;
  EXPECT_TRUE(HasLine(refused.errors, "disk full")) << refused.errors;
  EXPECT_TRUE(HasLine(refused.errors,
                      "nothing was changed, and what the "
                      "backup made is removed again"))
      << refused.errors;
  EXPECT_EQ(FoldersNamed(folder, "MAIL.repair-"), std::vector<fs::path>{});
  EXPECT_EQ(disk.Used(), used);
  EXPECT_TRUE(TakeSnapshot(folder) == before) << "a file was changed";

  ASSERT_TRUE(disk.LeaveRoom(1 << 20));
  const ProgramResult repaired = RunTool(folder, {"repair", "MAIL"}, kDec22);
  EXPECT_EQ(repaired.exitCode, 0) << repaired.errors;
  EXPECT_EQ(FoldersNamed(folder, "MAIL.repair-").size(), 1u);
  EXPECT_EQ(RunTool(folder, {"check", "--strict"}).exitCode, 0);
  EXPECT_EQ(Messages(base), sound);
}

// "The repair stopped part-way; running it again finishes it": the same
// command, --backup and all, finishes it, keeping the first backup (the
// files from before the repair) and making its own beside it.
TEST(RepairTest, ARepairStoppedPartWayIsFinishedByTheSameCommand) {
  const std::vector<std::string> command = {"repair", "MAIL", "--backup",
                                            "saved"};
  auto killedRepair = [&](const std::string& folder, long stopAt) {
    std::vector<std::string> arguments = {std::to_string(stopAt)};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return RunProgram(ProgramRun{
        VELTAR_CRASH_TOOL_BINARY, folder, kDec22, {}, 30, arguments});
  };
  auto damagedArea = [](const TempDir& dir) {
    BbsFixture f(dir.path().string());
    Describe(f);
    f.Write();
    const std::string base = f.AreaBase(f.areas[0]);
    auto sound = Messages(base);
    for (const AreaDamage& damage : Damages()) damage.apply(base);
    return std::pair{base, sound};
  };
  long writes = 0;
  {
    TempDir whole;
    damagedArea(whole);
    const ProgramResult repair = killedRepair(whole.path().string(), 0);
    ASSERT_EQ(repair.exitCode, 0) << repair.errors;
    writes =
        std::stol(repair.errors.substr(repair.errors.rfind("writes ") + 7));
  }
  TempDir dir;
  const auto [base, sound] = damagedArea(dir);
  const auto damaged = AreaFiles(base);
  const std::string folder = dir.path().string();
  // Killed before its last write: the backup whole, the area part-way.
  ASSERT_EQ(killedRepair(folder, writes).exitCode, -1);
  const fs::path saved = dir.path() / "saved";
  ASSERT_EQ(AreaFiles((saved / "MAIL").string()), damaged);
  const auto partWay = AreaFiles(base);
  ASSERT_NE(partWay, damaged);

  const ProgramResult again = RunTool(folder, command, kDec22);
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_EQ(AreaFiles((saved / "MAIL").string()), damaged);
  const std::vector<fs::path> beside = FoldersNamed(saved, "MAIL.repair-");
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_EQ(AreaFiles((beside[0] / "MAIL").string()), partWay);
  EXPECT_EQ(RunTool(folder, {"check", "--strict"}).exitCode, 0);
  EXPECT_EQ(Messages(base), sound);
  EXPECT_TRUE(HasLine(RunTool(folder, command).output, "nothing to repair"));
}

// The runs of a killed veltar leave at most one incomplete post; repair
// mends each state to a check-clean area that keeps every message the
// area had before the run.
TEST(RepairTest, MendsWhatAKilledRunLeaves) {
  constexpr char kTime[] = "2026-12-22 08:00:00";
  for (const StopFixture& fixture : kStopFixtures) {
    SCOPED_TRACE(fixture.what);
    long writes = 0;
    {
      TempDir whole;
      BbsFixture f(whole.path().string());
      fixture.describe(f);
      f.Write();
      const ProgramResult run = CrashRun(whole.path().string(), 0, kTime);
      ASSERT_EQ(run.exitCode, 0) << run.errors;
      ASSERT_EQ(std::sscanf(run.errors.c_str(), "writes %ld", &writes), 1);
    }
    auto crashPoint = [&](long stopAt) {
      TempDir dir;
      BbsFixture g(dir.path().string());
      fixture.describe(g);
      g.Write();
      const std::string folder = dir.path().string();
      const std::string base = g.AreaBase(g.areas[0]);
      const auto earlier = Messages(base);
      std::string problem;
      if (CrashRun(folder, stopAt, kTime).exitCode != -1) {
        problem = "the run was not killed";
      } else if (const ProgramResult repair =
                     RunTool(folder, {"repair", "MAIL"});
                 repair.exitCode != 0) {
        problem = "repair exit " + std::to_string(repair.exitCode) + ": " +
                  repair.errors;
      } else if (const ProgramResult check =
                     RunTool(folder, {"check", "--strict"});
                 check.exitCode != 0) {
        problem = "not clean:\n" + check.output;
      } else if (!HasLine(RunTool(folder, {"repair", "MAIL"}).output,
                          "nothing to repair")) {
        problem = "a second repair changed something";
      } else {
        const auto after = Messages(base);
        for (const auto& [message, lines] : earlier) {
          auto kept = after.find(message);
          if (kept == after.end() || kept->second != lines) {
            problem = "lost: " + message;
          }
        }
      }
      return problem.empty()
                 ? problem
                 : "write " + std::to_string(stopAt) + ": " + problem;
    };
    EXPECT_EQ(BrokenAtCrashPoints(writes, crashPoint),
              std::vector<std::string>{});
  }
}

// A repair killed before each of its writes in turn (the backup's and the
// area's): every message stays whole at that point, and the next repair
// finishes the area.
TEST(RepairTest, RepairKilledAtAnyWriteIsFinishedByTheNext) {
  auto damagedArea = [](const TempDir& dir) {
    BbsFixture f(dir.path().string());
    Describe(f);
    f.Write();
    const std::string base = f.AreaBase(f.areas[0]);
    auto sound = Messages(base);
    for (const AreaDamage& damage : Damages()) damage.apply(base);
    return std::pair{base, sound};
  };
  auto killedRepair = [](const std::string& folder, long stopAt) {
    return RunProgram(ProgramRun{VELTAR_CRASH_TOOL_BINARY,
                                 folder,
                                 "",
                                 {},
                                 30,
                                 {std::to_string(stopAt), "repair", "MAIL"}});
  };
  long writes = 0;
  {
    TempDir whole;
    damagedArea(whole);
    const ProgramResult repair = killedRepair(whole.path().string(), 0);
    ASSERT_EQ(repair.exitCode, 0) << repair.errors;
    const std::size_t at = repair.errors.rfind("writes ");
    ASSERT_NE(at, std::string::npos) << repair.errors;
    writes = std::stol(repair.errors.substr(at + 7));
  }
  ASSERT_GT(writes, 3);  // the backup's, then the area's
  auto crashPoint = [&](long stopAt) {
    TempDir dir;
    const auto [base, sound] = damagedArea(dir);
    const std::string folder = dir.path().string();
    std::string problem;
    if (killedRepair(folder, stopAt).exitCode != -1) {
      problem = "the repair was not killed";
    } else if (Messages(base) != sound) {
      problem = "a message is not whole after the kill";
    } else if (const ProgramResult repair = RunTool(folder, {"repair", "MAIL"});
               repair.exitCode != 0) {
      problem = "repair exit " + std::to_string(repair.exitCode) + ": " +
                repair.errors;
    } else if (const ProgramResult check =
                   RunTool(folder, {"check", "--strict"});
               check.exitCode != 0) {
      problem = "not clean:\n" + check.output;
    } else if (Messages(base) != sound) {
      problem = "a message was lost";
    } else if (!HasLine(RunTool(folder, {"repair", "MAIL"}).output,
                        "nothing to repair")) {
      problem = "a third repair changed something";
    }
    return problem.empty() ? problem
                           : "write " + std::to_string(stopAt) + ": " + problem;
  };
  EXPECT_EQ(BrokenAtCrashPoints(writes, crashPoint),
            std::vector<std::string>{});
}

// On a multinode BBS the repair takes all three of the area's locks before
// it writes: with a node holding the .MBR's, it waits for it and repairs
// once it is given back.
TEST(RepairTest, WaitsForANodeHoldingAnAreaLock) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.nodeCount = 2;
  f.Write();
  const std::string base = f.AreaBase(f.areas[0]);
  Damages()[0].apply(base);
  Peer holder({"ofd-lock", base + ".MBR", "0", "12", "1.5"});
  ASSERT_TRUE(holder.WaitUntilLocked());
  const ProgramResult repair = RunTool(dir.path().string(), {"repair", "MAIL"});
  EXPECT_EQ(repair.exitCode, 0) << repair.errors;
  EXPECT_TRUE(HasLine(repair.output, "1 change made")) << repair.output;
  // Ended only after the holder let go, so the holder is gone already.
  EXPECT_EQ(holder.Wait(0.05), 0);
}

// On a single-node BBS nothing but the run lock keeps the night's run and
// a repair apart: a repair is refused, changing nothing, while a run is at
// work (a dry run, which only reads, waits for it instead, and plans the
// area as the night left it), and goes ahead once it has ended.
TEST(RepairTest, OnOneNodeARunningNightKeepsTheRepairOut) {
  TempDir dir, logs;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.users = {{"ALICE", sample::DaysFromToday(7)},
             {"BOB", sample::DaysFromToday(1)}};
  f.Write();
  const std::string folder = dir.path().string();
  const std::string base = f.AreaBase(f.areas[0]);
  Damages()[0].apply(base);
  VeltarProcess run(folder, logs.File("run"), VeltarStart::Stalled());
  ASSERT_TRUE(run.WaitUntilStalled());

  const auto damaged = AreaFiles(base);
  const ProgramResult refused = RunTool(folder, {"repair", "MAIL"});
  EXPECT_EQ(refused.exitCode, kNotStartedExit);
  EXPECT_TRUE(HasLine(refused.errors, " holds the run lock of "))
      << refused.errors;
  EXPECT_EQ(AreaFiles(base), damaged);
  ProgramResult preview;
  std::thread previewing([&] {
    preview = RunTool(folder, {"repair", "MAIL", "--dry-run"});
  });

  run.DrainOutput();
  EXPECT_EQ(run.Wait(), 0) << run.Errors();
  previewing.join();
  EXPECT_EQ(preview.exitCode, 0) << preview.errors;
  // Its 3 messages, and the night's two notices and report: what the night
  // left, not what it had begun.
  EXPECT_TRUE(HasLine(preview.output, "  6 messages.")) << preview.output;
  const ProgramResult repair = RunTool(folder, {"repair", "MAIL"});
  EXPECT_EQ(repair.exitCode, 0) << repair.errors;
  EXPECT_EQ(RunTool(folder, {"check", "--strict"}).exitCode, 0);
}

// On a single-node BBS whose file system keeps no locks (the data folder's
// flock answers ENOLCK, as NFS without its lock manager does), nothing
// would keep a night's run out of the area: the repair is refused,
// changing nothing, unless --no-run-lock lets it go on with a warning.
TEST(RepairTest, OnOneNodeARunLockTheSystemCannotKeepRefusesTheRepair) {
  if (!StraceCanInject()) GTEST_SKIP() << "strace cannot inject here";
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.Write();
  const std::string folder = dir.path().string();
  const std::string base = f.AreaBase(f.areas[0]);
  Damages()[0].apply(base);
  const auto damaged = AreaFiles(base);

  const ProgramResult refused = RunInjected(
      folder, VELTAR_BBS_BINARY, "flock:error=ENOLCK", {"repair", "MAIL"});
  EXPECT_EQ(refused.exitCode, kNotStartedExit) << refused.errors;
  EXPECT_EQ(
      refused.errors,
      "veltar-bbs: the run lock of this BBS could not be taken: " + folder +
          "/: no locks available; without it nothing keeps a night's "
          "run from posting while the repair writes; nothing was "
          "changed (--no-run-lock repairs unguarded)\n");
  EXPECT_EQ(AreaFiles(base), damaged);

  const ProgramResult repaired =
      RunInjected(folder, VELTAR_BBS_BINARY, "flock:error=ENOLCK",
                  {"repair", "MAIL", "--no-run-lock"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.errors;
  EXPECT_TRUE(
      HasLine(repaired.errors, "veltar-bbs: no run lock: " + folder +
                                   "/: no locks available; the repair goes on "
                                   "unguarded, as --no-run-lock allows"))
      << repaired.errors;
  EXPECT_EQ(RunTool(folder, {"check", "--strict"}).exitCode, 0);
}

// A node posts into MAIL while repairs run beside it on a multinode BBS:
// both take the area's locks, both finish, and the area holds every
// earlier message and every one the node posted.
TEST(RepairTest, NodePostsBesideARepair) {
  constexpr int kPosts = 25;
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.nodeCount = 2;
  f.areas.front().members = {"ALICE", "BOB", "ANN"};
  f.Write();
  const std::string folder = dir.path().string();
  const std::string base = f.AreaBase(f.areas[0]);
  const auto earlier = Messages(base);
  Damages()[2].apply(base);

  ProgramResult poster;
  std::atomic<bool> nodeDone{false};
  std::thread node([&] {
    poster = RunProgram(ProgramRun{VELTAR_POSTER_BINARY,
                                   folder,
                                   "",
                                   {},
                                   120,
                                   {std::to_string(kPosts), "NODE2"}});
    nodeDone = true;
  });
  // The first repair starts once the node has posted (the highest number
  // read as a reader would, without a lock) and meets its later posts;
  // the ones after it take the locks between the node's posts.
  const auto highest = [&] {
    return LoadU32(ReadBytes(base + ".HDR"), 12 + 87);
  };
  while (!nodeDone && highest() < earlier.size() + 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<ProgramResult> repairs;
  while (repairs.empty() ||
         (!nodeDone && highest() < earlier.size() + kPosts)) {
    repairs.push_back(RunTool(folder, {"repair", "MAIL"}));
  }
  node.join();
  for (const ProgramResult& repair : repairs) {
    EXPECT_EQ(repair.exitCode, 0) << repair.errors;
  }
  EXPECT_EQ(poster.exitCode, 0) << poster.errors;

  EXPECT_TRUE(HasLine(repairs.front().output, "changes made"))
      << repairs.front().output;
  EXPECT_EQ(RunTool(folder, {"check", "--strict"}).exitCode, 0);
  EXPECT_EQ(MessageBaseReader(base).Check(), std::vector<std::string>{});
  const auto after = Messages(base);
  for (const auto& [message, lines] : earlier) {
    ASSERT_TRUE(after.contains(message)) << message;
    EXPECT_EQ(after.at(message), lines) << message;
  }
  std::istringstream lines(poster.errors);
  std::string word, record, number, id, tag, n;
  std::set<std::string> posted;
  while (lines >> word >> record >> number >> id >> tag >> n) {
    if (word == "posted") posted.insert(tag + " " + n);
  }
  EXPECT_EQ(posted.size(), std::size_t{kPosts});
  const char* to[] = {"ANN", "BOB", "SYSOP NAME", ""};
  for (const std::string& subject : posted) {
    const int i = std::stoi(subject.substr(subject.find(' ') + 1));
    EXPECT_TRUE(after.contains(std::string(to[(i - 1) % 4]) + " / " + subject))
        << subject;
  }
  EXPECT_EQ(after.size(), earlier.size() + kPosts);
}

// The bound: an area of 100,000 messages is repaired beside the nodes;
// one many times larger waits for --offline.
TEST(RepairTest, LongRepairsWaitForOffline) {
  struct Case {
    std::int64_t headers, blocks, members;
    bool offline, refused, backup = true;
  };
  // A dry run makes no backup: its estimate leaves the copy out.
  const Case cases[] = {
      {3, 4, 2, false, false},
      {100'000, 200'000, 1'000, false, false},
      {1'000'000, 1'000'000, 1'000, false, false},
      {4'000'000, 8'000'000, 1'000, false, true},
      {4'000'000, 8'000'000, 1'000, true, false},
      {1'000, 8'000'000, 1'000, false, true},
      {1'000, 8'000'000, 1'000, false, false, false},
  };
  for (const Case& c : cases) {
    const tool::RepairSize size{c.headers, c.blocks, c.members,
                                (c.headers + c.blocks) * 256 + 8332, c.backup};
    EXPECT_EQ(tool::RepairNeedsOffline(size, c.offline), c.refused)
        << c.headers << " headers, estimate "
        << tool::EstimatedRepairMillis(size) << " ms";
  }

  // A .HDR of 12,000,000 records (sparse: nothing is on the disk) is
  // refused before anything is read, locked or made.
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.Write();
  const std::string folder = dir.path().string();
  const std::string base = f.AreaBase(f.areas[0]);
  fs::resize_file(base + ".HDR", kHdrStart + 12'000'000 * kHdrSize);
  std::vector<fs::file_time_type> written;
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    written.push_back(fs::last_write_time(base + extension));
  }
  const ProgramResult refused = RunTool(folder, {"repair", "MAIL"});
  EXPECT_EQ(refused.exitCode, kNotStartedExit);
  EXPECT_TRUE(HasLine(refused.errors, "with --offline")) << refused.errors;
  EXPECT_EQ(refused.output, "");
  std::size_t file = 0;
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    EXPECT_EQ(fs::last_write_time(base + extension), written[file++])
        << extension;
  }
  EXPECT_EQ(FoldersNamed(dir.path(), "MAIL.repair-"), std::vector<fs::path>{});
}

// A copy of a BBS folder whose SUBBOARD.SL2 still names the original's
// area: the repair says whose files it is about to change.
// A header file grown to 100 MB of zeros (sparse: a growth whose data
// never came, a file extended by a tool) is repaired without being written
// out: the zeros are cut off the file, the backup's copy stays sparse, and
// the repair's memory stays under twice the files. Its JSON listing is
// whole.
TEST(RepairTest, ASparseFileIsRepairedWithoutBeingWrittenOut) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.Write();
  const std::string folder = dir.path().string();
  const std::string base = f.AreaBase(f.areas[0]);
  const auto sound = Messages(base);
  const std::uintmax_t whole = fs::file_size(base + ".HDR");
  Damages()[0].apply(base);
  constexpr std::uintmax_t kSparse = 100u << 20;
  fs::resize_file(base + ".HDR", kSparse);
  const fs::path backup = dir.path() / "saved";
  const ProgramResult repair = RunTool(
      folder, {"repair", "MAIL", "--json", "--backup", backup.string()}, "",
      {{"ASAN_OPTIONS", "verify_asan_link_order=0:quarantine_size_mb=8"}});
  // This test's only child: its peak and its writes are the repair's.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_EQ(repair.exitCode, 0) << repair.errors;
  EXPECT_TRUE(HasLine(repair.output, "\"structure\": \"file end\","))
      << repair.output.substr(0, 2000);
  EXPECT_TRUE(repair.output.ends_with("  \"exitCode\": 0\n}\n"))
      << repair.output.substr(repair.output.size() - 200);
  EXPECT_EQ(fs::file_size(base + ".HDR"), whole);
  EXPECT_EQ(Messages(base), sound);
  EXPECT_EQ(RunTool(folder, {"check", "--strict"}).exitCode, 0);
  // The copy is the file as it was, its zeros left as holes.
  EXPECT_EQ(fs::file_size(backup / "MAIL.HDR"), kSparse);
  struct stat copy {};
  ASSERT_EQ(stat((backup / "MAIL.HDR").c_str(), &copy), 0);
  EXPECT_LT(copy.st_blocks * 512, 8 << 20);
  EXPECT_LT(usage.ru_oublock * 512, 16 << 20);
  EXPECT_LT(usage.ru_maxrss * 1024, static_cast<long>(2 * kSparse));
}

TEST(RepairTest, WarnsWhenTheAreaLiesOutsideTheBbsFolder) {
  TempDir original, copy;
  BbsFixture f(original.path().string());
  Describe(f);
  f.Write();
  fs::copy(original.path(), copy.path(), fs::copy_options::recursive);
  const ProgramResult inCopy =
      RunTool(copy.path().string(), {"repair", "MAIL", "--dry-run"});
  EXPECT_EQ(inCopy.exitCode, 0) << inCopy.errors;
  EXPECT_TRUE(HasLine(inCopy.errors,
                      "area MAIL: its folder " + original.path().string()))
      << inCopy.errors;
  EXPECT_EQ(
      RunTool(original.path().string(), {"repair", "MAIL", "--dry-run"}).errors,
      "");
}

TEST(RepairTest, CommandLine) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.Write();
  const std::string folder = dir.path().string();
  const FolderSnapshot before = TakeSnapshot(folder);
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"repair"}, kUsageExit, "repair needs the area's name, or --all"},
      {{"repair", "MAIL", "--all"}, kUsageExit, "give no AREA with it"},
      {{"repair", "MAIL", "GENERAL"}, kUsageExit, "stray argument GENERAL"},
      {{"repair", "MAIL", "--dryrun"}, kUsageExit, "did you mean --dry-run?"},
      {{"repair", "MAIL", "--backup"}, kUsageExit, "--backup needs a value"},
      {{"repair", "MAIL", "--backup="}, kUsageExit, "--backup needs a folder"},
      {{"repair", "NOSUCH"}, kNotStartedExit, "no area NOSUCH in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const ProgramResult result = RunTool(folder, c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_TRUE(HasLine(result.errors, "veltar-bbs: ")) << result.errors;
    EXPECT_TRUE(HasLine(result.errors, c.error)) << result.errors;
    EXPECT_EQ(result.output, "");
  }
  EXPECT_EQ(TakeSnapshot(folder), before);
}

}  // namespace
}  // namespace veltar::testing
