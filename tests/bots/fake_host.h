// A recording fake of the server side of the bot library's host table: prints
// kept with their kind, game-data files served from memory, zone and hunk blocks
// from the C heap with the live zone blocks counted, client commands, debug lines
// and debug polygons recorded.
// Calls only the library's public header and the C++ library.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bots/bot_library.h"

namespace bot_test {

struct printed_t {
  int32_t kind;
  std::string text;
};

struct debugLine_t {
  int32_t id;
  float start[3];
  float end[3];
  int32_t colour;
};

struct debugPolygon_t {
  int32_t id;
  int32_t colour;
  std::vector<std::array<float, 3>> points;
};

struct fakeServer_t {
  std::vector<printed_t> prints;
  std::map<std::string, std::string> files;  // path -> contents
  std::vector<std::string> opened;           // every path asked for
  std::map<int32_t, std::pair<std::string, size_t>> handles;  // handle -> (path, read position)
  int32_t nextHandle = 1;
  std::set<void*> zoneBlocks;
  std::vector<void*> hunkBlocks;
  int32_t zoneFailAfter = -1;  // zone allocations left before they fail; -1 never
  std::vector<std::pair<int32_t, std::string>> clientCommands;
  int32_t linesAllocated = 0;      // ids handed out so far (ids run from 1)
  int32_t lineLimit = -1;          // ids the engine has in all; -1 no limit
  std::vector<debugLine_t> lineDraws;  // every draw, in order
  std::vector<int32_t> releasedLines;
  int32_t polygonsAdded = 0;
  std::vector<debugPolygon_t> polygons;  // every polygon added, in order
  std::vector<int32_t> removedPolygons;
};

inline fakeServer_t& server() {
  static fakeServer_t instance;
  return instance;
}

inline void print(int32_t kind, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  server().prints.push_back({kind, text});
}

inline void* zoneAlloc(int32_t size) {
  fakeServer_t& s = server();
  if (s.zoneFailAfter == 0) {
    return nullptr;
  }
  if (s.zoneFailAfter > 0) {
    s.zoneFailAfter--;
  }
  void* block = std::malloc(static_cast<size_t>(size));
  s.zoneBlocks.insert(block);
  return block;
}

inline void zoneFree(void* block) {
  if (server().zoneBlocks.erase(block) != 1) {
    std::fprintf(stderr, "fake host: ZoneFree of a block it never gave\n");
    std::abort();
  }
  std::free(block);
}

inline void* hunkAlloc(int32_t size) {
  void* block = std::calloc(1, static_cast<size_t>(size));
  server().hunkBlocks.push_back(block);
  return block;
}

inline int32_t fileOpen(const char* path, int32_t* handle, int32_t mode) {
  fakeServer_t& s = server();
  s.opened.push_back(path);
  const auto file = s.files.find(path);
  if (mode != 0 || file == s.files.end()) {
    *handle = 0;
    return -1;
  }
  *handle = s.nextHandle++;
  s.handles[*handle] = {path, 0};
  return static_cast<int32_t>(file->second.size());
}

inline int32_t fileRead(void* buffer, int32_t length, int32_t handle) {
  fakeServer_t& s = server();
  auto& open = s.handles.at(handle);
  const std::string& text = s.files.at(open.first);
  const size_t count = std::min(static_cast<size_t>(length), text.size() - open.second);
  std::memcpy(buffer, text.data() + open.second, count);
  open.second += count;
  return static_cast<int32_t>(count);
}

inline void fileClose(int32_t handle) { server().handles.erase(handle); }

inline void clientCommand(int32_t client, const char* command) { server().clientCommands.push_back({client, command}); }

inline int32_t zoneAvailable() { return 1 << 20; }

inline int32_t debugLineAlloc() {
  fakeServer_t& s = server();
  if (s.lineLimit >= 0 && s.linesAllocated >= s.lineLimit) {
    return 0;
  }
  return ++s.linesAllocated;
}

inline void debugLineRelease(int32_t line) { server().releasedLines.push_back(line); }

inline void debugLineDraw(int32_t line, const float start[3], const float end[3], int32_t colour) {
  debugLine_t d = {line, {start[0], start[1], start[2]}, {end[0], end[1], end[2]}, colour};
  server().lineDraws.push_back(d);
}

inline int32_t debugPolygonAdd(int32_t colour, int32_t numPoints, const float (*points)[3]) {
  fakeServer_t& s = server();
  debugPolygon_t p = {++s.polygonsAdded, colour, {}};
  for (int32_t i = 0; i < numPoints; i++) {
    p.points.push_back({points[i][0], points[i][1], points[i][2]});
  }
  s.polygons.push_back(p);
  return p.id;
}

inline void debugPolygonRemove(int32_t polygon) { server().removedPolygons.push_back(polygon); }

// Every slot the library's modules built so far call, the others left empty (the
// library fills empty slots with its own null versions).
inline botlibHost_t host() {
  botlibHost_t h = {};
  h.PrintTyped = print;
  h.SendClientCommand = clientCommand;
  h.ZoneAlloc = zoneAlloc;
  h.ZoneFree = zoneFree;
  h.ZoneAvailable = zoneAvailable;
  h.HunkAllocate = hunkAlloc;
  h.FileOpen = fileOpen;
  h.FileRead = fileRead;
  h.FileClose = fileClose;
  h.DebugLineAlloc = debugLineAlloc;
  h.DebugLineRelease = debugLineRelease;
  h.DebugLineDraw = debugLineDraw;
  h.DebugPolygonAdd = debugPolygonAdd;
  h.DebugPolygonRemove = debugPolygonRemove;
  return h;
}

// Clears what the fake recorded and frees its hunk (as a map change would).
inline void reset() {
  fakeServer_t& s = server();
  s.prints.clear();
  s.files.clear();
  s.opened.clear();
  s.handles.clear();
  s.clientCommands.clear();
  s.zoneFailAfter = -1;
  s.linesAllocated = 0;
  s.lineLimit = -1;
  s.lineDraws.clear();
  s.releasedLines.clear();
  s.polygonsAdded = 0;
  s.polygons.clear();
  s.removedPolygons.clear();
  for (void* block : s.hunkBlocks) {
    std::free(block);
  }
  s.hunkBlocks.clear();
}

// The printed texts, one per print, kind first: "3:file x, line 1: ...\n".
inline std::string printedText() {
  std::string all;
  for (const printed_t& p : server().prints) {
    all += std::to_string(p.kind) + ":" + p.text;
  }
  return all;
}

}  // namespace bot_test

