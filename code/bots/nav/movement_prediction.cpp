// Movement settings and movement prediction: the physics values read from library
// variables at every map load, the frame-by-frame prediction of a player box with
// its stop events, and the small ground, ladder, liquid and jump helpers that the
// reachability and movement code share.
// May call: the spatial queries, the world geometry forwarders, the library's
// variables and print.
#include <cmath>
#include <cstring>
#include <iterator>

#include "nav_internal.h"
#include "core/kmath.h"

namespace {

constexpr int32_t CONTENTS_SOLID = 0x1;
constexpr int32_t CONTENTS_LAVA = 0x8;
constexpr int32_t CONTENTS_SLIME = 0x10;
constexpr int32_t CONTENTS_WATER = 0x20;
constexpr int32_t CONTENTS_LIQUID = CONTENTS_LAVA | CONTENTS_SLIME | CONTENTS_WATER;
// A frame's move must finish within 20 traces. Reaching the 21st without a stop event, even when
// that trace runs clear, zeroes the result and makes the prediction return 0.
constexpr int32_t MAX_FRAME_TRACES = 21;
constexpr int32_t MAX_EVENT_AREAS = 20;
constexpr float DEFAULT_FRAME_TIME = 0.1f;

// One row ties a library variable to the float it fills. The pointer to member lets one loop write
// every setting.
struct moveVariable_t {
  const char* name;
  const char* defaultText;
  float navMoveSettings_t::*field;
};

// The static_assert below compares only the number of rows with the number of floats, so a field
// listed twice while another is left out still compiles. A new setting needs both its float field
// and a row here.
constexpr moveVariable_t MOVE_VARIABLES[] = {
    {"phys_friction", "6", &navMoveSettings_t::phys_friction},
    {"phys_stopspeed", "100", &navMoveSettings_t::phys_stopspeed},
    {"phys_gravity", "800", &navMoveSettings_t::phys_gravity},
    {"phys_waterfriction", "1", &navMoveSettings_t::phys_waterfriction},
    {"phys_watergravity", "400", &navMoveSettings_t::phys_watergravity},
    {"phys_maxvelocity", "320", &navMoveSettings_t::phys_maxvelocity},
    {"phys_maxwalkvelocity", "320", &navMoveSettings_t::phys_maxwalkvelocity},
    {"phys_maxcrouchvelocity", "100", &navMoveSettings_t::phys_maxcrouchvelocity},
    {"phys_maxswimvelocity", "150", &navMoveSettings_t::phys_maxswimvelocity},
    {"phys_walkaccelerate", "10", &navMoveSettings_t::phys_walkaccelerate},
    {"phys_airaccelerate", "1", &navMoveSettings_t::phys_airaccelerate},
    {"phys_swimaccelerate", "4", &navMoveSettings_t::phys_swimaccelerate},
    {"phys_maxstep", "19", &navMoveSettings_t::phys_maxstep},
    {"phys_maxsteepness", "0.7", &navMoveSettings_t::phys_maxsteepness},
    {"phys_maxwaterjump", "18", &navMoveSettings_t::phys_maxwaterjump},
    {"phys_maxbarrier", "33", &navMoveSettings_t::phys_maxbarrier},
    {"phys_jumpvel", "270", &navMoveSettings_t::phys_jumpvel},
    {"phys_falldelta5", "40", &navMoveSettings_t::phys_falldelta5},
    {"phys_falldelta10", "60", &navMoveSettings_t::phys_falldelta10},
    {"rs_waterjump", "400", &navMoveSettings_t::rs_waterjump},
    {"rs_teleport", "50", &navMoveSettings_t::rs_teleport},
    {"rs_barrierjump", "100", &navMoveSettings_t::rs_barrierjump},
    {"rs_startcrouch", "300", &navMoveSettings_t::rs_startcrouch},
    {"rs_startgrapple", "500", &navMoveSettings_t::rs_startgrapple},
    {"rs_startwalkoffledge", "70", &navMoveSettings_t::rs_startwalkoffledge},
    {"rs_startjump", "300", &navMoveSettings_t::rs_startjump},
    {"rs_rocketjump", "500", &navMoveSettings_t::rs_rocketjump},
    {"rs_bfgjump", "500", &navMoveSettings_t::rs_bfgjump},
    {"rs_jumppad", "250", &navMoveSettings_t::rs_jumppad},
    {"rs_aircontrolledjumppad", "300", &navMoveSettings_t::rs_aircontrolledjumppad},
    {"rs_funcbob", "300", &navMoveSettings_t::rs_funcbob},
    {"rs_startelevator", "50", &navMoveSettings_t::rs_startelevator},
    {"rs_falldamage5", "300", &navMoveSettings_t::rs_falldamage5},
    {"rs_falldamage10", "500", &navMoveSettings_t::rs_falldamage10},
    {"rs_maxfallheight", "0", &navMoveSettings_t::rs_maxfallheight},
    {"rs_maxjumpfallheight", "450", &navMoveSettings_t::rs_maxjumpfallheight},
};
// Every field after the gravity direction has its variable.
static_assert(std::size(MOVE_VARIABLES) == sizeof(navMoveSettings_t) / sizeof(float) - 3);

void copy(const float in[3], float out[3]) { std::memcpy(out, in, 3 * sizeof(float)); }

void scaled(const float in[3], float scale, float out[3]) {
  for (int32_t i = 0; i < 3; i++) {
    out[i] = in[i] * scale;
  }
}

// An index outside the plane array yields a zero normal instead of a bad read. Its upward part is
// 0, so it fails the walkable tests for any positive steepness limit.
const float* planeNormal(int32_t planeNum) {
  const navWorld_t& w = aasWorld();
  static constexpr float NONE[3] = {0, 0, 0};
  if (planeNum < 0 || planeNum >= w.numPlanes) {
    return NONE;
  }
  return w.planes[planeNum].normal;
}

// Area 0 stands for no area, so it and any index past the end report no contents.
int32_t areaContents(int32_t area) {
  const navWorld_t& w = aasWorld();
  return area > 0 && area < w.numAreas ? w.areaSettings[area].contents : 0;
}

// A box trace down from origin finds walkable ground within 10 units.
bool groundBelow(const float origin[3], int32_t presenceType, int32_t passEnt) {
  const float down[3] = {origin[0], origin[1], origin[2] - 10};
  const navTrace_t trace = AAS_TraceBoundingBox(origin, down, presenceType, passEnt);
  // A box that starts in solid counts as having no ground. The plane must also be flat enough:
  // with the default limit of 0.7, a normal whose upward part is 0.6 is a slope to slide on, not a
  // floor.
  return !trace.startSolid && trace.fraction < 1 && origin[2] - trace.endPos[2] <= 10 &&
         planeNormal(trace.planeNum)[2] >= aasWorld().moveSettings.phys_maxsteepness;
}

// What one prediction carries from frame to frame.
struct prediction_t {
  navMovePrediction_t* move;
  // Positive once PredictMovement has set it up, so the divisions that turn a displacement into a
  // velocity never divide by zero.
  float frameTime;
  float position[3];
  float carried[3];  // c: the frame's displacement as it comes out of the slides
  int32_t presenceType;
  // Doubles as the elapsed frame count in the result, so a stop during the first frame reports 0
  // frames and 0 time.
  int32_t frame;
};

// Fills the fields every stop shares and returns the prediction's 1.
int32_t stop(prediction_t& p, int32_t event, const float endPos[3], int32_t endArea, const navTrace_t* trace) {
  navMovePrediction_t* move = p.move;
  copy(endPos, move->endPos);
  move->endArea = endArea;
  // The prediction works in units per frame and callers get units per second: a carried
  // displacement of 32 over 0.1 seconds is reported as 320.
  scaled(p.carried, 1.0f / p.frameTime, move->velocity);
  if (trace) {
    move->trace = *trace;
  } else {
    move->trace = {};
  }
  move->presenceType = p.presenceType;
  move->stopEvent = event;
  move->frames = p.frame;
  move->time = static_cast<float>(p.frame) * p.frameTime;
  return 1;
}

// Velocity change and wish direction for one commanded frame; v is the frame's
// displacement.
void applyCommand(prediction_t& p, float v[3], const float cmdMove[3], bool onGround, bool swimming,
                  float gravityTerm, int32_t* jumpFrame) {
  const navMoveSettings_t& s = aasWorld().moveSettings;
  float wish[3];
  copy(cmdMove, wish);
  float accelerate;
  float maxSpeed;
  bool crouch = false;
  if (onGround || swimming) {
    // Crouching needs ground under the box and a downward command beyond 300. A swimmer's speed
    // limit replaces the crouch limit just below, but the crouched box is still applied at the
    // end.
    if (onGround && cmdMove[2] < -300) {
      crouch = true;
      maxSpeed = s.phys_maxcrouchvelocity;
    } else {
      maxSpeed = s.phys_maxwalkvelocity;
    }
    if (swimming) {
      accelerate = s.phys_swimaccelerate;
      maxSpeed = s.phys_maxswimvelocity;
    } else {
      if (cmdMove[2] > 1) {
        // The jump replaces the vertical displacement instead of adding to it. With the defaults
        // and 0.1 second frames that is 27 - 8 + 5 = 24 units for this frame, the 8 being the
        // gravity already taken off by the caller.
        v[2] = s.phys_jumpvel * p.frameTime - gravityTerm + 5;
        accelerate = s.phys_airaccelerate;
        *jumpFrame = p.frame;
      } else {
        accelerate = s.phys_walkaccelerate;
      }
      // On the ground and in the air the command steers horizontally only; a swimmer keeps the
      // vertical part of the wish.
      wish[2] = 0;
    }
  } else {
    wish[2] = 0;
    accelerate = s.phys_airaccelerate;
    maxSpeed = s.phys_maxwalkvelocity;
  }
  // The normalizing call gives back the old length, so wish becomes a pure direction and its
  // length becomes the speed asked for, capped at the limit chosen above.
  float wishSpeed = K_NormalizeVector(wish);
  if (wishSpeed > maxSpeed) {
    wishSpeed = maxSpeed;
  }
  float velocity[3];
  scaled(v, 1.0f / p.frameTime, velocity);
  // Only the speed still lacking along the wish direction is added, so a faster box is never
  // slowed here. Wishing for 320 while moving at 300 that way leaves room for 20. From rest, a
  // walking frame of 0.1 seconds gains 0.1 * 10 * 320 = 320 at once, an airborne one only 32.
  const float add = wishSpeed - vecDot(velocity, wish);
  if (add > 0) {
    float gain = p.frameTime * accelerate * wishSpeed;
    if (gain > add) {
      gain = add;
    }
    for (int32_t i = 0; i < 3; i++) {
      velocity[i] += gain * wish[i];
    }
  }
  scaled(velocity, p.frameTime, v);
  if (crouch) {
    // Set before the caller traces, so this frame already moves with the crouched box.
    // PredictMovement restores the standing box only after the commanded frames, and only where
    // standing fits.
    p.presenceType = PT_CROUCHED;
  }
}

// The first requested area event on the way from start to end, or 0.
int32_t areaEvent(const prediction_t& p, const float start[3], const float end[3], int32_t stopEvent,
                  int32_t stopAreaNum, int32_t* area, float point[3]) {
  int32_t areas[MAX_EVENT_AREAS];
  float points[MAX_EVENT_AREAS][3];
  // Only the first 20 areas of a trace are looked at. The earliest area with a requested event
  // wins, and within one area the order of the tests below decides.
  const int32_t count = AAS_TraceAreas(start, end, areas, points, MAX_EVENT_AREAS);
  for (int32_t i = 0; i < count; i++) {
    const int32_t contents = areaContents(areas[i]);
    int32_t event = 0;
    if ((stopEvent & STOP_ENTER_AREA) && areas[i] == stopAreaNum) {
      event = STOP_ENTER_AREA;
    } else if ((stopEvent & STOP_JUMP_PAD) && (contents & AC_JUMP_PAD) && p.frame != 0) {
      // A jump pad is where such moves start: the first frame is still on it.
      event = STOP_JUMP_PAD;
    } else if ((stopEvent & STOP_TELEPORTER) && (contents & AC_TELEPORTER)) {
      event = STOP_TELEPORTER;
    } else if ((stopEvent & STOP_CLUSTER_PORTAL) && (contents & AC_CLUSTER_PORTAL)) {
      event = STOP_CLUSTER_PORTAL;
    }
    if (event) {
      *area = areas[i];
      copy(points[i], point);
      return event;
    }
  }
  return 0;
}

// Liquid stop bits at the box's position: what lies 22 units below it and what its area holds.
int32_t liquidEvents(const float position[3], int32_t* contents) {
  // Two sources are combined: the engine's contents at the lower point and the flags of the area
  // at the position. Only the engine's answer goes out through contents, so a liquid known from
  // the area alone can stop the move while contents shows none.
  const float below[3] = {position[0], position[1], position[2] - 22};
  *contents = AAS_BspContents(below);
  int32_t events = 0;
  if (*contents & CONTENTS_LAVA) events |= STOP_LAVA;
  if (*contents & CONTENTS_SLIME) events |= STOP_SLIME;
  if (*contents & CONTENTS_WATER) events |= STOP_WATER;
  const int32_t area = areaContents(AAS_PointAreaNum(position));
  if (area & AC_LAVA) events |= STOP_LAVA;
  if (area & AC_SLIME) events |= STOP_SLIME;
  if (area & AC_WATER) events |= STOP_WATER;
  return events;
}

}  // namespace

