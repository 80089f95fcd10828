// Network addresses: the address record every peer, master server and ban entry is
// held in; text to address through the platform's resolver (IPv4 only), comparisons
// with or without the port or by a bit prefix, the two printers and the LAN test.
// Lives in addresses.cpp; may call printing, the string helpers and the socket
// layer's local address list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct sockaddr;

enum netAddressType_t : int32_t {
  ADDR_NONE = 0,
  ADDR_BOT = 1,
  ADDR_LOOPBACK = 2,
  ADDR_BROADCAST = 3,
  ADDR_IPV4 = 4,
  ADDR_IPV6 = 5,       // parsed, never resolved or sent
  ADDR_MULTICAST6 = 6, // never resolved or sent
};

// One address, copied by value between subsystems (stored in files only as text).
struct netAddress_t {
  netAddressType_t type;
  uint8_t ipv4[4];   // most significant byte first
  uint8_t ipv6[16];  // unused here
  uint16_t port;     // network byte order: its two bytes in memory are high, low
  uint32_t scopeId;  // unused here
};
static_assert(sizeof(netAddress_t) == 32, "the address record is 32 bytes");
static_assert(offsetof(netAddress_t, type) == 0);
static_assert(offsetof(netAddress_t, ipv4) == 4);
static_assert(offsetof(netAddress_t, ipv6) == 8);
static_assert(offsetof(netAddress_t, port) == 24);
static_assert(offsetof(netAddress_t, scopeId) == 28);
static_assert(std::is_trivially_copyable_v<netAddress_t>);

// The port of an address given without one.
inline constexpr int32_t NET_DEFAULT_PORT = 27960;

// ---- Text to address ----

// "localhost" (exactly) gives a cleared ADDR_LOOPBACK address and 1. Otherwise the
// host part (an IPv6 form in brackets, or the text before a single ':') goes to
// the resolver: 0 when it does not resolve (type ADDR_NONE), 1 when the text names
// a port (its decimal value, low 16 bits), 2 when NET_DEFAULT_PORT was used.
// family is handed to the resolver, which ignores it.
[[nodiscard]] int32_t NET_ParseAddress(const char* text, netAddress_t* address, int32_t family);
// A host name or dotted IPv4 address into type ADDR_IPV4 and ipv4 (the first address
// the resolver gives; the port is left alone). 0, after printing
// "Sys_StringToSockaddr: Error resolving ...", for a null text, a failed lookup, an
// answer that is not IPv4, or any IPv6 form (text holding ':').
[[nodiscard]] int32_t Sys_ResolveAddress(const char* host, netAddress_t* address, int32_t family);
// The same resolution into an IPv4 socket address (port 0) in out, which has size
// bytes (cleared first); 0 also when size is too small for one.
[[nodiscard]] int32_t Sys_StringToSockaddr(const char* host, sockaddr* out, int32_t size, int32_t family);
// The platform's text of the last socket error (errno).
const char* NET_LastErrorText();

// ---- Comparisons (different types are never equal; 1 or 0) ----

// Equal without the port. Two loopback addresses are always equal; IPv4 compares
// the 4 bytes; any other type prints "NET_CompareBaseAdr: bad address type".
int32_t NET_CompareBaseAdr(const netAddress_t* a, const netAddress_t* b);
// The same including the port (loopback addresses ignore it).
int32_t NET_CompareAdrAndPort(const netAddress_t* a, const netAddress_t* b);
// Equal in the first `bits` bits of the IPv4 address (bits above 32, taken as
// unsigned so negative ones too, count as 32; 0 matches every IPv4 address).
int32_t NET_CompareAdrPrefix(const netAddress_t* a, const netAddress_t* b, int32_t bits);
// The type is ADDR_LOOPBACK.
int32_t NET_IsLoopbackAddress(const netAddress_t* a);

// ---- Printing (each printer has one 48-byte buffer that its next call overwrites) ----

// "loopback", "bot", the dotted IPv4 text, or "unknown" for kinds it cannot print.
const char* NET_FormatAddress(const netAddress_t* a);
// The same with ":port" after an IPv4 address ("1.2.3.4:27960").
const char* NET_FormatAddressWithPort(const netAddress_t* a);

// ---- Local network ----

// Loopback, the private IPv4 ranges 10/8, 172.16/12, 192.168/16 and 127/8, and the
// host's own addresses (the socket layer's list); everything else is not.
int32_t NET_AddressIsOnLan(const netAddress_t* a);
