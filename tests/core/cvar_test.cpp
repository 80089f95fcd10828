// The cvar store, its console commands and the modules' records.
#include "core/cvar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/zone.h"
#include "core_testing.h"
#include "support/engine_output.h"

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;
using corvane_test::SpacedClock;

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Executes one console line at once, without queueing it in the command buffer.
void runLine(const char* line) { Cmd_ExecuteLine(line); }

// Each test starts from a freshly started store. The small zone is set up before Cvar_Startup, and
// PrintedBy swallows whatever the start prints, so that it does not mix with the output under
// test.
class CvarFixture : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Cbuf_Startup();
    PrintedBy([] { Cvar_Startup(); });
    // The start registers sv_cheats, which leaves its flags among the changed ones. The argument
    // -1 has all bits set and clears them all, so a test sees just the flags it caused.
    Cvar_ClearChangedFlags(-1);
  }
  // Other suites of this program share the store: leave it fresh, never full.
  void TearDown() override { PrintedBy([] { Cvar_Startup(); }); }
};

// The derived fixtures add nothing; they give each group of tests its own suite name.
class CvarStore : public CvarFixture {};
class CvarSetRules : public CvarFixture {};
class CvarRange : public CvarFixture {};
class CvarInfo : public CvarFixture {};
class CvarArchive : public CvarFixture {};
class CvarCommands : public CvarFixture {};
class CvarModule : public CvarFixture {};
class CvarFull : public CvarFixture {};
class CvarFullDeathTest : public CvarFixture {};

// ---------------------------------------------------------------- store

TEST(CvarHash, SumsLowerCasedBytesWeightedByPosition) {
  // The results are remainders of the sums in the comments: 11543 = 45 * 256 + 23 and 23303 = 91 *
  // 256 + 7. Upper and lower case must agree here, or a lookup that ignores case would search the
  // wrong chain.
  EXPECT_EQ(Cvar_HashName("a"), 23);  // 97 * 119 = 11543
  EXPECT_EQ(Cvar_HashName("A"), 23);
  EXPECT_EQ(Cvar_HashName("ab"), 7);  // 11543 + 98 * 120 = 23303
  EXPECT_EQ(Cvar_HashName("aB"), 7);
  EXPECT_EQ(Cvar_HashName(""), 0);
}

// The fresh store holds this one cvar in slot 0, which is why index counts in the tests below are
// one higher than the number of cvars they register.
TEST_F(CvarStore, StartsWithReadOnlyCheatsSwitch) {
  const cvar_t* cheats = cvarFind("sv_cheats");
  ASSERT_NE(cheats, nullptr);
  EXPECT_STREQ(cheats->text, "1");
  EXPECT_EQ(cheats->flags, CVAR_ROM | CVAR_IN_SYSTEMINFO);
  EXPECT_EQ(Cvar_IndexCount(), 1);
}

// A second registration under another spelling returns the same cvar and adds its flags to the old
// ones. Because the value stays "1", the change count remains at the 1 it got on creation.
TEST_F(CvarStore, FindsNamesIgnoringCaseAndKeepsTheFirstSpelling) {
  cvar_t* first = Cvar_Get("MyVar", "1", 0);
  cvar_t* second = Cvar_Get("myvar", "1", CVAR_ARCHIVE);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first->name, "MyVar");
  EXPECT_EQ(first->flags, CVAR_ARCHIVE);
  EXPECT_EQ(first->changed, 1);
  EXPECT_EQ(first->changeCount, 1);
  EXPECT_STREQ(Cvar_ReadString("MYVAR"), "1");
}

TEST_F(CvarStore, LaterRegistrationsKeepANonEmptyDefault) {
  struct defaultCase_t {
    const char* first;
    const char* second;
    const char* expected;
  };
  // A non-empty first default wins over a later one, and an empty one is filled in by the first
  // later registration that has a text.
  const defaultCase_t cases[] = {{"a", "b", "a"}, {"a", "", "a"}, {"", "b", "b"}};
  int32_t n = 0;
  for (const defaultCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    // A new name for each case (d0, d1, d2), since a default once given would decide the next
    // case.
    const std::string name = "d" + std::to_string(n++);
    Cvar_Get(name.c_str(), c.first, 0);
    const cvar_t* v = Cvar_Get(name.c_str(), c.second, 0);
    EXPECT_STREQ(v->defaultText, c.expected);
    // The current text is not touched by the late default: in the third case it stays empty
    // although the default becomes "b".
    EXPECT_STREQ(v->text, c.first);
  }
  // The warning about two different defaults is expected with developer at 1.
  Cvar_Get("developer", "1", 0);
  Cvar_Get("dv", "a", 0);
  EXPECT_EQ(PrintedBy([] { Cvar_Get("dv", "b", 0); }),
            "Warning: cvar \"dv\" given initial values: \"a\" and \"b\"\n");
  // An empty default states no opinion, so it does not conflict with "a".
  EXPECT_EQ(PrintedBy([] { Cvar_Get("dv", "", 0); }), "");
}

// A soft set of an unknown name makes a user-created cvar. When the engine registers it later, the
// user's 7 is kept and 3 becomes the default, unless the cvar is read-only, where the engine's 3
// must replace it.
TEST_F(CvarStore, UserValueSurvivesRegistrationUnlessReadOnly) {
  Cvar_AssignStringSoft("u1", "7");
  Cvar_AssignStringSoft("u2", "7");
  EXPECT_EQ(Cvar_ReadFlags("u1") & CVAR_USER_CREATED, CVAR_USER_CREATED);

  const cvar_t* kept = Cvar_Get("u1", "3", CVAR_ARCHIVE);
  EXPECT_STREQ(kept->text, "7");
  EXPECT_STREQ(kept->defaultText, "3");
  // The registration takes the cvar over, so the user-created flag is gone and what remains is
  // exactly the flag asked for.
  EXPECT_EQ(kept->flags, CVAR_ARCHIVE);

  const cvar_t* forced = Cvar_Get("u2", "3", CVAR_ROM);
  EXPECT_STREQ(forced->text, "3");
  // The value is applied at once; nothing may be left waiting for a restart.
  EXPECT_EQ(forced->latchedText, nullptr);
  EXPECT_EQ(forced->flags, CVAR_ROM);
}

TEST_F(CvarStore, CreatorFlagsFollowTheOwner) {
  // A cvar a module created becomes the engine's when the engine registers it;
  // a module cannot claim one the engine made. The same holds for server-created.
  Cvar_Get("m", "1", CVAR_MODULE_CREATED);
  // The second registration lacks the module flag, which marks it as the engine's and strips the
  // flag from the cvar.
  EXPECT_EQ(Cvar_Get("m", "1", 0)->flags & CVAR_MODULE_CREATED, 0);
  Cvar_Get("e", "1", 0);
  EXPECT_EQ(Cvar_Get("e", "1", CVAR_MODULE_CREATED)->flags & CVAR_MODULE_CREATED, 0);
  Cvar_Get("s", "1", CVAR_SERVER_CREATED | CVAR_ROM);
  // Just the creator flag goes; the read-only flag set by the same call stays.
  EXPECT_EQ(Cvar_Get("s", "1", 0)->flags, CVAR_ROM);
  Cvar_Get("t", "1", 0);
  EXPECT_EQ(Cvar_Get("t", "1", CVAR_SERVER_CREATED)->flags & CVAR_SERVER_CREATED, 0);
}

// Slot 0 is taken by sv_cheats, so a, b and c get slots 1, 2 and 3. The two deletions run in the
// order 2, 1, so reusing the slot freed last and reusing the lowest one give the same first
// result.
TEST_F(CvarStore, DeletedSlotsAreReusedLowestFirst) {
  cvar_t* a = Cvar_Get("a", "1", 0);
  cvar_t* b = Cvar_Get("b", "1", 0);
  Cvar_Get("c", "1", 0);
  EXPECT_EQ(Cvar_IndexCount(), 4);
  Cvar_Delete(b);
  Cvar_Delete(a);
  EXPECT_EQ(cvarFind("a"), nullptr);
  // The index count is a high-water mark: deleting leaves holes below it and does not lower it, so
  // handles to the remaining cvars stay in range.
  EXPECT_EQ(Cvar_IndexCount(), 4);
  EXPECT_EQ(Cvar_Get("x", "1", 0), a);  // slot 1, the lowest free one
  EXPECT_EQ(Cvar_Get("y", "1", 0), b);
  EXPECT_EQ(Cvar_IndexCount(), 4);
  EXPECT_EQ(cvarListHead(), b);  // most recently created first
}

