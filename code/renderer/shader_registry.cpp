// The shader registry: the hash buckets and the creation-order and sort-order tables,
// the loading and indexing of every shader script at start-up, lookup by name and
// light-map slot with the shaders made from a bare image, the built-in shaders, the
// registration entries, remapping, lookup by handle and "shaderlist".
// May call: the host's files, memory, printing and errors, the script reader, the
// image manager, the parser and completion.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kscript.h"
#include "core/kstring.h"
#include "renderer_internal.h"

// Shaders are put together in the one global scratch area, and GeneratePermanentShader copies the
// result into hunk memory and enters it in the registry's tables. R_StartShaderSystem has to run
// first: it empties the registry, makes the built-in shaders and indexes the scripts before it
// looks anything up by name. R_LookupShader tries the name's hash bucket, then a script
// definition, then an image file, and hands what it built to R_CompleteShader. Since scratch is
// shared, one shader must be completed before the next is begun.
shaderScratch_t scratch;

namespace {

// Both table sizes must stay powers of two, because R_ShaderNameHash masks with tableSize - 1.
constexpr int32_t SHADER_BUCKETS = 1024;
constexpr int32_t SCRIPT_INDEX_SIZE = 2048;
constexpr int32_t MAX_SHADER_FILES = 4096;

// The buckets, table and sorted arrays hold pointers to the same records. An index into table is
// the handle and stays fixed, while an index into sorted shifts as shaders are added. The first
// count entries of both are in use.
struct shaderRegistry_t {
  shaderRecord_t* buckets[SHADER_BUCKETS];
  shaderRecord_t* table[MAX_SHADERS];
  shaderRecord_t* sorted[MAX_SHADERS];
  int32_t count;
  char* scriptText;                         // every script joined, compacted; may be null
  const char** scriptIndex[SCRIPT_INDEX_SIZE];  // null-terminated lists of name positions
};
shaderRegistry_t registry;

// The name without its last extension, at most 63 characters.
void stripExtension(const char* name, char out[64]) {
  // The copy is cut to 63 characters before the dot is searched for, so a long name may lose its
  // extension by the cut alone.
  std::snprintf(out, 64, "%s", name);
  char* dot = std::strrchr(out, '.');
  char* slash = std::strrchr(out, '/');
  // A dot before the last slash belongs to a directory: "gfx/a.b.tga" becomes "gfx/a.b", but
  // "maps.old/wall" stays whole.
  if (dot != nullptr && (slash == nullptr || dot > slash)) {
    *dot = '\0';
  }
}

// Every name of the file must be followed by "{" and a block that closes.
bool scriptFileIsSound(const char* path, const char* text) {
  // Walks the file one definition at a time and stops at the first error, so a single bad block
  // rejects the whole file. Running out of names is the normal end, and an empty file passes.
  Com_BeginScript(path);
  const char* cursor = text;
  for (;;) {
    char name[1024];
    // The name is copied because the warnings below still need it after further tokens have been
    // read.
    std::snprintf(name, sizeof(name), "%s", Com_ReadTokenAcrossLines(&cursor));
    if (name[0] == '\0') {
      return true;
    }
    const int32_t nameLine = Com_CurrentScriptLine();
    const char* token = Com_ReadTokenAcrossLines(&cursor);
    if (std::strcmp(token, "{") != 0) {
      char found[1200] = "";
      if (token[0] != '\0') {
        std::snprintf(found, sizeof(found), " (found \"%s\" on line %d)", token, Com_CurrentScriptLine());
      }
      ri.PrintAtLevel(PRINT_WARNING, "WARNING: Ignoring shader file %s. Shader \"%s\" on line %d missing opening brace%s.\n",
                      path, name, nameLine, found);
      return false;
    }
    // The 1 is the depth already entered, since the opening brace was consumed above.
    if (!Com_SkipBraceBlock(&cursor, 1)) {
      ri.PrintAtLevel(PRINT_WARNING, "WARNING: Ignoring shader file %s. Shader \"%s\" on line %d missing closing brace.\n",
                      path, name, nameLine);
      return false;
    }
  }
}

// Works in stages: read and check each file, join the accepted ones into one hunk block, compact
// it, then index the names. With no files it returns early, leaving scriptText null, which
// findDefinition takes to mean that there are no definitions.
void loadShaderScripts() {
  registry.scriptText = nullptr;
  std::memset(registry.scriptIndex, 0, sizeof(registry.scriptIndex));
  int32_t fileCount = 0;
  char** files = ri.FS_ListFilesWithExtension("scripts", ".shader", &fileCount);
  if (files == nullptr || fileCount <= 0) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: no shader files found\n");
    if (files != nullptr) {
      ri.FS_FreeNameList(files);
    }
    return;
  }
  if (fileCount > MAX_SHADER_FILES) {
    fileCount = MAX_SHADER_FILES;
  }
  // Each file is copied out and released at once: the file system's buffers are
  // temporary hunk memory, which must not be held across the permanent allocation.
  std::vector<std::string> texts(static_cast<size_t>(fileCount));
  // A rejected file keeps its place here as false, so texts and kept share the index of files.
  std::vector<bool> kept(static_cast<size_t>(fileCount), false);
  int64_t total = 0;
  for (int32_t i = 0; i < fileCount; i++) {
    char path[256];
    std::snprintf(path, sizeof(path), "scripts/%s", files[i]);
    ri.PrintAtLevel(PRINT_DEVELOPER, "...loading '%s'\n", path);
    void* buffer = nullptr;
    const int32_t length = ri.FS_ReadFile(path, &buffer);
    if (length < 0 || buffer == nullptr) {
      ri.FS_FreeNameList(files);
      ri.RaiseError(ERRKIND_DROP_CODE, "Couldn't load %s", path);
    }
    // The length the file system reported, not a terminator search alone: a file
    // with a zero byte inside is cut there, never read past its end.
    const auto* bytes = static_cast<const char*>(buffer);
    texts[i].assign(bytes, strnlen(bytes, static_cast<size_t>(length)));
    ri.FS_FreeFile(buffer);
    if (scriptFileIsSound(path, texts[i].c_str())) {
      kept[i] = true;
      total += static_cast<int64_t>(texts[i].size());
    }
  }
  ri.FS_FreeNameList(files);
  // Room for the texts, a newline after each kept file and the final zero, with some slack. Two
  // kept files of 10 and 20 bytes reserve 30 + 4 + 1 = 35 bytes and use 33. The sum is 64 bits
  // wide so that the limit can be tested before the cast to int32_t.
  const int64_t size = total + 2 * static_cast<int64_t>(fileCount) + 1;
  if (size > 0x7FFFFFFF) {
    ri.RaiseError(ERRKIND_DROP_CODE, "R_LoadShaderScripts: scripts too large");
  }
  registry.scriptText = static_cast<char*>(ri.Hunk_Alloc(static_cast<int32_t>(size), 1));
  char* end = registry.scriptText;
  // Files are joined last to first. Lookup takes the first match in the text, so when two files
  // define the same name, the one later in the file list wins. The newline keeps the last token of
  // one file from running into the first of the next.
  for (int32_t i = fileCount - 1; i >= 0; i--) {
    if (kept[i]) {
      std::memcpy(end, texts[i].data(), texts[i].size());
      end += texts[i].size();
      *end++ = '\n';
    }
  }
  *end = '\0';
  // Compacting must come before indexing, because the index stores pointers into this text and
  // moving characters afterwards would leave them pointing at the wrong places.
  Com_CompactScript(registry.scriptText);

