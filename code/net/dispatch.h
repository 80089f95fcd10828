// Where datagrams go: out, by destination, into the loopback queues, nowhere, the
// delayed-packet list or the UDP socket; in, from the socket and the loopback queues,
// to the packet routes the server and the client install.
// Lives in dispatch.cpp; may call the loopback queues, the socket layer's send,
// the small zone, the cvars fetched at start-up, printing and the system clock.
#pragma once

#include <cstdint>

#include "net/addresses.h"
#include "net/netchan.h"

struct msg_t;

// ---- Routes of received datagrams ----

// Who takes a received datagram. server: true when a running server took it; false,
// with the message untouched, when none runs, so that it goes on to the client.
// client: the client's packet handler. The null table's server takes nothing and its
// client drops what it is given.
struct netPacketRoutes_t {
  bool (*server)(const netAddress_t* from, msg_t* msg);
  void (*client)(const netAddress_t* from, msg_t* msg);
};
static_assert(sizeof(netPacketRoutes_t) == 2 * sizeof(void (*)()), "slot added or removed");

// Installs the routes (copied; null: the null table). Every slot must be filled.
void NET_SetPacketRoutes(const netPacketRoutes_t* routes);

// ---- Sending ----

// The longest packet delay in milliseconds.
inline constexpr int32_t PACKET_DELAY_LIMIT = 999;

// Sends one datagram from `side`: loopback destinations into the other side's queue,
// none and bot nowhere, others after the side's packet delay (cl_packetdelay or
// sv_packetdelay, when above 0) or at once through Sys_SendPacket.
void NET_DispatchPacket(netSide_t side, int32_t length, const void* data, const netAddress_t* to);
// Sends every delayed packet whose release time has passed, oldest first. Once per
// frame.
void NET_SendDueDelayedPackets();

// ---- Delivering ----

// Hands every packet waiting in the loopback queues to its route: those the server
// sent to the client's, those the client sent to the server's (dropped while no
// server takes them). Once per event-loop pass.
void NET_DeliverLoopbackPackets();
