// veltar_bench_fixture: the sample BBS of `veltar-bbs sample` with what the
// posting and lock benchmarks need beyond it.
//
//   veltar_bench_fixture DIR --users N [--due-users K] [--messages M]
//                        [--nodes C] [--drive X] [--no-members]
//
// The users are those of `veltar-bbs sample DIR --users N --due-users K` (a
// balanced tree; the due users' accounts expire in 7 days, the first warning
// count). The area MAIL holds M earlier messages instead of its welcome
// message, addressed in turn to the users, who are its members besides the
// sample's own when there are at most 10,000 of them and --no-members is
// not given. They were posted 128
// a minute from a midnight on, the last of them 30 days ago or earlier,
// each with the identifier the host gives (date, time and a random part),
// so identifiers stay in range and unique at any size. C nodes (default 1) in
// CONFIG.SL2. With --drive, DIR is what DOS drive X: maps to, as `veltar-bbs
// sample DIR --drive X` writes it: the BBS lies in DIR/BBS and its files name
// X:\ paths, so a copy of DIR run with VELTAR_DRIVE_X set to the copy is a BBS
// of its own.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dos/SystemDos.h"
#include "sample/SampleBbs.h"

namespace {

constexpr std::int32_t kMaxMembers = 10000;

// The name the sample gives user n of a file of `count` users.
std::string UserName(std::int32_t n, std::int32_t count) {
  const std::string number = std::to_string(n);
  const std::size_t digits =
      std::max<std::size_t>(7, std::to_string(count).size());
  return "USER " + std::string(digits - number.size(), '0') + number;
}

[[noreturn]] void Usage() {
  std::cerr << "usage: veltar_bench_fixture DIR --users N [--due-users K] "
               "[--messages M] [--nodes C] [--drive X] [--no-members]\n";
  std::exit(2);
}

std::int32_t Number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 16'000'000) Usage();
  return static_cast<std::int32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  std::int32_t users = 0, due = 0, messages = 0, nodes = 1;
  char drive = 0;
  bool members = true;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-members") {
      members = false;
      continue;
    }
    if (i + 1 >= argc) Usage();
    if (arg == "--users") {
      users = Number(argv[++i]);
    } else if (arg == "--due-users") {
      due = std::min(Number(argv[++i]), users);
    } else if (arg == "--messages") {
      messages = Number(argv[++i]);
    } else if (arg == "--nodes") {
      nodes = std::clamp(Number(argv[++i]), 1, 250);
    } else if (arg == "--drive") {
      const std::string letter = argv[++i];
      if (letter.size() != 1 ||
          !std::isalpha(static_cast<unsigned char>(letter.front()))) {
        Usage();
      }
      drive = static_cast<char>(
          std::toupper(static_cast<unsigned char>(letter.front())));
    } else {
      Usage();
    }
  }
  const std::unique_ptr<veltar::dos::Dos> dos = veltar::dos::MakeSystemDos();
  const std::string folder = dos->AbsolutePath(argv[1]);

  veltar::sample::SampleBbs bbs =
      drive != 0 ? veltar::sample::EmulatorSample(folder, drive)
                 : veltar::sample::StandardSample(folder);
  bbs.largeUsers = veltar::sample::LargeUsers{users, false, due, 7};
  bbs.nodeCount = static_cast<std::int16_t>(nodes);
  veltar::sample::SampleArea& mail = bbs.areas.front();
  if (members && users <= kMaxMembers) {
    for (std::int32_t n = 1; n <= users; ++n) {
      mail.members.push_back(UserName(n, users));
    }
  }
  mail.messages.clear();
  mail.messages.reserve(static_cast<std::size_t>(messages));
  constexpr std::int32_t kPerMinute = 128;
  constexpr std::int32_t kPerDay = kPerMinute * 24 * 60;
  // The last of them 30 days ago at the latest, however many.
  const std::int32_t firstDay = -30 - std::max(0, messages - 1) / kPerDay;
  std::vector<veltar::sample::SampleDate> days;
  for (std::int32_t m = 1; m <= messages; ++m) {
    const std::int32_t index = m - 1;
    const std::int32_t day = index / kPerDay;
    const std::int32_t minute = index % kPerDay / kPerMinute;
    if (static_cast<std::size_t>(day) == days.size()) {
      days.push_back(veltar::sample::DaysFromToday(firstDay + day));
    }
    veltar::sample::SampleMessage message;
    message.from = "SYSOP NAME";
    message.to =
        users > 0 ? UserName(1 + (m - 1) % users, users) : "SYSOP NAME";
    message.subject = "Earlier message " + std::to_string(m);
    message.lines = {"An earlier message, one of many in this area.",
                     "It has a second line."};
    message.date = days[static_cast<std::size_t>(day)];
    message.hour = static_cast<std::uint8_t>(minute / 60);
    message.minute = static_cast<std::uint8_t>(minute % 60);
    message.id = veltar::sample::HostMessageId(
        message.date, message.hour, message.minute,
        static_cast<std::uint8_t>(index % kPerMinute));
    mail.messages.push_back(std::move(message));
  }
  if (const veltar::dos::Status written = bbs.Write(*dos); !written) {
    std::cerr << "veltar_bench_fixture: " << written.Line() << "\n";
    return 1;
  }
  return 0;
}
