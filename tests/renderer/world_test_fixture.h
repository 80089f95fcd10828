// Render tests over a world: a map written by the fixture writer (or by mkmap) into
// the scratch game directory and loaded through the entry table.
#pragma once

#include <string>
#include <vector>

#include "shader_fixture.h"
#include "world_fixture.h"

namespace rendertest {

class WorldTest : public ShaderTest {
 protected:
  // Writes the map, restarts registration over the files and loads it; what the
  // load printed.
  std::string load(const std::vector<uint8_t>& bytes, const char* name = "maps/test.bsp") {
    files.write(name, std::string(bytes.begin(), bytes.end()));
    restart();
    beforeLoad();
    return PrintedBy([&] { api->RE_LoadWorldMap(name); });
  }
  std::string load(const WorldFixture& world) { return load(world.write()); }

  // The drop error a load ends with ("<no drop>" when it loads).
  std::string refusal(const std::vector<uint8_t>& bytes) {
    files.write("maps/bad.bsp", std::string(bytes.begin(), bytes.end()));
    restart();
    beforeLoad();
    return DropTextOf([&] { api->RE_LoadWorldMap("maps/bad.bsp"); });
  }
  std::string refusal(const WorldFixture& world) { return refusal(world.write()); }

  // Images the map's shaders take their pictures from, made after each restart.
  virtual void beforeLoad() {}


 public:
  // A view of the whole window from eye along forward (left and up made from it).
  static sceneView_t viewFrom(const float eye[3], const float forward[3], int32_t time = 0) {
    sceneView_t view{};
    view.width = glConfig.displayWidth;
    view.height = glConfig.displayHeight;
    view.fieldOfViewX = 90;
    view.fieldOfViewY = 73.739795f;  // 90 degrees across at 4:3
    K_CopyVector(eye, view.viewOrigin);
    K_CopyVector(forward, view.viewAxes[0]);
    const float up[3] = {0, 0, 1};
    float left[3] = {up[1] * forward[2] - up[2] * forward[1], up[2] * forward[0] - up[0] * forward[2],
                     up[0] * forward[1] - up[1] * forward[0]};
    K_NormalizeVector(left);
    K_CopyVector(left, view.viewAxes[1]);
    float realUp[3] = {forward[1] * left[2] - forward[2] * left[1], forward[2] * left[0] - forward[0] * left[2],
                       forward[0] * left[1] - forward[1] * left[0]};
    K_CopyVector(realUp, view.viewAxes[2]);
    view.time = time;
    return view;
  }

 protected:
  // Clears the window, renders the scene and runs the queue without swapping.
  void renderAndFlush(const sceneView_t& view, float r = 0, float g = 0, float b = 0) {
    api->RE_BeginFrame(0);
    R_FlushPendingCommands();
    kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
    kglClearColor(r, g, b, 1);
    kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    api->RE_RenderScene(&view);
    flush();
  }

  void endFrame() {
    PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  }
};

// Corners of an axial square facing along an axis, for WorldFixture::quad.
struct square_t {
  float corners[4][3];
  float normal[3];
};

}  // namespace rendertest
