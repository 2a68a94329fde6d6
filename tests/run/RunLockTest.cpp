// One run at a time per BBS, between real processes: a run that holds the
// BBS keeps every other run out at once, wherever it was started from, while
// the read-only tool and the preview go on beside it.
//
// The run that gets in is held in the middle of its night by a console that
// does not drain (a full pipe): with one node it takes no region locks, so
// it is the run lock alone that keeps the others out of MAIL.
//
// A file system that keeps no locks (NFS without its lock manager answers
// ENOLCK) is brought about with strace: the run refuses to go on unguarded
// unless the sysop says it may.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "run/RunState.h"
#include "support/BbsFixture.h"
#include "support/FolderSnapshot.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/Strace.h"
#include "support/TempDir.h"
#include "support/VeltarProcess.h"

namespace veltar::testing {
namespace {

// One node; two notices and the report make three posts into MAIL.
void WriteBbs(BbsFixture& f) {
  f.areas.front().members = {"ANN", "BOB"};
  f.users = {{"ANN", sample::DaysFromToday(7)},
             {"BOB", sample::DaysFromToday(1)}};
  f.Write();
}

// The area is whole, by the independent reader and by the tool's check.
void ExpectMailSound(const BbsFixture& f, std::size_t messages) {
  MessageBaseReader reader(f.AreaBase(f.areas.front()));
  EXPECT_EQ(reader.error(), "");
  EXPECT_EQ(reader.Check(), std::vector<std::string>{});
  EXPECT_EQ(reader.headers.size(), messages);
  ProgramResult check = RunProgram(
      ProgramRun{VELTAR_BBS_BINARY, f.folder(), "", {}, 60}, {"check"});
  EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
}

std::string HolderLine(pid_t holder) {
  return "another run is at work on this BBS: process " +
         std::to_string(holder) + " holds the run lock of ";
}

TEST(RunLockTest, RunsStartedAtOnceLetExactlyOneIn) {
  for (int runs : {2, 4}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    TempDir dir;
    TempDir logs;
    BbsFixture f(dir.path().string());
    WriteBbs(f);

    std::vector<std::unique_ptr<VeltarProcess>> started;
    for (int i = 0; i < runs; ++i) {
      started.push_back(std::make_unique<VeltarProcess>(
          f.folder(), logs.File("errors" + std::to_string(i)),
          VeltarStart::Stalled()));
    }
    // All but one stop by themselves; the one left is held by its console.
    std::vector<int> codes(started.size(), -2);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int ended = 0;
    while (ended < runs - 1 && std::chrono::steady_clock::now() < deadline) {
      ended = 0;
      for (std::size_t i = 0; i < started.size(); ++i) {
        if (started[i]->Ended(&codes[i])) ++ended;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(ended, runs - 1) << "the runs did not keep each other out";
    std::size_t winner = 0;
    while (codes[winner] != -2) ++winner;
    EXPECT_TRUE(started[winner]->WaitUntilStalled());

    for (std::size_t i = 0; i < started.size(); ++i) {
      if (i == winner) continue;
      EXPECT_EQ(codes[i], kPartialExit);
      EXPECT_EQ(started[i]->Errors().rfind(
                    "veltar: " + HolderLine(started[winner]->pid()), 0),
                0u)
          << started[i]->Errors();
      EXPECT_EQ(started[i]->DrainOutput(), "");  // not a line of console
    }
    EXPECT_EQ(started[winner]->DrainOutput(), "Saving.Saving.Saving.\n");
    EXPECT_EQ(started[winner]->Wait(), 0) << started[winner]->Errors();
    // Nothing but its summary line.
    EXPECT_EQ(SplitSummary(started[winner]->Errors()).lines, "");
    EXPECT_NE(SplitSummary(started[winner]->Errors()).summary, "");
    ExpectMailSound(f, 3);
  }
}

// Beside a run held in its night (in its first post, with one node: nothing
// locked): a run from another folder that finds the BBS through SLBBS is
// kept out; a preview, which reads no area's structure, runs as usual; the
// tool's reading commands wait, saying so, and read once the night has
// ended, never keeping it from going on.
TEST(RunLockTest, OnlyRunsThatWriteAreKeptOut) {
  TempDir dir;
  TempDir elsewhere;
  TempDir logs;
  BbsFixture f(dir.path().string());
  WriteBbs(f);
  VeltarProcess held(f.folder(), logs.File("held"), VeltarStart::Stalled());
  ASSERT_TRUE(held.WaitUntilStalled());

  // The other folder has settings of its own, as the run reads them from
  // the current folder.
  for (const char* name : {"VELTAR.CFG", "NOTICE.TXT"}) {
    std::filesystem::copy_file(f.File(name), elsewhere.File(name));
  }

  ProgramResult other = RunProgram(ProgramRun{VELTAR_BINARY,
                                              elsewhere.path().string(),
                                              "",
                                              {{"SLBBS", f.folder()}},
                                              60});
  EXPECT_EQ(other.exitCode, kPartialExit);
  EXPECT_EQ(other.errors.rfind("veltar: " + HolderLine(held.pid()), 0), 0u)
      << other.errors;
  EXPECT_EQ(other.output, "");

  ProgramResult preview = RunProgram(
      ProgramRun{VELTAR_BINARY, f.folder(), "", {}, 60}, {"--dry-run"});
  EXPECT_EQ(preview.exitCode, 0) << preview.errors;
  EXPECT_NE(preview.output.find("Notice: ANN"), std::string::npos)
      << preview.output;

  const std::vector<std::vector<std::string>> commands = {
      {"users"},
      {"check", "--strict"},
      {"area", "MAIL"},
      {"repair", "MAIL", "--dry-run"}};
  std::vector<ProgramResult> readers(commands.size());
  std::vector<std::string> errorFiles(commands.size());
  std::atomic<int> ended{0};
  std::vector<std::thread> started;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // Standard error to a file, to be read while the reader runs.
    errorFiles[i] = logs.File("reader" + std::to_string(i));
    std::vector<std::string> arguments = {
        "-c", "exec \"$0\" \"$@\" 2>\"" + errorFiles[i] + "\"",
        VELTAR_BBS_BINARY};
    arguments.insert(arguments.end(), commands[i].begin(), commands[i].end());
    started.emplace_back([&, i, arguments] {
      readers[i] =
          RunProgram(ProgramRun{"/bin/sh", f.folder(), "", {}, 60, arguments});
      ++ended;
    });
  }
  // Each says it waits, and does, for as long as the night is held.
  const std::string waiting =
      "veltar-bbs: a run is at work on this BBS: process " +
      std::to_string(held.pid()) + " holds the run lock of " +
      f.DataFile("USER.SL2") + "; waiting for it to end (at most 10 minutes)";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0]);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string said;
    while (said.rfind(waiting, 0) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const ByteVector bytes = ReadBytes(errorFiles[i]);
      said.assign(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(said.rfind(waiting, 0), 0u) << said;
  }
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(held.DrainOutput(), "Saving.Saving.Saving.\n");
  EXPECT_EQ(held.Wait(), 0) << held.Errors();
  for (std::thread& reader : started) reader.join();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0]);
    const ByteVector said = ReadBytes(errorFiles[i]);
    EXPECT_EQ(readers[i].exitCode, 0) << std::string(said.begin(), said.end());
  }
  // What they read is the night as it ended (MAIL held nothing before).
  EXPECT_NE(readers[2].output.find("\n3 messages.\n"), std::string::npos)
      << readers[2].output;
  EXPECT_NE(readers[3].output.find("  3 messages."), std::string::npos)
      << readers[3].output;
  ExpectMailSound(f, 3);
}

