// The server's packet event: connectionless command lines (status and information
// queries, challenges, connects, the remote console) and sequenced packets matched to
// their client slots; the per-address rate limiter that guards the replies, and the
// limiter that keeps a flood's warnings to a line a second.
// May call: the core (commands, cvars, info strings, printing and its capture), the
// system clock, the network layer (messages, Huffman, addresses, connectionless
// sends), and the server's connection, channel and client-message code.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/kstring.h"
#include "net/huffman.h"
#include "net/msg.h"
#include "net/loopback.h"
#include "server_internal.h"
#include "server_testing.h"
#include "system/system.h"

namespace {

constexpr int32_t MAX_CHALLENGE_ARG_CHARS = 128;
constexpr int32_t RCON_CAPTURE_BYTES = 1008;
constexpr int32_t MAX_RCON_COMMAND_CHARS = 1023;
constexpr int32_t MAX_STATUS_PLAYER_CHARS = 16383;
constexpr int32_t CONNECT_HUFFMAN_OFFSET = 12;
constexpr int32_t CONNECTIONLESS_PREFIX_BYTES = 4;

// One kind of packet warning: whether its second is running (the first warning was
// printed when it began) and how many more came in it, counted, not printed.
struct svWarningWindow_t {
  int32_t open;
  int32_t start;  // platform clock when the second began
  int32_t suppressed;
};

struct svWarningKind_t {
  const char* what;  // plural words for the count line
  bool developerOnly;
};

// In the order of svPacketWarning_t.
constexpr auto warningKinds = std::to_array<svWarningKind_t>({
    {"connectionless packets", true},
    {"bad connectionless packets", true},
    {"requests over an address's rate limit", true},
    {"requests over a shared reply budget", true},
    {"translated ports", false},
    {"connect requests", true},
    {"refused connects", true},
    {"challenge pings", false},
    {"acknowledges of unsent messages", true},
    {"outdated client messages", true},
    {"game state resends", true},
    {"bad command bytes", false},
    {"move blocks without moves", false},
    {"move blocks over their limit", false},
    {"ignored client texts", true},
    {"outdated cp commands", true},
    {"payloads for full voice queues", false},
});
static_assert(warningKinds.size() == SVW_KIND_COUNT, "a packet warning kind without its words");

constexpr int32_t WARNING_WINDOW_MSEC = 1000;
constexpr int32_t WARNING_TEXT_BYTES = 4096;

struct svNetState_t {
  rateBucket_t buckets[MAX_RATE_BUCKETS];
  rateBucket_t* heads[MAX_RATE_HASHES];
  rateBucket_t outbound;
  rateBucket_t challenges;
  rateBucket_t badRcon;
  svWarningWindow_t warnings[SVW_KIND_COUNT];
  char rconCapture[RCON_CAPTURE_BYTES];
  bool rconCapturing;
  char statusPlayers[MAX_STATUS_PLAYER_CHARS + 1];  // the status reply's player lines
};

svNetState_t net;

// ---- Rate limiter ----------------------------------------------------------------

int32_t addressByteCount(const netAddress_t* from) {
  if (from->type == ADDR_IPV4) {
    return 4;
  }
  return from->type == ADDR_IPV6 ? 16 : 0;
}

const uint8_t* addressBytesOf(const netAddress_t* from) {
  return from->type == ADDR_IPV4 ? from->ipv4 : from->ipv6;
}

int32_t hashAddress(const netAddress_t* from) {
  const int32_t n = addressByteCount(from);
  const uint8_t* bytes = addressBytesOf(from);
  uint32_t h = 0;
  for (int32_t i = 0; i < n; i++) {
    h += static_cast<uint32_t>(bytes[i]) * static_cast<uint32_t>(119 + i);
  }
  return static_cast<int32_t>((h ^ (h >> 10) ^ (h >> 20)) & (MAX_RATE_HASHES - 1));
}

void unlinkBucket(rateBucket_t* bucket) {
  if (bucket->prev != nullptr) {
    bucket->prev->next = bucket->next;
  } else if (net.heads[bucket->hash] == bucket) {
    net.heads[bucket->hash] = bucket->next;
  }
  if (bucket->next != nullptr) {
    bucket->next->prev = bucket->prev;
  }
  std::memset(bucket, 0, sizeof(*bucket));
}

rateBucket_t* bucketFor(const netAddress_t* from, int32_t burst, int32_t period) {
  const int32_t n = addressByteCount(from);
  const int32_t hash = hashAddress(from);
  if (n > 0) {
    for (rateBucket_t* b = net.heads[hash]; b != nullptr; b = b->next) {
      if (b->addressType == from->type && std::memcmp(b->addressBytes, addressBytesOf(from), n) == 0) {
        return b;
      }
    }
  }
  const int32_t now = Sys_ElapsedMsec();
  const int64_t lifetime = static_cast<int64_t>(burst) * period;
  rateBucket_t* taken = nullptr;
  rateBucket_t* oldest = nullptr;
  for (rateBucket_t& b : net.buckets) {
    if (b.addressType != 0) {
      // Every used bucket ages, whatever its time: one made in the clock's first
      // millisecond (time 0) is reclaimed like any other.
      const int64_t age = static_cast<int64_t>(now) - b.lastTime;
      if (age > lifetime || age < 0) {
        unlinkBucket(&b);
      } else if (oldest == nullptr || b.lastTime < oldest->lastTime) {
        oldest = &b;
      }
    }
    if (b.addressType == 0) {
      taken = &b;
      break;
    }
  }
  // A full table gives up its oldest bucket: refusing new addresses instead would
  // let a flood of spoofed senders lock every new player out until buckets expire.
  if (taken == nullptr) {
    if (oldest == nullptr) {
      return nullptr;
    }
    unlinkBucket(oldest);
    taken = oldest;
  }
  taken->addressType = from->type;
  if (n > 0) {
    std::memcpy(taken->addressBytes, addressBytesOf(from), n);
  }
  taken->lastTime = now;
  taken->burstCount = 0;
  taken->hash = hash;
  taken->prev = nullptr;
  taken->next = net.heads[hash];
  if (taken->next != nullptr) {
    taken->next->prev = taken;
  }
  net.heads[hash] = taken;
  return taken;
}

// ---- Queries -----------------------------------------------------------------------

bool singlePlayer() { return svCvars().gametype->intValue == 2 || Cvar_ReadInteger("ui_singlePlayerActive") != 0; }

// The per-address and the shared limit of a status or information reply.
bool queryLimited(const netAddress_t* from, const char* who) {
  if (SV_AddressRateLimited(from, 10, 1000)) {
    svPacketWarning(SVW_ADDRESS_LIMIT, "%s: rate limit from %s exceeded, dropping request\n", who,
                    NET_FormatAddress(from));
    return true;
  }
  if (SV_BucketRateLimited(&net.outbound, 10, 100)) {
    svPacketWarning(SVW_SHARED_LIMIT, "%s: rate limit exceeded, dropping request\n", who);
    return true;
  }
  return false;
}

// ---- Connectionless dispatch ------------------------------------------------------

void connectionlessPacket(const netAddress_t* from, msg_t* msg) {
  MSG_RewindForRawReading(msg);
  MSG_ReadInt32(msg);
  if (msg->size > CONNECT_HUFFMAN_OFFSET && std::memcmp(msg->buffer + CONNECTIONLESS_PREFIX_BYTES, "connect", 7) == 0) {
    Huffman_DecompressMessage(msg, CONNECT_HUFFMAN_OFFSET);
  }
  const char* line = MSG_ReadTextLine(msg);
  Cmd_Tokenize(line);
  const char* word = Cmd_ArgAt(0);
  svPacketWarning(SVW_CONNECTIONLESS_TRACE, "SV packet %s : %s\n", NET_FormatAddress(from), word);
  if (K_CompareNoCase(word, "getstatus") == 0) {
    SVC_Status(from);
  } else if (K_CompareNoCase(word, "getinfo") == 0) {
    SVC_Info(from);
  } else if (K_CompareNoCase(word, "getchallenge") == 0) {
    SV_GetChallenge(from);
  } else if (K_CompareNoCase(word, "connect") == 0) {
    SVC_DirectConnect(from);
  } else if (K_CompareNoCase(word, "rcon") == 0) {
    SVC_RemoteCommand(from);
  } else if (K_CompareNoCase(word, "disconnect") == 0) {
    // A client's farewell after the server dropped it: nothing to answer.
  } else {
    svPacketWarning(SVW_BAD_CONNECTIONLESS, "bad connectionless packet from %s:\n%s\n", NET_FormatAddress(from),
                    Cmd_WholeLine());
  }
}

void sequencedPacket(const netAddress_t* from, msg_t* msg) {
  MSG_RewindForRawReading(msg);
  MSG_ReadInt32(msg);
  const int32_t kport = MSG_ReadInt16(msg) & 0xFFFF;
  if (msg->readOffset > msg->size) {
    return;  // too short for a channel header
  }
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state == CS_FREE || client->channel.remoteAddress.type != from->type ||
        !NET_CompareBaseAdr(from, &client->channel.remoteAddress) || client->channel.kport != kport) {
      continue;
    }
    // Only a packet the channel accepts may move the slot's port: a datagram with
    // the client's address and kport but a bad check word or an old sequence must
    // not redirect the client's traffic.
    if (!SV_Netchan_Receive(client, msg)) {
      return;
    }
    if (client->channel.remoteAddress.port != from->port) {
      svPacketWarning(SVW_PORT_FIXUP, "SV_PacketEvent: fixing up a translated port\n");
      client->channel.remoteAddress.port = from->port;
    }
    if (client->state != CS_ZOMBIE) {
      client->lastHeardTime = s.time;
      SV_ProcessClientMessage(client, msg);
    }
    return;
  }
}

}  // namespace

