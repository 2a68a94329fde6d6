// The documentation against the programs: every option each program takes
// is in its man page's synopsis and in its description there, and in its
// --help; every exit code the code names is in the man page's table and in
// the README's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/VeltarOptions.h"
#include "dos/Errors.h"
#include "support/RunProgram.h"
#include "tool/BbsTool.h"
#include "tool/Commands.h"
#include "tool/Repair.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(VELTAR_SOURCE_DIR) + "/" + name,
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// Roff as a reader sees the words: "\-" as "-", font changes dropped.
std::string Plain(std::string roff) {
  std::string text;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size()) {
      if (roff[i + 1] == '-') {
        text += '-';
        ++i;
        continue;
      }
      if (roff[i + 1] == 'f' && i + 2 < roff.size()) {
        i += 2;
        continue;
      }
    }
    text += roff[i];
  }
  return text;
}

// The text of a man page's section (".SH NAME" up to the next ".SH").
std::string Section(const std::string& page, const std::string& name) {
  const std::size_t start = page.find(".SH " + name + "\n");
  EXPECT_NE(start, std::string::npos) << name;
  if (start == std::string::npos) return "";
  const std::size_t end = page.find("\n.SH ", start + 1);
  return Plain(page.substr(start, end - start));
}

// A word of an option as it stands on its own: "--date" in "--date YYYY"
// or "[--date", not in "--date-x".
bool HasOption(const std::string& text, const std::string& option) {
  for (std::size_t at = text.find(option); at != std::string::npos;
       at = text.find(option, at + 1)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    const std::size_t after = at + option.size();
    const char next = after < text.size() ? text[after] : ' ';
    const bool wordBefore = before == '-' || std::isalnum(before);
    const bool wordAfter = next == '-' || std::isalnum(next);
    if (!wordBefore && !wordAfter) return true;
  }
  return false;
}

TEST(DocumentationTest, EveryOptionOfVeltarIsInItsManPageAndHelp) {
  const std::string page = ReadSource("man/veltar.1");
  const std::string synopsis = Section(page, "SYNOPSIS");
  const std::string options = Section(page, "OPTIONS");
  const std::string help =
      RunProgram(ProgramRun{VELTAR_BINARY, ".", "", {}, 60}, {"--help"}).output;
  ASSERT_FALSE(help.empty());
  for (const std::string_view name : app::VeltarOptionNames()) {
    const std::string option(name);
    SCOPED_TRACE(option);
    EXPECT_TRUE(HasOption(synopsis, option)) << synopsis;
    EXPECT_TRUE(HasOption(options, option));
    EXPECT_TRUE(HasOption(help, option));
  }
}

TEST(DocumentationTest, EveryOptionOfVeltarBbsIsInItsManPageAndHelp) {
  const std::string page = ReadSource("man/veltar-bbs.1");
  const std::string synopsis = Section(page, "SYNOPSIS");
  const std::string commands = Section(page, "COMMANDS");
  const std::vector<tool::ToolCommandOptions> all = tool::ToolCommands();
  for (const tool::ToolCommandOptions& command : all) {
    SCOPED_TRACE(command.command);
    // The synopsis's lines of the command, up to the next line break.
    std::size_t from = synopsis.find("\n.B " + command.command + "\n");
    if (from == std::string::npos)
      from = synopsis.find("\n.B veltar-bbs " + command.command);
    ASSERT_NE(from, std::string::npos) << synopsis;
    const std::string itsSynopsis =
        synopsis.substr(from, synopsis.find("\n.br", from) - from);
    // Its entry under COMMANDS, up to the next command's.
    const std::size_t entry = commands.find(".TP\n.B " + command.command + " ");
    ASSERT_NE(entry, std::string::npos) << commands;
    std::size_t next = std::string::npos;
    for (const tool::ToolCommandOptions& other : all) {
      const std::size_t at =
          commands.find(".TP\n.B " + other.command + " ", entry + 1);
      if (at != std::string::npos && at < next) next = at;
    }
    const std::string itsEntry = commands.substr(entry, next - entry);
    const std::string help = RunTool(".", {command.command, "--help"}).output;
    ASSERT_FALSE(help.empty());
    for (const std::string& option : command.options) {
      SCOPED_TRACE(option);
      EXPECT_TRUE(HasOption(itsSynopsis, option)) << itsSynopsis;
      EXPECT_TRUE(HasOption(itsEntry, option)) << itsEntry;
      EXPECT_TRUE(HasOption(help, option)) << help;
    }
  }
}

