// The sample game's menus module (game/menus) through the client's real interface:
// loaded from the built game directory's vm/ui.kvm, its entries called as the client
// calls them, and what it draws read back from the recording renderer as runs of
// text from the character sheet. The commands it asks for are caught by handlers of
// the test's own when the command buffer runs them; those of "play" are then given
// to the built client program, which starts its listen server with the bots.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/cmd.h"
#include "files/files.h"
#include "game/server_session.h"
#include "keys_fixture.h"
#include "menus_fixture.h"
#include "network_namespace.h"
#include "net/addresses.h"
#include "sound/sound.h"
#include "support/test_support.h"

namespace {

using namespace cltest;

constexpr int32_t BACKDROP_SHADER = 11;
constexpr int32_t CHAR_FLAG = 1024;

// The key numbers the client sends.
constexpr int32_t KEY_TAB = 9, KEY_ENTER = 13, KEY_ESCAPE = 27, KEY_BACKSPACE = 127, KEY_UP = 132,
                  KEY_DOWN = 133, KEY_LEFT = 134, KEY_RIGHT = 135, KEY_KP_DOWN = 167, KEY_KP_ENTER = 169,
                  KEY_MOUSE1 = 178, KEY_DEL_KEY = 140, KEY_PGDN_KEY = 141;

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
constexpr const char* CAUGHT_COMMANDS[] = {"map",     "addbot",       "quit",          "disconnect", "vid_restart",
                                           "connect", "localservers", "globalservers", "+back",      "-back"};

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
    keytest::ResetKeysAndConsole();
    PrintedBy([] { Key_SetFocusMask(0); });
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
    PrintedBy([] { Key_SetFocusMask(0); });
    CL_SetInputPeers(nullptr);
    keytest::ResetKeysAndConsole();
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
  EXPECT_EQ(texts(runs),
            (std::vector<std::string>{"CORVANE", ">", "Play brinefold with bots", "Join a server", "Settings", "Quit", "+"}));
  // The cursor starts on the first item.
  ASSERT_TRUE(findRun(runs, "Play brinefold with bots").has_value());
  EXPECT_EQ(runOf(runs, "Play brinefold with bots").color, HIGHLIGHT);
  EXPECT_EQ(runOf(runs, "Settings").color, DIM);
  EXPECT_EQ(runOf(runs, "CORVANE").size, 32);

  // Asking again keeps the cursor where it is.
  press(KEY_DOWN);
  call(UIMOD_SET_MENU, 1);
  EXPECT_EQ(runOf(textRuns(refreshed()), "Join a server").color, HIGHLIGHT);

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
      {"down three times is quit", {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}, {"quit"}},
      {"up wraps round to quit", {KEY_UP, KEY_ENTER}, {"quit"}},
      {"the keypad and tab move down", {KEY_KP_DOWN, KEY_TAB, KEY_DOWN, KEY_ENTER}, {"quit"}},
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

// The built client program started with no map and no connection: its first frames
// put the main menu up (read back from a screenshot: the highlighted first item and
// the dimmed second one in their bands of rows).
TEST_F(SampleMenus, TheProgramStartsOnTheMainMenu) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  corvane_test::ScratchDir root;
  corvane_test::Session client(corvane_test::SpawnProgram(
      {CORVANE_CLIENT_PROGRAM_PATH, "+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home",
       "+set", "dedicated", "0", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
       std::to_string(corvane_test::FreeUdpPort()), "+set", "s_useOpenAL", "0", "+set", "r_mode", "3"},
      root.path()));
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.waitFor("ui loaded", 0)) << client.output();
  // The screenshot is taken at the end of the next drawn frame.
  client.send("wait 5; screenshot startmenu");
  ASSERT_TRUE(client.waitFor("Wrote screenshots/startmenu.tga", 0)) << client.output();
  // The file is complete once the program has ended.
  EXPECT_EQ(client.quit(), 0) << client.output();
  const std::string tga = readFile((root.path() + "/home/basek3/screenshots/startmenu.tga").c_str());
  ASSERT_EQ(tga.size(), 18u + 640 * 480 * 3);
  ASSERT_EQ(tga[2], 2) << "uncompressed true colour";
  // Rows are stored from the bottom up, blue, green, red.
  const auto count = [&tga](int32_t y0, int32_t y1, bool highlight) {
    int32_t n = 0;
    for (int32_t y = y0; y < y1; y++) {
      for (int32_t x = 0; x < 640; x++) {
        const size_t at = 18 + (static_cast<size_t>(479 - y) * 640 + x) * 3;
        const int32_t b = static_cast<uint8_t>(tga[at]), g = static_cast<uint8_t>(tga[at + 1]),
                      r = static_cast<uint8_t>(tga[at + 2]);
        const bool bright = r > 200 && g > 120 && g < 230 && b < 110;
        const bool dimmed = r > 110 && r < 160 && g > 125 && g < 175 && b > 130 && b < 180;
        n += (highlight ? bright : dimmed) ? 1 : 0;
      }
    }
    return n;
  };
  EXPECT_GT(count(150, 166, true), 50) << "the first item, highlighted";
  EXPECT_EQ(count(182, 198, true), 0);
  EXPECT_GT(count(182, 198, false), 30) << "the second item, dimmed";
}

