#pragma once
#ifndef CORVANE_BUILDING_SERVER
#error "server/local headers are private to code/server"
#endif
// What the two files of game system calls share: the engine calls' file
// (game_calls.cpp, which holds the one table and its dispatch) and the bot calls'
// (bot_calls.cpp, which hands over its rows). Every module address goes through the
// VM's accessors.

#include <bit>
#include <cstring>
#include <span>

#include "core/common.h"
#include "server_internal.h"

using gameTrapHandler_t = int32_t (*)(const int32_t* args);

// One row of the table: call number and handler.
struct gameTrapRow_t {
  int32_t number;
  gameTrapHandler_t handler;
};

// The engine's and run-time calls sit below this number, the bot calls from it on.
inline constexpr int32_t FIRST_BOT_TRAP = 200;

// Rows strictly ascend and lie in first..end-1: no later row can overwrite an
// earlier one, and two lists checked over disjoint ranges ascend when joined.
constexpr bool gameTrapRowsAscend(std::span<const gameTrapRow_t> rows, int32_t first, int32_t end) {
  int32_t previous = first - 1;
  for (const gameTrapRow_t& row : rows) {
    if (row.number <= previous || row.number >= end) {
      return false;
    }
    previous = row.number;
  }
  return true;
}

// The bot calls' rows (bot_calls.cpp), checked there over FIRST_BOT_TRAP..581.
extern const std::span<const gameTrapRow_t> svBotTrapRows;

// ---- Helpers of both files -----------------------------------------------------------

// Longest texts read from the module: names and short texts, and texts that may be
// long (prints, commands, configuration strings, script definitions).
inline constexpr int32_t SHORT_TEXT = 1024;
inline constexpr int32_t LONG_TEXT = 16384;

inline vm_t* module() {
  vm_t* vm = svGameModule();
  if (vm == nullptr) {
    Com_RaiseError(ERRKIND_DROP, "SV_DispatchGameTrap: no game module");
  }
  return vm;
}

// Float arguments pass as bit patterns.
inline float asFloat(int32_t bits) { return std::bit_cast<float>(bits); }

// A string argument, read into an engine buffer.
template <int32_t N>
struct moduleText_t {
  char text[N];
  moduleText_t(int32_t address, const char* call) { VM_ReadString(module(), address, text, N, call); }
};

// An optional vector argument (0: none), copied out of module memory.
inline const float* optionalVec(int32_t address, float storage[3], const char* call) {
  const void* at = VM_OptionalRecordPointer(module(), address, 3 * sizeof(float), call);
  if (at == nullptr) {
    return nullptr;
  }
  std::memcpy(storage, at, 3 * sizeof(float));
  return storage;
}
