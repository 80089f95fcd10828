// mkmap's text reader: one command per line (a patch's points may run on over
// further lines), '#' comments, double-quoted words, and the shortcuts that make
// small test maps short: rooms, holes, doors, platforms and arches.
// Calls only the standard library.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mkmap/mkmap.h"

namespace {

// Turns the description text into an mkmapDesc_t in two passes: tokenize splits the text into
// words that remember their line, then Mkmap_ParseText hands each command to a handler that reads
// its arguments and appends to the description. The handlers share one parser_t, whose read
// position they advance and whose error they fill; the first failure ends the parse. Order in the
// text matters: a shader is declared before its first use, a hole cuts only the brushes before it,
// and brush, patch and arch lines between model and end go to that model instead of the world.
struct flagName_t {
  const char* name;
  int32_t value;
};

// No value here may be -1, which Mkmap_ContentFlag returns for an unknown name. nodrop is the sign
// bit and so negative, which is why callers compare with -1 instead of testing for below 0.
constexpr flagName_t contentNames[] = {
    {"none", 0},
    {"solid", 0x1},
    {"lava", 0x8},
    {"slime", 0x10},
    {"water", 0x20},
    {"fog", 0x40},
    {"areaportal", 0x8000},
    {"playerclip", 0x10000},
    {"monsterclip", 0x20000},
    {"clusterportal", 0x100000},
    {"donotenter", 0x200000},
    {"origin", 0x1000000},
    {"body", 0x2000000},
    {"detail", 0x8000000},
    {"structural", 0x10000000},
    {"trans", 0x20000000},
    {"nodrop", static_cast<int32_t>(0x80000000u)},
};

// "none" is useful as an explicit zero: "flags none" overrides the flags of a declared shader,
// while leaving flags out takes them over.
constexpr flagName_t surfaceNames[] = {
    {"none", 0},
    {"nodamage", 0x1},
    {"slick", 0x2},
    {"sky", 0x4},
    {"ladder", 0x8},
    {"noimpact", 0x10},
    {"nomarks", 0x20},
    {"flesh", 0x40},
    {"nodraw", 0x80},
    {"hint", 0x100},
    {"nolightmap", 0x400},
    {"pointlight", 0x800},
    {"metalsteps", 0x1000},
    {"nosteps", 0x2000},
    {"nonsolid", 0x4000},
    {"lightfilter", 0x8000},
    {"alphashadow", 0x10000},
    {"nodlight", 0x20000},
    {"dust", 0x40000},
};

constexpr const char* defaultShaderName = "textures/mkmap/wall";
constexpr int32_t contentsSolid = 0x1;
constexpr float defaultWall = 16.0f;

// The quotes are stripped from the text, so quoted is what still tells "32" in quotes from the
// number 32.
struct token_t {
  std::string text;
  int32_t line;
  bool quoted;
};

// pos is the next unread token. Line breaks are not stored as tokens; a command ends where the
// next token has another line number.
struct parser_t {
  std::vector<token_t> tokens;
  size_t pos;
  mkmapDesc_t* desc;
  std::string* error;
  int32_t currentModel;  // 0 outside a model block
  // Line of the open model command, reported when its end never comes.
  int32_t blockLine;
};

// Returns false so that a handler can report and leave in one statement. A later call replaces the
// message, which lets a handler swap a reader's general text for a more exact one.
bool fail(parser_t& p, int32_t line, const std::string& message) {
  *p.error = "line " + std::to_string(line) + ": " + message;
  return false;
}

void tokenize(const std::string& text, std::vector<token_t>* out) {
  int32_t line = 1;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      line++;
      i++;
    } else if (c == '#') {
      // Stops on the newline without taking it, so that the branch above still counts the line.
      while (i < text.size() && text[i] != '\n') {
        i++;
      }
    } else if (c == ' ' || c == '\t' || c == '\r') {
      i++;
    } else if (c == '"') {
      const size_t end = text.find('"', i + 1);
      // Without a closing quote the word takes the rest of the text, and i then lands past the
      // end, which stops the loop.
      const size_t stop = end == std::string::npos ? text.size() : end;
      out->push_back({text.substr(i + 1, stop - i - 1), line, true});
      i = stop + 1;
    } else {
      size_t end = i;
      // A '#' ends a bare word even without a space before it, but a quote inside one does not:
      // a"b is a single word.
      while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n' &&
             text[end] != '#') {
        end++;
      }
      out->push_back({text.substr(i, end - i), line, false});
      i = end;
    }
  }
}

