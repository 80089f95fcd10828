// What the console draws, through a recording renderer table: the dropped console's
// background, bar, version text, rows, scroll-back marks and input line; the notify
// lines by time and focus; the chat prompt; and a full console's calls per frame.
#include "keys_fixture.h"

namespace keytest {
namespace {

struct drawCall_t {
  float x, y, w, h, s1, t1;
  int32_t shader;
  float color[4];  // the draw colour in force
  int32_t character() const { return static_cast<int32_t>(t1 * 16 + 0.5f) * 16 + static_cast<int32_t>(s1 * 16 + 0.5f); }
};

std::vector<drawCall_t>& calls() {
  static std::vector<drawCall_t> recorded;
  return recorded;
}
float currentColor[4] = {1, 1, 1, 1};

constexpr int32_t FONT = 3;
constexpr int32_t WHITE_SHADER = 4;
constexpr int32_t BACKGROUND = 5;

void recordColor(const float* rgba) {
  static constexpr float white[4] = {1, 1, 1, 1};
  std::memcpy(currentColor, rgba ? rgba : white, sizeof(currentColor));
}
void recordPic(float x, float y, float w, float h, float s1, float t1, float, float, refHandle_t shader) {
  drawCall_t call{x, y, w, h, s1, t1, shader, {}};
  std::memcpy(call.color, currentColor, sizeof(call.color));
  calls().push_back(call);
}
void noShutdown(int32_t) {}

class ConsoleDrawTest : public KeysTest {
 protected:
  void SetUp() override {
    KeysTest::SetUp();
    refApi_t& table = clRenderer();
    table = refApi_t{};
    table.RE_Shutdown = noShutdown;
    table.RE_SetDrawColor = recordColor;
    table.RE_DrawStretchedPic = recordPic;
    clientHost_t& host = clHost();
    host.videoConfig.displayWidth = 640;
    host.videoConfig.displayHeight = 480;
    host.consoleFontShader = FONT;
    host.whiteShader = WHITE_SHADER;
    host.consoleShader = BACKGROUND;
    Cvar_Get("con_notifytime", "3", 0);
    Cvar_Get("cl_conXOffset", "0", 0);
    clLink().state = CONN_ACTIVE;
  }
  void TearDown() override {
    clRenderer() = refApi_t{};
    clHost() = clientHost_t{};
    clLevel().snap.playerState.pm_type = 0;
    KeysTest::TearDown();
  }
  static std::vector<drawCall_t> render() {
    calls().clear();
    Con_Render();
    return calls();
  }
  // The character draws at row y, as text.
  static std::string row(const std::vector<drawCall_t>& drawn, float y) {
    std::string text;
    for (const drawCall_t& call : drawn) {
      if (call.shader == FONT && call.y == y) text += static_cast<char>(call.character());
    }
    return text;
  }
  static const drawCall_t* find(const std::vector<drawCall_t>& drawn, int32_t character, float y) {
    for (const drawCall_t& call : drawn) {
      if (call.shader == FONT && call.y == y && call.character() == character) return &call;
    }
    return nullptr;
  }
};

TEST_F(ConsoleDrawTest, DroppedConsoleHalfway) {
  // Each text starts white.
  Con_AppendText("^2hi there\n");
  Con_AppendText("second\n");
  clConsole().displayFraction = 0.5f;
  clKeyInput().focusMask = KEYFOCUS_CONSOLE;
  for (unsigned char c : std::string("ab")) CL_HandleCharInput(c);
  const std::vector<drawCall_t> drawn = render();
  ASSERT_GE(drawn.size(), 3u);
  // Background over the top half, then the red bar under it.
  EXPECT_EQ(drawn[0].shader, BACKGROUND);
  EXPECT_EQ(drawn[0].h, 240.0f);
  EXPECT_EQ(drawn[0].w, 640.0f);
  EXPECT_EQ(drawn[1].shader, WHITE_SHADER);
  EXPECT_EQ(drawn[1].y, 240.0f);
  EXPECT_EQ(drawn[1].h, 2.0f);
  EXPECT_EQ(drawn[1].color[0], 1.0f);
  EXPECT_EQ(drawn[1].color[1], 0.0f);
  // The version, right-aligned, in red.
  EXPECT_EQ(row(drawn, 224), "Corvane1.36");
  const drawCall_t* six = find(drawn, '6', 224);
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(six->x, 624.0f);
  EXPECT_EQ(find(drawn, 'C', 224)->x, 536.0f);
  EXPECT_EQ(six->color[1], 0.0f);
  // The newest finished line at the bottom row, the older above it, each in its colour.
  EXPECT_EQ(row(drawn, 192), "second");
  EXPECT_EQ(row(drawn, 176), "hithere");
  const drawCall_t* h = find(drawn, 'h', 176);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->x, 8.0f);
  EXPECT_EQ(h->w, 8.0f);
  EXPECT_EQ(h->h, 16.0f);
  EXPECT_EQ(h->color[0], 0.0f);
  EXPECT_EQ(h->color[1], 1.0f);
  EXPECT_EQ(find(drawn, 's', 192)->color[0], 1.0f);
  // The prompt, the typed text and the cursor (real time 0: shown).
  EXPECT_EQ(row(drawn, 208), "]ab\n");
  EXPECT_EQ(find(drawn, 'a', 208)->x, 16.0f);
  EXPECT_EQ(find(drawn, '\n', 208)->x, 32.0f);
  EXPECT_EQ(clConsole().visibleLines, 240);
  // Cursor hidden while bit 8 of the real time is set.
  clHost().realTime = 256;
  EXPECT_EQ(row(render(), 208), "]ab");
  // Overstrike shows the other cursor.
  clHost().realTime = 512;
  Key_SetOverstrike(1);
  EXPECT_EQ(row(render(), 208), "]ab\x0b");
  Key_SetOverstrike(0);
}

TEST_F(ConsoleDrawTest, ScrolledBackShowsMarksAndOlderLines) {
  for (int32_t i = 0; i < 30; i++) Con_AppendText(("line " + std::to_string(i) + "\n").c_str());
  clConsole().displayFraction = 0.5f;
  Con_ScrollUp();
  const std::vector<drawCall_t> drawn = render();
  EXPECT_EQ(row(drawn, 192), std::string(20, '^'));
  EXPECT_EQ(find(drawn, '^', 192)->x, 8.0f);
  EXPECT_EQ(row(drawn, 176), "line27");
  // Not focused and connected: no input line.
  EXPECT_EQ(row(drawn, 208), "");
}

TEST_F(ConsoleDrawTest, DisconnectedFillsTheScreenUnlessAModuleHasTheFocus) {
  Con_AppendText("text\n");
  clLink().state = CONN_DISCONNECTED;
  std::vector<drawCall_t> drawn = render();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn[0].h, 480.0f);
  EXPECT_EQ(row(drawn, 480 - 48), "text");
  EXPECT_EQ(row(drawn, 480 - 32), "]\n");
  clKeyInput().focusMask = KEYFOCUS_UI;
  EXPECT_TRUE(render().empty());
}

