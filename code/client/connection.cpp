// The connection's states: "connect", the challenge and connect handshake with its
// resends, the replies that move it on, the time-out of a silent server, user info
// updates, the local server's map start and the orderly disconnect.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/kstring.h"
#include "core/services.h"
#include "files/files.h"
#include "files/listings.h"
#include "net/loopback.h"
#include "server/server.h"

namespace {

// The handshake's text buffers: the longest "connect" with its quotes and the
// longest user info.
constexpr int32_t HANDSHAKE_TEXT_BYTES = 1034;
// The address kinds "connect" may be restricted to.
constexpr int32_t KIND_IPV4 = 4;
constexpr int32_t KIND_IPV6 = 5;
constexpr int32_t KIND_ANY = 7;
// Counted in client frames, not in time. CL_WatchTimeout tests for more than 5, so the sixth
// silent frame in a row is the one that drops the connection.
constexpr int32_t TIMEOUT_FRAMES = 5;

// Asks for the message of the day while a connect is under way. An address that doesn't resolve is
// just printed, and the connect carries on. The address has to be resolved into the host record
// first, because CL_QueryMotd takes it from there.
void requestMotd() {
  clientHost_t& host = clHost();
  if (clCvars().motd->intValue == 0 || CORVANE_MOTD_HOST[0] == '\0') {
    return;
  }
  Com_PrintMessage("Resolving %s\n", CORVANE_MOTD_HOST);
  if (!Sys_ResolveAddress(CORVANE_MOTD_HOST, &host.motdAddress, KIND_IPV4)) {
    Com_PrintMessage("Couldn't resolve address\n");
    return;
  }
  CL_QueryMotd();
}

}  // namespace

// Puts four random bytes together, lowest byte first, and clears the top bit so that the number is
// never negative. The bytes 01 02 03 84 (hex) give 0x84030201, which becomes 0x04030201, or
// 67305985. The handshake and the message-of-the-day query both use it.
int32_t CL_MakeChallenge() {
  uint8_t bytes[4] = {};
  Com_RandomBytes(bytes, 4);
  const uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return static_cast<int32_t>(value & 0x7FFFFFFF);
}

// A pending change counts as a pause too: after cl_paused goes from 1 to 0, this still answers
// true while the cvar's changed field is set.
bool CL_CheckPaused() {
  const cvar_t* paused = clCvars().paused;
  return paused->intValue != 0 || paused->changed != 0;
}

// ---- "connect", "reconnect", "disconnect" ----------------------------------------

