// The server browser: the local, global and favourite lists, the scan of the local
// network, master server requests and their answers, "infoResponse", the ping slots
// and the ping refresh the menus drive, and the info text of one entry for them.
// May call: the core (commands, cvars, info texts, printing, the command buffer),
// the network layer's addresses and connectionless sends, and the system clock.
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/kstring.h"
#include "net/loopback.h"

namespace {

// Masters are numbered from 1 to this value, matching the cvars sv_master1 to sv_master5; 0 stands
// for all of them in CL_GlobalServers_f. It also sizes the check that guards queriedMasters.
constexpr int32_t MAX_MASTERS = 5;
constexpr int32_t MASTER_PORT = 27950;
// Entries past this many in one answer packet are not read.
constexpr int32_t MAX_ENTRIES_PER_ANSWER = 256;
// Counted from the sending for a slot still waiting, and from the answer for one that has its
// ping.
constexpr int32_t PING_SLOT_REUSE_MSEC = 500;
// The scan covers this many consecutive ports, starting at NET_DEFAULT_PORT.
constexpr int32_t LAN_SCAN_PORTS = 4;
constexpr const char* LEGACY_GAME_NAME = "Kavrindome";

// State shared by the commands, the packet handlers and the menus' calls. An entry's ping of -1
// means it has yet to be pinged, and a slot's ping of 0 means it is still waiting for its answer.
clientBrowser_t browser;

int32_t nowMsec() { return Com_ElapsedMsec(); }

// Stores the port high byte first whatever the machine's own order: 27950 is 0x6D2E, so the bytes
// are 0x6D, 0x2E. Answers from masters carry ports in that same order, which is why they can be
// copied in without conversion.
void setPort(netAddress_t* address, int32_t port) {
  auto* bytes = reinterpret_cast<uint8_t*>(&address->port);
  bytes[0] = static_cast<uint8_t>((port >> 8) & 0xFF);
  bytes[1] = static_cast<uint8_t>(port & 0xFF);
}

bool portIsZero(const netAddress_t& address) { return address.port == 0; }

// The number stored under "nettype" in a slot's info: 1 for IPv4, 2 for IPv6, 0 for the rest.
int32_t netTypeOf(const netAddress_t& address) {
  if (address.type == ADDR_IPV4 || address.type == ADDR_BROADCAST) {
    return 1;
  }
  return address.type == ADDR_IPV6 ? 2 : 0;
}

// The list of a source, its count and its capacity; null for the one not served.
browserEntry_t* listOf(int32_t source, int32_t** countOut, int32_t* capacityOut) {
  switch (source) {
    case BROWSER_LOCAL:
      *countOut = &browser.localCount;
      *capacityOut = MAX_OTHER_SERVERS;
      return browser.localServers;
    case BROWSER_GLOBAL:
      *countOut = &browser.globalCount;
      *capacityOut = MAX_GLOBAL_SERVERS;
      return browser.globalServers;
    case BROWSER_FAVOURITES:
      *countOut = &browser.favouriteCount;
      *capacityOut = MAX_OTHER_SERVERS;
      return browser.favouriteServers;
    default:
      return nullptr;
  }
}

// A list's count as a loop bound: the global count is -1 between a request and its
// first answer, and a count is never trusted past its array.
int32_t boundedCount(int32_t count, int32_t capacity) {
  if (count < 0) {
    return 0;
  }
  return count > capacity ? capacity : count;
}

// The port alone marks a slot as taken. Zeroing it releases the slot, and the remaining fields
// stay as they are until the slot is next taken and cleared.
bool slotInUse(const pingSlot_t& slot) { return !portIsZero(slot.address); }

void sendGetinfo(const netAddress_t* to) { NET_SendConnectionlessText(SIDE_CLIENT, to, "getinfo xxx"); }

// The time since sending once it reaches the time-out, else 0; the measured ping
// when there is one.
int32_t slotResult(const pingSlot_t& slot) {
  // A measured ping is never 0, because CL_HandleInfoReply raises 0 to 1, so 0 can stand for
  // waiting.
  if (slot.ping != 0) {
    return slot.ping;
  }
  int32_t maxPing = Cvar_ReadInteger("cl_maxPing");
  // The time-out has a floor of 100 ms. With cl_maxPing at 50, a slot sent 99 ms ago still gives 0
  // and one sent 100 ms ago gives 100.
  if (maxPing < 100) {
    maxPing = 100;
  }
  const int32_t waited = nowMsec() - slot.sendTime;
  return waited >= maxPing ? waited : 0;
}

bool masterQueried(const netAddress_t* from) {
  for (int32_t i = 0; i < browser.queriedMasterCount; i++) {
    if (NET_CompareAdrAndPort(from, &browser.queriedMasters[i])) {
      return true;
    }
  }
  return false;
}

}  // namespace

