/*
 * Formats a finding as one warning line, leaving out its record number and kind.
 */
#include "bbsdata/Damage.h"

#include <string>

#include "text/CodePage437.h"

namespace veltar::bbsdata {

void DiagnosticDamageReporter::Report(const Damage& damage) {
  std::string line = "Damaged ";
  line += damage.part;
  line += ' ';
  // Only the file name goes through ShowHostText; part and text are appended unchanged.
  line += text::ShowHostText(damage.file);
  line += ": ";
  line += damage.text;
  dos::Diagnostic(dos_, dos::Severity::Warning, line);
}

}  // namespace veltar::bbsdata
