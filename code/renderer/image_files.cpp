// Finding a picture's file: the reader by the name's extension first, then every other
// format in turn under the name without its extension.
// May call: the file readers, the host's printing slot, the string helpers.
#include <cstdio>
#include <cstring>

#include "core/kstring.h"
#include "renderer_internal.h"

namespace {

using imageReader_t = void (*)(const char* name, uint8_t** pixels, int32_t* width, int32_t* height);
// Pairs an extension, without its dot, with the reader that handles it; two extensions may share a
// reader, as jpg and jpeg do.
struct imageFormat_t {
  const char* extension;
  imageReader_t reader;
};
// The order decides which file wins when several formats of one name exist.
constexpr imageFormat_t imageFormats[] = {
    {"tga", LoadTGA}, {"jpg", LoadJPG}, {"jpeg", LoadJPG}, {"png", LoadPNG}, {"pcx", LoadPCX}, {"bmp", LoadBMP},
};
constexpr int32_t IMAGE_FORMAT_COUNT = static_cast<int32_t>(sizeof imageFormats / sizeof imageFormats[0]);

}  // namespace

void R_LoadImageData(const char* name, uint8_t** pixels, int32_t* width, int32_t* height) {
  *pixels = nullptr;
  *width = 0;
  *height = 0;
  char localName[64];
  // Names longer than 63 characters are cut here, which can lose the extension.
  K_strncpyz(localName, name, sizeof localName);
  char* dot = std::strrchr(localName, '.');
  const char* slash = std::strrchr(localName, '/');
  // A dot before the last slash belongs to a directory: "maps.old/wall" has no extension.
  const char* extension = dot != nullptr && (slash == nullptr || dot > slash) ? dot + 1 : nullptr;
  int32_t tried = -1;
  bool namedFailed = false;
  if (extension != nullptr) {
    for (int32_t i = 0; i < IMAGE_FORMAT_COUNT; i++) {
      if (K_CompareNoCase(extension, imageFormats[i].extension) == 0) {
        imageFormats[i].reader(localName, pixels, width, height);
        if (*pixels != nullptr) {
          return;
        }
        // Remembers the failed format so the second loop skips it, and cuts the name at the dot so
        // that "wall.tga" becomes "wall.jpg". An unknown extension is kept, giving "wall.xyz.tga".
        tried = i;
        namedFailed = true;
        *dot = '\0';
        break;
      }
    }
  }
  for (int32_t i = 0; i < IMAGE_FORMAT_COUNT; i++) {
    if (i == tried) {
      continue;
    }
    // Room for 63 characters, a dot, the longest extension of 4 and the terminator, 69 in all.
    char alternative[80];
    std::snprintf(alternative, sizeof alternative, "%s.%s", localName, imageFormats[i].extension);
    imageFormats[i].reader(alternative, pixels, width, height);
    if (*pixels != nullptr) {
      if (namedFailed) {
        ri.PrintAtLevel(PRINT_DEVELOPER, "WARNING: %s not present, using %s instead\n", name, alternative);
      }
      return;
    }
  }
}

// On success the returned pointer is the same buffer as *file, which the caller must release. On
// failure both are null and the length is 0.
const uint8_t* R_ReadImageFile(const char* name, uint8_t** pixels, int32_t* width, int32_t* height, void** file,
                               uint32_t* length) {
  *pixels = nullptr;
  if (width != nullptr) {
    *width = 0;
  }
  if (height != nullptr) {
    *height = 0;
  }
  *file = nullptr;
  *length = 0;
  if (name == nullptr) {
    return nullptr;
  }
  const int32_t read = ri.FS_ReadFile(name, file);
  if (*file == nullptr || read < 0) {
    // A buffer that came with a negative length is freed here, so the caller has nothing to
    // release.
    if (*file != nullptr) {
      ri.FS_FreeFile(*file);
      *file = nullptr;
    }
    return nullptr;
  }
  *length = static_cast<uint32_t>(read);
  return static_cast<const uint8_t*>(*file);
}
