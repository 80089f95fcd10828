// Reachabilities made from the map's entities in the storing step of the
// reachability computation: teleporters, lifts (func_plat), jump pads
// (trigger_push) and bobbing platforms (func_bobbing); the team restriction they
// share, and the jump-pad area an item lying on a pad is reached through.
// May call: the entity text, area links, spatial queries, movement prediction, the
// reachability link store and geometry, debug drawing, library log and print.
//
// Index
//   Shared       team bits, entity keys, travel times
//   Teleporters  AAS_MakeTeleportReaches
//   Elevators    AAS_MakeElevatorReaches
//   Jump pads    AAS_ReadJumpPad, AAS_MakeJumpPadReaches, AAS_JumpPadBestArea
//   Bobbing      AAS_FindPlatformLinks, AAS_MakeFuncBobReaches
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nav_internal.h"
#include "core/kmath.h"

namespace {

// ---- Shared -------------------------------------------------------------------

constexpr int32_t VALUE_SIZE = 128;
// Areas of one trigger kept for its links; a box touching more is cut short.
constexpr int32_t MAX_TRIGGER_AREAS = 128;

// A float truncated to an int, with values outside int32 (and NaN) pinned, since
// entity keys and model bounds are file data.
int32_t truncToInt(float v) {
  // NaN is the one value unequal to itself. It has to go first, because both range tests below are
  // false for it and it would reach the cast, which is undefined for NaN.
  if (!(v == v)) return 0;
  // As a float this limit rounds up to 2147483648, so the test catches each value that does not
  // fit; the next float down, 2147483520, still converts exactly.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A travel time in hundredths of a second, kept in 16 bits.
uint16_t travelTime(float t) {
  // Truncated first and then pinned, so 12.9 gives 12, -5 gives 0 and 70000 gives 65535 instead of
  // wrapping round to a short time.
  const int32_t v = truncToInt(t);
  return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// An entity without a classname is of no class. The whole value is compared and case counts.
bool classIs(int32_t ent, const char* name) {
  char value[VALUE_SIZE] = {};
  return AAS_BspEntityValue(ent, "classname", value, VALUE_SIZE) && std::strcmp(value, name) == 0;
}

// The number after the model key's first character ("*3" is 3); 0 without one. A
// number past the int range saturates (its plain conversion would be undefined).
int32_t modelNumber(const char* model) {
  // An empty key must be caught here: model + 1 would point past the terminator. A lone "*" is
  // harmless, since strtol then reads an empty text and gives 0.
  if (!model[0]) {
    return 0;
  }
  const long number = std::strtol(model + 1, nullptr, 10);
  // Where long is 32 bits wide, strtol has already saturated and these tests change nothing; they
  // matter where long is wider than int32.
  return number > INT32_MAX ? INT32_MAX : number < INT32_MIN ? INT32_MIN : static_cast<int32_t>(number);
}

// The first entity whose key equals value, or 0; an empty value matches nothing.
int32_t findEntity(const char* key, const char* value, const char* className) {
  // Callers pass zeroed buffers and do not always check that the key was read, so an empty value
  // can mean a missing key. Without this test it could pair up with an entity whose own key is
  // empty.
  if (!value[0]) {
    return 0;
  }
  // The walk starts after 0 and ends on 0, which is what leaves 0 free to mean "not found" for
  // callers.
  for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
    char found[VALUE_SIZE] = {};
    if (className && !classIs(ent, className)) {
      continue;
    }
    if (AAS_BspEntityValue(ent, key, found, VALUE_SIZE) && std::strcmp(found, value) == 0) {
      return ent;
    }
  }
  return 0;
}

// Takes a link and fills it; null when the heap is spent.
navReachLink_t* newLink(int32_t areaNum, int32_t faceNum, int32_t edgeNum, const float start[3], const float end[3],
                        int32_t travelType, uint16_t time) {
  // The link belongs to the caller until AAS_AddReachLink puts it in an area's list. Its next
  // field is not set here.
  navReachLink_t* link = AAS_TakeReachLink();
  if (!link) {
    return nullptr;
  }
  link->areaNum = areaNum;
  link->faceNum = faceNum;
  link->edgeNum = edgeNum;
  K_CopyVector(start, link->start);
  K_CopyVector(end, link->end);
  link->travelType = travelType;
  link->travelTime = time;
  return link;
}

// The areas of a link list whose contents have the bits (all areas for 0).
int32_t collectAreas(const navLink_t* links, int32_t contents, int32_t* areas) {
  const navWorld_t& w = aasWorld();
  int32_t count = 0;
  // The area number is checked before it indexes areaSettings, so the order of the tests matters.
  // The cap matches the size of the arrays the callers pass; areas past it are dropped without a
  // message.
  for (const navLink_t* l = links; l && count < MAX_TRIGGER_AREAS; l = l->nextOfEntity) {
    if (l->areaNum > 0 && l->areaNum < w.numAreas && (!contents || (w.areaSettings[l->areaNum].contents & contents))) {
      areas[count++] = l->areaNum;
    }
  }
  return count;
}

bool listHas(const int32_t* areas, int32_t count, int32_t area) {
  for (int32_t i = 0; i < count; i++) {
    if (areas[i] == area) return true;
  }
  return false;
}

// There is no range check, so test for area 0 before the call, as the callers do.
int32_t areaFlags(int32_t area) { return aasWorld().areaSettings[area].areaFlags; }

}  // namespace

// The result is meant to be ORed into a link's travel type, above the bits of the type itself:
// bot_notteam 1 gives 0x1000000 and 2 gives 0x2000000. A missing key or another value adds no
// restriction.
int32_t AAS_NotTeamBits(int32_t ent) {
  int32_t notTeam = 0;
  AAS_BspEntityInt(ent, "bot_notteam", &notTeam);
  if (notTeam == 1) return 1 << 24;
  if (notTeam == 2) return 1 << 25;
  return 0;
}

// ---- Teleporters ------------------------------------------------------------------

namespace {

// The arrival of a teleporter destination: the point a bot comes to rest at and its
// area; false (printed) when the destination is unusable.
bool teleportArrival(const char* destName, float point[3], int32_t* area) {
  // No class is asked for, so an entity of whatever class can be the destination as long as its
  // targetname matches.
  const int32_t dest = findEntity("targetname", destName, nullptr);
  if (!dest) {
    botPrint(BOTPRINT_ERROR, "teleporter without misc_teleporter_dest (%s)\n", destName);
    return false;
  }
  if (!AAS_BspEntityVector(dest, "origin", point)) {
    botPrint(BOTPRINT_ERROR, "teleporter destination (%s) without origin\n", destName);
    return false;
  }
  *area = AAS_PointAreaNum(point);
  // Inside a teleporter or jump pad the bot is moved on at once, and the prediction below stops on
  // both, so the entity's own origin is kept as the arrival and no fall is worked out.
  if (aasWorld().areaSettings[*area].contents & (AC_TELEPORTER | AC_JUMP_PAD)) {
    return true;
  }
  // Only startSolid is used from this trace; how far down it gets does not matter, as the
  // prediction below finds the resting place.
  const float below[3] = {point[0], point[1], point[2] - 64};
  if (AAS_TraceBoundingBox(point, below, PT_CROUCHED, -1).startSolid) {
    botPrint(BOTPRINT_ERROR, "teleporter destination (%s) in solid\n", destName);
    return false;
  }
  float angle = 0;
  AAS_BspEntityFloat(dest, "angle", &angle);
  float velocity[3] = {0, 0, 0};
  // With pitch and roll zero the push is horizontal, 400 units a second along the angle, so the
  // bot may come to rest some way from the destination's origin.
  if (angle != 0) {
    const float angles[3] = {0, angle, 0};
    float forward[3], right[3], up[3];
    K_AnglesToVectors(angles, forward, right, up);
    K_ScaleVector(forward, 400, velocity);
  }
  const float none[3] = {0, 0, 0};
  navMovePrediction_t move;
  // The bot falls without steering for at most 30 frames of 0.1 seconds, three seconds in all, or
  // until it touches ground, a liquid or another trigger.
  AAS_PredictEntityMovement(&move, -1, point, PT_STANDING, 0, velocity, none, 0, 0.1f, 30,
                            STOP_GROUND | STOP_WATER | STOP_SLIME | STOP_LAVA | STOP_HARD_LANDING | STOP_JUMP_PAD |
                                STOP_TELEPORTER,
                            0, 0);
  *area = AAS_PointAreaNum(move.endPos);
  // This only warns. The arrival still counts and links to it are made.
  if (move.stopEvent & (STOP_SLIME | STOP_LAVA)) {
    botPrint(BOTPRINT_WARNING, "teleported into slime or lava at dest %s\n", destName);
  }
  // The point is overwritten together with the area, so that a link's end and its area number
  // describe the same place. The area can be 0 here, which the caller has to test.
  K_CopyVector(move.endPos, point);
  return true;
}

// A trigger's model box (absolute) and the model's origin.
void triggerBox(const char* model, float absMins[3], float absMaxs[3], float origin[3]) {
  // The box and origin start as zeros, so values the bounds call leaves alone are defined. The
  // bounds come relative to the model's origin, which is added to place them in the world.
  const float angles[3] = {0, 0, 0};
  float mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0};
  origin[0] = origin[1] = origin[2] = 0;
  AAS_BspModelBounds(modelNumber(model), angles, mins, maxs, origin);
  K_AddVectors(origin, mins, absMins);
  K_AddVectors(origin, maxs, absMaxs);
}

}  // namespace

