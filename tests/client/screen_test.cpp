// The screen over the recording renderer and the test menus module: what one refresh
// draws in each connection state and in which order, the black beside a 4:3 menu on
// wide windows, both eyes for stereo and anaglyph, the nesting guard, the debug
// graph's arithmetic, the meters, and the 2D helpers' scaling, texture coordinates,
// colour codes and shadows.
#include <algorithm>

#include "menus_fixture.h"

namespace {

using namespace cltest;

// Fixture for every case here. A refresh leaves two traces: the menus module prints its calls, and
// the recording renderer appends each call to rendererLog(). The log grows until it is cleared, so
// a case with several refreshes clears it before each one whose log it inspects.
class Screen : public MenusTest {
 protected:
  // Draws one screen and returns the text printed meanwhile, from which moduleLines() picks the
  // module's own calls.
  static std::string refresh() {
    return PrintedBy([] { SCR_UpdateScreen(); });
  }
  // Copies the log in order, dropping lines that start with the prefix. rfind with position 0 can
  // match only at the start of a line, so a prefix found further along does not drop it.
  static std::vector<std::string> logWithout(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& line : rendererLog()) {
      if (line.rfind(prefix, 0) != 0) out.push_back(line);
    }
    return out;
  }
};

TEST_F(Screen, EachConnectionStateCallsTheMenusInItsOrder) {
  startMenus();
  struct row_t {
    int32_t state;
    std::vector<std::string> calls;
  };
  // Up to CONN_CONNECTED the connect call carries 0, from CONN_LOADING on it carries 1. The last
  // two states call no menu, yet their frame is still opened and closed.
  const row_t rows[] = {
      {CONN_DISCONNECTED, {"menu 1"}},
      {CONN_CONNECTING, {"refresh 0", "connect 0"}},
      {CONN_CHALLENGING, {"refresh 0", "connect 0"}},
      {CONN_CONNECTED, {"refresh 0", "connect 0"}},
      {CONN_LOADING, {"refresh 0", "connect 1"}},
      {CONN_PRIMED, {"refresh 0", "connect 1"}},
      {CONN_ACTIVE, {}},
      {CONN_CINEMATIC, {}},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.state);
    clLink().state = row.state;
    // Without this, front() would still show the first row's "begin 0" and prove nothing about
    // later rows.
    rendererLog().clear();
    EXPECT_EQ(moduleLines(refresh()), row.calls);
    EXPECT_EQ(rendererLog().front(), "begin 0");
    EXPECT_EQ(rendererLog().back(), "finish");
  }
}

class ScreenDeathTest : public Screen {
 protected:
  // In the threadsafe style googletest starts the test program afresh for the dying child instead
  // of carrying on in a bare fork.
  static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ScreenDeathTest, AnImpossibleConnectionStateIsFatal) {
  startMenus();
  // None of these numbers is a state the screen knows. The refresh runs in a child process that
  // exits with code 3, so the loop goes on to the next number in the parent.
  for (int32_t state : {0, 2, 10}) {
    SCOPED_TRACE(state);
    clLink().state = state;
    EXPECT_EXIT(SCR_UpdateScreen(), testing::ExitedWithCode(3), "SCR_DrawScreenField: bad clc.state");
  }
}

TEST_F(Screen, AMenuCoveringTheScreenIsDrawnByNothingElse) {
  startMenus();
  Cvar_AssignString("probe_fullscreen", "1");
  clLink().state = CONN_CONNECTING;
  // The same state without the covering menu gives "refresh 0" and "connect 0"; here neither call
  // is made, and only the empty frame remains.
  EXPECT_EQ(moduleLines(refresh()), std::vector<std::string>{});
  EXPECT_EQ(rendererLog(), (std::vector<std::string>{"begin 0", "finish"}));
}

