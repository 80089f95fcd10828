// The graphics wrapper's settings readers over arbitrary bytes: the OpenGL layer's
// variant and the library's own, each from a stream, then both whole loads from the
// settings file itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "morvell/amiga/dos.h"
#include "morvell/settings.h"
#include "morvell_testing.h"

namespace {

std::string root;

void readStream(const uint8_t* data, size_t size, bool library) {
  // fmemopen refuses a zero-sized buffer; an empty file is an empty stream either way.
  static const uint8_t empty = 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(size ? data : &empty), size, "r");
  if (file == nullptr) return;
  Morvell_ReadSettingsForTests(file, library);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The readers warn on standard output; libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  char name[] = "/tmp/wrapper-settings-fuzz-XXXXXX";
  if (mkdtemp(name) != nullptr) {
    root = name;
    std::atexit([] { std::filesystem::remove_all(root); });
  }
  amiga::SetRoot(root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Morvell_ResetSettingsForTests();
  readStream(data, size, false);
  readStream(data, size, true);
  if (root.empty()) return 0;
  FILE* file = amiga::OpenFile(MORVELL_SETTINGS_FILE, "wb");
  if (file == nullptr) {
    load_cfg_egl();  // first run: makes the folder and the file
    return 0;
  }
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  load_cfg_egl();
  load_cfg_morvell();
  return 0;
}
