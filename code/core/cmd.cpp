// The current command line (tokenizer, argument readers, joins), the table of
// console commands and the line executor that dispatches one line.
// Calls printing and errors (common.h), the string helpers (kstring.h), the
// wildcard filter, the zone for command records and the console variables.
#include "core/cmd.h"

#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/services.h"
#include "core/zone.h"

namespace {

// Arguments of a client command are cut to this many characters before the
// server hands them to the game module.
constexpr int32_t SANITIZED_ARG_CHARS = 255;

struct cmdState_t {
  int32_t argCount;
  char* args[MAX_COMMAND_ARGS];
  int32_t argEnds[MAX_COMMAND_ARGS];  // offset in the text just past each argument
  char textArea[COMMAND_TEXT_AREA];
  char wholeLine[COMMAND_WHOLE_LINE];
  char joinShort[COMMAND_JOIN_SHORT];
  char joinLong[COMMAND_JOIN_LONG];
  consoleCommand_t* commands;  // most recently used first
  commandFallback_t fallback;
};

cmdState_t cmd;

char emptyText[1] = {0};

constexpr bool isSpace(unsigned char c) { return c >= 1 && c <= 32; }

// Splits text into cmd.args. Every argument is written whole into the text
// area or, when the area runs out, cut to what is left and the line ends
// there: a line long enough to reach the end of the area was never meant to be
// run as it stands, and cutting keeps every byte in bounds.
void splitIntoArgs(const char* text, bool honourQuotes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  char* out = cmd.textArea;
  int32_t room = COMMAND_TEXT_AREA;

  for (;;) {
    if (cmd.argCount == MAX_COMMAND_ARGS) {
      return;
    }
    while (isSpace(*p)) {
      p++;
    }
    if (*p == 0) {
      return;
    }
    if (p[0] == '/' && p[1] == '/') {
      return;
    }
    if (p[0] == '/' && p[1] == '*') {
      // The search for the closing "*/" starts at the opening '*', so "/*/"
      // is already a whole comment.
      p++;
      while (*p != 0 && !(p[0] == '*' && p[1] == '/')) {
        p++;
      }
      if (*p == 0) {
        return;
      }
      p += 2;
      continue;
    }
    if (room < 1) {
      return;
    }

    // Copy one argument: at most room - 1 characters and the terminator.
    char* start = out;
    char* last = out + room - 1;
    bool cut = false;
    if (honourQuotes && *p == '"') {
      p++;
      while (*p != 0 && *p != '"') {
        if (out == last) {
          cut = true;
          break;
        }
        *out++ = static_cast<char>(*p++);
      }
      *out++ = 0;
      if (!cut && *p != 0) {
        p++;  // the closing quote; no blank is needed after it
      }
      cmd.argEnds[cmd.argCount] = static_cast<int32_t>(reinterpret_cast<const char*>(p) - text);
      cmd.args[cmd.argCount++] = start;
      room -= static_cast<int32_t>(out - start);
      if (cut || *p == 0) {
        return;
      }
      continue;
    }
    while (*p != 0 && !isSpace(*p)) {
      if (p[0] == '/' && (p[1] == '/' || p[1] == '*')) {
        break;
      }
      if (honourQuotes && *p == '"') {
        break;
      }
      if (out == last) {
        cut = true;
        break;
      }
      *out++ = static_cast<char>(*p++);
    }
    *out++ = 0;
    cmd.argEnds[cmd.argCount] = static_cast<int32_t>(reinterpret_cast<const char*>(p) - text);
    cmd.args[cmd.argCount++] = start;
    room -= static_cast<int32_t>(out - start);
    if (cut) {
      return;
    }
  }
}

void tokenize(const char* text, bool honourQuotes) {
  cmd.argCount = 0;
  if (text == nullptr) {
    return;
  }
  // The same cut as K_strncpyz, without clearing the rest of the 8 KB copy on
  // every client command the server tokenizes.
  size_t kept = strnlen(text, COMMAND_WHOLE_LINE - 1);
  std::memcpy(cmd.wholeLine, text, kept);
  cmd.wholeLine[kept] = 0;
  splitIntoArgs(text, honourQuotes);
}

// Joins arguments first .. count-1 with single blanks into buffer, cut to
// size - 1 characters.
const char* joinArgs(int32_t first, char* buffer, int32_t size) {
  int32_t used = 0;
  buffer[0] = 0;
  for (int32_t i = first; i < cmd.argCount && used < size - 1; i++) {
    if (i > first) {
      buffer[used++] = ' ';
    }
    for (const char* s = cmd.args[i]; *s != 0 && used < size - 1; s++) {
      buffer[used++] = *s;
    }
  }
  buffer[used] = 0;
  return buffer;
}

void freeRecord(consoleCommand_t* record) {
  Z_Free(record->name);
  Z_Free(record);
}

// Unlinks and frees the first record spelled exactly `name`.
void dropExact(const char* name) {
  for (consoleCommand_t** link = &cmd.commands; *link != nullptr; link = &(*link)->next) {
    consoleCommand_t* record = *link;
    if (std::strcmp(record->name, name) == 0) {
      *link = record->next;
      freeRecord(record);
      return;
    }
  }
}

}  // namespace

// ---- Tokenizing ----

void Cmd_Tokenize(const char* text) { tokenize(text, true); }

void Cmd_TokenizeIgnoringQuotes(const char* text) { tokenize(text, false); }

