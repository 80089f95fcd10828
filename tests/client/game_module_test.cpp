// The client-game module as the client loads and calls it: its start on a game state
// (the tests' module, tests/client/modules/test_cgame.c), a drawn frame reaching the
// recording renderer, the system-call table's numbers, the whole-span checks of
// every pointer with a length, and the calls with rules of their own (the key focus,
// the bounded copy, the maths, the snapping, the module's own error).
#include <bit>
#include <climits>
#include <cmath>
#include <initializer_list>

#include "client_fixture.h"
#include "client_testing.h"
#include "core/kmath.h"
#include "recording_renderer.h"
#include "sound/sound.h"
#include "vm/vm.h"

namespace {

using namespace cltest;

// A 22050 Hz, 16-bit mono WAV file of `samples` silent samples.
std::string silentWav(int32_t samples) {
  auto word = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto half = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const uint32_t data = static_cast<uint32_t>(samples) * 2;
  return "RIFF" + word(36 + data) + "WAVE" + "fmt " + word(16) + half(1) + half(1) + word(22050) + word(44100) +
         half(2) + half(16) + "data" + word(data) + std::string(data, '\0');
}

class CGameModule : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    RecordingRenderer::install();
    files_.write("sound/probe/beep.wav", silentWav(512));
    setConfigString(0, "\\mapname\\probe");
    clLink().clientNum = 3;
    clLink().state = CONN_CONNECTED;
    init_ = PrintedBy([] { CL_InitCGame(); });
    ASSERT_NE(CL_CGameModule(), nullptr) << init_;
  }
  void TearDown() override {
    PrintedBy([] { CL_StopCGame(); });
    RecordingRenderer::remove();
    ClientTest::TearDown();
  }

  static void setConfigString(int32_t index, const std::string& text) {
    gamestate_t& gs = clLevel().gameState;
    if (gs.dataCount == 0) gs.dataCount = 1;
    gs.offsets[index] = gs.dataCount;
    std::memcpy(gs.stringData + gs.dataCount, text.c_str(), text.size() + 1);
    gs.dataCount += static_cast<int32_t>(text.size()) + 1;
  }
  // One system call with its argument words.
  static int32_t call(std::initializer_list<int32_t> words) {
    int32_t args[16] = {};
    int32_t i = 0;
    for (int32_t w : words) args[i++] = w;
    return CL_DispatchCGameTrap(args);
  }
  static std::string dropOf(std::initializer_list<int32_t> words) {
    return DropTextOf([words] { call(words); });
  }
  static vm_t* vm() { return CL_CGameModule(); }
  // The module's memory ends here; its top holds the stack, free between calls.
  static int32_t end() { return vm()->dataAllocated - 4; }
  static int32_t scratch() { return end() - 8192; }
  static void poke(int32_t address, const std::string& bytes) {
    VM_WriteBytes(vm(), address, bytes.data(), static_cast<int32_t>(bytes.size()), "test");
  }
  static std::string peek(int32_t address, int32_t length) {
    std::string out(static_cast<size_t>(length), '\0');
    VM_ReadBytes(vm(), address, out.data(), length, "test");
    return out;
  }
  // A snapshot of message 10 at server time 1000 with two entities.
  static void putSnapshot() {
    clientLevel_t& level = clLevel();
    clFrame_t frame{};
    frame.valid = 1;
    frame.messageNum = 10;
    frame.serverTime = 1000;
    frame.entityCount = 2;
    frame.firstParseEntity = 0;
    for (int32_t i = 0; i < 2; i++) {
      entityState_t& e = level.parseEntities[i];
      e = entityState_t{};
      e.number = 5 + i;
      e.origin[0] = 1.0f + i;
      e.origin[1] = 2.0f;
      e.origin[2] = 3.0f;
    }
    level.parseEntitiesNum = 2;
    level.snapshots[frame.messageNum & PACKET_MASK] = frame;
    level.snap = frame;
    level.newSnapshots = 1;
  }

  std::string init_;
};

