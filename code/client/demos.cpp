// Demos: the recording of the server messages the client parses during a level
// ("record", "stoprecord", automatic recording), and their playback through the same
// parser ("demo", the search over the accepted protocols, the end of playback with
// the timedemo figures and "nextdemo").
// May call: the core (commands, cvars, printing, the command buffer), the file system,
// the message writers and delta coding, and the client's connection and parser.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/cvar.h"
#include "core/kbyteorder.h"
#include "core/kstring.h"
#include "core/services.h"
#include "files/files.h"
#include "net/delta.h"

namespace {

constexpr const char* DEMO_EXTENSION = "dm_";
// Protocols a demo may be in besides the two the connection speaks, tried in order.
constexpr int32_t OLDER_DEMO_PROTOCOLS[] = {67, 66};
constexpr int32_t DEMO_END_MARKER = -1;

clientDemo_t demo;

int32_t currentProtocol() {
  return clLink().legacyProtocol ? Cvar_ReadInteger("com_legacyprotocol") : Cvar_ReadInteger("com_protocol");
}

bool acceptedProtocol(int32_t protocol) {
  if (protocol == Cvar_ReadInteger("com_protocol") || protocol == Cvar_ReadInteger("com_legacyprotocol")) {
    return true;
  }
  for (int32_t older : OLDER_DEMO_PROTOCOLS) {
    if (protocol == older) {
      return true;
    }
  }
  return false;
}

void writeWord(int32_t value) {
  uint8_t bytes[4];
  const int32_t little = K_ByteSwap32(value);
  std::memcpy(bytes, &little, sizeof(bytes));
  FS_Write(bytes, sizeof(bytes), demo.file);
}

// One record: the sequence, the length and the body.
void writeRecord(int32_t sequence, const uint8_t* body, int32_t length) {
  writeWord(sequence);
  writeWord(length);
  FS_Write(body, length, demo.file);
}

// Reads one little-endian word; false on a short read.
bool readWord(int32_t* value) {
  uint8_t bytes[4];
  if (FS_Read(bytes, sizeof(bytes), demo.file) != static_cast<int32_t>(sizeof(bytes))) {
    return false;
  }
  int32_t little = 0;
  std::memcpy(&little, bytes, sizeof(little));
  *value = K_ByteSwap32(little);
  return true;
}

// The record that recreates the game state, built whole before anything is written:
// a game state too large for one message must not leave a demo that cannot be read.
bool buildGamestateRecord(msg_t* msg) {
  const clientLink_t& link = clLink();
  const clientLevel_t& level = clLevel();
  MSG_WriteInt32(msg, link.reliableSequence);
  MSG_WriteUint8(msg, svc_gamestate);
  MSG_WriteInt32(msg, link.serverCommandSequence);
  for (int32_t i = 0; i < MAX_CONFIGSTRINGS; i++) {
    if (level.gameState.offsets[i] == 0) {
      continue;
    }
    MSG_WriteUint8(msg, svc_configstring);
    MSG_WriteInt16(msg, i);
    MSG_WriteLargeString(msg, CL_ConfigString(i));
  }
  const entityState_t zero{};
  for (int32_t i = 0; i < MAX_GENTITIES; i++) {
    const entityState_t& baseline = level.entityBaselines[i];
    if (baseline.number == 0) {
      continue;
    }
    MSG_WriteUint8(msg, svc_baseline);
    MSG_WriteDeltaEntity(msg, &zero, &baseline, 1);
  }
  MSG_WriteUint8(msg, svc_EOF);
  MSG_WriteInt32(msg, link.clientNum);
  MSG_WriteInt32(msg, link.checksumFeed);
  MSG_WriteUint8(msg, svc_EOF);
  return msg->hasOverflowed == 0;
}

// The next free automatic name under the home path; the last one after 10000 tries.
void nextFreeDemoName(char* name, int32_t size) {
  for (int32_t number = 0; number <= 9999; number++) {
    CL_MakeDemoName(number, name, size);
    if (!FS_HomeFileExists(K_FormatTemp("demos/%s.%s%d", name, DEMO_EXTENSION, currentProtocol()))) {
      return;
    }
  }
}

bool tryOpen(const char* name, int32_t protocol, char* path, int32_t pathSize) {
  Com_sprintf(path, pathSize, "demos/%s.%s%d", name, DEMO_EXTENSION, protocol);
  FS_FOpenFileRead(path, &demo.file, 1);
  return demo.file != 0;
}

void completeDemoName(const char*, int32_t argNumber) {
  if (argNumber != 2) {
    return;
  }
  char extension[32];
  Com_sprintf(extension, sizeof(extension), ".%s%d", DEMO_EXTENSION, Cvar_ReadInteger("com_protocol"));
  Com_CompleteFileName("demos", extension, 1, 1);
}

void playDemo_f() {
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("demo <demoname>\n");
    return;
  }
  CL_BeginDemoPlayback();
}

}  // namespace