TEST_F(SampleMenus, AClickChoosesTheItemUnderThePointerOnly) {
  call(UIMOD_SET_MENU, 1);
  // The pointer starts in the middle (320, 240), then goes up above the first item
  // (its line starts at 142): a click there chooses nothing.
  call(UIMOD_MOUSE_EVENT, 0, -110);
  press(KEY_MOUSE1);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{});
  // Down to the line of "Quit" (y 246): hovering moves the cursor there.
  call(UIMOD_MOUSE_EVENT, 0, 120);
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
  press(KEY_DOWN);
  press(KEY_ENTER);
  const std::vector<textRun_t> page = textRuns(refreshed());
  ASSERT_TRUE(findRun(page, "SETTINGS").has_value());
  for (const char* label : {"Player name", "Mouse sensitivity", "Video mode", "Volume", "Key bindings", "Back"}) {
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

// ---- The menus in the running client: focus, the frame's main menu, escape ----

TEST_F(SampleMenus, TheMenusHoldTheKeyFocusWhileAPageIsOpen) {
  struct row_t {
    const char* what;
    int32_t focusBefore;
    std::vector<int32_t> menus;  // set-menu requests in order
    std::vector<int32_t> keys;
    int32_t focusAfter;
  };
  const row_t rows[] = {
      {"the main menu takes it", 0, {1}, {}, KEYFOCUS_UI},
      {"playing gives it back", 0, {1}, {KEY_ENTER}, 0},
      {"the in-game menu takes it", 0, {2}, {}, KEYFOCUS_UI},
      {"escape closes the in-game menu and gives it back", 0, {2}, {KEY_ESCAPE}, 0},
      {"resume gives it back", 0, {2}, {KEY_ENTER}, 0},
      {"no menu asked for gives it back", 0, {1, 0}, {}, 0},
      {"the console's bit stays as it was", KEYFOCUS_CONSOLE, {1}, {}, KEYFOCUS_CONSOLE | KEYFOCUS_UI},
      {"and stays when the menus close", KEYFOCUS_CONSOLE, {2}, {KEY_ESCAPE}, KEYFOCUS_CONSOLE},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    PrintedBy([] { CL_StopUI(); });
    startMenus();
    PrintedBy([&] { Key_SetFocusMask(row.focusBefore); });
    for (int32_t menu : row.menus) call(UIMOD_SET_MENU, menu);
    for (int32_t key : row.keys) press(key);
    EXPECT_EQ(Key_GetFocusMask(), row.focusAfter);
    commandsRun();
  }
  // Focus taken from an open menu (the game's own input) is taken back the next
  // time the client asks for the menu, or the client would ask for ever.
  PrintedBy([] { CL_StopUI(); });
  startMenus();
  call(UIMOD_SET_MENU, 1);
  press(KEY_DOWN);
  PrintedBy([] { Key_SetFocusMask(0); });
  call(UIMOD_SET_MENU, 1);
  EXPECT_EQ(Key_GetFocusMask(), KEYFOCUS_UI);
  EXPECT_EQ(runOf(textRuns(refreshed()), "Join a server").color, HIGHLIGHT) << "the page is kept";
}

// The client's own frame and key routing over the module: with no connection and
// no local server the frame puts the main menu up, the keys then move its cursor
// instead of running their bindings, and escape in a game opens and closes the
// in-game menu.
TEST_F(SampleMenus, TheRunningClientShowsTheMainMenuAndRoutesTheKeysToIt) {
  Key_InstallInputPeers();
  Cvar_SetWithForce("sv_running", "0", 1);
  Key_AssignBinding(KEY_DOWN, "+back");
  int32_t time = 100;
  const auto key = [&time](int32_t k) {
    PrintedBy([&] {
      CL_HandleKeyInput(k, 1, time += 10);
      CL_HandleKeyInput(k, 0, time += 10);
    });
  };
  EXPECT_TRUE(refreshed().empty());
  PrintedBy([] { CL_AdvanceFrame(10); });
  EXPECT_EQ(Key_GetFocusMask(), KEYFOCUS_UI);
  const std::vector<std::string> lines = texts(textRuns(refreshed()));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "CORVANE"), lines.end()) << testing::PrintToString(lines);

  key(KEY_DOWN);
  EXPECT_EQ(runOf(textRuns(refreshed()), "Join a server").color, HIGHLIGHT);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{}) << "the key's binding did not run";
  // Further frames leave the open menu (and its cursor) as they are.
  PrintedBy([] { CL_AdvanceFrame(10); });
  EXPECT_EQ(runOf(textRuns(refreshed()), "Join a server").color, HIGHLIGHT);

  key(KEY_UP);
  key(KEY_ENTER);
  EXPECT_EQ(commandsRun(), (std::vector<std::string>{"map brinefold", "addbot veska 2", "addbot corrow 2"}));
  EXPECT_EQ(Key_GetFocusMask(), 0);

  // In the game: the binding runs again, escape opens the in-game menu, which then
  // has the keys, and escape closes it.
  clLink().state = CONN_ACTIVE;
  key(KEY_DOWN);
  EXPECT_EQ(commandsRun(), (std::vector<std::string>{"+back 133 170", "-back 133 180"}));
  key(KEY_ESCAPE);
  EXPECT_EQ(Key_GetFocusMask(), KEYFOCUS_UI);
  EXPECT_EQ(texts(textRuns(refreshed())),
            (std::vector<std::string>{"PAUSED", ">", "Resume", "Disconnect", "Quit", "+"}));
  // Only a release goes out while the menu has the keys (a button held as the focus
  // moved must come up): the press moves the menu's cursor.
  key(KEY_DOWN);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{"-back 133 220"});
  EXPECT_EQ(runOf(textRuns(refreshed()), "Disconnect").color, HIGHLIGHT);
  key(KEY_ESCAPE);
  EXPECT_EQ(Key_GetFocusMask(), 0);
  EXPECT_TRUE(refreshed().empty());
  clLink().state = CONN_DISCONNECTED;
}

