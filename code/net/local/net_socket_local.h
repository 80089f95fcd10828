// What the socket layer (net_socket.cpp, net_receive.cpp) shares inside code/net:
// the host's own address list for the LAN test, the open socket for the wait, and
// the seams tests use to keep every lookup and every packet on this machine.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "net/net_address.h"

struct msg_t;

inline constexpr int32_t MAX_LOCAL_ADDRESSES = 32;

// One of the host's own addresses.
struct localAddress_t {
  char interfaceName[16];  // empty here
  netAddressType_t type;
  int32_t family;  // AF_INET
  sockaddr_storage address;
  sockaddr_storage netmask;
};

// The list NET_ListLocalAddresses built at the last socket opening.
int32_t netLocalAddressCount();
const localAddress_t* netLocalAddressAt(int32_t index);

// The UDP socket, or -1 when it is closed.
int32_t netIpSocket();
// net_dropsim's value (0 before the cvars are registered).
float netDropSimulation();

// ---- Seams ----

// The host name NET_ListLocalAddresses looks up instead of gethostname's answer
// (null: gethostname again). Tests give "localhost" so that the lookup never asks
// a name server.
void netSetHostNameOverride(const char* name);
// How long each step of the SOCKS 5 handshake may wait for the proxy (connect, each
// reply); the default is SOCKS_DEFAULT_TIMEOUT_MSEC. A value below 1 restores it.
inline constexpr int32_t SOCKS_DEFAULT_TIMEOUT_MSEC = 5000;
void netSetSocksTimeout(int32_t msec);
// Where the receive loop hands each datagram instead of the server's or the client's
// packet handler (null restores those).
using netPacketRoute_t = void (*)(const netAddress_t* from, msg_t* message);
void netSetPacketRoute(netPacketRoute_t route);
