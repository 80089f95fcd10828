// A server on the sample game reached over real UDP on 127.0.0.1, and a scripted
// client of the tests' own: its datagrams are built with the engine's message,
// Huffman and delta writers and its replies read with the channel's accept and the
// message readers; the older protocol's scramble is written here from its stated
// rule, not taken from the server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/kbyteorder.h"
#include "net/delta.h"
#include "net/huffman.h"
#include "net/msg.h"
#include "net/dispatch.h"
#include "net/udp_socket.h"
#include "net/netchan.h"
#include "net_testing.h"
#include "server_fixture.h"
#include "support/test_support.h"
#include "server_testing.h"
#include "system_testing.h"
#include "vm/vm.h"

namespace svtest {

inline std::string readGameFile(const std::string& relative) {
  std::ifstream in(std::string(CORVANE_GAME_DIR) + "/basek3/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The older protocol's key stream, from its rule: rotate the key left by one, XOR
// the cycled text character ('%' and bytes above 127 as '.') and the byte's index.
inline void legacyKeyStream(uint8_t* data, int32_t length, uint32_t seed, const std::string& text) {
  uint8_t key = static_cast<uint8_t>(seed);
  for (int32_t i = 0; i < length; i++) {
    uint8_t c = text.empty() ? 0 : static_cast<uint8_t>(text[static_cast<size_t>(i) % text.size()]);
    if (c > 127 || c == '%') c = '.';
    key = static_cast<uint8_t>(((key << 1) | (key >> 7)) ^ c ^ (i & 0xFF));
    data[i] ^= key;
  }
}

// One snapshot as the client decoded it; entities by number, in order.
struct Snapshot {
  int32_t messageNum = 0;
  int32_t serverTime = 0;
  int32_t deltaNum = 0;
  int32_t flags = 0;
  bool baseMissing = false;  // delta against a message the client does not hold
  std::vector<uint8_t> areaMask;
  playerState_t ps{};
  std::map<int32_t, entityState_t> entities;
  std::vector<int32_t> order;  // entity numbers in wire order, removals included
  int32_t nops = 0;
};

struct Gamestate {
  bool received = false;
  int32_t relCmdSeq = 0;
  std::map<int32_t, std::string> configStrings;
  std::map<int32_t, entityState_t> baselines;
  int32_t slot = -1;
  int32_t checksumFeed = 0;
};

// One player: a UDP socket on a loopback address of its own and what it knows of
// the connection.
class ScriptedClient {
 public:
  ScriptedClient(const char* ip, uint16_t serverPort, int32_t kport = 4242) : kport_(kport) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &address.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    server_ = {};
    server_.type = ADDR_IPV4;
    server_.ipv4[0] = 127;
    server_.ipv4[3] = 1;
    netSetPort(&server_, serverPort);
  }
  ~ScriptedClient() { close(fd_); }
  ScriptedClient(const ScriptedClient&) = delete;
  ScriptedClient& operator=(const ScriptedClient&) = delete;

  uint16_t port() const { return port_; }

  void sendBytes(const std::vector<uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(netPortOf(&server_));
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  void sendText(const std::string& text) const {
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF};
    bytes.insert(bytes.end(), text.begin(), text.end());
    sendBytes(bytes);
  }
  // "connect" with the user info in quotes, coded from byte 12 on as every connect is.
  void sendConnect(const std::string& userinfo) const {
    std::vector<uint8_t> data(MAX_MSGLEN);
    msg_t msg;
    MSG_InitOutOfBandBuffer(&msg, data.data(), static_cast<int32_t>(data.size()));
    const std::string text = "\xFF\xFF\xFF\xFF" "connect \"" + userinfo + "\"";
    MSG_WriteBytes(&msg, text.data(), static_cast<int32_t>(text.size()) + 1);
    EXPECT_EQ(Huffman_CompressMessage(&msg, 12), 1);
    data.resize(static_cast<size_t>(msg.size));
    sendBytes(data);
  }

  // Every datagram waiting on the socket.
  std::vector<std::vector<uint8_t>> drain() const {
    std::vector<std::vector<uint8_t>> out;
    for (;;) {
      pollfd wanted{fd_, POLLIN, 0};
      if (poll(&wanted, 1, 0) <= 0) return out;
      std::vector<uint8_t> bytes(70000);
      const ssize_t n = recv(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
      if (n < 0) return out;
      bytes.resize(static_cast<size_t>(n));
      out.push_back(std::move(bytes));
    }
  }
  // The texts of the waiting connectionless replies; sequenced ones are read as
  // server messages.
  std::vector<std::string> replies() {
    std::vector<std::string> texts;
    for (std::vector<uint8_t>& d : drain()) {
      if (d.size() >= 4 && d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF) {
        texts.emplace_back(d.begin() + 4, d.end());
      } else {
        readServerMessage(d);
      }
    }
    return texts;
  }

  // ---- The connection ----

  void beginChannel(int32_t challenge, bool legacy) {
    challenge_ = challenge;
    legacy_ = legacy;
    Netchan_InitChannel(SIDE_CLIENT, &channel_, &server_, 0, challenge, legacy ? 1 : 0);
  }

  // One sequenced packet: the three acknowledges, reliable commands, and a move block
  // (moveOp clo_move or clo_moveNoDelta, empty moves: clo_EOF only). Returns its bytes.
  std::vector<uint8_t> buildPacket(int32_t serverId, int32_t messageAck, int32_t reliableAck,
                                   const std::vector<std::pair<int32_t, std::string>>& commands,
                                   const std::vector<userCmd_t>& moves, int32_t moveOp = clo_move,
                                   int32_t countOverride = -1) {
    std::vector<uint8_t> body(MAX_MSGLEN);
    msg_t msg;
    MSG_InitBuffer(&msg, body.data(), static_cast<int32_t>(body.size()));
    MSG_WriteInt32(&msg, serverId);
    MSG_WriteInt32(&msg, messageAck);
    MSG_WriteInt32(&msg, reliableAck);
    const int32_t wordsEnd = (msg.bitOffset + 7) / 8;
    for (const auto& [seq, text] : commands) {
      MSG_WriteUint8(&msg, clo_clientCommand);
      MSG_WriteInt32(&msg, seq);
      MSG_WriteString(&msg, text.c_str());
    }
    if (!moves.empty() || countOverride >= 0) {
      MSG_WriteUint8(&msg, moveOp);
      MSG_WriteUint8(&msg, countOverride >= 0 ? countOverride : static_cast<int32_t>(moves.size()));
      const int32_t key = gamestate.checksumFeed ^ messageAck ^ MSG_ComputeStringKey(serverCommand(reliableAck).c_str(), 32);
      userCmd_t previous{};
      for (const userCmd_t& move : moves) {
        MSG_WriteKeyedUserCmdDelta(&msg, key, &previous, &move);
        previous = move;
      }
    }
    MSG_WriteUint8(&msg, clo_EOF);
    body.resize(static_cast<size_t>(msg.size));
    if (legacy_) {
      const size_t start = static_cast<size_t>(wordsEnd > 12 ? wordsEnd : 12);
      if (start < body.size()) {
        const uint32_t seed = static_cast<uint32_t>(challenge_) ^ static_cast<uint32_t>(serverId) ^
                              static_cast<uint32_t>(messageAck);
        legacyKeyStream(body.data() + start, static_cast<int32_t>(body.size() - start), seed, serverCommand(reliableAck));
      }
    }
    std::vector<uint8_t> packet;
    appendWord(&packet, outgoing_++);
    packet.push_back(static_cast<uint8_t>(kport_ & 0xFF));
    packet.push_back(static_cast<uint8_t>(kport_ >> 8));
    if (!legacy_) {
      const auto c = static_cast<uint32_t>(challenge_);
      appendWord(&packet, static_cast<int32_t>(c ^ (static_cast<uint32_t>(outgoing_ - 1) * c)));
    }
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
  }

  // A packet acknowledging everything received, with the next reliable commands.
  void sendMessage(const std::vector<std::string>& commands, const std::vector<userCmd_t>& moves,
                   int32_t serverId, int32_t moveOp = clo_move) {
    std::vector<std::pair<int32_t, std::string>> numbered;
    for (const std::string& text : commands) {
      numbered.emplace_back(++commandSeq_, text);
      lastCommand_ = text;
    }
    sendBytes(buildPacket(serverId, lastMessage_, reliableAck_, numbered, moves, moveOp));
  }

  // Reads one sequenced datagram; false when the channel refused it or it did not parse.
  bool readServerMessage(std::vector<uint8_t>& datagram) {
    // Room for a whole message reassembled from fragments.
    const auto received = static_cast<int32_t>(datagram.size());
    datagram.resize(static_cast<size_t>(received > MAX_MSGLEN ? received : MAX_MSGLEN) + 16);
    msg_t msg;
    MSG_InitBuffer(&msg, datagram.data(), static_cast<int32_t>(datagram.size()));
    msg.size = received;
    if (!Netchan_AcceptPacket(&channel_, &msg)) {
      return false;
    }
    lastMessage_ = channel_.incomingSequence;
    if (legacy_) {
      const int32_t body = msg.readOffset;
      msg_t probe = msg;
      probe.rawMode = 0;
      probe.bitOffset = body * 8;
      MSG_ReadInt32(&probe);
      int32_t start = (probe.bitOffset + 7) / 8;
      start = start > body + 4 ? start : body + 4;
      if (start < msg.size) {
        const uint32_t seed = static_cast<uint32_t>(challenge_) ^ static_cast<uint32_t>(lastMessage_);
        legacyKeyStream(msg.buffer + start, msg.size - start, seed, lastCommand_);
      }
    }
    MSG_SelectBitstream(&msg);
    commandAckFromServer = MSG_ReadInt32(&msg);
    for (;;) {
      const int32_t op = MSG_ReadUint8(&msg);
      if (op == svc_EOF) return true;
      if (op == svc_serverCommand) {
        const int32_t seq = MSG_ReadInt32(&msg);
        const std::string text = MSG_ReadText(&msg);
        if (seq > reliableAck_) {
          commands_[seq] = text;
          if (seq == reliableAck_ + 1) reliableAck_ = seq;
          while (commands_.count(reliableAck_ + 1)) reliableAck_++;
        }
        continue;
      }
      if (op == svc_gamestate) {
        gamestate = Gamestate{};
        gamestate.relCmdSeq = MSG_ReadInt32(&msg);
        reliableAck_ = gamestate.relCmdSeq;
        for (;;) {
          const int32_t inner = MSG_ReadUint8(&msg);
          if (inner == svc_configstring) {
            const int32_t index = MSG_ReadInt16(&msg);
            gamestate.configStrings[index] = MSG_ReadLargeText(&msg);
          } else if (inner == svc_baseline) {
            const int32_t number = MSG_ReadBitField(&msg, GENTITYNUM_BITS);
            entityState_t state{};
            MSG_ReadEntityDelta(&msg, nullptr, &state, number);
            gamestate.baselines[number] = state;
          } else if (inner == svc_EOF) {
            break;
          } else {
            return false;
          }
        }
        gamestate.slot = MSG_ReadInt32(&msg);
        gamestate.checksumFeed = MSG_ReadInt32(&msg);
        gamestate.received = msg.readOffset <= msg.size;
        continue;
      }
      if (op == svc_snapshot) {
        if (!readSnapshot(&msg)) return false;
        continue;
      }
      if (op == svc_nop) {
        if (!snapshots.empty() && snapshots.rbegin()->first == lastMessage_) snapshots.rbegin()->second.nops++;
        continue;
      }
      return false;
    }
  }

  // The snapshot's body after its operation byte, decoded as a client would: player
  // state against the delta base, entities merged with the base's list, new ones
  // from their baselines.
  bool readSnapshot(msg_t* msg) {
    Snapshot snap;
    snap.messageNum = lastMessage_;
    snap.serverTime = MSG_ReadInt32(msg);
    snap.deltaNum = MSG_ReadUint8(msg);
    snap.flags = MSG_ReadUint8(msg);
    const int32_t areaBytes = MSG_ReadUint8(msg);
    if (areaBytes < 0 || areaBytes > 32) return false;
    snap.areaMask.resize(static_cast<size_t>(areaBytes));
    if (areaBytes > 0) MSG_ReadBytes(msg, snap.areaMask.data(), areaBytes);
    const Snapshot* base = nullptr;
    if (snap.deltaNum != 0) {
      auto it = snapshots.find(snap.messageNum - snap.deltaNum);
      if (it == snapshots.end()) {
        snap.baseMissing = true;
      } else {
        base = &it->second;
      }
    }
    MSG_ReadPlayerStateDelta(msg, base != nullptr ? &base->ps : nullptr, &snap.ps);
    std::map<int32_t, entityState_t> old;
    if (base != nullptr) old = base->entities;
    for (;;) {
      const int32_t number = MSG_ReadBitField(msg, GENTITYNUM_BITS);
      if (msg->readOffset > msg->size) return false;
      if (number == MAX_GENTITIES - 1) break;
      snap.order.push_back(number);
      while (!old.empty() && old.begin()->first < number) {
        snap.entities.insert(*old.begin());
        old.erase(old.begin());
      }
      entityState_t state{};
      auto previous = old.find(number);
      if (previous != old.end()) {
        MSG_ReadEntityDelta(msg, &previous->second, &state, number);
        old.erase(previous);
      } else {
        auto baseline = gamestate.baselines.find(number);
        MSG_ReadEntityDelta(msg, baseline != gamestate.baselines.end() ? &baseline->second : nullptr, &state, number);
      }
      if (state.number != ENTITY_NONE) snap.entities[number] = state;
    }
    for (const auto& entry : old) snap.entities.insert(entry);
    snapshots[snap.messageNum] = std::move(snap);
    return true;
  }
  // The newest snapshot, or null.
  const Snapshot* latest() const { return snapshots.empty() ? nullptr : &snapshots.rbegin()->second; }

  std::string serverCommand(int32_t seq) const {
    auto it = commands_.find(seq);
    return it == commands_.end() ? std::string() : it->second;
  }
  const std::map<int32_t, std::string>& serverCommands() const { return commands_; }
  int32_t lastMessage() const { return lastMessage_; }
  int32_t reliableAck() const { return reliableAck_; }
  int32_t nextCommandSeq() const { return commandSeq_ + 1; }
  void setCommandSeq(int32_t seq) { commandSeq_ = seq; }
  int32_t kport() const { return kport_; }
  void setOutgoing(int32_t seq) { outgoing_ = seq; }

  Gamestate gamestate;
  std::map<int32_t, Snapshot> snapshots;  // by message number
  int32_t commandAckFromServer = 0;

 private:
  static void appendWord(std::vector<uint8_t>* out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int32_t i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  int32_t kport_;
  netAddress_t server_;
  netChannel_t channel_{};
  int32_t challenge_ = 0;
  bool legacy_ = false;
  int32_t outgoing_ = 1;
  int32_t lastMessage_ = 0;
  int32_t reliableAck_ = 0;
  int32_t commandSeq_ = 0;
  std::string lastCommand_;
  std::map<int32_t, std::string> commands_;
};

// The platform clock the rate limiter and the channel read, moved by the tests.
inline int64_t& fakeMicroseconds() {
  static int64_t now = 0;
  return now;
}
inline int64_t fakeClock() { return fakeMicroseconds(); }

// The sample game's server on brinefold with its socket on 127.0.0.1, datagrams
// routed to SV_PacketEvent.
class NetServerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    fakeMicroseconds() = 5'000'000;
    Sys_SetClockSource(fakeClock);
    PrintedBy([] { VM_Startup(); });
    Hunk_AddClearHook(VM_FreeAll);
    Cvar_AssignString("sv_maxclients", maxClients_);
    Cvar_AssignString("sv_pure", "0");
    Cvar_AssignString("sv_reconnectlimit", "0");
    Cvar_Get("com_protocol", "71", 0);
    Cvar_Get("com_legacyprotocol", "68", 0);
    Cvar_Get("com_gamename", "Kavrindome", 0);
    Cvar_Get("cl_running", "0", 0);
    files_.write("default.cfg", "// the sample game's tests\n");
    for (const char* name : {"vm/kagame.kvm", "maps/brinefold.bsp"}) {
      files_.write(name, readGameFile(name));
    }
    files_.start();
    svResetRateLimits();

    netSetHostNameOverride("localhost");
    Cvar_AssignString("net_ip", "127.0.0.1");
    Cvar_AssignString("net_port", std::to_string(corvane_test::FreeUdpPort()).c_str());
    PrintedBy([] { NET_InitNetworking(); });
    port_ = static_cast<uint16_t>(Cvar_ReadInteger("net_port"));
    static constexpr netPacketRoutes_t routes = {
        .server = [](const netAddress_t* from, msg_t* msg) {
          SV_PacketEvent(from, msg);
          return true;
        },
        .client = [](const netAddress_t*, msg_t*) {},
    };
    NET_SetPacketRoutes(&routes);
    ASSERT_EQ(DropTextOf([] { PrintedBy([] { SV_StartMap("brinefold", 0); }); }), "<no drop>");
  }
  void TearDown() override {
    PrintedBy([] { SV_StopServer("test over"); });
    PrintedBy([] { NET_CloseNetworking(); });
    Cmd_DropCommand("net_restart");
    NET_SetPacketRoutes(nullptr);
    netSetHostNameOverride(nullptr);
    Hunk_RemoveClearHooks();
    Sys_SetClockSource(nullptr);
    svResetRateLimits();
    ServerTest::TearDown();
  }

  // Lets the server read what arrived (the sends before it are on loopback, so one
  // wait takes them) and returns what it printed.
  std::string pump() {
    std::string printed;
    for (int32_t i = 0; i < 4; i++) {
      printed += PrintedBy([i] { NET_WaitForPackets(i == 0 ? 1000 : 20); });
    }
    return printed;
  }
  // Sends the rest of every slot's fragments and queued messages at once.
  static void flushFragments() {
    for (int32_t i = 0; i < svs().clientCount; i++) {
      svClient_t* cl = &svs().clients[i];
      while (cl->state != CS_FREE && (cl->channel.unsentFragments || cl->sendQueueHead != nullptr)) {
        SV_Netchan_SendNext(cl);
      }
    }
  }
  static void advance(int32_t msec) {
    fakeMicroseconds() += static_cast<int64_t>(msec) * 1000;
    svs().time += msec;
  }

  // getchallenge and connect; the slot, or null. The replies go to *replies.
  svClient_t* connect(ScriptedClient& player, const std::string& extra = "\\name\\Wren", int32_t protocol = 71,
                      std::vector<std::string>* replies = nullptr) {
    player.sendText("getchallenge 777 Kavrindome");
    pump();
    std::vector<std::string> got = player.replies();
    int32_t challenge = 0;
    if (got.size() != 1 || std::sscanf(got[0].c_str(), "challengeResponse %d", &challenge) != 1) {
      ADD_FAILURE() << "no challenge";
      return nullptr;
    }
    player.sendConnect("\\challenge\\" + std::to_string(challenge) + "\\kport\\" + std::to_string(player.kport()) +
                       "\\protocol\\" + std::to_string(protocol) + extra);
    lastPrinted_ = pump();
    got = player.replies();
    if (replies) *replies = got;
    if (got.size() != 1 || got[0] != "connectResponse " + std::to_string(challenge)) {
      return nullptr;
    }
    player.beginChannel(challenge, protocol == 68);
    for (int32_t i = 0; i < svs().clientCount; i++) {
      svClient_t* cl = &svs().clients[i];
      if (cl->state == CS_CONNECTED && netPortOf(&cl->channel.remoteAddress) == player.port()) return cl;
    }
    return nullptr;
  }

  // Connects and takes the game state: a first packet with no level's server id.
  svClient_t* connectAndLoad(ScriptedClient& player, int32_t protocol = 71) {
    svClient_t* cl = connect(player, "\\name\\Wren", protocol);
    if (cl == nullptr) return nullptr;
    player.sendMessage({}, {}, 0);
    pump();
    flushFragments();
    player.replies();
    EXPECT_TRUE(player.gamestate.received);
    return cl;
  }

  static userCmd_t move(int32_t serverTime, int8_t forward) {
    userCmd_t cmd{};
    cmd.serverTime = serverTime;
    cmd.moveForward = forward;
    cmd.angles[1] = 1000;
    return cmd;
  }

  uint16_t port_ = 0;
  std::string lastPrinted_;
  // Set by a derived fixture's constructor (with hunkMegs_ to match).
  const char* maxClients_ = "3";
};

}  // namespace svtest