// ---- Settings ----------------------------------------------------------------------

void AAS_LoadMoveSettings() {
  navMoveSettings_t& s = aasWorld().moveSettings;
  // The gravity direction is fixed at straight down and has no library variable; the loop fills
  // the remaining fields.
  s.phys_gravitydirection[0] = 0;
  s.phys_gravitydirection[1] = 0;
  s.phys_gravitydirection[2] = -1;
  for (const moveVariable_t& variable : MOVE_VARIABLES) {
    s.*variable.field = BotVar_RegisterValue(variable.name, variable.defaultText);
  }
}

// ---- Prediction --------------------------------------------------------------------

// The gravity and jump terms use 0.1 where the frame time would be expected: the
// reachability costs were tuned against that, so other frame times give moves that
// differ from the game's physics on purpose.
int32_t PredictMovement(navMovePrediction_t* move, int32_t entNum, const float origin[3], int32_t presenceType,
                        int32_t onGround, const float velocity[3], const float cmdMove[3], int32_t cmdFrames,
                        float frameTime, int32_t maxFrames, int32_t stopEvent, int32_t stopAreaNum,
                        const float mins[3], const float maxs[3], int32_t visualize) {
  *move = {};
  // The result was zeroed first, so a return of 0, here or after too many traces, leaves no
  // half-filled answer behind.
  const navWorld_t& w = aasWorld();
  // Without a world every trace would read as a hit on a plane that is not there.
  if (!w.loaded) {
    return 0;
  }
  const navMoveSettings_t& s = w.moveSettings;
  prediction_t p = {};
  p.move = move;
  p.frameTime = frameTime > 0 ? frameTime : DEFAULT_FRAME_TIME;
  p.presenceType = presenceType;
  copy(origin, p.position);
  // The small lift keeps a box resting exactly on a floor from beginning its first trace in the
  // floor plane. It is not taken off again, so reported positions can include it.
  p.position[2] += 0.25f;
  float v[3];
  // From here on v is a displacement per frame, not a velocity: 320 units per second becomes 32 at
  // 0.1 seconds.
  scaled(velocity, p.frameTime, v);
  copy(v, p.carried);
  navTrace_t trace = {};
  // -1 means no jump yet, which leaves stepping up allowed from the first frame.
  int32_t jumpFrame = -1;
  bool grounded = onGround != 0;
  const bool boxGiven = mins && maxs;
  constexpr int32_t AREA_EVENTS = STOP_JUMP_PAD | STOP_TELEPORTER | STOP_ENTER_AREA | STOP_CLUSTER_PORTAL;

  for (p.frame = 0; p.frame < maxFrames; p.frame++) {
    const float feet[3] = {p.position[0], p.position[1], p.position[2] - 2};
    const bool swimming = (AAS_BspContents(feet) & CONTENTS_LIQUID) != 0;
    // Because of the fixed 0.1, each frame takes 80 units per second off the vertical speed at
    // default gravity, whatever its length. As a displacement that is 8 units at 0.1 seconds and 4
    // at 0.05.
    const float gravityTerm = (swimming ? s.phys_watergravity : s.phys_gravity) * 0.1f * p.frameTime;
    v[2] -= gravityTerm;
    if (swimming || grounded) {
      const float friction = swimming ? s.phys_waterfriction : s.phys_friction;
      const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1]) / p.frameTime;
      if (speed != 0) {
        // Below the stop speed, friction acts as if the box moved at the stop speed, so slow
        // motion ends instead of fading forever. With the defaults at 0.1 seconds, 320 drops to
        // 320 - 0.1 * 320 * 6 = 128, while 50 would reach -10 and is held at 0.
        const float control = s.phys_stopspeed > speed ? s.phys_stopspeed : speed;
        float newSpeed = speed - p.frameTime * control * friction;
        if (newSpeed < 0) {
          newSpeed = 0;
        }
        v[0] *= newSpeed / speed;
        v[1] *= newSpeed / speed;
      }
    }
    // Commands come after friction and gravity: acceleration fills up what friction took, and a
    // jump overwrites the vertical part.
    if (p.frame < cmdFrames) {
      applyCommand(p, v, cmdMove, grounded, swimming, gravityTerm, &jumpFrame);
    } else if (p.presenceType == PT_CROUCHED && (AAS_PointPresenceType(p.position) & PT_STANDING)) {
      p.presenceType = PT_STANDING;
    }
    float frameStart[3];
    copy(p.position, frameStart);
    // Two copies diverge from here. v is what the next trace tries to move, while carried keeps
    // the motion that survives the collisions and becomes the next frame's v.
    copy(v, p.carried);

    // Each pass traces the move, checks the stop events along the part actually covered, then
    // steps up or slides along what was hit, until a trace runs clear.
    for (int32_t traces = 1;; traces++) {
      float end[3];
      for (int32_t i = 0; i < 3; i++) {
        end[i] = p.position[i] + v[i];
      }
      trace = AAS_TraceBoundingBox(p.position, end, p.presenceType, entNum);
      if (visualize) {
        if (trace.startSolid) {
          botPrint(BOTPRINT_MESSAGE, "PredictMovement: start solid\n");
        }
        AAS_DrawDebugLine(p.position, trace.endPos, 1);
      }
      // Area events are tested before the box and landing tests, so they win when one trace meets
      // several. The path ends at the trace's hit point, so areas behind a wall are not reported.
      if (stopEvent & AREA_EVENTS) {
        int32_t area = 0;
        float point[3];
        const int32_t event = areaEvent(p, p.position, trace.endPos, stopEvent, stopAreaNum, &area, point);
        if (event) {
          return stop(p, event, point, area, &trace);
        }
      }
      if ((stopEvent & STOP_TOUCH_BOX) && boxGiven) {
        navTrace_t clip;
        if (AAS_ClipMoveToBox(&clip, p.position, trace.endPos, p.presenceType, mins, maxs)) {
          return stop(p, STOP_TOUCH_BOX, clip.endPos, AAS_PointAreaNum(clip.endPos), &clip);
        }
      }
      copy(trace.endPos, p.position);
      if (trace.fraction >= 1) {
        if (traces >= MAX_FRAME_TRACES) {
          *move = {};
          return 0;
        }
        break;
      }
      const float* normal = planeNormal(trace.planeNum);
      if ((stopEvent & STOP_LAND_IN_AREA) && normal[2] > s.phys_maxsteepness) {
        // The landing area is looked up half a unit above the contact point, clear of the floor
        // plane. That raised point is also the end position reported.
        const float landed[3] = {p.position[0], p.position[1], p.position[2] + 0.5f};
        if (AAS_PointAreaNum(landed) == stopAreaNum) {
          return stop(p, STOP_LAND_IN_AREA, landed, stopAreaNum, &trace);
        }
      }
      bool stepped = false;
      // Only an exactly vertical surface is tried as a step. The jump frame and the two after it
      // are excluded, because a step clears the vertical motion and would cancel the jump: after a
      // jump in frame 5, stepping returns in frame 8.
      if (normal[2] == 0 && (jumpFrame == -1 || p.frame - jumpFrame > 2)) {
        float low[3];
        for (int32_t i = 0; i < 3; i++) {
          // The probe is pushed a quarter unit into the wall so that the downward trace meets the
          // top of the obstacle and not the floor in front of it.
          low[i] = p.position[i] - 0.25f * normal[i];
        }
        const float high[3] = {low[0], low[1], low[2] + s.phys_maxstep};
        const navTrace_t step = AAS_TraceBoundingBox(high, low, p.presenceType, entNum);
        // Starting in solid means the obstacle is higher than a step or there is no headroom. A 16
        // unit ledge passes with the default step of 19, provided its top is flat enough.
        if (!step.startSolid && planeNormal(step.planeNum)[2] > s.phys_maxsteepness) {
          v[0] = end[0] - step.endPos[0];
          v[1] = end[1] - step.endPos[1];
          v[2] = 0;
          p.carried[2] = 0;
          if (visualize && step.endPos[2] - p.position[2] > 0.125f) {
            const float top[3] = {p.position[0], p.position[1], step.endPos[2]};
            AAS_DrawDebugLine(p.position, top, 3);
          }
          // Only the height changes here; the next trace makes the forward move from the raised
          // position, using the v set above.
          p.position[2] = step.endPos[2];
          stepped = true;
        }
      }
      if (!stepped) {
        // Kept from before the slide, since the landing test below measures how much of the fall
        // the surface took away.
        const float before = p.carried[2];
        for (int32_t axis = 0; axis < 3; axis++) {
          v[axis] -= vecDot(v, normal) * normal[axis];
          p.carried[axis] -= vecDot(p.carried, normal) * normal[axis];
        }
        // Must be set before the landing test, which measures a landing on walkable ground
        // differently from a brush against a steep slope.
        if (normal[2] > s.phys_maxsteepness) {
          grounded = true;
        }
        if (stopEvent & STOP_HARD_LANDING) {
          const float after = p.carried[2];
          float delta = 0;
          if (before < 0 && after > before && !grounded) {
            delta = before;
          } else if (grounded) {
            delta = after - before;
          }
          // The factor 10 turns a displacement over 0.1 seconds into a speed. A change of 70 units
          // gives 700 * 700 * 0.0001 = 49 and stops the move, while 60 gives 36 and does not.
          // Water under the box cancels the test.
          if (delta != 0 && !swimming && (10 * delta) * (10 * delta) * 0.0001f > 40) {
            return stop(p, STOP_HARD_LANDING, p.position, AAS_PointAreaNum(p.position), &trace);
          }
        }
      }
      if (traces >= MAX_FRAME_TRACES) {
        *move = {};
        return 0;
      }
    }

    // A box rising by more than 10 units a frame skips the liquid test, so a jump out of water is
    // not stopped as it starts.
    if (p.carried[2] <= 10) {
      int32_t contents = 0;
      // More than one bit can remain, so a liquid stop may report several events together, unlike
      // the other stops.
      const int32_t events = liquidEvents(p.position, &contents) & stopEvent;
      if (events) {
        stop(p, events, p.position, AAS_PointAreaNum(p.position), nullptr);
        move->endContents = contents;
        return 1;
      }
    }
    if (groundBelow(p.position, p.presenceType, entNum)) {
      if (stopEvent & STOP_GROUND) {
        return stop(p, STOP_GROUND, p.position, AAS_PointAreaNum(p.position), &trace);
      }
      grounded = true;
    } else {
      if (stopEvent & STOP_LEAVE_GROUND) {
        // Leaving the ground reports area 0, so callers cannot take an end area from this stop.
        return stop(p, STOP_LEAVE_GROUND, p.position, 0, &trace);
      }
      grounded = false;
      if (stopEvent & STOP_GAP) {
        // With the defaults the probe reaches 33 + 48 = 81 units down. A drop of more than 20, the
        // step height plus one, counts as a gap unless the probe ends in water.
        const float depth[3] = {p.position[0], p.position[1], p.position[2] - (s.phys_maxbarrier + 48)};
        const navTrace_t gap = AAS_TraceBoundingBox(p.position, depth, PT_CROUCHED, -1);
        if (!gap.startSolid && gap.endPos[2] < p.position[2] - s.phys_maxstep - 1 &&
            !(AAS_BspContents(gap.endPos) & CONTENTS_WATER)) {
          // Reports where the frame began, before the move that lost the ground, and not the point
          // over the drop.
          return stop(p, STOP_GAP, frameStart, AAS_PointAreaNum(frameStart), &trace);
        }
      }
    }
    copy(p.carried, v);
  }
  // Running out of frames is a success: event 0 with a return of 1. The test keeps a negative
  // frame limit from giving a negative count and time.
  p.frame = maxFrames > 0 ? maxFrames : 0;
  return stop(p, 0, p.position, AAS_PointAreaNum(p.position), nullptr);
}

