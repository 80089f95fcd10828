// A renderer entry table that records what the client hands it, for the client's
// tests: the names registered, the scene records (copied as the renderer would read
// them), the colours and the pictures. Installed as the client's copy of the table,
// so every call the client makes through it lands here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client_internal.h"
#include "renderer/renderer.h"

namespace cltest {

struct StretchedPic {
  float x, y, w, h, s1, t1, s2, t2;
  int32_t shader;
};

struct RecordingRenderer {
  std::vector<std::string> shaders;
  std::vector<std::string> sounds;
  std::vector<std::vector<uint8_t>> entities;  // 140 bytes each
  std::vector<std::vector<uint8_t>> scenes;    // 368 bytes each
  std::vector<std::vector<uint8_t>> polygons;  // 24 bytes a vertex
  std::vector<std::vector<float>> colors;      // empty: white
  std::vector<StretchedPic> pictures;
  int32_t resets = 0;
  int32_t finishes = 0;
  int32_t frames = 0;

  static RecordingRenderer& get() {
    static RecordingRenderer r;
    return r;
  }
  // Puts a fresh record and the table in place of the client's copy.
  static void install() {
    get() = RecordingRenderer{};
    refApi_t table{};
    table.RE_Shutdown = [](int32_t) {};
    table.RE_StartRegistration = [](videoConfig_t* config) {
      config->displayWidth = 640;
      config->displayHeight = 480;
    };
    table.RE_RegisterShaderMipped = [](const char* name) {
      get().shaders.push_back(name);
      return static_cast<refHandle_t>(get().shaders.size());
    };
    table.RE_FinishRegistration = [] { get().finishes++; };
    table.RE_ResetScene = [] { get().resets++; };
    table.RE_AddRefEntityToScene = [](const refEntity_t* entity) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(entity);
      get().entities.emplace_back(bytes, bytes + 140);
    };
    table.RE_AddPolyToScene = [](refHandle_t, int32_t vertexCount, const polyVert_t* vertices, int32_t polygons) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(vertices);
      get().polygons.emplace_back(bytes, bytes + 24 * vertexCount * polygons);
    };
    table.RE_RenderScene = [](const sceneView_t* view) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(view);
      get().scenes.emplace_back(bytes, bytes + 368);
    };
    table.RE_SetDrawColor = [](const float* rgba) {
      get().colors.push_back(rgba ? std::vector<float>(rgba, rgba + 4) : std::vector<float>{});
    };
    table.RE_DrawStretchedPic = [](float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                   refHandle_t shader) { get().pictures.push_back({x, y, w, h, s1, t1, s2, t2, shader}); };
    table.RE_BeginFrame = [](int32_t) { get().frames++; };
    table.RE_FinishFrame = [](int32_t* front, int32_t* back) { *front = *back = 0; };
    clRenderer() = table;
  }
  static void remove() { clRenderer() = refApi_t{}; }
};

// A word of a recorded record.
template <typename T>
T wordAt(const std::vector<uint8_t>& record, size_t offset) {
  T value;
  std::memcpy(&value, record.data() + offset, sizeof(T));
  return value;
}

}  // namespace cltest
