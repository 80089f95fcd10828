// Pak downloads over the game connection: after a game state the paks the server
// references and this client lacks are fetched one at a time (over HTTP when both
// sides allow it, http_downloads.cpp), otherwise block by block, each
// checked against the server's checksums before it takes its final name; then the
// file system is reloaded and the server asked to restart the level. Also the pure
// report "cp" and the "vdr" notice.
// May call: the core (cvars, printing, info texts), the file system (home-path files,
// the pak lists and checksums), the message readers and the reliable command queue.
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "files/files.h"
#include "files/listings.h"

namespace {

constexpr int32_t MAX_DOWNLOAD_CHUNK = 16384;
constexpr int32_t ALLOW_DOWNLOAD = 1;
constexpr int32_t NO_REDIRECT = 2;
constexpr int32_t NO_IN_BAND = 4;
constexpr int32_t MAX_OSPATH_CHARS = 4096;

clientDownload_t download;

// The home path's file under no game directory (as the name for the directory part,
// the slash that follows it taken off again).
const char* homeOsPath(const char* name) {
  static char path[MAX_OSPATH_CHARS];
  K_strncpyz(path, FS_MakeOSPath(Cvar_ReadString("fs_homepath"), name, ""), sizeof(path));
  const size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] == '/') {
    path[length - 1] = '\0';
  }
  return path;
}

// Copies the name at *cursor (after an optional '@') up to the next '@' or the end.
void takeName(const char** cursor, char* out, int32_t size) {
  const char* s = *cursor;
  if (*s == '@') {
    s++;
  }
  int32_t length = 0;
  while (*s != '\0' && *s != '@') {
    if (length < size - 1) {
      out[length++] = *s;
    }
    s++;
  }
  out[length] = '\0';
  *cursor = s;
}

// The fields of a block nobody asked for, read past so that they are not parsed as
// operations after it.
void skipBlock(msg_t* msg) {
  const int32_t block = MSG_ReadInt16(msg) & 0xFFFF;
  if (block == 0) {
    if (MSG_ReadInt32(msg) < 0) {
      MSG_ReadText(msg);
      return;
    }
  }
  const int32_t length = MSG_ReadInt16(msg) & 0xFFFF;
  if (length > MAX_DOWNLOAD_CHUNK) {
    Com_RaiseError(ERRKIND_DROP, "CL_ParseDownload: Invalid size %d for download chunk", length);
  }
  static uint8_t chunk[MAX_DOWNLOAD_CHUNK];
  MSG_ReadBytes(msg, chunk, length);
}

void clearNames() {
  download.name[0] = '\0';
  download.tempName[0] = '\0';
  Cvar_SetWithForce("cl_downloadName", "", 1);
}

}  // namespace

clientDownload_t& clDownload() { return download; }

void CL_BeginPakDownloads() {
  const int32_t allow = Cvar_ReadInteger("cl_allowDownload");
  char missing[MAX_STRING_CHARS] = "";
  if ((allow & ALLOW_DOWNLOAD) != 0) {
    if (FS_ListMissingPaks(missing, sizeof(missing), 1) != 0) {
      Com_PrintMessage("Need paks: %s\n", missing);
      if (missing[0] != '\0') {
        K_strncpyz(download.list, missing, sizeof(download.list));
        clLink().state = CONN_CONNECTED;
        clearNames();
        CL_DownloadNextPak();
        return;
      }
    }
  } else if (FS_ListMissingPaks(missing, sizeof(missing), 0) != 0) {
    Com_PrintMessage("\nWARNING: You are missing some files referenced by the server:\n%s"
                     "You might not be able to join the game\n"
                     "Go to the setting menu to turn on autodownload, or get the file elsewhere\n\n",
                     missing);
  }
  CL_FinishDownloads();
}

void CL_DownloadNextPak() {
  // A pak that arrived was checked against the server's checksums before its rename
  // (CL_ParseDownload), so nothing unchecked is left to look at here.
  clearNames();
  if (download.list[0] == '\0') {
    CL_FinishDownloads();
    return;
  }
  const char* cursor = download.list;
  char remote[MAX_STRING_CHARS];
  char local[MAX_STRING_CHARS];
  takeName(&cursor, remote, sizeof(remote));
  takeName(&cursor, local, sizeof(local));
  const int32_t allow = Cvar_ReadInteger("cl_allowDownload");
  const clientLink_t& link = clLink();
  const int32_t serverNoRedirect = link.downloadPermission & 2;
  bool overHttp = false;
  if ((allow & NO_REDIRECT) == 0) {
    if (serverNoRedirect != 0) {
      Com_PrintMessage("WARNING: server does not allow download redirection (sv_allowDownload is %d)\n",
                       link.downloadPermission);
    } else if (link.downloadURL[0] == '\0') {
      Com_PrintMessage("WARNING: server allows download redirection, but does not have sv_dlURL set\n");
    } else if (!CL_cURL_LoadLibrary()) {
      Com_PrintMessage("WARNING: could not load cURL library\n");
    } else {
      CL_cURL_BeginDownload(local, K_FormatTemp("%s/%s", link.downloadURL, remote));
      overHttp = true;
    }
  } else if (serverNoRedirect == 0) {
    Com_PrintMessage("WARNING: server allows download redirection, but it disabled by client configuration "
                     "(cl_allowDownload is %d)\n", allow);
  }
  if (!overHttp) {
    if ((allow & NO_IN_BAND) != 0) {
      Com_RaiseError(ERRKIND_DROP, "UDP Downloads are disabled on your client. (cl_allowDownload is %d)", allow);
    }
    CL_BeginDownload(local, remote);
  }
  download.restart = 1;
  std::memmove(download.list, cursor, std::strlen(cursor) + 1);
}