int32_t AAS_PredictEntityMovement(navMovePrediction_t* move, int32_t entNum, const float origin[3],
                                  int32_t presenceType, int32_t onGround, const float velocity[3],
                                  const float cmdMove[3], int32_t cmdFrames, float frameTime, int32_t maxFrames,
                                  int32_t stopEvent, int32_t stopAreaNum, int32_t visualize) {
  // No box: a request for STOP_TOUCH_BOX is never met.
  return PredictMovement(move, entNum, origin, presenceType, onGround, velocity, cmdMove, cmdFrames, frameTime,
                         maxFrames, stopEvent, stopAreaNum, nullptr, nullptr, visualize);
}

// A return of 1 does not mean the box was reached, since running out of frames returns 1 too.
// Callers must look for STOP_TOUCH_BOX in the result.
int32_t AAS_PredictMovementToBox(navMovePrediction_t* move, int32_t entNum, const float origin[3],
                                 int32_t presenceType, int32_t onGround, const float velocity[3],
                                 const float cmdMove[3], int32_t cmdFrames, float frameTime, int32_t maxFrames,
                                 const float mins[3], const float maxs[3], int32_t visualize) {
  return PredictMovement(move, entNum, origin, presenceType, onGround, velocity, cmdMove, cmdFrames, frameTime,
                         maxFrames, STOP_TOUCH_BOX, 0, mins, maxs, visualize);
}

