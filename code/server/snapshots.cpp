// Snapshots: which clients are due one, the build of a client's frame (its player
// state, the entities visible from its eye and through portals, each state copied into
// the shared circular store once for every frame that sends it unchanged) and the
// message that carries it, delta-coded against a frame the client acknowledged; also
// the pending-command writer every message starts with.
// May call: the core (cvars, printing, errors), the network layer (messages, delta
// coding, the LAN test), collision (leaves, areas, visibility) and the channel queue.
#include <algorithm>
#include <cstring>

#include "collision/collision.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/delta.h"
#include "net/msg.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

constexpr int32_t SNAPSHOT_MESSAGE_BYTES = 16384;
// Past this the store counter would wrap; the frame restarts the map long before.
constexpr int32_t SNAPSHOT_COUNTER_MAX = 2147483645;
// A delta base more than this many messages old may be overwritten on the client.
constexpr int32_t MAX_DELTA_DISTANCE = SNAPSHOT_BACKUP - 4;
// Walking two entity lists, an exhausted one reads as this number.
constexpr int32_t LIST_END = 9999;
constexpr int32_t END_OF_ENTITIES = MAX_GENTITIES - 1;
// Areas -1 to 254 have their joined answers kept while a view's entities are collected.
constexpr int32_t AREA_ANSWERS = 256;

// Encodings kept per entity number: clients acknowledging in step share one base, and
// a second slot keeps two such groups from pushing each other out.
constexpr int32_t SHARED_SLOTS = 2;
constexpr int32_t BASELINE_COPY = -1;

// One entry's bits, coded once and copied into every message that makes the same
// step: clients deltaing from the same frame send the same entries. Keyed by the
// state-store counters of both states: a counter names one copy whose contents never
// change, and any change to an entity makes a new copy, so an old encoding never
// comes through. A step from the baseline is keyed by the baseline's contents.
struct svSharedEntry_t {
  int32_t fromCopy;  // BASELINE_COPY: from the baseline, kept in baseline
  int32_t toCopy;
  int32_t force;
  int32_t bitCount;  // -1: empty
  entityState_t baseline;
  uint8_t bits[MSG_ENTITY_ENTRY_BYTES];
};

struct svSnapshotState_t {
  uint8_t buffer[SNAPSHOT_MESSAGE_BYTES];
  svSharedEntry_t shared[MAX_GENTITIES][SHARED_SLOTS];
  uint8_t nextSlot[MAX_GENTITIES];
  svSharedDeltaCounts_t counts;
  bool sharedReady;
  // How many new copies the last frame built made: the next build likely makes about
  // as many, into the slots after them.
  int32_t lastNewCopies;
};

svSnapshotState_t snap;

// MSG_RunDeltaEntity(run, from, to, force) for a present entity, through the shared
// encodings; fromCopy and toCopy are the states' store counters (BASELINE_COPY for a
// baseline).
void writeSharedDelta(msgEntryRun_t* run, const entityState_t* from, int32_t fromCopy, const entityState_t* to,
                      int32_t toCopy, int32_t force) {
  const int32_t number = to->number;
  if (static_cast<uint32_t>(number) >= static_cast<uint32_t>(MAX_GENTITIES)) {
    MSG_RunDeltaEntity(run, from, to, force);  // its own fatal error
    return;
  }
  if (!snap.sharedReady) {
    for (auto& slots : snap.shared) {
      for (svSharedEntry_t& e : slots) {
        e.bitCount = -1;
      }
    }
    snap.sharedReady = true;
  }
  svSharedEntry_t* slots = snap.shared[number];
  for (int32_t i = 0; i < SHARED_SLOTS; i++) {
    const svSharedEntry_t& e = slots[i];
    if (e.bitCount >= 0 && e.toCopy == toCopy && e.fromCopy == fromCopy && e.force == force &&
        (fromCopy != BASELINE_COPY || std::memcmp(&e.baseline, from, sizeof(*from)) == 0)) {
      snap.counts.copied++;
      MSG_RunBitString(run, e.bits, e.bitCount);
      return;
    }
  }
  svSharedEntry_t& e = slots[snap.nextSlot[number]];
  snap.nextSlot[number] = static_cast<uint8_t>((snap.nextSlot[number] + 1) % SHARED_SLOTS);
  const int32_t count = MSG_CodeDeltaEntity(from, to, force, e.bits);
  snap.counts.encoded++;
  if (count < 0) {
    e.bitCount = -1;
    MSG_RunDeltaEntity(run, from, to, force);
    return;
  }
  e.fromCopy = fromCopy;
  e.toCopy = toCopy;
  if (fromCopy == BASELINE_COPY) {
    e.baseline = *from;
  }
  e.force = force;
  e.bitCount = count;
  MSG_RunBitString(run, e.bits, e.bitCount);
}

