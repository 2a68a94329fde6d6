// The sample BBSes on which runs are stopped at every write (killed, or a
// power loss), and what a stop may do to their users.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/BbsFixture.h"

namespace veltar::testing {

inline void StopUsers(BbsFixture& f) {
  f.users = {{"ANN", {126, 12, 29}},   {"BOB", {126, 12, 23}},
             {"CAROL", {126, 12, 23}}, {"DAVE", {126, 12, 22}},
             {"EVE", {126, 12, 22}},   {"FRED", {126, 12, 29}},
             {"GINA", {127, 3, 1}}};
}

// Posting grows both files after using their free records, recipients
// already have mail, two users expire.
inline void EarlierMail(BbsFixture& f) {
  FixtureArea& mail = f.areas.front();
  mail.members = {"BOB", "ANN", "SYSOP NAME", "CAROL"};
  FixtureMessage toAnn;
  toAnn.to = "ANN";
  FixtureMessage toBob;
  toBob.to = "BOB";
  toBob.lines = {std::string(300, 'b')};  // two blocks
  FixtureMessage toStranger;
  toStranger.to = "STRANGER";
  FixtureMessage toAnnAgain;
  toAnnAgain.to = "ann";
  mail.messages = {toAnn, toBob, toStranger, toAnnAgain};
  mail.spareHdrRecords = 2;
  mail.spareMsgRecords = 2;
  StopUsers(f);
}

// The first post into an empty, compressed area with no records at all:
// growth from nothing, and the area chain begins.
inline void EmptyArea(BbsFixture& f) {
  FixtureArea& mail = f.areas.front();
  mail.members = {"ANN", "SYSOP NAME"};
  mail.compress = true;
  StopUsers(f);
}

// The same on a BBS of several nodes: every post and every mending takes
// the area's locks.
inline void SeveralNodes(BbsFixture& f) {
  EarlierMail(f);
  f.nodeCount = 4;
}

struct StopFixture {
  const char* what;
  void (*describe)(BbsFixture&);
};
inline const StopFixture kStopFixtures[] = {{"earlier mail", EarlierMail},
                                            {"empty area", EmptyArea},
                                            {"several nodes", SeveralNodes}};

// The users whose accounts expire in the run.
inline const std::vector<std::string> kStopExpiring = {"DAVE", "EVE"};

// A user record of USER.SL2, header bytes and tree links included.
inline ByteVector UserRecordBytes(const ByteVector& file, std::int32_t record) {
  std::size_t at =
      BbsFixture::kUserDataStart +
      static_cast<std::size_t>(record - 1) * BbsFixture::kUserRecordSize;
  if (file.size() < at + BbsFixture::kUserRecordSize) return {};
  return ByteVector(file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(
                                       at + BbsFixture::kUserRecordSize));
}

// Every user record is as before, or for a user expiring tonight as the
// finished run leaves it.
inline std::vector<std::string> UserProblems(const ByteVector& before,
                                             const ByteVector& finished,
                                             const ByteVector& now,
                                             const BbsFixture& f) {
  if (now.size() != before.size() ||
      !std::equal(before.begin(), before.begin() + BbsFixture::kUserDataStart,
                  now.begin()))
    return {"USER.SL2 changed its size or header"};
  std::vector<std::string> problems;
  for (const FixtureUser& user : f.users) {
    const std::int32_t r = f.UserRecord(user.name);
    const ByteVector record = UserRecordBytes(now, r);
    const bool expiring = std::find(kStopExpiring.begin(), kStopExpiring.end(),
                                    user.name) != kStopExpiring.end();
    if (record != UserRecordBytes(before, r) &&
        !(expiring && record == UserRecordBytes(finished, r)))
      problems.push_back("user " + user.name + " damaged");
  }
  return problems;
}

}  // namespace veltar::testing
