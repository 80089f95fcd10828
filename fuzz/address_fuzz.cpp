// Fuzzes the text-to-address path with a resolver stub in the system call table's
// gethostbyname slot, so no name server is asked: arbitrary address texts (hosts,
// bracketed forms, ports) parse or are refused, a parsed address printed and parsed
// again is the same address, and the comparisons and the LAN test take any pair.
// Calls the address module through its public header and the system layer's seam.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "fuzz_support.h"
#include "net/addresses.h"
#include "net_testing.h"
#include "system_testing.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// The stub's answer record and its one address.
struct resolverAnswer_t {
  hostent host;
  char* list[2];
  uint8_t address[16];
};
resolverAnswer_t answer;

// Dotted quads resolve as themselves; any other name gets an answer chosen by a hash
// of it: not found, an IPv6 record, an empty list, or an IPv4 address of its own.
hostent* stubResolve(const char* name) {
  // The module keeps IPv6 forms away from the resolver.
  check(name != nullptr && std::strchr(name, ':') == nullptr);
  answer = resolverAnswer_t{};
  answer.host.h_addrtype = AF_INET;
  answer.host.h_length = 4;
  answer.host.h_addr_list = answer.list;
  answer.list[0] = reinterpret_cast<char*>(answer.address);
  in_addr dotted{};
  if (inet_pton(AF_INET, name, &dotted) == 1) {
    std::memcpy(answer.address, &dotted, 4);
    return &answer.host;
  }
  uint32_t hash = 2166136261u;
  for (const char* c = name; *c; ++c) {
    hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
  }
  switch (hash & 3) {
    case 0:
      h_errno = HOST_NOT_FOUND;
      return nullptr;
    case 1:
      answer.host.h_addrtype = AF_INET6;
      answer.host.h_length = 16;
      return &answer.host;
    case 2:
      answer.list[0] = nullptr;
      return &answer.host;
    default:
      std::memcpy(answer.address, &hash, 4);
      return &answer.host;
  }
}

const sysCalls_t& stubCalls() {
  static const sysCalls_t calls = [] {
    sysCalls_t table = Sys_PosixCalls();
    table.gethostbyname = stubResolve;
    return table;
  }();
  return calls;
}

// A parsed address printed with its port and parsed again names the same address.
void checkRoundTrip(const netAddress_t& parsed) {
  netAddress_t again{};
  const std::string printed = NET_FormatAddressWithPort(&parsed);
  if (parsed.type == ADDR_LOOPBACK) {
    check(printed == "loopback");
    return;
  }
  check(NET_ParseAddress(printed.c_str(), &again, 0) == 1);
  check(NET_CompareAdrAndPort(&parsed, &again) == 1);
  check(NET_CompareAdrPrefix(&parsed, &again, 32) == 1);
}

}  // namespace

// Input: [prefix bits][address text]\n[second address text]; the texts stop at a 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    armQuietDrops();
    beginSilence();
    Z_InitSmallZone();
    Z_InitMainZone();
    Cvar_Startup();
    Sys_InstallCalls(&stubCalls());
    return true;
  }();
  (void)started;
  if (size < 1) {
    return 0;
  }
  const int32_t bits = static_cast<int8_t>(data[0]);
  const std::string input = std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str();
  const size_t split = input.find('\n');
  const std::string texts[2] = {input.substr(0, split),
                                split == std::string::npos ? std::string() : input.substr(split + 1)};

  netAddress_t parsed[2]{};
  for (int32_t i = 0; i < 2; ++i) {
    std::memset(&parsed[i], 0xA5, sizeof(parsed[i]));
    const int32_t result = NET_ParseAddress(texts[i].c_str(), &parsed[i], 0);
    check(result >= 0 && result <= 2);
    if (result == 0) {
      check(parsed[i].type == ADDR_NONE);
      continue;
    }
    check(parsed[i].type == ADDR_IPV4 || parsed[i].type == ADDR_LOOPBACK);
    if (result == 2) {
      check(netPortOf(&parsed[i]) == NET_DEFAULT_PORT);
    }
    checkRoundTrip(parsed[i]);
    NET_AddressIsOnLan(&parsed[i]);
  }
  NET_CompareBaseAdr(&parsed[0], &parsed[1]);
  NET_CompareAdrAndPort(&parsed[0], &parsed[1]);
  const int32_t prefix = NET_CompareAdrPrefix(&parsed[0], &parsed[1], bits);
  if (parsed[0].type == ADDR_IPV4 && parsed[1].type == ADDR_IPV4 && bits == 0) {
    check(prefix == 1);
  }

  // The socket-address form, also into records too small for one.
  for (const int32_t room : {0, 8, static_cast<int32_t>(sizeof(sockaddr_in)), 64}) {
    uint8_t out[64];
    std::memset(out, 0x5A, sizeof(out));
    const int32_t made = Sys_StringToSockaddr(texts[0].c_str(), reinterpret_cast<sockaddr*>(out), room, 0);
    for (int32_t i = room; i < 64; ++i) {
      check(out[i] == 0x5A);
    }
    check(made == 0 || room >= static_cast<int32_t>(sizeof(sockaddr_in)));
  }
  return 0;
}
