// The builds that run the tests check the program's invariants: a broken
// one ends the process there, naming the condition.
#include <gtest/gtest.h>

#include "dos/Assert.h"

namespace veltar {
namespace {

TEST(AssertDeathTest, ABrokenInvariantAbortsNamingIt) {
  ASSERT_EQ(VELTAR_ASSERTS, 1) << "the test build compiles the checks out";
  int calls = 0;
  VELTAR_ASSERT(++calls == 1);
  EXPECT_EQ(calls, 1);
  EXPECT_DEATH(VELTAR_ASSERT(calls == 2), "assertion failed at .*calls == 2");
}

}  // namespace
}  // namespace veltar
