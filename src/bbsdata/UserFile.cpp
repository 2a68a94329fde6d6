#include "bbsdata/UserFile.h"

#include <algorithm>

namespace veltar::bbsdata {

UserFile::UserFile(RecordLayer& records, const BbsFiles& bbs,
                   dos::ExitHooks& hooks)
    : records_(records), bbs_(bbs) {
  hooks.Install([this] { CloseUserFile(); });
}

bool UserFile::OpenUserFile() {
  CloseUserFile();
  file_.file.SetName(bbs_.config().dataDirectory() + "USER.SL2");
  return records_.OpenRecordFile(file_, kUserLimits);
}

void UserFile::CloseUserFile() {
  if (file_.isOpen) records_.CloseRecordFile(file_);
}

void UserFile::ReadUser(std::int32_t record, UserRecord& user) {
  std::size_t size = std::min<std::size_t>(file_.recordSize, kUserRecordSize);
  Bytes image(user.bytes);
  records_.ReadRecord(file_, record, image.first(size));
  // A shorter record leaves nothing of an earlier user behind its end.
  std::fill(user.bytes.begin() + static_cast<std::ptrdiff_t>(size),
            user.bytes.end(), std::uint8_t{0});
  user.recordSize = size;
}

void UserFile::WriteUser(std::int32_t record, const UserRecord& user) {
  std::size_t size = std::min<std::size_t>(file_.recordSize, kUserRecordSize);
  ConstBytes image(user.bytes);
  records_.WriteRecord(file_, record, image.first(size));
}

std::int32_t UserFile::UserTreeRoot() { return TreeRoot(records_, file_); }

}  // namespace veltar::bbsdata
