// A power loss at any moment of a run: a whole run on the simulated DOS
// with every write and commit recorded, and for every crash point the file
// states the disk could hold afterwards. Per file, what was committed
// stays; each 4096-byte page written since the file's last commit is kept
// or lost on its own. Every state is checked with the independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run/Driver.h"
#include "support/AreaPromise.h"
#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/RecordingDos.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

constexpr std::uint32_t kPage = 4096;
// Mixed page subsets drawn per crash point, besides the extremes and the
// single-page ones.
constexpr int kRandomSubsets = 6;

const std::vector<std::string> kWatched = {"MAIL.HDR", "MAIL.MSG", "MAIL.MBR",
                                           "USER.SL2"};
const std::vector<std::string> kExpiring = {"DAVE", "EVE"};

void Describe(BbsFixture& f) {
  FixtureArea& mail = f.areas.front();
  mail.members = {"BOB", "ANN", "SYSOP NAME", "CAROL"};
  FixtureMessage toAnn;
  toAnn.to = "ANN";
  FixtureMessage toBob;
  toBob.to = "BOB";
  toBob.lines = {std::string(300, 'b')};  // two blocks
  FixtureMessage toStranger;
  toStranger.to = "STRANGER";
  mail.messages = {toAnn, toBob, toStranger};
  mail.spareHdrRecords = 2;
  mail.spareMsgRecords = 2;
  f.users = {{"ANN", {126, 12, 29}},   {"BOB", {126, 12, 23}},
             {"CAROL", {126, 12, 23}}, {"DAVE", {126, 12, 22}},
             {"EVE", {126, 12, 22}},   {"FRED", {126, 12, 29}}};
}

