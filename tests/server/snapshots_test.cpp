// Snapshots over real UDP to a scripted client, decoded with the client's own readers:
// a scene of three rooms (vis rows, an area portal) and an entity table of the test's
// own, so every visibility rule can be set up: the server-flag filters, area and
// cluster tests, view portals, the 256-entity cap, baselines, deltas against an
// acknowledged frame, the flags, overflow, and the pacing by interval and rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_script.h"

namespace svtest {
namespace {

// Rooms 0, 1, 2 side by side along x, each its own area and cluster; cluster 0 and 1
// see each other, cluster 2 sees only itself.
constexpr const char* SCENE_MAP =
    "room    0 0 0  512 512 256\n"
    "room  528 0 0 1040 512 256\n"
    "room 1056 0 0 1568 512 256\n"
    "vis 0 1\n";
constexpr int32_t ENTITY_COUNT = 400;

constexpr vec3_t ROOM_CENTRES[3] = {{256, 256, 64}, {784, 256, 64}, {1312, 256, 64}};
const float* roomCentre(int32_t room) { return ROOM_CENTRES[room]; }

class SnapshotSceneTest : public ServerTest {
 public:
  using ServerTest::clients_;

  void SetUp() override {
    ServerTest::SetUp();
    fakeMicroseconds() = 5'000'000;
    Sys_SetClockSource(fakeClock);
    Cvar_Get("sv_running", "0", 0);
    Cvar_Get("timescale", "1", 0);
    Cvar_AssignString("sv_lanForceRate", "1");
    Cvar_AssignString("sv_padPackets", "0");
    netSetHostNameOverride("localhost");
    Cvar_AssignString("net_ip", "127.0.0.1");
    Cvar_AssignString("net_port", "0");
    PrintedBy([] { NET_InitNetworking(); });
    port_ = static_cast<uint16_t>(Cvar_ReadInteger("net_port"));
    loadWorld(SCENE_MAP);
    makeEntityTable(ENTITY_COUNT);
    makeClients(2);
    svAllocateSnapshotStore();
    svLevel().state = SVSTATE_GAME;
    player_ = std::make_unique<ScriptedClient>("127.0.0.1", port_);
    viewer_ = activeClient(0, *player_, roomCentre(0));
  }
  void TearDown() override {
    for (int32_t i = 0; i < svs().clientCount; i++) SV_ReleaseClientResources(&svs().clients[i]);
    player_.reset();
    PrintedBy([] { NET_CloseNetworking(); });
    Cmd_DropCommand("net_restart");
    netSetHostNameOverride(nullptr);
    Sys_SetClockSource(nullptr);
    ServerTest::TearDown();
  }

  // Slot n active in the world at eye - view height, with a channel to player.
  svClient_t* activeClient(int32_t n, ScriptedClient& player, const vec3_t at) {
    svClient_t* cl = client(n, CS_ACTIVE);
    netAddress_t address{};
    address.type = ADDR_IPV4;
    address.ipv4[0] = 127;
    address.ipv4[3] = 1;
    netSetPort(&address, player.port());
    Netchan_InitChannel(SIDE_SERVER, &cl->channel, &address, player.kport(), 1234 + n, 0);
    player.beginChannel(1234 + n, false);
    cl->sendQueueTail = &cl->sendQueueHead;
    cl->gameEntity = &entities_[n];
    cl->deltaBaseMessage = -1;
    cl->snapIntervalMsec = 50;
    cl->rateBytes = 25000;
    std::snprintf(cl->playerName, sizeof(cl->playerName), "Wren%d", n);
    playerState_t& ps = clients_[n];
    ps.clientNum = n;
    ps.viewheight = 26;
    for (int32_t i = 0; i < 3; i++) ps.origin[i] = at[i];
    ps.origin[2] -= 26.0f;
    const vec3_t mins = {-15, -15, -24};
    const vec3_t maxs = {15, 15, 32};
    linkBox(n, at, mins, maxs);
    return cl;
  }

  // Entity n linked as a small box at p; its baseline (server's and client's) is its state.
  gameEntity_t* place(int32_t n, const vec3_t p, int32_t flags = 0) {
    const vec3_t mins = {-8, -8, -8};
    const vec3_t maxs = {8, 8, 8};
    gameEntity_t* ent = linkBox(n, p, mins, maxs);
    ent->link.serverFlags = flags;
    for (int32_t i = 0; i < 3; i++) ent->s.origin[i] = p[i];
    ent->s.modelindex = 7;
    setBaseline(n);
    return ent;
  }
  void setBaseline(int32_t n) {
    svLevel().serverEntities[n].baseline = entities_[n].s;
    player_->gamestate.baselines[n] = entities_[n].s;
  }

