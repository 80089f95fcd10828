// Network addresses: parsing through the platform resolver (IPv4 only), comparisons,
// the two printers and the LAN test.
// May call: printing (common.h), the string helpers and the socket layer's local
// address list (socket_internal.h); gethostbyname through the system call table.
#include "net/addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/kstring.h"
#include "system/os_calls.h"
#include "socket_internal.h"

namespace {

constexpr int32_t ADDRESS_TEXT_SIZE = 48;
constexpr int32_t PARSE_BUFFER_SIZE = 1024;
constexpr int32_t DOTTED_TEXT_SIZE = 16;  // "255.255.255.255" and its terminator

// One buffer per printer, so a caller can use a plain text and a text with port in the same print
// call; two results of the same printer cannot be held at once.
struct addressState_t {
  char plainText[ADDRESS_TEXT_SIZE];
  char portText[ADDRESS_TEXT_SIZE];
};

addressState_t addresses;

// The resolver's one message for every failure.
void reportResolveFailure(const char* host, const char* why) {
  Com_PrintMessage("Sys_StringToSockaddr: Error resolving %s: %s\n", host, why);
}

// The first IPv4 address of host into out (4 bytes, most significant first).
bool lookupIPv4(const char* host, uint8_t out[4]) {
  if (!host) {
    return false;
  }
  // The IPv6 forms parse but never resolve: none of them reaches the resolver,
  // which would only refuse them (or ask a name server about them).
  if (std::strchr(host, ':')) {
    // No lookup ran here, so h_errno could still hold an earlier failure; the reason is given
    // explicitly instead.
    reportResolveFailure(host, hstrerror(HOST_NOT_FOUND));
    return false;
  }
  const hostent* answer = Sys_Calls().gethostbyname(host);
  if (!answer) {
    reportResolveFailure(host, hstrerror(h_errno));
    return false;
  }
  // The length test protects the 4-byte copy below. The address list ends with a null pointer, so
  // a null first entry means the answer holds no address.
  if (answer->h_addrtype != AF_INET || answer->h_length != 4 || !answer->h_addr_list ||
      !answer->h_addr_list[0]) {
    reportResolveFailure(host, "address type was not AF_INET");
    return false;
  }
  std::memcpy(out, answer->h_addr_list[0], 4);
  return true;
}

// Shared tail of the three comparisons: a pair of equal types that is neither loopback nor IPv4
// counts as different, so two ADDR_BOT addresses do not match. The message has the same prefix
// whichever comparison was called.
int32_t reportBadType() {
  Com_PrintMessage("NET_CompareBaseAdr: bad address type\n");
  return 0;
}

void formatDotted(char* out, int32_t size, const uint8_t ip[4]) {
  std::snprintf(out, static_cast<size_t>(size), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
}

bool onPrivateRange(const uint8_t ip[4]) {
  return ip[0] == 10 || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31) || (ip[0] == 192 && ip[1] == 168) ||
         ip[0] == 127;
}

// a's bytes equal the entry's address wherever the entry's netmask has a bit.
bool matchesLocalEntry(const netAddress_t* a, const localAddress_t& entry) {
  if (entry.family != AF_INET) {
    return false;
  }
  sockaddr_in address;
  sockaddr_in netmask;
  std::memcpy(&address, &entry.address, sizeof(address));
  std::memcpy(&netmask, &entry.netmask, sizeof(netmask));
  uint8_t addressBytes[4];
  uint8_t maskBytes[4];
  std::memcpy(addressBytes, &address.sin_addr, 4);
  std::memcpy(maskBytes, &netmask.sin_addr, 4);
  for (int32_t i = 0; i < 4; ++i) {
    if (((a->ipv4[i] ^ addressBytes[i]) & maskBytes[i]) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- Text to address ----

int32_t NET_ParseAddress(const char* text, netAddress_t* address, int32_t family) {
  if (!text) {
    std::memset(address, 0, sizeof(*address));
    return 0;
  }
  // Only the bare word takes this path. "localhost:27961" goes to the resolver and, when that
  // succeeds, becomes an ADDR_IPV4 address.
  if (std::strcmp(text, "localhost") == 0) {
    std::memset(address, 0, sizeof(*address));
    address->type = ADDR_LOOPBACK;
    return 1;
  }
  // The parser cuts the text by writing terminators into it, so it works on a copy; host and
  // portText point into this buffer.
  char base[PARSE_BUFFER_SIZE];
  K_strncpyz(base, text, sizeof(base));
  char* host = base;
  const char* portText = nullptr;
  if (base[0] == '[' || K_CountOccurrences(base, ':') >= 2) {
    char* close = std::strchr(base, ']');
    if (close) {
      *close = '\0';
      if (close[1] == ':') {
        portText = close + 2;
      }
    }
    if (base[0] == '[') {
      host = base + 1;
    }
  } else if (char* colon = std::strchr(base, ':')) {
    *colon = '\0';
    portText = colon + 1;
  }
  // This must come before the port is set, because resolving keeps whatever port the record
  // already held. On failure only the type changes; the other fields stay as the caller left them.
  if (!Sys_ResolveAddress(host, address, family)) {
    address->type = ADDR_NONE;
    return 0;
  }
  if (portText) {
    // The low 16 bits of the decimal value; strtol, unlike atoi, has no undefined
    // overflow.
    netSetPort(address, static_cast<uint16_t>(std::strtol(portText, nullptr, 10)));
    return 1;
  }
  netSetPort(address, static_cast<uint16_t>(NET_DEFAULT_PORT));
  return 2;
}

int32_t Sys_ResolveAddress(const char* host, netAddress_t* address, int32_t family) {
  static_cast<void>(family);
  uint8_t ip[4];
  // The lookup fills a local array, so a failure leaves the caller's record untouched.
  if (!lookupIPv4(host, ip)) {
    return 0;
  }
  const uint16_t port = address->port;
  std::memset(address, 0, sizeof(*address));
  address->type = ADDR_IPV4;
  std::memcpy(address->ipv4, ip, sizeof(ip));
  address->port = port;
  return 1;
}

int32_t Sys_StringToSockaddr(const char* host, sockaddr* out, int32_t size, int32_t family) {
  static_cast<void>(family);
  if (size > 0) {
    std::memset(out, 0, static_cast<size_t>(size));
  }
  // The cast keeps the comparison signed; otherwise a negative size would convert to a huge
  // unsigned value and pass.
  if (size < static_cast<int32_t>(sizeof(sockaddr_in))) {
    Com_PrintMessage("Sys_StringToSockaddr: no room for an IPv4 socket address\n");
    return 0;
  }
  uint8_t ip[4];
  if (!lookupIPv4(host, ip)) {
    return 0;
  }
  sockaddr_in result;
  std::memset(&result, 0, sizeof(result));
  result.sin_family = AF_INET;
  // The bytes are already most significant first, which is network order, so no swap is needed.
  std::memcpy(&result.sin_addr, ip, sizeof(ip));
  std::memcpy(out, &result, sizeof(result));
  return 1;
}

// Call it straight after the failed call, since later library calls may change errno.
const char* NET_LastErrorText() { return std::strerror(errno); }

// ---- Comparisons ----

int32_t NET_CompareBaseAdr(const netAddress_t* a, const netAddress_t* b) {
  if (a->type != b->type) {
    return 0;
  }
  if (a->type == ADDR_LOOPBACK) {
    return 1;
  }
  if (a->type == ADDR_IPV4) {
    return std::memcmp(a->ipv4, b->ipv4, sizeof(a->ipv4)) == 0 ? 1 : 0;
  }
  return reportBadType();
}

int32_t NET_CompareAdrAndPort(const netAddress_t* a, const netAddress_t* b) {
  if (a->type != b->type) {
    return 0;
  }
  if (a->type == ADDR_LOOPBACK) {
    return 1;
  }
  if (a->type == ADDR_IPV4) {
    return std::memcmp(a->ipv4, b->ipv4, sizeof(a->ipv4)) == 0 && a->port == b->port ? 1 : 0;
  }
  return reportBadType();
}

int32_t NET_CompareAdrPrefix(const netAddress_t* a, const netAddress_t* b, int32_t bits) {
  if (a->type != b->type) {
    return 0;
  }
  if (a->type == ADDR_LOOPBACK) {
    return 1;
  }
  if (a->type != ADDR_IPV4) {
    return reportBadType();
  }
  uint32_t count = static_cast<uint32_t>(bits);
  if (count > 32) {
    count = 32;
  }
  // At most 4, the size of ipv4. Leftover bits exist only when this is 3 or less, so the index
  // below stays inside the array.
  const uint32_t wholeBytes = count / 8;
  if (std::memcmp(a->ipv4, b->ipv4, wholeBytes) != 0) {
    return 0;
  }
  const uint32_t restBits = count % 8;
  if (restBits != 0) {
    // For 20 bits, two whole bytes are compared and 4 bits remain: 0xFF shifted left by 4 and cut
    // to a byte is 0xF0, so only the top half of the third byte counts.
    const auto mask = static_cast<uint8_t>(0xFFu << (8 - restBits));
    if (((a->ipv4[wholeBytes] ^ b->ipv4[wholeBytes]) & mask) != 0) {
      return 0;
    }
  }
  return 1;
}

int32_t NET_IsLoopbackAddress(const netAddress_t* a) { return a->type == ADDR_LOOPBACK ? 1 : 0; }

// ---- Printing ----

const char* NET_FormatAddress(const netAddress_t* a) {
  char* out = addresses.plainText;
  switch (a->type) {
    case ADDR_LOOPBACK:
      K_strncpyz(out, "loopback", ADDRESS_TEXT_SIZE);
      break;
    case ADDR_BOT:
      K_strncpyz(out, "bot", ADDRESS_TEXT_SIZE);
      break;
    case ADDR_IPV4:
      formatDotted(out, ADDRESS_TEXT_SIZE, a->ipv4);
      break;
    default:
      // A fixed text, so that a caller never shows some earlier call's address.
      K_strncpyz(out, "unknown", ADDRESS_TEXT_SIZE);
      break;
  }
  return out;
}

const char* NET_FormatAddressWithPort(const netAddress_t* a) {
  char* out = addresses.portText;
  switch (a->type) {
    case ADDR_LOOPBACK:
      K_strncpyz(out, "loopback", ADDRESS_TEXT_SIZE);
      break;
    case ADDR_BOT:
      K_strncpyz(out, "bot", ADDRESS_TEXT_SIZE);
      break;
    case ADDR_IPV4: {
      char dotted[DOTTED_TEXT_SIZE];
      formatDotted(dotted, sizeof(dotted), a->ipv4);
      std::snprintf(out, ADDRESS_TEXT_SIZE, "%s:%hu", dotted, netPortOf(a));
      break;
    }
    default:
      K_strncpyz(out, "unknown", ADDRESS_TEXT_SIZE);
      break;
  }
  return out;
}

// ---- Local network ----

int32_t NET_AddressIsOnLan(const netAddress_t* a) {
  if (a->type == ADDR_LOOPBACK) {
    return 1;
  }
  // The fixed ranges are tested first, so their answer does not depend on the local address list.
  if (a->type == ADDR_IPV4 && onPrivateRange(a->ipv4)) {
    return 1;
  }
  const int32_t count = netLocalAddressCount();
  for (int32_t i = 0; i < count; ++i) {
    const localAddress_t* entry = netLocalAddressAt(i);
    // The match uses the entry's netmask, so other hosts on the same subnet count as LAN too, even
    // with public addresses.
    if (entry->type == a->type && a->type == ADDR_IPV4 && matchesLocalEntry(a, *entry)) {
      return 1;
    }
  }
  return 0;
}