clientBrowser_t& clBrowser() { return browser; }

// ---- Entries ----

void CL_InitServerEntry(browserEntry_t* entry, const netAddress_t* address) {
  // The visible flag belongs to the position in the list and outlives the server stored there;
  // CL_RefreshPings skips entries without it, so losing it here would keep a new server from being
  // pinged. The ping of -1 is what makes CL_RefreshPings send a request.
  const int32_t visible = entry->visible;
  std::memset(entry, 0, sizeof(*entry));
  entry->address = *address;
  entry->ping = -1;
  entry->visible = visible;
}

// A null info changes the ping alone and keeps the details already known. Any other string
// replaces every field read below, even where it lacks the key.
void CL_FillServerEntry(browserEntry_t* entry, const char* info, int32_t ping) {
  if (info != nullptr) {
    entry->clients = std::atoi(Info_ValueForKey(info, "clients"));
    K_strncpyz(entry->hostName, Info_ValueForKey(info, "hostname"), sizeof(entry->hostName));
    K_strncpyz(entry->mapName, Info_ValueForKey(info, "mapname"), sizeof(entry->mapName));
    entry->maxClients = std::atoi(Info_ValueForKey(info, "sv_maxclients"));
    K_strncpyz(entry->game, Info_ValueForKey(info, "game"), sizeof(entry->game));
    entry->gameType = std::atoi(Info_ValueForKey(info, "gametype"));
    entry->netType = std::atoi(Info_ValueForKey(info, "nettype"));
    entry->minPing = std::atoi(Info_ValueForKey(info, "minping"));
    entry->maxPing = std::atoi(Info_ValueForKey(info, "maxping"));
    entry->punkbuster = std::atoi(Info_ValueForKey(info, "punkbuster"));
    entry->humanPlayers = std::atoi(Info_ValueForKey(info, "g_humanplayers"));
    entry->needPass = std::atoi(Info_ValueForKey(info, "g_needpass"));
  }
  entry->ping = ping;
}

// Writes to every match in all three lists, so a server that is both a favourite and in the global
// list stays the same in both. A null info passes through and touches only the pings.
void CL_UpdateServerEntryByAddress(const netAddress_t* address, const char* info, int32_t ping) {
  for (int32_t source : {BROWSER_LOCAL, BROWSER_GLOBAL, BROWSER_FAVOURITES}) {
    int32_t* count = nullptr;
    int32_t capacity = 0;
    browserEntry_t* list = listOf(source, &count, &capacity);
    // The local and favourite arrays are searched to their full capacity whatever their counts
    // say; only the global list is cut to its count, which may be -1 here.
    const int32_t n = source == BROWSER_GLOBAL ? boundedCount(*count, capacity) : capacity;
    for (int32_t i = 0; i < n; i++) {
      if (NET_CompareAdrAndPort(address, &list[i].address)) {
        CL_FillServerEntry(&list[i], info, ping);
      }
    }
  }
}

// ---- The local scan and the masters ----