TEST(DocumentationTest,
     TheOptionsBeforeAVeltarBbsCommandAreInItsManPageAndHelp) {
  const std::string page = ReadSource("man/veltar-bbs.1");
  const std::string description = Section(page, "DESCRIPTION");
  const std::string help = RunTool(".", {"--help"}).output;
  ASSERT_FALSE(help.empty());
  const std::vector<std::string> options = tool::ToolLeadingOptions();
  EXPECT_FALSE(options.empty());
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    EXPECT_TRUE(HasOption(description, option)) << description;
    EXPECT_TRUE(HasOption(help, option)) << help;
  }
  // The synopsis gives the short name.
  EXPECT_TRUE(HasOption(Section(page, "SYNOPSIS"), "-C"));
}

// Text with every run of spaces and line ends as one space, as a reader
// takes a wrapped paragraph.
std::string Words(const std::string& text) {
  std::string words;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && (words.empty() || words.back() == ' ')) continue;
    words += space ? ' ' : c;
  }
  return words;
}

// The numbers of a section or paragraph that stand as exit codes.
bool NamesCode(const std::string& table, int code, const std::string& form) {
  std::string wanted = form;
  wanted.replace(wanted.find('N'), 1, std::to_string(code));
  return table.find(wanted) != std::string::npos;
}

TEST(DocumentationTest, EveryExitCodeIsInBothTables) {
  const std::string readme = ReadSource("README.md");
  const std::size_t codesAt = readme.find("## Exit codes\n");
  ASSERT_NE(codesAt, std::string::npos);
  const std::string codes =
      readme.substr(codesAt, readme.find("\n## ", codesAt + 1) - codesAt);
  const std::size_t toolAt = codes.find("`veltar-bbs`:");
  ASSERT_NE(toolAt, std::string::npos);
  const std::string runCodes = codes.substr(0, toolAt);
  const std::string toolCodes = Words(codes.substr(toolAt));

  const std::string runTable =
      Section(ReadSource("man/veltar.1"), "EXIT STATUS");
  const std::string help =
      RunProgram(ProgramRun{VELTAR_BINARY, ".", "", {}, 60}, {"--help"}).output;
  for (const int code : {0, kConfigHaltExit, kFileHaltExit, kUsageExit,
                         kPartialExit, kNotAsRootExit, kNotStartedExit}) {
    SCOPED_TRACE("veltar " + std::to_string(code));
    EXPECT_TRUE(NamesCode(runTable, code, ".TP\n.B N\n")) << runTable;
    EXPECT_TRUE(NamesCode(runCodes, code, "\n- N: ")) << runCodes;
    EXPECT_TRUE(NamesCode(help, code, "\n  N ")) << help;
  }

  const std::string toolTable =
      Section(ReadSource("man/veltar-bbs.1"), "EXIT STATUS");
  struct Named {
    int code;
    std::string readme;  // how the README's paragraph names it
    std::string page;    // and the man page's table
  };
  for (const Named& c : std::vector<Named>{
           {0, " 0 done", ".TP\n.B 0\n"},
           {kProblemsFoundExit, " 1 damage found", ".TP\n.B 1\n"},
           {kUnreadableExit, " 2 a file could not be read", ".TP\n.B 2\n"},
           {kUsageExit, " 64 a bad command line", ".TP\n.B 64\n"},
           {tool::kRepairUndecidedExit, "adds 1 for what it left undecided",
            "1 when it repaired what it could"},
           {kPartialExit, " 75", "75 with"},
           {kNotAsRootExit, " 77", "77 when"},
           {kNotStartedExit, " 78", "78 when"},
           {tool::kStatusOk, " 0 all well", ": 0 all well"},
           {tool::kStatusWarning, "1 a night missed or unfinished",
            "1 a night missed or unfinished"},
           {tool::kStatusCritical, "2 the last night failed",
            "2 the last night failed"},
           {tool::kStatusUnknown, "3 the journal cannot be read",
            "3 the journal cannot be read"},
       }) {
    SCOPED_TRACE("veltar-bbs " + std::to_string(c.code) + c.readme);
    // The wording names the code itself.
    EXPECT_NE(c.readme.find(std::to_string(c.code)), std::string::npos);
    EXPECT_NE(toolCodes.find(c.readme), std::string::npos) << toolCodes;
    EXPECT_TRUE(toolTable.find(c.page) != std::string::npos ||
                Words(toolTable).find(c.page) != std::string::npos)
        << toolTable;
  }
}

}  // namespace
}  // namespace veltar::testing
