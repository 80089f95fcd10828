// The sample game's client game (game/view), as the build writes it into the game
// directory's vm/cgame.kvm: through the client's real interface against the built
// corvane_server on the sample map with a bot, its frames read back from the
// recording renderer (the world loaded, a scene with the world each frame, the bot's
// figure, the items and the map's doors among its entities, the HUD's text and the
// chat); its prediction ahead of the snapshots while the player runs; every call it
// imports served by the client's table; and the built client program with it alone,
// as a listen server, reaching the active state and drawing.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

#include "client_fixture.h"
#include "game/server_session.h"
#include "recording_renderer.h"
#include "support/test_support.h"

#ifndef CORVANE_SAMPLE_CGAME_PATH
#error "the build passes the path of the sample client game"
#endif

namespace {

using namespace cltest;
using namespace std::chrono_literals;

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the recording renderer does not keep by itself: the world and the models.
struct Registrations {
  std::vector<std::string> worlds;
  std::vector<std::string> models;
  static Registrations& get() {
    static Registrations r;
    return r;
  }
};

// The refEntity_t and sceneView_t fields the cases read, by their offsets.
constexpr size_t ENTITY_FLAGS = 4, ENTITY_MODEL = 8, ENTITY_ORIGIN = 68, VIEW_ORIGIN = 24, VIEW_FLAGS = 76;

// The text the sheet's cells spell along one line: pictures of one shader side by
// side, a cell's gap a blank.
std::vector<std::string> textLines(const std::vector<StretchedPic>& pictures, int32_t sheet) {
  std::vector<std::string> lines;
  float nextX = -1, y = -1;
  for (const StretchedPic& p : pictures) {
    if (p.shader != sheet) continue;
    const char c = static_cast<char>(static_cast<int>(p.t1 * 16 + 0.5f) * 16 + static_cast<int>(p.s1 * 16 + 0.5f));
    if (lines.empty() || p.y != y || p.x < nextX - 0.01f || p.x > nextX + p.w * 1.5f) {
      lines.emplace_back();
    } else {
      for (float gap = nextX; gap < p.x - 0.01f; gap += p.w) lines.back() += ' ';
    }
    lines.back() += c;
    nextX = p.x + p.w;
    y = p.y;
  }
  return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class SampleCGame : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The sample module in place of the tests' own: the level loads it from disk.
    files_.write("vm/cgame.kvm", readWhole(CORVANE_SAMPLE_CGAME_PATH));
    // The module collides its predicted player with the map the client loads itself.
    files_.write("maps/brinefold.bsp", readWhole(std::string(CORVANE_GAME_DIR) + "/basek3/maps/brinefold.bsp"));
    RecordingRenderer::install();
    Registrations::get() = Registrations{};
    clRenderer().RE_LoadWorldMap = [](const char* name) { Registrations::get().worlds.push_back(name); };
    clRenderer().RE_RegisterModel = [](const char* name) {
      Registrations::get().models.push_back(name);
      return static_cast<refHandle_t>(Registrations::get().models.size());
    };
    Cvar_AssignString("name", "Wren");
    serverPort_ = corvane_test::FreeUdpPort();
    // The client's pure report comes just before the level's first moves: without
    // flood protection a chat line right after it is not held back.
    server_ = std::make_unique<corvane_test::Session>(
        std::vector<std::string>{"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root_.path() + "/home",
                                 "+set", "sv_pure", "0", "+set", "sv_floodProtect", "0", "+set", "net_ip", "127.0.0.1",
                                 "+set", "net_port", std::to_string(serverPort_), "+map", "brinefold"},
        root_.path());
    ASSERT_TRUE(server_->started());
    ASSERT_TRUE(server_->waitFor("kagame: 3 spawn points", 0)) << server_->output();
  }
  void TearDown() override {
    if (server_) server_->quit();
    ClientTest::TearDown();
    RecordingRenderer::remove();
  }

