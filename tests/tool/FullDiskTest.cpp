// A disk that fills up during a night, at each of its writes in turn: from
// there on a write stores only what fits in the 512-byte blocks its file
// has (what a full disk does: ENOSPC, a short write), and the night stops. The
// next run, with room again, finishes the night: every notice is in MAIL once,
// the expiries are as a whole night leaves them, and `veltar-bbs check
// --strict` finds nothing, not even leaked space.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run/Driver.h"
#include "simdos/SimDos.h"
#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/StopFixtures.h"
#include "support/TempDir.h"
#include "tool/BbsTool.h"

namespace veltar::testing {
namespace {

constexpr std::uint32_t kBlock = 512;

// Fills up just before its `fullAt`-th write (0: never).
class FillingDos : public dos::SimDos {
 public:
  long fullAt = 0;
  bool full = false;
  long writes = 0;

  dos::DosError Write(dos::Handle handle, std::uint32_t position,
                      const void* buffer, std::uint32_t count,
                      std::uint32_t* transferred) override {
    if (++writes == fullAt) full = true;
    if (!full)
      return SimDos::Write(handle, position, buffer, count, transferred);
    std::uint32_t size = 0;
    if (FileSize(handle, &size) != dos::kOk) size = 0;
    const std::uint64_t room =
        (std::uint64_t{size} + kBlock - 1) / kBlock * kBlock;
    const std::uint32_t fits =
        position >= room ? 0
                         : static_cast<std::uint32_t>(
                               std::min<std::uint64_t>(count, room - position));
    const dos::DosError code =
        SimDos::Write(handle, position, buffer, fits, transferred);
    shortWrite_ = code == dos::kOk && *transferred < count;
    return code;
  }
  std::string SystemReason() override {
    return shortWrite_ ? "No space left on device" : SimDos::SystemReason();
  }

 private:
  bool shortWrite_ = false;
};

// The BBS folder on the simulated DOS: each file under its full name and,
// since runs start in the folder, under its bare name.
void Load(dos::SimDos& dos, const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const ByteVector bytes = ReadBytes(entry.path().string());
    dos.PutFile(entry.path().string(), bytes);
    dos.PutFile(entry.path().filename().string(), bytes);
  }
}

MessageBaseReader Mail(const dos::SimDos& dos, const std::string& base) {
  return MessageBaseReader(dos.FileBytes(base + ".HDR"),
                           dos.FileBytes(base + ".MSG"),
                           dos.FileBytes(base + ".MBR"));
}

TEST(FullDiskTest, TheNextRunWithRoomFinishesTheNight) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  EarlierMail(f);
  f.Write();
  const std::string base = f.AreaBase(f.areas.front());
  const std::string users = f.File("USER.SL2");

  // The whole night, for its writes and what it leaves.
  FillingDos whole;
  whole.SetDateTime({2026, 12, 22}, {8, 0, 0, 0});
  Load(whole, f.folder());
  ASSERT_EQ(run::RunExpiry(whole, {1}), 0) << whole.diagnostics();
  const long writes = whole.writes;
  const std::vector<std::string> expected =
      AddressedSubjects(Mail(whole, base));
  const ByteVector usersWhole = whole.FileBytes(users);
  ASSERT_GT(writes, 30);

  int stopped = 0;
  for (long at = 1; at <= writes; ++at) {
    SCOPED_TRACE("the disk full from write " + std::to_string(at));
    FillingDos dos;
    dos.SetDateTime({2026, 12, 22}, {8, 0, 0, 0});
    Load(dos, f.folder());
    dos.fullAt = at;
    if (run::RunExpiry(dos, {1}) != 0) ++stopped;

    dos.full = false;
    dos.fullAt = 0;
    dos.ClearConsole();
    dos.SetDateTime({2026, 12, 22}, {9, 0, 0, 0});
    const int code = run::RunExpiry(dos, {2});
    EXPECT_EQ(code, 0) << dos.diagnostics();
    EXPECT_EQ(AddressedSubjects(Mail(dos, base)), expected);
    EXPECT_TRUE(dos.FileBytes(users) == usersWhole) << "USER.SL2";

    dos.ClearConsole();
    std::ostringstream errors;
    EXPECT_EQ(tool::RunBbsTool(dos, {"check", "--strict"}, errors), 0)
        << dos.console() << errors.str();
    if (HasFailure()) break;  // the first state that breaks says enough
  }
  // Most of the night's writes extend a file; each of those stopped it.
  EXPECT_GT(stopped, 5);
}

}  // namespace
}  // namespace veltar::testing
