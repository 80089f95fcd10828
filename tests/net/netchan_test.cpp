// The network channel: the raw header of each kind of channel, how messages are cut
// into fragments, the sequence rules and reassembly on hostile and lost datagrams,
// and two channels talking over UDP on 127.0.0.1 through a test relay that loses,
// repeats and reorders datagrams.
#include "net/netchan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/kbyteorder.h"
#include "net/loopback.h"
#include "transport_fixture.h"

using nettest::contains;
using nettest::DropTextOf;
using nettest::PrintedBy;
using nettest::typedAddress;
using nettest::UdpPeer;

namespace {

using bytes_t = std::vector<uint8_t>;

// The startup value is wider than 16 bits on purpose: 0x12345 masked with 0xFFFF is 0x2345, so a
// port that was not cut down would differ from kKport.
constexpr int32_t kStartupPort = 0x12345;
constexpr int32_t kKport = kStartupPort & 0xFFFF;
constexpr int32_t kChallenge = 0x7654321;

// Makes a payload whose bytes depend on their position, so pieces joined at the wrong offset do
// not compare equal. The i * 13 term alone repeats after 256 bytes; the added i >> 8 shifts each
// further block by one. With seed 3, byte 0 is 3, and byte 256 is 3 + 3328 + 1, which leaves 4.
bytes_t pattern(int32_t length, uint8_t seed) {
  bytes_t bytes(static_cast<size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  }
  return bytes;
}

// Little-endian fields, written and read through the byte-order helpers so the test
// means the same on a big-endian host.
void putLong(bytes_t* out, uint32_t value) {
  const int32_t little = K_ByteSwap32(static_cast<int32_t>(value));
  uint8_t p[4];
  std::memcpy(p, &little, 4);
  for (uint8_t byte : p) {
    out->push_back(byte);
  }
}
void putShort(bytes_t* out, int32_t value) {
  // The value keeps its low 16 bits, so a negative length such as -4 travels as 0xFFFC and can be
  // used to test a hostile header.
  const int16_t little = K_ByteSwap16(static_cast<int16_t>(value));
  uint8_t p[2];
  std::memcpy(p, &little, 2);
  out->push_back(p[0]);
  out->push_back(p[1]);
}
// There is no bounds check: four bytes must exist at the offset. The swap helper is its own
// inverse, so the call that wrote a field also reads it.
uint32_t longAt(const bytes_t& bytes, size_t offset) {
  int32_t raw;
  std::memcpy(&raw, bytes.data() + offset, 4);
  return static_cast<uint32_t>(K_ByteSwap32(raw));
}
// The result is signed, so a field above 0x7FFF would read back negative. kKport is 0x2345 and the
// fragment fields stay at or below 15600, so they compare directly.
int32_t shortAt(const bytes_t& bytes, size_t offset) {
  int16_t raw;
  std::memcpy(&raw, bytes.data() + offset, 2);
  return K_ByteSwap16(raw);
}

// The check words the channel puts in its headers, written down once from what it
// sent: a change to the word's formula breaks every peer, so it must show here.
struct checkWordCase_t {
  int32_t challenge;
  uint32_t sequence;
  uint32_t word;
};
// The tests that build headers by hand take their words from here through checkOf, so a new
// challenge and sequence pair in such a test needs a row first. The rows for sequence 7 differ
// only in the challenge and give different words, which the test of foreign packets relies on.
constexpr checkWordCase_t kCheckWords[] = {
    {kChallenge, 1, 0x00000000u},  // the first sequence always gives 0
    {kChallenge, 2, 0x09afc563u},         {kChallenge, 3, 0x114a8a42u},
    {kChallenge, 4, 0x1af04fa5u},         {kChallenge, 5, 0x239f0c84u},
    {kChallenge, 7, 0x34a196c6u},         {kChallenge, 9, 0x45ea1f08u},
    {kChallenge, 41, 0x28528368u},        {kChallenge + 1, 7, 0x34a196ccu},
    {kChallenge, 0x40000001, 0x40000000u},  // the product wraps
    {-1, 3, 0x00000002u},                 {-0x12345678, 1000, 0x0e4592c8u},
};

// The pinned word of the table; a case missing from it is a fault of the test.
uint32_t checkOf(int32_t challenge, uint32_t sequence) {
  for (const checkWordCase_t& c : kCheckWords) {
    if (c.challenge == challenge && c.sequence == sequence) {
      return c.word;
    }
  }
  // ADD_FAILURE marks the test as failed but lets it run on. The ASSERT macros return without a
  // value and so cannot be used in a function that returns one.
  ADD_FAILURE() << "no pinned check word for challenge " << challenge << ", sequence " << sequence;
  return 0;
}

// The two fields as they stand in the header. The length is what the header declares, not what the
// payload holds, so a test can make the two disagree.
struct fragment_t {
  int32_t start;
  int32_t length;
};

// A datagram as a peer would build it for a channel of `side` (the receiver's side:
// a server channel receives client packets, which carry the port number).
bytes_t datagramFor(netSide_t receiverSide, uint32_t sequence, const bytes_t& payload,
                    const fragment_t* fragment = nullptr, int32_t challenge = kChallenge, bool legacy = false) {
  // The fields must go out in the order the channel reads them. For a current server channel the
  // sequence is at 0, the port at 4, the check word at 6, the fragment fields at 10 and the
  // payload at 14; without a fragment the payload starts at 10.
  bytes_t out;
  putLong(&out, sequence | (fragment ? CHANNEL_FRAGMENT_FLAG : 0u));
  // The port written is kKport although newChannel sets up its channels with 77, and the server
  // tests still expect these packets to be taken: accepting does not compare the port.
  if (receiverSide == SIDE_SERVER) {
    putShort(&out, kKport);
  }
  if (!legacy) {
    putLong(&out, checkOf(challenge, sequence));
  }
  if (fragment) {
    putShort(&out, fragment->start);
    putShort(&out, fragment->length);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A received datagram in a message of `room` bytes, as the receive loop hands it on.
struct received_t {
  // The message points into this storage, so a copy of the struct would still refer to the bytes
  // of the original. The tests build each one in place and offer it by pointer.
  std::vector<uint8_t> storage;
  msg_t msg;
  // The storage holds the larger of the two sizes, so copying a datagram longer than the room
  // stays within bounds.
  received_t(const bytes_t& bytes, int32_t room) : storage(std::max(static_cast<size_t>(room), bytes.size())) {
    // The data pointer of an empty vector may be null, and memcpy must not be given null even for
    // zero bytes.
    if (!bytes.empty()) {
      std::memcpy(storage.data(), bytes.data(), bytes.size());
    }
    // The message is told only the room, not the true size of the storage, so a test can set how
    // large a reassembled message may grow. The received size is then filled in by hand.
    MSG_InitBuffer(&msg, storage.data(), room);
    msg.size = static_cast<int32_t>(bytes.size());
  }
  // Useful once the channel has accepted the datagram, because accepting moves readOffset past the
  // header. After reassembly it gives the whole joined message, which the channel writes back into
  // the same storage.
  bytes_t body() const { return bytes_t(storage.begin() + msg.readOffset, storage.begin() + msg.size); }
};

class Netchan : public nettest::NetFixture {
 protected:
  // The base fixture comes first, since the cvars and the channel start-up build on it. Start-up
  // output is swallowed here so that it does not mix with the text a test compares.
  void SetUp() override {
    NetFixture::SetUp();
    Cvar_Get("cl_packetdelay", "0", CVAR_CHEAT_PROTECTED);
    Cvar_Get("sv_packetdelay", "0", CVAR_CHEAT_PROTECTED);
    PrintedBy([] { Netchan_Startup(kStartupPort); });
    // A datagram left in the loopback would otherwise be taken for the first one this test sends.
    drain();
  }

  static void drain() {
    bytes_t ignored;
    // The loop ends only when both directions are empty in the same pass; the second is read
    // whenever the first has nothing.
    while (nextDatagram(SIDE_CLIENT, &ignored) || nextDatagram(SIDE_SERVER, &ignored)) {
    }
  }

  // What a channel of `sender` side sent over the loopback.
  static bool nextDatagram(netSide_t sender, bytes_t* out) {
    std::vector<uint8_t> storage(MAX_MSGLEN);
    msg_t msg;
    MSG_InitBuffer(&msg, storage.data(), MAX_MSGLEN);
    netAddress_t from;
    // The loopback is read from the receiving end, so what a client sent is fetched as the server,
    // and the other way round.
    if (!NET_ReadLoopback(sender == SIDE_CLIENT ? SIDE_SERVER : SIDE_CLIENT, &from, &msg)) {
      return false;
    }
    out->assign(storage.begin(), storage.begin() + msg.size);
    return true;
  }

  // Sends the whole message, fragments and all; returns the datagrams.
  static std::vector<bytes_t> sendWhole(netChannel_t* channel, const bytes_t& message) {
    // Netchan_Transmit sends a short message whole, or the first fragment of a long one. The
    // others wait in the channel until they are asked for one by one, and unsentFragments clears
    // after the last.
    Netchan_Transmit(channel, static_cast<int32_t>(message.size()), message.data());
    while (channel->unsentFragments) {
      Netchan_TransmitNextFragment(channel);
    }
    std::vector<bytes_t> sent;
    bytes_t one;
    // Everything queued from this side is collected, so datagrams that an earlier send left unread
    // would appear in the result too.
    while (nextDatagram(channel->side, &one)) {
      sent.push_back(one);
    }
    return sent;
  }

  // Hands out four static records in turn, so a returned pointer is good until the fourth call
  // after it, which sets the same record up again. No test here holds more than two at once.
  static netChannel_t* newChannel(netSide_t side, bool legacy = false) {
    static netChannel_t channels[4];
    static int32_t next = 0;
    netChannel_t* channel = &channels[next++ % 4];
    // The loopback address lets nextDatagram pick up what the channel sends. The port of 77
    // differs from kKport, so a client header holding kKport shows that the sent port comes from
    // start-up and not from the channel.
    const netAddress_t loopback = typedAddress(ADDR_LOOPBACK);
    Netchan_InitChannel(side, channel, &loopback, 77, kChallenge, legacy ? 1 : 0);
    return channel;
  }

  // Offers a datagram to the channel; the accept result.
  static int32_t offer(netChannel_t* channel, received_t* datagram) {
    return Netchan_AcceptPacket(channel, &datagram->msg);
  }
};

using NetchanAccept = Netchan;
using NetchanFragments = Netchan;

}  // namespace

// ---- Set-up ----

TEST_F(Netchan, StartupRegistersItsCvars) {
  EXPECT_EQ(Cvar_ReadInteger("net_kport"), kKport);
  EXPECT_NE(Cvar_ReadFlags("net_kport") & CVAR_STARTUP_ONLY, 0);
  EXPECT_NE(Cvar_ReadFlags("showpackets") & CVAR_TRANSIENT, 0);
  EXPECT_NE(Cvar_ReadFlags("showdrop") & CVAR_TRANSIENT, 0);
}

TEST_F(Netchan, InitClearsTheWholeRecord) {
  netChannel_t channel;
  // The fill is non-zero, so a field that the set-up does not write keeps 0x5A bytes and fails its
  // check below.
  std::memset(&channel, 0x5A, sizeof(channel));
  const netAddress_t to = nettest::localAddress(5);
  Netchan_InitChannel(SIDE_SERVER, &channel, &to, 99, 1234, 1);
  EXPECT_EQ(channel.side, SIDE_SERVER);
  EXPECT_EQ(NET_CompareAdrAndPort(&channel.remoteAddress, &to), 1);
  EXPECT_EQ(channel.kport, 99);
  EXPECT_EQ(channel.challenge, 1234);
  EXPECT_EQ(channel.legacyProtocol, 1);
  EXPECT_EQ(channel.incomingSequence, 0);
  // Sending starts at 1 while the last received sequence is 0, so the first packet of a peer
  // counts as new with nothing dropped before it.
  EXPECT_EQ(channel.outgoingSequence, 1);
  EXPECT_EQ(channel.droppedCount, 0);
  EXPECT_EQ(channel.fragmentLength, 0);
  EXPECT_EQ(channel.unsentFragments, 0);
  EXPECT_EQ(channel.fragmentBuffer[MAX_MSGLEN - 1], 0);
  EXPECT_EQ(channel.unsentBuffer[0], 0);
}

// ---- Headers ----

TEST_F(Netchan, TheCheckWordOfEachPinnedCase) {
  for (const checkWordCase_t& c : kCheckWords) {
    SCOPED_TRACE(testing::Message() << "challenge " << c.challenge << ", sequence " << c.sequence);
    netChannel_t* channel = newChannel(SIDE_SERVER);
    channel->challenge = c.challenge;
    channel->outgoingSequence = static_cast<int32_t>(c.sequence);
    const std::vector<bytes_t> sent = sendWhole(channel, {'w'});
    ASSERT_EQ(sent.size(), 1u);
    // A server channel writes no port, so the check word follows straight after the four sequence
    // bytes.
    EXPECT_EQ(longAt(sent[0], 4), c.word);
    // And the receiving end takes exactly that word.
    netChannel_t* receiver = newChannel(SIDE_CLIENT);
    // A fresh receiver stands at sequence 0, so each sequence of the table is newer and the check
    // word decides the result.
    receiver->challenge = c.challenge;
    received_t datagram(sent[0], 64);
    EXPECT_EQ(offer(receiver, &datagram), 1);
  }
}

// The sizes add up from 4 bytes of sequence, 2 of port for a client and 4 of check word unless
// legacy: 4 + 2 + 4 = 10 for a current client, and 4 alone for a legacy server.
TEST_F(Netchan, HeaderOfEachKindOfChannel) {
  struct headerCase_t {
    netSide_t side;
    bool legacy;
    size_t headerBytes;
  } cases[] = {{SIDE_CLIENT, false, 10}, {SIDE_SERVER, false, 8}, {SIDE_CLIENT, true, 6}, {SIDE_SERVER, true, 4}};
  for (const headerCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.side == SIDE_CLIENT ? "client" : "server") + (c.legacy ? " legacy" : ""));
    netChannel_t* channel = newChannel(c.side, c.legacy);
    // An empty message uses up sequence 1, whose check word is 0. The message examined then has
    // sequence 2 and a non-zero word, so a field left at zero is noticed.
    sendWhole(channel, {});
    const std::vector<bytes_t> sent = sendWhole(channel, {'a', 'b', 'c'});
    ASSERT_EQ(sent.size(), 1u);
    const bytes_t& d = sent[0];
    ASSERT_EQ(d.size(), c.headerBytes + 3);
    EXPECT_EQ(longAt(d, 0), 2u);
    size_t at = 4;
    if (c.side == SIDE_CLIENT) {
      EXPECT_EQ(shortAt(d, at), kKport);
      at += 2;
    }
    if (!c.legacy) {
      EXPECT_EQ(longAt(d, at), checkOf(kChallenge, 2));
      at += 4;
    }
    EXPECT_EQ(bytes_t(d.begin() + static_cast<long>(at), d.end()), (bytes_t{'a', 'b', 'c'}));
    EXPECT_EQ(channel->outgoingSequence, 3);
    // The recorded size counts the header as well as the payload: 13 for the current client's
    // three bytes.
    EXPECT_EQ(channel->lastSentSize, static_cast<int32_t>(d.size()));
  }
}

