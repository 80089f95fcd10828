// Fuzz target for the shader scripts: the input becomes one or two ".shader" files
// (split at the first byte's offset), loaded, checked and indexed as at renderer
// start, then every name the text holds and a few odd ones are looked up, which
// parses and completes each definition. Shader scripts come from pk3 archives that
// servers send, so no text may be read past, loop or leave a pass list and its count
// apart. Needs no GL context: no image exists, so nothing is uploaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kscript.h"
#include "core/zone.h"
#include "fuzz_support.h"
#include "renderer_host_fuzz.h"
#include "renderer_internal.h"

namespace {

std::vector<std::string> files;
char fileNames[2][16] = {"a.shader", "b.shader"};
char* nameList[3];

int32_t readFile(const char* name, void** buffer) {
  for (size_t i = 0; i < files.size(); i++) {
    if (std::strcmp(name + std::strlen("scripts/"), fileNames[i]) == 0) {
      if (buffer != nullptr) {
        auto* copy = static_cast<char*>(Hunk_AllocateTempMemory(static_cast<int32_t>(files[i].size()) + 1));
        std::memcpy(copy, files[i].data(), files[i].size());
        copy[files[i].size()] = '\0';
        *buffer = copy;
      }
      return static_cast<int32_t>(files[i].size());
    }
  }
  return -1;
}
void freeFile(void* buffer) { Hunk_FreeTempMemory(buffer); }
char** listFiles(const char*, const char*, int32_t* count) {
  *count = static_cast<int32_t>(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    nameList[i] = fileNames[i];
  }
  nameList[files.size()] = nullptr;
  return nameList;
}
int32_t playCinematic(const char* name, int32_t, int32_t, int32_t, int32_t, int32_t) {
  // Handles in and beyond the scratch images' range, and none.
  return static_cast<int32_t>(std::strlen(name) % 40) - 2;
}
void noActiveTexture(GLenum) {}

void start() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  renderer_fuzz::startCore();
  refHost_t host = renderer_fuzz::host(readFile, freeFile);
  host.FS_ListFilesWithExtension = listFiles;
  host.CIN_PlayCinematic = playCinematic;
  RE_ProvideInterface(REF_API_VERSION, &host);
  R_RegisterSettings();
}

// The pass list holds exactly passCount passes, each with an image, then nulls.
void checkShader(const shaderRecord_t* shader) {
  if (shader->passCount < 0 || shader->passCount > MAX_SHADER_PASSES) std::abort();
  for (int32_t i = 0; i <= MAX_SHADER_PASSES; i++) {
    if ((shader->passes[i] != nullptr) != (i < shader->passCount)) std::abort();
  }
  for (int32_t i = 0; i < shader->passCount; i++) {
    const passTexture_t& texture = shader->passes[i]->textures[0];
    if (texture.images[0] == nullptr) std::abort();
    if (texture.tcModCount < 0 || texture.tcModCount > TR_MAX_TEXMODS) std::abort();
    if (texture.frameCount < 0 || texture.frameCount > MAX_IMAGE_ANIMATIONS) std::abort();
  }
  if (shader->deformCount < 0 || shader->deformCount > MAX_SHADER_DEFORMS) std::abort();
  if (std::memchr(shader->name, '\0', sizeof(shader->name)) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start();
  if (size == 0) {
    return 0;
  }
  armQuietDrops();
  Hunk_Clear();
  tr = rendererGlobals_t{};
  // Images exist only as far as the shaders need one to point at; none is uploaded.
  static renderImage_t white{};
  tr.whiteImage = &white;
  tr.defaultImage = &white;
  for (renderImage_t*& scratchImage : tr.scratchImage) {
    scratchImage = &white;
  }
  // Odd first bytes pretend multitexture, so that passes are merged.
  kglActiveTextureARB = (data[0] & 1) ? noActiveTexture : nullptr;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = std::min<size_t>(text.size(), data[0] * 8u);
  files.clear();
  files.push_back(text.substr(0, split));
  if (split < text.size()) {
    files.push_back(text.substr(split));
  }
  try {
    R_StartShaderSystem();
    // Every token of the text is tried as a name, and some names no text holds.
    std::vector<std::string> names = {"", "sun", "x.tga", std::string(70, 'n'), "a\\b", "."};
    const char* cursor = text.c_str();
    Com_BeginScript("names");
    for (int32_t i = 0; i < 64 && cursor != nullptr; i++) {
      names.emplace_back(Com_ReadTokenAcrossLines(&cursor));
    }
    for (const std::string& name : names) {
      for (int32_t slot : {-4, -1, 3, -9}) {
        checkShader(R_LookupShader(name.c_str(), slot, slot & 1));
      }
      RE_RegisterShaderMipped(name.c_str());
    }
    for (int32_t i = 1; i < R_ShaderCount(); i++) {
      if (R_ShaderInSortOrder(i - 1)->sortKey > R_ShaderInSortOrder(i)->sortKey) std::abort();
      if (R_ShaderInSortOrder(i)->sortedPosition != i) std::abort();
    }
    if (names.size() > 7) {
      R_RemapShader(names[6].c_str(), names.back().c_str(), "1.5");
    }
  } catch (const comDrop_t&) {
    // A script file that cannot be read drops the load, as a damaged pak would.
  }
  return 0;
}
