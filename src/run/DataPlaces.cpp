#include "run/DataPlaces.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "text/CodePage437.h"

namespace veltar::run {

using text::ShowHostText;

namespace {

// DescribePath gives a host path or a reason in words; only a path is
// compared. A Windows path ("C:\...") compares without case, as its file
// system does.
bool IsHostPath(const std::string& text) {
  if (!text.empty() && text.front() == '/') return true;
  return text.size() >= 3 &&
         std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A folder as the sysop reads it: without a closing separator, nor the
// "." of a folder named as the current one ("/srv/bbs/.").
std::string Trimmed(std::string path) {
  while (path.size() > 1) {
    if (IsSeparator(path.back())) {
      path.pop_back();
    } else if (path.size() > 2 && path.back() == '.' &&
               IsSeparator(path[path.size() - 2])) {
      path.resize(path.size() - 2);
    } else {
      break;
    }
  }
  return path;
}

// The same for comparing: one separator, and no case on Windows.
std::string Normal(std::string path) {
  path = Trimmed(std::move(path));
  const bool windows = path.front() != '/';
  for (char& c : path) {
    if (c == '\\') c = '/';
    if (windows) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return path;
}

bool Inside(const std::string& folder, const std::string& path) {
  if (!IsHostPath(folder) || !IsHostPath(path)) return false;
  const std::string base = Normal(folder);
  const std::string inner = Normal(path);
  if (inner == base) return true;
  const std::string prefix = base.back() == '/' ? base : base + '/';
  return inner.starts_with(prefix);
}

DataPlace PlaceOf(dos::Dos& dos, const std::string& dosPath,
                  const std::string& configFolder) {
  DataPlace place;
  place.dosPath = dosPath;
  // An empty DOS path is the current folder.
  std::string host = dos.DescribePath(dosPath.empty() ? "." : dosPath);
  if (IsHostPath(host)) host = Trimmed(host);
  place.hostPath = host;
  place.outside = IsHostPath(host) && IsHostPath(configFolder) &&
                  !Inside(configFolder, host);
  return place;
}

std::string LineOf(const std::string& what, const DataPlace& place) {
  std::string line =
      what + " " + (place.dosPath.empty() ? "." : ShowHostText(place.dosPath));
  // A host path written as the DOS path says nothing new.
  const bool same = IsHostPath(place.dosPath) && IsHostPath(place.hostPath) &&
                    Normal(place.dosPath) == Normal(place.hostPath);
  if (!same) line += " (" + place.hostPath + ")";
  return line;
}

}  // namespace

DataPlaces FindDataPlaces(dos::Dos& dos, const bbsdata::BbsFiles& bbs,
                          const bbsdata::SubboardEntry* mail) {
  DataPlaces places;
  std::string config = dos.DescribePath(bbs.bbsDirectory() + "CONFIG.SL2");
  if (IsHostPath(config)) {
    const std::size_t slash = config.find_last_of("/\\");
    config.erase(slash == 0 ? 1 : slash);
  }
  places.configFolder = config;
  places.data = PlaceOf(dos, bbs.config().dataDirectory(), config);
  if (mail != nullptr) places.mail = PlaceOf(dos, mail->areaPath, config);
  return places;
}

std::vector<std::string> DataPlaceLines(const DataPlaces& places) {
  std::vector<std::string> lines{LineOf("Data folder", places.data)};
  lines.push_back(places.mail ? LineOf("MAIL area in", *places.mail)
                              : std::string("MAIL area: none in SUBBOARD.SL2"));
  return lines;
}

std::vector<std::string> DataPlaceWarnings(const DataPlaces& places) {
  std::vector<std::string> lines;
  auto warn = [&](const std::string& what, const DataPlace& place) {
    if (!place.outside) return;
    lines.push_back(what + " " + place.hostPath + " lies outside " +
                    places.configFolder +
                    ", the folder of CONFIG.SL2: a copied BBS folder still "
                    "names the original's files, which a run would change");
  };
  warn("the data folder", places.data);
  if (places.mail) warn("the MAIL area's folder", *places.mail);
  return lines;
}

}  // namespace veltar::run
