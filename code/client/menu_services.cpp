// The menus module's system calls: CL_DispatchUITrap over one table of 109 slots.
// Every module address goes through the VM's accessors (whole ranges checked,
// strings bounded, bytes in the module's order); nothing reads module memory in place.
// May call: the core (printing, errors, cvars, commands, maths, calendar), the file
// system, the VM accessors, the renderer's entry table, the sound system, the bot
// library's script handles and the screen.
//
// Index: helpers; engine calls 0-87; the pings and server lists; run-time calls
// 100-108; the table; the browser forwarders.
//
// The numbers no module may use are not in the table and are refused as bad traps.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "bots/bot_library.h"
#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kstring.h"
#include "core/services.h"
#include "core/zone.h"
#include "files/files.h"
#include "files/listings.h"
#include "net/addresses.h"
#include "server/server.h"
#include "sound/sound.h"
#include "system/system.h"
#include "vm/vm.h"

namespace {

// ---- Helpers -----------------------------------------------------------------------

// Longest texts read from the module: names and short texts, and texts that may be
// long (prints, commands, script definitions).
constexpr int32_t SHORT_TEXT = 1024;
constexpr int32_t LONG_TEXT = 16384;

using uiTrapHandler_t = int32_t (*)(const int32_t* args);

struct uiTrapRow_t {
  int32_t number;
  uiTrapHandler_t handler;
};

constexpr int32_t UI_TRAP_COUNT = 109;

vm_t* module() {
  vm_t* vm = CL_UIModule();
  if (vm == nullptr) {
    Com_RaiseError(ERRKIND_DROP, "CL_DispatchUITrap: no user-interface module");
  }
  return vm;
}

float asFloat(int32_t bits) { return std::bit_cast<float>(bits); }
int32_t floatResult(double value) { return std::bit_cast<int32_t>(static_cast<float>(value)); }

// A string argument, read into an engine buffer.
template <int32_t N>
struct moduleText_t {
  char text[N];
  moduleText_t(int32_t address, const char* call) { VM_ReadString(module(), address, text, N, call); }
};

[[noreturn]] int32_t badTrap(const int32_t* args) {
  Com_RaiseError(ERRKIND_DROP, "Bad UI system trap: %ld", static_cast<long>(args[0]));
}

// The cvar record: four words, then the text bytes.
constexpr int32_t CVAR_WORD_BYTES = offsetof(moduleCvar_t, text);
void readModuleCvar(int32_t address, moduleCvar_t* record, const char* call) {
  std::memcpy(record, VM_RecordPointer(module(), address, sizeof(moduleCvar_t), call), CVAR_WORD_BYTES);
  VM_ReadBytes(module(), address + CVAR_WORD_BYTES, record->text, sizeof(record->text), call);
}
void writeModuleCvar(int32_t address, const moduleCvar_t& record, const char* call) {
  std::memcpy(VM_RecordPointer(module(), address, sizeof(moduleCvar_t), call), &record, CVAR_WORD_BYTES);
  VM_WriteBytes(module(), address + CVAR_WORD_BYTES, record.text, sizeof(record.text), call);
}

// The engine's own handles (configuration, journal, logs) are not the module's to use.
void requireModuleHandle(int32_t handle, const char* call) {
  if (!FS_IsModuleHandle(handle)) {
    Com_RaiseError(ERRKIND_DROP, "%s: handle %i is not one the module opened", call, handle);
  }
}

// A module buffer of size bytes checked whole before anything is produced for it,
// so a bad buffer loses nothing; a negative size is refused by the check.
void checkBuffer(int32_t address, int32_t size, const char* call) { VM_CheckRange(module(), address, size, call); }

// ---- Engine calls 0-87 -----------------------------------------------------------------

int32_t trapRaiseError(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[1], "UISYS_RAISE_ERROR");
  Com_RaiseError(ERRKIND_DROP, "%s", text.text);
}

int32_t trapPrintText(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[1], "UISYS_PRINT_TEXT");
  Com_PrintMessage("%s", text.text);
  return 0;
}

int32_t trapElapsedMsec(const int32_t*) { return Com_ElapsedMsec(); }

int32_t trapAssignCvar(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_ASSIGN_CVAR");
  const moduleText_t<LONG_TEXT> value(a[2], "UISYS_ASSIGN_CVAR");
  Cvar_AssignStringFromModule(name.text, value.text);
  return 0;
}

int32_t trapCvarValue(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_CVAR_VALUE");
  return floatResult(Cvar_ReadFloat(name.text));
}

int32_t trapReadCvarText(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_READ_CVAR_TEXT");
  VM_WriteString(module(), a[2], a[3], Cvar_ReadString(name.text), "UISYS_READ_CVAR_TEXT");
  return 0;
}

int32_t trapAssignCvarNumber(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_ASSIGN_CVAR_NUMBER");
  Cvar_AssignNumberFromModule(name.text, asFloat(a[2]));
  return 0;
}

int32_t trapResetCvar(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_RESET_CVAR");
  Cvar_RestoreDefault(name.text);
  return 0;
}

int32_t trapCreateCvar(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_CREATE_CVAR");
  const moduleText_t<SHORT_TEXT> value(a[2], "UISYS_CREATE_CVAR");
  Cvar_RegisterForModule(nullptr, name.text, value.text, a[3]);
  return 0;
}

