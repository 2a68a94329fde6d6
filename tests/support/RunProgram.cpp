/*
 * Runs a program as a child process with a controlled environment, working directory and time
 * limit, and collects its exit code and both output streams. The environment and argument lists
 * are built before the fork; the child then redirects its streams and executes, while the parent
 * drains both pipes until they close or time runs out, and reaps the child. Separate helpers cut a
 * closing summary line off the collected error text.
 */
#include "support/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>

#include "support/FakeTime.h"

extern char** environ;

namespace veltar::testing {

namespace {

// Layers settings in a map, so a later one replaces an earlier one of the same name: inherited
// variables, then those for the fake time, then the run's own, which win.
std::vector<std::string> BuildEnvironment(const ProgramRun& run) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Dropped so that a value from the caller's shell cannot reach the program; the run can still
  // set it itself.
  values.erase("SLBBS");
  if (!run.fakeTime.empty()) {
    for (auto& [name, value] :
         FakeTimeEnvironment(run.fakeTime, values["ASAN_OPTIONS"])) {
      values[name] = value;
    }
  }
  for (const auto& [name, value] : run.environment) values[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : values) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) { return RunProgram(run, {}); }

ProgramResult RunProgram(const ProgramRun& run,
                         const std::vector<std::string>& arguments) {
  ProgramResult result;
  int out[2], err[2];
  if (pipe(out) != 0) return result;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  std::vector<std::string> args{run.binary};
  args.insert(args.end(), run.arguments.begin(), run.arguments.end());
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = BuildEnvironment(run);
  // These pointers lead into the strings of args and environment, so neither vector may change
  // before execve.
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    // Exit code 126 means the working directory could not be entered, 127 that the program could
    // not be executed.
    if (chdir(run.workDir.c_str()) != 0) _exit(126);
    ForgetStaleFakeClock();
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Without closing the parent's write ends, read would never report the end of output and the
  // loop would last until the deadline.
  close(out[1]);
  close(err[1]);

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(run.timeoutSeconds);
  bool outOpen = true, errOpen = true, timedOut = false;
  char buffer[4096];
  // Both pipes are drained together, since a child blocked on one full pipe would never finish the
  // other.
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // poll skips a negative descriptor; a finished pipe left in would wake it at once every time.
    fds[0].fd = outOpen ? out[0] : -1;
    fds[1].fd = errOpen ? err[0] : -1;
    if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? result.output : result.errors)
            .append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Whatever it ran under, a faked clock ends with it.
  ForgetFakeClock(child);
  // After a timeout or a death by signal, exitCode keeps its initial value.
  if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (timedOut) result.errors += "\n[killed after the time limit]";
  return result;
}

RunDiagnostics SplitSummary(const std::string& errors) {
  RunDiagnostics split{errors, ""};
  if (errors.empty() || errors.back() != '\n') return split;
  // The search starts before the final newline: for "a\nb\n" it finds index 1, so the last line is
  // "b\n".
  const std::size_t start = errors.rfind('\n', errors.size() - 2);
  const std::size_t from = start == std::string::npos ? 0 : start + 1;
  const std::string last = errors.substr(from);
  if (!IsSummaryLine(last)) return split;
  return RunDiagnostics{errors.substr(0, from), last};
}

bool IsSummaryLine(const std::string& line) {
  static const std::regex summary(
      "veltar: [0-9]{4}-[0-9]{2}-[0-9]{2}, data [^\n]+: [0-9]+ notices?, "
      "[0-9]+ expir(y|ies), (no report|report not mailed|report mailed to "
      "[^\n;]*); exit [0-9]+\n");
  return std::regex_match(line, summary);
}

}  // namespace veltar::testing
