/* The entities of the snapshot added to the scene where the time between the
 * current and the next snapshot puts them: items as their models turning in place,
 * other players as the walking figure facing their way, doors and platforms as the
 * map's own brush models. The local player is the view itself and is left out. */
#include "cgame.h"

enum { FIGURE_FRAMES = 4, FIGURE_FRAME_MSEC = 120, ITEM_TURN_MSEC = 4000 };

static int added;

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
      uprightAxis(&ent, es->apos.trBase[1]);
      /* The figure's frames step with the time, blended into each other. */
      const int step = cg.time / FIGURE_FRAME_MSEC;
      ent.oldframe = step % FIGURE_FRAMES;
      ent.frame = (step + 1) % FIGURE_FRAMES;
      ent.backlerp = 1.0f - (float)(cg.time % FIGURE_FRAME_MSEC) / (float)FIGURE_FRAME_MSEC;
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
