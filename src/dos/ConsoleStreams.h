// Standard output and standard error as one log. Every Dos implementation
// writes its console text and its diagnostics through one ConsoleStreams,
// which decides the moment each piece goes out; the implementation only
// says how bytes reach its two streams and when it holds a region lock.
//
// Two rules decide that moment:
//
//   - Nothing goes out while this process holds a region lock. A console
//     that stops draining (a full pipe to a stalled logger, a terminal
//     paused with Ctrl-S) blocks a write to it, and every node would wait on
//     our stalled console for the locked files. What is written meanwhile is
//     kept, in order, and goes out once the last lock is released.
//   - A diagnostic never lands inside a console line. When the console's
//     last text ends no line ("Saving" and its dots), a diagnostic waits
//     until the console writes the line end, and goes out right after it
//     (or at End(), after the line end End() writes).
//
// The console's text and its order stay exactly what the callers wrote; only
// the moment a piece goes out moves. A diagnostic is the program's own line:
// it goes out as text::ForTerminal (text/CodePage437.h) shows it for the
// locale, so that no byte of a host file in it reaches the terminal or the
// journal raw.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/Dos.h"

namespace veltar::dos {

class ConsoleStreams {
 public:
  // Writes bytes to one stream as they stand, as far as it takes them.
  using Sink = std::function<void(std::string_view)>;

  // lineEnd: what ends a diagnostic and the console's closing line ("\n",
  // or "\r\n" on a DOS console).
  ConsoleStreams(Sink console, Sink errors, std::string lineEnd = "\n");

  // The name that begins every diagnostic ("veltar" gives "veltar: ").
  void SetProgramName(std::string_view name) { programName_ = name; }
  // Standard error is the systemd journal: diagnostics carry its priority
  // prefix, "<6>" for information, "<4>" for a warning, "<3>" for an error.
  void SetJournal(bool journal) { journal_ = journal; }
  // The locale is UTF-8: diagnostics may hold characters beyond ASCII.
  void SetUtf8(bool utf8) { utf8_ = utf8; }

  void Console(std::string_view text);
  // One diagnostic line: text without prefix and without line end.
  void Diagnostic(Severity severity, std::string_view text);
  // Whether this process holds a region lock now; when it stops holding
  // one, what waited for that goes out.
  void SetHolding(bool holding);
  // The end of the run: what was kept goes out (locks or not), a console
  // line left open is closed with a line end, then the diagnostics that
  // waited for it. Writing more afterwards starts afresh.
  void End();

  // Forgets what was kept and what waited; the console starts a new line.
  // For a simulated console that is emptied between the steps of a test.
  void Discard() {
    held_.clear();
    waiting_.clear();
    lineOpen_ = false;
  }

  // The console text not yet out (kept while a lock is held).
  std::string HeldConsole() const;
  // Whether the console text out so far ends inside a line.
  bool lineOpen() const { return lineOpen_; }

 private:
  struct Piece {
    bool diagnostic = false;
    std::string text;
  };
  void Pump();
  void WriteConsole(std::string_view text);

  Sink console_;
  Sink errors_;
  std::string lineEnd_;
  std::string programName_ = "veltar";
  bool journal_ = false;
  bool utf8_ = false;
  bool holding_ = false;
  bool lineOpen_ = false;
  // Written while a lock was held, in order.
  std::vector<Piece> held_;
  // Diagnostics out of turn, waiting for the open console line to end.
  std::string waiting_;
};

// Whether the value of JOURNAL_STREAM ("device:inode", in decimal) names
// the file standard error is open on, as systemd sets it for a service whose
// standard error is the journal.
bool JournalStreamMatches(std::string_view value, unsigned long long device,
                          unsigned long long inode);

}  // namespace veltar::dos