clientDemo_t& clDemo() { return demo; }

void CL_MakeDemoName(int32_t number, char* buffer, int32_t size) {
  if (number < 0) {
    number = 0;
  }
  if (number > 9999) {
    number = 9999;
  }
  Com_sprintf(buffer, size, "demo%i%i%i%i", number / 1000, (number / 100) % 10, (number / 10) % 10, number % 10);
}

void CL_RecordDemo_f() {
  clientLink_t& link = clLink();
  if (Cmd_ArgCount() > 2) {
    Com_PrintMessage("record <demoname>\n");
    return;
  }
  if (link.demoRecording) {
    if (!demo.singlePlayer) {
      Com_PrintMessage("Already recording.\n");
    }
    return;
  }
  if (link.state != CONN_ACTIVE) {
    Com_PrintMessage("You must be in a level to record.\n");
    return;
  }
  if (NET_IsLoopbackAddress(&link.serverAddress) && Cvar_ReadInteger("g_synchronousClients") == 0) {
    Com_PrintMessage("^3WARNING: You should set 'g_synchronousClients 1' for smoother demo recording\n");
  }
  char name[sizeof(demo.name)];
  if (Cmd_ArgCount() == 2) {
    K_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
  } else {
    nextFreeDemoName(name, sizeof(name));
  }

  // The first record is built before the file is made, so a refusal leaves none.
  static uint8_t body[MAX_MSGLEN];
  msg_t msg;
  MSG_InitBuffer(&msg, body, sizeof(body));
  if (!buildGamestateRecord(&msg)) {
    Com_PrintMessage("ERROR: the game state does not fit one demo message; not recording.\n");
    return;
  }

  char path[MAX_STRING_CHARS];
  Com_sprintf(path, sizeof(path), "demos/%s.%s%d", name, DEMO_EXTENSION, currentProtocol());
  Com_PrintMessage("recording to %s.\n", path);
  demo.file = FS_FOpenFileWrite(path);
  if (demo.file == 0) {
    Com_PrintMessage("ERROR: couldn't open.\n");
    return;
  }
  link.demoRecording = 1;
  demo.singlePlayer = Cvar_ReadInteger("ui_recordSPDemo") != 0 ? 1 : 0;
  K_strncpyz(demo.name, name, sizeof(demo.name));
  link.demoWaiting = 1;
  writeRecord(link.serverMessageSequence - 1, body, msg.size);
}

void CL_EndDemoRecording() {
  if (!clLink().demoRecording) {
    return;
  }
  writeWord(DEMO_END_MARKER);
  writeWord(DEMO_END_MARKER);
  FS_CloseHandle(demo.file);
  demo.file = 0;
  clLink().demoRecording = 0;
  demo.singlePlayer = 0;
  Com_PrintMessage("Stopped demo.\n");
}

void CL_StopDemoRecording() {
  if (!clLink().demoRecording) {
    Com_PrintMessage("Not recording a demo.\n");
    return;
  }
  CL_EndDemoRecording();
}

void CL_AppendDemoMessage(const msg_t* msg, int32_t headerLength) {
  const clientLink_t& link = clLink();
  if (!link.demoRecording || demo.file == 0 || headerLength < 0 || headerLength > msg->size) {
    return;
  }
  writeRecord(link.serverMessageSequence, msg->buffer + headerLength, msg->size - headerLength);
}

void CL_AutoRecordDemo() {
  clientLink_t& link = clLink();
  if (link.state != CONN_ACTIVE) {
    demo.autoRecordTried = 0;
    if (link.demoRecording) {
      CL_EndDemoRecording();
    }
    return;
  }
  // Once per level: a refusal (no room in one message, a file that cannot be made)
  // would otherwise be retried, and printed, every frame.
  if (link.demoRecording || link.demoPlaying || demo.autoRecordTried) {
    return;
  }
  demo.autoRecordTried = 1;
  moduleTime_t now{};
  Com_GetLocalTime(&now);
  char server[MAX_STRING_CHARS];
  K_strncpyz(server, link.serverName, sizeof(server));
  if (char* colon = std::strchr(server, ':')) {
    *colon = '.';
  }
  char map[64];
  K_CopyWithoutExtension(K_PathTail(clLevel().mapName), map, sizeof(map));
  char name[sizeof(demo.name)];
  Com_sprintf(name, sizeof(name), "%04d%02d%02d%02d%02d%02d-%s-%s", now.year + 1900, now.month + 1, now.dayOfMonth,
              now.hours, now.minutes, now.seconds, server, map);
  Cbuf_ExecuteText(EXEC_NOW, K_FormatTemp("record %s", name));
}