// Two entity forms lead to the same tail. A trigger_teleport names its destination directly, while
// a trigger_multiple names a target_teleporter, which in turn names the destination. Either branch
// must leave destName and the trigger's box filled or move on to the next entity.
void AAS_MakeTeleportReaches() {
  const navMoveSettings_t& s = aasWorld().moveSettings;
  for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
    char className[VALUE_SIZE] = {};
    char model[VALUE_SIZE] = {};
    char target[VALUE_SIZE] = {};
    char destName[VALUE_SIZE] = {};
    if (!AAS_BspEntityValue(ent, "classname", className, VALUE_SIZE)) {
      continue;
    }
    float absMins[3], absMaxs[3], origin[3];
    if (!std::strcmp(className, "trigger_multiple")) {
      AAS_BspEntityValue(ent, "model", model, VALUE_SIZE);
      botPrint(BOTPRINT_MESSAGE, "trigger_multiple model = \"%s\"\n", model);
      triggerBox(model, absMins, absMaxs, origin);
      if (!AAS_BspEntityValue(ent, "target", target, VALUE_SIZE)) {
        botPrint(BOTPRINT_ERROR, "trigger_multiple at %1.0f %1.0f %1.0f without target\n", origin[0], origin[1],
                 origin[2]);
        continue;
      }
      // A trigger_multiple can set off other things than a teleporter, so finding no
      // target_teleporter is no error and is passed over in silence.
      const int32_t teleporter = findEntity("targetname", target, "target_teleporter");
      if (!teleporter) {
        continue;
      }
      if (!AAS_BspEntityValue(teleporter, "target", destName, VALUE_SIZE)) {
        botPrint(BOTPRINT_ERROR, "target_teleporter without target\n");
        continue;
      }
    } else if (!std::strcmp(className, "trigger_teleport")) {
      AAS_BspEntityValue(ent, "model", model, VALUE_SIZE);
      botPrint(BOTPRINT_MESSAGE, "trigger_teleport model = \"%s\"\n", model);
      triggerBox(model, absMins, absMaxs, origin);
      if (!AAS_BspEntityValue(ent, "target", destName, VALUE_SIZE)) {
        botPrint(BOTPRINT_ERROR, "trigger_teleport at %1.0f %1.0f %1.0f without target\n", origin[0], origin[1],
                 origin[2]);
        continue;
      }
    } else {
      continue;
    }
    float arrival[3];
    int32_t destArea = 0;
    // The arrival is worked out before the box is linked, so giving up here leaves no area links
    // behind.
    if (!teleportArrival(destName, arrival, &destArea)) {
      continue;
    }
    float centre[3];
    // The middle of the trigger is the start of each link made from it, whichever area the link is
    // stored in.
    for (int32_t k = 0; k < 3; k++) centre[k] = (absMins[k] + absMaxs[k]) * 0.5f;
    // From here to the unlink below nothing may leave this entity's turn early, or the box would
    // stay in the areas' lists. With no links the count is 0 and the loop does not run.
    navLink_t* links = AAS_LinkPresenceBox(absMins, absMaxs, -1, PT_CROUCHED);
    if (!links) {
      botPrint(BOTPRINT_MESSAGE, "trigger_multiple not in any area\n");
    }
    int32_t areas[MAX_TRIGGER_AREAS];
    // Of the areas the box touches, only those marked as teleporter get a link; the others merely
    // border on the trigger.
    const int32_t count = collectAreas(links, AC_TELEPORTER, areas);
    // An arrival in no area would be a move into solid: no link leads there.
    for (int32_t i = 0; i < count && destArea > 0; i++) {
      navReachLink_t* link =
          newLink(destArea, 0, 0, centre, arrival, TT_TELEPORT | AAS_NotTeamBits(ent), travelTime(s.rs_teleport));
      if (!link) {
        // Leaving just the inner loop lets the unlink below still run.
        break;
      }
      AAS_AddReachLink(areas[i], link);
    }
    AAS_UnlinkFromAreas(links);
  }
}

