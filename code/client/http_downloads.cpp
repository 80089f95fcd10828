// Pak downloads over HTTP: the transfer library is opened by name at run time and
// bound entry point by entry point, so the client runs without it; a transfer runs
// in the background of the client frame through the library's multi interface and
// hands the arrived pak to the in-band download code's checks.
// May call: the system layer's library loader, the core (cvars, printing, the
// command buffer), the file system's home-path files, the reliable command queue and
// the client packet.
#include <array>
#include <cstring>

#include "client_internal.h"
#include "client_testing.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/version.h"
#include "files/files.h"
#include "net/addresses.h"
#include "system/system.h"

namespace {

// The library's own numbers for what the client sets and reads. Options below 10000
// take a long, below 20000 a data pointer, below 30000 a function pointer, and from
// 30000 on a 64-bit offset: the library reads each with that type from its argument
// list, so each must be passed as exactly that type.
enum curlOption_t : int32_t {
  CURLOPT_WRITEDATA = 10001,
  CURLOPT_URL = 10002,
  CURLOPT_LOW_SPEED_LIMIT = 19,
  CURLOPT_LOW_SPEED_TIME = 20,
  CURLOPT_REFERER = 10016,
  CURLOPT_USERAGENT = 10018,
  CURLOPT_WRITEFUNCTION = 20011,
  CURLOPT_VERBOSE = 41,
  CURLOPT_NOPROGRESS = 43,
  CURLOPT_FAILONERROR = 45,
  CURLOPT_FOLLOWLOCATION = 52,
  CURLOPT_TRANSFERTEXT = 53,
  CURLOPT_PROGRESSFUNCTION = 20056,
  CURLOPT_PROGRESSDATA = 10057,
  CURLOPT_MAXREDIRS = 68,
  CURLOPT_CONNECTTIMEOUT = 78,
  CURLOPT_BUFFERSIZE = 98,
  CURLOPT_PROTOCOLS = 181,
};
constexpr int32_t CURLOPTTYPE_OBJECTPOINT = 10000;
constexpr int32_t CURLOPTTYPE_FUNCTIONPOINT = 20000;
constexpr int32_t CURLOPTTYPE_OFF_T = 30000;
constexpr int32_t CURLINFO_RESPONSE_CODE = 0x200000 + 2;
constexpr int32_t CURLMSG_DONE = 1;
constexpr int32_t CURLM_CALL_MULTI_PERFORM = -1;
constexpr long CURL_PROTOCOLS_HTTP_FTP = 15;  // HTTP, HTTPS, FTP, FTPS
constexpr long RECEIVE_BUFFER_BYTES = 524288;
constexpr long MAX_REDIRECTS = 5;
constexpr int32_t MAX_PERFORM_RETRIES = 100;
constexpr int32_t SERVER_LETS_CLIENT_STAY = 8;

// A server that accepts no connection, or stops sending, must not keep the client
// (which may have left its game server for the transfer) waiting without end: the
// library gives up after these.
constexpr long CONNECT_TIMEOUT_SEC = 20;
constexpr long LOW_SPEED_BYTES_PER_SEC = 1;
constexpr long LOW_SPEED_TIME_SEC = 30;

// The library's message record, as it lays it out in this process.
struct curlMessage_t {
  int32_t msg;
  void* easyHandle;
  union {
    void* whatever;
    int32_t result;
  } data;
};

// The entry points, in the order they are bound; null while unbound.
struct curlEntries_t {
  const char* (*kcurl_version)();
  void* (*kcurl_easy_init)();
  int (*kcurl_easy_setopt)(void* easy, int option, ...);
  int (*kcurl_easy_perform)(void* easy);
  void (*kcurl_easy_cleanup)(void* easy);
  int (*kcurl_easy_getinfo)(void* easy, int info, ...);
  void* (*kcurl_easy_duphandle)(void* easy);
  void (*kcurl_easy_reset)(void* easy);
  const char* (*kcurl_easy_strerror)(int code);
  void* (*kcurl_multi_init)();
  int (*kcurl_multi_add_handle)(void* multi, void* easy);
  int (*kcurl_multi_remove_handle)(void* multi, void* easy);
  int (*kcurl_multi_fdset)(void* multi, void* readable, void* writable, void* failed, int* highest);
  int (*kcurl_multi_perform)(void* multi, int* running);
  int (*kcurl_multi_cleanup)(void* multi);
  curlMessage_t* (*kcurl_multi_info_read)(void* multi, int* queued);
  const char* (*kcurl_multi_strerror)(int code);
};
constexpr auto CURL_SYMBOLS = std::to_array<const char*>({
    "curl_version", "curl_easy_init", "curl_easy_setopt", "curl_easy_perform", "curl_easy_cleanup",
    "curl_easy_getinfo", "curl_easy_duphandle", "curl_easy_reset", "curl_easy_strerror", "curl_multi_init",
    "curl_multi_add_handle", "curl_multi_remove_handle", "curl_multi_fdset", "curl_multi_perform",
    "curl_multi_cleanup", "curl_multi_info_read", "curl_multi_strerror",
});
static_assert(sizeof(curlEntries_t) == CURL_SYMBOLS.size() * sizeof(void (*)()), "entry point added or removed");

struct httpDownload_t {
  void* library;
  curlEntries_t curl;
  void* easy;
  void* multi;
  int32_t used;          // this download phase used HTTP
  int32_t disconnected;  // the client left its server for the transfer
  char url[MAX_STRING_CHARS];
  long connectTimeoutSec = CONNECT_TIMEOUT_SEC;
  long lowSpeedTimeSec = LOW_SPEED_TIME_SEC;
};

httpDownload_t http;

void clearEntryPoints() { std::memset(&http.curl, 0, sizeof(http.curl)); }

// Every slot of the entry table is a function pointer of the same size as a data
// pointer on the platforms the client runs on; slot i takes symbol i.
void bindSlot(size_t slot, void* address) {
  static_assert(sizeof(void*) == sizeof(void (*)()), "function and data pointers differ in size");
  std::memcpy(reinterpret_cast<unsigned char*>(&http.curl) + slot * sizeof(void*), &address, sizeof(address));
}

void setNumber(void* easy, int32_t option, long value) {
  CL_cURL_SetOption(easy, option, curlOptionValue_t{.number = value, .pointer = nullptr, .function = nullptr});
}

void setPointer(void* easy, int32_t option, const void* value) {
  CL_cURL_SetOption(easy, option, curlOptionValue_t{.number = 0, .pointer = value, .function = nullptr});
}

}  // namespace