int32_t CL_OpenDemoFile(const char* name, char* path, int32_t pathSize) {
  const int32_t legacy = Cvar_ReadInteger("com_legacyprotocol");
  const int32_t current = Cvar_ReadInteger("com_protocol");
  if (legacy > 0 && tryOpen(name, legacy, path, pathSize)) {
    Com_PrintMessage("Demo file: %s\n", path);
    return legacy;
  }
  if (current != legacy && tryOpen(name, current, path, pathSize)) {
    Com_PrintMessage("Demo file: %s\n", path);
    return current;
  }
  Com_PrintMessage("Not found: %s\n", path);
  for (int32_t protocol : OLDER_DEMO_PROTOCOLS) {
    if (protocol == legacy || protocol == current) {
      continue;
    }
    if (tryOpen(name, protocol, path, pathSize)) {
      Com_PrintMessage("Demo file: %s\n", path);
      return protocol;
    }
    Com_PrintMessage("Not found: %s\n", path);
  }
  return -1;
}

void CL_BeginDemoPlayback() {
  Cvar_SetWithForce("sv_killserver", "2", 1);
  char name[MAX_STRING_CHARS];
  K_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
  if (clCvars().running != nullptr && clCvars().running->intValue != 0) {
    CL_DropConnection(1);
  }
  char path[MAX_STRING_CHARS] = "";
  int32_t protocol = -1;
  const char* extension = K_FileExtension(name);
  if (K_CompareNoCaseN(extension, DEMO_EXTENSION, 3) == 0) {
    const int32_t named = std::atoi(extension + 3);
    if (acceptedProtocol(named)) {
      Com_sprintf(path, sizeof(path), "demos/%s", name);
      FS_FOpenFileRead(path, &demo.file, 1);
      protocol = demo.file != 0 ? named : -1;
    } else {
      Com_PrintMessage("Protocol %d not supported for demos\n", named);
      K_CopyWithoutExtension(name, name, sizeof(name));
      protocol = CL_OpenDemoFile(name, path, sizeof(path));
    }
  } else {
    protocol = CL_OpenDemoFile(name, path, sizeof(path));
  }
  if (demo.file == 0 || protocol < 0) {
    Com_RaiseError(ERRKIND_DROP, "couldn't open %s", path);
  }
  clientLink_t& link = clLink();
  K_strncpyz(demo.name, name, sizeof(demo.name));
  // The console is dismissed here once the console exists.
  link.state = CONN_CONNECTED;
  link.demoPlaying = 1;
  K_strncpyz(link.serverName, name, sizeof(link.serverName));
  link.legacyProtocol = protocol <= Cvar_ReadInteger("com_legacyprotocol") ? 1 : 0;
  while (link.demoPlaying && (link.state == CONN_CONNECTED || link.state == CONN_LOADING)) {
    CL_ReadDemoMessage();
  }
  demo.firstFrameSkipped = 0;
}