// ---- Elevators ------------------------------------------------------------------------

namespace {

// The eight border points of a box around (0, 0): the middles of its sides, then its corners.
void borderOffsets(const float mins[3], const float maxs[3], float offsets[8][2]) {
  // For a box from -64 to 64 on both axes the points are (-64, 0), (0, 64), (64, 0), (0, -64) and
  // then the four corners. With the sides first, two areas that could be joined from either get
  // their link from the middle of a side, as AAS_MakeElevatorReaches skips pairs already linked.
  const float midX = (mins[0] + maxs[0]) * 0.5f, midY = (mins[1] + maxs[1]) * 0.5f;
  const float table[8][2] = {{mins[0], midY},  {midX, maxs[1]},    {maxs[0], midY},    {midX, mins[1]},
                             {mins[0], maxs[1]}, {maxs[0], maxs[1]}, {maxs[0], mins[1]}, {mins[0], mins[1]}};
  std::memcpy(offsets, table, sizeof(table));
}

// The height grows as well as the width, which counts when a point is later tested against the box
// in all three axes.
void growBox(float mins[3], float maxs[3], float by) {
  for (int32_t k = 0; k < 3; k++) {
    mins[k] -= by;
    maxs[k] += by;
  }
}

// The area a probe rising from point in 4-unit steps first finds grounded or liquid,
// 0 after 16 heights; point is left at the height found.
int32_t risingArea(float point[3]) {
  // Sixteen steps cover 0 to 60 units above the given height: from 18 the probes run up to 78.
  // After a failure the point has been raised by 64, so it is of use only with a nonzero result.
  for (int32_t n = 0; n < 16; n++, point[2] += 4) {
    const int32_t area = AAS_PointAreaNum(point);
    if (area && (areaFlags(area) & (AF_GROUNDED | AF_LIQUID))) {
      return area;
    }
  }
  return 0;
}

}  // namespace

// For each func_plat this tries nine places to board, eight round its border and one at its
// centre, and for each looks round the raised platform for ground to step off onto. The links go
// from the lower area to the upper one; this function makes none for going down.
void AAS_MakeElevatorReaches() {
  const navMoveSettings_t& s = aasWorld().moveSettings;
  for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
    if (!classIs(ent, "func_plat")) {
      continue;
    }
    char model[VALUE_SIZE] = {};
    if (!AAS_BspEntityValue(ent, "model", model, VALUE_SIZE)) {
      botPrint(BOTPRINT_ERROR, "func_plat without model\n");
      continue;
    }
    const int32_t modelNum = modelNumber(model);
    if (modelNum <= 0) {
      botPrint(BOTPRINT_ERROR, "func_plat with invalid model number\n");
      continue;
    }
    const float angles[3] = {0, 0, 0};
    float mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0}, modelOrigin[3] = {0, 0, 0}, origin[3] = {0, 0, 0};
    AAS_BspModelBounds(modelNum, angles, mins, maxs, modelOrigin);
    AAS_BspEntityVector(ent, "origin", origin);
    float lip = 0, height = 0, speed = 0;
    AAS_BspEntityFloat(ent, "lip", &lip);
    // A lip or height of 0 means the key is missing or zero and takes the default. A model 128
    // units high with the default lip of 8 thus travels 120.
    if (lip == 0) lip = 8;
    AAS_BspEntityFloat(ent, "height", &height);
    if (height == 0) height = maxs[2] - mins[2] - lip;
    AAS_BspEntityFloat(ent, "speed", &speed);
    // A negative speed from the entity text would make the ride's time negative.
    if (!(speed > 0)) speed = 200;
    const float cx = origin[0] + (mins[0] + maxs[0]) * 0.5f;
    const float cy = origin[1] + (mins[1] + maxs[1]) * 0.5f;
    // The model's bounds give the raised position, so the lowered surface lies height units below
    // it. Both levels are taken 2 units above the surface: with the top at 128 and a height of
    // 120, zb is 10 and zt is 130.
    const float zb = maxs[2] - height + 2;
    const float zt = maxs[2] + 2;
    const int32_t travelType = TT_ELEVATOR | AAS_NotTeamBits(ent);
    // Distance over speed in hundredths of a second, plus the set time for starting the lift: 120
    // units at speed 200 give 60 before that addition.
    const uint16_t time = travelTime(height * 100 / speed + s.rs_startelevator);
    // One unit of growth puts the border points just outside the platform, where the neighbouring
    // areas are.
    growBox(mins, maxs, 1);
    bool heapSpent = false;
    for (int32_t i = 0; i < 9 && !heapSpent; i++) {
      float start[3];
      int32_t bottom;
      if (i < 8) {
        float offsets[8][2];
        borderOffsets(mins, maxs, offsets);
        start[0] = origin[0] + offsets[i][0];
        start[1] = origin[1] + offsets[i][1];
        // The probe starts 16 units above the lowered surface, and risingArea moves start up to
        // the height where it found an area, so the link begins there.
        start[2] = zb + 16;
        bottom = risingArea(start);
        if (!bottom) {
          continue;
        }
      } else {
        // For the ninth place the area is looked up above the raised platform, while the start is
        // set above the lowered one on the same vertical line.
        const float onTop[3] = {cx, cy, zt + 24};
        bottom = AAS_PointAreaNum(onTop);
        start[0] = cx;
        start[1] = cy;
        start[2] = zb + 24;
        if (!bottom) {
          // This is the last of the nine places, so leaving the loop skips nothing.
          break;
        }
      }
      bool linked = false;
      // Each pass looks further out, stopping after the first that made a link; that pass still
      // tries all its eight points, so one start can lead to several upper areas. For the first
      // start with a bottom area the points lie 5, 9 and 13 units outside the model. The growth
      // carries over to later starts.
      for (int32_t pass = 0; pass < 3 && !linked && !heapSpent; pass++) {
        growBox(mins, maxs, 4);
        float offsets[8][2];
        borderOffsets(mins, maxs, offsets);
        for (int32_t j = 0; j < 8; j++) {
          float q[3] = {origin[0] + offsets[j][0], origin[1] + offsets[j][1], zt + 16};
          const float above[3] = {cx, cy, zt + 32};
          int32_t top = 0;
          // Like risingArea, this probes 16 heights 4 units apart, but an area counts only if a
          // crouched bot can also get there from above the platform's centre. A blocked height is
          // not final: the next one up is tried.
          for (int32_t n = 0; n < 16; n++, q[2] += 4) {
            const int32_t area = AAS_PointAreaNum(q);
            if (!area || !(areaFlags(area) & (AF_GROUNDED | AF_LIQUID))) {
              continue;
            }
            const float probe[3] = {q[0], q[1], q[2] + 1};
            if (AAS_TraceBoundingBox(above, probe, PT_CROUCHED, -1).fraction >= 1) {
              top = area;
              break;
            }
          }
          // The probe accepts liquid, but the landing must be grounded. A ride back into the same
          // area is useless, and a pair already linked, perhaps from another border point, is not
          // linked twice.
          if (!top || top == bottom || !(areaFlags(top) & AF_GROUNDED) || AAS_HasReachLink(bottom, top)) {
            continue;
          }
          // The direction includes the height, so the sideways step is a little under 24. A start
          // 65 units out and 16 up has a length of about 67, and the step comes to about 23.
          float dir[3] = {start[0] - cx, start[1] - cy, start[2] - zb};
          K_NormalizeVector(dir);
          const float off[3] = {start[0] + 24 * dir[0], start[1] + 24 * dir[1], start[2]};
          bool inside = true;
          // A start still within the grown box in all three axes is given up, since the bot would
          // be waiting where the platform moves.
          for (int32_t k = 0; k < 3; k++) {
            inside = inside && off[k] >= origin[k] + mins[k] && off[k] <= origin[k] + maxs[k];
          }
          if (inside) {
            continue;
          }
          // A lift has no face or edge, so these fields carry the model number and the travel
          // height instead. Code that reads them must look at the travel type first.
          navReachLink_t* link = newLink(top, modelNum, truncToInt(height), off, q, travelType, time);
          if (!link) {
            // The flag is needed because the break leaves only the innermost loop; the two loops
            // around it test it.
            heapSpent = true;
            break;
          }
          AAS_AddReachLink(bottom, link);
          linked = true;
        }
      }
    }
  }
}

