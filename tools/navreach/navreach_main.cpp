// The navreach command: a map file and the navigation file mknav wrote for it in,
// the navigation file with the bot library's reachabilities and clusters out.
//   navreach [--verbose] map.bsp raw.aas out.aas
// The library computes exactly as at a map's first load in the server (its own
// frames, its own budget), over the map's clip model, and writes the file it would
// have cached in the home path; the server then reads it complete and its bots move
// from the first frame.
// Calls the bot library's tables, the collision model, the core's zones, hunk and
// error routine, and the C and C++ libraries.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collision/collision.h"
#include "collision_testing.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "navreach/navreach.h"

namespace {

// Frames the library may take; a computation still running after them is a fault
// (the sample maps need a few hundred).
constexpr int32_t MAX_FRAMES = 1000000;
// Seconds between the library's frames, as the server's at sv_fps 20.
constexpr float FRAME_SECONDS = 0.05f;

int usage() {
  std::fprintf(stderr,
               "usage: navreach [--verbose] map.bsp raw.aas out.aas\n"
               "Completes raw.aas, the navigation file of map.bsp, with its reachabilities\n"
               "and clusters, and writes the result to out.aas.\n");
  return 2;
}

bool readFile(const char* path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "navreach: cannot read %s\n", path);
    return false;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  out->assign(text.begin(), text.end());
  return true;
}

// Written beside the target and renamed over it, so a failed run leaves no half file
// for the build to take as done.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "navreach: cannot write %s\n", partial.c_str());
      std::remove(partial.c_str());
      return false;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "navreach: cannot write %s\n", path.c_str());
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

// The map's name: the last path component without its extension.
std::string mapName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The clip map from the map file's bytes; false (printed) when the loader refuses it.
bool loadClipMap(const std::string& name, const std::vector<uint8_t>& bsp, int32_t* checksum) {
  // The core's own lines (the hunk's start) are no news to a build; its error text
  // is printed from Com_LastErrorText.
  static char discarded[4096];
  Com_BeginCapture(discarded, sizeof(discarded), [](char*) {});
  Z_InitSmallZone();
  Z_InitMainZone();
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("com_hunkMegs", "64");
  Hunk_Startup();
  Com_ArmRecovery();
  try {
    const std::string path = "maps/" + name + ".bsp";
    loadMapFromMemory(path.c_str(), 0, bsp.data(), static_cast<int32_t>(bsp.size()), checksum);
  } catch (const comDrop_t&) {
    Com_DisarmRecovery();
    std::fprintf(stderr, "navreach: %s\n", Com_LastErrorText());
    return false;
  }
  Com_DisarmRecovery();
  return true;
}

// Sets the library up, loads the map's navigation and runs frames until it is
// ready; false (printed) on any failure.
bool compute(const std::string& name, int32_t checksum, const char* rawPath) {
  const botlibHost_t host = Navreach_HostTable();
  botlibApi_t* api = BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  if (!api) {
    return false;
  }
  // Written whatever the input held, so the tool also refreshes a complete file.
  api->BotLibSetVariable("forcewrite", "1");
  api->BotLibSetVariable("sv_mapChecksum", std::to_string(checksum).c_str());
  if (api->BotLibInitialize() != BOTLIB_OK) {
    std::fprintf(stderr, "navreach: the bot library could not be set up\n");
    return false;
  }
  // The set-up's complaints about bot data this tool does not serve are no concern
  // of the navigation; from here on every warning is.
  Navreach_Files().watching = true;
  bool ok = true;
  const int32_t loaded = api->BotLoadMap(name.c_str());
  if (loaded != 0) {
    std::fprintf(stderr, "navreach: %s could not be loaded for %s (code %d)\n", rawPath, name.c_str(), loaded);
    ok = false;
  }
  int32_t frames = 0;
  for (; ok && !api->AAS_IsReady() && frames < MAX_FRAMES; frames++) {
    api->BotStartFrame(FRAME_SECONDS * static_cast<float>(frames + 1));
  }
  if (ok && !api->AAS_IsReady()) {
    std::fprintf(stderr, "navreach: the navigation of %s was not ready after %d frames\n", name.c_str(), frames);
    ok = false;
  }
  if (ok && !Navreach_Files().wroteNav) {
    std::fprintf(stderr, "navreach: the bot library wrote no navigation file\n");
    ok = false;
  }
  api->BotLibShutdown();
  Navreach_ReleaseHunk();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* paths[3] = {nullptr, nullptr, nullptr};
  int32_t pathCount = 0;
  bool verbose = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (pathCount < 3 && argv[i][0] != '-') {
      paths[pathCount++] = argv[i];
    } else {
      return usage();
    }
  }
  if (pathCount != 3) {
    return usage();
  }
  navreachFiles_t& files = Navreach_Files();
  files.verbose = verbose;
  std::vector<uint8_t> bsp;
  if (!readFile(paths[0], &bsp) || !readFile(paths[1], &files.input)) {
    return 1;
  }
  const std::string name = mapName(paths[0]);
  files.navName = "maps/" + name + ".aas";
  int32_t checksum = 0;
  if (!loadClipMap(name, bsp, &checksum)) {
    return 1;
  }
  const bool ok = compute(name, checksum, paths[1]);
  CM_ResetMap();
  Hunk_Shutdown();
  if (!ok) {
    return 1;
  }
  // A computation that dropped links or could not finish a step says so and is no
  // file to install.
  if (files.problems > 0) {
    std::fprintf(stderr, "navreach: %s: the bot library reported problems\n", paths[1]);
    return 1;
  }
  return writeFile(paths[2], files.written) ? 0 : 1;
}
