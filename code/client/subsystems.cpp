// The client's start-up, its frame, its shutdown, and taking its subsystems (the
// renderer, sound) down and up again around map changes, errors, "vid_restart" and
// "snd_restart".
#include <cstring>

#include "client_internal.h"
#include "collision/collision.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "files/files.h"
#include "files/listings.h"
#include "net/udp_socket.h"
#include "sound/sound.h"
#include "vm/vm.h"

namespace {

// Registers the client's cvars and commands, runs its frame, and takes the renderer, sound and
// game modules down and up again. The started flags in clHost() tie this together: the release
// functions clear them, and startMissing starts only what has its flag at 0. The cl_running cvar
// is the outer gate, without which the frame, the shutdown and CL_EnsureSubsystemsStarted return
// at once. Teardown stops the modules before it empties the hunk they live in, and a rebuild
// connects the renderer before anything that depends on it starts.
constexpr int32_t A = CVAR_ARCHIVE;
constexpr int32_t U = CVAR_IN_USERINFO;
constexpr int32_t S = CVAR_IN_SERVERINFO;
constexpr int32_t R = CVAR_ROM;
constexpr int32_t T = CVAR_TRANSIENT;
constexpr int32_t L = CVAR_APPLY_ON_RESTART;
constexpr int32_t P = CVAR_PROTECTED;

// The range some cvars get right after they are registered.
enum cvarRange_t : int32_t {
  RANGE_NONE,
  RANGE_MOUSE_ACCEL_OFFSET,  // 0.001 .. 50000, not integral
  RANGE_JOYSTICK_AXIS,       // integers 0 .. 15
  RANGE_SWITCH,              // integers 0 .. 1
};

// CL_RegisterClientCvars gives the first three fields to Cvar_Get and the last to limitRange, so a
// new cvar needs a row and no code, unless the client also keeps a pointer to it.
struct clientCvarRow_t {
  const char* name;
  const char* defaultText;
  int32_t flags;
  cvarRange_t range;
};

// Registration order is part of the client's face (the configuration file and cvar
// listings follow it). cl_voipProtocol's default depends on cl_voip and is registered
// apart; cl_guid comes after the renderer, with the key file.
constexpr clientCvarRow_t CLIENT_CVARS[] = {
    {"cl_noprint", "0", 0, RANGE_NONE},
    {"cl_motd", "1", 0, RANGE_NONE},
    {"cl_timeout", "200", 0, RANGE_NONE},
    {"cl_timeNudge", "0", T, RANGE_NONE},
    {"cl_shownet", "0", T, RANGE_NONE},
    {"cl_showSend", "0", T, RANGE_NONE},
    {"cl_showTimeDelta", "0", T, RANGE_NONE},
    {"cl_freezeDemo", "0", T, RANGE_NONE},
    {"rconPassword", "", T, RANGE_NONE},
    {"activeAction", "", T, RANGE_NONE},
    {"timedemo", "0", 0, RANGE_NONE},
    {"cl_timedemoLog", "", A, RANGE_NONE},
    {"cl_autoRecordDemo", "0", A, RANGE_NONE},
    {"cl_aviFrameRate", "25", A, RANGE_NONE},
    {"cl_aviMotionJpeg", "1", A, RANGE_NONE},
    {"cl_forceavidemo", "0", 0, RANGE_NONE},
    {"rconAddress", "", 0, RANGE_NONE},
    {"cl_yawspeed", "140", A, RANGE_NONE},
    {"cl_pitchspeed", "140", A, RANGE_NONE},
    {"cl_anglespeedkey", "1.5", 0, RANGE_NONE},
    {"cl_maxpackets", "30", A, RANGE_NONE},
    {"cl_packetdup", "1", A, RANGE_NONE},
    {"cl_run", "1", A, RANGE_NONE},
    {"sensitivity", "5", A, RANGE_NONE},
    {"cl_mouseAccel", "0", A, RANGE_NONE},
    {"cl_freelook", "1", A, RANGE_NONE},
    {"cl_mouseAccelStyle", "0", A, RANGE_NONE},
    {"cl_mouseAccelOffset", "5", A, RANGE_MOUSE_ACCEL_OFFSET},
    {"cl_showmouserate", "0", 0, RANGE_NONE},
    {"cl_allowDownload", "0", A, RANGE_NONE},
    {"cl_cURLLib", "libcurl.so.4", A | P, RANGE_NONE},
    {"cl_conXOffset", "0", 0, RANGE_NONE},
    {"r_inGameVideo", "1", A, RANGE_NONE},
    {"cl_serverStatusResendTime", "750", 0, RANGE_NONE},
    {"cg_autoswitch", "1", A, RANGE_NONE},
    {"m_pitch", "0.022", A, RANGE_NONE},
    {"m_yaw", "0.022", A, RANGE_NONE},
    {"m_forward", "0.25", A, RANGE_NONE},
    {"m_side", "0.25", A, RANGE_NONE},
    {"m_filter", "0", A, RANGE_NONE},
    {"j_pitch", "0.022", A, RANGE_NONE},
    {"j_yaw", "-0.022", A, RANGE_NONE},
    {"j_forward", "-0.25", A, RANGE_NONE},
    {"j_side", "0.25", A, RANGE_NONE},
    {"j_up", "0", A, RANGE_NONE},
    {"j_pitch_axis", "3", A, RANGE_JOYSTICK_AXIS},
    {"j_yaw_axis", "2", A, RANGE_JOYSTICK_AXIS},
    {"j_forward_axis", "1", A, RANGE_JOYSTICK_AXIS},
    {"j_side_axis", "0", A, RANGE_JOYSTICK_AXIS},
    {"j_up_axis", "4", A, RANGE_JOYSTICK_AXIS},
    {"cl_motdString", "", R, RANGE_NONE},
    {"cl_maxPing", "800", A, RANGE_NONE},
    {"cl_lanForcePackets", "1", A, RANGE_NONE},
    {"cl_guidServerUniq", "1", A, RANGE_NONE},
    {"cl_consoleKeys", "~ ` 0x7e 0x60", A, RANGE_NONE},
    {"name", "UnnamedPlayer", A | U, RANGE_NONE},
    {"rate", "25000", A | U, RANGE_NONE},
    {"snaps", "20", A | U, RANGE_NONE},
    {"model", "brannock", A | U, RANGE_NONE},
    {"headmodel", "brannock", A | U, RANGE_NONE},
    {"team_model", "hollin", A | U, RANGE_NONE},
    {"team_headmodel", "*hollin", A | U, RANGE_NONE},
    {"g_redTeam", "Redmarch", A | S, RANGE_NONE},
    {"g_blueTeam", "Bluefen", A | S, RANGE_NONE},
    {"color1", "4", A | U, RANGE_NONE},
    {"color2", "5", A | U, RANGE_NONE},
    {"handicap", "100", A | U, RANGE_NONE},
    {"teamtask", "0", U, RANGE_NONE},
    {"sex", "male", A | U, RANGE_NONE},
    {"cl_anonymous", "0", A | U, RANGE_NONE},
    {"password", "", U, RANGE_NONE},
    {"cg_predictItems", "1", A | U, RANGE_NONE},
    {"cl_useMumble", "0", A | L, RANGE_NONE},
    {"cl_mumbleScale", "0.0254", A, RANGE_NONE},
    {"cl_voipSend", "0", 0, RANGE_NONE},
    {"cl_voipSendTarget", "spatial", 0, RANGE_NONE},
    {"cl_voipGainDuringCapture", "0.2", A, RANGE_NONE},
    {"cl_voipCaptureMult", "2.0", A, RANGE_NONE},
    {"cl_voipUseVAD", "0", A, RANGE_NONE},
    {"cl_voipVADThreshold", "0.25", A, RANGE_NONE},
    {"cl_voipShowMeter", "1", A, RANGE_NONE},
    {"cl_voip", "1", A, RANGE_SWITCH},
    // cl_voipProtocol here.
    {"cg_viewsize", "100", A, RANGE_NONE},
    {"cg_stereoSeparation", "0", R, RANGE_NONE},
};
// cl_voipProtocol is registered after this row.
constexpr const char* VOIP_ROW = "cl_voip";

// The second argument of Cvar_LimitRange asks for whole numbers: the axes and the switch pass 1,
// the acceleration offset passes 0 and keeps its fractions. Its lower bound of 0.001 keeps the
// offset above zero.
void limitRange(cvar_t* cvar, cvarRange_t range) {
  switch (range) {
    case RANGE_MOUSE_ACCEL_OFFSET:
      Cvar_LimitRange(cvar, 0, 0.001f, 50000.0f);
      break;
    case RANGE_JOYSTICK_AXIS:
      Cvar_LimitRange(cvar, 1, 0.0f, 15.0f);
      break;
    case RANGE_SWITCH:
      Cvar_LimitRange(cvar, 1, 0.0f, 1.0f);
      break;
    case RANGE_NONE:
      break;
  }
}

// The commands start-up registers, in order; shutdown removes the same, in the same
// order. The console commands, the demos' and the server browser's follow from their
// own files' lists.
struct clientCommandRow_t {
  // Also the key for removal: shutdown drops a command by this name alone.
  const char* name;
  commandHandler_t handler;
};
// Adding a row is enough for both start-up and shutdown, since CL_InitSubsystem and
// CL_ShutdownSubsystem walk this same table.
constexpr clientCommandRow_t CLIENT_COMMANDS[] = {
    {"snd_restart", CL_RestartSound_f},
    {"vid_restart", CL_RebuildVideo},
    {"disconnect", CL_LeaveServer_f},
    {"connect", CL_ConnectToServer_f},
    {"reconnect", CL_Reconnect_f},
    {"showip", NET_ShowLocalAddresses},
    {"cinematic", CL_PlayCinematic_f},
};

// Set while CL_ShutdownSubsystem runs.
bool shuttingDown = false;

// A null pointer, as before the cvar is registered, counts as not running, so callers need no test
// of their own.
bool clientRunning() {
  const cvar_t* running = clCvars().running;
  return running != nullptr && running->intValue != 0;
}

// Starts what is missing of renderer, sound system and sound registration; with
// rendererOnly only the renderer.
void startMissing(int32_t rendererOnly) {
  // Each flag is set before the call it stands for, so a start that leads back into this function
  // does not begin the same part twice. The renderer comes first because the other parts may be
  // left out, but it may not.
  clientHost_t& host = clHost();
  if (!host.rendererStarted) {
    host.rendererStarted = 1;
    CL_LoadConsoleArt();
  }
  if (rendererOnly) {
    return;
  }
  if (!host.soundStarted) {
    host.soundStarted = 1;
    S_InitSoundSystem();
  }
  if (!host.soundRegistered) {
    host.soundRegistered = 1;
    S_OpenRegistration();
  }
  // A dedicated host draws no menus.
  if (!host.uiStarted && Cvar_ReadInteger("dedicated") == 0) {
    host.uiStarted = 1;
    CL_StartUI();
  }
}

}  // namespace