// ---- Jump pads ----------------------------------------------------------------------------

int32_t AAS_ReadJumpPad(int32_t ent, float origin[3], float absMins[3], float absMaxs[3], float velocity[3]) {
  // Returns 1 with the throw worked out, or 0. On 0 the origin and the box have been set but
  // velocity has not been written, so it must not be read.
  const float gravity = aasWorld().moveSettings.phys_gravity;
  char model[VALUE_SIZE] = {};
  AAS_BspEntityValue(ent, "model", model, VALUE_SIZE);
  float modelOrigin[3];
  triggerBox(model, absMins, absMaxs, modelOrigin);
  float centre[3];
  for (int32_t k = 0; k < 3; k++) centre[k] = (absMins[k] + absMaxs[k]) * 0.5f;
  // A crouched box is lowered from 64 units above the middle of the trigger, and where it stops is
  // taken as the place the bot is thrown from. If the upper point is in solid the middle itself
  // has to serve.
  const float above[3] = {centre[0], centre[1], centre[2] + 64};
  const navTrace_t trace = AAS_TraceBoundingBox(above, centre, PT_CROUCHED, -1);
  if (trace.startSolid) {
    botPrint(BOTPRINT_MESSAGE, "trigger_push start solid\n");
    K_CopyVector(centre, origin);
  } else {
    K_CopyVector(trace.endPos, origin);
  }
  // The small lift keeps the start of the prediction from touching the surface the trace stopped
  // on.
  origin[2] += 0.125f;
  char target[VALUE_SIZE] = {};
  AAS_BspEntityValue(ent, "target", target, VALUE_SIZE);
  const int32_t dest = findEntity("targetname", target, nullptr);
  if (!dest) {
    botPrint(BOTPRINT_MESSAGE, "trigger_push without target entity %s\n", target);
    return 0;
  }
  float destOrigin[3] = {0, 0, 0};
  AAS_BspEntityVector(dest, "origin", destOrigin);
  // A destination at or below the pad's middle (or no gravity) gives no flight
  // time: the root would be of zero or a negative number.
  const float rise = destOrigin[2] - centre[2];
  // This is the time to fall freely through the rise, which equals the time to climb it and stop
  // there. With gravity 800 and a rise of 400 it is 1 second, and the upward speed set below is
  // 800, whose peak is 800 * 800 / 1600 = 400, the height of the target.
  const float t = gravity > 0 && rise > 0 ? std::sqrt(rise / (0.5f * gravity)) : 0;
  if (!(t > 0)) {
    botPrint(BOTPRINT_MESSAGE, "trigger_push without time\n");
    return 0;
  }
  float dir[3];
  K_SubtractVectors(destOrigin, centre, dir);
  const float dist = K_NormalizeVector(dir);
  // Direction times distance is the plain offset again, so this is the offset over the time, with
  // a tenth added. A target 300 units away and 1 second off gives about 330, which carries the bot
  // somewhat past the target at its peak.
  velocity[0] = dir[0] * dist / t * 1.1f;
  velocity[1] = dir[1] * dist / t * 1.1f;
  velocity[2] = gravity * t;
  return 1;
}

