// Fuzzes the cvar console commands and the configuration file they end up in: the
// input runs as console text (set, seta, sets, setu, reset, toggle, unset, cvarlist
// ...), the archived cvars are written as the configuration writer writes them, and
// that text, executed in a fresh store and written again, must give the same lines.
// Calls the command buffer and the cvar store only.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "fuzz_support.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

void appendLine(void* context, const char* line, int32_t length) {
  static_cast<std::string*>(context)->append(line, static_cast<size_t>(length));
}

std::string writtenConfiguration() {
  std::string text;
  Cvar_WriteArchived(appendLine, &text);
  return text;
}

// The writer lists the newest cvar first, so reading a configuration back turns
// its order round: the lines are compared as a set.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A fresh store and command buffer with the engine's command set.
void freshStore() {
  Cbuf_Startup();
  Cvar_Startup();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    armQuietDrops();
    beginSilence();
    Z_InitSmallZone();
    Z_InitMainZone();
    Cmd_RegisterBuiltins();
    // exec would read files and wait would hold the rest back: neither is cvar text.
    Cmd_DropCommand("exec");
    Cmd_DropCommand("execq");
    Cmd_DropCommand("wait");
    return true;
  }();
  (void)started;
  armQuietDrops();
  // Console text stops at its first 0 byte, as every caller's does.
  const std::string text = std::string(reinterpret_cast<const char*>(data), size).c_str();

  freshStore();
  try {
    Cbuf_AddText(text.c_str());
    Cbuf_AddText("\n");
    Cbuf_RunPending();
  } catch (const comDrop_t&) {
    return 0;
  }
  const std::string first = writtenConfiguration();

  freshStore();
  Cbuf_AddText(first.c_str());
  Cbuf_RunPending();
  const std::string second = writtenConfiguration();
  check(sortedLines(second) == sortedLines(first));
  return 0;
}