  // A snapshot to the viewer now, past interval and rate; the one the client decoded.
  const Snapshot* sendAndRead(ScriptedClient& player, svClient_t* cl) {
    lastPrinted_ = PrintedBy([cl] {
      SV_SendSnapshotTo(cl);
      while (cl->channel.unsentFragments) SV_Netchan_SendNext(cl);
    });
    // Fragments read as false until the last completes the message.
    lastReadOk_ = false;
    for (std::vector<uint8_t>& d : player.drain()) {
      lastReadOk_ = player.readServerMessage(d);
    }
    return player.latest();
  }
  const Snapshot* snapshotForViewer() { return sendAndRead(*player_, viewer_); }
  // The client's acknowledge of its newest message, as its next move would carry it.
  void acknowledge(svClient_t* cl, const ScriptedClient& player) {
    cl->deltaBaseMessage = player.lastMessage();
    cl->snapFrames[player.lastMessage() & (SNAPSHOT_BACKUP - 1)].msgAckedTime = svs().time;
  }

  // Every field of the delta table gets a value of its width (floats no integer), none
  // its baseline's: entity n's entry is as long as entries get.
  static void fillEveryField(gameEntity_t* ent, int32_t n) {
    auto* bytes = reinterpret_cast<uint8_t*>(&ent->s);
    for (int32_t f = 0; f < ENTITY_DELTA_FIELDS; f++) {
      const deltaField_t& field = entityDeltaFields[f];
      const int32_t width = field.bits < 0 ? -field.bits : field.bits;
      if (field.bits == 0) {
        const float value = 0.37f * static_cast<float>(n * (f + 1)) + 1234.5f;
        std::memcpy(bytes + field.offset, &value, 4);
      } else {
        const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        const int32_t value = static_cast<int32_t>((0x2A5A5A5u * static_cast<uint32_t>(n + f) + 1u) & mask >> 1);
        std::memcpy(bytes + field.offset, &value, 4);
      }
    }
    ent->s.number = n;
  }

  static std::vector<int32_t> numbers(const Snapshot* snap) {
    std::vector<int32_t> out;
    for (const auto& entry : snap->entities) out.push_back(entry.first);
    return out;
  }