  // Client frames of 50 ms until done() or 10 s, the module drawing each; what they printed.
  template <typename Done>
  bool framesUntil(Done done, std::string* printed = nullptr, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::string text;
      try {
        text = PrintedBy([this] {
          clLevel().serverTime = clLevel().snap.serverTime + 50;
          Com_SetFrameClock(Com_FrameClock() + 50);
          CL_AdvanceConnection(50);
          drawnFrom_ = clLevel().snap.playerState;
          userCmd_t newest{};
          drawnCommandTime_ = clLevel().cmdNumber > 0 && CL_GetUserCmd(clLevel().cmdNumber, &newest) ? newest.serverTime : 0;
          if (clLink().state == CONN_ACTIVE) CL_RenderCGameView(0);
          NET_WaitForPackets(50);
        });
      } catch (const comDrop_t&) {
        ADD_FAILURE() << corvane_test::LastPrinted() << "<error> " << Com_LastErrorText();
        return false;
      }
      if (printed) *printed += text;
    }
    return true;
  }
  void connectAndGoActive(std::string* printed) {
    run("connect 127.0.0.1:" + std::to_string(serverPort_));
    ASSERT_TRUE(framesUntil([] { return clLink().state == CONN_ACTIVE; }, printed)) << *printed << server_->output();
  }
  static int32_t modelHandle(const std::string& name) {
    const auto& models = Registrations::get().models;
    const auto at = std::find(models.begin(), models.end(), name);
    return at == models.end() ? -1 : static_cast<int32_t>(at - models.begin()) + 1;
  }
  // The last registration of the name: the client's own come before the module's.
  static int32_t shaderHandle(const std::string& name) {
    const auto& shaders = RecordingRenderer::get().shaders;
    const auto at = std::find(shaders.rbegin(), shaders.rend(), name);
    return at == shaders.rend() ? -1 : static_cast<int32_t>(shaders.rend() - at);
  }
  // The entities, pictures and scene of one more frame alone.
  void freshFrame() {
    RecordingRenderer::get().entities.clear();
    RecordingRenderer::get().pictures.clear();
    RecordingRenderer::get().scenes.clear();
    int32_t frames = 0;
    framesUntil([&frames] { return frames++ == 1; });
  }
  std::string report() {
    return PrintedBy([] {
      Cmd_Tokenize("cg_report");
      CL_CGameConsoleCommand();
    });
  }

  // The player in the newest snapshot when the module last drew.
  playerState_t drawnFrom_{};
  // The time of the newest command the client had made then.
  int32_t drawnCommandTime_ = 0;
  corvane_test::ScratchDir root_;
  uint16_t serverPort_ = 0;
  std::unique_ptr<corvane_test::Session> server_;
};