TEST_F(CGameModule, StartPrimesTheClientWithWhatTheModuleRegistered) {
  EXPECT_EQ(clLink().state, CONN_PRIMED);
  EXPECT_EQ(clHost().cgameStarted, 1);
  EXPECT_NE(init_.find("test_cgame: init map probe client 3 probe 7\n"), std::string::npos) << init_;
  EXPECT_NE(init_.find("CL_InitCGame: "), std::string::npos) << init_;
  EXPECT_NE(init_.find("Com_TouchMemory: "), std::string::npos) << init_;
  EXPECT_STREQ(clLevel().mapName, "maps/probe.bsp");
  EXPECT_EQ(RecordingRenderer::get().shaders, std::vector<std::string>{"white"});
  EXPECT_EQ(RecordingRenderer::get().finishes, 1);
  EXPECT_EQ(Cvar_ReadInteger("cg_probe"), 7);
  EXPECT_NE(Cmd_LookupCommand("cgprobe"), nullptr);
  // System call 56: the weapon and the sensitivity factor for the command builder.
  EXPECT_EQ(clLevel().weaponChoice, 3);
  EXPECT_EQ(clLevel().sensitivityScale, 0.5f);
}

TEST_F(CGameModule, ADrawnFrameReachesTheRendererWithTheModulesRecords) {
  putSnapshot();
  clLink().state = CONN_PRIMED;
  PrintedBy([] { CL_SetCGameTime(); });
  ASSERT_EQ(clLink().state, CONN_ACTIVE);
  const std::string printed = PrintedBy([] { CL_RenderCGameView(0); });
  const RecordingRenderer& r = RecordingRenderer::get();
  EXPECT_EQ(r.resets, 1);
  ASSERT_EQ(r.entities.size(), 2u) << printed;
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& e = r.entities[i];
    EXPECT_EQ(wordAt<int32_t>(e, 0), 2);  // a sprite
    EXPECT_EQ(wordAt<float>(e, 68), 1.0f + static_cast<float>(i));
    EXPECT_EQ(wordAt<float>(e, 72), 2.0f);
    EXPECT_EQ(wordAt<float>(e, 76), 3.0f);
    EXPECT_EQ(wordAt<int32_t>(e, 112), 1);  // the "white" handle
    EXPECT_EQ(e[116], 255);
    EXPECT_EQ(e[117], 0);
    EXPECT_EQ(e[119], 255);
    EXPECT_EQ(wordAt<float>(e, 132), 8.0f);
  }
  ASSERT_EQ(r.scenes.size(), 1u);
  const std::vector<uint8_t>& view = r.scenes[0];
  EXPECT_EQ(wordAt<int32_t>(view, 8), 640);
  EXPECT_EQ(wordAt<int32_t>(view, 12), 480);
  EXPECT_EQ(wordAt<float>(view, 16), 90.0f);
  EXPECT_EQ(wordAt<int32_t>(view, 72), clLevel().serverTime);
  EXPECT_EQ(wordAt<int32_t>(view, 76), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(view.data() + 112), "probe");
  ASSERT_EQ(r.colors.size(), 2u);
  EXPECT_EQ(r.colors[0], (std::vector<float>{0.0f, 1.0f, 0.0f, 1.0f}));
  EXPECT_TRUE(r.colors[1].empty());
  ASSERT_EQ(r.pictures.size(), 1u);
  const StretchedPic& pic = r.pictures[0];
  EXPECT_EQ(std::vector<float>({pic.x, pic.y, pic.w, pic.h, pic.s1, pic.t1, pic.s2, pic.t2}),
            std::vector<float>({8, 8, 64, 32, 0, 0, 1, 1}));
  EXPECT_EQ(pic.shader, 1);
  const std::string report = probe();
  EXPECT_NE(report.find("frames 1 snapshots 1 entities 2 "), std::string::npos) << report;
}