TEST_F(Screen, WideWindowsGetBlackBesideFourByThreeScreens) {
  startMenus();
  struct row_t {
    int32_t width, height, state;
    const char* fullscreen;
    bool black;
  };
  // 1920 / 1080 is about 1.78 and so wider than 4:3, while 1024 / 768 and 1280 / 960 are exactly
  // 4:3 and get no black. Width alone does not decide: on the same wide window CONN_CONNECTED is
  // filled and CONN_LOADING is not.
  const row_t rows[] = {
      {1920, 1080, CONN_ACTIVE, "1", true},
      {1024, 768, CONN_ACTIVE, "1", false},
      {1920, 1080, CONN_CONNECTED, "0", true},
      {1920, 1080, CONN_LOADING, "0", false},
      {1280, 960, CONN_DISCONNECTED, "0", false},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " state " + std::to_string(row.state));
    clHost().videoConfig.displayWidth = row.width;
    clHost().videoConfig.displayHeight = row.height;
    clLink().state = row.state;
    Cvar_AssignString("probe_fullscreen", row.fullscreen);
    rendererLog().clear();
    refresh();
    // A "pic" line reads x, y, width, height, the four texture coordinates and the shader handle.
    // The fill spans the whole window, so whatever comes later is painted over it.
    const std::vector<std::string> fill = {
        "color 0 0 0 1", "pic 0 0 " + std::to_string(row.width) + " " + std::to_string(row.height) + " 0 0 0 0 7",
        "color none"};
    // Entry 0 is the frame's begin, so the fill must be entries 1 to 3, ahead of all other
    // drawing. The size check comes first because begin() + 4 would otherwise run past the end of
    // a short log.
    const bool filled = rendererLog().size() >= 4 &&
                        std::vector<std::string>(rendererLog().begin() + 1, rendererLog().begin() + 4) == fill;
    EXPECT_EQ(filled, row.black);
  }
}

TEST_F(Screen, StereoAndAnaglyphDrawTheLeftEyeFirst) {
  startMenus();
  clLink().state = CONN_CONNECTING;
  Cvar_AssignString("probe_w", "0");
  Cvar_Get("r_anaglyphMode", "0", 0);
  Cvar_AssignString("r_anaglyphMode", "1");
  // The screen is drawn once for each eye, so the module is asked twice within one refresh.
  EXPECT_EQ(moduleLines(refresh()), (std::vector<std::string>{"refresh 0", "connect 0", "refresh 0", "connect 0"}));
  // With the pictures left out, what remains shows the order: begin 1, begin 2, then a single
  // finish for both eyes.
  const std::vector<std::string> frames = logWithout("pic");
  EXPECT_EQ(frames, (std::vector<std::string>{"begin 1", "color 0 1 0 1", "color none", "begin 2", "color 0 1 0 1",
                                              "color none", "finish"}));
  Cvar_AssignString("r_anaglyphMode", "0");
  // With anaglyph off again, the window's own stereo flag must be enough to start with the left
  // eye.
  clHost().videoConfig.stereo = 1;
  rendererLog().clear();
  refresh();
  EXPECT_EQ(logWithout("pic").front(), "begin 1");
}

// startMenus() is not called, so there is no module to ask. Not even a "begin" is logged, but the
// frame must still be finished.
TEST_F(Screen, WithoutMenusOnlyTheFrameEnds) {
  for (int32_t state : {CONN_DISCONNECTED, CONN_ACTIVE}) {
    SCOPED_TRACE(state);
    clLink().state = state;
    rendererLog().clear();
    refresh();
    EXPECT_EQ(rendererLog(), std::vector<std::string>{"finish"});
  }
  // com_speeds asks for the renderer's timings.
  Cvar_Get("com_speeds", "0", 0);
  Cvar_AssignString("com_speeds", "1");
  rendererLog().clear();
  refresh();
  EXPECT_EQ(rendererLog(), std::vector<std::string>{"finish timed"});
}

TEST_F(Screen, ARefreshMayNestOnceAndTheThirdIsRefused) {
  startMenus();
  clLink().state = CONN_CONNECTING;
  // Makes the module's refresh ask for another screen update: update, module, update, module, and
  // then the third update, which drops with an error.
  Cvar_AssignString("probe_recurse", "1");
  EXPECT_EQ(DropTextOf([] { SCR_UpdateScreen(); }), "SCR_UpdateScreen: recursively called");
  // Two refreshes ran, each into the module's refresh; the third was refused before it drew.
  EXPECT_EQ(moduleLines(LastPrinted()), (std::vector<std::string>{"refresh 0", "refresh 0"}));
  // The drop leaves both updates and both module calls without a normal return, so their depth
  // counters must be put back to 0. A leftover count would bring the guard down on later, innocent
  // refreshes.
  EXPECT_EQ(SCR_NestingDepth(), 0);
  EXPECT_EQ(CL_UIModule()->callDepth, 0);
  // Once the module stops asking, refreshes run as before.
  Cvar_AssignString("probe_recurse", "0");
  EXPECT_EQ(moduleLines(refresh()), (std::vector<std::string>{"refresh 0", "connect 0"}));
}