svSnapshotFrame_t* currentFrame(svClient_t* client) {
  return &client->snapFrames[client->channel.outgoingSequence & (SNAPSHOT_BACKUP - 1)];
}

uint32_t ringSlot(const svPersistent_t& s, int32_t counter) {
  return static_cast<uint32_t>(counter) % static_cast<uint32_t>(s.numSnapshotEntities);
}

// New copies go to consecutive slots of a store far larger than the caches, so every
// copy wrote to lines not in any cache and waited for them: asking for the lines a few
// slots ahead lets those waits overlap the collection and the copies before them.
constexpr int32_t STORE_SLOTS_AHEAD = 8;  // slots

// A state spans four lines from its start; a misaligned one reaches into a fifth,
// which is the next slot's first.
inline void prefetchStoreLines(const entityState_t* slot) {
  static_assert(sizeof(entityState_t) > 192 && sizeof(entityState_t) <= 256, "a state spans four lines");
  const auto* p = reinterpret_cast<const char*>(slot);
  for (int32_t line = 0; line < 4; line++) {
    __builtin_prefetch(p + 64 * line, 1, 3);
  }
}

// The same lines asked for into the outer caches only: they are for the next frame
// built, and would only push this one's states out of the innermost.
inline void warmStoreLines(const entityState_t* slot) {
  const auto* p = reinterpret_cast<const char*>(slot);
  for (int32_t line = 0; line < 4; line++) {
    __builtin_prefetch(p + 64 * line, 1, 2);
  }
}

// A copy of the entity's state in the store: its latest one while that still holds
// the same contents and lies in the newer half of the ring, else a new copy. Keeping
// to the newer half means a frame's states outlive it by at least half a ring of new
// copies; the delta base test checks the rest. The slot is returned, and its counter
// in *counter. Slots are kept beside counters: a ring position from a counter costs a
// division, and a snapshot took two for every entity.
int32_t storeState(svPersistent_t& s, svEntity_t* svEntity, const entityState_t* state, int32_t* counter) {
  const int32_t last = svEntity->storedState;
  const int32_t lastSlot = svEntity->storedSlot;
  if (last < s.nextSnapshotStates &&
      static_cast<int64_t>(last) > static_cast<int64_t>(s.nextSnapshotStates) - s.numSnapshotEntities / 2 &&
      static_cast<uint32_t>(lastSlot) < static_cast<uint32_t>(s.numSnapshotEntities) &&
      s.snapshotStateCounters[lastSlot] == last &&
      std::memcmp(&s.snapshotEntities[lastSlot], state, sizeof(*state)) == 0) {
    *counter = last;
    return lastSlot;
  }
  if (s.nextSnapshotStates >= SNAPSHOT_COUNTER_MAX) {
    Com_RaiseError(ERRKIND_FATAL, "svs.nextSnapshotEntities wrapped");
  }
  const int32_t made = s.nextSnapshotStates++;
  const auto slot = static_cast<int32_t>(ringSlot(s, made));
  int32_t ahead = slot + STORE_SLOTS_AHEAD;
  if (ahead >= s.numSnapshotEntities) {
    ahead -= s.numSnapshotEntities;
  }
  prefetchStoreLines(&s.snapshotEntities[ahead]);
  s.snapshotEntities[slot] = *state;
  s.snapshotStateCounters[slot] = made;
  svEntity->storedState = made;
  svEntity->storedSlot = slot;
  *counter = made;
  return slot;
}

