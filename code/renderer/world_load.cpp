// The renderer's world: the drawable form of the world map file, read once per level
// into low hunk memory. Every lump's offset, length, count and every index the
// drawing code follows is checked here, so that nothing later has to trust the file.
// May call: the host table, images, shaders, curved surfaces, the byte-order helpers.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "collision/map_file.h"
#include "core/kbyteorder.h"
#include "core/kscript.h"
#include "core/kstring.h"
#include "renderer_internal.h"

// Turns one map file into the drawable world held in worldModel. RE_LoadWorldMap reads the file,
// checks its directory into a loadState_t of lump views, then runs the read functions in a fixed
// order, because later lumps are checked against counts and arrays that earlier ones left in
// worldModel or loadState_t. Errors leave through RaiseError, and tr.world is set only after the
// last step, so a failed load publishes no world. R_NextEntityToken later walks the entity text
// kept from the load, and RE_StoreWorldVis supplies visibility rows that replace the file's own.
worldModel_t worldModel;

namespace {

// A window into the file buffer, not a copy; it is valid only while the fileHold_t in
// RE_LoadWorldMap lives.
struct lumpView_t {
  const uint8_t* data;
  int32_t length;
};

// Scratch state for one load. The counts are filled in as the lumps are read: fileFogCount by
// readFogs, the vertex and index counts by readSurfaces, so checks that use them must run after
// those functions.
struct loadState_t {
  const uint8_t* file;
  int32_t fileLength;
  lumpView_t lumps[MAP_LUMP_COUNT];
  int32_t vertexCount;  // draw vertices in lump 10
  int32_t indexCount;   // draw indexes in lump 11
  int32_t fileFogCount;
  int32_t leafCount;
};

// The file buffer goes back to the host however the load ends.
struct fileHold_t {
  void* buffer = nullptr;
  // Freeing on an error path depends on RaiseError unwinding the stack, so that this destructor
  // runs; readSurfaces relies on the same thing with its catch block.
  ~fileHold_t() {
    if (buffer != nullptr) {
      ri.FS_FreeFile(buffer);
    }
  }
};

// Copies the bytes out instead of casting the pointer, since a lump may start at an offset that is
// not aligned for an int. The byte-order helper then gives the host's value.
int32_t readInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof(v));
  return K_ByteSwap32(v);
}
float readFloat(const uint8_t* p) { return K_ByteSwapFloat(p); }

// The message prints worldModel.path, so the path has to be stored before the first check that can
// fail. Control must not come back from RaiseError here: the builtin after it makes a return
// undefined behaviour.
[[noreturn]] void funnyLump() {
  ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: funny lump size in %s", worldModel.path);
  __builtin_unreachable();
}

// Allocates count entries of T from the hunk. The size is worked out in 64 bits and refused above
// 0x7FFFFFFF, because Hunk_Alloc takes a 32-bit size and a wrapped value would give an array far
// smaller than its count.
template <typename T>
T* hunkArray(int64_t count) {
  const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  if (count < 0 || bytes > 0x7FFFFFFF) {
    funnyLump();
  }
  return static_cast<T*>(ri.Hunk_Alloc(static_cast<int32_t>(bytes), 1));
}

// The record count of a lump whose length must be whole records.
int32_t recordCount(const loadState_t& s, int32_t lump, int32_t recordSize) {
  if (s.lumps[lump].length % recordSize != 0) {
    funnyLump();
  }
  return s.lumps[lump].length / recordSize;
}

// A stretch [start, start + count) inside an array of total entries.
bool rangeInside(int32_t start, int32_t count, int32_t total) {
  // The sum is widened to 64 bits because both numbers come from the file: start 2147483647 with
  // count 1 would wrap negative in 32 bits and pass. An empty stretch at start == total is
  // accepted.
  return start >= 0 && count >= 0 && static_cast<int64_t>(start) + count <= total;
}

// Types 0, 1 and 2 mark normals that point exactly along positive x, y or z; everything else is 3,
// including (-1, 0, 0). The normal must be final before this call, since both the type and the
// sign bits derive from it.
void setPlaneType(clipPlane_t* plane) {
  plane->type = plane->normal[0] == 1.0f ? 0 : plane->normal[1] == 1.0f ? 1 : plane->normal[2] == 1.0f ? 2 : 3;
  K_PlaneSignBits(plane);
}

// ---- Light maps ---------------------------------------------------------------------

void expandLightmap(const uint8_t* texels, uint8_t* rgba, float* brightest) {
  // Reads 128 * 128 * 3 = 49152 bytes of texels and writes 65536 bytes of rgba, so both buffers
  // must be at least that large.
  for (int32_t i = 0; i < 128 * 128; i++) {
    const uint8_t* in = texels + i * 3;
    uint8_t* out = rgba + i * 4;
    out[3] = 255;
    if (rc.r_lightmap->intValue != 2) {
      R_ShiftColourBytes(in, out);
      continue;
    }
    // A false-colour view of the light's intensity.
    const float intensity = 0.33f * in[0] + 0.685f * in[1] + 0.063f * in[2];
    // The three weights add up to 1.078, so a bright texel can exceed 255: pure white gives about
    // 275. Such texels get the top colour directly and count as 1.0 for the brightest value.
    if (intensity > 255) {
      out[0] = 127, out[1] = 0, out[2] = 127;
      if (*brightest < 1.0f) {
        *brightest = 1.0f;
      }
      continue;
    }
    const float x = intensity / 255;
    if (x > *brightest) {
      *brightest = x;
    }
    // The range 0 to 1 is cut into five bands, with k the band and f the position inside it. An
    // intensity ratio of 0.5 gives 5 * 0.5 = 2.5, so k = 2, f = 0.5, b = 63 and the colour (0,
    // 127, 63). A ratio of exactly 1 gives k = 5, which is why the table has a sixth row.
    const int32_t k = static_cast<int32_t>(std::floor(5 * x));
    const float f = 5 * x - static_cast<float>(k);
    const auto a = static_cast<uint8_t>((1 - f) * 0.5f * 255);
    const auto b = static_cast<uint8_t>(f * 0.5f * 255);
    const uint8_t table[6][3] = {{127, b, 0}, {a, 127, 0}, {0, 127, b}, {0, a, 127}, {b, 0, 127}, {127, 0, 127}};
    if (k >= 0 && k <= 5) {
      std::memcpy(out, table[k], 3);
    } else {
      out[0] = out[1] = out[2] = 0;
    }
  }
}

