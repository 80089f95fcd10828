// The three file writers: records laid out as the formats give them, every number
// stored little-endian through the byte-order helpers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/kbyteorder.h"
#include "mkmodel/mkmodel.h"

namespace {

constexpr float PI = 3.14159265358979323846f;

// A growing output buffer. Sections whose position or length isn't known yet get a zero
// placeholder, and patch() fills it in once the bytes before that point have been appended. size()
// therefore doubles as the offset of the next byte to be written.
struct bytes_t {
  std::vector<uint8_t> data;
  int32_t size() const { return static_cast<int32_t>(data.size()); }
  void u8(uint8_t v) { data.push_back(v); }
  void i16(int16_t v) {
    uint8_t b[2];
    K_CopyByteSwapped16(b, &v);
    data.insert(data.end(), b, b + 2);
  }
  // Only the bit pattern matters: 65535 passes through i16 as -1 and still comes out as the bytes
  // FF FF.
  void u16(uint16_t v) { i16(static_cast<int16_t>(v)); }
  void i32(int32_t v) {
    uint8_t b[4];
    K_CopyByteSwapped32(b, &v);
    data.insert(data.end(), b, b + 4);
  }
  void f32(float v) { i32(std::bit_cast<int32_t>(v)); }
  // A fixed-size, zero-padded name (always terminated inside its field).
  void name(const std::string& text, size_t length) {
    // Text longer than length - 1 is cut, not refused: a 16-byte field keeps 15 characters and a
    // zero.
    for (size_t i = 0; i < length; i++) {
      data.push_back(i + 1 < length && i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
  }
  // Overwrites four bytes that must already exist and never grows the buffer. The position counts
  // from the start of the buffer, even when the value stored is relative to a surface or LOD.
  void patch(int32_t at, int32_t v) {
    uint8_t b[4];
    K_CopyByteSwapped32(b, &v);
    std::memcpy(&data[at], b, 4);
  }
};

// Bounding box grown point by point. The first point sets both corners; otherwise the zero start
// values would pull the origin into a box that lies away from it. With no points at all, both
// corners stay at zero.
struct box_t {
  mkmodelVec3_t mins{}, maxs{};
  bool empty = true;
  void add(const mkmodelVec3_t& p) {
    for (int32_t k = 0; k < 3; k++) {
      mins[k] = empty ? p[k] : std::min(mins[k], p[k]);
      maxs[k] = empty ? p[k] : std::max(maxs[k], p[k]);
    }
    empty = false;
  }
};

// The 24 vertexes of a cube: 4 per face with the face's normal, 2 triangles per face.
struct cube_t {
  std::vector<mkmodelVec3_t> positions, normals;
  std::vector<mkmodelVec2_t> texCoords;
  std::vector<mkmodelTriangle_t> triangles;
};

// Builds six separate faces, the negative side before the positive on x, then y, then z. Corners
// are not shared, because the three faces meeting there need different normals. The vertex order,
// texture coordinates and triangles do not depend on half, so cubes of different sizes can serve
// as frames of one surface.
cube_t makeCube(float half) {
  cube_t c;
  for (int32_t axis = 0; axis < 3; axis++) {
    for (int32_t sign = -1; sign <= 1; sign += 2) {
      // Taking the next two axes cyclically keeps (u, v, axis) right-handed, and the winding
      // choice below relies on that.
      const int32_t u = (axis + 1) % 3;
      const int32_t v = (axis + 2) % 3;
      const int32_t first = static_cast<int32_t>(c.positions.size());
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto& corner : corners) {
        mkmodelVec3_t p{};
        mkmodelVec3_t n{};
        p[axis] = sign * half;
        p[u] = corner[0] * half;
        p[v] = corner[1] * half;
        n[axis] = static_cast<float>(sign);
        c.positions.push_back(p);
        c.normals.push_back(n);
        c.texCoords.push_back({(corner[0] + 1) / 2, (corner[1] + 1) / 2});
      }
      // Clockwise seen from outside, as the world's faces are: the renderer culls the
      // other way round.
      if (sign > 0) {
        // Seen from the positive side the corners run counter-clockwise, so the last two indexes
        // are swapped. The +z face starts at vertex 20 and gives (20, 22, 21) and (20, 23, 22).
        // Seen from the negative side the same corner order is already clockwise.
        c.triangles.push_back({first, first + 2, first + 1});
        c.triangles.push_back({first, first + 3, first + 2});
      } else {
        c.triangles.push_back({first, first + 1, first + 2});
        c.triangles.push_back({first, first + 2, first + 3});
      }
    }
  }
  return c;
}

}  // namespace

// Packs a unit normal into two bytes. For +y both angles are a quarter turn, 64, giving 0x4040.
// For -y atan2 yields -64, which the mask turns into 192, giving 0xC040, a negative number once
// held in an int16_t.
int16_t Mkmodel_PackNormal(const mkmodelVec3_t& n) {
  // Latitude about z in the high byte, the angle from +z in the low byte; both in
  // 256ths of a turn.
  int32_t latitude = 0;
  int32_t longitude = 0;
  // On the z axis the latitude has no meaning and is fixed at 0, so straight up packs to 0 and
  // straight down to 128. A zero vector also takes the 128 branch.
  if (n[0] == 0 && n[1] == 0) {
    longitude = n[2] > 0 ? 0 : 128;
  } else {
    latitude = static_cast<int32_t>(std::lround(std::atan2(n[1], n[0]) * 128 / PI)) & 0xFF;
    // The clamp matters when rounding leaves z slightly beyond 1 or -1, where acos would return
    // NaN.
    longitude = static_cast<int32_t>(std::lround(std::acos(std::clamp(n[2], -1.0f, 1.0f)) * 128 / PI)) & 0xFF;
  }
  return static_cast<int16_t>((latitude << 8) | longitude);
}

// Writes header, frames, tags and surfaces in that order, patching the header as each section
// begins. Every surface needs positions and normals for every frame, with at least as many entries
// as it has texture coordinates.
std::vector<uint8_t> Mkmodel_MD3(const mkmodelMd3_t& model) {
  const int32_t frames = static_cast<int32_t>(model.frameNames.size());
  // The header holds a single tag count, taken from the first frame, so the other frames must
  // carry the same number of tags or the records after them would be misread.
  const int32_t tagCount = model.tags.empty() ? 0 : static_cast<int32_t>(model.tags[0].size());
  bytes_t out;
  out.data = {'O', 'S', 'P', '3'};
  out.i32(model.version);
  out.name("mkmodel", 64);
  out.i32(0);  // flags
  out.i32(frames);
  out.i32(tagCount);
  out.i32(static_cast<int32_t>(model.surfaces.size()));
  out.i32(0);  // skins
  // Four offsets from the start of the file follow: frames, tags, surfaces and end of file. They
  // begin at byte 92, so the frames start at byte 108.
  const int32_t offsetsAt = out.size();
  for (int32_t i = 0; i < 4; i++) {
    out.i32(0);
  }
  out.patch(offsetsAt, out.size());
  for (int32_t f = 0; f < frames; f++) {
    box_t box;
    for (const mkmodelMd3Surface_t& s : model.surfaces) {
      for (const mkmodelVec3_t& p : s.positions[f]) {
        box.add(p);
      }
    }
    // The radius is measured from the middle of the box, not from the model's origin, so it takes
    // a second pass after the box is complete. A centred cube with half size 8 gets a radius of
    // about 13.86.
    mkmodelVec3_t centre{};
    float radius = 0;
    for (int32_t k = 0; k < 3; k++) {
      centre[k] = (box.mins[k] + box.maxs[k]) / 2;
    }
    for (const mkmodelMd3Surface_t& s : model.surfaces) {
      for (const mkmodelVec3_t& p : s.positions[f]) {
        const float dx = p[0] - centre[0], dy = p[1] - centre[1], dz = p[2] - centre[2];
        radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
      }
    }
    for (float v : box.mins) out.f32(v);
    for (float v : box.maxs) out.f32(v);
    for (float v : centre) out.f32(v);
    out.f32(radius);
    out.name(model.frameNames[f], 16);
  }
  out.patch(offsetsAt + 4, out.size());
  // The tagCount test also keeps model.tags[f] from being read when the model has no tag lists at
  // all, as with Mkmodel_GridMD3.
  for (int32_t f = 0; f < frames && tagCount > 0; f++) {
    for (const mkmodelTag_t& tag : model.tags[f]) {
      out.name(tag.name, 64);
      for (float v : tag.origin) out.f32(v);
      for (const mkmodelVec3_t& axis : tag.axes) {
        for (float v : axis) out.f32(v);
      }
    }
  }
  out.patch(offsetsAt + 8, out.size());
  for (const mkmodelMd3Surface_t& s : model.surfaces) {
    // Offsets inside a surface count from its own start, unlike those in the file header. The last
    // of the five is the surface's whole length, which leads a reader to the next surface.
    const int32_t start = out.size();
    // Texture coordinates are stored once and shared by all frames, so their number decides how
    // many vertexes are written for each frame.
    const int32_t vertexes = static_cast<int32_t>(s.texCoords.size());
    out.data.insert(out.data.end(), {'O', 'S', 'P', '3'});
    out.name(s.name, 64);
    out.i32(0);
    out.i32(frames);
    out.i32(static_cast<int32_t>(s.shaders.size()));
    out.i32(vertexes);
    out.i32(static_cast<int32_t>(s.triangles.size()));
    // The five slots are, in order, triangles, shaders, texture coordinates, frame vertexes and
    // end. They sit 88 bytes into the surface, so the triangles begin at 108.
    const int32_t fields = out.size();
    for (int32_t i = 0; i < 5; i++) {
      out.i32(0);
    }
    out.patch(fields, out.size() - start);
    for (const mkmodelTriangle_t& t : s.triangles) {
      for (int32_t v : t) out.i32(v);
    }
    out.patch(fields + 4, out.size() - start);
    for (const std::string& shader : s.shaders) {
      out.name(shader, 64);
      out.i32(0);
    }
    out.patch(fields + 8, out.size() - start);
    for (const mkmodelVec2_t& st : s.texCoords) {
      out.f32(st[0]);
      out.f32(st[1]);
    }
    out.patch(fields + 12, out.size() - start);
    for (int32_t f = 0; f < frames; f++) {
      for (int32_t v = 0; v < vertexes; v++) {
        for (float c : s.positions[f][v]) {
          // Positions are fixed point in 64ths of a unit: 8 becomes 512 and 10.01 becomes 641.
          // Coordinates must lie from -512 to just under 512 to fit in 16 bits.
          out.i16(static_cast<int16_t>(std::lround(c * 64)));
        }
        out.i16(Mkmodel_PackNormal(s.normals[f][v]));
      }
    }
    out.patch(fields + 16, out.size() - start);
  }
  out.patch(offsetsAt + 12, out.size());
  return out.data;
}

// Maps a signed value to an unsigned 16-bit one with zero at 32768. At scale 64, a translation of
// 8 becomes 33280, while 600 would come to 71168 and is held at 65535.
uint16_t Mkmodel_CompressBoneValue(float value, float scale) {
  const long v = std::lround(value * scale) + 32768;
  return static_cast<uint16_t>(std::clamp(v, 0L, 65535L));
}

std::vector<uint8_t> Mkmodel_MDR(const mkmodelMdr_t& model) {
  bytes_t out;
  out.data = {'R', 'D', 'M', '5'};
  out.i32(model.version);
  out.name(model.name, 64);
  out.i32(static_cast<int32_t>(model.frames.size()));
  out.i32(model.boneCount);
  // Counts and offsets are mixed in these six slots: the LOD count at +4 and the tag count at +12
  // are final already, so only +0, +8, +16 and +20 are patched.
  const int32_t offsetsAt = out.size();
  out.i32(0);  // frames
  out.i32(static_cast<int32_t>(model.lods.size()));
  out.i32(0);  // lods
  out.i32(static_cast<int32_t>(model.tags.size()));
  out.i32(0);  // tags
  out.i32(0);  // end
  // The sign is the only mark of compressed frames in the file. The header is 104 bytes, so this
  // slot holds 104 for plain frames and -104 for compressed ones.
  out.patch(offsetsAt, model.compressed ? -out.size() : out.size());
  for (const mkmodelMdrFrame_t& frame : model.frames) {
    for (float v : frame.mins) out.f32(v);
    for (float v : frame.maxs) out.f32(v);
    for (float v : frame.localOrigin) out.f32(v);
    out.f32(frame.radius);
    // Compressed frames carry no name, which changes the record size as well as the bone format.
    // With two bones a plain frame takes 152 bytes and a compressed one 88. The number of bones
    // must match model.boneCount, since frames store no count of their own.
    if (!model.compressed) {
      out.name(frame.name, 16);
    }
    for (const mkmodelBone_t& bone : frame.bones) {
      // A bone is a 3 by 4 matrix stored row by row, so elements 3, 7 and 11 are the translation.
      // The compressed form uses 64ths for those and a scale of 32766 for rotation, where 1.0
      // becomes 65534 and stays clear of the clamp.
      if (model.compressed) {
        // Translation column first, then the rotation rows.
        for (int32_t row = 0; row < 3; row++) out.u16(Mkmodel_CompressBoneValue(bone[4 * row + 3], 64));
        for (int32_t row = 0; row < 3; row++) {
          for (int32_t column = 0; column < 3; column++) {
            out.u16(Mkmodel_CompressBoneValue(bone[4 * row + column], 32766));
          }
        }
      } else {
        for (float v : bone) out.f32(v);
      }
    }
  }
  out.patch(offsetsAt + 8, out.size());
  for (const std::vector<mkmodelMdrSurface_t>& lod : model.lods) {
    // Offsets in the LOD header count from here. The header is 12 bytes long, hence the fixed 12
    // as the distance to the first surface, and its last slot receives the length of the whole
    // LOD.
    const int32_t lodStart = out.size();
    out.i32(static_cast<int32_t>(lod.size()));
    out.i32(12);
    out.i32(0);
    for (const mkmodelMdrSurface_t& s : lod) {
      const int32_t start = out.size();
      out.data.insert(out.data.end(), {'R', 'D', 'M', '5'});
      out.name(s.name, 64);
      out.name(s.shader, 64);
      out.i32(0);  // shader index
      // A negative distance back to the LOD header: -12 for the first surface, and further back
      // for later ones.
      out.i32(lodStart - start);
      out.i32(static_cast<int32_t>(s.vertexes.size()));
      // From here the slots are vertex offset, triangle count, triangle offset, bone reference
      // count, bone reference offset and surface end. Offsets count from the surface's start.
      const int32_t fields = out.size();
      out.i32(0);
      out.i32(static_cast<int32_t>(s.triangles.size()));
      out.i32(0);
      out.i32(0);  // bone references
      out.i32(0);
      out.i32(0);
      out.patch(fields, out.size() - start);
      for (const mkmodelMdrVertex_t& v : s.vertexes) {
        for (float c : v.normal) out.f32(c);
        out.f32(v.texCoord[0]);
        out.f32(v.texCoord[1]);
        // The weight count makes vertex records differ in length, so a reader has to walk them one
        // after another and cannot index them.
        out.i32(static_cast<int32_t>(v.weights.size()));
        for (const mkmodelMdrWeight_t& w : v.weights) {
          out.i32(w.bone);
          out.f32(w.weight);
          for (float c : w.offset) out.f32(c);
        }
      }
      out.patch(fields + 8, out.size() - start);
      for (const mkmodelTriangle_t& t : s.triangles) {
        for (int32_t i : t) out.i32(i);
      }
      // No bone references are written, so their offset and the surface's end are the same
      // position.
      out.patch(fields + 16, out.size() - start);
      out.patch(fields + 20, out.size() - start);
    }
    out.patch(lodStart + 8, out.size() - lodStart);
  }
  out.patch(offsetsAt + 16, out.size());
  for (const mkmodelMdrTag_t& tag : model.tags) {
    out.i32(tag.bone);
    out.name(tag.name, 32);
  }
  out.patch(offsetsAt + 20, out.size());
  return out.data;
}

// Fills a zeroed header while appending the sections, so a slot that is never set, such as
// BOUNDS_AT without bounds, reads as zero. Section offsets count from the start of the file, but
// name offsets count from the start of the text block.
std::vector<uint8_t> Mkmodel_IQM(const mkmodelIqm_t& model) {
  bytes_t out;
  // The 15 letters and the string's own terminator fill the 16 bytes exactly.
  const char magic[16] = "INTERQUAKEMODEL";
  out.data.assign(magic, magic + 16);
  const int32_t header = out.size();
  for (int32_t i = 0; i < 27; i++) {
    out.i32(0);
  }
  // The index counts 32-bit slots after the magic: MESHES_AT, slot 6, lies at byte 16 + 24 = 40.
  auto field = [&](int32_t index, int32_t value) { out.patch(header + 4 * index, value); };
  enum : int32_t {
    VERSION = 0, FILESIZE = 1, TEXTS = 3, TEXT_AT = 4, MESHES = 5, MESHES_AT = 6, ARRAYS = 7, VERTEXES = 8,
    ARRAYS_AT = 9, TRIANGLES = 10, TRIANGLES_AT = 11, JOINTS = 13, JOINTS_AT = 14, POSES = 15, POSES_AT = 16,
    FRAMES = 19, CHANNELS = 20, FRAMES_AT = 21, BOUNDS_AT = 22
  };
  field(VERSION, model.version);

  // Text: an empty name first, then every mesh, material and joint name.
  std::string text(1, '\0');
  // Returns where the name starts within the text. For Mkmodel_BoxIQM the mesh name lands at 1,
  // its material at 5, and the joints at 21 and 26. Repeated names are stored again.
  auto addText = [&](const std::string& s) {
    const int32_t at = static_cast<int32_t>(text.size());
    text += s;
    text += '\0';
    return at;
  };
  std::vector<int32_t> meshText;
  for (const mkmodelIqmMesh_t& m : model.meshes) {
    meshText.push_back(addText(m.name));
    meshText.push_back(addText(m.material));
  }
  std::vector<int32_t> jointText;
  for (const mkmodelIqmJoint_t& j : model.joints) {
    jointText.push_back(addText(j.name));
  }
  // Padding comes before the size is recorded, so the count includes it and the mesh records start
  // on a multiple of four. The box model's 30 bytes of text become 32.
  while (text.size() % 4 != 0) {
    text += '\0';
  }
  field(TEXTS, static_cast<int32_t>(text.size()));
  field(TEXT_AT, out.size());
  out.data.insert(out.data.end(), text.begin(), text.end());

  field(MESHES, static_cast<int32_t>(model.meshes.size()));
  field(MESHES_AT, out.size());
  for (size_t i = 0; i < model.meshes.size(); i++) {
    const mkmodelIqmMesh_t& m = model.meshes[i];
    out.i32(meshText[2 * i]);
    out.i32(meshText[2 * i + 1]);
    out.i32(m.firstVertex);
    out.i32(m.vertexCount);
    out.i32(m.firstTriangle);
    out.i32(m.triangleCount);
  }

  // Vertex arrays: the descriptors, then each array's data.
  struct array_t {
    int32_t type, format, size;
  };
  // Positions, texture coordinates and normals are always present; the optional arrays appear only
  // when filled, and then need an entry for every position. The format must agree with what the
  // switch below writes: 7 goes with f32, 4 with i32 and 1 with u8.
  std::vector<array_t> arrays = {{0, 7, 3}, {1, 7, 2}, {2, 7, 3}};
  if (!model.blendIndexes.empty()) {
    arrays.push_back({4, model.intIndexes ? 4 : 1, 4});
  }
  if (!model.blendWeights.empty()) {
    arrays.push_back({5, model.byteWeights ? 1 : 7, 4});
  }
  if (!model.colours.empty()) {
    arrays.push_back({6, 1, 4});
  }
  const int32_t vertexes = static_cast<int32_t>(model.positions.size());
  field(ARRAYS, static_cast<int32_t>(arrays.size()));
  field(VERTEXES, vertexes);
  field(ARRAYS_AT, out.size());
  const int32_t descriptors = out.size();
  for (const array_t& a : arrays) {
    out.i32(a.type);
    out.i32(0);
    out.i32(a.format);
    out.i32(a.size);
    out.i32(0);
  }
  for (size_t i = 0; i < arrays.size(); i++) {
    // Descriptors are 20 bytes each with the data offset in their last four, so the second array's
    // offset goes to descriptors + 36.
    out.patch(descriptors + 20 * static_cast<int32_t>(i) + 16, out.size());
    for (int32_t v = 0; v < vertexes; v++) {
      switch (arrays[i].type) {
        case 0: for (float c : model.positions[v]) out.f32(c); break;
        case 1: for (float c : model.texCoords[v]) out.f32(c); break;
        case 2: for (float c : model.normals[v]) out.f32(c); break;
        case 4:
          for (uint8_t c : model.blendIndexes[v]) {
            model.intIndexes ? out.i32(c) : out.u8(c);
          }
          break;
        case 5:
          for (float c : model.blendWeights[v]) {
            // Byte weights map 0 to 1 onto 0 to 255, so 0.5 rounds to 128. Weights outside that
            // range do not fit.
            model.byteWeights ? out.u8(static_cast<uint8_t>(std::lround(c * 255))) : out.f32(c);
          }
          break;
        case 6: for (uint8_t c : model.colours[v]) out.u8(c); break;
        default: break;
      }
    }
    while (out.size() % 4 != 0) {
      out.u8(0);
    }
  }

  field(TRIANGLES, static_cast<int32_t>(model.triangles.size()));
  field(TRIANGLES_AT, out.size());
  for (const mkmodelTriangle_t& t : model.triangles) {
    for (int32_t i : t) out.i32(i);
  }

  field(JOINTS, static_cast<int32_t>(model.joints.size()));
  field(JOINTS_AT, out.size());
  for (size_t i = 0; i < model.joints.size(); i++) {
    const mkmodelIqmJoint_t& j = model.joints[i];
    out.i32(jointText[i]);
    out.i32(j.parent);
    for (float c : j.translation) out.f32(c);
    for (float c : j.rotation) out.f32(c);
    for (float c : j.scale) out.f32(c);
  }

  // Poses: per channel the least value as offset and the range in 65535 steps.
  const int32_t frames = static_cast<int32_t>(model.frames.size());
  // The first frame decides the number of poses, and later frames must have as many. Without
  // frames there are no poses and no channels.
  const int32_t poses = frames > 0 ? static_cast<int32_t>(model.frames[0].size()) : 0;
  std::vector<std::array<float, 10>> low(poses), step(poses);
  std::vector<uint32_t> masks(poses, 0);
  int32_t channels = 0;
  for (int32_t p = 0; p < poses; p++) {
    for (int32_t c = 0; c < 10; c++) {
      float lo = model.frames[0][p][c];
      float hi = lo;
      for (int32_t f = 1; f < frames; f++) {
        lo = std::min(lo, model.frames[f][p][c]);
        hi = std::max(hi, model.frames[f][p][c]);
      }
      low[p][c] = lo;
      // A channel that never changes is stored only as its offset and leaves its mask bit clear.
      // In a three-frame Mkmodel_BoxIQM, just the top joint's z moves, from 1 to 3: its offset is
      // 1, its step 2/65535, its mask 4, and the channel count is 1.
      step[p][c] = hi > lo ? (hi - lo) / 65535.0f : 0.0f;
      if (hi > lo) {
        masks[p] |= 1u << c;
        channels++;
      }
    }
  }
  field(POSES, poses);
  field(POSES_AT, out.size());
  for (int32_t p = 0; p < poses; p++) {
    // Poses are matched to joints by index, so both lists must be in the same order. A pose beyond
    // the joints gets no parent.
    out.i32(model.joints.size() > static_cast<size_t>(p) ? model.joints[p].parent : -1);
    out.i32(static_cast<int32_t>(masks[p]));
    for (float v : low[p]) out.f32(v);
    for (float v : step[p]) out.f32(v);
  }
  field(FRAMES, frames);
  field(CHANNELS, channels);
  field(FRAMES_AT, out.size());
  for (int32_t f = 0; f < frames; f++) {
    for (int32_t p = 0; p < poses; p++) {
      for (int32_t c = 0; c < 10; c++) {
        // The mask is set only where the range is above zero, so the division never meets the zero
        // step of a constant channel. The least value is stored as 0 and the greatest as 65535.
        if (masks[p] & (1u << c)) {
          out.u16(static_cast<uint16_t>(std::lround((model.frames[f][p][c] - low[p][c]) / step[p][c])));
        }
      }
    }
  }
  // An odd number of 16-bit values leaves the file off a four-byte boundary: one channel over
  // three frames takes 6 bytes and needs 2 more.
  while (out.size() % 4 != 0) {
    out.u8(0);
  }
  // The box is taken once from the stored positions, without applying any pose, and repeated for
  // each frame.
  if (model.bounds && frames > 0) {
    field(BOUNDS_AT, out.size());
    box_t box;
    for (const mkmodelVec3_t& p : model.positions) {
      box.add(p);
    }
    for (int32_t f = 0; f < frames; f++) {
      for (float v : box.mins) out.f32(v);
      for (float v : box.maxs) out.f32(v);
      out.f32(0);
      out.f32(0);
    }
  }
  field(FILESIZE, out.size());
  return out.data;
}

// Makes a cube that grows by a fixed amount per frame: half 8 and growth 2 give 8, 10 and 12. The
// tag sits at the centre of the top face and moves up with it.
mkmodelMd3_t Mkmodel_BoxMD3(float half, int32_t frames, float growth) {
  mkmodelMd3_t model;
  mkmodelMd3Surface_t surface;
  surface.name = "box";
  surface.shaders = {"models/box/skin"};
  for (int32_t f = 0; f < frames; f++) {
    const float size = half + growth * static_cast<float>(f);
    const cube_t cube = makeCube(size);
    // These depend only on the cube's layout, not its size, so the first frame supplies them for
    // all.
    if (f == 0) {
      surface.texCoords = cube.texCoords;
      surface.triangles = cube.triangles;
    }
    surface.positions.push_back(cube.positions);
    surface.normals.push_back(cube.normals);
    model.frameNames.push_back("frame" + std::to_string(f));
    mkmodelTag_t tag;
    tag.name = "tag_top";
    tag.origin = {0, 0, size};
    model.tags.push_back({tag});
  }
  model.surfaces.push_back(surface);
  return model;
}

// Makes a flat sheet of (columns + 1) * (rows + 1) vertexes and two triangles per cell, raised by
// one unit each frame and without tags. Both columns and rows must be at least 1, as the texture
// coordinates divide by them.
mkmodelMd3_t Mkmodel_GridMD3(int32_t columns, int32_t rows, int32_t frames) {
  mkmodelMd3_t model;
  mkmodelMd3Surface_t surface;
  surface.name = "grid";
  surface.shaders = {"models/grid/skin"};
  for (int32_t f = 0; f < frames; f++) {
    std::vector<mkmodelVec3_t> positions;
    std::vector<mkmodelVec3_t> normals;
    for (int32_t y = 0; y <= rows; y++) {
      for (int32_t x = 0; x <= columns; x++) {
        // Vertexes are one unit apart, so the 16-bit range in Mkmodel_MD3 allows at most 511
        // columns, rows or frame steps.
        positions.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(f)});
        normals.push_back({0, 0, 1});
        if (f == 0) {
          surface.texCoords.push_back({static_cast<float>(x) / columns, static_cast<float>(y) / rows});
        }
      }
    }
    surface.positions.push_back(positions);
    surface.normals.push_back(normals);
    model.frameNames.push_back("frame" + std::to_string(f));
  }
  for (int32_t y = 0; y < rows; y++) {
    for (int32_t x = 0; x < columns; x++) {
      // The cell's corner with the lowest x and y; the row above starts columns + 1 further on.
      // With 4 columns, cell (1, 2) has a = 11 and triangles (11, 12, 17) and (11, 17, 16).
      const int32_t a = y * (columns + 1) + x;
      surface.triangles.push_back({a, a + 1, a + columns + 2});
      surface.triangles.push_back({a, a + columns + 2, a + columns + 1});
    }
  }
  model.surfaces.push_back(surface);
  return model;
}

