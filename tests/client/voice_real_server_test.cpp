// Voice from one client to another through the built corvane_server: the talker is
// the client program as a child process, capturing a tone through SDL's disk audio
// driver; the listener is this process's client, its playback recorded at the voice
// audio seam. The server relays the talker's batches to the listener, which decodes
// and plays them on the talker's stream.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "client_fixture.h"
#include "client_testing.h"
#include "game/server_session.h"
#include "support/test_support.h"

namespace {

using namespace cltest;
using namespace std::chrono_literals;

// Runs a server and a second client as child processes while this process steps its own client by
// hand. The fixture starts the server in SetUp, the test connects the listener, and startTalker
// then spawns the talking client. Playback requests on the listener go through the audio table
// into the heard list, which the assertions read instead of sound. The listener's frames run
// inside framesUntil, so the test returns to it between blocking waits on the children.
struct Heard {
  int32_t stream;
  int32_t samples;
  int32_t entity;
};
// The playback callback has no context argument, so results collect at file level; SetUp empties
// the list for each test.
std::vector<Heard> heard;

void silentVoid() {}
// Zero waiting samples means the listener has no microphone sound of its own to send.
int32_t nothingCaptured() { return 0; }
void readNothing(int32_t, int16_t*) {}
void anyGain(float) {}
void recordPlayback(int32_t stream, int32_t samples, int32_t, int32_t, int32_t, const uint8_t*, float,
                    int32_t entity) {
  heard.push_back({stream, samples, entity});
}
constexpr voiceAudio_t LISTENER_AUDIO = {silentVoid, nothingCaptured, readNothing, silentVoid, anyGain,
                                         recordPlayback};

class VoiceRealServer : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    heard.clear();
    CL_SetVoiceAudioForTests(&LISTENER_AUDIO);
    Cvar_AssignString("name", "Wren");
    // The listener announces the codec in its user info, as a client program does.
    Cvar_Get("cl_voip", "1", CVAR_ARCHIVE);
    // Registration gives the variable its user-info flag; the assignment after it sets the value
    // whatever it held before.
    Cvar_Get("cl_voipProtocol", "opus", CVAR_IN_USERINFO | CVAR_ROM);
    Cvar_AssignString("cl_voipProtocol", "opus");
    serverPort_ = corvane_test::FreeUdpPort();
    server_ = std::make_unique<corvane_test::Session>(
        std::vector<std::string>{"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root_.path() + "/home",
                                 "+set", "sv_pure", "0", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
                                 std::to_string(serverPort_), "+map", "brinefold"},
        root_.path());
    // A failed assertion here skips the test body but still runs TearDown, which is why the
    // sessions are tested for null there.
    ASSERT_TRUE(server_->started());
    ASSERT_TRUE(server_->waitFor("kagame: 3 spawn points", 0)) << server_->output();
  }
  // The children quit first, and voice shuts down while the recording table is still installed;
  // the table is removed after that.
  void TearDown() override {
    if (talker_) talker_->quit();
    if (server_) server_->quit();
    CL_VoiceShutdown();
    CL_SetVoiceAudioForTests(nullptr);
    ClientTest::TearDown();
  }

  template <typename Done>
  bool framesUntil(Done done, std::chrono::seconds limit = 10s) {
    // The limit is real time, while each pass moves the client's clock by 50 ms. A condition that
    // stays false turns this into a timed pump, so callers passing one ignore the result.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      PrintedBy([] {
        clLevel().serverTime = clLevel().snap.serverTime + 50;
        Com_SetFrameClock(Com_FrameClock() + 50);
        CL_AdvanceConnection(50);
        CL_RenderCGameView(0);
        NET_WaitForPackets(50);
      });
    }
    return true;
  }

  // The talker: the client program whose microphone is a file of a 440 Hz tone.
  void startTalker() {
    const std::string tone = root_.path() + "/tone.raw";
    {
      // Leaving the inner scope closes and flushes the file before the talker opens it.
      std::ofstream out(tone, std::ios::binary);
      // 48000 * 30 samples are 30 seconds at 48 kHz, one channel of 16-bit values.
      for (int32_t i = 0; i < 48000 * 30; i++) {
        const auto s = static_cast<int16_t>(12000 * std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
        out.write(reinterpret_cast<const char*>(&s), sizeof(s));
      }
    }
    root_.write("talker_home/basek3/vm/cgame.kvm", testCGameModule());
    // The child inherits these variables, so they must be set before SpawnProgram.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", tone.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (root_.path() + "/talker_out.raw").c_str(), 1);
    const std::vector<std::string> words = {CORVANE_CLIENT_PROGRAM_PATH,
                                            "+set", "fs_basepath", CORVANE_GAME_DIR,
                                            "+set", "fs_homepath", root_.path() + "/talker_home",
                                            "+set", "dedicated", "0",
                                            "+set", "net_ip", "127.0.0.1",
                                            "+set", "net_port", std::to_string(corvane_test::FreeUdpPort()),
                                            "+set", "s_useOpenAL", "0",
                                            "+set", "developer", "1",
                                            "+set", "name", "Tern",
                                            "+connect", "127.0.0.1:" + std::to_string(serverPort_)};
    talker_ = std::make_unique<corvane_test::Session>(corvane_test::SpawnProgram(words, root_.path()));
    // The child already has its own environment; this takes the disk driver away from anything
    // this process opens later.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(talker_->started());
  }

  // Members are destroyed in reverse order, so both sessions go before the directory their
  // processes use.
  corvane_test::ScratchDir root_;
  uint16_t serverPort_ = 0;
  std::unique_ptr<corvane_test::Session> server_;
  std::unique_ptr<corvane_test::Session> talker_;
};

