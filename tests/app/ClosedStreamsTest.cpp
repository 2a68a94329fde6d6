// Both programs started with standard input, output or error closed, as cron
// or a careless wrapper may start them: a file they open must not take the
// free number and receive their console text. Each run leaves the host files
// byte for byte as the same run with all three open leaves them, and exits
// as that run does. The clock is frozen, so that two runs write the same
// times and message identifiers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/AreaDamages.h"
#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/TempDir.h"

extern char** environ;

namespace veltar::testing {
namespace {

// 2026-12-22 08:00:00 UTC.
constexpr char kFrozenClock[] = "1797926400";

// Runs `binary` in `folder` with the descriptors in `closed` closed and the
// other standard ones on /dev/null; its exit code, -1 when it did not exit.
// The clock is frozen by a library of the tests' own: faketime keeps
// descriptors of its own open, which would take the free numbers.
int RunWithClosed(const std::string& binary, const std::string& folder,
                  const std::set<int>& closed,
                  const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.starts_with("SLBBS=") || text.starts_with("LD_PRELOAD=") ||
        text.starts_with("TZ=") || text.starts_with("ASAN_OPTIONS=")) {
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back(std::string("LD_PRELOAD=") +
                        VELTAR_FROZEN_CLOCK_LIBRARY);
  environment.push_back(std::string("VELTAR_FROZEN_CLOCK=") + kFrozenClock);
  environment.push_back("TZ=UTC");
  // The preloaded clock comes ahead of the sanitizer runtime.
  environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  std::vector<std::string> args = {binary};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(126);
    for (int fd = 0; fd <= 2; ++fd) {
      if (closed.contains(fd)) {
        close(fd);
      } else {
        dup2(null, fd);
      }
    }
    // Nothing of the test's own is handed on: the numbers above 2 are free,
    // as in a process cron starts.
    const long most = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (most > 0 ? most : 1024); ++fd) close(fd);
    if (chdir(folder.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two users warned and one expired on 22 December, and an earlier report,
// without a journal: the run warns about the journal while it holds its
// files open.
void Describe(BbsFixture& f) {
  f.users = {{"ANN", {126, 12, 23}},
             {"BOB", {126, 12, 29}},
             {"CAROL", {126, 12, 22}},
             {"DAVE", {127, 3, 1}}};
  f.areas.front().members = {"ANN", "BOB", "SYSOP NAME"};
}

// The files a run changes, by name.
std::map<std::string, ByteVector> HostFiles(const BbsFixture& f) {
  std::map<std::string, ByteVector> files;
  for (const char* name : {"USER.SL2", "NODES.SL2"}) {
    files[name] = ReadBytes(f.DataFile(name));
  }
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    files[std::string("MAIL") + extension] =
        ReadBytes(f.AreaBase(f.areas.front()) + extension);
  }
  files["VELTAR.RPT"] = ReadBytes(f.File("VELTAR.RPT"));
  return files;
}

struct Runs {
  std::vector<int> codes;
  std::map<std::string, ByteVector> files;
};

// The night of 22 December, then the same night again (done already, which
// the second run says while it holds USER.SL2 open), in a fresh folder.
Runs TwoNights(const std::set<int>& closed) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.Write();
  WriteBytes(f.File("VELTAR.RPT"), ByteVector{'o', 'l', 'd', '\r', '\n'});
  Runs runs;
  for (int night = 0; night < 2; ++night) {
    runs.codes.push_back(RunWithClosed(VELTAR_BINARY, f.folder(), closed));
  }
  runs.files = HostFiles(f);
  return runs;
}

const std::vector<std::set<int>> kClosedSets = {{0},    {1},    {2},
                                                {1, 2}, {0, 2}, {0, 1, 2}};

TEST(ClosedStreamsTest, RunWritesOnlyWhatItWould) {
  const Runs normal = TwoNights({});
  ASSERT_EQ(normal.codes, (std::vector<int>{0, 0}));
  // The night did something: two notices and the report, one expiry.
  const MessageBaseReader mail(normal.files.at("MAIL.HDR"),
                               normal.files.at("MAIL.MSG"),
                               normal.files.at("MAIL.MBR"));
  ASSERT_EQ(mail.headers.size(), 3u);
  for (const std::set<int>& closed : kClosedSets) {
    std::string named;
    for (int fd : closed) named += " " + std::to_string(fd);
    SCOPED_TRACE("closed:" + named);
    const Runs runs = TwoNights(closed);
    EXPECT_EQ(runs.codes, normal.codes);
    for (const auto& [name, bytes] : normal.files) {
      EXPECT_EQ(runs.files.at(name), bytes) << name << " differs";
    }
  }
}

// A repair of a damaged MAIL area, with the backup it writes first.
TEST(ClosedStreamsTest, RepairWritesOnlyWhatItWould) {
  auto repair = [](const std::set<int>& closed, int* code) {
    TempDir dir;
    BbsFixture f(dir.path().string());
    Describe(f);
    FixtureMessage note;
    note.to = "ANN";
    f.areas.front().messages = {note, note};
    f.Write();
    // The area's message count is wrong.
    NamedDamage("a message count that is wrong")
        .apply(f.AreaBase(f.areas.front()));
    *code = RunWithClosed(VELTAR_BBS_BINARY, f.folder(), closed,
                          {"repair", "MAIL"});
    return HostFiles(f);
  };
  int normalCode = -1;
  const std::map<std::string, ByteVector> normal = repair({}, &normalCode);
  ASSERT_EQ(normalCode, 0);
  for (const std::set<int>& closed : kClosedSets) {
    std::string named;
    for (int fd : closed) named += " " + std::to_string(fd);
    SCOPED_TRACE("closed:" + named);
    int code = -1;
    const std::map<std::string, ByteVector> files = repair(closed, &code);
    EXPECT_EQ(code, normalCode);
    for (const auto& [name, bytes] : normal) {
      EXPECT_EQ(files.at(name), bytes) << name << " differs";
    }
  }
}

}  // namespace
}  // namespace veltar::testing
