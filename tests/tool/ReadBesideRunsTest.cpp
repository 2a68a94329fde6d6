// The reading commands of veltar-bbs beside a night's run on a single-node
// BBS, over the simulated DOS (its clock, and a run lock another process
// holds): they wait while a run is at work, saying so, at most ten minutes
// of the clock; what a run changed under a read is read again; and with
// more nodes they never look at the run lock at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "simdos/SimDos.h"
#include "support/BbsFixture.h"
#include "support/BbsFolder.h"
#include "support/TempDir.h"
#include "tool/BbsTool.h"
#include "tool/RunWatch.h"

namespace veltar::testing {
namespace {

namespace fs = std::filesystem;

// The simulated DOS with a run of another process at work from the start:
// `atLook` decides, look by look (counted from 1), whether it still is, and
// may change the files as the run would.
class NightDos : public dos::SimDos {
 public:
  using AtLook = std::function<bool(int look, NightDos& dos)>;

  void Night(std::string userFile, AtLook atLook) {
    userFile_ = std::move(userFile);
    atLook_ = std::move(atLook);
  }
  dos::DosError FindRunLockHolder(std::string_view path,
                                  std::string* said) override {
    if (atLook_) {
      if (atLook_(runLockLooks() + 1, *this)) {
        HoldExternalRunLock(userFile_, "process 4711");
      } else {
        ReleaseExternalRunLock();
      }
    }
    return SimDos::FindRunLockHolder(path, said);
  }
  // A write of another program into a file, as the night's post makes it.
  void Poke(const std::string& path, std::uint32_t position,
            const ByteVector& bytes) {
    dos::Handle handle = dos::kNoHandle;
    std::uint32_t done = 0;
    ASSERT_EQ(SimDos::Open(path, dos::OpenMode::ReadWriteDenyNone, &handle),
              dos::kOk);
    ASSERT_EQ(SimDos::Write(handle, position, bytes.data(),
                            static_cast<std::uint32_t>(bytes.size()), &done),
              dos::kOk);
    ASSERT_EQ(SimDos::Close(handle), dos::kOk);
  }