void CL_ConnectToServer_f() {
  // The server is the last argument in both forms, so "connect host" and "connect -6 host" both
  // read it at argc - 1.
  const int32_t argc = Cmd_ArgCount();
  if (argc != 2 && argc != 3) {
    Com_PrintMessage("usage: connect [-4|-6] server\n");
    return;
  }
  int32_t kind = KIND_ANY;
  if (argc == 3) {
    if (std::strcmp(Cmd_ArgAt(1), "-4") == 0) {
      kind = KIND_IPV4;
    } else if (std::strcmp(Cmd_ArgAt(1), "-6") == 0) {
      kind = KIND_IPV6;
    } else {
      // An unknown option isn't fatal: kind stays KIND_ANY and the connect goes on.
      Com_PrintMessage("warning: only -4 or -6 as address type understood.\n");
    }
  }
  char server[MAX_STRING_CHARS];
  // Copied now, so that the name no longer depends on the command arguments while the local server
  // is stopped and the old connection dropped below.
  K_strncpyz(server, Cmd_ArgAt(argc - 1), sizeof(server));
  clientPersistent_t& persistent = clPersistent();
  // Keeps the arguments as typed, a -4 or -6 included, so that "reconnect" repeats the same
  // restriction.
  K_strncpyz(persistent.reconnectArgs, Cmd_JoinArgs(), sizeof(persistent.reconnectArgs));
  Cvar_AssignString("ui_singlePlayerActive", "0");

  requestMotd();
  clientLink_t& link = clLink();
  link.serverMessage[0] = '\0';
  if (Cvar_ReadInteger("sv_running") != 0 && std::strcmp(server, "localhost") != 0) {
    SV_StopServer("Server quit");
  }
  // A local server shuts down now, not at its next frame.
  Cvar_AssignString("sv_killserver", "1");
  SV_AdvanceFrame(0);

  // Has to be set before the drop. CL_DropConnection then just clears this flag and doesn't
  // restore the saved game directory, which would restart the file system in the middle of a new
  // connect.
  persistent.noGameRestart = 1;
  if (clCvars().running->intValue != 0) {
    CL_DropConnection(1);
  }
  // Stored after the drop, because CL_DropConnection zeroes the whole link record.
  K_strncpyz(link.serverName, server, sizeof(link.serverName));
  const int32_t parsed = NET_ParseAddress(link.serverName, &link.serverAddress, kind);
  // An address that parses but belongs to the other family than the option asked for is refused
  // like a failed parse. With KIND_ANY neither half can be true.
  const bool kindRefused = (kind == KIND_IPV6 && link.serverAddress.type == ADDR_IPV4) ||
                           (kind == KIND_IPV4 && link.serverAddress.type == ADDR_IPV6);
  if (!parsed || kindRefused) {
    Com_PrintMessage("Bad server address\n");
    link.state = CONN_DISCONNECTED;
    return;
  }
  // A zero port means that none was given. The default is written byte by byte, high byte first,
  // which is network order whatever the machine's own order: a port of 0x1234 would be stored as
  // 0x12, 0x34.
  if (link.serverAddress.port == 0) {
    const uint16_t port = NET_DEFAULT_PORT;
    auto* bytes = reinterpret_cast<uint8_t*>(&link.serverAddress.port);
    bytes[0] = static_cast<uint8_t>(port >> 8);
    bytes[1] = static_cast<uint8_t>(port & 0xFF);
  }
  const char* withPort = NET_FormatAddressWithPort(&link.serverAddress);
  Com_PrintMessage("%s resolved to %s\n", link.serverName, withPort);
  char addressText[64];
  K_strncpyz(addressText, withPort, sizeof(addressText));
  // With the cvar set, the server's address text goes into the digest behind cl_guid, so the id
  // differs from server to server. With a null address the digest covers the key file alone.
  CL_UpdateGuid(clCvars().guidServerUniq->intValue != 0 ? addressText : nullptr);

  // A loopback server needs no getchallenge round: starting in CONN_CHALLENGING makes
  // CL_RetryHandshake send "connect" as its first packet. For another server a fresh challenge is
  // made, which its reply must echo.
  if (NET_IsLoopbackAddress(&link.serverAddress)) {
    link.state = CONN_CHALLENGING;
  } else {
    link.state = CONN_CONNECTING;
    link.challenge = CL_MakeChallenge();
  }
  link.connectTime = CONNECT_SEND_NOW;
  link.connectPacketCount = 0;
  Cvar_AssignString("cl_currentServerAddress", server);
}

// Queues a new "connect" as command text, so the saved arguments go through the same parsing as
// typed ones. Without an earlier "connect" there is nothing to repeat.
void CL_Reconnect_f() {
  const clientPersistent_t& persistent = clPersistent();
  if (persistent.reconnectArgs[0] == '\0') {
    return;
  }
  Cvar_AssignString("ui_singlePlayerActive", "0");
  Cbuf_AddText(K_FormatTemp("connect %s\n", persistent.reconnectArgs));
}

// Doesn't drop the connection itself but raises a disconnect error. The state is read after the
// cinematic is halted, so a change made by that call counts. The disconnected and cinematic states
// have no server to leave.
void CL_LeaveServer_f() {
  SCR_HaltCinematic();
  Cvar_AssignString("ui_singlePlayerActive", "0");
  const int32_t state = clLink().state;
  if (state != CONN_DISCONNECTED && state != CONN_CINEMATIC) {
    Com_RaiseError(ERRKIND_DISCONNECT, "Disconnected from server");
  }
}

