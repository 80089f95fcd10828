/* The events both halves of the sample game agree on: what the server game tells
 * the client games happened (a footstep, a shot, a pickup, a door), how each travels,
 * and the configuration string that names the level's music.
 *
 * Three ways an event travels:
 * - in the player state of the player it happened to: events[eventSequence & 1] and
 *   eventParms[] hold the two newest, eventSequence counts them, so the player's own
 *   client game plays every new one once;
 * - on an entity, for everybody else: `event` holds the number with two repeat bits
 *   that change every time (the same event twice is still seen as new) and
 *   `eventParm` its parameter; the server game clears it once EVENT_HOLD_MSEC has
 *   passed, so an entity that comes back into view later does not replay it;
 * - as an event entity of its own, eType ET_EVENTS + the event, for what happens at a
 *   place rather than to an entity (a shot's line); the server game frees it after
 *   EVENT_ENTITY_MSEC, and its `time` (the level time it was made) tells a new one
 *   from an old one under a reused entity number. */
#ifndef SAMPLE_GAME_EVENTS_H
#define SAMPLE_GAME_EVENTS_H

enum {
  EVENT_NONE = 0,
  EVENT_FOOTSTEP = 1,   /* parm: which of the footstep sounds */
  EVENT_SHOT = 2,       /* parm: the weapon */
  EVENT_PICKUP = 3,     /* parm: the item kind */
  EVENT_DOOR_START = 4, /* on the door's entity */
  EVENT_DOOR_STOP = 5,  /* on the door's entity */
  EVENT_SHOT_LINE = 6,  /* an event entity: pos.trBase the muzzle, origin2 the hit point,
                           eventParm the weapon, otherEntityNum the shooter,
                           otherEntityNum2 the entity hit (ENTITYNUM_NONE for none) */
  EVENT_COUNT = 7
};

/* An entity's `event` word: the event in the low byte, the repeat bits above it. */
enum { EVENT_NUMBER_MASK = 0xff, EVENT_REPEAT_STEP = 0x100, EVENT_REPEAT_MASK = 0x300 };

/* Event entities: their eType is ET_EVENTS plus the event. */
enum { ET_EVENTS = 16 };

enum { EVENT_HOLD_MSEC = 300, EVENT_ENTITY_MSEC = 300 };

/* The footstep sounds a parm picks from. */
enum { FOOTSTEP_VARIANTS = 4 };

/* The configuration string naming the level's music: "" for none, else the intro
 * file and, after a blank, the loop file (the intro repeats when there is none). */
enum { CS_MUSIC = 3 };

#endif