TEST_F(CGameModule, NumbersThatAreNoCallsAreTheDropErrorWithTheirNumber) {
  for (int32_t number : {21, 90, 95, 99, 109, 110, 112, 1000, -1, INT_MIN}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(dropOf({number}), "Bad cgame system trap: " + std::to_string(number));
  }
  // Each of the 99 others reaches its handler (here: a drop naming the handler's
  // own call or none, never the bad-trap error).
  int32_t served = 0;
  for (int32_t number = 0; number < CGAME_TRAP_COUNT; number++) {
    if (number == 1 || number == 21 || (number >= 90 && number <= 99) || number == 109 || number == 110) continue;
    const int32_t address = end() - 4;
    const std::string text = DropTextOf([number, address] {
      call({number, address, 0, address, address, address, address, 0, address, address});
    });
    EXPECT_EQ(text.find("Bad cgame system trap"), std::string::npos) << number << ": " << text;
    served++;
  }
  EXPECT_EQ(served + 1, CGAME_VALID_TRAP_COUNT);
}

TEST_F(CGameModule, EveryPointerWithALengthIsCheckedOverItsWholeSpan) {
  VM_WriteString(vm(), scratch(), 32, "cg_probe", "test");
  const int32_t name = scratch();
  const int32_t e = end();
  struct Case {
    const char* call;
    std::vector<int32_t> outside;  // the span's start inside, its end past the module
    std::vector<int32_t> inside;   // the same span moved to end exactly at the end
  };
  const Case cases[] = {
      {"CGSYS_MEMSET", {100, e - 4, 0, 8}, {100, e - 8, 0, 8}},
      {"CGSYS_MEMCPY", {101, e - 4, name, 8}, {101, e - 8, name, 8}},
      {"CGSYS_MEMCPY", {101, name, e - 4, 8}, {101, name, e - 8, 8}},
      {"CGSYS_STRNCPY", {102, e - 4, name, 8}, {102, e - 8, name, 8}},
      {"CGSYS_ARG_AT", {8, 0, e - 4, 64}, {8, 0, e - 64, 64}},
      {"CGSYS_JOINED_ARGS", {9, e - 4, 64}, {9, e - 64, 64}},
      {"CGSYS_READ_CVAR_TEXT", {6, name, e - 4, 64}, {6, name, e - 64, 64}},
      {"CGSYS_SNAPSHOT", {52, 0, e - 53768}, {52, 0, e - 53772}},
      {"CGSYS_GAMESTATE", {50, e - 20096}, {50, e - 20100}},
      {"CGSYS_VIDEO_CONFIG", {49, e - 11328}, {49, e - 11332}},
      {"CGSYS_USER_COMMAND", {55, 0, e - 20}, {55, 0, e - 24}},
      {"CGSYS_ADD_ENTITY", {41, e - 136}, {41, e - 140}},
      {"CGSYS_RENDER_SCENE", {44, e - 364}, {44, e - 368}},
      {"CGSYS_ADD_POLYS", {87, 0, 3, e - 140, 2}, {87, 0, 3, e - 144, 2}},
      {"CGSYS_ADD_POLY", {42, 0, 4, e - 92}, {42, 0, 4, e - 96}},
      {"CGSYS_REGISTER_FONT", {59, name, 12, e - 20544}, {59, name, 12, e - 20548}},
      {"CGSYS_REAL_TIME", {70, e - 32}, {70, e - 36}},
      {"CGSYS_CURRENT_SNAPSHOT_NUMBER", {51, e - 4, e - 2}, {51, e - 4, e - 8}},
      {"CGSYS_PROJECT_DECALS", {27, 2, e - 20, name, 4, name, 4, name}, {27, 2, e - 24, name, 4, name, 4, name}},
      {"CGSYS_PROJECT_DECALS", {27, 1, name, name, 4, e - 44, 4, name}, {27, 1, name, name, 4, e - 48, 4, name}},
      {"CGSYS_NEXT_ENTITY_TOKEN", {86, e - 4, 64}, {86, e - 64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + std::string(" ") + std::to_string(c.outside[1]));
    const std::string outside = DropTextOf([&c] {
      int32_t args[16] = {};
      std::copy(c.outside.begin(), c.outside.end(), args);
      CL_DispatchCGameTrap(args);
    });
    EXPECT_NE(outside.find(c.call), std::string::npos) << outside;
    const std::string inside = DropTextOf([&c] {
      int32_t args[16] = {};
      std::copy(c.inside.begin(), c.inside.end(), args);
      CL_DispatchCGameTrap(args);
    });
    EXPECT_EQ(inside, "<no drop>");
  }
  // Negative counts are refused, not turned into huge ones.
  for (const std::vector<int32_t>& words :
       {std::vector<int32_t>{100, name, 0, -1}, {102, name, name, -1}, {87, 0, -3, name, 1}, {11, name, -5, 1}}) {
    int32_t args[16] = {};
    std::copy(words.begin(), words.end(), args);
    EXPECT_NE(DropTextOf([&args] { CL_DispatchCGameTrap(args); }), "<no drop>") << words[0];
  }
}

TEST_F(CGameModule, SettingTheKeyFocusKeepsTheConsoleBit) {
  struct Case {
    int32_t before, asked, after;
  };
  for (const Case& c : {Case{1, 0, 1}, Case{0, 8, 8}, Case{1, 8, 9}, Case{9, 2, 3}}) {
    CL_SetKeyFocusMask(c.before);
    call({62, c.asked});
    EXPECT_EQ(CL_KeyFocusMask(), c.after) << c.before << " " << c.asked;
    EXPECT_EQ(call({61}), c.after);
  }
  // Stopping the module takes its bit away, and nothing else.
  CL_SetKeyFocusMask(9);
  PrintedBy([] { CL_StopCGame(); });
  EXPECT_EQ(CL_KeyFocusMask(), 1);
}

TEST_F(CGameModule, TheBoundedCopyReturnsItsFirstWordAndPadsWithZeros) {
  const int32_t source = scratch();
  const int32_t target = scratch() + 64;
  poke(source, std::string("abc\0", 4));
  poke(target, "xxxxxxxx");
  EXPECT_EQ(call({102, target, source, 6}), target);
  EXPECT_EQ(peek(target, 8), std::string("abc\0\0\0xx", 8));
  poke(target, "xxxxxxxx");
  // A source as long as the count: no terminator.
  EXPECT_EQ(call({102, target, source, 2}), target);
  EXPECT_EQ(peek(target, 8), "abxxxxxx");
}

TEST_F(CGameModule, MathsCallsRoundTheirResultsToSinglePrecision) {
  const auto bits = [](float f) { return std::bit_cast<int32_t>(f); };
  const auto result = [&](std::initializer_list<int32_t> words) { return std::bit_cast<float>(call(words)); };
  EXPECT_EQ(result({103, bits(0.5f)}), std::sin(0.5f));
  EXPECT_EQ(result({104, bits(0.5f)}), std::cos(0.5f));
  EXPECT_EQ(result({105, bits(1.0f), bits(-1.0f)}), std::atan2(1.0f, -1.0f));
  EXPECT_EQ(result({106, bits(2.0f)}), static_cast<float>(std::sqrt(2.0)));
  EXPECT_EQ(result({107, bits(-1.5f)}), -2.0f);
  EXPECT_EQ(result({108, bits(-1.5f)}), -1.0f);
  EXPECT_EQ(result({111, bits(0.5f)}), K_ClampedAcos(0.5f));
}

TEST_F(CGameModule, SnappingRoundsHalvesToTheEvenNeighbour) {
  const float in[3] = {0.5f, 1.5f, -2.5f};
  VM_WriteBytes(vm(), scratch(), in, sizeof(in), "test");
  call({71, scratch()});
  float out[3];
  VM_ReadBytes(vm(), scratch(), out, sizeof(out), "test");
  EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>({0.0f, 2.0f, -2.0f}));
}