// The null test lets this be called before CL_RegisterConnectionCvars has filled in the cvar
// pointer.
void CL_DisconnectIfRunning(int32_t closeMenu) {
  if (clCvars().running != nullptr && clCvars().running->intValue != 0) {
    CL_DropConnection(closeMenu);
  }
}

// Works in a fixed order: what must still reach the server goes out first, then files, download
// and voice are closed, and then the level and link records are zeroed. A caller that wants a new
// connection must fill in the server name, address and state afterwards.
void CL_DropConnection(int32_t /*closeMenu*/) {
  CL_UnlinkPositionalAudio();
  SCR_HaltCinematic();
  if (Cvar_ReadInteger("cl_voipSend") != 0) {
    // The last words still go out, without voice-activity detection holding the
    // capture open.
    const cvar_t* vad = Cvar_Get("cl_voipUseVAD", "0", 0);
    // A copy of the text is needed because the assignment below replaces the cvar's value, and the
    // user's setting is put back after the last recording.
    char saved[MAX_CVAR_VALUE_STRING];
    K_strncpyz(saved, vad->text, sizeof(saved));
    Cvar_AssignString("cl_voipUseVAD", "0");
    // The voice counters start from zero, so the final CL_RecordVoice call doesn't continue an
    // earlier packet.
    clVoice().size = 0;
    clVoice().frames = 0;
    Cvar_AssignString("cl_voipSend", "0");
    CL_RecordVoice();
    Cvar_AssignString("cl_voipUseVAD", saved);
  }
  clientLink_t& link = clLink();
  // Below CONN_CONNECTED no channel has been set up, so there is nobody to tell.
  if (link.state >= CONN_CONNECTED) {
    CL_QueueReliableCommand("disconnect", 1);
    // Three packets carry it, so one lost datagram does not leave the slot behind.
    CL_FlushPacket();
    CL_FlushPacket();
    CL_FlushPacket();
  }
  FS_SetServerLoadedPaks("", "");
  FS_SetServerReferencedPaks("", "");
  CL_CloseDemoFiles();
  CL_CloseDownload();
  CL_VoiceShutdown();
  // Saved before the link is zeroed, because the file system restart at the end still needs it.
  const int32_t checksumFeed = link.checksumFeed;
  std::memset(&clLevel(), 0, sizeof(clientLevel_t));
  std::memset(&link, 0, sizeof(clientLink_t));
  link.state = CONN_DISCONNECTED;
  if (CL_AviIsRecording()) {
    SCR_UpdateScreen();
    CL_AviClose();
  }

  Cvar_AssignString("sv_cheats", "1");
  clientPersistent_t& persistent = clPersistent();
  persistent.pureServer = 0;
  // Returns cl_guid to the form without a server address, in case the connect had mixed one in.
  CL_UpdateGuid(nullptr);
  // The flag holds for one drop. A changed game directory stays marked when the restore is
  // skipped, so a later drop can still put the saved directory back.
  if (persistent.noGameRestart) {
    persistent.noGameRestart = 0;
  } else if (persistent.gameDirChanged) {
    persistent.gameDirChanged = 0;
    Cvar_SetWithForce("fs_game", persistent.savedGameDir, 1);
    FS_RestartIfNeeded(checksumFeed, 0);
  }
}

// ---- The handshake ------------------------------------------------------------------

