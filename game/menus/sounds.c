/* The menus' two sounds: a tick on moving between items and another on choosing
 * one. Registered by name when the module starts; a file that is missing (or does
 * not load) comes back as handle 0, the engine's stand-in sound, and is then never
 * played: the menus stay silent rather than buzz. */
#include "menus.h"

/* The sound channel of sounds that belong to no entity of the game. */
enum { MENU_SOUND_CHANNEL = 6 };

static struct {
  int move, select;
} sounds;

void Sound_Init(void) {
  sounds.move = trap_RegisterSound("sound/menus/move.wav", 0);
  sounds.select = trap_RegisterSound("sound/menus/select.wav", 0);
}

static void play(int sound) {
  if (sound > 0) trap_StartLocalSound(sound, MENU_SOUND_CHANNEL);
}

void Sound_Move(void) { play(sounds.move); }

void Sound_Select(void) { play(sounds.select); }
