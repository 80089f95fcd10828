// The zone and hunk reports written into the console log file: how much of each zone
// is in use and in how many blocks, and the hunk's (it keeps no per-block records).
// May call: the zones' bookkeeping, the console log's handle and the core's file calls.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/file_calls.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "memory_internal.h"

namespace {

// Only while the log is open and a file system serves the core's file calls.
int32_t openLog() { return Com_FileCallsInstalled() ? Com_LogFileHandle() : 0; }

void writeLog(int32_t handle, const char* text) {
  Com_FileCalls().write(text, static_cast<int32_t>(std::strlen(text)), handle);
}

void writeHunkLog(const char* title) {
  const int32_t handle = openLog();
  if (handle == 0) {
    return;
  }
  char text[256];
  std::snprintf(text, sizeof(text), "\r\n================\r\n%s log\r\n================\r\n", title);
  writeLog(handle, text);
  writeLog(handle, "0 Hunk memory\r\n");
  writeLog(handle, "0 hunk blocks\r\n");
}

}  // namespace

void Z_WriteZoneLog(zoneHeader_t* zone, const char* name) {
  const int32_t handle = openLog();
  if (handle == 0 || zone == nullptr) {
    return;
  }
  int64_t used = 0;
  int32_t blocks = 0;
  for (const zoneBlock_t* block = zone->blocklist.next; block != &zone->blocklist; block = block->next) {
    if (block->tag != ZONE_TAG_FREE) {
      used += block->size;
      blocks++;
    }
  }
  // Overhead counts this build's block header, not a 32-bit one.
  const int64_t data = used - static_cast<int64_t>(blocks) * ZONE_HEADER_BYTES;
  char text[256];
  std::snprintf(text, sizeof(text), "\r\n================\r\n%s log\r\n================\r\n", name);
  writeLog(handle, text);
  std::snprintf(text, sizeof(text), "%d %s memory in %d blocks\r\n", static_cast<int32_t>(used), name, blocks);
  writeLog(handle, text);
  std::snprintf(text, sizeof(text), "%d %s memory overhead\r\n", static_cast<int32_t>(data), name);
  writeLog(handle, text);
}

void Z_LogZone(zoneHeader_t* zone, const char* name) {
  if (openLog() != 0) {
    Z_WriteZoneLog(zone, name);
  }
}

void Z_LogAllZones() {
  Z_LogZone(Z_MainZone(), "MAIN");
  Z_LogZone(Z_SmallZone(), "SMALL");
}

void Hunk_WriteLog() { writeHunkLog("Hunk"); }
void Hunk_WriteSmallLog() { writeHunkLog("Hunk Small"); }