// Creates one image per light map, named "*lightmap0", "*lightmap1" and so on. An empty lump
// leaves the light map state untouched. The record count is a plain division, so a partial record
// at the end of the lump adds no light map.
void readLightmapLump(const loadState_t& s) {
  const lumpView_t& lump = s.lumps[LUMP_LIGHTMAPS];
  if (lump.length == 0) {
    return;
  }
  R_FlushPendingCommands();
  int32_t count = lump.length / MAP_LIGHTMAP_SIZE;
  // A lone light map is counted as two, so tr.lightmapCount is never 1 after this function has
  // read a lump that is not empty.
  if (count == 1) {
    count = 2;
  }
  tr.lightmapCount = count;
  // With vertex lighting on, the count is still set but no images are made; readSurfaceRecords
  // gives surfaces the by-vertex slot under the same setting.
  if (rc.r_vertexLight->intValue != 0) {
    return;
  }
  tr.lightmaps = hunkArray<renderImage_t*>(count);
  auto* texels = static_cast<uint8_t*>(ri.Hunk_AllocateTempMemory(MAP_LIGHTMAP_SIZE));
  auto* rgba = static_cast<uint8_t*>(ri.Hunk_AllocateTempMemory(128 * 128 * 4));
  float brightest = 0;
  const int64_t lumpStart = lump.data - s.file;
  for (int32_t i = 0; i < count; i++) {
    // The doubled single light map reads what follows it in the file; past the
    // file's end its texels are black.
    const int64_t start = lumpStart + static_cast<int64_t>(i) * MAP_LIGHTMAP_SIZE;
    // Negative when the start is already past the end of the file, which the next line turns into
    // a copy of zero bytes. Clearing texels first keeps the previous light map's data out of a
    // short read.
    const int64_t available = s.fileLength - start;
    const int64_t n = available < 0 ? 0 : available < MAP_LIGHTMAP_SIZE ? available : MAP_LIGHTMAP_SIZE;
    std::memset(texels, 0, MAP_LIGHTMAP_SIZE);
    if (n > 0) {
      std::memcpy(texels, s.file + start, static_cast<size_t>(n));
    }
    expandLightmap(texels, rgba, &brightest);
    char name[32];
    Com_sprintf(name, sizeof(name), "*lightmap%d", i);
    tr.lightmaps[i] = R_CreateImage(name, rgba, 128, 128, 0, 0x70);
  }
  // The two temporary blocks are given back in the reverse of the order they were taken.
  ri.Hunk_FreeTempMemory(rgba);
  ri.Hunk_FreeTempMemory(texels);
  if (rc.r_lightmap->intValue == 2) {
    ri.PrintAtLevel(PRINT_ALL, "Brightest lightmap value: %d\n", static_cast<int32_t>(brightest * 255));
  }
}

// ---- Shaders, planes, fogs --------------------------------------------------------

void readShaders(const loadState_t& s) {
  const int32_t count = recordCount(s, LUMP_SHADERS, MAP_SHADER_SIZE);
  worldModel.mapShaderCount = count;
  worldModel.mapShaders = hunkArray<worldMapShader_t>(count);
  for (int32_t i = 0; i < count; i++) {
    const uint8_t* p = s.lumps[LUMP_SHADERS].data + i * MAP_SHADER_SIZE;
    worldMapShader_t& out = worldModel.mapShaders[i];
    std::memcpy(out.name, p, sizeof(out.name));
    out.name[sizeof(out.name) - 1] = '\0';  // an unterminated name is cut, never overrun
    out.surfaceFlags = readInt(p + MAP_SHADER_SURFACEFLAGS);
    out.contentFlags = readInt(p + MAP_SHADER_CONTENTFLAGS);
  }
}

void readPlanes(const loadState_t& s) {
  const int32_t count = recordCount(s, LUMP_PLANES, MAP_PLANE_SIZE);
  worldModel.planeCount = count;
  // Room is taken for twice the planes in the file; only the first count entries are filled here,
  // and planeCount, which the index checks use, covers just those.
  worldModel.planes = hunkArray<clipPlane_t>(static_cast<int64_t>(count) * 2);
  for (int32_t i = 0; i < count; i++) {
    const uint8_t* p = s.lumps[LUMP_PLANES].data + i * MAP_PLANE_SIZE;
    clipPlane_t& out = worldModel.planes[i];
    for (int32_t j = 0; j < 3; j++) {
      out.normal[j] = readFloat(p + MAP_PLANE_NORMAL + 4 * j);
    }
    out.dist = readFloat(p + MAP_PLANE_DIST);
    setPlaneType(&out);
  }
}

// Returns the plane a brush side names. The plane number is checked here, but side is not: the
// caller must already know that it lies inside the brush side lump. readPlanes has to have run.
const clipPlane_t& brushSidePlane(const loadState_t& s, int32_t side) {
  const int32_t planeIndex = readInt(s.lumps[LUMP_BRUSHSIDES].data + side * MAP_BRUSHSIDE_SIZE + MAP_BRUSHSIDE_PLANENUM);
  if (planeIndex < 0 || planeIndex >= worldModel.planeCount) {
    ri.RaiseError(ERRKIND_DROP_CODE, "fog brush sideNumber out of range");
  }
  return worldModel.planes[planeIndex];
}

