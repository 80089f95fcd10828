// Pictures of the frame buffer: the "screenshot" and "screenshotJPEG" commands with their
// numbered names, the back end's screenshot and video-frame commands, the level shot,
// and the padded read-back they share. Files are named and written through the host's
// file slots, whose write rules refuse paths that leave the home folder.
// May call: GL read-back, the JPEG writer, the gamma table, the host's file, memory,
// command-argument, printing and video-recording slots, the command list.
#include <cstdio>
#include <cstring>

#include "core/kbyteorder.h"
#include "renderer_internal.h"
#include "renderer_testing.h"

namespace {

struct screenshotState_t {
  // Next number to try per kind; -1 until the first search. They live for the whole
  // program, so numbering goes on after a renderer restart without searching again.
  int32_t nextTGA = -1;
  int32_t nextJPEG = -1;
  char levelShotName[64] = "";
};
screenshotState_t shots;

constexpr int32_t TGA_HEADER_BYTES = 18;
constexpr int32_t LEVELSHOT_SIDE = 128;
constexpr int32_t LEVELSHOT_BYTES = TGA_HEADER_BYTES + LEVELSHOT_SIDE * LEVELSHOT_SIDE * 3;
static_assert(LEVELSHOT_BYTES == 49170);

void writeTgaHeader(uint8_t* header, int32_t width, int32_t height) {
  std::memset(header, 0, TGA_HEADER_BYTES);
  header[2] = 2;  // uncompressed true colour
  const int16_t w = static_cast<int16_t>(width);
  const int16_t h = static_cast<int16_t>(height);
  K_CopyByteSwapped16(header + 12, &w);
  K_CopyByteSwapped16(header + 14, &h);
  header[16] = 24;
}

int32_t alignUp(int32_t value, int32_t unit) { return (value + unit - 1) / unit * unit; }

int32_t packAlignment() {
  GLint align = 1;
  kglGetIntegerv(GL_PACK_ALIGNMENT, &align);
  return align >= 1 ? align : 1;
}

void numberedName(int32_t n, const char* extension, char name[1024]) {
  if (n < 0 || n > 9999) {
    std::snprintf(name, 1024, "screenshots/shot9999.%s", extension);
    return;
  }
  std::snprintf(name, 1024, "screenshots/shot%i%i%i%i.%s", n / 1000, n / 100 % 10, n / 10 % 10, n % 10,
                extension);
}

void RB_WriteScreenshotTGA(int32_t x, int32_t y, int32_t width, int32_t height, const char* name) {
  int32_t offset = TGA_HEADER_BYTES;
  int32_t padding = 0;
  uint8_t* buffer = R_ReadPixelsPadded(x, y, width, height, &offset, &padding);
  uint8_t* pixels = buffer + offset;
  const int32_t rowBytes = width * 3;
  const int32_t paddedRow = rowBytes + padding;
  // Each row moves down to close the padding before it; the pixels of a row are read
  // before anything is written over them (the write never overtakes the read).
  for (int32_t row = 0; row < height; row++) {
    const uint8_t* from = pixels + static_cast<size_t>(row) * paddedRow;
    uint8_t* to = pixels + static_cast<size_t>(row) * rowBytes;
    for (int32_t i = 0; i < rowBytes; i += 3) {
      const uint8_t red = from[i];
      const uint8_t green = from[i + 1];
      const uint8_t blue = from[i + 2];
      to[i] = blue;
      to[i + 1] = green;
      to[i + 2] = red;
    }
  }
  if (glConfig.hardwareGamma) {
    R_ApplyGammaToBytes(pixels, rowBytes * height);
  }
  uint8_t* header = pixels - TGA_HEADER_BYTES;
  writeTgaHeader(header, width, height);
  ri.FS_WriteFile(name, header, rowBytes * height + TGA_HEADER_BYTES);
  ri.Hunk_FreeTempMemory(buffer);
}

void RB_WriteScreenshotJPEG(int32_t x, int32_t y, int32_t width, int32_t height, const char* name) {
  int32_t offset = 0;
  int32_t padding = 0;
  uint8_t* buffer = R_ReadPixelsPadded(x, y, width, height, &offset, &padding);
  if (glConfig.hardwareGamma) {
    R_ApplyGammaToBytes(buffer + offset, height * (width * 3 + padding));
  }
  R_WriteJPEGFile(name, rc.r_screenshotJpegQuality->intValue, width, height, buffer + offset, padding);
  ri.Hunk_FreeTempMemory(buffer);
}

// The shared body of both commands; extension and counter pick the kind.
void screenshotCommand(const char* extension, int32_t* counter, int32_t jpeg) {
  const int32_t argc = ri.Cmd_ArgCount();
  const char* first = argc > 1 ? ri.Cmd_ArgAt(1) : "";
  if (std::strcmp(first, "levelshot") == 0) {
    R_WriteLevelShot();
    return;
  }
  const bool silent = std::strcmp(first, "silent") == 0;
  char name[1024];
  if (!silent && argc == 2) {
    std::snprintf(name, sizeof(name), "screenshots/%s.%s", first, extension);
    if (R_QueueScreenshot(0, 0, glConfig.displayWidth, glConfig.displayHeight, name, jpeg)) {
      ri.PrintAtLevel(PRINT_ALL, "Wrote %s\n", name);
    }
    return;
  }
  if (*counter == -1) {
    *counter = 0;
  }
  // Bounded: past 9999 every number names the same last file.
  for (; *counter <= 9999; ++*counter) {
    numberedName(*counter, extension, name);
    if (!ri.FS_HomeFileExists(name)) {
      break;
    }
  }
  // The TGA numbers stop one short of the JPEG ones.
  const int32_t last = jpeg ? 9999 : 9998;
  if (*counter > last) {
    ri.PrintAtLevel(PRINT_ALL, "ScreenShot: Couldn't create a file\n");
    return;
  }
  ++*counter;
  // A full command list drops the shot; then nothing claims it was written.
  if (R_QueueScreenshot(0, 0, glConfig.displayWidth, glConfig.displayHeight, name, jpeg) && !silent) {
    ri.PrintAtLevel(PRINT_ALL, "Wrote %s\n", name);
  }
}

}  // namespace

