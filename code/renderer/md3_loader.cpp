// The MD3 loader: up to three level-of-detail files per model, each checked against its
// own size (every count, offset and index) and then converted to host order in one hunk
// block that the surface code reads directly.
// May call: the host table (files, hunk, printing) and the shader registry.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/kstring.h"
#include "renderer_internal.h"

namespace {

constexpr int32_t MD3_VERSION = 15;
constexpr int32_t HEADER_BYTES = 108;
constexpr int32_t SURFACE_BYTES = 108;

// A region of the file: inside it, and on a word boundary so the converted records can
// be read in place.
bool inside(int64_t offset, int64_t bytes, int64_t limit) {
  return offset >= 0 && bytes >= 0 && (offset & 3) == 0 && offset + bytes <= limit;
}

void swapWords(uint8_t* p, int64_t count) {
  for (int64_t i = 0; i < count; i++, p += 4) {
    const int32_t v = R_ModelInt(p);
    std::memcpy(p, &v, 4);
  }
}

void swapShorts(uint8_t* p, int64_t count) {
  for (int64_t i = 0; i < count; i++, p += 2) {
    const int16_t v = R_ModelShort(p);
    std::memcpy(p, &v, 2);
  }
}

// The surface's name as the skins look it up: lower case, a two-character level-of-detail
// suffix such as "_1" cut off.
void surfaceName(char* name) {
  name[63] = '\0';
  K_ToLower(name);
  const size_t length = std::strlen(name);
  if (length > 2 && name[length - 2] == '_') {
    name[length - 2] = '\0';
  }
}

bool broken(const char* name) {
  ri.PrintAtLevel(PRINT_WARNING, "R_LoadMD3: %s has broken structure.\n", name);
  return false;
}

// A word of the file (little-endian), or of the block once converted (host order).
using wordReader_t = int32_t (*)(const uint8_t* p);

int32_t hostWord(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Checks one surface of the file at `at` against the file, its words read by `word`.
bool checkSurface(const uint8_t* file, int64_t end, int64_t at, int32_t frameCount, const char* name,
                  wordReader_t word) {
  if (!inside(at, SURFACE_BYTES, end)) {
    return broken(name);
  }
  const uint8_t* s = file + at;
  char surface[64];
  std::memcpy(surface, s + 4, sizeof(surface));
  surfaceName(surface);
  const int32_t surfaceFrames = word(s + 72);
  const int32_t shaderCount = word(s + 76);
  const int32_t vertexCount = word(s + 80);
  const int32_t triangleCount = word(s + 84);
  if (vertexCount > MD3_MAX_VERTEXES) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadMD3: %s has more than %i verts on %s (%i).\n", name, MD3_MAX_VERTEXES,
                    surface[0] != '\0' ? surface : "a surface", vertexCount);
    return false;
  }
  if (triangleCount > MD3_MAX_TRIANGLES) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadMD3: %s has more than %i triangles on %s (%i).\n", name,
                    MD3_MAX_TRIANGLES, surface[0] != '\0' ? surface : "a surface", triangleCount);
    return false;
  }
  // The surface code reads any frame below the model's count from every surface.
  if (surfaceFrames != frameCount || shaderCount < 0 || vertexCount < 0 || triangleCount < 0) {
    return broken(name);
  }
  const int64_t triangles = at + word(s + 88);
  const int64_t shaders = at + word(s + 92);
  const int64_t texCoords = at + word(s + 96);
  const int64_t vertexes = at + word(s + 100);
  const int64_t next = word(s + 104);
  if (!inside(triangles, 12LL * triangleCount, end) || !inside(shaders, 68LL * shaderCount, end) ||
      !inside(texCoords, 8LL * vertexCount, end) ||
      !inside(vertexes, 8LL * vertexCount * surfaceFrames, end) || next < SURFACE_BYTES ||
      !inside(at + next, 0, end)) {
    return broken(name);
  }
  for (int64_t i = 0; i < 3LL * triangleCount; i++) {
    const int32_t index = word(file + triangles + 4 * i);
    if (index < 0 || index >= vertexCount) {
      return broken(name);
    }
  }
  return true;
}

bool checkFile(const uint8_t* file, int32_t size, const char* name, wordReader_t word) {
  if (size < HEADER_BYTES) {
    return broken(name);
  }
  const int32_t version = word(file + 4);
  if (version != MD3_VERSION) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadMD3: %s has wrong version (%i should be %i)\n", name, version,
                    MD3_VERSION);
    return false;
  }
  const int64_t end = word(file + 104);
  if (end < HEADER_BYTES || end > size || (end & 3) != 0) {
    return broken(name);
  }
  const int32_t frameCount = word(file + 76);
  if (frameCount < 1) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadMD3: %s has no frames\n", name);
    return false;
  }
  const int32_t tagCount = word(file + 80);
  const int32_t surfaceCount = word(file + 84);
  if (tagCount < 0 || surfaceCount < 0 || !inside(word(file + 92), 56LL * frameCount, end) ||
      !inside(word(file + 96), 112LL * frameCount * tagCount, end)) {
    return broken(name);
  }
  int64_t at = word(file + 100);
  for (int32_t i = 0; i < surfaceCount; i++) {
    if (!checkSurface(file, end, at, frameCount, name, word)) {
      return false;
    }
    at += word(file + at + 104);
  }
  return true;
}

}  // namespace