// Builds the fog volumes from the brushes they name. Entry 0 is left for "no fog", so fog i of the
// file lands in entry i + 1, and readSurfaceRecords applies the same shift. The planes must be
// loaded first, since both the bounds and the side plane come from them.
void readFogs(loadState_t& s) {
  const int32_t count = recordCount(s, LUMP_FOGS, MAP_FOG_SIZE);
  s.fileFogCount = count;
  worldModel.fogCount = count + 1;
  worldModel.fogs = hunkArray<worldFog_t>(count + 1);
  // The brush and brush side lumps are examined only when there are fogs, so a map without fogs is
  // not refused over their sizes.
  if (count == 0) {
    return;
  }
  const int32_t brushCount = recordCount(s, LUMP_BRUSHES, MAP_BRUSH_SIZE);
  const int32_t sideCount = recordCount(s, LUMP_BRUSHSIDES, MAP_BRUSHSIDE_SIZE);
  for (int32_t i = 0; i < count; i++) {
    const uint8_t* p = s.lumps[LUMP_FOGS].data + i * MAP_FOG_SIZE;
    worldFog_t& fog = worldModel.fogs[i + 1];
    fog.brushIndex = readInt(p + 64);
    // The unsigned comparison rejects negative numbers as well: -1 becomes 4294967295, which is
    // above any brush count.
    if (static_cast<uint32_t>(fog.brushIndex) >= static_cast<uint32_t>(brushCount)) {
      ri.RaiseError(ERRKIND_DROP_CODE, "fog brushNumber out of range");
    }
    const int32_t sideStart = readInt(s.lumps[LUMP_BRUSHES].data + fog.brushIndex * MAP_BRUSH_SIZE);
    // Six axial sides must follow the start inside the lump (compared without wrap).
    if (sideStart < 0 || static_cast<int64_t>(sideStart) + 6 > sideCount) {
      ri.RaiseError(ERRKIND_DROP_CODE, "fog brush sideNumber out of range");
    }
    for (int32_t axis = 0; axis < 3; axis++) {
      // The first six sides are taken as pairs per axis, the minimum side before the maximum. The
      // minimum side's normal points down its axis, so its distance is negated: a distance of 128
      // on the first side gives a lower x bound of -128.
      fog.bounds[0][axis] = -brushSidePlane(s, sideStart + axis * 2).dist;
      fog.bounds[1][axis] = brushSidePlane(s, sideStart + axis * 2 + 1).dist;
    }
    char name[MAP_SHADER_NAME_SIZE];
    std::memcpy(name, p, sizeof(name));
    name[sizeof(name) - 1] = '\0';
    const shaderRecord_t* shader = R_LookupShader(name, LIGHTMAP_NONE, 1);
    fog.fogParams = shader->fogVolume;
    const float level = tr.identityLight;
    fog.packedColor = K_PackColor4(fog.fogParams.colour[0] * level, fog.fogParams.colour[1] * level,
                                   fog.fogParams.colour[2] * level, 1.0f);
    // Depths under 1 are raised to 1, which also keeps the division below from dividing by zero.
    // An opaque depth of 500 gives a scale of 1 / 4000 = 0.00025, and the largest possible scale
    // is 1 / 8.
    const float depth = fog.fogParams.opaqueDepth < 1 ? 1.0f : fog.fogParams.opaqueDepth;
    fog.depthScale = 1.0f / (8 * depth);
    // This number counts from the brush's own first side, not from the start of the lump, and -1
    // means that the fog has no side plane.
    const int32_t sideIndex = readInt(p + 68);
    if (sideIndex == -1) {
      fog.hasSidePlane = 0;
      continue;
    }
    if (sideIndex < 0 || static_cast<int64_t>(sideStart) + sideIndex >= sideCount) {
      ri.RaiseError(ERRKIND_DROP_CODE, "fog brush sideNumber out of range");
    }
    const clipPlane_t& plane = brushSidePlane(s, sideStart + sideIndex);
    fog.hasSidePlane = 1;
    for (int32_t j = 0; j < 3; j++) {
      // Normal and distance are both negated, which keeps the same plane but turns it to face the
      // other way. The type is worked out again because it depends on the sign: (-1, 0, 0) is type
      // 3, its reverse type 0.
      fog.sidePlane.normal[j] = -plane.normal[j];
    }
    fog.sidePlane.dist = -plane.dist;
    setPlaneType(&fog.sidePlane);
  }
}

// ---- Surfaces -------------------------------------------------------------------------

shaderRecord_t* shaderForShaderNum(int32_t num, int32_t lightmapSlot) {
  if (num < 0 || num >= worldModel.mapShaderCount) {
    ri.RaiseError(ERRKIND_DROP_CODE, "ShaderForShaderNum: bad num %i", num);
  }
  if (rc.r_fullbright->intValue != 0) {
    lightmapSlot = LIGHTMAP_WHITEIMAGE;
  }
  shaderRecord_t* shader = R_LookupShader(worldModel.mapShaders[num].name, lightmapSlot, 1);
  if (shader->isDefaulted) {
    shader = tr.defaultShader;
  }
  if (rc.r_singleShader->intValue != 0 && !shader->drawsSky) {
    shader = tr.defaultShader;
  }
  return shader;
}

// Decodes one vertex. The index is not checked here: callers pass only indexes inside a range that
// checkSurfaceRanges accepted. Red, green and blue are brightened like the light maps, while alpha
// is copied unchanged.
void readDrawVertex(const loadState_t& s, int32_t index, meshVertex_t* out) {
  const uint8_t* p = s.lumps[LUMP_DRAWVERTS].data + static_cast<int64_t>(index) * MAP_DRAWVERT_SIZE;
  for (int32_t j = 0; j < 3; j++) {
    out->position[j] = readFloat(p + MAP_DRAWVERT_POSITION + 4 * j);
    out->normal[j] = readFloat(p + MAP_DRAWVERT_NORMAL + 4 * j);
  }
  for (int32_t j = 0; j < 2; j++) {
    out->texCoord[j] = readFloat(p + MAP_DRAWVERT_TEXCOORD + 4 * j);
    out->lightmapCoord[j] = readFloat(p + MAP_DRAWVERT_LIGHTMAPCOORD + 4 * j);
  }
  R_ShiftColourBytes(p + MAP_DRAWVERT_COLOR, out->color);
  out->color[3] = p[MAP_DRAWVERT_COLOR + 3];
}

int32_t readDrawIndex(const loadState_t& s, int32_t index) {
  return readInt(s.lumps[LUMP_DRAWINDEXES].data + static_cast<int64_t>(index) * MAP_INDEX_SIZE);
}

// The decoded form of a surface record. Some fields change meaning with the kind: vectors[2] is
// the normal of a face or flare, vectors[0] is a flare's colour, and vectors[0] and [1] are two
// opposite points of a patch used for its detail distance.
struct surfaceRecord_t {
  int32_t shaderIndex, fogIndex, kind, vertexStart, vertexCount, indexStart, indexCount, lightmapIndex;
  float origin[3];
  float vectors[3][3];
  int32_t meshWidth, meshHeight;
};

surfaceRecord_t readSurfaceRecord(const uint8_t* p) {
  surfaceRecord_t r{};
  r.shaderIndex = readInt(p + MAP_SURFACE_SHADERNUM);
  r.fogIndex = readInt(p + MAP_SURFACE_FOGNUM);
  r.kind = readInt(p + MAP_SURFACE_KIND);
  r.vertexStart = readInt(p + MAP_SURFACE_FIRSTVERT);
  r.vertexCount = readInt(p + MAP_SURFACE_NUMVERTS);
  r.indexStart = readInt(p + MAP_SURFACE_FIRSTINDEX);
  r.indexCount = readInt(p + MAP_SURFACE_NUMINDEXES);
  r.lightmapIndex = readInt(p + MAP_SURFACE_LIGHTMAPNUM);
  for (int32_t j = 0; j < 3; j++) {
    r.origin[j] = readFloat(p + MAP_SURFACE_ORIGIN + 4 * j);
    for (int32_t k = 0; k < 3; k++) {
      r.vectors[k][j] = readFloat(p + MAP_SURFACE_VECTORS + 12 * k + 4 * j);
    }
  }
  r.meshWidth = readInt(p + MAP_SURFACE_PATCHWIDTH);
  r.meshHeight = readInt(p + MAP_SURFACE_PATCHHEIGHT);
  return r;
}

// Reports a surface that cannot be used and ends the load. As with funnyLump, control must not
// return from RaiseError.
[[noreturn]] void badSurface(int32_t index, const char* what) {
  ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: surface %i %s in %s", index, what, worldModel.path);
  __builtin_unreachable();
}

