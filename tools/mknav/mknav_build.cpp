// Builds the navigation world of an mkmap description. The space a player's
// origin may occupy is the world's open space shrunk by the presence boxes, which
// for axial brushes is the complement of every solid brush grown by the box. Every
// grown brush face, liquid face and world bound becomes a grid line on its axis;
// the grid's cells are then wholly inside or outside each grown brush, and every
// open cell reached from a seed (an area box's centre or a player start) is one
// convex area. Because the grid is conforming, two neighbouring cells share their
// whole face, so faces, edges and vertexes are shared records with no T-junction.
// Calls the mkmap description types and the standard library.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

#include "mknav/mknav.h"

namespace {

constexpr float STAND_MINS[3] = {-15, -15, -24};
constexpr float STAND_MAXS[3] = {15, 15, 32};
constexpr float CROUCH_MINS[3] = {-15, -15, -24};
constexpr float CROUCH_MAXS[3] = {15, 15, 8};

struct box_t {
  float mins[3];
  float maxs[3];
};

struct solid_t {
  box_t stand;   // grown by the standing box
  box_t crouch;  // grown by the crouched box
  bool ladder;
};

struct liquid_t {
  box_t box;
  int32_t contents;  // AC_ bits
};

bool inside(const box_t& b, const float p[3]) {
  return p[0] > b.mins[0] && p[0] < b.maxs[0] && p[1] > b.mins[1] && p[1] < b.maxs[1] && p[2] > b.mins[2] &&
         p[2] < b.maxs[2];
}

struct grid_t {
  std::array<std::vector<float>, 3> lines;
  int32_t n[3];
  // Per cell: 0 solid, else its area number (after the flood, before: -1 open).
  std::vector<int32_t> cell;
  std::vector<uint8_t> stand;  // the standing box fits