TEST_F(CvarStore, RefusesBadNamesAndUsesBADNAME) {
  // The backslash separates the fields of info strings, and quotes, semicolons and white space
  // have a meaning in command lines. A control character and the empty name are refused as well.
  const char* names[] = {"a\\b", "a\"b", "a;b", "a b", "a\tb", "a\nb", "a\x01", ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    cvar_t* v = nullptr;
    // A refused name does not give null: the caller gets a cvar named BADNAME, which all the bad
    // names share.
    const std::string printed = PrintedBy([&] { v = Cvar_Get(name, "1", 0); });
    EXPECT_EQ(printed, std::string("invalid cvar name string: ") + name + "\n");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->name, "BADNAME");
  }
  // A null name takes the same path in a set, so the value lands in BADNAME.
  PrintedBy([] { Cvar_AssignString(nullptr, "2"); });
  EXPECT_STREQ(Cvar_ReadString("BADNAME"), "2");
}

TEST_F(CvarStore, ReadsByNameWithValuesForMissingNames) {
  cvar_t* v = Cvar_Get("r", "2.5", CVAR_ARCHIVE);
  EXPECT_FLOAT_EQ(Cvar_ReadFloat("r"), 2.5f);
  EXPECT_EQ(Cvar_ReadInteger("r"), 2);
  // CVAR_MODIFIED is not stored in the flags. It is added while reading from the cvar's changed
  // field, so clearing that field makes it vanish from the next read.
  EXPECT_EQ(Cvar_ReadFlags("r"), CVAR_ARCHIVE | CVAR_MODIFIED);
  v->changed = 0;
  EXPECT_EQ(Cvar_ReadFlags("r"), CVAR_ARCHIVE);

  EXPECT_EQ(Cvar_ReadFloat("none"), 0.0f);
  EXPECT_EQ(Cvar_ReadInteger("none"), 0);
  EXPECT_STREQ(Cvar_ReadString("none"), "");
  // A missing cvar has a flag value of its own, which sets it apart from an existing cvar with no
  // flags.
  EXPECT_EQ(Cvar_ReadFlags("none"), CVAR_NONEXISTENT);

  // Four bytes are just enough for "2.5" and its terminator.
  char buffer[4] = "xyz";
  Cvar_ReadStringInto("r", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "2.5");
  // A missing name empties the buffer, so no old text is left in it.
  Cvar_ReadStringInto("none", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");
  char untouched[2] = "q";
  // With a size of 0 there is no room even for a terminator, so nothing may be written.
  Cvar_ReadStringInto("r", untouched, 0);
  EXPECT_STREQ(untouched, "q");
}

TEST_F(CvarStore, HugeAndNaNValuesReadWithoutUndefinedConversions) {
  const cvar_t* v = Cvar_Get("n", "0", 0);
  Cvar_AssignString("n", "1e40");
  EXPECT_TRUE(std::isinf(v->floatValue));
  // The integer is parsed from the text, not converted from the float. It reads the 1 and stops at
  // the 'e', while the float overflows to infinity.
  EXPECT_EQ(v->intValue, 1);
  Cvar_AssignString("n", "99999999999");
  // Values beyond 32 bits are clamped to the nearest limit, in both directions.
  EXPECT_EQ(v->intValue, INT32_MAX);
  Cvar_AssignString("n", "-99999999999");
  EXPECT_EQ(v->intValue, INT32_MIN);
  Cvar_AssignString("n", "nan");
  EXPECT_TRUE(std::isnan(v->floatValue));

  struct numberCase_t {
    float value;
    const char* text;
  };
  // A whole number within the 32-bit range is written without decimals, everything else with six.
  // 3e9 is whole but above 2147483647, so it takes the second form.
  const numberCase_t cases[] = {
      {3.0f, "3"},
      {-2.0f, "-2"},
      {2.5f, "2.500000"},
      {3e9f, "3000000000.000000"},  // whole, but past the 32-bit range
      {1e30f, "1000000015047466219876688855040.000000"},
      {NAN, "nan"},
  };
  for (const numberCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    Cvar_AssignNumber("n", c.value);
    EXPECT_STREQ(v->text, c.text);
  }
}

// ---------------------------------------------------------------- setter rules

TEST_F(CvarSetRules, UserSetsFollowTheFlagTable) {
  // One row for each rule: the cvar's flags, the state of sv_cheats and whether the set is forced,
  // then the text, the latched text and the output that must follow.
  struct ruleCase_t {
    const char* label;
    int32_t flags;
    const char* cheats;
    int32_t force;
    const char* text;
    const char* latched;  // null: none
    const char* printed;
  };
  // Forcing gets past every refusal in the table and also past the latch. The last row shows the
  // order of the checks: with cheats off both refusals would apply, and the read-only one is
  // reported.
  const ruleCase_t cases[] = {
      {"plain", 0, "0", 0, "new", nullptr, ""},
      {"read-only", CVAR_ROM, "1", 0, "old", nullptr, "x is read only.\n"},
      {"read-only forced", CVAR_ROM, "1", 1, "new", nullptr, ""},
      {"start-up only", CVAR_STARTUP_ONLY, "1", 0, "old", nullptr, "x is write protected.\n"},
      {"start-up only forced", CVAR_STARTUP_ONLY, "1", 1, "new", nullptr, ""},
      {"cheat, cheats off", CVAR_CHEAT_PROTECTED, "0", 0, "old", nullptr, "x is cheat protected.\n"},
      {"cheat, cheats on", CVAR_CHEAT_PROTECTED, "1", 0, "new", nullptr, ""},
      {"cheat forced", CVAR_CHEAT_PROTECTED, "0", 1, "new", nullptr, ""},
      {"latched", CVAR_APPLY_ON_RESTART, "1", 0, "old", "new", "x will be changed upon restarting.\n"},
      {"latched forced", CVAR_APPLY_ON_RESTART, "1", 1, "new", nullptr, ""},
      {"protected (modules only)", CVAR_PROTECTED, "0", 0, "new", nullptr, ""},
      {"read-only before cheat", CVAR_ROM | CVAR_CHEAT_PROTECTED, "0", 0, "old", nullptr,
       "x is read only.\n"},
  };
  for (const ruleCase_t& c : cases) {
    SCOPED_TRACE(c.label);
    // The store is restarted for each row, because registering x again would add the new flags to
    // those of the row before.
    PrintedBy([] { Cvar_Startup(); });
    Cvar_AssignString("sv_cheats", c.cheats);
    cvar_t* v = Cvar_Get("x", "old", c.flags);
    // Registration marks the flags as changed, so they are cleared here; what is found after the
    // set comes from the set alone.
    Cvar_ClearChangedFlags(-1);
    const int32_t countBefore = v->changeCount;
    // The cvar is returned even when the set is refused, so the result does not tell whether the
    // value was taken.
    const std::string printed = PrintedBy([&] { EXPECT_EQ(Cvar_SetWithForce("x", "new", c.force), v); });
    EXPECT_EQ(printed, c.printed);
    EXPECT_STREQ(v->text, c.text);
    if (c.latched) {
      EXPECT_STREQ(v->latchedText, c.latched);
    } else {
      EXPECT_EQ(v->latchedText, nullptr);
    }
    // A latched value counts as a change although the current text stays the same.
    const bool changed = std::strcmp(c.text, "new") == 0 || c.latched;
    EXPECT_EQ(v->changeCount, countBefore + (changed ? 1 : 0));
    // The cvar's flags join the changed flags even when the set is refused.
    EXPECT_EQ(Cvar_ChangedFlags(), c.flags);
  }
}

TEST_F(CvarSetRules, SettingTheCurrentTextChangesNothing) {
  cvar_t* v = Cvar_Get("x", "same", CVAR_ARCHIVE);
  // Creation itself sets the changed mark, so it is cleared by hand before the sets are watched.
  v->changed = 0;
  Cvar_ClearChangedFlags(-1);
  Cvar_AssignString("x", "same");
  EXPECT_EQ(v->changeCount, 1);
  EXPECT_EQ(v->changed, 0);
  // An equal text ends the set before the flags are marked. This differs from a refused set, which
  // does mark them.
  EXPECT_EQ(Cvar_ChangedFlags(), 0);
  Cvar_AssignString("x", "other");
  EXPECT_EQ(v->changeCount, 2);
  EXPECT_EQ(v->changed, 1);
  EXPECT_EQ(Cvar_ChangedFlags(), CVAR_ARCHIVE);
}

// A soft set of such a cvar is stored next to the current text, and the next registration moves it
// over. Setting the current text again is the way to withdraw a pending value.
TEST_F(CvarSetRules, LatchedValueWaitsForTheNextRegistration) {
  cvar_t* v = Cvar_Get("l", "a", CVAR_APPLY_ON_RESTART);
  EXPECT_EQ(PrintedBy([] { Cvar_AssignStringSoft("l", "b"); }), "l will be changed upon restarting.\n");
  EXPECT_STREQ(v->text, "a");
  EXPECT_STREQ(v->latchedText, "b");
  // Latching raises the count from 1 to 2 even though the current text has not moved yet.
  EXPECT_EQ(v->changeCount, 2);
  // The same pending value again changes nothing.
  EXPECT_EQ(PrintedBy([] { Cvar_AssignStringSoft("l", "b"); }), "");
  EXPECT_EQ(v->changeCount, 2);
  // Back to the current text cancels the latch.
  Cvar_AssignStringSoft("l", "a");
  EXPECT_EQ(v->latchedText, nullptr);
  EXPECT_EQ(v->changeCount, 2);

  PrintedBy([] { Cvar_AssignStringSoft("l", "c"); });
  Cvar_Get("l", "a", CVAR_APPLY_ON_RESTART);
  EXPECT_STREQ(v->text, "c");
  EXPECT_EQ(v->latchedText, nullptr);
  // The count was 2 after the latch of "b" and its cancelling; latching "c" makes it 3 and
  // applying it 4.
  EXPECT_EQ(v->changeCount, 4);
}

TEST_F(CvarSetRules, ChangedFlagsCollectRegistrationsChangesAndDeletions) {
  Cvar_Get("a", "1", CVAR_IN_USERINFO);
  EXPECT_EQ(Cvar_ChangedFlags(), CVAR_IN_USERINFO);
  cvar_t* s = Cvar_Get("s", "1", CVAR_IN_SERVERINFO | CVAR_ARCHIVE);
  EXPECT_EQ(Cvar_ChangedFlags(), CVAR_IN_USERINFO | CVAR_IN_SERVERINFO | CVAR_ARCHIVE);
  // Only the bits given are cleared, so one reader of the flags can acknowledge its own without
  // losing another's.
  Cvar_ClearChangedFlags(CVAR_ARCHIVE | CVAR_IN_USERINFO);
  EXPECT_EQ(Cvar_ChangedFlags(), CVAR_IN_SERVERINFO);
  Cvar_ClearChangedFlags(-1);
  Cvar_AssignString("a", "2");
  EXPECT_EQ(Cvar_ChangedFlags(), CVAR_IN_USERINFO);
  Cvar_ClearChangedFlags(-1);
  Cvar_Delete(s);
  // A deletion marks the flags of the cvar that went away, since an info string or the archive
  // built from them is now out of date.
  EXPECT_EQ(Cvar_ChangedFlags(), CVAR_IN_SERVERINFO | CVAR_ARCHIVE);
  Cvar_AddChangedFlags(CVAR_IN_SYSTEMINFO);
  EXPECT_EQ(Cvar_ChangedFlags() & CVAR_IN_SYSTEMINFO, CVAR_IN_SYSTEMINFO);
}

TEST_F(CvarSetRules, RegisteringAgainMarksOnlyFlagsItAdds) {
  Cvar_Get("rate", "0", CVAR_ARCHIVE | CVAR_IN_SERVERINFO);
  Cvar_ClearChangedFlags(-1);
  // The same registration, as a frame that asks for it again would make.
  for (int i = 0; i < 3; i++) {
    Cvar_Get("rate", "0", CVAR_ARCHIVE | CVAR_IN_SERVERINFO);
  }
  // Asking for fewer flags neither removes any nor counts as a change. Without this rule, code
  // that registers in every frame would keep marking the archive and the server info as changed.
  Cvar_Get("rate", "0", CVAR_ARCHIVE);
  EXPECT_EQ(Cvar_ChangedFlags(), 0);
  // A flag it lacked is a change, and only that flag is marked.
  Cvar_Get("rate", "0", CVAR_ARCHIVE | CVAR_IN_USERINFO);
  EXPECT_EQ(Cvar_ChangedFlags(), CVAR_IN_USERINFO);
  Cvar_ClearChangedFlags(-1);
  // A latched value applied by the registration marks the cvar's flags as any set does.
  cvar_t* latched = Cvar_Get("latched", "1", CVAR_APPLY_ON_RESTART | CVAR_ARCHIVE);
  PrintedBy([] { Cvar_AssignStringSoft("latched", "2"); });
  // Cleared after the latch was made, so that the mark found below comes from applying it.
  Cvar_ClearChangedFlags(-1);
  Cvar_Get("latched", "1", CVAR_APPLY_ON_RESTART | CVAR_ARCHIVE);
  EXPECT_STREQ(latched->text, "2");
  EXPECT_EQ(Cvar_ChangedFlags() & CVAR_ARCHIVE, CVAR_ARCHIVE);
}

TEST_F(CvarSetRules, SetOfAMissingNameCreatesIt) {
  // A null value asks for the default. There is none for an unknown name, so no cvar is created.
  EXPECT_EQ(Cvar_SetWithForce("none", nullptr, 1), nullptr);
  // The soft set stands for the user and marks the cvar as user-created; the forced set is the
  // engine's and gives it no flags.
  EXPECT_EQ(Cvar_AssignStringSoft("user", "1")->flags, CVAR_USER_CREATED);
  EXPECT_EQ(Cvar_AssignString("engine", "1")->flags, 0);
}

// Resetting cheats touches the cheat-protected cvars alone: d returns to its default and k keeps
// its value.
TEST_F(CvarSetRules, DefaultsAndCheatReset) {
  Cvar_Get("d", "def", CVAR_CHEAT_PROTECTED);
  Cvar_Get("k", "def", 0);
  Cvar_AssignString("d", "cheat");
  Cvar_AssignString("k", "kept");
  // The current text of dl is already the default, so the one trace of a cheat here is the pending
  // value, which must be dropped or it would take effect at the next restart.
  cvar_t* latched = Cvar_Get("dl", "def", CVAR_CHEAT_PROTECTED | CVAR_APPLY_ON_RESTART);
  PrintedBy([] { Cvar_AssignStringSoft("dl", "pending"); });
  Cvar_ResetCheatVariables();
  EXPECT_STREQ(Cvar_ReadString("d"), "def");
  EXPECT_STREQ(Cvar_ReadString("k"), "kept");
  EXPECT_EQ(latched->latchedText, nullptr);

  Cvar_SetToDefault("k", 0);
  EXPECT_STREQ(Cvar_ReadString("k"), "def");
  Cvar_Get("ro", "def", CVAR_ROM);
  // A read-only cvar can be moved off its default by the forced set; the unforced reset after it
  // is refused and the forced one goes through.
  Cvar_AssignString("ro", "x");
  PrintedBy([] { Cvar_RestoreDefault("ro"); });  // not forced: refused
  EXPECT_STREQ(Cvar_ReadString("ro"), "x");
  Cvar_ForceDefault("ro");
  EXPECT_STREQ(Cvar_ReadString("ro"), "def");
}

// A restart removes what the user created and returns ordinary cvars to their defaults. Cvars
// marked to be kept, read-only ones and start-up ones hold on to their values.
TEST_F(CvarSetRules, RestartDeletesUserAndModuleCvarsAndResetsTheRest) {
  Cvar_AssignStringSoft("user", "1");
  Cvar_Get("module", "1", CVAR_MODULE_CREATED);
  const struct {
    const char* name;
    int32_t flags;
    const char* afterRestart;
  } kept[] = {
      {"plain", 0, "def"},
      {"keep", CVAR_KEEP_ON_RESTART, "set"},
      {"rom", CVAR_ROM, "set"},
      {"init", CVAR_STARTUP_ONLY, "set"},
      {"latch", CVAR_APPLY_ON_RESTART, "set"},  // the reset is latched like a user's set
  };
  for (const auto& k : kept) {
    Cvar_Get(k.name, "def", k.flags);
    // Forced, so that even the read-only, start-up and latched cvars take "set" as their current
    // text.
    Cvar_AssignString(k.name, "set");
  }
  // With 0 the cvars created by modules survive; the call with 1 below deletes them too.
  PrintedBy([] { Cvar_RestartAll(0); });
  EXPECT_EQ(cvarFind("user"), nullptr);
  EXPECT_NE(cvarFind("module"), nullptr);
  for (const auto& k : kept) {
    SCOPED_TRACE(k.name);
    EXPECT_STREQ(Cvar_ReadString(k.name), k.afterRestart);
  }
  EXPECT_STREQ(cvarFind("latch")->latchedText, "def");
  // The default of "latch" is already pending from the first restart, and latching the same text
  // again prints nothing, so this output needs no capture.
  Cvar_RestartAll(1);
  EXPECT_EQ(cvarFind("module"), nullptr);
  EXPECT_NE(cvarFind("sv_cheats"), nullptr);
}

// An empty or null help text is ignored and does not erase the existing one.
TEST_F(CvarSetRules, HelpTextIsKeptAndReplaced) {
  cvar_t* v = Cvar_Get("h", "1", 0);
  Cvar_AttachHelp(v, "first");
  Cvar_AttachHelp(v, "");
  Cvar_AttachHelp(v, nullptr);
  EXPECT_STREQ(v->helpText, "first");
  Cvar_AttachHelp(v, "second");
  EXPECT_STREQ(v->helpText, "second");
}

// ---------------------------------------------------------------- ranges

TEST_F(CvarRange, IntegralRangeCorrectsWithOneWarningLine) {
  cvar_t* v = Cvar_Get("r", "5", 0);
  // The second argument asks for whole numbers, the last two give the limits. The current 5 passes
  // all of it, so limiting leaves the value alone.
  Cvar_LimitRange(v, 1, 0, 10);
  struct rangeCase_t {
    const char* text;
    const char* result;
    const char* warning;
  };
  // A text that is not a number falls back to the default 5. Otherwise the value is first cut to a
  // whole number and then limited, and both faults share one line: "-3.7" becomes -3, which is
  // below 0, and ends as 0. "1e39" is beyond the range of a float, yet it is reported simply as
  // too large.
  const rangeCase_t cases[] = {
      {"3.7", "3", "WARNING: cvar 'r' must be integral, setting to 3\n"},
      {"-3.7", "0", "WARNING: cvar 'r' must be integral and is out of range (min 0), setting to 0\n"},
      {"abc", "5", "WARNING: cvar 'r' must be numeric, setting to 5\n"},
      {"nan", "5", "WARNING: cvar 'r' must be numeric, setting to 5\n"},
      {"12", "10", "WARNING: cvar 'r' out of range (max 10), setting to 10\n"},
      {"-1", "0", "WARNING: cvar 'r' out of range (min 0), setting to 0\n"},
      {"15.5", "10", "WARNING: cvar 'r' must be integral and is out of range (max 10), setting to 10\n"},
      {"1e39", "10", "WARNING: cvar 'r' out of range (max 10), setting to 10\n"},
      {"4", "4", ""},
  };
  for (const rangeCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    const char* result = nullptr;
    EXPECT_EQ(PrintedBy([&] { result = Cvar_CheckValue(v, c.text, 1); }), c.warning);
    EXPECT_STREQ(result, c.result);
    // The last argument switches the warning off but must not alter the corrected value.
    EXPECT_EQ(PrintedBy([&] { result = Cvar_CheckValue(v, c.text, 0); }), "");
    EXPECT_STREQ(result, c.result);
  }
  const char* passing = "5";
  // Compares the pointers, not the characters: a text that passes is handed back without a copy.
  EXPECT_EQ(Cvar_CheckValue(v, passing, 1), passing);  // the same text comes back
}

TEST_F(CvarRange, FractionalRangeWritesFloats) {
  cvar_t* v = Cvar_Get("f", "1", 0);
  // The limit 1.5 is not whole, so the corrected value is written with six decimals, both in the
  // warning and in the cvar.
  Cvar_LimitRange(v, 0, 0, 1.5f);
  EXPECT_EQ(PrintedBy([] { Cvar_AssignString("f", "2"); }),
            "WARNING: cvar 'f' out of range (max 1.500000), setting to 1.500000\n");
  EXPECT_STREQ(v->text, "1.500000");
  EXPECT_FLOAT_EQ(v->floatValue, 1.5f);
}

TEST_F(CvarRange, LimitingChecksTheCurrentValueAndLaterRegistrations) {
  cvar_t* v = Cvar_Get("r", "20", 0);
  // The range arrives after the value, so limiting has to check the 20 that is already there and
  // brings it down to 10.
  PrintedBy([&] { Cvar_LimitRange(v, 1, 0, 10); });
  EXPECT_STREQ(v->text, "10");
  Cvar_Get("r", "30", 0);  // the new default is checked silently
  // The default keeps its unchecked "20", since a later registration does not replace a default
  // that has a text.
  EXPECT_STREQ(v->defaultText, "20");
  // That default is outside the range, so it is checked again when it is set: 20 becomes 10 even
  // in a forced set.
  PrintedBy([] { Cvar_SetToDefault("r", 1); });
  EXPECT_STREQ(v->text, "10");
}

// ---------------------------------------------------------------- info strings

TEST_F(CvarInfo, NormalStringHoldsTheOldestFirstAndBigTheNewestFirst) {
  Cvar_Get("i1", "a", CVAR_IN_SERVERINFO);
  Cvar_Get("i2", "b", CVAR_IN_SERVERINFO | CVAR_ARCHIVE);
  Cvar_Get("i3", "", CVAR_IN_SERVERINFO);
  Cvar_Get("i4", "d", CVAR_ARCHIVE);
  // The empty i3 is left out here, while the big string below keeps it with nothing after its
  // second backslash. The cvar i4 lacks the flag and is in neither.
  EXPECT_STREQ(Cvar_BuildInfoString(CVAR_IN_SERVERINFO), "\\i1\\a\\i2\\b");
  EXPECT_STREQ(Cvar_BuildBigInfoString(CVAR_IN_SERVERINFO), "\\i3\\\\i2\\b\\i1\\a");
  EXPECT_STREQ(Cvar_BuildInfoString(CVAR_ARCHIVE), "\\i2\\b\\i4\\d");
  EXPECT_STREQ(Cvar_BuildBigInfoString(CVAR_IN_SYSTEMINFO), "\\sv_cheats\\1");
  // "\i1\a" has five characters, so with the terminator it fills the six bytes exactly. The pair
  // for i2 no longer fits and is dropped whole.
  char small[6];
  Cvar_CopyInfoString(CVAR_IN_SERVERINFO, small, sizeof(small));
  EXPECT_STREQ(small, "\\i1\\a");
}

// ---------------------------------------------------------------- archive

void appendLine(void* context, const char* line, int32_t length) {
  // The context is the string that archivedText passes in; the length is used, so the line need
  // not end with a terminator.
  static_cast<std::string*>(context)->append(line, static_cast<size_t>(length));
}

// Runs the archive writer with a sink in memory, so the tests can compare the text of the file
// without writing one.
std::string archivedText() {
  std::string text;
  Cvar_WriteArchived(appendLine, &text);
  return text;
}

// For a2 the pending "new" is written, not the current "old". Otherwise a setting that waits for a
// restart would be lost if the program were closed first.
TEST_F(CvarArchive, WritesSetaLinesNewestFirstWithPendingValues) {
  Cvar_Get("a1", "x", CVAR_ARCHIVE);
  Cvar_Get("n", "y", 0);
  Cvar_Get("a2", "old", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  PrintedBy([] { Cvar_AssignStringSoft("a2", "new"); });
  EXPECT_EQ(archivedText(), "seta a2 \"new\"\nseta a1 \"x\"\n");
}

TEST_F(CvarArchive, LeavesOutOverlongLines) {
  Cvar_Get("long", std::string(1010, 'v').c_str(), CVAR_ARCHIVE);  // 4 + 1010 + 10 = 1024
  // The line has 1023 characters and needs 1024 bytes with its terminator. Besides the name and
  // the value there are "seta " (5), a blank, two quotes and a line feed, which with the
  // terminator make the 10. One more character and the variable is skipped with a warning.
  EXPECT_EQ(archivedText().size(), 1023u);
  Cvar_AssignString("long", std::string(1011, 'v').c_str());
  std::string text;
  EXPECT_EQ(PrintedBy([&] { text = archivedText(); }),
            "^3WARNING: value of variable \"long\" too long to write to file\n");
  EXPECT_EQ(text, "");
}

TEST_F(CvarArchive, LeavesOutTextsThatWouldNotReadBackAsOneCommand) {
  // A quote would end the value early and a line break would end the command. Other control
  // characters, the tab among them, are refused as well.
  const char* values[] = {"a\"b", "a\nb", "a\rb", "a\x01" "b", "tab\there"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    // Creates the cvar in the first round and finds it again in the others, where the forced set
    // simply replaces the old value.
    Cvar_Get("v", "safe", CVAR_ARCHIVE);
    Cvar_AssignString("v", value);  // modules set values with force, unchecked
    std::string text;
    EXPECT_TRUE(contains(PrintedBy([&] { text = archivedText(); }),
                         "^3WARNING: variable \"v\" not written to file"));
    EXPECT_EQ(text, "");
  }
  // Comment markers in a name would swallow the line or the lines after it.
  PrintedBy([] { Cvar_Startup(); });
  Cvar_Get("a//b", "1", CVAR_ARCHIVE);
  Cvar_Get("c/*d", "1", CVAR_ARCHIVE);
  Cvar_Get("e/f", "1", CVAR_ARCHIVE);
  std::string text;
  PrintedBy([&] { text = archivedText(); });
  // A single slash starts no comment, so e/f is still written; the other two names are left out.
  EXPECT_EQ(text, "seta e/f \"1\"\n");
}

// Counts the runs of a command that the archived values below try to smuggle in.
int injectedRuns = 0;
void injectedCommand_f() { injectedRuns++; }

// The archive is written, the store emptied and the text run as commands, as happens when a
// configuration file is loaded. Blanks, semicolons and comment markers must come back unaltered,
// because they stand inside quotes.
TEST_F(CvarArchive, WrittenTextReadsBackThroughTheCommandBuffer) {
  const std::vector<std::string> values = {
      "plain", "", "with  two  blanks", "  lead and trail ", "semi;injected_cmd",
      "//not a comment", "/*nor this", "*/ nor this", "back\\slash", "\xc3\xa9t\xc3\xa9",
  };
  for (size_t i = 0; i < values.size(); i++) {
    const std::string name = "v" + std::to_string(i);
    Cvar_Get(name.c_str(), "", CVAR_ARCHIVE);
    Cvar_AssignString(name.c_str(), values[i].c_str());
  }
  Cvar_Get("bad", "", CVAR_ARCHIVE);
  // If this were written as it is, the quote would close the value and injected_cmd would stand on
  // a line of its own.
  Cvar_AssignString("bad", "x\"\ninjected_cmd\n\"");
  std::string text;
  PrintedBy([&] { text = archivedText(); });

  // The store is restarted, so the values found afterwards can have come from the text alone.
  PrintedBy([] { Cvar_Startup(); });
  Cmd_AddCommand("injected_cmd", injectedCommand_f);
  injectedRuns = 0;
  Cbuf_Startup();
  Cbuf_AddText(text.c_str());
  PrintedBy([] { Cbuf_RunPending(); });
  for (size_t i = 0; i < values.size(); i++) {
    const std::string name = "v" + std::to_string(i);
    SCOPED_TRACE(name);
    const cvar_t* v = cvarFind(name.c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->text, values[i]);
    // Reading back goes through "seta", which adds the archive flag, and no engine code has
    // registered these names yet, so they count as user-created.
    EXPECT_EQ(v->flags, CVAR_USER_CREATED | CVAR_ARCHIVE);
  }
  EXPECT_EQ(cvarFind("bad"), nullptr);
  // Neither the semicolon inside a quoted value nor the refused "bad" may have run the command.
  EXPECT_EQ(injectedRuns, 0);
  // Cvar_Startup in TearDown does not deal with this command, so the test removes it by hand.
  Cmd_DropCommand("injected_cmd");
}

// ---------------------------------------------------------------- commands

TEST_F(CvarCommands, SetVariantsAddTheirFlagOnlyInLowerCase) {
  // The last letter of the command picks the flag. Command names are found in any case, so "SETA"
  // still sets the variable, but as its letter is compared in lower case, it adds no flag.
  const struct {
    const char* command;
    int32_t flag;
  } cases[] = {{"set", 0},  {"sets", CVAR_IN_SERVERINFO}, {"setu", CVAR_IN_USERINFO},
               {"seta", CVAR_ARCHIVE}, {"SETA", 0},  {"SetS", 0}};
  int32_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string name = "c" + std::to_string(n++);
    Cvar_ClearChangedFlags(-1);
    // The two blanks between a and b are lost: the line is split into words, which are joined
    // again with one blank.
    runLine((std::string(c.command) + " " + name + " a  b").c_str());
    const cvar_t* v = cvarFind(name.c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->text, "a b");
    EXPECT_EQ(v->flags, CVAR_USER_CREATED | c.flag);
    // The flag is marked as changed as well, so an archive or info string that depends on it will
    // be rebuilt.
    EXPECT_EQ(Cvar_ChangedFlags(), CVAR_USER_CREATED | c.flag);
  }
}

TEST_F(CvarCommands, SetPrintsUsageOrTheVariable) {
  EXPECT_EQ(PrintedBy([] { runLine("setu"); }), "usage: setu <variable> <value>\n");
  EXPECT_EQ(PrintedBy([] { runLine("set none"); }), "Cvar none does not exist.\n");
  Cvar_Get("p", "1", 0);
  EXPECT_EQ(PrintedBy([] { runLine("seta p"); }), "\"p\" is:\"1^7\", the default\n");
  // Without a value the command just prints, so "seta p" does not turn p into an archived cvar.
  EXPECT_EQ(Cvar_ReadFlags("p") & CVAR_ARCHIVE, 0);
}

// The set and the flag are separate steps, and a refusal of the first does not stop the second:
// the value stays 1 while the archive flag is added.
TEST_F(CvarCommands, RefusedSetStillAddsTheFlag) {
  Cvar_Get("r", "1", CVAR_ROM);
  EXPECT_EQ(PrintedBy([] { runLine("seta r 2"); }), "r is read only.\n");
  EXPECT_STREQ(Cvar_ReadString("r"), "1");
  EXPECT_EQ(Cvar_ReadFlags("r") & CVAR_ARCHIVE, CVAR_ARCHIVE);
}

TEST_F(CvarCommands, ToggleCyclesItsValues) {
  struct toggleCase_t {
    const char* before;  // null: missing cvar
    const char* line;
    const char* after;
    const char* printed;
  };
  // Without a list the value flips between 0 and 1, and anything that is not zero, such as 2.5,
  // counts as on. With a list the entry after the current one is taken. After the last one it
  // starts over, so c gives a, and a value not in the list also gives the first. A list of one
  // entry is refused.
  const toggleCase_t cases[] = {
      {"0", "toggle t", "1", ""},
      {"2.5", "toggle t", "0", ""},
      {nullptr, "toggle t", "1", ""},
      {"c", "toggle t a b c", "a", ""},
      {"a", "toggle t a b c", "b", ""},
      {"b", "toggle t a b c", "c", ""},
      {"zz", "toggle t a b c", "a", ""},
      {"a", "toggle t a", "a", "toggle: nothing to toggle to\n"},
      {"a", "toggle", "a", "usage: toggle <variable> [value1, value2, ...]\n"},
  };
  for (const toggleCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " from " + (c.before ? c.before : "missing"));
    // Deleted and made again for each row, so that the value and its default start out as the row
    // says.
    if (cvar_t* old = cvarFind("t")) {
      Cvar_Delete(old);
    }
    if (c.before) {
      Cvar_Get("t", c.before, 0);
    }
    EXPECT_EQ(PrintedBy([&] { runLine(c.line); }), c.printed);
    EXPECT_STREQ(Cvar_ReadString("t"), c.after);
  }
}

