/* The first-person view: the eye at the predicted player's origin raised by its view
 * height, looking along its view angles, over the whole screen, and the scene drawn
 * with the world the level loaded and the weapon in the hand. Along the same line of sight: which player is
 * under the crosshair. */
#include "cgame.h"

enum { VIEW_FOV = 90 };
/* How near the line of sight a player's middle must pass, and how far it reaches. */
static const float aimRadius = 20.0f, aimReach = 4096.0f;

/* The nearest other player the line from eye along forward passes within aimRadius
 * of, with no wall between; -1 when none. */
static int playerUnderCrosshair(const vec3_t eye, const vec3_t forward) {
  const snapshot_t* snap = CG_CurrentSnapshot();
  int best = -1;
  float bestAlong = aimReach;
  for (int i = 0; i < snap->numEntities && i < MAX_SNAPSHOT_ENTITIES; i++) {
    const entityState_t* es = &snap->entities[i];
    if (es->eType != ET_PLAYER || es->number == cg.clientNum || es->number < 0 || es->number >= MAX_CLIENTS) continue;
    vec3_t middle, to;
    CG_EntityOrigin(es, middle);
    for (int k = 0; k < 3; k++) to[k] = middle[k] - eye[k];
    const float along = to[0] * forward[0] + to[1] * forward[1] + to[2] * forward[2];
    if (along <= 0.0f || along >= bestAlong) continue;
    float aside = 0.0f;
    for (int k = 0; k < 3; k++) {
      const float d = to[k] - forward[k] * along;
      aside += d * d;
    }
    if (aside > aimRadius * aimRadius) continue;
    trace_t tr;
    static const vec3_t point = {0.0f, 0.0f, 0.0f};
    trap_CM_BoxTrace(&tr, eye, middle, point, point, 0, CONTENTS_SOLID);
    if (tr.fraction < 1.0f) continue;
    best = es->number;
    bestAlong = along;
  }
  return best;
}

static float radians(float degrees) { return degrees * (3.14159265f / 180.0f); }

void CG_RenderView(const playerState_t* ps) {
  refdef_t view;
  trap_Memset(&view, 0, sizeof(view));
  view.width = SCREEN_WIDTH;
  view.height = SCREEN_HEIGHT;
  view.fov_x = (float)VIEW_FOV;
  /* The vertical angle that keeps the screen's proportions: atan(tan(45) * 480 / 640). */
  view.fov_y = 73.7398f;
  for (int i = 0; i < 3; i++) view.vieworg[i] = ps->origin[i];
  view.vieworg[2] += (float)ps->viewheight;

  const float pitch = radians(ps->viewangles[0]), yaw = radians(ps->viewangles[1]);
  const float sp = trap_Sin(pitch), cp = trap_Cos(pitch), sy = trap_Sin(yaw), cy = trap_Cos(yaw);
  /* Forward, left and up; pitch is positive looking down. */
  view.viewaxis[0][0] = cp * cy, view.viewaxis[0][1] = cp * sy, view.viewaxis[0][2] = -sp;
  view.viewaxis[1][0] = -sy, view.viewaxis[1][1] = cy, view.viewaxis[1][2] = 0.0f;
  view.viewaxis[2][0] = sp * cy, view.viewaxis[2][1] = sp * sy, view.viewaxis[2][2] = cp;

  view.time = cg.time;
  const snapshot_t* snap = CG_CurrentSnapshot();
  for (int i = 0; i < 32; i++) view.areamask[i] = snap->areamask[i];
  CG_AddViewWeapon(ps, view.vieworg, (const vec3_t*)view.viewaxis);
  trap_R_RenderScene(&view);
  cg.crosshairClient = playerUnderCrosshair(view.vieworg, view.viewaxis[0]);
}