void checkSurfaceRanges(const loadState_t& s, int32_t index, const surfaceRecord_t& r) {
  if (!rangeInside(r.vertexStart, r.vertexCount, s.vertexCount) ||
      !rangeInside(r.indexStart, r.indexCount, s.indexCount)) {
    badSurface(index, "reaches past the vertex or index lump");
  }
  // Whole surfaces are drawn through the batch buffer in one piece.
  if (r.indexCount >= SHADER_MAX_INDEXES || r.indexCount % 3 != 0) {
    badSurface(index, "has an index count the batch cannot draw");
  }
}

// Builds a planar surface as one block: the header, then eight floats for each point, then the
// indexes. The surface's shader must be set before the call, because a face with too many points
// swaps it for the default one. Returns the address of the kind field, through which the body is
// later recognised and cast back.
int32_t* loadFace(const loadState_t& s, const surfaceRecord_t& r, worldSurface_t* surface) {
  int32_t points = r.vertexCount;
  if (points > MAX_FACE_POINTS) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: MAX_FACE_POINTS exceeded: %i\n", points);
    points = MAX_FACE_POINTS;
    surface->shader = tr.defaultShader;
  }
  // A point takes 8 * 4 = 32 bytes: three floats of position, two of texture coordinate, two of
  // light map coordinate and one slot whose four bytes hold the colour. Ten points therefore put
  // the indexes 320 bytes after the header.
  const int32_t indexOffset = static_cast<int32_t>(sizeof(faceBody_t)) + points * 8 * 4;
  const int32_t bytes = indexOffset + r.indexCount * 4;
  auto* face = static_cast<faceBody_t*>(ri.Hunk_Alloc(bytes, 1));
  face->surfaceKind = SK_FACE;
  face->pointCount = points;
  face->indexCount = r.indexCount;
  face->indexOffset = indexOffset;
  float(*out)[8] = R_FacePoints(face);
  for (int32_t i = 0; i < points; i++) {
    meshVertex_t v;
    readDrawVertex(s, r.vertexStart + i, &v);
    std::memcpy(out[i], v.position, 12);
    std::memcpy(out[i] + 3, v.texCoord, 8);
    std::memcpy(out[i] + 5, v.lightmapCoord, 8);
    std::memcpy(out[i] + 7, v.color, 4);
  }
  // Triangles that reach the points cut off above 64 are left out, so that the
  // tessellator never reads beyond the face; an index outside the face is refused.
  int32_t* indexes = R_FaceIndexes(face);
  int32_t kept = 0;
  for (int32_t i = 0; i < r.indexCount; i += 3) {
    bool inside = true;
    for (int32_t k = 0; k < 3; k++) {
      const int32_t index = readDrawIndex(s, r.indexStart + i + k);
      // The test is against the count in the file, not the reduced one: an index between the two
      // is legal and merely drops its triangle, while one outside both ends the load.
      if (index < 0 || index >= r.vertexCount) {
        ri.RaiseError(ERRKIND_DROP_CODE, "Bad index in face surface");
      }
      inside = inside && index < points;
      // Written at the kept position before the triangle is judged. If it is dropped, kept does
      // not move and the next triangle overwrites it; with three triangles and the second dropped,
      // the third ends up at indexes 3 to 5 and the count becomes 6.
      indexes[kept + k] = index;
    }
    if (inside) {
      kept += 3;
    }
  }
  face->indexCount = kept;
  std::memcpy(face->plane.normal, r.vectors[2], 12);
  // The distance comes from the first point, so it agrees with the stored normal; a face without
  // points gets 0 rather than a read of a point that is not there.
  face->plane.dist = points > 0 ? K_VectorDot(face->plane.normal, out[0]) : 0;
  setPlaneType(&face->plane);
  return &face->surfaceKind;
}

// Builds a triangle soup in a single block: header, vertices, then indexes, with both pointers
// aimed into that block. The bounds grow as the vertices are read. The vertex limit is tested
// before the allocation and also keeps the byte count small enough for the 32-bit size.
int32_t* loadTriangles(const loadState_t& s, const surfaceRecord_t& r) {
  if (r.vertexCount >= SHADER_MAX_VERTEXES) {
    ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: triangle surface of %i vertices in %s", r.vertexCount,
                  worldModel.path);
  }
  const int64_t bytes = static_cast<int64_t>(sizeof(triSoupBody_t)) +
                        static_cast<int64_t>(r.vertexCount) * sizeof(meshVertex_t) + r.indexCount * 4;
  auto* soup = static_cast<triSoupBody_t*>(ri.Hunk_Alloc(static_cast<int32_t>(bytes), 1));
  soup->surfaceKind = SK_TRIANGLES;
  soup->vertexCount = r.vertexCount;
  soup->vertices = reinterpret_cast<meshVertex_t*>(soup + 1);
  soup->indexCount = r.indexCount;
  soup->indexes = reinterpret_cast<int32_t*>(soup->vertices + r.vertexCount);
  K_ResetBounds(soup->bounds[0], soup->bounds[1]);
  for (int32_t i = 0; i < r.vertexCount; i++) {
    readDrawVertex(s, r.vertexStart + i, &soup->vertices[i]);
    K_GrowBounds(soup->vertices[i].position, soup->bounds[0], soup->bounds[1]);
  }
  for (int32_t i = 0; i < r.indexCount; i++) {
    soup->indexes[i] = readDrawIndex(s, r.indexStart + i);
    if (soup->indexes[i] < 0 || soup->indexes[i] >= r.vertexCount) {
      ri.RaiseError(ERRKIND_DROP_CODE, "Bad index in triangle surface");
    }
  }
  return &soup->surfaceKind;
}

// Turns a patch's control points into a grid. Patches with the flag tested below, or with unusable
// dimensions, get the shared skipBody instead, so that the surface still has a body and surface
// numbers do not shift.
int32_t* loadPatch(const loadState_t& s, int32_t index, const surfaceRecord_t& r) {
  if (worldModel.mapShaders[r.shaderIndex].surfaceFlags & 0x80) {
    return &skipBody;
  }
  // The grid builder's working grid holds 65 x 65 points made from at most 1024
  // control points of odd sides.
  const int32_t w = r.meshWidth, h = r.meshHeight;
  // The order matters: both sides are limited before w * h is formed, so the product cannot
  // overflow. A 33 x 33 patch has 1089 control points and is refused, since the points array below
  // holds 1024. The last test keeps the reads inside the surface's own vertices.
  if (w < 3 || h < 3 || w > GRID_SIZE_LIMIT || h > GRID_SIZE_LIMIT || (w & 1) == 0 || (h & 1) == 0 ||
      w * h > 1024 || static_cast<int64_t>(w) * h > r.vertexCount) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: patch surface %i of %i x %i control points skipped\n", index, w, h);
    return &skipBody;
  }
  meshVertex_t points[1024];
  for (int32_t i = 0; i < w * h; i++) {
    readDrawVertex(s, r.vertexStart + i, &points[i]);
  }
  gridBody_t* grid = R_BuildPatchGrid(w, h, points);
  for (int32_t j = 0; j < 3; j++) {
    // The centre is the midpoint of the two record points and the range is the distance from it to
    // the first: (0, 0, 0) and (6, 8, 0) give the centre (3, 4, 0) and the range 5.
    grid->lodCenter[j] = (r.vectors[0][j] + r.vectors[1][j]) * 0.5f;
  }
  float d[3];
  K_SubtractVectors(r.vectors[0], grid->lodCenter, d);
  grid->lodRange = std::sqrt(K_VectorDot(d, d));
  return &grid->surfaceKind;
}