int32_t trapCvarInfoString(const int32_t* a) {
  checkBuffer(a[2], a[3], "UISYS_CVAR_INFO_STRING");
  if (a[3] < 1) {
    return 0;
  }
  char text[LONG_TEXT];
  Cvar_CopyInfoString(a[1], text, a[3] < LONG_TEXT ? a[3] : LONG_TEXT);
  VM_WriteString(module(), a[2], a[3], text, "UISYS_CVAR_INFO_STRING");
  return 0;
}

int32_t trapArgCount(const int32_t*) { return Cmd_ArgCount(); }

int32_t trapArgAt(const int32_t* a) {
  VM_WriteString(module(), a[2], a[3], Cmd_ArgAt(a[1]), "UISYS_ARG_AT");
  return 0;
}

// Texts that restart or end what the menus module runs in.
bool restartsOrQuits(const char* text) {
  return K_CompareN(text, "snd_restart", 11) == 0 || K_CompareN(text, "vid_restart", 11) == 0 ||
         std::strcmp(text, "quit") == 0;
}

// A text run at once runs while the module's own code is on the call stack: any
// command that frees the module then ("vid_restart", "map", "quit", an alias or a
// configuration file holding one, a line after "wait;") would free a running module,
// which is fatal. So no text of the module runs at once: every EXEC_NOW request runs
// as EXEC_INSERT, right after the current command line, when the module has
// returned. The restarts and "quit" say so on the console; the others only to
// developers, as they are the module's everyday requests.
int32_t trapExecuteText(const int32_t* a) {
  // The command buffer ends the program on a mode it does not know.
  if (a[1] < EXEC_NOW || a[1] > EXEC_AT_END) {
    Com_RaiseError(ERRKIND_DROP, "UISYS_EXECUTE_TEXT: bad exec_when %i", a[1]);
  }
  const moduleText_t<LONG_TEXT> text(a[2], "UISYS_EXECUTE_TEXT");
  execWhen_t when = static_cast<execWhen_t>(a[1]);
  if (when == EXEC_NOW) {
    if (restartsOrQuits(text.text)) {
      Com_PrintMessage("^3turning EXEC_NOW '%.11s' into EXEC_INSERT\n", text.text);
    } else {
      Com_PrintDevMessage("turning EXEC_NOW '%.11s' into EXEC_INSERT\n", text.text);
    }
    when = EXEC_INSERT;
  }
  Cbuf_ExecuteText(when, text.text);
  return 0;
}

int32_t trapFileOpen(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_FILE_OPEN");
  auto* handleWord = static_cast<int32_t*>(VM_OptionalRecordPointer(module(), a[2], 4, "UISYS_FILE_OPEN"));
  // The file system ends the program on a mode it does not know, and on a write to a
  // protected name: from a module either is the module's fault, not the program's end.
  if (a[3] < FS_MODE_READ || a[3] > FS_MODE_APPEND_SYNC) {
    Com_RaiseError(ERRKIND_DROP, "UISYS_FILE_OPEN: bad mode %i", a[3]);
  }
  if (a[3] != FS_MODE_READ && FS_IsProtectedName(name.text)) {
    Com_RaiseError(ERRKIND_DROP, "UISYS_FILE_OPEN: refusing to write %s", name.text);
  }
  fsHandle_t handle = 0;
  const int32_t result = FS_FOpenFileByMode(name.text, handleWord ? &handle : nullptr, static_cast<fsOpenMode_t>(a[3]));
  if (handleWord) {
    *handleWord = handle;
  }
  return result;
}

// File bytes pass through an engine buffer, so they land in the module's order.
constexpr int32_t FILE_CHUNK = 4096;

int32_t trapFileRead(const int32_t* a) {
  vm_t* vm = module();
  VM_CheckRange(vm, a[1], a[2], "UISYS_FILE_READ");
  requireModuleHandle(a[3], "UISYS_FILE_READ");
  char chunk[FILE_CHUNK];
  for (int32_t done = 0; done < a[2];) {
    const int32_t want = a[2] - done < FILE_CHUNK ? a[2] - done : FILE_CHUNK;
    const int32_t got = FS_Read(chunk, want, a[3]);
    if (got <= 0) {
      break;
    }
    VM_WriteBytes(vm, a[1] + done, chunk, got, "UISYS_FILE_READ");
    done += got;
    if (got < want) {
      break;
    }
  }
  return 0;
}

int32_t trapFileWrite(const int32_t* a) {
  vm_t* vm = module();
  VM_CheckRange(vm, a[1], a[2], "UISYS_FILE_WRITE");
  requireModuleHandle(a[3], "UISYS_FILE_WRITE");
  char chunk[FILE_CHUNK];
  for (int32_t done = 0; done < a[2];) {
    const int32_t n = a[2] - done < FILE_CHUNK ? a[2] - done : FILE_CHUNK;
    VM_ReadBytes(vm, a[1] + done, chunk, n, "UISYS_FILE_WRITE");
    if (FS_Write(chunk, n, a[3]) <= 0) {
      break;
    }
    done += n;
  }
  return 0;
}

int32_t trapFileClose(const int32_t* a) {
  requireModuleHandle(a[1], "UISYS_FILE_CLOSE");
  FS_CloseHandle(a[1]);
  return 0;
}

int32_t trapFileList(const int32_t* a) {
  vm_t* vm = module();
  const moduleText_t<SHORT_TEXT> directory(a[1], "UISYS_FILE_LIST");
  const moduleText_t<SHORT_TEXT> extension(a[2], "UISYS_FILE_LIST");
  checkBuffer(a[3], a[4], "UISYS_FILE_LIST");
  if (a[4] < 1) {
    return 0;
  }
  auto* names = static_cast<char*>(Z_AllocZeroed(a[4]));
  const int32_t count = FS_FillFileList(directory.text, extension.text, names, a[4]);
  VM_WriteBytes(vm, a[3], names, a[4], "UISYS_FILE_LIST");
  Z_Free(names);
  return count;
}