namespace {

// The state of one pad between openJumpPad and the unlink its user owes. The list linked has the
// areas the trigger's box touches and pads those of them marked as jump pad; links leave from the
// latter. The origin and velocity describe the next throw and are changed by makeThrowLinks.
struct jumpPad_t {
  float origin[3];
  float velocity[3];
  navLink_t* links;
  int32_t linked[MAX_TRIGGER_AREAS];
  int32_t numLinked;
  int32_t pads[MAX_TRIGGER_AREAS];
  int32_t numPads;
};

// Reads a trigger_push and links its box; false (box unlinked) when it has no pad area.
bool openJumpPad(int32_t ent, jumpPad_t* pad) {
  float absMins[3], absMaxs[3];
  // The class is tested first, so other entities cost no bounds lookup or trace. Nothing has been
  // linked yet, so there is nothing to undo.
  if (!classIs(ent, "trigger_push") || !AAS_ReadJumpPad(ent, pad->origin, absMins, absMaxs, pad->velocity)) {
    return false;
  }
  pad->links = AAS_LinkPresenceBox(absMins, absMaxs, -1, PT_CROUCHED);
  pad->numLinked = collectAreas(pad->links, 0, pad->linked);
  pad->numPads = collectAreas(pad->links, AC_JUMP_PAD, pad->pads);
  // The box is released here because callers unlink only after a true result; after false they
  // must leave pad->links alone.
  if (!pad->numPads) {
    botPrint(BOTPRINT_MESSAGE, "trigger_push not in any jump pad area\n");
    AAS_UnlinkFromAreas(pad->links);
    return false;
  }
  return true;
}

bool anyLinkTo(const int32_t* areas, int32_t count, int32_t area) {
  for (int32_t i = 0; i < count; i++) {
    if (AAS_HasReachLink(areas[i], area)) return true;
  }
  return false;
}

constexpr int32_t THROW_STOPS =
    STOP_GROUND | STOP_WATER | STOP_SLIME | STOP_LAVA | STOP_HARD_LANDING | STOP_JUMP_PAD | STOP_TELEPORTER;
// The assertion ties the mask to the values of the stop constants, so renumbering one of them
// stops the build instead of quietly changing where throws end.
static_assert(THROW_STOPS == 0x1bd);

// The throw links of one pad; false once the heap is spent.
bool makeThrowLinks(jumpPad_t* pad, int32_t teamBits, int32_t visualize) {
  const navMoveSettings_t& s = aasWorld().moveSettings;
  const float none[3] = {0, 0, 0};
  // A throw may come down on its own pad and start again, so up to 20 throws are followed. The
  // first one that ends elsewhere settles the matter, with or without a link.
  for (int32_t n = 0; n < 20; n++) {
    navMovePrediction_t move;
    AAS_PredictEntityMovement(&move, -1, pad->origin, PT_STANDING, 0, pad->velocity, none, 0, 0.1f, 30, THROW_STOPS, 0,
                              visualize);
    if (listHas(pad->pads, pad->numPads, move.endArea)) {
      // Landed on the pad again: it throws once more from there.
      K_CopyVector(move.endPos, pad->origin);
      // The new start is written into the pad itself, so the caller's speed test and
      // makeAirControlLinks afterwards work from the last throw, not the first.
      K_CopyVector(move.velocity, pad->velocity);
      continue;
    }
    if (move.endArea > 0 && move.endArea < aasWorld().numAreas) {
      const float horizontal = std::sqrt(pad->velocity[0] * pad->velocity[0] + pad->velocity[1] * pad->velocity[1]);
      for (int32_t i = 0; i < pad->numPads; i++) {
        if (AAS_HasReachLink(pad->pads[i], move.endArea)) {
          continue;
        }
        // The face and edge fields hold the throw's upward and horizontal speed here: a velocity
        // of (300, 400, 800.5) gives 800 and 500.
        navReachLink_t* link = newLink(move.endArea, truncToInt(pad->velocity[2]), truncToInt(horizontal), pad->origin,
                                       move.endPos, TT_JUMP_PAD | teamBits, travelTime(s.rs_jumppad));
        if (!link) {
          return false;
        }
        AAS_AddReachLink(pad->pads[i], link);
      }
    }
    return true;
  }
  // Twenty throws that all came back to the pad give no link, but the heap is not spent, so the
  // caller may go on.
  return true;
}

constexpr int32_t AIR_STOPS =
    STOP_WATER | STOP_SLIME | STOP_LAVA | STOP_HARD_LANDING | STOP_JUMP_PAD | STOP_TELEPORTER | STOP_LAND_IN_AREA;
// Unlike a throw, a steered flight does not stop on ground as such but on landing in the wanted
// area, so touching down elsewhere does not end it.
static_assert(AIR_STOPS == 0x5bc);

// Links to ground a bot thrown almost straight up reaches by steering; false once
// the heap is spent.
bool makeAirControlLinks(const jumpPad_t* pad, int32_t teamBits) {
  const navWorld_t& w = aasWorld();
  const navMoveSettings_t& s = w.moveSettings;
  for (int32_t area = 1; area < w.numAreas; area++) {
    // Areas the pad already leads to are left out, and those include the links makeThrowLinks has
    // just added, so steering only fills in what the plain throw does not reach.
    if (anyLinkTo(pad->linked, pad->numLinked, area) || listHas(pad->pads, pad->numPads, area)) {
      continue;
    }
    const navArea_t& a = w.areas[area];
    for (int32_t f = 0; f < a.numFaces; f++) {
      const int32_t entry = w.faceIndex[a.firstFace + f];
      // An index entry may be negative, so its absolute value finds the face. AAS_FaceMidpoint is
      // given the entry with its sign.
      const navFace_t& face = w.faces[entry < 0 ? -entry : entry];
      if (!(face.faceFlags & FF_GROUND) || face.numEdges <= 0) {
        continue;
      }
      float mid[3];
      AAS_FaceMidpoint(entry, mid);
      float speed = 0;
      // Ground below the pad is left out, and so is ground that the upward speed cannot reach or
      // that needs a sideways speed of 150 or more.
      if (mid[2] < pad->origin[2] || !AAS_JumpHorizontalSpeed(pad->origin, mid, pad->velocity[2], &speed) ||
          speed >= 150) {
        continue;
      }
      const float cmdMove[3] = {speed * (mid[0] - pad->origin[0]), speed * (mid[1] - pad->origin[1]), 0};
      navMovePrediction_t move;
      // The steering command is held for all 30 frames, and the area being tried is passed as the
      // one whose landing ends the prediction.
      AAS_PredictEntityMovement(&move, -1, pad->origin, PT_STANDING, 0, pad->velocity, cmdMove, 30, 0.1f, 30,
                                AIR_STOPS, area, 0);
      // Thirty frames mean that nothing stopped the flight in time. Otherwise it must end by a
      // landing in the area or in another trigger, without harm on the way, and outside the areas
      // the pad's own box touches.
      if (move.frames > 29 || (move.stopEvent & (STOP_SLIME | STOP_LAVA | STOP_HARD_LANDING)) ||
          !(move.stopEvent & (STOP_JUMP_PAD | STOP_TELEPORTER | STOP_LAND_IN_AREA)) ||
          listHas(pad->linked, pad->numLinked, move.endArea) || move.endArea <= 0) {
        continue;
      }
      const float steer = std::sqrt(cmdMove[0] * cmdMove[0] + cmdMove[1] * cmdMove[1]);
      for (int32_t i = 0; i < pad->numPads; i++) {
        if (AAS_HasReachLink(pad->pads[i], area)) {
          continue;
        }
        // The edge field holds the size of the steering command here, whereas a plain throw stores
        // its horizontal speed there.
        navReachLink_t* link = newLink(move.endArea, truncToInt(pad->velocity[2]), truncToInt(steer), pad->origin, mid,
                                       TT_JUMP_PAD | teamBits, travelTime(s.rs_aircontrolledjumppad));
        if (!link) {
          return false;
        }
        AAS_AddReachLink(pad->pads[i], link);
      }
    }
  }
  return true;
}

int32_t visualizeJumpPads() { return static_cast<int32_t>(BotVar_RegisterValue("bot_visualizejumppads", "0")); }

}  // namespace