void CL_ScanLanServers_f() {
  Com_PrintMessage("Scanning for servers on the local network...\n");
  browser.localCount = 0;
  browser.pingUpdateSource = BROWSER_LOCAL;
  // The whole array is cleared, not just the first localCount entries, because CL_HandleInfoReply
  // finds free places by their zero port and compares against every position. Addresses left over
  // would take up places and be treated as already listed.
  for (browserEntry_t& entry : browser.localServers) {
    const int32_t visible = entry.visible;
    std::memset(&entry, 0, sizeof(entry));
    entry.visible = visible;
  }
  static const char GETINFO[] = "\xff\xff\xff\xffgetinfo xxx";
  // Four 0xFF bytes and the 11 characters of "getinfo xxx"; the sends subtract 1 from sizeof so
  // that the closing zero stays out of the datagram.
  static_assert(sizeof(GETINFO) - 1 == 15);
  // Everything is sent twice, so one lost datagram does not hide a server. A server that answers
  // both times is listed once, as CL_HandleInfoReply drops addresses it already has.
  for (int32_t round = 0; round < 2; round++) {
    for (int32_t port = 0; port < LAN_SCAN_PORTS; port++) {
      netAddress_t to{};
      to.type = ADDR_BROADCAST;
      setPort(&to, NET_DEFAULT_PORT + port);
      NET_DispatchPacket(SIDE_CLIENT, sizeof(GETINFO) - 1, GETINFO, &to);
      // The network layer parses IPv6 but never sends it: the multicast goes
      // nowhere here and is kept for the count of datagrams.
      to.type = ADDR_MULTICAST6;
      NET_DispatchPacket(SIDE_CLIENT, sizeof(GETINFO) - 1, GETINFO, &to);
    }
  }
}

// Master 0 does not send anything itself: it queues one "globalservers" command for each master
// that is set, and each of those comes back through this function with its own number. Text that
// is not a number also reads as 0.
void CL_GlobalServers_f() {
  const int32_t argc = Cmd_ArgCount();
  const int32_t master = std::atoi(Cmd_ArgAt(1));
  if (argc < 3 || master < 0 || master > MAX_MASTERS) {
    Com_PrintMessage("usage: globalservers <master# 0-%d> <protocol> [keywords]\n", MAX_MASTERS);
    return;
  }
  if (master == 0) {
    char keywords[MAX_STRING_CHARS];
    K_strncpyz(keywords, Cmd_JoinArgsFrom(3), sizeof(keywords));
    char protocol[MAX_STRING_CHARS];
    K_strncpyz(protocol, Cmd_ArgAt(2), sizeof(protocol));
    int32_t queued = 0;
    // The requests of the masters that follow start one new request, not five.
    browser.queriedMasterCount = 0;
    for (int32_t n = 1; n <= MAX_MASTERS; n++) {
      if (Cvar_ReadString(K_FormatTemp("sv_master%d", n))[0] == '\0') {
        continue;
      }
      Cbuf_AddText(K_FormatTemp("globalservers %d %s %s\n", n, protocol, keywords));
      queued++;
    }
    if (queued == 0) {
      Com_PrintMessage("CL_GlobalServers_f: Error: No master server addresses.\n");
    }
    // Tells the queued commands to add to the list of queried masters instead of restarting it.
    // With two masters set, the count goes from 2 to 1 to 0 and both addresses are kept; a later
    // request for a single master finds 0 and starts the list afresh.
    browser.keepQueried = queued;
    return;
  }
  char addressText[MAX_STRING_CHARS];
  K_strncpyz(addressText, Cvar_ReadString(K_FormatTemp("sv_master%d", master)), sizeof(addressText));
  if (addressText[0] == '\0') {
    Com_PrintMessage("CL_GlobalServers_f: Error: No master server address given.\n");
    return;
  }
  netAddress_t to{};
  const int32_t parsed = NET_ParseAddress(addressText, &to, 0);
  if (parsed == 0) {
    Com_PrintMessage("CL_GlobalServers_f: Error: could not resolve address of master %s\n", addressText);
    return;
  }
  // A result of 2 gets the masters' usual port; with any other nonzero result the port from the
  // parsed text stands.
  if (parsed == 2) {
    setPort(&to, MASTER_PORT);
  }
  Com_PrintMessage("Requesting servers from %s (%s)...\n", addressText, NET_FormatAddressWithPort(&to));
  // Marks the list as awaiting its first answer. CL_ServersResponsePacket turns -1 into 0 and
  // drops the old overflow, and until then boundedCount makes loops over the list run zero times.
  browser.globalCount = -1;
  browser.pingUpdateSource = BROWSER_GLOBAL;
  // Answers are taken only from the masters of the request in progress: anyone else
  // could fill the lists with addresses the client would then ping.
  if (browser.keepQueried > 0) {
    browser.keepQueried--;
  } else {
    browser.queriedMasterCount = 0;
  }
  // At the limit the request still goes out, but its master is not recorded and its answer would
  // be dropped.
  if (browser.queriedMasterCount < MAX_MASTERS) {
    browser.queriedMasters[browser.queriedMasterCount++] = to;
  }
  char request[MAX_STRING_CHARS];
  const char* gameName = Cvar_ReadString("com_gamename");
  if (to.type == ADDR_IPV6) {
    Com_sprintf(request, sizeof(request), "getserversExt %s %s", gameName, Cmd_ArgAt(2));
    if ((Cvar_ReadInteger("net_enabled") & 1) == 0) {
      K_strcat(request, sizeof(request), " ipv6");
    }
  } else if (K_CompareNoCase(gameName, LEGACY_GAME_NAME) == 0) {
    // This game name is matched without regard to case and left out of the request; any other name
    // goes before the protocol.
    Com_sprintf(request, sizeof(request), "getservers %s", Cmd_ArgAt(2));
  } else {
    Com_sprintf(request, sizeof(request), "getservers %s %s", gameName, Cmd_ArgAt(2));
  }
  // Arguments from the third on are keywords, added with one space before each.
  for (int32_t i = 3; i < argc; i++) {
    K_strcat(request, sizeof(request), " ");
    K_strcat(request, sizeof(request), Cmd_ArgAt(i));
  }
  // The finished text is passed as an argument and not as the format, so a percent sign in a
  // keyword goes out as typed.
  NET_SendConnectionlessText(SIDE_SERVER, &to, "%s", request);
}