TEST_F(Screen, TheGraphWrapsNegativeValuesAndSurvivesOddSettings) {
  clHost().videoConfig.displayWidth = 640;
  clHost().videoConfig.displayHeight = 480;
  struct row_t {
    float value;
    const char* height;
    const char* scale;
    std::string lastBar;  // the newest value's bar, at x = width - 1
  };
  // The strip's bottom is row 480 and a bar's top is 480 minus its height. With height 32, a value
  // of 40 wraps to 8 and starts at 472; -0.5 wraps to 31.5, is cut to 31 and starts at 449; -64 is
  // a whole multiple and leaves 0.
  const row_t rows[] = {
      {10, "32", "1", "pic 639 470 1 10 0 0 0 0 7"},
      // Below zero wraps into the height instead of drawing downward.
      {-0.5f, "32", "1", "pic 639 449 1 31 0 0 0 0 7"},
      {-64, "32", "1", "pic 639 480 1 0 0 0 0 0 7"},
      {40, "32", "1", "pic 639 472 1 8 0 0 0 0 7"},
      // A height of 0 draws nothing tall instead of dividing by zero.
      {10, "0", "1", "pic 639 480 1 0 0 0 0 0 7"},
      // Values far beyond the integer range stay inside the height.
      {3e9f, "32", "1e30", "pic 639 480 1 0 0 0 0 0 7"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.lastBar);
    Cvar_AssignString("graphheight", row.height);
    Cvar_AssignString("graphscale", row.scale);
    SCR_PlotGraphValue(row.value);
    rendererLog().clear();
    SCR_DrawGraph();
    // Three entries come before the columns and one after them: 3 + 640 + 1. A column is logged
    // even when its bar has no height, so the count does not depend on the values.
    ASSERT_EQ(rendererLog().size(), 2u + 640u + 2u);
    // Columns are drawn from the newest backwards, so the first of them, entry 3, is the value
    // just plotted.
    EXPECT_EQ(rendererLog()[3], row.lastBar);
  }
  // A window wider than the ring: every column drawn, the ring read around.
  clHost().videoConfig.displayWidth = 2500;
  Cvar_AssignString("graphheight", "32");
  Cvar_AssignString("graphscale", "1");
  rendererLog().clear();
  SCR_DrawGraph();
  EXPECT_EQ(rendererLog().size(), 2u + 2500u + 2u);
  // Entry 1 is the strip behind the bars: as wide as the window, with its top at 480 - 32 = 448.
  EXPECT_EQ(rendererLog()[1], "pic 0 448 2500 32 0 0 0 0 7");
}

TEST_F(Screen, TheClientFramePlotsItsDurationAndRefreshes) {
  Cvar_AssignString("timegraph", "1");
  PrintedBy([] { CL_AdvanceFrame(40); });
  // No module is loaded, so the frame's own refresh logs nothing but its end. The plotted value
  // becomes visible only through the direct SCR_DrawGraph() call below.
  EXPECT_EQ(rendererLog(), std::vector<std::string>{"finish"});
  rendererLog().clear();
  SCR_DrawGraph();
  // A quarter of the frame's milliseconds, in the newest column.
  EXPECT_EQ(rendererLog()[3], "pic 639 470 1 10 0 0 0 0 7");
}

TEST_F(Screen, TheGraphIsDrawnWhenAskedFor) {
  startMenus();
  clLink().state = CONN_ACTIVE;
  Cvar_AssignString("debuggraph", "1");
  refresh();
  // The console's notify pass sets and resets its colour (no line is due), then the
  // graph's box and columns.
  EXPECT_EQ(rendererLog().size(), 1u + 2u + 2u + 640u + 2u + 1u);
}