// Renderer slots the bound renderer does not hold are null: a registration then
// gives handle 0 (the default), and the call otherwise does nothing.
int32_t registerWith(refHandle_t (*slot)(const char*), int32_t address, const char* call) {
  const moduleText_t<SHORT_TEXT> name(address, call);
  return slot != nullptr ? slot(name.text) : 0;
}

int32_t trapRegisterModel(const int32_t* a) {
  return registerWith(clRenderer().RE_RegisterModel, a[1], "UISYS_REGISTER_MODEL");
}
int32_t trapRegisterSkin(const int32_t* a) {
  return registerWith(clRenderer().RE_RegisterSkin, a[1], "UISYS_REGISTER_SKIN");
}
// Menu art has no mip-maps.
int32_t trapRegisterShader(const int32_t* a) {
  return registerWith(clRenderer().RE_RegisterShaderUnmipped, a[1], "UISYS_REGISTER_SHADER");
}

int32_t trapResetScene(const int32_t*) {
  if (clRenderer().RE_ResetScene != nullptr) {
    clRenderer().RE_ResetScene();
  }
  return 0;
}

int32_t trapAddEntity(const int32_t* a) {
  CL_ModuleAddEntity(module(), a[1], "UISYS_ADD_ENTITY");
  return 0;
}

int32_t trapAddPoly(const int32_t* a) {
  CL_ModuleAddPolygons(module(), a[1], a[2], a[3], 1, "UISYS_ADD_POLY");
  return 0;
}

int32_t trapRenderScene(const int32_t* a) {
  CL_ModuleRenderScene(module(), a[1], "UISYS_RENDER_SCENE");
  return 0;
}

int32_t trapAddLight(const int32_t* a) {
  float origin[3];
  std::memcpy(origin, VM_RecordPointer(module(), a[1], sizeof(origin), "UISYS_ADD_LIGHT"), sizeof(origin));
  if (clRenderer().RE_AddDynamicLight != nullptr) {
    clRenderer().RE_AddDynamicLight(origin, asFloat(a[2]), asFloat(a[3]), asFloat(a[4]), asFloat(a[5]));
  }
  return 0;
}

int32_t trapSetDrawColor(const int32_t* a) {
  const void* at = VM_OptionalRecordPointer(module(), a[1], 4 * sizeof(float), "UISYS_SET_DRAW_COLOR");
  float rgba[4];
  if (at != nullptr) {
    std::memcpy(rgba, at, sizeof(rgba));
  }
  if (clRenderer().RE_SetDrawColor != nullptr) {
    clRenderer().RE_SetDrawColor(at != nullptr ? rgba : nullptr);
  }
  return 0;
}

int32_t trapDrawStretchedPic(const int32_t* a) {
  if (clRenderer().RE_DrawStretchedPic != nullptr) {
    clRenderer().RE_DrawStretchedPic(asFloat(a[1]), asFloat(a[2]), asFloat(a[3]), asFloat(a[4]), asFloat(a[5]),
                                     asFloat(a[6]), asFloat(a[7]), asFloat(a[8]), a[9]);
  }
  return 0;
}

int32_t trapUpdateScreen(const int32_t*) {
  SCR_UpdateScreen();
  return 0;
}

// The orientation is all words. Checked before the renderer answers, so a bad record
// costs nothing; the result is always 0, whatever the renderer says.
int32_t trapInterpolateTag(const int32_t* a) {
  void* out = VM_RecordPointer(module(), a[1], sizeof(tagOrientation_t), "UISYS_INTERPOLATE_TAG");
  const moduleText_t<SHORT_TEXT> tagName(a[6], "UISYS_INTERPOLATE_TAG");
  if (clRenderer().R_InterpolateTag == nullptr) {
    return 0;
  }
  tagOrientation_t tag{};
  clRenderer().R_InterpolateTag(&tag, a[2], a[3], a[4], asFloat(a[5]), tagName.text);
  std::memcpy(out, &tag, sizeof(tag));
  return 0;
}

// The font record: per glyph its words, then its shader path's bytes; then the scale
// and the font name's bytes. Checked whole before the renderer loads anything.
int32_t trapRegisterFont(const int32_t* a) {
  vm_t* vm = module();
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_REGISTER_FONT");
  auto* out = static_cast<uint8_t*>(VM_RecordPointer(vm, a[3], sizeof(fontData_t), "UISYS_REGISTER_FONT"));
  if (clRenderer().RE_RegisterFont == nullptr) {
    return 0;
  }
  // Too large for a system call's stack; one engine thread, so one record serves.
  static fontData_t loaded;
  fontData_t* font = &loaded;
  *font = fontData_t{};
  clRenderer().RE_RegisterFont(name.text, a[2], font);
  constexpr int32_t glyphWords = offsetof(fontGlyph_t, shaderPath);
  for (int32_t i = 0; i < 256; i++) {
    const int32_t at = i * static_cast<int32_t>(sizeof(fontGlyph_t));
    std::memcpy(out + at, &font->glyphTable[i], glyphWords);
    VM_WriteBytes(vm, a[3] + at + glyphWords, font->glyphTable[i].shaderPath, sizeof(font->glyphTable[i].shaderPath),
                  "UISYS_REGISTER_FONT");
  }
  std::memcpy(out + offsetof(fontData_t, scale), &font->scale, sizeof(font->scale));
  VM_WriteBytes(vm, a[3] + static_cast<int32_t>(offsetof(fontData_t, fontName)), font->fontName,
                sizeof(font->fontName), "UISYS_REGISTER_FONT");
  return 0;
}

