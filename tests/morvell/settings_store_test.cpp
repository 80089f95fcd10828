// The OpenGL layer's settings store: the first run, the two start-up phases, the
// shutdown, the reader's handling of damaged files and the reporting of failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "morvell_fixture.h"

namespace {

// Follows the settings from the stored file to the option files, the shell variables and the
// layer's own values, comparing each stage with tables of expected results. The first call of
// initialyzeENV_gl4es arms the store and the second applies the values, so most tests go through
// startUp; shutdownENV_gl4es then removes the variables again. Both phases and the shutdown load
// the settings file anew, and a missing file makes the load itself do the first run. The fake
// shell's log is shared by all steps, so tests clear it where only the next step's commands count.
// This list is the order of the first run's commands.
const std::vector<std::string> fileOrder = {
    "LIBGL_ALPHAHACK", "LIBGL_BLITFB0", "LIBGL_ES", "LIBGL_FB", "LIBGL_BLITFULLSCREEN",
    "LIBGL_FORCENPOT", "LIBGL_FPS", "LIBGL_GL", "LIBGL_LOGSHADERERROR", "LIBGL_MIPMAP",
    "LIBGL_NODOWNSAMPLING", "LIBGL_NOLUMALPHA", "LIBGL_NOVAOCACHE", "LIBGL_RECYCLEFBO",
    "LIBGL_SILENTSTUB", "LIBGL_STACKTRACE", "LIBGL_TEXCOPY", "LIBGL_FBOFORCETEX", "LIBGL_VABGRA",
    "LIBGL_VSYNC", "LIBGL_BLENDCOLOR", "LIBGL_BLENDHACK", "LIBGL_NOBANNER", "LIBGL_NOHIGHP",
    "LIBGL_NOPSA", "LIBGL_USEVBO", "LIBGL_NOARBPROGRAM"};

// Phase 2 handles LIBGL_BLITFB0 last instead of second. The erase goes by position, so that option
// has to stay at index 1 of fileOrder.
std::vector<std::string> phase2Order() {
  std::vector<std::string> order(fileOrder.begin(), fileOrder.end());
  order.erase(order.begin() + 1);
  order.push_back("LIBGL_BLITFB0");
  return order;
}

// What a default settings file gives each option: file content and command value
// in phase 2 (LIBGL_FB's first-run command value is 2, one more than phase 2's).
struct defaultOption_t {
  const char* name;
  const char* content;
  // Both the number in the phase 2 setenv command and the value given to the layer.
  int value;
};
// The rows are in the order of the layer's option indices, because the first-run test uses one
// index for this table and for settings.value.
const defaultOption_t defaults[] = {
    {"LIBGL_ALPHAHACK", "0\n", 0}, {"LIBGL_BLITFB0", "0\n", 0}, {"LIBGL_ES", "2\n", 2},
    {"LIBGL_FB", "2\n", 1}, {"LIBGL_BLITFULLSCREEN", "1\n", 1}, {"LIBGL_FORCENPOT", "1\n", 1},
    {"LIBGL_FPS", "0\n", 0}, {"LIBGL_GL", "20\n", 20}, {"LIBGL_LOGSHADERERROR", "0\n", 0},
    {"LIBGL_MIPMAP", "3\n", 3}, {"LIBGL_NODOWNSAMPLING", "1\n", 1}, {"LIBGL_NOLUMALPHA", "1\n", 1},
    {"LIBGL_NOVAOCACHE", "1\n", 1}, {"LIBGL_RECYCLEFBO", "0\n", 0}, {"LIBGL_SILENTSTUB", "1\n", 1},
    {"LIBGL_STACKTRACE", "1\n", 1}, {"LIBGL_TEXCOPY", "0\n", 0}, {"LIBGL_FBOFORCETEX", "1\n", 1},
    {"LIBGL_VABGRA", "1\n", 1}, {"LIBGL_VSYNC", "0\n", 0}, {"LIBGL_BLENDCOLOR", "1\n", 1},
    {"LIBGL_BLENDHACK", "0\n", 0}, {"LIBGL_NOBANNER", "1\n", 1}, {"LIBGL_NOHIGHP", "0\n", 0},
    {"LIBGL_NOPSA", "1\n", 1}, {"LIBGL_USEVBO", "1\n", 1}, {"LIBGL_NOARBPROGRAM", "0\n", 0},
};

// An unknown name gives -100, a value no row holds, so a misspelt name shows up as a command that
// does not match.
int defaultValue(const std::string& name) {
  for (const auto& d : defaults)
    if (name == d.name) return d.value;
  return -100;
}

using SettingsStore = MorvellFixture;

// The layer's start-up: phase 1 and, after its own configuration, phase 2.
void startUp() {
  // The same function is called twice: the armed flag it keeps, 1 after phase 1 and 0 after phase
  // 2, decides which phase a call runs.
  initialyzeENV_gl4es();
  initialyzeENV_gl4es();
}

TEST_F(SettingsStore, FirstRunCreatesFolderFileOptionFilesAndVariablesInOrder) {
  ASSERT_FALSE(exists(host(MORVELL_SETTINGS_FOLDER)));
  initialyzeENV_gl4es();
  EXPECT_EQ(slurp(host(MORVELL_SETTINGS_FILE)), defaultSettingsFile);
  EXPECT_EQ(Morvell_EnvArmedForTests(), 1);
  EXPECT_EQ(amiga::OpenLocks(), 0) << "the folder's lock is released";

  std::vector<std::string> firstRun;
  // The comparison adds 1 for LIBGL_FB alone, so its command expects 1 + 1 = 2 while the other
  // options keep their table value.
  for (const std::string& name : fileOrder)
    firstRun.push_back("setenv " + name + " " + std::to_string(defaultValue(name) + (name == "LIBGL_FB")));
  EXPECT_EQ(amiga::ShellLog(), firstRun);
  EXPECT_EQ(std::string(std::getenv("LIBGL_FB")), "2");

  // Without this the first run's 27 commands would stand in front of those of phase 2.
  amiga::ShellLog().clear();
  initialyzeENV_gl4es();
  std::vector<std::string> phase2;
  for (const std::string& name : phase2Order()) phase2.push_back("setenv " + name + " " + std::to_string(defaultValue(name)));
  EXPECT_EQ(amiga::ShellLog(), phase2);
  EXPECT_EQ(Morvell_EnvArmedForTests(), 0);
  // Phase 2 sets the variable again and so replaces the first run's 2.
  EXPECT_EQ(std::string(std::getenv("LIBGL_FB")), "1");
  EXPECT_EQ(std::string(std::getenv("LIBGL_GL")), "20");

  for (int i = 0; i < LIBGLOPT_COUNT; ++i) {
    SCOPED_TRACE(defaults[i].name);
    EXPECT_EQ(slurp(optionPath(defaults[i].name)), defaults[i].content);
    EXPECT_EQ(amiga::GLLayerFake().settings.value[i], defaults[i].value);
  }
  EXPECT_EQ(slurp(host(MORVELL_SETTINGS_FILE)), defaultSettingsFile) << "an existing file is never rewritten";
}

TEST_F(SettingsStore, PhaseTwoFollowsTheStoredValues) {
  struct caseRow_t {
    const char* file;
    const char* option;
    const char* content;    // null: no per-option file
    const char* command;    // null: no command for the option
  };
  // The stored number is not what comes out. LIBGL_GL 1 becomes 21 in both places, while LIBGL_FB
  // 1 becomes 3 in the file and 2 in the command. Out-of-range input depends on the option:
  // LIBGL_ES 5 falls back to 1 and LIBGL_NOPSA 2 to 0, but LIBGL_USEVBO 7 or -1 produces neither a
  // file nor a command.
  const caseRow_t cases[] = {
      {"LIBGL_GL 1\n", "LIBGL_GL", "21\n", "setenv LIBGL_GL 21"},
      {"LIBGL_ES 5\n", "LIBGL_ES", "1\n", "setenv LIBGL_ES 1"},
      {"LIBGL_FB 1\n", "LIBGL_FB", "3\n", "setenv LIBGL_FB 2"},
      {"LIBGL_MIPMAP 0\n", "LIBGL_MIPMAP", "1\n", "setenv LIBGL_MIPMAP 1"},
      {"LIBGL_USEVBO 2\n", "LIBGL_USEVBO", "3\n", "setenv LIBGL_USEVBO 3"},
      {"LIBGL_USEVBO 7\n", "LIBGL_USEVBO", nullptr, nullptr},
      {"LIBGL_USEVBO -1\n", "LIBGL_USEVBO", nullptr, nullptr},
      {"LIBGL_NOPSA 2\n", "LIBGL_NOPSA", "0\n", "setenv LIBGL_NOPSA 0"},
  };
  for (const caseRow_t& c : cases) {
    SCOPED_TRACE(c.file);
    // Restarting the fixture gives each row an empty log and no option files. Otherwise the
    // LIBGL_USEVBO file written for the value 2 would still exist when the row with 7 expects
    // none.
    TearDown();
    SetUp();
    writeSettings(c.file);
    startUp();
    // The trailing space keeps LIBGL_FB from also matching LIBGL_FBOFORCETEX.
    const std::string prefix = std::string("setenv ") + c.option + " ";
    std::vector<std::string> commands;
    for (const std::string& line : amiga::ShellLog())
      if (line.rfind(prefix, 0) == 0) commands.push_back(line);
    if (c.content == nullptr) {
      EXPECT_FALSE(exists(optionPath(c.option)));
      EXPECT_TRUE(commands.empty());
      EXPECT_EQ(amiga::GLLayerFake().settings.value[LIBGLOPT_USEVBO], -1) << "no in-layer setting either";
      amiga::ShellLog().clear();
      shutdownENV_gl4es();
      for (const std::string& line : amiga::ShellLog()) EXPECT_NE(line, std::string("unsetenv ") + c.option);
      // An option that was never set is not unset either, which leaves 27 - 1 = 26 commands.
      EXPECT_EQ(amiga::ShellLog().size(), 26u);
      EXPECT_FALSE(exists(optionPath(c.option)));
    } else {
      EXPECT_EQ(slurp(optionPath(c.option)), c.content);
      EXPECT_EQ(commands, std::vector<std::string>{c.command});
    }
  }
}

TEST_F(SettingsStore, ReaderTakesLaterLinesAndDefaultsTheRest) {
  writeSettings(
      "# MORVELL library GUI OPTIONS\n\ninputrate 1\nsound 0\nbuffer 3\nsoundbuffer 4\n"
      "nostereo 1\nnostereo 0\n#egldebug 1\n# bpp 7\n  fps   9  \nLIBGL_COPY 0\nj2buttonr -3\n");
  load_cfg_egl();
  // The file says inputrate 1 and then sound 0, and the later line decides; in the same way
  // soundbuffer 4 wins over buffer 3, and the second nostereo over the first.
  EXPECT_EQ(options.inputrate, 0);
  EXPECT_EQ(options.buffer, 4);
  EXPECT_EQ(options.nostereo, 0);
  EXPECT_EQ(options.egldebug, 0) << "\"#egldebug\" is a word matching no key";
  EXPECT_EQ(options.bpp, 1) << "a lone \"#\" skips its line";
  EXPECT_EQ(options.fps, 9);
  EXPECT_EQ(options.j2buttonr, -3);
  EXPECT_EQ(options.LIBGL_COPY, 0) << "the library's keys are not this variant's";
  // This key and the next are absent from the file, so they show the defaults.
  EXPECT_EQ(options.pngminifying, 5);
  EXPECT_EQ(options.LIBGL_NOBANNER, 1);
  EXPECT_TRUE(amiga::ShellLog().empty()) << "loading an existing file runs no command";
}

TEST_F(SettingsStore, DamagedLinesAreRefusedWithoutOverrunOrTail) {
  struct caseRow_t {
    // A std::string rather than a C string, because two of the rows contain a zero byte.
    std::string file;
    // A pointer to member lets a row name the field it checks, so one file can be tested for
    // several fields.
    int32_t morvellOptions_t::*field;
    int32_t expected;
  };
  // The key begins after 254 characters of comment. The rest of an overlong line still belongs to
  // that line and must not be read as a setting of its own.
  const std::string longComment = "# " + std::string(252, 'x') + "LIBGL_GL 1\n";
  const std::string longWord = std::string(200, 'k') + " 1\nLIBGL_FPS 1\n";
  // The setting after the 300-character word is on the same line and is ignored, while bpp on the
  // next line is read.
  const std::string pieces = std::string(300, 'y') + " LIBGL_FPS 1\nbpp 4\n";
  // Numbers are taken whole or not at all: 2147483647 fits, but 2147483648 and 12abc leave bpp at
  // its default of 1. The explicit length 15 keeps the bytes after the zero byte, which ends its
  // line's value at 6 without hiding the next line. In the last two rows the first line is 254
  // bytes long with its newline, and the line after it must still be read.
  const caseRow_t cases[] = {
      {longComment, &morvellOptions_t::LIBGL_GL, 0},
      {longWord, &morvellOptions_t::LIBGL_FPS, 1},
      {pieces, &morvellOptions_t::LIBGL_FPS, 0},
      {pieces, &morvellOptions_t::bpp, 4},
      {"bpp 2147483647\n", &morvellOptions_t::bpp, 2147483647},
      {"bpp -2147483648\n", &morvellOptions_t::bpp, INT32_MIN},
      {"bpp 2147483648\n", &morvellOptions_t::bpp, 1},
      {"bpp 99999999999999999999999\n", &morvellOptions_t::bpp, 1},
      {"bpp 12abc\n", &morvellOptions_t::bpp, 1},
      {"bpp\n", &morvellOptions_t::bpp, 1},
      {"bpp x\n", &morvellOptions_t::bpp, 1},
      {"bpp 3", &morvellOptions_t::bpp, 3},
      {std::string("bpp 6\0 8\nfps 3\n", 15), &morvellOptions_t::bpp, 6},
      {std::string("bpp 6\0 8\nfps 3\n", 15), &morvellOptions_t::fps, 3},
      {"# " + std::string(251, 'x') + "\nfps 2\n", &morvellOptions_t::fps, 2},
      {"fps 5 " + std::string(247, ' ') + "\nfps 6\n", &morvellOptions_t::fps, 6},
  };
  for (const caseRow_t& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 40));
    writeSettings(c.file);
    testing::internal::CaptureStdout();
    // The rows share one fixture, so each load has to start from the defaults: LIBGL_FPS is 1
    // after the long-word row and must be 0 again in the next.
    load_cfg_egl();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(options.*c.field, c.expected);
  }
}

