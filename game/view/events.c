/* Event sounds: the sounds registered when the level starts, the new events noticed
 * in the player state and on the entities of the snapshot being drawn (and the event
 * entities that come with one), each started once at its entity or its place, the
 * listener put at the eye every frame and every entity's sound moved along with it;
 * last, the level's music, started from its configuration string and changed when
 * the string changes. ../shared/game_events.h says how events travel. */
#include "cgame.h"
#include "../shared/game_events.h"

/* The sound channels the events use: a new sound on a channel cuts the entity's last
 * one there short. Channel 0 never does. */
enum { SOUND_ANY = 0, SOUND_WEAPON = 2, SOUND_ITEM = 4, SOUND_BODY = 5 };
enum { WEAPON_KINDS = 4, ITEM_KINDS = 5 };

static const char* const footstepNames[FOOTSTEP_VARIANTS] = {
    "sound/steps/step1.wav", "sound/steps/step2.wav", "sound/steps/step3.wav", "sound/steps/step4.wav"};
/* By the weapon numbers of the server game: none, nailer, riveter, harpoon. */
static const char* const shotNames[WEAPON_KINDS] = {
    "", "sound/weapons/nailer.wav", "sound/weapons/riveter.wav", "sound/weapons/harpoon.wav"};

static struct {
  int footsteps[FOOTSTEP_VARIANTS];
  int shots[WEAPON_KINDS];
  int pickup, doorStart, doorStop;
  /* The player state's events played so far; -1 until the first snapshot. */
  int playedSequence;
  /* By entity number: the event word last seen on it, and for event entities the
   * level time of the one last played. */
  int entityEvent[1024];
  int eventEntityTime[1024];
  int eventEntitySeen[1024];
  char music[160];
  int eventsPlayed; /* for the console's report */
} sounds;

void CG_RegisterSounds(void) {
  for (int i = 0; i < FOOTSTEP_VARIANTS; i++) sounds.footsteps[i] = trap_S_RegisterSound(footstepNames[i], 0);
  for (int i = 1; i < WEAPON_KINDS; i++) sounds.shots[i] = trap_S_RegisterSound(shotNames[i], 0);
  sounds.pickup = trap_S_RegisterSound("sound/items/pickup.wav", 0);
  sounds.doorStart = trap_S_RegisterSound("sound/doors/start.wav", 0);
  sounds.doorStop = trap_S_RegisterSound("sound/doors/stop.wav", 0);
  sounds.playedSequence = -1;
  for (int i = 0; i < 1024; i++) {
    sounds.entityEvent[i] = 0;
    sounds.eventEntitySeen[i] = 0;
  }
  /* No text a string holds: the first update acts, stopping the last level's music
   * when this one names none. */
  sounds.music[0] = '\n';
  sounds.music[1] = 0;
  sounds.eventsPlayed = 0;
}

int CG_EventsPlayed(void) { return sounds.eventsPlayed; }

/* Starts what one event sounds like: at the entity (following it) when origin is 0,
 * else at that place. */
static void playEvent(int event, int parm, int entityNum, const float* origin) {
  int sound = 0, channel = SOUND_ANY;
  switch (event) {
    case EVENT_FOOTSTEP:
      sound = sounds.footsteps[(parm < 0 ? -parm : parm) % FOOTSTEP_VARIANTS];
      channel = SOUND_BODY;
      break;
    case EVENT_SHOT:
      if (parm > 0 && parm < WEAPON_KINDS) sound = sounds.shots[parm];
      channel = SOUND_WEAPON;
      break;
    case EVENT_PICKUP:
      sound = sounds.pickup;
      channel = SOUND_ITEM;
      break;
    case EVENT_DOOR_START: sound = sounds.doorStart; break;
    case EVENT_DOOR_STOP: sound = sounds.doorStop; break;
    default: return;
  }
  sounds.eventsPlayed++;
  if (sound) trap_S_StartSound(origin, entityNum, channel, sound);
}

/* The new events of the player's own state, oldest first. */
static void playerEvents(const playerState_t* ps) {
  const int sequence = ps->eventSequence;
  /* The first snapshot's events happened before this client looked; a sequence that
   * went back belongs to a state the server started again. */
  if (sounds.playedSequence < 0 || sequence < sounds.playedSequence) sounds.playedSequence = sequence;
  /* The state holds the two newest: older ones are gone. */
  if (sequence - sounds.playedSequence > 2) sounds.playedSequence = sequence - 2;
  for (; sounds.playedSequence < sequence; sounds.playedSequence++) {
    const int slot = sounds.playedSequence & 1;
    playEvent(ps->events[slot], ps->eventParms[slot], ps->clientNum, 0);
  }
}