// Splitting starts at exactly 1300 bytes. A piece shorter than 1300 marks the end, so a multiple
// of 1300 needs an empty last piece: 2600 goes as 1300, 1300, 0. The largest message gives 12 *
// 1300 = 15600 and a last piece of 784, 16384 in all.
TEST_F(Netchan, FragmentationTable) {
  struct splitCase_t {
    int32_t length;
    std::vector<int32_t> pieces;  // empty: one whole datagram
  } cases[] = {
      {0, {}},
      {1299, {}},
      {1300, {1300, 0}},
      {2600, {1300, 1300, 0}},
      {2700, {1300, 1300, 100}},
      {MAX_MSGLEN, {1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 784}},
  };
  for (const splitCase_t& c : cases) {
    SCOPED_TRACE(c.length);
    netChannel_t* channel = newChannel(SIDE_SERVER);
    channel->outgoingSequence = 41;
    const bytes_t message = pattern(c.length, 3);
    const std::vector<bytes_t> sent = sendWhole(channel, message);
    // All fragments of a message share its sequence, and the counter moves on once, after the last
    // of them.
    EXPECT_EQ(channel->outgoingSequence, 42);
    EXPECT_EQ(channel->unsentFragments, 0);
    if (c.pieces.empty()) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(longAt(sent[0], 0), 41u);
      EXPECT_EQ(sent[0].size(), static_cast<size_t>(8 + c.length));
      continue;
    }
    ASSERT_EQ(sent.size(), c.pieces.size());
    int32_t start = 0;
    bytes_t joined;
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(i);
      const bytes_t& d = sent[i];
      EXPECT_EQ(longAt(d, 0), 41u | CHANNEL_FRAGMENT_FLAG);
      EXPECT_EQ(longAt(d, 4), checkOf(kChallenge, 41));  // the check word uses the sequence without its flag
      EXPECT_EQ(shortAt(d, 8), start);
      EXPECT_EQ(shortAt(d, 10), c.pieces[i]);
      // The 12 bytes are the 8 of a server header and 4 for the fragment's start and length.
      ASSERT_EQ(d.size(), static_cast<size_t>(12 + c.pieces[i]));
      joined.insert(joined.end(), d.begin() + 12, d.end());
      start += c.pieces[i];
    }
    EXPECT_EQ(joined, message);
  }
}