void CL_ReadDemoMessage() {
  if (demo.file == 0) {
    CL_DemoFinished();
    return;
  }
  clientLink_t& link = clLink();
  int32_t sequence = 0;
  if (!readWord(&sequence)) {
    CL_DemoFinished();
    return;
  }
  link.serverMessageSequence = sequence;
  static uint8_t body[MAX_MSGLEN];
  msg_t msg;
  MSG_InitBuffer(&msg, body, sizeof(body));
  int32_t length = 0;
  if (!readWord(&length) || length == DEMO_END_MARKER) {
    CL_DemoFinished();
    return;
  }
  if (length > MAX_MSGLEN) {
    Com_RaiseError(ERRKIND_DROP, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
  }
  // Only -1 marks the end; no message is empty or of negative length, so such a
  // record is damage, not data.
  if (length <= 0) {
    Com_PrintMessage("Demo file is corrupt: record of length %d.\n", length);
    CL_DemoFinished();
    return;
  }
  if (FS_Read(body, length, demo.file) != length) {
    Com_PrintMessage("Demo file was truncated.\n");
    CL_DemoFinished();
    return;
  }
  msg.size = length;
  link.lastPacketTime = clHost().realTime;
  CL_ParseServerMessage(&msg);
}

void CL_NoteTimedemoFrame(int32_t nowMsec) {
  if (demo.timedemoFrames == 0) {
    demo.timedemoStartMsec = nowMsec;
    demo.timedemoMaxMsec = 0;
    demo.timedemoMinMsec = INT32_MAX;
  } else {
    // Every frame after the first has a duration: the one since the frame before.
    const int32_t duration = nowMsec - demo.timedemoLastMsec;
    demo.timedemoMaxMsec = duration > demo.timedemoMaxMsec ? duration : demo.timedemoMaxMsec;
    demo.timedemoMinMsec = duration < demo.timedemoMinMsec ? duration : demo.timedemoMinMsec;
    demo.timedemoDurations[(demo.timedemoFrames - 1) % TIMEDEMO_SAMPLES] =
        static_cast<uint8_t>(duration < 0 ? 0 : duration > 255 ? 255 : duration);
  }
  demo.timedemoLastMsec = nowMsec;
  demo.timedemoFrames++;
}

void CL_DemoFinished() {
  const int32_t elapsed = Com_ElapsedMsec() - demo.timedemoStartMsec;
  if (Cvar_ReadInteger("timedemo") != 0 && elapsed > 0) {
    const int32_t frames = demo.timedemoFrames;
    // The first frame has no duration of its own; with fewer than two frames there
    // is no sample and the deviation is 0, with none the per-frame figure is 0. The
    // ring holds the last 4096 durations.
    int32_t samples = frames - 1;
    if (samples > TIMEDEMO_SAMPLES) {
      samples = TIMEDEMO_SAMPLES;
    }
    float deviation = 0.0f;
    if (samples > 0) {
      float sum = 0.0f;
      for (int32_t i = 0; i < samples; i++) {
        sum += static_cast<float>(demo.timedemoDurations[i]);
      }
      const float mean = sum / static_cast<float>(samples);
      float variance = 0.0f;
      for (int32_t i = 0; i < samples; i++) {
        const float difference = static_cast<float>(demo.timedemoDurations[i]) - mean;
        variance += difference * difference;
      }
      deviation = std::sqrt(variance / static_cast<float>(samples));
    }
    const float perFrame = frames > 0 ? static_cast<float>(elapsed) / static_cast<float>(frames) : 0.0f;
    // With fewer than two frames there is no duration to be the shortest or longest.
    const int32_t shortest = samples > 0 ? demo.timedemoMinMsec : 0;
    const int32_t longest = samples > 0 ? demo.timedemoMaxMsec : 0;
    char line[MAX_STRING_CHARS];
    Com_sprintf(line, sizeof(line), "%i frames %3.1f seconds %3.1f fps %d.0/%.1f/%d.0/%.1f ms", frames,
                elapsed / 1000.0, frames * 1000.0 / elapsed, shortest, perFrame, longest,
                deviation);
    Com_PrintMessage("%s\n", line);
    const char* logName = Cvar_ReadString("cl_timedemoLog");
    if (logName[0] != '\0') {
      const fsHandle_t log = FS_FOpenFileWrite(logName);
      if (log != 0) {
        FS_WriteFormatted(log, "# %s\n", line);
        for (int32_t i = 0; i < samples; i++) {
          FS_WriteFormatted(log, "%d\n", demo.timedemoDurations[i]);
        }
        FS_CloseHandle(log);
        Com_PrintMessage("%s written\n", logName);
      } else {
        Com_PrintMessage("Couldn't open %s for writing\n", logName);
      }
    }
  }
  if (clCvars().running != nullptr && clCvars().running->intValue != 0) {
    CL_DropConnection(1);
  } else {
    CL_CloseDemoFiles();
  }
  CL_NextDemo();
}

void CL_CloseDemoFiles() {
  CL_EndDemoRecording();
  if (demo.file != 0) {
    FS_CloseHandle(demo.file);
  }
  const int32_t autoRecordTried = demo.autoRecordTried;
  std::memset(&demo, 0, sizeof(demo));
  demo.autoRecordTried = autoRecordTried;
  clLink().demoPlaying = 0;
}

void CL_NextDemo() {
  char text[MAX_STRING_CHARS];
  K_strncpyz(text, Cvar_ReadString("nextdemo"), sizeof(text));
  Com_PrintDevMessage("CL_NextDemo: %s\n", text);
  if (text[0] == '\0') {
    return;
  }
  Cvar_SetWithForce("nextdemo", "", 1);
  Cbuf_AddText(text);
  Cbuf_AddText("\n");
  Cbuf_RunPending();
}

void CL_AddDemoCommands() {
  Cmd_AddCommand("record", CL_RecordDemo_f);
  Cmd_AddCommand("demo", playDemo_f);
  Cmd_SetCompletion("demo", completeDemoName);
  Cmd_AddCommand("stoprecord", CL_StopDemoRecording);
}

void CL_DropDemoCommands() {
  Cmd_DropCommand("record");
  Cmd_DropCommand("demo");
  Cmd_DropCommand("stoprecord");
}
