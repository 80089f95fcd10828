// The three networked records: the entity state, the player state and the user
// command. Their layouts are shared with the bytecode game modules, which read and
// write them at these offsets, so every field is pinned below.
// Holds only types and constants; the delta coding lives in delta.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/kmath.h"

// Entity numbers travel in 10 bits.
inline constexpr int32_t GENTITYNUM_BITS = 10;
inline constexpr int32_t MAX_GENTITIES = 1 << GENTITYNUM_BITS;
// A removed entity, and "no entity" in entity-number fields.
inline constexpr int32_t ENTITY_NONE = MAX_GENTITIES - 1;

// Length of each of the player state's four arrays; one bit per entry in the
// change masks of the player-state delta.
inline constexpr int32_t MAX_STATS = 16;
inline constexpr int32_t MAX_PERSISTANT = 16;
inline constexpr int32_t MAX_POWERUPS = 16;
inline constexpr int32_t MAX_WEAPONS = 16;

// A movement description: the game modules evaluate base + delta over time.
struct trMotion_t {
  int32_t trType;
  int32_t trTime;      // ms
  int32_t trDuration;  // ms
  vec3_t trBase;
  vec3_t trDelta;
};

// The networked state of one entity. The delta coder treats every 32-bit word
// after `number` as one field of its table.
struct entityState_t {
  int32_t number;  // 0..1023; sent before the delta, never inside it
  int32_t eType;
  int32_t eFlags;
  trMotion_t pos;
  trMotion_t apos;
  int32_t time;
  int32_t time2;
  vec3_t origin;
  vec3_t origin2;
  vec3_t angles;
  vec3_t angles2;
  int32_t otherEntityNum;
  int32_t otherEntityNum2;
  int32_t groundEntityNum;
  int32_t constantLight;
  int32_t loopSound;
  int32_t modelindex;
  int32_t modelindex2;
  int32_t clientNum;
  int32_t frame;
  int32_t solid;
  int32_t event;
  int32_t eventParm;
  int32_t powerups;
  int32_t weapon;
  int32_t legsAnim;
  int32_t torsoAnim;
  int32_t generic1;
};

// The networked state of the player a client views. The words at 136 and 452..464
// belong to the game modules: they are neither sent nor compared.
struct playerState_t {
  int32_t commandTime;
  int32_t pm_type;
  int32_t bobCycle;
  int32_t pm_flags;
  int32_t pm_time;
  vec3_t origin;
  vec3_t velocity;
  int32_t weaponTime;
  int32_t gravity;
  int32_t speed;
  int32_t delta_angles[3];
  int32_t groundEntityNum;
  int32_t legsTimer;
  int32_t legsAnim;
  int32_t torsoTimer;
  int32_t torsoAnim;
  int32_t movementDir;
  vec3_t grapplePoint;
  int32_t eFlags;
  int32_t eventSequence;
  int32_t events[2];
  int32_t eventParms[2];
  int32_t externalEvent;
  int32_t externalEventParm;
  int32_t moduleWord;  // the modules' own, not networked
  int32_t clientNum;
  int32_t weapon;
  int32_t weaponstate;
  vec3_t viewangles;
  int32_t viewheight;
  int32_t damageEvent;
  int32_t damageYaw;
  int32_t damagePitch;
  int32_t damageCount;
  int32_t stats[MAX_STATS];
  int32_t persistant[MAX_PERSISTANT];
  int32_t powerups[MAX_POWERUPS];
  int32_t ammo[MAX_WEAPONS];
  int32_t generic1;
  int32_t loopSound;
  int32_t jumppad_ent;
  int32_t moduleWords[4];  // the modules' own, not networked
};

// One user command, as the client builds it and the server's move reader gets it.
struct userCmd_t {
  int32_t serverTime;  // ms
  int32_t angles[3];   // low 16 bits are sent
  int32_t buttons;     // low 16 bits are sent
  uint8_t weapon;
  int8_t moveForward;
  int8_t moveRight;
  int8_t moveUp;
};

// ---- Layout checks: the modules depend on every offset ----

static_assert(sizeof(trMotion_t) == 36);
static_assert(offsetof(trMotion_t, trType) == 0);
static_assert(offsetof(trMotion_t, trTime) == 4);
static_assert(offsetof(trMotion_t, trDuration) == 8);
static_assert(offsetof(trMotion_t, trBase) == 12);
static_assert(offsetof(trMotion_t, trDelta) == 24);
static_assert(std::is_trivially_copyable_v<trMotion_t>);

