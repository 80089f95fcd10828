// Shared by the navigation files of the bot library: the writable world record.
// May call: the library's support; the engine only through the host table.
#pragma once

#ifndef CORVANE_BUILDING_BOTS
#error "bots/local headers are private to code/bots"
#endif

#include "be_aas_testing.h"
#include "bl_local.h"

// The one navigation world (file-static in be_aas_main.cpp).
navWorld_t& aasWorld();