  // Two walks: count the names of each hash, then fill the lists in text order. The
  // second walk never stores more than the first counted, whatever the text holds.
  static int32_t capacity[SCRIPT_INDEX_SIZE];
  static int32_t filled[SCRIPT_INDEX_SIZE];
  // The arrays are static and keep their values between calls, so a later start-up would add to
  // old counts without this.
  std::memset(capacity, 0, sizeof(capacity));
  std::memset(filled, 0, sizeof(filled));
  int32_t names = 0;
  Com_BeginScript("shader scripts");
  for (int32_t walk = 0; walk < 2; walk++) {
    if (walk == 1) {
      // One block serves all the lists, each with one extra slot for its ending null. With three
      // names, two in bucket 5 and one in bucket 9, those lists get 3 and 2 slots and every other
      // bucket 1, or 3 + 2048 in total. The nulls are not written here, so the code relies on
      // Hunk_Alloc returning zeroed memory.
      auto** lists = static_cast<const char**>(
          ri.Hunk_Alloc(static_cast<int32_t>(sizeof(char*)) * (names + SCRIPT_INDEX_SIZE), 1));
      for (int32_t i = 0; i < SCRIPT_INDEX_SIZE; i++) {
        registry.scriptIndex[i] = lists;
        lists += capacity[i] + 1;
      }
    }
    const char* cursor = registry.scriptText;
    for (;;) {
      // The position where the name token begins (after any blank).
      while (cursor != nullptr && (*cursor == ' ' || *cursor == '\n')) {
        cursor++;
      }
      const char* at = cursor;
      const char* token = Com_ReadTokenAcrossLines(&cursor);
      if (token[0] == '\0') {
        break;
      }
      const int32_t hash = R_ShaderNameHash(token, SCRIPT_INDEX_SIZE);
      if (walk == 0) {
        capacity[hash]++;
        names++;
      } else if (filled[hash] < capacity[hash]) {
        registry.scriptIndex[hash][filled[hash]++] = at;
      }
      token = Com_ReadTokenAcrossLines(&cursor);
      // Skipping the body keeps the words inside a block from being indexed as shader names.
      if (std::strcmp(token, "{") == 0) {
        Com_SkipBraceBlock(&cursor, 1);
      }
    }
  }
}

