/* Shots drawn: every shot's line, from the muzzle to where it stopped, as a thin
 * glowing strip turned to face the eye that fades out over a few hundred
 * milliseconds, with a small flash where it struck. The local player's own line
 * starts at the weapon in the hand rather than at the eye, where it would be seen
 * end on. */
#include "cgame.h"
#include "../shared/game_events.h"

enum { MAX_SHOTS = 32, SHOT_MSEC = 250, FLASH_MSEC = 120 };
/* Half the strip's width, the flash's radius; where the hand holds the weapon. */
static const float halfWidth = 0.75f, flashRadius = 6.0f;
static const float ahead = 16.0f, aside = 6.0f, below = 6.0f;

typedef struct {
  vec3_t start, end;
  int time; /* the client's time it was first seen */
  int weapon;
  int own;  /* fired by the local player */
  int used;
} shot_t;

static struct {
  shot_t list[MAX_SHOTS];
  int next;
  int lineShader, flashShader;
  int drawn; /* lines drawn in the last frame */
} shots;

/* The lines' colours by weapon: none, nailer, riveter, harpoon. */
static const unsigned char shotColours[4][3] = {{255, 255, 255}, {255, 220, 120}, {140, 220, 255}, {255, 120, 90}};

void CG_RegisterShots(void) {
  trap_Memset(&shots, 0, sizeof(shots));
  shots.lineShader = trap_R_RegisterShader("sprites/kagame/shotline");
  shots.flashShader = trap_R_RegisterShader("sprites/kagame/flash");
}

int CG_ShotsDrawn(void) { return shots.drawn; }

void CG_AddShot(const entityState_t* es) {
  shot_t* shot = &shots.list[shots.next];
  shots.next = (shots.next + 1) % MAX_SHOTS;
  for (int i = 0; i < 3; i++) {
    shot->start[i] = es->pos.trBase[i];
    shot->end[i] = es->origin2[i];
  }
  shot->time = cg.time;
  shot->weapon = es->eventParm > 0 && es->eventParm < 4 ? es->eventParm : 0;
  shot->own = es->otherEntityNum == cg.clientNum;
  shot->used = 1;
}

static float length3(const vec3_t v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

static void cross(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

/* The strip from start to end, as wide as halfWidth either side, facing the eye. */
static void addLine(const shot_t* shot, const vec3_t start, float fade, const vec3_t eye) {
  vec3_t along, toEye, side;
  for (int i = 0; i < 3; i++) {
    along[i] = shot->end[i] - start[i];
    toEye[i] = eye[i] - (start[i] + shot->end[i]) * 0.5f;
  }
  cross(along, toEye, side);
  const float span = length3(side);
  /* Seen end on: there is nothing to draw. */
  if (span < 0.0001f) return;
  for (int i = 0; i < 3; i++) side[i] *= halfWidth / span;
  polyVert_t quad[4];
  for (int v = 0; v < 4; v++) {
    const float* from = v < 2 ? start : shot->end;
    const float sign = (v == 0 || v == 3) ? 1.0f : -1.0f;
    for (int i = 0; i < 3; i++) quad[v].xyz[i] = from[i] + side[i] * sign;
    quad[v].st[0] = v < 2 ? 0.0f : 1.0f;
    quad[v].st[1] = (v == 0 || v == 3) ? 0.0f : 1.0f;
    for (int c = 0; c < 3; c++) quad[v].modulate[c] = (unsigned char)((float)shotColours[shot->weapon][c] * fade);
    quad[v].modulate[3] = 255;
  }
  trap_R_AddPoly(shots.lineShader, 4, quad);
}

static void addFlash(const shot_t* shot, float fade) {
  refEntity_t ent;
  trap_Memset(&ent, 0, sizeof(ent));
  ent.reType = RT_SPRITE;
  ent.customShader = shots.flashShader;
  ent.radius = flashRadius;
  for (int i = 0; i < 3; i++) ent.origin[i] = ent.oldorigin[i] = ent.lightingOrigin[i] = shot->end[i];
  for (int c = 0; c < 3; c++) ent.shaderRGBA[c] = (unsigned char)((float)shotColours[shot->weapon][c] * fade);
  ent.shaderRGBA[3] = 255;
  trap_R_AddRefEntityToScene(&ent);
}

void CG_AddShots(const vec3_t eye, const vec3_t axis[3]) {
  shots.drawn = 0;
  for (int n = 0; n < MAX_SHOTS; n++) {
    const shot_t* shot = &shots.list[n];
    const int age = cg.time - shot->time;
    if (!shot->used || age < 0 || age >= SHOT_MSEC) continue;
    vec3_t start;
    for (int i = 0; i < 3; i++) {
      start[i] = shot->own ? eye[i] + axis[0][i] * ahead - axis[1][i] * aside - axis[2][i] * below : shot->start[i];
    }
    addLine(shot, start, 1.0f - (float)age / (float)SHOT_MSEC, eye);
    if (age < FLASH_MSEC) addFlash(shot, 1.0f - (float)age / (float)FLASH_MSEC);
    shots.drawn++;
  }
}