// Makes a cube whose lower corners follow bone 0, which stays put, and whose upper corners follow
// bone 1, which rises one unit per frame. The box therefore stretches upward. half must be
// positive, because the sign of z picks the bone.
mkmodelMdr_t Mkmodel_BoxMDR(float half, int32_t frames, bool compressed) {
  mkmodelMdr_t model;
  model.name = "box";
  model.boneCount = 2;
  model.compressed = compressed;
  const cube_t cube = makeCube(half);
  mkmodelMdrSurface_t surface;
  surface.name = "box";
  surface.shader = "models/box/skin";
  surface.triangles = cube.triangles;
  for (size_t v = 0; v < cube.positions.size(); v++) {
    mkmodelMdrVertex_t vertex;
    vertex.normal = cube.normals[v];
    vertex.texCoord = cube.texCoords[v];
    // Each bone's space is the model's, moved by the bone: the offset is the position.
    vertex.weights.push_back({cube.positions[v][2] > 0 ? 1 : 0, 1.0f, cube.positions[v]});
    surface.vertexes.push_back(vertex);
  }
  model.lods.push_back({surface});
  for (int32_t f = 0; f < frames; f++) {
    mkmodelMdrFrame_t frame;
    frame.mins = {-half, -half, -half};
    frame.maxs = {half, half, half + static_cast<float>(f)};
    frame.localOrigin = {0, 0, static_cast<float>(f) / 2};
    // Half the cube's diagonal plus the full rise, a little more than needed. For half 8 in frame
    // 2 this gives about 15.86, while the farthest corner is about 14.46 from localOrigin.
    frame.radius = half * 1.7320508f + static_cast<float>(f);
    frame.name = "frame" + std::to_string(f);
    frame.bones.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    // The last element is the z translation; the rest is an identity rotation with no x or y
    // shift.
    frame.bones.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, static_cast<float>(f)});
    model.frames.push_back(frame);
  }
  model.tags.push_back({1, "tag_top"});
  return model;
}

