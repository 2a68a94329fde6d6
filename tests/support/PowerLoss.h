// What the disk may hold after a power loss, by one rule for every test:
// what a commit made durable stays; of what was written to a file since,
// each page reaches the disk on its own, as any one of the writes since
// left it or not at all, and a cut of the file is there or not. A power
// loss may come before any write or commit of a run, or after its last.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "simdos/RecordingDos.h"

namespace veltar::testing {

// A page of the disk: what reaches it whole or not at all.
inline constexpr std::uint32_t kDiskPage = 4096;

// The choices to try for units pending at one point, unit u holding
// versions[u] versions since the last commit: each choice gives a unit 0
// (lost: as the last commit left it) or v (as its v-th version left it).
// Up to kEveryChoice combinations, every one of them; beyond, the extremes,
// each unit alone lost and alone kept, each at each older version with the
// others kept, and kRandomChoices mixed ones drawn from `random`.
inline constexpr std::size_t kEveryChoice = 256;
inline constexpr int kRandomChoices = 6;

inline std::vector<std::vector<std::size_t>> PageChoices(
    const std::vector<std::size_t>& versions, std::mt19937& random) {
  const std::size_t units = versions.size();
  std::size_t combinations = 1;
  for (std::size_t v : versions) {
    combinations *= v + 1;
    if (combinations > kEveryChoice) break;
  }
  std::vector<std::vector<std::size_t>> choices;
  if (combinations <= kEveryChoice) {
    // Counted with unit 0 turning fastest.
    std::vector<std::size_t> choice(units, 0);
    for (std::size_t n = 0; n < combinations; ++n) {
      choices.push_back(choice);
      for (std::size_t u = 0; u < units; ++u) {
        if (++choice[u] <= versions[u]) break;
        choice[u] = 0;
      }
    }
    return choices;
  }
  std::vector<std::size_t> latest = versions;
  choices.push_back(latest);
  choices.emplace_back(units, 0);
  for (std::size_t u = 0; u < units; ++u) {
    std::vector<std::size_t> oneLost = latest, oneKept(units, 0);
    oneLost[u] = 0;
    oneKept[u] = versions[u];
    choices.push_back(oneLost);
    choices.push_back(oneKept);
    for (std::size_t v = 1; v < versions[u]; ++v) {
      std::vector<std::size_t> older = latest;
      older[u] = v;
      choices.push_back(older);
    }
  }
  for (int i = 0; i < kRandomChoices; ++i) {
    std::vector<std::size_t> choice(units);
    for (std::size_t u = 0; u < units; ++u)
      choice[u] = random() % (versions[u] + 1);
    choices.push_back(choice);
  }
  return choices;
}

// Files by path, as the disk holds them.
using DiskFiles = std::map<std::string, std::vector<std::uint8_t>>;

// A write or cut as the program made it, on a file's bytes.
inline void ApplyEvent(std::vector<std::uint8_t>& file, const FileEvent& e) {
  if (e.truncate) {
    if (file.size() > e.position) file.resize(e.position);
    return;
  }
  const std::size_t end = e.position + e.bytes.size();
  if (file.size() < end) file.resize(end, 0);
  std::copy(e.bytes.begin(), e.bytes.end(),
            file.begin() + static_cast<std::ptrdiff_t>(e.position));
}

// One state the disk may hold after a power loss.
struct PowerLossState {
  const DiskFiles& files;
  // The power lost just before events[point]; events.size(): after all.
  std::size_t point;
  // What did not reach the disk as last written, for a failure's message:
  // " MAIL.HDR:3" a page lost, " MAIL.HDR:3@1" a page as its first write
  // since the commit left it, " MAIL.MSG:cut" a cut lost; "" none.
  std::string lost;
};

// The state in words, for a failure's trace: where the power was lost and
// what did not reach the disk.
inline std::string PowerLossTrace(const PowerLossState& state,
                                  std::size_t events) {
  return "power lost before event " + std::to_string(state.point) + " of " +
         std::to_string(events) + ", lost:" + state.lost;
}

struct PowerLossCount {
  std::size_t tried = 0;     // states made, at every point
  std::size_t distinct = 0;  // of them visited: each state once
};

// Visits each distinct state the disk may hold after a power loss during
// `events` (writes, cuts and commits, in order, each on the file of its
// path) that began on `before` (a file not in it begins empty).
inline PowerLossCount ForEachPowerLossState(
    const DiskFiles& before, const std::vector<FileEvent>& events,
    const std::function<void(const PowerLossState&)>& visit) {
  // A page or a cut of one file pending since its last commit; a page's
  // versions are its bytes as each write since that touched it left it.
  struct Version {
    std::size_t event;
    std::vector<std::uint8_t> bytes;
  };
  struct Pending {
    std::map<std::uint32_t, std::vector<Version>> pages;
    std::vector<FileEvent> cuts;
    std::vector<std::size_t> cutEvents;
  };
  DiskFiles durable = before, written = before;
  for (const FileEvent& e : events) {
    durable.try_emplace(e.path);
    written.try_emplace(e.path);
  }
  std::map<std::string, Pending> pending;
  std::mt19937 random(20261222);
  std::set<std::size_t> seen;
  PowerLossCount count;
  for (std::size_t point = 0; point <= events.size(); ++point) {
    if (point > 0) {
      const FileEvent& e = events[point - 1];
      if (e.rename) throw std::invalid_argument("a rename is not modelled");
      if (e.commit) {
        durable[e.path] = written[e.path];
        pending.erase(e.path);
      } else {
        std::vector<std::uint8_t>& file = written[e.path];
        ApplyEvent(file, e);
        Pending& p = pending[e.path];
        if (e.truncate) {
          p.cuts.push_back(e);
          p.cutEvents.push_back(point - 1);
        } else {
          const std::size_t end = e.position + e.bytes.size();
          for (std::size_t page = e.position / kDiskPage;
               page * kDiskPage < end; ++page) {
            const std::size_t from = page * kDiskPage;
            const std::size_t to = std::min(file.size(), from + kDiskPage);
            p.pages[static_cast<std::uint32_t>(page)].push_back(
                {point - 1,
                 std::vector<std::uint8_t>(
                     file.begin() + static_cast<std::ptrdiff_t>(from),
                     file.begin() + static_cast<std::ptrdiff_t>(to))});
          }
        }
      }
    }

    // The units in the order of their files, pages before cuts.
    struct Unit {
      const std::string* path;
      std::uint32_t page;
      const std::vector<Version>* versions;  // null: the cut of index `page`
    };
    std::vector<Unit> units;
    std::vector<std::size_t> versions;
    for (const auto& [path, p] : pending) {
      for (const auto& [page, v] : p.pages) {
        units.push_back({&path, page, &v});
        versions.push_back(v.size());
      }
      for (std::size_t c = 0; c < p.cuts.size(); ++c) {
        units.push_back({&path, static_cast<std::uint32_t>(c), nullptr});
        versions.push_back(1);
      }
    }
    for (const std::vector<std::size_t>& choice :
         PageChoices(versions, random)) {
      ++count.tried;
      // What reached the disk, put on the durable files in the order the
      // program wrote it.
      std::vector<std::pair<std::size_t, std::size_t>> reached;  // event, unit
      std::string lost;
      for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        const std::string name =
            " " + *unit.path + ":" +
            (unit.versions != nullptr ? std::to_string(unit.page) : "cut");
        if (choice[u] == 0) {
          lost += name;
          continue;
        }
        if (choice[u] < versions[u])
          lost += name + "@" + std::to_string(choice[u]);
        reached.emplace_back(unit.versions != nullptr
                                 ? (*unit.versions)[choice[u] - 1].event
                                 : pending.at(*unit.path).cutEvents[unit.page],
                             u);
      }
      std::sort(reached.begin(), reached.end());
      DiskFiles files = durable;
      for (const auto& [event, u] : reached) {
        const Unit& unit = units[u];
        std::vector<std::uint8_t>& file = files[*unit.path];
        if (unit.versions == nullptr) {
          ApplyEvent(file, pending.at(*unit.path).cuts[unit.page]);
          continue;
        }
        const Version& version = (*unit.versions)[choice[u] - 1];
        const std::size_t from = std::size_t{unit.page} * kDiskPage;
        if (file.size() < from + version.bytes.size())
          file.resize(from + version.bytes.size(), 0);
        std::copy(version.bytes.begin(), version.bytes.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(from));
      }
      std::string all;
      for (const auto& [path, bytes] : files) {
        all += path + '|';
        all.append(bytes.begin(), bytes.end());
        all += '|';
      }
      if (!seen.insert(std::hash<std::string>{}(all)).second) continue;
      ++count.distinct;
      visit({files, point, lost});
    }
  }
  return count;
}

}  // namespace veltar::testing
