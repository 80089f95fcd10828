// What the key, binding, routing and console tests share: the core with a scratch
// file system, the binding commands and the console set up, every key record and the
// focus as at program start, and the command lines the bindings queue collected
// instead of run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "support/engine_output.h"
#include "support/scratch_fs.h"

namespace keytest {

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;

// Every line the command buffer ran that no command took.
inline std::vector<std::string>& RanLines() {
  static std::vector<std::string> lines;
  return lines;
}

inline int32_t collectLine() {
  RanLines().push_back(Cmd_WholeLine());
  return 1;
}

// Puts every key record, the focus, the edit lines, the history and the console ring
// back as they are before the first key and the first print.
inline void ResetKeysAndConsole() {
  keyState_t* keys = clKeys();
  for (int32_t key = 0; key < MAX_KEYS; key++) {
    if (keys[key].binding) {
      Z_Free(keys[key].binding);
    }
    keys[key] = keyState_t{};
  }
  clientKeyInput_t& input = clKeyInput();
  input = clientKeyInput_t{};
  input.chatTargetClient = -1;
  input.consoleLineWidth = CONSOLE_LINE_WIDTH;
  input.consoleLine.widthInChars = CONSOLE_LINE_WIDTH;
  std::memset(&clConsole(), 0, sizeof(clientConsole_t));
  clHost().realTime = 0;
  clHost().realFrameMsec = 0;
}

class KeysTest : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
    PrintedBy([] {
      Cbuf_Startup();
      Cvar_Startup();
    });
    files_.start();
    ResetKeysAndConsole();
    clLink().state = CONN_DISCONNECTED;
    clLink().demoPlaying = 0;
    Cvar_Get("cl_running", "1", 0);
    Cvar_Get("con_autochat", "1", CVAR_ARCHIVE);
    PrintedBy([] {
      Key_RegisterCommands();
      Con_Setup();
    });
    RanLines().clear();
    Cmd_SetLineFallback(collectLine);
  }

  void TearDown() override {
    Cbuf_RunPending();
    Cmd_SetLineFallback(nullptr);
    Con_Teardown();
    for (const char* name : {"bind", "unbind", "unbindall", "bindlist"}) {
      Cmd_DropCommand(name);
    }
    ResetKeysAndConsole();
  }

  // Runs what the command buffer holds and returns the lines no command took.
  static std::vector<std::string> ran() {
    RanLines().clear();
    PrintedBy([] { Cbuf_RunPending(); });
    return RanLines();
  }
  static std::string run(const std::string& line) {
    return PrintedBy([&] { Cmd_ExecuteLine(line.c_str()); });
  }
  static void press(int32_t key, int32_t time = 0) { CL_HandleKeyInput(key, 1, time); }
  static void release(int32_t key, int32_t time = 0) { CL_HandleKeyInput(key, 0, time); }
  static void type(const std::string& text) {
    for (unsigned char c : text) CL_HandleCharInput(c);
  }

  corvane_test::ScratchFileSystem files_;
};

}  // namespace keytest
