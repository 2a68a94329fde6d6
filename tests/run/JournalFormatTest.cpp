// docs/journal.md's tables of kinds and members against the list the
// writers and readers take (run/JournalFormat.h): every kind and member the
// code knows must have its row, every row must be one the code knows, with
// the same members and the same sort of value; and a line that breaks the
// list stops the build that checks invariants when it is appended.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "dos/Assert.h"
#include "run/Journal.h"
#include "run/JournalFormat.h"
#include "simdos/SimDos.h"

namespace veltar::run {
namespace {

namespace member = journal::member;

// One row of the kinds table as the document states it. The members are a set, so the order in
// which a row lists them does not count.
struct DocumentedKind {
  std::set<std::string> members;
  bool pending = false;
};

struct Documented {
  std::map<std::string, DocumentedKind> kinds;
  std::map<std::string, std::string> members;  // name -> sort of value
};

// Goes through the text line by line and remembers which "###" section it is in, since a row is
// taken only under the heading Kinds or Members. Table headers, separators and rows without
// backticks match neither pattern and are passed over.
Documented ReadTables(const std::string& text) {
  const std::regex heading(R"(^### (\w+))");
  // The row must end right after its yes or no. The member row's pattern below is open at the end,
  // so further columns may follow the sort of value.
  const std::regex kindRow(R"(^\| `([\w-]+)` \| (.*) \| (yes|no) \|$)");
  const std::regex memberRow(R"(^\| `([\w.]+)` \| ([a-z ]+) \|)");
  const std::regex quoted(R"(`([\w.]+)`)");
  Documented documented;
  std::string section;
  std::istringstream in(text);
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    // A higher heading ends the section, so tables after it are not read. "### Kinds" does not
    // match here, its third character being '#' and not a space.
    if (line.starts_with("## ")) section.clear();
    if (std::regex_search(line, match, heading)) {
      section = match[1];
    } else if (section == "Kinds" && std::regex_search(line, match, kindRow)) {
      DocumentedKind& kind = documented.kinds[match[1]];
      kind.pending = match[3] == "yes";
      // A copy with a name, because the regex iterators point into the string and a temporary
      // would be gone before the loop ends.
      const std::string members = match[2];
      for (auto it =
               std::sregex_iterator(members.begin(), members.end(), quoted);
           it != std::sregex_iterator(); ++it) {
        kind.members.insert((*it)[1]);
      }
    } else if (section == "Members" &&
               std::regex_search(line, match, memberRow)) {
      documented.members[match[1]] = match[2];
    }
  }
  return documented;
}

std::string ValueWord(journal::Value value) {
  switch (value) {
    case journal::Value::kHostText:
      return "host text";
    case journal::Value::kText:
      return "text";
    case journal::Value::kDate:
      return "date";
    case journal::Value::kNumber:
      return "number";
    case journal::Value::kFlag:
      return "flag";
  }
  // Reached only by a value outside the enumerators. The member pattern takes lower-case letters
  // and spaces alone, so "?" equals no documented sort and shows up as a disagreement.
  return "?";
}

// What the document says that the code does not, and the other way round;
// empty when they agree.
std::vector<std::string> Disagreements(const Documented& documented) {
  std::vector<std::string> found;
  // Gathered over all kinds first and compared once per name further down, so a member carried by
  // several kinds is reported once and not per kind.
  std::map<std::string, std::string> codeMembers;
  for (const journal::Member& every : journal::kEveryLine)
    codeMembers[std::string(every.name())] = ValueWord(every.value());
  for (const journal::LineKind& kind : journal::kLineKinds) {
    const std::string type(kind.type);
    std::set<std::string> members;
    for (const journal::Member& member : kind.members) {
      members.insert(std::string(member.name()));
      // Recorded before the kind's row is looked up: a kind without a row still makes its members
      // known, and their rows are not reported as unknown as well.
      codeMembers[std::string(member.name())] = ValueWord(member.value());
    }
    const auto row = documented.kinds.find(type);
    if (row == documented.kinds.end()) {
      found.push_back("kind " + type + " has no row");
      // There is no row to compare with, and the checks below dereference it.
      continue;
    }
    for (const std::string& name : members)
      if (!row->second.members.contains(name))
        found.push_back("kind " + type + ": the row lacks " + name);
    for (const std::string& name : row->second.members)
      if (!members.contains(name))
        found.push_back("kind " + type + ": the row names " + name +
                        ", which the code's kind does not carry");
    if (row->second.pending != kind.carriesPending)
      found.push_back("kind " + type + ": pending is not as the code has it");
  }
  for (const auto& [type, row] : documented.kinds)
    if (journal::FindLineKind(type) == nullptr)
      found.push_back("the row of kind " + type + " is no kind of the code");
  for (const auto& [name, value] : codeMembers) {
    const auto row = documented.members.find(name);
    if (row == documented.members.end()) {
      found.push_back("member " + name + " has no row");
    } else if (row->second != value) {
      found.push_back("member " + name + ": the row says " + row->second +
                      ", the code " + value);
    }
  }
  for (const auto& [name, value] : documented.members)
    if (!codeMembers.contains(name))
      found.push_back("the row of member " + name +
                      " is no member of the code");
  return found;
}

std::string ReadDocument() {
  // The macro must be a string literal, as it is joined to the path at compile time.
  std::ifstream in(VELTAR_SOURCE_DIR "/docs/journal.md");
  // EXPECT and not ASSERT, which returns without a value and so does not compile in a function
  // returning a string. If the file does not open, the text is empty and no table row is found.
  EXPECT_TRUE(in) << "docs/journal.md does not open";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(JournalFormatTest, TheDocumentsTablesAreTheCodesList) {
  const std::string text = ReadDocument();
  const Documented documented = ReadTables(text);
  // A differing count ends the test here. With equal counts the messages below tell the rest: one
  // kind renamed in the document gives two, the code's name without a row and the row's name
  // unknown.
  ASSERT_EQ(documented.kinds.size(), std::size(journal::kLineKinds));
  for (const std::string& problem : Disagreements(documented))
    ADD_FAILURE() << problem;
}

// The comparison itself: a row taken away, a row added, a member moved to
// another kind, a value's sort changed: each is caught.
TEST(JournalFormatTest, EachDriftBetweenTheDocumentAndTheCodeIsCaught) {
  const std::string text = ReadDocument();
  // Each case replaces one piece of the real document and names a message that must result. Taking
  // the backticks off a name is enough to lose its row. Where a row is added, the rest of the
  // replaced line follows the last piece put in, so `spare` inherits the end of the row of
  // `stale`, and both still read as rows.
  const struct {
    const char* what;
    std::string from;
    std::string to;
    std::string expected;
  } cases[] = {
      {"a member's row gone", "| `undone` | text |", "| undone | text |",
       "member undone has no row"},
      {"a member unknown to the code", "| `stale` | number |",
       "| `stale` | number | x |\n| `spare` | number |",
       "the row of member spare is no member of the code"},
      {"a kind's row gone", "| `damaged` |", "| damaged |",
       "kind damaged has no row"},
      {"a kind unknown to the code", "| `end` |",
       "| `later` | `exit` | no |\n| `end` |",
       "the row of kind later is no kind of the code"},
      {"a member left out of a kind", "`postNight`, `outcome`", "`outcome`",
       "kind healed: the row lacks postNight"},
      {"a member a kind does not carry", "`exit`, `done`,",
       "`exit`, `done`, `user`,",
       "kind end: the row names user, which the code's kind does not carry"},
      {"a value of another sort", "| `record` | number |",
       "| `record` | text |",
       "member record: the row says text, the code "
       "number"},
      {"pending where the code has none", "`started`, `options` | no |",
       "`started`, `options` | yes |",
       "kind resumed: pending is not as the code has it"},
  };
  for (const auto& drift : cases) {
    std::string changed = text;
    const std::size_t at = changed.find(drift.from);
    // The cases quote the document word for word, so rewording such a row there fails here, before
    // replace would throw on a position of npos.
    ASSERT_NE(at, std::string::npos) << drift.what;
    changed.replace(at, drift.from.size(), drift.to);
    const std::vector<std::string> found = Disagreements(ReadTables(changed));
    // Looks for the expected message among all found; others beside it do not fail the case.
    EXPECT_NE(std::find(found.begin(), found.end(), drift.expected),
              found.end())
        << drift.what;
  }
}

// A line that breaks the list never reaches the journal of a build that
// checks invariants.
TEST(JournalFormatDeathTest, ALineOutsideTheListStopsBeforeItIsWritten) {
  // Without the checks the statements under EXPECT_DEATH would survive, so the test says at once
  // why it cannot hold.
  ASSERT_EQ(VELTAR_ASSERTS, 1) << "the test build compiles the checks out";
  const dos::DosDate night{2026, 12, 22};
  JournalLine fits(journal::kEnd, night);
  fits.Add(member::kExit, std::int64_t{0}).Add(member::kDone, true);
  EXPECT_TRUE(fits.fitsItsKind());
  // Add takes a member that the kind does not carry; that is found by fitsItsKind, which Append
  // asserts. A value of the wrong sort stops in Add already, as the last check shows.
  JournalLine stray(journal::kEnd, night);
  stray.Add(member::kUser, "ANN");
  EXPECT_FALSE(stray.fitsItsKind());
  EXPECT_FALSE(JournalLine("later", night).fitsItsKind());
  // A begun post rides on a night's first line only.
  JournalLine carried(journal::kNight, night);
  carried.AddPending("user", text::JsonValue{std::string("ANN")});
  EXPECT_TRUE(carried.fitsItsKind());
  JournalLine misplaced(journal::kNotice, night);
  misplaced.AddPending("user", text::JsonValue{std::string("ANN")});
  EXPECT_FALSE(misplaced.fitsItsKind());

  dos::SimDos dos;
  // EXPECT_DEATH runs its statement in a child process, so this writer and its simulated disk are
  // untouched by the deaths and can still be closed at the end.
  JournalWriter writer(dos, "VELTAR.JNL");
  ASSERT_EQ(writer.Open(), dos::kOk);
  // A fitting line goes through first, which shows that the death below is due to the stray line
  // and not to the writer.
  EXPECT_EQ(writer.Append(fits, JournalSync::Now), dos::kOk);
  EXPECT_DEATH((void)writer.Append(stray, JournalSync::Now),
               "assertion failed at .*fitsItsKind");
  // A value of another sort than its member's.
  EXPECT_DEATH(JournalLine(journal::kEnd, night).Add(member::kExit, "0"),
               "assertion failed at .*kNumber");
  (void)writer.Close();
}

}  // namespace
}  // namespace veltar::run