TEST_F(ConsoleDrawTest, NotifyLinesByTimeAndFocus) {
  clHost().realTime = 1000;
  Con_AppendText("old\n");
  clHost().realTime = 2500;
  Con_AppendText("new\n");
  clHost().realTime = 4000;
  std::vector<drawCall_t> drawn = render();
  EXPECT_EQ(row(drawn, 0), "old");
  EXPECT_EQ(row(drawn, 16), "new");
  clHost().realTime = 4100;  // the first is past 3 s; the next drawn line takes its row
  drawn = render();
  EXPECT_EQ(row(drawn, 0), "new");
  EXPECT_EQ(row(drawn, 16), "");
  Cvar_AssignString("cl_conXOffset", "100");
  EXPECT_EQ(find(render(), 'n', 0)->x, 108.0f);
  Cvar_AssignString("cl_conXOffset", "0");
  clKeyInput().focusMask = KEYFOCUS_CGAME;
  EXPECT_TRUE(render().empty());
  clLevel().snap.playerState.pm_type = 5;
  EXPECT_EQ(row(render(), 0), "new");
  clLink().state = CONN_LOADING;
  EXPECT_TRUE(render().empty());
}

TEST_F(ConsoleDrawTest, ChatPromptUnderTheNotifyLines) {
  clHost().realTime = 100;
  Con_AppendText("note\n");
  run("messagemode2");
  for (unsigned char c : std::string("go")) CL_HandleCharInput(c);
  const std::vector<drawCall_t> drawn = render();
  // The line being written counts as a notify row too (its time was set when the text
  // ended), so the prompt comes two rows down: "say_team:" in 16-unit characters with
  // a black shadow 2 units down and right.
  EXPECT_EQ(row(drawn, 0), "note");
  const drawCall_t* shadow = find(drawn, 's', 34);
  const drawCall_t* letter = find(drawn, 's', 32);
  ASSERT_NE(shadow, nullptr);
  ASSERT_NE(letter, nullptr);
  EXPECT_EQ(shadow->x, 10.0f);
  EXPECT_EQ(shadow->color[0], 0.0f);
  EXPECT_EQ(letter->x, 8.0f);
  EXPECT_EQ(letter->w, 16.0f);
  EXPECT_EQ(letter->color[0], 1.0f);
  EXPECT_EQ(find(drawn, 'g', 32)->x, 160.0f);
  EXPECT_EQ(row(drawn, 32), "say_team:go\n");
}

