// The movement step's dispatch: which travel handler follows a reachability of
// each travel type on the ground, and which finishing handler steers in the air.
// May call: the travel and finishing handlers.
#include <array>

#include "ai_internal.h"

namespace {

using travelHandler_t = botMoveResult_t (*)(botMoveState_t* ms, const navReachability_t* reach);

struct travelEntry_t {
  travelHandler_t handler;  // null: nothing to run
  bool known;               // a type with nothing to run that is no error
};

constexpr int32_t TRAVEL_TYPES = TT_FUNC_BOB + 1;

constexpr auto travelHandlers = std::to_array<travelEntry_t>({
    {nullptr, false},                     // 0
    {nullptr, false},                     // 1
    {BotTravelWalk, true},                // TT_WALK
    {BotTravelCrouch, true},              // TT_CROUCH
    {BotTravelBarrierJump, true},         // TT_BARRIER_JUMP
    {BotTravelJump, true},                // TT_JUMP
    {BotTravelLadder, true},              // TT_LADDER
    {BotTravelWalkOffLedge, true},        // TT_LEDGE_DROP
    {BotTravelSwim, true},                // TT_SWIM
    {BotTravelWaterJump, true},           // TT_WATER_JUMP
    {BotTravelTeleport, true},            // TT_TELEPORT
    {BotTravelElevator, true},            // TT_ELEVATOR
    {BotTravelRocketJump, true},          // TT_ROCKET_JUMP
    {BotTravelBfgJump, true},             // TT_BFG_JUMP
    {BotTravelGrapple, true},             // TT_GRAPPLE
    {nullptr, false},                     // 15
    {nullptr, false},                     // 16
    {nullptr, false},                     // 17
    {BotTravelJumpPad, true},             // TT_JUMP_PAD
    {BotTravelBobbing, true},             // TT_FUNC_BOB
});
static_assert(travelHandlers.size() == TRAVEL_TYPES);

constexpr auto finishHandlers = std::to_array<travelEntry_t>({
    {nullptr, false},                 // 0
    {nullptr, false},                 // 1
    {BotTravelWalk, true},            // TT_WALK
    {nullptr, true},                  // TT_CROUCH: nothing to steer
    {BotFinishBarrierJump, true},     // TT_BARRIER_JUMP
    {BotFinishJump, true},            // TT_JUMP
    {BotTravelLadder, true},          // TT_LADDER
    {BotFinishWalkOffLedge, true},    // TT_LEDGE_DROP
    {BotTravelSwim, true},            // TT_SWIM
    {BotFinishWaterJump, true},       // TT_WATER_JUMP
    {nullptr, true},                  // TT_TELEPORT: nothing to steer
    {BotFinishElevator, true},        // TT_ELEVATOR
    {BotFinishWeaponJump, true},      // TT_ROCKET_JUMP
    {BotFinishWeaponJump, true},      // TT_BFG_JUMP
    {BotTravelGrapple, true},         // TT_GRAPPLE
    {nullptr, false},                 // 15
    {nullptr, false},                 // 16
    {nullptr, false},                 // 17
    {BotFinishJumpPad, true},         // TT_JUMP_PAD
    {BotFinishBobbing, true},         // TT_FUNC_BOB
});
static_assert(finishHandlers.size() == TRAVEL_TYPES);

// The travel type comes from the navigation file: anything past the table is an
// unknown type, never an index.
int32_t run(const std::array<travelEntry_t, TRAVEL_TYPES>& table, botMoveState_t* ms,
            const navReachability_t* reach, botMoveResult_t* result) {
  const int32_t type = reach->travelType & TRAVELTYPE_MASK;
  if (type < 0 || type >= TRAVEL_TYPES || !table[static_cast<size_t>(type)].known) {
    return 0;
  }
  if (const travelHandler_t handler = table[static_cast<size_t>(type)].handler) {
    *result = handler(ms, reach);
  }
  return 1;
}

}  // namespace

int32_t botMoveTravel(botMoveState_t* ms, const navReachability_t* reach, botMoveResult_t* result) {
  return run(travelHandlers, ms, reach, result);
}

int32_t botMoveFinish(botMoveState_t* ms, const navReachability_t* reach, botMoveResult_t* result) {
  return run(finishHandlers, ms, reach, result);
}