int32_t trapRegisterSound(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_REGISTER_SOUND");
  return S_RegisterSfx(name.text, a[2]);
}

int32_t trapStartLocalSound(const int32_t* a) {
  S_StartLocalSound(a[1], a[2]);
  return 0;
}

// ---- Keys 33-41: the key records, bindings and the focus mask ----

int32_t trapKeyName(const int32_t* a) {
  VM_WriteString(module(), a[2], a[3], Key_NumberToName(a[1]), "UISYS_KEY_NAME");
  return 0;
}

int32_t trapKeyBinding(const int32_t* a) {
  const char* binding = Key_BindingFor(a[1]);
  VM_WriteString(module(), a[2], a[3], binding != nullptr ? binding : "", "UISYS_KEY_BINDING");
  return 0;
}

int32_t trapSetKeyBinding(const int32_t* a) {
  const moduleText_t<KEY_BINDING_SIZE> text(a[2], "UISYS_SET_KEY_BINDING");
  Key_AssignBinding(a[1], text.text);
  return 0;
}

int32_t trapKeyIsDown(const int32_t* a) { return Key_IsHeld(a[1]); }
int32_t trapGetOverstrike(const int32_t*) { return Key_GetOverstrike(); }

int32_t trapSetOverstrike(const int32_t* a) {
  Key_SetOverstrike(a[1]);
  return 0;
}

int32_t trapReleaseAllKeys(const int32_t*) {
  Key_ReleaseAllKeys();
  return 0;
}

int32_t trapGetKeyFocus(const int32_t*) { return Key_GetFocusMask(); }

// The console stays open or closed as it is: only the console toggle moves it.
int32_t trapSetKeyFocus(const int32_t* a) {
  Key_SetFocusMask((a[1] & ~KEYFOCUS_CONSOLE) | (Key_GetFocusMask() & KEYFOCUS_CONSOLE));
  return 0;
}

int32_t trapClipboardText(const int32_t* a) {
  checkBuffer(a[1], a[2], "UISYS_CLIPBOARD_TEXT");
  char* text = Sys_FetchClipboard();
  VM_WriteString(module(), a[1], a[2], text != nullptr ? text : "", "UISYS_CLIPBOARD_TEXT");
  if (text != nullptr) {
    Z_Free(text);
  }
  return 0;
}

// Four texts, then words.
constexpr int32_t VIDEO_TEXT_BYTES = offsetof(videoConfig_t, textureSizeLimit);
int32_t trapVideoConfig(const int32_t* a) {
  vm_t* vm = module();
  auto* words = static_cast<uint8_t*>(VM_RecordPointer(vm, a[1], sizeof(videoConfig_t), "UISYS_VIDEO_CONFIG"));
  const videoConfig_t& config = clHost().videoConfig;
  VM_WriteBytes(vm, a[1], &config, VIDEO_TEXT_BYTES, "UISYS_VIDEO_CONFIG");
  std::memcpy(words + VIDEO_TEXT_BYTES, reinterpret_cast<const uint8_t*>(&config) + VIDEO_TEXT_BYTES,
              sizeof(videoConfig_t) - VIDEO_TEXT_BYTES);
  return 0;
}

// Three words, then texts.
constexpr int32_t CLIENT_STATE_WORD_BYTES = offsetof(menuClientState_t, serverText);
int32_t trapClientState(const int32_t* a) {
  vm_t* vm = module();
  auto* words = VM_RecordPointer(vm, a[1], sizeof(menuClientState_t), "UISYS_CLIENT_STATE");
  menuClientState_t state;
  CL_FillMenuClientState(&state);
  std::memcpy(words, &state, CLIENT_STATE_WORD_BYTES);
  VM_WriteBytes(vm, a[1] + CLIENT_STATE_WORD_BYTES, state.serverText, sizeof(state) - CLIENT_STATE_WORD_BYTES,
                "UISYS_CLIENT_STATE");
  return 0;
}

int32_t trapConfigString(const int32_t* a) {
  if (a[1] < 0 || a[1] >= MAX_CONFIGSTRINGS) {
    return 0;
  }
  const char* text = CL_ConfigString(a[1]);
  VM_WriteString(module(), a[2], a[3], text, "UISYS_CONFIG_STRING");
  return text[0] != 0 ? 1 : 0;
}

int32_t trapRegisterCvar(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[2], "UISYS_REGISTER_CVAR");
  const moduleText_t<SHORT_TEXT> value(a[3], "UISYS_REGISTER_CVAR");
  if (a[1] == 0) {
    Cvar_RegisterForModule(nullptr, name.text, value.text, a[4]);
    return 0;
  }
  moduleCvar_t record;
  readModuleCvar(a[1], &record, "UISYS_REGISTER_CVAR");
  Cvar_RegisterForModule(&record, name.text, value.text, a[4]);
  writeModuleCvar(a[1], record, "UISYS_REGISTER_CVAR");
  return 0;
}

int32_t trapUpdateCvar(const int32_t* a) {
  moduleCvar_t record;
  readModuleCvar(a[1], &record, "UISYS_UPDATE_CVAR");
  Cvar_Update(&record);
  writeModuleCvar(a[1], record, "UISYS_UPDATE_CVAR");
  return 0;
}

int32_t trapRemainingMemory(const int32_t*) { return Hunk_RemainingBytes(); }