// Growing the target by the player's box lets the move be tested as a single point against planes.
// On a miss the trace keeps fraction 1 and the full end position, and the result is 0.
int32_t AAS_ClipMoveToBox(navTrace_t* trace, const float start[3], const float end[3], int32_t presenceType,
                          const float mins[3], const float maxs[3]) {
  float boxMins[3], boxMaxs[3];
  AAS_PresenceTypeBoundingBox(presenceType, boxMins, boxMaxs);
  float lo[3], hi[3];
  for (int32_t i = 0; i < 3; i++) {
    // The opposite extents are used because the player's far side touches first. A target side at
    // 0 and a player reaching 15 units forward give a plane at -15.
    lo[i] = mins[i] - boxMaxs[i];
    hi[i] = maxs[i] - boxMins[i];
  }
  *trace = {};
  trace->fraction = 1;
  copy(end, trace->endPos);
  for (int32_t i = 0; i < 3; i++) {
    // If both ends lie beyond the same side, the straight path cannot cross the box.
    if ((start[i] > hi[i] && end[i] > hi[i]) || (start[i] < lo[i] && end[i] < lo[i])) {
      return 0;
    }
  }
  float delta[3];
  for (int32_t i = 0; i < 3; i++) {
    delta[i] = end[i] - start[i];
  }
  for (int32_t axis = 0; axis < 3; axis++) {
    if (delta[axis] == 0) {
      continue;
    }
    // Only the side facing the motion can be entered. Moving from -40 to 0 towards a plane at -15
    // gives a fraction of -25 / -40 = 0.625.
    const float plane = delta[axis] > 0 ? lo[axis] : hi[axis];
    const float frac = (start[axis] - plane) / (start[axis] - end[axis]);
    float point[3];
    for (int32_t i = 0; i < 3; i++) {
      point[i] = start[i] + frac * delta[i];
    }
    const int32_t j = (axis + 1) % 3;
    const int32_t k = (axis + 2) % 3;
    // The crossing counts only if it lies strictly within the other two axes, so a path that
    // merely grazes an edge is a miss.
    if (point[j] > lo[j] && point[j] < hi[j] && point[k] > lo[k] && point[k] < hi[k]) {
      trace->startSolid = 0;
      trace->fraction = frac;
      copy(point, trace->endPos);
      return 1;
    }
  }
  return 0;
}