// The order matters: plain throws come first, since they may move the pad's start and their links
// decide which areas steering still has to try.
void AAS_MakeJumpPadReaches() {
  const int32_t visualize = visualizeJumpPads();
  for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
    jumpPad_t pad;
    if (!openJumpPad(ent, &pad)) {
      continue;
    }
    botPrint(BOTPRINT_MESSAGE, "found a trigger_push with velocity %f %f %f\n", pad.velocity[0], pad.velocity[1],
             pad.velocity[2]);
    const int32_t teamBits = AAS_NotTeamBits(ent);
    bool more = true;
    // A pad without sideways speed throws the bot straight up and back onto itself, so following
    // the throw would give nothing.
    if (pad.velocity[0] != 0 || pad.velocity[1] != 0) {
      more = makeThrowLinks(&pad, teamBits, visualize);
    }
    // Each axis is tested by itself: (90, 90) passes although its total is about 127, while (110,
    // 0) does not.
    if (more && std::fabs(pad.velocity[0]) <= 100 && std::fabs(pad.velocity[1]) <= 100) {
      more = makeAirControlLinks(&pad, teamBits);
    }
    // The unlink comes before the return, so the box is released even when the heap is spent.
    AAS_UnlinkFromAreas(pad.links);
    if (!more) {
      return;
    }
  }
}

// Finds the first pad whose unsteered throw passes through the item's box and returns that pad's
// largest jump pad area, or 0 if none does. Later pads are not compared, so the entity order
// decides between two that both reach the item.
int32_t AAS_JumpPadBestArea(const float origin[3], const float mins[3], const float maxs[3]) {
  const int32_t visualize = visualizeJumpPads();
  float boxMins[3], boxMaxs[3];
  K_AddVectors(origin, mins, boxMins);
  K_AddVectors(origin, maxs, boxMaxs);
  const float none[3] = {0, 0, 0};
  for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
    jumpPad_t pad;
    if (!openJumpPad(ent, &pad)) {
      continue;
    }
    navMovePrediction_t move;
    AAS_PredictMovementToBox(&move, -1, pad.origin, PT_STANDING, 0, pad.velocity, none, 0, 0.1f, 30, boxMins, boxMaxs,
                             visualize);
    // All 30 frames used up means the flight never touched the box, so this pad is released and
    // the next one tried.
    if (move.frames > 29) {
      AAS_UnlinkFromAreas(pad.links);
      continue;
    }
    int32_t best = 0;
    float bestVolume = 0;
    for (int32_t i = 0; i < pad.numPads; i++) {
      const float volume = AAS_ComputeAreaVolume(pad.pads[i]);
      // Because equality counts, an area of volume 0 can still be chosen and a tie goes to the
      // later one.
      if (volume >= bestVolume) {
        bestVolume = volume;
        best = pad.pads[i];
      }
    }
    AAS_UnlinkFromAreas(pad.links);
    return best;
  }
  return 0;
}

// ---- Bobbing platforms ------------------------------------------------------------------

namespace {

// Full speed both ways times the time in the air: the climb to the peak of a jump plus the longest
// allowed fall. With gravity 800, jump speed 270, top speed 320 and a fall of 400, that is 640 *
// (0.3375 + 1) = 856. Without gravity the result is 0, which leaves only links with no horizontal
// distance.
float maxJumpDistance() {
  const navMoveSettings_t& s = aasWorld().moveSettings;
  if (!(s.phys_gravity > 0)) {
    return 0;
  }
  return 2 * s.phys_maxvelocity *
         (s.phys_jumpvel / s.phys_gravity + std::sqrt(s.rs_maxjumpfallheight / (0.5f * s.phys_gravity)));
}

// A face's plane as a usable ground plane, or null when it is out of range or vertical.
const navPlane_t* groundPlane(const navFace_t& face) {
  const navWorld_t& w = aasWorld();
  // The range test must come before the lookup. A normal without a vertical part is refused
  // because AAS_FindPlatformLinks divides by it.
  if (face.planeNum < 0 || face.planeNum >= w.numPlanes || w.planes[face.planeNum].normal[2] == 0) {
    return nullptr;
  }
  return &w.planes[face.planeNum];
}

}  // namespace