std::string BaseName(const std::string& path) {
  const std::size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

void Apply(ByteVector& image, const FileEvent& write) {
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

ByteVector UserRecordOf(const ByteVector& file, std::int32_t record) {
  const std::size_t at =
      BbsFixture::kUserDataStart +
      static_cast<std::size_t>(record - 1) * BbsFixture::kUserRecordSize;
  if (file.size() < at + BbsFixture::kUserRecordSize) return {};
  return ByteVector(file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(
                                       at + BbsFixture::kUserRecordSize));
}

TEST(PowerLossTest, EveryCrashPointAndPageSubset) {
  GTEST_SKIP() << "waiting for posting's commits before each write that "
                  "makes a record reachable";
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.Write();

  // The folder on the simulated DOS: each file under its full name and,
  // since the run starts in the folder, under its bare name.
  RecordingDos dos;
  dos.SetDateTime({2026, 12, 22}, {8, 0, 0, 0});
  std::map<std::string, ByteVector> initial;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const ByteVector bytes = ReadBytes(entry.path().string());
    const std::string name = entry.path().filename().string();
    dos.PutFile(entry.path().string(), bytes);
    dos.PutFile(name, bytes);
    initial[name] = bytes;
  }
  ASSERT_EQ(run::RunExpiry(dos, {1}), 0) << dos.console();

  // The run's writes and commits on the watched files, in order; a crash
  // point c lies just before the c-th write (c = 1 .. writes + 1).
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
  ASSERT_EQ(after.Check(), std::vector<std::string>{});
  ASSERT_EQ(after.headers.size(), before.headers.size() + 5);
  EXPECT_GT(after.hdr.size(), before.hdr.size());  // both files grew
  EXPECT_GT(after.msg.size(), before.msg.size());
  std::size_t longest = 0;
  for (const ReadHeader& h : after.headers)
    longest = std::max(longest, h.blocks.size());
  const PromiseLimits inFlight{1, static_cast<int>(longest)};

  auto userProblems = [&](const ByteVector& users) {
    std::vector<std::string> problems;
    if (users.size() != initial["USER.SL2"].size())
      return std::vector<std::string>{"USER.SL2 changed its size"};
    for (const FixtureUser& user : f.users) {
      const std::int32_t r = f.UserRecord(user.name);
      const ByteVector now = UserRecordOf(users, r);
      const bool expiring = std::find(kExpiring.begin(), kExpiring.end(),
                                      user.name) != kExpiring.end();
      if (now != UserRecordOf(initial["USER.SL2"], r) &&
          !(expiring && now == UserRecordOf(finished["USER.SL2"], r)))
        problems.push_back("user " + user.name + " damaged");
    }
    return problems;
  };

  std::mt19937 random(20261222);
  std::set<std::size_t> seen;
  int states = 0, checked = 0;
  std::vector<std::string> broken;
  int brokenStates = 0;
  std::set<int> brokenPoints;
  std::map<std::string, FileAtCrash> files;
  for (const std::string& name : kWatched)
    files[name] = {initial[name], initial[name], {}};
  std::size_t next = 0;
  int applied = 0;
  for (int point = 1; point <= writes + 1; ++point) {
    // Bring every file up to just before the point's write.
    for (; next < events.size(); ++next) {
      const Event& e = events[next];
      FileAtCrash& file = files[e.file];
      if (e.event->commit) {
        file.durable = file.written;
        file.pending.clear();
        continue;
      }
      if (applied == point - 1) break;
      ++applied;
      Apply(file.written, *e.event);
      const std::uint32_t first = e.event->position / kPage;
      const std::uint32_t last = static_cast<std::uint32_t>(
          (e.event->position + e.event->bytes.size() - 1) / kPage);
      for (std::uint32_t page = first; page <= last; ++page)
        if (std::find(file.pending.begin(), file.pending.end(), page) ==
            file.pending.end())
          file.pending.push_back(page);
    }
    for (auto& [name, file] : files)
      std::sort(file.pending.begin(), file.pending.end());

    // The subsets tried: all kept, all lost, each pending page alone lost
    // and alone kept, and some drawn at random; per file independently.
    std::vector<std::pair<std::string, std::uint32_t>> pages;
    for (const auto& [name, file] : files)
      for (std::uint32_t page : file.pending) pages.emplace_back(name, page);
    std::vector<std::vector<bool>> subsets = {
        std::vector<bool>(pages.size(), true),
        std::vector<bool>(pages.size(), false)};
    for (std::size_t i = 0; i < pages.size(); ++i) {
      std::vector<bool> lost(pages.size(), true), kept(pages.size(), false);
      lost[i] = false;
      kept[i] = true;
      subsets.push_back(lost);
      subsets.push_back(kept);
    }
    for (int i = 0; i < kRandomSubsets; ++i) {
      std::vector<bool> subset(pages.size());
      for (std::size_t p = 0; p < pages.size(); ++p)
        subset[p] = (random() & 1) != 0;
      subsets.push_back(subset);
    }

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
      for (const std::string& p : userProblems(state["USER.SL2"]))
        problems.push_back(p);
      if (problems.empty()) continue;
      brokenPoints.insert(point);
      if (++brokenStates > 20) continue;
      std::string lostPages;
      for (std::size_t p = 0; p < pages.size(); ++p)
        if (!subset[p])
          lostPages +=
              " " + pages[p].first + ":" + std::to_string(pages[p].second);
      broken.push_back(
          "before write " + std::to_string(point) + ", pages lost:" +
          (lostPages.empty() ? " none" : lostPages) + ": " + problems.front() +
          " (" + std::to_string(problems.size()) + " problems)");
    }
  }
  EXPECT_EQ(brokenStates, 0)
      << "of " << checked << " distinct states at " << writes + 1
      << " crash points, " << brokenPoints.size() << " points broken";
  EXPECT_EQ(broken, std::vector<std::string>{});
  RecordProperty("writes", writes);
  RecordProperty("commits", commits);
  RecordProperty("states", states);
  RecordProperty("checked", checked);
}

}  // namespace
}  // namespace veltar::testing
