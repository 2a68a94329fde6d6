// The damages of a message area the check, the repair and their tests share:
// what each does to the area's files (on a folder's files or any area's
// images) and what the check says of it.
//
// Each is written for MAIL as the tool tests lay it out: members ALICE
// (member record 1) and BOB (2); messages 1 to ALICE, 2 to BOB and 3 to
// ALICE on header records 1 to 3; two spare records in .HDR and in .MSG. The
// check's lines are those of the sample whose three messages take one text
// block each (blocks 1 to 3, the spare blocks 4 and 5); a sample with longer
// texts takes the same damage, and the check names other blocks of it. The
// message base tests' area of two members and three messages is laid out
// alike under other names; a count or a free head fits any area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/FileBytes.h"

namespace veltar::testing {

// A 32-bit little-endian value set in one file of an area.
struct AreaPatch {
  const char* extension;  // ".HDR", ".MSG" or ".MBR"
  std::size_t offset;
  std::uint32_t value;
};

struct AreaDamage {
  const char* what;
  std::vector<AreaPatch> patches;
  // Each contained in some line the check prints of it.
  std::vector<std::string> checkLines;
  // Leaked space only: room lost and no message at risk, which only a
  // strict check fails.
  bool leakedOnly = false;

  // Damages the area whose files are base + ".HDR", ".MSG" and ".MBR".
  void apply(const std::string& base) const {
    for (const AreaPatch& p : patches)
      Patch32(base + p.extension, p.offset, p.value);
  }
  // Damages an area kept anywhere, a simulated DOS too: calls
  // patch(extension, offset, value) for each value the damage sets.
  template <class Patch>
  void applyWith(Patch patch) const {
    for (const AreaPatch& p : patches)
      patch(std::string(p.extension), p.offset, p.value);
  }
};

inline const std::vector<AreaDamage>& AreaDamages() {
  static const std::vector<AreaDamage> damages = {
      {"a message count that is wrong",
       {{".HDR", 12 + 83, 999}},
       {"MAIL.HDR: area information: message count 999, but the area chain "
        "holds 3 messages"}},
      {"an area chain that skips a message",
       {{".HDR", HeaderAt(1, 236), 3}},
       {"MAIL.HDR: record 1: message 1 names message 2 on record 3 as the "
        "next, but that record holds message 3",
        "MAIL.HDR: record 2: message 2 is not in the area chain",
        "MAIL.HDR: record 3: message 3 is not in the area chain"}},
      {"a message missing from its member's chain",
       {{".HDR", HeaderAt(1, 230), 0},
        {".HDR", HeaderAt(1, 240), 0},
        {".MBR", MemberAt(1, 57), 1}},
       {"MAIL.HDR: record 3: message 3 to \"ALICE\" is not in the chain of "
        "member \"ALICE\" (member record 1)"}},
      {"an index slot naming a free record",
       {{".HDR", 140 + 4 * 7, 4}},
       {"MAIL.HDR: slot 7 of the number index names record 4, which holds "
        "no message"}},
      // The blocks a stopped post took off the free list, never written.
      {"text blocks taken off the free list and left, as a stopped post "
       "leaves them",
       {{".MSG", 8, 0}},
       {"MAIL.MSG: records 4 to 5: marked free but not on the free list "
        "(leaked space)"},
       true},
  };
  return damages;
}

// The damage of that name; an unknown name is a mistake of the test.
inline const AreaDamage& NamedDamage(std::string_view what) {
  for (const AreaDamage& damage : AreaDamages()) {
    if (damage.what == what) return damage;
  }
  throw std::invalid_argument("no damage named " + std::string(what));
}

}  // namespace veltar::testing
