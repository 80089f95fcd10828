// The server cache file: the global and favourite lists of the server browser kept
// between runs in "servercache.dat" under the home path, in the machine's own word
// order and the entries' exact layout.
// May call: the file system's home-path files and printing.
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "files/files.h"

namespace {

constexpr const char* SERVER_CACHE_FILE = "servercache.dat";
constexpr int32_t CACHE_ARRAYS_BYTES =
    static_cast<int32_t>(sizeof(browserEntry_t)) * (MAX_GLOBAL_SERVERS + MAX_OTHER_SERVERS);
static_assert(CACHE_ARRAYS_BYTES == 726528, "the cache file's arrays are 726528 bytes");
constexpr int32_t CACHE_HEADER_BYTES = 12;

}  // namespace

void CL_ReadServerCache() {
  clientBrowser_t& browser = clBrowser();
  browser.globalCount = 0;
  browser.favouriteCount = 0;
  browser.overflowCount = 0;
  fsHandle_t file = 0;
  const int32_t length = FS_SV_FOpenFileRead(SERVER_CACHE_FILE, &file);
  if (file == 0) {
    return;
  }
  // The counts bound every later loop over the arrays: a damaged file, or one of a
  // machine with the other word order, must not give counts past them.
  int32_t header[3] = {};
  const bool whole = length == CACHE_HEADER_BYTES + CACHE_ARRAYS_BYTES &&
                     FS_Read(header, sizeof(header), file) == static_cast<int32_t>(sizeof(header));
  const bool fits = whole && header[2] == CACHE_ARRAYS_BYTES && header[0] >= 0 && header[0] <= MAX_GLOBAL_SERVERS &&
                    header[1] >= 0 && header[1] <= MAX_OTHER_SERVERS;
  if (fits && FS_Read(browser.globalServers, sizeof(browser.globalServers), file) ==
                  static_cast<int32_t>(sizeof(browser.globalServers)) &&
      FS_Read(browser.favouriteServers, sizeof(browser.favouriteServers), file) ==
          static_cast<int32_t>(sizeof(browser.favouriteServers))) {
    browser.globalCount = header[0];
    browser.favouriteCount = header[1];
  } else if (length > 0) {
    Com_PrintMessage("WARNING: %s is damaged or from another machine; ignored\n", SERVER_CACHE_FILE);
    std::memset(browser.globalServers, 0, sizeof(browser.globalServers));
    std::memset(browser.favouriteServers, 0, sizeof(browser.favouriteServers));
  }
  FS_CloseHandle(file);
}

void CL_WriteServerCache() {
  const clientBrowser_t& browser = clBrowser();
  const fsHandle_t file = FS_SV_FOpenFileWrite(SERVER_CACHE_FILE);
  if (file == 0) {
    return;
  }
  // A count of -1 (a request without an answer yet) is stored as an empty list.
  const int32_t header[3] = {browser.globalCount < 0 ? 0 : browser.globalCount, browser.favouriteCount,
                             CACHE_ARRAYS_BYTES};
  FS_Write(header, sizeof(header), file);
  FS_Write(browser.globalServers, sizeof(browser.globalServers), file);
  FS_Write(browser.favouriteServers, sizeof(browser.favouriteServers), file);
  FS_CloseHandle(file);
}