TEST_F(SampleCGame, LoadsTheWorldAndDrawsTheBotItemsDoorsAndHud) {
  server_->send("addbot veska 1");
  ASSERT_TRUE(server_->waitFor("Veska entered the arena\n", 0)) << server_->output();
  std::string printed;
  connectAndGoActive(&printed);
  EXPECT_NE(printed.find("view: level brinefold for client " + std::to_string(clLink().clientNum)), std::string::npos)
      << printed;
  // The world and the models, once, at the level's start.
  EXPECT_EQ(Registrations::get().worlds, std::vector<std::string>{"maps/brinefold.bsp"});
  for (const char* model : {"models/kagame/tonic.md3", "models/kagame/plating.mdr", "models/kagame/riveter.iqm",
                            "models/kagame/harpoon.md3", "models/figures/wanderer.md3", "models/weapons/nailer.md3",
                            "models/weapons/riveter.md3", "models/weapons/harpoon.md3"}) {
    EXPECT_GT(modelHandle(model), 0) << model;
  }
  const int32_t sheet = shaderHandle("gfx/2d/bigchars");
  ASSERT_GT(sheet, 0);

  // Once the bot and an item are in the snapshots, a frame draws the bot's figure
  // where it stands and the item. The bot may have taken the items in sight before
  // the client came: they are back 15 seconds later. The player stands still on the
  // floor by then: while it still drops from its spawn point the view, predicted
  // ahead of the snapshot, is lower than the snapshot's eye.
  const auto botAndItemSeen = [this] {
    freshFrame();
    const bool atRest = drawnFrom_.groundEntityNum != ENTITY_NONE && drawnFrom_.velocity[0] == 0.0f &&
                        drawnFrom_.velocity[1] == 0.0f && drawnFrom_.velocity[2] == 0.0f;
    if (!atRest) return false;
    bool bot = false, item = false;
    for (const auto& e : RecordingRenderer::get().entities) {
      const int32_t model = wordAt<int32_t>(e, ENTITY_MODEL);
      bot = bot || model == modelHandle("models/figures/wanderer.md3");
      item = item || (model >= modelHandle("models/kagame/tonic.md3") && model <= modelHandle("models/kagame/harpoon.md3"));
    }
    return bot && item;
  };
  ASSERT_TRUE(framesUntil(botAndItemSeen, nullptr, 25s)) << report() << server_->output();
  const RecordingRenderer& r = RecordingRenderer::get();
  // One scene a frame, with the world, from the player's eye.
  ASSERT_EQ(r.scenes.size(), 1u);
  EXPECT_EQ(wordAt<int32_t>(r.scenes[0], VIEW_FLAGS), 0);
  const playerState_t& ps = drawnFrom_;
  const float eyeZ = wordAt<float>(r.scenes[0], VIEW_ORIGIN + 8);
  EXPECT_NEAR(eyeZ, ps.origin[2] + static_cast<float>(ps.viewheight), 1.0f);
  // Not the local player's own figure: only the bot's, away from the eye.
  int32_t figures = 0, items = 0, brushes = 0;
  for (const auto& e : r.entities) {
    const int32_t model = wordAt<int32_t>(e, ENTITY_MODEL);
    if (model == modelHandle("models/figures/wanderer.md3")) {
      figures++;
      const float dx = wordAt<float>(e, ENTITY_ORIGIN) - ps.origin[0];
      const float dy = wordAt<float>(e, ENTITY_ORIGIN + 4) - ps.origin[1];
      EXPECT_GT(std::hypot(dx, dy), 1.0f);
    } else if (model >= modelHandle("models/kagame/tonic.md3") && model <= modelHandle("models/kagame/harpoon.md3")) {
      items++;
    } else if (model > 0 && Registrations::get().models[static_cast<size_t>(model - 1)][0] == '*') {
      brushes++;
    }
  }
  EXPECT_EQ(figures, 1);
  // The start weapon in the hand: in the direct view alone, in the near depth range,
  // a short way ahead of the eye.
  int32_t inHand = 0;
  for (const auto& e : r.entities) {
    if (wordAt<int32_t>(e, ENTITY_MODEL) != modelHandle("models/weapons/nailer.md3")) continue;
    inHand++;
    EXPECT_EQ(wordAt<int32_t>(e, ENTITY_FLAGS), 0x4 | 0x8);
    const float dz = wordAt<float>(e, ENTITY_ORIGIN + 8) - eyeZ;
    EXPECT_LT(dz, 0.0f);
    EXPECT_GT(dz, -20.0f);
  }
  EXPECT_EQ(inHand, 1);
  EXPECT_GT(items, 0);
  EXPECT_GT(brushes, 0) << "the map's doors";

  // The HUD: the player's numbers and the crosshair.
  const auto lines = textLines(r.pictures, sheet);
  EXPECT_TRUE(hasLine(lines, "Health " + std::to_string(ps.stats[0]))) << testing::PrintToString(lines);
  EXPECT_TRUE(hasLine(lines, "Armour " + std::to_string(ps.stats[1]))) << testing::PrintToString(lines);
  EXPECT_TRUE(hasLine(lines, "Score " + std::to_string(ps.persistant[0]))) << testing::PrintToString(lines);
  EXPECT_TRUE(hasLine(lines, "+")) << testing::PrintToString(lines);

  // Talk comes back as the server's "chat" and shows among the lines at the top.
  CL_QueueReliableCommand("say tide is turning", 0);
  ASSERT_TRUE(framesUntil([&] { return hasLine(textLines(RecordingRenderer::get().pictures, sheet), "Wren: tide is turning"); }))
      << testing::PrintToString(textLines(RecordingRenderer::get().pictures, sheet));

  // The scoreboard while "+scores" is held, gone once let go.
  PrintedBy([] {
    Cmd_Tokenize("+scores");
    CL_CGameConsoleCommand();
  });
  freshFrame();
  EXPECT_TRUE(hasLine(textLines(RecordingRenderer::get().pictures, sheet), "Scoreboard"));
  PrintedBy([] {
    Cmd_Tokenize("-scores");
    CL_CGameConsoleCommand();
  });
  freshFrame();
  EXPECT_FALSE(hasLine(textLines(RecordingRenderer::get().pictures, sheet), "Scoreboard"));
}