// ---- Rate limiter ----------------------------------------------------------------

int32_t SV_BucketRateLimited(rateBucket_t* bucket, int32_t burst, int32_t period) {
  if (bucket == nullptr) {
    return 1;
  }
  const int32_t now = Sys_ElapsedMsec();
  const int64_t interval = static_cast<int64_t>(now) - bucket->lastTime;
  const int64_t expired = period > 0 ? interval / period : interval;
  if (expired > bucket->burstCount || interval < 0) {
    bucket->burstCount = 0;
    bucket->lastTime = now;
  } else {
    bucket->burstCount = static_cast<int8_t>(bucket->burstCount - expired);
    bucket->lastTime = static_cast<int32_t>(now - (interval - expired * period));
  }
  if (bucket->burstCount < burst) {
    bucket->burstCount++;
    return 0;
  }
  return 1;
}

int32_t SV_AddressRateLimited(const netAddress_t* from, int32_t burst, int32_t period) {
  return SV_BucketRateLimited(bucketFor(from, burst, period), burst, period);
}

rateBucket_t* svOutboundBucket() { return &net.outbound; }
rateBucket_t* svChallengeBucket() { return &net.challenges; }
rateBucket_t* svBadRconBucket() { return &net.badRcon; }

void svResetRateLimits() {
  std::memset(net.buckets, 0, sizeof(net.buckets));
  std::memset(net.heads, 0, sizeof(net.heads));
  std::memset(&net.outbound, 0, sizeof(net.outbound));
  std::memset(&net.challenges, 0, sizeof(net.challenges));
  std::memset(&net.badRcon, 0, sizeof(net.badRcon));
  std::memset(net.warnings, 0, sizeof(net.warnings));
}

