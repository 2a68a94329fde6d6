// Names from the host files through every output of both programs: a user
// named with escape sequences, a bell and the code page 437 byte 0xE9 (Θ)
// reaches no stream raw, and Θ comes out as Θ everywhere. Real processes on
// real files.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "run/Journal.h"
#include "support/BbsFixture.h"
#include "support/Peer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

constexpr char kDec22[] = "@2026-12-22 08:00:00";
// Twenty times as fast: a lock held past every retry is given up on within
// a second or two.
constexpr char kDec22Fast[] = "@2026-12-22 08:00:00 x20";

// Clears the screen, sets blinking, rings the bell; 0xE9 is Θ.
const std::string kEve = "\x1b[2J\x1b[5mEVE\x07 REN\xe9";
// Sets a terminal's title.
const std::string kTitle = "\x1b]0;TITLE\x07X\xe9";
// As a terminal or a log shows them in a UTF-8 locale.
const std::string kEveShown = "^[[2J^[[5mEVE^G REN\xce\x98";
const std::string kTitleShown = "^[]0;TITLE^GX\xce\x98";
// As JSON holds them: the controls escaped, Θ as itself.
const std::string kEveJson = "\\u001b[2J\\u001b[5mEVE\\u0007 REN\xce\x98";
const std::vector<std::pair<std::string, std::string>> kUtf8 = {
    {"LC_ALL", "C.UTF-8"}};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// No byte that would act on a terminal: no control but the line end (and in
// a DOS text its carriage return), no DEL; and none of the other ways 0xE9
// came out (raw, as Latin-1's é, as U+FFFD).
void ExpectNothingRaw(const std::string& what, const std::string& text,
                      bool dosText = false, bool latin = true) {
  SCOPED_TRACE(what);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool lineEnd = byte == '\n' || (dosText && byte == '\r');
    if ((byte < 0x20 && !lineEnd) || byte == 0x7F) {
      ADD_FAILURE() << "raw control " << int{byte} << " at " << i << ": "
                    << text;
      return;
    }
  }
  if (!dosText) {
    EXPECT_EQ(text.find('\xe9'), std::string::npos) << text;
  }
  if (latin) {
    EXPECT_EQ(text.find("\xc3\xa9"), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("\xef\xbf\xbd"), std::string::npos) << text;
  // No C1 control spelled in UTF-8 (U+009B acts as ESC [ on some terminals).
  for (std::size_t at = text.find('\xc2'); at != std::string::npos;
       at = text.find('\xc2', at + 1)) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    EXPECT_FALSE(next >= 0x80 && next <= 0x9F)
        << "C1 at " << at << ": " << text;
  }
}

void ExpectShows(const std::string& what, const ProgramResult& result,
                 const std::string& part, bool onOutput, bool latin = true) {
  ExpectNothingRaw(what + " (standard output)", result.output, false, latin);
  ExpectNothingRaw(what + " (standard error)", result.errors, false, latin);
  const std::string& stream = onOutput ? result.output : result.errors;
  EXPECT_NE(stream.find(part), std::string::npos)
      << what << ": " << result.output << result.errors;
}

struct HostileBbs {
  TempDir dir;
  BbsFixture f{dir.path().string()};

  HostileBbs() {
    f.nodeCount = 4;  // the run takes the area's locks
    f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", "7", "1"};
    f.users = {{kEve, {126, 12, 23}},     // a notice tonight
               {kTitle, {126, 12, 22}}};  // expires tonight
    f.areas.front().members = {"SYSOP NAME"};
    f.Write();
  }
  std::string folder() const { return f.folder(); }
};

