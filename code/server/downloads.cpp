// The server side of in-band downloads: the client commands that start, acknowledge,
// abort and finish a download, the refusals of files the server must not hand out,
// the window of 48 blocks read from the file, and the pass that sends each
// downloading client its next block.
// May call: the core (commands, cvars, zone, printing, strings), the file system
// (referenced paks, stock paks, the file), the network layer's message writers, and
// the server's slot and channel code.
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "files/files.h"
#include "files/listings.h"
#include "net/msg.h"
#include "server_internal.h"

namespace {

constexpr int32_t DOWNLOAD_MESSAGE_BYTES = 16384;
constexpr int32_t REFUSAL_TEXT_SIZE = 1024;
constexpr int32_t RESEND_AFTER_MSEC = 1000;

// The download message is built here: too large for a small stack.
struct svDownloadsState_t {
  uint8_t messageBytes[DOWNLOAD_MESSAGE_BYTES];
};

svDownloadsState_t downloads;

enum svDownloadVerdict_t : int32_t {
  DL_SEND = 0,
  DL_NOT_REFERENCED = 1,
  DL_EXPANSION_PAK = 2,
  DL_BASE_PAK = 3,
  DL_DISABLED = 4,
  DL_NOT_FOUND = 5,
};

// The referenced pak whose name equals pakName ignoring case, copied to matched;
// false when none does (or the name is no pk3).
bool findReferencedPak(const char* dlName, char* pakName, char* matched) {
  K_strncpyz(pakName, dlName, MAX_DOWNLOAD_NAME_CHARS);
  char* dot = std::strrchr(pakName, '.');
  if (dot == nullptr) {
    return false;
  }
  *dot = '\0';
  if (K_CompareNoCase(dot + 1, "pk3") != 0) {
    return false;
  }
  Cmd_TokenizeIgnoringQuotes(FS_ReferencedPakNameList());
  for (int32_t i = 0; i < Cmd_ArgCount(); i++) {
    if (FS_ComparePaths(Cmd_ArgAt(i), pakName) == 0) {
      K_strncpyz(matched, Cmd_ArgAt(i), MAX_DOWNLOAD_NAME_CHARS);
      return true;
    }
  }
  return false;
}

svDownloadVerdict_t judge(svClient_t* client) {
  char pakName[MAX_DOWNLOAD_NAME_CHARS];
  char matched[MAX_DOWNLOAD_NAME_CHARS];
  if (!findReferencedPak(client->dlName, pakName, matched)) {
    return DL_NOT_REFERENCED;
  }
  if (FS_IsStockPak(pakName, "brackwater", 4)) {
    return DL_EXPANSION_PAK;
  }
  if (FS_IsStockPak(pakName, "basek3", 9)) {
    return DL_BASE_PAK;
  }
  if ((svCvars().allowDownload->intValue & 5) != 1) {
    return DL_DISABLED;
  }
  // The match above ignores case, the file system here does not: a name that only
  // matches in another case could open some other, unreferenced file.
  if (std::strcmp(pakName, matched) != 0) {
    return DL_NOT_FOUND;
  }
  fsHandle_t handle = 0;
  const int32_t size = FS_SV_FOpenFileRead(client->dlName, &handle);
  if (size < 0 || handle == 0) {
    if (handle != 0) {
      FS_CloseHandle(handle);
    }
    return DL_NOT_FOUND;
  }
  client->dlFile = handle;
  client->dlSize = size;
  return DL_SEND;
}

int32_t writeRefusal(svClient_t* client, msg_t* msg, svDownloadVerdict_t verdict) {
  const int32_t n = svSlotNumber(client);
  const char* name = client->dlName;
  char text[REFUSAL_TEXT_SIZE];
  switch (verdict) {
    case DL_NOT_REFERENCED:
      Com_PrintMessage("clientDownload: %d : \"%s\" is not referenced and cannot be downloaded.\n", n, name);
      Com_sprintf(text, sizeof(text), "File \"%s\" is not referenced and cannot be downloaded.", name);
      break;
    case DL_EXPANSION_PAK:
      Com_PrintMessage("clientDownload: %d : \"%s\" cannot download Ostrel pk3 files\n", n, name);
      Com_sprintf(text, sizeof(text),
                  "Cannot autodownload Brackwater file \"%s\"\nThe Brackwater mission pack can be found in your "
                  "local game store.",
                  name);
      break;
    case DL_BASE_PAK:
      Com_PrintMessage("clientDownload: %d : \"%s\" cannot download Ostrel pk3 files\n", n, name);
      Com_sprintf(text, sizeof(text), "Cannot autodownload Ostrel pk3 file \"%s\"", name);
      break;
    case DL_DISABLED:
      Com_PrintMessage("clientDownload: %d : \"%s\" download disabled\n", n, name);
      if (svCvars().pure->intValue != 0) {
        Com_sprintf(text, sizeof(text),
                    "Could not download \"%s\" because autodownloading is disabled on the server.\n\nYou will need to "
                    "get this file elsewhere before you can connect to this pure server.\n",
                    name);
      } else {
        Com_sprintf(text, sizeof(text),
                    "Could not download \"%s\" because autodownloading is disabled on the server.\n\nThe server you "
                    "are connecting to is not a pure server, set autodownload to No in your settings and you might "
                    "be able to join the game anyway.\n",
                    name);
      }
      break;
    case DL_NOT_FOUND:
    case DL_SEND:
      Com_PrintMessage("clientDownload: %d : \"%s\" file not found on server\n", n, name);
      Com_sprintf(text, sizeof(text), "File \"%s\" not found on server for autodownloading.\n", name);
      break;
  }
  MSG_WriteUint8(msg, svc_download);
  MSG_WriteInt16(msg, 0);
  MSG_WriteInt32(msg, -1);
  MSG_WriteString(msg, text);
  svCloseDownload(client);
  return 1;
}

}  // namespace

