// The one option parser, on a table of its own: what it reads, what it
// refuses and in which order; the programs' own lines are their tests'.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"

namespace veltar::cli {
namespace {

// What the handlers of the test's table were handed.
struct Taken {
  std::vector<std::string> seen;  // "written=value", in the order read
};

Table Sample(Taken& taken) {
  auto record = [&taken](std::string_view written, std::string_view value) {
    taken.seen.push_back(std::string(written) + "=" + std::string(value));
    return std::string();
  };
  Table table;
  table.options = {
      {"--verbose", "-v", {}, record},
      {"--date", {}, "a date", record},
      {"--directory", "-C", "a folder", record},
      {"--jump", {}, {}, record},
      {"--json", {}, {}, record},
      {"--dry-run", {}, {}, record},
      {"--hidden", {}, {}, record, false},
      {"--level",
       {},
       "a number",
       [](std::string_view written, std::string_view value) {
         return value == "high" ? std::string()
                                : std::string(written) + ": not high";
       }},
  };
  return table;
}

Parsed Read(const Table& table, std::vector<std::string_view> args,
            std::size_t from = 0) {
  return Parse(table, args, from);
}

TEST(OptionsTest, ValuesInEveryForm) {
  Taken taken;
  const Table table = Sample(taken);
  const Parsed parsed =
      Read(table, {"--date", "2026-12-22", "--date=", "-Cdir", "-C=x", "-C",
                   "-v", "--directory=a=b", "-v", "--date", "--json"});
  EXPECT_EQ(parsed.problem, "");
  // A value is whatever follows, even one that looks like an option.
  EXPECT_EQ(taken.seen,
            (std::vector<std::string>{"--date=2026-12-22", "--date=", "-C=dir",
                                      "-C==x", "-C=-v", "--directory=a=b",
                                      "-v=", "--date=--json"}));
  EXPECT_TRUE(parsed.Has("--verbose"));
  EXPECT_FALSE(parsed.Has("-v"));  // by its name, however written
  EXPECT_FALSE(parsed.Has("--json"));
  ASSERT_NE(parsed.Value("--directory"), nullptr);
  EXPECT_EQ(*parsed.Value("--directory"), "a=b");  // the last one given
  EXPECT_EQ(parsed.Value("--verbose"), nullptr);
  EXPECT_EQ(parsed.end, 11u);
}

TEST(OptionsTest, ArgumentsAndTheEndOfOptions) {
  Taken taken;
  Table table = Sample(taken);
  Parsed parsed =
      Read(table, {"NAME", "-", "--json", "--", "--verbose", "--", "x"});
  EXPECT_EQ(parsed.problem, "");
  EXPECT_EQ(parsed.arguments,
            (std::vector<std::string>{"NAME", "-", "--verbose", "--", "x"}));
  EXPECT_EQ(taken.seen, (std::vector<std::string>{"--json="}));

  // Read from where the caller says: the words before are its own.
  parsed = Read(table, {"users", "--bogus", "--json", "A"}, 2);
  EXPECT_EQ(parsed.problem, "");
  EXPECT_EQ(parsed.arguments, (std::vector<std::string>{"A"}));

  // An argument handler may refuse, as it is read.
  table.argument = [](std::string_view argument) {
    return "unexpected argument " + std::string(argument);
  };
  EXPECT_EQ(Read(table, {"A", "--bogus"}).problem, "unexpected argument A");
  EXPECT_EQ(Read(table, {"--", "--json"}).problem,
            "unexpected argument --json");
}

TEST(OptionsTest, Refused) {
  struct Case {
    std::vector<std::string_view> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      // The nearest long name: one it begins, else the nearest within two
      // edits, the first in the table's order of equally near ones (--jump
      // and --json are both two edits from --jsup).
      {{"--dat"}, "unknown option --dat (did you mean --date?)"},
      {{"--dry"}, "unknown option --dry (did you mean --dry-run?)"},
      {{"--jsup"}, "unknown option --jsup (did you mean --jump?)"},
      {{"--hiden"}, "unknown option --hiden (did you mean --hidden?)"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"-x"}, "unknown option -x"},
      {{"-vx"}, "unknown option -vx"},
      // "=" after a short name is no value of it here.
      {{"-v=1"}, "unknown option -v=1"},
      {{"--verbose=1"}, "--verbose takes no value"},
      {{"--date"}, "--date needs a date"},
      {{"-C"}, "-C needs a folder"},
      {{"--level", "low"}, "--level: not high"},
      // The first problem in the order the arguments stand.
      {{"--level", "low", "--bogus"}, "--level: not high"},
      {{"--bogus", "--level", "low"}, "unknown option --bogus"},
      {{"--json=1", "--date"}, "--json takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    Taken taken;
    EXPECT_EQ(Read(Sample(taken), c.args).problem, c.problem);
  }
}

TEST(OptionsTest, OnceAndShortNamesWithEquals) {
  Taken taken;
  Table table = Sample(taken);
  // Given twice, the last value stands.
  Parsed parsed = Read(table, {"--date", "a", "--date", "b", "-v", "-v"});
  EXPECT_EQ(parsed.problem, "");
  EXPECT_EQ(*parsed.Value("--date"), "b");

  table.once = true;
  EXPECT_EQ(Read(table, {"-v", "--verbose"}).problem,
            "--verbose is given twice");
  EXPECT_EQ(Read(table, {"-C", "a", "--directory=b"}).problem,
            "--directory is given twice");
  // Twice is seen before the value is looked at.
  EXPECT_EQ(Read(table, {"--json", "--json=1"}).problem,
            "--json is given twice");

  table.once = false;
  table.equalsAfterShortNames = true;
  EXPECT_EQ(Read(table, {"-v=1"}).problem, "-v takes no value");
  EXPECT_EQ(Read(table, {"-x=1"}).problem, "unknown option -x");
  // A value attached to a short name keeps its "=".
  taken.seen.clear();
  EXPECT_EQ(Read(table, {"-C=x"}).problem, "");
  EXPECT_EQ(taken.seen, (std::vector<std::string>{"-C==x"}));
}

TEST(OptionsTest, RulesAfterEveryArgument) {
  Taken taken;
  Table table = Sample(taken);
  table.rules = {
      Excludes("--date", "--directory"), Excludes("--json", "--date"),
      Needs("--json", "--dry-run", "the reason"), Needs("--jump", "--verbose")};
  struct Case {
    std::vector<std::string_view> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"--date", "d", "--json", "-C", "c"},
       "--date and --directory exclude each other"},
      {{"--json", "--date", "d"}, "--json and --date exclude each other"},
      {{"--json"}, "--json needs --dry-run (the reason)"},
      {{"--jump"}, "--jump needs --verbose"},
      {{"--jump", "-v", "--json", "--dry-run"}, ""},
      // A problem of an argument comes first.
      {{"--json", "--level", "low"}, "--level: not high"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    EXPECT_EQ(Read(table, c.args).problem, c.problem);
  }
}

TEST(OptionsTest, LeadingOptionsEndAtTheFirstOtherWord) {
  std::optional<std::string> folder;
  Table table;
  table.leading = true;
  table.options = {{"--directory", "-C", "a folder",
                    [&folder](std::string_view, std::string_view value) {
                      folder = std::string(value);
                      return std::string();
                    }}};
  struct Case {
    std::vector<std::string_view> args;
    std::size_t end;
  };
  const std::vector<Case> cases = {
      {{"-C", "d", "users", "-C", "e"}, 2},
      {{"-Cd", "--directory=e", "check"}, 2},
      {{"--", "users"}, 0},  // the command's to refuse
      {{"--bogus", "users"}, 0},
      {{"--directory-x"}, 0},
      {{"-C", "d"}, 2},
      {{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    const Parsed parsed = Read(table, c.args);
    EXPECT_EQ(parsed.problem, "");
    EXPECT_EQ(parsed.end, c.end);
    EXPECT_TRUE(parsed.arguments.empty());
  }
  EXPECT_EQ(Read(table, {"users", "-C"}).end, 0u);
  EXPECT_EQ(Read(table, {"-C"}).problem, "-C needs a folder");
}

TEST(OptionsTest, NamesListEveryListedOption) {
  Taken taken;
  EXPECT_EQ(Names(Sample(taken)),
            (std::vector<std::string_view>{"--verbose", "-v", "--date",
                                           "--directory", "-C", "--jump",
                                           "--json", "--dry-run", "--level"}));
}

}  // namespace
}  // namespace veltar::cli
