/*
 * Checks how a DOS error's words and the system's reason join into one text, whether the reason is
 * new, already said or empty.
 */
#include <gtest/gtest.h>

#include "dos/ErrorText.h"
#include "dos/Errors.h"

namespace veltar::dos {
namespace {

// The DOS words, then what the system added, said once.
TEST(ErrorText, FailureTextAddsTheSystemsReason) {
  EXPECT_EQ(FailureText(kAccessDenied, "read-only file system"),
            "access denied: read-only file system");
  EXPECT_EQ(FailureText(kWriteFault, "I/O error"), "write fault: I/O error");
  EXPECT_EQ(FailureText(kDiskFull, "quota exceeded"),
            "disk full: quota exceeded");
  EXPECT_EQ(FailureText(kDiskFull, "disk full"), "disk full");
  // The reason matches only the start of the expected text, yet no ": disk full" may follow it.
  EXPECT_EQ(FailureText(kShortWrite, "disk full"),
            "disk full (fewer bytes written than asked)");
  // An empty reason must leave no trailing colon or space.
  EXPECT_EQ(FailureText(kFileNotFound, ""), "file not found");
}

}  // namespace
}  // namespace veltar::dos