// ---- Ground, ladder and liquid tests -----------------------------------------------

int32_t AAS_SettleOnFloor(float point[3], const float mins[3], const float maxs[3]) {
  const float below[3] = {point[0], point[1], point[2] - 100};
  const botTrace_t trace = AAS_BspTrace(point, mins, maxs, below, 0, CONTENTS_SOLID);
  // A result of 0 means the box started in solid, and point is then unchanged. Otherwise point
  // takes the place where the trace stopped, at most 100 units lower, with no check that a floor
  // was met.
  if (trace.startedSolid) {
    return 0;
  }
  copy(trace.stopPosition, point);
  return 1;
}

int32_t AAS_NearLadder(const float point[3]) {
  const navWorld_t& w = aasWorld();
  if (!w.loaded) {
    return 0;
  }
  // A point against a ladder often lies just inside the wall's grown box: nudge it
  // about before giving up, each nudge keeping the earlier ones.
  constexpr float NUDGES[4][2] = {{1, 0}, {0, 1}, {-2, 0}, {0, -2}};
  float probe[3];
  copy(point, probe);
  int32_t area = AAS_PointAreaNum(probe);
  for (int32_t i = 0; i < 4 && !area; i++) {
    // The nudges add up to offsets of (1, 0), (1, 1), (-1, 1) and (-1, -1) from the point. The
    // probe only finds the area; the distance tests below use the original point.
    probe[0] += NUDGES[i][0];
    probe[1] += NUDGES[i][1];
    area = AAS_PointAreaNum(probe);
  }
  if (!area) {
    return 0;
  }
  const navAreaSettings_t& settings = w.areaSettings[area];
  if (!(settings.areaFlags & AF_LADDER) || !(settings.presenceType & PT_STANDING)) {
    return 0;
  }
  const navArea_t& a = w.areas[area];
  for (int32_t i = 0; i < a.numFaces; i++) {
    const int32_t entry = w.faceIndex[a.firstFace + i];
    // A face index entry can be negative, so its sign is dropped before it is used as a face
    // number.
    const int32_t faceNum = entry < 0 ? -entry : entry;
    const navFace_t& face = w.faces[faceNum];
    if (!(face.faceFlags & FF_LADDER)) {
      continue;
    }
    const navPlane_t& plane = w.planes[face.planeNum];
    float distance = vecDot(plane.normal, point) - plane.dist;
    if (face.frontArea != area) {
      distance = -distance;
    }
    // The plane distance alone would accept points far to the side of the ladder, so the point
    // must also fall within the face's outline.
    if (std::fabs(distance) < 3 && AAS_InsideFace(faceNum, point, 0.1f)) {
      return 1;
    }
  }
  return 0;
}