static_assert(sizeof(entityState_t) == 208);
static_assert(offsetof(entityState_t, number) == 0);
static_assert(offsetof(entityState_t, eType) == 4);
static_assert(offsetof(entityState_t, eFlags) == 8);
static_assert(offsetof(entityState_t, pos) == 12);
static_assert(offsetof(entityState_t, pos.trType) == 12);
static_assert(offsetof(entityState_t, pos.trTime) == 16);
static_assert(offsetof(entityState_t, pos.trDuration) == 20);
static_assert(offsetof(entityState_t, pos.trBase) == 24);
static_assert(offsetof(entityState_t, pos.trDelta) == 36);
static_assert(offsetof(entityState_t, apos) == 48);
static_assert(offsetof(entityState_t, apos.trType) == 48);
static_assert(offsetof(entityState_t, apos.trTime) == 52);
static_assert(offsetof(entityState_t, apos.trDuration) == 56);
static_assert(offsetof(entityState_t, apos.trBase) == 60);
static_assert(offsetof(entityState_t, apos.trDelta) == 72);
static_assert(offsetof(entityState_t, time) == 84);
static_assert(offsetof(entityState_t, time2) == 88);
static_assert(offsetof(entityState_t, origin) == 92);
static_assert(offsetof(entityState_t, origin2) == 104);
static_assert(offsetof(entityState_t, angles) == 116);
static_assert(offsetof(entityState_t, angles2) == 128);
static_assert(offsetof(entityState_t, otherEntityNum) == 140);
static_assert(offsetof(entityState_t, otherEntityNum2) == 144);
static_assert(offsetof(entityState_t, groundEntityNum) == 148);
static_assert(offsetof(entityState_t, constantLight) == 152);
static_assert(offsetof(entityState_t, loopSound) == 156);
static_assert(offsetof(entityState_t, modelindex) == 160);
static_assert(offsetof(entityState_t, modelindex2) == 164);
static_assert(offsetof(entityState_t, clientNum) == 168);
static_assert(offsetof(entityState_t, frame) == 172);
static_assert(offsetof(entityState_t, solid) == 176);
static_assert(offsetof(entityState_t, event) == 180);
static_assert(offsetof(entityState_t, eventParm) == 184);
static_assert(offsetof(entityState_t, powerups) == 188);
static_assert(offsetof(entityState_t, weapon) == 192);
static_assert(offsetof(entityState_t, legsAnim) == 196);
static_assert(offsetof(entityState_t, torsoAnim) == 200);
static_assert(offsetof(entityState_t, generic1) == 204);
static_assert(std::is_trivially_copyable_v<entityState_t>);

static_assert(sizeof(playerState_t) == 468);
static_assert(offsetof(playerState_t, commandTime) == 0);
static_assert(offsetof(playerState_t, pm_type) == 4);
static_assert(offsetof(playerState_t, bobCycle) == 8);
static_assert(offsetof(playerState_t, pm_flags) == 12);
static_assert(offsetof(playerState_t, pm_time) == 16);
static_assert(offsetof(playerState_t, origin) == 20);
static_assert(offsetof(playerState_t, velocity) == 32);
static_assert(offsetof(playerState_t, weaponTime) == 44);
static_assert(offsetof(playerState_t, gravity) == 48);
static_assert(offsetof(playerState_t, speed) == 52);
static_assert(offsetof(playerState_t, delta_angles) == 56);
static_assert(offsetof(playerState_t, groundEntityNum) == 68);
static_assert(offsetof(playerState_t, legsTimer) == 72);
static_assert(offsetof(playerState_t, legsAnim) == 76);
static_assert(offsetof(playerState_t, torsoTimer) == 80);
static_assert(offsetof(playerState_t, torsoAnim) == 84);
static_assert(offsetof(playerState_t, movementDir) == 88);
static_assert(offsetof(playerState_t, grapplePoint) == 92);
static_assert(offsetof(playerState_t, eFlags) == 104);
static_assert(offsetof(playerState_t, eventSequence) == 108);
static_assert(offsetof(playerState_t, events) == 112);
static_assert(offsetof(playerState_t, eventParms) == 120);
static_assert(offsetof(playerState_t, externalEvent) == 128);
static_assert(offsetof(playerState_t, externalEventParm) == 132);
static_assert(offsetof(playerState_t, moduleWord) == 136);
static_assert(offsetof(playerState_t, clientNum) == 140);
static_assert(offsetof(playerState_t, weapon) == 144);
static_assert(offsetof(playerState_t, weaponstate) == 148);
static_assert(offsetof(playerState_t, viewangles) == 152);
static_assert(offsetof(playerState_t, viewheight) == 164);
static_assert(offsetof(playerState_t, damageEvent) == 168);
static_assert(offsetof(playerState_t, damageYaw) == 172);
static_assert(offsetof(playerState_t, damagePitch) == 176);
static_assert(offsetof(playerState_t, damageCount) == 180);
static_assert(offsetof(playerState_t, stats) == 184);
static_assert(offsetof(playerState_t, persistant) == 248);
static_assert(offsetof(playerState_t, powerups) == 312);
static_assert(offsetof(playerState_t, ammo) == 376);
static_assert(offsetof(playerState_t, generic1) == 440);
static_assert(offsetof(playerState_t, loopSound) == 444);
static_assert(offsetof(playerState_t, jumppad_ent) == 448);
static_assert(offsetof(playerState_t, moduleWords) == 452);
static_assert(std::is_trivially_copyable_v<playerState_t>);

static_assert(sizeof(userCmd_t) == 24);
static_assert(offsetof(userCmd_t, serverTime) == 0);
static_assert(offsetof(userCmd_t, angles) == 4);
static_assert(offsetof(userCmd_t, buttons) == 16);
static_assert(offsetof(userCmd_t, weapon) == 20);
static_assert(offsetof(userCmd_t, moveForward) == 21);
static_assert(offsetof(userCmd_t, moveRight) == 22);
static_assert(offsetof(userCmd_t, moveUp) == 23);
static_assert(std::is_trivially_copyable_v<userCmd_t>);