 private:
  std::string userFile_;
  AtLook atLook_;
};

constexpr std::uint32_t kCount = 12 + 83;  // MAIL.HDR's message count

// MAIL with three messages, its message count wrong (999).
class Bbs : public BbsImage {
 public:
  explicit Bbs(int nodes = 1)
      : BbsImage(
            [nodes](BbsFixture& f) {
              f.nodeCount = static_cast<std::int16_t>(nodes);
              f.users = {{"ALICE", {126, 12, 29}}};
              for (int i = 0; i < 3; ++i) {
                FixtureMessage m;
                m.to = "ALICE";
                f.areas.front().messages.push_back(m);
              }
              f.areas.front().members = {"ALICE"};
            },
            [](const BbsFixture& f) {
              Patch32(f.AreaBase(f.areas.front()) + ".HDR", kCount, 999);
            }) {}
  std::string UserFile() const { return fixture().DataFile("USER.SL2"); }
};

struct Ran {
  int code = 0;
  std::string output;
  std::string errors;
};

Ran RunCommand(dos::SimDos& dos, const std::vector<std::string>& args) {
  std::ostringstream raw;
  const int code = tool::RunBbsTool(dos, args, raw);
  return {code, dos.console(), dos.diagnostics() + raw.str()};
}

std::string Waiting(const Bbs& bbs) {
  return "veltar-bbs: a run is at work on this BBS: process 4711 holds the "
         "run lock of " +
         bbs.UserFile() +
         "; waiting for it to end (at most 10 minutes), so that nothing it "
         "has half written is read\n";
}

// Every reading command waits for a run at work, then reads; one that is
// still at work after ten minutes of the clock (some 1,000 looks, about two
// a second) ends the command, nothing more read: 75 (a dry run's area is
// refused, 78).
TEST(ReadBesideRunsTest, ReadersWaitForARunAtWorkAndNoLongerThanTheBound) {
  const Bbs bbs;
  const std::vector<std::vector<std::string>> commands = {
      {"check"}, {"users"}, {"area", "MAIL"}, {"repair", "MAIL", "--dry-run"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    {
      NightDos dos;
      bbs.Put(dos);
      dos.Night(bbs.UserFile(), [](int look, NightDos&) { return look <= 5; });
      const Ran ran = RunCommand(dos, command);
      EXPECT_EQ(ran.code, command[0] == "check" ? 1 : 0) << ran.errors;
      EXPECT_EQ(ran.errors.rfind(Waiting(bbs), 0), 0u) << ran.errors;
      // Said once, however long it waits.
      EXPECT_EQ(ran.errors.find(Waiting(bbs), 1), std::string::npos)
          << ran.errors;
      EXPECT_GE(dos.runLockLooks(), 6);
    }
    {
      NightDos dos;
      bbs.Put(dos);
      dos.Night(bbs.UserFile(), [](int, NightDos&) { return true; });
      const std::uint64_t start = dos.microsOfDay();
      const Ran ran = RunCommand(dos, command);
      EXPECT_EQ(ran.code,
                command[0] == "repair" ? kNotStartedExit : kPartialExit)
          << ran.errors;
      EXPECT_NE(ran.errors.find("veltar-bbs: the run of process 4711 was "
                                "still at work after 10 minutes; nothing more "
                                "was read; try again once it has ended\n"),
                std::string::npos)
          << ran.errors;
      EXPECT_GE(dos.runLockLooks(), 900);
      EXPECT_LE(dos.runLockLooks(), 1250);
      EXPECT_GE(dos.microsOfDay() - start, 600'000'000u);
      EXPECT_EQ(ran.output.find("Area MAIL"), std::string::npos) << ran.output;
    }
  }
}

// A night begins while the check reads MAIL and puts its count right: what
// the check had found is dropped and MAIL read again once the night has
// ended, so it reports MAIL as the night left it, and only that.
TEST(ReadBesideRunsTest, WhatARunChangedUnderAReadIsReadAgain) {
  const Bbs bbs;
  struct Case {
    const char* what;
    bool changes;  // the night writes into MAIL
  };
  for (const Case c : {Case{"a night that posts", true},
                       Case{"a night at work, MAIL as it was", false}}) {
    SCOPED_TRACE(c.what);
    NightDos dos;
    bbs.Put(dos);
    // The looks before and after USER.SL2 and SUBBOARD.SL2 (1 to 4), before
    // MAIL (5); the look after MAIL finds the night at work, until look 8.
    const std::string mail = bbs.Mail() + ".HDR";
    dos.Night(bbs.UserFile(), [&](int look, NightDos& night) {
      if (look == 6 && c.changes) {
        ByteVector count(4);
        StoreU32(count, 0, 3);
        night.Poke(mail, kCount, count);
      }
      return look >= 6 && look <= 8;
    });
    const Ran ran = RunCommand(dos, {"check", "--strict"});
    const bool found =
        ran.output.find("message count 999") != std::string::npos;
    EXPECT_EQ(found, !c.changes) << ran.output;
    EXPECT_EQ(ran.code, c.changes ? 0 : 1) << ran.output << ran.errors;
    EXPECT_EQ(ran.output.find("message count 999"),
              ran.output.rfind("message count 999"))
        << "reported twice:\n"
        << ran.output;
    EXPECT_NE(ran.errors.find(Waiting(bbs)), std::string::npos) << ran.errors;
  }
}

// With more nodes the header locks keep readers and posts apart: the run
// lock is never looked at, and a run that holds it keeps no reader waiting.
TEST(ReadBesideRunsTest, WithMoreNodesReadersDoNotLookAtTheRunLock) {
  const Bbs bbs(2);
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"check"},
                                             {"users"},
                                             {"area", "MAIL"},
                                             {"repair", "MAIL", "--dry-run"}}) {
    SCOPED_TRACE(command[0]);
    NightDos dos;
    bbs.Put(dos);
    dos.HoldExternalRunLock(bbs.UserFile(), "process 4711");
    const Ran ran = RunCommand(dos, command);
    EXPECT_EQ(ran.code, command[0] == "check" ? 1 : 0) << ran.errors;
    EXPECT_EQ(dos.runLockLooks(), 0);
    EXPECT_EQ(ran.errors.find("a run is at work"), std::string::npos);
  }
}

}  // namespace
}  // namespace veltar::testing
