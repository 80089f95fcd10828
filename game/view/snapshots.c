/* Snapshots: the client keeps a ring of what the server sent; the module reads them
 * in order and keeps the two around the time it draws, the current one (at or before
 * that time) and the next one (after it), so entities move smoothly between the
 * server's frames. A snapshot becomes current once the time reaches it, and then the
 * server's commands up to it run. */
#include "cgame.h"

static snapshot_t buffers[2];
static struct {
  snapshot_t* current; /* 0 until the first snapshot */
  snapshot_t* next;    /* the other buffer; holds a snapshot when haveNext */
  int haveNext;
  int read;            /* the last snapshot number asked for */
  int count;           /* snapshots read */
  float fraction;
  /* Where each entity number sits in the next snapshot, or -1. */
  short nextSlot[1024];
} snaps;

static void becomeCurrent(void) {
  snapshot_t* old = snaps.current != 0 ? snaps.current : &buffers[1];
  snaps.current = snaps.next;
  snaps.next = old;
  snaps.haveNext = 0;
  CG_RunServerCommands(snaps.current->serverCommandSequence);
}

/* Reads the next snapshot the client has into the spare buffer. */
static void readNext(int latest) {
  while (!snaps.haveNext && snaps.read < latest) {
    snaps.read++;
    /* A snapshot the ring has lost is skipped: the next one carries the same. */
    if (trap_GetSnapshot(snaps.read, snaps.next)) {
      snaps.count++;
      snaps.haveNext = 1;
    }
  }
}

void CG_ResetSnapshots(void) {
  snaps.current = 0;
  snaps.next = &buffers[0];
  snaps.haveNext = 0;
  snaps.read = 0;
  snaps.count = 0;
  snaps.fraction = 0.0f;
  for (int i = 0; i < 1024; i++) snaps.nextSlot[i] = -1;
}

int CG_AdvanceSnapshots(int time) {
  int latest = 0, latestTime = 0;
  trap_GetCurrentSnapshotNumber(&latest, &latestTime);
  for (;;) {
    readNext(latest);
    if (!snaps.haveNext) break;
    /* The next one is due, or there is nothing drawn yet, or the server's clock went
     * back (a restart): it becomes the current one. */
    if (snaps.current == 0 || snaps.next->serverTime <= time || snaps.next->serverTime < snaps.current->serverTime) {
      becomeCurrent();
      continue;
    }
    break;
  }
  if (snaps.current == 0) return 0;

  for (int i = 0; i < 1024; i++) snaps.nextSlot[i] = -1;
  snaps.fraction = 0.0f;
  if (snaps.haveNext) {
    const int span = snaps.next->serverTime - snaps.current->serverTime;
    const int into = time - snaps.current->serverTime;
    if (span > 0 && into >= span) {
      snaps.fraction = 1.0f;
    } else if (span > 0 && into > 0) {
      snaps.fraction = (float)into / (float)span;
    }
    const int n = snaps.next->numEntities < MAX_SNAPSHOT_ENTITIES ? snaps.next->numEntities : MAX_SNAPSHOT_ENTITIES;
    for (int i = 0; i < n; i++) {
      const int number = snaps.next->entities[i].number;
      if (number >= 0 && number < 1024) snaps.nextSlot[number] = (short)i;
    }
  }
  return 1;
}

const snapshot_t* CG_CurrentSnapshot(void) { return snaps.current; }
const snapshot_t* CG_NextSnapshot(void) { return snaps.haveNext ? snaps.next : 0; }
float CG_Fraction(void) { return snaps.fraction; }
int CG_SnapshotCount(void) { return snaps.count; }

void CG_EntityOrigin(const entityState_t* es, vec3_t out) {
  for (int i = 0; i < 3; i++) out[i] = es->pos.trBase[i];
  if (es->number < 0 || es->number >= 1024 || snaps.nextSlot[es->number] < 0) return;
  const entityState_t* later = &snaps.next->entities[snaps.nextSlot[es->number]];
  for (int i = 0; i < 3; i++) out[i] += (later->pos.trBase[i] - out[i]) * snaps.fraction;
}