TEST_F(CGameModule, CommandNumbersAndTheModulesOwnErrorReachTheClient) {
  clLevel().cmdNumber = 77;
  EXPECT_EQ(call({54}), 77);
  EXPECT_EQ(DropTextOf([] { VM_Call(vm(), 103); }), "test_cgame: asked to fail");
  // A module's most negative numbers never index outside the rings.
  EXPECT_EQ(VM_Call(vm(), 101, INT_MIN + 1), 0);
  putSnapshot();
  EXPECT_EQ(VM_Call(vm(), 100, INT_MIN + 1), 0);
  EXPECT_EQ(VM_Call(vm(), 100, 10), 1);
  EXPECT_EQ(DropTextOf([] { VM_Call(vm(), 100, 11); }), "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
}

TEST_F(CGameModule, ConsoleCommandsReachTheModuleOnlyWhileItRuns) {
  Cmd_Tokenize("cgprobe");
  EXPECT_EQ(PrintedBy([] { EXPECT_EQ(CL_CGameConsoleCommand(), 1); }).find("test_cgame: frames 0 "), 0u);
  Cmd_Tokenize("somethingelse");
  EXPECT_EQ(CL_CGameConsoleCommand(), 0);
  const std::string stopped = PrintedBy([] { CL_StopCGame(); });
  EXPECT_NE(stopped.find("test_cgame: shutdown\n"), std::string::npos) << stopped;
  EXPECT_EQ(CL_CGameModule(), nullptr);
  EXPECT_EQ(clHost().cgameStarted, 0);
  Cmd_Tokenize("cgprobe");
  EXPECT_EQ(CL_CGameConsoleCommand(), 0);
  // No module: nothing is drawn, and a call that reaches the table is a drop.
  PrintedBy([] { CL_RenderCGameView(0); });
  EXPECT_EQ(dropOf({0, 16}), "CL_DispatchCGameTrap: no cgame module");
}

// Under the module's focus bit keys and mouse motion go to it; escape takes the bit
// away and tells it so.
TEST_F(CGameModule, KeysAndTheMouseReachTheModuleWhileItHoldsTheFocus) {
  Key_InstallInputPeers();  // as the client's start-up does
  Key_SetFocusMask(KEYFOCUS_CGAME);
  EXPECT_NE(PrintedBy([] { CL_HandleKeyInput('w', 1, 100); }).find("test_cgame: key 119 1\n"), std::string::npos);
  EXPECT_NE(PrintedBy([] { CL_HandleKeyInput('w', 0, 120); }).find("test_cgame: key 119 0\n"), std::string::npos);
  EXPECT_NE(PrintedBy([] { CL_HandleMouseMotion(3, -4); }).find("test_cgame: mouse 3 -4\n"), std::string::npos);
  const std::string escaped = PrintedBy([] { CL_HandleKeyInput(KEY_ESCAPE, 1, 140); });
  EXPECT_NE(escaped.find("test_cgame: input mode 0 0\n"), std::string::npos) << escaped;
  EXPECT_EQ(Key_GetFocusMask() & KEYFOCUS_CGAME, 0);
  // Without the bit the module hears nothing of them.
  EXPECT_EQ(PrintedBy([] { CL_HandleKeyInput('w', 1, 160); }).find("test_cgame: key"), std::string::npos);
  EXPECT_EQ(PrintedBy([] { CL_HandleMouseMotion(3, -4); }).find("test_cgame: mouse"), std::string::npos);
  CL_HandleKeyInput('w', 0, 180);
}

TEST_F(CGameModule, SoundCallsReachTheSoundFrontEnd) {
  PrintedBy([] {
    S_InitSoundSystem();
    S_OpenRegistration();
  });
  VM_WriteString(vm(), scratch(), 64, "sound/probe/beep.wav", "test");
  const int32_t handle = call({34, scratch(), 0});
  EXPECT_GT(handle, 0);
  const std::string list = PrintedBy([] { S_PrintSfxList(); });
  EXPECT_NE(list.find("sound/probe/beep.wav"), std::string::npos) << list;
  // A null origin is passed on as null (the sound follows the entity); a bad one is
  // the module's error.
  EXPECT_EQ(dropOf({28, 0, 1, 0, handle}), "<no drop>");
  EXPECT_NE(dropOf({28, end() - 8, 1, 0, handle}).find("CGSYS_START_SOUND"), std::string::npos);
  EXPECT_EQ(dropOf({29, handle, 6}), "<no drop>");
  PrintedBy([] { CL_StopSound(); });
}

// What a frame timing probe saw: each call's part, whether it entered, and how many
// scenes the module had reset by then.
struct probeCall_t {
  clFramePart_t part;
  int32_t entering;
  int32_t resets;
  bool operator==(const probeCall_t&) const = default;
};
std::vector<probeCall_t> probeCalls;
void recordProbe(clFramePart_t part, int32_t entering) {
  probeCalls.push_back({part, entering, RecordingRenderer::get().resets});
}

TEST_F(CGameModule, TheFrameProbeBracketsTheViewCallAndClosesItOnADrop) {
  putSnapshot();
  clLink().state = CONN_PRIMED;
  PrintedBy([] { CL_SetCGameTime(); });
  probeCalls.clear();
  CL_SetFrameProbe(recordProbe);
  PrintedBy([] { CL_RenderCGameView(0); });
  // The module's renderer calls fall between the two.
  EXPECT_EQ(probeCalls, (std::vector<probeCall_t>{{CL_FRAME_PART_CGAME_VIEW, 1, 0}, {CL_FRAME_PART_CGAME_VIEW, 0, 1}}));

  // A drop thrown from a call the module makes still ends the part.
  probeCalls.clear();
  clRenderer().RE_ResetScene = [] { Com_RaiseError(ERRKIND_DROP, "scene refused"); };
  EXPECT_EQ(DropTextOf([] { CL_RenderCGameView(0); }), "scene refused");
  EXPECT_EQ(probeCalls, (std::vector<probeCall_t>{{CL_FRAME_PART_CGAME_VIEW, 1, 1}, {CL_FRAME_PART_CGAME_VIEW, 0, 1}}));

  // Null puts back the probe that does nothing.
  probeCalls.clear();
  CL_SetFrameProbe(nullptr);
  DropTextOf([] { CL_RenderCGameView(0); });
  EXPECT_TRUE(probeCalls.empty());
}

}  // namespace

