// The IQM loader: a version 2 file checked whole (every count, offset and index against
// the file, every joint index against the skeleton) before one hunk block of exactly
// the room it needs is filled: meshes, vertex arrays, shared influences, the bind pose
// and its inverse, the decoded frame poses and the bounds.
// May call: the host table (files, hunk, printing), the shader registry and the
// skeletal helpers of skeletal_animation.cpp.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kstring.h"
#include "renderer_internal.h"

namespace {

// Checks an IQM file in full and then copies it into one hunk block. R_RegisterIQM reads the file
// and passes it to R_LoadIQM, where checkFile fills an iqmLayout_t, blockBytes sizes the block
// from it, and fill carves the block into arrays and decodes into them. fill reads without range
// tests, so what it touches has to be proved by checkFile first, and its pieces must match
// blockBytes. Both passes find the influences through meshInfluences and the shared
// influenceScratch, so two loads cannot run at the same time.
constexpr int32_t IQM_VERSION = 2;
constexpr int32_t HEADER_BYTES = 124;
constexpr char IQM_MAGIC[16] = "INTERQUAKEMODEL";

enum iqmArrayType_t : int32_t {
  IQM_POSITION = 0, IQM_TEXCOORD = 1, IQM_NORMAL = 2, IQM_TANGENT = 3, IQM_BLENDINDEXES = 4,
  IQM_BLENDWEIGHTS = 5, IQM_COLOR = 6, IQM_KEPT_TYPES = 7
};
enum iqmFormat_t : int32_t {
  IQM_BYTE = 0, IQM_UBYTE = 1, IQM_SHORT = 2, IQM_USHORT = 3, IQM_INT = 4, IQM_UINT = 5, IQM_HALF = 6,
  IQM_FLOAT = 7
};

// The header's words in file order after the magic.
struct iqmHeader_t {
  // checkFile fills these as one run of 27 words starting at version, so each has to stay a 32-bit
  // integer in this order. The assertion below notices only a change of the total size.
  int32_t version, fileSize, flags, textCount, textOffset, meshCount, meshesOffset, arrayCount, vertexCount,
      arraysOffset, triangleCount, trianglesOffset, adjacencyOffset, jointCount, jointsOffset, poseCount,
      posesOffset, animCount, animsOffset, frameCount, frameChannelCount, framesOffset, boundsOffset,
      commentCount, commentOffset, extensionCount, extensionsOffset;
};
static_assert(sizeof(iqmHeader_t) == HEADER_BYTES - 16);

struct iqmArray_t {
  int64_t offset = -1;  // -1: none in the file
  int32_t format = 0;
};

// What the checks found, for the filling pass.
struct iqmLayout_t {
  iqmHeader_t h;
  iqmArray_t arrays[IQM_KEPT_TYPES];
  int32_t influenceCount;
  int64_t jointNameBytes;
};

struct iqmFile_t {
  const uint8_t* data;
  int64_t size;
  // The sum is 64-bit, so a large offset and length cannot wrap round and pass the test.
  bool has(int64_t offset, int64_t bytes) const { return offset >= 0 && bytes >= 0 && offset + bytes <= size; }
  // There is no range test here or in real: the caller has to have covered the bytes with has()
  // before.
  int32_t word(int64_t offset) const { return R_ModelInt(data + offset); }
  float real(int64_t offset) const { return R_ModelFloat(data + offset); }
};

const char* textAt(const iqmFile_t& f, const iqmHeader_t& h, int32_t offset) {
  return reinterpret_cast<const char*>(f.data + h.textOffset + offset);
}

// Testing the start is enough, because checkFile demands a 0 as the last byte of the text block: a
// string that begins inside also ends inside. An empty block has no valid offset, so a file
// without text can have neither meshes nor joints.
bool inText(const iqmHeader_t& h, int32_t offset) { return offset >= 0 && offset < h.textCount; }

// Four joint indexes and four weights of a vertex, as the file gives them.
struct blend_t {
  uint8_t joints[4];
  float weights[4];
  uint8_t byteWeights[4];
};

blend_t blendOf(const iqmFile_t& f, const iqmLayout_t& l, int32_t vertex) {
  blend_t b{};
  const iqmArray_t& ji = l.arrays[IQM_BLENDINDEXES];
  const iqmArray_t& wi = l.arrays[IQM_BLENDWEIGHTS];
  for (int32_t k = 0; k < 4; k++) {
    // An integer index is cut to its low byte here, so 256 would read as 0. For that reason
    // checkFile tests the full word in the file and not this copy.
    b.joints[k] = ji.format == IQM_UBYTE ? f.data[ji.offset + 4LL * vertex + k]
                                         : static_cast<uint8_t>(f.word(ji.offset + 16LL * vertex + 4 * k));
    if (wi.format == IQM_UBYTE) {
      b.byteWeights[k] = f.data[wi.offset + 4LL * vertex + k];
    } else {
      b.weights[k] = f.real(wi.offset + 16LL * vertex + 4 * k);
    }
  }
  return b;
}

// Weights are compared in the file's own format, as blendOf fills only that one. Floats are
// compared by value, so a NaN equals nothing and its vertex gets an influence of its own.
bool sameBlend(const blend_t& a, const blend_t& b, bool byteWeights) {
  if (std::memcmp(a.joints, b.joints, 4) != 0) {
    return false;
  }
  if (byteWeights) {
    return std::memcmp(a.byteWeights, b.byteWeights, 4) == 0;
  }
  for (int32_t k = 0; k < 4; k++) {
    if (a.weights[k] != b.weights[k]) {
      return false;
    }
  }
  return true;
}

// Vertexes of a mesh that share joints and weights share one influence: the entries
// of the mesh, appended to `out` (when given) and counted.
int32_t meshInfluences(const iqmFile_t& f, const iqmLayout_t& l, int32_t first, int32_t count, blend_t* scratch,
                       int32_t* vertexInfluence, int32_t base) {
  const bool bytes = l.arrays[IQM_BLENDWEIGHTS].format == IQM_UBYTE;
  int32_t found = 0;
  for (int32_t v = first; v < first + count; v++) {
    const blend_t b = blendOf(f, l, v);
    int32_t k = 0;
    // A linear search, kept short by the vertex limit of a mesh. Vertexes with blends A, B, A and
    // a base of 10 get the entries 10, 11, 10, and 2 is returned. The same file data gives the
    // same result each time, so checkFile can count with a null vertexInfluence and fill can rely
    // on that count when it stores.
    while (k < found && !sameBlend(scratch[k], b, bytes)) {
      k++;
    }
    if (k == found) {
      scratch[found++] = b;
    }
    if (vertexInfluence != nullptr) {
      vertexInfluence[v] = base + k;
    }
  }
  return found;
}

// A mesh of at most 999 vertexes has at most that many influences.
blend_t influenceScratch[MD3_MAX_VERTEXES];

// Goes through the 20-byte array records and notes the offset and format of the types the loader
// keeps. A bad format, size or range refuses the file even for a type that is not used. If a type
// occurs twice, the later record wins.
bool checkArrays(const iqmFile_t& f, iqmLayout_t& l) {
  const iqmHeader_t& h = l.h;
  if (h.arrayCount <= 0 || !f.has(h.arraysOffset, 20LL * h.arrayCount)) {
    return false;
  }
  for (int32_t i = 0; i < h.arrayCount; i++) {
    const int64_t at = h.arraysOffset + 20LL * i;
    const int32_t type = f.word(at);
    const int32_t format = f.word(at + 8);
    const int32_t size = f.word(at + 12);
    // Read as unsigned, so an offset of 2^31 or more is not taken for a negative one; has() then
    // tests it against the file.
    const int64_t offset = static_cast<uint32_t>(f.word(at + 16));
    int32_t elementBytes = 0;
    switch (format) {
      case IQM_BYTE:
      case IQM_UBYTE: elementBytes = 1; break;
      case IQM_INT:
      case IQM_UINT:
      case IQM_FLOAT: elementBytes = 4; break;
      default: return false;  // 16-bit, half and unknown formats
    }
    if (size < 1 || size > 4 || !f.has(offset, static_cast<int64_t>(h.vertexCount) * size * elementBytes)) {
      return false;
    }
    bool fits = true;
    switch (type) {
      case IQM_POSITION:
      case IQM_NORMAL: fits = format == IQM_FLOAT && size == 3; break;
      case IQM_TEXCOORD: fits = format == IQM_FLOAT && size == 2; break;
      case IQM_TANGENT: fits = format == IQM_FLOAT && size == 4; break;
      case IQM_BLENDINDEXES: fits = (format == IQM_INT || format == IQM_UBYTE) && size == 4; break;
      case IQM_BLENDWEIGHTS: fits = (format == IQM_FLOAT || format == IQM_UBYTE) && size == 4; break;
      case IQM_COLOR: fits = format == IQM_UBYTE && size == 4; break;
      default: break;
    }
    if (!fits) {
      return false;
    }
    // Tangents have to be well formed but are not kept, and fill sets vertexTangents to null.
    if (type >= 0 && type < IQM_KEPT_TYPES && type != IQM_TANGENT) {
      l.arrays[type] = iqmArray_t{offset, format};
    }
  }
  return true;
}

// Returns false at the first thing wrong. On success the layout holds the header, the arrays, the
// influence count and the bytes of joint names. The order matters: counts are proved non-negative
// before they become sizes, and a table is proved to lie inside the file before its records are
// read.
bool checkFile(const iqmFile_t& f, iqmLayout_t& l, const char* name) {
  // The size test comes before memcmp so that a short or empty buffer is not read, and it also
  // ensures that the 27 header words below are there.
  if (f.size <= 123 || std::memcmp(f.data, IQM_MAGIC, 16) != 0) {
    return false;
  }
  iqmHeader_t& h = l.h;
  int32_t* words = &h.version;
  for (int32_t i = 0; i < 27; i++) {
    words[i] = f.word(16 + 4 * i);
  }
  if (h.version != IQM_VERSION) {
    ri.PrintAtLevel(PRINT_WARNING,
                    "R_LoadIQM: %s is a unsupported IQM version (%d), only version %d is supported.\n", name,
                    h.version, IQM_VERSION);
    return false;
  }
  if (h.fileSize > f.size || h.fileSize > IQM_MAX_FILE_BYTES || h.fileSize < HEADER_BYTES) {
    return false;
  }
  if (h.jointCount > IQM_MAX_JOINTS) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadIQM: %s has more than %d joints (%d).\n", name, IQM_MAX_JOINTS,
                    h.jointCount);
    return false;
  }
  // Counts used as sizes must not be negative; names must end inside the text block.
  if (h.textCount < 0 || h.meshCount < 0 || h.vertexCount < 0 || h.triangleCount < 0 || h.jointCount < 0 ||
      h.poseCount < 0 || h.frameCount < 0 || h.frameChannelCount < 0 ||
      (h.textCount > 0 && (!f.has(h.textOffset, h.textCount) || f.data[h.textOffset + h.textCount - 1] != 0))) {
    return false;
  }
  // Without meshes the vertex arrays are not looked at, so a file of joints and frames alone can
  // load; blockBytes and fill then take its vertex and triangle counts as 0.
  if (h.meshCount > 0) {
    if (!checkArrays(f, l)) {
      return false;
    }
    if (l.arrays[IQM_POSITION].offset < 0 || l.arrays[IQM_NORMAL].offset < 0 ||
        l.arrays[IQM_TEXCOORD].offset < 0) {
      ri.PrintAtLevel(PRINT_WARNING,
                      "R_LoadIQM: %s is missing IQM_POSITION, IQM_NORMAL, and/or IQM_TEXCOORD array.\n", name);
      return false;
    }
    if (h.jointCount > 0) {
      if (l.arrays[IQM_BLENDINDEXES].offset < 0 || l.arrays[IQM_BLENDWEIGHTS].offset < 0) {
        ri.PrintAtLevel(PRINT_WARNING, "R_LoadIQM: %s is missing IQM_BLENDINDEXES and/or IQM_BLENDWEIGHTS array.\n",
                        name);
        return false;
      }
      // Skinning reads the matrix of every joint index: each must name a joint.
      for (int32_t v = 0; v < h.vertexCount; v++) {
        const blend_t b = blendOf(f, l, v);
        const iqmArray_t& ji = l.arrays[IQM_BLENDINDEXES];
        for (int32_t k = 0; k < 4; k++) {
          const int32_t index = ji.format == IQM_UBYTE ? b.joints[k] : f.word(ji.offset + 16LL * v + 4 * k);
          if (index < 0 || index >= h.jointCount) {
            return false;
          }
        }
      }
    } else {
      // Without joints the blend arrays are put back to none. No influences are counted then, and
      // the weight format does not read as bytes.
      l.arrays[IQM_BLENDINDEXES] = iqmArray_t{};
      l.arrays[IQM_BLENDWEIGHTS] = iqmArray_t{};
    }
    if (h.triangleCount <= 0 || !f.has(h.trianglesOffset, 12LL * h.triangleCount)) {
      return false;
    }
    for (int64_t i = 0; i < 3LL * h.triangleCount; i++) {
      const int32_t index = f.word(h.trianglesOffset + 4 * i);
      if (index < 0 || index >= h.vertexCount) {
        return false;
      }
    }
    if (!f.has(h.meshesOffset, 24LL * h.meshCount)) {
      return false;
    }
    l.influenceCount = 0;
    // A vertex's influence entry is its mesh's: meshes must not share vertexes.
    std::vector<uint8_t> claimed(h.jointCount > 0 ? static_cast<size_t>(h.vertexCount) : 0);
    for (int32_t m = 0; m < h.meshCount; m++) {
      const int64_t at = h.meshesOffset + 24LL * m;
      const int32_t nameOffset = f.word(at);
      const int32_t material = f.word(at + 4);
      const int32_t firstVertex = f.word(at + 8);
      const int32_t vertexCount = f.word(at + 12);
      const int32_t firstTriangle = f.word(at + 16);
      const int32_t triangleCount = f.word(at + 20);
      // The offset is tested here as well as below, because the two limit messages print the name
      // before the rest of the mesh record has been checked.
      const char* meshName = inText(h, nameOffset) ? textAt(f, h, nameOffset) : "";
      // The limit also guards influenceScratch, which has MD3_MAX_VERTEXES entries: in the worst
      // case a mesh needs one for each vertex.
      if (vertexCount > MD3_MAX_VERTEXES) {
        ri.PrintAtLevel(PRINT_WARNING, "R_LoadIQM: %s has more than %i verts on %s (%i).\n", name,
                        MD3_MAX_VERTEXES, meshName[0] != '\0' ? meshName : "a surface", vertexCount);
        return false;
      }
      if (triangleCount > MD3_MAX_TRIANGLES) {
        ri.PrintAtLevel(PRINT_WARNING, "R_LoadIQM: %s has more than %i triangles on %s (%i).\n", name,
                        MD3_MAX_TRIANGLES, meshName[0] != '\0' ? meshName : "a surface", triangleCount);
        return false;
      }
      if (firstVertex < 0 || vertexCount < 0 || static_cast<int64_t>(firstVertex) + vertexCount > h.vertexCount ||
          firstTriangle < 0 || triangleCount < 0 ||
          static_cast<int64_t>(firstTriangle) + triangleCount > h.triangleCount || !inText(h, nameOffset) ||
          !inText(h, material)) {
        return false;
      }
      // The tessellator appends a mesh's vertexes only: its triangles must stay in them.
      for (int64_t i = 3LL * firstTriangle; i < 3LL * (firstTriangle + triangleCount); i++) {
        const int32_t index = f.word(h.trianglesOffset + 4 * i);
        if (index < firstVertex || index >= firstVertex + vertexCount) {
          return false;
        }
      }
      if (h.jointCount > 0) {
        for (int32_t v = firstVertex; v < firstVertex + vertexCount; v++) {
          if (claimed[v]) {
            return false;
          }
          claimed[v] = 1;
        }
        l.influenceCount += meshInfluences(f, l, firstVertex, vertexCount, influenceScratch, nullptr, 0);
      }
    }
  }
  if (h.poseCount != h.jointCount && h.poseCount != 0) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadIQM: %s has %d poses and %d joints, must have the same number or 0 poses\n",
                    name, h.poseCount, h.jointCount);
    return false;
  }
  if (h.jointCount > 0) {
    if (!f.has(h.jointsOffset, 48LL * h.jointCount)) {
      return false;
    }
    // Counts each name with its closing 0, just as fill packs them: "hip" and "leg" need 8 bytes.
    l.jointNameBytes = 0;
    for (int32_t j = 0; j < h.jointCount; j++) {
      const int64_t at = h.jointsOffset + 48LL * j;
      const int32_t nameOffset = f.word(at);
      const int32_t parent = f.word(at + 4);
      // A parent must come first: the bind pose and the skinning are built in file order.
      if (parent < -1 || parent >= j || !inText(h, nameOffset)) {
        return false;
      }
      l.jointNameBytes += static_cast<int64_t>(std::strlen(textAt(f, h, nameOffset))) + 1;
    }
  }
  if (h.poseCount > 0) {
    if (!f.has(h.posesOffset, 88LL * h.poseCount)) {
      return false;
    }
    // Every frame holds one value per set mask bit of every pose.
    int64_t channels = 0;
    for (int32_t p = 0; p < h.poseCount; p++) {
      // The word at offset 4 is the channel mask, of which fill uses the low ten bits. Two poses
      // with a mask of 0x3FF need 20 values a frame, so a frameChannelCount of 24 is accepted and
      // one of 16 refused.
      channels += __builtin_popcount(static_cast<uint32_t>(f.word(h.posesOffset + 88LL * p + 4)) & 0x3FF);
    }
    if (h.frameCount > 0 &&
        (channels > h.frameChannelCount || !f.has(h.framesOffset, 2LL * h.frameCount * h.frameChannelCount))) {
      return false;
    }
  }
  // An offset of 0 means that the file has no bounds. Otherwise there is a 32-byte record for each
  // frame, of which fill takes the first six floats.
  if (h.boundsOffset != 0 && (h.frameCount < 1 || !f.has(h.boundsOffset, 32LL * h.frameCount))) {
    return false;
  }
  return true;
}