TEST_F(Netchan, AMessageOverTheLimitIsADropError) {
  netChannel_t* channel = newChannel(SIDE_CLIENT);
  // The buffer really holds the extra byte, so the length passed below describes memory that
  // exists.
  const bytes_t message(MAX_MSGLEN + 1, 0);
  EXPECT_EQ(DropTextOf([&] { Netchan_Transmit(channel, MAX_MSGLEN + 1, message.data()); }),
            "Netchan_Transmit: length = 16385");
}

TEST_F(Netchan, ShowpacketsTracesSendsAndReceipts) {
  Cvar_AssignString("showpackets", "1");
  netChannel_t* client = newChannel(SIDE_CLIENT);
  std::string printed = PrintedBy([&] {
    sendWhole(client, pattern(5, 0));
    sendWhole(client, pattern(1300, 0));
  });
  // The sizes include the header. The client's 10 bytes plus 5 give 15; a fragment adds 4 more, so
  // 10 + 4 + 1300 is 1314, and the empty closing fragment is 14. Both fragments show sequence 2.
  EXPECT_EQ(printed,
            "client send   15 : s=1 ack=0\n"
            "client send 1314 : s=2 fragment=0,1300\n"
            "client send   14 : s=2 fragment=1300,0\n");
  netChannel_t* server = newChannel(SIDE_SERVER);
  received_t whole(datagramFor(SIDE_SERVER, 1, pattern(5, 0)), MAX_MSGLEN + 1);
  const fragment_t piece{0, 20};
  received_t part(datagramFor(SIDE_SERVER, 2, pattern(20, 0), &piece), MAX_MSGLEN + 1);
  printed = PrintedBy([&] {
    // The second datagram is accepted too: its 20 bytes are fewer than 1300, so this single
    // fragment completes its message.
    EXPECT_EQ(offer(server, &whole), 1);
    EXPECT_EQ(offer(server, &part), 1);
  });
  EXPECT_EQ(printed,
            "server recv   15 : s=1\n"
            "server recv   34 : s=2 fragment=0,20\n");
}