// A module laid out for a big-endian host (bytes mirrored within each word), as a
// record over an image of the test's own: words pass as words, and every byte field
// (an entity's tint, the area mask, the game state's text, the video configuration's
// texts, a user command's bytes) lands in the module's own order.
class CGameMirroredModule : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    RecordingRenderer::install();
    image_.assign(65536 + 4, 0);
    std::strcpy(vm_.name, "cgame");
    vm_.dataImage = image_.data();
    vm_.dataAddressMask = 65535;
    vm_.dataAllocated = 65536 + 4;
    vm_.bytesMirrored = 1;
    CL_SetCGameModuleForTests(&vm_);
  }
  void TearDown() override {
    CL_SetCGameModuleForTests(nullptr);
    RecordingRenderer::remove();
    ClientTest::TearDown();
  }
  int32_t call(std::initializer_list<int32_t> words) {
    int32_t args[16] = {};
    int32_t i = 0;
    for (int32_t w : words) args[i++] = w;
    return CL_DispatchCGameTrap(args);
  }
  std::string bytes(int32_t address, int32_t length) {
    std::string out(static_cast<size_t>(length), '\0');
    VM_ReadBytes(&vm_, address, out.data(), length, "test");
    return out;
  }
  std::vector<uint8_t> image_;
  vm_t vm_{};
};

