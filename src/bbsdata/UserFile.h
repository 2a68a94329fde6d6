// USER.SL2: one 256-byte record per account, in a name tree.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/NameTree.h"
#include "bbsdata/RecordFile.h"

namespace veltar::bbsdata {

inline constexpr std::size_t kUserRecordSize = 256;
// The name, the tree key: a length byte and the text, read as long as it
// says (up to the record's end).
inline constexpr CountedField kUserName{kNameOffset, 255};
inline constexpr std::size_t kSecurityProfileOffset = 202;
inline constexpr std::size_t kSecurityProfileSize = 16;
inline constexpr PackedDateField kExpirationDate{215};
inline constexpr std::size_t kExpirationDateOffset = kExpirationDate.at;

// The fields read end with the expiration date; a record larger than a
// UserRecord could not be written back whole, so the open refuses it.
inline constexpr RecordLimits kUserLimits{
    static_cast<std::uint16_t>(FieldEnd(kExpirationDate)), kUserRecordSize,
    kTreeDataStart};

struct UserRecord {
  std::array<std::uint8_t, kUserRecordSize> bytes{};
  // How many leading bytes the file's record fills (ReadUser sets it).
  std::size_t recordSize = kUserRecordSize;

  std::int32_t leftLink() const { return LeftLink(bytes); }
  std::int32_t rightLink() const { return RightLink(bytes); }
  // Whether the name's length byte runs past the end of the record.
  bool nameRunsPastRecord() const {
    return kUserName.at + 1 + bytes[kUserName.at] >
           std::min(recordSize, bytes.size());
  }
  // Cut at the record's end when the length byte runs past it.
  std::string userName() const {
    return kUserName.Get(
        ConstBytes(bytes).first(std::min(recordSize, bytes.size())));
  }
  PackedDate expirationDate() const { return kExpirationDate.Get(bytes); }
  void setExpirationDate(PackedDate date) { kExpirationDate.Put(bytes, date); }
  std::span<std::uint8_t, kSecurityProfileSize> securityProfile() {
    return std::span<std::uint8_t, kSecurityProfileSize>(
        bytes.data() + kSecurityProfileOffset, kSecurityProfileSize);
  }
};

class UserFile {
 public:
  // Start-up: a closed RecordFile, which closes itself with the UserFile.
  UserFile(RecordLayer& records, const BbsFiles& bbs)
      : records_(records), bbs_(bbs) {}

  // Ok when USER.SL2 is open, else why it is not. May stop the run (the
  // header read).
  dos::Status OpenUserFile();
  // May stop the run (a lock still held is released).
  void CloseUserFile();
  // Inline: the scan reads every user through it. May stop the run.
  void ReadUser(std::int32_t record, UserRecord& user) {
    const std::size_t size =
        std::min<std::size_t>(file_.recordSize, kUserRecordSize);
    records_.ReadRecord(file_, record, Bytes(user.bytes).first(size));
    // A shorter record leaves nothing of an earlier user behind its end.
    std::fill(user.bytes.begin() + static_cast<std::ptrdiff_t>(size),
              user.bytes.end(), std::uint8_t{0});
    user.recordSize = size;
  }
  // May stop the run.
  void WriteUser(std::int32_t record, const UserRecord& user);
  // The name tree's root from the header. May stop the run.
  [[nodiscard]] std::int32_t UserTreeRoot();

  RecordFile& file() { return file_; }

 private:
  RecordLayer& records_;
  const BbsFiles& bbs_;
  RecordFile file_;
};

}  // namespace veltar::bbsdata
