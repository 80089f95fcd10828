// mkmap's light compiler: point lights with shadows traced through the world's
// solid brushes, a flat ambient term, light maps packed shelf by shelf onto
// 128 x 128 pages, vertex colours and the light grid. It uses only arithmetic that
// rounds alike on every host (no libm beyond sqrt, floor and ceil; angles come
// from our own arctangent), so the files stay byte for byte the same everywhere.
// Calls only the standard library and the map-file constants.
#include "mkmap/mkmap_lighting.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "collision/map_file.h"

namespace {

constexpr int32_t pageSize = 128;
constexpr float luxelSize = 16.0f;
// Samples sit this far in front of their surface, so that the surface itself (and
// a wall it meets at a corner) does not shadow them.
constexpr float sampleLift = 1.0f;
constexpr float planeEpsilon = 0.01f;
constexpr int32_t patchLuxelsPerStep = 4;  // luxels per control-point step of a patch
constexpr int64_t maxGridPoints = int64_t{1} << 20;
constexpr float defaultIntensity = 300.0f;
constexpr float defaultGridSize[3] = {64, 64, 128};
constexpr float storedScale = 0.25f;

constexpr int32_t contentsSolid = 0x1;
constexpr int32_t contentsFog = 0x40;
constexpr int32_t surfaceSky = 0x4;
constexpr int32_t surfaceNodraw = 0x80;
constexpr int32_t surfaceNolightmap = 0x400;

struct light_t {
  float origin[3];
  float intensity;  // light reaches this far, fading linearly
  float color[3];
};

// A solid world brush as the planes that bound it (the solid lies behind each).
struct occluder_t {
  float mins[3];
  float maxs[3];
  std::vector<mkmapPlane_t> planes;
};

struct lighting_t {
  std::vector<light_t> lights;
  std::vector<occluder_t> occluders;
  float ambient[3];
};

struct packer_t {
  std::vector<uint8_t>* pages;
  int32_t page;
  int32_t x;
  int32_t y;
  int32_t shelf;  // height of the current shelf
};

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool segmentHitsBrush(const occluder_t& o, const float p[3], const float q[3]) {
  for (int32_t i = 0; i < 3; i++) {
    if (std::max(p[i], q[i]) < o.mins[i] - planeEpsilon || std::min(p[i], q[i]) > o.maxs[i] + planeEpsilon) {
      return false;
    }
  }
  float enter = 0;
  float leave = 1;
  for (const mkmapPlane_t& plane : o.planes) {
    const float d0 = dot(plane.normal, p) - plane.dist;
    const float d1 = dot(plane.normal, q) - plane.dist;
    if (d0 >= -planeEpsilon && d1 >= -planeEpsilon) {
      return false;  // wholly in front of one bounding plane
    }
    if (d0 < -planeEpsilon && d1 < -planeEpsilon) {
      continue;
    }
    const float t = d0 / (d0 - d1);
    if (d0 >= -planeEpsilon) {
      enter = std::max(enter, t);
    } else {
      leave = std::min(leave, t);
    }
    if (enter >= leave) {
      return false;
    }
  }
  return true;
}

bool shadowed(const lighting_t& l, const float from[3], const float to[3]) {
  for (const occluder_t& o : l.occluders) {
    if (segmentHitsBrush(o, from, to)) {
      return true;
    }
  }
  return false;
}

bool insideSolid(const lighting_t& l, const float point[3]) {
  for (const occluder_t& o : l.occluders) {
    bool inside = true;
    for (const mkmapPlane_t& plane : o.planes) {
      inside = inside && dot(plane.normal, point) - plane.dist < -planeEpsilon;
    }
    if (inside) {
      return true;
    }
  }
  return false;
}

// The light falling on a surface point with the given unit normal; a two-sided
// surface (a patch, whose winding says nothing about its front) takes light on
// either side.
void lightSurfacePoint(const lighting_t& l, const float point[3], const float normal[3], bool twoSided,
                       float rgb[3]) {
  std::memcpy(rgb, l.ambient, sizeof(l.ambient));
  for (const light_t& light : l.lights) {
    float dir[3];
    for (int32_t i = 0; i < 3; i++) {
      dir[i] = light.origin[i] - point[i];
    }
    const float d2 = dot(dir, dir);
    if (d2 >= light.intensity * light.intensity) {
      continue;
    }
    const float d = std::sqrt(d2);
    float cosine = d > 0 ? dot(normal, dir) / d : 1.0f;
    const float side = cosine < 0 ? -1.0f : 1.0f;
    if (twoSided) {
      cosine = std::fabs(cosine);
    }
    if (cosine <= 0) {
      continue;
    }
    float start[3];
    for (int32_t i = 0; i < 3; i++) {
      start[i] = point[i] + normal[i] * sampleLift * side;
    }
    if (shadowed(l, start, light.origin)) {
      continue;
    }
    const float add = (light.intensity - d) * cosine;
    for (int32_t i = 0; i < 3; i++) {
      rgb[i] += add * light.color[i];
    }
  }
}

// Light as stored: the renderer brightens map light by two bits by default, so a
// quarter of the computed value shows as computed and light up to four times full
// white keeps its shades. Colours past 255 keep their hue: all three scale down
// with the brightest.
void encodeColor(const float computed[3], uint8_t out[3]) {
  const float rgb[3] = {computed[0] * storedScale, computed[1] * storedScale, computed[2] * storedScale};
  const float brightest = std::max({rgb[0], rgb[1], rgb[2]});
  const float scale = brightest > 255.0f ? 255.0f / brightest : 1.0f;
  for (int32_t i = 0; i < 3; i++) {
    const float v = std::floor(rgb[i] * scale + 0.5f);
    out[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
  }
}

// A block of w x h luxels on the pages: shelves left to right, top to bottom.
void placeBlock(packer_t& p, int32_t w, int32_t h, int32_t* page, int32_t* x, int32_t* y) {
  if (p.page >= 0 && p.x + w > pageSize) {
    p.x = 0;
    p.y += p.shelf;
    p.shelf = 0;
  }
  if (p.page < 0 || p.y + h > pageSize) {
    p.page++;
    p.pages->resize(p.pages->size() + MAP_LIGHTMAP_SIZE, 0);
    p.x = 0;
    p.y = 0;
    p.shelf = 0;
  }
  *page = p.page;
  *x = p.x;
  *y = p.y;
  p.x += w;
  p.shelf = std::max(p.shelf, h);
}

void putLuxel(packer_t& p, int32_t page, int32_t x, int32_t y, const float rgb[3]) {
  const size_t at = static_cast<size_t>(page) * MAP_LIGHTMAP_SIZE + (static_cast<size_t>(y) * pageSize + x) * 3;
  encodeColor(rgb, p.pages->data() + at);
}

void setVertexColor(mkmapVertex_t& v, const float rgb[3]) {
  encodeColor(rgb, v.color);
  v.color[3] = 255;
}

// Luxels along one axis of a face and the distance between them: one every
// luxelSize units with one on each edge, spread wider when the face would need
// more than a page.
void luxelSpacing(float extent, int32_t* count, float* step) {
  *step = luxelSize;
  *count = static_cast<int32_t>(std::ceil(extent / luxelSize)) + 1;
  if (*count > pageSize) {
    *count = pageSize;
    *step = extent / static_cast<float>(pageSize - 1);
  }
}

void lightFace(const lighting_t& l, mkmapCompiled_t& c, mkmapSurface_t& s, packer_t& packer) {
  const float* n = s.vectors[2];
  int32_t axis = 0;
  for (int32_t i = 1; i < 3; i++) {
    if (std::fabs(n[i]) > std::fabs(n[axis])) {
      axis = i;
    }
  }
  const int32_t u = (axis + 1) % 3;
  const int32_t v = (axis + 2) % 3;
  mkmapVertex_t* verts = &c.vertices[static_cast<size_t>(s.firstVert)];
  float lo[2] = {verts[0].position[u], verts[0].position[v]};
  float hi[2] = {lo[0], lo[1]};
  for (int32_t k = 1; k < s.numVerts; k++) {
    lo[0] = std::min(lo[0], verts[k].position[u]);
    lo[1] = std::min(lo[1], verts[k].position[v]);
    hi[0] = std::max(hi[0], verts[k].position[u]);
    hi[1] = std::max(hi[1], verts[k].position[v]);
  }
  const float planeDist = dot(n, verts[0].position);
  int32_t w;
  int32_t h;
  float stepU;
  float stepV;
  luxelSpacing(hi[0] - lo[0], &w, &stepU);
  luxelSpacing(hi[1] - lo[1], &h, &stepV);
  int32_t page;
  int32_t x;
  int32_t y;
  placeBlock(packer, w, h, &page, &x, &y);
  for (int32_t j = 0; j < h; j++) {
    for (int32_t i = 0; i < w; i++) {
      float point[3];
      point[u] = std::min(lo[0] + static_cast<float>(i) * stepU, hi[0]);
      point[v] = std::min(lo[1] + static_cast<float>(j) * stepV, hi[1]);
      point[axis] = (planeDist - n[u] * point[u] - n[v] * point[v]) / n[axis];
      float rgb[3];
      lightSurfacePoint(l, point, n, false, rgb);
      putLuxel(packer, page, x + i, y + j, rgb);
    }
  }
  for (int32_t k = 0; k < s.numVerts; k++) {
    mkmapVertex_t& vert = verts[k];
    vert.lightmapCoord[0] = (static_cast<float>(x) + (vert.position[u] - lo[0]) / stepU + 0.5f) / pageSize;
    vert.lightmapCoord[1] = (static_cast<float>(y) + (vert.position[v] - lo[1]) / stepV + 0.5f) / pageSize;
    float rgb[3];
    lightSurfacePoint(l, vert.position, n, false, rgb);
    setVertexColor(vert, rgb);
  }
  s.lightmapNum = page;
  s.lightmapPlace[0] = x;
  s.lightmapPlace[1] = y;
  s.lightmapPlace[2] = w;
  s.lightmapPlace[3] = h;
}

// A point and unit normal of a patch at (s, t), counted in control-point pairs:
// s in 0 .. (width - 1) / 2, t in 0 .. (height - 1) / 2.
void evaluatePatch(const mkmapVertex_t* cp, int32_t width, int32_t height, float s, float t, float point[3],
                   float normal[3]) {
  const int32_t spansU = (width - 1) / 2;
  const int32_t spansV = (height - 1) / 2;
  const int32_t iu = std::min(static_cast<int32_t>(std::floor(s)), spansU - 1);
  const int32_t iv = std::min(static_cast<int32_t>(std::floor(t)), spansV - 1);
  const float a = s - static_cast<float>(iu);
  const float b = t - static_cast<float>(iv);
  const float bu[3] = {(1 - a) * (1 - a), 2 * a * (1 - a), a * a};
  const float bv[3] = {(1 - b) * (1 - b), 2 * b * (1 - b), b * b};
  const float du[3] = {-2 * (1 - a), 2 - 4 * a, 2 * a};
  const float dv[3] = {-2 * (1 - b), 2 - 4 * b, 2 * b};
  float ds[3] = {0, 0, 0};
  float dt[3] = {0, 0, 0};
  for (int32_t i = 0; i < 3; i++) {
    point[i] = 0;
  }
  for (int32_t r = 0; r < 3; r++) {
    for (int32_t k = 0; k < 3; k++) {
      const float* p = cp[static_cast<size_t>(2 * iv + r) * width + 2 * iu + k].position;
      for (int32_t i = 0; i < 3; i++) {
        point[i] += bv[r] * bu[k] * p[i];
        ds[i] += bv[r] * du[k] * p[i];
        dt[i] += dv[r] * bu[k] * p[i];
      }
    }
  }
  normal[0] = ds[1] * dt[2] - ds[2] * dt[1];
  normal[1] = ds[2] * dt[0] - ds[0] * dt[2];
  normal[2] = ds[0] * dt[1] - ds[1] * dt[0];
  const float length = std::sqrt(dot(normal, normal));
  if (length < 1e-6f) {
    normal[0] = normal[1] = 0;
    normal[2] = 1;
    return;
  }
  for (int32_t i = 0; i < 3; i++) {
    normal[i] /= length;
  }
}

void lightPatch(const lighting_t& l, mkmapCompiled_t& c, mkmapSurface_t& s, packer_t& packer) {
  const int32_t width = s.patchWidth;
  const int32_t height = s.patchHeight;
  if (width < 3 || height < 3 || width % 2 == 0 || height % 2 == 0) {
    return;  // not a mesh the renderer can build: it keeps no light map
  }
  const int32_t w = std::min(pageSize, (width - 1) * patchLuxelsPerStep + 1);
  const int32_t h = std::min(pageSize, (height - 1) * patchLuxelsPerStep + 1);
  const float spansU = static_cast<float>((width - 1) / 2);
  const float spansV = static_cast<float>((height - 1) / 2);
  mkmapVertex_t* cp = &c.vertices[static_cast<size_t>(s.firstVert)];
  int32_t page;
  int32_t x;
  int32_t y;
  placeBlock(packer, w, h, &page, &x, &y);
  for (int32_t j = 0; j < h; j++) {
    for (int32_t i = 0; i < w; i++) {
      float point[3];
      float normal[3];
      evaluatePatch(cp, width, height, static_cast<float>(i) * spansU / static_cast<float>(w - 1),
                    static_cast<float>(j) * spansV / static_cast<float>(h - 1), point, normal);
      float rgb[3];
      lightSurfacePoint(l, point, normal, true, rgb);
      putLuxel(packer, page, x + i, y + j, rgb);
    }
  }
  // Light-map coordinates run evenly over the control points, so the curve the
  // renderer builds from them runs evenly over the block.
  for (int32_t r = 0; r < height; r++) {
    for (int32_t k = 0; k < width; k++) {
      mkmapVertex_t& vert = cp[static_cast<size_t>(r) * width + k];
      vert.lightmapCoord[0] =
          (static_cast<float>(x) + static_cast<float>(k * (w - 1)) / static_cast<float>(width - 1) + 0.5f) / pageSize;
      vert.lightmapCoord[1] =
          (static_cast<float>(y) + static_cast<float>(r * (h - 1)) / static_cast<float>(height - 1) + 0.5f) /
          pageSize;
      float point[3];
      float normal[3];
      evaluatePatch(cp, width, height, static_cast<float>(k) * 0.5f, static_cast<float>(r) * 0.5f, point, normal);
      float rgb[3];
      lightSurfacePoint(l, point, normal, true, rgb);
      setVertexColor(vert, rgb);
    }
  }
  s.lightmapNum = page;
  s.lightmapPlace[0] = x;
  s.lightmapPlace[1] = y;
  s.lightmapPlace[2] = w;
  s.lightmapPlace[3] = h;
}

// atan(x) for 0 <= x <= 1, within 2e-5 radians: plenty for a byte of a turn.
float arctanUnit(float x) {
  const float x2 = x * x;
  return x * (0.99997726f +
              x2 * (-0.33262347f + x2 * (0.19354346f + x2 * (-0.11643287f + x2 * (0.05265332f + x2 * -0.01172120f)))));
}

float arctan2(float y, float x) {
  constexpr float pi = 3.14159265f;
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  if (ax == 0 && ay == 0) {
    return 0;
  }
  float a = ay <= ax ? arctanUnit(ay / ax) : pi / 2 - arctanUnit(ax / ay);
  if (x < 0) {
    a = pi - a;
  }
  return y < 0 ? -a : a;
}

// An angle as the byte of 256ths of a turn the renderer reads.
uint8_t angleByte(float radians) {
  constexpr float twoPi = 6.28318531f;
  const int32_t b = static_cast<int32_t>(std::floor(radians / twoPi * 256.0f + 0.5f));
  return static_cast<uint8_t>(b & 255);
}

bool lightGrid(const mkmapDesc_t& desc, const lighting_t& l, mkmapCompiled_t& c, std::string* error) {
  float size[3] = {defaultGridSize[0], defaultGridSize[1], defaultGridSize[2]};
  for (const auto& [key, value] : desc.entities[0].keys) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (lower == "gridsize") {
      Mkmap_ReadFloats(value, size, 3);  // axes that do not parse keep their default, as the renderer's do
    }
  }
  for (float s : size) {
    if (!(s > 0) || !std::isfinite(s)) {
      *error = "gridsize needs three sizes above 0";
      return false;
    }
  }
  // The renderer places the grid with exactly these float steps over the world
  // model's bounds; the lump must match its point count.
  const mkmapModelRecord_t& world = c.models[0];
  float origin[3];
  int64_t points = 1;
  for (int32_t j = 0; j < 3; j++) {
    origin[j] = size[j] * std::ceil(world.mins[j] / size[j]);
    const float top = size[j] * std::floor(world.maxs[j] / size[j]);
    c.lightGridSize[j] = static_cast<int32_t>((top - origin[j]) / size[j] + 1);
    points *= std::max(c.lightGridSize[j], 0);
  }
  if (points > maxGridPoints) {
    *error = "the light grid would hold " + std::to_string(points) + " points (at most " +
             std::to_string(maxGridPoints) + "): raise gridsize";
    return false;
  }
  c.lightGrid.assign(static_cast<size_t>(points) * MAP_LIGHTGRID_POINT_SIZE, 0);
  size_t at = 0;
  for (int32_t k = 0; k < c.lightGridSize[2]; k++) {
    for (int32_t j = 0; j < c.lightGridSize[1]; j++) {
      for (int32_t i = 0; i < c.lightGridSize[0]; i++, at += MAP_LIGHTGRID_POINT_SIZE) {
        const float point[3] = {origin[0] + static_cast<float>(i) * size[0],
                                origin[1] + static_cast<float>(j) * size[1],
                                origin[2] + static_cast<float>(k) * size[2]};
        uint8_t* out = c.lightGrid.data() + at;
        if (insideSolid(l, point)) {
          continue;  // all zero: the renderer skips points inside solid
        }
        float directed[3] = {0, 0, 0};
        float direction[3] = {0, 0, 0};
        for (const light_t& light : l.lights) {
          float dir[3];
          for (int32_t a = 0; a < 3; a++) {
            dir[a] = light.origin[a] - point[a];
          }
          const float d2 = dot(dir, dir);
          if (d2 >= light.intensity * light.intensity || shadowed(l, point, light.origin)) {
            continue;
          }
          const float d = std::sqrt(d2);
          const float add = light.intensity - d;
          for (int32_t a = 0; a < 3; a++) {
            directed[a] += add * light.color[a];
            direction[a] += d > 0 ? add * dir[a] / d : 0;
          }
        }
        encodeColor(l.ambient, out);
        if (out[0] == 0 && out[1] == 0 && out[2] == 0) {
          out[0] = out[1] = out[2] = 1;  // a zero ambient marks a point inside solid
        }
        encodeColor(directed, out + 3);
        const float length = std::sqrt(dot(direction, direction));
        if (length > 0) {
          const float z = std::clamp(direction[2] / length, -1.0f, 1.0f);
          out[6] = angleByte(arctan2(std::sqrt(std::max(0.0f, 1 - z * z)), z));  // from straight up
          out[7] = angleByte(arctan2(direction[1], direction[0]));
        }
      }
    }
  }
  return true;
}

bool readLights(const mkmapDesc_t& desc, lighting_t* l, bool* lit, std::string* error) {
  *lit = false;
  float ambient = 0;
  float ambientColor[3] = {1, 1, 1};
  for (const auto& [key, value] : desc.entities[0].keys) {
    if (key == "ambient") {
      *lit = true;
      if (Mkmap_ReadFloats(value, &ambient, 1) != 1 || ambient < 0) {
        *error = "worldspawn: ambient needs a number of 0 or more";
        return false;
      }
    } else if (key == "_color" && Mkmap_ReadFloats(value, ambientColor, 3) != 3) {
      *error = "worldspawn: _color needs three numbers";
      return false;
    }
  }
  for (int32_t i = 0; i < 3; i++) {
    l->ambient[i] = ambient * ambientColor[i];
  }
  for (size_t e = 1; e < desc.entities.size(); e++) {
    const mkmapEntity_t& entity = desc.entities[e];
    if (entity.keys.empty() || entity.keys[0].second != "light") {
      continue;
    }
    *lit = true;
    light_t light{{0, 0, 0}, defaultIntensity, {1, 1, 1}};
    bool haveOrigin = false;
    const std::string where = "light entity " + std::to_string(e) + ": ";
    for (const auto& [key, value] : entity.keys) {
      if (key == "origin") {
        haveOrigin = Mkmap_ReadFloats(value, light.origin, 3) == 3;
        if (!haveOrigin) {
          *error = where + "origin needs three numbers";
          return false;
        }
      } else if (key == "light") {
        if (Mkmap_ReadFloats(value, &light.intensity, 1) != 1 || !(light.intensity > 0)) {
          *error = where + "light needs a number above 0";
          return false;
        }
      } else if (key == "_color") {
        if (Mkmap_ReadFloats(value, light.color, 3) != 3) {
          *error = where + "_color needs three numbers";
          return false;
        }
      }
    }
    if (!haveOrigin) {
      *error = where + "a light needs an origin";
      return false;
    }
    l->lights.push_back(light);
  }
  return true;
}

}  // namespace

