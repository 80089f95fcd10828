// Packet dispatch: the loopback queues and their delivery to the packet routes,
// routing by address kind, the delayed-packet list under a clock the test moves
// (sent over UDP to a peer on 127.0.0.1), and the connectionless senders.
#include "net/loopback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/huffman.h"
#include "net/netchan.h"
#include "transport_fixture.h"

using nettest::contains;
using nettest::PrintedBy;
using nettest::typedAddress;
using nettest::UdpPeer;

namespace {

using bytes_t = std::vector<uint8_t>;

// Microseconds, the unit fakeClock returns. Tests move it through setClockMsec, and a packet's
// release time is counted from whatever it reads when the packet is dispatched.
int64_t fakeMicros = 0;
int64_t fakeClock() { return fakeMicros; }
// The cast comes before the multiplication because an int32_t product would overflow from
// 2,147,484 ms on.
void setClockMsec(int32_t msec) { fakeMicros = static_cast<int64_t>(msec) * 1000; }

bytes_t textBytes(const std::string& text) { return bytes_t(text.begin(), text.end()); }

// The next packet of the side's queue, read into a message of `room` bytes.
bool readLoopback(netSide_t side, bytes_t* out, int32_t room = MAX_MSGLEN) {
  // Returns false when the queue gives nothing, and *out then keeps its former contents. On
  // success *out is replaced by exactly msg.size bytes.
  std::vector<uint8_t> storage(static_cast<size_t>(room));
  msg_t msg;
  MSG_InitBuffer(&msg, storage.data(), room);
  netAddress_t from;
  // The junk fill lets the whole-struct comparison below fail if the read leaves part of the
  // address unwritten, not just if the type is wrong.
  std::memset(&from, 0x5A, sizeof(from));
  int32_t got = 0;
  // The printed text is dropped here, so a test that cares about a message must call
  // NET_ReadLoopback itself.
  PrintedBy([&] { got = NET_ReadLoopback(side, &from, &msg); });
  if (!got) {
    return false;
  }
  const netAddress_t loopback = typedAddress(ADDR_LOOPBACK);
  EXPECT_EQ(std::memcmp(&from, &loopback, sizeof(from)), 0);
  out->assign(storage.begin(), storage.begin() + msg.size);
  return true;
}

// Reads each queue until it reports nothing, so that packets left by an earlier test are not taken
// for this one's.
void drainLoopback() {
  bytes_t ignored;
  while (readLoopback(SIDE_CLIENT, &ignored)) {
  }
  while (readLoopback(SIDE_SERVER, &ignored)) {
  }
}

class NetDispatch : public nettest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    // Registered by the core's start-up in the programs.
    Cvar_Get("cl_packetdelay", "0", CVAR_CHEAT_PROTECTED);
    Cvar_Get("sv_packetdelay", "0", CVAR_CHEAT_PROTECTED);
    Cvar_Get("timescale", "1", CVAR_CHEAT_PROTECTED | CVAR_IN_SYSTEMINFO);
    Netchan_Startup(0);
    drainLoopback();
    // The clock source is installed while the time is 0, and the clock then moves to 1000 ms.
    // Tests that send without setting the time first therefore count their delays from 1000.
    fakeMicros = 0;
    Sys_SetClockSource(fakeClock);
    setClockMsec(1000);
  }
  void TearDown() override {
    // Whatever is still delayed goes out (to 127.0.0.1 only) before the next test.
    setClockMsec(1000000);
    // 1,000,000 ms is far past the latest release time used in these tests, so one call empties
    // the list. It must run before the clock source is reset, or the release times would be
    // compared with a different clock.
    PrintedBy([] { NET_SendDueDelayedPackets(); });
    Sys_SetClockSource(nullptr);
    NetFixture::TearDown();
  }

  // A packet that goes out at once, so that what arrives after it at the peer was
  // still held back when it was sent.
  static void sendMarker(const UdpPeer& peer) {
    const netAddress_t to = peer.address();
    // Calls the system layer directly, past NET_DispatchPacket, so neither delay setting can hold
    // the marker. The length 6 leaves out the terminating zero.
    Sys_SendPacket(6, "marker", &to);
  }
};

}  // namespace

// ---- Loopback ----

