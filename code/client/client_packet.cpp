// The client packet: acknowledges, every unacknowledged reliable command, and the
// newest user commands of the ring delta-coded under the packet's key; sent every
// frame to a loopback or local server, else at most cl_maxpackets a second. Once the
// client is primed every frame also makes one user command.
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "net/delta.h"
#include "net/msg.h"
#include "server/server.h"

namespace {

constexpr int32_t MAX_PACKET_DUP = 5;
// Room kept for the moves and the end operation: 32 commands of at most about 40
// coded bytes each.
constexpr int32_t MOVE_ROOM_BYTES = 2048;
// No byte of the message code is longer than 11 bits; a command's operation,
// sequence and terminator are 6 bytes.
constexpr int32_t LONGEST_CODE_BITS = 11;
constexpr int32_t COMMAND_OVERHEAD_BYTES = 6;

int32_t codedBytesAtMost(int32_t bytes) { return (bytes * LONGEST_CODE_BITS + 7) / 8; }

int32_t clampedCvar(const char* name, int32_t low, int32_t high) {
  const int32_t value = Cvar_ReadInteger(name);
  if (value < low) {
    Cvar_AssignString(name, K_FormatTemp("%i", low));
    return low;
  }
  if (value > high) {
    Cvar_AssignString(name, K_FormatTemp("%i", high));
    return high;
  }
  return value;
}

bool CL_PacketDue() {
  const clientLink_t& link = clLink();
  const clientHost_t& host = clHost();
  if (link.demoPlaying || link.state == CONN_CINEMATIC) {
    return false;
  }
  if (link.state != CONN_PRIMED && link.state != CONN_ACTIVE && host.realTime - link.lastPacketSentTime < 1000) {
    return false;
  }
  if (link.netchan.remoteAddress.type == ADDR_LOOPBACK) {
    return true;
  }
  if (Cvar_ReadInteger("cl_lanForcePackets") != 0 && NET_AddressIsOnLan(&link.netchan.remoteAddress)) {
    return true;
  }
  const int32_t maxPackets = clampedCvar("cl_maxpackets", 15, 125);
  const sentPacket_t& last = clLevel().sentPackets[(link.netchan.outgoingSequence - 1) & PACKET_MASK];
  return host.realTime - last.sentRealTime >= 1000 / maxPackets;
}

// Makes the frame's command: its frame length from the core's frame clock, then the
// command at the next number of the ring.
void CL_StoreNewCommand() {
  commandClock_t& clock = clCommandClock();
  const int32_t now = Com_FrameClock();
  const auto elapsed = static_cast<uint32_t>(now - clock.lastCommandFrameTime);
  clock.commandFrameMsec = elapsed == 0 ? 1 : (elapsed > 200 ? 200 : elapsed);
  clock.lastCommandFrameTime = now;
  clientLevel_t& level = clLevel();
  level.cmdNumber++;
  level.cmds[level.cmdNumber & USERCMD_MASK] = CL_AssembleUserCmd();
}

}  // namespace

void CL_BuildOutgoingPacket() {
  clientLink_t& link = clLink();
  clientLevel_t& level = clLevel();
  uint8_t data[MAX_MSGLEN];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_SelectBitstream(&msg);
  MSG_WriteInt32(&msg, level.serverId);
  MSG_WriteInt32(&msg, link.serverMessageSequence);
  MSG_WriteInt32(&msg, link.serverCommandSequence);
  for (int32_t s = link.reliableAcknowledge + 1; s <= link.reliableSequence; s++) {
    // 64 long commands do not fit one message: those that would crowd out the moves
    // wait for a later packet, once the server has acknowledged the first ones, so a
    // message is never cut short.
    const auto length = static_cast<int32_t>(std::strlen(link.reliableCommands[s & RELIABLE_MASK]));
    if (msg.size + codedBytesAtMost(length + COMMAND_OVERHEAD_BYTES) > MAX_MSGLEN - MOVE_ROOM_BYTES) {
      break;
    }
    MSG_WriteUint8(&msg, clo_clientCommand);
    MSG_WriteInt32(&msg, s);
    MSG_WriteString(&msg, link.reliableCommands[s & RELIABLE_MASK]);
  }
  const int32_t dup = clampedCvar("cl_packetdup", 0, MAX_PACKET_DUP);
  const int32_t outgoing = link.netchan.outgoingSequence;
  int32_t count = level.cmdNumber - level.sentPackets[(outgoing - 1 - dup) & PACKET_MASK].lastCmdNumber;
  if (count > MAX_PACKET_USERCMDS) {
    Com_PrintMessage("MAX_PACKET_USERCMDS\n");
    count = MAX_PACKET_USERCMDS;
  }
  CL_WriteVoiceBatch(&msg);
  int32_t lastServerTime = 0;
  const bool showSend = Cvar_ReadInteger("cl_showSend") != 0;
  if (count > 0) {
    if (showSend) {
      Com_PrintMessage("(%i)", count);
    }
    const bool noDelta = clCvars().nodelta->intValue != 0 || !level.snap.valid || link.demoWaiting ||
                         link.serverMessageSequence != level.snap.messageNum;
    MSG_WriteUint8(&msg, noDelta ? clo_moveNoDelta : clo_move);
    MSG_WriteUint8(&msg, count);
    const int32_t key = link.checksumFeed ^ link.serverMessageSequence ^
                        MSG_ComputeStringKey(link.serverCommands[link.serverCommandSequence & RELIABLE_MASK], 32);
    userCmd_t previous;
    std::memset(&previous, 0, sizeof(previous));
    for (int32_t i = 0; i < count; i++) {
      const userCmd_t& cmd = level.cmds[(level.cmdNumber - count + 1 + i) & USERCMD_MASK];
      MSG_WriteKeyedUserCmdDelta(&msg, key, &previous, &cmd);
      previous = cmd;
    }
    lastServerTime = previous.serverTime;
  }
  sentPacket_t& sent = level.sentPackets[outgoing & PACKET_MASK];
  sent.lastCmdNumber = level.cmdNumber;
  sent.lastServerTime = lastServerTime;
  sent.sentRealTime = clHost().realTime;
  link.lastPacketSentTime = clHost().realTime;
  if (showSend) {
    Com_PrintMessage("%i ", msg.size);
  }
  CL_Netchan_Send(&link.netchan, &msg);
}

void CL_FlushPacket() {
  const clientLink_t& link = clLink();
  if (link.demoPlaying || link.state == CONN_CINEMATIC || link.state < CONN_CONNECTED) {
    return;
  }
  CL_BuildOutgoingPacket();
}

void CL_SendUserCommands() {
  const clientLink_t& link = clLink();
  if (link.state <= CONN_CHALLENGING) {
    return;
  }
  if (Cvar_ReadInteger("sv_running") != 0 && Cvar_ReadInteger("sv_paused") != 0 && clCvars().paused->intValue != 0) {
    return;
  }
  if (link.state >= CONN_PRIMED) {
    CL_StoreNewCommand();
  }
  if (!CL_PacketDue()) {
    if (Cvar_ReadInteger("cl_showSend") != 0) {
      Com_PrintMessage(". ");
    }
    return;
  }
  CL_BuildOutgoingPacket();
}
