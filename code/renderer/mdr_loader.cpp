// The MDR loader: a skeletal model read field by field into a rebuilt hunk block (frames
// uncompressed, offsets of its own), every read checked against the file and every
// write against the block; the compressed bone expansion and the tag lookup.
// May call: the host table (files, hunk, printing) and the shader registry.
#include <cstdio>
#include <cstring>

#include "core/kstring.h"
#include "renderer_internal.h"

namespace {

// Turns an MDR file into one hunk block and reads tags back out of it. R_RegisterMDR reads the
// file, checks its first four bytes, hands it to R_LoadMDR and frees the buffer. The loader fills
// the block front to back: header, frames, levels of detail with their surfaces, then tags, so a
// section's offset is whatever has been used when it starts. The copy helpers share one source and
// one target. The model gets its data pointer only after the last tag passes, and R_RegisterMDR
// resets the model when the load fails.
constexpr int32_t MDR_VERSION = 2;
constexpr int32_t HEADER_BYTES = 104;
constexpr int32_t SURFACE_BYTES = 168;

// A cursor over the file with the bounds every read is checked against.
struct mdrSource_t {
  const uint8_t* file;
  // The end the file's header declares, not the size read; bytes past it count as out of range.
  int64_t end;
  bool has(int64_t offset, int64_t bytes) const { return offset >= 0 && bytes >= 0 && offset + bytes <= end; }
};

// The block being written: every record's end is compared with the block's end first.
struct mdrTarget_t {
  uint8_t* block;
  int64_t size;
  int64_t used;
  // Gives out the next bytes uncleared. On null nothing is used up, so the caller has to test
  // before writing.
  uint8_t* take(int64_t bytes) {
    if (bytes < 0 || used + bytes > size) {
      return nullptr;
    }
    uint8_t* at = block + used;
    used += bytes;
    return at;
  }
};

int32_t broken(const char* name) {
  ri.PrintAtLevel(PRINT_WARNING, "R_LoadMDR: %s has broken structure.\n", name);
  return 0;
}

void copyFloats(float* out, const uint8_t* in, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    out[i] = R_ModelFloat(in + 4 * i);
  }
}

// Copies every frame into the block in the full layout, whichever form the file uses. Returns 1,
// or 0 after a warning.
int32_t copyFrames(const mdrSource_t& src, mdrTarget_t& dst, const mdrHeader_t* header, int64_t fileOffset,
                   bool compressed, const char* name) {
  const int32_t bones = header->boneCount;
  // A compressed frame has no name and 24 bytes per bone instead of 48. With 2 bones that is 40 +
  // 48 = 88 bytes in the file.
  const int64_t stride = compressed ? 40 + 24LL * bones : R_MDRFrameBytes(bones);
  // One test covers the reads of all frames, so the loop only has to watch the block.
  if (!src.has(fileOffset, stride * header->frameCount)) {
    return broken(name);
  }
  for (int32_t f = 0; f < header->frameCount; f++) {
    const uint8_t* in = src.file + fileOffset + stride * f;
    auto* frame = reinterpret_cast<mdrFrame_t*>(dst.take(R_MDRFrameBytes(bones)));
    if (frame == nullptr) {
      return broken(name);
    }
    copyFloats(frame->mins, in, 3);
    copyFloats(frame->maxs, in + 12, 3);
    copyFloats(frame->localOrigin, in + 24, 3);
    frame->radius = R_ModelFloat(in + 36);
    // The accessor returns const bones; these lie in the block just taken, so writing them is
    // allowed.
    auto* out = const_cast<mdrBone_t*>(R_MDRBones(frame));
    if (compressed) {
      std::memset(frame->name, 0, sizeof(frame->name));
      for (int32_t b = 0; b < bones; b++) {
        R_ExpandMDRBone(out[b].matrix, in + 40 + 24 * b);
      }
    } else {
      std::memcpy(frame->name, in + 40, sizeof(frame->name));
      frame->name[15] = '\0';
      for (int32_t b = 0; b < bones; b++) {
        copyFloats(&out[b].matrix[0][0], in + 56 + 48 * b, 12);
      }
    }
  }
  return 1;
}