// The text of name's definition (at its name token), or null.
const char* findDefinition(const char* name) {
  if (registry.scriptText == nullptr) {
    return nullptr;
  }
  // The returned cursor stands just past the name, at the start of the body, and R_LookupShader
  // passes it on to R_ParseShaderBody.
  Com_BeginScript("shader scripts");
  for (const char** entry = registry.scriptIndex[R_ShaderNameHash(name, SCRIPT_INDEX_SIZE)];
       entry != nullptr && *entry != nullptr; entry++) {
    const char* cursor = *entry;
    // Different names can share a bucket, so the hash only narrows the search and the full name
    // decides.
    if (K_CompareNoCase(Com_ReadTokenAcrossLines(&cursor), name) == 0) {
      return cursor;
    }
  }
  // Names the index missed (it walks the same way, so normally none).
  const char* cursor = registry.scriptText;
  for (;;) {
    const char* token = Com_ReadTokenAcrossLines(&cursor);
    if (token[0] == '\0') {
      return nullptr;
    }
    if (K_CompareNoCase(token, name) == 0) {
      return cursor;
    }
    token = Com_ReadTokenAcrossLines(&cursor);
    if (std::strcmp(token, "{") == 0) {
      Com_SkipBraceBlock(&cursor, 1);
    }
  }
}

shaderPass_t& implicitPass(int32_t index, renderImage_t* image, int32_t rgbGen, uint32_t state) {
  // Sets just these fields and relies on R_ClearScratchShader having zeroed the rest. The pass is
  // returned by reference so that the caller can add alphaGen or the lightmapTexture mark.
  shaderPass_t& pass = scratch.passes[index];
  pass.inUse = 1;
  pass.textures[0].images[0] = image;
  pass.rgbGen = rgbGen;
  pass.glStateBits = state;
  return pass;
}