TEST_F(Screen, MenusHoldingTheKeysAreDrawnOverTheStateThenTheConsoleOverThem) {
  startMenus();
  // A handle of its own lets the console's background be told from other pictures by the last
  // number of its "pic" line.
  clHost().consoleShader = 11;
  struct row_t {
    int32_t state;
    std::vector<std::string> calls;
  };
  const row_t rows[] = {
      {CONN_CONNECTING, {"refresh 0", "connect 0", "refresh 0"}},
      {CONN_ACTIVE, {"refresh 0"}},
      {CONN_DISCONNECTED, {"menu 1", "refresh 0"}},
  };
  // While the menus hold the keys, the module gets one more "refresh 0" after whatever the state
  // itself has called, even in CONN_ACTIVE, which calls nothing.
  Key_SetFocusMask(KEYFOCUS_UI);
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.state);
    clLink().state = row.state;
    EXPECT_EQ(moduleLines(refresh()), row.calls);
  }
  // With the console dropped halfway its background comes after the menus' box.
  clLink().state = CONN_ACTIVE;
  Key_SetFocusMask(KEYFOCUS_UI | KEYFOCUS_CONSOLE);
  // Half of the 480 rows gives the background its height of 240.
  clConsole().displayFraction = 0.5f;
  rendererLog().clear();
  refresh();
  const std::vector<std::string>& log = rendererLog();
  const auto box = std::find(log.begin(), log.end(), "color 0 1 0 1");
  const auto background = std::find(log.begin(), log.end(), "pic 0 0 640 240 0 0 1 1 11");
  // Both must be found before they are compared: a missing background would be end(), which lies
  // after any box and would let the order check pass.
  ASSERT_NE(box, log.end());
  ASSERT_NE(background, log.end());
  EXPECT_LT(box, background);
  EXPECT_EQ(log.back(), "finish");
  clConsole().displayFraction = 0.0f;
  Key_SetFocusMask(0);
}

TEST_F(Screen, TheMetersSayWhatTheyMeasure) {
  // 0.35 of ten stars is 3.5, cut to 3. The unused places are spaces, which draw no picture and so
  // are missing from the text read back.
  SCR_DrawVoiceMeter(0.35f);
  // Two passes of the same text: the shadow, then the text.
  EXPECT_EQ(sheetText(rendererLog()), "VoIP:[***]VoIP:[***]");
  // The shadow's first character, at x = 320 - 4 x 18 + 2 and y = 10 + 2.
  EXPECT_EQ(rendererLog()[1].rfind("pic 250 12 8 8 ", 0), 0u) << rendererLog()[1];
  rendererLog().clear();
  // Levels outside 0 to 1 are held at the ends: 5.0 fills all ten places and -1.0 fills none.
  SCR_DrawVoiceMeter(5.0f);
  EXPECT_EQ(sheetText(rendererLog()), "VoIP:[**********]VoIP:[**********]");
  rendererLog().clear();
  SCR_DrawVoiceMeter(-1.0f);
  EXPECT_EQ(sheetText(rendererLog()), "VoIP:[]VoIP:[]");
  rendererLog().clear();
  // The size is shown in whole units of 1024: 5000 / 1024 is 4.88, so "4k".
  SCR_DrawRecordingMeter("probe", 5000);
  EXPECT_EQ(sheetText(rendererLog()), "RECORDINGprobe:4kRECORDINGprobe:4k");
}

TEST_F(Screen, BoxesAndImagesAreScaledFromTheVirtualScreen) {
  clHost().videoConfig.displayWidth = 1280;
  clHost().videoConfig.displayHeight = 960;
  const float red[4] = {1, 0, 0, 0.5f};
  // Both factors are 2 here (1280 / 640 and 960 / 480). The box is stretched from the white shader
  // with all texture coordinates 0, while the image uses its full 0 to 1 range.
  SCR_FillBox(10, 20, 30, 40, red);
  SCR_DrawImage(320, 240, 320, 240, 42);
  EXPECT_EQ(rendererLog(), (std::vector<std::string>{"color 1 0 0 0.5", "pic 20 40 60 80 0 0 0 0 7", "color none",
                                                     "pic 640 480 640 480 0 0 1 1 42"}));
  float x = 64;
  float h = 48;
  // Null pointers are allowed for values the caller does not need scaled.
  SCR_ScaleFrom640(&x, nullptr, nullptr, &h);
  EXPECT_EQ(x, 128);
  EXPECT_EQ(h, 96);
}

