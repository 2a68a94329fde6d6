// A file the run has open is replaced under it while it waits for a node's
// lock on MAIL.HDR, as a restore or an rsync does it (a copy renamed over
// the file): the run stops before it writes into the old file, naming it,
// a second run started meanwhile is kept out by the run lock, which the new
// USER.SL2 does not carry, and the next run does the night in the files
// there now. Real processes on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "run/RunState.h"
#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/Peer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/VeltarProcess.h"

namespace veltar::testing {
namespace {

// What a restore does to one file: a copy of it put in its place.
void ReplaceWithCopy(const std::string& path) {
  const std::string copy = path + ".new";
  std::filesystem::copy_file(path, copy);
  std::filesystem::rename(copy, path);
}

// The bytes a descriptor reaches, whatever its path names now.
ByteVector BytesOf(int fd) {
  ByteVector bytes;
  unsigned char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    at += n;
  }
  return bytes;
}

bool EndsWithin(VeltarProcess& run, std::chrono::milliseconds time, int* code) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (!run.Ended(code)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int CountTo(const MessageBaseReader& reader, const std::string& name) {
  int count = 0;
  for (const ReadHeader& header : reader.headers) {
    count += header.toName == name;
  }
  return count;
}

struct Replacement {
  const char* replaced;  // USER.SL2, or the extension of a MAIL file
  const char* held;      // the MAIL file the node holds
};
void PrintTo(const Replacement& r, std::ostream* out) {
  *out << r.replaced << " replaced, " << r.held << " held";
}

// Two nodes, so that a post takes MAIL's locks; ANN is warned, then BOB's
// account expires today. The node holds a MAIL file's lock while the run
// waits for it as it opens MAIL to check it before the night, the replaced
// file opened already; the file is replaced then.
class ReplacedFileTest : public ::testing::TestWithParam<Replacement> {};

TEST_P(ReplacedFileTest, TheRunStopsBeforeWritingIntoTheOldFile) {
  TempDir dir;
  TempDir logs;
  BbsFixture f(dir.path().string());
  f.nodeCount = 2;
  FixtureArea& mail = f.areas.front();
  mail.members = {"ANN", "BOB", "SYSOP NAME"};
  // Tonight is done once with nobody due, so that the run asked to do it
  // again (--again) has no notice to look up in MAIL before it posts: it
  // meets the node's lock in the check of MAIL before the night.
  f.users = {{"ANN", sample::DaysFromToday(30)},
             {"BOB", sample::DaysFromToday(30)}};
  f.Write();
  ASSERT_EQ(
      RunProgram(ProgramRun{VELTAR_BINARY, f.folder(), "", {}, 120}).exitCode,
      0);
  f.users = {{"ANN", sample::DaysFromToday(7)},
             {"BOB", sample::DaysFromToday(0)}};
  f.Write();
  const std::string base = f.AreaBase(mail);
  const std::string replaced = GetParam().replaced;
  const std::string file =
      replaced == "USER.SL2" ? f.DataFile("USER.SL2") : base + "." + replaced;

  auto node = std::make_unique<Peer>(std::vector<std::string>{
      "ofd-lock", base + "." + GetParam().held, "0", "12", "60"});
  ASSERT_TRUE(node->WaitUntilLocked());
  VeltarStart again = VeltarStart::ToFile(logs.File("first.out"));
  again.arguments = {"--again"};
  VeltarProcess first(f.folder(), logs.File("first"), again);
  ASSERT_TRUE(first.WaitUntilWaiting());

  const int old = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  const ByteVector before = BytesOf(old);
  ReplaceWithCopy(file);

  // A second run started now finds the BBS taken, at once.
  VeltarProcess second(f.folder(), logs.File("second"),
                       VeltarStart::ToFile(logs.File("second.out")));
  int secondCode = -2;
  const bool secondEnded =
      EndsWithin(second, std::chrono::seconds(5), &secondCode);
  node.reset();  // the node lets go
  if (!secondEnded) secondCode = second.Wait();
  EXPECT_TRUE(secondEnded) << "the second run was not kept out";
  EXPECT_EQ(secondCode, kPartialExit) << second.Errors();
  EXPECT_EQ(second.Errors().rfind(
                "veltar: another run is at work on this BBS: process " +
                    std::to_string(first.pid()) + " holds the run lock of ",
                0),
            0u)
      << second.Errors();

  EXPECT_EQ(first.Wait(), kPartialExit) << first.Errors();
  const std::string said = SplitSummary(first.Errors()).lines;
  EXPECT_EQ(said, "veltar: " + file +
                      ": the file there now is not the one this run opened "
                      "(a restore or a copy was put in its place, or it was "
                      "removed); the run stops without writing into it "
                      "again, and the next run goes on with the file there "
                      "now\n");
  EXPECT_TRUE(BytesOf(old) == before) << "written into the old file";
  close(old);

  // Nothing was posted nor expired; the next run does the night once.
  EXPECT_EQ(MessageBaseReader(base).headers.size(), 0u);
  EXPECT_TRUE(ReadBytes(f.DataFile("USER.SL2")) == f.UserImage());
  ProgramResult next =
      RunProgram(ProgramRun{VELTAR_BINARY, f.folder(), "", {}, 120});
  EXPECT_EQ(next.exitCode, 0) << next.errors;
  const MessageBaseReader reader(base);
  EXPECT_EQ(reader.Check(), std::vector<std::string>{});
  EXPECT_EQ(CountTo(reader, "ANN"), 1);
  EXPECT_EQ(CountTo(reader, "SYSOP NAME"), 1);
  EXPECT_EQ(reader.headers.size(), 2u);
  const ByteVector users = ReadBytes(f.DataFile("USER.SL2"));
  const std::size_t bob = static_cast<std::size_t>(
      BbsFixture::kUserDataStart +
      (f.UserRecord("BOB") - 1) * BbsFixture::kUserRecordSize +
      BbsFixture::kProfileOffset);
  ASSERT_GE(users.size(), bob + 13);
  EXPECT_TRUE(std::equal(f.expiryProfile.begin(), f.expiryProfile.begin() + 13,
                         users.begin() + static_cast<std::ptrdiff_t>(bob)));
  ProgramResult check = RunProgram(
      ProgramRun{VELTAR_BBS_BINARY, f.folder(), "", {}, 60}, {"check"});
  EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
}

INSTANTIATE_TEST_SUITE_P(Files, ReplacedFileTest,
                         ::testing::Values(Replacement{"USER.SL2", "HDR"},
                                           Replacement{"HDR", "HDR"},
                                           Replacement{"MSG", "MBR"}),
                         [](const auto& param) {
                           const std::string name = param.param.replaced;
                           return name == "USER.SL2" ? std::string("USER")
                                                     : name;
                         });

}  // namespace
}  // namespace veltar::testing
