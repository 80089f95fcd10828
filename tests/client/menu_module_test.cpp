// The menus module's interface over the test module (menu_module/probe_menus.c): the
// version check, start and stop, the console commands it takes, the execute-text
// rule, the connection record and configuration strings, the refused call numbers,
// and every module buffer checked over its whole length before it is used, from
// the module and over a bare image.
#include <bit>

#include "menus_fixture.h"
#include "recording_renderer.h"

namespace {

using namespace cltest;

// These tests load the real probe module through the file system, unlike MenuCalls further down,
// which hands the dispatcher a plain block of bytes.
class MenuModule : public MenusTest {};

// Each row sets the version the probe reports, starts the module and compares the drop text, the
// module pointer and the probe's own lines. A refused version must leave no module behind and must
// never reach init.
TEST_F(MenuModule, AcceptsVersionsFourAndSixAndRefusesTheOthers) {
  struct row_t {
    const char* version;
    const char* drop;
  };
  const row_t rows[] = {
      {"6", "<no drop>"},
      {"4", "<no drop>"},
      {"5", "User Interface is version 5, expected 6"},
      {"7", "User Interface is version 7, expected 6"},
      {"-1", "User Interface is version -1, expected 6"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.version);
    // This has to come before the start, because the version check happens inside CL_StartUI and
    // its drop text repeats the value set here.
    Cvar_AssignString("probe_version", row.version);
    EXPECT_EQ(DropTextOf([] { CL_StartUI(); }), row.drop);
    // DropTextOf answers "<no drop>" when the code ran through, so the expected text also tells
    // whether the version counts as accepted.
    const bool accepted = std::string(row.drop) == "<no drop>";
    EXPECT_EQ(CL_UIModule() != nullptr, accepted);
    // A refused module is freed: the next start loads the file afresh.
    EXPECT_EQ(moduleLines(LastPrinted()), accepted ? std::vector<std::string>{"init 0"} : std::vector<std::string>{});
    // Runs after a refused version too, when nothing is loaded: stopping without a module has to
    // be harmless.
    PrintedBy([] { CL_StopUI(); });
    EXPECT_EQ(CL_UIModule(), nullptr);
  }
}

// Init's argument is 1 for connecting, connected and primed, and 0 for disconnected, active and
// cinematic. An active game therefore counts as already loaded, not as loading.
TEST_F(MenuModule, InitTellsTheModuleWhetherAGameIsLoading) {
  const std::pair<int32_t, const char*> rows[] = {
      {CONN_DISCONNECTED, "init 0"}, {CONN_CONNECTING, "init 1"}, {CONN_CONNECTED, "init 1"},
      {CONN_PRIMED, "init 1"},       {CONN_ACTIVE, "init 0"},      {CONN_CINEMATIC, "init 0"},
  };
  for (const auto& [state, expected] : rows) {
    SCOPED_TRACE(state);
    // The state is read when the module starts, so it is set first, and each round stops the
    // module again to get a new init for the next state.
    clLink().state = state;
    EXPECT_EQ(moduleLines(startMenus()), std::vector<std::string>{expected});
    EXPECT_EQ(moduleLines(PrintedBy([] { CL_StopUI(); })), std::vector<std::string>{"shutdown 0"});
  }
}

TEST_F(MenuModule, StopShutsTheModuleDownOnceAndClearsTheStartedFlag) {
  startMenus();
  // Set by hand so that the check for 0 below proves that the stop cleared it, whatever startMenus
  // left there.
  clHost().uiStarted = 1;
  EXPECT_EQ(moduleLines(PrintedBy([] { CL_StopUI(); })), std::vector<std::string>{"shutdown 0"});
  EXPECT_EQ(clHost().uiStarted, 0);
  EXPECT_EQ(CL_UIModule(), nullptr);
  // The second stop finds no module and must print no second shutdown line.
  EXPECT_EQ(moduleLines(PrintedBy([] { CL_StopUI(); })), std::vector<std::string>{});
}

TEST_F(MenuModule, ReleasingTheSubsystemsStopsTheModuleBeforeTheRenderer) {
  startMenus();
  // The shutdown line proves that the module still got its call during the release and was not
  // merely dropped along with the other subsystems.
  EXPECT_EQ(moduleLines(PrintedBy([] { CL_ReleaseSubsystems(0); })), std::vector<std::string>{"shutdown 0"});
  EXPECT_EQ(CL_UIModule(), nullptr);
  EXPECT_EQ(clHost().rendererStarted, 0);
}

// VM_FreeAll frees the module's record without going through CL_StopUI. The client's pointer must
// become null with it, or the next stop would call shutdown through freed memory; the empty list
// of lines shows that no such call is made.
TEST_F(MenuModule, AHunkClearForgetsTheModuleInsteadOfCallingItsFreedRecord) {
  startMenus();
  PrintedBy([] { VM_FreeAll(); });
  EXPECT_EQ(CL_UIModule(), nullptr);
  EXPECT_EQ(moduleLines(PrintedBy([] { CL_StopUI(); })), std::vector<std::string>{});
}

TEST_F(MenuModule, ConsoleCommandsReachTheModuleWhileItIsLoaded) {
  // Starts at -1, a value that is neither answer, so the 0 expected below must really have been
  // written by the call.
  int32_t handled = -1;
  menuCommand("probe_state", &handled);
  EXPECT_EQ(handled, 0) << "no module";
  startMenus();
  // With the module loaded, a command it does not know still answers 0, which leaves the line for
  // others to handle.
  menuCommand("no_such_command", &handled);
  EXPECT_EQ(handled, 0);
  menuCommand("probe_state", &handled);
  EXPECT_EQ(handled, 1);
}

// A command the test registers records when it ran: at once (inside the module's
// call) or from the buffer afterwards.
std::vector<std::string> marks;
// Keeps the first word after the command name, so "probe_mark now" records "now". The list is a
// global because a console command is a plain function that cannot capture anything.
void mark_f() { marks.push_back(Cmd_ArgAt(1)); }

// Text the module asks to run at once could free the module while its own call is still on the
// stack. The test therefore wants EXEC_NOW (0) turned into an insert for every text, with a
// visible warning only for the restarts and a bare quit.
TEST_F(MenuModule, NoTextOfTheModuleRunsWhileTheModuleIsRunning) {
  Cmd_AddCommand("probe_mark", mark_f);
  startMenus();
  struct row_t {
    const char* line;
    bool warned;  // the console's warning (developers also see the others)
  };
  // The number after probe_exec is the time to run: 0 now, 1 inserted after the current line, 2 at
  // the end of the buffer. A longer word beginning with vid_restart still warns, while quit counts
  // only when it is the whole text.
  const row_t rows[] = {
      {"probe_exec 0 \"probe_mark now\"", false},
      {"probe_exec 1 \"probe_mark insert\"", false},
      {"probe_exec 2 \"probe_mark end\"", false},
      // Restarts and quit are the texts that are known to free the module.
      {"probe_exec 0 \"vid_restart_probe; probe_mark restart\"", true},
      {"probe_exec 0 \"snd_restart\"", true},
      {"probe_exec 0 \"quit\"", true},
      // Only the exact text: "quit" with a word after it is one of the others.
      {"probe_exec 0 \"quit later\"", false},
      // Any line may free the module (here after a wait): none runs at once.
      {"probe_exec 0 \"wait; probe_mark after_wait\"", false},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.line);
    marks.clear();
    const std::string printed = menuCommand(row.line);
    // Checked before the buffer is run or emptied, so a mark found here can only have been made
    // during the module's call.
    EXPECT_TRUE(marks.empty()) << "ran inside the module's call";
    // Compares presence with the row's flag, so a missing warning and an unwanted one both fail.
    EXPECT_EQ(printed.find("^3turning EXEC_NOW '") != std::string::npos, row.warned) << printed;
    // Throw away what was queued: the restarts and quit must not run here.
    Cbuf_Startup();
  }
  // The loop looks only for the start of the warning; this checks the full wording, including the
  // text that was turned.
  EXPECT_NE(menuCommand("probe_exec 0 \"vid_restart\"").find("^3turning EXEC_NOW 'vid_restart' into EXEC_INSERT\n"),
            std::string::npos);
  Cbuf_Startup();

