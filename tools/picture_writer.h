// Pictures written by the build-time tools: uncompressed TGA, PNG over zlib and
// baseline JPEG through libjpeg, from 8-bit RGB or RGBA pixels stored top row first.
// TGA and PNG bytes are the same on every host; JPEG bytes are libjpeg's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct toolPicture_t {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 3;        // 3 (RGB) or 4 (RGBA)
  std::vector<uint8_t> pixels; // width x height x channels, top row first
};

// The file's bytes; empty (with a reason) when the picture is malformed or the
// encoder refused it.
std::vector<uint8_t> Picture_Tga(const toolPicture_t& picture, std::string* error);
std::vector<uint8_t> Picture_Png(const toolPicture_t& picture, std::string* error);
// JPEG has no alpha: an RGBA picture is written without its alpha channel.
std::vector<uint8_t> Picture_Jpeg(const toolPicture_t& picture, int32_t quality, std::string* error);

// Writes the picture by the path's extension (".tga", ".png", ".jpg"), making the
// folders it needs; false with a reason.
bool Picture_WriteFile(const std::string& path, const toolPicture_t& picture, std::string* error);