// ---- Warnings about bad packets ------------------------------------------------------

namespace {

// Ends the kind's second when it is over: prints the count of what it held back, and
// keeps the window going while warnings still come, so a steady flood costs one line
// a second; a second without any closes it, and the next warning is printed whole.
void rollWarningWindow(svPacketWarning_t kind, int32_t now) {
  svWarningWindow_t& w = net.warnings[kind];
  const int64_t elapsed = static_cast<int64_t>(now) - w.start;
  if (!w.open || (elapsed >= 0 && elapsed < WARNING_WINDOW_MSEC)) {
    return;
  }
  if (w.suppressed == 0) {
    w.open = 0;
    return;
  }
  const svWarningKind_t& k = warningKinds[kind];
  const auto seconds = static_cast<int32_t>(elapsed / WARNING_WINDOW_MSEC);
  char line[160];
  if (elapsed < 0 || seconds < 2) {
    std::snprintf(line, sizeof(line), "(%i more %s in the last second)\n", w.suppressed, k.what);
  } else {
    std::snprintf(line, sizeof(line), "(%i more %s in the last %i seconds)\n", w.suppressed, k.what, seconds);
  }
  if (k.developerOnly) {
    Com_PrintDevMessage("%s", line);
  } else {
    Com_PrintMessage("%s", line);
  }
  w.start = now;
  w.suppressed = 0;
}

}  // namespace

