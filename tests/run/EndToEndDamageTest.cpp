// Whole runs on damaged host files: whatever the bytes, the run must end by
// itself, without a sanitizer report or a signal.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

// Builds a small host in a temporary directory, overwrites chosen bytes in its files, runs the
// program there under a fixed clock and judges the exit code and standard error. The fixture is
// described and written first and damaged afterwards, because the damage patches files already on
// disk. The table-driven test asks only for an orderly end, while the two tests after it pin one
// kind of damage each, with the exact diagnostic and the message base that must result. The offset
// helpers turn a 1-based record number and a field offset into a file position, so they must agree
// with the layout the fixture writes.
struct Damage {
  const char* what;
  std::function<void(const BbsFixture&)> apply;
};

// Rewrites the whole file with four bytes replaced. An offset beyond the end grows the file with
// zero bytes up to the value, so the write cannot run outside the buffer.
void Poke32(const std::string& path, std::size_t offset, std::uint32_t value) {
  ByteVector bytes = ReadBytes(path);
  if (bytes.size() < offset + 4) bytes.resize(offset + 4, 0);
  StoreU32(bytes, offset, value);
  WriteBytes(path, bytes);
}

// Works as Poke32 does, for two bytes. The case that stores 0x00FF at user field 215 counts on the
// low byte landing first: year 255, then month 0.
void Poke16(const std::string& path, std::size_t offset, std::uint16_t value) {
  ByteVector bytes = ReadBytes(path);
  if (bytes.size() < offset + 2) bytes.resize(offset + 2, 0);
  StoreU16(bytes, offset, value);
  WriteBytes(path, bytes);
}

void Poke8(const std::string& path, std::size_t offset, std::uint8_t value) {
  ByteVector bytes = ReadBytes(path);
  if (bytes.size() < offset + 1) bytes.resize(offset + 1, 0);
  bytes[offset] = value;
  WriteBytes(path, bytes);
}

// Taking the smaller of both sizes means this can only shorten: a size past the end leaves the
// content as it is.
void Truncate(const std::string& path, std::size_t size) {
  ByteVector bytes = ReadBytes(path);
  bytes.resize(std::min(bytes.size(), size));
  WriteBytes(path, bytes);
}

// Records count from 1 and follow a 24-byte header. The right link (field 5) of record 3 is at 24
// + 2 * 256 + 5 = 541. Record 0 would wrap in the unsigned arithmetic.
std::size_t UserAt(int record, std::size_t field) {
  return 24 + static_cast<std::size_t>(record - 1) * 256 + field;
}
// The records start behind two tables of 1024 four-byte slots: 140 + 2 * 4096 = 8332. The first
// table is reached by message number, the second, from 4236, by id.
std::size_t HeaderAt(int record, std::size_t field) {
  return 8332 + static_cast<std::size_t>(record - 1) * 256 + field;
}
// Member records are 128 bytes, half the size of user records, so the right link of record 2 is at
// 24 + 128 + 5 = 157.
std::size_t MemberAt(int record, std::size_t field) {
  return 24 + static_cast<std::size_t>(record - 1) * 128 + field;
}

// Users ANN (1 day left, member), BOB (due today, tree root), CY (7 days,
// member) and DAN (not due); MAIL holds messages 1 to 3 in records 1 to 3.
void Describe(BbsFixture& f) {
  // The last two lines are the warning day counts. With the clock at 2026-12-22 they select CY (7
  // days) and ANN (1 day) for notices.
  f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", "7", "1"};
  // The year byte counts from 1900, so 126 is 2026. These dates have their meaning only relative
  // to the clock passed to the runs below; change both together.
  f.users = {{"ANN", {126, 12, 23}},
             {"BOB", {126, 12, 22}},
             {"CY", {126, 12, 29}},
             {"DAN", {127, 3, 1}}};
  FixtureArea& mail = f.areas.front();
  mail.compress = true;
  mail.members = {"ANN", "CY"};  // ANN is the root, CY its right child
  mail.messages.resize(3);
  mail.messages[0].to = "ANN";
  // The spare becomes record 4, behind the three messages. The free list case needs it: it makes
  // that record's link name record 4 itself.
  mail.spareHdrRecords = 1;
}