  // What was turned runs right after the current line, before text queued at the end.
  marks.clear();
  // The end text is queued first on purpose. If the turned text were appended instead of inserted,
  // the marks would read "end", "turned".
  menuCommand("probe_exec 2 \"probe_mark end\"");
  menuCommand("probe_exec 0 \"probe_mark turned\"");
  PrintedBy([] { Cbuf_RunPending(); });
  EXPECT_EQ(marks, (std::vector<std::string>{"turned", "end"}));
  // Takes the command out again so that no later test finds mark_f registered.
  Cmd_DropCommand("probe_mark");
}

// Only 0, 1 and 2 are valid times. Anything else must end in a drop that names the bad value,
// which the program survives, so the loop can go on with the next one.
TEST_F(MenuModule, ABadExecWhenIsTheModulesFaultNotTheProgramsEnd) {
  startMenus();
  for (const char* when : {"3", "-1", "99"}) {
    SCOPED_TRACE(when);
    EXPECT_EQ(DropTextOf([&] { menuCommand(std::string("probe_exec ") + when + " echo"); }),
              std::string("UISYS_EXECUTE_TEXT: bad exec_when ") + when);
  }
}

TEST_F(MenuModule, TheClientStateRecordCarriesTheConnection) {
  clLink().state = CONN_CHALLENGING;
  startMenus();
  // The count and the texts change after the module was started, so the record has to be filled
  // when the module asks for it and not once at the start.
  clLink().connectPacketCount = 3;
  K_strncpyz(clLink().serverName, "127.0.0.1:27960", sizeof(clLink().serverName));
  K_strncpyz(clLink().serverMessage, "Server is full.", sizeof(clLink().serverMessage));
  const std::string printed = menuCommand("probe_state");
  EXPECT_NE(printed.find("ui: state 4\nui: attempts 3\n127.0.0.1:27960\nServer is full.\n"), std::string::npos)
      << printed;
}

