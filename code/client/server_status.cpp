// The server status cache: "getstatus" answers kept per address for the menus, and
// the "serverstatus" command that prints one.
// May call: the core (commands, cvars, info texts, printing), the network layer's
// addresses and connectionless sends, and the system clock.
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/kstring.h"
#include "net/loopback.h"

namespace {

// Asks servers for their status and keeps each answer in a slot bound to the server's address.
// requestStatus ties a slot to an address and marks it pending; CL_HandleStatusReply finds that
// slot by address, fills its text and clears pending; a later CL_QueryServerStatus copies the text
// out. A menu therefore has to poll, and gets false until the reply is in. The retrieved flag
// marks a slot that may be given to another server.
void requestStatus(statusSlot_t* slot, const netAddress_t* to, int32_t print) {
  NET_SendConnectionlessText(SIDE_CLIENT, to, "getstatus");
  slot->address = *to;
  slot->print = print;
  slot->pending = 1;
  slot->retrieved = 0;
  slot->answerTime = 0;
  slot->requestTime = Com_ElapsedMsec();
}

// Appends text to the slot's text, cut at its size.
void appendText(statusSlot_t* slot, const char* text) { K_strcat(slot->text, sizeof(slot->text), text); }

}  // namespace

// Returns some slot in every case, so a caller must compare the address to know whether it is a
// match. A matching slot comes first, then one already retrieved, then the one with the oldest
// request, which may still be waiting.
statusSlot_t* CL_FindStatusSlot(const netAddress_t* address) {
  statusSlot_t* slots = clBrowser().statusSlots;
  for (int32_t i = 0; i < MAX_STATUS_SLOTS; i++) {
    if (NET_CompareAdrAndPort(address, &slots[i].address)) {
      return &slots[i];
    }
  }
  for (int32_t i = 0; i < MAX_STATUS_SLOTS; i++) {
    if (slots[i].retrieved) {
      return &slots[i];
    }
  }
  statusSlot_t* oldest = &slots[0];
  for (int32_t i = 1; i < MAX_STATUS_SLOTS; i++) {
    if (slots[i].requestTime < oldest->requestTime) {
      oldest = &slots[i];
    }
  }
  return oldest;
}

bool CL_QueryServerStatus(const char* addressText, char* out, int32_t size) {
  statusSlot_t* slots = clBrowser().statusSlots;
  if (addressText == nullptr) {
    for (int32_t i = 0; i < MAX_STATUS_SLOTS; i++) {
      slots[i].address.port = 0;
      slots[i].retrieved = 1;
    }
    return false;
  }
  netAddress_t to{};
  if (NET_ParseAddress(addressText, &to, 0) == 0) {
    return false;
  }
  statusSlot_t* slot = CL_FindStatusSlot(&to);
  if (out == nullptr || size <= 0) {
    slot->retrieved = 1;
    return false;
  }
  if (NET_CompareAdrAndPort(&to, &slot->address)) {
    if (!slot->pending) {
      K_strncpyz(out, slot->text, size);
      slot->retrieved = 1;
      slot->requestTime = 0;
      return true;
    }
    // With a setting of 750, a request 751 ms old is sent again and one of 750 ms waits on.
    if (Com_ElapsedMsec() - slot->requestTime > Cvar_ReadInteger("cl_serverStatusResendTime")) {
      requestStatus(slot, &to, 0);
    }
    return false;
  }
  // A slot not yet retrieved stays with its server: nothing is sent, and the caller has to ask
  // again.
  if (slot->retrieved) {
    requestStatus(slot, &to, 0);
  }
  return false;
}

void CL_ShowServerStatus_f() {
  const int32_t argc = Cmd_ArgCount();
  netAddress_t to{};
  if (argc == 1) {
    const clientLink_t& link = clLink();
    if (link.state != CONN_ACTIVE || link.demoPlaying) {
      Com_PrintMessage("Not connected to a server.\nusage: serverstatus [-4|-6] server\n");
      return;
    }
    to = link.serverAddress;
  } else if (argc == 2 || argc == 3) {
    int32_t family = 0;
    if (argc == 3) {
      if (std::strcmp(Cmd_ArgAt(1), "-4") == 0) {
        family = 1;
      } else if (std::strcmp(Cmd_ArgAt(1), "-6") == 0) {
        family = 2;
      } else {
        Com_PrintMessage("warning: only -4 or -6 as address type understood.\n");
      }
    }
    if (NET_ParseAddress(Cmd_ArgAt(argc - 1), &to, family) == 0) {
      return;
    }
  } else {
    Com_PrintMessage("usage: serverstatus [-4|-6] server\n");
    return;
  }
  // Unlike the menu query, the command takes over whichever slot the search returns, even one
  // still waiting.
  requestStatus(CL_FindStatusSlot(&to), &to, 1);
}

void CL_HandleStatusReply(const netAddress_t* from, msg_t* msg) {
  statusSlot_t* slot = nullptr;
  // CL_FindStatusSlot would not do here: it hands out a slot even for a server that was not asked.
  for (statusSlot_t& candidate : clBrowser().statusSlots) {
    if (NET_CompareAdrAndPort(from, &candidate.address)) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) {
    Com_PrintDevMessage("statusResponse from %s without a request\n", NET_FormatAddressWithPort(from));
    return;
  }
  const int32_t print = slot->print;
  K_strncpyz(slot->text, MSG_ReadTextLine(msg), sizeof(slot->text));
  if (print) {
    Com_PrintMessage("Server settings:\n");
    const char* cursor = slot->text;
    while (*cursor != '\0') {
      char key[BIG_INFO_STRING];
      char value[BIG_INFO_STRING];
      const char* before = cursor;
      Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
      if (cursor == before) {
        break;
      }
      Com_PrintMessage("%-24s%s\n", key, value);
    }
  }
  appendText(slot, "\\");
  if (print) {
    Com_PrintMessage("\nPlayers:\nnum: score: ping: name:\n");
  }
  for (int32_t line = 0;; line++) {
    const char* text = MSG_ReadTextLine(msg);
    if (text[0] == '\0') {
      break;
    }
    appendText(slot, "\\");
    appendText(slot, text);
    if (print) {
      const int32_t score = std::atoi(text);
      // A line "12 48 Some Name" gives score 12, ping 48 and everything after the second space as
      // the name; missing parts print as 0 and "unknown".
      const char* rest = std::strchr(text, ' ');
      const int32_t ping = rest != nullptr ? std::atoi(rest + 1) : 0;
      const char* name = rest != nullptr ? std::strchr(rest + 1, ' ') : nullptr;
      Com_PrintMessage("%-2d   %-3d    %-3d   %s\n", line, score, ping, name != nullptr ? name + 1 : "unknown");
    }
  }
  appendText(slot, "\\");
  slot->answerTime = Com_ElapsedMsec();
  slot->address = *from;
  slot->pending = 0;
  // A printed answer counts as used at once; any other waits for CL_QueryServerStatus to collect
  // it.
  if (print) {
    slot->retrieved = 1;
  }
}