  uint16_t port_ = 0;
  std::unique_ptr<ScriptedClient> player_;
  svClient_t* viewer_ = nullptr;
  std::string lastPrinted_;
  bool lastReadOk_ = false;
};

// ---- What is visible --------------------------------------------------------------------

TEST_F(SnapshotSceneTest, FiltersAreasClustersAndPortalsDecideWhatIsSent) {
  struct visCase_t {
    const char* what;
    int32_t room;
    int32_t flags;
    int32_t targetClient;
    bool portalOpen;
    bool sent;
  };
  const visCase_t cases[] = {
      {"same room", 0, 0, 0, false, true},
      {"next room, portal closed: areas not joined", 1, 0, 0, false, false},
      {"next room, portal open, clusters see each other", 1, 0, 0, true, true},
      {"far room: area never joined", 2, 0, 0, true, false},
      {"far room, send always", 2, SVF_SENDALWAYS, 0, false, true},
      {"send always but hidden", 2, SVF_SENDALWAYS | SVF_HIDDEN, 0, false, false},
      {"only for the viewer", 0, SVF_ONLYTARGET, 0, false, true},
      {"only for another client", 0, SVF_ONLYTARGET, 1, false, false},
      {"except the viewer", 0, SVF_EXCEPTTARGET, 0, false, false},
      {"only and except together: never", 0, SVF_ONLYTARGET | SVF_EXCEPTTARGET, 1, false, false},
      {"client mask holding the viewer", 0, SVF_CLIENTMASK, 0x1, false, true},
      {"client mask without the viewer", 0, SVF_CLIENTMASK, 0x2, false, false},
  };
  for (const visCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.portalOpen) CM_AdjustAreaPortalState(0, 1, 1);
    gameEntity_t* ent = place(100, roomCentre(c.room), c.flags);
    ent->link.targetClient = c.targetClient;
    const Snapshot* snap = snapshotForViewer();
    ASSERT_NE(snap, nullptr);
    EXPECT_TRUE(lastReadOk_);
    EXPECT_EQ(snap->entities.count(100), c.sent ? 1u : 0u);
    // The viewer's own entity travels in the player state, never in the list.
    EXPECT_EQ(snap->entities.count(0), 0u);
    SV_UnlinkEntity(ent);
    if (c.portalOpen) CM_AdjustAreaPortalState(0, 1, 0);
  }
}

// Entities of several areas in one view, the answers for each area kept while it is
// collected: those of one area all go or all stay, one also reaching the viewer's area
// goes with it, and the next snapshot sees a portal opened in between.
TEST_F(SnapshotSceneTest, OneViewAnswersForEveryEntityOfAnAreaAndTheNextSeesAPortalChange) {
  for (int32_t n = 100; n < 103; n++) place(n, roomCentre(0));
  for (int32_t n = 110; n < 113; n++) place(n, roomCentre(1));
  for (int32_t n = 120; n < 122; n++) place(n, roomCentre(2));
  // Entity 112 in the next room also touches the viewer's room.
  svLevel().serverEntities[112].areaNum2 = svLevel().serverEntities[100].areaNum;
  ASSERT_NE(svLevel().serverEntities[110].areaNum, svLevel().serverEntities[100].areaNum);
  const Snapshot* closed = snapshotForViewer();
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(numbers(closed), (std::vector<int32_t>{100, 101, 102, 112}));
  CM_AdjustAreaPortalState(0, 1, 1);
  const Snapshot* open = snapshotForViewer();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(numbers(open), (std::vector<int32_t>{100, 101, 102, 110, 111, 112}));
  CM_AdjustAreaPortalState(0, 1, 0);
}

TEST_F(SnapshotSceneTest, AreaMaskNamesTheAreasNotToDraw) {
  struct areaCase_t {
    bool portalOpen;
    uint8_t mask;
  };
  for (const areaCase_t& c : {areaCase_t{false, static_cast<uint8_t>(~0x1)}, areaCase_t{true, static_cast<uint8_t>(~0x3)}}) {
    if (c.portalOpen) CM_AdjustAreaPortalState(0, 1, 1);
    const Snapshot* snap = snapshotForViewer();
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(snap->areaMask.size(), 1u);
    EXPECT_EQ(snap->areaMask[0], c.mask) << c.portalOpen;
  }
}

TEST_F(SnapshotSceneTest, ViewPortalAddsWhatItsCameraSeesWithinItsReach) {
  // A portal in room 0 at (500, 500) whose camera is in room 2; an entity in room 2.
  place(50, roomCentre(2));
  struct portalCase_t {
    const char* what;
    int32_t reach;
    float viewerX;
    float viewerY;
    bool seen;
  };
  const portalCase_t cases[] = {
      {"no reach limit, viewer far", 0, 20.0f, 20.0f, true},
      {"reach 512, viewer 141 away", 512, 400.0f, 400.0f, true},
      {"reach 512, viewer 679 away", 512, 20.0f, 20.0f, false},
  };
  for (const portalCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    gameEntity_t* portal = place(60, roomCentre(0), SVF_VIEWPORTAL);
    const float* camera = roomCentre(2);
    for (int32_t i = 0; i < 3; i++) portal->s.origin2[i] = camera[i];
    portal->s.origin[0] = 500.0f;
    portal->s.origin[1] = 500.0f;
    portal->s.generic1 = c.reach;
    setBaseline(60);
    clients_[0].origin[0] = c.viewerX;
    clients_[0].origin[1] = c.viewerY;
    const Snapshot* snap = snapshotForViewer();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->entities.count(60), 1u);
    EXPECT_EQ(snap->entities.count(50), c.seen ? 1u : 0u);
    // The camera's entities are found after the portal: the list is put in order.
    EXPECT_TRUE(std::is_sorted(snap->order.begin(), snap->order.end()));
    // What the camera saw joins the area mask: room 2 is drawn then.
    EXPECT_EQ((snap->areaMask.at(0) & 0x4) == 0, c.seen);
  }
}

