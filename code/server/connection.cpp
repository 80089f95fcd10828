// Challenges and connection: the challenge records and "getchallenge", the connect
// handshake that fills a client slot, the user-info keys the server copies into a
// slot, and the client command "userinfo".
// May call: the core (commands, cvars, info strings, printing, random bytes), the
// network layer (addresses, channel set-up, connectionless sends), the VM (the game's
// connect and user-info entries), and the server's slot code.
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/kstring.h"
#include "core/services.h"
#include "net/loopback.h"
#include "server_internal.h"

namespace {

// Records from this index on are scanned only while the client has none of its own
// among the earlier ones.
constexpr int32_t CHALLENGE_SCAN_HALF = MAX_CHALLENGE_SLOTS / 2;
constexpr int32_t MAX_USERINFO_LENGTH = MAX_INFO_STRING_CHARS - 1;
constexpr int32_t LAN_RATE = 99999;
constexpr int32_t MIN_CLIENT_RATE = 1000;
constexpr int32_t MAX_CLIENT_RATE = 90000;
constexpr int32_t DEFAULT_CLIENT_RATE = 3000;
constexpr int32_t DEFAULT_SNAP_MSEC = 50;

void reply(const netAddress_t* to, const char* text) { NET_SendConnectionlessText(SIDE_SERVER, to, "%s", text); }

const char* addressKey(const netAddress_t* address) {
  return NET_IsLoopbackAddress(address) ? "localhost" : NET_FormatAddress(address);
}

// The first slot in use by the same client: the same address without the port and
// the same kport or the same port.
svClient_t* sameClientSlot(const netAddress_t* from, int32_t kport) {
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state == CS_FREE || client->channel.remoteAddress.type != from->type ||
        !NET_CompareBaseAdr(from, &client->channel.remoteAddress)) {
      continue;
    }
    if (client->channel.kport == kport || client->channel.remoteAddress.port == from->port) {
      return client;
    }
  }
  return nullptr;
}

// The challenge record of a connect, or null after replying why there is none
// (or silently for a refused record). Measures the challenge ping.
bool challengePasses(const netAddress_t* from, int32_t challenge) {
  svPersistent_t& s = svs();
  int32_t index = -1;
  for (int32_t i = 0; i < MAX_CHALLENGE_SLOTS; i++) {
    if (NET_CompareAdrAndPort(from, &s.challengeSlots[i].address) && s.challengeSlots[i].challengeNum == challenge) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    reply(from, "print\nNo or bad challenge for your address.\n");
    return false;
  }
  svChallenge_t* record = &s.challengeSlots[index];
  if (record->refused) {
    return false;
  }
  const int32_t ping = s.time - record->pingTime;
  if (!NET_AddressIsOnLan(from)) {
    const float minPing = svCvars().minPing->floatValue;
    const float maxPing = svCvars().maxPing->floatValue;
    if (minPing != 0.0f && minPing > static_cast<float>(ping)) {
      reply(from, "print\nServer is for high pings only\n");
      Com_PrintDevMessage("Client %i rejected on a too low ping\n", index);
      record->refused = 1;
      return false;
    }
    if (maxPing != 0.0f && maxPing < static_cast<float>(ping)) {
      reply(from, "print\nServer is for low pings only\n");
      Com_PrintDevMessage("Client %i rejected on a too high ping\n", index);
      record->refused = 1;
      return false;
    }
  }
  svPacketWarning(SVW_CHALLENGE_PING, "Client %i connecting with %i challenge ping\n", index, ping);
  record->connected = 1;
  return true;
}