md3Header_t* R_LoadMD3(renderModel_t* model, const uint8_t* file, int32_t size, const char* name) {
  if (!checkFile(file, size, name, R_ModelInt)) {
    return nullptr;
  }
  const int32_t end = R_ModelInt(file + 104);
  auto* block = static_cast<uint8_t*>(ri.Hunk_Alloc(end, 1));
  std::memcpy(block, file, static_cast<size_t>(end));
  // Every word of the header except the name, the flags and the skin count.
  swapWords(block + 4, 1);
  swapWords(block + 76, 3);
  swapWords(block + 92, 4);
  auto* md3 = reinterpret_cast<md3Header_t*>(block);
  for (int32_t i = 0; i < md3->frameCount; i++) {
    swapWords(block + md3->framesOffset + 56LL * i, 10);
  }
  for (int64_t i = 0; i < static_cast<int64_t>(md3->frameCount) * md3->tagCount; i++) {
    uint8_t* tag = block + md3->tagsOffset + 112 * i;
    tag[63] = '\0';
    swapWords(tag + 64, 12);
  }
  md3Surface_t* surface = R_MD3FirstSurface(md3);
  for (int32_t i = 0; i < md3->surfaceCount; i++) {
    auto* s = reinterpret_cast<uint8_t*>(surface);
    swapWords(s + 68, 10);
    surface->ident = MODEL_SURFACE_MD3;
    surfaceName(surface->name);
    auto* shaders = R_MD3SurfaceArray<md3Shader_t>(surface, surface->shadersOffset);
    for (int32_t k = 0; k < surface->shaderCount; k++) {
      shaders[k].name[63] = '\0';
      shaders[k].shaderIndex = R_ModelShaderHandle(shaders[k].name);
    }
    swapWords(s + surface->trianglesOffset, 3LL * surface->triangleCount);
    swapWords(s + surface->texCoordsOffset, 2LL * surface->vertexCount);
    swapShorts(s + surface->vertexesOffset, 4LL * surface->vertexCount * surface->frameCount);
    surface = R_MD3NextSurface(surface);
  }
  // Records may overlap in a broken file, and the conversion writes into them (names
  // cut and lowered, shader handles, words swapped): the block is checked again as the
  // surface code will read it, so nothing written there can move an offset or an index
  // outside what was checked. A refused block stays in the hunk until it is cleared.
  if (!checkFile(block, end, name, hostWord)) {
    return nullptr;
  }
  model->kind = MODKIND_MD3;
  model->dataBytes += end;
  return md3;
}

refHandle_t R_RegisterMD3(const char* name, renderModel_t* model) {
  // The levels of detail are named by the base with "_1" and "_2" before the extension;
  // the extension is the one after the last dot of the last path element, so dotted
  // folder names keep their dots.
  char base[64];
  K_strncpyz(base, name, sizeof(base));
  const char* extension = "md3";
  char* dot = std::strrchr(base, '.');
  const char* slash = std::strrchr(base, '/');
  if (dot != nullptr && (slash == nullptr || dot > slash)) {
    *dot = '\0';
    extension = dot + 1;
  }
  md3Header_t* loaded[MD3_MAX_LODS] = {};
  for (int32_t lod = MD3_MAX_LODS - 1; lod >= 0; lod--) {
    char fileName[96];
    if (lod != 0) {
      std::snprintf(fileName, sizeof(fileName), "%s_%d.%s", base, lod, extension);
    } else {
      std::snprintf(fileName, sizeof(fileName), "%s.%s", base, extension);
    }
    void* buffer = nullptr;
    const int32_t size = ri.FS_ReadFile(fileName, &buffer);
    if (buffer == nullptr) {
      continue;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (size < 4 || std::memcmp(bytes, "OSP3", 4) != 0) {
      ri.PrintAtLevel(PRINT_WARNING, "R_RegisterMD3: unknown fileid for %s\n", fileName);
      ri.FS_FreeFile(buffer);
      break;
    }
    loaded[lod] = R_LoadMD3(model, bytes, size, fileName);
    ri.FS_FreeFile(buffer);
    if (loaded[lod] == nullptr) {
      break;
    }
  }
  // The surface code reads every entry below the count: the loaded levels fill the
  // entries from the most detailed on, so a missing middle file leaves no gap.
  model->lodCount = 0;
  for (md3Header_t* lod : loaded) {
    if (lod != nullptr) {
      model->lods[model->lodCount++] = lod;
    }
  }
  if (model->lodCount == 0) {
    model->kind = MODKIND_BAD;
    return 0;
  }
  model->kind = MODKIND_MD3;
  return model->handle;
}
