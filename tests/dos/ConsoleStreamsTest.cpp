// The order of console text and diagnostics in a log of both streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/ConsoleStreams.h"

namespace veltar::dos {
namespace {

// One step of a program's output: console text, a diagnostic, a lock taken
// or released, the end.
struct Step {
  enum Kind { Text, Said, Hold, Release, End } kind;
  // The empty default lets a step without text, such as {Step::Hold}, be written with its kind
  // alone.
  std::string text = "";
};

// Wires a ConsoleStreams to strings instead of real streams. Both sinks go through Put, so merged
// keeps the order across the two streams while out and err keep each stream's own bytes. The sinks
// hold this, so an instance must stay where it was built.
struct Streams {
  explicit Streams(std::string lineEnd = "\n")
      : streams([this](std::string_view t) { Put('o', t); },
                [this](std::string_view t) { Put('e', t); },
                std::move(lineEnd)) {}
  void Put(char stream, std::string_view text) {
    merged += text;
    (stream == 'o' ? out : err) += text;
  }
  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::Text:
          streams.Console(step.text);
          break;
        case Step::Said:
          streams.Diagnostic(Severity::Warning, step.text);
          break;
        case Step::Hold:
          streams.SetHolding(true);
          break;
        case Step::Release:
          streams.SetHolding(false);
          break;
        case Step::End:
          streams.End();
          break;
      }
    }
  }
  std::string merged, out, err;
  // Declared after the strings, so they exist before the sinks that append to them and outlive the
  // streams.
  ConsoleStreams streams;
};

// A diagnostic is the program's own line: whatever bytes of a host file it
// holds, none reaches standard error raw, as the locale takes them. The
// console's text goes out as it was written.
TEST(ConsoleStreamsTest, ADiagnosticHoldsNothingRaw) {
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    Streams s;
    s.streams.SetJournal(true);
    s.streams.SetUtf8(utf8);
    s.streams.Console("LOCK Error 33 on file C:\\\xe9\x1b\n");
    // The input mixes two control bytes, a lone high byte that is no valid UTF-8, and a valid
    // two-byte character.
    s.streams.Diagnostic(
        Severity::Error,
        "notice to \x1b]0;x\x07\xe9 not posted: /srv/b\xc3\xbcro");
    EXPECT_EQ(s.out, "LOCK Error 33 on file C:\\\xe9\x1b\n");
    // A control byte becomes a caret and the character 0x40 above it: 0x1b gives ^[ and 0x07 gives
    // ^G. With UTF-8 the lone \xe9 is shown as its code page 437 character and the valid pair
    // stays; without it each becomes a single "?", the pair included. The <3> in front comes with
    // the journal setting and the Error severity.
    EXPECT_EQ(s.err, utf8 ? "<3>veltar: notice to ^[]0;x^G\xce\x98 not "
                            "posted: /srv/b\xc3\xbcro\n"
                          : "<3>veltar: notice to ^[]0;x^G? not posted: "
                            "/srv/b?ro\n");
  }
}

TEST(ConsoleStreamsTest, DiagnosticsNeverLandInsideAConsoleLine) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string merged;
    std::string out;  // the console exactly as written, but for the end
  };
  // In the second case "Saving" leaves a line open, so a and b wait. The "." ends nothing; the
  // last piece is split after its leading line end, a and b go out there in order, and "01 is
  // month" follows.
  const std::vector<Case> cases = {
      {"between lines at once",
       {{Step::Text, "one\n"}, {Step::Said, "a"}, {Step::Text, "two\n"}},
       "one\nveltar: a\ntwo\n",
       "one\ntwo\n"},
      {"after the line end inside a later piece",
       {{Step::Text, "Saving"},
        {Step::Said, "a"},
        {Step::Said, "b"},
        {Step::Text, "."},
        {Step::Text, "\n01 is month\n"}},
       "Saving.\nveltar: a\nveltar: b\n01 is month\n",
       "Saving.\n01 is month\n"},
      {"the end closes the line, then what waited",
       {{Step::Text, "Saving."}, {Step::Said, "a"}, {Step::End}},
       "Saving.\nveltar: a\n",
       "Saving.\n"},
      {"an ended line gets no line end",
       {{Step::Text, "done\n"}, {Step::End}, {Step::End}},
       "done\n",
       "done\n"},
      {"an empty console gets none",
       {{Step::Said, "a"}, {Step::End}},
       "veltar: a\n",
       ""},
      {"held while a lock is, in order",
       {{Step::Hold},
        {Step::Text, "Saving"},
        {Step::Said, "a"},
        {Step::Text, ".\n"},
        {Step::Said, "b"}},
       "",
       ""},
      {"released in order",
       {{Step::Hold},
        {Step::Text, "Saving"},
        {Step::Said, "a"},
        {Step::Text, ".\n"},
        {Step::Said, "b"},
        {Step::Release}},
       "Saving.\nveltar: a\nveltar: b\n",
       "Saving.\n"},
      {"the end lets out what a lock kept",
       {{Step::Hold}, {Step::Text, "x"}, {Step::Said, "a"}, {Step::End}},
       "x\nveltar: a\n",
       "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Streams s;
    s.Run(c.steps);
    // Only merged can show a diagnostic in the wrong place; out shows that the console text lost
    // and gained nothing.
    EXPECT_EQ(s.merged, c.merged);
    EXPECT_EQ(s.out, c.out);
  }
}

TEST(ConsoleStreamsTest, DosLineEndsAndTheProgramsName) {
  Streams s("\r\n");
  s.streams.SetProgramName("veltar-bbs");
  // The third step is cut after its \r\n to let a out; "next" then opens a new line, so b waits
  // until End closes it with the configured line end.
  s.Run({{Step::Text, "Saving"},
         {Step::Said, "a"},
         {Step::Text, ".\r\nnext"},
         {Step::Said, "b"},
         {Step::End}});
  EXPECT_EQ(s.merged, "Saving.\r\nveltar-bbs: a\r\nnext\r\nveltar-bbs: b\r\n");
  EXPECT_EQ(s.err, "veltar-bbs: a\r\nveltar-bbs: b\r\n");
}

}  // namespace
}  // namespace veltar::dos