TEST_F(SnapshotSceneTest, EntitiesSpanningMoreClustersThanStoredAreTestedPastTheLast) {
  // Twenty areas in a row, each its own cluster; a rod from the second to the last
  // touches 19 clusters, 16 of them stored. Areas are all joined (cm_noAreas) so
  // only the clusters decide.
  std::string map = "room 0 0 0 2000 100 100 noarea\n";
  for (int32_t i = 0; i < 20; i++) {
    map += "area " + std::to_string(i * 100) + " 0 0 " + std::to_string(i * 100 + 100) + " 100 100\n";
  }
  Cvar_AssignString("cm_noAreas", "1");
  const vec3_t viewerAt = {50, 50, 50};
  const vec3_t centre = {1075, 50, 50};
  const vec3_t rodMins = {-915, -10, -10};
  const vec3_t rodMaxs = {915, 10, 10};
  auto arrange = [&](const std::string& vis) {
    loadWorld(map + vis);
    const vec3_t tiny = {-1, -1, -1};
    const vec3_t one = {1, 1, 1};
    linkBox(0, viewerAt, tiny, one);
    for (int32_t i = 0; i < 3; i++) clients_[0].origin[i] = viewerAt[i];
    clients_[0].viewheight = 0;
    linkBox(70, centre, rodMins, rodMaxs);
    setBaseline(70);
    return svLevel().serverEntities[70];
  };
  const svEntity_t rod = arrange("vis all\n");
  ASSERT_EQ(rod.clusterCount, MAX_ENT_CLUSTERS);
  // The tree hands the rod's leaves over from the east: the three westmost clusters
  // are past the stored ones, down to the last reached.
  std::vector<int32_t> unstored;
  for (int32_t cluster = 1; cluster < 20; cluster++) {
    if (std::find(rod.clusters, rod.clusters + MAX_ENT_CLUSTERS, cluster) == rod.clusters + MAX_ENT_CLUSTERS) {
      unstored.push_back(cluster);
    }
  }
  ASSERT_EQ(unstored.size(), 3u);
  ASSERT_NE(std::find(unstored.begin(), unstored.end(), rod.lastCluster), unstored.end());
  for (int32_t i = 0; i < MAX_ENT_CLUSTERS; i++) ASSERT_NE(rod.clusters[i], 0);
  struct spanCase_t {
    const char* what;
    int32_t visibleCluster;
    bool seen;
  };
  const spanCase_t cases[] = {
      {"a stored cluster", rod.clusters[3], true},
      {"the last cluster reached", rod.lastCluster, true},
      {"an unstored cluster before the last reached", unstored[1], true},
      {"only the viewer's own cluster", 0, false},
  };
  for (const spanCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    arrange("vis 0 " + std::to_string(c.visibleCluster) + "\n");
    const Snapshot* snap = snapshotForViewer();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->entities.count(70), c.seen ? 1u : 0u);
  }
  Cvar_AssignString("cm_noAreas", "0");
}

TEST_F(SnapshotSceneTest, AtMost256EntitiesInDiscoveryOrder) {
  for (int32_t n = 1; n <= 300; n++) {
    vec3_t p = {roomCentre(2)[0], roomCentre(2)[1], roomCentre(2)[2]};
    p[0] += static_cast<float>(n % 20) * 10.0f - 100.0f;
    place(n, p, SVF_SENDALWAYS);
  }
  const Snapshot* snap = snapshotForViewer();
  ASSERT_NE(snap, nullptr);
  ASSERT_EQ(snap->entities.size(), 256u);
  EXPECT_EQ(snap->entities.begin()->first, 1);
  EXPECT_EQ(snap->entities.rbegin()->first, 256);
  EXPECT_EQ(svs().clients[0].snapFrames[1].entityCount, 256);
}

// ---- Message layout and deltas -----------------------------------------------------------

TEST_F(SnapshotSceneTest, FullSnapshotFromBaselinesThenDeltasAgainstTheAcknowledgedFrame) {
  for (int32_t n : {40, 12, 33}) place(n, roomCentre(0));
  entities_[12].s.frame = 5;  // differs from its baseline
  svLevel().levelTime = 7000;
  const Snapshot* first = snapshotForViewer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->deltaNum, 0);
  EXPECT_EQ(first->serverTime, 7000);
  EXPECT_EQ(first->flags, svs().snapFlagLevelBit);
  EXPECT_EQ(first->order, (std::vector<int32_t>{12, 33, 40}));
  EXPECT_EQ(first->entities.at(12).modelindex, 7);  // from the baseline
  EXPECT_EQ(first->entities.at(12).frame, 5);
  EXPECT_EQ(first->ps.clientNum, 0);
  EXPECT_EQ(first->ps.viewheight, 26);
  EXPECT_FLOAT_EQ(first->ps.origin[0], roomCentre(0)[0]);

  acknowledge(viewer_, *player_);
  entities_[33].s.frame = 9;
  SV_UnlinkEntity(&entities_[40]);
  place(20, roomCentre(0));
  clients_[0].origin[1] += 4.0f;
  const Snapshot* second = snapshotForViewer();
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->baseMissing);
  EXPECT_EQ(second->deltaNum, 1);
  // Only the new one, the changed one and the removal are on the wire; 12 is carried.
  EXPECT_EQ(second->order, (std::vector<int32_t>{20, 33, 40}));
  EXPECT_EQ(numbers(second), (std::vector<int32_t>{12, 20, 33}));
  EXPECT_EQ(second->entities.at(33).frame, 9);
  EXPECT_EQ(second->entities.at(12).frame, 5);
  EXPECT_FLOAT_EQ(second->ps.origin[1], roomCentre(0)[1] + 4.0f);
}