// ---- Accepting ----

TEST_F(NetchanAccept, SequencesCountDropsAndRefuseLateOrRepeatedPackets) {
  // The drop count describes the gap before the latest packet and is not a running total. Taking 2
  // after 0 misses one packet; taking 5 after 2 misses 3 and 4, so the count becomes 2, not 3.
  netChannel_t* channel = newChannel(SIDE_SERVER);
  received_t two(datagramFor(SIDE_SERVER, 2, {'x'}), 64);
  ASSERT_EQ(offer(channel, &two), 1);
  EXPECT_EQ(channel->droppedCount, 1);
  EXPECT_EQ(two.msg.readOffset, 10);
  EXPECT_EQ(two.body(), bytes_t{'x'});

  Cvar_AssignString("showdrop", "1");
  received_t five(datagramFor(SIDE_SERVER, 5, {'y'}), 64);
  std::string printed = PrintedBy([&] { EXPECT_EQ(offer(channel, &five), 1); });
  EXPECT_EQ(channel->droppedCount, 2);
  EXPECT_EQ(channel->incomingSequence, 5);
  EXPECT_EQ(printed, "loopback:Dropped 2 packets at 5\n");

  // An equal sequence is refused like an older one, which is what stops a repeated datagram from
  // being processed twice.
  for (uint32_t late : {5u, 4u, 1u}) {
    SCOPED_TRACE(late);
    received_t again(datagramFor(SIDE_SERVER, late, {'z'}), 64);
    printed = PrintedBy([&] { EXPECT_EQ(offer(channel, &again), 0); });
    EXPECT_EQ(printed, "loopback:Out of order packet " + std::to_string(late) + " at 5\n");
  }
  // The cvar governs only the printing; the late packet is still refused.
  Cvar_AssignString("showdrop", "0");
  received_t quiet(datagramFor(SIDE_SERVER, 3, {'z'}), 64);
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(offer(channel, &quiet), 0); }), "");
  EXPECT_EQ(channel->incomingSequence, 5);
}

