// What the renderer's tests reach beyond its tables: a GL loader in front of SDL's
// (to hide entry points and extensions or answer for glGetString), and a view queued
// without the scene front end.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_RENDERER)
#error "renderer_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

#include "renderer_internal.h"

// Replaces the loader the window layer binds and asks through; null restores SDL's.
void GLimp_SetLoaderForTests(const glLoader_t* loader);
// SDL's own loader, for a test loader to forward to.
const glLoader_t& GLimp_SdlLoaderForTests();

// Makes scene and view current and queues a draw-surfaces command with no surfaces,
// as the front end does for a view that holds nothing.
void R_QueueEmptyViewForTests(const sceneRecord_t& scene, const viewDef_t& view);

// Both screenshot numbers back to "not yet searched" (they otherwise live for the
// whole program).
void R_ResetScreenshotCountersForTests();
