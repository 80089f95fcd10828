// The binding commands "bind", "unbind", "unbindall" and "bindlist", and the
// completion of their key and command arguments.
// May call: the core (commands, completion, cvar change flags, printing, strings, zone).
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/zone.h"

namespace {

void bindCommand() {
  const int32_t count = Cmd_ArgCount();
  if (count < 2) {
    Com_PrintMessage("bind <key> [command] : attach a command to a key\n");
    return;
  }
  const int32_t key = Key_NameToNumber(Cmd_ArgAt(1));
  if (key == -1) {
    Com_PrintMessage("\"%s\" isn't a valid key\n", Cmd_ArgAt(1));
    return;
  }
  if (count == 2) {
    const char* binding = Key_BindingFor(key);
    if (binding && binding[0] != '\0') {
      Com_PrintMessage("\"%s\" = \"%s\"\n", Cmd_ArgAt(1), binding);
    } else {
      Com_PrintMessage("\"%s\" is not bound\n", Cmd_ArgAt(1));
    }
    return;
  }
  // Joined here rather than through a bounded copy, so that a text too long for the
  // binding is refused whole by the assignment instead of being cut into another
  // command.
  Key_AssignBinding(key, Cmd_JoinArgsFrom(2));
}

void unbindCommand() {
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("unbind <key> : remove commands from a key\n");
    return;
  }
  const int32_t key = Key_NameToNumber(Cmd_ArgAt(1));
  if (key == -1) {
    Com_PrintMessage("\"%s\" isn't a valid key\n", Cmd_ArgAt(1));
    return;
  }
  Key_AssignBinding(key, "");
}

void unbindAllCommand() {
  bool anyBound = false;
  keyState_t* keys = clKeys();
  for (int32_t key = 0; key < MAX_KEYS; key++) {
    if (keys[key].binding) {
      Z_Free(keys[key].binding);
      keys[key].binding = Z_DuplicateString("");
      anyBound = true;
    }
  }
  if (anyBound) {
    Cvar_AddChangedFlags(CVAR_ARCHIVE);
  }
}

void bindListCommand() {
  const keyState_t* keys = clKeys();
  for (int32_t key = 0; key < MAX_KEYS; key++) {
    if (keys[key].binding && keys[key].binding[0] != '\0') {
      Com_PrintMessage("%s \"%s\"\n", Key_NumberToName(key), keys[key].binding);
    }
  }
}

void completeUnbind(const char*, int32_t argNumber) {
  if (argNumber == 2) {
    Com_CompleteKeyName();
  }
}

void completeBind(const char* lineText, int32_t argNumber) {
  if (argNumber == 2) {
    Com_CompleteKeyName();
    return;
  }
  if (argNumber < 3) {
    return;
  }
  const char* command = K_SkipFields(lineText, 2, " ");
  if (command == lineText) {
    return;
  }
  Com_CompleteCommandLine(command, 1, 1);
}

}  // namespace

void Key_RegisterCommands() {
  Cmd_AddCommand("bind", bindCommand);
  Cmd_SetCompletion("bind", completeBind);
  Cmd_AddCommand("unbind", unbindCommand);
  Cmd_SetCompletion("unbind", completeUnbind);
  Cmd_AddCommand("unbindall", unbindAllCommand);
  Cmd_AddCommand("bindlist", bindListCommand);
  Com_SetCompletionKeyLister(Key_CompleteKeyName);
}