// A free slot for a new client, or null after refusing it.
svClient_t* freeSlotFor(const netAddress_t* from, const char* userinfo) {
  svPersistent_t& s = svs();
  const int32_t maxClients = s.clientCount;
  char password[MAX_INFO_STRING_CHARS];
  K_strncpyz(password, Info_ValueForKey(userinfo, "password"), sizeof(password));
  int32_t start = svCvars().privateClients->intValue;
  if (password[0] != '\0' && std::strcmp(password, svCvars().privatePassword->text) == 0) {
    start = 0;
  }
  if (start < 0) {
    start = 0;
  }
  for (int32_t i = start; i < maxClients; i++) {
    if (s.clients[i].state == CS_FREE) {
      return &s.clients[i];
    }
  }
  if (NET_IsLoopbackAddress(from) && start < maxClients) {
    int32_t bots = 0;
    for (int32_t i = start; i < maxClients; i++) {
      bots += svIsBot(&s.clients[i]) ? 1 : 0;
    }
    if (bots == maxClients - start) {
      svClient_t* last = &s.clients[maxClients - 1];
      SV_DisconnectClient(last, "only bots on server");
      return last;
    }
  }
  // The host's own player is refused like anyone else: players who filled the
  // server must not be able to end the host's program.
  reply(from, "print\nServer is full.\n");
  if (NET_IsLoopbackAddress(from)) {
    Com_PrintMessage("Local connect refused: the server is full.\n");
  } else {
    svPacketWarning(SVW_CONNECT_REFUSED, "Rejected a connection.\n");
  }
  return nullptr;
}

}  // namespace

void svClearChallengeOf(const netAddress_t* address) {
  for (svChallenge_t& record : svs().challengeSlots) {
    if (NET_CompareAdrAndPort(address, &record.address)) {
      std::memset(&record, 0, sizeof(record));
      return;
    }
  }
}

// ---- Challenges ----------------------------------------------------------------------

void SV_GetChallenge(const netAddress_t* from) {
  if (svCvars().gametype->intValue == 2 || Cvar_ReadInteger("ui_singlePlayerActive") != 0) {
    return;
  }
  if (SV_AddressRateLimited(from, 10, 1000)) {
    svPacketWarning(SVW_ADDRESS_LIMIT, "SV_GetChallenge: rate limit from %s exceeded, dropping request\n",
                    NET_FormatAddress(from));
    return;
  }
  // Challenges have a budget of their own: a flood of queries, which share theirs,
  // must not keep a new player from joining.
  if (SV_BucketRateLimited(svChallengeBucket(), 10, 100)) {
    svPacketWarning(SVW_SHARED_LIMIT, "SV_GetChallenge: rate limit exceeded, dropping request\n");
    return;
  }
  const char* gameName = Cmd_ArgAt(2);
  const bool legacyNameless = Cvar_ReadInteger("com_legacyprotocol") != 0 && gameName[0] == '\0';
  if (!legacyNameless && std::strcmp(gameName, Cvar_ReadString("com_gamename")) != 0) {
    NET_SendConnectionlessText(SIDE_SERVER, from, "print\nGame mismatch: This is a %s server\n",
                               Cvar_ReadString("com_gamename"));
    return;
  }
  const int32_t clientChallenge = std::atoi(Cmd_ArgAt(1));

  svPersistent_t& s = svs();
  svChallenge_t* chosen = &s.challengeSlots[0];
  bool ownSeen = false;
  for (int32_t i = 0; i < MAX_CHALLENGE_SLOTS; i++) {
    svChallenge_t* record = &s.challengeSlots[i];
    if (!record->connected && NET_CompareAdrAndPort(from, &record->address)) {
      ownSeen = true;
    }
    if (i >= CHALLENGE_SCAN_HALF && ownSeen) {
      break;
    }
    if (record->issueTime < chosen->issueTime) {
      chosen = record;
    }
  }
  // The challenge is the only proof that a connect comes from the address it names,
  // so it must not be guessable: it comes from the system's random source.
  uint32_t random = 0;
  Com_RandomBytes(&random, sizeof(random));
  chosen->address = *from;
  chosen->clientChallenge = clientChallenge;
  chosen->connected = 0;
  chosen->challengeNum = static_cast<int32_t>(random);
  chosen->refused = 0;
  chosen->issueTime = s.time;
  chosen->pingTime = s.time;
  NET_SendConnectionlessText(SIDE_SERVER, &chosen->address, "challengeResponse %d %d %d", chosen->challengeNum,
                             clientChallenge, Cvar_ReadInteger("com_protocol"));
}

// ---- Connection --------------------------------------------------------------------