void CL_RetryHandshake() {
  // Runs in each client frame but sends at most one packet per resend interval. The state picks
  // the text: "getchallenge" while connecting, "connect" while challenging. The replies move the
  // state on; this method doesn't.
  clientLink_t& link = clLink();
  if (link.demoPlaying || (link.state != CONN_CONNECTING && link.state != CONN_CHALLENGING)) {
    return;
  }
  const int32_t now = clHost().realTime;
  if (now - link.connectTime < CONNECT_RESEND_MSEC) {
    return;
  }
  link.connectTime = now;
  link.connectPacketCount++;
  if (link.state == CONN_CONNECTING) {
    char text[HANDSHAKE_TEXT_BYTES];
    std::snprintf(text, sizeof(text), "getchallenge %d %s", link.challenge, Cvar_ReadString("com_gamename"));
    // Passed as an argument, not as the format, so a percent sign in the game name is sent as it
    // stands.
    NET_SendConnectionlessText(SIDE_CLIENT, &link.serverAddress, "%s", text);
    return;
  }
  char info[MAX_STRING_CHARS];
  K_strncpyz(info, Cvar_BuildInfoString(CVAR_IN_USERINFO), sizeof(info));
  const int32_t protocol = Cvar_ReadInteger("com_protocol");
  const int32_t legacyProtocol = Cvar_ReadInteger("com_legacyprotocol");
  // When both protocol cvars hold the same number there is no choice to make, and the link is
  // marked as legacy whatever the server reported.
  if (legacyProtocol == protocol) {
    link.legacyProtocol = 1;
  }
  // With the default cvars this sends 71, or 68 once the link is marked as legacy.
  Info_SetValueForKey(info, "protocol", K_FormatTemp("%i", link.legacyProtocol ? legacyProtocol : protocol));
  Info_SetValueForKey(info, "kport", K_FormatTemp("%i", Cvar_ReadInteger("net_kport")));
  Info_SetValueForKey(info, "challenge", K_FormatTemp("%i", link.challenge));
  // The info string holds at most 1023 characters, so the quoted text always fits.
  char text[HANDSHAKE_TEXT_BYTES];
  // The quotes keep the info string together as one argument. At its longest, 1023 characters, it
  // makes 8 for the word and space, 2 quotes and the closing zero: 1034 bytes. The length sent
  // includes that zero.
  const int32_t length = std::snprintf(text, sizeof(text), "connect \"%s\"", info);
  NET_SendConnectionlessData(SIDE_CLIENT, &link.serverAddress, reinterpret_cast<const uint8_t*>(text), length + 1);
  // The same user info need not follow as a reliable command.
  Cvar_ClearChangedFlags(CVAR_IN_USERINFO);
}

void CL_HandleChallengeResponse(const netAddress_t* from) {
  // Argument 1 of the reply is the server's challenge, argument 2 the echo of ours and argument 3
  // the server's protocol. Nothing is written to the link until the checks have passed.
  clientLink_t& link = clLink();
  if (link.state != CONN_CONNECTING) {
    Com_PrintDevMessage("Unwanted challenge response received. Ignored.\n");
    return;
  }
  const char* echoed = Cmd_ArgAt(2);
  const int32_t clientChallenge = echoed[0] != '\0' ? std::atoi(echoed) : 0;
  // The legacy decision is made here but kept only when the reply is accepted: a
  // refused or spoofed reply must not change how the genuine one is judged.
  bool legacy = link.legacyProtocol != 0;
  const int32_t protocol = Cvar_ReadInteger("com_protocol");
  const bool protocolGiven = Cmd_ArgAt(3)[0] != '\0';
  const int32_t serverProtocol = protocolGiven ? std::atoi(Cmd_ArgAt(3)) : 0;
  const bool otherProtocol = protocolGiven && serverProtocol != protocol;
  // With our protocol at 71 and the legacy one at 68, a reply without a protocol or with 70
  // selects legacy, and 71 changes nothing. With the legacy cvar at 0, a 70 doesn't select legacy
  // and the connect is tried with our own protocol.
  if (!protocolGiven || (otherProtocol && Cvar_ReadInteger("com_legacyprotocol") > 0)) {
    legacy = true;
  }
  if (legacy) {
    const bool fromServer = NET_CompareAdrAndPort(from, &link.serverAddress) != 0;
    // A legacy reply may lack the echo, so the right source address or the right echo is enough.
    if (!fromServer && !(echoed[0] != '\0' && clientChallenge == link.challenge)) {
      Com_PrintDevMessage("Challenge response received from unexpected source. Ignored.\n");
      return;
    }
  } else if (echoed[0] == '\0' || clientChallenge != link.challenge) {
    // Outside the legacy case the echo is required, and a matching source address doesn't replace
    // it.
    Com_PrintMessage("Bad challenge for challengeResponse. Ignored.\n");
    return;
  }
  if (otherProtocol) {
    if (Cvar_ReadInteger("com_legacyprotocol") > 0) {
      Com_PrintMessage("^3Warning: Server reports protocol version %d, we have %d. Trying legacy protocol %d.\n",
                       serverProtocol, protocol, Cvar_ReadInteger("com_legacyprotocol"));
    } else {
      Com_PrintMessage("^3Warning: Server reports protocol version %d, we have %d. Trying anyways.\n",
                       serverProtocol, protocol);
    }
  }
  link.legacyProtocol = legacy ? 1 : 0;
  // From here on the link holds the server's number instead of ours: it goes into "connect", is
  // compared with the connect response and is given to the channel.
  link.challenge = std::atoi(Cmd_ArgAt(1));
  link.state = CONN_CHALLENGING;
  link.connectPacketCount = 0;
  link.connectTime = CONNECT_SEND_NOW;
  link.serverAddress = *from;  // a proxy may hand the connection to another host
  Com_PrintDevMessage("challengeResponse: %d\n", link.challenge);
}

