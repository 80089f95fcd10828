// Key names and numbers, the binding commands and the bindings section of the
// configuration file.
#include <cstdio>
#include <cstring>
#include <set>

#include "core/completion.h"

#include "files/files.h"
#include "keys_fixture.h"

namespace keytest {
namespace {

// The list is static because a lambda without captures can reach no local variable. It is cleared
// on each call and returned as a copy, so callers do not share it.
std::vector<std::string> keyNames() {
  static std::vector<std::string> names;
  names.clear();
  Key_CompleteKeyName([](const char* name) { names.emplace_back(name); });
  return names;
}

TEST_F(KeysTest, NameTableHas249UniqueNamesForUniqueNumbers) {
  const std::vector<std::string> names = keyNames();
  ASSERT_EQ(names.size(), 249u);
  // First and last entry pin the order in which the table is walked, which the counts alone would
  // not.
  EXPECT_EQ(names.front(), "TAB");
  EXPECT_EQ(names.back(), "PAD0_TOUCHPAD");
  std::set<std::string> uniqueNames(names.begin(), names.end());
  std::set<int32_t> numbers;
  for (const std::string& name : names) numbers.insert(Key_NameToNumber(name.c_str()));
  // Two sets of 249 mean that no name occurs twice and no two names share a number. The absence of
  // -1 shows that each listed name is also found by the lookup.
  EXPECT_EQ(uniqueNames.size(), 249u);
  EXPECT_EQ(numbers.size(), 249u);
  EXPECT_EQ(numbers.count(-1), 0u);
}

// Names match in either case and a single character stands for itself, with letters folded to
// lower case, so "A" and "a" are both 97. Hexadecimal works up to the last key: 0x173 is 371,
// while 0x200 is 512 and out of range. Numbered names run on from their first, so F15 is 145 + 14
// = 159, and F16 does not exist.
TEST_F(KeysTest, NamesToNumbers) {
  const struct {
    const char* name;
    int32_t key;
  } cases[] = {
      {"A", 'a'},           {"a", 'a'},          {"0x61", 'a'},         {"0x200", -1},
      {"0x173", KEY_CONSOLE}, {"0x", -1},        {"SEMICOLON", ';'},    {";", ';'},
      {"kp_enter", 169},    {"F1", 145},         {"F15", 159},          {"F16", -1},
      {"MOUSE5", 182},      {"MWHEELUP", 184},   {"JOY32", 216},        {"AUX1", 217},
      {"WORLD_0", 233},     {"WORLD_95", 328},   {"PAD0_TOUCHPAD", 370}, {"power", 130},
      {"", -1},             {"NOSUCHKEY", -1},   {"~", '~'},            {"\"", '"'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Key_NameToNumber(c.name), c.key) << c.name;
  }
  EXPECT_EQ(Key_NameToNumber(nullptr), -1);
}

// A number is written so that it reads back as itself. 'A' becomes 0x41 because the letter would
// read back as 'a', and the quote and the semicolon get 0x22 and SEMICOLON because both have a
// meaning of their own in a command line. The failed lookup's -1 has its own text, apart from
// other numbers out of range.
TEST_F(KeysTest, NumbersToNames) {
  const struct {
    int32_t key;
    const char* name;
  } cases[] = {
      {-1, "<KEY NOT FOUND>"}, {-2, "<OUT OF RANGE>"}, {372, "<OUT OF RANGE>"}, {'a', "a"},
      {'~', "~"},              {'"', "0x22"},          {';', "SEMICOLON"},       {KEY_CONSOLE, "0x173"},
      {KEY_TAB, "TAB"},        {0, "0x00"},            {32, "SPACE"},            {127, "BACKSPACE"},
      {200, "JOY16"},          {329, "WINDOWS"},       {1, "0x01"},            {'A', "0x41"},
      {'Z', "0x5a"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(Key_NumberToName(c.key), c.name) << c.key;
  }
}

TEST_F(KeysTest, EveryKeyNameReadsBackAsItsNumber) {
  // The saved configuration refers to keys by name, so one key that failed here would lose its
  // binding or give it to another key.
  for (int32_t key = 0; key < MAX_KEYS; key++) {
    const std::string name = Key_NumberToName(key);
    EXPECT_EQ(Key_NameToNumber(name.c_str()), key) << name;
  }
}

TEST_F(KeysTest, BindCommandMessagesAndAssignments) {
  EXPECT_EQ(run("bind"), "bind <key> [command] : attach a command to a key\n");
  EXPECT_EQ(run("bind NOSUCH +attack"), "\"NOSUCH\" isn't a valid key\n");
  EXPECT_EQ(run("bind \"\" +attack"), "\"\" isn't a valid key\n");
  EXPECT_EQ(run("bind A"), "\"A\" is not bound\n");
  EXPECT_EQ(run("bind A +attack"), "");
  EXPECT_STREQ(Key_BindingFor('a'), "+attack");
  EXPECT_EQ(run("bind A"), "\"A\" = \"+attack\"\n");
  // 0x61 is the key A again, so this replaces "+attack". The command is put together from its
  // arguments with single spaces, which is why the extra ones are gone below.
  EXPECT_EQ(run("bind 0x61 say   hello   there"), "");
  EXPECT_STREQ(Key_BindingFor('a'), "say hello there");
  EXPECT_EQ(run("bindlist"), "a \"say hello there\"\n");

  EXPECT_EQ(run("unbind"), "unbind <key> : remove commands from a key\n");
  // One key at a time: a second argument brings the usage text and unbinds nothing.
  EXPECT_EQ(run("unbind A B"), "unbind <key> : remove commands from a key\n");
  EXPECT_EQ(run("unbind 0x200"), "\"0x200\" isn't a valid key\n");
  // Cleared first, so that the flag found set afterwards can only come from the unbind.
  Cvar_ClearChangedFlags(CVAR_ARCHIVE);
  EXPECT_EQ(run("unbind a"), "");
  // An unbound key holds an empty text, not null, and bindlist and bind both treat that as not
  // bound.
  EXPECT_STREQ(Key_BindingFor('a'), "");
  EXPECT_NE(Cvar_ChangedFlags() & CVAR_ARCHIVE, 0);
  EXPECT_EQ(run("bindlist"), "");
  EXPECT_EQ(run("bind a"), "\"a\" is not bound\n");
}

TEST_F(KeysTest, UnbindAllEmptiesBoundKeysAndLeavesOthersUnbound) {
  run("bind x +forward");
  run("bind SEMICOLON toggleconsole");
  Cvar_ClearChangedFlags(CVAR_ARCHIVE);
  run("unbindall");
  EXPECT_STREQ(Key_BindingFor('x'), "");
  EXPECT_STREQ(Key_BindingFor(';'), "");
  // A key that never had a binding stays null; unbindall does not turn it into an empty text.
  EXPECT_EQ(Key_BindingFor('y'), nullptr);
  EXPECT_NE(Cvar_ChangedFlags() & CVAR_ARCHIVE, 0);
  // Nothing bound: nothing changed.
  ResetKeysAndConsole();
  Cvar_ClearChangedFlags(CVAR_ARCHIVE);
  run("unbindall");
  EXPECT_EQ(Cvar_ChangedFlags() & CVAR_ARCHIVE, 0);
}

TEST_F(KeysTest, QueriesAndOutOfRangeKeys) {
  Key_AssignBinding('q', "+Attack");
  Key_AssignBinding('b', "+attack");
  Key_AssignBinding(-1, "ignored");
  Key_AssignBinding(MAX_KEYS, "ignored");
  // The search ignores case and goes by key number, not by the order of binding: 'b' is 98 and 'q'
  // is 113, so 'b' is found although 'q' was bound first.
  EXPECT_EQ(Key_FindBoundKey("+ATTACK"), 'b');
  EXPECT_EQ(Key_FindBoundKey("+jump"), -1);
  EXPECT_EQ(Key_FindBoundKey(nullptr), -1);
  // Out of range gives an empty text where a valid but never bound key gives null, so callers can
  // meet either.
  EXPECT_STREQ(Key_BindingFor(MAX_KEYS), "");
  EXPECT_STREQ(Key_BindingFor(-5), "");
  EXPECT_EQ(Key_IsHeld(-1), 0);
  EXPECT_EQ(Key_IsHeld(MAX_KEYS), 0);
}

// A binding must read back from the configuration file as the same one argument:
// a quote or a line break would let the rest of the text run as commands.
TEST_F(KeysTest, TextsThatWouldNotReadBackAreRefused) {
  // A good binding goes in first, so that each refusal below can be seen to leave it untouched.
  Key_AssignBinding('k', "+left");
  // KEY_BINDING_SIZE counts the terminating zero, so a text of that many characters is one too
  // long and KEY_BINDING_SIZE - 1 is the longest accepted.
  const std::string tooLong(KEY_BINDING_SIZE, 'x');
  for (const std::string& text : {std::string("say \"hi\"; quit"), std::string("say hi\nquit"),
                                  std::string("say hi\rquit"), std::string("a\tb"), tooLong}) {
    const std::string printed = PrintedBy([&] { Key_AssignBinding('k', text.c_str()); });
    EXPECT_NE(printed.find("WARNING: binding for \"k\" refused"), std::string::npos) << printed;
    EXPECT_STREQ(Key_BindingFor('k'), "+left");
  }
  const std::string longest(KEY_BINDING_SIZE - 1, 'y');
  Key_AssignBinding('k', longest.c_str());
  EXPECT_EQ(Key_BindingFor('k'), longest);
}

// Writes the bindings to a file and returns its text as read back through the file system. The
// handle is closed before reading so that everything written is there.
std::string saveBindings() {
  const fsHandle_t handle = FS_FOpenFileWrite("bindings.cfg");
  EXPECT_NE(handle, 0);
  Key_SaveBindings(handle);
  FS_CloseHandle(handle);
  void* buffer = nullptr;
  const int32_t length = FS_ReadFile("bindings.cfg", &buffer);
  EXPECT_GE(length, 0);
  // Copied by length before the buffer is freed, because the buffer belongs to the file system.
  std::string text(static_cast<const char*>(buffer), static_cast<size_t>(length));
  FS_FreeFile(buffer);
  return text;
}

TEST_F(KeysTest, SavedSectionListsNonEmptyBindingsByName) {
  run("bind a +attack");
  run("bind SEMICOLON say a;b");
  run("bind 0x22 echo quote key");
  run("bind x +left");
  // Leaves an empty binding on x, which must not appear in the saved text.
  run("unbind x");
  // The lines follow key numbers (34, 59, 97), not the order of binding. The leading unbindall
  // clears what was bound before, so executing the file gives exactly these bindings.
  EXPECT_EQ(saveBindings(),
            "unbindall\n"
            "bind 0x22 \"echo quote key\"\n"
            "bind SEMICOLON \"say a;b\"\n"
            "bind a \"+attack\"\n");
}

// Every key bound to a text of its own (semicolons, comment markers, braces and
// colour codes included) is saved, and executing the saved lines restores exactly
// those bindings and runs none of them.
TEST_F(KeysTest, EveryBindingRoundTripsThroughTheConfigurationWithoutRunning) {
  std::vector<std::string> texts(MAX_KEYS);
  for (int32_t key = 0; key < MAX_KEYS; key++) {
    // The key's number makes each text unique, so a binding that came back on the wrong key would
    // be noticed.
    texts[key] = "echo k" + std::to_string(key) + "; vstr x//y /*z*/ ^1red {" + std::to_string(key % 7) + "}";
    Key_AssignBinding(key, texts[key].c_str());
  }
  const std::string saved = saveBindings();
  // Everything is forgotten before the saved text is executed, so what is found below can only
  // come from it.
  ResetKeysAndConsole();
  Cbuf_AddText(saved.c_str());
  // ran() executes the waiting text and returns the commands that ran. An empty list shows that
  // the echo and vstr parts stayed inside their quotes.
  EXPECT_EQ(ran(), std::vector<std::string>{});
  for (int32_t key = 0; key < MAX_KEYS; key++) {
    ASSERT_NE(Key_BindingFor(key), nullptr) << key;
    EXPECT_EQ(Key_BindingFor(key), texts[key]) << key;
  }
}

// Completes a line as if just typed, with the cursor at its end, and hides whatever the completion
// prints.
editLine_t completed(const char* text) {
  editLine_t line{};
  line.widthInChars = 78;
  std::snprintf(line.text, sizeof(line.text), "%s", text);
  line.cursor = static_cast<int32_t>(std::strlen(line.text));
  PrintedBy([&] { Com_AutoCompleteEditLine(&line); });
  return line;
}

TEST_F(KeysTest, BindAndUnbindCompleteKeyNamesThenCommands) {
  Cvar_AssignString("con_autochat", "0");
  // A single match replaces what was typed with the table's spelling and adds a space, ready for
  // the command.
  EXPECT_STREQ(completed("bind kp_ent").text, "bind KP_ENTER ");
  EXPECT_STREQ(completed("unbind mwheeld").text, "unbind MWHEELDOWN ");
  // Several candidates: their common beginning, and the list printed.
  editLine_t line{};
  line.widthInChars = 78;
  std::snprintf(line.text, sizeof(line.text), "bind pad0_left");
  line.cursor = static_cast<int32_t>(std::strlen(line.text));
  const std::string printed = PrintedBy([&] { Com_AutoCompleteEditLine(&line); });
  // Two names still fit, so the line grows only to what they share and no space is added.
  EXPECT_STREQ(line.text, "bind PAD0_LEFT");
  EXPECT_NE(printed.find("    PAD0_LEFTSHOULDER\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("    PAD0_LEFTTRIGGER\n"), std::string::npos) << printed;
  EXPECT_STREQ(completed("bind nosuchkey").text, "bind nosuchkey");
  // The command after the key completes as a command line.
  EXPECT_STREQ(completed("bind a unbinda").text, "bind a unbindall ");
  // unbind takes nothing after its key, so the same text that bind completes is left alone here.
  EXPECT_STREQ(completed("unbind a unbinda").text, "unbind a unbinda");
}

}  // namespace
}  // namespace keytest
