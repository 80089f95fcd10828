// Packet dispatch: each outgoing datagram by its destination (loopback queue, nowhere,
// the delayed-packet list or the socket), and each received one, from the socket or
// the loopback queues, to the route the server or the client installed.
// May call: the loopback queues, the socket layer's Sys_SendPacket, the message
// buffers, the small zone, the cvars fetched at start-up, printing and the clock.
#include "net/dispatch.h"

#include <cmath>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/msg.h"
#include "net/loopback.h"
#include "net/udp_socket.h"
#include "dispatch_internal.h"
#include "system/system.h"

namespace {

constexpr int32_t CONNECTIONLESS_PREFIX_BYTES = 4;
// A delay divided by a tiny timescale stays far inside the clock's range.
constexpr float LONGEST_SCALED_DELAY = 1 << 30;

bool serverTakesNothing(const netAddress_t*, msg_t*) { return false; }
void clientDrops(const netAddress_t*, msg_t*) {}

constexpr netPacketRoutes_t nullRoutes = {
    .server = serverTakesNothing,
    .client = clientDrops,
};

struct pendingPacket_t {
  pendingPacket_t* next;
  int32_t length;
  uint8_t* data;  // small-zone copy
  netAddress_t destination;
  int32_t releaseTime;  // Sys_ElapsedMsec
};

// Null until Netchan_Startup fetches them: no trace, no delay, no scaling.
struct dispatchCvars_t {
  cvar_t* showpackets;
  cvar_t* clPacketdelay;
  cvar_t* svPacketdelay;
  cvar_t* timescale;
};

struct dispatchState_t {
  netPacketRoutes_t routes = nullRoutes;
  dispatchCvars_t cvars{};
  pendingPacket_t* pendingHead = nullptr;
  pendingPacket_t* pendingTail = nullptr;
  // A loopback slot holds at most MAX_MSGLEN bytes.
  uint8_t delivery[MAX_MSGLEN]{};
};

dispatchState_t dispatch;

int32_t intValueOf(const cvar_t* cvar) { return cvar ? cvar->intValue : 0; }

bool isConnectionless(int32_t length, const void* data) {
  if (length < CONNECTIONLESS_PREFIX_BYTES) {
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  return bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF;
}

// The delay in ms divided by timescale, cut toward zero. A timescale that is not a
// positive number (0 freezes the game) would make the division meaningless or trap:
// such delays are not scaled.
int32_t scaledDelay(int32_t delay) {
  const float timescale = dispatch.cvars.timescale ? dispatch.cvars.timescale->floatValue : 1.0f;
  if (!(timescale > 0.0f) || !std::isfinite(timescale)) {
    return delay;
  }
  const float scaled = static_cast<float>(delay) / timescale;
  return static_cast<int32_t>(scaled > LONGEST_SCALED_DELAY ? LONGEST_SCALED_DELAY : scaled);
}

void queueDelayed(int32_t delay, int32_t length, const void* data, const netAddress_t* to) {
  if (delay > PACKET_DELAY_LIMIT) {
    delay = PACKET_DELAY_LIMIT;
  }
  auto* packet = static_cast<pendingPacket_t*>(Z_AllocSmall(static_cast<int32_t>(sizeof(pendingPacket_t))));
  packet->next = nullptr;
  packet->length = length;
  packet->data = static_cast<uint8_t*>(Z_AllocSmall(length > 0 ? length : 1));
  if (length > 0) {
    std::memcpy(packet->data, data, static_cast<size_t>(length));
  }
  packet->destination = *to;
  packet->releaseTime = static_cast<int32_t>(static_cast<uint32_t>(Sys_ElapsedMsec()) +
                                             static_cast<uint32_t>(scaledDelay(delay)));
  // Packets leave in the order they were queued, even when a later one is due first.
  if (dispatch.pendingTail) {
    dispatch.pendingTail->next = packet;
  } else {
    dispatch.pendingHead = packet;
  }
  dispatch.pendingTail = packet;
}

}  // namespace

// ---- Routes ----

void NET_SetPacketRoutes(const netPacketRoutes_t* routes) { dispatch.routes = routes ? *routes : nullRoutes; }

void netRouteDatagram(const netAddress_t* from, msg_t* msg) {
  if (!dispatch.routes.server(from, msg)) {
    dispatch.routes.client(from, msg);
  }
}

void netDispatchStartup() {
  dispatchCvars_t& c = dispatch.cvars;
  // The same registrations as the core's start-up, which comes first in the programs.
  c.showpackets = Cvar_Get("showpackets", "0", CVAR_TRANSIENT);
  c.clPacketdelay = Cvar_Get("cl_packetdelay", "0", CVAR_CHEAT_PROTECTED);
  c.svPacketdelay = Cvar_Get("sv_packetdelay", "0", CVAR_CHEAT_PROTECTED);
  c.timescale = Cvar_Get("timescale", "1", CVAR_CHEAT_PROTECTED | CVAR_IN_SYSTEMINFO);
}

// ---- Sending ----

void NET_DispatchPacket(netSide_t side, int32_t length, const void* data, const netAddress_t* to) {
  if (isConnectionless(length, data) && intValueOf(dispatch.cvars.showpackets) != 0) {
    Com_PrintMessage("send packet %4i\n", length);
  }
  switch (to->type) {
    case ADDR_LOOPBACK:
      NET_WriteLoopback(side, length, data);
      return;
    case ADDR_NONE:
    case ADDR_BOT:
      return;
    default:
      break;
  }
  const int32_t delay = intValueOf(side == SIDE_CLIENT ? dispatch.cvars.clPacketdelay : dispatch.cvars.svPacketdelay);
  if (delay > 0) {
    queueDelayed(delay, length, data, to);
    return;
  }
  Sys_SendPacket(length, data, to);
}

void NET_SendDueDelayedPackets() {
  while (pendingPacket_t* packet = dispatch.pendingHead) {
    const int32_t now = Sys_ElapsedMsec();
    // Due strictly after its release time; the difference keeps this right across
    // the clock's wrap.
    if (static_cast<int32_t>(static_cast<uint32_t>(packet->releaseTime) - static_cast<uint32_t>(now)) >= 0) {
      return;
    }
    dispatch.pendingHead = packet->next;
    if (!dispatch.pendingHead) {
      dispatch.pendingTail = nullptr;
    }
    Sys_SendPacket(packet->length, packet->data, &packet->destination);
    Z_Free(packet->data);
    Z_Free(packet);
  }
}

// ---- Delivering ----

void NET_DeliverLoopbackPackets() {
  netAddress_t from;
  msg_t msg;
  MSG_InitBuffer(&msg, dispatch.delivery, sizeof(dispatch.delivery));
  while (NET_ReadLoopback(SIDE_CLIENT, &from, &msg)) {
    dispatch.routes.client(&from, &msg);
    MSG_InitBuffer(&msg, dispatch.delivery, sizeof(dispatch.delivery));
  }
  while (NET_ReadLoopback(SIDE_SERVER, &from, &msg)) {
    // What the client sent is the server's alone: nobody else takes it.
    static_cast<void>(dispatch.routes.server(&from, &msg));
    MSG_InitBuffer(&msg, dispatch.delivery, sizeof(dispatch.delivery));
  }
}