// For each area this finds the ground edge nearest to the platform's outline and makes at most one
// link between them: from the area to the platform when towards is set, from the platform to the
// area otherwise. In both cases areaNum is the area. The result is a scratch list joined by next,
// which the caller owns and must give back.
navReachLink_t* AAS_FindPlatformLinks(const float (*points)[3], int32_t numPoints, const navPlane_t* plane,
                                      int32_t towards) {
  const navWorld_t& w = aasWorld();
  const float maxDist = maxJumpDistance();
  navReachLink_t* list = nullptr;
  float bs1[3] = {0, 0, 0}, be1[3] = {0, 0, 0}, bs2[3] = {0, 0, 0}, be2[3] = {0, 0, 0};
  for (int32_t area = 1; area < w.numAreas; area++) {
    const navArea_t& a = w.areas[area];
    float best = 999999;
    int32_t bestFace = 0;
    const navPlane_t* bestPlane = nullptr;
    for (int32_t f = 0; f < a.numFaces; f++) {
      const int32_t entry = w.faceIndex[a.firstFace + f];
      const int32_t faceNum = entry < 0 ? -entry : entry;
      const navFace_t& face = w.faces[faceNum];
      const navPlane_t* facePlane = groundPlane(face);
      if (!(face.faceFlags & FF_GROUND) || !facePlane) {
        continue;
      }
      for (int32_t e = 0; e < face.numEdges; e++) {
        const int32_t edgeEntry = w.edgeIndex[face.firstEdge + e];
        const navEdge_t& edge = w.edges[edgeEntry < 0 ? -edgeEntry : edgeEntry];
        const float* v1 = w.vertexes[edge.vertex[0]].v;
        const float* v2 = w.vertexes[edge.vertex[1]].v;
        // An edge whose ends are the same vertex has no direction to measure against.
        if (edge.vertex[0] == edge.vertex[1]) {
          continue;
        }
        for (int32_t k = 0; k < numPoints; k++) {
          // The remainder closes the outline: with four points the last edge runs from point 3
          // back to point 0. The best distance so far is passed in, and the four result points are
          // carried from call to call with it.
          const float dist = AAS_NearestEdgePair(v1, v2, points[k], points[(k + 1) % numPoints], facePlane, plane, bs1,
                                                 be1, best, bs2, be2);
          if (dist < best) {
            best = dist;
            bestFace = faceNum;
            bestPlane = facePlane;
          }
        }
      }
    }
    // The points are not cleared between areas, so without a bestPlane they do not belong to this
    // one and must not be used.
    if (best > 192 || !bestPlane) {
      continue;
    }
    float start[3], end[3];
    for (int32_t k = 0; k < 3; k++) {
      // The middle of the two point pairs is used, so that for edges running side by side the link
      // sits halfway along instead of at one end. Until the swap below, start is on the area's
      // side and end on the platform's.
      start[k] = (bs1[k] + bs2[k]) * 0.5f;
      end[k] = (be1[k] + be2[k]) * 0.5f;
    }
    if (!towards) {
      float swap[3];
      K_CopyVector(start, swap);
      K_CopyVector(end, start);
      K_CopyVector(swap, end);
    }
    const float h = vecHorizontalDistance(start, end);
    // This comes after the swap, so it judges the real direction of travel. The end may lie up to
    // 32 units above the start and up to 128 below it: from a height of 100, between -28 and 132.
    if (h > maxDist || end[2] - 32 > start[2] || end[2] < start[2] - 128) {
      continue;
    }
    float speed;
    // Gaps of 32 units or less need no jump. Wider ones must be crossable with no upward speed at
    // the start, and the speed itself is not kept.
    if (h > 32 && !AAS_JumpHorizontalSpeed(start, end, 0, &speed)) {
      continue;
    }
    start[2] += 1;
    end[2] += 1;
    const float* q = towards ? end : start;
    const float onFace[3] = {q[0], q[1], (bestPlane->dist - K_VectorDot(bestPlane->normal, q)) / bestPlane->normal[2]};
    // Both conditions are needed to drop the link, so a rise of 16 units or less passes whatever
    // the face test says.
    if (!AAS_InsideFace(bestFace, onFace, 0.1f) && end[2] - 16 > start[2]) {
      continue;
    }
    navReachLink_t* link = AAS_TakeReachLink();
    if (!link) {
      // With the heap spent, the links made so far are still returned; the caller uses and frees
      // them as usual.
      return list;
    }
    // Only the area, the two points and next are filled in. The other fields are not set, because
    // the caller builds the real link from a pair of these.
    link->areaNum = area;
    K_CopyVector(start, link->start);
    K_CopyVector(end, link->end);
    link->next = list;
    list = link;
    AAS_DrawLastingLine(start, end, towards ? 1 : 2);
  }
  return list;
}

namespace {

void returnLinks(navReachLink_t* list) {
  while (list) {
    // The next pointer is read first, because the link is no longer ours once it has been
    // returned.
    navReachLink_t* next = list->next;
    AAS_ReturnReachLink(list);
    list = next;
  }
}

// A platform outline of four points around centre at height z, and its plane.
void platformPolygon(const float centre[3], const float half[3], float z, float points[4][3], navPlane_t* plane) {
  // The order goes round the outline, so each point and the one after it form a side. Swapping two
  // of them would turn sides into diagonals. The outline is level, which is why z also serves as
  // the plane's distance.
  const float signs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
  for (int32_t i = 0; i < 4; i++) {
    points[i][0] = centre[0] + signs[i][0] * half[0];
    points[i][1] = centre[1] + signs[i][1] * half[1];
    points[i][2] = z;
  }
  *plane = {{0, 0, 1}, z, 2};
}

// start * 65536 + (end & 0xffff), on bit patterns so large coordinates do not overflow.
int32_t packRun(float start, float end) {
  // Only the low 16 bits of each number survive. A run from 100 to -100 gives 100 * 65536 + 65436
  // = 6619036, and a reader must extend the sign of the low half to get -100 back.
  const uint32_t high = static_cast<uint32_t>(truncToInt(start)) << 16;
  const uint32_t low = static_cast<uint32_t>(truncToInt(end)) & 0xffffu;
  return static_cast<int32_t>(high + low);
}

}  // namespace