// Works in two steps: the packet is first parsed into a local array, then the addresses are merged
// into the global list or the overflow. Several packets may answer one request, and each adds to
// what is there.
void CL_ServersResponsePacket(const netAddress_t* from, const msg_t* msg, int32_t extended) {
  if (!masterQueried(from)) {
    Com_PrintDevMessage("CL_ServersResponsePacket: no request to %s, answer dropped\n", NET_FormatAddressWithPort(from));
    return;
  }
  Com_PrintMessage("CL_ServersResponsePacket from %s\n", NET_FormatAddressWithPort(from));
  // Only the first answer after a request starts the lists over; later ones find a count of 0 or
  // more and append.
  if (browser.globalCount == -1) {
    browser.globalCount = 0;
    browser.overflowCount = 0;
  }
  const uint8_t* data = msg->buffer;
  const int32_t size = msg->size;
  int32_t at = 0;
  // Skips the command word up to the first separator. A '/' counts as one only in the extended
  // form, where it introduces an IPv6 entry.
  while (at < size && data[at] != '\\' && !(extended && data[at] == '/')) {
    at++;
  }
  netAddress_t addresses[MAX_ENTRIES_PER_ANSWER];
  int32_t parsed = 0;
  while (at < size && parsed < MAX_ENTRIES_PER_ANSWER) {
    netAddress_t address{};
    if (data[at] == '\\') {
      // Four address bytes, two port bytes, then the next separator.
      if (at + 7 >= size || (data[at + 7] != '\\' && data[at + 7] != '/')) {
        break;
      }
      address.type = ADDR_IPV4;
      std::memcpy(address.ipv4, data + at + 1, 4);
      std::memcpy(&address.port, data + at + 5, 2);
      // Lands on the separator just checked, which opens the next entry.
      at += 7;
    } else if (extended && data[at] == '/') {
      // The same rule with 16 address bytes: separator, address, two port bytes, and the next
      // separator 19 bytes on.
      if (at + 19 >= size || (data[at + 19] != '\\' && data[at + 19] != '/')) {
        break;
      }
      address.type = ADDR_IPV6;
      std::memcpy(address.ipv6, data + at + 1, 16);
      std::memcpy(&address.port, data + at + 17, 2);
      // An entry carries only address and port, so the scope is taken from the master that
      // answered.
      address.scopeId = from->scopeId;
      at += 19;
    } else {
      break;
    }
    addresses[parsed++] = address;
  }
  for (int32_t i = 0; i < parsed; i++) {
    // Duplicates are looked for only while the global list has room. Once it is full, addresses go
    // to the overflow unchecked, and when that is full too they are dropped. CL_RefreshPings later
    // moves overflow addresses into the list.
    if (browser.globalCount < MAX_GLOBAL_SERVERS) {
      bool listed = false;
      for (int32_t j = 0; j < browser.globalCount && !listed; j++) {
        listed = NET_CompareAdrAndPort(&addresses[i], &browser.globalServers[j].address) != 0;
      }
      if (!listed) {
        CL_InitServerEntry(&browser.globalServers[browser.globalCount++], &addresses[i]);
      }
    } else if (browser.overflowCount < MAX_GLOBAL_SERVERS) {
      browser.overflowAddresses[browser.overflowCount++] = addresses[i];
    }
  }
  Com_PrintMessage("%d servers parsed (total %d)\n", parsed, browser.globalCount + browser.overflowCount);
}

