// Writes a complete host BBS folder from a small description: CONFIG.SL2,
// NODES.SL2, USER.SL2, SUBBOARD.SL2, the files of each message area,
// VELTAR.CFG and the notice text. Every offset, size and marker it writes is
// a field of the format headers (bbsdata/, msgbase/), which
// tests/msgbase/HostFileLayoutTest.cpp holds to docs/host-files.md; what it
// decides itself is which records, links and chains the files hold, built
// apart from the program's own posting and repair. The tests check the
// program against it, and the sysop gets a sandbox from it (veltar-bbs
// sample). The files go through the Dos it is handed: into a folder through
// the system's, or into the simulated DOS.
//
// Every byte the program must leave alone gets a non-zero filler value, so a
// whole-file comparison after a run shows any stray write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/UserFile.h"
#include "dos/Dos.h"
#include "dos/Status.h"

namespace veltar::sample {

using ByteVector = std::vector<unsigned char>;

// The longest data folder CONFIG.SL2 gets from the sample (and the tool's
// sample command admits): a longer one is cut.
inline constexpr std::size_t kDataDirectoryLength = 79;

// A PackedDate: year byte (years from 2000 on as year - 1900), month, day.
struct SampleDate {
  std::uint8_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
};

// Today plus some days on the local clock.
SampleDate DaysFromToday(int days);

// The identifier the host gives a message posted at that date and time with
// that random part (0 to 127): year byte - 87 (low five bits), month, day,
// hour, minute and the random part packed from the top bit down, taken as
// a signed number, and its absolute value.
std::int32_t HostMessageId(SampleDate date, std::uint8_t hour,
                           std::uint8_t minute, std::uint8_t random);

struct SampleUser {
  std::string name;
  SampleDate expires;
};

// A message already in an area before the run. Its number is its position
// in the area (from 1) unless given.
struct SampleMessage {
  std::string from = "SOMEONE";
  std::string to;
  std::string subject = "Earlier message";
  std::vector<std::string> lines = {"Hello."};
  SampleDate date{126, 1, 2};
  std::uint8_t hour = 10;
  std::uint8_t minute = 20;
  std::int32_t number = 0;
  std::int32_t id = 0;  // 0: a distinct value is made up
};

struct SampleArea {
  std::string name = "MAIL";  // the SUBBOARD.SL2 entry
  std::string fileName;       // base name of the three files; empty: name
  std::string directory;      // subfolder of the BBS folder, "" = the folder
  bool writeFiles = true;     // false: only the directory entry
  bool writeMbr = true;       // false: the .MBR file is missing
  bool compress = false;      // AreaInfo compressText
  std::vector<std::string> members;  // capitals, as the host stores them
  std::vector<SampleMessage> messages;
  int spareHdrRecords = 0;  // free records after the used ones
  int spareMsgRecords = 0;
  bool spareHdrReversed = false;  // free list from the last spare backwards
};

// An area of that name with the defaults above.
inline SampleArea NamedArea(std::string name) {
  SampleArea area;
  area.name = std::move(name);
  return area;
}

// A user file too large to describe user by user, written as a stream:
// record n holds the n-th name in name order ("USER 0000001", ...), linked as
// a balanced tree or, with `chain`, as one chain of right children from
// record 1. Expiration dates lie 30 to 394 days ahead, so nobody is due,
// except every (count / due)-th user, whose account expires `dueInDays` from
// today.
struct LargeUsers {
  std::int32_t count = 0;
  bool chain = false;
  std::int32_t due = 0;
  int dueInDays = 7;
};

class SampleBbs {
 public:
  explicit SampleBbs(std::string folder);

