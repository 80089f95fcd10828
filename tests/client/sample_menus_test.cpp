// The sample game's menus module (game/menus) through the client's real interface:
// loaded from the built game directory's vm/ui.kvm, its entries called as the client
// calls them, and what it draws read back from the recording renderer as runs of
// text from the character sheet. The commands it asks for are caught by handlers of
// the test's own when the command buffer runs them; those of "play" are then given
// to the built client program, which starts its listen server with the bots.
#include <algorithm>
#include <optional>

#include "core/cmd.h"
#include "game/server_session.h"
#include "menus_fixture.h"
#include "support/test_support.h"

namespace {

using namespace cltest;

constexpr int32_t BACKDROP_SHADER = 11;
constexpr int32_t CHAR_FLAG = 1024;

// The key numbers the client sends.
constexpr int32_t KEY_TAB = 9, KEY_ENTER = 13, KEY_ESCAPE = 27, KEY_BACKSPACE = 127, KEY_UP = 132,
                  KEY_DOWN = 133, KEY_LEFT = 134, KEY_RIGHT = 135, KEY_KP_DOWN = 167, KEY_KP_ENTER = 169,
                  KEY_MOUSE1 = 178;

refHandle_t sampleShader(const char* name) {
  const std::string n = name;
  return n == "white" ? WHITE_SHADER : n == "gfx/2d/bigchars" ? SHEET_SHADER : n == "menus/backdrop" ? BACKDROP_SHADER : 1;
}

// What the commands the module asked for ran, one line each.
std::vector<std::string>& ranCommands() {
  static std::vector<std::string> ran;
  return ran;
}
void recordCommand() {
  std::string line = Cmd_ArgAt(0);
  for (int32_t i = 1; i < Cmd_ArgCount(); i++) line += std::string(" ") + Cmd_ArgAt(i);
  ranCommands().push_back(line);
}
constexpr const char* CAUGHT_COMMANDS[] = {"map", "addbot", "quit", "disconnect", "vid_restart"};

// One run of sheet characters on one line, with the colour it was drawn in; a gap
// of one cell in the run is a blank.
struct textRun_t {
  std::string text;
  std::string color;
  float x = 0, y = 0, size = 0;
};

std::vector<textRun_t> textRuns(const std::vector<std::string>& log) {
  std::vector<textRun_t> runs;
  std::string color = "color none";
  float nextX = 0;
  for (const std::string& line : log) {
    if (line.rfind("color", 0) == 0) {
      color = line;
      continue;
    }
    float x, y, w, h, s1, t1, s2, t2;
    int32_t shader = 0;
    if (std::sscanf(line.c_str(), "pic %f %f %f %f %f %f %f %f %d", &x, &y, &w, &h, &s1, &t1, &s2, &t2, &shader) != 9 ||
        shader != SHEET_SHADER) {
      continue;
    }
    const char c = static_cast<char>(static_cast<int>(t1 * 16 + 0.5f) * 16 + static_cast<int>(s1 * 16 + 0.5f));
    const bool next = x == nextX;
    const bool afterBlank = x == nextX + w;
    if (runs.empty() || runs.back().y != y || runs.back().color != color || !(next || afterBlank)) {
      runs.push_back({"", color, x, y, w});
    } else if (afterBlank) {
      runs.back().text += ' ';
    }
    runs.back().text += c;
    nextX = x + w;
  }
  return runs;
}

std::vector<std::string> texts(const std::vector<textRun_t>& runs) {
  std::vector<std::string> out;
  for (const textRun_t& run : runs) out.push_back(run.text);
  return out;
}

// A copy, so a run found in a temporary list outlives it.
std::optional<textRun_t> findRun(const std::vector<textRun_t>& runs, const std::string& text) {
  for (const textRun_t& run : runs) {
    if (run.text == text) return run;
  }
  return std::nullopt;
}
// The run, or one of no colour at -1, -1 when there is none.
textRun_t runOf(const std::vector<textRun_t>& runs, const std::string& text) {
  return findRun(runs, text).value_or(textRun_t{"", "<missing>", -1, -1, 0});
}

// The first picture of a log, "" when none.
std::string firstPicture(const std::vector<std::string>& log) {
  for (const std::string& line : log) {
    if (line.rfind("pic ", 0) == 0) return line;
  }
  return "";
}

const std::string HIGHLIGHT = "color 1 0.78 0.25 1";
const std::string DIM = "color 0.55 0.62 0.66 1";

class SampleMenus : public MenusTest {
 protected:
  void SetUp() override {
    MenusTest::SetUp();
    files_.write("vm/ui.kvm", readFile(CORVANE_SAMPLE_MENUS_PATH));
    clRenderer().RE_RegisterShaderUnmipped = sampleShader;
    Cvar_Get("name", "UnnamedPlayer", CVAR_ARCHIVE | CVAR_IN_USERINFO);
    Cvar_Get("sensitivity", "5", CVAR_ARCHIVE);
    Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
    Cvar_Get("r_mode", "3", CVAR_ARCHIVE);
    ranCommands().clear();
    // The commands' own handlers (the server's "map", the client's "disconnect")
    // would start what the cases only look at: each is caught for the case and
    // given back after it.
    for (const char* name : CAUGHT_COMMANDS) {
      if (consoleCommand_t* command = Cmd_LookupCommand(name)) {
        replaced_.push_back({command, command->handler});
        command->handler = recordCommand;
      } else {
        Cmd_AddCommand(name, recordCommand);
        added_.push_back(name);
      }
    }
    startMenus();
    ASSERT_NE(CL_UIModule(), nullptr) << LastPrinted();
  }
  void TearDown() override {
    for (const auto& [command, handler] : replaced_) command->handler = handler;
    for (const char* name : added_) Cmd_DropCommand(name);
    MenusTest::TearDown();
  }
  std::vector<std::pair<consoleCommand_t*, commandHandler_t>> replaced_;
  std::vector<const char*> added_;