TEST_F(CvarCommands, PrintShowsDefaultLatchAndHelp) {
  cvar_t* v = Cvar_Get("pv", "def", CVAR_APPLY_ON_RESTART);
  Cvar_AttachHelp(v, "what it does");
  EXPECT_EQ(PrintedBy([] { runLine("print pv"); }),
            "\"pv\" is:\"def^7\", the default\nwhat it does\n");
  // The forced set gets past the latch and changes the current text; the soft set after it leaves
  // its value pending. That gives all three texts to print: current, default and latched.
  Cvar_AssignString("pv", "now");
  PrintedBy([] { Cvar_AssignStringSoft("pv", "later"); });
  EXPECT_EQ(PrintedBy([] { runLine("print PV"); }),
            "\"pv\" is:\"now^7\" default:\"def^7\"\nlatched: \"later\"\nwhat it does\n");
  Cvar_Get("ro", "def", CVAR_ROM);
  Cvar_AssignString("ro", "x");
  // For a read-only cvar the default is left out, even though the value differs from it.
  EXPECT_EQ(PrintedBy([] { runLine("print ro"); }), "\"ro\" is:\"x^7\"\n");
  EXPECT_EQ(PrintedBy([] { runLine("print"); }), "usage: print <variable>\n");
  // The lookup fails with a message and does not create the variable.
  EXPECT_EQ(PrintedBy([] { runLine("print nothing"); }), "Cvar nothing does not exist.\n");
}