bool inVisRow(const uint8_t* row, int32_t cluster) { return (row[cluster >> 3] & (1 << (cluster & 7))) != 0; }

// The cluster test of one entity against a viewpoint's visibility row.
bool clustersVisible(const svEntity_t* svEntity, const uint8_t* row) {
  if (svEntity->clusterCount == 0) {
    return false;
  }
  for (int32_t i = 0; i < svEntity->clusterCount; i++) {
    if (inVisRow(row, svEntity->clusters[i])) {
      return true;
    }
  }
  // The entity touched more clusters than it could store: the ones between the last
  // stored and the last reached are tested too. The tree may hand the leaves over in
  // descending cluster order, so the span is taken either way round; counting only
  // upwards would lose an entity whose unstored clusters lie below.
  if (svEntity->lastCluster != 0) {
    const int32_t lastStored = svEntity->clusters[svEntity->clusterCount - 1];
    const int32_t from = lastStored < svEntity->lastCluster ? lastStored + 1 : svEntity->lastCluster;
    const int32_t to = lastStored < svEntity->lastCluster ? svEntity->lastCluster : lastStored - 1;
    for (int32_t c = from; c <= to; c++) {
      if (inVisRow(row, c)) {
        return true;
      }
    }
  }
  return false;
}

// The server-flag filters: true when the entity is never sent to client c.
bool filteredOut(const gameEntity_t* entity, int32_t c) {
  const int32_t flags = entity->link.serverFlags;
  if (flags & SVF_HIDDEN) {
    return true;
  }
  if ((flags & SVF_ONLYTARGET) && entity->link.targetClient != c) {
    return true;
  }
  if ((flags & SVF_EXCEPTTARGET) && entity->link.targetClient == c) {
    return true;
  }
  if (flags & SVF_CLIENTMASK) {
    if (c >= 32) {
      Com_RaiseError(ERRKIND_DROP, "SVF_CLIENTMASK: clientNum >= 32");
    }
    if ((static_cast<uint32_t>(entity->link.targetClient) & (1u << c)) == 0) {
      return true;
    }
  }
  return false;
}

void addToList(svVisibleList_t* list, int32_t n) {
  if (list->count < MAX_SNAP_ENTITIES) {
    list->numbers[list->count++] = n;
  }
}

// The frame to delta from, or null for a full snapshot; say tells why not.
const svSnapshotFrame_t* deltaBaseFrame(const svClient_t* client, bool say = true) {
  const int32_t base = client->deltaBaseMessage;
  if (base <= 0 || client->state != CS_ACTIVE) {
    return nullptr;
  }
  const int64_t distance = static_cast<int64_t>(client->channel.outgoingSequence) - base;
  if (distance > MAX_DELTA_DISTANCE) {
    if (say) {
      Com_PrintDevMessage("%s: Delta request from out of date packet.\n", client->playerName);
    }
    return nullptr;
  }
  const svSnapshotFrame_t* frame = &client->snapFrames[base & (SNAPSHOT_BACKUP - 1)];
  const svPersistent_t& s = svs();
  // Either ring may have moved past the frame: its entries, or the states they name.
  if (static_cast<int64_t>(frame->firstEntity) <=
          static_cast<int64_t>(s.nextSnapshotEntities) - s.numSnapshotEntities ||
      static_cast<int64_t>(frame->oldestState) <= static_cast<int64_t>(s.nextSnapshotStates) - s.numSnapshotEntities) {
    if (say) {
      Com_PrintDevMessage("%s: Delta request from out of date entities.\n", client->playerName);
    }
    return nullptr;
  }
  return frame;
}

// When the base frame was sent, or -1 for none: clients whose bases went out in the
// same server frame name the same copies and make the same entries.
int32_t baseSentTime(const svClient_t* client) {
  const svSnapshotFrame_t* base = deltaBaseFrame(client, false);
  return base != nullptr ? base->msgSentTime : -1;
}