TEST_F(SampleCGame, PredictsThePlayerAheadOfTheSnapshotsWhileItRuns) {
  PrintedBy([] {
    CL_RegisterInputCommands();
    CL_RegisterClientCvars();
  });
  CL_ResetButtons();
  std::string printed;
  connectAndGoActive(&printed);
  // Standing: the view stands where the snapshot has the player.
  int32_t settled = 0;
  float last[3] = {};
  ASSERT_TRUE(framesUntil([&] {
    const float* o = clLevel().snap.playerState.origin;
    settled = (o[0] == last[0] && o[1] == last[1] && o[2] == last[2]) ? settled + 1 : 0;
    for (int32_t i = 0; i < 3; i++) last[i] = o[i];
    return settled >= 5;
  })) << server_->output();
  freshFrame();
  ASSERT_EQ(RecordingRenderer::get().scenes.size(), 1u);
  EXPECT_NEAR(wordAt<float>(RecordingRenderer::get().scenes[0], VIEW_ORIGIN), last[0], 0.01f);
  EXPECT_NEAR(wordAt<float>(RecordingRenderer::get().scenes[0], VIEW_ORIGIN + 4), last[1], 0.01f);

  // Running: the view leads the snapshot it was drawn from along the way the player
  // goes (by the command the server has not answered yet), by no more than such
  // commands can carry it.
  run("+forward 119 " + std::to_string(Com_FrameClock()));
  float lead = 0;
  // Each drawn view's place by the command it was predicted to, and how many of them
  // the server's answer to that command was seen for.
  std::map<int32_t, std::array<float, 2>> predictedAt;
  int32_t answered = 0;
  const auto leads = [&] {
    freshFrame();
    if (RecordingRenderer::get().scenes.empty()) return false;
    const auto& scene = RecordingRenderer::get().scenes[0];
    const float x = wordAt<float>(scene, VIEW_ORIGIN), y = wordAt<float>(scene, VIEW_ORIGIN + 4);
    predictedAt[drawnCommandTime_] = {x, y};
    // The server moves the player with the same code from the same place: once it
    // answers a command the view was predicted to, it has the player where the view was.
    const playerState_t& now = clLevel().snap.playerState;
    if (const auto at = predictedAt.find(now.commandTime); at != predictedAt.end()) {
      EXPECT_NEAR(at->second[0], now.origin[0], 0.01f) << "command at " << now.commandTime;
      EXPECT_NEAR(at->second[1], now.origin[1], 0.01f) << "command at " << now.commandTime;
      answered++;
    }
    const float* v = drawnFrom_.velocity;
    const float speed = std::hypot(v[0], v[1]);
    if (speed < 1.0f) return false;
    const float dx = x - drawnFrom_.origin[0], dy = y - drawnFrom_.origin[1];
    lead = (dx * v[0] + dy * v[1]) / speed;
    EXPECT_LT(std::hypot(dx, dy), 320.0f) << "more than a second of running ahead";
    return lead > 1.0f && answered >= 5;
  };
  EXPECT_TRUE(framesUntil(leads)) << lead << " " << answered << "\n" << report();
  run("-forward 119 " + std::to_string(Com_FrameClock()));
  EXPECT_EQ(report().find(" predicted 0\n"), std::string::npos) << report();
  CL_UnregisterInputCommands();
}

