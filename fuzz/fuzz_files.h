// Scratch game trees for the fuzz targets that reach the file system: a temporary
// base path removed at exit, plain files and pk3 archives written with minizip's zip
// interface, and the file system started over them. Header only, like
// fuzz_support.h. Calls the file system, the cvars and minizip.
#pragma once

#include <minizip/zip.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/cvar.h"
#include "files/files.h"

// One file of an archive or a directory: its name and contents.
using fuzzFile_t = std::pair<std::string, std::string>;

// A fresh directory under /tmp, removed with everything in it when the program ends.
inline std::string scratchRoot(const char* tag) {
  static std::vector<std::string> roots;
  std::string pattern = std::string("/tmp/corvane-") + tag + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::abort();
  }
  if (roots.empty()) {
    std::atexit([] {
      for (const std::string& root : roots) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
      }
    });
  }
  roots.push_back(pattern);
  return pattern;
}

// Writes path (its directories made), ending the program when it cannot: a target
// without its tree would fuzz nothing.
inline void writeScratchFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(contents.data(), 1, contents.size(), file) != contents.size()) {
    std::abort();
  }
  std::fclose(file);
}

#ifdef CORVANE_FUZZ_MENUS_MODULE
// The sample game's menus module into root's base game: a client that takes a level
// over starts it and cannot run without one.
inline void writeMenusModule(const std::string& root) {
  std::FILE* file = std::fopen(CORVANE_FUZZ_MENUS_MODULE, "rb");
  if (!file) {
    std::abort();
  }
  std::string bytes;
  char chunk[65536];
  for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) {
    bytes.append(chunk, got);
  }
  std::fclose(file);
  writeScratchFile(root + "/basek3/vm/ui.kvm", bytes);
}
#endif

// A pk3 at path holding the entries, deflated.
inline void writeScratchPk3(const std::string& path, const std::vector<fuzzFile_t>& entries) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    std::abort();
  }
  for (const fuzzFile_t& entry : entries) {
    zip_fileinfo info{};
    if (zipOpenNewFileInZip(zip, entry.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK ||
        zipWriteInFileInZip(zip, entry.second.data(), static_cast<unsigned>(entry.second.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      std::abort();
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) {
    std::abort();
  }
}

// Starts the file system for the base game "basek3" over root as both base and home
// path, with game directory game (empty: none).
inline void startScratchFileSystem(const std::string& root, const char* game) {
  Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
  Cvar_Get("com_standalone", "0", CVAR_ROM);
  Cvar_AssignString("fs_basepath", root.c_str());
  Cvar_AssignString("fs_homepath", root.c_str());
  Cvar_AssignString("fs_game", game);
  FS_Startup("basek3");
}