TEST_F(NetchanAccept, TheCheckWordTiesPacketsToTheChallenge) {
  Cvar_AssignString("showdrop", "1");
  netChannel_t* channel = newChannel(SIDE_CLIENT);
  received_t foreign(datagramFor(SIDE_CLIENT, 7, {'a'}, nullptr, kChallenge + 1), 64);
  // A wrong check word is refused without a message even with showdrop on, and before the sequence
  // is recorded. Had 7 been recorded here, the genuine packet 7 below would be refused as a
  // repeat.
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(offer(channel, &foreign), 0); }), "");
  EXPECT_EQ(channel->incomingSequence, 0);
  received_t own(datagramFor(SIDE_CLIENT, 7, {'a'}), 64);
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(offer(channel, &own), 1); }), "loopback:Dropped 6 packets at 7\n");
  EXPECT_EQ(own.msg.readOffset, 8);

  // A legacy channel reads no check word at all.
  netChannel_t* legacy = newChannel(SIDE_SERVER, true);
  received_t old(datagramFor(SIDE_SERVER, 3, {'b'}, nullptr, kChallenge, true), 64);
  PrintedBy([&] { EXPECT_EQ(offer(legacy, &old), 1); });
  EXPECT_EQ(old.msg.readOffset, 6);
  EXPECT_EQ(old.body(), bytes_t{'b'});
}

TEST_F(NetchanAccept, ADatagramShorterThanItsHeaderIsRefused) {
  for (bool legacy : {false, true}) {
    netChannel_t* channel = newChannel(SIDE_SERVER, legacy);
    const bytes_t full = datagramFor(SIDE_SERVER, 9, {}, nullptr, kChallenge, legacy);
    // Every length below the full header is tried: 0 to 9 bytes for a current channel, 0 to 5 for
    // a legacy one. The storage behind the cut is zeroed, so only the message size tells that
    // fields are absent.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      SCOPED_TRACE(cut);
      received_t runt(bytes_t(full.begin(), full.begin() + static_cast<long>(cut)), 64);
      EXPECT_EQ(offer(channel, &runt), 0);
      EXPECT_EQ(channel->incomingSequence, 0);
    }
    const fragment_t piece{0, 0};
    const bytes_t fragment = datagramFor(SIDE_SERVER, 9, {}, &piece, kChallenge, legacy);
    // Taking off two bytes leaves the fragment's start in place but removes its length.
    received_t noFragmentFields(bytes_t(fragment.begin(), fragment.end() - 2), 64);
    EXPECT_EQ(offer(channel, &noFragmentFields), 0);
  }
}