// The bot's figure wears the livery of its client slot and walks while the snapshots
// move it: the walk's frames step on, blended one into the next; standing is the
// standing frame alone. (It faces the way the bot looks, which need not be the way it
// walks: the case of a sent yaw below checks the facing.)
TEST_F(SampleCGame, DrawsTheBotsFigureInItsLiveryWalkingAsItMoves) {
  static std::vector<std::string> skins;
  skins.clear();
  clRenderer().RE_RegisterSkin = [](const char* name) {
    skins.push_back(name);
    return static_cast<refHandle_t>(100 + skins.size());
  };
  server_->send("addbot veska 1");
  ASSERT_TRUE(server_->waitFor("Veska entered the arena\n", 0)) << server_->output();
  std::string printed;
  connectAndGoActive(&printed);
  EXPECT_EQ(skins, (std::vector<std::string>{"models/figures/ochre.skin", "models/figures/teal.skin"}));

  constexpr size_t ENTITY_AXIS = 28, ENTITY_FRAME = 80, ENTITY_OLD_FRAME = 96, ENTITY_BACKLERP = 100,
                   ENTITY_SKIN = 108;
  int32_t walking = 0, standing = 0, steppedOn = 0;
  int32_t lastFrame = -1, firstSkin = 0;
  const auto walkSeen = [&] {
    freshFrame();
    for (const auto& e : RecordingRenderer::get().entities) {
      if (wordAt<int32_t>(e, ENTITY_MODEL) != modelHandle("models/figures/wanderer.md3")) continue;
      // The bot's slot is the one after the local player's or before it; its skin is
      // one of the two either way, and the same every frame.
      const int32_t skin = wordAt<int32_t>(e, ENTITY_SKIN);
      EXPECT_TRUE(skin == 101 || skin == 102) << skin;
      if (firstSkin == 0) firstSkin = skin;
      EXPECT_EQ(skin, firstSkin);
      const int32_t frame = wordAt<int32_t>(e, ENTITY_FRAME), oldFrame = wordAt<int32_t>(e, ENTITY_OLD_FRAME);
      const float backlerp = wordAt<float>(e, ENTITY_BACKLERP);
      EXPECT_GE(frame, 0);
      EXPECT_LE(frame, 5);
      EXPECT_GE(backlerp, 0.0f);
      EXPECT_LE(backlerp, 1.0f);
      // Upright, facing across the ground.
      const float ax = wordAt<float>(e, ENTITY_AXIS), ay = wordAt<float>(e, ENTITY_AXIS + 4);
      EXPECT_NEAR(ax * ax + ay * ay, 1.0f, 0.001f);
      EXPECT_EQ(wordAt<float>(e, ENTITY_AXIS + 8), 0.0f);
      EXPECT_EQ(wordAt<float>(e, ENTITY_AXIS + 32), 1.0f);
      if (frame >= 1 && frame <= 4) {
        walking++;
        // The blend runs from the previous step of the cycle to this one.
        EXPECT_EQ(oldFrame, frame == 1 ? 4 : frame - 1);
        if (lastFrame >= 1 && lastFrame <= 4 && frame != lastFrame) steppedOn++;
      } else if (frame == 0) {
        standing++;
        EXPECT_EQ(oldFrame, 0);
      }
      lastFrame = frame;
    }
    return walking >= 4 && steppedOn >= 2;
  };
  EXPECT_TRUE(framesUntil(walkSeen, nullptr, 25s)) << walking << " walking, " << steppedOn << " steps, " << standing
                                                  << " standing\n" << server_->output();
}

// The figure faces the yaw the server game sends for the player (its snapshots'
// angles, whichever way it walks) and wears the livery of the client slot sent with
// it.
TEST_F(SampleCGame, DrawsTheBotsFigureFacingTheSentYawInTheSentSlotsLivery) {
  clRenderer().RE_RegisterSkin = [](const char* name) {
    return static_cast<refHandle_t>(std::string(name) == "models/figures/ochre.skin" ? 201 : 202);
  };
  server_->send("addbot veska 1");
  ASSERT_TRUE(server_->waitFor("Veska entered the arena\n", 0)) << server_->output();
  std::string printed;
  connectAndGoActive(&printed);
  constexpr size_t ENTITY_AXIS = 28, ENTITY_SKIN = 108;
  // Every yaw and slot the client was sent for another player.
  std::vector<float> sentYaws;
  std::vector<int32_t> sentSlots;
  int32_t matched = 0, drawn = 0;
  const auto faced = [&] {
    freshFrame();
    sentYaws.clear();
    sentSlots.clear();
    for (const entityState_t& es : clLevel().parseEntities) {
      if (es.eType != 1 || es.number == clLink().clientNum || es.number >= 64) continue;
      sentYaws.push_back(es.apos.trBase[1]);
      sentSlots.push_back(es.clientNum);
    }
    for (const auto& e : RecordingRenderer::get().entities) {
      if (wordAt<int32_t>(e, ENTITY_MODEL) != modelHandle("models/figures/wanderer.md3")) continue;
      drawn++;
      const float yaw = std::atan2(wordAt<float>(e, ENTITY_AXIS + 4), wordAt<float>(e, ENTITY_AXIS)) * 180.0f / 3.14159265f;
      const bool sent = std::any_of(sentYaws.begin(), sentYaws.end(), [yaw](float y) {
        const float off = std::fmod(std::fabs(yaw - y), 360.0f);
        return std::min(off, 360.0f - off) < 0.01f;
      });
      EXPECT_TRUE(sent) << yaw;
      matched += sent ? 1 : 0;
      // The bot is the only other player: its sent slot picks its skin.
      EXPECT_FALSE(sentSlots.empty());
      if (!sentSlots.empty()) {
        EXPECT_EQ(wordAt<int32_t>(e, ENTITY_SKIN), sentSlots.back() % 2 == 0 ? 201 : 202);
      }
    }
    return matched >= 10;
  };
  EXPECT_TRUE(framesUntil(faced, nullptr, 25s)) << matched << " of " << drawn << " drawn faced a sent yaw\n"
                                                << server_->output();
}

