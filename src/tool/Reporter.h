// The lines veltar-bbs says itself on standard error ("veltar-bbs: ..."):
// a refused command line, a file that does not open, a backup's folder.
#pragma once

#include <string_view>

#include "dos/Dos.h"

namespace veltar::tool {

// Handed to every command over the Dos the tool was started with. Each line
// is a diagnostic of that Dos, with its severity: the journal's priority
// where standard error is the journal, never inside a console line.
class Reporter {
 public:
  explicit Reporter(dos::Dos& dos) : dos_(dos) {}

  // One line, without its prefix or line end.
  void Say(dos::Severity severity, std::string_view text) const {
    dos::Diagnostic(dos_, severity, text);
  }

 private:
  dos::Dos& dos_;
};

}  // namespace veltar::tool
