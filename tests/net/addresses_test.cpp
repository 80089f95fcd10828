// Network addresses: parsing (numeric texts and "localhost" only, so no lookup
// leaves the machine), the comparisons, the printers and the LAN test.
#include "net/addresses.h"

#include <gtest/gtest.h>

#include <string>

#include "transport_fixture.h"

using nettest::contains;
using nettest::ipv4Address;
using nettest::PrintedBy;
using nettest::typedAddress;

namespace {

struct parseCase_t {
  const char* text;
  // 2 means the address was read but had no port, so the default 27960 was filled in. 1 means
  // nothing had to be filled in, and 0 means failure.
  int32_t result;
  netAddressType_t type;
  uint8_t ip[4];
  uint16_t port;
};

}  // namespace

TEST(NetParseAddress, TableOfTexts) {
  // A port too large for 16 bits keeps its low bits: 70000 becomes 4464. A colon with nothing
  // after it counts as a port of 0 and does not bring in the default. The loopback name returns 1
  // although it has no port, and an octet of 300 fails like the IPv6 forms.
  const parseCase_t cases[] = {
      {"localhost", 1, ADDR_LOOPBACK, {0, 0, 0, 0}, 0},
      {"192.168.1.5", 2, ADDR_IPV4, {192, 168, 1, 5}, 27960},
      {"192.168.1.5:27961", 1, ADDR_IPV4, {192, 168, 1, 5}, 27961},
      {"10.0.0.1:70000", 1, ADDR_IPV4, {10, 0, 0, 1}, 70000 & 0xFFFF},
      {"10.0.0.1:", 1, ADDR_IPV4, {10, 0, 0, 1}, 0},
      // A bracketed host is taken apart like an IPv6 form; an IPv4 one still resolves.
      {"[10.1.2.3]:5", 1, ADDR_IPV4, {10, 1, 2, 3}, 5},
      {"[::1]:27960", 0, ADDR_NONE, {0, 0, 0, 0}, 0},
      {"::1", 0, ADDR_NONE, {0, 0, 0, 0}, 0},
      {"fe80::1", 0, ADDR_NONE, {0, 0, 0, 0}, 0},
      {"300.1.2.3", 0, ADDR_NONE, {0, 0, 0, 0}, 0},
  };
  for (const parseCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    netAddress_t address;
    // Filled with a nonzero pattern so that a field the parser forgets to set cannot pass by luck.
    std::memset(&address, 0x5A, sizeof(address));
    int32_t result = -1;
    // Capturing the output keeps the resolver's messages for the failing rows out of the test log.
    PrintedBy([&] { result = NET_ParseAddress(c.text, &address, 0); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(address.type, c.type);
    if (c.type == ADDR_IPV4) {
      EXPECT_EQ(std::memcmp(address.ipv4, c.ip, 4), 0);
      EXPECT_EQ(netPortOf(&address), c.port);
    }
    // Compares the whole structure, so the loopback case must have cleared every byte of the
    // pattern, the port included.
    if (c.type == ADDR_LOOPBACK) {
      const netAddress_t cleared = typedAddress(ADDR_LOOPBACK);
      EXPECT_EQ(std::memcmp(&address, &cleared, sizeof(address)), 0);
    }
  }
}

TEST(NetParseAddress, PortIsStoredInNetworkOrder) {
  netAddress_t address;
  ASSERT_EQ(NET_ParseAddress("1.2.3.4:27961", &address, 0), 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&address.port);
  // The high byte comes first whatever the machine's own order: 27961 is 109 * 256 + 57, so the
  // bytes are 109 and 57.
  EXPECT_EQ(bytes[0], 27961 >> 8);
  EXPECT_EQ(bytes[1], 27961 & 0xFF);
}

TEST(NetParseAddress, OnlyTheExactLowerCaseLocalhostIsLoopback) {
  netAddress_t address;
  // Any other spelling goes to the resolver (the hosts file answers it).
  ASSERT_EQ(NET_ParseAddress("LocalHost", &address, 0), 2);
  // The result differs from the exact spelling's as well: 2, for an IPv4 address with the default
  // port. Only the first octet is checked, so any loopback address from the hosts file will do.
  EXPECT_EQ(address.type, ADDR_IPV4);
  EXPECT_EQ(address.ipv4[0], 127);
}

TEST(NetParseAddress, AFailedLookupIsReportedOnce) {
  netAddress_t address;
  const std::string printed = PrintedBy([&] { EXPECT_EQ(NET_ParseAddress("300.1.2.3:99", &address, 0), 0); });
  // The message names the host alone, with the port already removed.
  EXPECT_EQ(printed.find("Sys_StringToSockaddr: Error resolving 300.1.2.3: "), 0u) << printed;
  // The first "Error resolving" starts at position 22, so a search from 30 can find only a second
  // one.
  EXPECT_EQ(printed.find("Error resolving", 30), std::string::npos) << printed;
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_EQ(address.type, ADDR_NONE);
}

TEST(NetParseAddress, IPv6FormsNeverResolve) {
  // Covers brackets with and without a port, a scope suffix, and an IPv4 address embedded in an
  // IPv6 one. Even the last fails, although its tail alone would parse.
  for (const char* text : {"[::1]", "[fe80::1%eth0]:27960", "::ffff:127.0.0.1", "[2001:db8::7]:1"}) {
    SCOPED_TRACE(text);
    netAddress_t address;
    const std::string printed = PrintedBy([&] { EXPECT_EQ(NET_ParseAddress(text, &address, 0), 0); });
    EXPECT_TRUE(contains(printed, "Error resolving")) << printed;
    EXPECT_EQ(address.type, ADDR_NONE);
  }
}

TEST(NetResolve, NullAndSocketAddressForms) {
  // Starts with a port of 1234, so the check after the successful call can show that resolving
  // left it alone.
  netAddress_t address = ipv4Address(9, 9, 9, 9, 1234);
  EXPECT_EQ(Sys_ResolveAddress(nullptr, &address, 0), 0);
  // The resolver sets the address and leaves the port to the caller.
  ASSERT_EQ(Sys_ResolveAddress("127.0.0.2", &address, 0), 1);
  EXPECT_EQ(address.type, ADDR_IPV4);
  EXPECT_EQ(address.ipv4[3], 2);
  EXPECT_EQ(netPortOf(&address), 1234);

  sockaddr_in socketAddress;
  ASSERT_EQ(Sys_StringToSockaddr("127.0.0.3", reinterpret_cast<sockaddr*>(&socketAddress), sizeof(socketAddress), 0),
            1);
  EXPECT_EQ(socketAddress.sin_family, AF_INET);
  // The stored address is in network order; ntohl makes the comparison independent of the machine.
  EXPECT_EQ(ntohl(socketAddress.sin_addr.s_addr), 0x7F000003u);
  EXPECT_EQ(socketAddress.sin_port, 0);
  // Four bytes cannot hold a sockaddr_in, so the call has to report failure even though the text
  // itself is valid.
  uint8_t small[4];
  PrintedBy([&] {
    EXPECT_EQ(Sys_StringToSockaddr("127.0.0.3", reinterpret_cast<sockaddr*>(small), sizeof(small), 0), 0);
  });
}

// ---- Comparisons ----

TEST(NetCompare, BaseAndPort) {
  const netAddress_t a = ipv4Address(10, 1, 2, 3, 100);
  const netAddress_t samePortless = ipv4Address(10, 1, 2, 3, 200);
  const netAddress_t other = ipv4Address(10, 1, 2, 4, 100);
  EXPECT_EQ(NET_CompareBaseAdr(&a, &samePortless), 1);
  // The base comparison ignores the port, so the same pair is equal there and different here.
  EXPECT_EQ(NET_CompareAdrAndPort(&a, &samePortless), 0);
  EXPECT_EQ(NET_CompareAdrAndPort(&a, &a), 1);
  EXPECT_EQ(NET_CompareBaseAdr(&a, &other), 0);

  netAddress_t loopA = typedAddress(ADDR_LOOPBACK);
  netAddress_t loopB = typedAddress(ADDR_LOOPBACK);
  netSetPort(&loopA, 1);
  netSetPort(&loopB, 2);
  // For loopback even the comparison with ports ignores them: 1 and 2 still count as equal.
  EXPECT_EQ(NET_CompareAdrAndPort(&loopA, &loopB), 1);
  EXPECT_EQ(NET_CompareBaseAdr(&loopA, &loopB), 1);
  EXPECT_EQ(NET_IsLoopbackAddress(&loopA), 1);
  EXPECT_EQ(NET_IsLoopbackAddress(&a), 0);

  // Different types: unequal, and nothing to complain about.
  const std::string printed = PrintedBy([&] { EXPECT_EQ(NET_CompareBaseAdr(&a, &loopA), 0); });
  EXPECT_EQ(printed, "");
}

TEST(NetCompare, OtherTypesAreBadEvenWhenEqual) {
  for (netAddressType_t type : {ADDR_NONE, ADDR_BOT, ADDR_BROADCAST, ADDR_IPV6, ADDR_MULTICAST6}) {
    SCOPED_TRACE(type);
    const netAddress_t a = typedAddress(type);
    // Runs all three comparisons on the same address. Each returns 0 and prints one line, with the
    // same function name in it whichever was called.
    for (int32_t which = 0; which < 3; ++which) {
      int32_t result = -1;
      const std::string printed = PrintedBy([&] {
        result = which == 0   ? NET_CompareBaseAdr(&a, &a)
                 : which == 1 ? NET_CompareAdrAndPort(&a, &a)
                              : NET_CompareAdrPrefix(&a, &a, 8);
      });
      EXPECT_EQ(result, 0);
      EXPECT_EQ(printed, "NET_CompareBaseAdr: bad address type\n");
    }
  }
}

// Bits count from the top of the first octet. The third octets 2 and 255 differ at their first
// bit, so 16 bits match and 17 do not. 10 is 00001010 and 5 is 00000101, so they match for 4 bits
// and not for 5. Zero bits match any pair. Lengths of 33 and 1000 act as the full 32, and -1 is
// not treated as 0, since that would make its pair equal.
TEST(NetCompare, PrefixTable) {
  const netAddress_t a = ipv4Address(10, 1, 2, 3);
  const netAddress_t b = ipv4Address(10, 1, 255, 3);
  const netAddress_t c = ipv4Address(10, 1, 3, 9);  // 2 and 3 share their top 7 bits
  const netAddress_t far = ipv4Address(200, 1, 2, 3);     // 10 and 200 differ in the top bit
  const netAddress_t near = ipv4Address(5, 1, 2, 3);      // 10 and 5 differ from the fifth bit
  struct prefixCase_t {
    const netAddress_t* x;
    const netAddress_t* y;
    int32_t bits;
    int32_t equal;
  } cases[] = {
      {&a, &b, 16, 1}, {&a, &b, 24, 0}, {&a, &b, 20, 0},  {&a, &b, 17, 0},    {&a, &c, 23, 1},
      {&a, &c, 24, 0}, {&a, &a, 32, 1}, {&a, &c, 33, 0},  {&a, &a, 1000, 1},  {&a, &c, -1, 0},
      {&a, &far, 0, 1}, {&a, &far, 1, 0}, {&a, &near, 4, 1}, {&a, &near, 5, 0},
  };
  for (const prefixCase_t& p : cases) {
    SCOPED_TRACE(p.bits);
    EXPECT_EQ(NET_CompareAdrPrefix(p.x, p.y, p.bits), p.equal);
  }
}

// ---- Printing ----

TEST(NetFormat, EveryKind) {
  const netAddress_t a = ipv4Address(1, 2, 3, 4, 27960);
  EXPECT_STREQ(NET_FormatAddress(&a), "1.2.3.4");
  EXPECT_STREQ(NET_FormatAddressWithPort(&a), "1.2.3.4:27960");
  // The longest text an IPv4 address with a port can give, 21 characters plus the terminator, so
  // it checks that the buffer does not cut it.
  const netAddress_t wide = ipv4Address(255, 255, 255, 255, 65535);
  EXPECT_STREQ(NET_FormatAddressWithPort(&wide), "255.255.255.255:65535");

  const netAddress_t loop = typedAddress(ADDR_LOOPBACK);
  EXPECT_STREQ(NET_FormatAddress(&loop), "loopback");
  // Loopback and bot addresses have no port shown, even by the printer that adds one.
  EXPECT_STREQ(NET_FormatAddressWithPort(&loop), "loopback");
  const netAddress_t bot = typedAddress(ADDR_BOT);
  EXPECT_STREQ(NET_FormatAddress(&bot), "bot");
  EXPECT_STREQ(NET_FormatAddressWithPort(&bot), "bot");
}

TEST(NetFormat, UnprintableKindsNeverShowAnEarlierAddress) {
  const netAddress_t a = ipv4Address(1, 2, 3, 4, 5);
  for (netAddressType_t type : {ADDR_NONE, ADDR_BROADCAST, ADDR_IPV6, ADDR_MULTICAST6}) {
    SCOPED_TRACE(type);
    const netAddress_t odd = typedAddress(type);
    // Fills both printers' buffers with a real address first. A printer that returned its buffer
    // without writing to it would then show that address and not "unknown".
    NET_FormatAddress(&a);
    NET_FormatAddressWithPort(&a);
    EXPECT_STREQ(NET_FormatAddress(&odd), "unknown");
    EXPECT_STREQ(NET_FormatAddressWithPort(&odd), "unknown");
  }
}

TEST(NetFormat, EachPrinterKeepsItsOwnBuffer) {
  const netAddress_t a = ipv4Address(1, 2, 3, 4, 5);
  const netAddress_t b = ipv4Address(6, 7, 8, 9, 10);
  // Both results are held before either is checked, so a buffer shared by the two printers would
  // make the first text wrong. This promises nothing about two calls to the same printer.
  const char* plain = NET_FormatAddress(&a);
  const char* withPort = NET_FormatAddressWithPort(&b);
  EXPECT_STREQ(plain, "1.2.3.4");
  EXPECT_STREQ(withPort, "6.7.8.9:10");
}

// ---- Local network ----

TEST(NetLan, PrivateRangesAndLoopback) {
  // The rows sit on the edges of the private ranges: second octets 15 and 32 lie just outside the
  // 172 block, 16 and 31 just inside. 192.169 and 11 are the nearest misses of the other two.
  struct lanCase_t {
    uint8_t ip[4];
    int32_t onLan;
  } cases[] = {
      {{10, 200, 0, 1}, 1},     {{172, 15, 0, 1}, 0},    {{172, 16, 0, 1}, 1},  {{172, 31, 255, 255}, 1},
      {{172, 32, 0, 1}, 0},     {{192, 168, 0, 1}, 1},   {{192, 169, 0, 1}, 0}, {{127, 9, 9, 9}, 1},
      {{8, 8, 8, 8}, 0},        {{11, 0, 0, 1}, 0},
  };
  for (const lanCase_t& c : cases) {
    const netAddress_t a = ipv4Address(c.ip[0], c.ip[1], c.ip[2], c.ip[3]);
    // The trace copies the text, so a later call that reuses the printer's buffer does not change
    // it.
    SCOPED_TRACE(NET_FormatAddress(&a));
    EXPECT_EQ(NET_AddressIsOnLan(&a), c.onLan);
  }
  // Loopback passes by its type alone, with no octets set. The types in the loop below are
  // refused, broadcast included.
  const netAddress_t loop = typedAddress(ADDR_LOOPBACK);
  EXPECT_EQ(NET_AddressIsOnLan(&loop), 1);
  for (netAddressType_t type : {ADDR_NONE, ADDR_BOT, ADDR_BROADCAST, ADDR_IPV6}) {
    const netAddress_t odd = typedAddress(type);
    EXPECT_EQ(NET_AddressIsOnLan(&odd), 0);
  }
}

TEST(NetLan, TheHostsOwnAddressIsOnTheLanAndNothingNearIt) {
  // A numeric host name resolves to itself, so this stands for a public address of
  // the host without asking anyone.
  netSetHostNameOverride("203.0.113.7");
  // Listing does more than print: it also stores the host's addresses, which NET_AddressIsOnLan
  // consults below. The override must therefore be set before this call and may be removed right
  // after it.
  const std::string printed = PrintedBy([] { NET_ListLocalAddresses(); });
  netSetHostNameOverride(nullptr);
  EXPECT_TRUE(contains(printed, "Hostname: 203.0.113.7\n")) << printed;
  EXPECT_TRUE(contains(printed, "IP: 203.0.113.7\n")) << printed;

  const netAddress_t own = ipv4Address(203, 0, 113, 7, 1);
  const netAddress_t neighbour = ipv4Address(203, 0, 113, 8, 1);
  EXPECT_EQ(NET_AddressIsOnLan(&own), 1);
  // The host's own address is matched exactly, with no subnet around it, so a last octet of 8
  // instead of 7 is already outside.
  EXPECT_EQ(NET_AddressIsOnLan(&neighbour), 0);

  // Listing again under another name replaces the stored addresses, so the earlier one stops
  // counting as local. It also keeps that address from lingering after this test.
  PrintedBy([] {
    netSetHostNameOverride("localhost");
    NET_ListLocalAddresses();
    netSetHostNameOverride(nullptr);
  });
  EXPECT_EQ(NET_AddressIsOnLan(&own), 0);
}