// While "+scores" is held the board asks the server game for the scores and lists
// every player, the bot too, by the name in its configuration string with its score.
TEST_F(SampleCGame, ScoreboardListsEveryPlayerByNameWithScore) {
  server_->send("addbot veska 1");
  ASSERT_TRUE(server_->waitFor("Veska entered the arena\n", 0)) << server_->output();
  std::string printed;
  connectAndGoActive(&printed);
  const int32_t sheet = shaderHandle("gfx/2d/bigchars");
  PrintedBy([] {
    Cmd_Tokenize("+scores");
    CL_CGameConsoleCommand();
  });
  // The board's rows of small text, each spelled by the column its cells stand in
  // (blanks where none), so the columns' wide gaps stay inside the row.
  const auto rows = [sheet] {
    std::map<float, std::string> byY;
    for (const StretchedPic& p : RecordingRenderer::get().pictures) {
      if (p.shader != sheet || p.w != 8.0f || p.x < 136.0f) continue;
      const auto column = static_cast<size_t>((p.x - 136.0f) / 8.0f + 0.5f);
      std::string& text = byY[p.y];
      if (text.size() <= column) text.resize(column + 1, ' ');
      text[column] = static_cast<char>(static_cast<int>(p.t1 * 16 + 0.5f) * 16 + static_cast<int>(p.s1 * 16 + 0.5f));
    }
    std::vector<std::string> lines;
    for (const auto& [y, text] : byY) lines.push_back(text);
    return lines;
  };
  // The row of a name: its score, ping and minutes after the name's column.
  const auto row = [&rows](const std::string& name, std::array<int32_t, 3>* values) {
    for (const std::string& line : rows()) {
      if (line.size() <= 20 || line.rfind(name + " ", 0) != 0) continue;
      std::istringstream in(line.substr(20));
      return static_cast<bool>(in >> (*values)[0] >> (*values)[1] >> (*values)[2]);
    }
    return false;
  };
  std::array<int32_t, 3> wren{}, veska{};
  ASSERT_TRUE(framesUntil([&] {
    freshFrame();
    return row("Wren", &wren) && row("Veska", &veska);
  })) << testing::PrintToString(rows()) << server_->output();
  EXPECT_TRUE(hasLine(textLines(RecordingRenderer::get().pictures, sheet), "Scoreboard"));
  EXPECT_EQ(wren[0], drawnFrom_.persistant[0]);
  EXPECT_EQ(veska[1], 0) << "a bot has no ping";
  EXPECT_GE(wren[1], 0);
  EXPECT_EQ(wren[2], 0);
  // The server's own tally agrees with the board's (a score only grows meanwhile).
  const std::string tally = server_->ask("kagame_scores");
  const size_t at = tally.find("Veska: ");
  ASSERT_NE(at, std::string::npos) << tally;
  EXPECT_GE(std::atoi(tally.c_str() + at + 7), veska[0]) << tally;
  EXPECT_GE(veska[0], 0);
}

// The same with the software mixer running (SDL's dummy audio driver) and telling
// each sound it starts (s_show 1): the sounds registered at the level's start, the
// map's music playing, the local player's shot heard and its line drawn from the
// hand to where it struck with a flash there, and footsteps while it runs.
class SampleCGameSounds : public SampleCGame {
 protected:
  static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void SetUp() override {
    SampleCGame::SetUp();
    for (const char* name : soundFiles) {
      files_.write(name, readWhole(std::string(CORVANE_GAME_DIR) + "/basek3/" + name));
    }
    Cvar_AssignString("s_useOpenAL", "0");
    PrintedBy([] {
      S_InitSoundSystem();
      S_OpenRegistration();
    });
  }
  void TearDown() override {
    PrintedBy([] { Cvar_SetWithForce("s_show", "0", 1); });
    PrintedBy([] { S_ShutdownSoundSystem(); });
    SampleCGame::TearDown();
  }
  static constexpr const char* soundFiles[] = {
      "sound/weapons/nailer.wav", "sound/weapons/riveter.wav", "sound/weapons/harpoon.wav",
      "sound/items/pickup.wav",   "sound/steps/step1.wav",     "sound/steps/step2.wav",
      "sound/steps/step3.wav",    "sound/steps/step4.wav",     "sound/doors/start.wav",
      "sound/doors/stop.wav",     "sound/feedback/hit.wav",    "music/undertow.wav"};
};

