// Skins: per-surface shader replacements read from ".skin" text files, or one shader for
// every surface; the table of registered skins (handle = index, 0 the default skin) and
// the "skinlist" report. Skin files come from pk3 archives: every token and name is
// bounded, and nothing is read past the file's terminator.
// May call: the host's file, hunk and printing slots, the shader registry, the queue.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "renderer_internal.h"

namespace {

struct skinTable_t {
  skinRecord_t* skins[MAX_SKINS];
  int32_t count;
};
skinTable_t skinTable;

// The token buffer R_SkinToken hands out.
char skinToken[1024];

bool hasSkinExtension(const char* name) {
  const size_t length = std::strlen(name);
  return length >= 5 && std::strcmp(name + length - 5, ".skin") == 0;
}

void copyBounded(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text);
}

void lowerInPlace(char* text) {
  for (; *text != '\0'; text++) {
    *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
  }
}

// Reads the file's entries into entries (at most MAX_SKIN_SURFACES stored); the number
// of entries found, which may be larger.
int32_t parseSkinText(const char* text, skinEntry_t* entries) {
  int32_t found = 0;
  const char* cursor = text;
  while (cursor != nullptr && *cursor != '\0') {
    const char* token = R_SkinToken(&cursor);
    if (token[0] == '\0') {
      break;
    }
    char surface[64];
    copyBounded(surface, sizeof(surface), token);
    // The tag test reads the token as written, before the copy is lower-cased.
    const bool isTag = std::strstr(token, "tag_") != nullptr;
    lowerInPlace(surface);
    if (*cursor == ',') {
      cursor++;
    }
    if (isTag) {
      continue;
    }
    const char* shaderName = R_SkinToken(&cursor);
    if (found < MAX_SKIN_SURFACES) {
      copyBounded(entries[found].name, sizeof(entries[found].name), surface);
      entries[found].shader = R_LookupShader(shaderName, LIGHTMAP_NONE, 1);
    }
    found++;
  }
  return found;
}

}  // namespace

const char* R_SkinToken(const char** cursor) {
  const char* at = *cursor;
  skinToken[0] = '\0';
  if (at == nullptr) {
    return skinToken;
  }
  for (;;) {
    while (*at != '\0' && static_cast<unsigned char>(*at) <= ' ') {
      at++;
    }
    if (*at == '\0') {
      *cursor = at;
      return skinToken;
    }
    if (at[0] == '/' && at[1] == '/') {
      while (*at != '\0' && *at != '\n') {
        at++;
      }
      continue;
    }
    if (at[0] == '/' && at[1] == '*') {
      at += 2;
      while (*at != '\0' && !(at[0] == '*' && at[1] == '/')) {
        at++;
      }
      if (*at != '\0') {
        at += 2;
      }
      continue;
    }
    break;
  }
  size_t kept = 0;
  // Text past the buffer is read to its end but not kept.
  const auto keep = [&](char c) {
    if (kept < sizeof(skinToken) - 1) {
      skinToken[kept++] = c;
    }
  };
  if (*at == '"') {
    at++;
    while (*at != '\0' && *at != '"') {
      keep(*at++);
    }
    if (*at == '"') {
      at++;
    }
  } else {
    while (static_cast<unsigned char>(*at) > ' ' && *at != ',') {
      keep(*at++);
    }
  }
  skinToken[kept] = '\0';
  *cursor = at;
  return skinToken;
}

void R_InitSkinTable() {
  skinTable = skinTable_t{};
  auto* skin = static_cast<skinRecord_t*>(ri.Hunk_Alloc(sizeof(skinRecord_t), 1));
  copyBounded(skin->name, sizeof(skin->name), "<default skin>");
  skin->surfaceCount = 1;
  skin->entries = static_cast<skinEntry_t*>(ri.Hunk_Alloc(sizeof(skinEntry_t), 1));
  skin->entries[0].name[0] = '\0';
  skin->entries[0].shader = tr.defaultShader;
  skinTable.skins[0] = skin;
  skinTable.count = 1;
}

int32_t R_SkinCount() { return skinTable.count; }

skinRecord_t* R_SkinForHandle(refHandle_t handle) {
  if (handle < 1 || handle >= skinTable.count) {
    return skinTable.skins[0];
  }
  return skinTable.skins[handle];
}

refHandle_t RE_RegisterSkin(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    ri.PrintAtLevel(PRINT_DEVELOPER, "Empty name passed to RE_RegisterSkin\n");
    return 0;
  }
  if (std::strlen(name) >= 64) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "Skin name exceeds MAX_QPATH\n");
    return 0;
  }
  for (int32_t i = 1; i < skinTable.count; i++) {
    if (strcasecmp(skinTable.skins[i]->name, name) == 0) {
      return skinTable.skins[i]->surfaceCount == 0 ? 0 : i;
    }
  }
  if (skinTable.count >= MAX_SKINS) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: RE_RegisterSkin( '%s' ) MAX_SKINS hit\n", name);
    return 0;
  }
  const refHandle_t handle = skinTable.count;
  auto* skin = static_cast<skinRecord_t*>(ri.Hunk_Alloc(sizeof(skinRecord_t), 1));
  copyBounded(skin->name, sizeof(skin->name), name);
  skin->surfaceCount = 0;
  skin->entries = nullptr;
  skinTable.skins[handle] = skin;
  skinTable.count++;
  // Shaders may be made below, and making one may touch GL state.
  R_FlushPendingCommands();

  if (!hasSkinExtension(name)) {
    skin->entries = static_cast<skinEntry_t*>(ri.Hunk_Alloc(sizeof(skinEntry_t), 1));
    skin->entries[0].name[0] = '\0';
    skin->entries[0].shader = R_LookupShader(name, LIGHTMAP_NONE, 1);
    skin->surfaceCount = 1;
    return handle;
  }
  void* file = nullptr;
  if (ri.FS_ReadFile(name, &file) < 0 || file == nullptr) {
    return 0;
  }
  skinEntry_t entries[MAX_SKIN_SURFACES];
  const int32_t found = parseSkinText(static_cast<const char*>(file), entries);
  ri.FS_FreeFile(file);
  if (found > MAX_SKIN_SURFACES) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: Ignoring excess surfaces (found %d, max is %d) in skin '%s'!\n",
                    found, MAX_SKIN_SURFACES, name);
  }
  const int32_t stored = found < MAX_SKIN_SURFACES ? found : MAX_SKIN_SURFACES;
  if (stored == 0) {
    return 0;
  }
  skin->entries = static_cast<skinEntry_t*>(ri.Hunk_Alloc(static_cast<int32_t>(sizeof(skinEntry_t)) * stored, 1));
  std::memcpy(skin->entries, entries, sizeof(skinEntry_t) * static_cast<size_t>(stored));
  skin->surfaceCount = stored;
  return handle;
}

void R_SkinListCmd() {
  ri.PrintAtLevel(PRINT_ALL, "------------------\n");
  for (int32_t i = 0; i < skinTable.count; i++) {
    const skinRecord_t* skin = skinTable.skins[i];
    ri.PrintAtLevel(PRINT_ALL, "%3i:%s (%d surfaces)\n", i, skin->name, skin->surfaceCount);
    for (int32_t j = 0; j < skin->surfaceCount; j++) {
      ri.PrintAtLevel(PRINT_ALL, "       %s = %s\n", skin->entries[j].name, skin->entries[j].shader->name);
    }
  }
  ri.PrintAtLevel(PRINT_ALL, "------------------\n");
}
