// Shared by the movement step and its dispatch table: the travel handlers run by
// travel type. May call: the travel handlers of bots_testing.h.
#pragma once

#ifndef CORVANE_BUILDING_BOTS
#error "bots/local headers are private to code/bots"
#endif

#include "bl_local.h"

// Runs the travel handler (on the ground, swimming, against a ladder) or the
// finishing handler (in the air) of the reachability's travel type (its low 24
// bits), whose result replaces *result; 0 with *result untouched when the type
// has none. A type with no finishing move (crouch, teleport) gives 1 and leaves
// *result as it is.
int32_t botMoveTravel(botMoveState_t* ms, const navReachability_t* reach, botMoveResult_t* result);
int32_t botMoveFinish(botMoveState_t* ms, const navReachability_t* reach, botMoveResult_t* result);