TEST_F(SampleCGameSounds, PlaysTheShotAndFootstepsDrawsTheShotAndStartsTheMusic) {
  PrintedBy([] {
    CL_RegisterInputCommands();
    CL_RegisterClientCvars();
  });
  CL_ResetButtons();
  std::string printed;
  connectAndGoActive(&printed);
  const std::string list = PrintedBy([] { S_PrintSfxList(); });
  for (const char* name : soundFiles) {
    if (std::string(name).rfind("sound/", 0) == 0 && std::string(name) != "sound/feedback/hit.wav") {
      EXPECT_NE(list.find(name), std::string::npos) << name << "\n" << list;
    }
  }
  const std::string info = PrintedBy([] { S_PrintSoundInfo(); });
  // The server allows no cheats: the client put s_show back when it connected.
  PrintedBy([] { Cvar_SetWithForce("s_show", "1", 1); });
  EXPECT_NE(info.find("Background file: music/undertow.wav\n"), std::string::npos) << info;

  // Firing: the nailer heard, and for a while a strip (four corners) from the hand to
  // the far end, with a flash (a sprite) at that end.
  run("+attack " + std::to_string(Com_FrameClock()));
  std::string heard;
  bool strip = false, flashAtEnd = false;
  const auto shotSeen = [&] {
    RecordingRenderer& r = RecordingRenderer::get();
    if (!r.scenes.empty()) {
      const float* eye = nullptr;
      float eyeAt[3];
      for (int32_t i = 0; i < 3; i++) eyeAt[i] = wordAt<float>(r.scenes.back(), VIEW_ORIGIN + 4 * i);
      eye = eyeAt;
      for (const auto& poly : r.polygons) {
        if (poly.size() != 4 * 24) continue;
        float corner[4][3];
        for (int32_t v = 0; v < 4; v++) {
          for (int32_t i = 0; i < 3; i++) corner[v][i] = wordAt<float>(poly, 24 * v + 4 * i);
        }
        const auto distance = [](const float* a, const float* b) {
          return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
        };
        // The near end at the hand, a short way from the eye; the far end away.
        if (distance(corner[0], eye) > 30.0f || distance(corner[3], eye) < 40.0f) continue;
        strip = true;
        const float end[3] = {(corner[2][0] + corner[3][0]) / 2, (corner[2][1] + corner[3][1]) / 2,
                              (corner[2][2] + corner[3][2]) / 2};
        for (const auto& e : r.entities) {
          const float at[3] = {wordAt<float>(e, ENTITY_ORIGIN), wordAt<float>(e, ENTITY_ORIGIN + 4),
                               wordAt<float>(e, ENTITY_ORIGIN + 8)};
          if (wordAt<int32_t>(e, 0) == 2 && distance(at, end) < 1.0f) flashAtEnd = true;
        }
      }
    }
    r.polygons.clear();
    r.entities.clear();
    r.scenes.clear();
    return strip && flashAtEnd && heard.find(" : sound/weapons/nailer.wav\n") != std::string::npos;
  };
  EXPECT_TRUE(framesUntil(shotSeen, &heard)) << strip << flashAtEnd << "\n" << heard << report();
  run("-attack " + std::to_string(Com_FrameClock()));
  // The line fades out within a few hundred milliseconds once the firing stops.
  int32_t quiet = 0;
  EXPECT_TRUE(framesUntil([&] {
    quiet = RecordingRenderer::get().polygons.empty() ? quiet + 1 : 0;
    RecordingRenderer::get().polygons.clear();
    return quiet >= 3;
  }));

  // Running: footsteps.
  heard.clear();
  run("+forward 119 " + std::to_string(Com_FrameClock()));
  EXPECT_TRUE(framesUntil([&] { return heard.find(" : sound/steps/step") != std::string::npos; }, &heard)) << heard;
  run("-forward 119 " + std::to_string(Com_FrameClock()));
  CL_UnregisterInputCommands();
}

