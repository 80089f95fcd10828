// The mktextures command: the sample game's textures, drawn from integer patterns
// and written under OUTDIR/ in the format each one's path names (TGA, PNG or JPEG):
// the maps' surfaces (saltcellar's grate with its holes in the alpha), the sky's far
// box and cloud layer, the figure's liveries and the items' and weapons' finishes.
//   mktextures OUTDIR
// Integer arithmetic only, so every host draws the same pixels.
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture_writer.h"

namespace {

struct rgba_t {
  int32_t r;
  int32_t g;
  int32_t b;
  int32_t a = 255;
};

using painter_t = rgba_t (*)(int32_t x, int32_t y, int32_t side);

uint32_t hash2(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// A small repeatable grain, so flat colours do not look printed.
int32_t grain(int32_t x, int32_t y) { return static_cast<int32_t>((hash2(x, y, 0) >> 8) & 15) - 8; }

// Value noise on a lattice of `cell` pixels that wraps every `side` pixels, 0..255:
// corner values blended bilinearly, so the tile repeats without a seam.
int32_t smoothNoise(int32_t x, int32_t y, int32_t cell, int32_t side, uint32_t seed) {
  const int32_t cells = side / cell;
  const int32_t cx = x / cell, cy = y / cell;
  const int32_t fx = x % cell, fy = y % cell;
  auto corner = [&](int32_t i, int32_t j) {
    return static_cast<int32_t>(hash2((cx + i) % cells, (cy + j) % cells, seed) & 255);
  };
  const int32_t top = corner(0, 0) * (cell - fx) + corner(1, 0) * fx;
  const int32_t bottom = corner(0, 1) * (cell - fx) + corner(1, 1) * fx;
  return (top * (cell - fy) + bottom * fy) / (cell * cell);
}

rgba_t shade(rgba_t c, int32_t delta) { return {c.r + delta, c.g + delta, c.b + delta, c.a}; }

// ---- The maps' surfaces --------------------------------------------------------

// Grey blocks in courses of 16, every other course shifted by half a block.
rgba_t wall(int32_t x, int32_t y, int32_t) {
  const int32_t course = y / 16;
  const int32_t along = (x + (course % 2) * 16) % 32;
  if (y % 16 == 0 || along == 0) {
    return shade({70, 66, 60}, grain(x, y) / 2);
  }
  return shade({138, 134, 126}, grain(x, y) + (course % 3) * 6);
}

// Square tiles of 32 with dark grooves and a lighter edge on their upper side.
rgba_t floorTiles(int32_t x, int32_t y, int32_t) {
  const int32_t tx = x % 32;
  const int32_t ty = y % 32;
  if (tx == 0 || ty == 0) {
    return {48, 40, 34};
  }
  const int32_t lift = ty == 1 || tx == 1 ? 24 : 0;
  const bool odd = ((x / 32) + (y / 32)) % 2 != 0;
  return shade(odd ? rgba_t{120, 96, 70} : rgba_t{132, 108, 80}, lift + grain(x, y));
}

// Blue-green bands that rise and fall like a triangle wave across the tile.
rgba_t water(int32_t x, int32_t y, int32_t) {
  const int32_t phase = (x + 2 * y + (y / 8) * 3) % 32;
  const int32_t wave = phase < 16 ? phase : 32 - phase;
  return {20 + wave, 70 + 3 * wave, 90 + 4 * wave};
}

// A white glow that fades to black at the tile's edge.
rgba_t flare(int32_t x, int32_t y, int32_t side) {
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

// Saltcellar's grate: wrought bars on a square lattice of 32, each 6 wide with a
// lit upper edge and a rust grain; between them open holes (alpha 0, in the bars'
// own colour so that filtering brings no other colour into the bars' edges).
rgba_t grate(int32_t x, int32_t y, int32_t) {
  const int32_t gx = x % 32, gy = y % 32;
  const rgba_t iron{104, 78, 60};
  if (gx >= 6 && gy >= 6) {
    return {iron.r, iron.g, iron.b, 0};
  }
  const int32_t edge = gx == 0 || gy == 0 ? 26 : gx == 5 || gy == 5 ? -18 : 0;
  const int32_t rust = static_cast<int32_t>(hash2(x / 2, y / 2, 31) & 15);
  return {iron.r + edge + rust, iron.g + edge + rust / 2, iron.b + edge - rust / 4, 255};
}

// ---- The sky -----------------------------------------------------------------------

// The far box at dusk: a deep blue overhead paling to an amber band at the horizon
// (the middle row of the side faces), a dark ridge of hills below it and the ground
// under the box. Side faces share their top and bottom rows' colours with the up and
// down faces, so the box shows no seams.
constexpr rgba_t zenith{34, 52, 112};
constexpr rgba_t horizon{214, 150, 92};
constexpr rgba_t ground{30, 26, 30};

rgba_t mix(rgba_t a, rgba_t b, int32_t t, int32_t of) {
  return {a.r + (b.r - a.r) * t / of, a.g + (b.g - a.g) * t / of, a.b + (b.b - a.b) * t / of, 255};
}

rgba_t skySide(int32_t x, int32_t y, int32_t side, int32_t ridgeSeed) {
  const int32_t half = side / 2;
  // The ridge rises up to an eighth of the face above the horizon, settling to the
  // horizon at the face's edges so that neighbouring faces meet.
  const int32_t toEdge = x < side - 1 - x ? x : side - 1 - x;
  const int32_t height = smoothNoise(x, 0, side / 8, side, static_cast<uint32_t>(ridgeSeed)) * side / 8 / 255;
  const int32_t ridge = half - 2 - height * (toEdge < side / 8 ? toEdge : side / 8) / (side / 8);
  if (y >= ridge) {
    return shade(ground, grain(x, y) / 4);
  }
  const int32_t fromTop = y * y / half;  // the glow gathers near the horizon
  return mix(zenith, horizon, fromTop, half);
}

rgba_t skyRight(int32_t x, int32_t y, int32_t side) { return skySide(x, y, side, 1); }
rgba_t skyBack(int32_t x, int32_t y, int32_t side) { return skySide(x, y, side, 2); }
rgba_t skyLeft(int32_t x, int32_t y, int32_t side) { return skySide(x, y, side, 3); }
rgba_t skyFront(int32_t x, int32_t y, int32_t side) { return skySide(x, y, side, 4); }
rgba_t skyUp(int32_t x, int32_t y, int32_t) { return shade(zenith, grain(x, y) / 8); }
rgba_t skyDown(int32_t x, int32_t y, int32_t) { return shade(ground, grain(x, y) / 4); }

// Thin clouds: two octaves of noise, clear where they are low, their alpha rising
// with the density; a warm grey underside.
rgba_t clouds(int32_t x, int32_t y, int32_t side) {
  const int32_t n = (smoothNoise(x, y, side / 4, side, 11) * 2 + smoothNoise(x, y, side / 16, side, 12)) / 3;
  const int32_t density = n < 110 ? 0 : n > 210 ? 255 : (n - 110) * 255 / 100;
  return {200 + density / 8, 190 + density / 10, 186, density * 3 / 4};
}

// ---- The figure's liveries ---------------------------------------------------------

// Woven cloth: the colour with a fine twill of lighter and darker threads.
rgba_t cloth(int32_t x, int32_t y, rgba_t colour) {
  const int32_t twill = ((x + y) / 2) % 4 < 2 ? 10 : -10;
  return shade(colour, twill + grain(x, y) / 2);
}
rgba_t ochreCloth(int32_t x, int32_t y, int32_t) { return cloth(x, y, {196, 132, 36}); }
rgba_t tealCloth(int32_t x, int32_t y, int32_t) { return cloth(x, y, {28, 132, 140}); }
rgba_t trousers(int32_t x, int32_t y, int32_t) { return cloth(x, y, {58, 52, 60}); }

// The head: skin with dark hair over the top quarter, and two eyes on the band below.
rgba_t face(int32_t x, int32_t y, int32_t side) {
  if (y < side / 4) {
    return shade({52, 36, 26}, grain(x, y) / 2);
  }
  const int32_t eyeRow = side * 3 / 8;
  if (y >= eyeRow && y < eyeRow + side / 16 &&
      ((x >= side / 4 && x < side / 4 + side / 8) || (x >= side * 5 / 8 && x < side * 6 / 8))) {
    return {24, 20, 22};
  }
  return shade({214, 168, 132}, grain(x, y) / 4);
}

// ---- Items and weapons ---------------------------------------------------------------

// Green glass, darker at the sides of the tile, half transparent.
rgba_t tonicGlass(int32_t x, int32_t, int32_t side) {
  const int32_t d = x < side / 2 ? side / 2 - x : x - side / 2 + 1;
  return {40, 200 - d * 3, 90, 200};
}

// Bubbles rising in the tonic, four frames of one loop: round bubbles of radius 1 to
// 3 at fixed places in a tile of 32, each frame a quarter of the tile higher than the
// last; clear around them.
rgba_t bubbles(int32_t x, int32_t y, int32_t side, int32_t frame) {
  const int32_t shifted = (y + frame * side / 4) % side;
  for (int32_t b = 0; b < 6; b++) {
    const uint32_t h = hash2(b, 0, 21);
    const int32_t bx = static_cast<int32_t>(h % static_cast<uint32_t>(side));
    const int32_t by = static_cast<int32_t>((h >> 8) % static_cast<uint32_t>(side));
    const int32_t r = 1 + static_cast<int32_t>((h >> 16) % 3);
    const int32_t dx = x - bx, dy = shifted - by;
    if (dx * dx + dy * dy <= r * r) {
      return {200, 255, 220, 220};
    }
  }
  return {120, 230, 150, 0};
}
rgba_t bubbles1(int32_t x, int32_t y, int32_t side) { return bubbles(x, y, side, 0); }
rgba_t bubbles2(int32_t x, int32_t y, int32_t side) { return bubbles(x, y, side, 1); }
rgba_t bubbles3(int32_t x, int32_t y, int32_t side) { return bubbles(x, y, side, 2); }
rgba_t bubbles4(int32_t x, int32_t y, int32_t side) { return bubbles(x, y, side, 3); }

// Steel plates of 16 with a rivet at each corner.
rgba_t plates(int32_t x, int32_t y, int32_t) {
  const int32_t px = x % 16, py = y % 16;
  if (px == 0 || py == 0) {
    return {60, 64, 70};
  }
  if ((px == 3 || px == 13) && (py == 3 || py == 13)) {
    return {210, 214, 220};
  }
  return shade({132, 138, 150}, grain(x, y) / 2 - py);
}

// A soft sheen for reflections: a bright band across a dark field.
rgba_t sheen(int32_t x, int32_t y, int32_t side) {
  const int32_t d = (x + y) % side - side / 2;
  const int32_t v = d < -side / 8 || d > side / 8 ? 20 : 140 - (d < 0 ? -d : d) * 8;
  return {v, v, v + 10};
}

// Brushed gunmetal: horizontal streaks.
rgba_t gunmetal(int32_t x, int32_t y, int32_t) {
  return shade({112, 116, 126}, static_cast<int32_t>(hash2(0, y, 7) & 15) - 8 + grain(x, y) / 4);
}

// A grip of crossed grooves in dark red-brown.
rgba_t grip(int32_t x, int32_t y, int32_t) {
  const bool groove = (x + y) % 8 == 0 || (x - y + 64) % 8 == 0;
  return groove ? rgba_t{40, 20, 16} : shade({110, 50, 36}, grain(x, y) / 2);
}

struct texture_t {
  const char* path;
  int32_t side;
  int32_t channels;
  painter_t paint;
};

constexpr texture_t textures[] = {
    {"textures/mkmap/wall.tga", 64, 3, wall},
    {"textures/brinefold/floor.jpg", 64, 3, floorTiles},
    {"textures/brinefold/water.png", 64, 3, water},
    {"textures/brinefold/flare.png", 64, 3, flare},
    {"textures/saltcellar/grate.png", 64, 4, grate},
    // The renderer asks for the far box's faces as TGA.
    {"env/brinefold/dusk_rt.tga", 128, 3, skyRight},
    {"env/brinefold/dusk_bk.tga", 128, 3, skyBack},
    {"env/brinefold/dusk_lf.tga", 128, 3, skyLeft},
    {"env/brinefold/dusk_ft.tga", 128, 3, skyFront},
    {"env/brinefold/dusk_up.tga", 128, 3, skyUp},
    {"env/brinefold/dusk_dn.tga", 128, 3, skyDown},
    {"textures/brinefold/clouds.png", 128, 4, clouds},
    {"models/figures/ochre.jpg", 32, 3, ochreCloth},
    {"models/figures/teal.jpg", 32, 3, tealCloth},
    {"models/figures/trousers.jpg", 32, 3, trousers},
    {"models/figures/face.png", 32, 3, face},
    {"models/kagame/tonic.png", 32, 4, tonicGlass},
    {"models/kagame/bubbles1.png", 32, 4, bubbles1},
    {"models/kagame/bubbles2.png", 32, 4, bubbles2},
    {"models/kagame/bubbles3.png", 32, 4, bubbles3},
    {"models/kagame/bubbles4.png", 32, 4, bubbles4},
    {"models/kagame/plating.jpg", 64, 3, plates},
    {"models/kagame/sheen.png", 64, 3, sheen},
    {"models/weapons/gunmetal.jpg", 32, 3, gunmetal},
    {"models/weapons/grip.png", 32, 3, grip},
};

uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

toolPicture_t draw(const texture_t& t) {
  toolPicture_t picture;
  picture.width = picture.height = t.side;
  picture.channels = t.channels;
  for (int32_t y = 0; y < t.side; y++) {
    for (int32_t x = 0; x < t.side; x++) {
      const rgba_t c = t.paint(x, y, t.side);
      picture.pixels.push_back(clampByte(c.r));
      picture.pixels.push_back(clampByte(c.g));
      picture.pixels.push_back(clampByte(c.b));
      if (t.channels == 4) {
        picture.pixels.push_back(clampByte(c.a));
      }
    }
  }
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mktextures OUTDIR\n");
    return 2;
  }
  for (const texture_t& t : textures) {
    const std::string path = std::string(argv[1]) + "/" + t.path;
    std::string error;
    if (!Picture_WriteFile(path, draw(t), &error)) {
      std::fprintf(stderr, "mktextures: %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
  }
  return 0;
}