void R_ScreenshotNameTGA(int32_t n, char name[1024]) { numberedName(n, "tga", name); }
void R_ScreenshotNameJPEG(int32_t n, char name[1024]) { numberedName(n, "jpg", name); }

void R_ScreenShotCmd() { screenshotCommand("tga", &shots.nextTGA, 0); }
void R_ScreenShotJPEGCmd() { screenshotCommand("jpg", &shots.nextJPEG, 1); }

void R_SetLevelShotName(const char* shortName) {
  std::snprintf(shots.levelShotName, sizeof(shots.levelShotName), "%s", shortName != nullptr ? shortName : "");
}

int32_t R_QueueScreenshot(int32_t x, int32_t y, int32_t width, int32_t height, const char* fileName, int32_t jpeg) {
  auto* cmd = static_cast<screenshotCommand_t*>(R_AllocCommand(sizeof(screenshotCommand_t)));
  if (cmd == nullptr) {
    return 0;
  }
  cmd->commandId = RCMD_SCREENSHOT;
  cmd->x = x;
  cmd->y = y;
  cmd->width = width;
  cmd->height = height;
  cmd->jpeg = jpeg;
  std::snprintf(cmd->fileName, sizeof(cmd->fileName), "%s", fileName);
  return 1;
}

uint8_t* R_ReadPixelsPadded(int32_t x, int32_t y, int32_t width, int32_t height, int32_t* offset,
                            int32_t* padding) {
  const int32_t packAlign = packAlignment();
  const int32_t rowBytes = width * 3;
  const int32_t paddedRow = alignUp(rowBytes, packAlign);
  auto* buffer =
      static_cast<uint8_t*>(ri.Hunk_AllocateTempMemory(paddedRow * height + *offset + packAlign - 1));
  const auto address = reinterpret_cast<uintptr_t>(buffer + *offset);
  const auto aligned = (address + static_cast<uintptr_t>(packAlign) - 1) / packAlign * packAlign;
  uint8_t* start = buffer + *offset + (aligned - address);
  kglReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, start);
  *offset = static_cast<int32_t>(start - buffer);
  *padding = paddedRow - rowBytes;
  return buffer;
}

const void* RB_CmdScreenshot(const void* command) {
  const auto* cmd = static_cast<const screenshotCommand_t*>(command);
  if (tess.indexCount) {
    RB_EndSurface();
  }
  if (cmd->jpeg) {
    RB_WriteScreenshotJPEG(cmd->x, cmd->y, cmd->width, cmd->height, cmd->fileName);
  } else {
    RB_WriteScreenshotTGA(cmd->x, cmd->y, cmd->width, cmd->height, cmd->fileName);
  }
  return cmd + 1;
}

