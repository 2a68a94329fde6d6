// veltar-bbs sample through the Dos it is handed: the simulated DOS takes
// the very bytes a folder of this system does, a folder that holds anything
// is never written into, and a file the system will not take whole is no
// sample written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dos/Errors.h"
#include "dos/ForwardingDos.h"
#include "dos/SystemDos.h"
#include "simdos/SimDos.h"
#include "support/TempDir.h"
#include "tool/BbsTool.h"

namespace veltar::testing {
namespace {

// The system's Dos with the tool's listing kept instead of printed.
class QuietDos : public dos::ForwardingDos {
 public:
  explicit QuietDos(dos::Dos& inner) : ForwardingDos(inner) {}
  void ConsoleWrite(std::string_view text) override { console += text; }
  std::string console;
};

// The files below `folder` of the simulated DOS, by path from it.
std::vector<std::string> SimFiles(dos::SimDos& sim, const std::string& folder,
                                  const std::string& below = "") {
  std::vector<std::string> names;
  std::vector<std::string> files;
  EXPECT_EQ(sim.ListFolder(folder, &names), dos::kOk) << folder;
  for (const std::string& name : names) {
    const std::string path = below.empty() ? name : below + "\\" + name;
    if (sim.HasFile(folder + "\\" + name)) {
      files.push_back(path);
    } else {
      for (const std::string& file : SimFiles(sim, folder + "\\" + name, path))
        files.push_back(file);
    }
  }
  return files;
}

TEST(SampleTest, TheSimulatedDosTakesTheBytesAFolderDoes) {
  // A sample on a drive names DOS paths only, so both hold the same bytes
  // wherever the drive lies.
  const std::vector<std::string> options = {
      "--drive", "C", "--users", "300", "--due-users", "5", "--nodes", "3"};
  TempDir dir;
  const std::string root = dir.File("emu");
  std::unique_ptr<dos::Dos> system = dos::MakeSystemDos();
  QuietDos quiet(*system);
  std::ostringstream errors;
  std::vector<std::string> args = {"sample", root};
  args.insert(args.end(), options.begin(), options.end());
  ASSERT_EQ(tool::RunBbsTool(quiet, args, errors), 0) << errors.str();

  dos::SimDos sim;
  args = {"sample", "C:\\EMU"};
  args.insert(args.end(), options.begin(), options.end());
  ASSERT_EQ(tool::RunBbsTool(sim, args, errors), 0) << sim.diagnostics();
  EXPECT_EQ(sim.diagnostics(), "");
  EXPECT_TRUE(sim.console().starts_with(
      "Sample BBS written to C:\\EMU\\BBS\n"
      "3 nodes: runs on it lock the files as a node does\n"
      "Drive C: is C:\\EMU; the BBS is C:\\BBS\\\n"))
      << sim.console();
  EXPECT_TRUE(
      quiet.console.starts_with("Sample BBS written to " + root + "/BBS\n"))
      << quiet.console;

  std::vector<std::string> onDisk;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string path = std::filesystem::relative(entry.path(), root).string();
    for (char& c : path) c = c == '/' ? '\\' : c;
    onDisk.push_back(path);
    SCOPED_TRACE(path);
    const std::vector<std::uint8_t> simulated =
        sim.FileBytes("C:\\EMU\\" + path);
    EXPECT_FALSE(simulated.empty());
    EXPECT_TRUE(simulated == ReadBytes(entry.path().string()));
  }
  std::vector<std::string> simulated = SimFiles(sim, "C:\\EMU");
  std::sort(onDisk.begin(), onDisk.end());
  std::sort(simulated.begin(), simulated.end());
  EXPECT_EQ(simulated, onDisk);
  // CONFIG.SL2 and the three data files, VELTAR.CFG, the notice, and the
  // three files of each of the two areas.
  EXPECT_EQ(onDisk.size(), 12u);
}

TEST(SampleTest, OnlyIntoAFolderThatHoldsNothing) {
  struct Case {
    const char* what;
    void (*put)(dos::SimDos&);
    int exitCode;
  };
  const Case cases[] = {
      {"a folder holding a file",
       [](dos::SimDos& sim) { sim.PutFile("C:\\EMU\\KEEP.TXT", "keep"); }, 1},
      {"a folder holding a folder",
       [](dos::SimDos& sim) { sim.PutFolder("C:\\EMU\\INNER"); }, 1},
      {"a file of the name",
       [](dos::SimDos& sim) { sim.PutFile("C:\\EMU", "keep"); }, 1},
      {"an empty folder", [](dos::SimDos& sim) { sim.PutFolder("C:\\EMU"); },
       0},
      {"nothing", [](dos::SimDos&) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::SimDos sim;
    c.put(sim);
    std::ostringstream errors;
    EXPECT_EQ(tool::RunBbsTool(sim, {"sample", "C:\\EMU"}, errors), c.exitCode);
    EXPECT_EQ(sim.HasFile("C:\\EMU\\CONFIG.SL2"), c.exitCode == 0);
    if (c.exitCode != 0) {
      EXPECT_EQ(sim.diagnostics(),
                "veltar-bbs: C:\\EMU is not empty; a sample is written only "
                "into a new or empty folder\n");
      EXPECT_EQ(sim.console(), "");
    }
  }
}

// Each file is written, closed and looked at before the next: a refusal at
// any of those steps names the file and the system's reason, and nothing
// says a sample was written.
TEST(SampleTest, AFileTheSystemWillNotTakeWholeIsNoSampleWritten) {
  struct Case {
    const char* what;
    void (*fault)(dos::SimDos&);
    std::string said;
  };
  const Case cases[] = {
      {"a create refused",
       [](dos::SimDos& sim) {
         sim.FailOpens("SUBBOARD.SL2", dos::kAccessDenied, 1);
       },
       "C:\\EMU/SUBBOARD.SL2: Access denied"},
      {"a write refused",
       [](dos::SimDos& sim) {
         sim.FailWrites(dos::kWriteFault, 1, "I/O error");
       },
       "C:\\EMU/CONFIG.SL2: I/O error"},
      {"a short write",
       [](dos::SimDos& sim) { sim.ShortWrites(1, "quota exceeded"); },
       "C:\\EMU/CONFIG.SL2: Quota exceeded"},
      {"a failed close",
       [](dos::SimDos& sim) {
         sim.FailCloses("USER.SL2", dos::kWriteFault, 1);
       },
       "C:\\EMU/USER.SL2: Write fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::SimDos sim;
    c.fault(sim);
    std::ostringstream errors;
    EXPECT_EQ(tool::RunBbsTool(sim, {"sample", "C:\\EMU"}, errors),
              kUnreadableExit);
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(sim.diagnostics(), "veltar-bbs: cannot write " + c.said + "\n");
    EXPECT_EQ(sim.console(), "");
    EXPECT_EQ(sim.openHandleCount(), 0u);
  }
}

}  // namespace
}  // namespace veltar::testing
