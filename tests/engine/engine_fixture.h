// A fixture that runs the core's real start-up in the test process: output captured,
// "exec" replaced by a recorder that notes which configuration file ran when (and
// runs the text a test gives for it, as a file would), console input, clock and
// sleeps under the test's control, the client entry points recording, and the file
// system over a scratch base path (holding basek3/default.cfg) and a scratch home.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "engine/client_services.h"
#include "engine/engine.h"
#include "core/common.h"
#include "core/cvar.h"
#include "engine/events.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "files/files.h"
#include "engine_testing.h"
#include "core_testing.h"
#include "client_fake.h"
#include "support/memory_files.h"
#include "support/test_support.h"
#include "system_testing.h"
#include "system/system.h"

namespace corvane_test {

// The fixture's state is reached from plain function pointers, so it is file-wide.
struct engineFixtureState_t {
  std::string output;
  std::vector<std::string> execs;
  std::map<std::string, std::string> configTexts;
  std::vector<std::string> consoleLines;  // handed out one per poll
  std::string consoleLine;
  int64_t clockMicros;
  std::vector<int64_t> sleeps;  // microseconds
  char captureBuffer[16384];
};

inline engineFixtureState_t& engineState() {
  static engineFixtureState_t state;
  return state;
}

inline void keepOutput(char* buffer) { engineState().output += buffer; }

inline void recordExec() {
  engineFixtureState_t& s = engineState();
  const std::string name = Cmd_ArgAt(1);
  s.execs.push_back(name + " probe=" + Cvar_ReadString("probe") +
                    " dedicated=" + ((Cvar_ReadFlags("dedicated") & CVAR_NONEXISTENT) ? "none" : "set") +
                    " hunk=" + (Hunk_Report().total > 0 ? "yes" : "no"));
  auto text = s.configTexts.find(name);
  if (text != s.configTexts.end()) {
    Cbuf_InsertText(text->second.c_str());
  }
}

inline const char* nextConsoleLine() {
  engineFixtureState_t& s = engineState();
  if (s.consoleLines.empty()) {
    return nullptr;
  }
  s.consoleLine = s.consoleLines.front();
  s.consoleLines.erase(s.consoleLines.begin());
  return s.consoleLine.c_str();
}

inline int64_t fakeClock() { return engineState().clockMicros; }

// Sleeps move the fake clock: by the milliseconds asked, 1 ms for a poll (so a wait
// loop always ends) and 10 ms for the idle sleep.
// A poll takes the fake clock 1 ms, the idle sleep 10 ms.
inline void fakeSleep(int64_t usec) {
  engineFixtureState_t& s = engineState();
  s.sleeps.push_back(usec);
  s.clockMicros += usec > 0 ? usec : (usec == 0 ? 1000 : 10000);
}

inline void setClockMsec(int32_t msec) { engineState().clockMicros = 1000 * static_cast<int64_t>(msec); }
inline int32_t clockMsec() { return static_cast<int32_t>(engineState().clockMicros / 1000); }

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    engineFixtureState_t& s = engineState();
    s.output.clear();
    s.execs.clear();
    s.configTexts.clear();
    s.consoleLines.clear();
    s.sleeps.clear();
    // The first reading after the source changes fixes the clock's base: taken at 0,
    // Sys_ElapsedMsec then reads the fake clock's milliseconds exactly. The clock then
    // starts far from 0, so the first frame after start-up sees a long gap behind it.
    s.clockMicros = 0;
    Sys_SetClockSource(fakeClock);
    Sys_ElapsedMsec();
    s.clockMicros = 1000000000;
    // Command records live in the zones; start-up creates them too, once per process.
    Z_InitSmallZone();
    Z_InitMainZone();
    // As at program start: no hunk until start-up makes it.
    Hunk_Shutdown();
    InstallClientFake();
    Com_SetSleep(fakeSleep);
    Com_SetConsoleReader(nextConsoleLine);
    Cmd_DropCommand("exec");
    Cmd_AddCommand("exec", recordExec);
    Com_BeginCapture(s.captureBuffer, sizeof(s.captureBuffer), keepOutput);
  }

  void TearDown() override {
    Com_CloseLogFile();
    Com_CloseJournal();
    stopFileSystem();
    Cmd_DropCommand("exec");
    // Puts the real "exec" back (and reports the other built-ins as already there).
    Cmd_RegisterBuiltins();
    // Leaves the core as other suites expect it: no hunk, no start-up cvars, nothing
    // queued, no journal or pipe open.
    comResetFrameState();
    comResetStartupState();
    Com_CloseJournal();
    Com_ClearEventRings();
    Cbuf_Startup();
    Hunk_Shutdown();
    Cvar_Startup();
    Com_EndCapture();
    Com_DisarmRecovery();
    Com_SetClock(nullptr);
    Com_SetSleep(nullptr);
    Com_SetConsoleReader(nullptr);
    Sys_SetClockSource(nullptr);
    Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
    Com_SetClientEntries(nullptr);
  }

  // Runs Com_Startup as the given program with commandLine (kept for the whole test),
  // the scratch base and home paths set behind it.
  void start(sysProgramKind_t kind, const char* commandLine) {
    Sys_SetProgramKind(kind);
    // A second start in one test begins from a stopped file system, as a process would.
    Com_CloseLogFile();
    Com_CloseJournal();
    stopFileSystem();
    if (!defaultsWritten_) {
      scratch_.write("base/basek3/default.cfg", "// defaults of the engine's tests\n");
      defaultsWritten_ = true;
    }
    // Joined without a blank: the '+' cuts the test's last line where it ends.
    const std::string line = std::string(commandLine) + "+set fs_basepath \"" + basePath() +
                             "\" +set fs_homepath \"" + homePath() + "\"";
    std::memset(commandLine_, 0, sizeof(commandLine_));
    std::strncpy(commandLine_, line.c_str(), sizeof(commandLine_) - 1);
    Com_Startup(commandLine_);
    // Tests that hold in-memory files keep them in place of the file system's calls;
    // a command pipe start-up opened moves over to them.
    if (corvane_test::MemoryFiles::Alive()) {
      Com_CloseCommandPipe();
      corvane_test::MemoryFiles::ReinstallIfAlive();
      const char* pipe = Cvar_ReadString("com_pipefile");
      if (pipe[0] != '\0') {
        comOpenCommandPipe(pipe);
      }
    }
  }
  std::string basePath() const { return scratch_.path() + "/base"; }
  std::string homePath() const { return scratch_.path() + "/home"; }
  const corvane_test::ScratchDir& scratch() const { return scratch_; }

  static void stopFileSystem() {
    if (FS_IsReady()) {
      FS_TearDown(0);
    }
  }

  // Everything printed so far (the capture buffer flushed first).
  std::string output() {
    Com_EndCapture();
    engineFixtureState_t& s = engineState();
    Com_BeginCapture(s.captureBuffer, sizeof(s.captureBuffer), keepOutput);
    return s.output;
  }
  void clearOutput() {
    output();
    engineState().output.clear();
  }
  engineFixtureState_t& state() { return engineState(); }

 private:
  char commandLine_[MAX_COMMAND_LINE];
  corvane_test::ScratchDir scratch_;
  bool defaultsWritten_ = false;
};

}  // namespace corvane_test