  static int32_t call(int32_t entry, int32_t a = 0, int32_t b = 0) {
    int32_t result = 0;
    PrintedBy([&] { result = VM_Call(CL_UIModule(), entry, a, b); });
    return result;
  }
  // A key pressed and let go, as the key routing sends it.
  static void press(int32_t key) {
    call(UIMOD_KEY_EVENT, key, 1);
    call(UIMOD_KEY_EVENT, key, 0);
  }
  static void type(const std::string& text) {
    for (char c : text) call(UIMOD_KEY_EVENT, CHAR_FLAG + static_cast<unsigned char>(c), 1);
  }
  static std::vector<std::string> refreshed() {
    rendererLog().clear();
    call(UIMOD_REFRESH, 1000);
    return rendererLog();
  }
  // The commands the module queued, run now.
  static std::vector<std::string> commandsRun() {
    ranCommands().clear();
    PrintedBy([] { Cbuf_RunPending(); });
    return ranCommands();
  }
  // The value drawn on the line of the label.
  static std::string valueBeside(const std::string& label) {
    const std::vector<textRun_t> runs = textRuns(refreshed());
    const std::optional<textRun_t> at = findRun(runs, label);
    if (!at) return "<no " + label + ">";
    for (const textRun_t& run : runs) {
      if (run.y == at->y && run.x > at->x + 100) return run.text;
    }
    return "<no value>";
  }
};

TEST_F(SampleMenus, TheMainMenuCoversTheScreenWithItsTitleAndItems) {
  EXPECT_EQ(call(UIMOD_IS_FULLSCREEN), 0);
  EXPECT_TRUE(refreshed().empty()) << "no menu is open before the client asks for one";

  call(UIMOD_SET_MENU, 1);
  EXPECT_NE(call(UIMOD_IS_FULLSCREEN), 0);
  const std::vector<std::string> log = refreshed();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(firstPicture(log), "pic 0 0 640 480 0 0 1 1 11") << "the backdrop first, over the whole screen";
  EXPECT_EQ(log.front(), "color none") << "in its own colours";
  const std::vector<textRun_t> runs = textRuns(log);
  EXPECT_EQ(texts(runs), (std::vector<std::string>{"CORVANE", ">", "Play brinefold with bots", "Settings", "Quit", "+"}));
  // The cursor starts on the first item.
  ASSERT_TRUE(findRun(runs, "Play brinefold with bots").has_value());
  EXPECT_EQ(runOf(runs, "Play brinefold with bots").color, HIGHLIGHT);
  EXPECT_EQ(runOf(runs, "Settings").color, DIM);
  EXPECT_EQ(runOf(runs, "CORVANE").size, 32);

  // Asking again keeps the cursor where it is.
  press(KEY_DOWN);
  call(UIMOD_SET_MENU, 1);
  EXPECT_EQ(runOf(textRuns(refreshed()), "Settings").color, HIGHLIGHT);

  call(UIMOD_SET_MENU, 0);
  EXPECT_EQ(call(UIMOD_IS_FULLSCREEN), 0);
  EXPECT_TRUE(refreshed().empty());
}

TEST_F(SampleMenus, TheMenusAreScaledToTheWindowTheyStartIn) {
  PrintedBy([] { CL_StopUI(); });
  clHost().videoConfig.displayWidth = 1280;
  clHost().videoConfig.displayHeight = 960;
  startMenus();
  call(UIMOD_SET_MENU, 1);
  const std::vector<std::string> log = refreshed();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(firstPicture(log), "pic 0 0 1280 960 0 0 1 1 11");
  const std::optional<textRun_t> title = findRun(textRuns(log), "CORVANE");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(title->size, 64);
  EXPECT_EQ(title->y, 128);
}

TEST_F(SampleMenus, ChoosingAnItemRunsItsCommandsAfterTheModuleReturns) {
  const std::vector<std::string> play = {"map brinefold", "addbot veska 2", "addbot corrow 2"};
  struct row_t {
    const char* what;
    std::vector<int32_t> keys;
    std::vector<std::string> commands;
  };
  const row_t rows[] = {
      {"enter on the first item plays", {KEY_ENTER}, play},
      {"the keypad's enter too", {KEY_KP_ENTER}, play},
      {"down twice is quit", {KEY_DOWN, KEY_DOWN, KEY_ENTER}, {"quit"}},
      {"up wraps round to quit", {KEY_UP, KEY_ENTER}, {"quit"}},
      {"the keypad and tab move down", {KEY_KP_DOWN, KEY_TAB, KEY_ENTER}, {"quit"}},
      {"escape leaves the main menu open", {KEY_ESCAPE, KEY_ENTER}, play},
      {"sideways keys change nothing here", {KEY_LEFT, KEY_RIGHT}, {}},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    PrintedBy([] { CL_StopUI(); });
    startMenus();
    call(UIMOD_SET_MENU, 1);
    ranCommands().clear();
    for (int32_t key : row.keys) press(key);
    // Nothing runs inside the module's call: the commands wait in the buffer.
    EXPECT_TRUE(ranCommands().empty());
    EXPECT_EQ(commandsRun(), row.commands);
  }
  // Playing closes the menus, so the connection screen can be drawn.
  PrintedBy([] { CL_StopUI(); });
  startMenus();
  call(UIMOD_SET_MENU, 1);
  press(KEY_ENTER);
  EXPECT_EQ(call(UIMOD_IS_FULLSCREEN), 0);
  EXPECT_TRUE(refreshed().empty());
}

// What "play" asks for, run by the client program with the sample game: its own
// server on brinefold, its player and both bots in the game.
TEST_F(SampleMenus, PlayStartsAListenServerWithItsBotsInTheProgram) {
  call(UIMOD_SET_MENU, 1);
  press(KEY_ENTER);
  const std::vector<std::string> commands = commandsRun();
  ASSERT_FALSE(commands.empty());

  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  corvane_test::ScratchDir root;
  corvane_test::Session client(
      corvane_test::SpawnProgram({CORVANE_CLIENT_PROGRAM_PATH, "+set", "fs_basepath", CORVANE_GAME_DIR, "+set",
                                  "fs_homepath", root.path() + "/home", "+set", "dedicated", "0", "+set", "net_ip",
                                  "127.0.0.1", "+set", "net_port", std::to_string(corvane_test::FreeUdpPort()), "+set",
                                  "s_useOpenAL", "0", "+set", "name", "Wren", "+set", "sv_pure", "0", "+set",
                                  "developer", "1"},
                                 root.path()));
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.waitFor("ui loaded", 0)) << client.output();
  for (const std::string& command : commands) client.send(command);
  EXPECT_TRUE(client.waitFor("Going from CS_CONNECTED to CS_PRIMED for Wren\n", 0)) << client.output();
  EXPECT_TRUE(client.waitFor("Veska entered the arena\n", 0)) << client.output();
  EXPECT_TRUE(client.waitFor("Corrow entered the arena\n", 0)) << client.output();
  EXPECT_EQ(client.quit(), 0) << client.output();
}