// True when another client may be sent the same entries: sharing costs a copy of
// each entry's bits, which a client alone with its base never gets back.
bool othersMayShare(const svClient_t* client, const svSnapshotFrame_t* base) {
  const int32_t sent = base != nullptr ? base->msgSentTime : -1;
  const svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    const svClient_t* other = &s.clients[i];
    if (other != client && other->state >= CS_PRIMED && !svIsBot(other) && baseSentTime(other) == sent) {
      return true;
    }
  }
  return false;
}

// The entity entries: both lists walked in ascending number.
void writeEntityDeltas(msg_t* msg, const svClient_t* client, const svSnapshotFrame_t* from,
                       const svSnapshotFrame_t* to) {
  const svLevel_t& level = svLevel();
  const svPersistent_t& s = svs();
  const bool share = othersMayShare(client, from);
  msgEntryRun_t run;
  MSG_OpenEntryRun(msg, &run);
  const auto write = [&run, share](const entityState_t* old, int32_t oldCopy, const entityState_t* now,
                                   int32_t nowCopy, int32_t force) {
    if (share) {
      writeSharedDelta(&run, old, oldCopy, now, nowCopy, force);
    } else {
      MSG_RunDeltaEntity(&run, old, now, force);
    }
  };
  // The entries' slots walk on from the first, wrapping at the ring's end.
  const int32_t ringSize = s.numSnapshotEntities;
  const int32_t fromCount = from != nullptr ? from->entityCount : 0;
  int32_t oldEntry = from != nullptr ? static_cast<int32_t>(ringSlot(s, from->firstEntity)) : 0;
  int32_t newEntry = static_cast<int32_t>(ringSlot(s, to->firstEntity));
  int32_t oldIndex = 0;
  int32_t newIndex = 0;
  // The next build's new copies go to the slots after this one's, lines in no cache,
  // and its copy loop spent most of its time waiting for them while the coder below
  // leaves the memory idle. Asked for here, a slot per entry, they are at hand when
  // written. A guess too high only fetches lines a later copy writes.
  int32_t warm = static_cast<int32_t>(ringSlot(s, s.nextSnapshotStates));
  int32_t warmLeft = snap.lastNewCopies;
  while (oldIndex < fromCount || newIndex < to->entityCount) {
    if (warmLeft > 0) {
      warmStoreLines(&s.snapshotEntities[warm]);
      warm = warm + 1 == ringSize ? 0 : warm + 1;
      warmLeft--;
    }
    const entityState_t* newState = nullptr;
    int32_t newNum = LIST_END;
    int32_t newCopy = -1;
    if (newIndex < to->entityCount) {
      newCopy = s.snapshotEntries[newEntry];
      newState = &s.snapshotEntities[newCopy];
      newNum = newState->number;
    }
    const entityState_t* oldState = nullptr;
    int32_t oldNum = LIST_END;
    int32_t oldCopy = -1;
    if (oldIndex < fromCount) {
      oldCopy = s.snapshotEntries[oldEntry];
      oldState = &s.snapshotEntities[oldCopy];
      oldNum = oldState->number;
    }
    const auto advance = [ringSize](int32_t& index, int32_t& entry) {
      index++;
      entry = entry + 1 == ringSize ? 0 : entry + 1;
    };
    if (newNum == oldNum) {
      // Both frames name one slot: with both frames in date that is one copy, so the
      // state did not change, and an unchanged entity that is not forced has no entry.
      if (newCopy != oldCopy) {
        write(oldState, s.snapshotStateCounters[oldCopy], newState, s.snapshotStateCounters[newCopy], 0);
      }
      advance(oldIndex, oldEntry);
      advance(newIndex, newEntry);
    } else if (newNum < oldNum) {
      write(&level.serverEntities[newNum].baseline, BASELINE_COPY, newState, s.snapshotStateCounters[newCopy], 1);
      advance(newIndex, newEntry);
    } else {
      MSG_RunDeltaEntity(&run, oldState, nullptr, 1);
      advance(oldIndex, oldEntry);
    }
  }
  MSG_RunBits(&run, END_OF_ENTITIES, GENTITYNUM_BITS);
  MSG_CloseEntryRun(&run);
}

