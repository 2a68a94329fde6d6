// veltar-bbs repair over the simulated DOS, whose clock a slow disk moves
// on: the time the area's locks are held is kept to its budget (over it
// before the first write, the repair lets go having changed nothing), and a
// backup that cannot be made whole is gone again, files and folder, before
// the refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "simdos/SimDos.h"
#include "support/AreaDamages.h"
#include "support/BbsFixture.h"
#include "support/BbsFolder.h"
#include "support/TempDir.h"
#include "tool/BbsTool.h"

namespace veltar::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSecond = 1'000'000;

// A damaged MAIL (a message count that is wrong, text blocks taken off the
// free list and left), written once and put into each simulated DOS, the
// BBS folder current.
class DamagedBbs : public BbsImage {
 public:
  DamagedBbs()
      : BbsImage(
            [](BbsFixture& f) {
              f.users = {{"ALICE", {126, 12, 29}}, {"BOB", {126, 12, 29}}};
              FixtureArea& mail = f.areas.front();
              mail.members = {"ALICE", "BOB"};
              for (const char* to : {"ALICE", "BOB", "ALICE"}) {
                FixtureMessage m;
                m.to = to;
                m.lines = {"To " + std::string(to), std::string(300, 'x')};
                mail.messages.push_back(m);
              }
              mail.spareMsgRecords = 2;
            },
            [](const BbsFixture& f) {
              const std::string mail = f.AreaBase(f.areas.front());
              NamedDamage("a message count that is wrong").apply(mail);
              NamedDamage(
                  "text blocks taken off the free list and left, as "
                  "a stopped post leaves them")
                  .apply(mail);
            }) {}

  std::string Backup() const { return fixture().folder() + "/SAVED"; }
  // The MAIL files as the simulated disk holds them now, and as damaged.
  std::vector<ByteVector> MailNow(const dos::SimDos& dos) const {
    return {dos.FileBytes(Mail() + ".HDR"), dos.FileBytes(Mail() + ".MSG"),
            dos.FileBytes(Mail() + ".MBR")};
  }
  std::vector<ByteVector> MailDamaged() const {
    return {Written(Mail() + ".HDR"), Written(Mail() + ".MSG"),
            Written(Mail() + ".MBR")};
  }
  // The copies in the backup folder (empty ones where a copy is missing).
  std::vector<ByteVector> Copies(const dos::SimDos& dos) const {
    return {dos.FileBytes(Backup() + "/MAIL.HDR"),
            dos.FileBytes(Backup() + "/MAIL.MSG"),
            dos.FileBytes(Backup() + "/MAIL.MBR")};
  }
};

struct Ran {
  int code = 0;
  std::string errors;  // the diagnostics and anything else on the stream
};

Ran RunRepair(dos::SimDos& dos, std::vector<std::string> args) {
  std::ostringstream raw;
  args.insert(args.begin(), "repair");
  const int code = tool::RunBbsTool(dos, args, raw);
  return {code, dos.diagnostics() + raw.str()};
}

// Whether the folder is there: only a missing one can be made.
bool FolderThere(dos::SimDos& dos, const std::string& folder) {
  if (dos.MakeFolder(folder) != dos::kOk) return true;
  EXPECT_EQ(dos.RemoveFolder(folder), dos::kOk);
  return false;
}