// ---- Closing ---------------------------------------------------------------------------

void svCloseDownload(svClient_t* client) {
  if (client->dlFile != 0) {
    FS_CloseHandle(client->dlFile);
    client->dlFile = 0;
  }
  client->dlName[0] = '\0';
  for (uint8_t*& block : client->dlBlockData) {
    if (block != nullptr) {
      Z_Free(block);
      block = nullptr;
    }
  }
}

// ---- Client commands -----------------------------------------------------------------------

void SV_StartDownload_f(svClient_t* client) {
  svCloseDownload(client);
  K_strncpyz(client->dlName, Cmd_ArgAt(1), sizeof(client->dlName));
  client->downloadSinceGamestate = 1;
}

void SV_AbortDownload_f(svClient_t* client) {
  if (client->dlName[0] != '\0') {
    Com_PrintDevMessage("clientDownload: %d : file \"%s\" aborted\n", svSlotNumber(client), client->dlName);
  }
  svCloseDownload(client);
}

void SV_AckDownloadBlock_f(svClient_t* client) {
  // Without an open window there is nothing to acknowledge: a late "nextdl" after
  // "stopdl" neither completes nor breaks anything.
  if (client->dlName[0] == '\0' || client->dlFile == 0) {
    return;
  }
  const int32_t block = std::atoi(Cmd_ArgAt(1));
  if (block != client->dlAckedBlock) {
    SV_DisconnectClient(client, "broken download");
    return;
  }
  if (client->dlAckedBlock >= client->dlNextBlock) {
    return;  // not yet read, so not sent either
  }
  Com_PrintDevMessage("clientDownload: %d : client acknowledge of block %d\n", svSlotNumber(client), block);
  if (client->dlBlockLength[client->dlAckedBlock % DL_WINDOW_BLOCKS] == 0) {
    Com_PrintMessage("clientDownload: %d : file \"%s\" completed\n", svSlotNumber(client), client->dlName);
    svCloseDownload(client);
    return;
  }
  client->dlLastSendTime = svs().time;
  client->dlAckedBlock++;
}

