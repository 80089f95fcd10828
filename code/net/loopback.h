// The in-process loopback queues between the client and the listen server, and the
// two senders of connectionless packets (four 0xFF bytes, then a text command or
// compressed data). Every sender also dispatches, so the dispatch's API
// (dispatch.h) comes with this header.
// Lives in loopback.cpp; may call the packet dispatch, the message buffers and
// the Huffman coder, and printing.
#pragma once

#include <cstdint>

#include "net/addresses.h"
#include "net/dispatch.h"
#include "net/netchan.h"

struct msg_t;

// Unread packets each loopback queue keeps; older ones are overwritten.
inline constexpr int32_t LOOPBACK_SLOTS = 16;
// One slot holds the largest message (a long connectionless reply to a local client
// included); a longer packet is refused.
inline constexpr int32_t LOOPBACK_SLOT_BYTES = MAX_MSGLEN;
// The most data NET_SendConnectionlessData takes.
inline constexpr int32_t MAX_CONNECTIONLESS_DATA = 32764;

// Four 0xFF bytes and the formatted text (at most 16379 characters).
void NET_SendConnectionlessText(netSide_t side, const netAddress_t* to, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Four 0xFF bytes and length bytes of data (at most MAX_CONNECTIONLESS_DATA, else
// refused with a warning), everything from byte 12 of the packet on compressed.
void NET_SendConnectionlessData(netSide_t side, const netAddress_t* to, const uint8_t* data, int32_t length);

// Puts a packet into the other side's queue; one longer than a slot is refused with
// a warning.
void NET_WriteLoopback(netSide_t side, int32_t length, const void* data);
// The next packet of the side's queue into msg's buffer (its size set, its cursors
// left alone): 1, with *from cleared to an ADDR_LOOPBACK address; 0 when the queue
// is empty.
// A packet larger than msg's buffer is skipped with a warning.
[[nodiscard]] int32_t NET_ReadLoopback(netSide_t side, netAddress_t* from, msg_t* msg);