// ---- Fragments ----

TEST_F(NetchanFragments, ReassemblyLooksLikeAnUnfragmentedPacket) {
  netChannel_t* sender = newChannel(SIDE_CLIENT);
  netChannel_t* receiver = newChannel(SIDE_SERVER);
  sender->outgoingSequence = 12;
  const bytes_t message = pattern(MAX_MSGLEN, 5);
  const std::vector<bytes_t> sent = sendWhole(sender, message);
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    // Room for the sequence in front of the whole message.
    received_t datagram(sent[i], MAX_MSGLEN + 4);
    // Every fragment but the last returns 0, so the caller sees nothing until the message is
    // complete.
    const int32_t result = offer(receiver, &datagram);
    if (i + 1 < sent.size()) {
      EXPECT_EQ(result, 0);
      continue;
    }
    ASSERT_EQ(result, 1);
    // The finished message replaces the last fragment in the buffer, with the 4-byte sequence in
    // front: 16384 + 4 bytes. Reading resumes at byte 4, which is bit 32, and the sequence stands
    // there without the fragment flag.
    EXPECT_EQ(datagram.msg.size, MAX_MSGLEN + 4);
    EXPECT_EQ(datagram.msg.readOffset, 4);
    EXPECT_EQ(datagram.msg.bitOffset, 32);
    EXPECT_EQ(longAt(datagram.storage, 0), 12u);
    EXPECT_EQ(datagram.body(), message);
    EXPECT_EQ(receiver->incomingSequence, 12);
    EXPECT_EQ(receiver->fragmentLength, 0);
  }
}

TEST_F(NetchanFragments, AnOutOfPlaceFragmentIsDroppedAndTheGatheredBytesStay) {
  Cvar_AssignString("showdrop", "1");
  netChannel_t* channel = newChannel(SIDE_SERVER);
  const bytes_t message = pattern(3000, 1);
  auto piece = [&](int32_t start, int32_t length) {
    const fragment_t f{start, length};
    return datagramFor(SIDE_SERVER, 4, bytes_t(message.begin() + start, message.begin() + start + length), &f);
  };
  received_t early(piece(1300, 1300), 2000);
  // The piece starts at 1300 while nothing is gathered yet. The gap is also reported, 4 - (0 + 1)
  // = 3, and fragments do not advance the incoming sequence until the message is complete, so the
  // same line comes again with the later pieces.
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(offer(channel, &early), 0); }),
            "loopback:Dropped 3 packets at 4\nloopback:Dropped a message fragment\n");
  received_t first(piece(0, 1300), 2000);
  PrintedBy([&] { EXPECT_EQ(offer(channel, &first), 0); });
  received_t skipped(piece(2600, 400), 2000);
  EXPECT_TRUE(contains(PrintedBy([&] { EXPECT_EQ(offer(channel, &skipped), 0); }), "Dropped a message fragment"));
  // The piece at 2600 does not match the 1300 bytes gathered, so it is left out, but the first
  // piece stays and the one at 1300 can still follow it.
  EXPECT_EQ(channel->fragmentLength, 1300);
  received_t second(piece(1300, 1300), 2000);
  PrintedBy([&] { EXPECT_EQ(offer(channel, &second), 0); });
  // Only the completing piece needs the larger room, because all 3000 bytes and the sequence are
  // written into its buffer. The earlier ones need room for just their own datagram.
  received_t last(piece(2600, 400), 4000);
  PrintedBy([&] { ASSERT_EQ(offer(channel, &last), 1); });
  EXPECT_EQ(last.body(), message);
}

TEST_F(NetchanFragments, ANewSequenceStartsReassemblyAfresh) {
  netChannel_t* channel = newChannel(SIDE_SERVER);
  const fragment_t head{0, 1300};
  received_t abandoned(datagramFor(SIDE_SERVER, 3, pattern(1300, 0), &head), 2000);
  EXPECT_EQ(offer(channel, &abandoned), 0);
  // The start of 1300 equals what was gathered for sequence 3. If the new sequence did not reset
  // that count, this tail would be joined to the head of another message.
  const fragment_t tail{1300, 5};
  received_t wrongTail(datagramFor(SIDE_SERVER, 4, pattern(5, 0), &tail), 2000);
  EXPECT_EQ(offer(channel, &wrongTail), 0);
  EXPECT_EQ(channel->fragmentSequence, 4);
  EXPECT_EQ(channel->fragmentLength, 0);
  const fragment_t only{0, 7};
  received_t fresh(datagramFor(SIDE_SERVER, 4, pattern(7, 9), &only), 2000);
  ASSERT_EQ(offer(channel, &fresh), 1);
  EXPECT_EQ(fresh.body(), pattern(7, 9));
}