int32_t* loadFlare(const surfaceRecord_t& r) {
  auto* flare = static_cast<flareBody_t*>(ri.Hunk_Alloc(sizeof(flareBody_t), 1));
  flare->surfaceKind = SK_FLARE;
  std::memcpy(flare->origin, r.origin, 12);
  std::memcpy(flare->normal, r.vectors[2], 12);
  std::memcpy(flare->color, r.vectors[0], 12);
  return &flare->surfaceKind;
}

void readSurfaceRecords(loadState_t& s, int32_t count, int32_t* faces, int32_t* meshes, int32_t* soups,
                        int32_t* flares);

// Reads the surfaces, then treats the curved ones as a group. The vertex and index counts are set
// first because checkSurfaceRanges compares with them.
void readSurfaces(loadState_t& s) {
  const int32_t count = recordCount(s, LUMP_SURFACES, MAP_SURFACE_SIZE);
  s.vertexCount = recordCount(s, LUMP_DRAWVERTS, MAP_DRAWVERT_SIZE);
  s.indexCount = recordCount(s, LUMP_DRAWINDEXES, MAP_INDEX_SIZE);
  worldModel.surfaceCount = count;
  worldModel.surfaces = hunkArray<worldSurface_t>(count);
  int32_t faces = 0, meshes = 0, soups = 0, flares = 0;
  // Grids live in zone memory until the last pass moves them: a surface refused on
  // the way gives back the ones already built.
  try {
    readSurfaceRecords(s, count, &faces, &meshes, &soups, &flares);
  } catch (...) {
    for (int32_t i = 0; i < count; i++) {
      int32_t* body = worldModel.surfaces[i].body;
      // Surfaces not yet reached are told apart by a null body, which relies on the hunk array
      // starting out zeroed. The cast back to a grid relies on surfaceKind being its first member.
      if (body != nullptr && *body == SK_GRID) {
        R_ReleasePatchGrid(reinterpret_cast<gridBody_t*>(body));
      }
    }
    throw;
  }
  // These passes work across the whole model, so they wait until the last surface is in. Moving
  // the grids comes last, once stitching and the sharing of errors are finished with them.
  const int32_t stitched = R_StitchLodCracks(&worldModel);
  ri.PrintAtLevel(PRINT_ALL, "stitched %d LoD cracks\n", stitched);
  R_ShareGridLodErrors(&worldModel);
  R_MoveGridsToHunk(&worldModel);
  ri.PrintAtLevel(PRINT_ALL, "...loaded %d faces, %i meshes, %i trisurfs, %i flares\n", faces, meshes, soups, flares);
}

void readSurfaceRecords(loadState_t& s, int32_t count, int32_t* faces, int32_t* meshes, int32_t* soups,
                        int32_t* flares) {
  for (int32_t i = 0; i < count; i++) {
    const surfaceRecord_t r = readSurfaceRecord(s.lumps[LUMP_SURFACES].data + i * MAP_SURFACE_SIZE);
    worldSurface_t& surface = worldModel.surfaces[i];
    // File fog -1 means no fog and becomes entry 0; fog 0 becomes entry 1, matching the layout
    // readFogs made.
    if (r.fogIndex < -1 || r.fogIndex >= s.fileFogCount) {
      badSurface(i, "names a fog that is not there");
    }
    surface.fogVolume = r.fogIndex + 1;
    int32_t slot = r.lightmapIndex;
    if (r.kind == MAPSURF_TRISOUP || r.kind == MAPSURF_FLARE || rc.r_vertexLight->intValue != 0) {
      slot = LIGHTMAP_BY_VERTEX;
    }
    // An unknown kind skips the shader lookup and range check and goes straight to the error in
    // the switch. For known kinds both must come first: loadFace may replace the shader, and the
    // loaders read vertices and indexes without checking the range again.
    if (r.kind >= MAPSURF_PLANAR && r.kind <= MAPSURF_FLARE) {
      surface.shader = shaderForShaderNum(r.shaderIndex, slot);
      checkSurfaceRanges(s, i, r);
    }
    switch (r.kind) {
      case MAPSURF_PLANAR: surface.body = loadFace(s, r, &surface); (*faces)++; break;
      case MAPSURF_TRISOUP: surface.body = loadTriangles(s, r); (*soups)++; break;
      case MAPSURF_PATCH: surface.body = loadPatch(s, i, r); (*meshes)++; break;
      case MAPSURF_FLARE: surface.body = loadFlare(r); (*flares)++; break;
      default: ri.RaiseError(ERRKIND_DROP_CODE, "Bad surfaceType");
    }
  }
}

// ---- Leaf surfaces, nodes, submodels -------------------------------------------------

void readLeafSurfaces(const loadState_t& s) {
  const int32_t count = recordCount(s, LUMP_LEAFSURFACES, MAP_INDEX_SIZE);
  worldModel.refListCount = count;
  worldModel.refList = hunkArray<worldSurface_t*>(count);
  for (int32_t i = 0; i < count; i++) {
    const int32_t index = readInt(s.lumps[LUMP_LEAFSURFACES].data + i * MAP_INDEX_SIZE);
    if (index < 0 || index >= worldModel.surfaceCount) {
      ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: leaf surface %i out of range in %s", i, worldModel.path);
    }
    worldModel.refList[i] = &worldModel.surfaces[index];
  }
}