TEST_F(SampleMenus, AClickChoosesTheItemUnderThePointerOnly) {
  call(UIMOD_SET_MENU, 1);
  // The pointer starts in the middle (320, 240), between the items.
  press(KEY_MOUSE1);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{});
  // Up to the line of "Quit" (y 214): hovering moves the cursor there.
  call(UIMOD_MOUSE_EVENT, 0, -20);
  EXPECT_EQ(runOf(textRuns(refreshed()), "Quit").color, HIGHLIGHT);
  press(KEY_MOUSE1);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{"quit"});
  // Far past the screen's edge the pointer stops at it, beside the panel.
  call(UIMOD_MOUSE_EVENT, -5000, 0);
  press(KEY_MOUSE1);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{});
  const std::vector<textRun_t> runs = textRuns(refreshed());
  ASSERT_TRUE(findRun(runs, "+").has_value());
  EXPECT_EQ(runOf(runs, "+").x, -4);
}

TEST_F(SampleMenus, SettingsWriteTheirCvars) {
  call(UIMOD_SET_MENU, 1);
  press(KEY_DOWN);
  press(KEY_ENTER);
  const std::vector<textRun_t> page = textRuns(refreshed());
  ASSERT_TRUE(findRun(page, "SETTINGS").has_value());
  for (const char* label : {"Player name", "Mouse sensitivity", "Video mode", "Volume", "Back"}) {
    EXPECT_TRUE(findRun(page, label).has_value()) << label;
  }
  EXPECT_EQ(valueBeside("Player name"), "UnnamedPlayer");
  EXPECT_EQ(valueBeside("Mouse sensitivity"), "5.0");
  EXPECT_EQ(valueBeside("Video mode"), "640 x 480");
  EXPECT_EQ(valueBeside("Volume"), "0.8");

  // The name: the current one edited, corrected, and kept with enter; the
  // characters that would end a saved command are refused; an emptied line keeps
  // the old name; escape drops what was typed.
  press(KEY_ENTER);
  EXPECT_EQ(valueBeside("Player name"), "UnnamedPlayer_") << "the cursor blinks on";
  for (int i = 0; i < 20; i++) press(KEY_BACKSPACE);
  press(KEY_ENTER);
  EXPECT_STREQ(Cvar_ReadString("name"), "UnnamedPlayer");
  press(KEY_ENTER);
  for (int i = 0; i < 20; i++) press(KEY_BACKSPACE);
  type("Wren;\"x");
  press(KEY_BACKSPACE);
  EXPECT_EQ(valueBeside("Player name").rfind("Wren", 0), 0u) << "the line shows what is typed";
  press(KEY_DOWN);  // keys other than enter and escape stay on the line
  type("a");
  press(KEY_ENTER);
  EXPECT_STREQ(Cvar_ReadString("name"), "Wrena");
  press(KEY_ENTER);
  type("Gull");
  EXPECT_EQ(valueBeside("Player name"), "WrenaGull_");
  press(KEY_ESCAPE);
  EXPECT_STREQ(Cvar_ReadString("name"), "Wrena");
  EXPECT_EQ(valueBeside("SETTINGS"), "<no value>") << "escape left the line, not the page";

  // Sensitivity in halves, 1 to 30.
  press(KEY_DOWN);
  press(KEY_RIGHT);
  press(KEY_RIGHT);
  EXPECT_FLOAT_EQ(Cvar_ReadFloat("sensitivity"), 6.0f);
  for (int i = 0; i < 20; i++) press(KEY_LEFT);
  EXPECT_FLOAT_EQ(Cvar_ReadFloat("sensitivity"), 1.0f);
  EXPECT_EQ(valueBeside("Mouse sensitivity"), "1.0");

  // The video mode is chosen on the page and applied by a video restart.
  press(KEY_DOWN);
  press(KEY_RIGHT);
  EXPECT_EQ(valueBeside("Video mode"), "800 x 600");
  EXPECT_EQ(Cvar_ReadInteger("r_mode"), 3) << "not before it is applied";
  press(KEY_ENTER);
  EXPECT_EQ(Cvar_ReadInteger("r_mode"), 4);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{"vid_restart"});
  press(KEY_ENTER);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{}) << "the mode in use is not applied again";
  press(KEY_LEFT);
  press(KEY_LEFT);
  EXPECT_EQ(valueBeside("Video mode"), "1920 x 1080") << "the modes wrap round";

  // The volume in tenths, 0 to 1.
  press(KEY_DOWN);
  for (int i = 0; i < 5; i++) press(KEY_RIGHT);
  EXPECT_FLOAT_EQ(Cvar_ReadFloat("s_volume"), 1.0f);
  press(KEY_LEFT);
  EXPECT_FLOAT_EQ(Cvar_ReadFloat("s_volume"), 0.9f);
  EXPECT_EQ(valueBeside("Volume"), "0.9");

  // Escape goes back to the main menu.
  press(KEY_ESCAPE);
  EXPECT_TRUE(findRun(textRuns(refreshed()), "CORVANE").has_value());
}

