// The keys and the menus module joined, over the test module (menu_module/
// probe_menus.c): key and character events while the menus hold the focus, the
// escape key's menus, the key calls of the module (names, bindings, held keys,
// overstrike, the focus mask), the module's mouse motion, the main menu of a
// disconnected client frame, stopping the module clearing its focus bit, and a console
// line entered while disconnected shown at once.
#include <algorithm>

#include "keys_fixture.h"
#include "menus_fixture.h"

namespace {

using namespace cltest;

class MenuKeys : public MenusTest {
 protected:
  void SetUp() override {
    MenusTest::SetUp();
    if (HasFatalFailure()) return;
    keytest::ResetKeysAndConsole();
    PrintedBy([] { Con_Setup(); });
    Key_InstallInputPeers();
    startMenus();
  }
  void TearDown() override {
    PrintedBy([] { Key_SetFocusMask(0); });
    CL_SetInputPeers(nullptr);
    Con_Teardown();
    keytest::ResetKeysAndConsole();
    MenusTest::TearDown();
  }
  // What the module printed while f ran.
  template <typename F>
  static std::vector<std::string> moduleSaw(F f) {
    return moduleLines(PrintedBy(f));
  }
};

TEST_F(MenuKeys, KeysAndCharactersReachTheMenusWhileTheyHoldTheFocus) {
  PrintedBy([] { Key_SetFocusMask(KEYFOCUS_UI); });
  EXPECT_EQ(moduleSaw([] {
              CL_HandleKeyInput('w', 1, 10);
              CL_HandleCharInput('w');
              CL_HandleKeyInput('w', 0, 20);
              CL_HandleKeyInput(KEY_ESCAPE, 1, 30);
            }),
            (std::vector<std::string>{"key down 119", "key down 1143", "key up 119", "key down 27"}));
  // Characters the character bit can mark pass; a code point at or above it would
  // read as another character and is not passed on.
  EXPECT_EQ(moduleSaw([] {
              CL_HandleCharInput(0xE9);
              CL_HandleCharInput(1023);
              CL_HandleCharInput(1024);
              CL_HandleCharInput(0x20AC);
            }),
            (std::vector<std::string>{"key down 1257", "key down 2047"}));
  // The console over the menus takes the keys; the key-up still goes to the menus.
  PrintedBy([] { Key_SetFocusMask(KEYFOCUS_UI | KEYFOCUS_CONSOLE); });
  EXPECT_EQ(moduleSaw([] {
              CL_HandleKeyInput('w', 1, 40);
              CL_HandleCharInput('w');
              CL_HandleKeyInput('w', 0, 50);
            }),
            std::vector<std::string>{"key up 119"});
  // Without the focus bit the menus hear nothing.
  PrintedBy([] { Key_SetFocusMask(0); });
  EXPECT_EQ(moduleSaw([] {
              CL_HandleKeyInput('w', 1, 60);
              CL_HandleKeyInput('w', 0, 70);
            }),
            std::vector<std::string>{});
}

TEST_F(MenuKeys, AFocusChangeReleasesHeldKeysToTheMenus) {
  PrintedBy([] { Key_SetFocusMask(KEYFOCUS_UI); });
  PrintedBy([] {
    CL_HandleKeyInput('a', 1, 0);
    CL_HandleKeyInput(KEY_MOUSE1, 1, 0);
  });
  EXPECT_EQ(moduleSaw([] { Key_SetFocusMask(0); }), (std::vector<std::string>{"key up 97", "key up 178"}));
  EXPECT_EQ(Key_HeldCount(), 0);
}

TEST_F(MenuKeys, EscapeOpensTheMenuOfTheConnectionState) {
  struct escapeCase_t {
    const char* name;
    int32_t state;
    int32_t demoPlaying;
    std::vector<std::string> seen;
  };
  const escapeCase_t cases[] = {
      {"in a game", CONN_ACTIVE, 0, {"menu 2"}},
      {"disconnected", CONN_DISCONNECTED, 0, {}},
      // Leaving a server unwinds as a disconnect error, whose recovery shows the menus;
      // a cinematic has no server to leave.
      {"a cinematic", CONN_CINEMATIC, 0, {"menu 1"}},
  };
  for (const escapeCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    clLink().state = c.state;
    clLink().demoPlaying = c.demoPlaying;
    EXPECT_EQ(moduleSaw([] { CL_HandleKeyInput(KEY_ESCAPE, 1, 0); }), c.seen);
    PrintedBy([] { CL_HandleKeyInput(KEY_ESCAPE, 0, 0); });
    clLink().demoPlaying = 0;
  }
}

TEST_F(MenuKeys, TheModulesKeyCallsReadAndSetTheKeys) {
  Key_AssignBinding('x', "+attack");
  PrintedBy([] { CL_HandleKeyInput(KEY_SHIFT, 1, 0); });
  EXPECT_EQ(menuCommand("probe_keyname 120"), "x\n");
  EXPECT_EQ(menuCommand("probe_keyname 138"), "SHIFT\n");
  EXPECT_EQ(menuCommand("probe_keyname 999"), "<OUT OF RANGE>\n");
  EXPECT_EQ(menuCommand("probe_binding 120"), "+attack\n");
  EXPECT_EQ(menuCommand("probe_binding 121"), "\n");
  EXPECT_EQ(menuCommand("probe_binding -5"), "\n");
  menuCommand("probe_bind 121 +forward");
  EXPECT_STREQ(Key_BindingFor('y'), "+forward");
  menuCommand("probe_bind 400 +forward");  // no such key: nothing changes
  EXPECT_EQ(moduleLines(menuCommand("probe_held 138")), std::vector<std::string>{"held 1"});
  EXPECT_EQ(moduleLines(menuCommand("probe_held 120")), std::vector<std::string>{"held 0"});
  EXPECT_EQ(moduleLines(menuCommand("probe_held 5000")), std::vector<std::string>{"held 0"});
  EXPECT_EQ(moduleLines(menuCommand("probe_overstrike 1")), std::vector<std::string>{"overstrike 1"});
  EXPECT_EQ(Key_GetOverstrike(), 1);
  menuCommand("probe_overstrike 0");
  menuCommand("probe_release");
  EXPECT_EQ(Key_IsHeld(KEY_SHIFT), 0);
  EXPECT_EQ(Key_HeldCount(), 0);
}

TEST_F(MenuKeys, TheModuleSetsTheFocusButNeverTheConsoleBit) {
  EXPECT_EQ(moduleLines(menuCommand("probe_focus 2")), std::vector<std::string>{"focus 2"});
  EXPECT_EQ(moduleLines(menuCommand("probe_focus 3")), std::vector<std::string>{"focus 2"});
  PrintedBy([] { Key_SetFocusMask(KEYFOCUS_CONSOLE | KEYFOCUS_UI); });
  EXPECT_EQ(moduleLines(menuCommand("probe_focus 0")), std::vector<std::string>{"focus 1"});
  EXPECT_EQ(moduleLines(menuCommand("probe_focus 6")), std::vector<std::string>{"focus 7"});
}

TEST_F(MenuKeys, MouseMotionGoesToTheMenusOnlyWhileTheyHoldTheFocus) {
  clLevel().mouseDeltaX[0] = clLevel().mouseDeltaX[1] = 0;
  clLevel().mouseSlot = 0;
  PrintedBy([] { Key_SetFocusMask(KEYFOCUS_UI); });
  EXPECT_EQ(moduleSaw([] { CL_HandleMouseMotion(5, -3); }), (std::vector<std::string>{"mouse x 5", "mouse y -3"}));
  EXPECT_EQ(clLevel().mouseDeltaX[0], 0);
  PrintedBy([] { Key_SetFocusMask(0); });
  EXPECT_EQ(moduleSaw([] { CL_HandleMouseMotion(5, -3); }), std::vector<std::string>{});
  EXPECT_EQ(clLevel().mouseDeltaX[0], 5);
}

TEST_F(MenuKeys, StoppingTheModuleClearsItsFocusBitAndReleasesKeysToItFirst) {
  PrintedBy([] {
    Key_SetFocusMask(KEYFOCUS_UI | KEYFOCUS_CONSOLE);
    CL_HandleKeyInput('q', 1, 0);
  });
  EXPECT_EQ(moduleSaw([] { CL_StopUI(); }), (std::vector<std::string>{"key up 113", "shutdown 0"}));
  EXPECT_EQ(Key_GetFocusMask(), KEYFOCUS_CONSOLE);
}

// The entered line shows before its command runs (a connect or a map load takes a
// while); in a game the next frame shows it.
TEST_F(MenuKeys, ALineEnteredWhileDisconnectedIsShownAtOnce) {
  struct enterCase_t {
    int32_t state;
    bool refreshed;
  };
  for (const enterCase_t& c : {enterCase_t{CONN_DISCONNECTED, true}, enterCase_t{CONN_ACTIVE, false}}) {
    SCOPED_TRACE(c.state);
    clLink().state = c.state;
    PrintedBy([] { Key_SetFocusMask(KEYFOCUS_CONSOLE); });
    rendererLog().clear();
    PrintedBy([] {
      for (char ch : std::string("echo hi")) CL_HandleCharInput(ch);
      CL_HandleKeyInput(KEY_ENTER, 1, 0);
      CL_HandleKeyInput(KEY_ENTER, 0, 0);
    });
    EXPECT_EQ(std::count(rendererLog().begin(), rendererLog().end(), "finish"), c.refreshed ? 1 : 0);
    Cbuf_RunPending();
  }
  clLink().state = CONN_DISCONNECTED;
}

// A disconnected client frame puts the main menu up unless the menus hold the focus
// or a local server runs.
TEST_F(MenuKeys, ADisconnectedFrameOpensTheMainMenu) {
  struct frameCase_t {
    const char* name;
    int32_t state;
    int32_t focus;
    const char* svRunning;
    bool mainMenu;
  };
  const frameCase_t cases[] = {
      {"disconnected", CONN_DISCONNECTED, 0, "0", true},
      {"menus hold the focus", CONN_DISCONNECTED, KEYFOCUS_UI, "0", false},
      {"a local server runs", CONN_DISCONNECTED, 0, "1", false},
  };
  clHost().rendererStarted = 0;  // no refresh: only the frame's own step speaks
  for (const frameCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    clLink().state = c.state;
    PrintedBy([&] { Key_SetFocusMask(c.focus); });
    Cvar_SetWithForce("sv_running", c.svRunning, 1);
    const std::vector<std::string> seen = moduleSaw([] { CL_AdvanceFrame(10); });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "menu 1"), c.mainMenu ? 1 : 0);
  }
  Cvar_SetWithForce("sv_running", "0", 1);
  clLink().state = CONN_DISCONNECTED;
}

}  // namespace
