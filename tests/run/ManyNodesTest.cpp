// Four nodes post into MAIL while a run posts its notices and report there,
// all under the area's locks, with numbers and identifiers made to clash:
// afterwards every message is there once and the area hangs together.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

constexpr int kPosters = 4;
constexpr int kPostsEach = 15;

struct Reported {
  std::int32_t record = 0, number = 0, id = 0;
};

TEST(ManyNodesTest, NodesPostBesideARun) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  f.nodeCount = kPosters + 1;
  FixtureArea& mail = f.areas.front();
  mail.members = {"BOB", "ANN", "SYSOP NAME", "CAROL"};
  // Numbers with gaps below a highestNumber set back to 1: the posts of
  // every node meet taken numbers on the way up. Such an area is damaged,
  // and the run posts into it only as --despite-damage asks.
  for (std::int32_t number : {1, 3, 5, 7, 9}) {
    FixtureMessage m;
    m.number = number;
    m.to = number % 4 == 1 ? "ANN" : "BOB";
    mail.messages.push_back(m);
  }
  f.users = {{"ANN", {126, 12, 29}},
             {"BOB", {126, 12, 23}},
             {"CAROL", {126, 12, 23}},
             {"DAVE", {126, 12, 22}},
             {"FRED", {126, 12, 29}}};
  f.Write();
  const std::string area = f.AreaBase(mail);
  {
    ByteVector hdr = ReadBytes(area + ".HDR");
    StoreU32(hdr, 12 + 87, 1);
    WriteBytes(area + ".HDR", hdr);
  }

  // The nodes and the run all seed their identifiers alike and post in the
  // same minute, so they draw the same identifiers.
  std::vector<ProgramResult> posters(kPosters);
  ProgramResult run;
  std::vector<std::thread> threads;
  for (int i = 0; i < kPosters; ++i) {
    threads.emplace_back([&, i] {
      posters[static_cast<std::size_t>(i)] = RunProgram(ProgramRun{
          VELTAR_POSTER_BINARY,
          dir.path().string(),
          "",
          {},
          120,
          {std::to_string(kPostsEach), "NODE" + std::to_string(i + 2)}});
    });
  }
  threads.emplace_back([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    run = RunProgram(
        ProgramRun{VELTAR_CRASH_BINARY,
                   dir.path().string(),
                   "",
                   {},
                   120,
                   {"0", "2026-12-22 08:00:00", "--despite-damage"}});
  });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  std::map<std::string, Reported> reported;
  for (int i = 0; i < kPosters; ++i) {
    const ProgramResult& poster = posters[static_cast<std::size_t>(i)];
    EXPECT_EQ(poster.exitCode, 0) << poster.errors;
    std::istringstream lines(poster.errors);
    std::string word, tag, n;
    Reported r;
    while (lines >> word >> r.record >> r.number >> r.id >> tag >> n) {
      EXPECT_EQ(word, "posted");
      EXPECT_TRUE(reported.emplace(tag + " " + n, r).second) << tag << n;
    }
  }
  EXPECT_EQ(reported.size(), std::size_t{kPosters * kPostsEach});

  const MessageBaseReader reader(area);
  EXPECT_EQ(reader.Check(), std::vector<std::string>{});
  std::map<std::string, int> subjects;
  std::set<std::int32_t> ids;
  for (const ReadHeader& h : reader.headers) {
    ++subjects[h.toName + " / " + h.subject];
    ids.insert(h.msgId);
    auto mine = reported.find(h.subject);
    if (mine == reported.end()) continue;
    EXPECT_EQ(h.record, mine->second.record) << h.subject;
    EXPECT_EQ(h.msgNumber, mine->second.number) << h.subject;
    EXPECT_EQ(h.msgId, mine->second.id) << h.subject;
  }
  EXPECT_EQ(ids.size(), reader.headers.size());
  for (const auto& [subject, r] : reported) {
    const char* to[] = {"ANN", "BOB", "SYSOP NAME", ""};
    const int n = std::stoi(subject.substr(subject.find(' ') + 1));
    EXPECT_EQ(subjects[std::string(to[(n - 1) % 4]) + " / " + subject], 1)
        << subject;
  }
  for (const char* notice : {"ANN / Your account expires on 12-29-26",
                             "BOB / Your account expires on 12-23-26",
                             "CAROL / Your account expires on 12-23-26",
                             "FRED / Your account expires on 12-29-26",
                             "SYSOP NAME / Your expired user report "})
    EXPECT_EQ(subjects[notice], 1) << notice;
  EXPECT_EQ(reader.headers.size(),
            mail.messages.size() + kPosters * kPostsEach + 5);
}

}  // namespace
}  // namespace veltar::testing
