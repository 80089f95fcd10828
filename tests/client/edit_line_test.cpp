// The edit line: typing in insert and overstrike mode up to its 254 characters, the
// control characters, editing keys, and the cursor and scroll kept inside the text.
#include <cstdlib>
#include <cstring>

#include "keys_fixture.h"
#include "system/system.h"

namespace keytest {
namespace {

editLine_t lineOf(const std::string& text, int32_t cursor, int32_t width = 10) {
  editLine_t line{};
  std::snprintf(line.text, sizeof(line.text), "%s", text.c_str());
  line.cursor = cursor;
  line.widthInChars = width;
  return line;
}

struct typingCase_t {
  const char* what;
  const char* start;
  int32_t cursor;
  int32_t overstrike;
  std::vector<int32_t> typed;
  const char* text;
  int32_t cursorAfter;
};

TEST_F(KeysTest, TypingAndControlCharacters) {
  const typingCase_t cases[] = {
      {"insert in the middle", "abcd", 2, 0, {'X'}, "abXcd", 3},
      {"overstrike in the middle", "abcd", 2, 1, {'X', 'Y', 'Z'}, "abXYZ", 5},
      {"backspace", "abcd", 2, 0, {8}, "acd", 1},
      {"backspace at the start", "abcd", 0, 0, {8}, "abcd", 0},
      {"ctrl-C clears", "abcd", 2, 0, {3}, "", 0},
      {"ctrl-A, then type", "abcd", 3, 0, {1, '>'}, ">abcd", 1},
      {"ctrl-E", "abcd", 0, 0, {5}, "abcd", 4},
      {"other control characters", "ab", 1, 0, {2, 9, 10, 13, 27, 31, 127}, "ab", 1},
      {"bytes above 127 stay one byte", "", 0, 0, {0xE9, 0xFF}, "\xE9\xFF", 2},
      {"wider code points are dropped", "ab", 2, 0, {0x100, 0x10A, 0x1F600}, "ab", 2},
  };
  for (const typingCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    editLine_t line = lineOf(c.start, c.cursor);
    Key_SetOverstrike(c.overstrike);
    for (int32_t ch : c.typed) EditLine_TypeChar(&line, ch);
    EXPECT_STREQ(line.text, c.text);
    EXPECT_EQ(line.cursor, c.cursorAfter);
    EXPECT_GE(line.scroll, 0);
  }
  Key_SetOverstrike(0);
}

TEST_F(KeysTest, LinesHoldAtMost254Characters) {
  const std::string full(EDIT_LINE_MAX_CHARS, 'x');
  editLine_t line = lineOf(full, EDIT_LINE_MAX_CHARS, 78);
  EditLine_TypeChar(&line, 'y');
  EXPECT_EQ(std::string(line.text), full);
  EXPECT_EQ(line.cursor, EDIT_LINE_MAX_CHARS);
  // In the middle as well, in insert mode; overstrike replaces there but stops at the end.
  line.cursor = 10;
  EditLine_TypeChar(&line, 'y');
  EXPECT_EQ(std::string(line.text), full);
  Key_SetOverstrike(1);
  EditLine_TypeChar(&line, 'y');
  EXPECT_EQ(line.text[10], 'y');
  line.cursor = EDIT_LINE_MAX_CHARS;
  EditLine_TypeChar(&line, 'z');
  EXPECT_EQ(std::strlen(line.text), static_cast<size_t>(EDIT_LINE_MAX_CHARS));
  Key_SetOverstrike(0);
}

TEST_F(KeysTest, EditingKeysKeepCursorAndScrollInTheText) {
  editLine_t line = lineOf("abcdefghijklmnop", 16, 10);
  EditLine_HandleKey(&line, KEY_HOME);
  EXPECT_EQ(line.cursor, 0);
  EXPECT_EQ(line.scroll, 0);
  EditLine_HandleKey(&line, KEY_LEFTARROW);
  EXPECT_EQ(line.cursor, 0);
  EditLine_HandleKey(&line, KEY_DEL);
  EXPECT_STREQ(line.text, "bcdefghijklmnop");
  EditLine_HandleKey(&line, KEY_END);
  EXPECT_EQ(line.cursor, 15);
  EXPECT_EQ(line.scroll, 6);
  EditLine_HandleKey(&line, KEY_RIGHTARROW);
  EXPECT_EQ(line.cursor, 15);
  EditLine_HandleKey(&line, KEY_DEL);  // at the end: nothing
  EXPECT_STREQ(line.text, "bcdefghijklmnop");
  EditLine_HandleKey(&line, KEY_INS);
  EXPECT_EQ(Key_GetOverstrike(), 1);
  EditLine_HandleKey(&line, KEY_INS);
  EXPECT_EQ(Key_GetOverstrike(), 0);
  // ctrl-E on a line shorter than its width leaves the scroll at 0, so drawing never
  // starts before the text.
  editLine_t shortLine = lineOf("abc", 0, 78);
  EditLine_TypeChar(&shortLine, 5);
  EXPECT_EQ(shortLine.scroll, 0);
  // Fields set from outside are brought back into the text before use.
  editLine_t wild = lineOf("abc", 900, 10);
  wild.scroll = -40;
  EditLine_HandleKey(&wild, KEY_LEFTARROW);
  EXPECT_EQ(wild.cursor, 2);
  EXPECT_EQ(wild.scroll, 0);
}

// A clipboard of the test's own in place of the window system's.
char* clipboardText() { return strdup("paste me\nnot this"); }
void freeClipboardText(char* text) { free(text); }
int32_t noFeatures() { return 0; }
void noShutdown() {}
void noRestart() {}

TEST_F(KeysTest, ShiftInsertAndCtrlVPasteTheClipboard) {
  const sysWindowCalls_t calls = {noFeatures, clipboardText, freeClipboardText, noShutdown, noRestart};
  Sys_SetWindowCalls(&calls);
  editLine_t line = lineOf("ab", 1, 78);
  press(KEY_SHIFT);
  EditLine_HandleKey(&line, KEY_INS);
  EXPECT_STREQ(line.text, "apaste meb");
  EditLine_HandleKey(&line, KEY_KP_INS);
  release(KEY_SHIFT);
  EditLine_TypeChar(&line, 22);
  EXPECT_STREQ(line.text, "apaste mepaste mepaste meb");
  EXPECT_EQ(line.cursor, 25);
  EXPECT_EQ(Key_GetOverstrike(), 0);
  Sys_SetWindowCalls(nullptr);
  // With no clipboard nothing is typed.
  EditLine_TypeChar(&line, 22);
  EXPECT_EQ(line.cursor, 25);
}

}  // namespace
}  // namespace keytest