TEST_F(NetDispatch, TwentyWritesBeforeAReadLeaveTheLastSixteenInOrder) {
  // Each packet carries its own number. Twenty writes into sixteen places push out 0 to 3, so the
  // reads below start at 4.
  for (int32_t i = 0; i < 20; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    NET_WriteLoopback(SIDE_CLIENT, 1, &byte);
  }
  bytes_t got;
  for (int32_t i = 4; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(readLoopback(SIDE_SERVER, &got));
    EXPECT_EQ(got, bytes_t{static_cast<uint8_t>(i)});
  }
  EXPECT_FALSE(readLoopback(SIDE_SERVER, &got));
  // Each side writes into the other's queue only.
  EXPECT_FALSE(readLoopback(SIDE_CLIENT, &got));
  NET_WriteLoopback(SIDE_SERVER, 2, "ok");
  ASSERT_TRUE(readLoopback(SIDE_CLIENT, &got));
  EXPECT_EQ(got, textBytes("ok"));
}

TEST_F(NetDispatch, ASlotHoldsTheLargestMessageAndNoMore) {
  bytes_t large(MAX_MSGLEN);
  for (size_t i = 0; i < large.size(); ++i) {
    // Neighbouring bytes differ, so a copy that is shifted or cut short shows up in the
    // comparison.
    large[i] = static_cast<uint8_t>(i * 7);
  }
  NET_WriteLoopback(SIDE_SERVER, MAX_MSGLEN, large.data());
  bytes_t got;
  ASSERT_TRUE(readLoopback(SIDE_CLIENT, &got));
  EXPECT_EQ(got, large);

  // One byte over the limit: MAX_MSGLEN is 16384, hence the 16385 in the message. The packet is
  // dropped whole, not cut to fit, and the queue stays empty.
  bytes_t tooLarge(MAX_MSGLEN + 1, 1);
  const std::string printed =
      PrintedBy([&] { NET_WriteLoopback(SIDE_SERVER, MAX_MSGLEN + 1, tooLarge.data()); });
  EXPECT_EQ(printed, "NET_WriteLoopback: a packet of 16385 bytes does not fit a loopback slot\n");
  EXPECT_FALSE(readLoopback(SIDE_CLIENT, &got));
}

TEST_F(NetDispatch, TheReaderNeverCopiesMoreThanItsMessageHolds) {
  // The temporary vector is gone after this statement, so the queue must hold its own copy of the
  // bytes.
  NET_WriteLoopback(SIDE_CLIENT, 2000, bytes_t(2000, 9).data());
  NET_WriteLoopback(SIDE_CLIENT, 3, "abc");
  // Eight guard bytes lie behind the 1400 the message is told about. The first of them is checked
  // at the end, where an overrun would show first.
  std::vector<uint8_t> storage(CHANNEL_PACKET_BYTES + 8, 0xEE);
  msg_t msg;
  MSG_InitBuffer(&msg, storage.data(), CHANNEL_PACKET_BYTES);
  netAddress_t from;
  int32_t got = 0;
  // A single call passes over the 2000-byte packet, prints the complaint and goes on to the next
  // one. That is why it still returns 1, with the three bytes of "abc".
  const std::string printed = PrintedBy([&] { got = NET_ReadLoopback(SIDE_SERVER, &from, &msg); });
  EXPECT_EQ(printed, "NET_ReadLoopback: a packet of 2000 bytes does not fit a 1400-byte message\n");
  ASSERT_EQ(got, 1);
  EXPECT_EQ(msg.size, 3);
  EXPECT_EQ(bytes_t(storage.begin(), storage.begin() + 3), textBytes("abc"));
  EXPECT_EQ(storage[CHANNEL_PACKET_BYTES], 0xEE);
}

// ---- Routing ----

TEST_F(NetDispatch, RoutingByAddressKind) {
  const netAddress_t loopback = typedAddress(ADDR_LOOPBACK);
  const netAddress_t none = typedAddress(ADDR_NONE);
  const netAddress_t bot = typedAddress(ADDR_BOT);
  // Packets for bots and for no address vanish without a message, and they land in neither queue.
  std::string printed = PrintedBy([&] {
    NET_DispatchPacket(SIDE_SERVER, 3, "bot", &bot);
    NET_DispatchPacket(SIDE_CLIENT, 4, "none", &none);
  });
  EXPECT_EQ(printed, "");
  bytes_t got;
  EXPECT_FALSE(readLoopback(SIDE_CLIENT, &got));
  EXPECT_FALSE(readLoopback(SIDE_SERVER, &got));

  // Loopback is never delayed.
  Cvar_AssignString("cl_packetdelay", "500");
  // The clock stands still and nothing sends the due packets here, so a held packet could not
  // reach the read below.
  NET_DispatchPacket(SIDE_CLIENT, 5, "local", &loopback);
  ASSERT_TRUE(readLoopback(SIDE_SERVER, &got));
  EXPECT_EQ(got, textBytes("local"));
}