// Where the lock is refused, and the line that names it: the data folder's
// lock (flock), or the lock on USER.SL2 (the fcntl call that locks the byte
// at 1 TiB, counted in a run of a twin BBS).
struct LockFailure {
  const char* call;
  bool onUserFile;
};
void PrintTo(const LockFailure& f, std::ostream* out) {
  *out << f.call << (f.onUserFile ? " on USER.SL2" : " on the data folder");
}

class RunLockFailureTest : public ::testing::TestWithParam<LockFailure> {};

TEST_P(RunLockFailureTest, NoLocksStopsTheRunUnlessItMayGoUnguarded) {
  if (!StraceCanInject()) GTEST_SKIP() << "strace cannot inject here";
  TempDir dir;
  TempDir twin;
  BbsFixture f(dir.path().string());
  WriteBbs(f);
  std::string injection = std::string(GetParam().call) + ":error=ENOLCK";
  if (GetParam().onUserFile) {
    BbsFixture other(twin.path().string());
    WriteBbs(other);
    const int number = CallNumber(twin.path().string(), VELTAR_BINARY, "fcntl",
                                  "l_start=1099511627776", {});
    ASSERT_GT(number, 0) << "the run lock's fcntl call was not found";
    injection += ":when=" + std::to_string(number);
  }
  const std::string locked =
      GetParam().onUserFile ? f.DataFile("USER.SL2") : f.folder() + "/";
  const FolderSnapshot before = TakeSnapshot(dir.path());

  ProgramResult refused = RunInjected(f.folder(), VELTAR_BINARY, injection, {});
  EXPECT_EQ(refused.exitCode, kNotStartedExit) << refused.errors;
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(SplitSummary(refused.errors).lines,
            "veltar: the run lock of this BBS could not be taken: " + locked +
                ": no locks available; without it nothing keeps a second "
                "run out, so this run stops, having changed nothing "
                "(--no-run-lock runs it unguarded)\n")
      << refused.errors;
  EXPECT_TRUE(TakeSnapshot(dir.path()) == before) << "a file was changed";

  ProgramResult unguarded =
      RunInjected(f.folder(), VELTAR_BINARY, injection, {"--no-run-lock"});
  EXPECT_EQ(unguarded.exitCode, 0) << unguarded.errors;
  EXPECT_EQ(SplitSummary(unguarded.errors).lines,
            "veltar: no run lock: " + locked +
                ": no locks available; the run goes on unguarded, as "
                "--no-run-lock allows: nothing keeps a second run out\n");
  EXPECT_EQ(unguarded.output, "Saving.Saving.Saving.\n");
  ExpectMailSound(f, 3);
}

