// The menus module's life: loading it with its version check, its shutdown, the
// console commands it is offered, and the connection record it reads. The module
// lives from the client's start of its subsystems to a video restart or shutdown.
// May call: the core (errors, cvars), the VM and the client's records.
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "client_testing.h"
#include "vm/vm.h"

namespace {

struct menuModuleState_t {
  vm_t* module;
};
menuModuleState_t menus{};

// Clearing the hunk frees every module record behind the client's back (and a later
// load may reuse the record for another module): a record that is no longer the
// menus module is forgotten, never called.
vm_t* liveModule() {
  if (menus.module != nullptr && K_CompareNoCase(menus.module->name, "ui") != 0) {
    menus.module = nullptr;
  }
  return menus.module;
}

}  // namespace

vm_t* CL_UIModule() { return liveModule(); }

void CL_FillMenuClientState(menuClientState_t* state) {
  std::memset(state, 0, sizeof(*state));
  const clientLink_t& link = clLink();
  state->connectionState = link.state;
  state->connectAttempts = link.connectPacketCount;
  state->clientNum = clLevel().snap.playerState.clientNum;
  K_strncpyz(state->serverText, link.serverName, sizeof(state->serverText));
  K_strncpyz(state->updateInfoText, clHost().updateInfoText, sizeof(state->updateInfoText));
  K_strncpyz(state->serverMessage, link.serverMessage, sizeof(state->serverMessage));
}

void CL_StartUI() {
  int32_t kind = Cvar_ReadInteger("vm_ui");
  // A pure server wants bytecode it can check, never a native library.
  if (clPersistent().pureServer != 0 && kind != VMKIND_INTERPRETED && kind != VMKIND_COMPILED) {
    kind = VMKIND_COMPILED;
  }
  menus.module = VM_Create("ui", CL_DispatchUITrap, static_cast<vmKind_t>(kind));
  if (menus.module == nullptr) {
    Com_RaiseError(ERRKIND_FATAL, "VM_Create on UI failed");
  }
  const int32_t version = VM_Call(menus.module, UIMOD_API_VERSION);
  if (version != UI_API_VERSION && version != UI_OLD_API_VERSION) {
    VM_Free(menus.module);
    menus.module = nullptr;
    Com_RaiseError(ERRKIND_DROP, "User Interface is version %d, expected %d", version, UI_API_VERSION);
  }
  const int32_t state = clLink().state;
  VM_Call(menus.module, UIMOD_INIT, state >= 2 && state <= CONN_PRIMED ? 1 : 0);
}

void CL_StopUI() {
  // Held keys are released to the module while it still runs.
  Key_SetFocusMask(Key_GetFocusMask() & ~KEYFOCUS_UI);
  clHost().uiStarted = 0;
  vm_t* module = liveModule();
  if (module == nullptr) {
    return;
  }
  VM_Call(module, UIMOD_SHUTDOWN);
  VM_Free(module);
  menus.module = nullptr;
}

int32_t CL_UIConsoleCommand() {
  vm_t* module = liveModule();
  if (module == nullptr) {
    return 0;
  }
  return VM_Call(module, UIMOD_CONSOLE_COMMAND, clHost().realTime);
}

void CL_UIMouseEvent(int32_t dx, int32_t dy) {
  vm_t* module = liveModule();
  if (module != nullptr) {
    VM_Call(module, UIMOD_MOUSE_EVENT, dx, dy);
  }
}

void CL_SetUIModuleForTests(vm_t* vm) { menus.module = vm; }
