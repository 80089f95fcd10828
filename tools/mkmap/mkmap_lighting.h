// mkmap's light compiler, shared only by the compiler: light maps, vertex colours
// and the light grid from the map's light entities. Private to tools/mkmap.
#pragma once

#include <string>

#include "mkmap/mkmap.h"

// Lights a compiled map whose surfaces, models and shaders are final. A map with
// no "light" entity and no worldspawn "ambient" key is left unlit (no light maps,
// no grid, every light-map number -1). False with a message for keys it cannot use.
bool Mkmap_LightMap(const mkmapDesc_t& desc, mkmapCompiled_t* compiled, std::string* error);

// Floats read from a key's value ("1 0.5 0"): how many of at most n were read.
int32_t Mkmap_ReadFloats(const std::string& text, float* out, int32_t n);
