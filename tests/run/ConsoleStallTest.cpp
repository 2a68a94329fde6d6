// A whole run whose standard output stops draining: its console must not keep
// other nodes out of the message area.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/BbsFixture.h"
#include "support/FakeTime.h"
#include "support/MessageBaseReader.h"
#include "support/Peer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

// The run in a folder under a faked clock, its standard output on `out`,
// standard error on `errors`.
pid_t StartVeltar(const std::string& folder, int out,
                  const std::string& errors) {
  pid_t child = fork();
  if (child != 0) return child;
  int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = open("/dev/null", O_RDONLY);
  if (err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
      dup2(in, 0) < 0 || chdir(folder.c_str()) != 0) {
    _exit(126);
  }
  unsetenv("SLBBS");
  const char* asan = getenv("ASAN_OPTIONS");
  for (const auto& [name, value] :
       FakeTimeEnvironment("@2026-12-22 08:00:00", asan ? asan : "")) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  ForgetStaleFakeClock();
  execl(VELTAR_BINARY, VELTAR_BINARY, static_cast<char*>(nullptr));
  _exit(127);
}

// Whether the program sits in a write to its standard output.
bool WritingToStdout(pid_t run) {
  std::ifstream in("/proc/" + std::to_string(run) + "/syscall");
  std::string number, fd;
  return static_cast<bool>(in >> number >> fd) && number == "1" && fd == "0x1";
}

bool WaitUntilWritingToStdout(pid_t run) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Twice in a row, so a write that only passes by does not count.
    if (WritingToStdout(run)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (WritingToStdout(run)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string ReadToEnd(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

// A stalled logger: the pipe is full before the run starts and nobody reads
// it. The run gets as far as its first console text (written while it posts
// the first notice) and then waits on the pipe; meanwhile another node must
// get both locks of MAIL. Once the pipe drains the run ends as usual.
TEST(ConsoleStallTest, StalledConsoleHoldsNoAreaLock) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  f.nodeCount = 2;
  f.areas.front().members = {"ANN", "BOB"};
  f.users = {{"ANN", {126, 12, 23}}, {"BOB", {126, 12, 29}}};
  f.Write();
  const std::string base = f.AreaBase(f.areas.front());

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string filler(4096, 'x');
  std::size_t filled = 0;
  for (;;) {
    ssize_t n = write(fds[1], filler.data(), filler.size());
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(errno, EAGAIN);
  fcntl(fds[1], F_SETFL, 0);  // the run sees an ordinary blocking pipe

  const std::string errors = dir.File("errors.txt");
  pid_t run = StartVeltar(dir.path().string(), fds[1], errors);
  ASSERT_GT(run, 0);
  close(fds[1]);

  EXPECT_TRUE(WaitUntilWritingToStdout(run));
  EXPECT_EQ(RunPeer({"try-lock", base + ".HDR", "0", "12"}), kPeerGotLock);
  EXPECT_EQ(RunPeer({"try-lock", base + ".MSG", "0", "12"}), kPeerGotLock);

  std::string output = ReadToEnd(fds[0]);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  ForgetFakeClock(run);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream errorText(errors);
  const RunDiagnostics said =
      SplitSummary(std::string(std::istreambuf_iterator<char>(errorText), {}));
  EXPECT_EQ(said.lines, "");
  EXPECT_NE(said.summary, "");

  ASSERT_GE(output.size(), filled);
  EXPECT_EQ(output.substr(0, filled), std::string(filled, 'x'));
  EXPECT_EQ(output.substr(filled), "Saving.Saving.Saving.\n");
  MessageBaseReader reader(base);
  EXPECT_EQ(reader.headers.size(), 3u);
}

}  // namespace
}  // namespace veltar::testing
