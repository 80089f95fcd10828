// Test seams of the graphics wrapper: putting every layer back to its program-start
// state, and the settings reader on a stream.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_MORVELL)
#error "morvell_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdio>

// The store's flags, `options` and the failure latches back to program start.
void Morvell_ResetSettingsForTests();
// Reads a settings stream as load_cfg_egl (library false) or load_cfg_morvell
// (library true) would after setting their defaults.
void Morvell_ReadSettingsForTests(FILE* file, bool library);
// Support, timers and bridge back to program start (frees timers and the table).
void Morvell_ResetSupportForTests();
void Morvell_ResetTimersForTests();
void Morvell_ResetBridgeForTests();
// The store's two flags.
int Morvell_EnvArmedForTests();
// The bridge's context table: its array (null while absent), capacity and length,
// and the context and GL-layer state of one entry.
#include <cstdint>
const void* Morvell_ContextTableForTests(int32_t* cap, int32_t* len);
void* Morvell_ContextAtForTests(int32_t index);
void* Morvell_ContextStateForTests(int32_t index);

// The module player's device state and `modFile` back to program start (nothing is
// released: the stand-ins are reset beside it).
void Morvell_ResetPlayerForTests();
// The runtime's state (windows, flags, the GLUT-style side) and the EGL layer's
// channel flags and error back to program start.
void Morvell_ResetRuntimeForTests();
namespace morvell {
void Morvell_ResetEglForTests();
}
// The GLUT-style layer's requests and options back to program start.
void Morvell_ResetGlutForTests();
// The GL utilities' key table and last error report back to program start.
void Morvell_ResetGlUtilitiesForTests();
