// Heartbeats to the master servers: the look-up of their names (kept for the whole
// program), the five-minute heartbeat of a public dedicated server, and the two
// heartbeats of a shutdown.
// May call: the core (cvars, printing), the network layer (address parsing,
// connectionless sends).
#include <cstring>

#include "core/common.h"
#include "core/kbyteorder.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "net/loopback.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

constexpr int32_t MASTER_COUNT = 5;
constexpr int32_t HEARTBEAT_PERIOD_MSEC = 300000;
constexpr int32_t LOOKUP_PERIOD_MSEC = 86400000;
constexpr uint16_t MASTER_DEFAULT_PORT = 27950;
constexpr int32_t NET_ENABLE_IPV4 = 1;
constexpr int32_t NET_ENABLE_IPV6 = 2;

// Outlives map changes and shutdowns: per master its IPv4 and IPv6 address as last
// looked up (type ADDR_NONE: none).
struct svMasterState_t {
  netAddress_t addresses[MASTER_COUNT][2];
};

svMasterState_t masters;

// The record keeps the port in network order.
void setPort(netAddress_t* address, uint16_t port) {
  address->port = static_cast<uint16_t>(K_NoSwap16(static_cast<int16_t>(port)));
}

void lookUp(int32_t i, const char* name, int32_t enabled) {
  if (enabled & NET_ENABLE_IPV4) {
    Com_PrintMessage("Resolving %s (IPv4)\n", name);
    netAddress_t* address = &masters.addresses[i][0];
    const int32_t result = NET_ParseAddress(name, address, 4);
    if (result != 0 && address->type == ADDR_IPV4) {
      if (result == 2) {
        setPort(address, MASTER_DEFAULT_PORT);
      }
      Com_PrintMessage("%s resolved to %s\n", name, NET_FormatAddressWithPort(address));
    } else {
      std::memset(address, 0, sizeof(*address));
      Com_PrintMessage("%s has no IPv4 address.\n", name);
    }
  }
  if (enabled & NET_ENABLE_IPV6) {
    // The resolver answers IPv4 only on this platform.
    Com_PrintMessage("Resolving %s (IPv6)\n", name);
    std::memset(&masters.addresses[i][1], 0, sizeof(netAddress_t));
    Com_PrintMessage("%s has no IPv6 address.\n", name);
  }
}

}  // namespace

void SV_SendHeartbeats(const char* protocolWord) {
  const int32_t enabled = Cvar_ReadInteger("net_enabled");
  if ((Cvar_ReadFlags("dedicated") & CVAR_NONEXISTENT) != 0 || Cvar_ReadInteger("dedicated") != 2 ||
      (enabled & (NET_ENABLE_IPV4 | NET_ENABLE_IPV6)) == 0) {
    return;
  }
  svPersistent_t& s = svs();
  if (s.time < s.heartbeatDueTime) {
    return;
  }
  if (K_CompareNoCase(Cvar_ReadString("com_gamename"), "Kavrindome") == 0) {
    protocolWord = "Kavrindome-1";
  }
  s.heartbeatDueTime = s.time + HEARTBEAT_PERIOD_MSEC;
  for (int32_t i = 0; i < MASTER_COUNT; i++) {
    cvar_t* cvar = svCvars().masters[i];
    if (cvar == nullptr || cvar->text[0] == '\0') {
      continue;
    }
    if (cvar->changed || s.time > s.masterLookupDue[i]) {
      cvar->changed = 0;
      s.masterLookupDue[i] = s.time + LOOKUP_PERIOD_MSEC;
      lookUp(i, cvar->text, enabled);
    }
    const netAddress_t* v4 = &masters.addresses[i][0];
    const netAddress_t* v6 = &masters.addresses[i][1];
    if (v4->type == ADDR_NONE && v6->type == ADDR_NONE) {
      continue;
    }
    Com_PrintMessage("Sending heartbeat to %s\n", cvar->text);
    if (v4->type != ADDR_NONE) {
      NET_SendConnectionlessText(SIDE_SERVER, v4, "heartbeat %s\n", protocolWord);
    }
    if (v6->type != ADDR_NONE) {
      NET_SendConnectionlessText(SIDE_SERVER, v6, "heartbeat %s\n", protocolWord);
    }
  }
}

void SV_NotifyMastersShutdown() {
  for (int32_t pass = 0; pass < 2; pass++) {
    svs().heartbeatDueTime = -9999;
    SV_SendHeartbeats(SV_SECOND_MASTER_PROTOCOL);
  }
}

void svForgetMasterAddresses() { std::memset(&masters, 0, sizeof(masters)); }