  int64_t index(int32_t x, int32_t y, int32_t z) const {
    return (static_cast<int64_t>(z) * n[1] + y) * n[0] + x;
  }
  int32_t at(int32_t x, int32_t y, int32_t z) const {
    if (x < 0 || y < 0 || z < 0 || x >= n[0] || y >= n[1] || z >= n[2]) {
      return 0;
    }
    return cell[static_cast<size_t>(index(x, y, z))];
  }
  // The cell holding p on one axis, -1 outside.
  int32_t locate(int32_t axis, float p) const {
    const auto& l = lines[static_cast<size_t>(axis)];
    const auto it = std::upper_bound(l.begin(), l.end(), p);
    const int32_t i = static_cast<int32_t>(it - l.begin()) - 1;
    return i >= 0 && i < n[axis] ? i : -1;
  }
};

struct builder_t {
  const mkmapDesc_t* desc;
  mknavWorld_t* world;
  grid_t grid;
  std::vector<solid_t> solids;
  std::vector<liquid_t> liquids;
  std::vector<liquid_t> triggers;  // teleporter and jump-pad triggers, grown by the standing box
  box_t bounds;
  std::map<std::pair<int32_t, int32_t>, int32_t> planeOf;                // (axis, line) -> even plane
  std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t> vertexOf;     // grid point -> vertex
  std::map<std::pair<int32_t, int32_t>, int32_t> edgeOf;                 // (low vertex, high vertex) -> edge
  std::vector<std::vector<int32_t>> areaFaces;                           // signed face entries per area
  std::vector<std::array<int32_t, 3>> areaCell;                          // grid cell of each area
};

void collectBrushes(builder_t* b) {
  const int32_t solidBits = Mkmap_ContentFlag("solid") | Mkmap_ContentFlag("playerclip");
  const int32_t ladderFlag = Mkmap_SurfaceFlag("ladder");
  bool first = true;
  for (const mkmapBrush_t& brush : b->desc->models[0].brushes) {
    const mkmapShader_t& shader = b->desc->shaders[static_cast<size_t>(brush.shader)];
    for (int32_t k = 0; k < 3; k++) {
      if (first || brush.mins[k] < b->bounds.mins[k]) b->bounds.mins[k] = brush.mins[k];
      if (first || brush.maxs[k] > b->bounds.maxs[k]) b->bounds.maxs[k] = brush.maxs[k];
    }
    first = false;
    // A brush cut by extra planes (a ramp) counts as its whole box.
    if (shader.contentFlags & solidBits) {
      solid_t s;
      for (int32_t k = 0; k < 3; k++) {
        s.stand.mins[k] = brush.mins[k] - STAND_MAXS[k];
        s.stand.maxs[k] = brush.maxs[k] - STAND_MINS[k];
        s.crouch.mins[k] = brush.mins[k] - CROUCH_MAXS[k];
        s.crouch.maxs[k] = brush.maxs[k] - CROUCH_MINS[k];
      }
      s.ladder = (shader.surfaceFlags & ladderFlag) != 0;
      b->solids.push_back(s);
      continue;
    }
    int32_t contents = 0;
    if (shader.contentFlags & Mkmap_ContentFlag("water")) contents |= AC_WATER;
    if (shader.contentFlags & Mkmap_ContentFlag("lava")) contents |= AC_LAVA;
    if (shader.contentFlags & Mkmap_ContentFlag("slime")) contents |= AC_SLIME;
    if (contents) {
      liquid_t l;
      std::copy(brush.mins, brush.mins + 3, l.box.mins);
      std::copy(brush.maxs, brush.maxs + 3, l.box.maxs);
      l.contents = contents;
      b->liquids.push_back(l);
    }
  }
}

// Trigger models a bot sets off by touching them: teleporters and jump pads. The
// origins whose standing box overlaps the trigger get its contents.
void collectTriggers(builder_t* b) {
  for (const mkmapEntity_t& e : b->desc->entities) {
    int32_t contents = 0;
    int32_t model = -1;
    for (const auto& [key, value] : e.keys) {
      if (key == "classname" && value == "trigger_teleport") contents = AC_TELEPORTER;
      if (key == "classname" && value == "trigger_push") contents = AC_JUMP_PAD;
      if (key == "model" && value.size() > 1 && value[0] == '*') model = std::atoi(value.c_str() + 1);
    }
    if (!contents || model <= 0 || model >= static_cast<int32_t>(b->desc->models.size())) {
      continue;
    }
    for (const mkmapBrush_t& brush : b->desc->models[static_cast<size_t>(model)].brushes) {
      liquid_t t;
      for (int32_t k = 0; k < 3; k++) {
        t.box.mins[k] = brush.mins[k] - STAND_MAXS[k];
        t.box.maxs[k] = brush.maxs[k] - STAND_MINS[k];
      }
      t.contents = contents;
      b->triggers.push_back(t);
    }
  }
}

void makeGrid(builder_t* b) {
  grid_t& g = b->grid;
  for (int32_t k = 0; k < 3; k++) {
    auto& l = g.lines[static_cast<size_t>(k)];
    auto add = [&](float v) {
      if (v >= b->bounds.mins[k] && v <= b->bounds.maxs[k]) l.push_back(v);
    };
    add(b->bounds.mins[k]);
    add(b->bounds.maxs[k]);
    for (const solid_t& s : b->solids) {
      add(s.stand.mins[k]);
      add(s.stand.maxs[k]);
      add(s.crouch.mins[k]);
      add(s.crouch.maxs[k]);
    }
    for (const liquid_t& q : b->liquids) {
      add(q.box.mins[k]);
      add(q.box.maxs[k]);
    }
    for (const liquid_t& t : b->triggers) {
      add(t.box.mins[k]);
      add(t.box.maxs[k]);
    }
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
    g.n[k] = static_cast<int32_t>(l.size()) - 1;
  }
  const size_t cells = static_cast<size_t>(g.n[0]) * static_cast<size_t>(g.n[1]) * static_cast<size_t>(g.n[2]);
  g.cell.assign(cells, 0);
  g.stand.assign(cells, 0);
  for (int32_t z = 0; z < g.n[2]; z++) {
    for (int32_t y = 0; y < g.n[1]; y++) {
      for (int32_t x = 0; x < g.n[0]; x++) {
        const float c[3] = {(g.lines[0][x] + g.lines[0][x + 1]) / 2, (g.lines[1][y] + g.lines[1][y + 1]) / 2,
                            (g.lines[2][z] + g.lines[2][z + 1]) / 2};
        bool crouchFits = true;
        bool standFits = true;
        for (const solid_t& s : b->solids) {
          crouchFits = crouchFits && !inside(s.crouch, c);
          standFits = standFits && !inside(s.stand, c);
        }
        const size_t i = static_cast<size_t>(g.index(x, y, z));
        g.cell[i] = crouchFits ? -1 : 0;
        g.stand[i] = standFits ? 1 : 0;
      }
    }
  }
}

// Numbers the open cells connected to a seed; the others stay out (solid).
void floodAreas(builder_t* b) {
  grid_t& g = b->grid;
  std::vector<std::array<float, 3>> seeds;
  for (const mkmapArea_t& a : b->desc->areas) {
    seeds.push_back({(a.mins[0] + a.maxs[0]) / 2, (a.mins[1] + a.maxs[1]) / 2, (a.mins[2] + a.maxs[2]) / 2});
  }
  for (const mkmapEntity_t& e : b->desc->entities) {
    bool start = false;
    const std::string* origin = nullptr;
    for (const auto& [key, value] : e.keys) {
      if (key == "classname" && value.rfind("info_player", 0) == 0) start = true;
      if (key == "origin") origin = &value;
    }
    std::array<float, 3> p{};
    if (start && origin && std::sscanf(origin->c_str(), "%f %f %f", &p[0], &p[1], &p[2]) == 3) {
      seeds.push_back(p);
    }
  }
  std::vector<std::array<int32_t, 3>> open;
  int32_t next = 1;
  for (const auto& s : seeds) {
    const int32_t x = g.locate(0, s[0]), y = g.locate(1, s[1]), z = g.locate(2, s[2]);
    if (x < 0 || y < 0 || z < 0 || g.cell[static_cast<size_t>(g.index(x, y, z))] != -1) {
      continue;
    }
    g.cell[static_cast<size_t>(g.index(x, y, z))] = -2;
    open.push_back({x, y, z});
    while (!open.empty()) {
      const auto c = open.back();
      open.pop_back();
      static constexpr int32_t steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
      for (const auto& d : steps) {
        const int32_t nx = c[0] + d[0], ny = c[1] + d[1], nz = c[2] + d[2];
        if (g.at(nx, ny, nz) == -1) {
          g.cell[static_cast<size_t>(g.index(nx, ny, nz))] = -2;
          open.push_back({nx, ny, nz});
        }
      }
    }
  }
  // Areas in cell order, so the numbering does not depend on the seeds' order.
  for (int32_t z = 0; z < g.n[2]; z++) {
    for (int32_t y = 0; y < g.n[1]; y++) {
      for (int32_t x = 0; x < g.n[0]; x++) {
        int32_t& v = g.cell[static_cast<size_t>(g.index(x, y, z))];
        if (v == -2) {
          v = next++;
          b->areaCell.push_back({x, y, z});
        } else {
          v = 0;
        }
      }
    }
  }
}

int32_t planeFor(builder_t* b, int32_t axis, int32_t line) {
  const auto key = std::make_pair(axis, line);
  const auto it = b->planeOf.find(key);
  if (it != b->planeOf.end()) {
    return it->second;
  }
  const float c = b->grid.lines[static_cast<size_t>(axis)][static_cast<size_t>(line)];
  navPlane_t front = {{0, 0, 0}, c, axis};
  navPlane_t back = {{0, 0, 0}, -c, axis};
  front.normal[axis] = 1;
  back.normal[axis] = -1;
  const int32_t num = static_cast<int32_t>(b->world->planes.size());
  b->world->planes.push_back(front);
  b->world->planes.push_back(back);
  b->planeOf[key] = num;
  return num;
}

int32_t vertexFor(builder_t* b, const std::array<int32_t, 3>& p) {
  const auto key = std::make_tuple(p[0], p[1], p[2]);
  const auto it = b->vertexOf.find(key);
  if (it != b->vertexOf.end()) {
    return it->second;
  }
  const int32_t num = static_cast<int32_t>(b->world->vertexes.size());
  b->world->vertexes.push_back({{b->grid.lines[0][static_cast<size_t>(p[0])], b->grid.lines[1][static_cast<size_t>(p[1])],
                                 b->grid.lines[2][static_cast<size_t>(p[2])]}});
  b->vertexOf[key] = num;
  return num;
}

// The signed edge entry running from vertex a to vertex b.
int32_t edgeEntry(builder_t* b, int32_t from, int32_t to) {
  const auto key = std::make_pair(std::min(from, to), std::max(from, to));
  auto it = b->edgeOf.find(key);
  int32_t num;
  if (it == b->edgeOf.end()) {
    num = static_cast<int32_t>(b->world->edges.size());
    b->world->edges.push_back({{key.first, key.second}});
    b->edgeOf[key] = num;
  } else {
    num = it->second;
  }
  return b->world->edges[static_cast<size_t>(num)].vertex[0] == from ? num : -num;
}

// Whether the cell beyond a solid face lies in a ladder brush.
bool ladderBeyond(const builder_t& b, int32_t axis, const std::array<int32_t, 3>& cell) {
  if (axis == 2) {
    return false;
  }
  const grid_t& g = b.grid;
  float c[3];
  for (int32_t k = 0; k < 3; k++) {
    const int32_t i = cell[static_cast<size_t>(k)];
    if (i < 0 || i >= g.n[k]) {
      return false;
    }
    c[k] = (g.lines[static_cast<size_t>(k)][static_cast<size_t>(i)] + g.lines[static_cast<size_t>(k)][static_cast<size_t>(i) + 1]) / 2;
  }
  for (const solid_t& s : b.solids) {
    if (s.ladder && inside(s.crouch, c)) {
      return true;
    }
  }
  return false;
}

// One face on grid line `line` of `axis`, over the cell (u, v) of the other two
// axes, between the cell below the line (area `low`) and above it (`high`).
void addFace(builder_t* b, int32_t axis, int32_t line, int32_t u, int32_t v, int32_t low, int32_t high,
             const std::array<int32_t, 3>& lowCell, const std::array<int32_t, 3>& highCell) {
  mknavWorld_t& w = *b->world;
  const int32_t ua = (axis + 1) % 3, va = (axis + 2) % 3;
  const int32_t even = planeFor(b, axis, line);
  navFace_t face = {};
  int32_t into;  // the area the face's plane faces
  if (low && high) {
    face.planeNum = even;
    face.frontArea = high;
    face.backArea = low;
    into = high;
  } else {
    into = low ? low : high;
    face.planeNum = low ? even + 1 : even;
    face.frontArea = into;
    face.faceFlags = FF_SOLID;
    const auto& beyond = low ? highCell : lowCell;
    if (axis == 2 && high) {
      face.faceFlags |= FF_GROUND;
    }
    if (ladderBeyond(*b, axis, beyond)) {
      face.faceFlags |= FF_LADDER;
    }
  }
  // Corners in the order that runs clockwise seen from where the plane's normal
  // points, so cross(B - A, normal) points into the face.
  std::array<std::array<int32_t, 3>, 4> corners;
  const int32_t du[4] = {0, 0, 1, 1}, dv[4] = {0, 1, 1, 0};
  for (int32_t i = 0; i < 4; i++) {
    corners[static_cast<size_t>(i)][static_cast<size_t>(axis)] = line;
    corners[static_cast<size_t>(i)][static_cast<size_t>(ua)] = u + du[i];
    corners[static_cast<size_t>(i)][static_cast<size_t>(va)] = v + dv[i];
  }
  // With (u, v, axis) right-handed, corners (0,0) (0,1) (1,1) (1,0) run clockwise
  // seen from +axis; a plane facing -axis takes them the other way round.
  if (face.planeNum & 1) {
    std::swap(corners[1], corners[3]);
  }
  face.firstEdge = static_cast<int32_t>(w.edgeIndex.size());
  face.numEdges = 4;
  int32_t verts[4];
  for (int32_t i = 0; i < 4; i++) {
    verts[i] = vertexFor(b, corners[static_cast<size_t>(i)]);
  }
  for (int32_t i = 0; i < 4; i++) {
    w.edgeIndex.push_back(edgeEntry(b, verts[i], verts[(i + 1) % 4]));
  }
  const int32_t num = static_cast<int32_t>(w.faces.size());
  w.faces.push_back(face);
  if (face.frontArea) {
    b->areaFaces[static_cast<size_t>(face.frontArea)].push_back(num);
  }
  if (face.backArea) {
    b->areaFaces[static_cast<size_t>(face.backArea)].push_back(-num);
  }
  (void)into;
}

void makeFaces(builder_t* b) {
  const grid_t& g = b->grid;
  for (int32_t axis = 0; axis < 3; axis++) {
    const int32_t ua = (axis + 1) % 3, va = (axis + 2) % 3;
    for (int32_t line = 0; line <= g.n[axis]; line++) {
      for (int32_t v = 0; v < g.n[va]; v++) {
        for (int32_t u = 0; u < g.n[ua]; u++) {
          std::array<int32_t, 3> lowCell, highCell;
          lowCell[static_cast<size_t>(axis)] = line - 1;
          highCell[static_cast<size_t>(axis)] = line;
          lowCell[static_cast<size_t>(ua)] = highCell[static_cast<size_t>(ua)] = u;
          lowCell[static_cast<size_t>(va)] = highCell[static_cast<size_t>(va)] = v;
          const int32_t low = g.at(lowCell[0], lowCell[1], lowCell[2]);
          const int32_t high = g.at(highCell[0], highCell[1], highCell[2]);
          if (low || high) {
            addFace(b, axis, line, u, v, low, high, lowCell, highCell);
          }
        }
      }
    }
  }
}

void makeAreas(builder_t* b) {
  mknavWorld_t& w = *b->world;
  const grid_t& g = b->grid;
  for (size_t a = 1; a < b->areaFaces.size(); a++) {
    const auto& c = b->areaCell[a - 1];
    navArea_t area = {};
    area.areaNum = static_cast<int32_t>(a);
    area.firstFace = static_cast<int32_t>(w.faceIndex.size());
    area.numFaces = static_cast<int32_t>(b->areaFaces[a].size());
    for (int32_t k = 0; k < 3; k++) {
      area.mins[k] = g.lines[static_cast<size_t>(k)][static_cast<size_t>(c[static_cast<size_t>(k)])];
      area.maxs[k] = g.lines[static_cast<size_t>(k)][static_cast<size_t>(c[static_cast<size_t>(k)]) + 1];
      area.center[k] = (area.mins[k] + area.maxs[k]) / 2;
    }
    w.faceIndex.insert(w.faceIndex.end(), b->areaFaces[a].begin(), b->areaFaces[a].end());
    navAreaSettings_t s = {};
    s.presenceType = PT_CROUCHED | (g.stand[static_cast<size_t>(g.index(c[0], c[1], c[2]))] ? PT_STANDING : 0);
    for (int32_t entry : b->areaFaces[a]) {
      const navFace_t& f = w.faces[static_cast<size_t>(entry < 0 ? -entry : entry)];
      if (f.faceFlags & FF_GROUND) s.areaFlags |= AF_GROUNDED;
      if (f.faceFlags & FF_LADDER) s.areaFlags |= AF_LADDER;
    }
    for (const liquid_t& q : b->liquids) {
      if (inside(q.box, area.center)) {
        s.contents |= q.contents;
        s.areaFlags |= AF_LIQUID;
      }
    }
    for (const liquid_t& t : b->triggers) {
      if (inside(t.box, area.center)) {
        s.contents |= t.contents;
      }
    }
    w.areas.push_back(area);
    w.settings.push_back(s);
  }
}

// The tree over the cells x0..x1 (exclusive) and so on: 0 for all solid, -area for
// one cell, else a node split at the middle line of the axis with most cells.
int32_t makeNode(builder_t* b, const int32_t lo[3], const int32_t hi[3]) {
  int32_t axis = 0;
  for (int32_t k = 1; k < 3; k++) {
    if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
  }
  if (hi[axis] - lo[axis] <= 1) {
    return -b->grid.at(lo[0], lo[1], lo[2]);
  }
  const int32_t mid = (lo[axis] + hi[axis]) / 2;
  const int32_t num = static_cast<int32_t>(b->world->nodes.size());
  b->world->nodes.push_back({planeFor(b, axis, mid), {0, 0}});
  int32_t lowHi[3] = {hi[0], hi[1], hi[2]};
  int32_t highLo[3] = {lo[0], lo[1], lo[2]};
  lowHi[axis] = mid;
  highLo[axis] = mid;
  const int32_t front = makeNode(b, highLo, hi);
  const int32_t back = makeNode(b, lo, lowHi);
  if (front == 0 && back == 0 && num == static_cast<int32_t>(b->world->nodes.size()) - 1 && num > 1) {
    // Both sides solid: drop the node again.
    b->world->nodes.pop_back();
    return 0;
  }
  b->world->nodes[static_cast<size_t>(num)].children[0] = front;
  b->world->nodes[static_cast<size_t>(num)].children[1] = back;
  return num;
}

}  // namespace

