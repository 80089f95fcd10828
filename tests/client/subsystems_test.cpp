// The client's start-up, shutdown and restarts over the real renderer (SDL2's
// offscreen video) and the real sound system (SDL2's dummy audio driver): the cvar
// table's order, defaults and ranges, the commands in and out again, the renderer's
// host services, "vid_restart" and "snd_restart", and the subsystem flags around
// them.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "client_fixture.h"
#include "client_testing.h"
#include "menus_fixture.h"
#include "system/system.h"

namespace {

using namespace cltest;

class ClientSubsystems : public ClientTest {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void SetUp() override {
    ClientTest::SetUp();
    // Start-up registers these itself; the fixture's connection start did too.
    PrintedBy([] { CL_ShutdownConnection(); });
    Cvar_AssignString("cl_running", "0");
    Cvar_AssignString("s_useOpenAL", "0");
    // The full start loads a menus module: the tests' own.
    PrintedBy([] { VM_Startup(); });
    Cvar_AssignString("vm_ui", "1");
    files_.write("vm/ui.kvm", readFile(CORVANE_PROBE_MENUS_PATH));
  }
  void TearDown() override {
    PrintedBy([] { CL_ShutdownSubsystem("test over", 0, 1); });
    PrintedBy([] { VM_FreeAll(); });
    ClientTest::TearDown();
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
};

// The names in the cvar store's listing order: the newest registration first.
std::vector<std::string> cvarNames;
void collectName(const char* name) { cvarNames.emplace_back(name); }

TEST_F(ClientSubsystems, StartupRegistersTheTablesInOrderAndShutdownTakesTheCommandsBack) {
  const std::string printed = PrintedBy([] { CL_InitSubsystem(); });
  // The console's history file does not exist yet.
  EXPECT_EQ(lines(printed), (std::vector<std::string>{"----- Client Initialization -----",
                                                      "Couldn't read k3history.",
                                                      "----- Initializing Renderer ----",
                                                      "-------------------------------",
                                                      // A fresh home path: the key file is made (with
                                                      // the weak source: the tests install no platform).
                                                      "KKEY building random string",
                                                      "Com_RandomBytes: using weak randomization",
                                                      "KKEY generated",
                                                      "----- Client Initialization Complete -----"}));
  EXPECT_EQ(std::strlen(Cvar_ReadString("cl_guid")), 32u);
  EXPECT_EQ(Cvar_ReadInteger("cl_running"), 1);
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
  EXPECT_TRUE(CL_RendererBound());

  cvarNames.clear();
  Cvar_ForEachName(collectName);
  const auto at = [](const char* name) {
    return std::find(cvarNames.begin(), cvarNames.end(), name) - cvarNames.begin();
  };
  // Some of the table's rows, each registered after the one before it (rconPassword,
  // which the server registers first, is left out).
  const char* const ordered[] = {"cl_noprint", "cl_motd", "cl_timeNudge", "activeAction", "cl_aviFrameRate",
                                 "cl_mouseAccelOffset", "j_up_axis", "cl_consoleKeys", "name", "g_blueTeam",
                                 "cl_useMumble", "cl_voip", "cl_voipProtocol", "cg_viewsize",
                                 "cg_stereoSeparation"};
  for (size_t i = 1; i < std::size(ordered); i++) {
    EXPECT_GT(at(ordered[i - 1]), at(ordered[i])) << ordered[i - 1] << " before " << ordered[i];
  }
  EXPECT_STREQ(Cvar_ReadString("cl_voipProtocol"), "opus");
  EXPECT_EQ(Cvar_ReadFlags("cl_voipProtocol") & (CVAR_IN_USERINFO | CVAR_ROM), CVAR_IN_USERINFO | CVAR_ROM);
  EXPECT_EQ(Cvar_ReadFlags("cl_cURLLib") & (CVAR_ARCHIVE | CVAR_PROTECTED), CVAR_ARCHIVE | CVAR_PROTECTED);
  EXPECT_STREQ(Cvar_ReadString("team_headmodel"), "*hollin");
  EXPECT_STREQ(Cvar_ReadString("j_yaw"), "-0.022");

  // The ranges applied right after their rows.
  struct rangeCase_t {
    const char* name;
    const char* set;
    float read;
  };
  const rangeCase_t ranges[] = {{"cl_mouseAccelOffset", "0", 0.001f}, {"cl_mouseAccelOffset", "90000", 50000.0f},
                                {"j_pitch_axis", "16", 15.0f},        {"j_up_axis", "-1", 0.0f},
                                {"j_side_axis", "2.5", 2.0f},         {"cl_voip", "3", 1.0f}};
  for (const rangeCase_t& r : ranges) {
    PrintedBy([&r] { Cvar_SetWithForce(r.name, r.set, 1); });
    EXPECT_FLOAT_EQ(Cvar_ReadFloat(r.name), r.read) << r.name << " set to " << r.set;
  }

  for (const char* command : {"snd_restart", "vid_restart", "disconnect", "connect", "reconnect", "showip",
                              "toggleconsole", "condump"}) {
    EXPECT_NE(Cmd_LookupCommand(command), nullptr) << command;
  }

  const std::string down = PrintedBy([] { CL_ShutdownSubsystem("leaving", 0, 1); });
  EXPECT_EQ(lines(down).front(), "----- Client Shutdown (leaving) -----");
  EXPECT_EQ(lines(down).back(), "-----------------------");
  EXPECT_EQ(Cvar_ReadInteger("cl_running"), 0);
  for (const char* command : {"snd_restart", "vid_restart", "disconnect", "connect", "reconnect", "showip",
                              "toggleconsole", "condump"}) {
    EXPECT_EQ(Cmd_LookupCommand(command), nullptr) << command;
  }
  EXPECT_EQ(clHost().rendererStarted, 0);
  // Not running: nothing at all.
  EXPECT_EQ(PrintedBy([] { CL_ShutdownSubsystem("again", 0, 1); }), "");
  EXPECT_EQ(PrintedBy([] { CL_EnsureSubsystemsStarted(0); }), "");
  EXPECT_EQ(clHost().rendererStarted, 0);
}

TEST_F(ClientSubsystems, RendererHostServicesPrintByLevelScaleTheClockAndTagTheZone) {
  const refHost_t host = CL_RendererHostForTests();
  struct printCase_t {
    int32_t level;
    bool developer;
    const char* printed;
  };
  const printCase_t prints[] = {{0, false, "plain 7\n"},   {1, false, ""},           {1, true, "^1plain 7\n"},
                                {2, false, "^3plain 7\n"}, {3, false, "^1plain 7\n"}, {4, true, ""},
                                {-1, true, ""}};
  for (const printCase_t& p : prints) {
    Cvar_AssignString("developer", p.developer ? "1" : "0");
    EXPECT_EQ(PrintedBy([&] { host.PrintAtLevel(p.level, "plain %d\n", 7); }), p.printed) << p.level;
  }
  Cvar_AssignString("developer", "0");

  Cvar_Get("timescale", "1", 0);
  Cvar_AssignString("timescale", "0");
  EXPECT_EQ(host.ScaledMsec(), 0);
  Cvar_AssignString("timescale", "1");
  const int32_t before = Sys_ElapsedMsec();
  const int32_t scaled = host.ScaledMsec();
  EXPECT_GE(scaled, before);
  EXPECT_LE(scaled, Sys_ElapsedMsec());

  EXPECT_EQ(host.FloatToInteger(2.5f), 3);
  EXPECT_EQ(host.FloatToInteger(-1.4f), -1);
  EXPECT_EQ(host.IsMemoryScarce(), 0);
  // A video that is not there gives no handle.
  EXPECT_EQ(host.CIN_PlayCinematic("video/tide.roq", 0, 0, 64, 64, 0), -1);

  // The renderer's blocks carry its tag: freeing by the tag returns them.
  const int32_t available = Z_AvailableBytes();
  ASSERT_NE(host.TaggedZoneAlloc(100), nullptr);
  EXPECT_LT(Z_AvailableBytes(), available);
  Z_FreeAllWithTag(ZONE_TAG_RENDERER);
  EXPECT_EQ(Z_AvailableBytes(), available);
}

TEST_F(ClientSubsystems, StartsRendererAndSoundAndRestartsThemThroughTheirCommands) {
  PrintedBy([] { CL_InitSubsystem(); });
  std::string printed = PrintedBy([] { CL_EnsureSubsystemsStarted(0); });
  EXPECT_NE(printed.find("----- finished R_Init -----\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("SDL_Init( SDL_INIT_AUDIO )... OK\n"), std::string::npos) << printed;
  const clientHost_t& host = clHost();
  EXPECT_EQ(host.rendererStarted, 1);
  EXPECT_EQ(host.soundStarted, 1);
  EXPECT_EQ(host.soundRegistered, 1);
  EXPECT_GT(host.videoConfig.displayWidth, 0);
  // The menus module comes last, told it is not in a game.
  EXPECT_EQ(host.uiStarted, 1);
  ASSERT_NE(CL_UIModule(), nullptr);
  EXPECT_NE(printed.find("ui: init 0\n"), std::string::npos) << printed;
  EXPECT_LT(printed.find("SDL_Init( SDL_INIT_AUDIO )... OK\n"), printed.find("ui: init 0\n"));

  // With the renderer running, the renderer-only start starts nothing.
  EXPECT_EQ(PrintedBy([] { CL_EnsureSubsystemsStarted(1); }), "");

  // A frame draws through the renderer while disconnected.
  const int32_t frames = host.frameCount;
  PrintedBy([] { CL_AdvanceFrame(16); });
  EXPECT_EQ(host.frameCount, frames + 1);
  EXPECT_EQ(host.realTime, 16);

  const int32_t queued = clLink().reliableSequence;
  printed = PrintedBy([] { Cmd_ExecuteLine("vid_restart"); });
  EXPECT_NE(printed.find("RE_Shutdown( 1 )"), std::string::npos) << printed;
  EXPECT_NE(printed.find("----- Initializing Renderer ----\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("----- finished R_Init -----\n"), std::string::npos) << printed;
  // The sound system stays up through a video restart; its registration begins again.
  EXPECT_EQ(printed.find("SDL audio shut down"), std::string::npos) << printed;
  EXPECT_EQ(host.rendererStarted, 1);
  EXPECT_EQ(host.soundRegistered, 1);
  EXPECT_EQ(host.cgameStarted, 0);
  // The menus module is shut down with the old renderer and loaded again after it.
  EXPECT_EQ(host.uiStarted, 1);
  EXPECT_NE(CL_UIModule(), nullptr);
  EXPECT_LT(printed.find("ui: shutdown 0\n"), printed.find("ui: init 0\n")) << printed;
  // The server is to resend its pure checksums.
  EXPECT_EQ(clLink().reliableSequence, queued + 1);
  EXPECT_STREQ(clLink().reliableCommands[clLink().reliableSequence & RELIABLE_MASK], "vdr");

  printed = PrintedBy([] { Cmd_ExecuteLine("snd_restart"); });
  const size_t audioDown = printed.find("SDL audio shut down.\n");
  const size_t audioUp = printed.find("SDL_Init( SDL_INIT_AUDIO )... OK\n");
  ASSERT_NE(audioDown, std::string::npos) << printed;
  ASSERT_NE(audioUp, std::string::npos) << printed;
  EXPECT_LT(audioDown, audioUp);
  EXPECT_NE(printed.find("----- finished R_Init -----\n"), std::string::npos) << printed;
  EXPECT_EQ(host.soundStarted, 1);

  // Releasing for a map keeps sound started, everything else not.
  PrintedBy([] { CL_ReleaseSubsystems(0); });
  EXPECT_EQ(host.rendererStarted, 0);
  EXPECT_EQ(host.soundRegistered, 0);
  EXPECT_EQ(host.soundStarted, 1);
  EXPECT_EQ(host.uiStarted, 0);
  EXPECT_EQ(CL_UIModule(), nullptr);
  PrintedBy([] { CL_ReloadClientMedia(); });
  EXPECT_EQ(host.rendererStarted, 1);
  EXPECT_EQ(host.soundRegistered, 1);
  EXPECT_EQ(host.uiStarted, 1);
  EXPECT_NE(CL_UIModule(), nullptr);
}

// The sound update, with its mixing, is bracketed for a frame timing probe.
std::vector<std::pair<clFramePart_t, int32_t>> framePartsSeen;

TEST_F(ClientSubsystems, AFrameBracketsTheSoundUpdateForTheFrameProbe) {
  PrintedBy([] { CL_InitSubsystem(); });
  PrintedBy([] { CL_EnsureSubsystemsStarted(0); });
  framePartsSeen.clear();
  CL_SetFrameProbe([](clFramePart_t part, int32_t entering) { framePartsSeen.emplace_back(part, entering); });
  PrintedBy([] { CL_AdvanceFrame(16); });
  CL_SetFrameProbe(nullptr);
  // Disconnected, no client-game module draws: the sound is the one part.
  EXPECT_EQ(framePartsSeen, (std::vector<std::pair<clFramePart_t, int32_t>>{{CL_FRAME_PART_SOUND, 1},
                                                                            {CL_FRAME_PART_SOUND, 0}}));
  framePartsSeen.clear();
  PrintedBy([] { CL_AdvanceFrame(16); });
  EXPECT_TRUE(framePartsSeen.empty());
}

}  // namespace
