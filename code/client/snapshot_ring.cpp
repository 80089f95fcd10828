// Snapshots: each is read against a delta base from the ring of the last 32 frames,
// its entities merged with the base's into the ring of 8192 parsed entities. A base
// that is gone (never valid, too old, or its entities overwritten) makes the frame
// invalid; it is still read to its end so the message stays in step.
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/delta.h"

namespace {

constexpr int32_t NO_OLD_ENTITY = 99999;

void shownet3(const char* format, int32_t a, int32_t b) {
  if (clCvars().shownet->intValue == 3) {
    Com_PrintMessage(format, a, b);
  }
}

void illegible() { Com_RaiseError(ERRKIND_DROP, "CL_ParseServerMessage: Illegible server message"); }

void applyEntityDelta(msg_t* msg, clFrame_t* frame, int32_t number, const entityState_t* base, bool unchanged) {
  clientLevel_t& level = clLevel();
  if (frame->entityCount >= MAX_SNAPSHOT_ENTITIES) {
    // More than a frame may hold: the ring could no longer keep a base's entities.
    illegible();
  }
  entityState_t* target = &level.parseEntities[level.parseEntitiesNum & PARSE_ENTITIES_MASK];
  if (unchanged) {
    *target = *base;
  } else {
    MSG_ReadEntityDelta(msg, base, target, number);
  }
  if (target->number == ENTITY_NONE) {
    return;  // removed
  }
  level.parseEntitiesNum++;
  frame->entityCount++;
}

}  // namespace

void CL_ParsePacketEntities(msg_t* msg, const clFrame_t* oldFrame, clFrame_t* newFrame) {
  clientLevel_t& level = clLevel();
  newFrame->firstParseEntity = level.parseEntitiesNum;
  newFrame->entityCount = 0;
  int32_t oldIndex = 0;
  const entityState_t* oldState = nullptr;
  int32_t oldnum = NO_OLD_ENTITY;
  auto nextOld = [&]() {
    if (oldFrame == nullptr || oldIndex >= oldFrame->entityCount) {
      oldnum = NO_OLD_ENTITY;
      return;
    }
    oldState = &level.parseEntities[(oldFrame->firstParseEntity + oldIndex) & PARSE_ENTITIES_MASK];
    oldnum = oldState->number;
  };
  nextOld();
  int32_t lastnum = -1;
  for (;;) {
    const int32_t newnum = MSG_ReadBitField(msg, GENTITYNUM_BITS);
    if (msg->readOffset > msg->size) {
      Com_RaiseError(ERRKIND_DROP, "CL_ParsePacketEntities: end of message");
    }
    if (newnum == ENTITY_NONE) {
      break;
    }
    // Both lists are merged in one pass, which holds only for ascending numbers.
    if (newnum <= lastnum) {
      illegible();
    }
    lastnum = newnum;
    while (oldnum < newnum) {
      shownet3("%3i:  unchanged: %i\n", msg->readOffset, oldnum);
      applyEntityDelta(msg, newFrame, oldnum, oldState, true);
      oldIndex++;
      nextOld();
    }
    if (oldnum == newnum) {
      shownet3("%3i:  delta: %i\n", msg->readOffset, newnum);
      applyEntityDelta(msg, newFrame, newnum, oldState, false);
      oldIndex++;
      nextOld();
    } else {
      shownet3("%3i:  baseline: %i\n", msg->readOffset, newnum);
      applyEntityDelta(msg, newFrame, newnum, &level.entityBaselines[newnum], false);
    }
  }
  while (oldnum != NO_OLD_ENTITY) {
    shownet3("%3i:  unchanged: %i\n", msg->readOffset, oldnum);
    applyEntityDelta(msg, newFrame, oldnum, oldState, true);
    oldIndex++;
    nextOld();
  }
}