// Builds the tree in one array, the branches first and the leafs after them. Needs the planes and
// the leaf surface list. Nodes are told apart by nodeTag, -1 for a branch and 0 for a leaf.
void readNodesAndLeafs(loadState_t& s) {
  const int32_t branches = recordCount(s, LUMP_NODES, MAP_NODE_SIZE);
  const int32_t leafs = recordCount(s, LUMP_LEAFS, MAP_LEAF_SIZE);
  if (leafs == 0) {
    ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: no leafs in %s", worldModel.path);
  }
  s.leafCount = leafs;
  worldModel.branchCount = branches;
  worldModel.nodeCount = branches + leafs;
  worldModel.nodes = hunkArray<worldNode_t>(static_cast<int64_t>(branches) + leafs);
  // One entry per node is enough, because the single-parent rule checked below means a walk from
  // the root meets a node at most once.
  worldModel.walkStack = hunkArray<walkPending_t>(static_cast<int64_t>(branches) + leafs);
  worldNode_t* nodes = worldModel.nodes;
  for (int32_t i = 0; i < branches; i++) {
    const uint8_t* p = s.lumps[LUMP_NODES].data + i * MAP_NODE_SIZE;
    worldNode_t& node = nodes[i];
    node.nodeTag = -1;
    const int32_t plane = readInt(p + MAP_NODE_PLANENUM);
    if (plane < 0 || plane >= worldModel.planeCount) {
      ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: node %i has a bad plane in %s", i, worldModel.path);
    }
    node.splitPlane = &worldModel.planes[plane];
    for (int32_t j = 0; j < 3; j++) {
      node.mins[j] = static_cast<float>(readInt(p + MAP_NODE_MINS + 4 * j));
      node.maxs[j] = static_cast<float>(readInt(p + MAP_NODE_MAXS + 4 * j));
    }
    for (int32_t c = 0; c < 2; c++) {
      const int32_t child = readInt(p + MAP_NODE_CHILDREN + 4 * c);
      // Children lie further on in the array and have one parent each, so the tree
      // has no cycle and no shared subtree for the walk to repeat.
      int64_t target = child >= 0 ? child : static_cast<int64_t>(branches) + (-1 - static_cast<int64_t>(child));
      // The range tests stand before the parent test so that nodes[target] is read only when
      // target is inside the array. A parent already set means a second claim on that child; this
      // needs the hunk array to start out zeroed.
      if ((child >= 0 && (child <= i || child >= branches)) || (child < 0 && -1 - static_cast<int64_t>(child) >= leafs) ||
          nodes[target].parent != nullptr) {
        ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: node %i has a bad child in %s", i, worldModel.path);
      }
      node.child[c] = &nodes[target];
      node.child[c]->parent = &node;  // the parent links, set as the tree is read
    }
  }
  worldModel.clusterCount = 0;
  for (int32_t i = 0; i < leafs; i++) {
    const uint8_t* p = s.lumps[LUMP_LEAFS].data + i * MAP_LEAF_SIZE;
    worldNode_t& leaf = nodes[branches + i];
    leaf.nodeTag = 0;
    leaf.cluster = readInt(p + MAP_LEAF_CLUSTER);
    // A cluster groups leafs, so there are never more clusters than leafs; a larger
    // number would size the all-visible row from a damaged file.
    if (leaf.cluster >= leafs) {
      ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: leaf %i has a bad cluster in %s", i, worldModel.path);
    }
    leaf.area = readInt(p + MAP_LEAF_AREA);
    for (int32_t j = 0; j < 3; j++) {
      leaf.mins[j] = static_cast<float>(readInt(p + MAP_LEAF_MINS + 4 * j));
      leaf.maxs[j] = static_cast<float>(readInt(p + MAP_LEAF_MAXS + 4 * j));
    }
    const int32_t first = readInt(p + MAP_LEAF_FIRSTSURFACE);
    const int32_t count = readInt(p + MAP_LEAF_NUMSURFACES);
    if (!rangeInside(first, count, worldModel.refListCount)) {
      ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: leaf %i has a bad surface list in %s", i, worldModel.path);
    }
    leaf.surfaceRefs = worldModel.refList + first;
    leaf.surfaceRefCount = count;
    if (leaf.cluster >= worldModel.clusterCount) {
      worldModel.clusterCount = leaf.cluster + 1;
    }
  }
  // Entry 0 is the root; in a map without branches it is the first leaf.
  nodes[0].parent = nullptr;
}

// Gives each submodel its bounds and its stretch of surfaces, and registers it in the model table.
// Model 0 also supplies the bounds from which readLightGrid sizes its grid, so this has to run
// before that function.
void readSubmodels(const loadState_t& s) {
  const int32_t count = recordCount(s, LUMP_MODELS, MAP_MODEL_SIZE);
  worldModel.brushModelCount = count;
  worldModel.brushModels = hunkArray<brushModel_t>(count);
  for (int32_t i = 0; i < count; i++) {
    const uint8_t* p = s.lumps[LUMP_MODELS].data + i * MAP_MODEL_SIZE;
    brushModel_t& model = worldModel.brushModels[i];
    for (int32_t j = 0; j < 3; j++) {
      model.bounds[0][j] = readFloat(p + MAP_MODEL_MINS + 4 * j);
      model.bounds[1][j] = readFloat(p + MAP_MODEL_MAXS + 4 * j);
    }
    const int32_t first = readInt(p + MAP_MODEL_FIRSTSURFACE);
    const int32_t n = readInt(p + MAP_MODEL_NUMSURFACES);
    if (!rangeInside(first, n, worldModel.surfaceCount)) {
      ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: model %i has a bad surface range in %s", i, worldModel.path);
    }
    model.surfaceStart = worldModel.surfaces + first;
    model.surfaceCount = n;
    // Entities name a submodel "*<number>" through the model table.
    renderModel_t* entry = R_AllocModel();
    if (entry == nullptr) {
      ri.RaiseError(ERRKIND_DROP_CODE, "R_LoadSubmodels: R_AllocModel() failed");
    }
    Com_sprintf(entry->name, sizeof(entry->name), "*%d", i);
    entry->kind = MODKIND_BRUSH;
    // The table entry points into the hunk array, so it is usable only as long as this world's
    // hunk memory is.
    entry->brushModel = &model;
  }
}