// ---- Info answers and pings ----

void CL_HandleInfoReply(const netAddress_t* from, msg_t* msg) {
  char info[MAX_STRING_CHARS];
  K_strncpyz(info, MSG_ReadText(msg), sizeof(info));
  const char* gameName = Info_ValueForKey(info, "gamename");
  // An answer without a game name is accepted only while com_legacyprotocol is set; a name that is
  // present must match exactly, including case.
  const bool gameMatches = gameName[0] == '\0' ? Cvar_ReadInteger("com_legacyprotocol") != 0
                                               : std::strcmp(gameName, Cvar_ReadString("com_gamename")) == 0;
  if (!gameMatches) {
    Com_PrintDevMessage("Game mismatch in info packet: %s\n", info);
    return;
  }
  const int32_t protocol = std::atoi(Info_ValueForKey(info, "protocol"));
  if (protocol != Cvar_ReadInteger("com_protocol") && protocol != Cvar_ReadInteger("com_legacyprotocol")) {
    Com_PrintDevMessage("Different protocol info packet: %s\n", info);
    return;
  }
  for (pingSlot_t& slot : browser.pingSlots) {
    // A slot that already has its ping is passed over, so a repeated answer cannot overwrite the
    // first measurement.
    if (!slotInUse(slot) || slot.ping != 0 || !NET_CompareAdrAndPort(from, &slot.address)) {
      continue;
    }
    slot.ping = nowMsec() - slot.sendTime;
    if (slot.ping == 0) {
      slot.ping = 1;  // 0 means waiting: an answer in the same millisecond counts as 1
    }
    Com_PrintDevMessage("ping time %dms from %s\n", slot.ping, NET_FormatAddressWithPort(from));
    K_strncpyz(slot.info, info, sizeof(slot.info));
    // Must come before the update below, since CL_FillServerEntry reads the net type from the
    // info. The value comes from the sender's address and is kept in the slot for CL_PingResult to
    // apply again.
    Info_SetValueForKey(slot.info, "nettype", K_FormatTemp("%d", netTypeOf(*from)));
    CL_UpdateServerEntryByAddress(from, slot.info, slot.ping);
    return;
  }
  if (browser.pingUpdateSource != BROWSER_LOCAL) {
    return;
  }
  int32_t free = -1;
  // The search runs on after the first free place, because the sender may already be listed
  // further along.
  for (int32_t i = 0; i < MAX_OTHER_SERVERS; i++) {
    const browserEntry_t& entry = browser.localServers[i];
    if (portIsZero(entry.address)) {
      if (free < 0) {
        free = i;
      }
    } else if (NET_CompareAdrAndPort(from, &entry.address)) {
      return;
    }
  }
  if (free < 0) {
    Com_PrintDevMessage("MAX_OTHER_SERVERS hit, dropping infoResponse\n");
    return;
  }
  // Only the address is stored, with a ping of -1. The name, map and other details arrive once
  // CL_RefreshPings has pinged the entry and its answer matches a slot.
  CL_InitServerEntry(&browser.localServers[free], from);
  // Places are filled from the front, so the first free index plus one is the new count: with 0 to
  // 2 taken, free is 3 and the count becomes 4.
  browser.localCount = free + 1;
  char text[MAX_STRING_CHARS];
  // Reads the text that follows the info string in the same message, so it has to come after the
  // first read.
  K_strncpyz(text, MSG_ReadText(msg), sizeof(text));
  if (text[0] != '\0') {
    // The check for an empty text above keeps length - 1 from going below zero.
    const size_t length = std::strlen(text);
    Com_PrintMessage("%s: %s%s", NET_FormatAddressWithPort(from), text, text[length - 1] == '\n' ? "" : "\n");
  }
}