// The engine starts the menus with the rest of the client's subsystems, but never
// on a dedicated host.
TEST_F(SampleMenus, TheMenusAreNeverStartedOnADedicatedHost) {
  for (const auto& [dedicated, started] : {std::pair{"1", false}, {"2", false}, {"0", true}}) {
    SCOPED_TRACE(dedicated);
    PrintedBy([] { CL_StopUI(); });
    clHost().uiStarted = 0;
    Cvar_SetWithForce("dedicated", dedicated, 1);
    PrintedBy([] { CL_EnsureSubsystemsStarted(0); });
    EXPECT_EQ(CL_UIModule() != nullptr, started);
  }
  Cvar_SetWithForce("dedicated", "0", 1);

  // The client program run as a dedicated host: its server starts the level, and the
  // menus module is never loaded.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  corvane_test::ScratchDir root;
  corvane_test::Session host(corvane_test::SpawnProgram(
      {CORVANE_CLIENT_PROGRAM_PATH, "+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home",
       "+set", "dedicated", "1", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
       std::to_string(corvane_test::FreeUdpPort()), "+set", "s_useOpenAL", "0", "+map", "brinefold"},
      root.path()));
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitFor("kagame: navigation for brinefold loaded", 0)) << host.output();
  EXPECT_EQ(host.quit(), 0);
  EXPECT_EQ(host.output().find("vm/ui.kvm"), std::string::npos);
  EXPECT_EQ(host.output().find("ui loaded"), std::string::npos);
}

// ---- The key bindings page ----