// The passes of a shader made from a bare image, by light-map slot.
void buildImplicitPasses(renderImage_t* image) {
  const int32_t slot = scratch.shader.lightmapSlot;
  switch (slot) {
    case LIGHTMAP_NONE:
      implicitPass(0, image, CGEN_LIGHTING_DIFFUSE, GLS_DEPTHMASK_TRUE);
      break;
    // The second pass multiplies what the first one drew: its source factor is the destination
    // colour and its destination factor is zero. A value of 0.5 under an image value of 0.8 gives
    // 0.4. The default case uses the same blend over a real light map.
    case LIGHTMAP_WHITEIMAGE:
      implicitPass(0, tr.whiteImage, CGEN_IDENTITY_LIGHTING, GLS_DEPTHMASK_TRUE);
      implicitPass(1, image, CGEN_IDENTITY, GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR);
      break;
    case LIGHTMAP_BY_VERTEX:
      implicitPass(0, image, CGEN_EXACT_VERTEX, GLS_DEPTHMASK_TRUE).alphaGen = AGEN_SKIP;
      break;
    case LIGHTMAP_2D:
      implicitPass(0, image, CGEN_VERTEX, GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA |
                                              GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA)
          .alphaGen = AGEN_VERTEX;
      break;
    // Here slot indexes tr.lightmaps, which relies on R_LookupShader having replaced any slot at
    // or past tr.lightmapCount.
    default:
      implicitPass(0, tr.lightmaps[slot], CGEN_IDENTITY, GLS_DEPTHMASK_TRUE).textures[0].lightmapTexture = 1;
      implicitPass(1, image, CGEN_IDENTITY, GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR);
      break;
  }
}

void insertSorted(shaderRecord_t* shader) {
  // One insertion step into an array already in order. With keys 1, 3, 5 and a new 3, the 5 moves
  // up to position 3 and the new record lands at 2, behind the older 3, so equal keys keep
  // creation order. Each moved record has its sortedPosition updated to match.
  int32_t i = registry.count - 1;  // the new record is counted already
  for (; i > 0; i--) {
    shaderRecord_t* other = registry.sorted[i - 1];
    if (other->sortKey <= shader->sortKey) {
      break;
    }
    registry.sorted[i] = other;
    other->sortedPosition = i;
  }
  registry.sorted[i] = shader;
  shader->sortedPosition = i;
}

// A registry shader without a script or image: the scratch state as it stands.
shaderRecord_t* makeBuiltIn(const char* name, float sortKey) {
  std::snprintf(scratch.shader.name, sizeof(scratch.shader.name), "%s", name);
  scratch.shader.sortKey = sortKey;
  return R_CompleteShader();
}

}  // namespace

void R_ClearScratchShader() {
  // The memset also wipes the tcMods pointers, so the loop has to link each pass's first texture
  // to its own scratch array again.
  std::memset(&scratch, 0, sizeof(scratch));
  for (int32_t i = 0; i < MAX_SHADER_PASSES; i++) {
    scratch.passes[i].textures[0].tcMods = scratch.tcMods[i];
  }
}

// Letter case and slash direction do not change the result, and hashing stops at the first dot.
// For "ab" the sum is 97 * 119 + 98 * 120 = 23303; folding in 23303 >> 10 = 22 gives 23313, and
// masking for 1024 buckets leaves 785.
int32_t R_ShaderNameHash(const char* name, int32_t tableSize) {
  int32_t sum = 0;
  for (int32_t i = 0; name[i] != '\0' && name[i] != '.'; i++) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c == '\\') {
      c = '/';
    }
    // Wrapping as the signed sum of the definition does, without overflow.
    sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(static_cast<int32_t>(c) * (119 + i)));
  }
  return (sum ^ (sum >> 10) ^ (sum >> 20)) & (tableSize - 1);
}