int32_t AAS_StandsOnGround(const float origin[3], int32_t presenceType, int32_t passEnt) {
  if (!aasWorld().loaded) {
    return 0;
  }
  return groundBelow(origin, presenceType, passEnt) ? 1 : 0;
}

int32_t AAS_InLiquid(const float origin[3]) {
  const float below[3] = {origin[0], origin[1], origin[2] - 2};
  // Looks 2 units below the origin, as the prediction's swimming test does, so both agree on when
  // a box is in liquid.
  return (AAS_BspContents(below) & CONTENTS_LIQUID) != 0 ? 1 : 0;
}

// ---- Jump arithmetic -----------------------------------------------------------------

float AAS_RocketJumpUpSpeed(const float origin[3]) {
  // A pitch of 90 aims straight down, so the shot starts 8 units below the origin and 8 to the
  // right and is traced 500 further.
  const float angles[3] = {90, 0, 0};
  float forward[3], right[3];
  K_AnglesToVectors(angles, forward, right, nullptr);
  float muzzle[3];
  for (int32_t i = 0; i < 3; i++) {
    muzzle[i] = origin[i] + 8 * forward[i] + 8 * right[i];
  }
  float far[3];
  for (int32_t i = 0; i < 3; i++) {
    far[i] = muzzle[i] + 500 * forward[i];
  }
  const botTrace_t trace = AAS_BspTrace(muzzle, nullptr, nullptr, far, 1, CONTENTS_SOLID);
  const float* impact = trace.stopPosition;
  const float feet[3] = {origin[0], origin[1], origin[2] + 4};
  float apart[3];
  for (int32_t i = 0; i < 3; i++) {
    apart[i] = impact[i] - feet[i];
  }
  // The strength falls by half a point per unit of distance and is gone at 240, which leaves only
  // the plain jump speed. With a floor 24 units below the origin the distance is about 29.1,
  // giving 105.4 points, halved to 52.7.
  float points = 120 - 0.5f * std::sqrt(vecDot(apart, apart));
  if (points < 0) {
    points = 0;
  }
  points *= 0.5f;
  float push[3];
  for (int32_t i = 0; i < 3; i++) {
    push[i] = origin[i] - impact[i];
  }
  K_NormalizeVector(push);
  // Only the upward share of the push counts. In that example it is about 0.95, so 52.7 * 8 * 0.95
  // adds roughly 400 to the default jump speed of 270.
  return points * 1600 / 200 * push[2] + aasWorld().moveSettings.phys_jumpvel;
}