  // --- CONFIG.SL2
  bool writeConfig = true;
  std::int16_t nodeNumber = 1;
  std::int16_t nodeCount = 1;
  std::int16_t configVersion = 210;
  std::size_t configSize = bbsdata::kBbsConfigSize;  // else a damaged file
  std::optional<std::string> dataDirectory;          // default: the data folder
  // Set: the host files name DOS paths on this drive, as a BBS kept in a DOS
  // emulator's folder mapped to drive X does; the BBS folder is
  // `driveFolder` below the drive's root ("" = the root itself).
  std::optional<char> drive;
  std::string driveFolder;
  // Subfolder of the BBS folder that holds USER.SL2, SUBBOARD.SL2 and
  // NODES.SL2 ("" = the BBS folder); CONFIG.SL2 names it.
  std::string dataFolder;
  std::uint8_t dateFormatFlag = 0;
  std::uint8_t delayMethod = 0;
  std::uint16_t expiryExtensionDays = 30;
  std::array<std::uint8_t, 16> expiryProfile{0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                             0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                                             0xDD, 0xEE, 0xEF, 0xF0};
  int nodeRecords = -1;  // NODES.SL2 records; -1: nodeCount + 1
  // --- USER.SL2
  bool writeUsers = true;
  std::vector<SampleUser> users;  // record n = users[n - 1]; tree by name
  std::optional<LargeUsers> largeUsers;  // written instead of `users`
  // --- SUBBOARD.SL2 and the areas
  bool writeSubboards = true;
  std::vector<SampleArea> areas = {SampleArea{}};
  // --- VELTAR.CFG
  bool writeSettings = true;
  std::vector<std::string> settingsLines = {"Sysop Name", "NOTICE.TXT",
                                            "unused", "7", "1"};
  std::string settingsLineEnd = "\r\n";
  // --- the notice text (named by the second settings line)
  bool writeNotice = true;
  std::string noticeFile = "NOTICE.TXT";
  std::vector<std::string> noticeLines = {"Your account is about to expire.",
                                          "Please call the sysop."};
  std::string noticeLineEnd = "\r\n";

  // Writes every file through `dos`, replacing any of the name, and makes
  // the folders they go in where they are missing. The first file or folder
  // that cannot be written (a failed close too) ends it: the failure names
  // it and why, and nothing after it is written.
  dos::Status Write(dos::Dos& dos) const;

  const std::string& folder() const { return folder_; }
  std::string File(const std::string& name) const;
  // Path of a file in the data folder, e.g. folder/DATA/USER.SL2.
  std::string DataFile(const std::string& name) const;
  // Path of an area's file without extension, e.g. folder/MAIL.
  std::string AreaBase(const SampleArea& area) const;
  // The areaPath stored in SUBBOARD.SL2 for an area.
  std::string AreaPath(const SampleArea& area) const;
  // The dataDirectory stored in CONFIG.SL2.
  std::string DataDirectory() const;

  // The images Write() produces, for comparing files after a run.
  ByteVector ConfigImage() const;
  ByteVector UserImage() const;
  // Record number of a user (1-based), 0 if not in the list.
  std::int32_t UserRecord(const std::string& name) const;

  // USER.SL2's layout, for the tests that look into the file.
  static constexpr int kUserRecordSize =
      static_cast<int>(bbsdata::kUserRecordSize);
  static constexpr int kUserDataStart = bbsdata::kTreeDataStart;
  static constexpr int kProfileOffset =
      static_cast<int>(bbsdata::kSecurityProfileOffset);

 private:
  std::string folder_;
};

// The small sample a sysop tries first: seven users with dates around today
// (one expiring today, warnings 7 and 1 days ahead, others), the areas MAIL
// (four members, a welcome message) and GENERAL, VELTAR.CFG and a notice.
SampleBbs StandardSample(std::string folder);

// The standard sample as a DOS emulator's folder holds it: `root` is what
// drive X: maps to, the BBS lies in X:\BBS\ (root/BBS), its data files in
// X:\BBS\DATA\ and each area in a folder of its own, X:\BBS\MSGS\NAME\.
SampleBbs EmulatorSample(const std::string& root, char drive);

// The non-zero filler byte for position i of a file, varied per file by salt.
unsigned char Filler(std::size_t i, unsigned salt);

// Little-endian access on a byte vector, for tests and the reader.
std::uint32_t LoadU32(const ByteVector& bytes, std::size_t offset);
std::uint16_t LoadU16(const ByteVector& bytes, std::size_t offset);
void StoreU32(ByteVector& bytes, std::size_t offset, std::uint32_t value);
void StoreU16(ByteVector& bytes, std::size_t offset, std::uint16_t value);
// A counted string of at most cap characters at offset.
void StoreCounted(ByteVector& bytes, std::size_t offset,
                  const std::string& text, std::size_t cap);
std::string LoadCounted(const ByteVector& bytes, std::size_t offset,
                        std::size_t cap);

}  // namespace veltar::sample
