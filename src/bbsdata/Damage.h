// Damage found in a data file, told to one reporter. The layer that reads a
// structure is the one that notices it is damaged; what becomes of the news
// is the reporter's: the run prints one diagnostic line and goes on, the
// checker collects every finding with its file and record.
#pragma once

#include <cstdint>
#include <string_view>

#include "dos/Dos.h"

namespace veltar::bbsdata {

// How bad a finding is. Leaked space is what a post stopped part-way (a
// node or run killed, the power gone) is allowed to leave: records taken or
// made that nothing names yet. It costs room, never a message or a user.
enum class DamageKind : std::uint8_t { Damage, Leaked };

// One piece of damage. The views need only last for the Report call.
struct Damage {
  // What is damaged, in the words the run's line puts before the file's
  // name: "free list in", "user tree in", "end of file".
  std::string_view part;
  std::string_view file;
  // The record the damage lies in or was reached from; 0 when it is the
  // file's own (its header, the blocks behind it) or spans records.
  std::int32_t record = 0;
  // What is wrong, and for damage met by the run what it did about it. A
  // run's text names the record itself where it matters.
  std::string_view text;
  DamageKind kind = DamageKind::Damage;
  // Damage no new post reads or writes (two old messages' crossed texts, a
  // count that is off): the run names it and posts beside it. Any other
  // (a free list, a record named past a file's end, a chain a post extends,
  // the member tree it walks) a post would build on or make worse, and the
  // run posts nothing into the area while it is there. Leaked space is
  // always beside the posts.
  bool besidePosts = false;

  bool BlocksPosts() const {
    return kind == DamageKind::Damage && !besidePosts;
  }
};

class DamageReporter {
 public:
  virtual void Report(const Damage& damage) = 0;

 protected:
  ~DamageReporter() = default;
};

// The run's reporter: "Damaged <part> <file>: <text>" on standard error (a
// diagnostic, never inside a console line), one line per damage, from this
// one place.
class DiagnosticDamageReporter final : public DamageReporter {
 public:
  explicit DiagnosticDamageReporter(dos::Dos& dos) : dos_(dos) {}
  void Report(const Damage& damage) override;

 private:
  dos::Dos& dos_;
};

}  // namespace veltar::bbsdata
