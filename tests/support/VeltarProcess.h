// One veltar started in a folder and left running, for tests that act on it
// while it runs (a second run beside it, a signal): its standard output on a
// pipe that can be filled beforehand, so the run stalls at its first console
// write until the test drains it, or on a file; standard error on a file.
//
//   VeltarProcess run(folder, dir.File("errors.txt"), {.stallOutput = true});
//   ... the run holds its run lock, waiting on its console ...
//   std::string output = run.DrainOutput();
//   EXPECT_EQ(run.Wait(), 0);
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef VELTAR_BINARY
#error "VELTAR_BINARY names the program under test; CMake defines it for tests"
#endif

namespace veltar::testing {

struct VeltarStart {
  // Fill the output pipe before the run starts: the first console write
  // blocks until DrainOutput.
  bool stallOutput = false;
  // Standard output to this file instead of a pipe.
  std::string outputFile;
  // Set for the run (SLBBS is unset unless given).
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> arguments;

  static VeltarStart Stalled() {
    VeltarStart start;
    start.stallOutput = true;
    return start;
  }
  static VeltarStart ToFile(std::string file) {
    VeltarStart start;
    start.outputFile = std::move(file);
    return start;
  }
};

class VeltarProcess {
 public:
  VeltarProcess(const std::string& folder, std::string errorFile,
                const VeltarStart& start = {})
      : errorFile_(std::move(errorFile)) {
    int fds[2] = {-1, -1};
    if (start.outputFile.empty()) {
      if (pipe2(fds, O_CLOEXEC) != 0) return;
      out_ = fds[0];
      if (start.stallOutput) filled_ = Fill(fds[1]);
    }
    std::vector<std::string> args{VELTAR_BINARY};
    args.insert(args.end(), start.arguments.begin(), start.arguments.end());
    pid_ = fork();
    if (pid_ != 0) {
      if (fds[1] >= 0) close(fds[1]);
      return;
    }
    int output = start.outputFile.empty()
                     ? fds[1]
                     : open(start.outputFile.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errors = open(errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (output < 0 || errors < 0 || in < 0 || dup2(output, 1) < 0 ||
        dup2(errors, 2) < 0 || dup2(in, 0) < 0 || chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    // The run starts as a timer or a shell would start it.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
    unsetenv("SLBBS");
    for (const auto& [name, value] : start.environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ~VeltarProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (out_ >= 0) close(out_);
  }
  VeltarProcess(const VeltarProcess&) = delete;
  VeltarProcess& operator=(const VeltarProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits up to 30 s until the run sits in a write to its standard output,
  // twice in a row so that a write only passing by does not count.
  bool WaitUntilStalled() const {
    return WaitUntilInCall(
        [this] { return InSystemCall(kWriteCall, " 0x1 "); });
  }

  // The same for a sleep: the run waits between two attempts at a lock
  // another program holds (its only sleeps are those waits).
  bool WaitUntilWaiting() const {
    return WaitUntilInCall([this] { return InSystemCall(kSleepCall, ""); });
  }

  // Reads the output pipe to its end (the run's end) and returns what the
  // run wrote, without the filler.
  std::string DrainOutput() {
    std::string text;
    char chunk[4096];
    while (out_ >= 0) {
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text.size() >= filled_ ? text.substr(filled_) : text;
  }

  // True when the run has ended; its exit code is then in *code (-1 when a
  // signal ended it).
  bool Ended(int* code) {
    if (reaped_) {
      *code = exitCode_;
      return true;
    }
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
    reaped_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    *code = exitCode_;
    return true;
  }

  // Waits for the end (killing the run after the time); the exit code, -1
  // when a signal or the time ended it.
  int Wait(double timeoutSeconds = 60.0) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::duration<double>(timeoutSeconds));
    int code = -1;
    while (!Ended(&code)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        exitCode_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return code;
  }

  // What the run wrote to standard error so far.
  std::string Errors() const {
    std::ifstream in(errorFile_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static std::size_t Fill(int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string filler(4096, 'x');
    std::size_t filled = 0;
    for (;;) {
      ssize_t n = write(fd, filler.data(), filler.size());
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    fcntl(fd, F_SETFL, 0);  // the run sees an ordinary blocking pipe
    return filled;
  }

  // System call numbers of write and clock_nanosleep.
#if defined(__aarch64__)
  static constexpr const char* kWriteCall = "64";
  static constexpr const char* kSleepCall = "115";
#else
  static constexpr const char* kWriteCall = "1";
  static constexpr const char* kSleepCall = "230";
#endif

  // Whether the run is in that system call, its first argument starting as
  // given (" 0x1 ": standard output), per /proc/PID/syscall.
  bool InSystemCall(const char* number, const std::string& first) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
    std::string line;
    if (!std::getline(in, line)) return false;
    const std::string call = std::string(number) + " ";
    return line.rfind(call, 0) == 0 &&
           (first.empty() ||
            line.compare(call.size() - 1, first.size(), first) == 0);
  }

  template <typename InCall>
  static bool WaitUntilInCall(InCall inCall) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (inCall()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (inCall()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string errorFile_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::size_t filled_ = 0;
  bool reaped_ = false;
  int exitCode_ = -1;
};

}  // namespace veltar::testing