int32_t trapModelBounds(const int32_t* a) {
  vm_t* vm = module();
  void* minsAt = VM_RecordPointer(vm, a[2], 3 * sizeof(float), "UISYS_MODEL_BOUNDS");
  void* maxsAt = VM_RecordPointer(vm, a[3], 3 * sizeof(float), "UISYS_MODEL_BOUNDS");
  if (clRenderer().R_GetModelBounds == nullptr) {
    return 0;
  }
  float mins[3] = {};
  float maxs[3] = {};
  clRenderer().R_GetModelBounds(a[1], mins, maxs);
  std::memcpy(minsAt, mins, sizeof(mins));
  std::memcpy(maxsAt, maxs, sizeof(maxs));
  return 0;
}

// ---- Script handles 57-61: the bot library's export table, as for the client game --------

const botlibApi_t& library() { return *SV_BotExportTable(); }

// Before the server's start-up, or when the library refused its version, there is no
// table: the calls answer 0 (no handle, no token) and touch nothing.
template <uiTrapHandler_t Handler>
int32_t viaLibrary(const int32_t* args) {
  return SV_BotExportTable() == nullptr ? 0 : Handler(args);
}

int32_t trapScriptDefine(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[1], "UISYS_SCRIPT_DEFINE");
  return library().Precomp_DefineGlobal(text.text);
}

int32_t trapScriptOpen(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_SCRIPT_OPEN");
  return library().Precomp_OpenHandle(name.text);
}

int32_t trapScriptClose(const int32_t* a) { return library().Precomp_CloseHandle(a[1]); }

// The token record: four words, then the text bytes in the module's order. Checked
// before the token is read, so a bad record loses no token.
int32_t trapScriptToken(const int32_t* a) {
  constexpr int32_t wordBytes = offsetof(moduleToken_t, text);
  vm_t* vm = module();
  void* words = VM_RecordPointer(vm, a[2], sizeof(moduleToken_t), "UISYS_SCRIPT_TOKEN");
  moduleToken_t token{};
  const int32_t result = library().Precomp_HandleToken(a[1], &token);
  std::memcpy(words, &token, wordBytes);
  VM_WriteBytes(vm, a[2] + wordBytes, token.text, sizeof(token.text), "UISYS_SCRIPT_TOKEN");
  return result;
}

// The name is written with its terminator and no further, so a module's buffer need
// only hold the name.
int32_t trapScriptPosition(const int32_t* a) {
  constexpr int32_t nameBytes = 1024;
  vm_t* vm = module();
  auto* lineWord = static_cast<int32_t*>(VM_RecordPointer(vm, a[3], sizeof(int32_t), "UISYS_SCRIPT_POSITION"));
  char name[nameBytes] = "";
  int32_t line = 0;
  const int32_t result = library().Precomp_HandlePosition(a[1], name, &line);
  if (result != 0) {
    name[nameBytes - 1] = 0;
    VM_WriteString(vm, a[2], static_cast<int32_t>(std::strlen(name)) + 1, name, "UISYS_SCRIPT_POSITION");
    *lineWord = line;
  }
  return result;
}

int32_t trapStopMusic(const int32_t*) {
  S_HaltBackgroundTrack();
  return 0;
}

int32_t trapStartMusic(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> intro(a[1], "UISYS_START_MUSIC");
  const moduleText_t<SHORT_TEXT> loop(a[2], "UISYS_START_MUSIC");
  S_StartBackgroundTrack(intro.text, loop.text);
  return 0;
}

int32_t trapRealTime(const int32_t* a) {
  auto* out = VM_RecordPointer(module(), a[1], sizeof(moduleTime_t), "UISYS_REAL_TIME");
  moduleTime_t record{};
  const int64_t seconds = Com_GetLocalTime(&record);
  std::memcpy(out, &record, sizeof(record));
  return static_cast<int32_t>(seconds);
}

// The cinematic player checks every handle it is given.
int32_t trapCinPlay(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "UISYS_CIN_PLAY");
  Com_PrintDevMessage("UI_CIN_PlayCinematic\n");
  return CIN_PlayCinematic(name.text, a[2], a[3], a[4], a[5], a[6]);
}
int32_t trapCinStop(const int32_t* a) { return CIN_HaltCinematic(a[1]); }
int32_t trapCinRun(const int32_t* a) { return CIN_StepPlayback(a[1]); }
int32_t trapCinDraw(const int32_t* a) {
  CIN_RenderCinematic(a[1]);
  return 0;
}
int32_t trapCinPlace(const int32_t* a) {
  CIN_PlaceCinematic(a[1], a[2], a[3], a[4], a[5]);
  return 0;
}

int32_t trapRemapShader(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> oldName(a[1], "UISYS_REMAP_SHADER");
  const moduleText_t<SHORT_TEXT> newName(a[2], "UISYS_REMAP_SHADER");
  const moduleText_t<SHORT_TEXT> timeOffset(a[3], "UISYS_REMAP_SHADER");
  if (clRenderer().R_RemapShader != nullptr) {
    clRenderer().R_RemapShader(oldName.text, newName.text, timeOffset.text);
  }
  return 0;
}

int32_t trapFileSeek(const int32_t* a) {
  // As with the modes: an origin the file system does not know would be fatal.
  if (a[3] < FS_ORIGIN_CUR || a[3] > FS_ORIGIN_SET) {
    Com_RaiseError(ERRKIND_DROP, "UISYS_FILE_SEEK: bad origin %i", a[3]);
  }
  requireModuleHandle(a[1], "UISYS_FILE_SEEK");
  return FS_Seek(a[1], a[2], static_cast<fsSeekOrigin_t>(a[3]));
}