// The voice packets queued for this client ride in its snapshot's message.
void writeVoicePackets(svClient_t* client, msg_t* msg) { svWriteVoipPackets(client, msg); }

}  // namespace

svSharedDeltaCounts_t svSharedDeltaCounts() { return snap.counts; }

// A new store counts from 0 again: entries keyed by the old one's counters must go.
void svForgetSharedEntries() { snap.sharedReady = false; }

// ---- Pending commands and delivery ------------------------------------------------------

void SV_WritePendingCommands(svClient_t* client, msg_t* msg) {
  for (int32_t seq = client->relCmdAcked + 1; seq <= client->relCmdSeq; seq++) {
    MSG_WriteUint8(msg, svc_serverCommand);
    MSG_WriteInt32(msg, seq);
    MSG_WriteString(msg, client->relCmdRing[seq & (RELIABLE_RING_SIZE - 1)]);
  }
  client->relCmdSent = client->relCmdSeq;
}

void SV_DeliverClientMessage(msg_t* msg, svClient_t* client) {
  svSnapshotFrame_t* frame = currentFrame(client);
  frame->msgSentTime = svs().time;
  frame->msgSize = msg->size;
  frame->msgAckedTime = -1;
  SV_Netchan_Transmit(client, msg);
}

// ---- Building a frame -------------------------------------------------------------------

int32_t SV_QsortEntityStates(const void* a, const void* b) {
  const int32_t x = *static_cast<const int32_t*>(a);
  const int32_t y = *static_cast<const int32_t*>(b);
  if (x == y) {
    Com_RaiseError(ERRKIND_DROP, "SV_QsortEntityStates: duplicated entity");
  }
  return x < y ? -1 : 1;
}

void SV_CollectVisibleEntities(const vec3_t origin, svSnapshotFrame_t* frame, svVisibleList_t* list) {
  svLevel_t& level = svLevel();
  const int32_t leaf = CM_LeafAtPoint(origin);
  const int32_t area = CM_LeafArea(leaf);
  const int32_t cluster = CM_LeafCluster(leaf);
  frame->areaByteCount = CM_WriteConnectedAreaBits(frame->areaBits, MAX_AREA_BYTES, area);
  const uint8_t* row = CM_VisRowForCluster(cluster);
  const int32_t c = frame->playerState.clientNum;
  // Each area's answer asked once per view: two calls for every entity were a tenth
  // of a snapshot, and the portals do not change while the entities are collected.
  int8_t joined[AREA_ANSWERS];
  std::memset(joined, -1, sizeof(joined));
  const auto joinedTo = [area, &joined](int32_t other) {
    const int32_t at = other + 1;  // area -1 (none) has an answer too
    if (static_cast<uint32_t>(at) >= static_cast<uint32_t>(AREA_ANSWERS)) {
      return CM_AreasJoined(area, other) != 0;
    }
    if (joined[at] < 0) {
      joined[at] = CM_AreasJoined(area, other) != 0 ? 1 : 0;
    }
    return joined[at] != 0;
  };

  for (int32_t e = 0; e < level.gameEntityCount; e++) {
    gameEntity_t* entity = svGameEntityAt(e);
    if (!entity->link.isLinked) {
      continue;
    }
    if (entity->s.number != e) {
      Com_PrintDevMessage("FIXING ENT->S.NUMBER!!!\n");
      entity->s.number = e;
    }
    if (filteredOut(entity, c)) {
      continue;
    }
    svEntity_t* svEntity = &level.serverEntities[e];
    if (svEntity->snapshotSerial == level.snapshotSerial) {
      continue;
    }
    if (entity->link.serverFlags & SVF_SENDALWAYS) {
      svEntity->snapshotSerial = level.snapshotSerial;
      addToList(list, e);
      continue;
    }
    if (!joinedTo(svEntity->areaNum) && !joinedTo(svEntity->areaNum2)) {
      continue;
    }
    if (row == nullptr || !clustersVisible(svEntity, row)) {
      continue;
    }
    svEntity->snapshotSerial = level.snapshotSerial;
    addToList(list, e);

    if (entity->link.serverFlags & SVF_VIEWPORTAL) {
      const int64_t reach = entity->s.generic1;
      if (reach != 0) {
        float squared = 0.0f;
        for (int32_t i = 0; i < 3; i++) {
          const float d = origin[i] - entity->s.origin[i];
          squared += d * d;
        }
        if (static_cast<double>(squared) > static_cast<double>(reach * reach)) {
          continue;
        }
      }
      if (level.state != SVSTATE_DEAD) {
        // Each portal is stamped before it recurses, so the recursion ends.
        SV_CollectVisibleEntities(entity->s.origin2, frame, list);
      }
    }
  }
}