TEST_F(SampleMenus, AModeOutsideTheListShowsAsOther) {
  Cvar_AssignString("r_mode", "-1");
  call(UIMOD_SET_MENU, 1);
  press(KEY_DOWN);
  press(KEY_ENTER);
  EXPECT_EQ(valueBeside("Video mode"), "other");
  press(KEY_DOWN);
  press(KEY_DOWN);
  press(KEY_ENTER);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{}) << "nothing chosen, nothing applied";
  press(KEY_LEFT);
  EXPECT_EQ(valueBeside("Video mode"), "1920 x 1080");
}

TEST_F(SampleMenus, TheInGameMenuLeavesTheGameVisibleAndDisconnects) {
  clLink().state = CONN_ACTIVE;
  call(UIMOD_SET_MENU, 2);
  EXPECT_EQ(call(UIMOD_IS_FULLSCREEN), 0);
  const std::vector<std::string> log = refreshed();
  EXPECT_EQ(std::find(log.begin(), log.end(), "pic 0 0 640 480 0 0 1 1 11"), log.end()) << "no backdrop";
  EXPECT_EQ(texts(textRuns(log)), (std::vector<std::string>{"PAUSED", ">", "Resume", "Disconnect", "Quit", "+"}));

  press(KEY_DOWN);
  press(KEY_ENTER);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{"disconnect"});
  EXPECT_TRUE(refreshed().empty()) << "leaving closes the menu";

  // Resume and escape close it without a command.
  for (int32_t key : {KEY_ENTER, KEY_ESCAPE}) {
    call(UIMOD_SET_MENU, 2);
    press(key);
    EXPECT_TRUE(refreshed().empty());
    EXPECT_EQ(commandsRun(), std::vector<std::string>{});
  }
}

