// Module script handles: the game modules' precompiled scripts, named by handles
// 1..63 in one table shared by all modules for the program's life.
// May call: the precompiler, the lexer's quote stripping and the host print slot.
#include <cstring>

#include "script_internal.h"
#include "script_testing.h"
#include "core/kstring.h"

namespace {

struct handleState_t {
  precompSource_t* sources[PRECOMP_MAX_HANDLES];  // entry 0 is never used
};

handleState_t handles = {};

precompSource_t* sourceOf(int32_t handle) {
  return handle >= 1 && handle < PRECOMP_MAX_HANDLES ? handles.sources[handle] : nullptr;
}

}  // namespace

int32_t Precomp_OpenHandle(const char* fileName) {
  int32_t handle = 1;
  while (handle < PRECOMP_MAX_HANDLES && handles.sources[handle]) {
    handle++;
  }
  if (handle >= PRECOMP_MAX_HANDLES) {
    return 0;
  }
  // Module files are named from the game-data root.
  Precomp_SetRootFolder("");
  precompSource_t* source = Precomp_LoadFile(fileName);
  if (!source) {
    return 0;
  }
  handles.sources[handle] = source;
  return handle;
}

int32_t Precomp_CloseHandle(int32_t handle) {
  precompSource_t* source = sourceOf(handle);
  if (!source) {
    return 0;
  }
  Precomp_Free(source);
  handles.sources[handle] = nullptr;
  return 1;
}

int32_t Precomp_HandleToken(int32_t handle, moduleToken_t* token) {
  precompSource_t* source = sourceOf(handle);
  if (!source) {
    return 0;
  }
  scriptToken_t read;
  const int32_t result = Precomp_GetToken(source, &read);
  token->kind = read.type;
  token->subKind = read.subtype;
  token->intValue = static_cast<int32_t>(read.intValue);
  token->floatValue = read.floatValue;
  static_assert(sizeof(token->text) == sizeof(read.text));
  K_strncpyz(token->text, read.text, sizeof(token->text));
  if (read.type == TOKEN_STRING) {
    Script_StripQuotes(token->text);
  }
  return result;
}

int32_t Precomp_HandlePosition(int32_t handle, char* fileName, int32_t* line) {
  const precompSource_t* source = sourceOf(handle);
  if (!source) {
    return 0;
  }
  K_strncpyz(fileName, source->fileName, MAX_TOKEN);
  *line = source->scriptStack ? source->scriptStack->line : 0;
  return 1;
}

void Precomp_ReportOpenHandles() {
  for (int32_t handle = 1; handle < PRECOMP_MAX_HANDLES; handle++) {
    const precompSource_t* source = handles.sources[handle];
    if (source) {
      botPrint(BOTPRINT_ERROR, "file %s still open in precompiler\n",
               source->scriptStack ? source->scriptStack->fileName : source->fileName);
    }
  }
}

void Precomp_CloseAllHandlesForTests() {
  for (int32_t handle = 1; handle < PRECOMP_MAX_HANDLES; handle++) {
    Precomp_CloseHandle(handle);
  }
}
