// A flush or a close that the disk refuses is a failed write: a whole night
// on the simulated DOS with the failure injected at each of its commits in
// turn, and at each close of a file it wrote. The night stops there with an
// exit code that is not 0, naming the file and the system's reason; the
// next run, on a sound disk, finishes the night: the area is clean by the
// independent reader with nothing in flight, every notice is there exactly
// once, the report is whole and USER.SL2 is as a night never cut leaves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run/Driver.h"
#include "simdos/SimDos.h"
#include "support/AreaPromise.h"
#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/StopFixtures.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

constexpr char kReason[] = "I/O error";

// The simulated DOS that fails the close of the n-th handle written through
// (0: none) with a write fault, and counts such closes.
class ClosingDos : public dos::SimDos {
 public:
  dos::DosError Write(dos::Handle handle, std::uint32_t position,
                      const void* buffer, std::uint32_t count,
                      std::uint32_t* transferred) override {
    written_.insert(handle);
    return SimDos::Write(handle, position, buffer, count, transferred);
  }
  dos::DosError Close(dos::Handle handle) override {
    if (written_.erase(handle) > 0 && ++writtenCloses_ == failAt_) {
      FailCloses("", dos::kWriteFault, 1, kReason);
    }
    return SimDos::Close(handle);
  }
  void FailCloseOfWritten(int n) { failAt_ = n; }
  int writtenCloses() const { return writtenCloses_; }

 private:
  std::set<dos::Handle> written_;
  int writtenCloses_ = 0;
  int failAt_ = 0;
};

// One fixture's BBS: its files by bare name and by full name, and what a
// whole night leaves.
struct Folder {
  std::map<std::string, ByteVector> initial;
  std::map<std::string, std::string> paths;  // bare name -> full name
  std::string area;                          // MAIL's files, no extension
  ByteVector usersFinished;
  std::vector<std::string> subjects;
  std::map<std::string, std::vector<std::string>> chains;
  std::vector<std::string> report;
};

void PutFolder(const Folder& folder, dos::SimDos& dos) {
  dos.SetDateTime({2026, 12, 22}, {8, 0, 0, 0});
  for (const auto& [name, bytes] : folder.initial) {
    dos.PutFile(name, bytes);
    dos.PutFile(folder.paths.at(name), bytes);
  }
}

MessageBaseReader MailOf(const Folder& folder, const dos::SimDos& dos) {
  return MessageBaseReader(dos.FileBytes(folder.area + ".HDR"),
                           dos.FileBytes(folder.area + ".MSG"),
                           dos.FileBytes(folder.area + ".MBR"));
}

Folder MakeFolder(const StopFixture& fixture) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  fixture.describe(f);
  f.Write();
  Folder folder;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    folder.initial[name] = ReadBytes(entry.path().string());
    folder.paths[name] = entry.path().string();
  }
  folder.area = f.AreaBase(f.areas.front());
  return folder;
}

// What differs, after a night cut by the failure and then a night on a
// sound disk, from the night never cut.
std::vector<std::string> Problems(const Folder& folder, const dos::SimDos& dos,
                                  const MessageBaseReader& before) {
  const MessageBaseReader after = MailOf(folder, dos);
  std::vector<std::string> problems = after.Check();
  for (const std::string& p : CheckAreaPromise(before, after, {0, 0}))
    problems.push_back(p);
  if (AddressedSubjects(after) != folder.subjects)
    problems.push_back("the messages differ from the whole night's");
  if (ChainSubjects(after) != folder.chains)
    problems.push_back("the members' mail differs from the whole night's");
  if (ReportLines(after) != folder.report)
    problems.push_back("the report is not whole");
  if (dos.FileBytes(folder.paths.at("USER.SL2")) != folder.usersFinished)
    problems.push_back("USER.SL2 is not as the whole night leaves it");
  return problems;
}

// A night with one failure injected by `inject`, then the night again;
// what went wrong, empty when nothing did.
std::vector<std::string> CutAndFinished(
    const Folder& folder, const MessageBaseReader& before,
    const std::function<void(ClosingDos&)>& inject) {
  ClosingDos dos;
  PutFolder(folder, dos);
  inject(dos);
  const int cut = run::RunExpiry(dos, {1});
  // As the program ends: what waited for the console's open line goes out.
  dos.EndConsole();
  std::vector<std::string> problems;
  if (cut == 0) problems.push_back("the night with the failure ended with 0");
  // The host's own line, and beside it the file and what the system said.
  const std::string said = dos.diagnostics();
  if (said.find(std::string("write fault: ") + kReason) == std::string::npos)
    problems.push_back("no reason on standard error: " + said);
  if (dos.console().find("WRITE Error 29 on file ") == std::string::npos &&
      dos.console().find("Runtime error 029") == std::string::npos &&
      said.find("VELTAR.JNL: write fault") == std::string::npos)
    problems.push_back("no error line: " + dos.console());
  dos.ClearConsole();
  const int again = run::RunExpiry(dos, {2});
  if (again != 0)
    problems.push_back("the next night ended with " + std::to_string(again) +
                       ": " + dos.console() + dos.diagnostics());
  for (const std::string& p : Problems(folder, dos, before))
    problems.push_back(p);
  return problems;
}

TEST(FailedFlushTest, EveryCommitAndEveryCloseOfAWrittenFile) {
  for (const StopFixture& fixture : kStopFixtures) {
    SCOPED_TRACE(fixture.what);
    Folder folder = MakeFolder(fixture);
    const MessageBaseReader before(folder.initial.at("MAIL.HDR"),
                                   folder.initial.at("MAIL.MSG"),
                                   folder.initial.at("MAIL.MBR"));
    // The night never cut: its commits and closes, and what it leaves.
    ClosingDos whole;
    PutFolder(folder, whole);
    ASSERT_EQ(run::RunExpiry(whole, {1}), 0) << whole.console();
    const int commits = whole.commitCalls();
    const int closes = whole.writtenCloses();
    const MessageBaseReader finished = MailOf(folder, whole);
    ASSERT_EQ(finished.headers.size(), before.headers.size() + 5);
    folder.usersFinished = whole.FileBytes(folder.paths.at("USER.SL2"));
    folder.subjects = AddressedSubjects(finished);
    folder.chains = ChainSubjects(finished);
    folder.report = ReportLines(finished);
    // Every post commits, and so does every journal line the night acts on;
    // the area's files close after each post, the journal once a night.
    EXPECT_GT(commits, 20);
    EXPECT_GT(closes, 12);

    for (int commit = 1; commit <= commits; ++commit) {
      const std::vector<std::string> problems =
          CutAndFinished(folder, before, [&](ClosingDos& dos) {
            dos.FailCommits(dos::kWriteFault, 1, kReason, commit - 1);
          });
      EXPECT_EQ(problems, std::vector<std::string>{})
          << "commit " << commit << " of " << commits;
    }
    for (int close = 1; close <= closes; ++close) {
      const std::vector<std::string> problems = CutAndFinished(
          folder, before,
          [&](ClosingDos& dos) { dos.FailCloseOfWritten(close); });
      EXPECT_EQ(problems, std::vector<std::string>{})
          << "close " << close << " of " << closes;
    }
  }
}

}  // namespace
}  // namespace veltar::testing