TEST_F(SnapshotSceneTest, OldOrOverwrittenDeltaBasesGiveFullSnapshots) {
  place(12, roomCentre(0));
  Cvar_AssignString("developer", "1");
  struct baseCase_t {
    const char* what;
    int32_t age;
    bool storeOverrun;
    bool statesOverrun;
    const char* message;  // developer message, or ""
    int32_t deltaNum;
  };
  const baseCase_t cases[] = {
      {"28 messages old: delta", 28, false, false, "", 28},
      {"29 old: out of date packet", 29, false, false, "Wren0: Delta request from out of date packet.\n", 0},
      {"store overwritten since", 1, true, false, "Wren0: Delta request from out of date entities.\n", 0},
      {"its states overwritten since", 1, false, true, "Wren0: Delta request from out of date entities.\n", 0},
  };
  for (const baseCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    const Snapshot* base = snapshotForViewer();
    ASSERT_NE(base, nullptr);
    const int32_t baseNum = player_->lastMessage();
    acknowledge(viewer_, *player_);
    // Messages the client lost: the channel moves on without them reaching it.
    viewer_->channel.outgoingSequence += c.age - 1;
    if (c.storeOverrun) svs().nextSnapshotEntities += svs().numSnapshotEntities;
    if (c.statesOverrun) svs().nextSnapshotStates += svs().numSnapshotEntities;
    const Snapshot* next = snapshotForViewer();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->deltaNum, c.deltaNum);
    EXPECT_EQ(next->messageNum - baseNum, c.age);
    EXPECT_NE(lastPrinted_.find(c.message), std::string::npos) << lastPrinted_;
    EXPECT_EQ(next->entities.count(12), 1u);
  }
}

// An entity's state is copied into the store once and named by every frame that sends
// it unchanged, for any client; a change makes a new copy. A copy in the older half of
// the ring is not named again, so a base frame stays usable until its oldest copy is
// overwritten; past that the client gets a full snapshot, never a stale state.
TEST_F(SnapshotSceneTest, UnchangedStatesAreStoredOnceAndOutOfDateCopiesAreNotUsed) {
  for (int32_t n = 10; n < 20; n++) place(n, roomCentre(0));
  ScriptedClient second("127.0.0.1", port_, 4343);
  svClient_t* other = activeClient(1, second, roomCentre(0));
  for (int32_t n = 10; n < 20; n++) second.gamestate.baselines[n] = svLevel().serverEntities[n].baseline;
  Cvar_AssignString("developer", "1");
  const int32_t half = svs().numSnapshotEntities / 2;
  struct step_t {
    const char* what;
    std::function<void()> change;  // before both messages
    int32_t newCopies;            // of the ten boxes and the other player, for both messages
    int32_t deltaNum;             // of the viewer's message
  };
  const step_t steps[] = {
      {"first frames: one copy each for both clients", [] {}, 12, 0},
      {"nothing changed: no copy", [] {}, 0, 1},
      {"12 and 15 change", [this] { entities_[12].s.frame = 3; entities_[15].s.origin[2] += 2.0f; }, 2, 1},
      {"half a ring later: copied afresh, the base still holds",
       [half] { svs().nextSnapshotStates += half; }, 12, 1},
      {"the base's copies overwritten: a full snapshot",
       [this] { svs().nextSnapshotStates += svs().numSnapshotEntities; entities_[12].s.frame = 4; }, 12, 0},
  };
  for (const step_t& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const int32_t before = svs().nextSnapshotStates;
    const Snapshot* mine = snapshotForViewer();
    const Snapshot* theirs = sendAndRead(second, other);
    EXPECT_EQ(svs().nextSnapshotStates - before, step.newCopies);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(mine->deltaNum, step.deltaNum);
    for (const Snapshot* snap : {mine, theirs}) {
      for (int32_t n = 10; n < 20; n++) {
        ASSERT_EQ(snap->entities.count(n), 1u) << n;
        EXPECT_EQ(snap->entities.at(n).frame, entities_[n].s.frame) << n;
        EXPECT_EQ(snap->entities.at(n).origin[2], entities_[n].s.origin[2]) << n;
      }
    }
    acknowledge(viewer_, *player_);
    acknowledge(other, second);
  }
}

