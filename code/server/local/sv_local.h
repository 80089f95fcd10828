#pragma once
#ifndef CORVANE_BUILDING_SERVER
#error "server/local headers are private to code/server"
#endif
// What the server's files share beyond the public header: the records and their
// accessors live in the testing header, which the tests reach as well.

#include "server_testing.h"

// Slot is one of the table's, a bot (its channel address has the bot kind).
bool svIsBot(const svClient_t* client);
// The one empty text every unset configuration string points at (never freed).
const char* svEmptyConfigString();
// Empties the sector table, whose lists point into the level record being reset.
void svClearWorldSectors();

// The engine's hooks (sv_map.cpp holds them): the frame's start and event clocks.
int32_t svHostFrameStart();
int32_t svHostEventMilliseconds();
