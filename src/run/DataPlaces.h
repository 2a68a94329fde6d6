// Where the files a run reads lie: the data folder CONFIG.SL2 names and the
// MAIL area's folder SUBBOARD.SL2 names. A BBS folder copied with cp -a
// still names the original's folders (the host files hold absolute DOS
// paths), so a run "in the copy" would change the original's users and
// mail; the sysop is told where the files are and warned when they lie
// outside the folder that holds CONFIG.SL2.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/Subboards.h"
#include "dos/Dos.h"

namespace veltar::run {

struct DataPlace {
  std::string dosPath;   // as the host file names it
  std::string hostPath;  // where it leads here, or why it leads nowhere
  bool outside = false;  // a host folder outside the configuration's
};

struct DataPlaces {
  std::string configFolder;  // the host folder that holds CONFIG.SL2
  DataPlace data;
  std::optional<DataPlace> mail;  // empty when SUBBOARD.SL2 has no MAIL
};

// Needs CONFIG.SL2 loaded; `mail` is SUBBOARD.SL2's entry the run takes for
// MAIL (FindSubboard), nullptr for none.
DataPlaces FindDataPlaces(dos::Dos& dos, const bbsdata::BbsFiles& bbs,
                          const bbsdata::SubboardEntry* mail);

// "Data folder C:\BBS\DATA\ (/srv/bbs/DATA)" and "MAIL area in ...", the
// DOS paths shown as host texts (text::ShowHostText).
std::vector<std::string> DataPlaceLines(const DataPlaces& places);
// One line per place outside the configuration's folder.
std::vector<std::string> DataPlaceWarnings(const DataPlaces& places);

}  // namespace veltar::run
