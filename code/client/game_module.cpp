// The client-game module's life: its start for a new game state, its stop, the
// console command and the view it is asked to draw, and the few values its calls
// leave for the rest of the client (the weapon choice, the sensitivity factor, the
// key focus mask).
// May call: the core (cvars, errors, info strings, memory check), the VM, the
// renderer's table, and the client's records.
#include <cstdio>
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "client_testing.h"
#include "core/zone.h"
#include "vm/vm.h"

namespace {

struct cgameModuleState_t {
  vm_t* module;
};

cgameModuleState_t cgame = {nullptr};

// A hunk clear frees every module record; a record whose name is gone is no longer
// the client game's.
vm_t* liveModule() {
  if (cgame.module != nullptr && cgame.module->name[0] == 0) {
    cgame.module = nullptr;
  }
  return cgame.module;
}

}  // namespace

vm_t* CL_CGameModule() { return liveModule(); }
int32_t CL_KeyFocusMask() { return Key_GetFocusMask(); }
void CL_SetKeyFocusMask(int32_t mask) { Key_SetFocusMask(mask); }

void CL_InitCGame() {
  // The console is closed here, and its notify times cleared at the end, once the
  // client has a console.
  const int32_t started = Com_ElapsedMsec();
  clientLink_t& link = clLink();
  clientLevel_t& level = clLevel();
  std::snprintf(level.mapName, sizeof(level.mapName), "maps/%s.bsp", Info_ValueForKey(CL_ConfigString(0), "mapname"));

  int32_t kind = Cvar_ReadInteger("vm_cgame");
  if (clPersistent().pureServer != 0 && kind != VMKIND_INTERPRETED && kind != VMKIND_COMPILED) {
    kind = VMKIND_COMPILED;
  }
  // A module left from an earlier level (no hunk clear in between) goes first, so
  // the new one starts from its file.
  CL_StopCGame();
  clHost().cgameStarted = 1;
  cgame.module = VM_Create("cgame", CL_DispatchCGameTrap, static_cast<vmKind_t>(static_cast<uint32_t>(kind)));
  if (cgame.module == nullptr) {
    Com_RaiseError(ERRKIND_DROP, "VM_Create on cgame failed");
  }
  link.state = CONN_LOADING;
  VM_Call(cgame.module, CGMOD_INIT, link.serverMessageSequence, link.lastExecutedServerCommand, link.clientNum);
  if (!link.demoPlaying && clPersistent().cheatServer == 0) {
    Cvar_ResetCheatVariables();
  }
  link.state = CONN_PRIMED;
  Com_PrintMessage("CL_InitCGame: %5.2f seconds\n", static_cast<double>(Com_ElapsedMsec() - started) / 1000.0);
  if (CL_RendererBound() && clRenderer().RE_FinishRegistration != nullptr) {
    clRenderer().RE_FinishRegistration();
  }
  // Memory is never scarce on this platform: the check runs every time.
  Com_TouchMemory();
}

void CL_StopCGame() {
  Key_SetFocusMask(Key_GetFocusMask() & ~KEYFOCUS_CGAME);
  clHost().cgameStarted = 0;
  vm_t* vm = liveModule();
  if (vm == nullptr) {
    return;
  }
  // A drop error inside the module's shutdown still frees it: no handle to a
  // half-stopped module is left behind.
  try {
    VM_Call(vm, CGMOD_SHUTDOWN);
  } catch (...) {
    cgame.module = nullptr;
    VM_Free(vm);
    throw;
  }
  cgame.module = nullptr;
  VM_Free(vm);
}

int32_t CL_CGameConsoleCommand() {
  vm_t* vm = liveModule();
  return vm == nullptr ? 0 : VM_Call(vm, CGMOD_CONSOLE_COMMAND);
}

void CL_RenderCGameView(int32_t stereoFrame) {
  vm_t* vm = liveModule();
  if (vm == nullptr) {
    return;
  }
  {
    const clFramePartScope_t timed(CL_FRAME_PART_CGAME_VIEW);
    VM_Call(vm, CGMOD_DRAW_FRAME, clLevel().serverTime, stereoFrame, clLink().demoPlaying != 0 ? 1 : 0);
  }
  VM_SetTraceLevel(0);
}

void CL_CGameKeyEvent(int32_t key, int32_t down) {
  vm_t* vm = liveModule();
  if (vm != nullptr) {
    VM_Call(vm, CGMOD_KEY_EVENT, key, down);
  }
}

void CL_CGameMouseEvent(int32_t dx, int32_t dy) {
  vm_t* vm = liveModule();
  if (vm != nullptr) {
    VM_Call(vm, CGMOD_MOUSE_EVENT, dx, dy);
  }
}

void CL_CGameSetInputMode(int32_t mode) {
  vm_t* vm = liveModule();
  if (vm != nullptr) {
    VM_Call(vm, CGMOD_SET_INPUT_MODE, mode);
  }
}

void CL_SetCGameModuleForTests(vm_t* vm) { cgame.module = vm; }