TEST_F(CvarCommands, ResetAndUnset) {
  Cvar_Get("e", "def", 0);
  Cvar_AssignString("e", "x");
  runLine("reset e");
  EXPECT_STREQ(Cvar_ReadString("e"), "def");
  EXPECT_EQ(PrintedBy([] { runLine("reset"); }), "usage: reset <variable>\n");

  // A variable made at the console is user-created, which is what "unset" requires; e belongs to
  // the engine and is refused.
  runLine("seta made 1");
  ASSERT_NE(cvarFind("made"), nullptr);
  runLine("unset made");
  EXPECT_EQ(cvarFind("made"), nullptr);
  EXPECT_EQ(PrintedBy([] { runLine("unset e"); }), "Error: unset: Variable e is not user created.\n");
  // Removing what does not exist is no error and prints nothing.
  EXPECT_EQ(PrintedBy([] { runLine("unset missing"); }), "");
  EXPECT_EQ(PrintedBy([] { runLine("unset"); }), "Usage: unset <varname>\n");
}

TEST_F(CvarCommands, CvarlistPrintsColumnsAndTotals) {
  Cvar_Get("one", "1", CVAR_IN_SERVERINFO | CVAR_ARCHIVE);
  Cvar_Get("two", "2", CVAR_IN_USERINFO | CVAR_APPLY_ON_RESTART | CVAR_CHEAT_PROTECTED);
  Cvar_AssignStringSoft("three", "3");
  // The newest cvar comes first. Every flag has a fixed column that stays blank when the flag is
  // not set: S and s stand for server and system info, U for user info, R for read-only, A for
  // archive, L for a value that waits for a restart, C for cheat-protected and ? for user-created.
  EXPECT_EQ(PrintedBy([] { runLine("cvarlist"); }),
            "        ? three \"3\"\n"
            "  U   LC  two \"2\"\n"
            "S    A    one \"1\"\n"
            " s R      sv_cheats \"1\"\n"
            "\n4 total cvars\n"
            "4 cvar indexes\n");
}

