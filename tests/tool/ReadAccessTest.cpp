// veltar-bbs run by a user who may only read the BBS: each command works, or
// names the file it could not open and the system's reason, exit 2; and it
// still waits for a node's header lock as a node would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Peer.h"
#include "support/TempDir.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// A sample BBS of two nodes (so the tool locks), readable by everyone and
// writable by nobody.
struct ReadOnlyBbs {
  ReadOnlyBbs() : folder(dir.File("bbs")) {
    written = RunTool(dir.path().string(), {"sample", folder, "--nodes", "2"})
                  .exitCode == 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      chmod(entry.path().c_str(), entry.is_directory() ? 0555 : 0444);
    }
    chmod(folder.c_str(), 0555);
    chmod(dir.path().c_str(), 0755);
  }

  // veltar-bbs with `arguments` as the user nobody: in the BBS folder, or
  // from the folder above it with SLBBS naming it.
  ProgramResult AsNobody(const std::vector<std::string>& arguments,
                         bool throughSlbbs = false) const {
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534",
                                    "--clear-groups", VELTAR_BBS_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (throughSlbbs) {
      return RunProgram(
          ProgramRun{
              kSetpriv, dir.path().string(), "", {{"SLBBS", folder}}, 120},
          all);
    }
    return RunProgram(ProgramRun{kSetpriv, folder, "", {}, 120}, all);
  }

  TempDir dir;
  std::string folder;
  bool written = false;
};

// Root reads every file whatever its mode: the test needs to become a user
// that cannot.
bool CanBecomeNobody() { return geteuid() == 0 && access(kSetpriv, X_OK) == 0; }

TEST(ReadAccessTest, CommandsReadOrNameTheFileAndTheReason) {
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root and setpriv";
  struct Case {
    // A file made unreadable first ("" for none; "." the BBS folder, which
    // is then reached through SLBBS).
    const char* unreadable;
    std::vector<std::string> command;
    int exitCode;
    std::string line;  // some line of standard output or error holds it
  };
  const std::vector<Case> cases = {
      {"", {"users"}, 0, "7 users; tonight 2 notices and 1 expiry."},
      {"", {"area", "MAIL"}, 0, "Welcome aboard"},
      {"", {"check"}, 0, "Checked 8 files: no problems."},
      {"", {"check", "--json"}, 0, "\"exitCode\": 0"},
      {"CONFIG.SL2", {"users"}, 2, "CONFIG.SL2: access denied"},
      {"CONFIG.SL2", {"check"}, 2, "CONFIG.SL2: access denied"},
      {"USER.SL2", {"users"}, 2, "/USER.SL2: access denied"},
      {"USER.SL2", {"check"}, 2, "/USER.SL2: could not be read: access denied"},
      {"USER.SL2", {"check", "--json"}, 2, "access denied"},
      {"SUBBOARD.SL2", {"area", "MAIL"}, 2, "/SUBBOARD.SL2: access denied"},
      {"MAIL.MSG", {"area", "MAIL"}, 2, "MAIL.MSG: access denied"},
      {"MAIL.HDR", {"check"}, 2, "MAIL.HDR: could not be read: access denied"},
      {".", {"users"}, 2, "CONFIG.SL2: access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unreadable) + " " + c.command[0]);
    ReadOnlyBbs bbs;
    ASSERT_TRUE(bbs.written);
    const bool throughSlbbs = std::string(c.unreadable) == ".";
    if (throughSlbbs) {
      ASSERT_EQ(chmod(bbs.folder.c_str(), 0700), 0);
    } else if (*c.unreadable != '\0') {
      ASSERT_EQ(chmod((bbs.folder + "/" + c.unreadable).c_str(), 0), 0);
    }
    const ProgramResult result = bbs.AsNobody(c.command, throughSlbbs);
    const std::string said = result.output + result.errors;
    EXPECT_EQ(result.exitCode, c.exitCode) << said;
    EXPECT_TRUE(HasLine(said, c.line)) << said;
    // A file that is there is never said to be missing.
    EXPECT_FALSE(HasLine(said, "not found")) << said;
  }
}

// The tool's header lock is a shared one: a node's exclusive lock on the
// header refuses it, and the tool waits as a node would, then reads.
TEST(ReadAccessTest, ReaderWaitsForANodeHoldingTheHeader) {
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root and setpriv";
  struct Case {
    const char* held;
    std::vector<std::string> command;
  };
  for (const Case& c :
       {Case{"USER.SL2", {"users"}}, Case{"MAIL.HDR", {"area", "MAIL"}},
        Case{"SUBBOARD.SL2", {"check"}}}) {
    SCOPED_TRACE(c.held);
    ReadOnlyBbs bbs;
    ASSERT_TRUE(bbs.written);
    Peer holder({"ofd-lock", bbs.folder + "/" + c.held, "0", "12", "1.5"});
    ASSERT_TRUE(holder.WaitUntilLocked());
    const ProgramResult result = bbs.AsNobody(c.command);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    // It ended only after the holder let go, so the holder is gone already.
    EXPECT_EQ(holder.Wait(0.05), 0);
  }
}

}  // namespace
}  // namespace veltar::testing
