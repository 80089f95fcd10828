// Where every datagram the engine sends goes: the in-process loopback queues between
// the client and the listen server, nowhere (bots), the delayed-packet list (packet
// delays for testing) or the UDP socket; and the two senders of connectionless
// packets (four 0xFF bytes, then a text command or compressed data).
// Lives in net_loopback.cpp; may call the socket layer's send, the message buffers
// and the Huffman coder, the small zone, the cvars, printing and the system clock.
#pragma once

#include <cstdint>

#include "net/net_address.h"
#include "net/netchan.h"

struct msg_t;

// Unread packets each loopback queue keeps; older ones are overwritten.
inline constexpr int32_t LOOPBACK_SLOTS = 16;
// One slot holds the largest message (a long connectionless reply to a local client
// included); a longer packet is refused.
inline constexpr int32_t LOOPBACK_SLOT_BYTES = MAX_MSGLEN;
// The longest packet delay in milliseconds.
inline constexpr int32_t PACKET_DELAY_LIMIT = 999;
// The most data NET_SendConnectionlessData takes.
inline constexpr int32_t MAX_CONNECTIONLESS_DATA = 32764;

// Sends one datagram from `side`: loopback destinations into the other side's queue,
// none and bot nowhere, others after the side's packet delay (cl_packetdelay or
// sv_packetdelay, when above 0) or at once through Sys_SendPacket.
void NET_DispatchPacket(netSide_t side, int32_t length, const void* data, const netAddress_t* to);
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

// Sends every delayed packet whose release time has passed, oldest first. Once per
// frame.
void NET_SendDueDelayedPackets();
