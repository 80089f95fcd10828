// What tests, benchmarks and fuzz targets reach in code/net beyond its public
// headers: the port's conversions between host order and the address record's
// network order, the open socket, the local address count, and the seams that keep
// every lookup and every handshake on this machine and short.
// Implemented in udp_socket.cpp; the port helpers are inline.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_NET)
#error "net_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

#include "core/kbyteorder.h"
#include "net/addresses.h"

// ---- Ports ----

// The port of an address as a number.
inline uint16_t netPortOf(const netAddress_t* address) {
  return static_cast<uint16_t>(K_NoSwap16(static_cast<int16_t>(address->port)));
}
// Stores a port given as a number.
inline void netSetPort(netAddress_t* address, uint16_t port) {
  address->port = static_cast<uint16_t>(K_NoSwap16(static_cast<int16_t>(port)));
}

// ---- The socket layer ----

// The UDP socket, or -1 when it is closed.
int32_t netIpSocket();
// The entries of the host's own address list built at the last socket opening.
int32_t netLocalAddressCount();

// ---- Seams ----

// The host name NET_ListLocalAddresses looks up instead of gethostname's answer
// (null: gethostname again). Tests give "localhost" so that the lookup never asks
// a name server.
void netSetHostNameOverride(const char* name);
// How long each step of the SOCKS 5 handshake may wait for the proxy (connect, each
// reply); the default is SOCKS_DEFAULT_TIMEOUT_MSEC. A value below 1 restores it.
inline constexpr int32_t SOCKS_DEFAULT_TIMEOUT_MSEC = 5000;
void netSetSocksTimeout(int32_t msec);
