// Render tests whose shader scripts come from a scratch game directory: files and
// pk3 archives written by the test, read through the renderer's host table.
#pragma once

#include <string>
#include <vector>

#include "render_fixture.h"
#include "support/scratch_fs.h"

namespace rendertest {

// Render tests whose shader scripts come from a scratch game directory.
class ShaderTest : public RenderTest {
 protected:
  void TearDown() override {
    RenderTest::TearDown();
    UseFileSystem(false);
  }

  // Restarts registration over the files written so far.
  std::string restart() {
    files.start();
    UseFileSystem(true);
    PrintedBy([&] { api->RE_Shutdown(0); });
    return start();
  }

  // A flat image made in memory (there are no image file readers yet).
  static renderImage_t* image(const char* name, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255,
                              int32_t flags = IMAGE_MIPMAP | IMAGE_PICMIP) {
    std::vector<uint8_t> pixels(8 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = r;
      pixels[i + 1] = g;
      pixels[i + 2] = b;
      pixels[i + 3] = a;
    }
    return R_CreateImage(name, pixels.data(), 8, 8, 0, flags);
  }

  corvane_test::ScratchFileSystem files;
};

}  // namespace rendertest