// A frame's new copies take the slots after one another: copies running past the ring's
// end go on at its start, each in the slot its counter names, and read back whole.
TEST_F(SnapshotSceneTest, NewCopiesRunningPastTheRingsEndGoOnAtItsStart) {
  for (int32_t n = 10; n < 22; n++) place(n, roomCentre(0));
  const int32_t ring = svs().numSnapshotEntities;
  ASSERT_GT(ring, 64);
  svs().nextSnapshotStates = 3 * ring - 5;  // the fifth new copy takes the ring's last slot
  for (int32_t step = 0; step < 3; step++) {
    SCOPED_TRACE(step);
    for (int32_t n = 10; n < 22; n++) {
      entities_[n].s.origin[2] += 1.5f;
      entities_[n].s.frame = step * 100 + n;
    }
    const int32_t before = svs().nextSnapshotStates;
    const Snapshot* snap = snapshotForViewer();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->deltaNum, step == 0 ? 0 : 1);
    EXPECT_EQ(svs().nextSnapshotStates - before, 12);
    for (int32_t n = 10; n < 22; n++) {
      const svEntity_t& e = svLevel().serverEntities[n];
      ASSERT_GE(e.storedState, before) << n;
      EXPECT_EQ(e.storedSlot, e.storedState % ring) << n;
      ASSERT_TRUE(e.storedSlot >= 0 && e.storedSlot < ring) << n;
      EXPECT_EQ(svs().snapshotStateCounters[e.storedSlot], e.storedState) << n;
      EXPECT_EQ(std::memcmp(&svs().snapshotEntities[e.storedSlot], &entities_[n].s, sizeof(entityState_t)), 0) << n;
      ASSERT_EQ(snap->entities.count(n), 1u) << n;
      EXPECT_EQ(snap->entities.at(n).frame, entities_[n].s.frame) << n;
      EXPECT_EQ(snap->entities.at(n).origin[2], entities_[n].s.origin[2]) << n;
    }
    acknowledge(viewer_, *player_);
  }
}

// Two clients acknowledging in step make the same entries: the second message copies
// the first one's coded entries, and both decode to the server's states. An entity
// changed between the two messages is coded afresh for the second.
TEST_F(SnapshotSceneTest, ClientsInStepShareEntriesAndAChangeBetweenThemIsSeen) {
  for (int32_t n = 10; n < 40; n++) {
    place(n, roomCentre(0));
    entities_[n].s.frame = n;  // differs from the baseline
  }
  ScriptedClient second("127.0.0.1", port_, 4343);
  svClient_t* other = activeClient(1, second, roomCentre(0));
  for (int32_t n = 10; n < 40; n++) second.gamestate.baselines[n] = svLevel().serverEntities[n].baseline;
  auto expectServerStates = [&](const Snapshot* snap) {
    ASSERT_NE(snap, nullptr);
    for (int32_t n = 10; n < 40; n++) {
      ASSERT_EQ(snap->entities.count(n), 1u) << n;
      EXPECT_EQ(snap->entities.at(n).frame, entities_[n].s.frame) << n;
      EXPECT_EQ(snap->entities.at(n).origin[2], entities_[n].s.origin[2]) << n;
    }
  };
  struct step_t {
    const char* what;
    std::function<void()> change;  // between the viewer's message and the other's
    int64_t copiedAtLeast;
  };
  const step_t steps[] = {
      {"full snapshots from the baselines", [] {}, 30},
      {"deltas from frames both acknowledged", [] {}, 30},
      {"entity 12 moves between the messages", [this] { entities_[12].s.origin[2] += 8.0f; }, 29},
  };
  for (const step_t& step : steps) {
    SCOPED_TRACE(step.what);
    for (int32_t n = 10; n < 40; n++) entities_[n].s.frame += 100;
    const svSharedDeltaCounts_t before = svSharedDeltaCounts();
    expectServerStates(sendAndRead(*player_, viewer_));
    step.change();
    expectServerStates(sendAndRead(second, other));
    const svSharedDeltaCounts_t after = svSharedDeltaCounts();
    EXPECT_GE(after.copied - before.copied, step.copiedAtLeast);
    EXPECT_LE(after.encoded - before.encoded, 2 * 30 - step.copiedAtLeast + 2);
    acknowledge(viewer_, *player_);
    acknowledge(other, second);
  }
  // The other client took its frame from its own base all along.
  EXPECT_EQ(second.latest()->deltaNum, 1);
}