namespace {

struct routed_t {
  const char* route;
  bytes_t bytes;
};
// The routes are plain functions that can capture nothing, so they and the tests share this list
// and serverTakes. Clear the list before each delivery whose result is checked.
std::vector<routed_t>& routed() {
  static std::vector<routed_t> list;
  return list;
}
bool serverTakes = false;
// The return value says whether a server took the packet. A refused packet is not recorded, so it
// shows up in no expected list.
bool recordServer(const netAddress_t* from, msg_t* msg) {
  EXPECT_EQ(from->type, ADDR_LOOPBACK);
  if (!serverTakes) {
    return false;
  }
  // Copies the bytes out, so the record does not depend on the message buffer after the route
  // returns.
  routed().push_back({"server", bytes_t(msg->buffer, msg->buffer + msg->size)});
  return true;
}
void recordClient(const netAddress_t* from, msg_t* msg) {
  EXPECT_EQ(from->type, ADDR_LOOPBACK);
  routed().push_back({"client", bytes_t(msg->buffer, msg->buffer + msg->size)});
}
constexpr netPacketRoutes_t kRecordRoutes = {.server = recordServer, .client = recordClient};

}  // namespace

TEST_F(NetDispatch, LoopbackPacketsGoToTheRouteOfTheSideTheyWereSentTo) {
  routed().clear();
  const netAddress_t loopback = typedAddress(ADDR_LOOPBACK);
  struct deliveryCase_t {
    bool serverTakes;
    std::vector<std::string> expected;  // "route:bytes" in delivery order
  } cases[] = {
      // Those the server sent go to the client first, then the client's to the server.
      {true, {"client:to client 1", "client:to client 2", "server:to server"}},
      // With no server to take them the client's packets are dropped, not turned round.
      {false, {"client:to client 1", "client:to client 2"}},
  };
  NET_SetPacketRoutes(&kRecordRoutes);
  for (const deliveryCase_t& c : cases) {
    SCOPED_TRACE(c.serverTakes);
    serverTakes = c.serverTakes;
    routed().clear();
    // The client's packet is queued first but is expected last: delivery goes by queue, not by the
    // time of sending.
    NET_DispatchPacket(SIDE_CLIENT, 9, "to server", &loopback);
    NET_DispatchPacket(SIDE_SERVER, 11, "to client 1", &loopback);
    NET_DispatchPacket(SIDE_SERVER, 11, "to client 2", &loopback);
    NET_DeliverLoopbackPackets();
    std::vector<std::string> got;
    for (const routed_t& r : routed()) {
      got.push_back(std::string(r.route) + ":" + std::string(r.bytes.begin(), r.bytes.end()));
    }
    EXPECT_EQ(got, c.expected);
    bytes_t left;
    // Both queues must be empty in the refusing case too: a packet the server does not take is
    // used up, not kept for the next delivery.
    EXPECT_FALSE(readLoopback(SIDE_CLIENT, &left));
    EXPECT_FALSE(readLoopback(SIDE_SERVER, &left));
  }

  // The null routes take everything and show nothing.
  NET_SetPacketRoutes(nullptr);
  NET_DispatchPacket(SIDE_SERVER, 4, "lost", &loopback);
  NET_DispatchPacket(SIDE_CLIENT, 4, "lost", &loopback);
  // Removes the entries of the last case, which would otherwise make the check for an empty list
  // fail.
  routed().clear();
  EXPECT_EQ(PrintedBy([] { NET_DeliverLoopbackPackets(); }), "");
  EXPECT_TRUE(routed().empty());
  bytes_t left;
  EXPECT_FALSE(readLoopback(SIDE_CLIENT, &left));
  EXPECT_FALSE(readLoopback(SIDE_SERVER, &left));
}

TEST_F(NetDispatch, ShowpacketsTracesOnlyConnectionlessPackets) {
  const netAddress_t loopback = typedAddress(ADDR_LOOPBACK);
  Cvar_AssignString("showpackets", "1");
  const std::string printed = PrintedBy([&] {
    // Of the three packets only this one has all four FF bytes: the second starts with 01 and the
    // third is one byte short. The escape ends before "hi" because h is not a hex digit.
    NET_DispatchPacket(SIDE_CLIENT, 6, "\xFF\xFF\xFF\xFFhi", &loopback);
    NET_DispatchPacket(SIDE_CLIENT, 6, "\x01\xFF\xFF\xFFhi", &loopback);
    NET_DispatchPacket(SIDE_CLIENT, 3, "\xFF\xFF\xFF", &loopback);
  });
  EXPECT_EQ(printed, "send packet    6\n");
}