TEST_F(MenuModule, ConfigStringsInRangeEmptyAndOutOfRange) {
  startMenus();
  gamestate_t& gs = clLevel().gameState;
  std::memset(&gs, 0, sizeof(gs));
  // The data begins with an empty string at offset 0, and "mapname" follows at offset 1. The 9
  // bytes are that first zero, seven letters and the terminator, which is also the value of
  // dataCount.
  std::memcpy(gs.stringData, "\0mapname", 9);
  // String 5 points at "mapname". All other offsets stay 0 and so name the empty string, which is
  // what row 1023 reads.
  gs.offsets[5] = 1;
  gs.dataCount = 9;
  struct row_t {
    const char* index;
    const char* expected;
  };
  // 1023 is the last valid index and 1024 the first one past it. The printed text tells the two
  // zeros apart: an unset string empties the buffer, a refused index leaves it alone.
  const row_t rows[] = {
      {"5", "ui: config 1\nmapname\n"},
      // Empty: "" and 0.
      {"1023", "ui: config 0\n\n"},
      // Out of range: 0 and the buffer as it was.
      {"1024", "ui: config 0\nuntouched\n"},
      {"-1", "ui: config 0\nuntouched\n"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.index);
    // The module's buffer keeps what the call left; "untouched" is its start.
    PrintedBy([] { CL_StopUI(); });
    // A fresh start brings the module's buffer back to "untouched"; without it a refused index
    // would show the text of the row before.
    startMenus();
    EXPECT_EQ(menuCommand(std::string("probe_config ") + row.index), row.expected);
  }
}