TEST_F(ConsoleDrawTest, AFullConsoleDrawsEachVisibleCellOnce) {
  const std::string full(77, '#');
  for (int32_t i = 0; i < 500; i++) Con_AppendText((full + "\n").c_str());
  clConsole().displayFraction = 0.5f;
  const std::vector<drawCall_t> drawn = render();
  // 14 rows of 77 characters, 11 of the version, the background and the bar.
  EXPECT_EQ(drawn.size(), 14u * 77u + 11u + 2u);
}

TEST_F(ConsoleDrawTest, LongEditLinesShowTheirScrolledPart) {
  editLine_t line{};
  line.widthInChars = 10;
  for (unsigned char c : std::string("abcdefghijklmnopqrst")) EditLine_TypeChar(&line, c);
  calls().clear();
  EditLine_RenderSmall(&line, 100, 50, 80, 1, 0);
  // Nine characters (one place is the cursor's), the cursor after the last.
  EXPECT_EQ(row(calls(), 50), "lmnopqrst\n");
  EXPECT_EQ(find(calls(), '\n', 50)->x, 100.0f + 9 * 8);
  EditLine_HandleKey(&line, KEY_HOME);
  calls().clear();
  EditLine_RenderSmall(&line, 100, 50, 80, 1, 0);
  EXPECT_EQ(row(calls(), 50), "abcdefghi\n");
  EXPECT_EQ(find(calls(), '\n', 50)->x, 100.0f);
  // Colour codes drawn as text, or applied.
  editLine_t coloured{};
  coloured.widthInChars = 20;
  std::snprintf(coloured.text, sizeof(coloured.text), "^1ab");
  calls().clear();
  EditLine_RenderSmall(&coloured, 0, 0, 160, 0, 1);
  EXPECT_EQ(row(calls(), 0), "^1ab");
  calls().clear();
  EditLine_RenderSmall(&coloured, 0, 0, 160, 0, 0);
  EXPECT_EQ(row(calls(), 0), "ab");
  EXPECT_EQ(find(calls(), 'a', 0)->color[1], 0.0f);
}

TEST_F(ConsoleDrawTest, NothingIsDrawnWithoutARenderer) {
  clRenderer() = refApi_t{};
  Con_AppendText("text\n");
  EXPECT_TRUE(render().empty());
  EXPECT_EQ(clConsole().lineWidth, 78);
}

}  // namespace
}  // namespace keytest