INSTANTIATE_TEST_SUITE_P(Calls, RunLockFailureTest,
                         ::testing::Values(LockFailure{"flock", false},
                                           LockFailure{"fcntl", true}),
                         [](const auto& param) {
                           return param.param.onUserFile
                                      ? std::string("UserFile")
                                      : std::string("DataFolder");
                         });

// With the lock to be had, the option only costs a warning each night it is
// given; a run that holds the lock still keeps the option's run out.
TEST(RunLockTest, NoRunLockNeverLetsASecondRunIn) {
  TempDir dir;
  TempDir logs;
  BbsFixture f(dir.path().string());
  WriteBbs(f);
  VeltarProcess held(f.folder(), logs.File("held"), VeltarStart::Stalled());
  ASSERT_TRUE(held.WaitUntilStalled());
  ProgramResult other = RunProgram(
      ProgramRun{VELTAR_BINARY, f.folder(), "", {}, 60}, {"--no-run-lock"});
  EXPECT_EQ(other.exitCode, kPartialExit);
  EXPECT_EQ(other.errors.rfind("veltar: " + HolderLine(held.pid()), 0), 0u)
      << other.errors;
  EXPECT_EQ(held.DrainOutput(), "Saving.Saving.Saving.\n");
  EXPECT_EQ(held.Wait(), 0) << held.Errors();

  TempDir quietDir;
  BbsFixture quietBbs(quietDir.path().string());
  quietBbs.users = {{"ANN", sample::DaysFromToday(8)}};
  quietBbs.Write();
  ProgramResult quiet =
      RunProgram(ProgramRun{VELTAR_BINARY, quietBbs.folder(), "", {}, 60},
                 {"--no-run-lock"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.errors;
  EXPECT_EQ(SplitSummary(quiet.errors).lines,
            "veltar: --no-run-lock was not needed: the run lock of this BBS "
            "was taken\n");
}

}  // namespace
}  // namespace veltar::testing
