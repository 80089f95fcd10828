// The wrapper's settings store: the one `options` record, the settings file
// "SYS:Prefs/Env-Archive/Morvell/morvell.cfg" in the OpenGL layer's variant and in the
// wrapper library's own, the per-option files beside it with their environment
// variables, and the single-option writers.
#pragma once

#include <array>
#include <cstdint>

// Every setting, named after its key in the settings file. LIBGL_COPY and
// LIBGL_FBOMAKECURRENT are known only to the library's variant of the file.
struct morvellOptions_t {
  // display and input
  int32_t bpp, lister, fullscreen, joystick, vsync, inputrate, buffer, fps, nostereo,
      player1joy, player2joy;
  // image loading
  int32_t pngminifying, pngmagnification, jpegminifying, jpegmagnification, bmpminifying,
      bmpmagnification, tgaminifying, tgamagnification, pngbuffer, jpegbuffer, bmpbuffer,
      tgabuffer;
  // debugging and sound
  int32_t pngdebug, jpegdebug, bmpdebug, tgadebug, egldebug, gludebug, keysdebug, benchmark,
      envyht, audiodebug, ahirequest;
  // the OpenGL layer's options
  int32_t LIBGL_ALPHAHACK, LIBGL_ES, LIBGL_FB, LIBGL_BLITFULLSCREEN, LIBGL_FORCENPOT, LIBGL_FPS,
      LIBGL_GL, LIBGL_LOGSHADERERROR, LIBGL_MIPMAP, LIBGL_NODOWNSAMPLING, LIBGL_NOLUMALPHA,
      LIBGL_NOVAOCACHE, LIBGL_RECYCLEFBO, LIBGL_SILENTSTUB, LIBGL_STACKTRACE, LIBGL_TEXCOPY,
      LIBGL_FBOFORCETEX, LIBGL_VABGRA, LIBGL_VSYNC, LIBGL_BLENDCOLOR, LIBGL_BLENDHACK,
      LIBGL_NOBANNER, LIBGL_NOHIGHP, LIBGL_NOPSA, LIBGL_USEVBO, LIBGL_NOARBPROGRAM, LIBGL_BLITFB0;
  // joypad buttons
  int32_t j1buttonx, j1buttona, j1buttonb, j1buttony, j1buttonl, j1buttonr, j1buttonstart,
      j2buttonx, j2buttona, j2buttonb, j2buttony, j2buttonl, j2buttonr, j2buttonstart;
  // the library's variant only
  int32_t LIBGL_COPY, LIBGL_FBOMAKECURRENT;
};
static_assert(sizeof(morvellOptions_t) == 77 * sizeof(int32_t), "option added or removed");

extern morvellOptions_t options;

constexpr const char MORVELL_SETTINGS_FOLDER[] = "SYS:Prefs/Env-Archive/Morvell";
constexpr const char MORVELL_SETTINGS_FILE[] = "SYS:Prefs/Env-Archive/Morvell/morvell.cfg";

// The OpenGL layer's variant. load_cfg_egl resets its keys to their defaults, then
// reads the settings file, or creates the folder, the file, the 27 per-option files
// and their variables when the file is missing. write_cfg_egl writes the file from
// `options`. initialyzeENV_gl4es loads and then alternates between phase 1 (arm; the
// debug dump) and phase 2 (per-option files, "setenv" commands, the layer's settings).
// shutdownENV_gl4es loads, rewrites the per-option files and removes the variables.
// A file that cannot be written or a command that fails is reported once per target
// and skipped; the operation goes on.
void load_cfg_egl();
void write_cfg_egl();
void initialyzeENV_gl4es();
void shutdownENV_gl4es();

// The library's variant: the same layout with its own key set; no debug lines, no
// per-option files, no commands. A missing file makes the folder (mode 0755) and
// writes the file from the variant's defaults.
void load_cfg_morvell();
void write_cfg_morvell();

// The single-option writers, one per option and value the per-option files can
// hold, in a fixed order: each replaces its file with `content` and nothing else.
struct libglOptionWriter_t {
  const char* option;   // "LIBGL_ALPHAHACK"
  const char* content;  // "1\n"
  void (*write)();
};
constexpr int LIBGL_OPTION_WRITER_COUNT = 55;
extern const std::array<libglOptionWriter_t, LIBGL_OPTION_WRITER_COUNT> write_libgl_option;