TEST(HostTextTest, ANameReachesNoStreamRawAndReadsAlikeEverywhere) {
  HostileBbs bbs;

  // The preview, as lines and as JSON.
  const ProgramResult preview =
      RunVeltarWith(bbs.folder(), kDec22, {"--dry-run"}, kUtf8);
  EXPECT_EQ(preview.exitCode, 0) << preview.errors;
  ExpectShows("--dry-run", preview, "Notice: " + kEveShown + ", expires", true);
  ExpectShows("--dry-run", preview, "Expiry: " + kTitleShown, true);
  // The report mail's line, as VELTAR.RPT will hold it.
  ExpectShows("--dry-run", preview, "\n" + kEveShown + " 12-23-26\n", true);
  const ProgramResult json =
      RunVeltarWith(bbs.folder(), kDec22, {"--dry-run", "--json"}, kUtf8);
  ExpectShows("--dry-run --json", json, "\"" + kEveJson + "\"", true);

  // A node holds MAIL.HDR past every retry: the notice is not posted, on
  // standard error and in --verbose's line; the expiry goes ahead.
  const std::string hdr = bbs.f.AreaBase(bbs.f.areas.front()) + ".HDR";
  {
    Peer holder({"ofd-lock", hdr, "0", "12", "60"});
    ASSERT_TRUE(holder.WaitUntilLocked());
    const ProgramResult held =
        RunVeltarWith(bbs.folder(), kDec22Fast, {"--verbose"}, kUtf8);
    EXPECT_EQ(held.exitCode, 75) << held.errors;
    ExpectShows("held lock", held,
                "notice to " + kEveShown + " not posted: ", false);
    ExpectShows("held lock", held, "Notice to " + kEveShown + " not posted",
                true);
    ExpectShows("held lock", held, "Account of " + kTitleShown + " expired",
                true);
  }
  // The next run posts it, and the report names the user.
  const ProgramResult resumed =
      RunVeltarWith(bbs.folder(), kDec22, {"--verbose"}, kUtf8);
  EXPECT_EQ(resumed.exitCode, 0) << resumed.errors;
  ExpectShows("resumed", resumed, "Notice posted to " + kEveShown, true);

  // VELTAR.RPT, a DOS text the host reads and mails: the controls in caret
  // form, the name's other bytes code page 437 as they were.
  const std::string report = ReadText(bbs.f.File("VELTAR.RPT"));
  ExpectNothingRaw("VELTAR.RPT", report, true);
  EXPECT_NE(report.find("\r\n^[[2J^[[5mEVE^G REN\xe9 12-23-26\r\n"),
            std::string::npos)
      << report;

  // The journal holds the characters as text, and reads back the bytes.
  const std::string journal = ReadText(bbs.f.File("VELTAR.JNL"));
  ExpectNothingRaw("VELTAR.JNL", journal);
  EXPECT_NE(journal.find("\"user\":\"" + kEveJson + "\""), std::string::npos)
      << journal;
  int notices = 0;
  std::size_t start = 0;
  for (std::size_t end = journal.find('\n'); end != std::string::npos;
       start = end + 1, end = journal.find('\n', start)) {
    const std::optional<text::JsonObject> line = run::ParseJournalLine(
        std::string_view(journal).substr(start, end - start));
    ASSERT_TRUE(line) << journal.substr(start, end - start);
    if (run::TypeOf(*line) != run::journal::kNotice) continue;
    ++notices;
    EXPECT_EQ(text::StringMember(*line, "user"), kEve);
  }
  EXPECT_EQ(notices, 1);

  // The tool: the journal, the users, the area with the notice and the
  // report mail's body.
  ExpectShows("history", RunTool(bbs.folder(), {"history"}, "", kUtf8),
              "notice to " + kEveShown + " (record 1)", true);
  ExpectShows("history", RunTool(bbs.folder(), {"history"}, "", kUtf8),
              "notice to " + kEveShown + " not posted: ", true);
  ExpectShows("history --json",
              RunTool(bbs.folder(), {"history", "--json"}, "", kUtf8),
              "\"user\": \"" + kEveJson + "\"", true);
  ExpectShows("users", RunTool(bbs.folder(), {"users"}, kDec22, kUtf8),
              kTitleShown, true);
  const ProgramResult area =
      RunTool(bbs.folder(), {"area", "MAIL", "--body"}, "", kUtf8);
  ExpectShows("area", area, kEveShown, true);
  ExpectShows("area", area, "| " + kEveShown + " 12-23-26", true);

  // The check quotes names from a tree out of order: the second user renamed
  // to sort before the first.
  const std::string users = bbs.f.File("USER.SL2");
  std::string bytes = ReadText(users);
  const std::size_t at = bytes.find(kTitle);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(static_cast<unsigned char>(bytes[at - 1]), kTitle.size());
  const std::string early = "\x1b[1m\x07\xe9";
  bytes[at - 1] = static_cast<char>(early.size());
  bytes.replace(at, early.size(), early);
  std::ofstream(users, std::ios::binary) << bytes;
  const ProgramResult check = RunTool(bbs.folder(), {"check"}, "", kUtf8);
  EXPECT_EQ(check.exitCode, 1) << check.output << check.errors;
  ExpectShows("check", check,
              "name \"^[[1m^G\xce\x98\" lies after \"" + kEveShown + "\"",
              true);
}

