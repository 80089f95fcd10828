// Test seams of the server: setters that put a test's fake in place of a module or
// the bot library, resets of state that otherwise lives for the whole program,
// observers of private tables, and steps of a file exposed so a test can drive them
// one at a time. The records themselves are in local/server_internal.h.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_SERVER)
#error "server_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

#include "server_internal.h"

// ---- State reset, client table and snapshot store ---------------------------------

// Bytes of the snapshot-entity store for a slot count (dedicated non-zero: 8192
// states per slot, else 1024), in 64 bits.
int64_t svSnapshotStoreBytes(int32_t slotCount, int32_t dedicated);

// Entity entries coded for a message and entries copied from one coded before, since
// the program started.
svSharedDeltaCounts_t svSharedDeltaCounts();

// ---- World ----------------------------------------------------------------------

// The sector table and its used count.
const worldSector_t* svSectors();
int32_t svSectorCount();

// ---- Game module -------------------------------------------------------------------

// Puts a module record (a test's fake image) in place of the server game's, so
// system calls can be driven without loading one; null removes it.
void svSetGameModule(vm_t* vm);
// Sets the bots-enabled flag, for tests that drive the bot calls without starting a
// module.
void svSetBotsEnabled(int32_t enabled);

// ---- Rate limiter ------------------------------------------------------------------

// Frees every bucket (they otherwise live for the whole program) and forgets the
// packet warnings held back.
void svResetRateLimits();
// Buckets in use.
int32_t svRateBucketsInUse();

// ---- Channel queue -------------------------------------------------------------------

// Messages waiting in a client's send queue.
int32_t svSendQueueLength(const svClient_t* client);

// ---- Bot library glue ----------------------------------------------------------------

// The host table SV_BotInitBotLib hands the library, so tests can call each slot.
botlibHost_t svBotHostTable();
// Puts exports in place of the library's table (a test's recording table); null
// leaves the server without one.
void svSetBotExports(const botlibApi_t* exports);
// The debug polygon table and its slot count (null and 0 without one).
const botDebugPoly_t* svBotDebugPolys();
int32_t svBotDebugPolyCount();

// ---- Operator commands ---------------------------------------------------------------

// Drops every operator command and lets the next registration run again (with the
// "dedicated" value it then finds).
void svForgetOperatorCommands();

// ---- Ban list -----------------------------------------------------------------------

int32_t svBanCount();
// Entry index of the table, or null outside it.
const banEntry_t* svBanEntry(int32_t index);
// Replaces the table with the lines of a ban file's text (length bytes, written to:
// the separators become terminators); the number of entries taken.
int32_t svParseBanText(char* data, int32_t length);
// Empties the table (it otherwise lives for the whole program).
void svForgetBans();

// ---- Master servers ------------------------------------------------------------------

// Forgets every looked-up master address (they otherwise live for the whole program).
void svForgetMasterAddresses();

// ---- Voice relay ----------------------------------------------------------------------

// Zone bytes the queued packets hold now.
int64_t svVoipQueuedBytes();
// Clears the per-talker counts and the byte total.
void svForgetVoipState();

// ---- Server frame --------------------------------------------------------------------

// Milliseconds the download pass of blocks blocks waits at sv_dlRate dlRate (KB/s),
// computed in 64 bits; 0 for a rate of 0 or less.
int64_t svDownloadPassDelay(int32_t blocks, int32_t dlRate);

// ---- Snapshots -------------------------------------------------------------------------

// Builds the client's current frame (the one of its next outgoing message).
void SV_AssembleSnapshot(svClient_t* client);
// Adds what is visible from origin (and through portals) to list and the area bits
// of frame; the frame's player state gives the client number.
void SV_CollectVisibleEntities(const vec3_t origin, svSnapshotFrame_t* frame, svVisibleList_t* list);
// Orders two entity numbers; equal ones are a drop error.
int32_t SV_QsortEntityStates(const void* a, const void* b);
// Writes and sends the message of the current frame.
void SV_EmitSnapshot(svClient_t* client);
