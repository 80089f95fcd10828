// The core's start-up shared by both programs: the order in which every subsystem
// comes up, the start-up lines cut from the command line with their two "set"
// passes, the start-up configuration files and the core's cvars and commands.
// May call: every core module, the system layer, the file system, the virtual
// machine and the client entry points.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine_internal.h"
#include "engine/client_services.h"
#include "core/cmd.h"
#include "engine/engine.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/cvar.h"
#include "engine/events.h"
#include "core/hunk.h"
#include "core/kstring.h"
#include "core/services.h"
#include "core/zone.h"
#include "files/files.h"
#include "system/system.h"
#include "server/server.h"
#include "vm/vm.h"
#include "net/delta.h"
#include "net/netchan.h"

namespace {

constexpr const char* CLIENT_CONFIG_FILE = "k3config.cfg";
constexpr const char* DEDICATED_CONFIG_FILE = "k3config_server.cfg";
constexpr int32_t VERSION_TEXT_SIZE = 128;

struct startupState_t {
  char* lines[MAX_STARTUP_LINES];
  int32_t lineCount;
  int32_t done;
  comCvars_t cvars;
  // The client's random network port number, for the channel's start-up.
  uint16_t clientPort;
};

startupState_t startup;

bool isDedicatedProgram() { return Sys_ProgramKind() == SYS_PROGRAM_DEDICATED; }

// The core cvars that are registered as they stand, in registration order (the order
// the archived lines come out in, newest first).
struct coreCvarDef_t {
  const char* name;
  const char* defaultText;
  int32_t flags;
  cvar_t* comCvars_t::*slot;
};

constexpr coreCvarDef_t CORE_CVARS[] = {
    {"com_altivec", "1", CVAR_ARCHIVE, &comCvars_t::altivec},
    {"com_maxfps", "85", CVAR_ARCHIVE, &comCvars_t::maxfps},
    {"com_blood", "1", CVAR_ARCHIVE, &comCvars_t::blood},
    {"logfile", "0", CVAR_TRANSIENT, &comCvars_t::logfile},
    {"timescale", "1", CVAR_CHEAT_PROTECTED | CVAR_IN_SYSTEMINFO, &comCvars_t::timescale},
    {"fixedtime", "0", CVAR_CHEAT_PROTECTED, &comCvars_t::fixedtime},
    {"com_showtrace", "0", CVAR_CHEAT_PROTECTED, &comCvars_t::showtrace},
    {"com_speeds", "0", 0, &comCvars_t::speeds},
    {"timedemo", "0", CVAR_CHEAT_PROTECTED, &comCvars_t::timedemo},
    {"com_cameraMode", "0", CVAR_CHEAT_PROTECTED, &comCvars_t::cameraMode},
    {"cl_paused", "0", CVAR_ROM, &comCvars_t::clPaused},
    {"sv_paused", "0", CVAR_ROM, &comCvars_t::svPaused},
    {"cl_packetdelay", "0", CVAR_CHEAT_PROTECTED, &comCvars_t::clPacketdelay},
    {"sv_packetdelay", "0", CVAR_CHEAT_PROTECTED, &comCvars_t::svPacketdelay},
    {"sv_running", "0", CVAR_ROM, &comCvars_t::svRunning},
    {"cl_running", "0", CVAR_ROM, &comCvars_t::clRunning},
    {"com_buildScript", "0", 0, &comCvars_t::buildScript},
    {"com_ansiColor", "0", CVAR_ARCHIVE, &comCvars_t::ansiColor},
    {"com_unfocused", "0", CVAR_ROM, &comCvars_t::unfocused},
    {"com_maxfpsUnfocused", "0", CVAR_ARCHIVE, &comCvars_t::maxfpsUnfocused},
    {"com_minimized", "0", CVAR_ROM, &comCvars_t::minimized},
    {"com_maxfpsMinimized", "0", CVAR_ARCHIVE, &comCvars_t::maxfpsMinimized},
    {"com_abnormalExit", "0", CVAR_ROM, &comCvars_t::abnormalExit},
    {"com_busyWait", "0", CVAR_ARCHIVE, &comCvars_t::busyWait},
    {"com_errorMessage", "", CVAR_ROM | CVAR_KEEP_ON_RESTART, &comCvars_t::errorMessage},
    {"com_introplayed", "0", CVAR_ARCHIVE, &comCvars_t::introPlayed},
};

// Registered after "version", before "protocol".
constexpr coreCvarDef_t PROTOCOL_CVARS[] = {
    {"com_gamename", "Kavrindome", CVAR_IN_SERVERINFO | CVAR_STARTUP_ONLY, &comCvars_t::gamename},
    {"com_protocol", "71", CVAR_IN_SERVERINFO | CVAR_STARTUP_ONLY, &comCvars_t::protocol},
    {"com_legacyprotocol", "68", CVAR_STARTUP_ONLY, &comCvars_t::legacyProtocol},
};

template <size_t N>
void registerCvars(const coreCvarDef_t (&table)[N]) {
  for (const coreCvarDef_t& def : table) {
    startup.cvars.*def.slot = Cvar_Get(def.name, def.defaultText, def.flags);
  }
}

void registerCoreCvars() {
  registerCvars(CORE_CVARS);
  char version[VERSION_TEXT_SIZE];
  std::snprintf(version, sizeof(version), "%s %s %s", COM_PRODUCT_VERSION, COM_PLATFORM_STRING, Com_BuildDate());
  startup.cvars.version = Cvar_Get("version", version, CVAR_ROM | CVAR_IN_SERVERINFO);
  registerCvars(PROTOCOL_CVARS);
  const cvar_t* inUse =
      startup.cvars.legacyProtocol->intValue > 0 ? startup.cvars.legacyProtocol : startup.cvars.protocol;
  startup.cvars.protocolInUse = Cvar_Get("protocol", inUse->text, CVAR_ROM);
  if (!isDedicatedProgram()) {
    startup.cvars.autochat = Cvar_Get("con_autochat", "1", CVAR_ARCHIVE);
  }
}

void registerCommands() {
  Cmd_AddCommand("setenv", Com_EnvVariable_f);
  if (startup.cvars.developer->intValue != 0) {
    Cmd_AddCommand("error", Com_RaiseTestError_f);
    Cmd_AddCommand("crash", Com_CrashCmd_f);
    Cmd_AddCommand("freeze", Com_FreezeSeconds_f);
  }
  Cmd_AddCommand("quit", Com_QuitCmd_f);
  Cmd_AddCommand("changeVectors", MSG_ChangeVectors_f);
  Cmd_AddCommand("writeconfig", Com_WriteConfig_f);
  Cmd_SetCompletion("writeconfig", Cmd_CompleteConfigName);
  Cmd_AddCommand("game_restart", Com_RestartGameCmd_f);
}

// The platform's pseudo-random generator, seeded from the system's random source.
void seedRandomGenerator() {
  uint32_t seed = 0;
  if (!Sys_ReadEntropy(&seed, sizeof(seed))) {
    seed = static_cast<uint32_t>(std::time(nullptr));
  }
  std::srand(seed);
}

void runStartupSteps(char* commandLine) {
  const bool dedicatedProgram = isDedicatedProgram();

  Com_ClearEventRings();
  seedRandomGenerator();
  Z_InitSmallZone();

  Cvar_Startup();
  Com_SplitCommandLine(commandLine);
  Cbuf_Startup();
  // The command line's "set" commands come first, so that the zone size and the file
  // system's paths can be chosen there.
  Com_ApplyStartupVariable(nullptr);
  Z_InitMainZone();

  Cmd_RegisterBuiltins();
  comCvars_t& cvars = startup.cvars;
  cvars.developer = Cvar_Get("developer", "0", CVAR_TRANSIENT);
  Com_ClientEntries().Key_RegisterCommands();
  cvars.standalone = Cvar_Get("com_standalone", "0", CVAR_ROM);
  cvars.basegame = Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
  cvars.homepath = Cvar_Get("com_homepath", "Corvane", CVAR_STARTUP_ONLY | CVAR_PROTECTED);
  if (cvars.homepath->text[0] == '\0') {
    Cvar_ForceDefault("com_homepath");
  }
  FS_InitAtStartup();
  Com_StartJournal();

  registerCommands();

  Com_ExecStartupConfigs();
  // Again, so that the command line wins over the configuration files.
  Com_ApplyStartupVariable(nullptr);

  if (dedicatedProgram) {
    cvars.dedicated = Cvar_Get("dedicated", "1", CVAR_STARTUP_ONLY);
    Cvar_LimitRange(cvars.dedicated, 1, 1, 2);
  } else {
    cvars.dedicated = Cvar_Get("dedicated", "0", CVAR_APPLY_ON_RESTART);
    Cvar_LimitRange(cvars.dedicated, 1, 0, 2);
  }
  Hunk_Startup();

  // Only changes from here on trigger a configuration save.
  Cvar_ClearChangedFlags(CVAR_ARCHIVE);
  registerCoreCvars();

  Sys_Startup();
  Sys_CreatePidFile(FS_ActiveGameDir());

  unsigned char portBytes[4];
  Com_RandomBytes(portBytes, sizeof(portBytes));
  startup.clientPort = static_cast<uint16_t>((portBytes[2] << 8) | portBytes[3]);
  Netchan_Startup(startup.clientPort);

  VM_Startup();
  SV_InitSubsystem();
  cvars.dedicated->changed = 0;
  if (!dedicatedProgram) {
    Com_ClientEntries().CL_InitSubsystem();
  }

  comSetFrameStart(Com_EventMilliseconds());

  if (!Com_QueueStartupCommands() && cvars.dedicated->intValue == 0) {
    Cbuf_AddText("cinematic ostrellogo.RoQ\n");
    if (cvars.introPlayed->intValue == 0) {
      Cvar_AssignString("com_introplayed", "1");
      Cvar_AssignString("nextmap", "cinematic intro.RoQ");
    }
  }

  Cvar_AssignString("r_uiFullScreen", "1");
  Com_ClientEntries().CL_EnsureSubsystemsStarted(0);
  Cvar_AssignString("ui_singlePlayerActive", "0");
  startup.done = 1;
  Com_SetFullyStarted(1);

  if (cvars.altivec->intValue != 0 && !comHasAltivec()) {
    Cvar_AssignString("com_altivec", "0");
  }
  Com_PrintMessage("Altivec support is %s\n", cvars.altivec->intValue != 0 ? "enabled" : "disabled");

  cvars.pipefile = Cvar_Get("com_pipefile", "", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  if (cvars.pipefile->text[0] != '\0') {
    comOpenCommandPipe(cvars.pipefile->text);
  }

  Com_PrintMessage("--- Common Initialization Complete ---\n");
}

}  // namespace

const comCvars_t& Com_Cvars() { return startup.cvars; }

int32_t Com_StartupDone() { return startup.done; }

const char* Com_ConfigFileName() { return isDedicatedProgram() ? DEDICATED_CONFIG_FILE : CLIENT_CONFIG_FILE; }

namespace {

// The rest of the command line stays in the last line, where it is no command; the
// first line that did not get its own is named, so a long "+addbot" list does not
// lose its tail without a word.
void warnDroppedLine(const char* first) {
  int32_t length = 0;
  bool inQuotes = false;
  for (; first[length] != '\0'; length++) {
    const char c = first[length];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if ((c == '+' && !inQuotes) || c == '\n' || c == '\r') {
      break;
    }
  }
  while (length > 0 && first[length - 1] == ' ') {
    length--;
  }
  Com_PrintMessage("WARNING: only %d command lines are kept; dropped from \"%.*s\" on\n", MAX_STARTUP_LINES,
                   length, first);
}

}  // namespace

void comResetStartupState() {
  startup = startupState_t{};
  Com_SetFullyStarted(0);
}

void Com_Startup(char* commandLine) {
  comResetStartupState();
  comResetFrameState();
  Com_PrintMessage("%s %s %s\n", COM_PRODUCT_VERSION, COM_PLATFORM_STRING, Com_BuildDate());
  // The entry installed both already; tests that start the engine alone get them here.
  Sys_InstallPlatform();
  Com_InstallEngineHooks();
  Com_ArmRecovery();
  try {
    runStartupSteps(commandLine);
  } catch (const comDrop_t&) {
    // Half a start-up is no state to run frames in.
    Sys_FatalError("Error during initialization");
  }
}

void Com_SplitCommandLine(char* commandLine) {
  startup.lines[0] = commandLine;
  startup.lineCount = 1;
  bool inQuotes = false;
  for (char* cursor = commandLine; *cursor != '\0'; cursor++) {
    if (*cursor == '"') {
      inQuotes = !inQuotes;
      continue;
    }
    if ((*cursor == '+' && !inQuotes) || *cursor == '\n' || *cursor == '\r') {
      if (startup.lineCount == MAX_STARTUP_LINES) {
        warnDroppedLine(cursor + 1);
        return;
      }
      *cursor = '\0';
      startup.lines[startup.lineCount++] = cursor + 1;
    }
  }
}

int32_t Com_StartupLineCount() { return startup.lineCount; }

const char* Com_StartupLine(int32_t n) {
  if (n < 0 || n >= startup.lineCount) {
    return nullptr;
  }
  return startup.lines[n];
}

void Com_ApplyStartupVariable(const char* name) {
  for (int32_t i = 0; i < startup.lineCount; i++) {
    Cmd_Tokenize(startup.lines[i]);
    // A bare "set" names nothing to apply.
    if (Cmd_ArgCount() < 2 || std::strcmp(Cmd_ArgAt(0), "set") != 0) {
      continue;
    }
    const char* variable = Cmd_ArgAt(1);
    if (name != nullptr && std::strcmp(variable, name) != 0) {
      continue;
    }
    const char* value = Cmd_JoinArgsFrom(2);
    if (Cvar_ReadFlags(variable) & CVAR_NONEXISTENT) {
      Cvar_Get(variable, value, CVAR_USER_CREATED);
    } else {
      Cvar_SetWithForce(variable, value, 0);
    }
  }
}

bool Com_IsSafeMode() {
  for (int32_t i = 0; i < startup.lineCount; i++) {
    Cmd_Tokenize(startup.lines[i]);
    if (K_CompareNoCase(Cmd_ArgAt(0), "safe") == 0 || K_CompareNoCase(Cmd_ArgAt(0), "cvar_restart") == 0) {
      startup.lines[i][0] = '\0';
      return true;
    }
  }
  return false;
}

bool Com_QueueStartupCommands() {
  bool added = false;
  for (int32_t i = 0; i < startup.lineCount; i++) {
    const char* line = startup.lines[i];
    if (line[0] == '\0' || K_CompareNoCaseN(line, "set ", 4) == 0) {
      continue;
    }
    Cbuf_AddText(line);
    Cbuf_AddText("\n");
    added = true;
  }
  return added;
}

void Com_ExecStartupConfigs() {
  Cbuf_ExecuteText(EXEC_NOW, "exec default.cfg\n");
  Cbuf_RunPending();
  if (Com_IsSafeMode()) {
    return;
  }
  Cbuf_ExecuteText(EXEC_NOW, isDedicatedProgram() ? "exec k3config_server.cfg\n" : "exec k3config.cfg\n");
  Cbuf_RunPending();
  Cbuf_ExecuteText(EXEC_NOW, "exec autoexec.cfg\n");
  Cbuf_RunPending();
}