// Accepts a reply in CONN_CHALLENGING and in no other state. The comparisons rely on the numeric
// order of the states, so a new state must be placed with care.
void CL_HandleConnectResponse(const netAddress_t* from) {
  clientLink_t& link = clLink();
  if (link.state > CONN_CHALLENGING) {
    Com_PrintMessage("Dup connect received. Ignored.\n");
    return;
  }
  if (link.state < CONN_CHALLENGING) {
    Com_PrintMessage("connectResponse packet while not connecting. Ignored.\n");
    return;
  }
  if (!NET_CompareAdrAndPort(from, &link.serverAddress)) {
    Com_PrintMessage("connectResponse from wrong address. Ignored.\n");
    return;
  }
  // A legacy reply isn't asked for a challenge, so the address test above is the last one it has
  // to pass.
  if (!link.legacyProtocol) {
    if (Cmd_ArgAt(1)[0] == '\0') {
      Com_PrintMessage("Bad connectResponse received. Ignored.\n");
      return;
    }
    if (std::atoi(Cmd_ArgAt(1)) != link.challenge) {
      Com_PrintMessage("ConnectResponse with bad challenge received. Ignored.\n");
      return;
    }
  }
  // The channel is set up before the state changes, because CL_HandlePacket reads its remote
  // address as soon as the state is CONN_CONNECTED. The kport cvar is the same one that "connect"
  // sent.
  Netchan_InitChannel(SIDE_CLIENT, &link.netchan, from, Cvar_ReadInteger("net_kport"), link.challenge,
                      link.legacyProtocol);
  link.state = CONN_CONNECTED;
  link.lastPacketSentTime = -9999;  // the next frame sends at once
  // Starts the silence that CL_WatchTimeout measures at the moment of connecting.
  link.lastPacketTime = clHost().realTime;
}

// ---- While connected ----------------------------------------------------------------

void CL_WatchTimeout() {
  clientLevel_t& level = clLevel();
  const clientLink_t& link = clLink();
  // Silence is excused when both sides are paused. A pause on the client alone doesn't stop the
  // watch.
  if (CL_CheckPaused() && Cvar_ReadInteger("sv_paused") != 0) {
    level.timeoutCount = 0;
    return;
  }
  // The cvar is in seconds and the clock in milliseconds, so a setting of 200 allows 200000 ms of
  // silence.
  const float silence = static_cast<float>(clHost().realTime - link.lastPacketTime);
  if (link.state >= CONN_CONNECTED && link.state != CONN_CINEMATIC &&
      silence > clCvars().timeout->floatValue * 1000.0f) {
    // Several late frames in a row are needed, so a single long local frame doesn't end the game:
    // a packet handled after it brings the count back to 0.
    if (++level.timeoutCount > TIMEOUT_FRAMES) {
      Com_PrintMessage("\nServer connection timed out.\n");
      if (clCvars().running->intValue != 0) {
        CL_DropConnection(1);
      }
    }
    return;
  }
  level.timeoutCount = 0;
}