class SampleMenusKeys : public SampleMenus {
 protected:
  void SetUp() override {
    SampleMenus::SetUp();
    if (HasFatalFailure()) return;
    Key_AssignBinding('w', "+forward");
    Key_AssignBinding(KEY_UP, "+forward");
    Key_AssignBinding('s', "+back");
    Key_AssignBinding(KEY_MOUSE1, "+attack");
    call(UIMOD_SET_MENU, 1);
    for (int32_t key : {KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}) press(key);
  }
  static std::string binding(int32_t key) {
    const char* text = Key_BindingFor(key);
    return text != nullptr ? text : "";
  }
};

TEST_F(SampleMenusKeys, ThePageShowsTheKeysOfEachAction) {
  const std::vector<textRun_t> runs = textRuns(refreshed());
  ASSERT_TRUE(findRun(runs, "KEY BINDINGS").has_value()) << testing::PrintToString(texts(runs));
  EXPECT_EQ(runOf(runs, "Forward").color, HIGHLIGHT) << "the cursor starts on the first action";
  struct row_t {
    const char* label;
    const char* keys;
  } const rows[] = {
      {"Forward", "w or UPARROW"}, {"Backward", "s"},   {"Strafe left", "---"}, {"Jump", "---"},
      {"Attack", "MOUSE1"},        {"Scores", "---"},   {"Console", "---"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(valueBeside(row.label), row.keys);
  }
  // Escape goes back to the settings.
  press(KEY_ESCAPE);
  EXPECT_TRUE(findRun(textRuns(refreshed()), "SETTINGS").has_value());
}

TEST_F(SampleMenusKeys, AKeyPressedIsBoundAndBackspaceClears) {
  // Enter waits for a key; its character, coming after it, is no key.
  press(KEY_DOWN);
  press(KEY_ENTER);
  EXPECT_EQ(valueBeside("Backward"), "???");
  call(UIMOD_KEY_EVENT, CHAR_FLAG + 'x', 1);
  EXPECT_EQ(valueBeside("Backward"), "???");
  press('x');
  EXPECT_EQ(valueBeside("Backward"), "s or x");
  EXPECT_EQ(binding('x'), "+back");

  // Escape while waiting binds nothing and stays on the page.
  press(KEY_ENTER);
  press(KEY_ESCAPE);
  EXPECT_EQ(valueBeside("Backward"), "s or x");
  EXPECT_EQ(binding(KEY_ESCAPE), "");

  // A key bound to another action moves here; an action with two keys takes a
  // third in place of both.
  press(KEY_ENTER);
  press('w');
  EXPECT_EQ(valueBeside("Backward"), "w");
  EXPECT_EQ(valueBeside("Forward"), "UPARROW");
  EXPECT_EQ(binding('s'), "");
  EXPECT_EQ(binding('x'), "");

  // Mouse buttons and keys such as enter bind like any other.
  press(KEY_UP);
  press(KEY_ENTER);
  press(KEY_ENTER);
  EXPECT_EQ(valueBeside("Forward"), "ENTER or UPARROW") << "in the order of the keys' numbers";

  // Backspace and delete clear every key of the action under the cursor.
  press(KEY_BACKSPACE);
  EXPECT_EQ(valueBeside("Forward"), "---");
  EXPECT_EQ(binding(KEY_UP), "");
  EXPECT_EQ(binding(KEY_ENTER), "");
  press(KEY_DOWN);
  press(KEY_DEL_KEY);
  EXPECT_EQ(valueBeside("Backward"), "---");
  EXPECT_EQ(binding('w'), "");
  EXPECT_EQ(binding(KEY_MOUSE1), "+attack") << "other actions keep theirs";

  // The configuration file writes the table the page changed.
  press(KEY_ENTER);
  press('k');
  PrintedBy([] {
    const fsHandle_t file = FS_FOpenFileWrite("bindings.cfg");
    Key_SaveBindings(file);
    FS_CloseHandle(file);
  });
  const std::string written = readFile((files_.homePath() + "/basek3/bindings.cfg").c_str());
  EXPECT_NE(written.find("bind k \"+back\"\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("+forward"), std::string::npos) << written;
}

TEST_F(SampleMenusKeys, AClickBindsTheActionUnderThePointer) {
  // The pointer from the middle (320, 240) to the line of "Jump" (y 184).
  call(UIMOD_MOUSE_EVENT, 0, -56);
  press(KEY_MOUSE1);
  EXPECT_EQ(valueBeside("Jump"), "???");
  press(KEY_SPACE);
  EXPECT_EQ(valueBeside("Jump"), "SPACE");
  // A click beside the panel chooses nothing; the last line goes back.
  call(UIMOD_MOUSE_EVENT, -300, 0);
  press(KEY_MOUSE1);
  EXPECT_TRUE(findRun(textRuns(refreshed()), "KEY BINDINGS").has_value());
  call(UIMOD_MOUSE_EVENT, 300, 13 * 22 - 88);
  press(KEY_MOUSE1);
  EXPECT_TRUE(findRun(textRuns(refreshed()), "SETTINGS").has_value());
}

// ---- The server list ----

// The texts drawn on the line of the run with text, left to right.
std::vector<std::string> lineOf(const std::vector<textRun_t>& runs, const std::string& text) {
  std::vector<textRun_t> line;
  const std::optional<textRun_t> at = findRun(runs, text);
  if (!at) return {"<no " + text + ">"};
  for (const textRun_t& run : runs) {
    if (run.y == at->y) line.push_back(run);
  }
  std::sort(line.begin(), line.end(), [](const textRun_t& a, const textRun_t& b) { return a.x < b.x; });
  return texts(line);
}

netAddress_t addressOf(const std::string& text) {
  netAddress_t address{};
  EXPECT_NE(NET_ParseAddress(text.c_str(), &address, 0), 0) << text;
  return address;
}

class SampleServerList : public SampleMenus {
 protected:
  void SetUp() override {
    SampleMenus::SetUp();
    if (HasFatalFailure()) return;
    std::memset(&clBrowser(), 0, sizeof(clientBrowser_t));
    PrintedBy([] { CL_AddBrowserCommands(); });
    Cvar_Get("cl_maxPing", "800", 0);
  }
  void TearDown() override {
    CL_DropBrowserCommands();
    SampleMenus::TearDown();
  }
  // From the main menu to the page; the commands its opening asked for.
  std::vector<std::string> openPage() {
    call(UIMOD_SET_MENU, 1);
    press(KEY_DOWN);
    press(KEY_ENTER);
    return commandsRun();
  }
  // The page's source changed with the arrows on its first line; the cursor is left
  // on "Refresh".
  void chooseSource(const std::string& name) {
    for (int i = 0; i < 40 && !sourceChosen(); i++) press(KEY_UP);
    ASSERT_TRUE(sourceChosen());
    for (int i = 0; i < 3 && findRun(textRuns(refreshed()), "Source: " + name) == std::nullopt; i++) press(KEY_RIGHT);
    ASSERT_TRUE(findRun(textRuns(refreshed()), "Source: " + name).has_value());
    press(KEY_DOWN);
  }
  // Frames of the page and the answers they bring, until the line of text shows a
  // ping, for at most ten seconds.
  std::vector<std::string> awaitPing(const std::string& text) {
    std::vector<std::string> line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      line = lineOf(textRuns(refreshed()), text);
      if (line.size() == 4 && line[3] != "...") break;
      receive();
    }
    return line;
  }
  static bool sourceChosen() {
    for (const textRun_t& run : textRuns(refreshed())) {
      if (run.text.rfind("Source: ", 0) == 0) return run.color == HIGHLIGHT;
    }
    return false;
  }
  static void addEntry(browserEntry_t* list, int32_t n, const std::string& address) {
    const netAddress_t a = addressOf(address);
    CL_InitServerEntry(&list[n], &a);
  }
};

TEST_F(SampleServerList, TheLocalNetworkIsScannedWhenThePageOpens) {
  EXPECT_EQ(openPage(), std::vector<std::string>{"localservers"});
  const std::vector<textRun_t> runs = textRuns(refreshed());
  for (const char* text : {"JOIN A SERVER", "Source: Local network", "Refresh", "Host name", "Map", "Players", "Ping",
                           "Back"}) {
    EXPECT_TRUE(findRun(runs, text).has_value()) << text << testing::PrintToString(texts(runs));
  }
  EXPECT_EQ(runOf(runs, "Refresh").color, HIGHLIGHT);
  // Refresh asks again; every slot of the list is to be pinged.
  press(KEY_ENTER);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{"localservers"});
  EXPECT_EQ(clBrowser().localServers[MAX_OTHER_SERVERS - 1].visible, 1);
  // The internet's refresh asks every master for this protocol.
  chooseSource("Internet");
  press(KEY_ENTER);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{"globalservers 0 71"});
  // Until the masters answer there is nothing to list.
  clBrowser().globalCount = -1;
  EXPECT_EQ(lineOf(textRuns(refreshed()), "0 servers   Enter: connect   F: keep as favourite").size(), 1u);
  press(KEY_ESCAPE);
  EXPECT_TRUE(findRun(textRuns(refreshed()), "CORVANE").has_value());
}

