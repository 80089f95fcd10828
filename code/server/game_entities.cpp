// The game module's entity and client tables as the server sees them: registering
// them, finding records by number, and mapping game entities to the server's own
// per-entity records and back.
// May call: the error routine; the records of server_state.cpp.
#include <cstdint>

#include "core/common.h"
#include "server_internal.h"

void SV_SetGameEntityTables(uint8_t* entities, int32_t count, int32_t entitySize, uint8_t* clients,
                            int32_t clientSize) {
  // The engine reads and writes these records in place, so a table that is too
  // long, too small per record or misaligned would reach past what was checked or
  // make every access undefined.
  if (count < 0 || count > MAX_ENTITY_SLOTS) {
    Com_RaiseError(ERRKIND_DROP, "SV_SetGameEntityTables: bad entity count %i", count);
  }
  if (entitySize < static_cast<int32_t>(sizeof(gameEntity_t)) || entitySize % 4 != 0) {
    Com_RaiseError(ERRKIND_DROP, "SV_SetGameEntityTables: bad entity size %i", entitySize);
  }
  if (clientSize < MIN_GAME_CLIENT_SIZE || clientSize % 4 != 0) {
    Com_RaiseError(ERRKIND_DROP, "SV_SetGameEntityTables: bad client size %i", clientSize);
  }
  if (reinterpret_cast<uintptr_t>(entities) % 4 != 0 || reinterpret_cast<uintptr_t>(clients) % 4 != 0) {
    Com_RaiseError(ERRKIND_DROP, "SV_SetGameEntityTables: misaligned table");
  }
  svLevel_t& level = svLevel();
  level.gameEntities = entities;
  level.gameEntityCount = count;
  level.gameEntitySize = entitySize;
  level.gameClients = clients;
  level.gameClientSize = clientSize;
}

gameEntity_t* SV_GameEntityByNum(int32_t n) { return svGameEntityAt(n); }

playerState_t* SV_GameClientByNum(int32_t n) {
  const svLevel_t& level = svLevel();
  if (level.gameClients == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<playerState_t*>(level.gameClients + static_cast<intptr_t>(n) * level.gameClientSize);
}

int32_t SV_EntityNumber(const gameEntity_t* entity) {
  const svLevel_t& level = svLevel();
  if (level.gameEntities == nullptr || level.gameEntitySize <= 0) {
    return ENTITY_NONE;
  }
  const intptr_t offset = reinterpret_cast<const uint8_t*>(entity) - level.gameEntities;
  return static_cast<int32_t>(offset / level.gameEntitySize);
}

svEntity_t* svEntityForGentity(const gameEntity_t* entity) {
  // The pointer is checked against the registered table before the record is read
  // (nothing can be linked before the module registers one). The lists hold entity
  // numbers and find records by them, so a record whose number is not its own index
  // would be found as some other record; that also keeps a negative or huge number
  // from module memory from indexing outside the server's own table.
  const svLevel_t& level = svLevel();
  bool bad = entity == nullptr || level.gameEntities == nullptr;
  if (!bad) {
    const intptr_t offset = reinterpret_cast<const uint8_t*>(entity) - level.gameEntities;
    bad = offset < 0 || offset % level.gameEntitySize != 0 || offset / level.gameEntitySize >= level.gameEntityCount ||
          offset / level.gameEntitySize != entity->s.number;
  }
  if (bad) {
    Com_RaiseError(ERRKIND_DROP, "SV_SvEntityForGentity: bad gEnt");
  }
  return &svLevel().serverEntities[entity->s.number];
}

