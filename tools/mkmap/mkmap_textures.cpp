// The mktextures command: the sample maps' textures, drawn from integer patterns
// and written as uncompressed 24-bit TGA files under OUTDIR/textures/.
//   mktextures OUTDIR
// Integer arithmetic only, so every host writes the same bytes. Calls only the
// standard library.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t side = 64;

struct rgb_t {
  int32_t r;
  int32_t g;
  int32_t b;
};

using painter_t = rgb_t (*)(int32_t x, int32_t y);

// A small repeatable grain, so flat colours do not look printed.
int32_t grain(int32_t x, int32_t y) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<int32_t>((h >> 24) & 15) - 8;
}

rgb_t shade(rgb_t c, int32_t delta) { return {c.r + delta, c.g + delta, c.b + delta}; }

// Grey blocks in courses of 16, every other course shifted by half a block.
rgb_t wall(int32_t x, int32_t y) {
  const int32_t course = y / 16;
  const int32_t along = (x + (course % 2) * 16) % 32;
  if (y % 16 == 0 || along == 0) {
    return shade({70, 66, 60}, grain(x, y) / 2);
  }
  return shade({138, 134, 126}, grain(x, y) + (course % 3) * 6);
}

// Square tiles of 32 with dark grooves and a lighter edge on their upper side.
rgb_t floorTiles(int32_t x, int32_t y) {
  const int32_t tx = x % 32;
  const int32_t ty = y % 32;
  if (tx == 0 || ty == 0) {
    return {48, 40, 34};
  }
  const int32_t lift = ty == 1 || tx == 1 ? 24 : 0;
  const bool odd = ((x / 32) + (y / 32)) % 2 != 0;
  return shade(odd ? rgb_t{120, 96, 70} : rgb_t{132, 108, 80}, lift + grain(x, y));
}

// Blue-green bands that rise and fall like a triangle wave across the tile.
rgb_t water(int32_t x, int32_t y) {
  const int32_t phase = (x + 2 * y + (y / 8) * 3) % 32;
  const int32_t wave = phase < 16 ? phase : 32 - phase;
  return {20 + wave, 70 + 3 * wave, 90 + 4 * wave};
}

// A white glow that fades to black at the tile's edge.
rgb_t flare(int32_t x, int32_t y) {
  const int32_t dx = 2 * x + 1 - side;
  const int32_t dy = 2 * y + 1 - side;
  const int32_t d2 = dx * dx + dy * dy;
  const int32_t edge = side * side;
  if (d2 >= edge) {
    return {0, 0, 0};
  }
  const int32_t v = 255 * (edge - d2) / edge;
  return {v, v, v * 9 / 10};
}

struct texture_t {
  const char* path;
  painter_t paint;
};

constexpr texture_t textures[] = {
    {"textures/mkmap/wall.tga", wall},
    {"textures/brinefold/floor.tga", floorTiles},
    {"textures/brinefold/water.tga", water},
    {"textures/brinefold/flare.tga", flare},
};

uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

bool writeTga(const std::filesystem::path& path, painter_t paint) {
  std::vector<uint8_t> bytes(18, 0);
  bytes[2] = 2;  // uncompressed true colour
  bytes[12] = side & 255;
  bytes[13] = side >> 8;
  bytes[14] = side & 255;
  bytes[15] = side >> 8;
  bytes[16] = 24;
  bytes[17] = 0x20;  // rows from the top
  for (int32_t y = 0; y < side; y++) {
    for (int32_t x = 0; x < side; x++) {
      const rgb_t c = paint(x, y);
      bytes.push_back(clampByte(c.b));
      bytes.push_back(clampByte(c.g));
      bytes.push_back(clampByte(c.r));
    }
  }
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mktextures OUTDIR\n");
    return 2;
  }
  for (const texture_t& t : textures) {
    const std::filesystem::path path = std::filesystem::path(argv[1]) / t.path;
    if (!writeTga(path, t.paint)) {
      std::fprintf(stderr, "mktextures: cannot write %s\n", path.string().c_str());
      return 1;
    }
  }
  return 0;
}