// Against the built server on 127.0.0.1: an internet entry is pinged and shown with
// host name, map, players and ping, kept as a favourite (written to the server
// cache), and the favourite then connects.
TEST_F(SampleServerList, ARealServerIsListedWithItsPingAndJoined) {
  corvane_test::ScratchDir root;
  const uint16_t port = corvane_test::FreeUdpPort();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  corvane_test::Session server({"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home",
                                "+set", "net_ip", "127.0.0.1", "+set", "net_port", std::to_string(port), "+set",
                                "sv_hostname", "Brine Hall", "+set", "sv_maxclients", "6", "+map", "brinefold"},
                               root.path());
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.waitFor("kagame: 3 spawn points", 0)) << server.output();
  const std::string silent = "127.0.0.1:" + std::to_string(corvane_test::FreeUdpPort());
  clBrowser().globalCount = 2;
  addEntry(clBrowser().globalServers, 0, where);
  addEntry(clBrowser().globalServers, 1, silent);

  openPage();
  chooseSource("Internet");
  const std::vector<std::string> line = awaitPing("Brine Hall");
  ASSERT_EQ(line.size(), 4u) << testing::PrintToString(line);
  EXPECT_EQ(line[1], "brinefold");
  EXPECT_EQ(line[2], "0/6");
  EXPECT_GT(std::atoi(line[3].c_str()), 0) << line[3];
  // The server that never answers shows its address and waits.
  const std::vector<textRun_t> runs = textRuns(refreshed());
  EXPECT_EQ(lineOf(runs, silent), (std::vector<std::string>{silent, "0/0", "..."}));

  // "f" on the server keeps it; the cache file is written at once.
  press(KEY_DOWN);
  EXPECT_EQ(runOf(textRuns(refreshed()), "Brine Hall").color, HIGHLIGHT);
  press('f');
  press('f');
  ASSERT_EQ(clBrowser().favouriteCount, 1) << "kept once";
  EXPECT_STREQ(clBrowser().favouriteServers[0].hostName, "Brine Hall");
  EXPECT_EQ(readFile((files_.homePath() + "/servercache.dat").c_str()).size(), 726540u);

  chooseSource("Favourites");
  const std::vector<std::string> favourite = awaitPing("Brine Hall");
  ASSERT_EQ(favourite.size(), 4u) << testing::PrintToString(favourite);
  EXPECT_GT(std::atoi(favourite[3].c_str()), 0) << favourite[3];
  press(KEY_DOWN);
  press(KEY_ENTER);
  EXPECT_EQ(commandsRun(), std::vector<std::string>{"connect " + where});
  EXPECT_TRUE(refreshed().empty()) << "joining closes the menus";
  EXPECT_EQ(Key_GetFocusMask(), 0);
  server.quit();
}

