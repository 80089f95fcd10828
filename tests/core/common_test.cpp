#include "core/common.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ComRaiseError, RecoverableKindsThrowWithTheirKindAndKeepTheText) {
  for (errorKind_t kind : {ERRKIND_DROP, ERRKIND_SERVER_DISCONNECT, ERRKIND_DISCONNECT}) {
    SCOPED_TRACE(kind);
    try {
      Com_RaiseError(kind, "bad %s %d", "thing", 7);
      FAIL() << "returned";
    } catch (const comDrop_t& drop) {
      EXPECT_EQ(drop.kind, kind);
      EXPECT_STREQ(Com_LastErrorText(), "bad thing 7");
    }
  }
}

TEST(ComRaiseErrorDeathTest, FatalExitsWithCodeThree) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(Com_RaiseError(ERRKIND_FATAL, "gone %d", 1), testing::ExitedWithCode(3), "gone 1");
}
