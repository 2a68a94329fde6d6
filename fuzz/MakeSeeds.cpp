// fuzz_make_seeds DIR: writes the seed corpus of every fuzz target into
// DIR/<target>/. The whole-run seeds are sample host BBSs written by the
// test fixture; the others are small texts that reach the readers' cases.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "HostFiles.h"
#include "support/BbsFixture.h"

namespace {

using veltar::fuzz::Bytes;
using veltar::fuzz::HostParts;
using veltar::testing::BbsFixture;
using veltar::testing::FixtureArea;
using veltar::testing::FixtureMessage;

namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

// A sample BBS as the run target sees it: dated around 10 March 2026, the
// day the target runs on, with its files in C:\BBS\.
BbsFixture Sample(const fs::path& folder) {
  BbsFixture fixture(folder.string());
  fixture.dataDirectory = "C:\\BBS\\";
  fixture.users = {
      {"ALICE ANDERS", {126, 3, 10}},  // expires today
      {"BOB BAKER", {126, 3, 17}},     // in seven days: a notice
      {"CAROL CLARK", {126, 3, 11}},   // tomorrow: a notice
      {"DAVE DAVIS", {126, 6, 1}},
      {"EVE EVANS", {0, 0, 0}},  // no expiration date
  };
  FixtureArea mail;
  mail.members = {"SYSOP", "BOB BAKER", "DAVE DAVIS"};
  FixtureMessage first;
  first.to = "BOB BAKER";
  first.lines = {"Welcome to the board.", "See you online."};
  FixtureMessage second;
  second.to = "ALL";
  second.subject = "News";
  second.lines = {"The file area moved."};
  mail.messages = {first, second};
  fixture.areas = {mail};
  fixture.settingsLines = {"SYSOP", "NOTICE.TXT", "", "7", "1"};
  fixture.noticeLines = {"Your account is about to expire.",
                         "Please call the sysop."};
  return fixture;
}

// The fixture's files as one input of the run target. SUBBOARD.SL2 names
// the area's folder as the fixture wrote it; the target has it in C:\BBS\.
Bytes RunInput(const BbsFixture& fixture) {
  fixture.Write();
  const fs::path folder = fixture.folder();
  HostParts parts;
  parts[veltar::fuzz::kConfig] = ReadFile(folder / "CONFIG.SL2");
  parts[veltar::fuzz::kUsers] = ReadFile(folder / "USER.SL2");
  Bytes subboards = ReadFile(folder / "SUBBOARD.SL2");
  for (std::size_t at = 24; at + 312 <= subboards.size(); at += 312) {
    veltar::testing::StoreCounted(subboards, at + 26, "C:\\BBS\\", 40);
  }
  parts[veltar::fuzz::kSubboards] = subboards;
  parts[veltar::fuzz::kMailHdr] = ReadFile(folder / "MAIL.HDR");
  parts[veltar::fuzz::kMailMsg] = ReadFile(folder / "MAIL.MSG");
  parts[veltar::fuzz::kMailMbr] = ReadFile(folder / "MAIL.MBR");
  parts[veltar::fuzz::kNotice] = ReadFile(folder / "NOTICE.TXT");
  fs::remove_all(folder);
  return veltar::fuzz::JoinParts(parts);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path work = fs::temp_directory_path() / "veltar-fuzz-seeds";
  fs::remove_all(work);

  BbsFixture plain = Sample(work / "plain");
  WriteFile(out / "run" / "sample", RunInput(plain));

  // Compressed text, two nodes (locks and node padding), free records.
  BbsFixture compressed = Sample(work / "compressed");
  compressed.nodeCount = 2;
  compressed.areas[0].compress = true;
  compressed.areas[0].spareHdrRecords = 2;
  compressed.areas[0].spareMsgRecords = 3;
  WriteFile(out / "run" / "compressed-multinode", RunInput(compressed));

  BbsFixture empty = Sample(work / "empty");
  empty.areas[0].members.clear();
  empty.areas[0].messages.clear();
  WriteFile(out / "run" / "empty-area", RunInput(empty));

  const std::vector<std::string> lines = {"the end",
                                          "aaaab",
                                          "a             b",
                                          "-------------------------------- x",
                                          " lead the way and you will see it",
                                          "trail ",
                                          "CRC\x80\x81 high"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    WriteText(out / "compress" / ("line" + std::to_string(i)), lines[i]);
  }

  const std::vector<std::string> settings = {
      "  Sysop Name  \r\nNOTICE.TXT\r\nunused\r\n7\r\n1\r\n",
      "sysop\rnotice.txt\n\r\n$1E\r\n-7\x1A"
      "9\r\n",
      "name\r\n\r\n", " 30\r\n+$7fffffff\r\n-2147483648\r\n2147483648\r\n"};
  for (std::size_t i = 0; i < settings.size(); ++i) {
    WriteText(out / "settings" / ("cfg" + std::to_string(i)), settings[i]);
  }

  // The first byte picks the longest line kept and the short reads.
  const std::vector<std::string> texts = {
      std::string("\x04") +
          "one\r\ntwo\rthree\nfour\r\n\r\n\x1A"
          "after",
      std::string("\x0B") + std::string(300, 'x') + "\r\nshort\r\n",
      std::string("\x05") + "no line end at all"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    WriteText(out / "textfile" / ("text" + std::to_string(i)), texts[i]);
  }
  // Journals: whole nights, one cut while its end was appended, a garbled
  // line between two nights, lines without their night's first line.
  const std::string night =
      "{\"v\":1,\"type\":\"night\",\"night\":\"2026-12-22\","
      "\"lastDone\":\"2026-12-21\",\"firstNight\":\"2026-12-01\"}\n"
      "{\"v\":1,\"type\":\"notice\",\"night\":\"2026-12-22\","
      "\"user\":\"ANN \\u0082\",\"record\":4,\"id\":-7}\n";
  const std::string end =
      "{\"v\":1,\"type\":\"end\",\"night\":\"2026-12-22\",\"exit\":0,"
      "\"done\":true}\n";
  // A post begun with its plan and cut short, and the next night's first
  // line carrying it.
  const std::string plan =
      "\"headerRecord\":9,\"textRecords\":\"17,4,18\",\"hdrFreeHead\":9,"
      "\"hdrRecords\":11,\"msgFreeHead\":4,\"msgRecords\":17,"
      "\"messageCount\":10,\"highestNumber\":11,\"firstNumber\":2,"
      "\"lastNumber\":11,\"to\":\"ANN\",\"from\":\"SYSOP NAME\","
      "\"subject\":\"Your account expires on 12-29-26\"";
  const std::string post =
      "{\"v\":1,\"type\":\"post\",\"night\":\"2026-12-22\",\"area\":\"MAIL\","
      "\"user\":\"ANN\",\"record\":4,\"kind\":\"notice\",\"number\":12," +
      plan + "}\n";
  std::string carried =
      "{\"v\":1,\"type\":\"night\",\"night\":\"2026-12-23\","
      "\"firstNight\":\"2026-12-01\",\"pending.night\":\"2026-12-22\","
      "\"pending.user\":\"ANN\",\"pending.kind\":\"notice\","
      "\"pending.number\":12";
  for (std::size_t at = 0; at < plan.size();) {
    const std::size_t comma = plan.find(",\"", at);
    carried += ",\"pending." + plan.substr(at + 1, comma - at - 1);
    at = comma == std::string::npos ? plan.size() : comma + 1;
  }
  carried += "}\n";
  const std::vector<std::string> journals = {night + end,
                                             night + end.substr(0, 20),
                                             night + "{garbled\n" + night,
                                             end + end,
                                             night + post,
                                             night + post + carried};
  for (std::size_t i = 0; i < journals.size(); ++i) {
    WriteText(out / "journal" / ("jnl" + std::to_string(i)), journals[i]);
  }

  // The repair target builds its sound areas itself: a first byte picks one
  // (bit 1: the compressed one; bit 0 clear: edits follow), then edits
  // [file and kind, offset low, offset high, value] from the first record
  // on: a number stored on a second header, a number chain turned back to
  // its own record, a member's link back to the root, a reached header's
  // unused first byte set, a block's length of 251, a partial record at the
  // .HDR's end, a record size of 250 in its header, a highest number of
  // 2^31 - 1.
  const std::vector<std::pair<std::string, Bytes>> repairs = {
      {"sound", {0x00}},
      {"sound-compressed", {0x02}},
      {"shared-number", {0x00, 0x84, 0x01, 0x01, 0x01}},
      {"looping-number-chain", {0x02, 0x84, 0x09, 0x00, 0x01}},
      {"member-link-to-root", {0x00, 0x86, 0x01, 0x01, 0x01}},
      {"first-byte-set", {0x00, 0x88, 0x00, 0x01, 0xFF}},
      {"long-block", {0x00, 0x89, 0x01, 0x00, 0xFB}},
      {"partial-hdr-tail", {0x00, 0x0C, 0x41, 0x63, 0x00}},
      {"record-size-250",
       {0x00, 0x08, 0x02, 0x00, 0xFA, 0x08, 0x03, 0x00, 0x00}},
      // Found by the fuzzer: a free-marked record the number index reaches
      // as a sound message, beside a member file framed otherwise.
      {"framing-left-with-a-marked-message",
       {0x44, 0xFF, 0xFF, 0x4F, 0xB0, 0x00, 0x12, 0xC7, 0x00, 0x41, 0x02, 0x00,
        0x00, 0x00, 0xFF, 0x9B, 0x4B, 0x4B, 0xFF, 0x04, 0x09, 0x00, 0xB2, 0xB2,
        0x02, 0x84, 0xB2, 0xFF, 0x03, 0xC6, 0x40, 0x18, 0x4B, 0x4B, 0x00}},
      // And: a partial member record that a free record's bytes seem to
      // name.
      {"member-tail-named-by-a-free-record",
       {0x82, 0xFD, 0xD8, 0xE1, 0xA9, 0x47, 0x24, 0x81, 0x02, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xCF, 0xCF, 0xCF, 0xCF, 0xCF, 0xCF,
        0xCF, 0xCF, 0x03, 0x00, 0xC0, 0x50, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x17,
        0x17, 0x17, 0x17, 0x17, 0x17, 0x2F, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17,
        0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x04, 0xFF, 0xFD, 0xD8, 0xE1,
        0xA9, 0x47, 0x24, 0x81, 0x02, 0xFF, 0xFF, 0xDA, 0xFF, 0xFF}},
      // And: a .HDR's data start off, and a finding that quotes a name.
      {"hdr-data-start-and-a-name-quoted",
       {0x80, 0x00, 0x07, 0x05, 0x00, 0x03, 0x05, 0x00, 0x0B, 0x09, 0xFE, 0x39,
        0xD6, 0x7A, 0x94, 0xFE, 0x94, 0xFE, 0x43, 0x41, 0x52, 0x4F, 0x4C, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0x6F, 0x03, 0xD3, 0xFE, 0x02, 0x34}},
      // And: a partial text block that only a free header's chain names.
      {"msg-tail-named-by-a-free-record",
       {0x02, 0x84, 0xFE, 0xF6, 0xFE, 0x2C, 0xFF, 0xF9, 0x00, 0x05, 0xFF,
        0x03, 0xFF, 0xF9, 0x00, 0x05, 0xFF, 0x03, 0xE5, 0xF6, 0xFE, 0x6C,
        0xFF, 0xF9, 0x00, 0x00, 0xFF, 0x03, 0xE5, 0xE4, 0x10, 0x28, 0x02,
        0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0x5D, 0xFF, 0xFF, 0xFF, 0xFD,
        0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD,
        0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD,
        0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2C, 0xFF, 0xF9, 0x00,
        0x00, 0xFF, 0x03, 0xE5, 0xE4, 0x10, 0x28, 0xC1, 0x00, 0x00, 0x10}},
      // And: a free record without a number whose chain runs into a message's
      // text.
      {"free-record-crossing-a-text",
       {0xD0, 0xB7, 0xFE, 0x8E, 0x20, 0xB7, 0x00, 0x0C, 0xFF, 0xB7, 0xFE,
        0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x84, 0x04, 0x00, 0x01, 0xDB,
        0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0xDC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0xFF, 0x00, 0x08, 0x00, 0x71, 0x71, 0x71, 0x71, 0x71,
        0x71, 0x71, 0x71, 0x70, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71,
        0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x11, 0x26,
        0x01, 0x00, 0x00, 0x09, 0x04, 0xDB, 0x11, 0x01, 0x04}},
      {"top-number",
       {0x00, 0x08, 0x63, 0x00, 0xFF, 0x08, 0x64, 0x00, 0xFF, 0x08, 0x65, 0x00,
        0xFF, 0x08, 0x66, 0x00, 0x7F}},
  };
  for (const auto& [name, bytes] : repairs) {
    WriteFile(out / "repair" / name, bytes);
  }
  fs::remove_all(work);
  return 0;
}