// Returns the first slot that is free or stale, or else takes the one sent longest ago even if its
// answer is still due. The result is always a valid index to a cleared slot, which counts as taken
// only once the caller stores an address with a port.
int32_t CL_TakePingSlot() {
  const int32_t now = nowMsec();
  int32_t oldest = 0;
  for (int32_t i = 0; i < MAX_PING_SLOTS; i++) {
    pingSlot_t& slot = browser.pingSlots[i];
    // An answered slot is kept for a while after its answer so the result can be read: sent at
    // 1000 with a ping of 80, it was answered at 1080 and can be reused from 1580. Without an
    // answer it could be reused from 1500.
    const bool stale = slot.ping == 0 ? now - slot.sendTime >= PING_SLOT_REUSE_MSEC
                                      : now - slot.sendTime - slot.ping >= PING_SLOT_REUSE_MSEC;
    if (!slotInUse(slot) || stale) {
      std::memset(&slot, 0, sizeof(slot));
      return i;
    }
    if (slot.sendTime < browser.pingSlots[oldest].sendTime) {
      oldest = i;
    }
  }
  std::memset(&browser.pingSlots[oldest], 0, sizeof(pingSlot_t));
  return oldest;
}

void CL_PingServer_f() {
  const int32_t argc = Cmd_ArgCount();
  if (argc != 2 && argc != 3) {
    Com_PrintMessage("usage: ping [-4|-6] server\n");
    return;
  }
  int32_t family = 0;
  if (argc == 3) {
    if (std::strcmp(Cmd_ArgAt(1), "-4") == 0) {
      family = 1;
    } else if (std::strcmp(Cmd_ArgAt(1), "-6") == 0) {
      family = 2;
    } else {
      // An unknown option only warns; the ping goes ahead with no address family chosen.
      Com_PrintMessage("warning: only -4 or -6 as address type understood.\n");
    }
  }
  netAddress_t to{};
  if (NET_ParseAddress(Cmd_ArgAt(argc - 1), &to, family) == 0) {
    return;
  }
  pingSlot_t& slot = browser.pingSlots[CL_TakePingSlot()];
  slot.address = to;
  slot.sendTime = nowMsec();
  slot.ping = 0;
  // The null info keeps the listed details and sets the ping to 0. As it is no longer -1,
  // CL_RefreshPings does not send a second request for this server.
  CL_UpdateServerEntryByAddress(&to, nullptr, 0);
  sendGetinfo(&to);
}