TEST(EndToEndDamageTest, DamagedFilesEndTheRunCleanly) {
  // The paths are worked out from the fixture at the time of the damage, since each case has its
  // own directory.
  auto user = [](const BbsFixture& f) { return f.File("USER.SL2"); };
  auto hdr = [](const BbsFixture& f) {
    return f.AreaBase(f.areas[0]) + ".HDR";
  };
  auto msg = [](const BbsFixture& f) {
    return f.AreaBase(f.areas[0]) + ".MSG";
  };
  auto mbr = [](const BbsFixture& f) {
    return f.AreaBase(f.areas[0]) + ".MBR";
  };
  auto sub = [](const BbsFixture& f) { return f.File("SUBBOARD.SL2"); };
  // The entries capture the path helpers by reference, so the table must not outlive this
  // function.
  const std::vector<Damage> damages = {
      {"user tree loops through right links",
       [&](const BbsFixture& f) { Poke32(user(f), UserAt(3, 5), 2); }},
      {"user left link to itself",
       [&](const BbsFixture& f) { Poke32(user(f), UserAt(1, 1), 1); }},
      {"user link past the end",
       [&](const BbsFixture& f) { Poke32(user(f), UserAt(3, 5), 999); }},
      {"user link negative",
       [&](const BbsFixture& f) {
         // Read as a signed 32-bit number this is -16, a link before the first record.
         Poke32(user(f), UserAt(2, 1), 0xFFFFFFF0u);
       }},
      {"user root past the end",
       [&](const BbsFixture& f) { Poke32(user(f), 12, 50); }},
      {"user record size 0",
       [&](const BbsFixture& f) { Poke16(user(f), 2, 0); }},
      {"user record size 300",
       [&](const BbsFixture& f) { Poke16(user(f), 2, 300); }},
      {"user record size 65535",
       [&](const BbsFixture& f) { Poke16(user(f), 2, 65535); }},
      {"user data start past the end",
       [&](const BbsFixture& f) { Poke32(user(f), 4, 100000); }},
      {"user data start negative",
       [&](const BbsFixture& f) { Poke32(user(f), 4, 0x80000000u); }},
      {"user file cut inside a record",
       [&](const BbsFixture& f) { Truncate(user(f), UserAt(4, 100)); }},
      {"user file without header",
       [&](const BbsFixture& f) { Truncate(user(f), 7); }},
      {"user name length 255",
       [&](const BbsFixture& f) { Poke8(user(f), UserAt(1, 17), 255); }},
      {"expiration month 13",
       [&](const BbsFixture& f) { Poke8(user(f), UserAt(4, 216), 13); }},
      {"expiration month 255 day 255",
       [&](const BbsFixture& f) { Poke16(user(f), UserAt(4, 216), 0xFFFF); }},
      {"expiration year 255 month 0",
       [&](const BbsFixture& f) { Poke16(user(f), UserAt(4, 215), 0x00FF); }},
      {"subboard tree loops",
       [&](const BbsFixture& f) { Poke32(sub(f), 24 + 1, 1); }},
      {"subboard name length 255",
       [&](const BbsFixture& f) { Poke8(sub(f), 24 + 17, 255); }},
      {"subboard path length 255",
       [&](const BbsFixture& f) { Poke8(sub(f), 24 + 26, 255); }},
      {"subboard record size 0",
       [&](const BbsFixture& f) { Poke16(sub(f), 2, 0); }},
      {"subboard record size 4000",
       [&](const BbsFixture& f) { Poke16(sub(f), 2, 4000); }},
      {"member tree loops",
       [&](const BbsFixture& f) { Poke32(mbr(f), MemberAt(2, 5), 1); }},
      {"member name length 255",
       [&](const BbsFixture& f) { Poke8(mbr(f), MemberAt(1, 17), 255); }},
      {"member chain names a missing message",
       [&](const BbsFixture& f) { Poke32(mbr(f), MemberAt(1, 57), 77); }},
      {"member record size 0",
       [&](const BbsFixture& f) { Poke16(mbr(f), 2, 0); }},
      {"number chain loops where the new number goes",
       [&](const BbsFixture& f) {
         // 1028 % 1024 = 4, so the number belongs in slot 4 and the record looks plausible there.
         Poke32(hdr(f), HeaderAt(3, 1), 1028);  // slot 4, above the new 4
         // Record 3 names itself as the next in its chain, so a walk that waits for the chain to
         // end meets 1028 again and again.
         Poke32(hdr(f), HeaderAt(3, 9), 3);
         // Slot n of the number table is at 140 + 4 * n. Slot 4 now leads into the loop that a
         // search for number 4 has to enter.
         Poke32(hdr(f), 140 + 4 * 4, 3);
       }},
      {"number chain loops where the last message is sought",
       [&](const BbsFixture& f) {
         Poke32(hdr(f), HeaderAt(1, 1), 1027);  // slot 3, above lastNumber
         Poke32(hdr(f), HeaderAt(1, 9), 1);
         // The same trap in slot 3, since 1027 % 1024 = 3: a search for message 3 starts at record
         // 1 and stays there.
         Poke32(hdr(f), 140 + 4 * 3, 1);
       }},
      {"every id slot leads to a looping chain",
       [&](const BbsFixture& f) {
         Poke32(hdr(f), HeaderAt(1, 5), 0x7FFFFFFF);
         Poke32(hdr(f), HeaderAt(1, 13), 1);
         // Filling all 1024 slots makes the case independent of which ids the run looks up: each
         // slot leads to record 1, whose id link (field 13) names record 1.
         for (std::size_t slot = 0; slot < 1024; ++slot)
           Poke32(hdr(f), 4236 + 4 * slot, 1);
       }},
      {"index slot names a record past the end",
       [&](const BbsFixture& f) { Poke32(hdr(f), 140 + 4 * 4, 5000); }},
      {"index slot negative",
       [&](const BbsFixture& f) { Poke32(hdr(f), 140 + 4 * 3, 0xFFFFFFFFu); }},
      {"highest number negative",
       [&](const BbsFixture& f) { Poke32(hdr(f), 12 + 87, 0x80000000u); }},
      {"highest number at the top",
       [&](const BbsFixture& f) { Poke32(hdr(f), 12 + 87, 0x7FFFFFFF); }},
      {"header free list loops",
       [&](const BbsFixture& f) { Poke32(hdr(f), HeaderAt(4, 2), 4); }},
      {"header free head past the end",
       [&](const BbsFixture& f) { Poke32(hdr(f), 8, 100000); }},
      {"header free head negative",
       [&](const BbsFixture& f) { Poke32(hdr(f), 8, 0xFFFFFFFEu); }},
      {"header record size 0",
       [&](const BbsFixture& f) { Poke16(hdr(f), 2, 0); }},
      {"header data start 0",
       [&](const BbsFixture& f) { Poke32(hdr(f), 4, 0); }},
      {"header file cut inside the indexes",
       [&](const BbsFixture& f) { Truncate(hdr(f), 200); }},
      {"text free head past the end",
       [&](const BbsFixture& f) { Poke32(msg(f), 8, 100000); }},
      {"text record size 1",
       [&](const BbsFixture& f) { Poke16(msg(f), 2, 1); }},
      {"text record size 0",
       [&](const BbsFixture& f) { Poke16(msg(f), 2, 0); }},
      {"data directory length 255",
       [&](const BbsFixture& f) { Poke8(f.File("CONFIG.SL2"), 155, 255); }},
      {"extension of 65535 days",
       [&](const BbsFixture& f) { Poke16(f.File("CONFIG.SL2"), 1232, 65535); }},
      {"extension of 20000 days",
       [&](const BbsFixture& f) { Poke16(f.File("CONFIG.SL2"), 1232, 20000); }},
      {"node count negative",
       [&](const BbsFixture& f) { Poke16(f.File("CONFIG.SL2"), 59, 0x8000); }},
      {"node number negative",
       [&](const BbsFixture& f) { Poke16(f.File("CONFIG.SL2"), 57, 0xFFFF); }},
      {"settings file of binary bytes",
       [&](const BbsFixture& f) {
         ByteVector bytes;
         // As 37 is odd, the values run through all 256 remainders before they repeat. A remainder
         // of 0, as at i = 256, becomes 1, so the file has no zero byte but does have line breaks
         // and control characters.
         for (int i = 0; i < 3000; ++i)
           bytes.push_back(
               static_cast<unsigned char>((i * 37) % 256 ? (i * 37) % 256 : 1));
         WriteBytes(f.File("VELTAR.CFG"), bytes);
       }},
      {"notice text of every byte value",
       [&](const BbsFixture& f) {
         ByteVector bytes;
         // Byte 26 is the DOS end-of-file character; a reader that stops at it would see just the
         // first 26 bytes. Without it the four rounds give 4 * 255 = 1020 bytes.
         for (int round = 0; round < 4; ++round)
           for (int b = 0; b < 256; ++b)
             if (b != 26) bytes.push_back(static_cast<unsigned char>(b));
         // The 600 spaces form one unbroken blank run at the end of the text, with no line break
         // in it.
         bytes.insert(bytes.end(), 600, ' ');
         WriteBytes(f.File("NOTICE.TXT"), bytes);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    // A new directory for each case keeps one case's damage out of the next.
    TempDir dir;
    BbsFixture f(dir.path().string());
    Describe(f);
    f.Write();
    damage.apply(f);
    ProgramResult result = RunProgram(ProgramRun{
        VELTAR_BINARY, dir.path().string(), "@2026-12-22 08:00:00", {}, 15});
    // Any non-negative code will do here, because some damage may keep the run from starting its
    // work. The tests below demand 0.
    EXPECT_GE(result.exitCode, 0) << result.output;
    // Standard error carries the program's own lines (a night that could
    // not start, a notice not posted), never a sanitizer's report.
    EXPECT_EQ(result.errors.find("Sanitizer"), std::string::npos)
        << result.errors;
    EXPECT_EQ(result.errors.find("runtime error"), std::string::npos)
        << result.errors;
    // Standard error holds the run's own lines and nothing else (no
    // sanitizer report), the summary last.
    const RunDiagnostics said = SplitSummary(result.errors);
    EXPECT_NE(said.summary, "") << result.errors;
    // Checks the start of each line before the summary. For "veltar: a\nveltar: b\n" start goes 0,
    // 10, 20, and 20 is the size, which ends the loop. An empty text passes.
    std::size_t start = 0;
    while (start < said.lines.size()) {
      EXPECT_EQ(said.lines.compare(start, 8, "veltar: "), 0) << said.lines;
      start = said.lines.find('\n', start) + 1;
      // Without a final line break find returns npos, and npos + 1 wraps to 0. Going on would
      // check the first line again without end.
      if (start == 0) break;
    }
  }
}

// The files a run may change, as they are.
struct Files {
  ByteVector hdr, msg, mbr, user;
  bool operator==(const Files&) const = default;
};
Files FilesOf(const BbsFixture& f) {
  const std::string base = f.AreaBase(f.areas[0]);
  return {ReadBytes(base + ".HDR"), ReadBytes(base + ".MSG"),
          ReadBytes(base + ".MBR"), ReadBytes(f.File("USER.SL2"))};
}

ProgramResult Night(const BbsFixture& f,
                    std::vector<std::string> arguments = {},
                    const char* time = "@2026-12-22 08:00:00") {
  return RunProgram(ProgramRun{VELTAR_BINARY, f.folder(), time, {}, 30},
                    arguments);
}

ProgramResult Tool(const BbsFixture& f, std::vector<std::string> arguments) {
  return RunProgram(
      ProgramRun{VELTAR_BBS_BINARY, f.folder(), "@2026-12-22 09:00:00", {}, 30},
      arguments);
}

bool Says(const std::string& errors, const std::string& text) {
  return errors.find(text) != std::string::npos;
}

// The night stops before its first change: exit 78, every file as it was,
// the findings and the repair's preview named, the journal's record of it
// read by status as critical.
void ExpectStopped(const BbsFixture& f, const Files& before,
                   const ProgramResult& result) {
  EXPECT_EQ(result.exitCode, 78) << result.errors;
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(FilesOf(f) == before) << "a file changed";
  EXPECT_TRUE(Says(result.errors,
                   "veltar: MAIL has damage a post would build on or make "
                   "worse ("))
      << result.errors;
  EXPECT_TRUE(Says(result.errors,
                   "the night stops before its first change, having changed "
                   "nothing:\n"))
      << result.errors;
  EXPECT_TRUE(Says(result.errors, "veltar-bbs repair MAIL --dry-run"))
      << result.errors;
  const std::string journal = [&] {
    const ByteVector bytes = ReadBytes(f.File("VELTAR.JNL"));
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_TRUE(Says(journal, "\"type\":\"damaged\"")) << journal;
  EXPECT_TRUE(Says(journal, "\"stopped\":true")) << journal;
  const ProgramResult status = Tool(f, {"status"});
  EXPECT_EQ(status.exitCode, 2) << status.output;
  EXPECT_TRUE(status.output.starts_with("VELTAR CRITICAL")) << status.output;
  const ProgramResult history = Tool(f, {"history"});
  EXPECT_TRUE(Says(history.output, "  MAIL damaged: ")) << history.output;
  EXPECT_TRUE(
      Says(history.output, "; the night stopped before its first change\n"))
      << history.output;
}

// CY's right link leads back to ANN (the root), or past the end: the search
// for the sysop's name, who gets the report, cannot end well. The member
// tree a post walks is damage in its way, which the repair leaves to the
// sysop: the night stops and says so. With --despite-damage it runs, the
// search stepping around the damage.
TEST(EndToEndDamageTest, ADamagedMemberTreeStopsTheNightUnlessToldToGoOn) {
  struct Case {
    std::uint32_t link;
    std::string problem;
  };
  for (const Case& c : {Case{1, "search passed 3 records"},
                        Case{40, "record 40 lies outside the file"}}) {
    SCOPED_TRACE(c.problem);
    TempDir dir;
    BbsFixture f(dir.path().string());
    Describe(f);
    f.Write();
    const std::string mbr = f.AreaBase(f.areas[0]) + ".MBR";
    Poke32(mbr, MemberAt(2, 5), c.link);
    const Files before = FilesOf(f);

    const ProgramResult stopped = Night(f);
    ExpectStopped(f, before, stopped);
    EXPECT_TRUE(Says(stopped.errors, "undecided (" + mbr + ": record 2: "))
        << stopped.errors;
    EXPECT_TRUE(Says(stopped.errors,
                     "mend that by hand or put MAIL back from a backup, or "
                     "run the night despite the damage with "
                     "--despite-damage\n"))
        << stopped.errors;

    ProgramResult result = Night(f, {"--despite-damage"});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_TRUE(Says(result.errors,
                     "the night goes on despite it, as --despite-damage "
                     "asks"))
        << result.errors;
    const std::string line = "Damaged name tree in " + mbr + ": " + c.problem +
                             "; name taken as not found";
    const std::size_t at = result.errors.find("veltar: " + line + "\n");
    EXPECT_NE(at, std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find(line, at + 8 + line.size()),
              std::string::npos);
    EXPECT_EQ(result.output.find(line), std::string::npos);

    // Both notices and the report were posted and linked into the area.
    MessageBaseReader mail(f.AreaBase(f.areas[0]));
    ASSERT_EQ(mail.error(), "");
    ASSERT_EQ(mail.headers.size(), 6u);
    EXPECT_EQ(mail.info.lastNumber, 6);
    EXPECT_EQ(mail.info.highestNumber, 6);
    const ReadHeader* report = mail.ByNumber(6);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->toName, "SYSOP NAME");
    EXPECT_EQ(report->prevNumber, 5);
    EXPECT_EQ(report->prevToNumber, 0);
    EXPECT_EQ(mail.ByNumber(5)->nextRecord, report->record);
  }
}

// The .MSG ends 100 bytes into record 3, message 3's only block: a text
// named past the file's end stops the night. Run despite it, the posts
// grow the file behind that record and keep every byte of it.
TEST(EndToEndDamageTest, TextFileCutInsideABlockKeepsThatBlock) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  Describe(f);
  f.Write();
  const std::string msg = f.AreaBase(f.areas[0]) + ".MSG";
  const std::size_t cut = 12 + 2 * 256 + 100;
  Truncate(msg, cut);
  const ByteVector before = ReadBytes(msg);
  ExpectStopped(f, FilesOf(f), Night(f));

  ProgramResult result = Night(f, {"--despite-damage"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.errors.find("veltar: Damaged end of file " + msg +
                               ": record 3 is cut short; new records start "
                               "at record 4\n"),
            std::string::npos)
      << result.errors;

  // Every byte before the cut is as it was, but for the free head.
  ByteVector after = ReadBytes(msg);
  ASSERT_GE(after.size(), cut);
  after.resize(cut);
  for (std::size_t i = 8; i < 12; ++i) after[i] = before[i];
  EXPECT_EQ(after, before);
  MessageBaseReader mail(f.AreaBase(f.areas[0]));
  ASSERT_EQ(mail.error(), "");
  ASSERT_EQ(mail.headers.size(), 6u);
  EXPECT_EQ(mail.ByNumber(3)->lines, std::vector<std::string>{"Hello."});
  for (const ReadHeader& header : mail.headers) {
    if (header.msgNumber > 3) {
      EXPECT_GT(header.firstBlock, 3);
    }
  }
}

// MAIL holds messages 1 to 10, one block each, on records 1 to 10.
void TenMessages(BbsFixture& f) {
  Describe(f);
  FixtureArea& mail = f.areas.front();
  mail.messages.resize(10);
  mail.messages[0].to = "ANN";
  mail.messages[7].to = "CY";
}

// What a disk error or a bad copy leaves, and a broken area chain: the
// night stops before it posts into either, and after the repair the next
// night catches it up, every notice posted once.
TEST(EndToEndDamageTest, DamageAPostWouldBuildOnStopsTheNight) {
  struct Case {
    const char* what;
    std::function<void(const BbsFixture&)> damage;
    std::string finding;
    // What the repair leaves to the sysop, and what the sysop then does
    // before repairing again; empty when the repair decides it all.
    std::string undecided = {};
    std::function<void(const BbsFixture&)> byHand = {};
  };
  const std::vector<Case> cases = {
      {"MAIL.MSG cut to 12 + 3 x 256 + 100 bytes",
       [](const BbsFixture& f) {
         Truncate(f.AreaBase(f.areas[0]) + ".MSG", 12 + 3 * 256 + 100);
       },
       ": record 4: the text of message 4 runs to block 4, outside ",
       // Message 4's text names the partial record: the repair keeps it
       // only when the sysop completes the record.
       "to keep what it holds, complete the record with zeros "
       "(truncate -s 1036 on the file) and repair again",
       [](const BbsFixture& f) {
         const std::string msg = f.AreaBase(f.areas[0]) + ".MSG";
         ByteVector bytes = ReadBytes(msg);
         bytes.resize(12 + 4 * 256, 0);
         WriteBytes(msg, bytes);
       }},
      {"message 8's next record zeroed",
       [](const BbsFixture& f) {
         Poke32(f.AreaBase(f.areas[0]) + ".HDR", HeaderAt(8, 236), 0);
       },
       ".HDR: record 8: message 8 names record 0 as the next in the area "
       "chain, which holds no message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    BbsFixture f(dir.path().string());
    TenMessages(f);
    f.Write();
    c.damage(f);
    const Files before = FilesOf(f);
    // A preview says what the night would do: stop.
    const ProgramResult preview = Night(f, {"--dry-run"});
    EXPECT_EQ(preview.exitCode, 78) << preview.errors;
    EXPECT_TRUE(Says(preview.errors, c.finding)) << preview.errors;
    EXPECT_TRUE(FilesOf(f) == before);
    const ProgramResult stopped = Night(f);
    ExpectStopped(f, before, stopped);
    EXPECT_TRUE(Says(stopped.errors, c.finding)) << stopped.errors;
    // Run again before the repair: the same.
    ExpectStopped(f, before, Night(f, {}, "@2026-12-22 10:00:00"));

    const ProgramResult repair = Tool(f, {"repair", "MAIL"});
    if (c.byHand) {
      EXPECT_EQ(repair.exitCode, 1) << repair.output << repair.errors;
      EXPECT_TRUE(Says(repair.output, c.undecided)) << repair.output;
      // Until the sysop decides, the night stays stopped.
      const Files undecided = FilesOf(f);
      ExpectStopped(f, undecided, Night(f, {}, "@2026-12-22 11:00:00"));
      c.byHand(f);
      const ProgramResult again = Tool(f, {"repair", "MAIL"});
      EXPECT_EQ(again.exitCode, 0) << again.output << again.errors;
    } else {
      EXPECT_EQ(repair.exitCode, 0) << repair.output << repair.errors;
    }
    const ProgramResult next = Night(f, {}, "@2026-12-23 08:00:00");
    EXPECT_EQ(next.exitCode, 0) << next.errors;
    MessageBaseReader mail(f.AreaBase(f.areas[0]));
    ASSERT_EQ(mail.error(), "");
    // The 22nd caught up (CY 7 days; ANN's 1-day notice not sent, her
    // account expiring on the real today; the report), then the 23rd
    // (nobody warned, ANN expires): each notice once.
    std::map<std::string, int> notices;
    for (const ReadHeader& h : mail.headers) {
      if (h.subject.starts_with("Your account expires")) {
        ++notices[h.toName + " " + h.subject];
      }
    }
    EXPECT_EQ(notices, (std::map<std::string, int>{
                           {"CY Your account expires on 12-29-26", 1}}));
    EXPECT_TRUE(Says(next.errors,
                     "notice to ANN of the night of 2026-12-22 "
                     "not sent: the expiration date 2026-12-23 "
                     "is today"))
        << next.errors;
    const ProgramResult check = Tool(f, {"check"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
  }
}

// Damage no post reads or writes: two old messages' texts crossed. It is
// named, and the night goes on beside it, leaving both as they were.
TEST(EndToEndDamageTest, DamageBesideThePostsIsNamedAndTheNightGoesOn) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  TenMessages(f);
  f.Write();
  const std::string msg = f.AreaBase(f.areas[0]) + ".MSG";
  // Message 3's one block leads on into message 2's.
  Poke32(msg, 12 + 2 * 256 + 252, 2);
  const ByteVector before = ReadBytes(msg);
  const ProgramResult result = Night(f);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(Says(result.errors,
                   "veltar: MAIL has damage no post builds on (1 problem); "
                   "the night goes on beside it"))
      << result.errors;
  EXPECT_TRUE(Says(result.errors,
                   "veltar:   " + msg +
                       ": record 3: the text of message 3 runs into block 2 "
                       "of message 2 (record 2)\n"))
      << result.errors;
  ByteVector after = ReadBytes(msg);
  ASSERT_GE(after.size(), before.size());
  after.resize(before.size());
  for (std::size_t i = 8; i < 12; ++i) after[i] = before[i];
  EXPECT_EQ(after, before);
  MessageBaseReader mail(f.AreaBase(f.areas[0]));
  EXPECT_EQ(mail.headers.size(), 13u);  // two notices and the report
}

}  // namespace
}  // namespace veltar::testing