void svPacketWarning(svPacketWarning_t kind, const char* format, ...) {
  const int32_t now = Sys_ElapsedMsec();
  rollWarningWindow(kind, now);
  svWarningWindow_t& w = net.warnings[kind];
  if (w.open) {
    w.suppressed++;
    return;
  }
  w.open = 1;
  w.start = now;
  w.suppressed = 0;
  char text[WARNING_TEXT_BYTES];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (warningKinds[kind].developerOnly) {
    Com_PrintDevMessage("%s", text);
  } else {
    Com_PrintMessage("%s", text);
  }
}

void svFlushPacketWarnings() {
  const int32_t now = Sys_ElapsedMsec();
  for (int32_t kind = 0; kind < SVW_KIND_COUNT; kind++) {
    rollWarningWindow(static_cast<svPacketWarning_t>(kind), now);
  }
}

int32_t svRateBucketsInUse() {
  int32_t n = 0;
  for (const rateBucket_t& b : net.buckets) {
    n += b.addressType != 0 ? 1 : 0;
  }
  return n;
}

// ---- Packet event ------------------------------------------------------------------

void SV_PacketEvent(const netAddress_t* from, msg_t* msg) {
  const uint8_t* b = msg->buffer;
  if (msg->size >= CONNECTIONLESS_PREFIX_BYTES && b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF) {
    connectionlessPacket(from, msg);
    return;
  }
  sequencedPacket(from, msg);
}

// ---- Status and information ----------------------------------------------------------

void SVC_Status(const netAddress_t* from) {
  if (singlePlayer() || queryLimited(from, "SVC_Status")) {
    return;
  }
  const char* challenge = Cmd_ArgAt(1);
  if (std::strlen(challenge) > MAX_CHALLENGE_ARG_CHARS) {
    return;
  }
  char info[MAX_INFO_STRING_CHARS];
  K_strncpyz(info, Cvar_BuildInfoString(CVAR_IN_SERVERINFO), sizeof(info));
  Info_SetValueForKey(info, "challenge", challenge);

  char* players = net.statusPlayers;
  int32_t used = 0;
  players[0] = '\0';
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    const svClient_t* client = &s.clients[i];
    if (client->state < CS_CONNECTED) {
      continue;
    }
    const playerState_t* ps = SV_GameClientByNum(i);
    char line[MAX_PLAYER_NAME_CHARS + 64];
    const int32_t length = Com_sprintf(line, sizeof(line), "%i %i \"%s\"\n", ps != nullptr ? ps->persistant[0] : 0,
                                       client->pingMsec, client->playerName);
    if (used + length > MAX_STATUS_PLAYER_CHARS) {
      break;
    }
    std::memcpy(players + used, line, static_cast<size_t>(length) + 1);
    used += length;
  }
  NET_SendConnectionlessText(SIDE_SERVER, from, "statusResponse\n%s\n%s", info, players);
}

void SVC_Info(const netAddress_t* from) {
  if (singlePlayer() || queryLimited(from, "SVC_Info")) {
    return;
  }
  const char* challengeArg = Cmd_ArgAt(1);
  if (std::strlen(challengeArg) > MAX_CHALLENGE_ARG_CHARS) {
    return;
  }
  char challenge[MAX_CHALLENGE_ARG_CHARS + 1];
  K_strncpyz(challenge, challengeArg, sizeof(challenge));

  const int32_t maxClients = svCvars().maxclients->intValue;
  const int32_t privateClients = svCvars().privateClients->intValue;
  int32_t clients = 0;
  int32_t humans = 0;
  svPersistent_t& s = svs();
  for (int32_t i = privateClients < 0 ? 0 : privateClients; i < maxClients && i < s.clientCount; i++) {
    if (s.clients[i].state >= CS_CONNECTED) {
      clients++;
      humans += svIsBot(&s.clients[i]) ? 0 : 1;
    }
  }
  char info[MAX_INFO_STRING_CHARS] = "";
  const int32_t legacy = Cvar_ReadInteger("com_legacyprotocol");
  Info_SetValueForKey(info, "challenge", challenge);
  Info_SetValueForKey(info, "gamename", Cvar_ReadString("com_gamename"));
  Info_SetValueForKey(info, "protocol", K_FormatTemp("%i", legacy > 0 ? legacy : Cvar_ReadInteger("com_protocol")));
  Info_SetValueForKey(info, "hostname", svCvars().hostname->text);
  Info_SetValueForKey(info, "mapname", svCvars().mapname->text);
  Info_SetValueForKey(info, "clients", K_FormatTemp("%i", clients));
  Info_SetValueForKey(info, "g_humanplayers", K_FormatTemp("%i", humans));
  Info_SetValueForKey(info, "sv_maxclients", K_FormatTemp("%i", maxClients - privateClients));
  Info_SetValueForKey(info, "gametype", K_FormatTemp("%i", svCvars().gametype->intValue));
  Info_SetValueForKey(info, "pure", K_FormatTemp("%i", svCvars().pure->intValue));
  Info_SetValueForKey(info, "g_needpass", K_FormatTemp("%d", Cvar_ReadInteger("g_needpass")));
  if (svCvars().voipProtocol->text[0] != '\0') {
    Info_SetValueForKey(info, "voip", svCvars().voipProtocol->text);
  }
  if (svCvars().minPing->intValue != 0) {
    Info_SetValueForKey(info, "minPing", K_FormatTemp("%i", svCvars().minPing->intValue));
  }
  if (svCvars().maxPing->intValue != 0) {
    Info_SetValueForKey(info, "maxPing", K_FormatTemp("%i", svCvars().maxPing->intValue));
  }
  if (Cvar_ReadString("fs_game")[0] != '\0') {
    Info_SetValueForKey(info, "game", Cvar_ReadString("fs_game"));
  }
  NET_SendConnectionlessText(SIDE_SERVER, from, "infoResponse\n%s", info);
}