// Turns the scratch shader into a permanent record and enters it in all the tables. When the
// registry is full nothing is stored and the caller gets tr.defaultShader instead.
shaderRecord_t* GeneratePermanentShader() {
  if (registry.count == MAX_SHADERS) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
    return tr.defaultShader;
  }
  auto* shader = static_cast<shaderRecord_t*>(ri.Hunk_Alloc(sizeof(shaderRecord_t), 1));
  *shader = scratch.shader;
  // The sort key is tested first, so the content bit matters only for shaders that sort after
  // SS_OPAQUE.
  if (shader->sortKey <= SS_OPAQUE) {
    shader->fogPassKind = 1;
  } else if (shader->contentBits & 0x40) {
    shader->fogPassKind = 2;
  } else {
    shader->fogPassKind = 0;
  }
  // The handle is the record's index in table, so the first shader stored after start-up clears
  // the registry gets handle 0.
  shader->handle = registry.count;
  shader->sortedPosition = registry.count;
  registry.table[registry.count] = shader;
  registry.sorted[registry.count] = shader;
  registry.count++;
  // The unused tail must be null, because walks over the passes, such as the one for
  // tr.flareShader, stop at the first null pointer.
  std::memset(shader->passes, 0, sizeof(shader->passes));
  for (int32_t i = 0; i < shader->passCount && i < MAX_SHADER_PASSES; i++) {
    if (!scratch.passes[i].inUse) {
      break;
    }
    auto* pass = static_cast<shaderPass_t*>(ri.Hunk_Alloc(sizeof(shaderPass_t), 1));
    *pass = scratch.passes[i];
    for (passTexture_t& texture : pass->textures) {
      const int32_t count = texture.tcModCount;
      // The modifier list is copied as well, since the pass still points into scratch.tcMods,
      // which the next R_ClearScratchShader wipes. Without a list, pointer and count are both
      // reset so that they agree.
      if (count > 0 && texture.tcMods != nullptr) {
        auto* mods = static_cast<tcModStep_t*>(ri.Hunk_Alloc(static_cast<int32_t>(sizeof(tcModStep_t)) * count, 1));
        std::memcpy(mods, texture.tcMods, sizeof(tcModStep_t) * count);
        texture.tcMods = mods;
      } else {
        texture.tcMods = nullptr;
        texture.tcModCount = 0;
      }
    }
    shader->passes[i] = pass;
  }
  // insertSorted expects the count to include the new record and its final position to be known
  // only afterwards. The renumbering call therefore follows it and receives the position from
  // which the other records moved up by one.
  insertSorted(shader);
  R_RenumberQueuedSurfaces(shader->sortedPosition);
  const int32_t bucket = R_ShaderNameHash(shader->name, SHADER_BUCKETS);
  // New records go to the head of the chain, so a search by name meets the newest one first.
  shader->nextInBucket = registry.buckets[bucket];
  registry.buckets[bucket] = shader;
  return shader;
}

void R_StartShaderSystem() {
  ri.PrintAtLevel(PRINT_ALL, "Initializing Shaders\n");
  std::memset(&registry, 0, sizeof(registry));
  R_ClearScratchShader();
  scratch.shader.lightmapSlot = LIGHTMAP_NONE;
  scratch.passes[0].inUse = 1;
  scratch.passes[0].textures[0].images[0] = tr.defaultImage;
  scratch.passes[0].glStateBits = GLS_DEPTHMASK_TRUE;
  tr.defaultShader = makeBuiltIn("<default>", 0);
  // The same scratch state again (its pass kept), drawn as a shadow volume.
  tr.stencilShadowShader = makeBuiltIn("<stencil shadow>", SS_STENCIL_SHADOW);
  // The scripts must be indexed before the lookups below, or those names could not find their
  // definitions.
  loadShaderScripts();
  tr.projectionShadowShader = R_LookupShader("projectionShadow", LIGHTMAP_NONE, 1);
  tr.flareShader = R_LookupShader("flareShader", LIGHTMAP_NONE, 1);
  if (!tr.flareShader->isDefaulted) {
    for (int32_t i = 0; i < MAX_SHADER_PASSES && tr.flareShader->passes[i] != nullptr; i++) {
      tr.flareShader->passes[i]->glStateBits |= GLS_DEPTHTEST_DISABLE;
      tr.flareShader->passes[i]->fogAdjust = 0;
    }
  }
  tr.sunShader = R_LookupShader("sun", LIGHTMAP_NONE, 1);
}