void SV_DownloadFinished_f(svClient_t* client) {
  if (client->state == CS_ACTIVE) {
    return;
  }
  // Only a client that downloaded since its last game state needs another: without
  // this, a packet full of "donedl" would make the server resend it over and over.
  if (!client->downloadSinceGamestate) {
    Com_PrintDevMessage("clientDownload: %s sent donedl without a download, ignored\n", client->playerName);
    return;
  }
  Com_PrintDevMessage("clientDownload: %s Done\n", client->playerName);
  SV_SendClientGameState(client);
}

// ---- Blocks ----------------------------------------------------------------------------------

int32_t SV_WriteDownloadBlocks(svClient_t* client, msg_t* msg) {
  if (client->dlName[0] == '\0') {
    return 0;
  }
  if (client->dlFile == 0) {
    const svDownloadVerdict_t verdict = judge(client);
    if (verdict != DL_SEND) {
      return writeRefusal(client, msg, verdict);
    }
    Com_PrintMessage("clientDownload: %d : beginning \"%s\"\n", svSlotNumber(client), client->dlName);
    client->dlSendBlock = 0;
    client->dlAckedBlock = 0;
    client->dlNextBlock = 0;
    client->dlBytesRead = 0;
    client->dlEndQueued = 0;
  }

  while (client->dlNextBlock - client->dlAckedBlock < DL_WINDOW_BLOCKS && client->dlBytesRead != client->dlSize) {
    const int32_t entry = client->dlNextBlock % DL_WINDOW_BLOCKS;
    if (client->dlBlockData[entry] == nullptr) {
      client->dlBlockData[entry] = static_cast<uint8_t*>(Z_AllocZeroed(DL_BLOCK_BYTES));
    }
    const int32_t count = FS_Read(client->dlBlockData[entry], DL_BLOCK_BYTES, client->dlFile);
    // Nothing read before the end is a read error too: an empty block would tell the
    // client the file ended there.
    if (count <= 0) {
      client->dlBytesRead = client->dlSize;
      break;
    }
    client->dlBlockLength[entry] = count;
    client->dlBytesRead += count;
    client->dlNextBlock++;
  }
  if (client->dlBytesRead == client->dlSize && !client->dlEndQueued &&
      client->dlNextBlock - client->dlAckedBlock < DL_WINDOW_BLOCKS) {
    client->dlBlockLength[client->dlNextBlock % DL_WINDOW_BLOCKS] = 0;
    client->dlNextBlock++;
    client->dlEndQueued = 1;
  }
  if (client->dlAckedBlock == client->dlNextBlock) {
    return 0;
  }
  if (client->dlSendBlock == client->dlNextBlock) {
    if (svs().time - client->dlLastSendTime > RESEND_AFTER_MSEC) {
      client->dlSendBlock = client->dlAckedBlock;
    } else {
      return 0;
    }
  }
  const int32_t entry = client->dlSendBlock % DL_WINDOW_BLOCKS;
  MSG_WriteUint8(msg, svc_download);
  MSG_WriteInt16(msg, client->dlSendBlock);
  if (client->dlSendBlock == 0) {
    MSG_WriteInt32(msg, client->dlSize);
  }
  MSG_WriteInt16(msg, client->dlBlockLength[entry]);
  if (client->dlBlockLength[entry] != 0) {
    MSG_WriteBytes(msg, client->dlBlockData[entry], client->dlBlockLength[entry]);
  }
  Com_PrintDevMessage("clientDownload: %d : writing block %d\n", svSlotNumber(client), client->dlSendBlock);
  client->dlSendBlock++;
  client->dlLastSendTime = svs().time;
  return 1;
}

int32_t SV_SendDownloadBlocks() {
  int32_t total = 0;
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state == CS_FREE || client->dlName[0] == '\0') {
      continue;
    }
    msg_t msg;
    MSG_InitBuffer(&msg, downloads.messageBytes, sizeof(downloads.messageBytes));
    MSG_WriteInt32(&msg, client->clientCmdSeq);
    if (SV_WriteDownloadBlocks(client, &msg)) {
      // The channel queue ends the message with its end byte.
      SV_Netchan_Transmit(client, &msg);
      total++;
    }
  }
  return total;
}
