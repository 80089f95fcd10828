// The frame loop: one pass of the main loop with its minimum frame time and wait,
// the adjusted frame milliseconds, the configuration save, the com_speeds line and
// the command pipe; and the null table of the core's file calls.
// May call: the event loop, the command buffer, the cvars, printing and errors, the
// system layer (clock, sleep, processor features), the server's frame and wait, and
// the client entry points.
#include <cstring>

#include "collision/collision.h"
#include "engine_internal.h"
#include "engine/client_services.h"
#include "core/cmd.h"
#include "engine/engine.h"
#include "core/common.h"
#include "server/server.h"
#include "core/cvar.h"
#include "engine/events.h"
#include "system/system.h"
#include "net/loopback.h"
#include "net/udp_socket.h"

namespace {

constexpr int32_t PIPE_BUFFER_SIZE = 1024;
// Frame-time limits of Com_AdjustFrameMsec.
constexpr int32_t HITCH_WARNING_MSEC = 500;
constexpr int32_t LOCAL_SERVER_FRAME_LIMIT = 200;
constexpr int32_t FRAME_LIMIT = 5000;

struct frameState_t {
  int32_t frameStart;
  int32_t prevFrameStart;
  int32_t frameOverrun;
  int32_t framesRun;
  int32_t gameMsec;
  int32_t pipeHandle;
  int32_t pipeHeld;
  char pipeBuffer[PIPE_BUFFER_SIZE];
  bool altivecTested;
  int32_t altivecPresent;
  // A failed configuration save is retried every frame; it is reported once, not
  // every frame, until a save succeeds again.
  bool configSaveFailing;
  comSleep_t sleep;
};

frameState_t frame;


bool isDedicatedProgram() { return Sys_ProgramKind() == SYS_PROGRAM_DEDICATED; }

// Millisecond times are int32 counts that wrap; their difference is taken modulo 2^32.
int32_t msecBetween(int32_t later, int32_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

// The idle sleep of a dedicated server without a map.
void idleSleep() {
  if (frame.sleep) {
    frame.sleep(-1);
  } else {
    Sys_SleepMsec(-1);
  }
}

// The socket layer's wait: datagrams that arrive are handed on at once. With no socket
// open it is a plain sleep, and 0 only polls. Tests that drive the clock replace it.
void waitForPackets(int64_t usec) {
  if (frame.sleep) {
    frame.sleep(usec < 0 ? 0 : usec);
  } else {
    NET_WaitForPacketsUsec(usec);
  }
}

// The minimum milliseconds of this frame, measured from the frame's time.
int32_t minimumFrameMsec() {
  const comCvars_t& cvars = Com_Cvars();
  if (cvars.timedemo->intValue != 0) {
    return 1;
  }
  if (cvars.dedicated->intValue != 0) {
    return SV_MsecUntilFrame();
  }
  int32_t limit = 0;
  if (cvars.minimized->intValue != 0 && cvars.maxfpsMinimized->intValue > 0) {
    limit = cvars.maxfpsMinimized->intValue;
  } else if (cvars.unfocused->intValue != 0 && cvars.maxfpsUnfocused->intValue > 0) {
    limit = cvars.maxfpsUnfocused->intValue;
  } else if (cvars.maxfps->intValue > 0) {
    limit = cvars.maxfps->intValue;
  }
  const int32_t period = limit > 0 ? 1000 / limit : 1;
  // Time a late frame took beyond its period is taken off the next frames, so that
  // the average rate holds; never more than one period at a time.
  int64_t overrun = static_cast<int64_t>(frame.frameOverrun) + msecBetween(frame.frameStart, frame.prevFrameStart) -
                    period;
  if (overrun > period) {
    overrun = period;
  }
  if (overrun < INT32_MIN / 2) {
    overrun = INT32_MIN / 2;
  }
  frame.frameOverrun = static_cast<int32_t>(overrun);
  return static_cast<int32_t>(period - overrun);
}

// Sleeps the whole time left to the frame's end, to the microsecond: a wait in whole
// milliseconds has to stop short of the end and poll the last one, which kept an idle
// server's core busy with thousands of empty polls a second.
void waitForFrame(int32_t minimumMsec) {
  const bool busyWait = Com_Cvars().busyWait->intValue != 0;
  do {
    const int64_t now = Sys_ElapsedUsec();
    const int32_t elapsed = msecBetween(static_cast<int32_t>(now / 1000), frame.frameStart);
    // The frame ends when the millisecond clock reaches frameStart + minimumMsec.
    int64_t wait = elapsed < minimumMsec ? static_cast<int64_t>(minimumMsec - elapsed) * 1000 - now % 1000 : 0;
    if (Com_Cvars().svRunning->intValue != 0) {
      // The server sends what is queued and says when it next has something to send.
      const int32_t serverWait = SV_SendPendingTraffic();
      const int64_t serverUsec = serverWait > 0 ? static_cast<int64_t>(serverWait) * 1000 : 0;
      wait = serverUsec < wait ? serverUsec : wait;
    }
    waitForPackets(busyWait ? 0 : wait);
  } while (msecBetween(Sys_ElapsedMsec(), frame.frameStart) < minimumMsec);
}


void checkAltivec() {
  cvar_t* altivec = Com_Cvars().altivec;
  if (!altivec->changed) {
    return;
  }
  if (altivec->intValue != 0 && !comHasAltivec()) {
    Cvar_AssignString("com_altivec", "0");
  }
  altivec->changed = 0;
}

void checkDedicated(bool dedicatedProgram) {
  cvar_t* dedicated = Com_Cvars().dedicated;
  if (!dedicated->changed) {
    return;
  }
  if (!dedicatedProgram) {
    // Registering it again applies a value latched for the restart.
    Cvar_Get("dedicated", "0", 0);
  }
  dedicated->changed = 0;
  if (dedicated->intValue == 0) {
    SV_StopServer("dedicated set to 0");
    if (!dedicatedProgram) {
      Com_ClientEntries().CL_ReloadClientMedia();
    }
  }
}

void runFrame() {
  const comCvars_t& cvars = Com_Cvars();
  const bool dedicatedProgram = isDedicatedProgram();

  Com_SaveConfigIfChanged();
  const bool speeds = cvars.speeds->intValue != 0;
  const int32_t t0 = speeds ? Sys_ElapsedMsec() : 0;

  waitForFrame(minimumFrameMsec());
  // A stop signal cuts the wait short; it leaves the way "quit" does, with the
  // settings of this run saved first.
  if (const int32_t signal = Sys_TakeStopSignal()) {
    Com_PrintMessage("Signal %d received: quitting\n", signal);
    Com_SaveConfigIfChanged();
    Cmd_Tokenize("quit");
    Com_QuitCmd_f();
  }

  Com_ClientEntries().IN_PumpEvents();
  frame.prevFrameStart = frame.frameStart;
  frame.frameStart = Com_EventLoop();
  Com_SetFrameClock(frame.frameStart);
  int32_t msec = msecBetween(frame.frameStart, frame.prevFrameStart);
  Cbuf_RunPending();
  checkAltivec();
  msec = Com_AdjustFrameMsec(msec);

  const int32_t t1 = speeds ? Sys_ElapsedMsec() : 0;
  SV_AdvanceFrame(msec);
  checkDedicated(dedicatedProgram);
  const int32_t t2 = speeds ? Sys_ElapsedMsec() : 0;
  int32_t t3 = t2;
  int32_t t4 = t2;
  if (!dedicatedProgram) {
    // Events and commands that arrived during the server frame.
    Com_EventLoop();
    Cbuf_RunPending();
    t3 = speeds ? Sys_ElapsedMsec() : 0;
    Com_ClientEntries().CL_AdvanceFrame(msec);
    t4 = speeds ? Sys_ElapsedMsec() : 0;
  }
  NET_SendDueDelayedPackets();

  if (speeds) {
    const int32_t renderer = Com_RendererFrontMsec() + Com_RendererBackMsec();
    int32_t all;
    int32_t sv;
    int32_t ev;
    int32_t cl;
    if (dedicatedProgram) {
      all = t2 - t1;
      sv = all - frame.gameMsec;
      ev = t1 - t0;
      cl = -renderer;
    } else {
      all = t4 - t1;
      sv = t2 - t1 - frame.gameMsec;
      ev = (t1 - t0) + (t3 - t2);
      cl = t4 - t3 - renderer;
    }
    Com_PrintMessage("frame:%i all:%3i sv:%3i ev:%3i cl:%3i gm:%3i rf:%3i bk:%3i\n", frame.framesRun, all, sv, ev,
                     cl, frame.gameMsec, Com_RendererFrontMsec(), Com_RendererBackMsec());
  }
  if (Com_Cvars().showtrace->intValue != 0) {
    const cmTraceCounters_t counts = CM_TraceCounters();
    Com_PrintMessage("%4i traces  (%ib %ip) %4i points\n", counts.traces, counts.brushTraces, counts.patchTraces,
                     counts.pointLookups);
    CM_ResetTraceCounters();
  }

  if (frame.pipeHandle != 0) {
    Com_ReadPipeCommands();
  }
  frame.framesRun++;
}

}  // namespace

// ---- Frame ---------------------------------------------------------------------------

void comSetFrameStart(int32_t msec) {
  frame.frameStart = msec;
  Com_SetFrameClock(msec);
}

// The server's frame calls this when a dedicated server has no map, so it does not spin.
void comIdleSleep() { idleSleep(); }

void comSetFrameTimes(int32_t prevFrameStart, int32_t frameStart, int32_t overrun) {
  frame.prevFrameStart = prevFrameStart;
  frame.frameStart = frameStart;
  Com_SetFrameClock(frameStart);
  frame.frameOverrun = overrun;
}

int32_t comFrameOverrun() { return frame.frameOverrun; }

void comResetFrameState() {
  Com_CloseCommandPipe();
  const comSleep_t sleep = frame.sleep;
  frame = frameState_t{};
  frame.sleep = sleep;
  Com_SetFrameClock(0);
  Com_SetRendererMsec(0, 0);
}

int32_t comHasAltivec() {
  if (!frame.altivecTested) {
    frame.altivecPresent = (Sys_CpuFeatures() & CPUID_ALTIVEC) != 0;
    frame.altivecTested = true;
  }
  return frame.altivecPresent;
}

void Com_SetSleep(comSleep_t sleep) { frame.sleep = sleep; }

int32_t Com_FrameStart() { return frame.frameStart; }
int32_t Com_FramesRun() { return frame.framesRun; }
void Com_SetGameMsec(int32_t msec) { frame.gameMsec = msec; }

void Com_RunFrame() {
  Com_ArmRecovery();
  try {
    runFrame();
  } catch (const comDrop_t&) {
    // The error routine has stopped what the error touched; this frame is over.
  }
}

int32_t Com_AdjustFrameMsec(int32_t msec) {
  const comCvars_t& cvars = Com_Cvars();
  const float timescale = cvars.timescale->floatValue;
  if (cvars.fixedtime->intValue != 0) {
    msec = cvars.fixedtime->intValue;
  } else if (timescale == 0.0f) {
    // Frozen time; a camera mode even stops the frame's milliseconds.
    if (cvars.cameraMode->intValue != 0) {
      msec = 0;
    }
  } else {
    // The product is bounded first: a scale from the console must not overflow it.
    double scaled = static_cast<double>(msec) * timescale;
    if (!(scaled > INT32_MIN)) {
      scaled = INT32_MIN;
    } else if (scaled > INT32_MAX) {
      scaled = INT32_MAX;
    }
    msec = static_cast<int32_t>(scaled);
  }
  if (msec <= 0 && timescale != 0.0f) {
    msec = 1;
  }

  int32_t limit = FRAME_LIMIT;
  const bool serverRunning = cvars.svRunning->intValue != 0;
  if (cvars.dedicated->intValue != 0) {
    if (serverRunning && msec > HITCH_WARNING_MSEC) {
      Com_PrintMessage("Hitch warning: %i msec frame time\n", msec);
    }
  } else if (serverRunning) {
    limit = LOCAL_SERVER_FRAME_LIMIT;
  }
  return msec < limit ? msec : limit;
}

// ---- Configuration save ----------------------------------------------------------------

void Com_SaveConfigIfChanged() {
  if (!Com_StartupDone() || !(Cvar_ChangedFlags() & CVAR_ARCHIVE)) {
    return;
  }
  Cvar_ClearChangedFlags(CVAR_ARCHIVE);
  if (comWriteConfig(Com_ConfigFileName(), !frame.configSaveFailing)) {
    frame.configSaveFailing = false;
    return;
  }
  // Nothing is lost: the change stays pending and the next frame writes it again.
  Cvar_AddChangedFlags(CVAR_ARCHIVE);
  if (!frame.configSaveFailing) {
    Com_PrintMessage("WARNING: settings not saved to %s; trying again every frame\n", Com_ConfigFileName());
    frame.configSaveFailing = true;
  }
}

// ---- Command pipe ---------------------------------------------------------------------

void comOpenCommandPipe(const char* name) { frame.pipeHandle = Com_FileCalls().openPipe(name); }

void Com_CloseCommandPipe() {
  if (frame.pipeHandle == 0) {
    return;
  }
  Com_FileCalls().close(frame.pipeHandle);
  frame.pipeHandle = 0;
  frame.pipeHeld = 0;
  const cvar_t* pipefile = Com_Cvars().pipefile;
  if (pipefile && pipefile->text[0] != '\0') {
    Com_FileCalls().remove(pipefile->text);
  }
}

void Com_ReadPipeCommands() {
  if (frame.pipeHandle == 0) {
    return;
  }
  constexpr int32_t capacity = PIPE_BUFFER_SIZE - 1;
  char* buffer = frame.pipeBuffer;
  for (;;) {
    const int32_t room = capacity - frame.pipeHeld;
    int32_t got = Com_FileCalls().read(buffer + frame.pipeHeld, room, frame.pipeHandle);
    if (got <= 0) {
      return;
    }
    if (got > room) {
      got = room;
    }
    const int32_t start = frame.pipeHeld;
    frame.pipeHeld += got;
    int32_t lineEnd = -1;
    for (int32_t i = start; i < frame.pipeHeld; i++) {
      // A 0 byte would end the text early: it ends a line instead.
      if (buffer[i] == '\0') {
        buffer[i] = '\n';
      }
      if (buffer[i] == '\n' || buffer[i] == '\r') {
        lineEnd = i;
      }
    }
    buffer[frame.pipeHeld] = '\0';
    if (lineEnd >= 0) {
      const int32_t complete = lineEnd + 1;
      const char kept = buffer[complete];
      buffer[complete] = '\0';
      Cbuf_ExecuteText(EXEC_AT_END, buffer);
      buffer[complete] = kept;
      frame.pipeHeld -= complete;
      std::memmove(buffer, buffer + complete, static_cast<size_t>(frame.pipeHeld) + 1);
    } else if (frame.pipeHeld == capacity) {
      // A full buffer without a line end goes as it is, rather than blocking the pipe.
      Cbuf_ExecuteText(EXEC_AT_END, buffer);
      frame.pipeHeld = 0;
      buffer[0] = '\0';
    }
  }
}
