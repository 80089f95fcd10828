// Library variables: reading numbers, registering and setting.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "support_internal.h"

namespace {

using bot_test::BotLib;

TEST(BotVarParseFloat, ReadsDigitsWithOnePointAndNothingElse) {
  struct {
    const char* text;
    float value;
  } cases[] = {
      {"0.7", 0.7f}, {"5.", 5}, {"12", 12}, {".25", 0.25f}, {"-1", 0}, {"1e3", 0},
      {" 2", 0},     {"2 ", 0}, {"1.2.3", 0}, {"", 0},     {"abc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FLOAT_EQ(BotVar_ParseFloat(c.text), c.value);
  }
}

TEST_F(BotLib, RegisterKeepsAnExistingTextAndSetAlwaysMarksAChange) {
  BotVar_Set("phys_gravity", "900");
  BotVar_ResetChanged("phys_gravity");
  EXPECT_EQ(BotVar_RegisterValue("PHYS_GRAVITY", "800"), 900);
  EXPECT_STREQ(BotVar_RegisterString("phys_gravity", "800"), "900");
  EXPECT_EQ(BotVar_IsChanged("phys_gravity"), 0);
  BotVar_Set("Phys_Gravity", "900");
  EXPECT_EQ(BotVar_IsChanged("phys_gravity"), 1);

  const botVar_t* fresh = BotVar_Register("rs_teleport", "50");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->changed, 1);
  EXPECT_EQ(fresh->value, 50);
  EXPECT_EQ(BotVar_Find("RS_TELEPORT"), fresh);
  EXPECT_EQ(BotVar_GetValue("absent"), 0);
  EXPECT_STREQ(BotVar_GetString("absent"), "");
  EXPECT_EQ(BotVar_IsChanged("absent"), 0);
}

}  // namespace
