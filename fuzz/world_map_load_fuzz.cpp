// Fuzz target for the renderer's world map loader: the input is the map file, loaded
// with light maps made (through stub texture calls: nothing is uploaded) or with
// vertex light (odd and even inputs' last byte), then points are placed in the tree
// and one visibility pass and walk run over whatever loaded. Maps come from servers,
// so a damaged one may only end in a drop error, and no grid of zone memory may
// outlive a refused load.
//
// Seeds in corpus/world_map_load were written by tools/mkmap ("mkmap in.txt out.bsp",
// with "--fault NAME" for the damaged ones):
//   rooms.bsp:        room -256 -256 0 256 256 256
//                     room 272 -256 0 784 256 256
//                     hole 250 -48 0 278 48 112
//                     door 256 -48 0 272 48 112 angle 0 speed 200
//                     arch 272 -48 112 400 48 160
//                     arch 400 -48 112 528 48 160
//                     area -256 -256 0 256 256 256
//                     area 272 -256 0 784 256 256 cluster 1
//                     vis 0 1
//   rooms-<fault>.bsp: the same with --fault node-cycle, patch-too-many-verts,
//                     vis-past-lump and lump-length-uneven (--lump 13)
#include <cstdint>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "fuzz_support.h"
#include "renderer_host_fuzz.h"
#include "renderer_internal.h"

namespace {

const uint8_t* mapData = nullptr;
size_t mapSize = 0;

void* zoneAlloc(int32_t size) { return Z_TagMalloc(size, ZONE_TAG_RENDERER); }
int32_t readFile(const char* name, void** buffer) {
  if (std::strcmp(name, "maps/fuzz.bsp") != 0) {
    return -1;
  }
  auto* copy = static_cast<uint8_t*>(Hunk_AllocateTempMemory(static_cast<int32_t>(mapSize) + 1));
  std::memcpy(copy, mapData, mapSize);
  copy[mapSize] = 0;
  *buffer = copy;
  return static_cast<int32_t>(mapSize);
}
void freeFile(void* buffer) { Hunk_FreeTempMemory(buffer); }
const uint8_t* noVisRow(int32_t) { return nullptr; }

// Texture calls that keep nothing: light maps are made without a GL context.
void genTextures(GLsizei n, GLuint* names) {
  static GLuint next = 1;
  for (GLsizei i = 0; i < n; i++) {
    names[i] = next++;
  }
}
void bindTexture(GLenum, GLuint) {}
void texImage(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) {}
void texParameterf(GLenum, GLenum, GLfloat) {}
void texParameteri(GLenum, GLenum, GLint) {}
GLenum getError() { return GL_NO_ERROR; }

void start() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  renderer_fuzz::startCore();
  refHost_t host = renderer_fuzz::host(readFile, freeFile);
  host.TaggedZoneAlloc = zoneAlloc;
  host.Z_Free = Z_Free;
  host.CM_VisRowForCluster = noVisRow;
  RE_ProvideInterface(REF_API_VERSION, &host);
  R_RegisterSettings();
  Cvar_AssignString("r_ignoreGLErrors", "1");
  kglGenTextures = genTextures;
  kglBindTexture = bindTexture;
  kglTexImage2D = texImage;
  kglTexParameterf = texParameterf;
  kglTexParameteri = texParameteri;
  kglGetError = getError;
}

void walkWhatLoaded() {
  const float points[][3] = {{0, 0, 0}, {300, 0, 64}, {-1e9f, 1e9f, 0}, {500, 10, 100}};
  for (int32_t i = 0; i < 4; i++) {
    const float* p = points[i];
    R_PointInLeaf(p);
    tr.view = viewDef_t{};
    tr.view.viewAxis[0][0] = tr.view.viewAxis[1][1] = tr.view.viewAxis[2][2] = 1;
    tr.view.fovX = tr.view.fovY = 90;
    K_CopyVector(p, tr.view.viewOrigin);
    K_CopyVector(p, tr.view.pvsPoint);
    R_OrientForViewer();
    R_BuildProjection(&tr.view, 64, 1);
    tr.scene = sceneRecord_t{};
    tr.scene.areamask[0] = static_cast<uint8_t>(i * 3);  // some areas shut
    tr.scene.areamaskChanged = 1;
    R_QueueWorldSurfaces();
    R_ResetSceneStores();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start();
  if (size == 0 || size > (1 << 20)) {
    return 0;
  }
  armQuietDrops();
  Hunk_Clear();
  tr = rendererGlobals_t{};
  static renderImage_t white{};
  tr.whiteImage = &white;
  tr.defaultImage = &white;
  for (renderImage_t*& scratchImage : tr.scratchImage) {
    scratchImage = &white;
  }
  tr.viewCluster = -1;
  Cvar_AssignString("r_vertexLight", (data[size - 1] & 1) ? "1" : "0");
  Cvar_AssignString("r_lightmap", (data[size - 1] & 2) ? "2" : "0");
  mapData = data;
  mapSize = size;
  try {
    R_StartShaderSystem();
    RE_LoadWorldMap("maps/fuzz.bsp");
  } catch (const comDrop_t&) {
    return 0;  // refused, as a damaged download would be
  }
  try {
    walkWhatLoaded();
    char token[64];
    for (int32_t i = 0; i < 256 && R_NextEntityToken(token, sizeof(token)); i++) {
    }
  } catch (const comDrop_t&) {
    std::abort();  // a loaded world must never drop when walked
  }
  return 0;
}