// Carves the block: 8-byte steps, so the records holding pointers stay aligned.
struct iqmCarver_t {
  uint8_t* at;
  int64_t used;
  // Hands out the next piece and rounds its size up to 8, so 12 bytes use 16. An empty piece gives
  // null and uses nothing. The end of the block is not tested: the room is right only because
  // blockBytes adds up the same pieces with the same rounding.
  void* take(int64_t bytes) {
    if (bytes == 0) {
      return nullptr;
    }
    void* p = at + used;
    used += (bytes + 7) & ~7LL;
    return p;
  }
};

// Has to count each piece that R_LoadIQM and fill take, under the same conditions; a piece added
// there and not here would run past the block. Three vertexes need 40 bytes for positions (36
// rounded up), 24 for texture coordinates and 40 for normals.
int64_t blockBytes(const iqmLayout_t& l, bool colours, bool bounds) {
  const iqmHeader_t& h = l.h;
  const auto round = [](int64_t b) { return (b + 7) & ~7LL; };
  const int64_t v = h.meshCount > 0 ? h.vertexCount : 0;
  const int64_t t = h.meshCount > 0 ? h.triangleCount : 0;
  const int64_t weightBytes = l.arrays[IQM_BLENDWEIGHTS].format == IQM_UBYTE ? 4 : 16;
  const bool influences = l.influenceCount > 0;
  return round(sizeof(iqmModel_t)) + round(sizeof(iqmSurface_t) * static_cast<int64_t>(h.meshCount)) +
         round(12 * t) + round(12 * v) + round(8 * v) + round(12 * v) + (colours ? round(4 * v) : 0) +
         (influences ? round(4 * v) + round(4LL * l.influenceCount) + round(weightBytes * l.influenceCount) : 0) +
         round(l.jointNameBytes) + round(4LL * h.jointCount) + 2 * round(48LL * h.jointCount) +
         round(40LL * h.poseCount * h.frameCount) + (bounds ? round(24LL * (h.frameCount > 0 ? h.frameCount : 1)) : 0);
}

