/*
 * Opens and closes the user file and writes its records back through the shared record layer.
 */
#include "bbsdata/UserFile.h"

#include <algorithm>

namespace veltar::bbsdata {

dos::Status UserFile::OpenUserFile() {
  CloseUserFile();
  file_.file.SetName(bbs_.config().dataDirectory() + "USER.SL2");
  return records_.OpenRecordFile(file_, kUserLimits);
}

void UserFile::CloseUserFile() {
  if (file_.isOpen()) records_.CloseRecordFile(file_);
}

void UserFile::WriteUser(std::int32_t record, const UserRecord& user) {
  // Bounded by the file's own record size, so a 220-byte record gets 220 bytes and its neighbour
  // is not overwritten.
  std::size_t size = std::min<std::size_t>(file_.recordSize, kUserRecordSize);
  ConstBytes image(user.bytes);
  records_.WriteRecord(file_, record, image.first(size));
}

std::int32_t UserFile::UserTreeRoot() { return TreeRoot(records_, file_); }

}  // namespace veltar::bbsdata