TEST_F(SettingsStore, DebugSwitchDumpsAndStaysOn) {
  writeSettings("egldebug 1\nLIBGL_GL 1\n");
  testing::internal::CaptureStdout();
  initialyzeENV_gl4es();
  const std::string phase1 = testing::internal::GetCapturedStdout();
  // The load ran before the switch came on, so its own line is missing; the dump
  // shows the fields as read.
  EXPECT_EQ(phase1,
            "-------- enter on initialyzeENV_gl4es --------\n"
            "options.egldebug == 1\n"
            "options.LIBGL_ALPHAHACK == 0\noptions.LIBGL_ES == 1\noptions.LIBGL_FB == 0\n"
            "options.LIBGL_BLITFULLSCREEN == 1\noptions.LIBGL_FORCENPOT == 1\noptions.LIBGL_FPS == 0\n"
            "options.LIBGL_GL == 1\noptions.LIBGL_LOGSHADERERROR == 0\noptions.LIBGL_MIPMAP == 1\n"
            "options.LIBGL_NODOWNSAMPLING == 1\noptions.LIBGL_NOLUMALPHA == 1\noptions.LIBGL_NOVAOCACHE == 1\n"
            "options.LIBGL_RECYCLEFBO == 0\noptions.LIBGL_SILENTSTUB == 1\noptions.LIBGL_STACKTRACE == 1\n"
            "options.LIBGL_TEXCOPY == 0\noptions.LIBGL_FBOFORCETEX == 1\noptions.LIBGL_VABGRA == 1\n"
            "options.LIBGL_VSYNC == 0\noptions.LIBGL_BLENDCOLOR == 1\noptions.LIBGL_BLENDHACK == 0\n"
            "options.LIBGL_NOBANNER == 1\noptions.LIBGL_NOHIGHP == 0\noptions.LIBGL_NOPSA == 1\n"
            "options.LIBGL_USEVBO == 0\noptions.LIBGL_NOARBPROGRAM == 0\noptions.LIBGL_BLITFB0 == 0\n");

  // The file now says 0, yet the lines below are still printed, since the switch outlives the load
  // that turned it on. Both phase 2 and the shutdown show a load of their own.
  writeSettings("egldebug 0\n");
  testing::internal::CaptureStdout();
  initialyzeENV_gl4es();
  shutdownENV_gl4es();
  const std::string later = testing::internal::GetCapturedStdout();
  EXPECT_EQ(later,
            "-------- enter on load_cfg_egl --------\n"
            "-------- initialyzeENV_gl4es is initialyzed now!! --------\n"
            "-------- enter on shutdownENV_gl4es --------\n"
            "-------- enter on load_cfg_egl --------\n");
}

