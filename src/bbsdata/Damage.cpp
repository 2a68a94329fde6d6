/*
 * Joins a damage's part, file and text into one warning line; its record number is not printed.
 */
#include "bbsdata/Damage.h"

#include <string>

namespace veltar::bbsdata {

void DiagnosticDamageReporter::Report(const Damage& damage) {
  std::string line = "Damaged ";
  line += damage.part;
  line += ' ';
  line += damage.file;
  line += ": ";
  line += damage.text;
  dos::Diagnostic(dos_, dos::Severity::Warning, line);
}

}  // namespace veltar::bbsdata