bool isNumber(const token_t& t) {
  if (t.quoted || t.text.empty()) {
    return false;
  }
  // The word counts as a number only if strtod uses all of it: "1e3" passes, "16a" does not.
  char* end = nullptr;
  std::strtod(t.text.c_str(), &end);
  return end && *end == '\0';
}

// The tokens of the command that starts at p.pos: the rest of its line.
bool atLineEnd(const parser_t& p, int32_t line) { return p.pos >= p.tokens.size() || p.tokens[p.pos].line != line; }

// With sameLine false the number may come from a later line, as a patch's points do. On failure
// nothing is consumed, and the line reported is the command's own.
bool readFloat(parser_t& p, int32_t line, bool sameLine, float* out) {
  if (p.pos >= p.tokens.size() || (sameLine && p.tokens[p.pos].line != line) || !isNumber(p.tokens[p.pos])) {
    return fail(p, line, "a number is missing");
  }
  *out = std::strtof(p.tokens[p.pos++].text.c_str(), nullptr);
  return true;
}

bool readInt(parser_t& p, int32_t line, int32_t* out) {
  float value;
  if (!readFloat(p, line, true, &value)) {
    return false;
  }
  // The limit keeps the cast below within int32_t. NaN fails the first comparison and infinity the
  // second, so neither reaches the cast.
  if (value != std::floor(value) || std::fabs(value) > 1e9f) {
    return fail(p, line, "a whole number is needed");
  }
  *out = static_cast<int32_t>(value);
  return true;
}

bool readWord(parser_t& p, int32_t line, std::string* out) {
  if (atLineEnd(p, line)) {
    return fail(p, line, "a word is missing");
  }
  *out = p.tokens[p.pos++].text;
  return true;
}

bool readBox(parser_t& p, int32_t line, float mins[3], float maxs[3]) {
  for (int32_t i = 0; i < 3; i++) {
    if (!readFloat(p, line, true, &mins[i])) {
      return false;
    }
  }
  for (int32_t i = 0; i < 3; i++) {
    if (!readFloat(p, line, true, &maxs[i])) {
      return false;
    }
  }
  for (int32_t i = 0; i < 3; i++) {
    // Written as a negated "below" so that NaN, which strtod accepts, is refused along with flat
    // and reversed boxes.
    if (!(mins[i] < maxs[i])) {
      return fail(p, line, "a box needs mins below maxs on every axis");
    }
  }
  return true;
}

// "water,trans", "0x20" or "32": names or numbers joined by commas.
bool parseFlags(parser_t& p, int32_t line, const std::string& list, bool contents, int32_t* out) {
  int32_t value = 0;
  size_t start = 0;
  // Running while start equals the size gives an empty last item for "water," and for an empty
  // list, and the empty item is refused below.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) {
      comma = list.size();
    }
    const std::string item = list.substr(start, comma - start);
    const int32_t named = contents ? Mkmap_ContentFlag(item) : Mkmap_SurfaceFlag(item);
    char* end = nullptr;
    const unsigned long number = std::strtoul(item.c_str(), &end, 0);
    // Names win over numbers, and the items are combined with or: "water,trans" gives 0x20 |
    // 0x20000000 = 0x20000020.
    if (named != -1) {
      value |= named;
    } else if (!item.empty() && end && *end == '\0') {
      // Going through uint32_t lets "0x80000000" set the top bit.
      value |= static_cast<int32_t>(static_cast<uint32_t>(number));
    } else {
      return fail(p, line, "unknown " + std::string(contents ? "content" : "surface") + " flag \"" + item + "\"");
    }
    start = comma + 1;
  }
  *out = value;
  return true;
}