TEST_F(MenuModule, TheModulesOwnErrorAndRefusedNumbersAreDropErrors) {
  startMenus();
  EXPECT_EQ(DropTextOf([] { menuCommand("probe_error"); }), "the probe gives up");
  // These numbers are gaps inside the range of calls, not values past its end, so a check against
  // the highest number alone would let them through.
  for (const char* n : {"30", "53", "81"}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(DropTextOf([&] { menuCommand(std::string("probe_trap ") + n); }),
              std::string("Bad UI system trap: ") + n);
  }
  // The module survives its drops: its calls run on.
  int32_t handled = 0;
  menuCommand("probe_state", &handled);
  EXPECT_EQ(handled, 1);
  // A drop jumps out of the running module call without returning through it. If the depth were
  // not put back, the module would look as if it were still running.
  EXPECT_EQ(CL_UIModule()->callDepth, 0);
}

TEST_F(MenuModule, BuffersRunningPastTheModulesMemoryAreRefusedByName) {
  startMenus();
  // The mask is the size less one, since the module's data size is a power of two.
  const int32_t size = static_cast<int32_t>(CL_UIModule()->dataAddressMask) + 1;
  // Only 16 bytes are left from this address to the end, so the start of the buffer is valid and
  // only its length takes it outside.
  const std::string end = std::to_string(size - 16);
  EXPECT_NE(DropTextOf([&] { menuCommand("probe_overrun " + end); }).find("UISYS_ARG_AT"), std::string::npos);
  EXPECT_NE(DropTextOf([&] { menuCommand("probe_copy " + end); }).find("UISYS_MEMCPY"), std::string::npos);
}

class MenuModuleDeathTest : public MenuModule {
 protected:
  // In this style the child process starts the test program anew and runs the test from its
  // beginning, instead of going on from a fork of a process that may hold threads.
  static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MenuModuleDeathTest, NoModuleFileIsFatal) {
  // The child runs this line as well, perhaps with the file already gone, so the result of the
  // removal is not looked at.
  std::remove(files_.gamePath("vm/ui.kvm").c_str());
  EXPECT_EXIT(CL_StartUI(), testing::ExitedWithCode(3), "VM_Create on UI failed");
}

// ---- The dispatcher over a bare image ----

class MenuCalls : public MenusTest {
 protected:
  // Must be a power of two, because kImage - 1 serves as the address mask.
  static constexpr int32_t kImage = 4096;
  void SetUp() override {
    MenusTest::SetUp();
    // Four spare bytes lie behind the masked range. They belong to the allocation but not to the
    // memory that the module may name.
    image_.assign(kImage + 4, 0);
    std::strcpy(vm_.name, "ui");
    vm_.dataImage = image_.data();
    vm_.dataAddressMask = kImage - 1;
    vm_.dataAllocated = kImage + 4;
    CL_SetUIModuleForTests(&vm_);
  }
  void TearDown() override {
    // vm_ and image_ are members of this fixture, so the client has to let go of the pointer
    // before they are destroyed.
    CL_SetUIModuleForTests(nullptr);
    MenusTest::TearDown();
  }
  // The first word is the call number and the rest are its arguments: {22, 1000} is call 22 with
  // address 1000. Arguments left out are 0. The list must not be longer than
  // VM_SYSCALL_BLOCK_WORDS.
  int32_t call(std::initializer_list<int32_t> words) {
    int32_t block[VM_SYSCALL_BLOCK_WORDS] = {};
    int32_t i = 0;
    for (int32_t w : words) block[i++] = w;
    return CL_DispatchUITrap(block);
  }
  std::string dropOf(std::initializer_list<int32_t> words) {
    return DropTextOf([&] { call(words); });
  }
  // Copies the terminator too. Nothing checks the range here, so the text must fit between the
  // offset and the end of the image.
  void putText(int32_t at, const char* text) { std::memcpy(image_.data() + at, text, std::strlen(text) + 1); }
  std::vector<uint8_t> image_;
  vm_t vm_{};
};