// The local network's scan finds the built server: only inside a network namespace
// the test makes (lo up, the broadcast address routed over it), where the server
// listens on the first scanned port of every address the namespace has.
TEST_F(SampleServerList, TheLocalScanFindsARealServerInsideANamespace) {
  if (!InsideOwnNetworkNamespace()) GTEST_SKIP() << "runs only inside the test's own namespace";
  corvane_test::ScratchDir root;
  corvane_test::Session server({"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home",
                                "+set", "net_ip", "0.0.0.0", "+set", "net_port", "27960", "+set", "sv_hostname",
                                "Tidewater", "+map", "brinefold"},
                               root.path());
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.waitFor("kagame: 3 spawn points", 0)) << server.output();
  // Opening the page asks for the scan (the case catches the command); the scan's
  // own handler then runs it.
  EXPECT_EQ(openPage(), std::vector<std::string>{"localservers"});
  EXPECT_NE(PrintedBy([] { CL_ScanLanServers_f(); }).find("Scanning for servers on the local network..."),
            std::string::npos);
  const std::vector<std::string> line = awaitPing("Tidewater");
  ASSERT_EQ(line.size(), 4u) << testing::PrintToString(line) << testing::PrintToString(texts(textRuns(refreshed())));
  EXPECT_EQ(line[1], "brinefold");
  EXPECT_GT(std::atoi(line[3].c_str()), 0) << line[3];
  EXPECT_EQ(clBrowser().localCount, 1) << "the server answered each of the scan's two rounds once";
  press(KEY_DOWN);
  press(KEY_ENTER);
  const std::vector<std::string> joined = commandsRun();
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].rfind("connect 127.0.0.1:27960", 0), 0u) << joined[0];
  server.quit();
}