void CL_RegisterClientCvars() {
  clientCvars_t& cvars = clCvars();
  for (const clientCvarRow_t& row : CLIENT_CVARS) {
    cvar_t* cvar = Cvar_Get(row.name, row.defaultText, row.flags);
    limitRange(cvar, row.range);
    // Registered at this point because the default depends on the cl_voip value just read and
    // limited: 1 gives "opus", 0 gives an empty text. The place in the order also matters, as cvar
    // listings follow it.
    if (std::strcmp(row.name, VOIP_ROW) == 0) {
      Cvar_Get("cl_voipProtocol", cvar->intValue != 0 ? "opus" : "", U | R);
    }
  }
  // The rows above already registered these five, so the calls only fetch pointers for quick
  // access. Name, default and flags repeat the rows and have to be changed together with them.
  cvars.motd = Cvar_Get("cl_motd", "1", 0);
  cvars.timeout = Cvar_Get("cl_timeout", "200", 0);
  cvars.shownet = Cvar_Get("cl_shownet", "0", T);
  cvars.packetdup = Cvar_Get("cl_packetdup", "1", A);
  cvars.guidServerUniq = Cvar_Get("cl_guidServerUniq", "1", A);
}

void CL_InitSubsystem() {
  Com_PrintMessage("----- Client Initialization -----\n");
  Key_InstallInputPeers();
  Con_Setup();
  // Only the first start clears the level and the connection state. When the client alone is
  // started again later, the connection it had is kept.
  if (!Com_FullyStarted()) {
    std::memset(&clLevel(), 0, sizeof(clientLevel_t));
    clLink().state = CONN_DISCONNECTED;
    clPersistent().gameDirChanged = 0;
  }
  clHost().realTime = 0;
  CL_RegisterInputCommands();
  CL_RegisterClientCvars();
  CL_RegisterConnectionCvars();
  for (const clientCommandRow_t& row : CLIENT_COMMANDS) {
    Cmd_AddCommand(row.name, row.handler);
  }
  CL_AddConsoleCommands();
  CL_AddDemoCommands();
  CL_AddBrowserCommands();
  CL_ConnectRenderer();
  SCR_Setup();
  // Open videos read level memory's files: they stop when the hunk is emptied.
  Hunk_AddClearHook(CIN_CloseAll);
  // The struct is static, so the address given to the sound system stays good after this function
  // returns.
  static constexpr soundVideoHooks_t videoHooks = {CL_AviIsRecording, CL_AviWriteAudio};
  S_SetVideoHooks(&videoHooks);
  // Set only after the commands, the renderer and the screen are in place. Until then
  // clientRunning() is false, and a frame or a shutdown asked for in the meantime does nothing.
  Cvar_SetWithForce("cl_running", "1", 1);
  CL_EnsureClientKey();
  Cvar_Get("cl_guid", "", U | R);
  // Needs both steps before it: the key file has to be there and cl_guid has to be registered.
  CL_UpdateGuid(nullptr);
  Com_PrintMessage("----- Client Initialization Complete -----\n");
}

