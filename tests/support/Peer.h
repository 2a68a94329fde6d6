// Runs veltar_test_peer, a second process for tests of behaviour between
// processes (locks held by another program, files changed behind our back).
//
//   veltar::testing::Peer holder({"ofd-lock", file, "0", "12", "1.5"});
//   ASSERT_TRUE(holder.WaitUntilLocked());
//   ... the range is held by another process now ...
//   EXPECT_EQ(holder.Wait(), 0);
//
//   EXPECT_EQ(veltar::testing::RunPeer({"try-lock", file, "0", "12"}), 1);
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#ifndef VELTAR_PEER_BINARY
#error "VELTAR_PEER_BINARY names the peer program; CMake defines it for tests"
#endif

namespace veltar::testing {

// Exit codes of the peer's try-lock command.
inline constexpr int kPeerGotLock = 0;
inline constexpr int kPeerLockRefused = 1;

// One running peer with its standard output on a pipe. The destructor kills
// a peer that is still running and reaps it.
class Peer {
 public:
  // Starts the peer with the given arguments (the command first). A peer that
  // could not be started reports itself as exited with code 127.
  explicit Peer(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    out_ = fds[0];
    std::vector<std::string> all{VELTAR_PEER_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
  }
  ~Peer() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (out_ >= 0) close(out_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Reads the peer's output until it printed "locked"; false when it ended
  // its output or the time ran out first.
  bool WaitUntilLocked(double timeoutSeconds = 10.0) {
    auto deadline = Clock::now() + ToDuration(timeoutSeconds);
    while (output_.find("locked\n") == std::string::npos) {
      if (out_ < 0) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd poller{out_, POLLIN, 0};
      int ready = poll(&poller, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char chunk[256];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      output_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits for the peer to end and returns its exit code; -1 when it was
  // killed by a signal or ran past the time (it is killed then).
  int Wait(double timeoutSeconds = 30.0) {
    if (pid_ <= 0) return 127;
    if (reaped_) return exitCode_;
    auto deadline = Clock::now() + ToDuration(timeoutSeconds);
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return -1;
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        exitCode_ = -1;
        return exitCode_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reaped_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }

  pid_t pid() const { return pid_; }

  // What the peer printed so far (as far as WaitUntilLocked read it).
  const std::string& output() const { return output_; }

 private:
  using Clock = std::chrono::steady_clock;
  static Clock::duration ToDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(seconds));
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
  std::string output_;
};

// Runs the peer to its end and returns its exit code.
inline int RunPeer(const std::vector<std::string>& args) {
  Peer peer(args);
  return peer.Wait();
}

}  // namespace veltar::testing