// ---- Delayed packets ----

TEST_F(NetDispatch, ADelayIsDividedByTimescaleAndSentStrictlyAfterIt) {
  startNetworking();
  UdpPeer peer;
  const netAddress_t to = peer.address();
  Cvar_AssignString("cl_packetdelay", "300");
  Cvar_AssignString("timescale", "2");
  PrintedBy([&] { NET_DispatchPacket(SIDE_CLIENT, 7, "delayed", &to); });

  setClockMsec(1150);  // released at 1000 + 300 / 2: due from 1151 on
  PrintedBy([&] {
    NET_SendDueDelayedPackets();
    sendMarker(peer);
  });
  setClockMsec(1151);
  PrintedBy([] { NET_SendDueDelayedPackets(); });
  // The order of arrival is the proof. Had the packet gone out at 1150, it would have reached the
  // peer ahead of the marker.
  EXPECT_EQ(peer.receive(2000), textBytes("marker"));
  EXPECT_EQ(peer.receive(2000), textBytes("delayed"));
}

TEST_F(NetDispatch, DelaysAreCappedAndTheServerHasItsOwn) {
  startNetworking();
  UdpPeer peer;
  const netAddress_t to = peer.address();
  Cvar_AssignString("cl_packetdelay", "5000");
  PrintedBy([&] {
    NET_DispatchPacket(SIDE_CLIENT, 6, "capped", &to);
    // The client's delay does not hold the server's packets.
    NET_DispatchPacket(SIDE_SERVER, 6, "server", &to);
  });
  // Received before the clock moves, so the server's packet was sent at once while the client's
  // was held.
  EXPECT_EQ(peer.receive(2000), textBytes("server"));

  setClockMsec(1999);
  PrintedBy([&] {
    NET_SendDueDelayedPackets();
    sendMarker(peer);
  });
  // Sending is strictly after the release time, so a packet that stays at 1999 and leaves at 2000
  // was released at 1999: the 5000 was cut to 999 ms.
  setClockMsec(2000);
  PrintedBy([] { NET_SendDueDelayedPackets(); });
  EXPECT_EQ(peer.receive(2000), textBytes("marker"));
  EXPECT_EQ(peer.receive(2000), textBytes("capped"));

  Cvar_AssignString("cl_packetdelay", "0");
  Cvar_AssignString("sv_packetdelay", "100");
  // Dispatched at 2000 with a delay of 100, so the release time is 2100 and the packet leaves from
  // 2101 on. The marker is sent while the clock still reads 2000.
  PrintedBy([&] { NET_DispatchPacket(SIDE_SERVER, 4, "late", &to); });
  PrintedBy([&] { sendMarker(peer); });
  setClockMsec(2101);
  PrintedBy([] { NET_SendDueDelayedPackets(); });
  EXPECT_EQ(peer.receive(2000), textBytes("marker"));
  EXPECT_EQ(peer.receive(2000), textBytes("late"));
}

TEST_F(NetDispatch, DelayedPacketsLeaveInTheOrderTheyCame) {
  startNetworking();
  UdpPeer peer;
  const netAddress_t to = peer.address();
  Cvar_AssignString("cl_packetdelay", "500");
  PrintedBy([&] { NET_DispatchPacket(SIDE_CLIENT, 5, "first", &to); });
  // The delay is fixed when a packet is dispatched. The first keeps its release time of 1500; with
  // the new value it would go out at 1200, ahead of the marker.
  Cvar_AssignString("cl_packetdelay", "100");
  PrintedBy([&] { NET_DispatchPacket(SIDE_CLIENT, 6, "second", &to); });

  // The second is due at 1101 but waits behind the first.
  setClockMsec(1200);
  PrintedBy([&] {
    NET_SendDueDelayedPackets();
    sendMarker(peer);
  });
  // At 1501 the first becomes due and stops blocking the list, so one call sends both, in the
  // order they were dispatched.
  setClockMsec(1501);
  PrintedBy([] { NET_SendDueDelayedPackets(); });
  EXPECT_EQ(peer.receive(2000), textBytes("marker"));
  EXPECT_EQ(peer.receive(2000), textBytes("first"));
  EXPECT_EQ(peer.receive(2000), textBytes("second"));
}