void CL_ShutdownSubsystem(const char* reason, int32_t disconnect, int32_t quit) {
  if (!clientRunning()) {
    return;
  }
  Com_PrintMessage("----- Client Shutdown (%s) -----\n", reason);
  // cl_running stays 1 until near the end, so a call made from inside the shutdown gets past the
  // first test. This flag stops it before anything is taken down twice.
  if (shuttingDown) {
    Com_PrintMessage("WARNING: Recursive shutdown\n");
    return;
  }
  clPersistent().noGameRestart = quit;
  shuttingDown = true;
  if (disconnect && clientRunning()) {
    CL_DropConnection(1);
  }
  CIN_CloseAll();
  // The modules and the renderer go down here, while the sound system still exists;
  // S_ShutdownSoundSystem follows only after that.
  CL_ReleaseLevelMemory(1);
  S_ShutdownSoundSystem();
  clHost().soundStarted = 0;
  for (const clientCommandRow_t& row : CLIENT_COMMANDS) {
    Cmd_DropCommand(row.name);
  }
  CL_UnregisterInputCommands();
  Con_Teardown();
  CL_DropConsoleCommands();
  CL_DropDemoCommands();
  CL_DropBrowserCommands();
  Cvar_SetWithForce("cl_running", "0", 1);
  shuttingDown = false;
  // Clears the started flags and the clock together, so the next start-up finds nothing marked as
  // running. It has to follow the steps above, which still use the host state.
  std::memset(&clHost(), 0, sizeof(clientHost_t));
  Key_SetFocusMask(0);
  Com_PrintMessage("-----------------------\n");
}