TEST_F(CvarCommands, FilteredListsStillCountEverything) {
  Cvar_Get("net_port", "1", 0);
  Cvar_Get("NET_ip", "1", 0);
  Cvar_Get("cl_name", "1", 0);
  Cvar_AssignString("cl_name", "2");
  Cvar_AssignString("net_port", "2");
  // The filter ignores case, so it finds NET_ip too. The total of 4 still includes cl_name and
  // sv_cheats, which are not listed.
  EXPECT_EQ(PrintedBy([] { runLine("cvarlist net_*"); }),
            "          NET_ip \"1\"\n"
            "          net_port \"2\"\n"
            "\n4 total cvars\n"
            "4 cvar indexes\n");
  // Both net_port and cl_name are away from their defaults, so the total is 2 although the filter
  // lets one line through.
  EXPECT_EQ(PrintedBy([] { runLine("cvar_modified cl*"); }),
            "          cl_name \"2\", default \"1\"\n"
            "\n2 total modified cvars\n");
}

// A pending value counts as the value: the current text of "pending" is still 1, but it is listed
// with 5 because that is what the restart will bring.
TEST_F(CvarCommands, CvarModifiedListsValuesAwayFromTheirDefault) {
  Cvar_Get("same", "1", 0);
  Cvar_Get("moved", "1", CVAR_ARCHIVE);
  Cvar_AssignString("moved", "2");
  Cvar_Get("pending", "1", CVAR_APPLY_ON_RESTART);
  PrintedBy([] { Cvar_AssignStringSoft("pending", "5"); });
  EXPECT_EQ(PrintedBy([] { runLine("cvar_modified"); }),
            "      L   pending \"5\", default \"1\"\n"
            "     A    moved \"2\", default \"1\"\n"
            "\n2 total modified cvars\n");
}

