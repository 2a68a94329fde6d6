/*
 * Console text and diagnostics both enter one queue, held_, and Pump drains it in arrival order,
 * at once or when SetHolding(false) or End calls it. Console pieces pass through WriteConsole,
 * which keeps lineOpen_ current; diagnostics go to the error sink, or into waiting_ while a line
 * is open. JournalStreamMatches stands apart and keeps no state.
 */
#include "dos/ConsoleStreams.h"

#include <charconv>
#include <utility>

#include "text/CodePage437.h"

namespace veltar::dos {

ConsoleStreams::ConsoleStreams(Sink console, Sink errors, std::string lineEnd)
    : console_(std::move(console)),
      errors_(std::move(errors)),
      lineEnd_(std::move(lineEnd)) {}

void ConsoleStreams::Console(std::string_view text) {
  if (text.empty()) return;
  held_.push_back(Piece{false, std::string(text)});
  if (!holding_) Pump();
}

void ConsoleStreams::Diagnostic(Severity severity, std::string_view text) {
  std::string line;
  if (journal_) {
    switch (severity) {
      case Severity::Info:
        line = "<6>";
        break;
      case Severity::Warning:
        line = "<4>";
        break;
      case Severity::Error:
        line = "<3>";
        break;
    }
  }
  // Name, prefix and locale form are fixed here, so a later setter does not change a line already
  // queued.
  line += programName_;
  line += ": ";
  line += text::ForTerminal(text, utf8_);
  line += lineEnd_;
  held_.push_back(Piece{true, std::move(line)});
  if (!holding_) Pump();
}

void ConsoleStreams::SetHolding(bool holding) {
  holding_ = holding;
  if (!holding_) Pump();
}

void ConsoleStreams::End() {
  // Pumps without looking at holding_, and leaves that flag as it was.
  Pump();
  if (lineOpen_) WriteConsole(lineEnd_);
  if (!waiting_.empty()) {
    std::string text = std::move(waiting_);
    waiting_.clear();
    errors_(text);
  }
}

std::string ConsoleStreams::HeldConsole() const {
  std::string text;
  for (const Piece& piece : held_) {
    if (!piece.diagnostic) text += piece.text;
  }
  return text;
}

void ConsoleStreams::Pump() {
  // The queue is emptied before any sink runs, so a piece queued during the writes is not lost to
  // the clear.
  std::vector<Piece> pieces = std::move(held_);
  held_.clear();
  for (const Piece& piece : pieces) {
    if (!piece.diagnostic) {
      WriteConsole(piece.text);
    } else if (lineOpen_) {
      waiting_ += piece.text;
    } else {
      errors_(piece.text);
    }
  }
}

// Console text goes out as it stands; the diagnostics that wait go out right
// after the first line end in it.
void ConsoleStreams::WriteConsole(std::string_view text) {
  if (text.empty()) return;
  if (!waiting_.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      console_(text);
      return;  // the line is still open
    }
    // With a diagnostic waiting, "done\nNext" goes out as "done\n", the diagnostic, then "Next",
    // which leaves the line open again.
    console_(text.substr(0, end + 1));
    lineOpen_ = false;
    std::string waiting = std::move(waiting_);
    waiting_.clear();
    errors_(waiting);
    text.remove_prefix(end + 1);
    // back() below needs at least one character.
    if (text.empty()) return;
  }
  console_(text);
  lineOpen_ = text.back() != '\n';
}

bool JournalStreamMatches(std::string_view value, unsigned long long device,
                          unsigned long long inode) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  auto number = [](std::string_view digits, unsigned long long* out) {
    const char* end = digits.data() + digits.size();
    auto [at, error] = std::from_chars(digits.data(), end, *out);
    // The whole part must be digits that fit: "8:12x", "8:" and "8:1:2" all fail, as does a number
    // too large for the type.
    return !digits.empty() && error == std::errc() && at == end;
  };
  unsigned long long givenDevice = 0;
  unsigned long long givenInode = 0;
  return number(value.substr(0, colon), &givenDevice) &&
         number(value.substr(colon + 1), &givenInode) &&
         givenDevice == device && givenInode == inode;
}

}  // namespace veltar::dos