TEST(SampleServerListScan, RunsInANetworkNamespaceOfItsOwn) {
  if (InsideOwnNetworkNamespace()) GTEST_SKIP();
  if (!NetworkNamespacesAllowed()) GTEST_SKIP() << "no user network namespaces here";
  ExpectPassesInOwnNetworkNamespace("SampleServerList.TheLocalScanFindsARealServerInsideANamespace");
}

TEST_F(SampleServerList, LongListsScrollAndFavouritesAreForgotten) {
  for (int32_t i = 0; i < 20; i++) addEntry(clBrowser().favouriteServers, i, "127.0.0.1:" + std::to_string(4000 + i));
  clBrowser().favouriteCount = 20;
  openPage();
  chooseSource("Favourites");
  press(KEY_DOWN);
  std::vector<std::string> lines = texts(textRuns(refreshed()));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "127.0.0.1:4011"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "127.0.0.1:4012"), lines.end()) << "twelve lines are shown";
  EXPECT_EQ(runOf(textRuns(refreshed()), "127.0.0.1:4000").color, HIGHLIGHT);
  // Page down, and the window follows the cursor.
  press(KEY_PGDN_KEY);
  press(KEY_DOWN);
  lines = texts(textRuns(refreshed()));
  EXPECT_EQ(runOf(textRuns(refreshed()), "127.0.0.1:4013").color, HIGHLIGHT);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "127.0.0.1:4000"), lines.end());
  // Delete forgets the favourite under the cursor.
  press(KEY_DEL_KEY);
  EXPECT_EQ(clBrowser().favouriteCount, 19);
  lines = texts(textRuns(refreshed()));
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "127.0.0.1:4013"), lines.end());
  EXPECT_EQ(runOf(textRuns(refreshed()), "127.0.0.1:4014").color, HIGHLIGHT);
  // Down past the last server is "Back"; from there down wraps to the source line,
  // and up from that line back to "Back".
  for (int i = 0; i < 6; i++) press(KEY_DOWN);
  EXPECT_EQ(runOf(textRuns(refreshed()), "Back").color, HIGHLIGHT);
  press(KEY_DOWN);
  EXPECT_EQ(runOf(textRuns(refreshed()), "Source: Favourites").color, HIGHLIGHT);
  press(KEY_UP);
  EXPECT_EQ(runOf(textRuns(refreshed()), "Back").color, HIGHLIGHT);
  press(KEY_ENTER);
  EXPECT_TRUE(findRun(textRuns(refreshed()), "CORVANE").has_value());
}

