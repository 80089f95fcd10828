// The scene the snapshot benchmarks share: the sample game's server on brinefold in
// this process, its entity tables in the benchmark's own records, the first viewers
// entities of the players and the rest boxes scattered over the west hall, every
// baseline set, and active slots whose channels go nowhere.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/fuzz_support.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "files/files.h"
#include "net/netchan.h"
#include "server/server.h"
#include "server_testing.h"

namespace box_scene {

struct scene_t {
  std::vector<gameEntity_t> entities;
  std::vector<playerState_t> players;
  uint32_t seed = 5;
};

inline void place(gameEntity_t* e, uint32_t* seed) {
  e->link.worldOrigin[0] = randomIn(seed, -480, -32);
  e->link.worldOrigin[1] = randomIn(seed, -480, 480);
  e->link.worldOrigin[2] = 24;
  for (int32_t i = 0; i < 3; i++) e->s.origin[i] = e->link.worldOrigin[i];
  e->s.pos.trBase[0] = e->link.worldOrigin[0];
  SV_RelinkEntity(e);
}

// Starts the server with `dedicated` and `maxClients` (a home path of its own under
// the temporary folder), then fills scene with viewers + boxes entities.
inline void start(scene_t& scene, const char* homeName, const char* dedicated, const char* maxClients,
                  int32_t viewers, int32_t boxes) {
  startModuleCore("128");
  const std::string home = std::filesystem::temp_directory_path().string() + "/" + homeName;
  std::filesystem::create_directories(home);
  Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
  Cvar_AssignStringSoft("fs_basepath", CORVANE_GAME_DIR);
  Cvar_AssignStringSoft("fs_homepath", home.c_str());
  Cvar_AssignString("vm_game", "1");
  Cvar_AssignString("dedicated", dedicated);
  Cvar_AssignString("sv_maxclients", maxClients);
  Cvar_AssignString("sv_pure", "0");
  Cvar_Get("timescale", "1", 0);
  Cvar_Get("cl_paused", "0", 0);
  FS_Startup("basek3");
  SV_InitSubsystem();
  Hunk_AddClearHook(VM_FreeAll);
  SV_StartMap("brinefold", 0);

  const int32_t total = viewers + boxes;
  scene.entities.assign(static_cast<size_t>(total), gameEntity_t{});
  scene.players.assign(static_cast<size_t>(viewers), playerState_t{});
  SV_SetGameEntityTables(reinterpret_cast<uint8_t*>(scene.entities.data()), total, sizeof(gameEntity_t),
                         reinterpret_cast<uint8_t*>(scene.players.data()), sizeof(playerState_t));
  SV_ResetWorldSectors();
  for (int32_t n = 0; n < total; n++) {
    gameEntity_t& e = scene.entities[static_cast<size_t>(n)];
    e.s.number = n;
    e.s.modelindex = n < viewers ? 0 : 1 + n % 7;
    e.s.eType = n < viewers ? 1 : 2;
    e.link.ownerEntity = ENTITY_NONE;
    e.link.contentMask = 0x2000000;
    for (int32_t i = 0; i < 3; i++) {
      e.link.boundsMin[i] = -15.0f;
      e.link.boundsMax[i] = 15.0f;
    }
    place(&e, &scene.seed);
    svLevel().serverEntities[n].baseline = e.s;
  }
}

// Slot n active for viewer n over a channel to address.
inline svClient_t* activateSlot(scene_t& scene, int32_t n, const netAddress_t& address, int32_t qport,
                                int32_t challenge) {
  svClient_t* cl = SV_ClientByNum(n);
  cl->state = CS_ACTIVE;
  Netchan_InitChannel(SIDE_SERVER, &cl->channel, &address, qport, challenge, 0);
  cl->sendQueueTail = &cl->sendQueueHead;
  cl->gameEntity = &scene.entities[static_cast<size_t>(n)];
  cl->rateBytes = 90000;
  cl->snapIntervalMsec = 50;
  cl->deltaBaseMessage = -1;
  cl->lastHeardTime = svs().time;
  playerState_t& ps = scene.players[static_cast<size_t>(n)];
  ps.viewheight = 26;
  for (int32_t i = 0; i < 3; i++) ps.origin[i] = scene.entities[static_cast<size_t>(n)].link.worldOrigin[i];
  return cl;
}

}  // namespace box_scene