TEST_F(SettingsStore, PhasesAlternateAndTheLayerIsQuietAfterwards) {
  writeSettings("LIBGL_NOBANNER 0\n");
  amiga::GLLayerFake().settings.verbose = 1;
  initialyzeENV_gl4es();
  EXPECT_EQ(amiga::GLLayerFake().settings.verbose, 1) << "phase 1 leaves the layer's switch alone";
  // The settings file exists here, so phase 1 runs no commands, unlike a first run.
  EXPECT_TRUE(amiga::ShellLog().empty());
  initialyzeENV_gl4es();
  EXPECT_EQ(amiga::GLLayerFake().settings.verbose, 0);
  EXPECT_EQ(amiga::ShellLog().size(), 27u);
  initialyzeENV_gl4es();
  EXPECT_EQ(Morvell_EnvArmedForTests(), 1) << "a third call is phase 1 again";
  EXPECT_EQ(amiga::ShellLog().size(), 27u);
}

TEST_F(SettingsStore, ShutdownRewritesFilesAndRemovesVariablesInPhaseTwoOrder) {
  writeSettings("LIBGL_GL 1\n");
  startUp();
  ASSERT_NE(std::getenv("LIBGL_GL"), nullptr);
  // Changing the file between start-up and shutdown shows which one is used: 21 would come from
  // the value loaded at start-up, 20 comes from the file as it is now.
  writeSettings("LIBGL_GL 0\n");
  amiga::ShellLog().clear();
  // Phase 2 has already cleared the switch, so it is set again to see the shutdown clear it too.
  amiga::GLLayerFake().settings.verbose = 1;
  shutdownENV_gl4es();
  std::vector<std::string> expected;
  for (const std::string& name : phase2Order()) expected.push_back("unsetenv " + name);
  EXPECT_EQ(amiga::ShellLog(), expected);
  EXPECT_EQ(std::getenv("LIBGL_GL"), nullptr);
  EXPECT_EQ(slurp(optionPath("LIBGL_GL")), "20\n") << "the shutdown loads the file as stored now";
  EXPECT_EQ(amiga::GLLayerFake().settings.verbose, 0);
}