// The command restarts the store in the form that spares module cvars.
TEST_F(CvarCommands, CvarRestartResetsWithoutModuleCvars) {
  Cvar_AssignStringSoft("user", "1");
  Cvar_Get("module", "1", CVAR_MODULE_CREATED);
  Cvar_Get("plain", "def", 0);
  Cvar_AssignString("plain", "x");
  runLine("cvar_restart");
  EXPECT_EQ(cvarFind("user"), nullptr);
  EXPECT_NE(cvarFind("module"), nullptr);
  EXPECT_STREQ(Cvar_ReadString("plain"), "def");
}

TEST_F(CvarCommands, BareNamePrintsOrSetsTheVariable) {
  Cvar_Get("Bare", "1", 0);
  // Cvar_HandleCommand reads the words of the line tokenized last, so each case tokenizes before
  // calling it.
  Cmd_Tokenize("bare");
  int32_t handled = 0;
  EXPECT_EQ(PrintedBy([&] { handled = Cvar_HandleCommand(); }), "\"Bare\" is:\"1^7\", the default\n");
  EXPECT_EQ(handled, 1);
  Cmd_Tokenize("bare two  words");
  EXPECT_EQ(Cvar_HandleCommand(), 1);
  EXPECT_STREQ(Cvar_ReadString("bare"), "two words");
  Cmd_Tokenize("nobody 1");
  // The result 0 says that the word is no cvar; nothing may be created, so that a mistyped command
  // does not turn into a variable.
  EXPECT_EQ(Cvar_HandleCommand(), 0);
  EXPECT_EQ(cvarFind("nobody"), nullptr);
  // The same path reached through the line executor, which turns to the cvars for a word such as
  // this one. The quotes keep the text together.
  runLine("BARE \"from the line executor\"");
  EXPECT_STREQ(Cvar_ReadString("bare"), "from the line executor");
}

