// What the address, socket, loopback and channel modules of code/net share beyond
// their public headers: the port's conversions between host order and the network
// order the address record keeps it in.
#pragma once

#include <cstdint>

#include "core/kbyteorder.h"
#include "net/net_address.h"

// The port of an address as a number.
inline uint16_t netPortOf(const netAddress_t* address) {
  return static_cast<uint16_t>(K_NoSwap16(static_cast<int16_t>(address->port)));
}
// Stores a port given as a number.
inline void netSetPort(netAddress_t* address, uint16_t port) {
  address->port = static_cast<uint16_t>(K_NoSwap16(static_cast<int16_t>(port)));
}