int32_t AAS_JumpRunUpPoint(const navReachability_t* reach, float point[3]) {
  // Points from the landing back past the takeoff, so the prediction walks away from the jump to
  // find room for a run-up.
  float dir[3] = {reach->start[0] - reach->end[0], reach->start[1] - reach->end[1], 0};
  K_NormalizeVector(dir);
  const float start[3] = {reach->start[0], reach->start[1], reach->start[2] + 1};
  float cmdMove[3];
  scaled(dir, 400, cmdMove);
  const float still[3] = {0, 0, 0};
  navMovePrediction_t move;
  const int32_t result =
      AAS_PredictEntityMovement(&move, -1, start, PT_STANDING, 1, still, cmdMove, 1, 0.1f, 2,
                                STOP_WATER | STOP_SLIME | STOP_LAVA | STOP_HARD_LANDING | STOP_GAP, 0, 0);
  // Dangerous ground behind the takeoff means no run-up, so the start itself is used. A gap stop
  // already reports the position before the edge and can be taken as it is. Check the result
  // first: on 0 the point comes from a zeroed prediction.
  if (move.stopEvent & (STOP_SLIME | STOP_LAVA | STOP_HARD_LANDING)) {
    copy(start, point);
  } else {
    copy(move.endPos, point);
  }
  return result;
}