// Sets up the visibility rows. Must follow readNodesAndLeafs: the lump's cluster count replaces
// the one counted from the leafs, and without a lump the counted one stays and visRows remains
// null.
void readVisibility(const loadState_t& s) {
  const lumpView_t& lump = s.lumps[LUMP_VISIBILITY];
  if (lump.length > 0) {
    if (lump.length < MAP_VIS_HEADER_SIZE) {
      funnyLump();
    }
    const int32_t clusters = readInt(lump.data);
    const int32_t rowBytes = readInt(lump.data + 4);
    // The rows must hold a bit for every cluster and fit inside the lump.
    if (clusters < 0 || rowBytes < 0 || static_cast<int64_t>(rowBytes) * 8 < clusters ||
        static_cast<int64_t>(clusters) * rowBytes > lump.length - MAP_VIS_HEADER_SIZE) {
      ri.RaiseError(ERRKIND_DROP_CODE, "LoadMap: bad visibility lump in %s", worldModel.path);
    }
    worldModel.clusterCount = clusters;
    worldModel.rowBytes = rowBytes;
  }
  // Rounded up to a multiple of 64 and never empty: 100 clusters give 128 bytes and none give 64.
  // Since this is one byte per cluster where a row needs one bit, the row is longer than a lookup
  // by cluster requires.
  const int32_t allBytes = (worldModel.clusterCount + 63) & ~63;
  worldModel.allVisibleRow = hunkArray<uint8_t>(allBytes > 0 ? allBytes : 64);
  std::memset(worldModel.allVisibleRow, 0xFF, static_cast<size_t>(allBytes > 0 ? allBytes : 64));
  if (lump.length > 0) {
    // Rows stored earlier through RE_StoreWorldVis are used in place of a copy. The cluster count
    // and row size still come from the lump, so the shared rows must have the same layout.
    if (tr.sharedVis != nullptr) {
      worldModel.visRows = tr.sharedVis;
    } else {
      auto* rows = hunkArray<uint8_t>(lump.length - MAP_VIS_HEADER_SIZE);
      std::memcpy(rows, lump.data + MAP_VIS_HEADER_SIZE, static_cast<size_t>(lump.length - MAP_VIS_HEADER_SIZE));
      worldModel.visRows = rows;
    }
  }
}

// ---- Entity text and light grid ----------------------------------------------------------

// False (with the warning) when the value lacks its ';', which ends the parsing.
bool readRemap(const char* value, int32_t apply, const char* warning) {
  const char* semi = std::strchr(value, ';');
  if (semi == nullptr) {
    ri.PrintAtLevel(PRINT_WARNING, warning, value);
    return false;
  }
  if (apply) {
    char oldName[1024];
    // The size includes room for the terminator: for "a/b;c/d" the semicolon is at 3, so size 4
    // copies "a/b", and the new name starts just after it. The value is shorter than oldName, so
    // the copy fits.
    K_strncpyz(oldName, value, static_cast<int32_t>(semi - value) + 1);
    R_RemapShader(oldName, semi + 1, "0");
  }
  return true;
}

// Keeps a terminated copy of the entity text and reads the first entity's keys for shader remaps
// and the grid size. The default grid steps are set first, so they stand when the text does not
// open with a brace or a remap error ends the parsing early.
void parseWorldEntity(const loadState_t& s) {
  worldModel.gridStep[0] = 64, worldModel.gridStep[1] = 64, worldModel.gridStep[2] = 128;
  const lumpView_t& lump = s.lumps[LUMP_ENTITIES];
  worldModel.entityText = hunkArray<char>(static_cast<int64_t>(lump.length) + 1);
  std::memcpy(worldModel.entityText, lump.data, static_cast<size_t>(lump.length));
  worldModel.entityText[lump.length] = '\0';
  // R_NextEntityToken starts from this cursor. The parsing below uses a cursor of its own, so that
  // callers still see the text from its beginning.
  worldModel.entityCursor = worldModel.entityText;
  const char* cursor = worldModel.entityText;
  const char* token = Com_ReadToken(&cursor, true);
  if (std::strcmp(token, "{") != 0) {
    return;
  }
  for (;;) {
      char key[1024], value[1024];
      token = Com_ReadToken(&cursor, true);
      if (token[0] == '\0' || std::strcmp(token, "}") == 0) {
        break;
      }
      K_strncpyz(key, token, sizeof(key));
      token = Com_ReadToken(&cursor, true);
      if (token[0] == '\0' || std::strcmp(token, "}") == 0) {
        break;
      }
      K_strncpyz(value, token, sizeof(value));
      // Only the first 17 characters are compared, so numbered keys such as "vertexremapshader2"
      // match too; the plain remap key works the same way with 11. The value is checked for its
      // semicolon even when vertex lighting is off and the remap is not applied.
      if (K_CompareN(key, "vertexremapshader", 17) == 0) {
        if (!readRemap(value, rc.r_vertexLight->intValue != 0, "WARNING: no semi colon in vertexshaderremap '%s'\n")) {
          return;
        }
      } else if (K_CompareN(key, "remapshader", 11) == 0) {
        if (!readRemap(value, 1, "WARNING: no semi colon in shaderremap '%s'\n")) {
          return;
        }
      } else if (K_CompareNoCase(key, "gridsize") == 0) {
        float size[3] = {0, 0, 0};
        const int32_t read = std::sscanf(value, "%f %f %f", &size[0], &size[1], &size[2]);
        // Sizes that would divide by zero or make no grid keep their defaults.
        for (int32_t j = 0; j < read && j < 3; j++) {
          if (size[j] > 0 && std::isfinite(size[j])) {
            worldModel.gridStep[j] = size[j];
          }
        }
      }
  }
}

// Copies the light grid if its length is exactly what the world's bounds and the grid step call
// for; otherwise the world has no grid and only a warning is printed. Needs model 0 from
// readSubmodels and the steps from parseWorldEntity.
void readLightGrid(const loadState_t& s) {
  worldModel_t& w = worldModel;
  if (w.brushModelCount == 0) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: light grid mismatch\n");
    return;
  }
  int64_t dims[3];
  for (int32_t j = 0; j < 3; j++) {
    w.gridStepInverse[j] = 1.0f / w.gridStep[j];
    const float* mins = w.brushModels[0].bounds[0];
    const float* maxs = w.brushModels[0].bounds[1];
    // The grid covers the multiples of the step inside the bounds. With step 64 and bounds from
    // -100 to 200, the origin is 64 * ceil(-1.56) = -64, the top is 64 * floor(3.125) = 192, and n
    // = 256 / 64 + 1 = 5 points.
    w.gridOrigin[j] = w.gridStep[j] * std::ceil(mins[j] / w.gridStep[j]);
    const float top = w.gridStep[j] * std::floor(maxs[j] / w.gridStep[j]);
    const double n = (top - w.gridOrigin[j]) / w.gridStep[j] + 1;
    // Converted only when it fits: NaN and huge values give no grid.
    dims[j] = (n >= 1 && n < 1e6) ? static_cast<int64_t>(n) : 0;
  }
  // An axis without a usable size makes the product 0, which the next test catches. The cap of a
  // million per axis keeps the product of the three below 1e18, within 64 bits.
  const int64_t bytes = dims[0] * dims[1] * dims[2] * MAP_LIGHTGRID_POINT_SIZE;
  if (bytes == 0 || bytes != s.lumps[LUMP_LIGHTGRID].length) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: light grid mismatch\n");
    w.gridPoints = nullptr;
    return;
  }
  for (int32_t j = 0; j < 3; j++) {
    w.gridDims[j] = static_cast<int32_t>(dims[j]);
  }
  w.gridPoints = hunkArray<uint8_t>(bytes);
  std::memcpy(w.gridPoints, s.lumps[LUMP_LIGHTGRID].data, static_cast<size_t>(bytes));
  for (int64_t i = 0; i < bytes; i += MAP_LIGHTGRID_POINT_SIZE) {
    // The two colours at the start of a point are brightened in place, which works because
    // R_ShiftColourBytes reads its input fully before writing. The bytes after the sixth stay as
    // they were in the file.
    R_ShiftColourBytes(w.gridPoints + i, w.gridPoints + i);
    R_ShiftColourBytes(w.gridPoints + i + 3, w.gridPoints + i + 3);
  }
}

}  // namespace