void CL_AdvanceFrame(int32_t msec) {
  if (!clientRunning()) {
    return;
  }
  if (CL_cURL_TransferRunning()) {
    CL_cURL_Poll();
    // The client left its server for the transfer: nothing of the connection runs.
    if (CL_cURL_LeftServer()) {
      // Only the clock, the screen, the sound and the console advance here. The time is the raw
      // msec, not yet changed by CL_AviPaceFrame.
      clientHost_t& host = clHost();
      host.realFrameMsec = msec;
      host.frameMsec = msec;
      host.realTime += msec;
      SCR_UpdateScreen();
      S_FrameUpdate();
      Con_AnimateDrop();
      host.frameCount++;
      return;
    }
  }
  vm_t* ui = CL_UIModule();
  // Brings up the main menu when the client has no connection, no menu holds the keys and no local
  // server runs. Without the sv_running test it would come up over a local game that is still
  // starting.
  if (clLink().state == CONN_DISCONNECTED && !(Key_GetFocusMask() & KEYFOCUS_UI) &&
      Cvar_ReadInteger("sv_running") == 0 && ui != nullptr) {
    S_SilenceAll();
    VM_Call(ui, UIMOD_SET_MENU, 1);  // the main menu
  }
  // Replaces msec for the rest of the frame, so the clock and the graph follow the paced time, not
  // the measured one.
  msec = CL_AviPaceFrame(msec);
  if (Cvar_ReadInteger("cl_autoRecordDemo") != 0) {
    CL_AutoRecordDemo();
  }
  clientHost_t& host = clHost();
  host.realFrameMsec = msec;
  host.frameMsec = msec;
  host.realTime += msec;
  if (Cvar_ReadInteger("timegraph") != 0) {
    // Scaled to a quarter for the graph: a frame of 16 ms is plotted as 4.
    SCR_PlotGraphValue(static_cast<float>(msec) * 0.25f);
  }
  CL_SyncUserinfo();
  CL_WatchTimeout();
  CL_SendUserCommands();
  CL_RetryHandshake();
  // The game time is set before the screen is drawn, so the picture belongs to this frame and not
  // to the one before.
  CL_SetCGameTime();
  SCR_UpdateScreen();
  {
    // The braces end the life of timed right after S_FrameUpdate, so it spans that call and
    // nothing else.
    const clFramePartScope_t timed(CL_FRAME_PART_SOUND);
    S_FrameUpdate();
  }
  CL_RecordVoice();
  SCR_AdvanceCinematic();
  Con_AnimateDrop();
  host.frameCount++;
}

