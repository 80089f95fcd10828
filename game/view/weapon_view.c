/* The weapon in the player's hand: the model of the weapon the player state holds,
 * low and to the right of the eye, drawn in the direct view alone and in the near
 * depth range, so walls never cut into it. */
#include "cgame.h"

enum { REFFLAG_DIRECTONLY = 0x4, REFFLAG_NEARDEPTH = 0x8 };
enum { WEAPON_KINDS = 4 };

/* By the weapon numbers of the server game: none, nailer, riveter, harpoon. */
static const char* const weaponModelNames[WEAPON_KINDS] = {
    "", "models/weapons/nailer.md3", "models/weapons/riveter.md3", "models/weapons/harpoon.md3"};
/* Where the hand holds it: ahead, to the right and below the eye. */
static const float ahead = 16.0f, aside = 6.0f, below = 6.0f;

void CG_RegisterWeapons(void) {
  for (int i = 1; i < WEAPON_KINDS; i++) cg.weaponModels[i] = trap_R_RegisterModel(weaponModelNames[i]);
}

void CG_AddViewWeapon(const playerState_t* ps, const vec3_t eye, const vec3_t axis[3]) {
  if (ps->weapon <= 0 || ps->weapon >= WEAPON_KINDS || cg.weaponModels[ps->weapon] == 0) return;
  refEntity_t ent;
  trap_Memset(&ent, 0, sizeof(ent));
  ent.reType = RT_MODEL;
  ent.renderfx = REFFLAG_DIRECTONLY | REFFLAG_NEARDEPTH;
  ent.hModel = cg.weaponModels[ps->weapon];
  for (int i = 0; i < 3; i++) {
    ent.origin[i] = eye[i] + axis[0][i] * ahead - axis[1][i] * aside - axis[2][i] * below;
    ent.oldorigin[i] = ent.lightingOrigin[i] = ent.origin[i];
    for (int k = 0; k < 3; k++) ent.axis[k][i] = axis[k][i];
  }
  ent.shaderRGBA[0] = ent.shaderRGBA[1] = ent.shaderRGBA[2] = ent.shaderRGBA[3] = 255;
  trap_R_AddRefEntityToScene(&ent);
}