void CL_BeginDownload(const char* localName, const char* remoteName) {
  Com_PrintDevMessage("***** CL_BeginDownload *****\nLocalname: %s\nRemotename: %s\n****************************\n",
                      localName, remoteName);
  K_strncpyz(download.name, localName, sizeof(download.name));
  Com_sprintf(download.tempName, sizeof(download.tempName), "%s.tmp", localName);
  Cvar_SetWithForce("cl_downloadName", remoteName, 1);
  Cvar_SetWithForce("cl_downloadSize", "0", 1);
  Cvar_SetWithForce("cl_downloadCount", "0", 1);
  Cvar_SetWithForce("cl_downloadTime", K_FormatTemp("%d", clHost().realTime), 1);
  download.block = 0;
  download.count = 0;
  CL_QueueReliableCommand(K_FormatTemp("download %s", remoteName), 0);
}

void CL_ParseDownload(msg_t* msg) {
  if (download.tempName[0] == '\0') {
    Com_PrintMessage("Server sending download, but no download was requested\n");
    CL_QueueReliableCommand("stopdl", 0);
    skipBlock(msg);
    return;
  }
  const int32_t block = MSG_ReadInt16(msg) & 0xFFFF;
  if (block == 0 && download.block == 0) {
    download.size = MSG_ReadInt32(msg);
    Cvar_SetWithForce("cl_downloadSize", K_FormatTemp("%d", download.size), 1);
    if (download.size < 0) {
      Com_RaiseError(ERRKIND_DROP, "%s", MSG_ReadText(msg));
    }
  }
  const int32_t length = MSG_ReadInt16(msg) & 0xFFFF;
  if (length > MAX_DOWNLOAD_CHUNK) {
    Com_RaiseError(ERRKIND_DROP, "CL_ParseDownload: Invalid size %d for download chunk", length);
  }
  static uint8_t chunk[MAX_DOWNLOAD_CHUNK];
  MSG_ReadBytes(msg, chunk, length);
  if (msg->readOffset > msg->size) {
    Com_RaiseError(ERRKIND_DROP, "CL_ParseServerMessage: read past end of server message");
  }
  if ((block & 0xFFFF) != (download.block & 0xFFFF)) {
    Com_PrintDevMessage("CL_ParseDownload: Expected block %d, got %d\n", download.block, block);
    return;
  }
  if (download.file == 0) {
    download.file = FS_SV_FOpenFileWrite(download.tempName);
    if (download.file == 0) {
      Com_PrintMessage("Could not create %s\n", download.tempName);
      CL_QueueReliableCommand("stopdl", 0);
      // Nothing arrived: the next pak is tried without a checksum check of this one.
      download.name[0] = '\0';
      CL_DownloadNextPak();
      return;
    }
  }
  if (length > 0) {
    if (FS_Write(chunk, length, download.file) != length) {
      // A short write would leave a pak with a hole that only its checksum could tell.
      FS_CloseHandle(download.file);
      download.file = 0;
      FS_Remove(homeOsPath(download.tempName));
      CL_QueueReliableCommand("stopdl", 0);
      Com_RaiseError(ERRKIND_DROP, "Could not write %s", download.tempName);
    }
    CL_QueueReliableCommand(K_FormatTemp("nextdl %d", download.block), 0);
    download.count += length;
    download.block++;
    Cvar_SetWithForce("cl_downloadCount", K_FormatTemp("%d", download.count), 1);
    return;
  }
  CL_QueueReliableCommand(K_FormatTemp("nextdl %d", download.block), 0);
  download.block++;
  Cvar_SetWithForce("cl_downloadCount", K_FormatTemp("%d", download.count), 1);
  FS_CloseHandle(download.file);
  download.file = 0;
  CL_KeepArrivedPak();
  CL_FlushPacket();
  CL_FlushPacket();
  // Already checked: the next pak starts without checking this one again.
  download.name[0] = '\0';
  CL_DownloadNextPak();
}

void CL_KeepArrivedPak() {
  // Checked under the temporary name, renamed only when it is the pak listed: over
  // plain HTTP or from a server that lies, anything may have arrived.
  if (!FS_PakChecksumListed(homeOsPath(download.tempName))) {
    FS_Remove(homeOsPath(download.tempName));
    char name[sizeof(download.name)];
    K_strncpyz(name, download.name, sizeof(name));
    clearNames();
    Com_RaiseError(ERRKIND_DROP, "Incorrect checksum for file: %s", name);
  }
  FS_SV_Rename(download.tempName, download.name, 0);
}

bool CL_RestartAfterDownloads() {
  if (CL_cURL_EndPhase()) {
    return true;
  }
  if (!download.restart) {
    return false;
  }
  download.restart = 0;
  FS_Reload(clLink().checksumFeed);
  CL_QueueReliableCommand("donedl", 0);
  return true;
}

void CL_CloseDownload() {
  CL_cURL_Forget();
  if (download.file != 0) {
    FS_CloseHandle(download.file);
  }
  std::memset(&download, 0, sizeof(download));
}

void CL_ReportPakChecksums() {
  char text[MAX_STRING_CHARS];
  Com_sprintf(text, sizeof(text), "cp %d %s", clLevel().serverId, FS_ReferencedPakPureChecksumList());
  CL_QueueReliableCommand(text, 0);
}

void CL_SendPureReset() { CL_QueueReliableCommand("vdr", 0); }