// A ride joins a place to board at one end of the run with a place to leave at the other, so each
// boarding link is paired with each leaving link. The two lists are only scratch; the links that
// stay are built from the pairs.
void AAS_MakeFuncBobReaches() {
  const navMoveSettings_t& s = aasWorld().moveSettings;
  for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
    if (!classIs(ent, "func_bobbing")) {
      continue;
    }
    float height = 0;
    AAS_BspEntityFloat(ent, "height", &height);
    if (height == 0) height = 32;
    char model[VALUE_SIZE] = {};
    if (!AAS_BspEntityValue(ent, "model", model, VALUE_SIZE)) {
      botPrint(BOTPRINT_ERROR, "func_bobbing without model\n");
      continue;
    }
    const int32_t modelNum = modelNumber(model);
    if (modelNum <= 0) {
      botPrint(BOTPRINT_ERROR, "func_bobbing with invalid model number\n");
      continue;
    }
    int32_t spawnFlags = 0;
    AAS_BspEntityInt(ent, "spawnflags", &spawnFlags);
    const float angles[3] = {0, 0, 0};
    float mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0}, modelOrigin[3] = {0, 0, 0}, origin[3] = {0, 0, 0};
    AAS_BspModelBounds(modelNum, angles, mins, maxs, modelOrigin);
    AAS_BspEntityVector(ent, "origin", origin);
    float absMins[3], absMaxs[3], mid[3], half[3];
    K_AddVectors(origin, mins, absMins);
    K_AddVectors(origin, maxs, absMaxs);
    for (int32_t k = 0; k < 3; k++) {
      mid[k] = (absMins[k] + absMaxs[k]) * 0.5f;
      half[k] = absMaxs[k] - mid[k];
    }
    // With both bits set the first one wins, and with neither the platform moves up and down.
    const int32_t axis = (spawnFlags & 1) ? 0 : (spawnFlags & 2) ? 1 : 2;
    float start[3], end[3];
    K_CopyVector(mid, start);
    K_CopyVector(mid, end);
    // The platform swings to both sides of its middle position, so the whole run is twice the
    // height: 64 units with the default of 32.
    start[axis] -= height;
    end[axis] += height;
    BotLog_Write("funcbob model %d, start = {%1.1f, %1.1f, %1.1f} end = {%1.1f, %1.1f, %1.1f}\n", modelNum, start[0],
                 start[1], start[2], end[0], end[1], end[2]);
    // Half the thickness leads from the middle to the surface, and 24 more to where a rider would
    // be. If either end has no area there, the whole platform is skipped, since a ride needs both
    // ends.
    const float startTop[3] = {start[0], start[1], start[2] + half[2] + 24};
    const float endTop[3] = {end[0], end[1], end[2] + half[2] + 24};
    if (!AAS_PointAreaNum(startTop) || !AAS_PointAreaNum(endTop)) {
      continue;
    }
    float startPoly[4][3], endPoly[4][3];
    navPlane_t startPlane, endPlane;
    platformPolygon(start, half, startTop[2], startPoly, &startPlane);
    platformPolygon(end, half, endTop[2], endPoly, &endPlane);
    // The model number takes the low 16 bits and the spawn flags the high ones: model 5 with flag
    // 1 gives 65541. The sum is unsigned so that large flags cannot overflow.
    const int32_t faceNum = static_cast<int32_t>(static_cast<uint32_t>(modelNum) +
                                                 (static_cast<uint32_t>(spawnFlags) << 16));
    const int32_t travelType = TT_FUNC_BOB | AAS_NotTeamBits(ent);
    // A sideways platform is ridden both ways, so the second pass swaps the ends. A vertical one
    // gets only the ride from start to end.
    const int32_t passes = (spawnFlags & 3) ? 2 : 1;
    for (int32_t pass = 0; pass < passes; pass++) {
      navReachLink_t* list1 = pass == 0 ? AAS_FindPlatformLinks(startPoly, 4, &startPlane, 1)
                                        : AAS_FindPlatformLinks(endPoly, 4, &endPlane, 1);
      navReachLink_t* list2 = pass == 0 ? AAS_FindPlatformLinks(endPoly, 4, &endPlane, 0)
                                        : AAS_FindPlatformLinks(startPoly, 4, &startPlane, 0);
      const float* topCentre = pass == 0 ? startTop : endTop;
      // The run is packed in the direction of this pass, so the order of the two halves tells
      // which way the ride goes.
      const int32_t edgeNum = pass == 0 ? packRun(start[axis], end[axis]) : packRun(end[axis], start[axis]);
      for (navReachLink_t* a = list1; a; a = a->next) {
        for (navReachLink_t* b = list2; b; b = b->next) {
          BotLog_Write("funcbob reach from area %d to %d\n", a->areaNum, b->areaNum);
          float dir[3];
          vecHorizontalDir(topCentre, a->start, dir);
          const float from[3] = {a->start[0] + dir[0], a->start[1] + dir[1], a->start[2] + 1};
          const float to[3] = {a->start[0] + 16 * dir[0], a->start[1] + 16 * dir[1], a->start[2] + 1};
          int32_t areas[10];
          float points[10][3];
          // The boarding point is moved by up to 16 units along the horizontal line through the
          // platform's centre. If the trace stays in one area the full distance is used; otherwise
          // the point recorded for the second area is.
          const int32_t count = AAS_TraceAreas(from, to, areas, points, 10);
          if (count <= 0) {
            continue;
          }
          if (count == 1) {
            K_CopyVector(to, a->start);
          } else {
            K_CopyVector(points[1], a->start);
          }
          // Both ends are checked again because the start has just been moved and may now lie in
          // no area.
          if (!AAS_PointAreaNum(a->start) || !AAS_PointAreaNum(b->end)) {
            continue;
          }
          navReachLink_t* link =
              newLink(b->areaNum, faceNum, edgeNum, a->start, b->end, travelType, travelTime(s.rs_funcbob));
          // A null link is passed over instead of ending the loops, so the code still gets to the
          // release of both lists.
          if (link) {
            AAS_AddReachLink(a->areaNum, link);
          }
        }
      }
      // The scratch links come from the same heap as the real ones, so they are given back after
      // each pass; kept, they would use it up.
      returnLinks(list1);
      returnLinks(list2);
    }
  }
}