void R_WriteLevelShot() {
  // Without a world there is nothing to name the picture after.
  if (shots.levelShotName[0] == '\0') {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: no world loaded for a level shot\n");
    return;
  }
  char name[1024];
  std::snprintf(name, sizeof(name), "levelshots/%s.tga", shots.levelShotName);
  const int32_t width = glConfig.displayWidth;
  const int32_t height = glConfig.displayHeight;
  int32_t offset = 0;
  int32_t padding = 0;
  uint8_t* source = R_ReadPixelsPadded(0, 0, width, height, &offset, &padding);
  const uint8_t* pixels = source + offset;
  const int32_t sourceRow = width * 3 + padding;
  auto* out = static_cast<uint8_t*>(ri.Hunk_AllocateTempMemory(LEVELSHOT_BYTES));
  writeTgaHeader(out, LEVELSHOT_SIDE, LEVELSHOT_SIDE);
  // Each output pixel averages a 4 x 3 block of a 512 x 384 picture scaled onto the
  // window; the last source index stays below the window's width and height.
  const float xScale = static_cast<float>(width) / 512.0f;
  const float yScale = static_cast<float>(height) / 384.0f;
  uint8_t* to = out + TGA_HEADER_BYTES;
  for (int32_t y = 0; y < LEVELSHOT_SIDE; y++) {
    for (int32_t x = 0; x < LEVELSHOT_SIDE; x++) {
      int32_t sum[3] = {0, 0, 0};
      for (int32_t j = 0; j < 3; j++) {
        const auto row = static_cast<int32_t>(static_cast<float>(3 * y + j) * yScale);
        for (int32_t i = 0; i < 4; i++) {
          const auto column = static_cast<int32_t>(static_cast<float>(4 * x + i) * xScale);
          const uint8_t* p = pixels + static_cast<size_t>(row) * sourceRow + static_cast<size_t>(column) * 3;
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      to[0] = static_cast<uint8_t>(sum[2] / 12);
      to[1] = static_cast<uint8_t>(sum[1] / 12);
      to[2] = static_cast<uint8_t>(sum[0] / 12);
      to += 3;
    }
  }
  if (glConfig.hardwareGamma) {
    R_ApplyGammaToBytes(out + TGA_HEADER_BYTES, LEVELSHOT_BYTES - TGA_HEADER_BYTES);
  }
  ri.FS_WriteFile(name, out, LEVELSHOT_BYTES);
  ri.Hunk_FreeTempMemory(out);
  ri.Hunk_FreeTempMemory(source);
  ri.PrintAtLevel(PRINT_ALL, "Wrote %s\n", name);
}

const void* RB_CmdVideoFrame(const void* command) {
  const auto* cmd = static_cast<const videoFrameCommand_t*>(command);
  if (tess.indexCount) {
    RB_EndSurface();
  }
  const int32_t packAlign = packAlignment();
  const int32_t rowBytes = cmd->width * 3;
  const int32_t paddedRow = alignUp(rowBytes, packAlign);
  // The recorder sized its capture buffer to allow for this alignment.
  const auto address = reinterpret_cast<uintptr_t>(cmd->captureBuffer);
  uint8_t* pixels = cmd->captureBuffer + ((address + packAlign - 1) / packAlign * packAlign - address);
  kglReadPixels(0, 0, cmd->width, cmd->height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  if (glConfig.hardwareGamma) {
    R_ApplyGammaToBytes(pixels, paddedRow * cmd->height);
  }
  if (cmd->motionJpeg) {
    const int32_t size = R_CompressJPEG(cmd->encodeBuffer, rowBytes * cmd->height,
                                        rc.r_aviMotionJpegQuality->intValue, cmd->width, cmd->height, pixels,
                                        paddedRow - rowBytes);
    ri.RecordVideoFrame(cmd->encodeBuffer, size);
    return cmd + 1;
  }
  const int32_t outRow = alignUp(rowBytes, 4);
  for (int32_t row = 0; row < cmd->height; row++) {
    const uint8_t* from = pixels + static_cast<size_t>(row) * paddedRow;
    uint8_t* to = cmd->encodeBuffer + static_cast<size_t>(row) * outRow;
    for (int32_t i = 0; i < rowBytes; i += 3) {
      to[i] = from[i + 2];
      to[i + 1] = from[i + 1];
      to[i + 2] = from[i];
    }
    std::memset(to + rowBytes, 0, static_cast<size_t>(outRow - rowBytes));
  }
  ri.RecordVideoFrame(cmd->encodeBuffer, outRow * cmd->height);
  return cmd + 1;
}

void R_ResetScreenshotCountersForTests() {
  shots.nextTGA = -1;
  shots.nextJPEG = -1;
}