// The airtime is the rise to the peak plus the fall to the target's height, and the speed is the
// horizontal distance over that time. On failure speed holds the maximum velocity, so only a
// result of 1 makes it a computed answer.
int32_t AAS_JumpHorizontalSpeed(const float start[3], const float end[3], float upSpeed, float* speed) {
  const navMoveSettings_t& s = aasWorld().moveSettings;
  const float gravity = s.phys_gravity;
  *speed = s.phys_maxvelocity;
  // Without gravity a jump never comes down: nothing is in reach.
  if (!(gravity > 0)) {
    return 0;
  }
  const float t1 = upSpeed / gravity;
  const float height = 0.5f * gravity * t1 * t1 + start[2] - end[2];
  // A negative value means the target lies above the peak. A speed of 270 under gravity 800 rises
  // about 45.6 units, so a ledge 50 units up is out of reach.
  if (height < 0) {
    return 0;
  }
  const float t2 = std::sqrt(height / (0.5f * gravity));
  if (t1 + t2 == 0) {
    return 0;
  }
  const float dx = end[0] - start[0];
  const float dy = end[1] - start[1];
  // With the defaults a level jump lasts 0.675 seconds: 200 units need about 296 and succeed,
  // while 240 need about 356 and exceed the limit of 320.
  const float horizontal = std::sqrt(dx * dx + dy * dy) / (t1 + t2);
  if (horizontal > s.phys_maxvelocity) {
    return 0;
  }
  *speed = horizontal;
  return 1;
}