TEST_F(SnapshotSceneTest, FlagsPaddingRestartTimeAndPendingCommands) {
  Cvar_AssignString("sv_padPackets", "3");
  svLevel().levelTime = 1000;
  viewer_->restartTimeBase = 50000;
  viewer_->snapDelayedByRate = 1;
  SV_PushReliableCommand(viewer_, "print \"hello\"");
  const Snapshot* snap = snapshotForViewer();
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->nops, 3);
  EXPECT_EQ(snap->serverTime, 51000);
  EXPECT_EQ(snap->flags, svs().snapFlagLevelBit | SNAPFLAG_DELAYED);
  EXPECT_EQ(player_->serverCommand(viewer_->relCmdSeq), "print \"hello\"");
  EXPECT_EQ(viewer_->relCmdSent, viewer_->relCmdSeq);

  viewer_->state = CS_PRIMED;
  viewer_->snapDelayedByRate = 0;
  snap = snapshotForViewer();
  EXPECT_EQ(snap->flags, svs().snapFlagLevelBit | SNAPFLAG_INACTIVE);
}

TEST_F(SnapshotSceneTest, OverflowingSnapshotIsEmptiedAndTheClientRecoversWithTheNext) {
  // 256 entities whose every field differs from their baselines: far past 16 KB.
  for (int32_t n = 1; n <= 256; n++) {
    fillEveryField(place(n, roomCentre(0), SVF_SENDALWAYS), n);
  }
  const int32_t before = static_cast<int32_t>(player_->snapshots.size());
  snapshotForViewer();
  EXPECT_NE(lastPrinted_.find("WARNING: msg overflowed for Wren0\n"), std::string::npos) << lastPrinted_;
  // Nothing cut reached the client: the message held no snapshot at all (not even
  // the acknowledge word, so the client cannot read it).
  EXPECT_FALSE(lastReadOk_);
  EXPECT_EQ(static_cast<int32_t>(player_->snapshots.size()), before);
  EXPECT_LT(viewer_->snapFrames[1].msgSize, 8);

  // Without the frame the client asks for a full one; with a smaller scene it fits.
  for (int32_t n = 20; n <= 256; n++) SV_UnlinkEntity(&entities_[n]);
  viewer_->deltaBaseMessage = -1;
  const Snapshot* next = snapshotForViewer();
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(lastReadOk_);
  EXPECT_EQ(next->messageNum, player_->lastMessage());
  EXPECT_EQ(next->deltaNum, 0);
  EXPECT_EQ(next->entities.size(), 19u);
  EXPECT_EQ(next->entities.at(5).frame, entities_[5].s.frame);
  EXPECT_EQ(next->entities.at(5).origin[1], entities_[5].s.origin[1]);
}

// Snapshots of one more long entry each, up to the first that overflows: the entity
// section's last writes before the message ends go to the message writers instead of
// the accumulator, and every snapshot that fits arrives with every entity whole.
TEST_F(SnapshotSceneTest, SnapshotsFillingTheMessageToItsLastBytesArriveWhole) {
  int32_t fitted = 0;
  int32_t lastSize = 0;
  for (int32_t n = 1; n <= 256; n++) {
    fillEveryField(place(n, roomCentre(0), SVF_SENDALWAYS), n);
    viewer_->deltaBaseMessage = -1;
    const Snapshot* snap = snapshotForViewer();
    if (lastPrinted_.find("WARNING: msg overflowed for Wren0\n") != std::string::npos) {
      break;
    }
    SCOPED_TRACE(n);
    ASSERT_TRUE(lastReadOk_);
    ASSERT_NE(snap, nullptr);
    for (int32_t k = 1; k <= n; k++) {
      ASSERT_EQ(snap->entities.count(k), 1u) << k;
      ASSERT_EQ(std::memcmp(&snap->entities.at(k), &entities_[k].s, sizeof(entityState_t)), 0) << k;
    }
    fitted = n;
    lastSize = viewer_->snapFrames[player_->lastMessage() & (SNAPSHOT_BACKUP - 1)].msgSize;
  }
  ASSERT_GT(fitted, 1);
  ASSERT_LT(fitted, 256);
  // The largest that fitted ended within an entry's greatest length of the 16 KB
  // message's end, where the accumulator hands over.
  EXPECT_GT(lastSize, 16384 - MSG_ENTITY_ENTRY_BITS / 8);
}