// Carves the arrays first and then fills them from the checked file. The block arrives zeroed, so
// pointers that are not set here, such as vertexInfluence in a model without influences, stay
// null.
void fill(iqmModel_t* iqm, iqmCarver_t& carve, const iqmFile_t& f, const iqmLayout_t& l, bool colours,
          bool bounds) {
  const iqmHeader_t& h = l.h;
  const bool meshes = h.meshCount > 0;
  // Without meshes the header's vertex and triangle counts were not checked against any array, so
  // they must not be used.
  iqm->vertexCount = meshes ? h.vertexCount : 0;
  iqm->triangleCount = meshes ? h.triangleCount : 0;
  iqm->frameCount = h.frameCount;
  iqm->surfaceCount = h.meshCount;
  iqm->jointCount = h.jointCount;
  iqm->poseCount = h.poseCount;
  iqm->meshSurfaces = static_cast<iqmSurface_t*>(carve.take(sizeof(iqmSurface_t) * static_cast<int64_t>(h.meshCount)));
  iqm->triangleIndexes = static_cast<int32_t*>(carve.take(12LL * iqm->triangleCount));
  iqm->vertexPositions = static_cast<float*>(carve.take(12LL * iqm->vertexCount));
  iqm->vertexTexCoords = static_cast<float*>(carve.take(8LL * iqm->vertexCount));
  iqm->vertexNormals = static_cast<float*>(carve.take(12LL * iqm->vertexCount));
  iqm->vertexTangents = nullptr;
  iqm->vertexRGBA = colours ? static_cast<uint8_t*>(carve.take(4LL * iqm->vertexCount)) : nullptr;
  iqm->influenceCount = l.influenceCount;
  const bool byteWeights = l.arrays[IQM_BLENDWEIGHTS].format == IQM_UBYTE;
  if (l.influenceCount > 0) {
    iqm->vertexInfluence = static_cast<int32_t*>(carve.take(4LL * iqm->vertexCount));
    iqm->influenceJoints = static_cast<uint8_t*>(carve.take(4LL * l.influenceCount));
    iqm->influenceWeights = carve.take((byteWeights ? 4LL : 16LL) * l.influenceCount);
  }
  // A value of -1 tells that the model has no joints and so no weights to read.
  iqm->weightFormat = h.jointCount > 0 ? (byteWeights ? IQM_WEIGHTS_BYTE : IQM_WEIGHTS_FLOAT) : -1;
  iqm->jointNameText = static_cast<char*>(carve.take(l.jointNameBytes));
  iqm->jointParentIndex = static_cast<int32_t*>(carve.take(4LL * h.jointCount));
  iqm->bindMatrices = static_cast<float*>(carve.take(48LL * h.jointCount));
  iqm->inverseBindMatrices = static_cast<float*>(carve.take(48LL * h.jointCount));
  iqm->frameTransforms = static_cast<float*>(carve.take(40LL * h.poseCount * h.frameCount));
  iqm->frameBounds = bounds ? static_cast<float*>(carve.take(24LL * (h.frameCount > 0 ? h.frameCount : 1))) : nullptr;

  for (int64_t i = 0; i < 3LL * iqm->triangleCount; i++) {
    iqm->triangleIndexes[i] = f.word(h.trianglesOffset + 4 * i);
  }
  for (int64_t i = 0; i < iqm->vertexCount; i++) {
    for (int32_t k = 0; k < 3; k++) {
      iqm->vertexPositions[3 * i + k] = f.real(l.arrays[IQM_POSITION].offset + 12 * i + 4 * k);
      iqm->vertexNormals[3 * i + k] = f.real(l.arrays[IQM_NORMAL].offset + 12 * i + 4 * k);
    }
    for (int32_t k = 0; k < 2; k++) {
      iqm->vertexTexCoords[2 * i + k] = f.real(l.arrays[IQM_TEXCOORD].offset + 8 * i + 4 * k);
    }
  }
  if (colours) {
    std::memcpy(iqm->vertexRGBA, f.data + l.arrays[IQM_COLOR].offset, 4 * static_cast<size_t>(iqm->vertexCount));
  }
  int32_t influences = 0;
  for (int32_t m = 0; m < h.meshCount; m++) {
    const int64_t at = h.meshesOffset + 24LL * m;
    iqmSurface_t& s = iqm->meshSurfaces[m];
    s.surfaceKind = MODEL_SURFACE_IQM;
    K_strncpyz(s.name, textAt(f, h, f.word(at)), sizeof(s.name));
    K_ToLower(s.name);
    s.shader = R_LookupShader(textAt(f, h, f.word(at + 4)), LIGHTMAP_NONE, 1);
    if (s.shader->isDefaulted) {
      s.shader = tr.defaultShader;
    }
    s.model = iqm;
    s.firstVertex = f.word(at + 8);
    s.vertexCount = f.word(at + 12);
    s.firstTriangle = f.word(at + 16);
    s.triangleCount = f.word(at + 20);
    // The running start in the shared arrays: meshes with 5 and 3 influences begin at 0 and 5.
    // vertexInfluence holds these model-wide numbers and not numbers within the mesh.
    s.firstInfluence = influences;
    s.influenceCount = 0;
    if (l.influenceCount > 0) {
      s.influenceCount = meshInfluences(f, l, s.firstVertex, s.vertexCount, influenceScratch, iqm->vertexInfluence,
                                        influences);
      // The next mesh's search overwrites influenceScratch, so its entries have to be copied out
      // now.
      for (int32_t k = 0; k < s.influenceCount; k++) {
        std::memcpy(iqm->influenceJoints + 4LL * (influences + k), influenceScratch[k].joints, 4);
        if (byteWeights) {
          std::memcpy(static_cast<uint8_t*>(iqm->influenceWeights) + 4LL * (influences + k),
                      influenceScratch[k].byteWeights, 4);
        } else {
          std::memcpy(static_cast<float*>(iqm->influenceWeights) + 4LL * (influences + k),
                      influenceScratch[k].weights, 16);
        }
      }
      influences += s.influenceCount;
    }
  }
  char* names = iqm->jointNameText;
  for (int32_t j = 0; j < h.jointCount; j++) {
    const int64_t at = h.jointsOffset + 48LL * j;
    const char* jointName = textAt(f, h, f.word(at));
    const size_t length = std::strlen(jointName) + 1;
    std::memcpy(names, jointName, length);
    names += length;
    const int32_t parent = f.word(at + 4);
    iqm->jointParentIndex[j] = parent;
    float translation[3], rotation[4], scale[3];
    for (int32_t k = 0; k < 3; k++) {
      translation[k] = f.real(at + 8 + 4 * k);
      scale[k] = f.real(at + 36 + 4 * k);
    }
    for (int32_t k = 0; k < 4; k++) {
      rotation[k] = f.real(at + 20 + 4 * k);
    }
    R_NormalizeJointQuaternion(rotation);
    float local[12], inverse[12];
    R_JointMatrix(translation, rotation, scale, local);
    R_InvertJointMatrix(local, inverse);
    float* bind = iqm->bindMatrices + 12 * j;
    float* inverseBind = iqm->inverseBindMatrices + 12 * j;
    if (parent < 0) {
      std::memcpy(bind, local, sizeof(local));
      std::memcpy(inverseBind, inverse, sizeof(inverse));
    } else {
      // A joint's bind matrix is its parent's times its own. The inverse of a product is the
      // product of the inverses in the opposite order, so the joint's own inverse goes first and
      // the finished matrix need not be inverted.
      R_MultiplyMatrix34(iqm->bindMatrices + 12 * parent, local, bind);
      R_MultiplyMatrix34(inverse, iqm->inverseBindMatrices + 12 * parent, inverseBind);
    }
  }
  int64_t channel = 0;
  for (int32_t frame = 0; frame < h.frameCount && h.poseCount > 0; frame++) {
    for (int32_t p = 0; p < h.poseCount; p++) {
      const int64_t at = h.posesOffset + 88LL * p;
      const uint32_t mask = static_cast<uint32_t>(f.word(at + 4));
      // Ten floats for each pose of each frame: three of translation, four of rotation from out +
      // 3, and three of scale.
      float* out = iqm->frameTransforms + 10 * (static_cast<int64_t>(frame) * h.poseCount + p);
      for (int32_t c = 0; c < 10; c++) {
        out[c] = f.real(at + 8 + 4 * c);
        if (mask & (1u << c)) {
          const uint8_t* value = f.data + h.framesOffset + 2 * channel++;
          // A masked channel is a base plus an unsigned 16-bit value, low byte first, times a
          // scale: base -1, scale 0.001 and the bytes DC 05 (1500) give 0.5. A channel whose bit
          // is clear keeps the base and uses up no value. Reading byte by byte needs no alignment
          // of the frame data.
          out[c] += static_cast<float>(value[0] | (value[1] << 8)) * f.real(at + 48 + 4 * c);
        }
      }
      // A rotation rebuilt from 16-bit steps need not come out at unit length.
      R_NormalizeJointQuaternion(out + 3);
    }
    // Channels a frame has beyond the poses' masks are skipped.
    channel = static_cast<int64_t>(frame + 1) * h.frameChannelCount;
  }
  if (bounds && h.boundsOffset != 0) {
    for (int64_t frame = 0; frame < h.frameCount; frame++) {
      for (int32_t k = 0; k < 6; k++) {
        iqm->frameBounds[6 * frame + k] = f.real(h.boundsOffset + 32 * frame + 4 * k);
      }
    }
  } else if (bounds) {
    float* box = iqm->frameBounds;
    // The box starts from the first vertex, since starting from zero would stretch it to the
    // origin. With no vertexes it stays all zero. The first three floats are the minimum and the
    // last three the maximum.
    for (int32_t k = 0; k < 3; k++) {
      box[k] = iqm->vertexCount > 0 ? iqm->vertexPositions[k] : 0;
      box[3 + k] = box[k];
    }
    for (int64_t i = 1; i < iqm->vertexCount; i++) {
      for (int32_t k = 0; k < 3; k++) {
        box[k] = std::fmin(box[k], iqm->vertexPositions[3 * i + k]);
        box[3 + k] = std::fmax(box[3 + k], iqm->vertexPositions[3 * i + k]);
      }
    }
  }
}

}  // namespace