bool CL_cURL_LoadLibrary() {
  if (http.library != nullptr) {
    return true;
  }
  const char* name = Cvar_ReadString("cl_cURLLib");
  Com_PrintMessage("Loading \"%s\"...", name);
  http.library = Sys_OpenLibrary(name);
  if (http.library == nullptr) {
    http.library = Sys_OpenLibrary("libcurl.so.3");
  }
  if (http.library == nullptr) {
    Com_PrintMessage("\n");
    return false;
  }
  bool failed = false;
  for (size_t i = 0; i < CURL_SYMBOLS.size(); i++) {
    void* address = Sys_LibraryFunction(http.library, CURL_SYMBOLS[i]);
    if (address != nullptr) {
      Com_PrintDevMessage("Loaded symbol %s (0x%p)\n", CURL_SYMBOLS[i], address);
    } else {
      Com_PrintMessage("Can't load symbol %s\n", CURL_SYMBOLS[i]);
      failed = true;
    }
    bindSlot(i, address);
  }
  if (!failed) {
    Com_PrintMessage("OK\n");
    return true;
  }
  CL_cURL_Cleanup();
  Sys_ReleaseLibrary(http.library);
  http.library = nullptr;
  clearEntryPoints();
  Com_PrintMessage("FAIL One or more symbols not found\n");
  return false;
}

void CL_cURL_SetOption(void* easy, int32_t option, curlOptionValue_t value) {
  int result;
  if (option >= CURLOPTTYPE_OFF_T) {
    result = http.curl.kcurl_easy_setopt(easy, option, static_cast<int64_t>(value.number));
  } else if (option >= CURLOPTTYPE_FUNCTIONPOINT) {
    result = http.curl.kcurl_easy_setopt(easy, option, value.function);
  } else if (option >= CURLOPTTYPE_OBJECTPOINT) {
    result = http.curl.kcurl_easy_setopt(easy, option, value.pointer);
  } else {
    result = http.curl.kcurl_easy_setopt(easy, option, static_cast<long>(value.number));
  }
  if (result != 0) {
    Com_PrintDevMessage("kcurl_easy_setopt failed: %s\n", http.curl.kcurl_easy_strerror(result));
  }
}

size_t CL_cURL_OnData(char* data, size_t size, size_t count, void* stream) {
  if (size != 0 && count > static_cast<size_t>(INT32_MAX) / size) {
    return 0;
  }
  const int32_t length = static_cast<int32_t>(size * count);
  // What did not reach the file is reported as not written, so the library fails the
  // transfer instead of finishing a pak with a hole in it; a drop error must not
  // unwind through the library's frames.
  try {
    const int32_t written = FS_Write(data, length, *static_cast<fsHandle_t*>(stream));
    return written > 0 ? static_cast<size_t>(written) : 0;
  } catch (...) {
    return 0;
  }
}