// Brightens a colour by a left shift and, if a channel passes 255, scales the three together so
// that the hue is kept instead of clipped. With a shift of 1, (200, 100, 50) becomes (400, 200,
// 100) and then (255, 127, 63). In and out may be the same memory.
void R_ShiftColourBytes(const uint8_t in[3], uint8_t out[3]) {
  // A map made for more overbright bits than the display gives is brightened here; a
  // map made for fewer is left as it is.
  int32_t shift = rc.r_mapOverBrightBits->intValue - tr.overbrightBits;
  if (shift < 0) {
    shift = 0;
  }
  // Capped at 8 so that the scaling below stays within 32 bits: 255 << 8 is 65280, and times 255
  // that is about 16.6 million.
  if (shift > 8) {
    shift = 8;
  }
  int32_t c[3] = {in[0] << shift, in[1] << shift, in[2] << shift};
  const int32_t max = c[0] > c[1] ? (c[0] > c[2] ? c[0] : c[2]) : (c[1] > c[2] ? c[1] : c[2]);
  if (max > 255) {
    for (int32_t j = 0; j < 3; j++) {
      c[j] = c[j] * 255 / max;
    }
  }
  for (int32_t j = 0; j < 3; j++) {
    out[j] = static_cast<uint8_t>(c[j]);
  }
}

// Loads the world for a level and publishes it through tr.world. A second call is refused while
// tr.worldLoaded is set, and that flag goes up before the file is read, so a load that fails still
// counts.
void RE_LoadWorldMap(const char* name) {
  if (tr.worldLoaded) {
    ri.RaiseError(ERRKIND_DROP_CODE, "ERROR: attempted to redundantly load world map");
  }
  // A starting sun direction for the level. Its length is 1.05, so it normalises to about (0.43,
  // 0.29, 0.86).
  tr.sunDirection[0] = 0.45f, tr.sunDirection[1] = 0.3f, tr.sunDirection[2] = 0.9f;
  K_NormalizeVector(tr.sunDirection);
  tr.worldLoaded = 1;
  // The file is released when this leaves scope, so nothing kept in worldModel may point into it;
  // the readers copy what has to last.
  fileHold_t hold;
  const int32_t length = ri.FS_ReadFile(name, &hold.buffer);
  if (hold.buffer == nullptr || length < 0) {
    ri.RaiseError(ERRKIND_DROP_CODE, "RE_LoadWorldMap: %s not found", name);
  }
  tr.world = nullptr;
  // Clears what the previous level left, such as pointers into its hunk memory. The path goes in
  // straight afterwards because the error messages below print it.
  worldModel = worldModel_t{};
  K_strncpyz(worldModel.path, name, sizeof(worldModel.path));
  K_CopyWithoutExtension(K_PathTail(worldModel.path), worldModel.shortName, sizeof(worldModel.shortName));
  // A request for zero bytes marks the current position in the low hunk; the difference from the
  // same request at the end is the memory the world took.
  const auto* lowStart = static_cast<const uint8_t*>(ri.Hunk_Alloc(0, 1));

  loadState_t s{};
  s.file = static_cast<const uint8_t*>(hold.buffer);
  s.fileLength = length;
  // Must come before the version and directory are read, since both lie in the header.
  if (length < MAP_HEADER_SIZE) {
    funnyLump();
  }
  const int32_t version = readInt(s.file + MAP_HEADER_VERSION_OFFSET);
  if (version != MAP_FILE_VERSION) {
    ri.RaiseError(ERRKIND_DROP_CODE, "RE_LoadWorldMap: %s has wrong version number (%i should be %i)", name,
                  version, MAP_FILE_VERSION);
  }
  for (int32_t i = 0; i < MAP_LUMP_COUNT; i++) {
    const int32_t offset = readInt(s.file + MAP_HEADER_LUMPS_OFFSET + 8 * i);
    const int32_t lumpLength = readInt(s.file + MAP_HEADER_LUMPS_OFFSET + 8 * i + 4);
    // Every lump lies inside the file; a directory that says otherwise is refused.
    if (offset < 0 || lumpLength < 0 || static_cast<int64_t>(offset) + lumpLength > length) {
      funnyLump();
    }
    s.lumps[i] = lumpView_t{s.file + offset, lumpLength};
  }

  // The order follows what each step needs: shaders before surfaces, planes before fogs and nodes,
  // fogs before surfaces, surfaces before leaf lists and submodels, nodes before visibility, and
  // submodels and the entity text before the light grid.
  readShaders(s);
  readLightmapLump(s);
  readPlanes(s);
  readFogs(s);
  readSurfaces(s);
  readLeafSurfaces(s);
  readNodesAndLeafs(s);
  readSubmodels(s);
  readVisibility(s);
  parseWorldEntity(s);
  readLightGrid(s);

  const auto* lowEnd = static_cast<const uint8_t*>(ri.Hunk_Alloc(0, 1));
  worldModel.hunkBytes = static_cast<int32_t>(lowEnd - lowStart);
  tr.world = &worldModel;
  R_SetLevelShotName(worldModel.shortName);
}

// Keeps the pointer without copying, so the rows must outlive the world that uses them. It takes
// effect at the next load, when readVisibility looks at it.
void RE_StoreWorldVis(const uint8_t* visibility) { tr.sharedVis = visibility; }

// Hands out the entity text token by token, returning 1 with a token in buffer. At the end it
// returns 0 and rewinds, so the next call starts over from the first token. Without a world it
// returns 0 and an empty string.
int32_t R_NextEntityToken(char* buffer, int32_t size) {
  worldModel_t* w = R_World();
  if (w == nullptr || w->entityText == nullptr) {
    if (size > 0) {
      buffer[0] = '\0';
    }
    return 0;
  }
  const char* token = Com_NextToken(&w->entityCursor);
  K_strncpyz(buffer, token, size);
  // Both tests are needed: a null cursor with a token is the last token and must still be
  // delivered, and an empty token with text remaining is a quoted empty value, not the end.
  if (w->entityCursor == nullptr && token[0] == '\0') {
    w->entityCursor = w->entityText;
    return 0;
  }
  if (w->entityCursor == nullptr) {
    // Reached the end with a token in hand: the next call sees the end.
    static const char end[] = "";
    w->entityCursor = end;
  }
  return 1;
}