// Returns 1 with model->data set, or 0 with the model untouched, because nothing is written to it
// or taken from the hunk until the checks and the size test have passed. The result holds copies
// and no pointers into data, so the caller may free the file afterwards.
int32_t R_LoadIQM(renderModel_t* model, const uint8_t* data, int32_t size, const char* name) {
  const iqmFile_t f{data, size};
  iqmLayout_t layout{};
  if (!checkFile(f, layout, name)) {
    return 0;
  }
  const iqmHeader_t& h = layout.h;
  const bool colours = h.meshCount > 0 && layout.arrays[IQM_COLOR].offset >= 0;
  // A static mesh model without bounds in the file gets one box grown from its vertexes.
  const bool bounds = h.boundsOffset != 0 || (h.meshCount > 0 && h.frameCount == 0);
  const int64_t bytes = blockBytes(layout, colours, bounds);
  // The hunk takes a 32-bit size. Even a small file can ask for more, since poses with empty masks
  // need no frame data in the file but still get 40 bytes for each frame here.
  if (bytes > 0x7FFFFFFF) {
    return 0;
  }
  model->kind = MODKIND_IQM;
  model->dataBytes += static_cast<int32_t>(bytes);
  auto* block = static_cast<uint8_t*>(ri.Hunk_Alloc(static_cast<int32_t>(bytes), 1));
  std::memset(block, 0, static_cast<size_t>(bytes));
  iqmCarver_t carve{block, 0};
  // The model record is carved first and so sits at the very start of the block.
  auto* iqm = static_cast<iqmModel_t*>(carve.take(sizeof(iqmModel_t)));
  fill(iqm, carve, f, layout, colours, bounds);
  model->data = iqm;
  return 1;
}

// Returns the model's handle, or 0. A file that cannot be read leaves the model as it was and
// prints nothing here; one that fails to load prints a warning and marks the model MODKIND_BAD
// with no data.
refHandle_t R_RegisterIQM(const char* name, renderModel_t* model) {
  void* buffer = nullptr;
  const int32_t size = ri.FS_ReadFile(name, &buffer);
  if (buffer == nullptr) {
    return 0;
  }
  const int32_t loaded = R_LoadIQM(model, static_cast<const uint8_t*>(buffer), size, name);
  // Freed before the result is tested, so that success and failure both release the buffer.
  ri.FS_FreeFile(buffer);
  if (!loaded) {
    ri.PrintAtLevel(PRINT_WARNING, "R_RegisterIQM: couldn't load iqm file %s\n", name);
    model->kind = MODKIND_BAD;
    model->data = nullptr;
    return 0;
  }
  return model->handle;
}