void SVC_DirectConnect(const netAddress_t* from) {
  svPacketWarning(SVW_CONNECT_TRACE, "SVC_DirectConnect ()\n");
  if (svAddressBanned(from)) {
    NET_SendConnectionlessText(SIDE_SERVER, from, "print\nYou are banned from this server.\n");
    return;
  }
  char userinfo[MAX_INFO_STRING_CHARS];
  K_strncpyz(userinfo, Cmd_ArgAt(1), sizeof(userinfo));
  svCleanUserinfo(userinfo);

  const int32_t version = std::atoi(Info_ValueForKey(userinfo, "protocol"));
  const int32_t protocol = Cvar_ReadInteger("com_protocol");
  const bool legacy = version > 0 && version == Cvar_ReadInteger("com_legacyprotocol");
  if (!legacy && version != protocol) {
    NET_SendConnectionlessText(SIDE_SERVER, from, "print\nServer uses protocol version %i (yours is %i).\n", protocol,
                               version);
    svPacketWarning(SVW_CONNECT_REFUSED, "    rejected connect from version %i\n", version);
    return;
  }
  const int32_t challenge = std::atoi(Info_ValueForKey(userinfo, "challenge"));
  const int32_t kport = std::atoi(Info_ValueForKey(userinfo, "kport"));

  svPersistent_t& s = svs();
  if (const svClient_t* earlier = sameClientSlot(from, kport); earlier != nullptr) {
    const int64_t limitMsec = static_cast<int64_t>(svCvars().reconnectlimit->intValue) * 1000;
    if (static_cast<int64_t>(s.time) - earlier->connectTime < limitMsec) {
      svPacketWarning(SVW_CONNECT_REFUSED, "%s:reconnect rejected : too soon\n", NET_FormatAddress(from));
      return;
    }
  }

  const char* ip = addressKey(from);
  if (std::strlen(userinfo) + std::strlen(ip) + 4 > static_cast<size_t>(MAX_USERINFO_LENGTH)) {
    reply(from, "print\nUserinfo string length exceeded.  Try removing setu cvars from your config.\n");
    return;
  }
  Info_SetValueForKey(userinfo, "ip", ip);

  if (!NET_IsLoopbackAddress(from) && !challengePasses(from, challenge)) {
    return;
  }

  svClient_t* slot = sameClientSlot(from, kport);
  if (slot != nullptr) {
    Com_PrintMessage("%s:reconnect\n", NET_FormatAddress(from));
    // The old connection's download, block buffers, voice and queued messages would
    // leak with the record, and the game would keep a player that is gone.
    if (slot->state >= CS_CONNECTED) {
      if (vm_t* game = svGameModule()) {
        VM_Call(game, GMOD_CLIENT_DISCONNECT, svSlotNumber(slot));
      }
    }
    SV_ReleaseClientResources(slot);
  } else {
    slot = freeSlotFor(from, userinfo);
    if (slot == nullptr) {
      return;
    }
    SV_ReleaseClientResources(slot);
  }

  const int32_t n = svSlotNumber(slot);
  std::memset(slot, 0, sizeof(*slot));
  slot->gameEntity = SV_GameEntityByNum(n);
  slot->challengeNum = challenge;
  slot->legacyProtocol = legacy ? 1 : 0;
  Netchan_InitChannel(SIDE_SERVER, &slot->channel, from, kport, challenge, slot->legacyProtocol);
  slot->sendQueueTail = &slot->sendQueueHead;
  slot->gamestateSentSeq = -1;
  K_strncpyz(slot->userInfo, userinfo, sizeof(slot->userInfo));

  if (vm_t* game = svGameModule()) {
    const int32_t refusal = VM_Call(game, GMOD_CLIENT_CONNECT, n, 1, 0);
    if (refusal != 0) {
      char text[MAX_INFO_STRING_CHARS];
      VM_ReadString(game, refusal, text, sizeof(text), "GMOD_CLIENT_CONNECT");
      NET_SendConnectionlessText(SIDE_SERVER, from, "print\n%s\n", text);
      Com_PrintDevMessage("Game rejected a connection: %s.\n", text);
      slot->state = CS_FREE;
      return;
    }
  }
  SV_ApplyUserinfo(slot);
  NET_SendConnectionlessText(SIDE_SERVER, from, "connectResponse %d", challenge);
  Com_PrintDevMessage("Going from CS_FREE to CS_CONNECTED for %s\n", slot->playerName);
  slot->state = CS_CONNECTED;
  slot->lastHeardTime = s.time;
  slot->connectTime = s.time;
  slot->lastSnapTime = 0;
  slot->gamestateSentSeq = -1;

  int32_t connected = 0;
  for (int32_t i = 0; i < s.clientCount; i++) {
    connected += s.clients[i].state >= CS_CONNECTED ? 1 : 0;
  }
  if (connected == 1 || connected == svCvars().maxclients->intValue) {
    s.heartbeatDueTime = HEARTBEAT_FORCED;
  }
}