void CL_PingResult(int32_t n, char* addressOut, int32_t size, int32_t* pingOut) {
  // Both results are cleared first, so a bad or free slot number gives an empty address and a ping
  // of 0.
  if (size > 0) {
    addressOut[0] = '\0';
  }
  *pingOut = 0;
  if (n < 0 || n >= MAX_PING_SLOTS || !slotInUse(browser.pingSlots[n])) {
    return;
  }
  const pingSlot_t& slot = browser.pingSlots[n];
  K_strncpyz(addressOut, NET_FormatAddressWithPort(&slot.address), size);
  *pingOut = slotResult(slot);
  // The lists get the slot's own ping, not the value handed to the caller: after a time-out the
  // caller sees the time waited while the entry is set to 0. The first call for a waiting slot
  // thus also moves its entry from -1 to 0.
  CL_UpdateServerEntryByAddress(&slot.address, slot.info, slot.ping);
}

// The text stays empty until the answer arrives, since taking a slot clears it and only
// CL_HandleInfoReply fills in the info.
void CL_PingSlotInfo(int32_t n, char* infoOut, int32_t size) {
  if (size <= 0) {
    return;
  }
  infoOut[0] = '\0';
  if (n < 0 || n >= MAX_PING_SLOTS || !slotInUse(browser.pingSlots[n])) {
    return;
  }
  K_strncpyz(infoOut, browser.pingSlots[n].info, size);
}

void CL_ReleasePingSlot(int32_t n) {
  // The number comes from a module: both ends are checked.
  if (n < 0 || n >= MAX_PING_SLOTS) {
    return;
  }
  browser.pingSlots[n].address.port = 0;
}

int32_t CL_CountPingSlots() {
  int32_t count = 0;
  for (const pingSlot_t& slot : browser.pingSlots) {
    count += slotInUse(slot) ? 1 : 0;
  }
  return count;
}

// One step of a refresh, meant to be called again while it returns true: it sends requests for
// visible entries not yet pinged, then collects results from the slots. The source is remembered
// because CL_HandleInfoReply adds unknown senders only while it is the local list.
bool CL_RefreshPings(int32_t source) {
  if (source < 0 || source > BROWSER_FAVOURITES) {
    return false;
  }
  browser.pingUpdateSource = source;
  int32_t inUse = CL_CountPingSlots();
  if (inUse == MAX_PING_SLOTS) {
    return true;
  }
  int32_t* count = nullptr;
  int32_t capacity = 0;
  browserEntry_t* list = listOf(source, &count, &capacity);
  if (list == nullptr) {
    return false;
  }
  bool active = inUse > 0;
  const int32_t n = boundedCount(*count, capacity);
  // Stops when the slots run out; entries not reached keep their -1 and get their turn in a later
  // call.
  for (int32_t i = 0; i < n && inUse < MAX_PING_SLOTS; i++) {
    browserEntry_t& entry = list[i];
    if (!entry.visible) {
      continue;
    }
    if (entry.ping == -1) {
      bool pinging = false;
      int32_t free = -1;
      for (int32_t j = 0; j < MAX_PING_SLOTS; j++) {
        const pingSlot_t& slot = browser.pingSlots[j];
        if (!slotInUse(slot)) {
          if (free < 0) {
            free = j;
          }
        } else if (NET_CompareAdrAndPort(&slot.address, &entry.address)) {
          pinging = true;
        }
      }
      // An address already held by a slot is not asked twice, for instance after a "ping" command
      // for the same server.
      if (pinging || free < 0) {
        continue;
      }
      pingSlot_t& slot = browser.pingSlots[free];
      std::memset(&slot, 0, sizeof(slot));
      slot.address = entry.address;
      slot.sendTime = nowMsec();
      sendGetinfo(&slot.address);
      inUse++;
      active = true;
    } else if (entry.ping == 0 && source == BROWSER_GLOBAL && browser.overflowCount > 0) {
      browser.overflowCount--;
      CL_InitServerEntry(&entry, &browser.overflowAddresses[browser.overflowCount]);
    }
  }
  // Also visits the slots filled just above; CL_PingResult then takes their entries from -1 to 0,
  // which keeps the next call from requesting them again.
  for (int32_t j = 0; j < MAX_PING_SLOTS; j++) {
    pingSlot_t& slot = browser.pingSlots[j];
    if (!slotInUse(slot)) {
      continue;
    }
    // Set before the slot may be released, so the call that collects the last result still returns
    // true and the caller comes back once more.
    active = true;
    char address[64];
    int32_t ping = 0;
    CL_PingResult(j, address, sizeof(address), &ping);
    // Nonzero means either a measured ping or a wait that reached the time-out; both end the
    // slot's use. The address text is not needed here, but CL_PingResult writes one.
    if (ping != 0) {
      slot.address.port = 0;
    }
  }
  return active;
}