// ---- Reading the current line ----

int32_t Cmd_ArgCount() { return cmd.argCount; }

const char* Cmd_ArgAt(int32_t n) {
  if (static_cast<uint32_t>(n) >= static_cast<uint32_t>(cmd.argCount)) {
    return emptyText;
  }
  return cmd.args[n];
}

void Cmd_CopyArgAt(int32_t n, char* buffer, int32_t size) {
  K_strncpyz(buffer, Cmd_ArgAt(n), size);
}

const char* Cmd_JoinArgs() { return joinArgs(1, cmd.joinShort, COMMAND_JOIN_SHORT); }

const char* Cmd_JoinArgsFrom(int32_t n) {
  if (n < 0) {
    n = 0;
  }
  return joinArgs(n, cmd.joinLong, COMMAND_JOIN_LONG);
}

void Cmd_CopyJoinedArgs(char* buffer, int32_t size) {
  K_strncpyz(buffer, Cmd_JoinArgs(), size);
}

const char* Cmd_WholeLine() { return cmd.wholeLine; }

int32_t Cmd_ArgEndOffset(int32_t n) {
  if (static_cast<uint32_t>(n) >= static_cast<uint32_t>(cmd.argCount)) {
    return -1;
  }
  return cmd.argEnds[n];
}

void Cmd_SanitizeArgs() {
  for (int32_t i = 1; i < cmd.argCount; i++) {
    char* arg = cmd.args[i];
    if (std::strlen(arg) > static_cast<size_t>(SANITIZED_ARG_CHARS)) {
      arg[SANITIZED_ARG_CHARS] = 0;
    }
    for (char* c = arg; *c != 0; c++) {
      if (*c == '\n' || *c == '\r' || *c == ';') {
        *c = ' ';
      }
    }
  }
}

// ---- Command table ----

consoleCommand_t* Cmd_LookupCommand(const char* name) {
  for (consoleCommand_t* record = cmd.commands; record != nullptr; record = record->next) {
    if (K_CompareNoCase(record->name, name) == 0) {
      return record;
    }
  }
  return nullptr;
}

void Cmd_AddCommand(const char* name, commandHandler_t handler) {
  if (Cmd_LookupCommand(name) != nullptr) {
    // Modules register names without handlers again at every load: that is
    // expected and stays silent.
    if (handler != nullptr) {
      Com_PrintMessage("Cmd_AddCommand: %s already defined\n", name);
    }
    return;
  }
  auto* record = static_cast<consoleCommand_t*>(Z_AllocSmall(sizeof(consoleCommand_t)));
  record->name = Z_DuplicateString(name);
  record->handler = handler;
  record->completion = nullptr;
  record->next = cmd.commands;
  cmd.commands = record;
}

void Cmd_SetCompletion(const char* name, completionCallback_t completion) {
  consoleCommand_t* record = Cmd_LookupCommand(name);
  if (record != nullptr) {
    record->completion = completion;
  }
}

void Cmd_DropCommand(const char* name) { dropExact(name); }

void Cmd_DropModuleCommand(const char* name) {
  consoleCommand_t* record = Cmd_LookupCommand(name);
  if (record == nullptr) {
    return;
  }
  if (record->handler != nullptr) {
    Com_RaiseError(ERRKIND_DROP, "Restricted source tried to remove system command \"%s\"", name);
  }
  dropExact(name);
}

void Cmd_ForEachCommandName(void (*callback)(const char* name)) {
  for (consoleCommand_t* record = cmd.commands; record != nullptr; record = record->next) {
    callback(record->name);
  }
}

void Cmd_RunCompletion(const char* name, const char* lineText, int32_t argNumber) {
  consoleCommand_t* record = Cmd_LookupCommand(name);
  if (record != nullptr && record->completion != nullptr) {
    record->completion(lineText, argNumber);
  }
}

void Cmd_ListCommands_f() {
  const char* filter = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
  int32_t shown = 0;
  for (consoleCommand_t* record = cmd.commands; record != nullptr; record = record->next) {
    if (filter != nullptr && !Com_MatchWildcard(filter, record->name, false)) {
      continue;
    }
    Com_PrintMessage("%s\n", record->name);
    shown++;
  }
  Com_PrintMessage("%i commands\n", shown);
}

// ---- Executing one line ----

void Cmd_ExecuteLine(const char* text) {
  tokenize(text, true);
  if (cmd.argCount == 0) {
    return;
  }

  consoleCommand_t** link = &cmd.commands;
  for (; *link != nullptr; link = &(*link)->next) {
    if (K_CompareNoCase((*link)->name, cmd.args[0]) == 0) {
      break;
    }
  }
  if (*link != nullptr) {
    // Move to the front: the commands run every frame are then found first.
    consoleCommand_t* record = *link;
    *link = record->next;
    record->next = cmd.commands;
    cmd.commands = record;
    if (record->handler != nullptr) {
      record->handler();
      return;
    }
  }

  if (Cvar_HandleCommand()) {
    return;
  }

  // Then the modules and the server, through what the engine installed: so far the
  // server-game module while sv_running is set; the client's modules and its
  // forwarding to the server come with the client.
  if (cmd.fallback != nullptr) {
    cmd.fallback();
  }
}

void Cmd_SetLineFallback(commandFallback_t fallback) { cmd.fallback = fallback; }
