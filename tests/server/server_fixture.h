// What the server tests share: the core started as a dedicated server with a small
// hunk and the server's cvars registered, maps written with mkmap into a scratch
// file system and loaded through the collision model, a game entity table owned by
// the test, and client slots put into the states a case needs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collision/collision.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "mkmap/mkmap.h"
#include "server/server.h"
#include "server_internal.h"
#include "server_testing.h"
#include "vm_testing.h"
#include "support/engine_output.h"
#include "support/scratch_fs.h"

namespace svtest {

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
    PrintedBy([] { Cvar_Startup(); });
    Com_ArmRecovery();
    Cvar_AssignString("dedicated", "1");
    Cvar_AssignString("com_hunkMegs", hunkMegs_);
    PrintedBy([] {
      Hunk_Startup();
      // A second start-up in one process finds "sectorlist" registered, and says so.
      SV_InitSubsystem();
    });
    CM_ResetMap();
    svResetPersistent();
    svResetLevel();
    svResetRateLimits();  // and the packet warnings an earlier test left counting
  }

  void TearDown() override {
    svResetLevel();
    svResetPersistent();
    CM_ResetMap();
    Hunk_Shutdown();
    Com_DisarmRecovery();
    // A call from outside any module leaves that module active, as a running program
    // wants; a test's own module record dies with the test, so no later test may
    // translate through it.
    vmState().active = nullptr;
    vmState().lastCalled = nullptr;
  }

  // Writes the mkmap text as maps/test.bsp, loads it and builds the empty sectors.
  void loadWorld(const std::string& text) {
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(Mkmap_FromText(text, {MKMAP_FAULT_NONE, 0, 0}, &file, &error)) << error;
    files_.write("maps/test.bsp", std::string(file.begin(), file.end()));
    files_.start();
    int32_t checksum = 0;
    ASSERT_EQ(DropTextOf([&] { CM_LoadMap("maps/test.bsp", 0, &checksum); }), "<no drop>");
    SV_ResetWorldSectors();
  }

  // A zeroed entity table of count records, registered with the server.
  void makeEntityTable(int32_t count) {
    entities_.assign(count, gameEntity_t{});
    for (int32_t i = 0; i < count; i++) {
      entities_[i].s.number = i;
      entities_[i].link.ownerEntity = ENTITY_NONE;
    }
    clients_.assign(MAX_CLIENT_SLOTS, playerState_t{});
    SV_SetGameEntityTables(reinterpret_cast<uint8_t*>(entities_.data()), count, sizeof(gameEntity_t),
                           reinterpret_cast<uint8_t*>(clients_.data()), sizeof(playerState_t));
  }

  // Entity n as a box mins..maxs around origin with contents, linked.
  gameEntity_t* linkBox(int32_t n, const vec3_t origin, const vec3_t mins, const vec3_t maxs,
                        int32_t contents = 0x2000000) {
    gameEntity_t* ent = &entities_[n];
    for (int32_t i = 0; i < 3; i++) {
      ent->link.worldOrigin[i] = origin[i];
      ent->link.boundsMin[i] = mins[i];
      ent->link.boundsMax[i] = maxs[i];
    }
    ent->link.contentMask = contents;
    SV_RelinkEntity(ent);
    return ent;
  }

  // A client table of slots slots (through sv_maxclients), every slot free.
  void makeClients(int32_t slots) {
    Cvar_AssignString("sv_maxclients", std::to_string(slots).c_str());
    svCreateClientTable();
  }

  // Puts slot n into state with a game state sent and nothing pending.
  svClient_t* client(int32_t n, svClientState_t state) {
    svClient_t* cl = &svs().clients[n];
    cl->state = state;
    cl->gamestateSentSeq = 1;
    cl->channel.remoteAddress.type = ADDR_IPV4;
    return cl;
  }

  // The commands queued for a client and not yet acknowledged, oldest first.
  static std::vector<std::string> pending(const svClient_t* cl) {
    std::vector<std::string> out;
    for (int32_t seq = cl->relCmdAcked + 1; seq <= cl->relCmdSeq; seq++) {
      out.emplace_back(cl->relCmdRing[seq & (RELIABLE_RING_SIZE - 1)]);
    }
    return out;
  }

  // Set by a derived fixture's constructor for a larger client table.
  const char* hunkMegs_ = "16";
  corvane_test::ScratchFileSystem files_;
  std::vector<gameEntity_t> entities_;
  std::vector<playerState_t> clients_;
};

}  // namespace svtest