TEST_F(NetDispatch, ATimescaleThatIsNotPositiveLeavesTheDelayUnscaled) {
  startNetworking();
  UdpPeer peer;
  const netAddress_t to = peer.address();
  Cvar_AssignString("cl_packetdelay", "200");
  // Zero cannot be divided by, and a negative value would put the release time before the
  // dispatch. Both leave the full 200 ms: 10000 + 200 = 10200, sent from 10201 on.
  for (const char* timescale : {"0", "-2"}) {
    SCOPED_TRACE(timescale);
    Cvar_AssignString("timescale", timescale);
    // The second pass turns the clock back from 10201. The list is empty by then, so no waiting
    // packet sees time run backwards.
    setClockMsec(10000);
    PrintedBy([&] { NET_DispatchPacket(SIDE_CLIENT, 3, "one", &to); });
    setClockMsec(10200);
    PrintedBy([&] {
      NET_SendDueDelayedPackets();
      sendMarker(peer);
    });
    setClockMsec(10201);
    PrintedBy([] { NET_SendDueDelayedPackets(); });
    EXPECT_EQ(peer.receive(2000), textBytes("marker"));
    EXPECT_EQ(peer.receive(2000), textBytes("one"));
  }
}

// ---- Connectionless packets ----

TEST_F(NetDispatch, ConnectionlessTextIsTheTextBehindFourFFBytes) {
  const netAddress_t loopback = typedAddress(ADDR_LOOPBACK);
  NET_SendConnectionlessText(SIDE_SERVER, &loopback, "getinfo %s", "xxx");
  bytes_t got;
  ASSERT_TRUE(readLoopback(SIDE_CLIENT, &got));
  // Four FF bytes and the 11 characters of "getinfo xxx"; no terminating zero is sent.
  ASSERT_EQ(got.size(), 15u);
  EXPECT_EQ(got, textBytes("\xFF\xFF\xFF\xFFgetinfo xxx"));

  // The longest text fits a loopback slot whole.
  const std::string longest(16379, 'a');
  // The formatted text is 16382 characters long and loses its last three. 4 + 16379 = 16383 bytes
  // arrive, one less than a slot holds.
  NET_SendConnectionlessText(SIDE_SERVER, &loopback, "%s%s", longest.c_str(), "cut");
  ASSERT_TRUE(readLoopback(SIDE_CLIENT, &got));
  EXPECT_EQ(got.size(), 16383u);
}

TEST_F(NetDispatch, ConnectionlessDataIsCompressedFromByteTwelve) {
  const netAddress_t loopback = typedAddress(ADDR_LOOPBACK);
  // The clear first 12 bytes are the four FF bytes and the eight characters of "connect " with its
  // space, so the code starts at the opening quote. The repeated keys make the text long and
  // uniform enough to shrink.
  std::string request = "connect \"";
  for (int32_t i = 0; i < 40; ++i) {
    request += "\\key" + std::to_string(i) + "\\value";
  }
  request += "\"";
  NET_SendConnectionlessData(SIDE_CLIENT, &loopback, reinterpret_cast<const uint8_t*>(request.data()),
                             static_cast<int32_t>(request.size()));
  bytes_t got;
  ASSERT_TRUE(readLoopback(SIDE_SERVER, &got));
  const std::string plain = "\xFF\xFF\xFF\xFF" + request;
  EXPECT_EQ(std::string(got.begin(), got.begin() + 12), plain.substr(0, 12));
  EXPECT_LT(got.size(), plain.size());

  // Decompression works in place and makes the message longer, so it needs more storage than the
  // received bytes fill; output beyond the message's capacity would be cut.
  std::vector<uint8_t> storage(32768);
  std::memcpy(storage.data(), got.data(), got.size());
  msg_t msg;
  MSG_InitBuffer(&msg, storage.data(), static_cast<int32_t>(storage.size()));
  // The bytes were copied in behind the message's back, so its size has to be set by hand before
  // decompressing.
  msg.size = static_cast<int32_t>(got.size());
  Huffman_DecompressMessage(&msg, 12);
  EXPECT_EQ(std::string(storage.begin(), storage.begin() + msg.size), plain);
}

TEST_F(NetDispatch, TooMuchConnectionlessDataIsRefused) {
  const netAddress_t loopback = typedAddress(ADDR_LOOPBACK);
  // One byte over the limit of 32764, which together with the four FF bytes makes 32768. The data
  // is refused whole, and nothing is queued.
  const bytes_t data(MAX_CONNECTIONLESS_DATA + 1, 'x');
  const std::string printed = PrintedBy([&] {
    NET_SendConnectionlessData(SIDE_CLIENT, &loopback, data.data(), static_cast<int32_t>(data.size()));
  });
  EXPECT_TRUE(contains(printed, "WARNING: NET_SendConnectionlessData: 32765 bytes of data refused")) << printed;
  bytes_t got;
  EXPECT_FALSE(readLoopback(SIDE_SERVER, &got));
}