int CL_cURL_OnProgress(void* /*context*/, double total, double now, double /*upTotal*/, double /*upNow*/) {
  clientDownload_t& download = clDownload();
  // Announced sizes beyond what an int holds are shown clamped, never converted
  // out of range.
  auto clamp = [](double value) {
    return value >= 2147483647.0 ? INT32_MAX : (value > 0.0 ? static_cast<int32_t>(value) : 0);
  };
  download.size = clamp(total);
  download.count = clamp(now);
  try {
    Cvar_SetWithForce("cl_downloadSize", K_FormatTemp("%d", download.size), 1);
    Cvar_SetWithForce("cl_downloadCount", K_FormatTemp("%d", download.count), 1);
  } catch (...) {
  }
  return 0;
}

void CL_cURL_BeginDownload(const char* localName, const char* remoteURL) {
  http.used = 1;
  Com_PrintMessage("URL: %s\n", remoteURL);
  Com_PrintDevMessage("***** CL_cURL_BeginDownload *****\nLocalname: %s\nRemoteURL: %s\n****************************\n",
                      localName, remoteURL);
  CL_cURL_Cleanup();
  clientDownload_t& download = clDownload();
  K_strncpyz(http.url, remoteURL, sizeof(http.url));
  K_strncpyz(download.name, localName, sizeof(download.name));
  Com_sprintf(download.tempName, sizeof(download.tempName), "%s.tmp", localName);
  Cvar_SetWithForce("cl_downloadName", localName, 1);
  Cvar_SetWithForce("cl_downloadSize", "0", 1);
  Cvar_SetWithForce("cl_downloadCount", "0", 1);
  Cvar_SetWithForce("cl_downloadTime", K_FormatTemp("%d", clHost().realTime), 1);
  download.block = 0;
  download.count = 0;

  http.easy = http.curl.kcurl_easy_init();
  if (http.easy == nullptr) {
    Com_RaiseError(ERRKIND_DROP, "CL_cURL_BeginDownload: kcurl_easy_init() failed");
  }
  if (download.file != 0) {
    FS_CloseHandle(download.file);
  }
  download.file = FS_SV_FOpenFileWrite(download.tempName);
  if (download.file == 0) {
    Com_RaiseError(ERRKIND_DROP, "CL_cURL_BeginDownload: failed to open %s for writing", download.tempName);
  }
  void* easy = http.easy;
  if (Cvar_ReadInteger("developer") != 0) {
    setNumber(easy, CURLOPT_VERBOSE, 1);
  }
  setPointer(easy, CURLOPT_URL, http.url);
  setNumber(easy, CURLOPT_TRANSFERTEXT, 0);
  // The library copies the texts it is given, so the formatting buffers may change.
  char referer[MAX_STRING_CHARS];
  Com_sprintf(referer, sizeof(referer), "Pellwick://%s", NET_FormatAddress(&clLink().serverAddress));
  setPointer(easy, CURLOPT_REFERER, referer);
  char agent[MAX_STRING_CHARS];
  Com_sprintf(agent, sizeof(agent), "%s %s", COM_PRODUCT_VERSION, http.curl.kcurl_version());
  setPointer(easy, CURLOPT_USERAGENT, agent);
  CL_cURL_SetOption(easy, CURLOPT_WRITEFUNCTION,
                    curlOptionValue_t{.number = 0, .pointer = nullptr, .function = reinterpret_cast<void (*)()>(&CL_cURL_OnData)});
  setPointer(easy, CURLOPT_WRITEDATA, &download.file);
  setNumber(easy, CURLOPT_NOPROGRESS, 0);
  CL_cURL_SetOption(easy, CURLOPT_PROGRESSFUNCTION,
                    curlOptionValue_t{.number = 0, .pointer = nullptr, .function = reinterpret_cast<void (*)()>(&CL_cURL_OnProgress)});
  setPointer(easy, CURLOPT_PROGRESSDATA, nullptr);
  setNumber(easy, CURLOPT_FAILONERROR, 1);
  setNumber(easy, CURLOPT_FOLLOWLOCATION, 1);
  setNumber(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  setNumber(easy, CURLOPT_PROTOCOLS, CURL_PROTOCOLS_HTTP_FTP);
  setNumber(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
  setNumber(easy, CURLOPT_CONNECTTIMEOUT, http.connectTimeoutSec);
  setNumber(easy, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_BYTES_PER_SEC);
  setNumber(easy, CURLOPT_LOW_SPEED_TIME, http.lowSpeedTimeSec);

  http.multi = http.curl.kcurl_multi_init();
  if (http.multi == nullptr) {
    http.curl.kcurl_easy_cleanup(http.easy);
    http.easy = nullptr;
    Com_RaiseError(ERRKIND_DROP, "CL_cURL_BeginDownload: kcurl_multi_init() failed");
  }
  const int added = http.curl.kcurl_multi_add_handle(http.multi, http.easy);
  if (added != 0) {
    CL_cURL_Cleanup();
    Com_RaiseError(ERRKIND_DROP, "CL_cURL_BeginDownload: kcurl_multi_add_handle() failed: %s",
                   http.curl.kcurl_multi_strerror(added));
  }
  if ((clLink().downloadPermission & SERVER_LETS_CLIENT_STAY) == 0 && !http.disconnected) {
    CL_QueueReliableCommand("disconnect", 1);
    CL_FlushPacket();
    CL_FlushPacket();
    CL_FlushPacket();
    http.disconnected = 1;
  }
}

void CL_cURL_Poll() {
  if (http.multi == nullptr) {
    return;
  }
  int running = 0;
  int performed = http.curl.kcurl_multi_perform(http.multi, &running);
  for (int32_t retries = 0; performed == CURLM_CALL_MULTI_PERFORM && retries < MAX_PERFORM_RETRIES; retries++) {
    performed = http.curl.kcurl_multi_perform(http.multi, &running);
  }
  if (performed == CURLM_CALL_MULTI_PERFORM) {
    return;
  }
  int queued = 0;
  const curlMessage_t* message = http.curl.kcurl_multi_info_read(http.multi, &queued);
  if (message == nullptr) {
    return;
  }
  clientDownload_t& download = clDownload();
  if (download.file != 0) {
    FS_CloseHandle(download.file);
    download.file = 0;
  }
  if (message->msg != CURLMSG_DONE || message->data.result != 0) {
    long code = 0;
    http.curl.kcurl_easy_getinfo(http.easy, CURLINFO_RESPONSE_CODE, &code);
    const int32_t result = message->msg == CURLMSG_DONE ? message->data.result : -1;
    char reason[MAX_STRING_CHARS];
    K_strncpyz(reason, http.curl.kcurl_easy_strerror(result), sizeof(reason));
    // The handles go now: a transfer that ended must not be polled again.
    CL_cURL_Cleanup();
    Com_RaiseError(ERRKIND_DROP, "Download Error: %s Code: %ld URL: %s", reason, code, http.url);
  }
  CL_cURL_Cleanup();
  CL_KeepArrivedPak();
  download.restart = 1;
  // Already checked: the next pak starts without checking this one again.
  download.name[0] = '\0';
  CL_DownloadNextPak();
}

void CL_cURL_Cleanup() {
  if (http.multi != nullptr) {
    if (http.easy != nullptr) {
      const int removed = http.curl.kcurl_multi_remove_handle(http.multi, http.easy);
      if (removed != 0) {
        Com_PrintDevMessage("kcurl_multi_remove_handle failed: %s\n", http.curl.kcurl_multi_strerror(removed));
      }
      http.curl.kcurl_easy_cleanup(http.easy);
    }
    const int cleaned = http.curl.kcurl_multi_cleanup(http.multi);
    if (cleaned != 0) {
      Com_PrintDevMessage("CL_cURL_Cleanup: kcurl_multi_cleanup failed: %s\n", http.curl.kcurl_multi_strerror(cleaned));
    }
    http.multi = nullptr;
    http.easy = nullptr;
  } else if (http.easy != nullptr) {
    http.curl.kcurl_easy_cleanup(http.easy);
    http.easy = nullptr;
  }
}

void CL_cURL_Unload() {
  CL_cURL_Cleanup();
  if (http.library != nullptr) {
    Sys_ReleaseLibrary(http.library);
    http.library = nullptr;
  }
  clearEntryPoints();
}

bool CL_cURL_TransferRunning() { return http.multi != nullptr; }

bool CL_cURL_LeftServer() { return http.disconnected != 0; }

bool CL_cURL_EndPhase() {
  if (!http.used) {
    return false;
  }
  http.used = 0;
  CL_cURL_Unload();
  if (!http.disconnected) {
    return false;
  }
  clientDownload_t& download = clDownload();
  if (download.restart) {
    FS_Reload(clLink().checksumFeed);
    download.restart = 0;
  }
  http.disconnected = 0;
  const char* args = clPersistent().reconnectArgs;
  if (args[0] != '\0') {
    Cvar_AssignString("ui_singlePlayerActive", "0");
    Cbuf_AddText(K_FormatTemp("connect %s\n", args));
  }
  return true;
}

void CL_cURL_Forget() {
  CL_cURL_Unload();
  http.used = 0;
  http.disconnected = 0;
  http.url[0] = '\0';
}

void CL_cURL_SetTimeLimitsForTests(int32_t connectSec, int32_t stalledSec) {
  http.connectTimeoutSec = connectSec > 0 ? connectSec : CONNECT_TIMEOUT_SEC;
  http.lowSpeedTimeSec = stalledSec > 0 ? stalledSec : LOW_SPEED_TIME_SEC;
}
