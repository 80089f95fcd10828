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

// The bot glue's pieces that live in different files: the debug table's making
// (at start-up) and the host slots of debug lines (sv_botdebug.cpp); the bot
// game calls 200-211 and 300-581 (sv_bottrap.cpp); the move a bot's game module
// hands in (sv_bot.cpp).
void svBotMakeDebugTable(int32_t count);
int32_t svBotCreateDebugLine();
void svBotDeleteDebugLine(int32_t id);
void svBotShowDebugLine(int32_t id, const float start[3], const float end[3], int32_t color);
int32_t svDispatchBotTrap(const int32_t* args);
void svBotRunMove(int32_t clientNum, const userCmd_t* cmd);
