// The recording client entry points for the test programs; see client_fake.h.
// Calls the core's file calls (Key_SaveBindings) and the cvar store (CL_InitSubsystem).
#include "client_fake.h"

#include <cstdint>

#include "engine/client_services.h"
#include "engine/engine.h"
#include "core/cvar.h"

namespace corvane_test {

namespace {
std::vector<std::string> calls;
std::string bindings;

void note(const std::string& line) { calls.push_back(line); }
std::string number(int32_t value) { return std::to_string(value); }
}  // namespace

std::vector<std::string>& ClientCalls() { return calls; }
void ResetClientCalls() { calls.clear(); }
void SetFakeBindings(const std::string& text) { bindings = text; }

}  // namespace corvane_test

using corvane_test::note;
using corvane_test::number;

void CL_InitSubsystem() {
  Cvar_Get("cl_shownet", "0", CVAR_TRANSIENT);
  note("init");
}
void CL_ShutdownSubsystem(const char* reason, int32_t disconnect, int32_t flag) {
  note("shutdown " + std::string(reason) + " " + number(disconnect) + " " + number(flag));
}
void CL_DisconnectIfRunning(int32_t flag) { note("disconnect " + number(flag)); }
void CL_ReloadClientMedia() { note("reload"); }
void CL_PrepareLocalMap() { note("prepare"); }
void CL_ReleaseSubsystems(int32_t flag) { note("release " + number(flag)); }
void CL_EnsureSubsystemsStarted(int32_t flag) { note("ensure " + number(flag)); }
void CL_HandlePacket(const netAddress_t*, msg_t*) { note("packet"); }
void CL_HandleKeyInput(int32_t key, int32_t down, int32_t time) {
  note("key " + number(key) + " " + number(down) + " " + number(time));
}
void CL_HandleCharInput(int32_t character) { note("char " + number(character)); }
void CL_HandleMouseMotion(int32_t dx, int32_t dy, int32_t time) {
  note("mouse " + number(dx) + " " + number(dy) + " " + number(time));
}
void CL_JoystickEvent(int32_t axis, int32_t value, int32_t time) {
  note("joystick " + number(axis) + " " + number(value) + " " + number(time));
}
int32_t CL_CGameConsoleCommand() { return 0; }
int32_t CL_UIConsoleCommand() { return 0; }
void CL_ForwardUnknownCommand(const char* text) { note("forward " + std::string(text)); }
void Key_RegisterCommands() { note("register_keys"); }
void Key_SaveBindings(int32_t fileHandle) {
  note("save_bindings");
  if (!corvane_test::bindings.empty()) {
    Com_FileCalls().write(corvane_test::bindings.data(), static_cast<int32_t>(corvane_test::bindings.size()),
                          fileHandle);
  }
}
void IN_PumpEvents() { note("pump"); }
void IN_Reopen() { note("reopen"); }
void S_FlushSoundBuffer() { note("flush_sound"); }
void CL_AdvanceFrame(int32_t msec) { note("frame " + number(msec)); }
void Con_AppendText(const char*) {}
void Key_CompleteKeyName(void (*)(const char*)) {}
void CL_StopCGame() { note("stop_cgame"); }
void CL_StopUI() { note("stop_ui"); }
void CIN_CloseAll() { note("close_cinematics"); }
