// What the graphics wrapper's own files share: the switches and library handles every
// layer reads, the settings descriptor table both file variants are driven by, and
// the reporting of write and command failures.
#pragma once

#if !defined(CORVANE_BUILDING_MORVELL) && !defined(CORVANE_TESTING)
#error "morvell_internal.h is private to the graphics wrapper library"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "morvell/amiga/exec.h"
#include "morvell/gl_layer.h"
#include "morvell/settings.h"

// Wrapper-wide state that several layers read and write.
struct morvellShared_t {
  int16_t eglDebugOn;    // debug output of the store, support and bridge
  int16_t gluDebugOn;    // debug output of the GLUT-style side
  int16_t wrapperReady;  // cleared when the bridge cannot open its libraries
  amiga::Library* ogles2Base;
  amiga::Interface* ogles2Interface;
  int32_t modulePlaying;  // the module player is loaded and its audio allocated
};
morvellShared_t& Morvell_Shared();

// Settings descriptor table: one row per entry of either file variant, in a merged
// order that gives each variant's file order when filtered by its flag.
enum settingsVariant_t : uint8_t {
  VARIANT_EGL = 1,      // the OpenGL layer's store
  VARIANT_LIBRARY = 2,  // the wrapper library's own reader and writer
};

struct settingRow_t {
  const char* comment;  // the comment line; null means "# " + key
  const char* key;
  size_t field;         // offsetof(morvellOptions_t, ...)
  int32_t eglDefault;
  int32_t libraryDefault;
  uint8_t variants;     // settingsVariant_t bits
};

struct settingsTable_t {
  const settingRow_t* rows;
  int count;
};
settingsTable_t Morvell_SettingsRows();

// Reads one settings file stream into `options` for the variant's keys (the file is
// not closed). Lines are at most 254 characters; the rest of a longer line is read
// past, never as a line of its own. A word longer than the 127-character key buffer
// skips its line; a number is signed decimal in the 32-bit range or the line is
// refused with a warning.
void Morvell_ReadSettings(FILE* file, settingsVariant_t variant);
// Sets the variant's keys to its defaults.
void Morvell_SetDefaults(settingsVariant_t variant);
// Writes the settings file for the variant from `options`; a failure is reported.
void Morvell_WriteSettings(settingsVariant_t variant);

// Failure reporting: each target reports its first failure once per run.
enum failureTarget_t : int32_t {
  FAIL_SETTINGS_FILE = 0,
  FAIL_FOLDER = 1,
  FAIL_SHELL = 2,
  FAIL_OPTION_FILE = 3,  // + libglOption_t
  FAIL_TARGET_COUNT = FAIL_OPTION_FILE + LIBGLOPT_COUNT,
};
void Morvell_ReportFailure(failureTarget_t target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Replaces one per-option file with `content`; false when it could not be written.
bool Morvell_WriteOptionFile(libglOption_t option, const char* content);
const char* Morvell_OptionName(libglOption_t option);

// Plain debug output on standard output, one line.
void Morvell_DebugLine(const char* text);