void CL_EnsureSubsystemsStarted(int32_t rendererOnly) {
  if (!clientRunning()) {
    return;
  }
  startMissing(rendererOnly);
}

// Recordings are closed first and the modules stopped before the renderer is shut down.
// soundStarted is left set: the sound system keeps running, and the next start only opens its
// registration again.
void CL_ReleaseSubsystems(int32_t destroyWindow) {
  CL_AviClose();
  CL_EndDemoRecording();
  CL_cURL_Unload();
  S_SuspendSounds();
  CL_StopCGame();
  CL_StopUI();
  // With no renderer bound there is nothing to shut down, but the flags below are cleared all the
  // same.
  if (CL_RendererBound()) {
    clRenderer().RE_Shutdown(destroyWindow);
  }
  clientHost_t& host = clHost();
  host.rendererStarted = 0;
  host.soundRegistered = 0;
  host.uiStarted = 0;
  host.cgameStarted = 0;
}

void CL_ReleaseLevelMemory(int32_t destroyWindow) {
  CL_ReleaseSubsystems(destroyWindow);
  // A local server shares the hunk, so only what lies above the mark is given back. Without one
  // the whole hunk goes, and CM_ResetMap has to forget the collision map that was in it.
  if (Cvar_ReadInteger("sv_running") != 0) {
    Hunk_RewindToMark();
  } else {
    Hunk_Clear();
    CM_ResetMap();
  }
}

// Passes 0 to keep the window, then starts the renderer, the sound registration and the menus
// again. The cgame is not started here.
void CL_ReloadClientMedia() {
  CL_ReleaseLevelMemory(0);
  CL_EnsureSubsystemsStarted(0);
}

void CL_RebuildVideo() {
  // Video capture stops here once it exists.
  CL_EndDemoRecording();
  S_SilenceAll();
  // A nonzero result means the restart has been done, client included; carrying on would rebuild
  // everything a second time.
  if (FS_RestartIfNeeded(clLink().checksumFeed, 1) != 0) {
    // The game itself restarts, and the client with it.
    return;
  }
  // The modules are shut down before the hunk goes, while their memory is still
  // there: clearing the hunk frees every module record without a word to the module.
  CL_StopCGame();
  CL_StopUI();
  if (Cvar_ReadInteger("sv_running") != 0) {
    Hunk_RewindToMark();
  } else {
    Hunk_Clear();
  }
  CL_StopRenderer();
  // The server must send its pure checksums again.
  CL_QueueReliableCommand("vdr", 0);
  // Clears the old marks so that the report at the end covers the paks the restarted modules use.
  FS_ResetPakReferences(PAKREF_UI | PAKREF_CGAME);
  clientHost_t& host = clHost();
  // Without these zeros startMissing would take every part for running and start none.
  // soundStarted is not among them, so the sound system is set up anew only if the caller cleared
  // it.
  host.rendererStarted = 0;
  host.uiStarted = 0;
  host.cgameStarted = 0;
  host.soundRegistered = 0;
  Cvar_SetWithForce("cl_paused", "0", 1);
  CL_ConnectRenderer();
  if (clientRunning()) {
    startMissing(0);
  }
  // The "vdr" above told the server a new pure report follows the module's start.
  const int32_t state = clLink().state;
  // The cgame comes back only for a client past CONN_CONNECTED that is not showing a cinematic.
  // The checksum report follows CL_InitCGame, because loading the module is what marks its paks.
  if (state > CONN_CONNECTED && state != CONN_CINEMATIC) {
    CL_InitCGame();
    CL_ReportPakChecksums();
  }
}

// Clearing soundStarted makes startMissing, reached through CL_RebuildVideo, run S_InitSoundSystem
// again; a plain "vid_restart" would only renew the registration.
void CL_RestartSound_f() {
  S_ShutdownSoundSystem();
  clHost().soundStarted = 0;
  CL_RebuildVideo();
}

// Sound stays down until startMissing next runs with rendererOnly at 0.
void CL_StopSound() {
  S_ShutdownSoundSystem();
  clHost().soundStarted = 0;
}