int32_t Mkmap_ReadFloats(const std::string& text, float* out, int32_t n) {
  const char* p = text.c_str();
  for (int32_t i = 0; i < n; i++) {
    char* end = nullptr;
    const float v = std::strtof(p, &end);
    if (end == p || !std::isfinite(v)) {
      return i;
    }
    out[i] = v;
    p = end;
  }
  return n;
}

bool Mkmap_LightMap(const mkmapDesc_t& desc, mkmapCompiled_t* compiled, std::string* error) {
  mkmapCompiled_t& c = *compiled;
  c.lightmaps.clear();
  c.lightGrid.clear();
  std::memset(c.lightGridSize, 0, sizeof(c.lightGridSize));
  lighting_t l{};
  bool lit = false;
  if (!readLights(desc, &l, &lit, error)) {
    return false;
  }
  if (!lit) {
    return true;
  }
  // Plain solid world brushes cast shadows; doors and platforms move, so they do not.
  for (const mkmapBrush_t& brush : desc.models[0].brushes) {
    if (!(desc.shaders[static_cast<size_t>(brush.shader)].contentFlags & contentsSolid)) {
      continue;
    }
    occluder_t o;
    std::memcpy(o.mins, brush.mins, sizeof(o.mins));
    std::memcpy(o.maxs, brush.maxs, sizeof(o.maxs));
    for (int32_t axis = 0; axis < 3; axis++) {
      mkmapPlane_t low{{0, 0, 0}, -brush.mins[axis]};
      low.normal[axis] = -1;
      mkmapPlane_t high{{0, 0, 0}, brush.maxs[axis]};
      high.normal[axis] = 1;
      o.planes.push_back(low);
      o.planes.push_back(high);
    }
    o.planes.insert(o.planes.end(), brush.extraPlanes.begin(), brush.extraPlanes.end());
    l.occluders.push_back(o);
  }
  packer_t packer{&c.lightmaps, -1, 0, 0, 0};
  for (mkmapSurface_t& s : c.surfaces) {
    const mkmapShader_t& shader = c.shaders[static_cast<size_t>(s.shaderNum)];
    if ((shader.surfaceFlags & (surfaceNolightmap | surfaceSky | surfaceNodraw)) ||
        (shader.contentFlags & contentsFog)) {
      continue;
    }
    if (s.kind == MAPSURF_PLANAR) {
      lightFace(l, c, s, packer);
    } else if (s.kind == MAPSURF_PATCH) {
      lightPatch(l, c, s, packer);
    }
  }
  // The renderer takes a lump of one light map for two and reads the second from
  // the bytes after the first: let it find a blank page there, inside the lump.
  if (c.lightmaps.size() == static_cast<size_t>(MAP_LIGHTMAP_SIZE)) {
    c.lightmaps.resize(2 * static_cast<size_t>(MAP_LIGHTMAP_SIZE), 0);
  }
  return lightGrid(desc, l, c, error);
}