shaderRecord_t* R_LookupShader(const char* name, int32_t lightmapSlot, int32_t mipmapped) {
  if (name == nullptr || name[0] == '\0') {
    return tr.defaultShader;
  }
  // Slots below LIGHTMAP_2D are invalid and cause a warning, while a slot past the loaded light
  // maps is replaced silently. With 4 light maps, slot 3 is kept and slot 4 becomes
  // LIGHTMAP_BY_VERTEX.
  if (lightmapSlot < LIGHTMAP_2D) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: shader '%s' has invalid lightmap index of %d\n", name, lightmapSlot);
    lightmapSlot = LIGHTMAP_BY_VERTEX;
  } else if (lightmapSlot >= 0 && lightmapSlot >= tr.lightmapCount) {
    lightmapSlot = LIGHTMAP_BY_VERTEX;
  }
  char stripped[64];
  stripExtension(name, stripped);
  for (shaderRecord_t* s = registry.buckets[R_ShaderNameHash(stripped, SHADER_BUCKETS)]; s != nullptr;
       s = s->nextInBucket) {
    // The same name may have one record for each slot. A defaulted record matches any slot, so a
    // name that failed once is not searched for again with every new slot.
    if (K_CompareNoCase(s->name, stripped) == 0 && (s->lightmapSlot == lightmapSlot || s->isDefaulted)) {
      return s;
    }
  }
  R_ClearScratchShader();
  std::snprintf(scratch.shader.name, sizeof(scratch.shader.name), "%s", stripped);
  scratch.shader.lightmapSlot = lightmapSlot;
  scratch.shader.wantsNormals = scratch.shader.wantsTexCoords0 = 1;
  scratch.shader.wantsTexCoords1 = scratch.shader.wantsColours = 1;

  // Scripts take precedence over images. They are searched by the stripped name, while the image
  // search below gets the full name with its extension.
  const char* definition = findDefinition(stripped);
  if (definition != nullptr) {
    if (rc.r_printShaders->intValue != 0) {
      ri.PrintAtLevel(PRINT_ALL, "*SHADER* %s\n", name);
    }
    // A body that fails to parse is still completed, only marked as defaulted, and registerShader
    // then reports it as 0.
    if (!R_ParseShaderBody(&definition)) {
      scratch.shader.isDefaulted = 1;
    }
    return R_CompleteShader();
  }
  renderImage_t* image = R_FindImageFile(name, 0, mipmapped ? (IMAGE_MIPMAP | IMAGE_PICMIP) : IMAGE_CLAMP);
  if (image == nullptr) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "Couldn't find image file for shader %s\n", name);
    scratch.shader.isDefaulted = 1;
    return R_CompleteShader();
  }
  buildImplicitPasses(image);
  return R_CompleteShader();
}

static refHandle_t registerShader(const char* name, int32_t lightmapSlot, int32_t mipmapped) {
  // Longer names are refused because stripExtension would cut them to 63 characters, and two
  // different names could then look the same.
  if (std::strlen(name) >= 64) {
    ri.PrintAtLevel(PRINT_ALL, "Shader name exceeds MAX_QPATH\n");
    return 0;
  }
  shaderRecord_t* shader = R_LookupShader(name, lightmapSlot, mipmapped);
  // A defaulted shader may have a handle of its own, but callers receive 0 and can test for
  // failure that way.
  return shader->isDefaulted ? 0 : shader->handle;
}

refHandle_t RE_RegisterShaderMipped(const char* name) { return registerShader(name, LIGHTMAP_2D, 1); }
refHandle_t RE_RegisterShaderUnmipped(const char* name) { return registerShader(name, LIGHTMAP_2D, 0); }
refHandle_t R_RegisterShaderWithLightmap(const char* name, int32_t lightmapSlot) {
  return registerShader(name, lightmapSlot, 1);
}

// Searches existing records only and never loads anything. Whichever slot was added last under the
// name is returned, defaulted or not.
shaderRecord_t* R_ShaderForNameAnyLightmap(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    return tr.defaultShader;
  }
  char stripped[64];
  stripExtension(name, stripped);
  for (shaderRecord_t* s = registry.buckets[R_ShaderNameHash(stripped, SHADER_BUCKETS)]; s != nullptr;
       s = s->nextInBucket) {
    if (K_CompareNoCase(s->name, stripped) == 0) {
      return s;
    }
  }
  return tr.defaultShader;
}