// ---- User info -------------------------------------------------------------------------

void SV_ApplyUserinfo(svClient_t* client) {
  char value[MAX_INFO_STRING_CHARS];
  K_strncpyz(client->playerName, Info_ValueForKey(client->userInfo, "name"), sizeof(client->playerName));

  const netAddress_t* address = &client->channel.remoteAddress;
  K_strncpyz(value, Info_ValueForKey(client->userInfo, "rate"), sizeof(value));
  if (NET_AddressIsOnLan(address) && Cvar_ReadInteger("dedicated") != 2 && svCvars().lanForceRate->intValue == 1) {
    client->rateBytes = LAN_RATE;
  } else if (value[0] != '\0') {
    const int32_t rate = std::atoi(value);
    client->rateBytes = rate < MIN_CLIENT_RATE ? MIN_CLIENT_RATE : (rate > MAX_CLIENT_RATE ? MAX_CLIENT_RATE : rate);
  } else {
    client->rateBytes = DEFAULT_CLIENT_RATE;
  }

  K_strncpyz(value, Info_ValueForKey(client->userInfo, "handicap"), sizeof(value));
  if (value[0] != '\0') {
    const int32_t handicap = std::atoi(value);
    if (handicap < 1 || handicap > 100 || std::strlen(value) > 4) {
      Info_SetValueForKey(client->userInfo, "handicap", "100");
    }
  }

  K_strncpyz(value, Info_ValueForKey(client->userInfo, "snaps"), sizeof(value));
  int32_t snapMsec = DEFAULT_SNAP_MSEC;
  if (value[0] != '\0') {
    const int32_t snaps = std::atoi(value);
    int32_t fps = svCvars().fps->intValue;
    fps = fps < 1 ? 1 : fps;
    snapMsec = snaps < 1 ? 1000 : (snaps < fps ? 1000 / snaps : 1000 / fps);
  }
  if (snapMsec != client->snapIntervalMsec) {
    client->snapIntervalMsec = snapMsec;
    client->lastSnapTime = 0;
  }

  client->voipCapable =
      !client->legacyProtocol && K_CompareNoCase(Info_ValueForKey(client->userInfo, "cl_voipProtocol"), "opus") == 0;

  const char* ip = addressKey(address);
  K_strncpyz(value, Info_ValueForKey(client->userInfo, "ip"), sizeof(value));
  const size_t length = std::strlen(client->userInfo);
  const size_t newLength =
      value[0] != '\0' ? length - std::strlen(value) + std::strlen(ip) : length + std::strlen(ip) + 4;
  if (newLength > static_cast<size_t>(MAX_USERINFO_LENGTH)) {
    SV_DisconnectClient(client, "userinfo string length exceeded");
    return;
  }
  Info_SetValueForKey(client->userInfo, "ip", ip);
}

void svCleanUserinfo(char* userinfo) {
  // Replaced, not refused: a peer whose name holds a tab still plays, and no value
  // can split a status reply's player lines or a log line in two.
  for (char* c = userinfo; *c != '\0'; c++) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 32 || byte == 127) {
      *c = '.';
    }
  }
}

void SV_ClientUserinfo_f(svClient_t* client) {
  K_strncpyz(client->userInfo, Cmd_ArgAt(1), sizeof(client->userInfo));
  svCleanUserinfo(client->userInfo);
  SV_ApplyUserinfo(client);
  if (vm_t* game = svGameModule()) {
    VM_Call(game, GMOD_CLIENT_USERINFO, svSlotNumber(client));
  }
}