// Finds the first record of that name. Several records may share a name, because shaderFor adds
// one for each new combination of flags.
int32_t findShader(mkmapDesc_t* desc, const std::string& name) {
  for (size_t i = 0; i < desc->shaders.size(); i++) {
    if (desc->shaders[i].name == name) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// The shader record for a name and flags, added when new.
int32_t shaderFor(mkmapDesc_t* desc, const std::string& name, int32_t contents, int32_t flags) {
  for (size_t i = 0; i < desc->shaders.size(); i++) {
    // Name and both flag sets must match, so surfaces with equal options share one record and a
    // differing one gets its own.
    const mkmapShader_t& s = desc->shaders[i];
    if (s.name == name && s.contentFlags == contents && s.surfaceFlags == flags) {
      return static_cast<int32_t>(i);
    }
  }
  desc->shaders.push_back({name, flags, contents});
  return static_cast<int32_t>(desc->shaders.size() - 1);
}

// Reads "shader NAME", "contents LIST" and "flags LIST" options while they come,
// and resolves them to a shader record.
bool readSurfaceOptions(parser_t& p, int32_t line, int32_t* shader) {
  std::string name = defaultShaderName;
  bool haveContents = false;
  bool haveFlags = false;
  int32_t contents = contentsSolid;
  int32_t flags = 0;
  // The first word that is not an option is left unread for the caller, such as "plane" for a
  // brush. Quoting also ends the options, so a door can have a key named "flags" if the key is
  // written in quotes.
  while (!atLineEnd(p, line) && !p.tokens[p.pos].quoted) {
    // The reference stays valid after p.pos moves on, because the token list does not change once
    // tokenize has filled it.
    const std::string& word = p.tokens[p.pos].text;
    if (word != "shader" && word != "contents" && word != "flags") {
      break;
    }
    p.pos++;
    std::string value;
    if (!readWord(p, line, &value)) {
      return false;
    }
    if (word == "shader") {
      name = value;
    } else if (word == "contents") {
      haveContents = true;
      if (!parseFlags(p, line, value, true, &contents)) {
        return false;
      }
    } else {
      haveFlags = true;
      if (!parseFlags(p, line, value, false, &flags)) {
        return false;
      }
    }
  }
  // A declared shader gives the flags that the options leave out.
  const int32_t declared = findShader(p.desc, name);
  // The first record of the name counts, whether declared or made by an earlier use: after a brush
  // with "shader a contents water", a later brush with just "shader a" is water too.
  if (declared >= 0) {
    if (!haveContents) {
      contents = p.desc->shaders[declared].contentFlags;
    }
    if (!haveFlags) {
      flags = p.desc->shaders[declared].surfaceFlags;
    }
  }
  *shader = shaderFor(p.desc, name, contents, flags);
  return true;
}

// key value pairs up to the end of the line.
bool readKeys(parser_t& p, int32_t line, mkmapEntity_t* entity) {
  while (!atLineEnd(p, line)) {
    std::string key;
    std::string value;
    // Cannot fail here, since the loop has just seen a word on this line.
    readWord(p, line, &key);
    if (!readWord(p, line, &value)) {
      return fail(p, line, "key \"" + key + "\" has no value");
    }
    // Pairs are appended without a search for the key, so a repeated key is kept twice, in the
    // order written.
    entity->keys.emplace_back(key, value);
  }
  return true;
}

// Model 0 is the world, which is current outside a block. The reference holds only until models
// grows, so take it at the moment of use.
mkmapModel_t& targetModel(parser_t& p) { return p.desc->models[p.currentModel]; }

bool commandShader(parser_t& p, int32_t line) {
  std::string name;
  if (!readWord(p, line, &name)) {
    return false;
  }
  // A declaration without contents is solid, and one without flags has none.
  int32_t contents = contentsSolid;
  int32_t flags = 0;
  while (!atLineEnd(p, line)) {
    std::string word;
    std::string value;
    readWord(p, line, &word);
    if (!readWord(p, line, &value)) {
      return false;
    }
    if (word == "contents") {
      if (!parseFlags(p, line, value, true, &contents)) {
        return false;
      }
    } else if (word == "flags") {
      if (!parseFlags(p, line, value, false, &flags)) {
        return false;
      }
    } else {
      return fail(p, line, "shader takes contents and flags, not \"" + word + "\"");
    }
  }
  // A name already used counts as declared, since its first use made a record. A brush without a
  // shader option makes one for the default name, so that name too must be declared before such a
  // brush.
  if (findShader(p.desc, name) >= 0) {
    return fail(p, line, "shader \"" + name + "\" is declared twice (declare it before its first use)");
  }
  p.desc->shaders.push_back({name, flags, contents});
  return true;
}

bool commandBrush(parser_t& p, int32_t line) {
  mkmapBrush_t brush{};
  if (!readBox(p, line, brush.mins, brush.maxs) || !readSurfaceOptions(p, line, &brush.shader)) {
    return false;
  }
  while (!atLineEnd(p, line)) {
    std::string word;
    readWord(p, line, &word);
    if (word != "plane") {
      return fail(p, line, "brush takes shader, contents, flags and plane, not \"" + word + "\"");
    }
    mkmapPlane_t plane{};
    for (float& n : plane.normal) {
      if (!readFloat(p, line, true, &n)) {
        return false;
      }
    }
    if (!readFloat(p, line, true, &plane.dist)) {
      return false;
    }
    // The normal may be written at any length and is scaled to 1. dist has to shrink by the same
    // factor or the plane would move: "plane 0 0 2 64" becomes normal 0 0 1 with dist 32, the same
    // plane.
    const float length = std::sqrt(plane.normal[0] * plane.normal[0] + plane.normal[1] * plane.normal[1] +
                                   plane.normal[2] * plane.normal[2]);
    if (length == 0) {
      return fail(p, line, "a plane needs a normal");
    }
    for (float& n : plane.normal) {
      n /= length;
    }
    plane.dist /= length;
    brush.extraPlanes.push_back(plane);
  }
  // Added only after the whole line has been read, so a bad plane leaves no half-built brush
  // behind.
  targetModel(p).brushes.push_back(brush);
  return true;
}

bool commandRoom(parser_t& p, int32_t line) {
  float mins[3];
  float maxs[3];
  if (!readBox(p, line, mins, maxs)) {
    return false;
  }
  float wall = defaultWall;
  // By default each room takes the number of areas so far as its cluster: 0 for the first, 1 for
  // the second. A noarea room adds no area and so does not advance the count.
  int32_t cluster = static_cast<int32_t>(p.desc->areas.size());
  bool makeArea = true;
  // Stays -1 until a surface option is read, which the test after the loop relies on.
  int32_t shader = -1;
  while (!atLineEnd(p, line)) {
    const std::string word = p.tokens[p.pos].text;
    if (word == "wall") {
      p.pos++;
      if (!readFloat(p, line, true, &wall)) {
        return false;
      }
      if (!(wall > 0)) {
        return fail(p, line, "walls need a thickness above 0");
      }
    } else if (word == "cluster") {
      p.pos++;
      if (!readInt(p, line, &cluster)) {
        return false;
      }
    } else if (word == "noarea") {
      p.pos++;
      makeArea = false;
    } else if (word == "shader" || word == "contents" || word == "flags") {
      if (!readSurfaceOptions(p, line, &shader)) {
        return false;
      }
    } else {
      return fail(p, line, "room takes wall, cluster, noarea, shader, contents and flags, not \"" + word + "\"");
    }
  }
  if (shader < 0 && !readSurfaceOptions(p, line, &shader)) {  // no options left: the default shader
    return false;
  }
  // Six walls outside the inner box; the x walls take the corners, then y, then z
  // only covers the inner box's x and y.
  for (int32_t axis = 0; axis < 3; axis++) {
    for (int32_t side = 0; side < 2; side++) {
      mkmapBrush_t brush{};
      brush.shader = shader;
      for (int32_t i = 0; i < 3; i++) {
        // The walls meet without overlapping. For a room from 0 to 128 on every axis with wall 16,
        // the x walls span -16 to 144 in y and z, the y walls 0 to 128 in x and -16 to 144 in z,
        // and the z walls 0 to 128 in x and y.
        const bool outer = i > axis;  // later axes reach over the corners
        brush.mins[i] = outer ? mins[i] - wall : mins[i];
        brush.maxs[i] = outer ? maxs[i] + wall : maxs[i];
      }
      if (side == 0) {
        brush.mins[axis] = mins[axis] - wall;
        brush.maxs[axis] = mins[axis];
      } else {
        brush.mins[axis] = maxs[axis];
        brush.maxs[axis] = maxs[axis] + wall;
      }
      // Model 0 is named directly because Mkmap_ParseText refuses room inside a model block.
      p.desc->models[0].brushes.push_back(brush);
    }
  }
  if (makeArea) {
    // The area is the inner box, without the walls.
    mkmapArea_t area{};
    for (int32_t i = 0; i < 3; i++) {
      area.mins[i] = mins[i];
      area.maxs[i] = maxs[i];
    }
    area.cluster = cluster;
    p.desc->areas.push_back(area);
  }
  return true;
}

// Cuts the box out of every world brush declared so far: a brush it overlaps
// becomes the up to six boxes of the brush around it.
bool commandHole(parser_t& p, int32_t line) {
  float mins[3];
  float maxs[3];
  if (!readBox(p, line, mins, maxs)) {
    return false;
  }
  if (!atLineEnd(p, line)) {
    return fail(p, line, "hole takes only a box");
  }
  std::vector<mkmapBrush_t> kept;
  for (const mkmapBrush_t& brush : p.desc->models[0].brushes) {
    bool overlaps = true;
    for (int32_t i = 0; i < 3; i++) {
      // Strict comparisons: a brush that only touches the hole's face is kept whole. Only the
      // boxes are compared, not any extra planes.
      overlaps = overlaps && brush.mins[i] < maxs[i] && brush.maxs[i] > mins[i];
    }
    if (!overlaps) {
      kept.push_back(brush);
      continue;
    }
    // rest starts as the whole brush and is trimmed to the hole axis by axis, each cut giving a
    // piece. A wall of 0 to 128 in x, 0 to 16 in y and 0 to 128 in z, cut by the hole 32 -8 0 96
    // 24 96, leaves x 0 to 32, x 96 to 128, and over the opening z 96 to 128 for x 32 to 96. What
    // is left of rest lies inside the hole and is dropped.
    mkmapBrush_t rest = brush;
    for (int32_t axis = 0; axis < 3; axis++) {
      if (rest.mins[axis] < mins[axis]) {
        // Copied from rest, not from brush, so later pieces do not overlap earlier ones. The copy
        // also carries the shader and the extra planes.
        mkmapBrush_t piece = rest;
        piece.maxs[axis] = mins[axis];
        kept.push_back(piece);
        rest.mins[axis] = mins[axis];
      }
      if (rest.maxs[axis] > maxs[axis]) {
        mkmapBrush_t piece = rest;
        piece.mins[axis] = maxs[axis];
        kept.push_back(piece);
        rest.maxs[axis] = maxs[axis];
      }
    }
  }
  // Doors, plats and model blocks are other models and are not cut.
  p.desc->models[0].brushes = kept;
  return true;
}

bool commandArea(parser_t& p, int32_t line) {
  mkmapArea_t area{};
  if (!readBox(p, line, area.mins, area.maxs)) {
    return false;
  }
  // The default is the count of areas, not the highest cluster plus one: after a single area with
  // cluster 7 the next one gets 1.
  area.cluster = static_cast<int32_t>(p.desc->areas.size());
  if (!atLineEnd(p, line)) {
    std::string word;
    readWord(p, line, &word);
    if (word != "cluster" || !readInt(p, line, &area.cluster)) {
      // Replaces readInt's message when the number is missing or not whole.
      return fail(p, line, "area takes only \"cluster N\" after its box");
    }
  }
  if (!atLineEnd(p, line)) {
    return fail(p, line, "area takes only \"cluster N\" after its box");
  }
  if (area.cluster < 0) {
    return fail(p, line, "clusters are numbered from 0");
  }
  p.desc->areas.push_back(area);
  return true;
}

bool commandPatch(parser_t& p, int32_t line) {
  mkmapPatch_t patch{};
  if (!readInt(p, line, &patch.width) || !readInt(p, line, &patch.height)) {
    return false;
  }
  // Each side can be up to 1e9, so the product is taken in 64 bits. 256 x 256 is just allowed, 300
  // x 300 is not.
  if (patch.width < 1 || patch.height < 1 || patch.width * static_cast<int64_t>(patch.height) > 65536) {
    return fail(p, line, "a patch needs 1 to 65536 control points");
  }
  // Options have to stand on the command's line before the points, because the loop below accepts
  // nothing but numbers.
  if (!readSurfaceOptions(p, line, &patch.shader)) {
    return false;
  }
  // The points may run on over the following lines.
  patch.points.resize(static_cast<size_t>(patch.width) * patch.height);
  for (auto& point : patch.points) {
    for (float& c : point) {
      // Three numbers a point, so a 5 x 3 patch reads 45.
      if (!readFloat(p, line, false, &c)) {
        return fail(p, line, "the patch needs " + std::to_string(patch.width * patch.height * 3) + " numbers");
      }
    }
  }
  targetModel(p).patches.push_back(patch);
  return true;
}

// A 5 x 3 patch: the underside of a round arch across one horizontal axis (x
// unless "along x" runs it along x, curving across y), rising from the bottom of
// the box at both sides to its top in the middle.
bool commandArch(parser_t& p, int32_t line) {
  float mins[3];
  float maxs[3];
  if (!readBox(p, line, mins, maxs)) {
    return false;
  }
  // Index of the horizontal axis the arch curves over, 0 for x and 1 for y.
  int32_t across = 0;
  if (!atLineEnd(p, line) && p.tokens[p.pos].text == "along") {
    p.pos++;
    std::string axis;
    if (!readWord(p, line, &axis) || (axis != "x" && axis != "y")) {
      return fail(p, line, "along takes x or y");
    }
    // "along" names the direction of the tunnel, so the curve goes over the other axis: "along x"
    // sets across to 1.
    across = axis == "x" ? 1 : 0;
  }
  mkmapPatch_t patch{};
  if (!readSurfaceOptions(p, line, &patch.shader)) {
    return false;
  }
  if (!atLineEnd(p, line)) {
    return fail(p, line, "arch takes a box, along, shader, contents and flags");
  }
  const int32_t along = 1 - across;
  // Read with heightAt as one column each. For a box 0 to 128 across and 0 to 64 high the columns
  // are (0,0), (0,64), (64,64), (128,64) and (128,0): up one side, over the top and down the
  // other.
  const float acrossAt[5] = {mins[across], mins[across], (mins[across] + maxs[across]) / 2, maxs[across],
                             maxs[across]};
  const float heightAt[5] = {mins[2], maxs[2], maxs[2], maxs[2], mins[2]};
  const float alongAt[3] = {mins[along], (mins[along] + maxs[along]) / 2, maxs[along]};
  patch.width = 5;
  patch.height = 3;
  // Points are stored row by row, the five columns of a row together, to match width 5 and height
  // 3.
  for (int32_t row = 0; row < 3; row++) {
    for (int32_t column = 0; column < 5; column++) {
      std::array<float, 3> point{};
      point[across] = acrossAt[column];
      point[along] = alongAt[row];
      point[2] = heightAt[column];
      patch.points.push_back(point);
    }
  }
  targetModel(p).patches.push_back(patch);
  return true;
}

// door and plat: an inline model of one brush with its entity.
bool commandMover(parser_t& p, int32_t line, const char* className) {
  mkmapBrush_t brush{};
  if (!readBox(p, line, brush.mins, brush.maxs) || !readSurfaceOptions(p, line, &brush.shader)) {
    return false;
  }
  mkmapEntity_t entity{};
  entity.keys.emplace_back("classname", className);
  // The size now is the index the model gets when it is pushed below, so nothing may add a model
  // in between. With only the world present, the first door is "*1".
  entity.keys.emplace_back("model", "*" + std::to_string(p.desc->models.size()));
  if (!readKeys(p, line, &entity)) {
    return false;
  }
  // Model and entity are added together after the last thing that can fail, so neither exists
  // without the other.
  mkmapModel_t model{};
  model.brushes.push_back(brush);
  p.desc->models.push_back(model);
  p.desc->entities.push_back(entity);
  return true;
}

// Opens a block: adds an empty model and its entity, then makes the model current so that the
// following brush, patch and arch lines fill it until "end".
bool commandModel(parser_t& p, int32_t line) {
  std::string className;
  if (!readWord(p, line, &className)) {
    return false;
  }
  mkmapEntity_t entity{};
  entity.keys.emplace_back("classname", className);
  entity.keys.emplace_back("model", "*" + std::to_string(p.desc->models.size()));
  if (!readKeys(p, line, &entity)) {
    return false;
  }
  p.desc->models.push_back(mkmapModel_t{});
  p.desc->entities.push_back(entity);
  // Cannot be 0, because the world already holds that index, so 0 is free to mean "outside a
  // block".
  p.currentModel = static_cast<int32_t>(p.desc->models.size() - 1);
  p.blockLine = line;
  return true;
}

// Adds an entity with no model key of its own; classname is its first key, as for doors and
// models.
bool commandEntity(parser_t& p, int32_t line) {
  std::string className;
  if (!readWord(p, line, &className)) {
    return false;
  }
  mkmapEntity_t entity{};
  entity.keys.emplace_back("classname", className);
  if (!readKeys(p, line, &entity)) {
    return false;
  }
  p.desc->entities.push_back(entity);
  return true;
}

bool commandVis(parser_t& p, int32_t line) {
  if (atLineEnd(p, line)) {
    return fail(p, line, "vis takes all, none, flood or pairs of clusters");
  }
  const std::string& word = p.tokens[p.pos].text;
  if (word == "all" || word == "none" || word == "flood") {
    // The last vis line decides the mode. Pairs from an earlier line stay in visPairs.
    p.desc->visMode = word == "all" ? MKMAP_VIS_ALL : word == "none" ? MKMAP_VIS_NONE : MKMAP_VIS_FLOOD;
    p.pos++;
    if (!atLineEnd(p, line)) {
      return fail(p, line, "vis " + word + " takes nothing more");
    }
    return true;
  }
  // Several lines of pairs add up, since visPairs is not cleared here.
  p.desc->visMode = MKMAP_VIS_PAIRS;
  while (!atLineEnd(p, line)) {
    int32_t a;
    int32_t b;
    // An odd count fails here: "vis 0 1 2" finds no partner for the 2.
    if (!readInt(p, line, &a) || !readInt(p, line, &b)) {
      return fail(p, line, "vis takes all, none, flood or pairs of clusters");
    }
    if (a < 0 || b < 0) {
      return fail(p, line, "clusters are numbered from 0");
    }
    p.desc->visPairs.emplace_back(a, b);
  }
  return true;
}

}  // namespace

// Returns -1 for an unknown name, which differs from the 0 of "none". Case matters.
int32_t Mkmap_ContentFlag(const std::string& name) {
  for (const flagName_t& f : contentNames) {
    if (name == f.name) {
      return f.value;
    }
  }
  return -1;
}

// The same lookup in the surface table. The two tables are separate: "water" is unknown here.
int32_t Mkmap_SurfaceFlag(const std::string& name) {
  for (const flagName_t& f : surfaceNames) {
    if (name == f.name) {
      return f.value;
    }
  }
  return -1;
}

bool Mkmap_ParseText(const std::string& text, mkmapDesc_t* desc, std::string* error) {
  *desc = mkmapDesc_t{};
  // Model 0 and entity 0 must exist before the first command: brushes and rooms go into the world
  // model, and "world" adds its keys to the worldspawn entity.
  desc->models.resize(1);
  desc->entities.push_back({{{"classname", "worldspawn"}}});
  parser_t p{{}, 0, desc, error, 0, 0};
  tokenize(text, &p.tokens);
  while (p.pos < p.tokens.size()) {
    const token_t command = p.tokens[p.pos++];
    const int32_t line = command.line;
    const std::string& word = command.text;
    const bool inModel = p.currentModel != 0;
    bool ok;
    if (command.quoted) {
      ok = fail(p, line, "a line starts with a command, not a quoted word");
    } else if (word == "brush") {
      // brush, patch and arch are tested before inModel because they work both in a block and
      // outside it; the commands after that test are refused inside one.
      ok = commandBrush(p, line);
    } else if (word == "patch") {
      ok = commandPatch(p, line);
    } else if (word == "arch") {
      ok = commandArch(p, line);
    } else if (word == "end") {
      ok = inModel ? true : fail(p, line, "end without model");
      // Later brushes go to the world again.
      p.currentModel = 0;
    } else if (inModel) {
      ok = fail(p, line, "a model block holds only brush, patch and arch lines (\"" + word + "\")");
    } else if (word == "shader") {
      ok = commandShader(p, line);
    } else if (word == "room") {
      ok = commandRoom(p, line);
    } else if (word == "hole") {
      ok = commandHole(p, line);
    } else if (word == "area") {
      ok = commandArea(p, line);
    } else if (word == "door") {
      ok = commandMover(p, line, "func_door");
    } else if (word == "plat") {
      ok = commandMover(p, line, "func_plat");
    } else if (word == "model") {
      ok = commandModel(p, line);
    } else if (word == "entity") {
      ok = commandEntity(p, line);
    } else if (word == "world") {
      ok = readKeys(p, line, &desc->entities[0]);
    } else if (word == "vis") {
      ok = commandVis(p, line);
    } else {
      ok = fail(p, line, "unknown command \"" + word + "\"");
    }
    if (!ok) {
      // Commands before the failing one stay in desc, so a false result leaves it partly filled.
      return false;
    }
    // A patch's points may end on a later line; nothing may follow them there.
    const int32_t lastLine = p.tokens[p.pos - 1].line;
    if (!atLineEnd(p, lastLine)) {
      return fail(p, lastLine, "unexpected \"" + p.tokens[p.pos].text + "\"");
    }
  }
  // Reported at the model line, since the end of the text says little about which block was left
  // open.
  if (p.currentModel != 0) {
    return fail(p, p.blockLine, "model without end");
  }
  return true;
}