TEST_F(SampleMenus, TheConnectionScreenFollowsTheClientsProgress) {
  clientLink_t& link = clLink();
  K_strncpyz(link.serverName, "127.0.0.1:27960", sizeof(link.serverName));
  link.connectPacketCount = 3;
  struct row_t {
    int32_t state;
    bool backdrop;
    std::vector<std::string> lines;
  };
  const row_t rows[] = {
      {CONN_CONNECTING, true, {"Connecting to 127.0.0.1:27960", "Awaiting an answer... 3"}},
      {CONN_CHALLENGING, true, {"Connecting to 127.0.0.1:27960", "Awaiting the connection... 3"}},
      {CONN_CONNECTED, true, {"Connecting to 127.0.0.1:27960", "Awaiting the game state"}},
      {CONN_LOADING, false, {"Connecting to 127.0.0.1:27960", "Loading the level"}},
      {CONN_PRIMED, false, {"Connecting to 127.0.0.1:27960", "Awaiting the first snapshot"}},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.state);
    link.state = row.state;
    rendererLog().clear();
    // Through the screen, which picks the overlay by the state.
    PrintedBy([] { SCR_UpdateScreen(); });
    const std::vector<std::string>& log = rendererLog();
    EXPECT_EQ(std::find(log.begin(), log.end(), "pic 0 0 640 480 0 0 1 1 11") != log.end(), row.backdrop);
    EXPECT_EQ(texts(textRuns(log)), row.lines);
  }
  // The server's message, when it sent one, below.
  link.state = CONN_CHALLENGING;
  K_strncpyz(link.serverMessage, "Server is full.", sizeof(link.serverMessage));
  rendererLog().clear();
  PrintedBy([] { SCR_UpdateScreen(); });
  const std::vector<textRun_t> runs = textRuns(rendererLog());
  ASSERT_TRUE(findRun(runs, "Server is full.").has_value()) << testing::PrintToString(texts(runs));
  EXPECT_EQ(runOf(runs, "Server is full.").size, 8);
}