TEST_F(NetchanFragments, ImpossibleLengthsAreRefused) {
  Cvar_AssignString("showdrop", "1");
  struct lengthCase_t {
    const char* name;
    int32_t declared;
    int32_t carried;
  } cases[] = {
      {"negative", -4, 10},
      {"longer than the datagram", 50, 49},
  };
  // Each case gets a fresh channel, so nothing is gathered and the declared length is the sole
  // reason for the refusal. The second case declares one byte more than the datagram holds.
  for (const lengthCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    netChannel_t* channel = newChannel(SIDE_SERVER);
    const fragment_t f{0, c.declared};
    received_t datagram(datagramFor(SIDE_SERVER, 2, pattern(c.carried, 0), &f), 2000);
    EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(offer(channel, &datagram), 0); }),
              "loopback:Dropped 1 packets at 2\nloopback:illegal fragment length\n");
    EXPECT_EQ(channel->fragmentLength, 0);
  }

  // Pieces that would carry the message past MAX_MSGLEN.
  netChannel_t* channel = newChannel(SIDE_SERVER);
  int32_t start = 0;
  for (int32_t i = 0; i < 12; ++i, start += 1300) {
    const fragment_t f{start, 1300};
    received_t datagram(datagramFor(SIDE_SERVER, 2, pattern(1300, 0), &f), 2000);
    PrintedBy([&] { EXPECT_EQ(offer(channel, &datagram), 0); });
  }
  // Twelve full pieces make 15600 bytes. This one is 16384 - 15600 + 1 = 785 bytes long, which
  // would bring the message to 16385, one past the limit.
  const fragment_t over{start, MAX_MSGLEN - start + 1};
  received_t datagram(datagramFor(SIDE_SERVER, 2, pattern(over.length, 0), &over), 2000);
  EXPECT_TRUE(contains(PrintedBy([&] { EXPECT_EQ(offer(channel, &datagram), 0); }), "illegal fragment length"));
}

TEST_F(NetchanFragments, AMessageTooLargeForTheBufferIsReportedAlways) {
  // Each datagram fits a 1400-byte message; the two together do not.
  netChannel_t* channel = newChannel(SIDE_SERVER);
  const fragment_t head{0, 1300};
  received_t first(datagramFor(SIDE_SERVER, 2, pattern(1300, 0), &head), CHANNEL_PACKET_BYTES);
  EXPECT_EQ(offer(channel, &first), 0);
  const fragment_t tail{1300, 200};
  received_t second(datagramFor(SIDE_SERVER, 2, pattern(200, 0), &tail), CHANNEL_PACKET_BYTES);
  // The line appears although showdrop was not set, unlike the other fragment messages. 1300 + 200
  // = 1500 exceeds the room of 1400, and the sequence stays at 0 because the message was not
  // delivered.
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(offer(channel, &second), 0); }), "loopback:fragmentLength 1500 > msg->maxsize\n");
  EXPECT_EQ(channel->incomingSequence, 0);
}

// ---- Two channels over UDP through a relay ----

namespace {

// Collects what the engine's receive loop hands on, by the relay it came through.
struct arrival_t {
  uint16_t fromPort;
  bytes_t bytes;
};
// The route callbacks are plain functions with no pointer to the test, so what they record has to
// live in shared state. A user of the list must clear it before counting.
std::vector<arrival_t>& arrivals() {
  static std::vector<arrival_t> list;
  return list;
}
void recordArrival(const netAddress_t* from, msg_t* msg) {
  // The bytes are copied because the buffer belongs to the receive loop, while the channels look
  // at them only after this call has returned.
  arrivals().push_back({netPortOf(from), bytes_t(msg->buffer, msg->buffer + msg->size)});
}
// Returning false claims no packet, so arrivals in both directions reach the client route and are
// recorded there.
bool noServer(const netAddress_t*, msg_t*) { return false; }
constexpr netPacketRoutes_t kRecordArrivals = {.server = noServer, .client = recordArrival};

// The relay's script: the datagrams it caught, in the order and number it forwards
// them (an index may repeat or be left out).
void relay(const UdpPeer& through, uint16_t engine, size_t caught, const std::vector<size_t>& order) {
  // Nothing is forwarded until all datagrams are caught, so the script alone decides the order.
  // Each index in it must be below the number caught.
  std::vector<bytes_t> held;
  for (size_t i = 0; i < caught; ++i) {
    bool got = false;
    held.push_back(through.receive(2000, &got));
    ASSERT_TRUE(got) << "datagram " << i << " never reached the relay";
  }
  for (size_t index : order) {
    through.sendTo(engine, held[index]);
  }
}

void waitForArrivals(size_t count) {
  nettest::waitForEngine([&] { return arrivals().size() >= count; });
  // The wait ends at the count or beyond it, and the assertion then demands the exact number. A
  // failure returns from this helper only; the calling test goes on.
  ASSERT_EQ(arrivals().size(), count);
}

// Offers every arrival to its channel; the messages accepted, in order.
std::vector<bytes_t> acceptAll(netChannel_t* channel) {
  std::vector<bytes_t> accepted;
  for (const arrival_t& a : arrivals()) {
    received_t datagram(a.bytes, MAX_MSGLEN + 1);  // the receive loop's buffer
    int32_t result = 0;
    PrintedBy([&] { result = Netchan_AcceptPacket(channel, &datagram.msg); });
    if (result) {
      accepted.push_back(datagram.body());
    }
  }
  // Emptying the list lets the next direction count its arrivals from zero.
  arrivals().clear();
  return accepted;
}

}  // namespace