// ---------------------------------------------------------------- module records

// A record placed in a fake module image; fields are read back by offset.
struct fakeModuleMemory_t {
  // The record lies between two guards of 16 bytes, so a write outside it can be detected. The
  // alignment is what its 32-bit fields need.
  alignas(4) uint8_t bytes[16 + sizeof(moduleCvar_t) + 16];
  moduleCvar_t* record() { return reinterpret_cast<moduleCvar_t*>(bytes + 16); }
  int32_t wordAt(size_t offset) const {
    int32_t word;
    // Copied out byte by byte, so the check depends on the offset and not on how the compiler sees
    // the field.
    std::memcpy(&word, bytes + 16 + offset, sizeof(word));
    return word;
  }
  float floatAt(size_t offset) const {
    float value;
    std::memcpy(&value, bytes + 16 + offset, sizeof(value));
    return value;
  }
  const char* textAt(size_t offset) const {
    return reinterpret_cast<const char*>(bytes + 16 + offset);
  }
};

// Modules read the record by offset, so the layout is fixed: handle at 0, change count at 4, float
// at 8, integer at 12 and 256 bytes of text from 16, which ends it at 272.
TEST_F(CvarModule, RegistrationFillsTheRecordAtItsOffsets) {
  fakeModuleMemory_t memory;
  // A pattern that is not zero shows which bytes the registration wrote and which it left alone.
  std::memset(memory.bytes, 0xAB, sizeof(memory.bytes));
  Cvar_RegisterForModule(memory.record(), "g_speed", "320.5", CVAR_ARCHIVE);
  const cvar_t* v = cvarFind("g_speed");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->flags, CVAR_ARCHIVE | CVAR_MODULE_CREATED);
  // The handle is the slot's index, here 1, so a module holds no pointer into the engine.
  EXPECT_EQ(memory.wordAt(0), static_cast<int32_t>(v - cvarSlot(0)));
  EXPECT_EQ(memory.wordAt(4), 1);
  EXPECT_FLOAT_EQ(memory.floatAt(8), 320.5f);
  EXPECT_EQ(memory.wordAt(12), 320);
  EXPECT_STREQ(memory.textAt(16), "320.5");
  // The copy fills the rest of the text with zeros and stays inside the record.
  EXPECT_EQ(memory.bytes[16 + 16 + 255], 0);
  EXPECT_EQ(memory.bytes[16 + 272], 0xAB);
  EXPECT_EQ(memory.bytes[15], 0xAB);
}

TEST_F(CvarModule, RecordOfAUserSetCvarHoldsTheUsersValue) {
  runLine("set sensitivity 7");
  runLine("set sensitivity 8");  // changeCount 2
  moduleCvar_t record{};
  // The registration offers 5, but the user's 8 is the current value and is what the record must
  // get, along with the count of the two sets.
  Cvar_RegisterForModule(&record, "sensitivity", "5", 0);
  EXPECT_STREQ(record.text, "8");
  EXPECT_EQ(record.changeCount, 2);
  // Overwrites the copy, so that an update which copies without need would show.
  std::strcpy(record.text, "scribbled");
  Cvar_Update(&record);  // no change since: nothing copied
  EXPECT_STREQ(record.text, "scribbled");

  Cvar_AssignString("sensitivity", "9.5");
  // The cvar's count is now 3 and the record's is 2. That difference triggers the copy, which
  // renews the text, both numbers and the count.
  Cvar_Update(&record);
  EXPECT_STREQ(record.text, "9.5");
  EXPECT_EQ(record.changeCount, 3);
  EXPECT_FLOAT_EQ(record.floatValue, 9.5f);
  EXPECT_EQ(record.intValue, 9);
  Cvar_RegisterForModule(nullptr, "sensitivity", "5", 0);  // no record: nothing to fill
}

TEST_F(CvarModule, UpdateDropsOnBadHandlesAndOverlongTexts) {
  moduleCvar_t record{};
  Cvar_RegisterForModule(&record, "long", "1", 0);
  // 300 characters are allowed in a cvar but do not fit the 256 bytes of the record, so the update
  // drops with an error and does not cut the text.
  Cvar_AssignString("long", std::string(300, 'x').c_str());
  const std::string dropped = DropTextOf([&] { Cvar_Update(&record); });
  EXPECT_EQ(dropped, "Cvar_Update: src " + std::string(300, 'x') +
                         " length 300 exceeds MAX_CVAR_VALUE_STRING");
  EXPECT_EQ(record.changeCount, 2);  // taken before the length check
  // The longest text that fits: 255 characters and the terminator.
  Cvar_AssignString("long", std::string(255, 'y').c_str());
  Cvar_Update(&record);
  EXPECT_EQ(std::strlen(record.text), 255u);

  // The index count itself is the first handle beyond the used slots; the two negative ones check
  // the lower end.
  for (const int32_t handle : {Cvar_IndexCount(), -1, INT32_MIN}) {
    SCOPED_TRACE(handle);
    moduleCvar_t bad{};
    bad.handle = handle;
    EXPECT_EQ(DropTextOf([&] { Cvar_Update(&bad); }), "Cvar_Update: handle out of range");
  }
}

TEST_F(CvarModule, FreedSlotIsSkippedAndAReusedOneMirrored) {
  moduleCvar_t record{};
  runLine("set temp 1");
  Cvar_RegisterForModule(&record, "temp", "0", 0);  // the engine view: not user-created any more
  runLine("set other 1");
  Cvar_Delete(cvarFind("temp"));
  std::strcpy(record.text, "kept");
  // The handle is still in range but its slot is empty. The update returns without an error and
  // leaves the last text in the record.
  Cvar_Update(&record);
  EXPECT_STREQ(record.text, "kept");
  // The newcomer takes the freed slot; it is mirrored once its changeCount differs
  // from the one the record took from the old cvar.
  Cvar_Get("newcomer", "nc", 0);
  Cvar_Update(&record);
  // The newcomer's count is 1, the same as the one the record took from temp, so the update sees
  // no change. The next set makes it 2 and its value appears in the record.
  EXPECT_STREQ(record.text, "kept");
  Cvar_AssignString("newcomer", "nc2");
  Cvar_Update(&record);
  EXPECT_STREQ(record.text, "nc2");
}

TEST_F(CvarModule, FlagsAModuleMayNotSetAreDropped) {
  // The flags that say who made a cvar, those that guard it and those that merely report a state
  // belong to the engine; a module's request for them is removed with a warning and the
  // registration goes on.
  const int32_t forbidden = CVAR_USER_CREATED | CVAR_SERVER_CREATED | CVAR_PROTECTED | CVAR_SECRET |
                            CVAR_MODIFIED | CVAR_NONEXISTENT;
  Cvar_Get("developer", "1", 0);
  EXPECT_EQ(PrintedBy([&] {
              // Read-only and archive together contradict each other, because an archived value
              // could not be set when it is read back, so the read-only flag is dropped. Alone, as
              // in the last case, it is allowed.
              Cvar_RegisterForModule(nullptr, "ra", "1", CVAR_ROM | CVAR_ARCHIVE | forbidden);
            }),
            "^3WARNING: Unsetting CVAR_ROM from cvar 'ra', since it is also CVAR_ARCHIVE\n"
            "^3WARNING: VM tried to set CVAR_USER_CREATED on cvar 'ra'\n"
            "^3WARNING: VM tried to set CVAR_SERVER_CREATED on cvar 'ra'\n"
            "^3WARNING: VM tried to set CVAR_PROTECTED on cvar 'ra'\n"
            "^3WARNING: VM tried to set CVAR_SECRET on cvar 'ra'\n"
            "^3WARNING: VM tried to set CVAR_MODIFIED on cvar 'ra'\n"
            "^3WARNING: VM tried to set CVAR_NONEXISTENT on cvar 'ra'\n");
  EXPECT_EQ(cvarFind("ra")->flags, CVAR_ARCHIVE | CVAR_MODULE_CREATED);
  Cvar_RegisterForModule(nullptr, "rom", "1", CVAR_ROM);
  EXPECT_EQ(cvarFind("rom")->flags, CVAR_ROM | CVAR_MODULE_CREATED);
}