void SV_AssembleSnapshot(svClient_t* client) {
  svSnapshotFrame_t* frame = currentFrame(client);
  svLevel_t& level = svLevel();
  svPersistent_t& s = svs();
  level.snapshotSerial++;
  std::memset(frame->areaBits, 0, sizeof(frame->areaBits));
  // A frame that stays empty must not carry an old frame's counts.
  frame->areaByteCount = 0;
  frame->entityCount = 0;
  frame->firstEntity = s.nextSnapshotEntities;
  frame->oldestState = s.nextSnapshotStates;
  if (client->gameEntity == nullptr || client->state == CS_ZOMBIE) {
    return;
  }
  const playerState_t* ps = SV_GameClientByNum(svSlotNumber(client));
  if (ps == nullptr) {
    return;
  }
  frame->playerState = *ps;
  const int32_t own = frame->playerState.clientNum;
  if (own < 0 || own >= MAX_ENTITY_SLOTS) {
    Com_RaiseError(ERRKIND_DROP, "SV_SvEntityForGentity: bad gEnt");
  }
  level.serverEntities[own].snapshotSerial = level.snapshotSerial;

  vec3_t eye = {frame->playerState.origin[0], frame->playerState.origin[1], frame->playerState.origin[2]};
  eye[2] += static_cast<float>(frame->playerState.viewheight);

  svVisibleList_t list;
  list.count = 0;
  // The first copies' lines are asked for before the collection, which hides their wait.
  auto ahead = static_cast<int32_t>(ringSlot(s, s.nextSnapshotStates));
  for (int32_t k = 0; k < STORE_SLOTS_AHEAD; k++) {
    prefetchStoreLines(&s.snapshotEntities[ahead]);
    ahead = ahead + 1 == s.numSnapshotEntities ? 0 : ahead + 1;
  }
  if (level.state != SVSTATE_DEAD) {
    SV_CollectVisibleEntities(eye, frame, &list);
  }
  // Collection walks the entities in number order, so the list nearly always comes
  // out in order: sorting it took a third of building a snapshot. Only a list out of
  // order is sorted (and only such a list can hold a number twice).
  bool ascending = true;
  for (int32_t i = 1; i < list.count && ascending; i++) {
    ascending = list.numbers[i - 1] < list.numbers[i];
  }
  if (!ascending) {
    std::qsort(list.numbers, static_cast<size_t>(list.count), sizeof(list.numbers[0]),
               [](const void* a, const void* b) -> int { return SV_QsortEntityStates(a, b); });
  }

  for (uint8_t& byte : frame->areaBits) {
    byte = static_cast<uint8_t>(~byte);
  }

  frame->firstEntity = s.nextSnapshotEntities;
  int32_t oldest = s.nextSnapshotStates;
  auto entry = static_cast<int32_t>(ringSlot(s, s.nextSnapshotEntities));
  const int32_t madeBefore = s.nextSnapshotStates;
  for (int32_t i = 0; i < list.count; i++) {
    const int32_t number = list.numbers[i];
    int32_t counter;
    const int32_t slot = storeState(s, &level.serverEntities[number], &svGameEntityAt(number)->s, &counter);
    oldest = counter < oldest ? counter : oldest;
    if (s.nextSnapshotEntities >= SNAPSHOT_COUNTER_MAX) {
      Com_RaiseError(ERRKIND_FATAL, "svs.nextSnapshotEntities wrapped");
    }
    s.snapshotEntries[entry] = slot;
    entry = entry + 1 == s.numSnapshotEntities ? 0 : entry + 1;
    s.nextSnapshotEntities++;
    frame->entityCount++;
  }
  frame->oldestState = oldest;
  snap.lastNewCopies = s.nextSnapshotStates - madeBefore;
}