// Rebuilds one surface as header, vertices with their weights, then triangles, packed without
// gaps. The offsets it stores count from the surface itself. R_LoadMDR steps on with the file's
// own offset only after this has returned 1.
int32_t copySurface(const mdrSource_t& src, mdrTarget_t& dst, int64_t at, int32_t boneCount, const char* name) {
  auto* surface = reinterpret_cast<mdrSurface_t*>(dst.take(SURFACE_BYTES));
  if (!src.has(at, SURFACE_BYTES) || surface == nullptr) {
    return broken(name);
  }
  const uint8_t* in = src.file + at;
  // The draw queue is given a pointer to this field, so it has to say which kind of surface
  // follows.
  surface->ident = MODEL_SURFACE_MDR;
  std::memcpy(surface->name, in + 4, 64);
  surface->name[63] = '\0';
  // Skin entries are matched to this name with an exact strcmp, so the stored case decides whether
  // one is found.
  K_ToLower(surface->name);
  std::memcpy(surface->shader, in + 68, 64);
  surface->shader[63] = '\0';
  // Becomes 0 when the lookup yields only the default shader.
  surface->shaderIndex = R_ModelShaderHandle(surface->shader);
  // Negative, leading back to the model header: a surface 1000 bytes into the block stores -1000.
  surface->headerOffset = static_cast<int32_t>(-(reinterpret_cast<uint8_t*>(surface) - dst.block));
  surface->vertexCount = R_ModelInt(in + 140);
  surface->triangleCount = R_ModelInt(in + 148);
  surface->boneRefCount = 0;
  if (surface->vertexCount > MD3_MAX_VERTEXES) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadMDR: %s has more than %i verts on %s (%i).\n", name, MD3_MAX_VERTEXES,
                    surface->name[0] != '\0' ? surface->name : "a surface", surface->vertexCount);
    return 0;
  }
  if (surface->triangleCount > MD3_MAX_TRIANGLES) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadMDR: %s has more than %i triangles on %s (%i).\n", name,
                    MD3_MAX_TRIANGLES, surface->name[0] != '\0' ? surface->name : "a surface",
                    surface->triangleCount);
    return 0;
  }
  if (surface->vertexCount < 0 || surface->triangleCount < 0) {
    return broken(name);
  }
  surface->verticesOffset = SURFACE_BYTES;
  // Vertices vary in length, so each one's place is known only after the weight count before it:
  // 24 bytes plus 20 per weight, 64 for a vertex with 2 weights.
  int64_t vertexAt = at + R_ModelInt(in + 144);
  for (int32_t v = 0; v < surface->vertexCount; v++) {
    if (!src.has(vertexAt, 24)) {
      return broken(name);
    }
    const int32_t weights = R_ModelInt(src.file + vertexAt + 20);
    auto* vertex = reinterpret_cast<mdrVertex_t*>(dst.take(24 + 20LL * weights));
    // The space is taken before the count is judged, but nothing is written until the count, the
    // space and the file range have all passed.
    if (weights < 0 || vertex == nullptr || !src.has(vertexAt, 24 + 20LL * weights)) {
      return broken(name);
    }
    copyFloats(vertex->normal, src.file + vertexAt, 3);
    copyFloats(vertex->texCoord, src.file + vertexAt + 12, 2);
    vertex->weightCount = weights;
    auto* weight = reinterpret_cast<mdrWeight_t*>(vertex + 1);
    for (int32_t w = 0; w < weights; w++) {
      const uint8_t* win = src.file + vertexAt + 24 + 20 * w;
      weight[w].boneIndex = R_ModelInt(win);
      // Skinning reads the bone of every weight from the frame's bone array.
      if (weight[w].boneIndex < 0 || weight[w].boneIndex >= boneCount) {
        return broken(name);
      }
      weight[w].boneWeight = R_ModelFloat(win + 4);
      copyFloats(weight[w].offset, win + 8, 3);
    }
    vertexAt += 24 + 20LL * weights;
  }
  // Known only now, since the weight counts decide how long the vertices run.
  surface->trianglesOffset = static_cast<int32_t>(dst.block + dst.used - reinterpret_cast<uint8_t*>(surface));
  const int64_t trianglesAt = at + R_ModelInt(in + 152);
  auto* triangles = reinterpret_cast<int32_t*>(dst.take(12LL * surface->triangleCount));
  if (triangles == nullptr || !src.has(trianglesAt, 12LL * surface->triangleCount)) {
    return broken(name);
  }
  for (int32_t i = 0; i < 3 * surface->triangleCount; i++) {
    triangles[i] = R_ModelInt(src.file + trianglesAt + 4 * i);
    // Indices must name a vertex of this surface; a surface with triangles but no vertices fails
    // at its first index.
    if (triangles[i] < 0 || triangles[i] >= surface->vertexCount) {
      return broken(name);
    }
  }
  surface->endOffset = static_cast<int32_t>(dst.block + dst.used - reinterpret_cast<uint8_t*>(surface));
  // The file's bone reference list is not copied: the count is 0 and the offset names the
  // surface's end.
  surface->boneRefsOffset = surface->endOffset;
  return 1;
}

}  // namespace

