// Runs a program under strace with a failure injected into a system call,
// as a file system without locks (NFS without its lock manager) answers
// them: for tests of what the program makes of an error that no file of
// the test can be made to give.
//
//   if (!StraceCanInject()) GTEST_SKIP() << "strace cannot inject here";
//   ProgramResult run = RunInjected(folder, VELTAR_BINARY,
//                                   "flock:error=ENOLCK", {});
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/RunProgram.h"

namespace veltar::testing {

// The leak checker of a sanitized build does not work under ptrace and
// fails the program at its end.
inline const std::vector<std::pair<std::string, std::string>> kUntraceable = {
    {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}};

// strace's path, empty when it is not installed.
inline std::string StracePath() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// Whether strace is there and may trace this test's children (a container
// may forbid ptrace): an injected error reaches the traced program.
inline bool StraceCanInject() {
  const std::string strace = StracePath();
  if (strace.empty()) return false;
  const ProgramResult probe =
      RunProgram(ProgramRun{strace, "/", "", {}, 30},
                 {"-o", "/dev/null", "-e", "trace=uname", "-e",
                  "inject=uname:error=ENOLCK", "--", "/bin/uname"});
  return probe.exitCode != 0 &&
         probe.errors.find("No locks available") != std::string::npos;
}

// Runs `binary` with `arguments` in `folder`, under strace, the failure
// `injection` ("fcntl:error=ENOLCK:when=7") made to happen.
inline ProgramResult RunInjected(const std::string& folder,
                                 const std::string& binary,
                                 const std::string& injection,
                                 const std::vector<std::string>& arguments) {
  const std::string call = injection.substr(0, injection.find(':'));
  std::vector<std::string> all{
      "-o", "/dev/null",           "-e", "trace=" + call,
      "-e", "inject=" + injection, "--", binary};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunProgram(ProgramRun{StracePath(), folder, "", kUntraceable, 120},
                    all);
}

// The number, counted from 1, of the first call of `call` whose traced line
// holds `mark`, in a run of `binary` in `folder`; 0 when none does. For an
// injection into one call of a kind the program makes many of.
inline int CallNumber(const std::string& folder, const std::string& binary,
                      const std::string& call, const std::string& mark,
                      const std::vector<std::string>& arguments) {
  const std::string trace = folder + "/strace.out";
  std::vector<std::string> all{"-o", trace, "-e", "trace=" + call,
                               "--", binary};
  all.insert(all.end(), arguments.begin(), arguments.end());
  RunProgram(ProgramRun{StracePath(), folder, "", kUntraceable, 120}, all);
  std::ifstream in(trace);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(call + "(", 0) != 0) continue;
    ++number;
    if (line.find(mark) != std::string::npos) return number;
  }
  return 0;
}

}  // namespace veltar::testing
