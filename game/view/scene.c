/* The entities of the snapshot added to the scene where the time between the
 * current and the next snapshot puts them: items as their models turning in place,
 * other players as the figure in their livery facing the way they look, standing,
 * walking or leaping as they move, doors and platforms as the map's own brush
 * models. The local player is the view itself and is left out. */
#include "cgame.h"

/* The figure's frames (models/figures/wanderer.md3): standing, four steps of the
 * walk, the leap. */
enum { FIGURE_STAND = 0, FIGURE_WALK = 1, FIGURE_WALK_FRAMES = 4, FIGURE_LEAP = 5 };
enum { FIGURE_FRAME_MSEC = 120, ITEM_TURN_MSEC = 4000 };
/* Speeds in units per second: slower than this across the ground is standing still,
 * faster than this up or down is a leap (or a fall); faster than the last is no
 * movement at all but a jump to another place (a new spawn). */
enum { WALKING_SPEED = 40, LEAPING_SPEED = 120, TELEPORT_SPEED = 2000 };

/* The liveries players wear in turn, by client slot. */
static const char* const liveries[] = {"models/figures/ochre.skin", "models/figures/teal.skin"};
enum { LIVERIES = 2 };
static int liverySkins[LIVERIES];

static int added;

void CG_RegisterFigure(void) {
  cg.figureModel = trap_R_RegisterModel("models/figures/wanderer.md3");
  for (int i = 0; i < LIVERIES; i++) liverySkins[i] = trap_R_RegisterSkin(liveries[i]);
}

/* How each entity last moved between two snapshots: from the snapshot before the
 * current one to the current one, so it is known whether or not the next snapshot
 * has come yet. */
typedef struct {
  int time;          /* the server time of the snapshot the origin is from; 0 unseen */
  vec3_t origin;
  int walking;       /* moved across the ground faster than walking speed */
  float upward;      /* units per second up (negative down) */
} motion_t;

enum { MAX_ENTITIES = 1024, MOTION_GAP_MSEC = 1000 };
static motion_t motions[MAX_ENTITIES];

static const motion_t* entityMotion(const entityState_t* es) {
  static const motion_t still = {0, {0.0f, 0.0f, 0.0f}, 0, 0.0f};
  if (es->number < 0 || es->number >= MAX_ENTITIES) return &still;
  motion_t* m = &motions[es->number];
  const int now = CG_CurrentSnapshot()->serverTime;
  if (m->time == now) return m;
  /* An entity unseen for a while, or a snapshot from before the last (a new level),
   * starts still. */
  m->walking = 0;
  m->upward = 0.0f;
  if (m->time > 0 && now > m->time && now - m->time <= MOTION_GAP_MSEC) {
    const float seconds = (float)(now - m->time) / 1000.0f;
    const float dx = es->pos.trBase[0] - m->origin[0];
    const float dy = es->pos.trBase[1] - m->origin[1];
    const float dz = es->pos.trBase[2] - m->origin[2];
    /* Compared squared: no root is needed. */
    const float ground = dx * dx + dy * dy;
    const float limit = (float)TELEPORT_SPEED * seconds;
    if (ground + dz * dz < limit * limit) {
      m->walking = ground > (float)(WALKING_SPEED * WALKING_SPEED) * seconds * seconds;
      m->upward = dz / seconds;
    }
  }
  m->time = now;
  for (int i = 0; i < 3; i++) m->origin[i] = es->pos.trBase[i];
  return m;
}

/* The figure's frame pair and blend for a player: the walk steps with the time while
 * the player moves across the ground, a leap holds its one frame. */
static void uprightAxis(refEntity_t* ent, float yaw);

static void figureFrames(refEntity_t* ent, const entityState_t* es) {
  const motion_t* m = entityMotion(es);
  /* Upright, facing the yaw the server game sends: the way the player looks. */
  uprightAxis(ent, es->apos.trBase[1]);
  if (m->upward > (float)LEAPING_SPEED || m->upward < -(float)LEAPING_SPEED) {
    ent->frame = ent->oldframe = FIGURE_LEAP;
    ent->backlerp = 0.0f;
  } else if (m->walking) {
    const int step = cg.time / FIGURE_FRAME_MSEC;
    ent->oldframe = FIGURE_WALK + step % FIGURE_WALK_FRAMES;
    ent->frame = FIGURE_WALK + (step + 1) % FIGURE_WALK_FRAMES;
    ent->backlerp = 1.0f - (float)(cg.time % FIGURE_FRAME_MSEC) / (float)FIGURE_FRAME_MSEC;
  } else {
    ent->frame = ent->oldframe = FIGURE_STAND;
    ent->backlerp = 0.0f;
  }
}

int CG_EntitiesAdded(void) { return added; }

/* An upright axis facing yaw degrees. */
static void uprightAxis(refEntity_t* ent, float yaw) {
  const float radians = yaw * (3.14159265f / 180.0f);
  const float c = trap_Cos(radians), s = trap_Sin(radians);
  ent->axis[0][0] = c, ent->axis[0][1] = s, ent->axis[0][2] = 0.0f;
  ent->axis[1][0] = -s, ent->axis[1][1] = c, ent->axis[1][2] = 0.0f;
  ent->axis[2][0] = 0.0f, ent->axis[2][1] = 0.0f, ent->axis[2][2] = 1.0f;
}

/* The renderer's handle of the map's brush model "*N", registered when first seen. */
static int brushModel(int index) {
  if (index <= 0 || index >= 64) return 0;
  if (cg.brushModels[index] == 0) {
    char name[8] = "*";
    CG_AppendInt(name, sizeof(name), index);
    cg.brushModels[index] = trap_R_RegisterModel(name);
  }
  return cg.brushModels[index];
}

static void addEntity(const entityState_t* es) {
  refEntity_t ent;
  trap_Memset(&ent, 0, sizeof(ent));
  ent.reType = RT_MODEL;
  CG_EntityOrigin(es, ent.origin);
  for (int i = 0; i < 3; i++) ent.oldorigin[i] = ent.lightingOrigin[i] = ent.origin[i];
  ent.shaderRGBA[0] = ent.shaderRGBA[1] = ent.shaderRGBA[2] = ent.shaderRGBA[3] = 255;
  switch (es->eType) {
    case ET_ITEM:
      if (es->modelindex <= 0 || es->modelindex >= 5) return;
      ent.hModel = cg.itemModels[es->modelindex];
      uprightAxis(&ent, (float)(cg.time % ITEM_TURN_MSEC) * (360.0f / (float)ITEM_TURN_MSEC));
      break;
    case ET_PLAYER: {
      if (es->number == cg.clientNum) return;
      ent.hModel = cg.figureModel;
      /* The livery goes with the client slot the server game sends. */
      if (es->clientNum < 0 || es->clientNum >= MAX_CLIENTS) return;
      ent.customSkin = liverySkins[es->clientNum % LIVERIES];
      figureFrames(&ent, es);
      break;
    }
    case ET_MOVER:
      ent.hModel = brushModel(es->modelindex);
      uprightAxis(&ent, 0.0f);
      break;
    default:
      return;
  }
  if (ent.hModel == 0) return;
  trap_R_AddRefEntityToScene(&ent);
  added++;
}

void CG_AddEntities(void) {
  const snapshot_t* snap = CG_CurrentSnapshot();
  for (int i = 0; i < snap->numEntities && i < MAX_SNAPSHOT_ENTITIES; i++) addEntity(&snap->entities[i]);
}