/* Where a door's sounds come from: the middle of the shut door raised by its lift. */
static void doorPlace(const entityState_t* es, vec3_t out) {
  for (int i = 0; i < 3; i++) out[i] = es->origin2[i] + es->pos.trBase[i];
}

static void entityEvents(const entityState_t* es) {
  const int number = es->number;
  if (number < 0 || number >= 1024) return;
  if (es->eType >= ET_EVENTS) {
    /* An event entity plays once, when first seen; its time tells it from an older
     * one that had the same number. */
    if (sounds.eventEntitySeen[number] && sounds.eventEntityTime[number] == es->time) return;
    sounds.eventEntitySeen[number] = 1;
    sounds.eventEntityTime[number] = es->time;
    const int event = es->eType - ET_EVENTS;
    if (event == EVENT_SHOT_LINE) {
      CG_AddShot(es);
      sounds.eventsPlayed++;
    } else {
      playEvent(event, es->eventParm, ENTITYNUM_WORLD, es->pos.trBase);
    }
    return;
  }
  sounds.eventEntitySeen[number] = 0;
  if (es->event == sounds.entityEvent[number]) return;
  sounds.entityEvent[number] = es->event;
  /* The local player's events come in its own state; its entity is not sent. */
  if (number == cg.clientNum) return;
  const int event = es->event & EVENT_NUMBER_MASK;
  if (event == EVENT_NONE) return;
  if (es->eType == ET_MOVER) {
    vec3_t place;
    doorPlace(es, place);
    playEvent(event, es->eventParm, number, place);
  } else {
    playEvent(event, es->eventParm, number, 0);
  }
}

void CG_CheckEvents(void) {
  const snapshot_t* snap = CG_CurrentSnapshot();
  playerEvents(&snap->ps);
  for (int i = 0; i < snap->numEntities && i < MAX_SNAPSHOT_ENTITIES; i++) entityEvents(&snap->entities[i]);
}

void CG_PlaceSounds(const playerState_t* ps, const vec3_t eye, const vec3_t axis[3]) {
  const snapshot_t* snap = CG_CurrentSnapshot();
  for (int i = 0; i < snap->numEntities && i < MAX_SNAPSHOT_ENTITIES; i++) {
    const entityState_t* es = &snap->entities[i];
    if (es->eType >= ET_EVENTS) continue;
    vec3_t place;
    if (es->eType == ET_MOVER) {
      doorPlace(es, place);
    } else {
      CG_EntityOrigin(es, place);
    }
    trap_S_PlaceEntitySound(es->number, place);
  }
  /* The local player's own sounds follow the predicted player. */
  trap_S_PlaceEntitySound(ps->clientNum, ps->origin);
  const int inWater = (trap_CM_PointContents(eye, 0) & CONTENTS_WATER) != 0;
  trap_S_PlaceListener(ps->clientNum, eye, axis, inWater);
}

void CG_UpdateMusic(void) {
  const char* music = CG_ConfigString(CS_MUSIC);
  if (CG_Strcmp(music, sounds.music) == 0) return;
  CG_Strcpyz(sounds.music, music, sizeof(sounds.music));
  if (!music[0]) {
    trap_S_StopMusic();
    return;
  }
  /* "intro loop", or one name that repeats. */
  char intro[80];
  int n = 0;
  while (music[n] && music[n] != ' ' && n < (int)sizeof(intro) - 1) {
    intro[n] = music[n];
    n++;
  }
  intro[n] = 0;
  while (music[n] && music[n] != ' ') n++;
  while (music[n] == ' ') n++;
  trap_S_StartMusic(intro, music[n] ? music + n : intro);
}

void CG_EyeAndAxes(const playerState_t* ps, vec3_t eye, vec3_t axis[3]) {
  for (int i = 0; i < 3; i++) eye[i] = ps->origin[i];
  eye[2] += (float)ps->viewheight;
  const float degrees = 3.14159265f / 180.0f;
  const float pitch = ps->viewangles[0] * degrees, yaw = ps->viewangles[1] * degrees;
  const float sp = trap_Sin(pitch), cp = trap_Cos(pitch), sy = trap_Sin(yaw), cy = trap_Cos(yaw);
  /* Forward, left and up, as the view has them; pitch is positive looking down. */
  axis[0][0] = cp * cy, axis[0][1] = cp * sy, axis[0][2] = -sp;
  axis[1][0] = -sy, axis[1][1] = cy, axis[1][2] = 0.0f;
  axis[2][0] = sp * cy, axis[2][1] = sp * sy, axis[2][2] = cp;
}