shaderRecord_t* R_GetShaderByHandle(refHandle_t handle) {
  if (handle < 0 || handle >= registry.count) {
    ri.PrintAtLevel(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", handle);
    return tr.defaultShader;
  }
  return registry.table[handle];
}

int32_t R_ShaderCount() { return registry.count; }
shaderRecord_t* R_ShaderInSortOrder(int32_t position) {
  // Unlike R_GetShaderByHandle, a position out of range gives null here, without a warning.
  return (position >= 0 && position < registry.count) ? registry.sorted[position] : nullptr;
}

// The shader a remap names, registered with slot 0 when not there yet; null when none.
static shaderRecord_t* remapShaderNamed(const char* name) {
  shaderRecord_t* shader = R_ShaderForNameAnyLightmap(name);
  if (shader == nullptr || shader == tr.defaultShader) {
    // A failed registration returns handle 0, which leads back to the default shader and so to
    // null below. When no light maps are loaded, slot 0 is turned into LIGHTMAP_BY_VERTEX by
    // R_LookupShader.
    shader = R_GetShaderByHandle(R_RegisterShaderWithLightmap(name, 0));
  }
  return (shader == nullptr || shader == tr.defaultShader) ? nullptr : shader;
}

void R_RemapShader(const char* oldName, const char* newName, const char* timeOffsetText) {
  shaderRecord_t* oldShader = remapShaderNamed(oldName);
  if (oldShader == nullptr) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: R_RemapShader: shader %s not found\n", oldName);
    return;
  }
  // Both names are resolved before any record is changed, so a missing target leaves earlier
  // remaps as they were.
  shaderRecord_t* newShader = remapShaderNamed(newName);
  if (newShader == nullptr) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: R_RemapShader: new shader %s not found\n", newName);
    return;
  }
  char stripped[64];
  stripExtension(oldName, stripped);
  // The remap covers every record of the old name, whatever its light-map slot, so all surfaces
  // using that name change together.
  for (shaderRecord_t* s = registry.buckets[R_ShaderNameHash(stripped, SHADER_BUCKETS)]; s != nullptr;
       s = s->nextInBucket) {
    if (K_CompareNoCase(s->name, stripped) == 0) {
      // Remapping a shader to itself clears the target, which undoes an earlier remap and keeps a
      // record from pointing at itself.
      s->remapTarget = (s == newShader) ? nullptr : newShader;
    }
  }
  if (timeOffsetText != nullptr) {
    // The shift is stored on the target, so it is shared by everything that uses that shader. Text
    // that is not a number gives 0.
    newShader->timeShift = std::atof(timeOffsetText);
  }
}

void R_PrintShaderList() {
  ri.PrintAtLevel(PRINT_ALL, "-----------------------\n");
  // Any argument after the command name switches the listing from creation order to sort order.
  const bool sorted = ri.Cmd_ArgCount() > 1;
  for (int32_t i = 0; i < registry.count; i++) {
    const shaderRecord_t* s = sorted ? registry.sorted[i] : registry.table[i];
    // The labels are padded to equal widths, six characters here and four for the iterator, so
    // that the columns line up when a field is blank.
    const char* pair = "      ";
    if (s->pairEnvMode == GL_ADD) {
      pair = "MT(a) ";
    } else if (s->pairEnvMode == GL_MODULATE) {
      pair = "MT(m) ";
    } else if (s->pairEnvMode == GL_DECAL) {
      pair = "MT(d) ";
    }
    const char* iterator = "    ";
    switch (s->iteratorKind) {
      case ITERATOR_GENERIC: iterator = "gen "; break;
      case ITERATOR_SKY: iterator = "sky "; break;
      case ITERATOR_LIGHTMAPPED_MULTITEXTURE: iterator = "lmmt"; break;
      case ITERATOR_VERTEX_LIT: iterator = "vlt "; break;
      default: break;
    }
    ri.PrintAtLevel(PRINT_ALL, "%i %s%s%s%s", s->passCount, s->lightmapSlot >= 0 ? "L " : "  ", pair,
                    s->fromScript ? "E " : "  ", iterator);
    ri.PrintAtLevel(PRINT_ALL, s->isDefaulted ? ": %s (DEFAULTED)\n" : ": %s\n", s->name);
  }
  ri.PrintAtLevel(PRINT_ALL, "%i total shaders\n", registry.count);
  ri.PrintAtLevel(PRINT_ALL, "------------------\n");
}
