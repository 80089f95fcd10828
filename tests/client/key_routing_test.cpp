// Key and character routing: bindings by focus and connection state, releasing held
// keys, the console key, ALT+ENTER, the escape path, characters by focus, the console
// line's enter, history and scrolling keys, and the chat line.
#include "keys_fixture.h"

namespace keytest {
namespace {

using lines_t = std::vector<std::string>;

// One binding on the key w under a given focus and connection state, with the commands expected
// after a press at time 100 and after a release at time 200.
struct bindingCase_t {
  const char* what;
  int32_t mask;
  int32_t state;
  const char* binding;
  lines_t onDown;
  lines_t onUp;
};

TEST_F(KeysTest, BindingsRunByFocusAndState) {
  // A "+" command is sent with the key number and the time, so w (119) pressed at 100 gives
  // "+attack 119 100", and its release swaps the sign. With the console or chat open the release
  // is still sent, so an action begun earlier cannot stay on. In the row with several commands the
  // binding is split at semicolons: leading blanks and empty parts go, the blank after "wave"
  // stays, and only "+jump" has a release.
  const bindingCase_t cases[] = {
      {"playing, no focus", 0, CONN_ACTIVE, "+attack", {"+attack 119 100"}, {"-attack 119 200"}},
      {"console open: only the release", KEYFOCUS_CONSOLE, CONN_ACTIVE, "+attack", {}, {"-attack 119 200"}},
      {"chat open: only the release", KEYFOCUS_CHAT, CONN_ACTIVE, "+attack", {}, {"-attack 119 200"}},
      {"menu, disconnected: nothing", KEYFOCUS_UI, CONN_DISCONNECTED, "+attack", {}, {}},
      {"disconnected, no focus: nothing", 0, CONN_DISCONNECTED, "+attack; say hi", {}, {}},
      {"plain commands on key down", 0, CONN_ACTIVE, "say hi;  wave ;; +jump",
       {"say hi", "wave ", "+jump 119 100"}, {"-jump 119 200"}},
      {"menu: plain commands do not run", KEYFOCUS_UI, CONN_ACTIVE, "say hi", {}, {}},
      {"console: not even the escapes' commands", KEYFOCUS_CONSOLE, CONN_ACTIVE, "say hi", {}, {}},
  };
  for (const bindingCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    // Bindings, held keys and focus of the row before would otherwise carry over.
    ResetKeysAndConsole();
    clLink().state = c.state;
    clKeyInput().focusMask = c.mask;
    Key_AssignBinding('w', c.binding);
    // The press puts the commands into the buffer; ran() then executes them and reports which ran.
    PrintedBy([] { press('w', 100); });
    EXPECT_EQ(ran(), c.onDown);
    PrintedBy([] { release('w', 200); });
    EXPECT_EQ(ran(), c.onUp);
  }
}

TEST_F(KeysTest, MenuFocusStillRunsToggleCommands) {
  clLink().state = CONN_ACTIVE;
  clKeyInput().focusMask = KEYFOCUS_UI;
  // The mixed case shows that the toggle command is recognised in any spelling.
  Key_AssignBinding('t', "ToggleConsole");
  press('t');
  // Called only to execute the waiting toggle command; the focus mask changes when it runs, not at
  // the press.
  ran();
  // The console is added to the menu's focus and does not replace it.
  EXPECT_EQ(Key_GetFocusMask(), KEYFOCUS_UI | KEYFOCUS_CONSOLE);
}

TEST_F(KeysTest, FocusChangeReleasesHeldKeysOnce) {
  clLink().state = CONN_ACTIVE;
  Key_AssignBinding('w', "+forward");
  Key_AssignBinding('e', "+use");
  press('w', 10);
  press('w', 20);  // auto-repeat
  press('e', 30);
  // The repeated press of w counts in that key's own repeats but not again in the number of keys
  // held.
  EXPECT_EQ(Key_HeldCount(), 2);
  EXPECT_EQ(clKeys()['w'].repeats, 2);
  // Empties the list of the press commands, so that the next check shows the releases alone.
  ran();
  // The releases carry the time 0 because no key event caused them, and they come by key number: e
  // is 101 and w is 119.
  Key_SetFocusMask(KEYFOCUS_UI);
  EXPECT_EQ(ran(), (lines_t{"-use 101 0", "-forward 119 0"}));  // in key order
  EXPECT_EQ(Key_HeldCount(), 0);
  EXPECT_EQ(Key_IsHeld('w'), 0);
  // The same mask again releases nothing.
  Key_SetFocusMask(KEYFOCUS_UI);
  EXPECT_EQ(ran(), lines_t{});
  // A key-up of a key no longer counted keeps the count at 0.
  release('w');
  EXPECT_EQ(Key_HeldCount(), 0);
}

TEST_F(KeysTest, AltEnterTogglesFullscreenOncePerPress) {
  // Creates the variable with 0, so that the toggles can be counted from a known value.
  Cvar_Get("r_fullscreen", "0", 0);
  // The binding is there to show that ENTER under ALT does not reach it: no command may have run
  // by the end.
  Key_AssignBinding(KEY_ENTER, "say enter");
  clLink().state = CONN_ACTIVE;
  press(KEY_ALT);
  press(KEY_ENTER);
  // Presses without a release between them are auto-repeat and must not toggle again. After the
  // release the next press counts, which takes the value from 1 back to 0.
  press(KEY_ENTER);
  press(KEY_ENTER);
  EXPECT_EQ(Cvar_ReadInteger("r_fullscreen"), 1);
  release(KEY_ENTER);
  press(KEY_ENTER);
  EXPECT_EQ(Cvar_ReadInteger("r_fullscreen"), 0);
  EXPECT_EQ(ran(), lines_t{});
}

TEST_F(KeysTest, ConsoleKeyAndShiftEscapeToggleTheConsoleAndReleaseKeys) {
  clLink().state = CONN_ACTIVE;
  Key_AssignBinding('w', "+forward");
  // This binding must never run, since the key opens the console before bindings are looked at.
  Key_AssignBinding(KEY_CONSOLE, "say never");
  press('w', 5);
  ran();
  // Opening the console changes the focus, and that releases w by itself, again with the time 0.
  press(KEY_CONSOLE, 6);
  EXPECT_EQ(Key_GetFocusMask(), KEYFOCUS_CONSOLE);
  EXPECT_EQ(ran(), lines_t{"-forward 119 0"});
  release(KEY_CONSOLE);
  EXPECT_EQ(ran(), lines_t{});
  // SHIFT with ESCAPE closes the console just as its own key opened it; neither release sends a
  // command.
  press(KEY_SHIFT);
  press(KEY_ESCAPE);
  EXPECT_EQ(Key_GetFocusMask(), 0);
  release(KEY_ESCAPE);
  EXPECT_EQ(ran(), lines_t{});
}

TEST_F(KeysTest, DisconnectedConsoleStaysOpenOnToggle) {
  // The connection state is left as the fixture sets it, which is disconnected. There the toggle
  // must not take the console away.
  clKeyInput().focusMask = KEYFOCUS_CONSOLE;
  press(KEY_CONSOLE);
  EXPECT_EQ(Key_GetFocusMask(), KEYFOCUS_CONSOLE);
}

TEST_F(KeysTest, EscapeClosesChatThenClientGameFocus) {
  clLink().state = CONN_ACTIVE;
  // Two layers are open, and each press of escape takes off one: first the chat with its
  // half-typed text, then the client game.
  clKeyInput().focusMask = KEYFOCUS_CHAT | KEYFOCUS_CGAME;
  type("half");
  press(KEY_ESCAPE);
  // Without the release the second press would count as a repeat of the first.
  release(KEY_ESCAPE);
  EXPECT_EQ(Key_GetFocusMask(), KEYFOCUS_CGAME);
  EXPECT_STREQ(clKeyInput().chatLine.text, "");
  press(KEY_ESCAPE);
  EXPECT_EQ(Key_GetFocusMask(), 0);
  // Disconnected with nothing open escape does nothing.
  clLink().state = CONN_DISCONNECTED;
  EXPECT_EQ(DropTextOf([] { press(KEY_ESCAPE); }), "<no drop>");
}

TEST_F(KeysTest, AnyKeyDuringDemoPlaybackActsAsEscape) {
  clLink().state = CONN_ACTIVE;
  clLink().demoPlaying = 1;
  Cvar_Get("nextdemo", "demo two", 0);
  Key_AssignBinding('x', "say not run");
  // Ending the playback is a drop, so control leaves through it and the key's own binding is not
  // reached. Emptying nextdemo keeps the next recording from starting.
  EXPECT_EQ(DropTextOf([] { press('x'); }), "Disconnected from server");
  EXPECT_STREQ(Cvar_ReadString("nextdemo"), "");
  EXPECT_EQ(ran(), lines_t{});
  // Playback is switched off for the release, so that only presses are tested against it.
  clLink().demoPlaying = 0;
  // A key above 127 other than MOUSE1 is not taken for escape.
  release('x');
  clLink().demoPlaying = 1;
  Cvar_AssignString("nextdemo", "demo two");
  // F1 is 145, above the limit of 127, so playback goes on and nextdemo keeps its value.
  EXPECT_EQ(DropTextOf([] { press(KEY_F1); }), "<no drop>");
  EXPECT_STREQ(Cvar_ReadString("nextdemo"), "demo two");
  clLink().demoPlaying = 0;
}

TEST_F(KeysTest, CharactersGoWhereTheFocusIs) {
  clientKeyInput_t& input = clKeyInput();
  type("ab");  // disconnected, no focus: the console line
  EXPECT_STREQ(input.consoleLine.text, "ab");
  clLink().state = CONN_ACTIVE;
  type("c");  // playing: dropped
  EXPECT_STREQ(input.consoleLine.text, "ab");
  input.focusMask = KEYFOCUS_CHAT;
  type("hi");
  // With both open, the console takes the characters before the chat does.
  input.focusMask = KEYFOCUS_CHAT | KEYFOCUS_CONSOLE;
  // The character 127 is no text and is dropped, so only the d arrives.
  type("d\x7f");
  // The menu comes before the chat, so the e appears in neither of the two lines checked below.
  input.focusMask = KEYFOCUS_UI | KEYFOCUS_CHAT;
  type("e");
  EXPECT_STREQ(input.consoleLine.text, "abd");
  EXPECT_STREQ(input.chatLine.text, "hi");
}

// One line entered in the console: the state and autochat setting it is typed under, what is
// printed, which commands run, and what the history keeps.
struct enterCase_t {
  const char* what;
  int32_t state;
  int32_t autochat;
  const char* typed;
  const char* printed;
  lines_t ran;
  const char* kept;  // in the history; null: nothing kept
};

TEST_F(KeysTest, EnteredConsoleLinesRunAndAreKept) {
  // Autochat puts a backslash before a bare line while not playing, and the history and the
  // printed line keep it although the command runs without it. While playing, the same kind of
  // line is sent as "cmd say", and a slash in front makes it a command again.
  const enterCase_t cases[] = {
      {"autochat, not playing: a command", CONN_DISCONNECTED, 1, "launch one", "]\\launch one\n", {"launch one"},
       "\\launch one"},
      {"autochat, playing: said", CONN_ACTIVE, 1, "hello all", "]hello all\n", {"cmd say hello all"},
       "hello all"},
      {"slashed: a command", CONN_ACTIVE, 1, "/kill", "]/kill\n", {"kill"}, "/kill"},
      {"no autochat: a command", CONN_ACTIVE, 0, "quitnot", "]quitnot\n", {"quitnot"}, "quitnot"},
      {"empty: printed, not kept", CONN_DISCONNECTED, 1, "", "]\n", {}, nullptr},
  };
  for (const enterCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    ResetKeysAndConsole();
    clLink().state = c.state;
    Cvar_AssignString("con_autochat", c.autochat ? "1" : "0");
    clKeyInput().focusMask = KEYFOCUS_CONSOLE;
    type(c.typed);
    EXPECT_EQ(PrintedBy([] { press(KEY_ENTER); }), c.printed);
    EXPECT_EQ(ran(), c.ran);
    if (c.kept) {
      // The first line goes to slot 0 and historyNext moves on to 1. An empty line leaves it at 0.
      EXPECT_EQ(clKeyInput().historyNext, 1);
      EXPECT_STREQ(clKeyInput().historyLines[0].text, c.kept);
      EXPECT_STREQ(clKeyInput().consoleLine.text, "");
    } else {
      EXPECT_EQ(clKeyInput().historyNext, 0);
    }
  }
}

TEST_F(KeysTest, HistoryBrowsesBackAndForward) {
  clKeyInput().focusMask = KEYFOCUS_CONSOLE;
  Cvar_AssignString("con_autochat", "0");
  for (const char* line : {"one", "two", "three"}) {
    type(line);
    PrintedBy([] { press(KEY_ENTER); });
  }
  ran();
  const editLine_t& line = clKeyInput().consoleLine;
  press(KEY_UPARROW);
  EXPECT_STREQ(line.text, "three");
  EXPECT_EQ(line.cursor, 5);
  // The keypad arrow steps to "two", and CTRL+P below steps on to "one", so all three ways back
  // share one position.
  press(KEY_KP_UPARROW);
  press(KEY_CTRL);
  press('p');
  EXPECT_STREQ(line.text, "one");
  press('p');  // nothing older
  EXPECT_STREQ(line.text, "one");
  press('n');
  release(KEY_CTRL);
  EXPECT_STREQ(line.text, "two");
  press(KEY_DOWNARROW);
  // The first of the two presses shows "three" and the second goes past the newest line to an
  // empty one, where the position equals the 3 lines kept.
  press(KEY_DOWNARROW);
  EXPECT_STREQ(line.text, "");
  EXPECT_EQ(clKeyInput().historyCursor, 3);
}

TEST_F(KeysTest, ConsoleScrollKeys) {
  // Enough lines for the view to have somewhere to scroll.
  for (int32_t i = 0; i < 100; i++) Con_AppendText("line\n");
  clientConsole_t& con = clConsole();
  clKeyInput().focusMask = KEYFOCUS_CONSOLE;
  const int32_t newest = con.currentLine;
  press(KEY_PGUP);
  EXPECT_EQ(con.displayLine, newest - 2);
  press(KEY_CTRL);
  press(KEY_MWHEELUP);
  // With CTRL the wheel moves 6 lines, on top of the 2 from the page key: 2 + 6 = 8.
  EXPECT_EQ(con.displayLine, newest - 8);
  press(KEY_HOME);
  EXPECT_EQ(con.displayLine, 420);
  press(KEY_END);
  EXPECT_EQ(con.displayLine, newest);
  release(KEY_CTRL);
  press(KEY_MWHEELUP);
  press(KEY_PGDN);
  // One page down makes up for one wheel step without CTRL and leaves the view at the newest line,
  // not below it.
  EXPECT_EQ(con.displayLine, newest);
  // CTRL+L clears the text through the command buffer.
  press(KEY_CTRL);
  press('l');
  // The key only queues the clearing; it takes effect when the buffer runs.
  PrintedBy([] { Cbuf_RunPending(); });
  // Rows are stored in a ring, so the row number is taken modulo totalLines and multiplied by
  // lineWidth to reach its first cell. That row held "line" before, so a blank there shows that
  // the text is gone.
  EXPECT_EQ(con.text[(newest - 1) % con.totalLines * con.lineWidth], CONSOLE_BLANK_CELL);
}

struct chatCase_t {
  const char* command;
  int32_t target;
  const char* sent;
};

TEST_F(KeysTest, ChatLinesSendTheirCommandAndClose) {
  const chatCase_t cases[] = {
      {"messagemode", -1, "say \"hi there\"\n"},
      {"messagemode2", -1, "say_team \"hi there\"\n"},
      {"messagemode", 7, "tell 7 \"hi there\"\n"},
  };
  for (const chatCase_t& c : cases) {
    SCOPED_TRACE(c.command);
    clLink().state = CONN_ACTIVE;
    // Both counters start from 0 in each row, so the one command sent lands in slot 1.
    clLink().reliableSequence = 0;
    clLink().reliableAcknowledge = 0;
    run(c.command);
    EXPECT_EQ(Key_GetFocusMask(), KEYFOCUS_CHAT);
    // Set once the command has opened the line. With -1 the command decides between say and
    // say_team, while 7 turns the same line into a tell to client 7.
    clKeyInput().chatTargetClient = c.target;
    type("hi there");
    press(KEY_KP_ENTER);
    EXPECT_EQ(clLink().reliableSequence, 1);
    EXPECT_STREQ(clLink().reliableCommands[1], c.sent);
    EXPECT_EQ(Key_GetFocusMask(), 0);
    EXPECT_STREQ(clKeyInput().chatLine.text, "");
  }
  // Not playing: nothing is sent, the line closes.
  clLink().state = CONN_CONNECTED;
  run("messagemode");
  EXPECT_EQ(clKeyInput().chatLine.widthInChars, 30);
  type("x");
  press(KEY_ENTER);
  // Still 1 from the last row of the loop, so nothing was added.
  EXPECT_EQ(clLink().reliableSequence, 1);
  EXPECT_EQ(Key_GetFocusMask(), 0);
  // Without a client-game module the aimed chats open nothing.
  run("messagemode3");
  run("messagemode4");
  EXPECT_EQ(Key_GetFocusMask(), 0);
}

TEST_F(KeysTest, TogglemenuFeedsEscape) {
  clLink().state = CONN_ACTIVE;
  clKeyInput().focusMask = KEYFOCUS_CHAT;
  // The command acts as a whole escape key stroke: the press closes the chat, and the release
  // leaves the key not held.
  run("togglemenu");
  EXPECT_EQ(Key_GetFocusMask(), 0);
  EXPECT_EQ(Key_IsHeld(KEY_ESCAPE), 0);
}

TEST_F(KeysTest, OutOfRangeKeyNumbersAreIgnored) {
  // Below, just past and far beyond the valid range; none of them may count as a held key.
  press(-1);
  press(MAX_KEYS);
  release(5000);
  EXPECT_EQ(Key_HeldCount(), 0);
}

}  // namespace
}  // namespace keytest