TEST_F(Screen, TinyCharactersComeFromTheirCellOfTheSheet) {
  SCR_DrawTinyChar(5, 6, 'A');
  SCR_DrawTinyChar(5, 6, ' ');
  SCR_DrawTinyChar(5, -17, 'B');
  SCR_DrawTinyChar(5, -16, 0x1FF);
  // The sheet has 16 x 16 cells, each 1/16 = 0.0625 wide. 'A' is 0x41, row 4 and column 1, hence
  // 0.25 and 0.0625. 0x1FF is cut to its low byte 255, the last cell. The space and the character
  // at y = -17, wholly above the window, log nothing.
  EXPECT_EQ(rendererLog(), (std::vector<std::string>{"pic 5 6 8 16 0.0625 0.25 0.125 0.3125 9",
                                                     "pic 5 -16 8 16 0.9375 0.9375 1 1 9"}));
}

TEST_F(Screen, ColourCodesPickTheTableUnlessForcedAndShowUnlessEscaped) {
  const float blue[4] = {0, 0, 1, 0.5f};
  struct row_t {
    int32_t force, noEscape;
    std::vector<std::string> colors;
    std::string text;
  };
  // "^1" takes red from the table but keeps the caller's alpha of 0.5. Forcing the colour still
  // swallows the code without obeying it; noEscape draws the code's characters and obeys it as
  // well.
  const row_t rows[] = {
      {0, 0, {"color 0 0 1 0.5", "color 1 0 0 0.5", "color none"}, "a b"},
      {1, 0, {"color 0 0 1 0.5", "color none"}, "a b"},
      {0, 1, {"color 0 0 1 0.5", "color 1 0 0 0.5", "color none"}, "a^1 b"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.text);
    rendererLog().clear();
    SCR_DrawSmallText(0, 0, "a^1 b", blue, row.force, row.noEscape);
    EXPECT_EQ(logWithout("pic"), row.colors);
    std::string drawn = sheetText(rendererLog());
    // Spaces are never drawn, so the expected text loses its space before the comparison.
    EXPECT_EQ(drawn, std::string(row.text).erase(std::string(row.text).find(' '), 1));
  }
  // The space advanced without a picture: 'b' sits two cells after 'a' (three when escaped).
  rendererLog().clear();
  SCR_DrawSmallText(0, 0, "a^1 b", blue, 0, 0);
  EXPECT_EQ(rendererLog()[3].rfind("pic 16 0 ", 0), 0u) << rendererLog()[3];
}

TEST_F(Screen, ShadowedTextDrawsBlackFirstThenTheColour) {
  const float green[4] = {0, 1, 0, 0.75f};
  // The shadow pass comes first, 2 to the right and 2 down, black with the text's alpha; there
  // "^3" is swallowed without effect. The second pass sets the caller's green and then the code's
  // yellow. 'x' is 0x78: row 7 (0.4375), column 8 (0.5).
  SCR_DrawTextExt(100, 50, "^3x", green, 0, 0, 10);
  EXPECT_EQ(rendererLog(), (std::vector<std::string>{"color 0 0 0 0.75", "pic 102 52 10 10 0.5 0.4375 0.5625 0.5 9",
                                                     "color 0 1 0 0.75", "color 1 1 0 0.75",
                                                     "pic 100 50 10 10 0.5 0.4375 0.5625 0.5 9", "color none"}));
  rendererLog().clear();
  // The same text through this helper keeps its colour: the yellow of "^3" never appears.
  SCR_DrawShadowedText(100, 50, "^3x", green, 0, 10);
  EXPECT_EQ(logWithout("pic"), (std::vector<std::string>{"color 0 0 0 0.75", "color 0 1 0 0.75", "color none"}));
  rendererLog().clear();
  // The big text takes only an alpha, draws in white and uses 16 x 16 characters.
  SCR_DrawBigText(0, 0, "y", 0, 0.5f);
  EXPECT_EQ(logWithout("pic"), (std::vector<std::string>{"color 0 0 0 0.5", "color 1 1 1 0.5", "color none"}));
  EXPECT_EQ(rendererLog()[1].rfind("pic 2 2 16 16 ", 0), 0u) << rendererLog()[1];
  // A character is drawn only from y = -size on.
  rendererLog().clear();
  // The shadow lands at y = -12 + 2 = -10, exactly -size, and is drawn; the text itself at -12 is
  // left out. The single "z" is therefore the shadow's.
  SCR_DrawTextExt(0, -12, "z", green, 0, 0, 10);
  EXPECT_EQ(sheetText(rendererLog()), "z");
}

}  // namespace