#include <gtest/gtest.h>

#include "ai_internal.h"
#include "script_testing.h"

namespace bot_test {

// Each test starts with the fake host exchanged in and an empty library, and ends
// with every zone block the library took handed back.
class BotLib : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    hostTable = host();
    api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
    ASSERT_NE(api, nullptr);
    Precomp_SetRootFolder("botfiles");
    // Set-up reads the weapon and item files; empty ones load.
    addFile("botfiles/weapons.c", "");
    addFile("botfiles/items.c", "");
  }
  void TearDown() override {
    // A test that stopped half-way may leave the library set up, or modules used
    // without a set-up holding blocks: both go before the checks below.
    api->BotLibShutdown();
    BotWeapShutdown();
    Fuzzy_Shutdown();
    BotCharShutdown();
    BotActShutdown();
    Precomp_CloseAllHandlesForTests();
    Precomp_DropGlobalDefines();
    BotVar_FreeAll();
    BotLog_Close();
    EXPECT_TRUE(server().zoneBlocks.empty()) << server().zoneBlocks.size() << " zone blocks not freed";
    for (void* block : server().zoneBlocks) {
      std::free(block);
    }
    server().zoneBlocks.clear();
    reset();
  }
  void addFile(const std::string& path, const std::string& text) { server().files[path] = text; }

  botlibHost_t hostTable = {};
  botlibApi_t* api = nullptr;
};

// Every token a source gives until its first 0, texts joined by single blanks.
inline std::string tokensOf(precompSource_t* source) {
  std::string all;
  scriptToken_t token;
  while (Precomp_GetToken(source, &token)) {
    if (!all.empty()) {
      all += ' ';
    }
    all += token.text;
  }
  return all;
}

// The tokens of text read as a script named "test.c".
inline std::string precompiled(const std::string& text) {
  precompSource_t* source = Precomp_LoadMemory(text.data(), static_cast<int32_t>(text.size()), "test.c");
  if (!source) {
    return "<no source>";
  }
  std::string all = tokensOf(source);
  Precomp_Free(source);
  return all;
}

}  // namespace bot_test