// Outside a UTF-8 locale the same name is ASCII, Θ a question mark.
TEST(HostTextTest, OutsideAUtf8LocaleANameIsAscii) {
  HostileBbs bbs;
  const ProgramResult preview =
      RunVeltarWith(bbs.folder(), kDec22, {"--dry-run"}, {{"LC_ALL", "C"}});
  EXPECT_EQ(preview.exitCode, 0) << preview.errors;
  ExpectShows("--dry-run", preview, "Notice: ^[[2J^[[5mEVE^G REN?, expires",
              true);
  EXPECT_EQ(preview.output.find("\xce\x98"), std::string::npos);
}

// An area path in SUBBOARD.SL2 holding an escape sequence and 0xE9: the
// places a preview and the check name show it as they show a name.
TEST(HostTextTest, AnAreaPathIsShownAsANameIs) {
  HostileBbs bbs;
  bbs.f.areas.front().directory = "M\x1b[5m\xe9";
  bbs.f.Write();
  const ProgramResult preview =
      RunVeltarWith(bbs.folder(), kDec22, {"--dry-run"}, kUtf8);
  EXPECT_EQ(preview.exitCode, 0) << preview.errors;
  ExpectShows("--dry-run", preview, "M^[[5m\xce\x98", false);
  const ProgramResult check = RunTool(bbs.folder(), {"check"}, "", kUtf8);
  ExpectShows("check", check, "MAIL area in ", true);
  ExpectShows("check", check, "M^[[5m\xce\x98", true);
}

// An area path holding an escape sequence and bytes that would read as
// UTF-8 (C3 A9, é; C2 9B, the C1 control CSI) if they went out unconverted:
// `area`'s heading, the check's findings, the repair's listing, its backup
// line, its JSON and the error lines of both show it in code page 437
// (├⌐┬¢), the escape in caret form; JSON holds the characters. Where the
// path leads on this system is a name of this system, in UTF-8 (é), its
// C1 control in caret form (M-^[).
TEST(HostTextTest, AnAreaPathReachesNoStreamRawInAreaCheckOrRepair) {
  HostileBbs bbs;
  bbs.f.areas.front().directory = "M\x1b[5m\xc3\xa9\xc2\x9b";
  bbs.f.Write();
  const std::string shown =
      "M^[[5m\xe2\x94\x9c\xe2\x8c\x90\xe2\x94\xac\xc2\xa2/MAIL";
  const std::string json =
      "M\\u001b[5m\xe2\x94\x9c\xe2\x8c\x90\xe2\x94\xac\xc2\xa2/MAIL";
  const std::string base = bbs.f.AreaBase(bbs.f.areas.front());
  // The path of this system beside it holds é: not Latin-1 here.
  auto shows = [](const std::string& what, const ProgramResult& result,
                  const std::string& part, bool onOutput) {
    ExpectShows(what, result, part, onOutput, false);
  };
  auto damage = [&] {
    std::string hdr = ReadText(base + ".HDR");
    hdr[12 + 83] = 99;  // the message count
    std::ofstream(base + ".HDR", std::ios::binary) << hdr;
  };
  shows("area", RunTool(bbs.folder(), {"area", "MAIL"}, "", kUtf8),
        "Area MAIL in " + shown.substr(0, shown.size() - 4) + " (" + shown +
            ".HDR",
        true);
  damage();
  shows("check", RunTool(bbs.folder(), {"check"}, "", kUtf8),
        shown + ".HDR: area information: message count 99", true);
  shows("dry run",
        RunTool(bbs.folder(), {"repair", "MAIL", "--dry-run"}, "", kUtf8),
        "Area MAIL (" + shown + "): 1 change to make", true);
  const ProgramResult repaired =
      RunTool(bbs.folder(), {"repair", "MAIL"}, "", kUtf8);
  EXPECT_EQ(repaired.exitCode, 0) << repaired.errors;
  shows("repair", repaired,
        "its files as they were are in " + shown + ".repair-", false);
  damage();
  const ProgramResult listing =
      RunTool(bbs.folder(), {"repair", "MAIL", "--json"}, "", kUtf8);
  shows("repair --json", listing, "\"" + json + ".HDR\"", true);
  shows("repair --json", listing, "\"backup\": \"" + json + ".repair-", true);
  std::filesystem::remove(base + ".MBR");
  shows("area without its .MBR",
        RunTool(bbs.folder(), {"area", "MAIL"}, "", kUtf8),
        "cannot open the files of area MAIL: " + shown + ".MBR: ", false);
  shows("repair without its .MBR",
        RunTool(bbs.folder(), {"repair", "MAIL"}, "", kUtf8),
        "its files cannot be opened for writing: " + shown + ".MBR: ", false);
}

}  // namespace
}  // namespace veltar::testing