TEST_F(SampleMenus, AGameBegunElsewhereTakesTheScreenFromTheMainMenu) {
  call(UIMOD_SET_MENU, 1);
  EXPECT_NE(call(UIMOD_IS_FULLSCREEN), 0);
  // "connect" typed in the console while the main menu is open.
  clLink().state = CONN_CONNECTING;
  K_strncpyz(clLink().serverName, "localhost", sizeof(clLink().serverName));
  rendererLog().clear();
  PrintedBy([] { SCR_UpdateScreen(); });
  const std::vector<std::string> lines = texts(textRuns(rendererLog()));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Connecting to localhost"), lines.end())
      << testing::PrintToString(lines);
  EXPECT_EQ(call(UIMOD_IS_FULLSCREEN), 0);
}

TEST_F(SampleMenus, KeysBeforeAnyMenuAndReleasesDoNothing) {
  for (int32_t key : {KEY_ENTER, KEY_ESCAPE, KEY_MOUSE1, CHAR_FLAG + 'a', 0, 371, -1, 5000}) {
    call(UIMOD_KEY_EVENT, key, 1);
  }
  EXPECT_TRUE(refreshed().empty());
  EXPECT_EQ(commandsRun(), std::vector<std::string>{});
  call(UIMOD_SET_MENU, 1);
  call(UIMOD_KEY_EVENT, KEY_ENTER, 0);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{});
  // Keys no menu uses, and characters outside a line being typed, leave it as it was.
  for (int32_t key : {0, 371, -1, 5000, CHAR_FLAG + 'q', CHAR_FLAG + 255}) call(UIMOD_KEY_EVENT, key, 1);
  EXPECT_EQ(runOf(textRuns(refreshed()), "Play brinefold with bots").color, HIGHLIGHT);
  EXPECT_EQ(call(UIMOD_CONSOLE_COMMAND, 0), 0) << "the menus have no console commands";
}

// Every call in the module's import list is one the client serves: none is refused
// as a bad trap. (Arguments of 0 point at the start of the module's memory, which
// the module does not use afterwards: the case ends with the module.)
TEST_F(SampleMenus, EveryCallTheModuleImportsIsServed) {
  std::istringstream list(readFile(CORVANE_SAMPLE_MENUS_SYSCALLS));
  int32_t checked = 0;
  for (std::string line; std::getline(list, line);) {
    std::string name;
    int32_t number = -1;
    std::istringstream words(line);
    if (line.empty() || line[0] == '#' || !(words >> name >> number)) continue;
    SCOPED_TRACE(line);
    int32_t args[10] = {number};
    const std::string drop = DropTextOf([&] { CL_DispatchUITrap(args); });
    EXPECT_EQ(drop.find("Bad UI system trap"), std::string::npos) << drop;
    checked++;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