// Makes the same stretching cube with joints instead of bones: corners above z = 0 follow joint 1
// and the others joint 0, each with full weight on the first of four slots.
mkmodelIqm_t Mkmodel_BoxIQM(float half, int32_t frames) {
  mkmodelIqm_t model;
  const cube_t cube = makeCube(half);
  model.positions = cube.positions;
  model.normals = cube.normals;
  model.texCoords = cube.texCoords;
  model.triangles = cube.triangles;
  for (const mkmodelVec3_t& p : cube.positions) {
    const uint8_t joint = p[2] > 0 ? 1 : 0;
    model.blendIndexes.push_back({joint, 0, 0, 0});
    model.blendWeights.push_back({1, 0, 0, 0});
  }
  model.meshes.push_back({"Box", "models/box/skin", 0, static_cast<int32_t>(cube.positions.size()), 0,
                          static_cast<int32_t>(cube.triangles.size())});
  model.joints.push_back({"root", -1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
  // The parent is an index into this list, so the root has to be added first. This joint rests one
  // unit above it.
  model.joints.push_back({"top", 0, {0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1}});
  for (int32_t f = 0; f < frames; f++) {
    // Ten channels per joint: translation, rotation with w last, then scale. The top joint's z
    // starts at 1, its resting height, so frame 0 leaves the cube unchanged and frame 2 lifts the
    // upper corners by 2.
    model.frames.push_back({mkmodelIqmPose_t{0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
                            mkmodelIqmPose_t{0, 0, 1 + static_cast<float>(f), 0, 0, 0, 1, 1, 1, 1}});
  }
  return model;
}