int32_t trapReserved(const int32_t*) { return 0; }

// ---- Pings and server lists 46-49, 65-74, 82-85 ----------------------------------------

// A menus list number: 0 local, 1 and 2 the one internet list, 3 favourites; null for
// any other. The count is clamped as a bound: the internet count is -1 while a
// master request waits for its first answer.
struct menuList_t {
  browserEntry_t* entries;
  int32_t* count;
  int32_t capacity;
};

bool menuList(int32_t source, menuList_t* out) {
  clientBrowser_t& b = clBrowser();
  switch (source) {
    case 0:
      *out = {b.localServers, &b.localCount, MAX_OTHER_SERVERS};
      return true;
    case 1:
    case 2:
      *out = {b.globalServers, &b.globalCount, MAX_GLOBAL_SERVERS};
      return true;
    case 3:
      *out = {b.favouriteServers, &b.favouriteCount, MAX_OTHER_SERVERS};
      return true;
    default:
      return false;
  }
}

int32_t listedCount(const menuList_t& list) {
  const int32_t count = *list.count;
  if (count < 0) {
    return 0;
  }
  return count > list.capacity ? list.capacity : count;
}

// Entry n of a source, or null when the source or n (either end) is outside it.
browserEntry_t* menuEntry(int32_t source, int32_t n) {
  menuList_t list{};
  if (!menuList(source, &list) || n < 0 || n >= list.capacity) {
    return nullptr;
  }
  return &list.entries[n];
}

int32_t trapPingCount(const int32_t*) { return CL_CountPingSlots(); }

int32_t trapClearPing(const int32_t* a) {
  CL_ReleasePingSlot(a[1]);
  return 0;
}

// Both the text buffer and the ping word are checked before the slot is read, as
// reading it updates the list entries.
int32_t trapPingResult(const int32_t* a) {
  vm_t* vm = module();
  checkBuffer(a[2], a[3], "UISYS_PING_RESULT");
  auto* pingWord = static_cast<int32_t*>(VM_RecordPointer(vm, a[4], sizeof(int32_t), "UISYS_PING_RESULT"));
  char address[MAX_STRING_CHARS];
  int32_t ping = 0;
  CL_PingResult(a[1], address, sizeof(address), &ping);
  VM_WriteString(vm, a[2], a[3], address, "UISYS_PING_RESULT");
  *pingWord = ping;
  return 0;
}

int32_t trapPingInfo(const int32_t* a) {
  checkBuffer(a[2], a[3], "UISYS_PING_INFO");
  char info[MAX_STRING_CHARS];
  CL_PingSlotInfo(a[1], info, sizeof(info));
  VM_WriteString(module(), a[2], a[3], info, "UISYS_PING_INFO");
  return 0;
}

// The internet count is handed over as it is, -1 included: the module shows a
// request still waiting for its first answer by it.
int32_t trapServerCount(const int32_t* a) {
  menuList_t list{};
  return menuList(a[1], &list) ? *list.count : 0;
}

int32_t trapServerAddress(const int32_t* a) {
  checkBuffer(a[3], a[4], "UISYS_SERVER_ADDRESS");
  const browserEntry_t* entry = menuEntry(a[1], a[2]);
  VM_WriteString(module(), a[3], a[4], entry != nullptr ? NET_FormatAddressWithPort(&entry->address) : "",
                 "UISYS_SERVER_ADDRESS");
  return 0;
}

int32_t trapServerInfo(const int32_t* a) {
  checkBuffer(a[3], a[4], "UISYS_SERVER_INFO");
  char info[BIG_INFO_STRING];
  CL_ServerEntryInfoString(a[1], a[2], info, sizeof(info));
  VM_WriteString(module(), a[3], a[4], info, "UISYS_SERVER_INFO");
  return 0;
}

int32_t trapSetServerVisible(const int32_t* a) {
  menuList_t list{};
  if (!menuList(a[1], &list)) {
    return 0;
  }
  if (a[2] == -1) {
    for (int32_t i = 0; i < list.capacity; i++) {
      list.entries[i].visible = a[3];
    }
  } else if (browserEntry_t* entry = menuEntry(a[1], a[2]); entry != nullptr) {
    entry->visible = a[3];
  }
  return 0;
}

int32_t trapRefreshVisiblePings(const int32_t* a) { return CL_MenuRefreshPings(a[1]) ? 1 : 0; }

int32_t trapResetPings(const int32_t* a) {
  menuList_t list{};
  if (menuList(a[1], &list)) {
    for (int32_t i = 0; i < list.capacity; i++) {
      list.entries[i].ping = -1;
    }
  }
  return 0;
}

int32_t trapLoadServerCache(const int32_t*) {
  CL_ReadServerCache();
  return 0;
}

int32_t trapSaveServerCache(const int32_t*) {
  CL_WriteServerCache();
  return 0;
}

// An address the network layer cannot read is refused like a full list: an entry
// with no address could never be pinged or joined.
int32_t trapAddServer(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[2], "UISYS_ADD_SERVER");
  const moduleText_t<SHORT_TEXT> addressText(a[3], "UISYS_ADD_SERVER");
  menuList_t list{};
  if (!menuList(a[1], &list)) {
    return -1;
  }
  netAddress_t address{};
  if (NET_ParseAddress(addressText.text, &address, 0) == 0) {
    return -1;
  }
  const int32_t count = listedCount(list);
  for (int32_t i = 0; i < count; i++) {
    if (NET_CompareAdrAndPort(&list.entries[i].address, &address)) {
      return 0;
    }
  }
  if (count >= list.capacity) {
    return -1;
  }
  browserEntry_t& entry = list.entries[count];
  std::memset(&entry, 0, sizeof(entry));
  CL_InitServerEntry(&entry, &address);
  K_strncpyz(entry.hostName, name.text, sizeof(entry.hostName));
  entry.visible = 1;
  *list.count = count + 1;
  return 1;
}