// Unpacks twelve 16-bit values, low byte first, each stored with 32768 added: three translations,
// then the nine rotation entries row by row.
void R_ExpandMDRBone(float matrix[3][4], const uint8_t compressed[24]) {
  float values[12];
  for (int32_t i = 0; i < 12; i++) {
    const int32_t v = compressed[2 * i] | (compressed[2 * i + 1] << 8);
    // Translations are in steps of 1/64, so 32832 gives 64 / 64 = 1. Rotation entries divide by
    // 32766, so 65534 gives 1.
    values[i] = static_cast<float>(v - 32768) * (i < 3 ? 1.0f / 64 : 1.0f / 32766);
  }
  for (int32_t row = 0; row < 3; row++) {
    matrix[row][3] = values[row];
    for (int32_t column = 0; column < 3; column++) {
      matrix[row][column] = values[3 + row * 3 + column];
    }
  }
}

// Checks the header, sizes and allocates the block, then copies section by section. A return of 0
// can leave the model partly filled in, which the caller has to undo.
int32_t R_LoadMDR(renderModel_t* model, const uint8_t* file, int32_t size, const char* name) {
  if (size < HEADER_BYTES) {
    return broken(name);
  }
  const int32_t version = R_ModelInt(file + 4);
  if (version != MDR_VERSION) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadMDR: %s has wrong version (%i should be %i)\n", name, version,
                    MDR_VERSION);
    return 0;
  }
  const int64_t end = R_ModelInt(file + 100);
  if (end > size) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadMDR: Header of %s is broken. Wrong filesize declared!\n", name);
    return 0;
  }
  model->kind = MODKIND_MDR;
  const int32_t frameCount = R_ModelInt(file + 72);
  const int32_t boneCount = R_ModelInt(file + 76);
  const int64_t framesOffset = R_ModelInt(file + 80);
  const bool compressed = framesOffset < 0;
  // Sizes in 64 bits: file counts multiplied in 32 would wrap and pass. More bones than
  // the skinning array holds are refused here rather than overrun at draw time.
  if (end < HEADER_BYTES || boneCount < 0 || boneCount > MDR_MAX_BONES) {
    return broken(name);
  }
  int64_t blockSize = end;
  if (compressed && frameCount > 0) {
    // Each compressed frame grows by a 16-byte name and 24 bytes per bone: with 2 bones, 88
    // becomes 152. Testing for a positive count keeps a negative one from shrinking the block.
    blockSize += 16LL * frameCount + 24LL * frameCount * boneCount;
  }
  // The frames must fit before anything is allocated, and the total must fit the 32-bit size
  // passed to the hunk.
  if ((frameCount > 0 && HEADER_BYTES + frameCount * R_MDRFrameBytes(boneCount) > blockSize) ||
      blockSize > 0x7FFFFFFF) {
    return broken(name);
  }
  if (frameCount < 1) {
    ri.PrintAtLevel(PRINT_WARNING, "R_LoadMDR: %s has no frames\n", name);
    return 0;
  }
  model->dataBytes += static_cast<int32_t>(blockSize);
  const mdrSource_t src{file, end};
  mdrTarget_t dst{static_cast<uint8_t*>(ri.Hunk_Alloc(static_cast<int32_t>(blockSize), 1)), blockSize, 0};
  // Cannot be null: the block is at least the declared end, which was checked against the header
  // size.
  auto* header = reinterpret_cast<mdrHeader_t*>(dst.take(HEADER_BYTES));
  std::memset(header, 0, HEADER_BYTES);
  std::memcpy(header->ident, file, 4);
  header->version = version;
  std::memcpy(header->name, file + 8, sizeof(header->name));
  header->name[63] = '\0';
  header->frameCount = frameCount;
  header->boneCount = boneCount;
  header->framesOffset = HEADER_BYTES;
  header->lodCount = R_ModelInt(file + 84);
  header->tagCount = R_ModelInt(file + 92);
  model->lodCount = header->lodCount;
  if (header->lodCount < 0 || header->tagCount < 0) {
    return broken(name);
  }
  // A negative frames offset marks the compressed form; its magnitude is the real position.
  if (!copyFrames(src, dst, header, compressed ? -framesOffset : framesOffset, compressed, name)) {
    return 0;
  }

  header->lodsOffset = static_cast<int32_t>(dst.used);
  int64_t lodAt = R_ModelInt(file + 88);
  // Each pass takes space for a level and each surface takes more, so an absurd count ends when
  // the block is full.
  for (int32_t l = 0; l < header->lodCount; l++) {
    const int64_t lodStart = dst.used;
    auto* lod = reinterpret_cast<mdrLod_t*>(dst.take(sizeof(mdrLod_t)));
    if (lod == nullptr || !src.has(lodAt, 12)) {
      return broken(name);
    }
    lod->surfaceCount = R_ModelInt(file + lodAt);
    lod->surfacesOffset = sizeof(mdrLod_t);
    if (lod->surfaceCount < 0) {
      return broken(name);
    }
    // Surface positions count from the start of their level in the file, not from the file's
    // start.
    int64_t surfaceAt = lodAt + R_ModelInt(file + lodAt + 4);
    for (int32_t s = 0; s < lod->surfaceCount; s++) {
      if (!copySurface(src, dst, surfaceAt, boneCount, name)) {
        return 0;
      }
      // This read is in range because copySurface has checked all 168 bytes of the surface's
      // header.
      surfaceAt += R_ModelInt(file + surfaceAt + 164);
    }
    // Distance from this level to the next in the rebuilt block, used to walk the levels; the
    // file's own distance only moves lodAt.
    lod->endOffset = static_cast<int32_t>(dst.used - lodStart);
    lodAt += R_ModelInt(file + lodAt + 8);
  }

  header->tagsOffset = static_cast<int32_t>(dst.used);
  const int64_t tagsAt = R_ModelInt(file + 96);
  auto* tags = reinterpret_cast<mdrTag_t*>(dst.take(36LL * header->tagCount));
  if (tags == nullptr || !src.has(tagsAt, 36LL * header->tagCount)) {
    return broken(name);
  }
  for (int32_t t = 0; t < header->tagCount; t++) {
    tags[t].boneIndex = R_ModelInt(file + tagsAt + 36 * t);
    // R_FindMDRTag indexes the frame's bones with this value unchecked.
    if (tags[t].boneIndex < 0 || tags[t].boneIndex >= boneCount) {
      return broken(name);
    }
    std::memcpy(tags[t].name, file + tagsAt + 36 * t + 4, sizeof(tags[t].name));
    tags[t].name[31] = '\0';
  }
  header->endOffset = static_cast<int32_t>(dst.used);
  // Set last, so a load that fails partway never publishes its block.
  model->data = header;
  return 1;
}