// ---- Pacing --------------------------------------------------------------------------------

TEST_F(SnapshotSceneTest, IntervalFragmentsAndRateDecideWhoIsSentASnapshot) {
  Cvar_AssignString("sv_lanForceRate", "0");
  svs().time = 10000;
  viewer_->lastSnapTime = 10000 - 49;
  SV_DistributeSnapshots();
  EXPECT_TRUE(player_->drain().empty()) << "not due within the 50 ms interval";

  svs().time += 1;
  viewer_->channel.unsentFragments = 1;
  SV_DistributeSnapshots();
  EXPECT_TRUE(player_->drain().empty()) << "fragments pending";
  EXPECT_EQ(viewer_->snapDelayedByRate, 1);
  viewer_->channel.unsentFragments = 0;

  // A 972-byte message just sent at rate 25000: 40 ms before the next.
  viewer_->channel.lastSentSize = 972;
  viewer_->channel.lastSentTime = Sys_ElapsedMsec() - 15;
  SV_DistributeSnapshots();
  EXPECT_TRUE(player_->drain().empty()) << "held by the rate";
  EXPECT_EQ(viewer_->snapDelayedByRate, 1);

  fakeMicroseconds() += 26'000;
  SV_DistributeSnapshots();
  for (std::vector<uint8_t>& d : player_->drain()) ASSERT_TRUE(player_->readServerMessage(d));
  ASSERT_NE(player_->latest(), nullptr);
  EXPECT_EQ(player_->latest()->flags & SNAPFLAG_DELAYED, SNAPFLAG_DELAYED);
  EXPECT_EQ(viewer_->snapDelayedByRate, 0);
  EXPECT_EQ(viewer_->lastSnapTime, svs().time);
}

TEST_F(SnapshotSceneTest, LanClientsAndBotsSkipTheRateAndBotsGetNoMessage) {
  svs().time = 10000;
  viewer_->channel.lastSentSize = 972;
  viewer_->channel.lastSentTime = Sys_ElapsedMsec();
  SV_DistributeSnapshots();  // sv_lanForceRate 1 and 127.0.0.1
  EXPECT_EQ(player_->drain().size(), 1u);

  svs().time += 1000;
  viewer_->gameEntity->link.serverFlags |= SVF_BOTCLIENT;
  const int32_t serial = svLevel().snapshotSerial;
  SV_DistributeSnapshots();
  EXPECT_TRUE(player_->drain().empty());
  EXPECT_EQ(svLevel().snapshotSerial, serial + 1) << "the bot's frame is still built";
}

TEST_F(SnapshotSceneTest, BadRecordsAreDropErrors) {
  struct dropCase_t {
    const char* what;
    void (*arrange)(SnapshotSceneTest*);
    const char* drop;
  };
  const dropCase_t cases[] = {
      {"own client number past 1023", [](SnapshotSceneTest* t) { t->clients_[0].clientNum = 1024; },
       "SV_SvEntityForGentity: bad gEnt"},
      {"client mask seen by client 32",
       [](SnapshotSceneTest* t) {
         t->place(100, roomCentre(0), SVF_CLIENTMASK);
         t->clients_[0].clientNum = 32;
       },
       "SVF_CLIENTMASK: clientNum >= 32"},
  };
  for (const dropCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(this);
    EXPECT_EQ(DropTextOf([this] { PrintedBy([this] { SV_AssembleSnapshot(viewer_); }); }), c.drop);
    clients_[0].clientNum = 0;
  }
  const int32_t same[2] = {5, 5};
  EXPECT_EQ(DropTextOf([&] { SV_QsortEntityStates(&same[0], &same[1]); }), "SV_QsortEntityStates: duplicated entity");
}

}  // namespace
}  // namespace svtest