// Each flush of the disk takes the time given: the budget is looked at
// after each copy and, before the first write, with room for the plan's own
// flushes at the backup's pace; --offline has no budget.
TEST(RepairBackupTest, TheLockBudgetIsKeptNotOnlyEstimated) {
  const DamagedBbs bbs;
  struct Case {
    const char* what;
    std::uint64_t flush;
    bool offline;
    int code;
    const char* said;
  };
  const Case cases[] = {
      {"a flush of 5 s: over by the second copy", 5 * kSecond, false, 78,
       "by the end of copying MAIL.MSG to the backup"},
      {"a flush of 2 s: the backup fits, its flushes to come do not",
       2 * kSecond, false, 78,
       " flushes at the pace of the backup's slowest (2.0 s) would take about "
       "4.0 s more"},
      {"a flush of 0.2 s", kSecond / 5, false, 0, "read back and the same"},
      {"a flush of 4 s, nodes down", 4 * kSecond, true, 0,
       "read back and the same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::SimDos dos;
    bbs.Put(dos);
    dos.SetCommitDelayMicros(c.flush);
    std::vector<std::string> args = {"MAIL", "--backup", bbs.Backup()};
    if (c.offline) args.push_back("--offline");
    const Ran ran = RunRepair(dos, args);
    EXPECT_EQ(ran.code, c.code) << ran.errors;
    EXPECT_NE(ran.errors.find(c.said), std::string::npos) << ran.errors;
    if (c.code == 0) {
      EXPECT_NE(bbs.MailNow(dos), bbs.MailDamaged());
      EXPECT_EQ(bbs.Copies(dos), bbs.MailDamaged());
      continue;
    }
    EXPECT_NE(ran.errors.find("nothing was changed and its backup was "
                              "removed; take the nodes down and repair it "
                              "with --offline"),
              std::string::npos)
        << ran.errors;
    EXPECT_EQ(bbs.MailNow(dos), bbs.MailDamaged());
    EXPECT_FALSE(FolderThere(dos, bbs.Backup()));
  }
}

// A copy the disk cannot take (full, or failing its flush): every file the
// backup made and its folder go before the refusal, a folder that was
// there already stays with what it held, and the area is untouched; with
// the disk well again the same command repairs.
TEST(RepairBackupTest, ABackupNotWholeIsGoneBeforeTheRefusal) {
  const DamagedBbs bbs;
  struct Case {
    const char* what;
    bool folderThere;
    void (*fault)(dos::SimDos&);
    const char* said;
  };
  const Case cases[] = {
      {"the disk full at the first copy", false,
       [](dos::SimDos& dos) { dos.ShortWrites(1, "disk full"); },
       "MAIL.HDR: cannot be written: "},
      {"the second copy's flush failing", false,
       [](dos::SimDos& dos) {
         dos.FailCommits(dos::kWriteFault, 1, "I/O error", 1);
       },
       "MAIL.MSG: cannot be written: write fault: I/O error"},
      {"the disk full, in a folder there already", true,
       [](dos::SimDos& dos) { dos.ShortWrites(1, "disk full"); },
       "MAIL.HDR: cannot be written: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::SimDos dos;
    bbs.Put(dos);
    if (c.folderThere) dos.PutFile(bbs.Backup() + "/KEEP.TXT", "kept");
    c.fault(dos);
    const Ran ran = RunRepair(dos, {"MAIL", "--backup", bbs.Backup()});
    EXPECT_EQ(ran.code, kNotStartedExit) << ran.errors;
    EXPECT_NE(ran.errors.find("the backup could not be made: "),
              std::string::npos)
        << ran.errors;
    EXPECT_NE(ran.errors.find(c.said), std::string::npos) << ran.errors;
    EXPECT_NE(ran.errors.find("; nothing was changed, and what the backup "
                              "made is removed again"),
              std::string::npos)
        << ran.errors;
    EXPECT_EQ(bbs.Copies(dos), std::vector<ByteVector>(3));
    EXPECT_EQ(dos.HasFile(bbs.Backup() + "/MAIL.HDR"), false);
    EXPECT_EQ(FolderThere(dos, bbs.Backup()), c.folderThere);
    if (c.folderThere) {
      const ByteVector kept = dos.FileBytes(bbs.Backup() + "/KEEP.TXT");
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
    }
    EXPECT_EQ(bbs.MailNow(dos), bbs.MailDamaged());

    dos.ClearConsole();
    const Ran again = RunRepair(dos, {"MAIL", "--backup", bbs.Backup()});
    EXPECT_EQ(again.code, 0) << again.errors;
    EXPECT_EQ(bbs.Copies(dos), bbs.MailDamaged());
  }
}

// Each way a backup fails says what failed in the refusal's line: the
// folder that cannot be made, a copy that cannot be created or read back.
TEST(RepairBackupTest, TheRefusalSaysWhatTheBackupMetFirst) {
  const DamagedBbs bbs;
  struct Case {
    const char* what;
    std::string folder;
    void (*fault)(dos::SimDos&);
    std::string said;
  };
  const std::string missing = bbs.Backup() + "/NOT/THERE";
  const Case cases[] = {
      {"a folder in a folder not there", missing, [](dos::SimDos&) {},
       "the backup could not be made: " + missing + ": path not found ("},
      {"the first copy refused", bbs.Backup(),
       [](dos::SimDos& dos) {
         dos.FailOpens("SAVED\\MAIL.HDR", dos::kAccessDenied, 1,
                       "permission denied");
       },
       "the backup could not be made: " + bbs.Backup() +
           "/MAIL.HDR: cannot be created: access denied: permission "
           "denied; nothing was changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::SimDos dos;
    bbs.Put(dos);
    c.fault(dos);
    const Ran ran = RunRepair(dos, {"MAIL", "--backup", c.folder});
    EXPECT_EQ(ran.code, kNotStartedExit) << ran.errors;
    EXPECT_NE(ran.errors.find(c.said), std::string::npos) << ran.errors;
    EXPECT_EQ(bbs.MailNow(dos), bbs.MailDamaged());
  }
}

}  // namespace
}  // namespace veltar::testing