TEST_F(Netchan, TwoEndpointsOverALossyReorderingRelay) {
  const uint16_t engine = startNetworking();
  NET_SetPacketRoutes(&kRecordArrivals);
  arrivals().clear();
  UdpPeer toServer;
  UdpPeer toClient;
  netChannel_t client;
  netChannel_t server;
  const netAddress_t toServerAddress = toServer.address();
  const netAddress_t toClientAddress = toClient.address();
  // Each channel's remote address is its relay peer, not the other channel, so every datagram must
  // pass through the relay. Both channels send from the same engine.
  Netchan_InitChannel(SIDE_CLIENT, &client, &toServerAddress, 0, kChallenge, 0);
  Netchan_InitChannel(SIDE_SERVER, &server, &toClientAddress, kKport, kChallenge, 0);

  // Client to server: seven messages; the largest fills the receive loop's buffer
  // once its sequence is put in front.
  const std::vector<bytes_t> messages = {pattern(100, 1),  pattern(5000, 2), pattern(50, 3),   pattern(16381, 4),
                                         pattern(300, 5),  pattern(3000, 6), pattern(1299, 7)};
  std::vector<size_t> first;  // index of each message's first datagram
  size_t datagrams = 0;
  for (const bytes_t& m : messages) {
    first.push_back(datagrams);
    Netchan_Transmit(&client, static_cast<int32_t>(m.size()), m.data());
    ++datagrams;
    while (client.unsentFragments) {
      Netchan_TransmitNextFragment(&client);
      ++datagrams;
    }
  }
  // A message of 5000 bytes is 3 * 1300 + 1100, four datagrams; 16381 is 12 * 1300 + 781,
  // thirteen; 3000 makes three. With the four single ones that is 24, and the first indices are 0,
  // 1, 5, 6, 19, 20 and 23.
  ASSERT_EQ(datagrams, 1u + 4u + 1u + 13u + 1u + 3u + 1u);
  std::vector<size_t> order;
  order.push_back(first[0]);
  order.push_back(first[0]);  // repeated
  for (size_t i = first[1]; i < first[2]; ++i) order.push_back(i);
  // message 3 lost
  for (size_t i = first[3]; i < first[4]; ++i) order.push_back(i);
  order.push_back(first[5]);      // message 6 loses its middle fragment
  // The last piece starts at 2600 while only 1300 bytes are gathered, so it is refused and message
  // 6 is never completed.
  order.push_back(first[5] + 2);
  order.push_back(first[6]);
  order.push_back(first[4]);  // message 5 overtaken by 7: late
  relay(toServer, engine, datagrams, order);
  waitForArrivals(order.size());
  const std::vector<bytes_t> atServer = acceptAll(&server);
  ASSERT_EQ(atServer.size(), 4u);
  EXPECT_EQ(atServer[0], messages[0]);
  EXPECT_EQ(atServer[1], messages[1]);
  EXPECT_EQ(atServer[2], messages[3]);
  EXPECT_EQ(atServer[3], messages[6]);
  EXPECT_EQ(server.incomingSequence, 7);
  // The last complete message before 7 was 4, and the pieces of 6 did not move the sequence on: 7
  // - (4 + 1) = 2.
  EXPECT_EQ(server.droppedCount, 2);  // 5 and 6 were missed before 7

  // Server to client: repeated and reordered.
  const std::vector<bytes_t> replies = {pattern(10, 8), pattern(2000, 9), pattern(20, 10)};
  for (const bytes_t& m : replies) {
    Netchan_Transmit(&server, static_cast<int32_t>(m.size()), m.data());
    while (server.unsentFragments) {
      Netchan_TransmitNextFragment(&server);
    }
  }
  // The replies make four datagrams, with 1 and 2 as the halves of the 2000-byte one. Datagram 3
  // carries sequence 3 and arrives before them, so both halves of sequence 2 are late and refused,
  // and two replies are accepted.
  relay(toClient, engine, 4, {0, 0, 3, 1, 2});
  waitForArrivals(5);
  const std::vector<bytes_t> atClient = acceptAll(&client);
  ASSERT_EQ(atClient.size(), 2u);
  EXPECT_EQ(atClient[0], replies[0]);
  EXPECT_EQ(atClient[1], replies[2]);
  EXPECT_EQ(client.incomingSequence, 3);
}