// ---- The message ----------------------------------------------------------------------

void SV_EmitSnapshot(svClient_t* client) {
  msg_t msg;
  MSG_InitBuffer(&msg, snap.buffer, SNAPSHOT_MESSAGE_BYTES);
  msg.overflowAllowed = 1;

  MSG_WriteInt32(&msg, client->clientCmdSeq);
  SV_WritePendingCommands(client, &msg);

  svSnapshotFrame_t* frame = currentFrame(client);
  const svSnapshotFrame_t* base = deltaBaseFrame(client);
  const svLevel_t& level = svLevel();
  MSG_WriteUint8(&msg, svc_snapshot);
  // Summed as unsigned: the two times come from different levels.
  const uint32_t serverTime = static_cast<uint32_t>(level.levelTime) +
                              (client->restartTimeBase != 0 ? static_cast<uint32_t>(client->restartTimeBase) : 0u);
  MSG_WriteInt32(&msg, static_cast<int32_t>(serverTime));
  MSG_WriteUint8(&msg, base != nullptr ? client->channel.outgoingSequence - client->deltaBaseMessage : 0);
  int32_t flags = svs().snapFlagLevelBit;
  if (client->snapDelayedByRate) {
    flags |= SNAPFLAG_DELAYED;
  }
  if (client->state != CS_ACTIVE) {
    flags |= SNAPFLAG_INACTIVE;
  }
  MSG_WriteUint8(&msg, flags);
  MSG_WriteUint8(&msg, frame->areaByteCount);
  MSG_WriteBytes(&msg, frame->areaBits, frame->areaByteCount);
  MSG_WritePlayerStateDelta(&msg, base != nullptr ? &base->playerState : nullptr, &frame->playerState);
  writeEntityDeltas(&msg, client, base, frame);

  const int32_t padding = svCvars().padPackets->intValue;
  for (int32_t i = 0; i < padding; i++) {
    MSG_WriteUint8(&msg, svc_nop);
  }
  writeVoicePackets(client, &msg);

  // A cut snapshot would decode as garbage: the client gets an empty message instead
  // and, lacking the frame, asks for a full one.
  if (msg.hasOverflowed) {
    Com_PrintMessage("WARNING: msg overflowed for %s\n", client->playerName);
    MSG_Reset(&msg);
  }
  SV_DeliverClientMessage(&msg, client);
}

// ---- Pacing ---------------------------------------------------------------------------

void SV_SendSnapshotTo(svClient_t* client) {
  SV_AssembleSnapshot(client);
  if (client->gameEntity != nullptr && (client->gameEntity->link.serverFlags & SVF_BOTCLIENT)) {
    return;
  }
  SV_EmitSnapshot(client);
}

void SV_DistributeSnapshots() {
  svPersistent_t& s = svs();
  const float timescale = svCvars().timescale->floatValue;
  const bool lanForceRate = svCvars().lanForceRate->intValue != 0;
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state == CS_FREE) {
      continue;
    }
    const float sinceLast = static_cast<float>(static_cast<int64_t>(s.time) - client->lastSnapTime);
    if (sinceLast < static_cast<float>(client->snapIntervalMsec) * timescale) {
      continue;
    }
    if (client->dlName[0] != '\0') {
      continue;
    }
    if (client->channel.unsentFragments || client->sendQueueHead != nullptr) {
      client->snapDelayedByRate = 1;
      continue;
    }
    const netAddress_t* address = &client->channel.remoteAddress;
    const bool unlimited = address->type == ADDR_LOOPBACK || (lanForceRate && NET_AddressIsOnLan(address));
    if (!unlimited && SV_ClientSendDelay(client) > 0) {
      client->snapDelayedByRate = 1;
      continue;
    }
    SV_SendSnapshotTo(client);
    client->lastSnapTime = s.time;
    client->snapDelayedByRate = 0;
  }
}
