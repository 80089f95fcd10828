// A reader of world map files for mkmap's tests, written apart from mkmap's own
// writer: fields are found by their offsets in the file format and converted from
// little-endian with the byte-order helpers, so a writer that puts a field in the
// wrong place or order fails here.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "collision/map_file.h"
#include "core/kbyteorder.h"

namespace mkmap_test {

struct mapReader_t {
  std::vector<uint8_t> file;

  int32_t word(size_t at) const {
    int32_t v;
    std::memcpy(&v, file.data() + at, 4);
    return K_ByteSwap32(v);
  }
  float real(size_t at) const { return K_ByteSwapFloat(file.data() + at); }
  int32_t offset(int32_t lump) const { return word(MAP_HEADER_LUMPS_OFFSET + 8 * lump); }
  int32_t length(int32_t lump) const { return word(MAP_HEADER_LUMPS_OFFSET + 8 * lump + 4); }
  int32_t count(int32_t lump, int32_t size) const { return length(lump) / size; }
  size_t at(int32_t lump, int32_t size, int32_t record, int32_t field) const {
    return static_cast<size_t>(offset(lump)) + static_cast<size_t>(record) * size + field;
  }
  int32_t recordWord(int32_t lump, int32_t size, int32_t record, int32_t field) const {
    return word(at(lump, size, record, field));
  }
  float recordReal(int32_t lump, int32_t size, int32_t record, int32_t field) const {
    return real(at(lump, size, record, field));
  }
  std::string name(int32_t lump, int32_t size, int32_t record) const {
    const char* p = reinterpret_cast<const char*>(file.data() + at(lump, size, record, 0));
    return std::string(p, strnlen(p, MAP_SHADER_NAME_SIZE));
  }

  // Surfaces and their vertices.
  int32_t surfaceCount() const { return count(LUMP_SURFACES, MAP_SURFACE_SIZE); }
  int32_t surface(int32_t s, int32_t field) const { return recordWord(LUMP_SURFACES, MAP_SURFACE_SIZE, s, field); }
  float surfaceReal(int32_t s, int32_t field) const { return recordReal(LUMP_SURFACES, MAP_SURFACE_SIZE, s, field); }
  float vertexReal(int32_t v, int32_t field) const { return recordReal(LUMP_DRAWVERTS, MAP_DRAWVERT_SIZE, v, field); }
  uint8_t vertexColor(int32_t v, int32_t channel) const {
    return file[at(LUMP_DRAWVERTS, MAP_DRAWVERT_SIZE, v, MAP_DRAWVERT_COLOR + channel)];
  }
  std::string shaderOf(int32_t s) const {
    return name(LUMP_SHADERS, MAP_SHADER_SIZE, surface(s, MAP_SURFACE_SHADERNUM));
  }

  // A light-map texel's R + G + B.
  int32_t texel(int32_t page, int32_t x, int32_t y) const {
    const size_t base = static_cast<size_t>(offset(LUMP_LIGHTMAPS)) + static_cast<size_t>(page) * MAP_LIGHTMAP_SIZE +
                        (static_cast<size_t>(y) * 128 + x) * 3;
    return file[base] + file[base + 1] + file[base + 2];
  }

  // The leaf that holds a point, walking the node lump (child 0 in front).
  int32_t leafAt(const float point[3]) const {
    int32_t num = 0;
    while (num >= 0) {
      const int32_t plane = recordWord(LUMP_NODES, MAP_NODE_SIZE, num, MAP_NODE_PLANENUM);
      float d = -recordReal(LUMP_PLANES, MAP_PLANE_SIZE, plane, MAP_PLANE_DIST);
      for (int32_t i = 0; i < 3; i++) {
        d += point[i] * recordReal(LUMP_PLANES, MAP_PLANE_SIZE, plane, MAP_PLANE_NORMAL + 4 * i);
      }
      num = recordWord(LUMP_NODES, MAP_NODE_SIZE, num, MAP_NODE_CHILDREN + (d > 0 ? 0 : 4));
    }
    return -1 - num;
  }
  int32_t clusterAt(const float point[3]) const {
    return recordWord(LUMP_LEAFS, MAP_LEAF_SIZE, leafAt(point), MAP_LEAF_CLUSTER);
  }

  // Whether cluster `from` sees cluster `to` in the visibility lump.
  bool sees(int32_t from, int32_t to) const {
    const int32_t rowBytes = word(static_cast<size_t>(offset(LUMP_VISIBILITY)) + 4);
    const size_t row = static_cast<size_t>(offset(LUMP_VISIBILITY)) + MAP_VIS_HEADER_SIZE +
                       static_cast<size_t>(from) * rowBytes;
    return (file[row + static_cast<size_t>(to >> 3)] >> (to & 7)) & 1;
  }
};

}  // namespace mkmap_test