// Another player's events come on its entity: with the local player standing still
// (it makes no footsteps and fires no shot of its own), a bot's footstep or shot is
// heard, whichever the bot makes first (a bot that stands and fires makes no steps).
TEST_F(SampleCGameSounds, HearsAnotherPlayersEventsFromItsEntity) {
  server_->send("addbot veska 1");
  ASSERT_TRUE(server_->waitFor("Veska entered the arena\n", 0)) << server_->output();
  std::string printed;
  connectAndGoActive(&printed);
  PrintedBy([] { Cvar_SetWithForce("s_show", "1", 1); });
  std::string heard;
  EXPECT_TRUE(framesUntil(
      [&] {
        return heard.find(" : sound/steps/step") != std::string::npos ||
               heard.find(" : sound/weapons/") != std::string::npos;
      },
      &heard, 25s))
      << heard << report() << server_->output();
}

// Every call the module's build lets it import (its list) is one of the client's:
// none of them is the bad-number error. No module runs, so a call that reads the
// module's memory stops at that instead.
using SampleCGameCalls = ClientTest;

TEST_F(SampleCGameCalls, EveryImportedCallIsServed) {
  std::istringstream list(readWhole(CORVANE_SAMPLE_CGAME_SYSCALLS));
  int32_t checked = 0;
  for (std::string line; std::getline(list, line);) {
    std::string name;
    int32_t number = -1;
    std::istringstream words(line);
    if (line.empty() || line[0] == '#' || !(words >> name >> number)) continue;
    SCOPED_TRACE(line);
    int32_t args[10] = {number};
    const std::string drop = DropTextOf([&] { CL_DispatchCGameTrap(args); });
    EXPECT_EQ(drop.find("Bad cgame system trap"), std::string::npos) << drop;
    checked++;
  }
  EXPECT_GT(checked, 20);
  // And the check itself tells a number the client has no call for.
  int32_t unserved[10] = {21};
  EXPECT_NE(DropTextOf([&] { CL_DispatchCGameTrap(unserved); }).find("Bad cgame system trap"), std::string::npos);
}

// The built client program with the sample game alone: its own map with a bot over
// the loopback, active and drawing the world and the bot.
TEST(SampleCGameProgram, ListenServerReachesTheActiveStateAndDraws) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  corvane_test::ScratchDir root;
  corvane_test::Session client(corvane_test::SpawnProgram(
      {CORVANE_CLIENT_PROGRAM_PATH, "+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath",
       root.path() + "/home", "+set", "dedicated", "0", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
       std::to_string(corvane_test::FreeUdpPort()), "+set", "s_useOpenAL", "0", "+set", "sv_pure", "0", "+set",
       "name", "Wren", "+map", "brinefold"},
      root.path()));
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.waitFor("view: level brinefold for client 0\n", 0)) << client.output();
  ASSERT_TRUE(client.waitFor("Wren entered the arena\n", 0)) << client.output();
  EXPECT_EQ(client.output().find("VM_Create on cgame failed"), std::string::npos) << client.output();
  size_t from = client.output().size();
  client.send("addbot veska 1");
  ASSERT_TRUE(client.waitFor("Veska entered the arena\n", from)) << client.output();
  // Frames go on being drawn; the bot and the level's things among the entities.
  std::string last;
  for (int32_t attempt = 0; attempt < 50; attempt++) {
    from = client.output().size();
    client.send("cg_report");
    ASSERT_TRUE(client.waitFor("view: frames ", from)) << client.output();
    last = client.output().substr(client.output().find("view: frames ", from));
    last = last.substr(0, last.find('\n'));
    int32_t frames = 0, snapshots = 0, entities = 0, predicted = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "view: frames %d snapshots %d entities %d predicted %d", &frames, &snapshots,
                          &entities, &predicted),
              4)
        << last;
    if (frames > 10 && snapshots > 5 && entities > 0) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(last.find(" entities "), std::string::npos);
  EXPECT_EQ(last.find(" frames 0 "), std::string::npos) << last;
  EXPECT_EQ(last.find(" entities 0 "), std::string::npos) << last;
  EXPECT_EQ(client.quit(), 0) << client.output();
}

}  // namespace