int32_t trapRemoveServer(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> addressText(a[2], "UISYS_REMOVE_SERVER");
  menuList_t list{};
  netAddress_t address{};
  if (!menuList(a[1], &list) || NET_ParseAddress(addressText.text, &address, 0) == 0) {
    return 0;
  }
  const int32_t count = listedCount(list);
  for (int32_t i = 0; i < count; i++) {
    if (NET_CompareAdrAndPort(&list.entries[i].address, &address)) {
      std::memmove(&list.entries[i], &list.entries[i + 1],
                   static_cast<size_t>(count - i - 1) * sizeof(browserEntry_t));
      // The slot left behind would still hold the last entry's address, and the
      // local scan takes any slot with an address as listed: it is emptied.
      browserEntry_t& vacated = list.entries[count - 1];
      const int32_t visible = vacated.visible;
      std::memset(&vacated, 0, sizeof(vacated));
      vacated.ping = -1;
      vacated.visible = visible;
      *list.count = count - 1;
      return 0;
    }
  }
  return 0;
}

// Address 0 is the module's null: no address resets every status slot, no buffer
// marks the slot retrieved. The buffer is checked whole before any request goes out.
int32_t trapServerStatus(const int32_t* a) {
  vm_t* vm = module();
  if (a[2] != 0) {
    checkBuffer(a[2], a[3], "UISYS_SERVER_STATUS");
  }
  if (a[1] == 0) {
    return CL_MenuQueryServerStatus(nullptr, nullptr, 0) ? 1 : 0;
  }
  const moduleText_t<SHORT_TEXT> addressText(a[1], "UISYS_SERVER_STATUS");
  if (a[2] == 0 || a[3] < 1) {
    return CL_MenuQueryServerStatus(addressText.text, nullptr, 0) ? 1 : 0;
  }
  // Static: too large for a system call's stack, and one engine thread uses it.
  static char status[STATUS_TEXT_CHARS];
  status[0] = '\0';
  const bool copied =
      CL_MenuQueryServerStatus(addressText.text, status, a[3] < STATUS_TEXT_CHARS ? a[3] : STATUS_TEXT_CHARS);
  if (copied) {
    VM_WriteString(vm, a[2], a[3], status, "UISYS_SERVER_STATUS");
  }
  return copied ? 1 : 0;
}

int32_t trapServerPing(const int32_t* a) {
  const browserEntry_t* entry = menuEntry(a[1], a[2]);
  return entry != nullptr ? entry->ping : -1;
}

int32_t trapServerIsVisible(const int32_t* a) {
  const browserEntry_t* entry = menuEntry(a[1], a[2]);
  return entry != nullptr ? entry->visible : 0;
}

int32_t compareNumbers(int32_t x, int32_t y) { return x < y ? -1 : (x > y ? 1 : 0); }

int32_t trapCompareServers(const int32_t* a) {
  const browserEntry_t* first = menuEntry(a[1], a[4]);
  const browserEntry_t* second = menuEntry(a[1], a[5]);
  if (first == nullptr || second == nullptr) {
    return 0;
  }
  const browserEntry_t& x = *first;
  const browserEntry_t& y = *second;
  int32_t result = 0;
  switch (a[2]) {
    case 0:
      result = K_CompareNoCase(x.hostName, y.hostName);
      break;
    case 1:
      result = K_CompareNoCase(x.mapName, y.mapName);
      break;
    case 2:
      result = compareNumbers(x.clients, y.clients);
      if (result == 0) {
        result = compareNumbers(x.maxClients, y.maxClients);
      }
      break;
    case 3:
      result = compareNumbers(x.gameType, y.gameType);
      break;
    case 4:
      result = compareNumbers(x.ping, y.ping);
      break;
    default:
      return 0;
  }
  if (a[3] != 0) {
    return result < 0 ? 1 : (result > 0 ? -1 : 0);
  }
  return result;
}

// ---- Run-time calls 100-108 ------------------------------------------------------------

int32_t trapMemset(const int32_t* a) {
  VM_FillBytes(module(), a[1], a[2], a[3], "UISYS_MEMSET");
  return 0;
}

int32_t trapMemcpy(const int32_t* a) {
  VM_MoveBytes(module(), a[1], a[2], a[3], "UISYS_MEMCPY");
  return 0;
}

int32_t trapStrncpy(const int32_t* a) {
  if (a[3] < 0) {
    Com_RaiseError(ERRKIND_DROP, "UISYS_STRNCPY: bad count %i", a[3]);
  }
  VM_CopyStringBounded(module(), a[1], a[2], a[3], "UISYS_STRNCPY");
  return a[1];
}

