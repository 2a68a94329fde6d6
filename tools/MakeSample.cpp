// veltar_sample: writes a small sample host BBS, and shows its users and the
// messages of its MAIL area.
//
//   veltar_sample DIR              writes the sample BBS into DIR
//   veltar_sample --users DIR      lists the users and their expiration dates
//   veltar_sample --messages DIR   lists the messages of the MAIL area
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"

namespace {

using veltar::testing::BbsFixture;
using veltar::testing::ByteVector;
using veltar::testing::FixtureDate;
using veltar::testing::FixtureMessage;
using veltar::testing::LoadCounted;
using veltar::testing::LoadU16;
using veltar::testing::LoadU32;
using veltar::testing::MessageBaseReader;

// Today plus some days on the local clock, as the host stores a date (year
// byte = year - 1900).
FixtureDate DaysFromToday(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // mktime below normalizes an out-of-range day, so negative offsets and month or year ends need
  // no handling here: January 31 plus 1 is passed as January 32 and comes back as February 1.
  local.tm_mday += days;
  local.tm_hour = 12;  // clear of daylight-saving edges
  std::mktime(&local);
  // Read only after mktime has rewritten the fields. tm_year already counts from 1900, so 2025
  // becomes 125, while tm_mon counts from 0 and needs the 1 added.
  return FixtureDate{static_cast<std::uint8_t>(local.tm_year),
                     static_cast<std::uint8_t>(local.tm_mon + 1),
                     static_cast<std::uint8_t>(local.tm_mday)};
}

std::string DateText(const FixtureDate& date) {
  // Three zero bytes mean that no date is set. This test must come first, or such a date would
  // print as 2000-00-00.
  if (date.year == 0 && date.month == 0 && date.day == 0) return "(none)";
  // Year bytes below 87 count from 2000, the rest from 1900: 5 gives 2005, 87 gives 1987 and 125
  // gives 2025. The dates from DaysFromToday take the second branch.
  int year = date.year < 87 ? 2000 + date.year : 1900 + date.year;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, date.month,
                date.day);
  return text;
}

std::string Absolute(const std::string& dir) {
  // Normalizing works on the text alone: it folds "." and ".." without resolving symbolic links,
  // and it keeps a trailing slash.
  return std::filesystem::absolute(dir).lexically_normal().string();
}

int WriteSample(const std::string& dir) {
  std::filesystem::create_directories(dir);
  // Trailing slashes are dropped so that "out/" and "out" give the same folder name; the size test
  // keeps the root "/" from becoming empty.
  std::string folder = Absolute(dir);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  BbsFixture f(folder);
  f.users = {
      {"CAROL CHEN", DaysFromToday(0)},      // expires today
      {"ALICE ANDERSON", DaysFromToday(7)},  // first warning
      {"BOB BAKER", DaysFromToday(1)},       // last warning
      {"DAVID DIAZ", DaysFromToday(30)},    {"ERIN EVANS", DaysFromToday(-10)},
      {"FRANK FOSTER", FixtureDate{}},  // no expiration date
      {"GRACE GREEN", DaysFromToday(3)},
  };
  // The fixture already holds an area at this point. Its members and messages are set through
  // front(), and GENERAL is appended behind it later.
  f.areas.front().members = {"ALICE ANDERSON", "BOB BAKER", "SYSOP NAME",
                             "DAVID DIAZ"};
  FixtureMessage welcome;
  welcome.from = "SYSOP NAME";
  welcome.to = "ALICE ANDERSON";
  welcome.subject = "Welcome aboard";
  welcome.lines = {"Welcome to the board, Alice.", "", "The sysop"};
  welcome.date = DaysFromToday(-60);
  f.areas.front().messages = {welcome};
  f.areas.push_back(veltar::testing::NamedArea("GENERAL"));
  f.settingsLines = {"Sysop Name", "NOTICE.TXT", "(not used)", "7", "1"};
  f.noticeLines = {
      "Hello,",
      "",
      "your account on this board is about to expire. Please get in",
      "touch with the sysop to renew it.",
      "",
      "Thank you for calling!"};
  // Everything above only fills the fixture in memory, so changes to the sample belong before this
  // call.
  f.Write();
  std::cout << "Sample BBS written to " << folder << "\n";
  return 0;
}

int ListUsers(const std::string& dir) {
  std::FILE* in = std::fopen((dir + "/USER.SL2").c_str(), "rb");
  if (in == nullptr) {
    std::cerr << "no USER.SL2 in " << dir << "\n";
    return 1;
  }
  ByteVector file;
  unsigned char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    file.insert(file.end(), buffer, buffer + got);
  std::fclose(in);
  std::uint16_t recordSize = LoadU16(file, 2);
  std::uint32_t dataStart = LoadU32(file, 4);
  // The date ends at offset 217, so a record needs at least 218 bytes. The check also rules out a
  // record size of 0, with which the loop below would never advance. A file that ends exactly at
  // dataStart passes and lists no users.
  if (recordSize < 218 || file.size() < dataStart) {
    std::cerr << "USER.SL2 is damaged\n";
    return 1;
  }
  // Only whole records are read; leftover bytes at the end that are shorter than a record are
  // ignored.
  for (std::size_t at = dataStart; at + recordSize <= file.size();
       at += recordSize) {
    ByteVector record(
        file.begin() + static_cast<std::ptrdiff_t>(at),
        file.begin() + static_cast<std::ptrdiff_t>(at + recordSize));
    FixtureDate date{record[215], record[216], record[217]};
    std::string name = LoadCounted(record, 17, 60);
    // Pads short names to 26 columns to line up the dates. Taking the larger size keeps longer
    // names whole, where a plain resize to 26 would cut them.
    name.resize(std::max<std::size_t>(name.size(), 26), ' ');
    std::cout << name << " expires " << DateText(date) << "\n";
  }
  return 0;
}

int ListMessages(const std::string& dir) {
  MessageBaseReader reader(dir + "/MAIL");
  if (!reader.error().empty()) {
    std::cerr << reader.error() << "\n";
    return 1;
  }
  for (const auto& h : reader.headers) {
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", h.hour, h.minute);
    std::cout << "#" << h.msgNumber << "  from " << h.fromName << "  to "
              << h.toName << "  " << DateText(h.date) << " " << time << "\n"
              << "    subject: " << h.subject << "\n";
    for (const std::string& line : h.lines)
      std::cout << "    | " << line << "\n";
    std::cout << "\n";
  }
  // The check runs after the listing, so the messages are shown even when problems are found. Any
  // problem turns the exit status to 1.
  std::vector<std::string> problems = reader.Check();
  if (problems.empty()) {
    std::cout << "Message area checked: consistent.\n";
  } else {
    for (const std::string& problem : problems)
      std::cout << "PROBLEM: " << problem << "\n";
  }
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A leading dash is never taken as a directory, so "--users" without its DIR prints the usage
  // text instead of creating a folder of that name.
  if (args.size() == 1 && args[0][0] != '-') return WriteSample(args[0]);
  if (args.size() == 2 && args[0] == "--users") return ListUsers(args[1]);
  if (args.size() == 2 && args[0] == "--messages") return ListMessages(args[1]);
  std::cerr << "usage: veltar_sample DIR | --users DIR | --messages DIR\n";
  // Status 2 marks a wrong command line, apart from the 1 that the listings return when they fail.
  return 2;
}
