// veltar_bench_fixture: writes a host BBS for the benchmarks.
//
//   veltar_bench_fixture DIR --users N [--chain] [--due K] [--messages M]
//       [--nodes C]
//
// Record n of USER.SL2 holds the n-th name in name order. The tree is
// balanced (the middle of every range is the root of its subtree) or, with
// --chain, one chain of right children from record 1. The first K users
// expire in 7 days (the first warning count of VELTAR.CFG), the others in
// 400 days, so nobody else is due. The area MAIL holds M earlier messages,
// addressed in turn to the users, who are its members when there are at
// most 10,000 of them. C nodes (default 1) in CONFIG.SL2.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/BbsFixture.h"

namespace {

using veltar::testing::BbsFixture;
using veltar::testing::FixtureDate;
using veltar::testing::FixtureMessage;

constexpr std::size_t kRecordSize = 256;
constexpr std::size_t kDataStart = 24;
constexpr std::int32_t kMaxMembers = 10000;

FixtureDate DaysFromToday(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday += days;
  local.tm_hour = 12;  // clear of daylight-saving edges
  std::mktime(&local);
  return FixtureDate{static_cast<std::uint8_t>(local.tm_year),
                     static_cast<std::uint8_t>(local.tm_mon + 1),
                     static_cast<std::uint8_t>(local.tm_mday)};
}

std::string UserName(std::int32_t n) {
  std::string digits = std::to_string(n);
  digits.insert(0, 8 - std::min<std::size_t>(8, digits.size()), '0');
  return "USER " + digits;
}

void Put32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Links of a balanced tree over 1..n; returns the root.
std::int32_t Balanced(std::int32_t n, std::vector<std::int32_t>& left,
                      std::vector<std::int32_t>& right) {
  struct Range {
    std::int32_t low, high, parent;
    bool isLeft;
  };
  auto middle = [](std::int32_t low, std::int32_t high) {
    return low + (high - low) / 2;
  };
  std::int32_t root = n > 0 ? middle(1, n) : 0;
  std::vector<Range> ranges;
  if (n > 0) ranges.push_back({1, n, 0, false});
  while (!ranges.empty()) {
    Range r = ranges.back();
    ranges.pop_back();
    std::int32_t m = middle(r.low, r.high);
    if (r.parent != 0) (r.isLeft ? left : right)[r.parent] = m;
    if (r.low < m) ranges.push_back({r.low, m - 1, m, true});
    if (m < r.high) ranges.push_back({m + 1, r.high, m, false});
  }
  return root;
}

bool WriteUsers(const std::string& path, std::int32_t users, bool chain,
                std::int32_t due) {
  std::vector<std::int32_t> left(users + 1, 0), right(users + 1, 0);
  std::int32_t root = 0;
  if (chain) {
    root = users > 0 ? 1 : 0;
    for (std::int32_t n = 1; n < users; ++n) right[n] = n + 1;
  } else {
    root = Balanced(users, left, right);
  }
  const FixtureDate soon = DaysFromToday(7);
  const FixtureDate later = DaysFromToday(400);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  unsigned char header[kDataStart] = {};
  header[2] = kRecordSize & 0xFF;
  header[3] = kRecordSize >> 8;
  Put32(header + 4, kDataStart);
  Put32(header + 12, static_cast<std::uint32_t>(root));
  out.write(reinterpret_cast<const char*>(header), kDataStart);
  constexpr std::int32_t kChunk = 8192;
  std::vector<unsigned char> chunk(kChunk * kRecordSize);
  for (std::int32_t first = 1; first <= users; first += kChunk) {
    const std::int32_t count = std::min(kChunk, users - first + 1);
    std::fill(chunk.begin(), chunk.end(), 0x20);
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t n = first + i;
      unsigned char* record =
          chunk.data() + static_cast<std::size_t>(i) * kRecordSize;
      record[0] = 0;
      Put32(record + 1, static_cast<std::uint32_t>(left[n]));
      Put32(record + 5, static_cast<std::uint32_t>(right[n]));
      const std::string name = UserName(n);
      record[17] = static_cast<unsigned char>(name.size());
      std::copy(name.begin(), name.end(), record + 18);
      const FixtureDate date = n <= due ? soon : later;
      record[215] = date.year;
      record[216] = date.month;
      record[217] = date.day;
    }
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(count * kRecordSize));
  }
  return out.good();
}

[[noreturn]] void Usage() {
  std::cerr << "usage: veltar_bench_fixture DIR --users N [--chain] [--due K] "
               "[--messages M] [--nodes C]\n";
  std::exit(2);
}

std::int32_t Number(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 100000000) Usage();
  return static_cast<std::int32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  std::string dir = argv[1];
  std::int32_t users = 0, due = 0, messages = 0, nodes = 1;
  bool chain = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--chain") {
      chain = true;
    } else if (i + 1 < argc && arg == "--users") {
      users = Number(argv[++i]);
    } else if (i + 1 < argc && arg == "--due") {
      due = Number(argv[++i]);
    } else if (i + 1 < argc && arg == "--messages") {
      messages = Number(argv[++i]);
    } else if (i + 1 < argc && arg == "--nodes") {
      nodes = Number(argv[++i]);
    } else {
      Usage();
    }
  }
  std::filesystem::create_directories(dir);
  std::string folder =
      std::filesystem::absolute(dir).lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

  BbsFixture f(folder);
  f.nodeCount = static_cast<std::int16_t>(std::max(1, nodes));
  f.writeUsers = false;
  veltar::testing::FixtureArea& mail = f.areas.front();
  if (users <= kMaxMembers) {
    for (std::int32_t n = 1; n <= users; ++n)
      mail.members.push_back(UserName(n));
  }
  mail.members.push_back("SYSOP NAME");
  mail.messages.reserve(static_cast<std::size_t>(messages));
  const FixtureDate earlier = DaysFromToday(-30);
  for (std::int32_t m = 1; m <= messages; ++m) {
    FixtureMessage message;
    message.from = "SYSOP NAME";
    message.to = users > 0 ? UserName(1 + (m - 1) % users) : "SYSOP NAME";
    message.subject = "Earlier message " + std::to_string(m);
    message.lines = {"An earlier message, one of many in this area.",
                     "It has a second line."};
    message.date = earlier;
    mail.messages.push_back(std::move(message));
  }
  f.Write();
  if (!WriteUsers(folder + "/USER.SL2", users, chain, due)) {
    std::cerr << "could not write " << folder << "/USER.SL2\n";
    return 1;
  }
  return 0;
}
