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

// The engine's hooks (map_start.cpp holds them): the frame's start and event clocks.
int32_t svHostFrameStart();
int32_t svHostEventMilliseconds();
// The idle sleep of a dedicated server without a map, and the game module's
// milliseconds of the last frame for the com_speeds line.
void svHostIdleSleep();
void svHostSetGameMsec(int32_t msec);

// The channel queue's transmit; gamestate marks the message as the slot's game
// state, whose channel sequence is noted when it actually goes out.
void svNetchanTransmit(svClient_t* client, msg_t* msg, bool gamestate);
// The older protocol's key stream over length bytes (channel_queue.cpp gives the rule).
void svScrambleBytes(uint8_t* data, int32_t length, uint32_t seed, const char* text);

// The challenge record of an address (port included) cleared by a drop.
void svClearChallengeOf(const netAddress_t* address);
// Ends the remote console's capture when one is active: a drop error inside the
// remote command unwinds past its end, and the server's stop ends it instead.
void svEndRconCapture();
// The bot glue's pieces that live in different files: the debug table's making
// (at start-up) and the host slots of debug lines (bot_debug_polygons.cpp); the bot
// game calls 200-211 and 300-581 (bot_calls.cpp); the move a bot's game module
// hands in (bot_glue.cpp).
void svBotMakeDebugTable(int32_t count);
int32_t svBotCreateDebugLine();
void svBotDeleteDebugLine(int32_t id);
void svBotShowDebugLine(int32_t id, const float start[3], const float end[3], int32_t color);
int32_t svDispatchBotTrap(const int32_t* args);
void svBotRunMove(int32_t clientNum, const userCmd_t* cmd);

// Frees a slot's queued voice packets.
void svReleaseVoipQueue(svClient_t* client);
// Closes a download: its file, its name and its block buffers.
void svCloseDownload(svClient_t* client);

// Warnings the packet path may print once per packet, so that a flood of bad
// packets cannot fill the console and the log: the first of a kind is printed, the
// rest are counted and their count printed at most once a second.
enum svPacketWarning_t : int32_t {
  SVW_CONNECTIONLESS_TRACE,
  SVW_BAD_CONNECTIONLESS,
  SVW_ADDRESS_LIMIT,
  SVW_SHARED_LIMIT,
  SVW_PORT_FIXUP,
  SVW_CONNECT_TRACE,
  SVW_CONNECT_REFUSED,
  SVW_CHALLENGE_PING,
  SVW_UNSENT_ACK,
  SVW_OUTDATED_MESSAGE,
  SVW_GAMESTATE_RESEND,
  SVW_BAD_COMMAND_BYTE,
  SVW_NO_MOVES,
  SVW_TOO_MANY_MOVES,
  SVW_CLIENT_TEXT_IGNORED,
  SVW_OUTDATED_CP,
  SVW_VOIP_QUEUE_FULL,
  SVW_KIND_COUNT,
};
// Prints the warning (a developer message for the trace and refusal kinds) or counts it.
void svPacketWarning(svPacketWarning_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints the counts of the kinds whose second is over (the server frame calls it).
void svFlushPacketWarnings();
// Replaces the control characters (below 32, and 127) of a user-info text as it
// comes in, so no value can break a reply's or a log's lines.
void svCleanUserinfo(char* userinfo);