// ---- Remote console ----------------------------------------------------------------

void SV_RconOutputFlush(char* text) {
  NET_SendConnectionlessText(SIDE_SERVER, &svs().rconReplyAddress, "print\n%s", text);
}

void SVC_RemoteCommand(const netAddress_t* from) {
  if (SV_AddressRateLimited(from, 10, 1000)) {
    svPacketWarning(SVW_ADDRESS_LIMIT, "SVC_RemoteCommand: rate limit from %s exceeded, dropping request\n",
                    NET_FormatAddress(from));
    return;
  }
  const char* password = svCvars().rconPassword->text;
  const bool valid = password[0] != '\0' && std::strcmp(Cmd_ArgAt(1), password) == 0;
  if (!valid) {
    if (SV_BucketRateLimited(&net.badRcon, 10, 1000)) {
      svPacketWarning(SVW_SHARED_LIMIT, "SVC_RemoteCommand: rate limit exceeded, dropping request\n");
      return;
    }
    // A password holding a blank or a quote, sent without the quoting it needs,
    // spills its tail into the later arguments: such a server logs no arguments of
    // a refused request, so no piece of the secret reaches the log.
    if (std::strpbrk(password, " \t\"") != nullptr) {
      Com_PrintMessage("Bad rcon from %s: (arguments withheld)\n", NET_FormatAddress(from));
    } else {
      Com_PrintMessage("Bad rcon from %s: %s\n", NET_FormatAddress(from), Cmd_JoinArgsFrom(2));
    }
  } else {
    Com_PrintMessage("Rcon from %s: %s\n", NET_FormatAddress(from), Cmd_JoinArgsFrom(2));
  }

  // The command is cut from the received line where the tokenizer ended the
  // password argument, so that its quoting and spacing reach the console unchanged
  // and nothing of the password (whatever blanks or quotes it holds) is executed.
  char command[MAX_RCON_COMMAND_CHARS + 1] = "";
  if (valid) {
    const char* line = Cmd_WholeLine();
    const int32_t end = Cmd_ArgEndOffset(1);
    if (end >= 0) {
      const char* rest = line + end;
      while (*rest == ' ' || *rest == '\t') {
        rest++;
      }
      K_strncpyz(command, rest, sizeof(command));
    }
  }

  svs().rconReplyAddress = *from;
  Com_BeginCapture(net.rconCapture, sizeof(net.rconCapture), SV_RconOutputFlush);
  net.rconCapturing = true;
  if (password[0] == '\0') {
    Com_PrintMessage("No rconpassword set on the server.\n");
  } else if (!valid) {
    Com_PrintMessage("Bad rconpassword.\n");
  } else {
    Cmd_ExecuteLine(command);
  }
  svEndRconCapture();
}

void svEndRconCapture() {
  if (net.rconCapturing) {
    net.rconCapturing = false;
    Com_EndCapture();
  }
}
