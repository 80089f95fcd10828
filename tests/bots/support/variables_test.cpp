// Library variables: reading numbers, registering and setting.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "support_internal.h"

namespace {

using bot_test::BotLib;

// Covers the library's named variables, from the strict number reader to registering, setting and
// cached lookup. The reader gives 0 for a text with a sign, a space, an exponent or a second
// point, rather than the part before it. Names match without regard to case.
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

// Registering supplies a default only where the name is new, so 900 outlives the 800 and the
// change mark stays clear. Setting marks a change even when the text is the same.
TEST_F(BotLib, RegisterKeepsAnExistingTextAndSetAlwaysMarksAChange) {
  BotVar_Set("phys_gravity", "900");
  BotVar_ResetChanged("phys_gravity");
  EXPECT_EQ(BotVar_RegisterValue("PHYS_GRAVITY", "800"), 900);
  EXPECT_STREQ(BotVar_RegisterString("phys_gravity", "800"), "900");
  EXPECT_EQ(BotVar_IsChanged("phys_gravity"), 0);
  BotVar_Set("Phys_Gravity", "900");
  EXPECT_EQ(BotVar_IsChanged("phys_gravity"), 1);

  // A new variable starts out marked as changed.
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

namespace {

// A looked-up variable reads as the named lookup does through every change of the
// list: a value set later, a record made after a miss, the whole list freed and made
// anew (never the freed record).
TEST_F(BotLib, ACachedLookupReadsWhatTheNamedLookupReads) {
  // Starts with no record, so the first lookup has to search and miss.
  botVarCache_t cache = {"weapindex_grapple", nullptr, 0};
  struct step_t {
    const char* what;
    void (*change)();
    float value;
  };
  // The steps share one list and one cache, so their order matters: each begins with what the one
  // before left.
  const step_t steps[] = {
      {"absent", [] {}, 0},
      {"made after the miss", [] { BotVar_Set("weapindex_grapple", "10"); }, 10},
      {"set again", [] { BotVar_Set("WEAPINDEX_GRAPPLE", "12"); }, 12},
      {"another made in front of it", [] { BotVar_Set("aaa_other", "3"); }, 12},
      {"the list freed", [] { BotVar_FreeAll(); }, 0},
      {"made anew", [] { BotVar_Set("weapindex_grapple", "7.5"); }, 7.5f},
      {"freed and others made in its place", [] { BotVar_FreeAll(); BotVar_Set("sv_maxbarrier", "32"); }, 0},
  };
  for (const step_t& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    EXPECT_EQ(BotVar_CachedValue(&cache), BotVar_GetValue("weapindex_grapple"));
    EXPECT_EQ(BotVar_CachedValue(&cache), s.value);
    // Comparing the records themselves shows that a freed one is not returned, even when the value
    // would agree.
    EXPECT_EQ(BotVar_Cached(&cache), BotVar_Find("weapindex_grapple"));
  }
}

}  // namespace
