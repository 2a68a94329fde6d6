// A sample BBS for whole runs night after night, and what they leave: the
// journal's lines, the users' dates, the mail to each user.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/BbsFixture.h"
#include "support/FileBytes.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "text/Json.h"

namespace veltar::testing {

// Warning counts 7 and 1; expired accounts get `extension` more days.
struct NightsBbs {
  TempDir dir;
  BbsFixture f{dir.path().string()};

  explicit NightsBbs(std::uint16_t extension = 30) {
    f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", "7", "1"};
    f.expiryExtensionDays = extension;
  }
  ProgramResult Run(const std::string& when,
                    std::vector<std::string> arguments = {}) {
    return RunVeltarWith(f.folder(), when, std::move(arguments));
  }
  MessageBaseReader Mail() const {
    return MessageBaseReader(f.AreaBase(f.areas.front()));
  }
  std::string Journal() const {
    std::ifstream in(f.File("VELTAR.JNL"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void PutJournal(const std::string& text) const {
    std::ofstream(f.File("VELTAR.JNL"), std::ios::binary | std::ios::trunc)
        << text;
  }
  // The journal's lines, each as an object (a line that does not read is
  // a failure).
  std::vector<text::JsonObject> Lines() const {
    std::vector<text::JsonObject> lines;
    std::istringstream text(Journal());
    for (std::string line; std::getline(text, line);) {
      std::optional<text::JsonObject> object = text::ParseFlatObject(line);
      EXPECT_TRUE(object) << line;
      if (object) lines.push_back(*object);
    }
    return lines;
  }
  // "type night user" of each line of these types, in order.
  std::vector<std::string> Deeds(const std::vector<std::string>& types) const {
    std::vector<std::string> deeds;
    for (const text::JsonObject& line : Lines()) {
      const std::string type = text::StringMember(line, "type").value_or("");
      if (std::find(types.begin(), types.end(), type) == types.end()) continue;
      std::string deed = type + " " + *text::StringMember(line, "night");
      if (auto user = text::StringMember(line, "user")) deed += " " + *user;
      deeds.push_back(deed);
    }
    return deeds;
  }
  // The stored expiration date of a user: year byte, month, day.
  ByteVector Expiration(const std::string& name) const {
    const ByteVector users = ReadBytes(f.File("USER.SL2"));
    const std::size_t at = BbsFixture::kUserDataStart +
                           static_cast<std::size_t>(f.UserRecord(name) - 1) *
                               BbsFixture::kUserRecordSize +
                           215;
    return ByteVector(users.begin() + static_cast<std::ptrdiff_t>(at),
                      users.begin() + static_cast<std::ptrdiff_t>(at + 3));
  }
  // The subjects of the mail to each user, in the area's order.
  std::vector<std::string> MailTo(const std::string& name) const {
    std::vector<std::string> subjects;
    for (const ReadHeader& h : Mail().headers)
      if (h.toName == name) subjects.push_back(h.subject);
    return subjects;
  }
  // Every report line of every report mail, in order.
  std::vector<std::string> ReportLines() const {
    std::vector<std::string> lines;
    for (const ReadHeader& h : Mail().headers) {
      if (h.subject != "Your expired user report ") continue;
      for (std::size_t i = 5; i + 1 < h.lines.size(); ++i)
        lines.push_back(h.lines[i]);
    }
    return lines;
  }
};

}  // namespace veltar::testing