void CL_SyncUserinfo() {
  // While paused or not yet connected the changed flag is left set, so the update goes out in a
  // later frame.
  if (clLink().state < CONN_CONNECTED || CL_CheckPaused() || (Cvar_ChangedFlags() & CVAR_IN_USERINFO) == 0) {
    return;
  }
  Cvar_ClearChangedFlags(CVAR_IN_USERINFO);
  const char* info = Cvar_BuildInfoString(CVAR_IN_USERINFO);
  char text[MAX_STRING_CHARS];
  // snprintf returns the length the whole text would need. The word, its space and the quotes take
  // 11 characters, so in a buffer of 1024 bytes an info of 1012 fits and one of 1013 is refused.
  const int32_t length = std::snprintf(text, sizeof(text), "userinfo \"%s\"", info);
  if (length >= static_cast<int32_t>(sizeof(text))) {
    // Cut, the server would read another user info than the one the cvars hold.
    Com_PrintMessage("^3WARNING: user info of %d characters is too long to send; not sent\n",
                     static_cast<int32_t>(std::strlen(info)));
    return;
  }
  CL_QueueReliableCommand(text, 0);
}

void CL_PrepareLocalMap() {
  clientLink_t& link = clLink();
  if (Cvar_ReadInteger("dedicated") != 0) {
    link.state = CONN_DISCONNECTED;
    return;
  }
  if (clCvars().running == nullptr || clCvars().running->intValue == 0) {
    return;
  }
  if (link.state >= CONN_CONNECTED && K_CompareNoCase(link.serverName, "localhost") == 0) {
    // Already playing on the local server: keep the connection for the new level.
    link.state = CONN_CONNECTED;
    clHost().updateInfoText[0] = '\0';
    link.serverMessage[0] = '\0';
    // The old level's game state is cleared; the restarted server sends a new one.
    std::memset(&clLevel().gameState, 0, sizeof(gamestate_t));
    link.lastPacketSentTime = -9999;
    return;
  }
  Cvar_AssignString("nextmap", "");
  // The drop comes before the lines below, since it would wipe the name, address and state they
  // set.
  CL_DropConnection(1);
  K_strncpyz(link.serverName, "localhost", sizeof(link.serverName));
  link.state = CONN_CHALLENGING;
  // Makes the interval test pass at once: with the clock at 0 the difference is exactly
  // CONNECT_RESEND_MSEC, which is not less than it. The call below can then send "connect" without
  // waiting for the next frame.
  link.connectTime = -CONNECT_RESEND_MSEC;
  (void)NET_ParseAddress(link.serverName, &link.serverAddress, KIND_ANY);
  CL_RetryHandshake();
}

void CL_FinishDownloads() {
  // Paks arrived: the server restarts the level and sends a new game state.
  if (CL_RestartAfterDownloads()) {
    return;
  }
  // The level is loaded from here by the client-game module's start, which moves the
  // state on to CONN_PRIMED; the pure report follows once the module's pak is known.
  clLink().state = CONN_LOADING;
  // The level's old memory is released before the subsystems and the client-game module start and
  // load the new one.
  CL_ReleaseLevelMemory(0);
  CL_EnsureSubsystemsStarted(0);
  CL_InitCGame();
  CL_ReportPakChecksums();
  // Sent three times, so that one lost datagram doesn't hold up the report.
  CL_FlushPacket();
  CL_FlushPacket();
  CL_FlushPacket();
}