bool Mknav_Build(const mkmapDesc_t& desc, int32_t bspChecksum, mknavWorld_t* world, std::string* error) {
  *world = {};
  world->bspChecksum = bspChecksum;
  if (desc.models.empty() || desc.models[0].brushes.empty()) {
    *error = "the world has no brushes";
    return false;
  }
  builder_t b;
  b.desc = &desc;
  b.world = world;
  collectBrushes(&b);
  collectTriggers(&b);
  makeGrid(&b);
  floodAreas(&b);
  if (b.areaCell.empty()) {
    *error = "no open space is reached from an area box or a player start";
    return false;
  }
  // Dummy records 0 (vertexes and planes have none).
  world->edges.push_back({{0, 0}});
  world->faces.push_back({});
  world->areas.push_back({});
  world->settings.push_back({});
  world->nodes.push_back({0, {0, 0}});
  b.areaFaces.resize(b.areaCell.size() + 1);
  makeFaces(&b);
  makeAreas(&b);
  const int32_t lo[3] = {0, 0, 0};
  const int32_t root = makeNode(&b, lo, b.grid.n);
  if (root <= 0) {
    // One cell: a node whose both sides are that cell, since every walk starts at node 1.
    world->nodes.push_back({planeFor(&b, 0, 0), {root, root}});
  }
  return true;
}
