// The commits a night makes, counted on the simulated DOS, so that their
// number cannot grow again unnoticed: one committed journal line before each
// post and the post's own ordered commits (eight for a member, six for a
// recipient who is none: Posting.cpp's write order), the line recorded after
// a notice riding on the next one; one committed line before each expiry and
// USER.SL2 committed after it; the night's first line and its end line. And
// the journal open once for the whole night, its end found once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "run/Driver.h"
#include "simdos/RecordingDos.h"
#include "support/BbsFixture.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

constexpr int kPostCommitsMember = 7;
constexpr int kPostCommitsNonMember = 6;

// The recording DOS with the journal's opens and size queries counted.
class CountingDos : public RecordingDos {
 public:
  dos::DosError Open(std::string_view path, dos::OpenMode mode,
                     dos::Handle* handle) override {
    const dos::DosError code = RecordingDos::Open(path, mode, handle);
    if (IsJournal(path)) {
      ++journalOpens;
      if (code == dos::kOk) journal_.insert(*handle);
    }
    return code;
  }
  dos::DosError CreateNew(std::string_view path, dos::Handle* handle) override {
    const dos::DosError code = RecordingDos::CreateNew(path, handle);
    if (IsJournal(path)) {
      ++journalOpens;
      if (code == dos::kOk) journal_.insert(*handle);
    }
    return code;
  }
  dos::DosError FileSize(dos::Handle handle, std::uint32_t* size) override {
    if (journal_.contains(handle)) ++journalSizes;
    return RecordingDos::FileSize(handle, size);
  }
  dos::DosError Close(dos::Handle handle) override {
    journal_.erase(handle);
    return RecordingDos::Close(handle);
  }
  int journalOpens = 0;
  int journalSizes = 0;

 private:
  static bool IsJournal(std::string_view path) {
    return path.ends_with("VELTAR.JNL");
  }
  std::set<dos::Handle> journal_;
};

struct Night {
  std::map<std::string, int> commits;  // by file name
  int total = 0;
  int journalOpens = 0;
  int journalSizes = 0;
};

// A night warning `members` members of MAIL and `others` users who are
// none, and expiring one account, after a night that did nothing, on a BBS
// whose area has room enough that neither file grows.
Night RunNight(int members, int others) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", "7", "1"};
  f.areas.front().members = {"SYSOP NAME"};
  for (int i = 0; i < members + others; ++i) {
    const std::string name =
        (i < members ? "MEMBER " : "OTHER ") + std::to_string(i);
    f.users.push_back({name, {126, 12, 29}});  // 7 days on the 22nd
    if (i < members) f.areas.front().members.push_back(name);
  }
  f.users.push_back({"DUE TODAY", {126, 12, 22}});
  f.areas.front().spareHdrRecords = 40;
  f.areas.front().spareMsgRecords = 40;
  f.Write();

  CountingDos dos;
  dos.SetDateTime({2026, 12, 21}, {8, 0, 0, 0});
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const ByteVector bytes = ReadBytes(entry.path().string());
    dos.PutFile(entry.path().string(), bytes);
    dos.PutFile(entry.path().filename().string(), bytes);
  }
  EXPECT_EQ(run::RunExpiry(dos, {1}), 0) << dos.console() << dos.diagnostics();
  dos.SetDateTime({2026, 12, 22}, {8, 0, 0, 0});
  dos.events.clear();
  dos.journalOpens = dos.journalSizes = 0;
  const int before = dos.commitCalls();
  EXPECT_EQ(run::RunExpiry(dos, {2}), 0) << dos.console() << dos.diagnostics();
  Night night;
  for (const FileEvent& event : dos.events) {
    if (!event.commit) continue;
    const std::size_t cut = event.path.find_last_of('\\');
    ++night.commits[event.path.substr(cut == std::string::npos ? 0 : cut + 1)];
  }
  night.total = dos.commitCalls() - before;
  night.journalOpens = dos.journalOpens;
  night.journalSizes = dos.journalSizes;
  return night;
}

TEST(JournalSyncTest, EachNoticeCommitsItsJournalLineAndItsPostAlone) {
  Night night = RunNight(3, 2);
  // The night's first line, a line before each of the six posts (five
  // notices and the report) and before the expiry, and the end line.
  EXPECT_EQ(night.commits["VELTAR.JNL"], 1 + 6 + 1 + 1);
  EXPECT_EQ(night.commits["USER.SL2"], 1);
  // The report goes to the sysop, a member.
  EXPECT_EQ(night.commits["MAIL.HDR"] + night.commits["MAIL.MSG"] +
                night.commits["MAIL.MBR"],
            4 * kPostCommitsMember + 2 * kPostCommitsNonMember);
  // And VELTAR.RPT, on the disk before it is mailed.
  EXPECT_EQ(night.commits["VELTAR.RPT.NEW"], 1);
  EXPECT_EQ(night.total,
            9 + 1 + 1 + 4 * kPostCommitsMember + 2 * kPostCommitsNonMember);
  // The journal read once from its end and opened once to append.
  EXPECT_EQ(night.journalOpens, 2);
  EXPECT_EQ(night.journalSizes, 2);

  // Each notice more: its journal line and its post, nothing else.
  const Night more = RunNight(5, 3);
  EXPECT_EQ(more.total - night.total,
            2 * (1 + kPostCommitsMember) + 1 * (1 + kPostCommitsNonMember));
  EXPECT_EQ(more.journalOpens, 2);
  EXPECT_EQ(more.journalSizes, 2);
}

}  // namespace
}  // namespace veltar::testing