// Sine, cosine and arc tangent in single precision: the platform's double versions
// switch the rounding mode with an instruction the 32-bit PowerPC lane's processor
// model lacks; the float versions are as accurate for float arguments.
int32_t trapSin(const int32_t* a) { return floatResult(std::sin(asFloat(a[1]))); }
int32_t trapCos(const int32_t* a) { return floatResult(std::cos(asFloat(a[1]))); }
int32_t trapAtan2(const int32_t* a) { return floatResult(std::atan2(asFloat(a[1]), asFloat(a[2]))); }
int32_t trapSqrt(const int32_t* a) { return floatResult(std::sqrt(static_cast<double>(asFloat(a[1])))); }
int32_t trapFloor(const int32_t* a) { return floatResult(std::floor(static_cast<double>(asFloat(a[1])))); }
int32_t trapCeil(const int32_t* a) { return floatResult(std::ceil(static_cast<double>(asFloat(a[1])))); }

// ---- The table ---------------------------------------------------------------------------

constexpr auto uiTraps = std::to_array<uiTrapRow_t>({
    {0, trapRaiseError},
    {1, trapPrintText},
    {2, trapElapsedMsec},
    {3, trapAssignCvar},
    {4, trapCvarValue},
    {5, trapReadCvarText},
    {6, trapAssignCvarNumber},
    {7, trapResetCvar},
    {8, trapCreateCvar},
    {9, trapCvarInfoString},
    {10, trapArgCount},
    {11, trapArgAt},
    {12, trapExecuteText},
    {13, trapFileOpen},
    {14, trapFileRead},
    {15, trapFileWrite},
    {16, trapFileClose},
    {17, trapFileList},
    {18, trapRegisterModel},
    {19, trapRegisterSkin},
    {20, trapRegisterShader},
    {21, trapResetScene},
    {22, trapAddEntity},
    {23, trapAddPoly},
    {24, trapAddLight},
    {25, trapRenderScene},
    {26, trapSetDrawColor},
    {27, trapDrawStretchedPic},
    {28, trapUpdateScreen},
    {29, trapInterpolateTag},
    {31, trapRegisterSound},
    {32, trapStartLocalSound},
    {33, trapKeyName},
    {34, trapKeyBinding},
    {35, trapSetKeyBinding},
    {36, trapKeyIsDown},
    {37, trapGetOverstrike},
    {38, trapSetOverstrike},
    {39, trapReleaseAllKeys},
    {40, trapGetKeyFocus},
    {41, trapSetKeyFocus},
    {42, trapClipboardText},
    {43, trapVideoConfig},
    {44, trapClientState},
    {45, trapConfigString},
    {46, trapPingCount},
    {47, trapClearPing},
    {48, trapPingResult},
    {49, trapPingInfo},
    {50, trapRegisterCvar},
    {51, trapUpdateCvar},
    {52, trapRemainingMemory},
    {55, trapRegisterFont},
    {56, trapModelBounds},
    {57, viaLibrary<trapScriptDefine>},
    {58, viaLibrary<trapScriptOpen>},
    {59, viaLibrary<trapScriptClose>},
    {60, viaLibrary<trapScriptToken>},
    {61, viaLibrary<trapScriptPosition>},
    {62, trapStopMusic},
    {63, trapStartMusic},
    {64, trapRealTime},
    {65, trapServerCount},
    {66, trapServerAddress},
    {67, trapServerInfo},
    {68, trapSetServerVisible},
    {69, trapRefreshVisiblePings},
    {70, trapResetPings},
    {71, trapLoadServerCache},
    {72, trapSaveServerCache},
    {73, trapAddServer},
    {74, trapRemoveServer},
    {75, trapCinPlay},
    {76, trapCinStop},
    {77, trapCinRun},
    {78, trapCinDraw},
    {79, trapCinPlace},
    {80, trapRemapShader},
    {82, trapServerStatus},
    {83, trapServerPing},
    {84, trapServerIsVisible},
    {85, trapCompareServers},
    {86, trapFileSeek},
    {87, trapReserved},
    {100, trapMemset},
    {101, trapMemcpy},
    {102, trapStrncpy},
    {103, trapSin},
    {104, trapCos},
    {105, trapAtan2},
    {106, trapSqrt},
    {107, trapFloor},
    {108, trapCeil},
});

// Rows strictly ascend inside the table, so no row overwrites another; the numbers no
// module may use (30, 53, 54, 81, 88-99) have none.
constexpr bool rowsAscend() {
  int32_t previous = -1;
  for (const uiTrapRow_t& row : uiTraps) {
    if (row.number <= previous || row.number >= UI_TRAP_COUNT || row.number == 30 || row.number == 53 ||
        row.number == 54 || row.number == 81 || (row.number >= 88 && row.number <= 99)) {
      return false;
    }
    previous = row.number;
  }
  return true;
}
static_assert(rowsAscend(), "UI rows ascend and leave the refused numbers empty");

std::array<uiTrapHandler_t, UI_TRAP_COUNT> buildTrapTable() {
  std::array<uiTrapHandler_t, UI_TRAP_COUNT> table{};
  table.fill(badTrap);
  for (const uiTrapRow_t& row : uiTraps) {
    table[static_cast<size_t>(row.number)] = row.handler;
  }
  return table;
}

const std::array<uiTrapHandler_t, UI_TRAP_COUNT> trapTable = buildTrapTable();

}  // namespace

int32_t CL_DispatchUITrap(int32_t* args) {
  const uint32_t number = static_cast<uint32_t>(args[0]);
  if (number >= static_cast<uint32_t>(UI_TRAP_COUNT)) {
    badTrap(args);
  }
  return trapTable[number](args);
}

// ---- The browser forwarders ----

bool CL_MenuRefreshPings(int32_t source) { return CL_RefreshPings(source); }

bool CL_MenuQueryServerStatus(const char* addressText, char* out, int32_t size) {
  return CL_QueryServerStatus(addressText, out, size);
}
