// The one failure value: what it holds and how a line says it.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "dos/ErrorText.h"
#include "dos/Errors.h"
#include "dos/ForwardingDos.h"
#include "dos/Status.h"
#include "simdos/SimDos.h"

namespace veltar::dos {
namespace {

// Where a name leads, told apart from the name itself.
class Describing : public ForwardingDos {
 public:
  using ForwardingDos::ForwardingDos;
  std::string DescribePath(std::string_view path) override {
    return "/srv/" + std::string(path);
  }
};

TEST(StatusTest, OkHoldsNothingAndSaysNothing) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_TRUE(static_cast<bool>(ok));
  EXPECT_EQ(ok.file(), "");
  EXPECT_EQ(ok.code(), kOk);
  EXPECT_EQ(ok.systemReason(), "");
  EXPECT_EQ(ok.words(), "");
  EXPECT_FALSE(ok.lockRefused());
  EXPECT_EQ(ok.Reason(), "");
  EXPECT_EQ(ok.Line(), "");
  EXPECT_TRUE(ok.Prefixed("does not fit").ok());
  // No more than a pointer to copy when all is well.
  EXPECT_EQ(sizeof(Status), sizeof(void*));
}

// The reason as the lines have always said it: the caller's words, then the
// DOS words with the system's reason (FailureText), each only where given.
TEST(StatusTest, TheReasonJoinsTheWordsAndTheDosFailure) {
  struct Case {
    Status status;
    std::string reason;
  };
  const Case cases[] = {
      {Status::Failed("A.SL2", kFileNotFound), "file not found"},
      {Status::Failed("A.SL2", kAccessDenied, "read-only file system"),
       "access denied: read-only file system"},
      // The system's reason is not said twice.
      {Status::Failed("A.SL2", kDiskFull, "disk full"), "disk full"},
      {Status::Problem("A.SL2", "damaged header: record size 0"),
       "damaged header: record size 0"},
      {Status::LockRefused("A.HDR", "its lock was refused"),
       "its lock was refused"},
      {Status::Failed("A.SL2", kReadFault).Prefixed("cannot be read"),
       "cannot be read: read fault"},
      {Status::Failed("A.SL2", kWriteFault, "I/O error")
           .Prefixed("cannot be written"),
       "cannot be written: write fault: I/O error"},
      {Status::Problem("A.SL2", "record size 0")
           .Prefixed("damaged header")
           .Prefixed("does not fit"),
       "does not fit: damaged header: record size 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_FALSE(c.status.ok());
    EXPECT_FALSE(static_cast<bool>(c.status));
    EXPECT_EQ(c.status.Reason(), c.reason);
  }
  EXPECT_EQ(Status::Failed("A", kAccessDenied, "x").Reason(),
            FailureText(kAccessDenied, "x"));
}

TEST(StatusTest, KeepsWhatItWasGiven) {
  const Status failed =
      Status::Failed("C:\\BBS\\USER.SL2", kLockViolation, "no locks available")
          .Prefixed("read");
  EXPECT_EQ(failed.file(), "C:\\BBS\\USER.SL2");
  EXPECT_EQ(failed.code(), kLockViolation);
  EXPECT_EQ(failed.systemReason(), "no locks available");
  EXPECT_EQ(failed.words(), "read");
  EXPECT_FALSE(failed.lockRefused());

  const Status refused = Status::LockRefused("MAIL.HDR", "its lock");
  EXPECT_TRUE(refused.lockRefused());
  EXPECT_EQ(refused.code(), kOk);
  // What it says, it says in every copy; a copy and a move keep it all.
  Status copy = refused;
  EXPECT_TRUE(copy.lockRefused());
  EXPECT_EQ(copy.file(), "MAIL.HDR");
  copy = failed;
  EXPECT_EQ(copy.Reason(), failed.Reason());
  EXPECT_TRUE(refused.lockRefused());
  Status moved = std::move(copy);
  EXPECT_EQ(moved.code(), kLockViolation);
  moved = Status();
  EXPECT_TRUE(moved.ok());
}

// The line names the file as a host text: code page 437 shown as its
// characters, controls in caret form; with a Dos, where the name leads.
TEST(StatusTest, TheLineShowsTheNameAsAHostText) {
  SimDos sim;
  Describing dos(sim);
  const Status failed = Status::Failed("MAIL\x1b\xe9.HDR", kFileNotFound);
  EXPECT_EQ(failed.Line(), "MAIL^[\xce\x98.HDR: file not found");
  EXPECT_EQ(failed.Line(dos),
            "MAIL^[\xce\x98.HDR: file not found (/srv/MAIL\x1b\xe9.HDR)");
  // A failure no one file had is its reason alone.
  const Status nowhere = Status::Problem("", "CONFIG.SL2 was not found");
  EXPECT_EQ(nowhere.Line(), "CONFIG.SL2 was not found");
  EXPECT_EQ(nowhere.Line(dos), "CONFIG.SL2 was not found");
  EXPECT_EQ(Status().Line(dos), "");
}

}  // namespace
}  // namespace veltar::dos