// Loads the named file into the model and returns its handle, or 0. A file that cannot be read
// returns quietly with the model untouched, while one that fails to load is reported.
refHandle_t R_RegisterMDR(const char* name, renderModel_t* model) {
  void* buffer = nullptr;
  const int32_t size = ri.FS_ReadFile(name, &buffer);
  if (buffer == nullptr) {
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const int32_t loaded = size >= 4 && std::memcmp(bytes, "RDM5", 4) == 0 ? R_LoadMDR(model, bytes, size, name) : 0;
  // The buffer can go even after success, since the block holds copies and no pointers into the
  // file.
  ri.FS_FreeFile(buffer);
  if (!loaded) {
    ri.PrintAtLevel(PRINT_WARNING, "R_RegisterMDR: couldn't load mdr file %s\n", name);
    // The loader may already have set the kind and level count, so both are put back along with
    // the data.
    model->kind = MODKIND_BAD;
    model->data = nullptr;
    model->lodCount = 0;
    return 0;
  }
  return model->handle;
}

// Fills out from the bone the first tag of that name is tied to. An unknown name returns null and
// leaves out unwritten.
tagOrientation_t* R_FindMDRTag(const mdrHeader_t* mdr, int32_t frame, const char* tagName, tagOrientation_t* out) {
  // Frames outside the range use the nearest one: with 10 frames, 12 becomes 9 and -3 becomes 0.
  if (frame >= mdr->frameCount) {
    frame = mdr->frameCount - 1;
  }
  if (frame < 0) {
    frame = 0;
  }
  const auto* tags = reinterpret_cast<const mdrTag_t*>(reinterpret_cast<const uint8_t*>(mdr) + mdr->tagsOffset);
  for (int32_t i = 0; i < mdr->tagCount; i++) {
    if (std::strcmp(tags[i].name, tagName) != 0) {
      continue;
    }
    const mdrBone_t& bone = R_MDRBones(R_MDRFrame(mdr, frame))[tags[i].boneIndex];
    for (int32_t j = 0; j < 3; j++) {
      out->origin[j] = bone.matrix[j][3];
      for (int32_t k = 0; k < 3; k++) {
        // The tag's axes are the columns of the bone's rotation, hence the swapped indices; the
        // fourth column is the origin.
        out->axes[j][k] = bone.matrix[k][j];
      }
    }
    return out;
  }
  return nullptr;
}