TEST_F(CGameMirroredModule, ByteFieldsKeepTheModulesOrder) {
  // An entity: the model word as a word, the tint as the module wrote its bytes.
  const int32_t entity = 0x100;
  const int32_t model = 77;
  std::memcpy(image_.data() + entity + 8, &model, 4);
  VM_WriteBytes(&vm_, entity + 116, "\x01\x02\x03\x04", 4, "test");
  call({41, entity});
  ASSERT_EQ(RecordingRenderer::get().entities.size(), 1u);
  const std::vector<uint8_t>& e = RecordingRenderer::get().entities[0];
  EXPECT_EQ(wordAt<int32_t>(e, 8), 77);
  EXPECT_EQ(std::vector<uint8_t>(e.begin() + 116, e.begin() + 120), (std::vector<uint8_t>{1, 2, 3, 4}));

  // The game state: offsets as words, the text readable as the module reads strings.
  gamestate_t& gs = clLevel().gameState;
  gs.dataCount = 1;
  gs.offsets[0] = 1;
  std::strcpy(gs.stringData + 1, "\\mapname\\mirror");
  gs.dataCount = 17;
  const int32_t state = 0x1000;
  call({50, state});
  int32_t offset = 0;
  std::memcpy(&offset, image_.data() + state, 4);
  EXPECT_EQ(offset, 1);
  char text[32];
  VM_ReadString(&vm_, state + 4096 + 1, text, sizeof(text), "test");
  EXPECT_STREQ(text, "\\mapname\\mirror");
  int32_t used = 0;
  std::memcpy(&used, image_.data() + state + 20096, 4);
  EXPECT_EQ(used, 17);

  // The video configuration's texts.
  std::strcpy(clHost().videoConfig.rendererText, "Mirror GL");
  clHost().videoConfig.displayWidth = 640;
  const int32_t config = 0x7000;
  call({49, config});
  VM_ReadString(&vm_, config, text, sizeof(text), "test");
  EXPECT_STREQ(text, "Mirror GL");
  int32_t width = 0;
  std::memcpy(&width, image_.data() + config + 11304, 4);
  EXPECT_EQ(width, 640);

  // A snapshot's area mask: mirrored in the image, in order for the module.
  clientLevel_t& level = clLevel();
  clFrame_t frame{};
  frame.valid = 1;
  frame.messageNum = 3;
  frame.serverTime = 150;
  frame.areaMask[0] = 1;
  frame.areaMask[1] = 2;
  frame.areaMask[2] = 3;
  frame.areaMask[3] = 4;
  level.snapshots[3] = frame;
  level.snap = frame;
  const int32_t snapshot = 0x2000;  // over the records above, checked already
  ASSERT_EQ(call({52, 3, snapshot}), 1);
  EXPECT_EQ(bytes(snapshot + 12, 4), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image_.data() + snapshot + 12), 4), std::string("\x04\x03\x02\x01", 4));
  int32_t serverTime = 0;
  std::memcpy(&serverTime, image_.data() + snapshot + 8, 4);
  EXPECT_EQ(serverTime, 150);

  // A user command's four bytes.
  level.cmdNumber = 1;
  level.cmds[1] = userCmd_t{};
  level.cmds[1].serverTime = 900;
  level.cmds[1].weapon = 7;
  level.cmds[1].moveForward = -3;
  const int32_t cmd = 0x20;
  ASSERT_EQ(call({55, 1, cmd}), 1);
  EXPECT_EQ(bytes(cmd + 20, 4), std::string("\x07\xFD\x00\x00", 4));
  std::memcpy(&serverTime, image_.data() + cmd, 4);
  EXPECT_EQ(serverTime, 900);
}

