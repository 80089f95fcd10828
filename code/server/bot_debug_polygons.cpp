// The bot library's debug polygons: the zone table of bot_maxdebugpolys slots that
// the library's debug lines and polygons and the game module's calls 39 and 40 fill,
// and its drawing through the collision model's debug drawer.
// May call: the core (cvars, zone, maths, printing) and the server's records.
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kmath.h"
#include "core/zone.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

struct svBotDebugState_t {
  botDebugPoly_t* polys;  // zone array, or null
  int32_t maxPolys;       // bot_maxdebugpolys when the array was made
};

svBotDebugState_t debug;

// A debug line is drawn as a quad this many units to each side of it.
constexpr float LINE_HALF_WIDTH = 2.0f;
// Above this, a line counts as vertical and is widened along x.
constexpr float VERTICAL_DOT = 0.99f;

// Slot id when it is one the table can hand out (slot 0 never is).
botDebugPoly_t* slotOf(int32_t id) {
  if (debug.polys == nullptr || id < 1 || id >= debug.maxPolys) {
    return nullptr;
  }
  return &debug.polys[id];
}

// The first slot from 1 up that is free, or 0.
int32_t takeFreeSlot() {
  for (int32_t id = 1; id < debug.maxPolys && debug.polys != nullptr; id++) {
    if (!debug.polys[id].inUse) {
      debug.polys[id].inUse = 1;
      return id;
    }
  }
  return 0;
}

}  // namespace

const botDebugPoly_t* svBotDebugPolys() { return debug.polys; }
int32_t svBotDebugPolyCount() { return debug.maxPolys; }

void svBotMakeDebugTable(int32_t count) {
  if (debug.polys != nullptr) {
    Z_Free(debug.polys);
  }
  debug = {};
  // A value the zone cannot hold would end the program; refuse it instead.
  const int64_t bytes = int64_t{count} * static_cast<int64_t>(sizeof(botDebugPoly_t));
  if (count < 1 || bytes > Z_AvailableBytes()) {
    if (count != 0) {
      Com_PrintMessage("^3Warning: bot_maxdebugpolys %i refused: no debug polygons\n", count);
    }
    return;
  }
  debug.polys = static_cast<botDebugPoly_t*>(Z_AllocZeroed(static_cast<int32_t>(bytes)));
  debug.maxPolys = count;
}

// ---- Polygons and lines ------------------------------------------------------------------

int32_t SV_BotCreateDebugPolygon(int32_t color, int32_t numPoints, const float (*points)[3]) {
  // The slot holds 128 points; a larger count from the game module would run past it.
  if (numPoints < 0 || numPoints > BOT_DEBUG_POLY_POINTS) {
    return 0;
  }
  const int32_t id = takeFreeSlot();
  if (id == 0) {
    return 0;
  }
  botDebugPoly_t& poly = debug.polys[id];
  poly.color = color;
  poly.numPoints = numPoints;
  if (numPoints > 0) {
    std::memcpy(poly.points, points, sizeof(poly.points[0]) * static_cast<size_t>(numPoints));
  }
  return id;
}

void SV_BotDeleteDebugPolygon(int32_t id) {
  if (botDebugPoly_t* poly = slotOf(id)) {
    poly->inUse = 0;
  }
}

int32_t svBotCreateDebugLine() {
  const int32_t id = takeFreeSlot();
  if (id != 0) {
    debug.polys[id].color = 0;
    debug.polys[id].numPoints = 0;
  }
  return id;
}

void svBotDeleteDebugLine(int32_t id) { SV_BotDeleteDebugPolygon(id); }

void svBotShowDebugLine(int32_t id, const float start[3], const float end[3], int32_t color) {
  botDebugPoly_t* poly = slotOf(id);
  if (poly == nullptr) {
    return;
  }
  vec3_t dir;
  K_SubtractVectors(end, start, dir);
  K_NormalizeVector(dir);
  const vec3_t up = {0.0f, 0.0f, 1.0f};
  const float along = K_VectorDot(dir, up);
  vec3_t side = {1.0f, 0.0f, 0.0f};
  if (along <= VERTICAL_DOT && along >= -VERTICAL_DOT) {
    // dir x up
    side[0] = dir[1] * up[2] - dir[2] * up[1];
    side[1] = dir[2] * up[0] - dir[0] * up[2];
    side[2] = dir[0] * up[1] - dir[1] * up[0];
    K_NormalizeVector(side);
  }
  poly->inUse = 1;
  poly->color = color;
  poly->numPoints = 4;
  K_VectorMultiplyAdd(start, LINE_HALF_WIDTH, side, poly->points[0]);
  K_VectorMultiplyAdd(start, -LINE_HALF_WIDTH, side, poly->points[1]);
  K_VectorMultiplyAdd(end, -LINE_HALF_WIDTH, side, poly->points[2]);
  K_VectorMultiplyAdd(end, LINE_HALF_WIDTH, side, poly->points[3]);
}

// ---- Drawing ---------------------------------------------------------------------------------

void SV_BotDrawDebugPolygons(debugPolygonDrawer_t drawPolygon, int32_t) {
  if (debug.polys == nullptr) {
    return;
  }
  const botlibApi_t* exports = SV_BotExportTable();
  if (svBotsEnabled() != 0 && svBotCvars().debug->intValue != 0 && exports != nullptr) {
    const svClient_t* viewer = SV_ClientByNum(0);
    const gameEntity_t* entity = SV_GameEntityByNum(0);
    int32_t flags = 0;
    if (viewer != nullptr && (viewer->latestUserCmd.buttons & 1) != 0) {
      flags |= 1;
    }
    if (svBotCvars().reachability->intValue != 0) {
      flags |= 2;
    }
    if (svBotCvars().groundOnly->intValue != 0) {
      flags |= 4;
    }
    exports->BotLibSetVariable("bot_highlightarea", Cvar_Get("bot_highlightarea", "0", 0)->text);
    // Without a level there is no viewer to test from.
    if (entity != nullptr) {
      exports->BotLibSelfTest(flags, nullptr, entity->link.worldOrigin, entity->link.worldAngles);
    }
  }
  for (int32_t id = 0; id < debug.maxPolys; id++) {
    const botDebugPoly_t& poly = debug.polys[id];
    if (poly.inUse) {
      drawPolygon(poly.color, poly.numPoints, &poly.points[0][0]);
    }
  }
}
