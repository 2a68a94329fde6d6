// A power loss at any moment of a run: a whole run on the simulated DOS
// with every write and commit recorded, and every state the disk could hold
// after a power loss at any point of it (support/PowerLoss.h says which).
// Every state is checked with the independent reader,
// and again after one further post to each of the run's recipients: a
// state that looks sound can still break the next post that builds on it.
// And from every state the same night is run again, as the journal resumes
// it: the post cut short is mended, so the area is clean by the independent
// reader with nothing in flight, each recipient holds the night's messages
// exactly once, the report is whole and USER.SL2 is as the run that was
// never cut leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/Halt.h"
#include "msgbase/AreaImages.h"
#include "msgbase/Posting.h"
#include "run/Driver.h"
#include "simdos/RecordingDos.h"
#include "support/AreaPromise.h"
#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/PowerLoss.h"
#include "support/StopFixtures.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

const std::vector<std::string> kWatched = {"MAIL.HDR", "MAIL.MSG", "MAIL.MBR",
                                           "USER.SL2", "VELTAR.JNL"};

std::string BaseName(const std::string& path) {
  const std::size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The promise on the area after one more post to `to` into `state`, as the
// next night's run would make it.
std::vector<std::string> AfterOneMorePost(
    const std::map<std::string, ByteVector>& state, const std::string& to,
    const MessageBaseReader& before, const PromiseLimits& limits) {
  SimArea<> area;
  area.dos.SetDateTime({2026, 12, 23}, {8, 0, 0, 0});
  area.Put(state.at("MAIL.HDR"), state.at("MAIL.MSG"), &state.at("MAIL.MBR"));
  if (!area.Open()) return {"the area does not open for the next post"};
  msgbase::MessageLines lines;
  msgbase::ClearMessageLines(lines);
  msgbase::AddMessageLine(lines, "One more.");
  msgbase::MessageHeader header;
  header.setFromName("SYSOP NAME");
  header.setToName(to);
  header.setSubject("The next night");
  header.setPostedDate({126, 12, 23});
  header.setPostedTime({8, 0});
  try {
    if (msgbase::PostMessage(area.base, lines, header) == 0) {
      return {"the next post to " + to + " did not go in"};
    }
  } catch (const dos::Stop& stop) {
    if (stop.runError) throw;  // as before: not this check's to explain
    return {"the next post to " + to + " stopped with exit code " +
            std::to_string(stop.exitCode) + ": " + area.dos.console()};
  }
  area.base.CloseMessageBase();
  const MessageBaseReader more(area.dos.FileBytes(kHdrPath),
                               area.dos.FileBytes(kMsgPath),
                               area.dos.FileBytes(kMbrPath));
  std::vector<std::string> problems = CheckAreaPromise(before, more, limits);
  for (std::string& problem : problems) {
    problem = "after the next post to " + to + ": " + problem;
  }
  return problems;
}

// The same night run again from a crash state over the folder as it was
// before the night (`initial`, each file under its bare and its full name
// in `paths`): what differs from the run that was never cut.
std::vector<std::string> AfterTheNightRunAgain(
    const std::map<std::string, ByteVector>& initial,
    const std::map<std::string, std::string>& paths,
    const std::map<std::string, ByteVector>& state,
    const MessageBaseReader& before, const MessageBaseReader& finished,
    const ByteVector& usersFinished) {
  dos::SimDos dos;
  dos.SetDateTime({2026, 12, 22}, {9, 0, 0, 0});
  for (const auto& [name, bytes] : initial) {
    dos.PutFile(name, bytes);
    if (paths.contains(name)) dos.PutFile(paths.at(name), bytes);
  }
  for (const auto& [name, bytes] : state) {
    if (name == "VELTAR.JNL" && bytes.empty()) continue;
    const std::string path = paths.contains(name) ? paths.at(name) : name;
    dos.PutFile(path, bytes);
    dos.PutFile(name, bytes);
  }
  const int code = run::RunExpiry(dos, {2});
  if (code != 0)
    return {"the night run again ended with " + std::to_string(code) + ": " +
            dos.console() + dos.diagnostics()};
  const MessageBaseReader area(dos.FileBytes(paths.at("MAIL.HDR")),
                               dos.FileBytes(paths.at("MAIL.MSG")),
                               dos.FileBytes(paths.at("MAIL.MBR")));
  std::vector<std::string> problems;
  for (const std::string& problem : area.Check())
    problems.push_back("the night run again: " + problem);
  for (const std::string& problem : CheckAreaPromise(before, area, {0, 0}))
    problems.push_back("the night run again: " + problem);
  if (AddressedSubjects(area) != AddressedSubjects(finished))
    problems.push_back(
        "the night run again: the messages differ from the whole run's");
  if (ChainSubjects(area) != ChainSubjects(finished))
    problems.push_back(
        "the night run again: the members' mail differs from the whole "
        "run's");
  if (ReportLines(area) != ReportLines(finished))
    problems.push_back("the night run again: the report is not whole");
  if (dos.FileBytes(paths.at("USER.SL2")) != usersFinished)
    problems.push_back("the night run again: USER.SL2 is not as expected");
  return problems;
}

struct Figures {
  int points = 0, writes = 0, commits = 0, states = 0, checked = 0,
      brokenStates = 0, brokenPoints = 0;
};

// The states of one fixture's run that break the promise (the first few,
// with what broke first).
std::vector<std::string> BrokenStates(const StopFixture& fixture,
                                      Figures* figures) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  fixture.describe(f);
  f.Write();

  // The folder on the simulated DOS: each file under its full name and,
  // since the run starts in the folder, under its bare name.
  RecordingDos dos;
  dos.SetDateTime({2026, 12, 22}, {8, 0, 0, 0});
  std::map<std::string, ByteVector> initial;
  std::map<std::string, std::string> paths;  // bare name -> full name
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const ByteVector bytes = ReadBytes(entry.path().string());
    const std::string name = entry.path().filename().string();
    dos.PutFile(entry.path().string(), bytes);
    dos.PutFile(name, bytes);
    initial[name] = bytes;
    paths[name] = entry.path().string();
  }
  for (const char* extension : {".HDR", ".MSG", ".MBR"})
    paths[std::string("MAIL") + extension] =
        f.AreaBase(f.areas.front()) + extension;
  if (run::RunExpiry(dos, {1}) != 0)
    return {"the run failed: " + dos.console()};

  // The run's writes and commits on the watched files, in order, each
  // under the file's bare name.
  std::vector<FileEvent> events;
  int writes = 0, commits = 0;
  for (const FileEvent& e : dos.events) {
    const std::string name = BaseName(e.path);
    if (std::find(kWatched.begin(), kWatched.end(), name) == kWatched.end())
      continue;
    events.push_back(e);
    events.back().path = name;
    (e.commit ? commits : writes)++;
  }
  std::map<std::string, ByteVector> finished = initial;
  for (const FileEvent& e : events)
    if (!e.commit) ApplyEvent(finished[e.path], e);
  const MessageBaseReader before(initial["MAIL.HDR"], initial["MAIL.MSG"],
                                 initial["MAIL.MBR"]);
  const MessageBaseReader after(finished["MAIL.HDR"], finished["MAIL.MSG"],
                                finished["MAIL.MBR"]);
  std::vector<std::string> broken = after.Check();
  if (after.headers.size() != before.headers.size() + 5)
    broken.push_back("the run did not post five messages");
  if (after.hdr.size() <= before.hdr.size() ||
      after.msg.size() <= before.msg.size())
    broken.push_back("the run grew no file");
  if (!broken.empty()) return broken;
  std::size_t longest = 0;
  for (const ReadHeader& h : after.headers)
    longest = std::max(longest, h.blocks.size());
  const PromiseLimits inFlight{1, static_cast<int>(longest)};
  // The members the run posted to, each of whom the next night may post to.
  std::set<std::string> recipients;
  for (const ReadHeader& h : after.headers) {
    if (std::none_of(
            before.headers.begin(), before.headers.end(),
            [&](const ReadHeader& b) { return b.msgNumber == h.msgNumber; }))
      recipients.insert(h.toName);
  }

  int brokenStates = 0;
  std::set<std::size_t> brokenPoints;
  DiskFiles watched;
  for (const std::string& name : kWatched) watched[name] = initial[name];
  const PowerLossCount count =
      ForEachPowerLossState(watched, events, [&](const PowerLossState& crash) {
        const DiskFiles& state = crash.files;
        const MessageBaseReader area(state.at("MAIL.HDR"), state.at("MAIL.MSG"),
                                     state.at("MAIL.MBR"));
        std::vector<std::string> problems =
            CheckAreaPromise(before, area, inFlight);
        for (const std::string& p :
             UserProblems(initial["USER.SL2"], finished["USER.SL2"],
                          state.at("USER.SL2"), f))
          problems.push_back(p);
        for (const std::string& to : recipients) {
          if (!problems.empty()) break;
          problems = AfterOneMorePost(state, to, before, inFlight);
        }
        if (problems.empty()) {
          problems = AfterTheNightRunAgain(initial, paths, state, before, after,
                                           finished["USER.SL2"]);
        }
        if (problems.empty()) return;
        brokenPoints.insert(crash.point);
        if (++brokenStates > 20) return;
        broken.push_back(
            "before event " + std::to_string(crash.point + 1) +
            ", lost:" + (crash.lost.empty() ? " none" : crash.lost) + ": " +
            problems.front() + " (" + std::to_string(problems.size()) +
            " problems)");
      });
  const int points = static_cast<int>(events.size()) + 1;
  const int states = static_cast<int>(count.tried);
  const int checked = static_cast<int>(count.distinct);
  *figures = {points,
              writes,
              commits,
              states,
              checked,
              brokenStates,
              static_cast<int>(brokenPoints.size())};
  return broken;
}

TEST(PowerLossTest, EveryCrashPointAndPageSubset) {
  for (const StopFixture& fixture : kStopFixtures) {
    SCOPED_TRACE(fixture.what);
    Figures figures;
    EXPECT_EQ(BrokenStates(fixture, &figures), std::vector<std::string>{})
        << figures.brokenStates << " of " << figures.checked
        << " distinct states broken, at " << figures.brokenPoints << " of "
        << figures.points << " crash points (" << figures.writes << " writes, "
        << figures.commits << " commits)";
    EXPECT_GT(figures.points, 30);
  }
}

}  // namespace
}  // namespace veltar::testing