TEST_F(VoiceRealServer, ATalkersToneReachesTheListenerAndPlaysOnTheTalkersStream) {
  run("connect 127.0.0.1:" + std::to_string(serverPort_));
  ASSERT_TRUE(framesUntil([] { return clLink().state == CONN_ACTIVE; })) << server_->output();
  ASSERT_EQ(clVoice().codecsReady, 1);
  ASSERT_EQ(clLink().voipEnabled, 1) << "the server announces its voice protocol";

  startTalker();
  ASSERT_TRUE(talker_->waitFor("SDL capture device opened.\n", 0)) << talker_->output();
  ASSERT_TRUE(server_->waitFor("Tern entered the arena\n", 0)) << server_->output() << talker_->output();
  // Keep the listener's connection alive while the talker comes in.
  framesUntil([] { return false; }, 1s);
  // Targets come before sending, so the first batch already has somebody to hear it.
  talker_->send("set cl_voipSendTarget all");
  talker_->send("set cl_voipSend 1");
  ASSERT_TRUE(framesUntil([] { return heard.size() >= 3; }, 20s)) << talker_->output() << server_->output();

  // Streams are numbered from the talker's client number plus one: stream 2 is client 1.
  const int32_t talker = heard[0].stream - 1;
  EXPECT_NE(talker, clLink().clientNum);
  EXPECT_GE(talker, 0);
  EXPECT_LT(talker, VOICE_TALKERS);
  for (const Heard& h : heard) {
    EXPECT_EQ(h.stream, talker + 1) << "a relay to all plays unpositioned on the talker's stream";
    EXPECT_EQ(h.entity, -1);
    EXPECT_GT(h.samples, 0);
    EXPECT_EQ(h.samples % VOICE_FRAME_SAMPLES, 0);
  }
  EXPECT_TRUE(talker_->waitFor("VoIP: Send 3 frames", 0)) << talker_->output();

  // Muting everyone stops playback; the server is told as well.
  run("voip muteall");
  // The talker keeps sending. The first second lets batches already under way drain; after the
  // clear, any entry would be a muting failure.
  framesUntil([] { return false; }, 1s);
  heard.clear();
  framesUntil([] { return false; }, 1s);
  EXPECT_TRUE(heard.empty());
}

}  // namespace
