// What the socket layer (udp_socket.cpp, receive.cpp) shares inside code/net:
// the host's own address list for the LAN test and net_dropsim for the receive loop;
// the open socket and the seams are in net_testing.h.
#pragma once

#ifndef CORVANE_BUILDING_NET
#error "net/local headers are private to code/net"
#endif

#include <sys/socket.h>

#include <cstdint>

#include "net/addresses.h"
#include "net_testing.h"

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
const localAddress_t* netLocalAddressAt(int32_t index);

// net_dropsim's value (0 before the cvars are registered).
float netDropSimulation();