void CL_ServerEntryInfoString(int32_t source, int32_t n, char* out, int32_t size) {
  if (size <= 0) {
    return;
  }
  out[0] = '\0';
  int32_t* count = nullptr;
  int32_t capacity = 0;
  // "1" names the global list here as it does for the menus' counts.
  browserEntry_t* list = listOf(source == 1 ? BROWSER_GLOBAL : source, &count, &capacity);
  // The index is checked against the array's size and not the list's count, so a position not yet
  // filled also gives a string, made from its cleared or leftover fields.
  if (list == nullptr || n < 0 || n >= capacity) {
    return;
  }
  const browserEntry_t& e = list[n];
  // Appended in the menus' order.
  char info[BIG_INFO_STRING] = "";
  Info_SetValueForKeyLarge(info, "hostname", e.hostName);
  Info_SetValueForKeyLarge(info, "mapname", e.mapName);
  Info_SetValueForKeyLarge(info, "clients", K_FormatTemp("%i", e.clients));
  Info_SetValueForKeyLarge(info, "sv_maxclients", K_FormatTemp("%i", e.maxClients));
  Info_SetValueForKeyLarge(info, "ping", K_FormatTemp("%i", e.ping));
  Info_SetValueForKeyLarge(info, "minping", K_FormatTemp("%i", e.minPing));
  Info_SetValueForKeyLarge(info, "maxping", K_FormatTemp("%i", e.maxPing));
  Info_SetValueForKeyLarge(info, "game", e.game);
  Info_SetValueForKeyLarge(info, "gametype", K_FormatTemp("%i", e.gameType));
  Info_SetValueForKeyLarge(info, "nettype", K_FormatTemp("%i", e.netType));
  Info_SetValueForKeyLarge(info, "addr", NET_FormatAddressWithPort(&e.address));
  Info_SetValueForKeyLarge(info, "punkbuster", K_FormatTemp("%i", e.punkbuster));
  Info_SetValueForKeyLarge(info, "g_needpass", K_FormatTemp("%i", e.needPass));
  Info_SetValueForKeyLarge(info, "g_humanplayers", K_FormatTemp("%i", e.humanPlayers));
  // The string is built at full size first and cut to the caller's buffer only here.
  K_strncpyz(out, info, size);
}

// CL_GlobalServers_f queues its requests as "globalservers" text, so asking all masters depends on
// that name being registered here.
void CL_AddBrowserCommands() {
  Cmd_AddCommand("localservers", CL_ScanLanServers_f);
  Cmd_AddCommand("globalservers", CL_GlobalServers_f);
  Cmd_AddCommand("ping", CL_PingServer_f);
  Cmd_AddCommand("serverstatus", CL_ShowServerStatus_f);
}

// The names must match those in CL_AddBrowserCommands; a command added there needs its line here
// as well.
void CL_DropBrowserCommands() {
  Cmd_DropCommand("localservers");
  Cmd_DropCommand("globalservers");
  Cmd_DropCommand("ping");
  Cmd_DropCommand("serverstatus");
}
