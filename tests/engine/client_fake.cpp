// The recording client entry points for the test programs; see client_fake.h.
// Calls the core's file calls (Key_SaveBindings) and the cvar store (CL_InitSubsystem).
#include "client_fake.h"

#include <cstdint>

#include "engine/client_services.h"
#include "engine/engine.h"
#include "core/cvar.h"

namespace corvane_test {

namespace {

// Stands in for a client by turning calls through the entry table into data a test can compare.
// Most entries format their arguments with number() and append one line through note(), while
// frame times go to a list of their own. The lists and the bindings text are shared by the whole
// test program, so InstallClientFake() empties them before handing the table to the engine.
std::vector<std::string> calls;
std::string bindings;
// Kept apart from the calls: a frame loop test would drown in them.
std::vector<int32_t> frames;

void note(const std::string& line) { calls.push_back(line); }
std::string number(int32_t value) { return std::to_string(value); }

// Registers the same variable as the null table does, so code reading cl_shownet finds it with
// either table.
void initSubsystem() {
  Cvar_Get("cl_shownet", "0", CVAR_TRANSIENT);
  note("init");
}
void advanceFrame(int32_t msec) { frames.push_back(msec); }
// The reason must not be null, since a std::string is built from it; ("quit", 1, 0) becomes
// "shutdown quit 1 0".
void shutdownSubsystem(const char* reason, int32_t disconnect, int32_t flag) {
  note("shutdown " + std::string(reason) + " " + number(disconnect) + " " + number(flag));
}
void disconnectIfRunning(int32_t flag) { note("disconnect " + number(flag)); }
void reloadClientMedia() { note("reload"); }
void prepareLocalMap() { note("prepare"); }
void releaseSubsystems(int32_t flag) { note("release " + number(flag)); }
void ensureSubsystemsStarted(int32_t flag) { note("ensure " + number(flag)); }
void handlePacket(const netAddress_t*, msg_t*) { note("packet"); }
void handleKeyInput(int32_t key, int32_t down, int32_t time) {
  note("key " + number(key) + " " + number(down) + " " + number(time));
}
void handleCharInput(int32_t character) { note("char " + number(character)); }
void handleMouseMotion(int32_t dx, int32_t dy, int32_t time) {
  note("mouse " + number(dx) + " " + number(dy) + " " + number(time));
}
void joystickEvent(int32_t axis, int32_t value, int32_t time) {
  note("joystick " + number(axis) + " " + number(value) + " " + number(time));
}
// Neither console command entry leaves a line; both return 0, as the null table's do.
int32_t cgameConsoleCommand() { return 0; }
int32_t uiConsoleCommand() { return 0; }
void forwardUnknownCommand(const char* text) { note("forward " + std::string(text)); }
void registerKeyCommands() { note("register_keys"); }
// The call is noted even when there is no text to write. The handle stays open for the caller.
void saveBindings(int32_t fileHandle) {
  note("save_bindings");
  if (!bindings.empty()) {
    Com_FileCalls().write(bindings.data(), static_cast<int32_t>(bindings.size()), fileHandle);
  }
}
void pumpEvents() { note("pump"); }
void reopenInput() { note("reopen"); }
void flushSound() { note("flush_sound"); }

// An entry left out here would be null, and its calls would go unrecorded. The initializers must
// keep the order of the struct's fields.
constexpr comClientEntries_t RECORDING_ENTRIES = {
    .CL_InitSubsystem = initSubsystem,
    .CL_AdvanceFrame = advanceFrame,
    .CL_ShutdownSubsystem = shutdownSubsystem,
    .CL_DisconnectIfRunning = disconnectIfRunning,
    .CL_ReloadClientMedia = reloadClientMedia,
    .CL_EnsureSubsystemsStarted = ensureSubsystemsStarted,
    .CL_PrepareLocalMap = prepareLocalMap,
    .CL_ReleaseSubsystems = releaseSubsystems,
    .CL_HandlePacket = handlePacket,
    .CL_HandleKeyInput = handleKeyInput,
    .CL_HandleCharInput = handleCharInput,
    .CL_HandleMouseMotion = handleMouseMotion,
    .CL_JoystickEvent = joystickEvent,
    .CL_CGameConsoleCommand = cgameConsoleCommand,
    .CL_UIConsoleCommand = uiConsoleCommand,
    .CL_ForwardUnknownCommand = forwardUnknownCommand,
    .Key_RegisterCommands = registerKeyCommands,
    .Key_SaveBindings = saveBindings,
    .IN_PumpEvents = pumpEvents,
    .IN_Reopen = reopenInput,
    .S_FlushSoundBuffer = flushSound,
};

}  // namespace

void InstallClientFake() {
  calls.clear();
  bindings.clear();
  frames.clear();
  Com_SetClientEntries(&RECORDING_ENTRIES);
}
// This is the live list, so later calls change it; copy it to keep a snapshot.
std::vector<std::string>& ClientCalls() { return calls; }
std::vector<int32_t>& ClientFrames() { return frames; }
// Frames, bindings and the installed table stay as they are.
void ResetClientCalls() { calls.clear(); }
// Call this after InstallClientFake(), which clears the text.
void SetFakeBindings(const std::string& text) { bindings = text; }

}  // namespace corvane_test
