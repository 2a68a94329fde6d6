#include "bbsdata/Damage.h"

#include <string>

namespace veltar::bbsdata {

void ConsoleDamageReporter::Report(const Damage& damage) {
  std::string line = "Damaged ";
  line += damage.part;
  line += ' ';
  line += damage.file;
  line += ": ";
  line += damage.text;
  dos::ConsoleLine(dos_, line);
}

}  // namespace veltar::bbsdata
