// Delta coding of entity states, player states and user commands on a coded
// message: each record is written as its changes against a base the receiver
// already holds, field by field from the two delta tables.
// May call: the message buffers, the error routine, printing and the cvar store.
#pragma once

#include <cstdint>

#include "net/msg.h"
#include "net/netrecords.h"

// One row of a delta table; a row's index is its position on the wire.
struct deltaField_t {
  const char* name;  // for the traces only
  int32_t offset;    // byte offset of the 32-bit word in the record
  int32_t bits;      // 0 float, > 0 unsigned width, < 0 signed width
};

inline constexpr int32_t ENTITY_DELTA_FIELDS = 51;
inline constexpr int32_t PLAYER_DELTA_FIELDS = 48;
extern const deltaField_t entityDeltaFields[ENTITY_DELTA_FIELDS];
extern const deltaField_t playerDeltaFields[PLAYER_DELTA_FIELDS];

// ---- Entity states ----

// One entity entry: nothing when to and from are both null; a removal (from's
// number and a 1 bit) when only to is null; otherwise the changes, or, when none
// and force is set, an entry saying "unchanged". A null from is an all-zero base.
// A number of to outside 0..1023 is fatal.
void MSG_WriteDeltaEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, int32_t force);
// The most bits one entity entry takes: its number, two bits, the field count, and
// per field three bits and a 32-bit value of four code words of at most 11 bits.
inline constexpr int32_t MSG_ENTITY_ENTRY_BITS = GENTITYNUM_BITS + 2 + 8 + ENTITY_DELTA_FIELDS * (3 + 44);
// Room for them in whole 8-byte words, and 8 spare bytes for a reader of whole words.
inline constexpr int32_t MSG_ENTITY_ENTRY_BYTES = (MSG_ENTITY_ENTRY_BITS + 63) / 64 * 8 + 8;
// The bits MSG_WriteDeltaEntity writes on a coded message for the same entry, into
// out (MSG_ENTITY_ENTRY_BYTES; bit k is bit k mod 8 of byte k / 8); their count, or
// -1 when a value's code word is longer than the tables hold (the message writer
// then codes it). A bad number of to is fatal, as there.
int32_t MSG_CodeDeltaEntity(const entityState_t* from, const entityState_t* to, int32_t force, uint8_t* out);
// A message's entity section written through one 64-bit accumulator that stays in
// the run from entry to entry, whole 8-byte words stored as they fill: coding each
// entry aside and copying it in cost a third of a snapshot. The message gets exactly
// the bytes the message writers would give it (the bytes after the last one reached
// untouched); its cursors, size and the coder's cursor are brought up to date when
// the run closes, and no other writer may touch the message while it is open. Where
// a write might not fit, the run closes itself and the message writers take that
// write and every later one, so overflow behaves as theirs does.
struct msgCodeWord_t;
struct msgEntryRun_t {
  msg_t* msg;
  const msgCodeWord_t* codes;  // the message code's words, looked up once
  int32_t lastBit;             // the storage's bit limit less the room a write may need
  uint64_t acc;  // the bits of the word being filled, those before the run included
  int32_t held;  // how many of them
  int32_t word;  // which 8-byte word of the buffer is being filled
  int32_t startBit;
  int32_t open;  // 0: the message writers take every write
};
void MSG_OpenEntryRun(msg_t* msg, msgEntryRun_t* run);
// MSG_WriteDeltaEntity(run->msg, from, to, force).
void MSG_RunDeltaEntity(msgEntryRun_t* run, const entityState_t* from, const entityState_t* to, int32_t force);
// MSG_WriteBitString(run->msg, data, count): bits coded aside by MSG_CodeDeltaEntity.
void MSG_RunBitString(msgEntryRun_t* run, const uint8_t* data, int32_t count);
// MSG_WriteBits(run->msg, value, bits) for bits 1..32 (signed widths as there).
void MSG_RunBits(msgEntryRun_t* run, int32_t value, int32_t bits);
// The message's cursors and size as the writers would have left them; the run is
// closed (later calls go to the message writers).
void MSG_CloseEntryRun(msgEntryRun_t* run);
// Reads one entry whose 10-bit number the caller has read already; to receives
// the result (number ENTITY_NONE for a removed entity). A null from is an
// all-zero base; from and to may be the same record. A number outside 0..1023 or
// a bad field count is a drop error; a read past the end leaves later fields at
// their base values and the owner sees readOffset above size.
void MSG_ReadEntityDelta(msg_t* msg, const entityState_t* from, entityState_t* to, int32_t number);

// ---- Player states (a null from is an all-zero base) ----

void MSG_WritePlayerStateDelta(msg_t* msg, const playerState_t* from, const playerState_t* to);
// A bad field count is a drop error; from and to may be the same record.
void MSG_ReadPlayerStateDelta(msg_t* msg, const playerState_t* from, playerState_t* to);

// ---- User commands, keyed by a value both ends derive from the connection ----

void MSG_WriteKeyedUserCmdDelta(msg_t* msg, int32_t key, const userCmd_t* from, const userCmd_t* to);
// from and to may be the same record.
void MSG_ReadKeyedUserCmdDelta(msg_t* msg, int32_t key, const userCmd_t* from, userCmd_t* to);
// The key of at most maxChars characters of text ('%' and bytes above 127 count
// as '.'); 0 for a null or empty text or maxChars <= 0. Every peer must compute
// the same function.
int32_t MSG_ComputeStringKey(const char* text, int32_t maxChars);

// ---- Keyed single values ----

// 0 when unchanged, else 1 and (newValue ^ key) in bits (1..32).
void MSG_WriteKeyedDelta(msg_t* msg, int32_t key, int32_t oldValue, int32_t newValue, int32_t bits);
// The value MSG_WriteKeyedDelta sent, or oldValue; bits outside 1..32 is a drop error.
int32_t MSG_ReadKeyedDelta(msg_t* msg, int32_t key, int32_t oldValue, int32_t bits);
// As above with the float's bit pattern in 32 bits; compared as floats.
void MSG_WriteKeyedFloatDelta(msg_t* msg, int32_t key, float oldValue, float newValue);
float MSG_ReadKeyedFloatDelta(msg_t* msg, int32_t key, float oldValue);

// ---- Console ----

// "changeVectors": prints "%d used %d" for each non-zero entry of the change
// counters (nothing counts into them, so it prints nothing).
void MSG_ChangeVectors_f();