TEST_F(MenuCalls, NumbersOutsideTheTableAreBadTraps) {
  // Holes between valid calls, numbers past the last one and a negative number must all give the
  // same drop.
  for (int32_t n : {30, 53, 54, 81, 88, 95, 99, 109, 500, -1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(dropOf({n}), "Bad UI system trap: " + std::to_string(n));
  }
  EXPECT_EQ(call({87}), 0) << "the reserved call answers 0";
}

TEST_F(MenuCalls, EveryBufferIsCheckedOverItsWholeLength) {
  // The names are valid and terminated, so in the rows that use them the buffer is the only thing
  // left to refuse.
  putText(0, "sv_hostname");
  putText(64, "vm");
  putText(80, "kvm");
  putText(96, "white");
  struct row_t {
    std::vector<int32_t> words;
    const char* call;
  };
  // Most rows start inside the image and end outside it: at kImage - 8 with length 64, the last 56
  // bytes are over. Fixed records work the same way: four polygon vertices of 24 bytes need 96
  // where 80 are left, and the 3084-byte client state misses the end by 4. The video record is
  // larger than the whole image, so even address 0 is refused.
  const row_t rows[] = {
      {{5, 0, kImage - 8, 64}, "UISYS_READ_CVAR_TEXT"},
      {{9, 2, kImage - 8, 64}, "UISYS_CVAR_INFO_STRING"},
      {{11, 0, kImage - 8, 64}, "UISYS_ARG_AT"},
      {{14, kImage - 8, 64, 1}, "UISYS_FILE_READ"},
      {{15, kImage - 8, 64, 1}, "UISYS_FILE_WRITE"},
      {{17, 64, 80, kImage - 8, 64}, "UISYS_FILE_LIST"},
      {{22, kImage - 100}, "UISYS_ADD_ENTITY"},
      {{23, 1, 4, kImage - 80}, "UISYS_ADD_POLY"},
      {{25, kImage - 300}, "UISYS_RENDER_SCENE"},
      {{26, kImage - 8}, "UISYS_SET_DRAW_COLOR"},
      {{42, kImage - 8, 64}, "UISYS_CLIPBOARD_TEXT"},
      {{43, 0}, "UISYS_VIDEO_CONFIG"},
      {{44, kImage - 3084 + 4}, "UISYS_CLIENT_STATE"},
      {{45, 0, kImage - 8, 64}, "UISYS_CONFIG_STRING"},
      {{50, kImage - 8, 0, 0, 0}, "UISYS_REGISTER_CVAR"},
      {{51, kImage - 8}, "UISYS_UPDATE_CVAR"},
      {{56, 1, kImage - 8, 0}, "UISYS_MODEL_BOUNDS"},
      {{60, 1, kImage - 8}, "UISYS_SCRIPT_TOKEN"},
      {{64, kImage - 8}, "UISYS_REAL_TIME"},
      {{100, kImage - 8, 0, 64}, "UISYS_MEMSET"},
      {{101, 0, kImage - 8, 64}, "UISYS_MEMCPY"},
      {{102, kImage - 8, 0, 64}, "UISYS_STRNCPY"},
      // Negative lengths never pass as small ones.
      {{9, 2, 0, -1}, "UISYS_CVAR_INFO_STRING"},
      {{14, 0, -4, 1}, "UISYS_FILE_READ"},
      {{17, 64, 80, 0, -1}, "UISYS_FILE_LIST"},
      {{23, 1, -1, 0}, "UISYS_ADD_POLY"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.call);
    // Filled by hand because call() takes an initializer list, which cannot be made from a row's
    // vector.
    int32_t block[VM_SYSCALL_BLOCK_WORDS] = {};
    for (size_t i = 0; i < row.words.size(); i++) block[i] = row.words[i];
    const std::string drop = DropTextOf([&] { CL_DispatchUITrap(block); });
    EXPECT_NE(drop.find(row.call), std::string::npos) << drop;
  }
}

// The scene calls hand the module's records to the renderer whole.
TEST_F(MenuCalls, SceneRecordsReachTheRenderer) {
  cltest::RecordingRenderer::install();
  // Each record gets a counting pattern with its own starting value (0, 7 and 3), so a mixed-up
  // address or a copy shifted by a byte shows in the comparison.
  for (int32_t i = 0; i < 140; i++) image_[static_cast<size_t>(1000 + i)] = static_cast<uint8_t>(i);
  for (int32_t i = 0; i < 368; i++) image_[static_cast<size_t>(2000 + i)] = static_cast<uint8_t>(i + 7);
  for (int32_t i = 0; i < 3 * 24; i++) image_[static_cast<size_t>(3000 + i)] = static_cast<uint8_t>(i + 3);
  call({22, 1000});
  // Shader 5 with three vertices at 3000: 3 * 24 = 72 bytes, the range 3000 to 3072 compared
  // below.
  call({23, 5, 3, 3000});
  call({25, 2000});
  const cltest::RecordingRenderer& seen = cltest::RecordingRenderer::get();
  ASSERT_EQ(seen.entities.size(), 1u);
  EXPECT_EQ(seen.entities[0], std::vector<uint8_t>(image_.begin() + 1000, image_.begin() + 1140));
  ASSERT_EQ(seen.polygons.size(), 1u);
  EXPECT_EQ(seen.polygons[0], std::vector<uint8_t>(image_.begin() + 3000, image_.begin() + 3072));
  ASSERT_EQ(seen.scenes.size(), 1u);
  EXPECT_EQ(seen.scenes[0], std::vector<uint8_t>(image_.begin() + 2000, image_.begin() + 2368));
  cltest::RecordingRenderer::remove();
}

TEST_F(MenuCalls, RecordsLandInTheModulesLayout) {
  clLink().state = CONN_CONNECTED;
  clLink().connectPacketCount = 2;
  K_strncpyz(clLink().serverName, "localhost", sizeof(clLink().serverName));
  clHost().videoConfig.displayWidth = 1024;
  clHost().videoConfig.stereo = 1;
  K_strncpyz(clHost().videoConfig.rendererText, "probe GL", sizeof(clHost().videoConfig.rendererText));
  // The record goes to address 0: the state in the first word, the packet count at 4 and the
  // server name from 12.
  EXPECT_EQ(call({44, 0}), 0);
  int32_t word = 0;
  std::memcpy(&word, image_.data() + 0, 4);
  EXPECT_EQ(word, CONN_CONNECTED);
  std::memcpy(&word, image_.data() + 4, 4);
  EXPECT_EQ(word, 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(image_.data() + 12), "localhost");

  // The video record is 11332 bytes: it needs a larger image.
  image_.assign(16384 + 4, 0);
  // assign has moved the image to new memory, so the pointer must be taken again, together with
  // the mask and the size. 16384 is the next power of two above 11332.
  vm_.dataImage = image_.data();
  vm_.dataAddressMask = 16384 - 1;
  vm_.dataAllocated = 16384 + 4;
  EXPECT_EQ(call({43, 0}), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(image_.data()), "probe GL");
  // The offset comes from the client's own structure, so this holds only while the module's record
  // has the same layout.
  std::memcpy(&word, image_.data() + offsetof(videoConfig_t, displayWidth), 4);
  EXPECT_EQ(word, 1024);
  std::memcpy(&word, image_.data() + offsetof(videoConfig_t, stereo), 4);
  EXPECT_EQ(word, 1);
}

TEST_F(MenuCalls, CvarsAndMathsPassFloatsAsTheirBits) {
  putText(0, "probe_float");
  Cvar_AssignString("probe_float", "2.5");
  // Call results are 32-bit integers; a float travels as its bit pattern and is not converted, so
  // 2.5 must not arrive as 2.
  EXPECT_EQ(std::bit_cast<float>(call({4, 0})), 2.5f);
  putText(32, "probe_missing");
  EXPECT_EQ(std::bit_cast<float>(call({4, 32})), 0.0f);
  EXPECT_EQ(call({6, 0, std::bit_cast<int32_t>(-0.75f)}), 0);
  EXPECT_FLOAT_EQ(Cvar_ReadFloat("probe_float"), -0.75f);
  EXPECT_EQ(std::bit_cast<float>(call({106, std::bit_cast<int32_t>(9.0f)})), 3.0f);
  // -1.5 separates the two roundings: down gives -2 and up gives -1, while cutting off the
  // fraction would give -1 for both.
  EXPECT_EQ(std::bit_cast<float>(call({107, std::bit_cast<int32_t>(-1.5f)})), -2.0f);
  EXPECT_EQ(std::bit_cast<float>(call({108, std::bit_cast<int32_t>(-1.5f)})), -1.0f);
  // strncpy answers its destination.
  EXPECT_EQ(call({102, 256, 0, 8}), 256);
}

TEST_F(MenuCalls, DrawingCallsReachTheRenderer) {
  putText(96, "white");
  EXPECT_EQ(call({20, 96}), WHITE_SHADER);
  const float rgba[4] = {0.25f, 0.5f, 0.75f, 1};
  std::memcpy(image_.data() + 128, rgba, sizeof(rgba));
  call({26, 128});
  // Address 0 is the module's null pointer and asks for no colour; it is not read as four floats
  // at the start of the image.
  call({26, 0});
  // Floats go in as bits. The two zero coordinates can be written as plain 0 because 0.0f has all
  // bits clear.
  call({27, std::bit_cast<int32_t>(1.0f), std::bit_cast<int32_t>(2.0f), std::bit_cast<int32_t>(3.0f),
        std::bit_cast<int32_t>(4.0f), 0, 0, std::bit_cast<int32_t>(1.0f), std::bit_cast<int32_t>(1.0f),
        WHITE_SHADER});
  EXPECT_EQ(rendererLog(), (std::vector<std::string>{"color 0.25 0.5 0.75 1", "color none", "pic 1 2 3 4 0 0 1 1 7"}));
  // Slots this renderer does not hold: handle 0, nothing drawn, nothing written.
  putText(200, "models/box.md3");
  EXPECT_EQ(call({18, 200}), 0);
  // Both addresses are valid here, so the 0 comes from the renderer's empty slot and not from a
  // buffer check.
  EXPECT_EQ(call({56, 1, 300, 400}), 0);
}

// The light, the tag and the font: records of words (and the font's names as bytes)
// written in the module's layout once the renderer answered; bad records are refused
// by name before the renderer is asked.
TEST_F(MenuCalls, LightsTagsAndFontsPassThroughTheirRecords) {
  static std::vector<std::string> asked;
  asked.clear();
  clRenderer().RE_AddDynamicLight = [](const float* origin, float intensity, float r, float g, float b) {
    asked.push_back("light " + number(origin[0]) + " " + number(origin[1]) + " " + number(origin[2]) + " " +
                    number(intensity) + " " + number(r) + " " + number(g) + " " + number(b));
  };
  clRenderer().R_InterpolateTag = [](tagOrientation_t* tag, refHandle_t model, int32_t start, int32_t end,
                                     float fraction, const char* name) {
    asked.push_back("tag " + std::to_string(model) + " " + std::to_string(start) + " " + std::to_string(end) + " " +
                    number(fraction) + " " + name);
    // Only the first and the last word of the 48-byte tag are set: origin[0] at offset 0 and
    // axes[2][2] at 12 + 8 * 4 = 44. Finding both in the image shows that the whole record was
    // written.
    tag->origin[0] = 1.5f;
    tag->axes[2][2] = -1.0f;
    // The module never sees this 1: the call answers 0 further down whatever the renderer says.
    return 1;
  };
  clRenderer().RE_RegisterFont = [](const char* name, int32_t pointSize, fontData_t* font) {
    asked.push_back(std::string("font ") + name + " " + std::to_string(pointSize));
    font->glyphTable[65].metrics[4] = 9;
    font->glyphTable[65].shader = 12;
    K_strncpyz(font->glyphTable[65].shaderPath, "fonts/plain_0", sizeof(font->glyphTable[65].shaderPath));
    font->scale = 0.5f;
    K_strncpyz(font->fontName, "fonts/plain_16.dat", sizeof(font->fontName));
  };
  // The font record takes 20548 bytes and is placed at 1024, so it ends at 21572, which fits in
  // neither 4096 nor 16384.
  constexpr int32_t kLarge = 32768;
  image_.assign(kLarge + 4, 0);
  vm_.dataImage = image_.data();
  vm_.dataAddressMask = kLarge - 1;
  vm_.dataAllocated = kLarge + 4;

  const float origin[3] = {1, 2, 3};
  std::memcpy(image_.data() + 64, origin, sizeof(origin));
  EXPECT_EQ(call({24, 64, std::bit_cast<int32_t>(200.0f), std::bit_cast<int32_t>(1.0f), 0,
                  std::bit_cast<int32_t>(0.5f)}),
            0);

  putText(128, "tag_weapon");
  EXPECT_EQ(call({29, 256, 4, 0, 3, std::bit_cast<int32_t>(0.25f), 128}), 0) << "always 0";
  float word = 0;
  std::memcpy(&word, image_.data() + 256, 4);
  EXPECT_EQ(word, 1.5f);
  std::memcpy(&word, image_.data() + 256 + 44, 4);
  EXPECT_EQ(word, -1.0f);

  putText(160, "fonts/plain");
  constexpr int32_t fontAt = 1024;
  EXPECT_EQ(call({55, 160, 16, fontAt}), 0);
  // A glyph takes 80 bytes: metrics[4] is at 16, the shader at 44 and its path at 48. The 256
  // glyphs fill 20480 bytes, then come the scale and, at 20484, the font name.
  const uint8_t* glyph = image_.data() + fontAt + 65 * 80;
  int32_t metric = 0;
  std::memcpy(&metric, glyph + 16, 4);
  EXPECT_EQ(metric, 9);
  std::memcpy(&metric, glyph + 44, 4);
  EXPECT_EQ(metric, 12);
  EXPECT_STREQ(reinterpret_cast<const char*>(glyph + 48), "fonts/plain_0");
  std::memcpy(&word, image_.data() + fontAt + 20480, 4);
  EXPECT_EQ(word, 0.5f);
  EXPECT_STREQ(reinterpret_cast<const char*>(image_.data() + fontAt + 20484), "fonts/plain_16.dat");
  EXPECT_EQ(asked, (std::vector<std::string>{"light 1 2 3 200 1 0 0.5", "tag 4 0 3 0.25 tag_weapon",
                                             "font fonts/plain 16"}));

  // Records running past the module's memory: refused by name, the renderer not asked.
  asked.clear();
  struct row_t {
    std::vector<int32_t> words;
    const char* call;
  };
  // The light's origin needs 12 bytes and has 8, the tag needs 48 and has 16, and the font ends 4
  // bytes past the image.
  const row_t rows[] = {
      {{24, kLarge - 8}, "UISYS_ADD_LIGHT"},
      {{29, kLarge - 16, 4, 0, 3, 0, 128}, "UISYS_INTERPOLATE_TAG"},
      {{55, 160, 16, kLarge - 20548 + 4}, "UISYS_REGISTER_FONT"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.call);
    int32_t block[VM_SYSCALL_BLOCK_WORDS] = {};
    for (size_t i = 0; i < row.words.size(); i++) block[i] = row.words[i];
    const std::string drop = DropTextOf([&] { CL_DispatchUITrap(block); });
    EXPECT_NE(drop.find(row.call), std::string::npos) << drop;
  }
  // A refusal that came after the renderer had been called would have left an entry here.
  EXPECT_TRUE(asked.empty());
}

}  // namespace