// What a server reports is cut to its column, so the columns never run into each
// other; an answered server shows its ping, one still awaited "...".
TEST_F(SampleServerList, EachColumnShowsAtMostWhatFitsIt) {
  struct row_t {
    const char* host;
    const char* map;
    int32_t clients, maxClients, ping;
    std::vector<std::string> shown;
  } const rows[] = {
      {"Thirty-one characters of a name", "a-map-name-that-runs", 3, 12, 45,
       {"Thirty-one characters of a", "a-map-name-tha", "3/12", "45"}},
      {"Twenty-seven-characters-run", "brinefold", 64, 64, 1234, {"Twenty-seven-characters-ru", "brinefold", "64/64", "1234"}},
      {"Fen", "brinefold", 0, 8, 0, {"Fen", "brinefold", "0/8", "..."}},
  };
  int32_t n = 0;
  for (const row_t& row : rows) {
    addEntry(clBrowser().localServers, n, "127.0.0.1:" + std::to_string(4100 + n));
    browserEntry_t& entry = clBrowser().localServers[n];
    K_strncpyz(entry.hostName, row.host, sizeof(entry.hostName));
    K_strncpyz(entry.mapName, row.map, sizeof(entry.mapName));
    entry.clients = row.clients;
    entry.maxClients = row.maxClients;
    entry.ping = row.ping;
    n++;
  }
  // Found by an earlier scan (the one the page asks for is caught here), so none of
  // them is asked again.
  clBrowser().localCount = n;
  openPage();
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.host);
    const std::vector<textRun_t> runs = textRuns(refreshed());
    const std::vector<std::string> line = lineOf(runs, row.shown[0]);
    EXPECT_EQ(line, row.shown) << testing::PrintToString(texts(runs));
    // Each column ends before the next begins.
    float end = 0;
    for (const std::string& text : line) {
      const textRun_t run = runOf(runs, text);
      EXPECT_GE(run.x, end) << text;
      end = run.x + run.size * static_cast<float>(run.text.size());
    }
    EXPECT_LE(end, 616) << "inside the panel";
  }
}

// ---- Sounds ----

// A short silent sound in the wave format the codecs read.
std::string silentWave() {
  std::string bytes;
  const auto word = [&bytes](uint32_t v, int n) {
    for (int i = 0; i < n; i++) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const uint32_t samples = 441;
  bytes += "RIFF";
  word(36 + samples * 2, 4);
  bytes += "WAVEfmt ";
  word(16, 4);
  word(1, 2);
  word(1, 2);
  word(22050, 4);
  word(44100, 4);
  word(2, 2);
  word(16, 2);
  bytes += "data";
  word(samples * 2, 4);
  bytes += std::string(samples * 2, '\0');
  return bytes;
}

TEST_F(SampleMenus, TheMenuSoundsAreRegisteredByNameAndAMissingOneIsSilent) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "present" : "missing");
    if (present) {
      files_.write("sound/menus/move.wav", silentWave());
      files_.write("sound/menus/select.wav", silentWave());
      files_.start();  // the search list again, with the new files in it
    }
    // A fresh sound system, as the client's start-up has it before the menus start.
    PrintedBy([] {
      CL_StopUI();
      S_ShutdownSoundSystem();
      S_InitSoundSystem();
      S_OpenRegistration();
    });
    const std::string printed = startMenus();
    EXPECT_EQ(printed.find("could not find sound/menus/move.wav") == std::string::npos, present) << printed;
    EXPECT_EQ(printed.find("could not find sound/menus/select.wav") == std::string::npos, present) << printed;
    const std::string list = PrintedBy([] { S_PrintSfxList(); });
    EXPECT_NE(list.find("sound/menus/move.wav"), std::string::npos) << list;
    EXPECT_NE(list.find("sound/menus/select.wav"), std::string::npos) << list;
    // Moving and choosing work with or without them; with them each move plays the
    // one and choosing the other (s_show 1 names every sound started), without them
    // nothing is played (not the engine's stand-in either).
    Cvar_SetWithForce("s_show", "1", 1);
    const std::string played = PrintedBy([] {
      VM_Call(CL_UIModule(), UIMOD_SET_MENU, 1);
      for (int32_t key : {KEY_DOWN, KEY_DOWN, KEY_ENTER}) VM_Call(CL_UIModule(), UIMOD_KEY_EVENT, key, 1);
    });
    Cvar_SetWithForce("s_show", "0", 1);
    EXPECT_EQ(played.find("out of range"), std::string::npos) << played;
    EXPECT_TRUE(findRun(textRuns(refreshed()), "SETTINGS").has_value());
    std::vector<std::string> started;
    std::istringstream lines(played);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(" : ");
      if (at != std::string::npos) started.push_back(line.substr(at + 3));
    }
    EXPECT_EQ(started, present ? (std::vector<std::string>{"sound/menus/move.wav", "sound/menus/move.wav",
                                                           "sound/menus/select.wav"})
                               : std::vector<std::string>{})
        << played;
  }
  PrintedBy([] { CL_StopSound(); });
}

}  // namespace
