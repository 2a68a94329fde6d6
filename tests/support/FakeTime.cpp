/*
 * Builds the environment or command prefix that starts a program under a clock faked by
 * libfaketime, and removes the semaphore and shared memory named after a process id.
 * FakeTimeCommand reuses the pairs of FakeTimeEnvironment. ForgetStaleFakeClock clears the pair
 * for its own pid before exec, ForgetFakeClock the pair of an ended process.
 */
#include "support/FakeTime.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

namespace veltar::testing {

std::string FakeTimeLibrary() {
  for (const char* path :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1",
        "/usr/local/lib/faketime/libfaketime.so.1"}) {
    if (access(path, R_OK) == 0) return path;
  }
  return "";
}

std::vector<std::pair<std::string, std::string>> FakeTimeEnvironment(
    const std::string& when, const std::string& asanOptions) {
  // The sanitizer runtime would refuse to start behind a preload.
  return {{"LD_PRELOAD", FakeTimeLibrary()},
          {"FAKETIME", when},
          {"ASAN_OPTIONS", (asanOptions.empty() ? "" : asanOptions + ":") +
                               "verify_asan_link_order=0"}};
}

std::vector<std::string> FakeTimeCommand(const std::string& when,
                                         const std::string& asanOptions) {
  // env sets the variables for the program it executes, so a program placed before this prefix
  // runs without the preload.
  std::vector<std::string> command{"/usr/bin/env"};
  for (const auto& [name, value] : FakeTimeEnvironment(when, asanOptions)) {
    command.push_back(name + "=" + value);
  }
  return command;
}

void ForgetStaleFakeClock() {
  char digits[16];
  int length = 0;
  // Digits come out last first (pid 1234 gives 4321), so the copy below runs backwards. Plain
  // arrays replace std::string because another thread may have held the heap's lock at the fork.
  for (long pid = getpid(); pid > 0 && length < 15; pid /= 10) {
    digits[length++] = static_cast<char>('0' + pid % 10);
  }
  // Where glibc keeps named semaphores and shared memory.
  const char* prefixes[] = {"/dev/shm/sem.faketime_sem_",
                            "/dev/shm/faketime_shm_"};
  for (const char* prefix : prefixes) {
    char path[64];
    int at = 0;
    for (const char* c = prefix; *c != '\0'; ++c) path[at++] = *c;
    for (int i = length - 1; i >= 0; --i) path[at++] = digits[i];
    path[at] = '\0';
    unlink(path);
  }
}

void ForgetFakeClock(pid_t pid) {
  const std::string id = std::to_string(pid);
  sem_unlink(("/faketime_sem_" + id).c_str());
  shm_unlink(("/faketime_shm_" + id).c_str());
}

}  // namespace veltar::testing
