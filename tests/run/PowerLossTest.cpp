// A power loss at any moment of a run: a whole run on the simulated DOS
// with every write and commit recorded, and for every crash point (before
// each write, and before each commit, inside the writes it covers) the file
// states the disk could hold afterwards. Per file, what was committed
// stays; each 4096-byte page written since the file's last commit is kept
// or lost on its own. Every state is checked with the independent reader,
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
#include <random>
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

constexpr std::uint32_t kPage = kDiskPage;

const std::vector<std::string> kWatched = {"MAIL.HDR", "MAIL.MSG", "MAIL.MBR",
                                           "USER.SL2", "VELTAR.JNL"};

std::string BaseName(const std::string& path) {
  const std::size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

void Apply(ByteVector& image, const FileEvent& write) {
  if (write.truncate) {
    if (image.size() > write.position) image.resize(write.position);
    return;
  }
  const std::size_t end = write.position + write.bytes.size();
  if (image.size() < end) image.resize(end, 0);
  std::copy(write.bytes.begin(), write.bytes.end(),
            image.begin() + static_cast<std::ptrdiff_t>(write.position));
}

// One file at one crash point: what the disk holds for sure, what the
// program had written, and the pages in between.
struct FileAtCrash {
  ByteVector durable;
  ByteVector written;
  std::vector<std::uint32_t> pending;  // page numbers, ascending
};

// The file as the disk holds it when the pages in `kept` made it and the
// other pending pages did not. The size follows the last page kept; a lost
// page inside it that the file did not have before reads as zeros.
ByteVector Rebuild(const FileAtCrash& file,
                   const std::set<std::uint32_t>& kept) {
  std::size_t size = file.durable.size();
  for (std::uint32_t page : kept)
    size = std::max(size, std::min<std::size_t>(file.written.size(),
                                                std::size_t{page + 1} * kPage));
  ByteVector image = file.durable;
  image.resize(size, 0);
  for (std::uint32_t page : kept) {
    const std::size_t from = std::size_t{page} * kPage;
    const std::size_t to = std::min(size, from + kPage);
    for (std::size_t i = from; i < to; ++i) image[i] = file.written[i];
  }
  return image;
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

  // The run's writes and commits on the watched files, in order; a crash
  // point c lies just before the c-th of them (c = 1 .. events + 1): before
  // a write, and before a commit too, where the writes since the last
  // commit may each have reached the disk or not.
  struct Event {
    std::string file;
    const FileEvent* event;
  };
  std::vector<Event> events;
  int writes = 0, commits = 0;
  for (const FileEvent& e : dos.events) {
    const std::string name = BaseName(e.path);
    if (std::find(kWatched.begin(), kWatched.end(), name) == kWatched.end())
      continue;
    events.push_back({name, &e});
    (e.commit ? commits : writes)++;
  }
  std::map<std::string, ByteVector> finished = initial;
  for (const Event& e : events)
    if (!e.event->commit) Apply(finished[e.file], *e.event);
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

  std::mt19937 random(20261222);
  std::set<std::size_t> seen;
  int states = 0, checked = 0;
  int brokenStates = 0;
  std::set<int> brokenPoints;
  std::map<std::string, FileAtCrash> files;
  for (const std::string& name : kWatched)
    files[name] = {initial[name], initial[name], {}};
  const int points = static_cast<int>(events.size()) + 1;
  for (int point = 1; point <= points; ++point) {
    // Every file as it is just before the point's event: the event before
    // it is applied now.
    if (point > 1) {
      const Event& e = events[static_cast<std::size_t>(point - 2)];
      FileAtCrash& file = files[e.file];
      if (e.event->commit) {
        file.durable = file.written;
        file.pending.clear();
      } else if (e.event->truncate) {
        // Cut on the disk by the next commit.
        Apply(file.written, *e.event);
      } else {
        Apply(file.written, *e.event);
        const std::uint32_t first = e.event->position / kPage;
        const std::uint32_t last = static_cast<std::uint32_t>(
            (e.event->position + e.event->bytes.size() - 1) / kPage);
        for (std::uint32_t page = first; page <= last; ++page)
          if (std::find(file.pending.begin(), file.pending.end(), page) ==
              file.pending.end())
            file.pending.push_back(page);
      }
    }
    for (auto& [name, file] : files)
      std::sort(file.pending.begin(), file.pending.end());

    // Per file independently, each pending page kept or lost.
    std::vector<std::pair<std::string, std::uint32_t>> pages;
    for (const auto& [name, file] : files)
      for (std::uint32_t page : file.pending) pages.emplace_back(name, page);
    const std::vector<std::vector<bool>> subsets =
        PageSubsets(pages.size(), random);

    for (const std::vector<bool>& subset : subsets) {
      ++states;
      std::map<std::string, std::set<std::uint32_t>> kept;
      for (std::size_t p = 0; p < pages.size(); ++p)
        if (subset[p]) kept[pages[p].first].insert(pages[p].second);
      std::map<std::string, ByteVector> state;
      std::string all;
      for (const auto& [name, file] : files) {
        state[name] = Rebuild(file, kept[name]);
        all.append(state[name].begin(), state[name].end());
        all += '|';
      }
      if (!seen.insert(std::hash<std::string>{}(all)).second) continue;
      ++checked;
      const MessageBaseReader area(state["MAIL.HDR"], state["MAIL.MSG"],
                                   state["MAIL.MBR"]);
      std::vector<std::string> problems =
          CheckAreaPromise(before, area, inFlight);
      for (const std::string& p : UserProblems(
               initial["USER.SL2"], finished["USER.SL2"], state["USER.SL2"], f))
        problems.push_back(p);
      for (const std::string& to : recipients) {
        if (!problems.empty()) break;
        problems = AfterOneMorePost(state, to, before, inFlight);
      }
      if (problems.empty()) {
        problems = AfterTheNightRunAgain(initial, paths, state, before, after,
                                         finished["USER.SL2"]);
      }
      if (problems.empty()) continue;
      brokenPoints.insert(point);
      if (++brokenStates > 20) continue;
      std::string lostPages;
      for (std::size_t p = 0; p < pages.size(); ++p)
        if (!subset[p])
          lostPages +=
              " " + pages[p].first + ":" + std::to_string(pages[p].second);
      broken.push_back(
          "before event " + std::to_string(point) + ", pages lost:" +
          (lostPages.empty() ? " none" : lostPages) + ": " + problems.front() +
          " (" + std::to_string(problems.size()) + " problems)");
    }
  }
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