void CL_ParseSnapshot(msg_t* msg) {
  clientLink_t& link = clLink();
  clientLevel_t& level = clLevel();
  clFrame_t frame;
  std::memset(&frame, 0, sizeof(frame));
  frame.serverCommandNum = link.serverCommandSequence;
  frame.serverTime = MSG_ReadInt32(msg);
  clCvars().paused->changed = 0;  // the server is running
  frame.messageNum = link.serverMessageSequence;
  const int32_t deltaByte = MSG_ReadUint8(msg);
  // Sequence numbers come from the peer (or a demo file) and wrap; the base's number
  // wraps with them.
  frame.deltaNum = deltaByte <= 0 ? -1
                                  : static_cast<int32_t>(static_cast<uint32_t>(frame.messageNum) -
                                                         static_cast<uint32_t>(deltaByte));
  frame.snapFlags = MSG_ReadUint8(msg);

  const clFrame_t* base = nullptr;
  if (frame.deltaNum <= 0) {
    frame.valid = 1;
    link.demoWaiting = 0;
  } else {
    base = &level.snapshots[frame.deltaNum & PACKET_MASK];
    if (!base->valid) {
      Com_PrintMessage("Delta from invalid frame (not supposed to happen!).\n");
      base = nullptr;
    } else if (base->messageNum != frame.deltaNum) {
      Com_PrintMessage("Delta frame too old.\n");
      base = nullptr;
    } else if (level.parseEntitiesNum - base->firstParseEntity > MAX_PARSE_ENTITIES - MAX_SNAPSHOT_ENTITIES) {
      Com_PrintMessage("Delta parseEntitiesNum too old.\n");
      base = nullptr;
    } else {
      frame.valid = 1;
    }
  }
  const int32_t areaBytes = MSG_ReadUint8(msg);
  if (areaBytes < 0 || areaBytes > AREA_MASK_BYTES) {
    Com_RaiseError(ERRKIND_DROP, "CL_ParseSnapshot: Invalid size %d for areamask", areaBytes);
  }
  MSG_ReadBytes(msg, frame.areaMask, areaBytes);
  if (clCvars().shownet->intValue >= 2) {
    Com_PrintMessage("%3i:%s\n", msg->readOffset - 1, "playerstate");
  }
  // An invalid base still decodes the message (its fields stay in step); only the
  // result is not kept.
  clFrame_t scratchBase;
  const clFrame_t* readBase = base;
  if (frame.deltaNum > 0 && base == nullptr) {
    scratchBase = level.snapshots[frame.deltaNum & PACKET_MASK];
    readBase = &scratchBase;
  }
  MSG_ReadPlayerStateDelta(msg, readBase != nullptr ? &readBase->playerState : nullptr, &frame.playerState);
  if (clCvars().shownet->intValue >= 2) {
    Com_PrintMessage("%3i:%s\n", msg->readOffset - 1, "packet entities");
  }
  CL_ParsePacketEntities(msg, readBase, &frame);
  if (msg->readOffset > msg->size) {
    Com_RaiseError(ERRKIND_DROP, "CL_ParseServerMessage: read past end of server message");
  }
  if (!frame.valid) {
    return;
  }
  // Frames between the last valid one and this never arrived whole.
  int32_t oldMessageNum = level.snap.messageNum + 1;
  if (frame.messageNum - oldMessageNum >= PACKET_BACKUP) {
    oldMessageNum = frame.messageNum - (PACKET_BACKUP - 1);
  }
  for (; oldMessageNum < frame.messageNum; oldMessageNum++) {
    level.snapshots[oldMessageNum & PACKET_MASK].valid = 0;
  }
  level.snap = frame;
  level.snap.ping = 999;
  const int32_t outgoing = link.netchan.outgoingSequence;
  for (int32_t i = 0; i < PACKET_BACKUP; i++) {
    const sentPacket_t& sent = level.sentPackets[(outgoing - 1 - i) & PACKET_MASK];
    if (level.snap.playerState.commandTime >= sent.lastServerTime) {
      level.snap.ping = clHost().realTime - sent.sentRealTime;
      break;
    }
  }
  level.snapshots[level.snap.messageNum & PACKET_MASK] = level.snap;
  if (clCvars().shownet->intValue == 3) {
    Com_PrintMessage("   snapshot:%i  delta:%i  ping:%i\n", level.snap.messageNum, level.snap.deltaNum,
                     level.snap.ping);
  }
  level.newSnapshots = 1;
}
