// Shared by the goal module's two files: what the item side's shutdown asks of the
// goal states.
// May call: nothing beyond bots_testing.h.
#pragma once

#ifndef CORVANE_BUILDING_BOTS
#error "bots/local headers are private to code/bots"
#endif

#include "bots_testing.h"

// Frees every goal state with its weights (library shutdown).
void releaseGoalStates();