// For a protected cvar the registration changes neither the value, the default nor the flags, but
// it still fills the record. Direct sets by the module raise an error instead of a warning.
TEST_F(CvarModule, ProtectedCvarsRefuseModules) {
  Cvar_Get("secret", "path", CVAR_PROTECTED);
  Cvar_Get("developer", "1", 0);
  moduleCvar_t record{};
  EXPECT_EQ(PrintedBy([&] {
              Cvar_RegisterForModule(&record, "secret", "other", CVAR_ARCHIVE | CVAR_IN_USERINFO);
            }),
            "^3WARNING: VM tried to register protected cvar 'secret' with value 'other' and new flags\n");
  // The forbidden flag is removed first, so no new flags are left when the second warning is
  // written and its ending is missing.
  EXPECT_EQ(PrintedBy([&] { Cvar_RegisterForModule(nullptr, "secret", "other", CVAR_PROTECTED); }),
            "^3WARNING: VM tried to set CVAR_PROTECTED on cvar 'secret'\n"
            "^3WARNING: VM tried to register protected cvar 'secret' with value 'other'\n");
  const cvar_t* v = cvarFind("secret");
  EXPECT_EQ(v->flags, CVAR_PROTECTED);
  EXPECT_STREQ(v->defaultText, "path");
  EXPECT_STREQ(record.text, "path");  // reading stays allowed

  // Written in capitals to show that the protection cannot be dodged through the spelling; the
  // message quotes the name as the module gave it.
  EXPECT_EQ(DropTextOf([] { Cvar_AssignStringFromModule("SECRET", "x"); }),
            "Restricted source tried to set \"SECRET\" to \"x\"");
  // A null text would mean a reset to the default, which is refused too, with a message that has
  // no value to quote.
  EXPECT_EQ(DropTextOf([] { Cvar_AssignStringFromModule("secret", nullptr); }),
            "Restricted source tried to modify \"secret\"");
  EXPECT_EQ(DropTextOf([] { Cvar_AssignNumberFromModule("secret", 2.0f); }),
            "Restricted source tried to set \"secret\" to \"2\"");
  EXPECT_STREQ(v->text, "path");
}

// A password must not reach module memory: the record holds nothing of it, before
// and after the value changes, and the module can neither set nor re-register it.
TEST_F(CvarModule, SecretCvarsNeverReachModuleRecords) {
  Cvar_Get("pw", "hunter2", CVAR_PROTECTED | CVAR_SECRET);
  moduleCvar_t record{};
  // The registration succeeds, but it must leave the text and the number in the record empty.
  Cvar_RegisterForModule(&record, "pw", "", 0);
  EXPECT_STREQ(record.text, "");
  EXPECT_EQ(record.intValue, 0);
  // A number is used here, because a leak would then show in the integer and float fields as well
  // as in the text.
  Cvar_AssignString("pw", "42");
  Cvar_Update(&record);
  EXPECT_STREQ(record.text, "");
  EXPECT_EQ(record.intValue, 0);
  EXPECT_EQ(record.floatValue, 0.0f);
  EXPECT_EQ(DropTextOf([] { Cvar_AssignStringFromModule("pw", "x"); }),
            "Restricted source tried to set \"pw\" to \"x\"");
  EXPECT_STREQ(cvarFind("pw")->text, "42");
}

// The cvar is read-only and cheat-protected with cheats off, so an unforced set would be refused
// twice over; the module's set goes through.
TEST_F(CvarModule, ModuleSetsAreForced) {
  Cvar_Get("ro", "1", CVAR_ROM | CVAR_CHEAT_PROTECTED);
  Cvar_AssignString("sv_cheats", "0");
  Cvar_AssignStringFromModule("ro", "2");
  EXPECT_STREQ(Cvar_ReadString("ro"), "2");
  Cvar_AssignNumberFromModule("ro", 0.25f);
  EXPECT_STREQ(Cvar_ReadString("ro"), "0.250000");
  // A null text resets the cvar to its default, again with force.
  Cvar_AssignStringFromModule("ro", nullptr);
  EXPECT_STREQ(Cvar_ReadString("ro"), "1");
  Cvar_AssignStringFromModule("fresh", "3");
  // A cvar made by a module's set gets no creator flag, unlike one made by a module's
  // registration.
  EXPECT_EQ(cvarFind("fresh")->flags, 0);
}

// ---------------------------------------------------------------- full table

void fillTable() {
  // Starts at the index count, so it fills exactly the unused rest of the table. This holds for a
  // fresh store, which has no freed slots below the count.
  for (int32_t i = Cvar_IndexCount(); i < CVAR_TABLE_SIZE; i++) {
    const std::string name = "fill" + std::to_string(i);
    Cvar_Get(name.c_str(), "1", 0);
  }
}

// User sets, server cvars and modules can bring in any number of names, so for them a full table
// gives a warning and a null result and does not stop the program.
TEST_F(CvarFull, OutsideSourcesAreRefusedWithAWarning) {
  fillTable();
  const std::string warning = "^3WARNING: too many cvars, cannot create \"";
  // A pointer that is not null and is not dereferenced; finding null afterwards proves that the
  // call returned it.
  cvar_t* v = reinterpret_cast<cvar_t*>(1);
  EXPECT_EQ(PrintedBy([&] { v = Cvar_AssignStringSoft("user", "1"); }), warning + "user\"\n");
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(PrintedBy([&] { v = Cvar_Get("srv", "1", CVAR_SERVER_CREATED | CVAR_ROM); }),
            warning + "srv\"\n");
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(PrintedBy([] { Cvar_AssignStringFromModule("mod", "1"); }), warning + "mod\"\n");
  moduleCvar_t record{};
  PrintedBy([&] { Cvar_RegisterForModule(&record, "modreg", "1", 0); });
  // The record gets a handle that is out of range, so a later update raises an error and does not
  // mirror some other cvar.
  EXPECT_EQ(record.handle, -1);
  EXPECT_EQ(DropTextOf([&] { Cvar_Update(&record); }), "Cvar_Update: handle out of range");
  EXPECT_EQ(PrintedBy([] { runLine("set typed 1"); }), warning + "typed\"\n");

  // Freeing one slot makes room again.
  Cvar_Delete(cvarFind("fill100"));
  EXPECT_NE(Cvar_AssignStringSoft("user", "1"), nullptr);
}

// The engine uses the result of its own registrations without expecting null, so here a full table
// ends the program.
TEST_F(CvarFullDeathTest, EngineRegistrationIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  fillTable();
  EXPECT_EXIT(Cvar_Get("engine", "1", 0), testing::ExitedWithCode(3),
              "Error: Too many cvars, cannot create a new one!");
}

// Uses no fixture, so it sets up the zone and the store itself. Both a null name and a null value
// are fatal, while a null name in a set falls back to BADNAME.
TEST(CvarGetDeathTest, NullParametersAreFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Z_InitSmallZone();
  PrintedBy([] { Cvar_Startup(); });
  EXPECT_EXIT(Cvar_Get(nullptr, "1", 0), testing::ExitedWithCode(3), "Cvar_Get: NULL parameter");
  EXPECT_EXIT(Cvar_Get("x", nullptr, 0), testing::ExitedWithCode(3), "Cvar_Get: NULL parameter");
}

}  // namespace