TEST_F(SettingsStore, FailuresAreReportedOncePerTargetAndSkipped) {
  // The leading slash limits the fault to the option file of exactly this name; the settings file
  // can still be written.
  amiga::DosFaults().failOpenSuffix = "/LIBGL_ALPHAHACK";
  amiga::DosFaults().failShell = true;
  testing::internal::CaptureStdout();
  startUp();
  shutdownENV_gl4es();
  const std::string out = testing::internal::GetCapturedStdout();
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    // The search resumes one character after each hit, so a repeated message is counted each time.
    for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("cannot write"), 1u) << out;
  EXPECT_EQ(count("LIBGL_ALPHAHACK ("), 1u) << out;
  EXPECT_EQ(count("failed (20)"), 1u) << out;
  // The first run, phase 2 and the shutdown give 27 commands each, 81 in all, although the failing
  // shell is reported once.
  EXPECT_EQ(amiga::ShellLog().size(), 27u * 3) << "every command is still tried";
  EXPECT_EQ(slurp(optionPath("LIBGL_ES")), "2\n") << "the other files are written";

  // A folder that cannot be made says so; the first run goes on and fails to write.
  TearDown();
  // The fresh fixture has no settings folder, so the load has to try to create one, and its log no
  // longer holds the 81 commands from above.
  SetUp();
  amiga::DosFaults().failCreateDir = true;
  testing::internal::CaptureStdout();
  // Calling the load directly is enough, since the first run and its 27 commands happen inside it
  // and not in the phases.
  load_cfg_egl();
  const std::string folder = testing::internal::GetCapturedStdout();
  EXPECT_NE(folder.find("cannot create the folder"), std::string::npos) << folder;
  EXPECT_NE(folder.find("morvell.cfg"), std::string::npos) << folder;
  EXPECT_EQ(amiga::ShellLog().size(), 27u);
}

// Covers a first run, phase 2 and the shutdown with no faults set and the debug switch off; a
// single stray line on standard output fails it.
TEST_F(SettingsStore, NothingIsReportedWhenAllGoesWell) {
  testing::internal::CaptureStdout();
  startUp();
  shutdownENV_gl4es();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
