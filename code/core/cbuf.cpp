// The command buffer: queued console text split into command lines and handed
// to the line executor, and the built-in commands that feed it (wait, exec,
// execq, vstr, echo). Calls the command table and tokenizer (cmd.h), printing
// and errors, the string helpers, the console variables and the core's file calls.
#include "core/cmd.h"

#include <climits>
#include <cstring>

#include "core/file_calls.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/cvar.h"
#include "core/kstring.h"

namespace {

constexpr int32_t EXEC_NAME_SIZE = 64;
// Ends the text of one nesting level (a script or a variable's commands) in the
// buffer: a line of its own that the runner consumes. Queued text cannot hold it:
// every such byte of text added from outside becomes '?'.
constexpr char LEVEL_END = '\x01';

struct cmdBuffer_t {
  char* text;  // a plain byte run without terminator
  int32_t capacity;
  int32_t length;
};

struct cbufState_t {
  cmdBuffer_t buffer;
  int32_t waitFrames;  // runs still to skip before the next line runs
  int32_t nesting;     // levels whose end marker is still in the buffer
};

char cbufStorage[CBUF_SIZE];
cbufState_t cbuf;

// Finds the end of the first command line in text[0 .. length): the position
// of its terminator (';' or a line end outside quotes and comments, the '/' of
// a closing "*/"), or length when the text holds no terminator. The comment
// flags carry over from one call to the next until a line end clears them.
int32_t findLineEnd(const char* text, int32_t length, bool* inLineComment,
                    bool* inBlockComment) {
  int32_t quotes = 0;
  for (int32_t i = 0; i < length; i++) {
    char c = text[i];
    // A script's end closes whatever comment it left open: its end marker must run.
    if (c == LEVEL_END) {
      *inLineComment = false;
      *inBlockComment = false;
      return i;
    }
    if (c == '"') {
      quotes++;
    }
    if ((quotes & 1) == 0) {
      if (i < length - 1) {
        char next = text[i + 1];
        if (!*inBlockComment && c == '/' && next == '/') {
          *inLineComment = true;
        } else if (!*inLineComment && c == '/' && next == '*') {
          *inBlockComment = true;
        } else if (*inBlockComment && c == '*' && next == '/') {
          *inBlockComment = false;
          return i + 1;
        }
      }
      if (!*inLineComment && !*inBlockComment && c == ';') {
        return i;
      }
    }
    if (!*inBlockComment && (c == '\n' || c == '\r')) {
      *inLineComment = false;
      return i;
    }
  }
  return length;
}

// Takes the first `count` bytes out of the buffer.
void removeFront(int32_t count) {
  cmdBuffer_t& b = cbuf.buffer;
  if (count >= b.length) {
    b.length = 0;
    return;
  }
  b.length -= count;
  std::memmove(b.text, b.text + count, static_cast<size_t>(b.length));
}

// Copies queued text, turning any level-end byte into '?' so that outside text can
// never close a level it did not open.
void copyQueuedText(char* to, const char* from, size_t length) {
  for (size_t i = 0; i < length; i++) {
    to[i] = from[i] == LEVEL_END ? '?' : from[i];
  }
}

// Puts text and a line end at the front of the buffer, with a level's end marker line
// behind them when `endsLevel`; false, after the overflow message, when it does not fit.
bool insertFront(const char* text, bool endsLevel) {
  cmdBuffer_t& b = cbuf.buffer;
  const size_t length = std::strlen(text);
  const size_t added = length + (endsLevel ? 3 : 1);
  if (added > static_cast<size_t>(b.capacity - b.length)) {
    Com_PrintMessage("Cbuf_InsertText overflowed\n");
    return false;
  }
  std::memmove(b.text + added, b.text, static_cast<size_t>(b.length));
  copyQueuedText(b.text, text, length);
  b.text[length] = '\n';
  if (endsLevel) {
    b.text[length + 1] = LEVEL_END;
    b.text[length + 2] = '\n';
  }
  b.length += static_cast<int32_t>(added);
  return true;
}

// Inserts the text of a new nesting level (what `what` ran), followed by its end
// marker. At CBUF_MAX_NESTING levels the text is refused and every open level is
// dropped with its remaining text.
void insertLevel(const char* text, const char* what) {
  if (cbuf.nesting >= CBUF_MAX_NESTING) {
    cmdBuffer_t& b = cbuf.buffer;
    int32_t cut = 0;
    int32_t ends = 0;
    while (cut < b.length && ends < cbuf.nesting) {
      if (b.text[cut] == LEVEL_END) {
        ends++;
      }
      cut++;
    }
    Com_PrintMessage("^3WARNING: %s nests more than %i scripts deep: it and the rest of the %i scripts "
                     "it was called from are dropped (%i characters)\n",
                     what, CBUF_MAX_NESTING, cbuf.nesting, cut);
    removeFront(cut);
    cbuf.nesting = 0;
    return;
  }
  if (insertFront(text, true)) {
    cbuf.nesting++;
  }
}

// Reads the leading decimal integer of text as a `wait` count: optional blanks
// and sign, then digits; no digits give 0. Saturates instead of overflowing,
// since the text may come from a peer.
int32_t readFrameCount(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
    text++;
  }
  bool negative = false;
  if (*text == '-' || *text == '+') {
    negative = *text == '-';
    text++;
  }
  int64_t value = 0;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) {
      value = INT32_MAX;
    }
    text++;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

void Cmd_WaitFrames_f() {
  if (Cmd_ArgCount() == 2) {
    int32_t frames = readFrameCount(Cmd_ArgAt(1));
    cbuf.waitFrames = frames < 0 ? 1 : frames;
  } else {
    cbuf.waitFrames = 1;
  }
}

void Cmd_ExecScript_f() {
  bool quiet = K_CompareNoCase(Cmd_ArgAt(0), "execq") == 0;
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("exec%s <filename> : execute a script file%s\n", quiet ? "q" : "",
                     quiet ? " without notification" : "");
    return;
  }
  char name[EXEC_NAME_SIZE];
  K_strncpyz(name, Cmd_ArgAt(1), EXEC_NAME_SIZE);
  K_AddDefaultExtension(name, EXEC_NAME_SIZE, ".cfg");
  // Through the core's file calls: before the file system starts every name is missing.
  const comFileCalls_t& files = Com_FileCalls();
  void* text = nullptr;
  if (files.readWhole(name, &text) < 0 || text == nullptr) {
    Com_PrintMessage("couldn't exec %s\n", name);
    return;
  }
  if (!quiet) {
    Com_PrintMessage("execing %s\n", name);
  }
  char what[EXEC_NAME_SIZE + 8];
  K_strncpyz(what, "exec ", sizeof(what));
  K_strcat(what, sizeof(what), name);
  insertLevel(static_cast<const char*>(text), what);
  files.freeWhole(text);
}

void Cmd_ExecVariable_f() {
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("vstr <variablename> : execute a variable command\n");
    return;
  }
  char what[MAX_CBUF_LINE];
  K_strncpyz(what, "vstr ", sizeof(what));
  K_strcat(what, sizeof(what), Cmd_ArgAt(1));
  insertLevel(Cvar_ReadString(Cmd_ArgAt(1)), what);
}

void Cmd_EchoArgs_f() { Com_PrintMessage("%s\n", Cmd_JoinArgs()); }

}  // namespace

void Cbuf_Startup() {
  cbuf.buffer.text = cbufStorage;
  cbuf.buffer.capacity = CBUF_SIZE;
  cbuf.buffer.length = 0;
  cbuf.waitFrames = 0;
  cbuf.nesting = 0;
}

void Cbuf_AddText(const char* text) {
  if (text == nullptr) {
    return;
  }
  cmdBuffer_t& b = cbuf.buffer;
  size_t length = std::strlen(text);
  // Appending never fills the last byte.
  if (length >= static_cast<size_t>(b.capacity - b.length)) {
    Com_PrintMessage("Cbuf_AddText: overflow\n");
    return;
  }
  copyQueuedText(b.text + b.length, text, length);
  b.length += static_cast<int32_t>(length);
}

void Cbuf_InsertText(const char* text) {
  insertFront(text ? text : "", false);
}

void Cbuf_ExecuteText(execWhen_t mode, const char* text) {
  switch (mode) {
    case EXEC_NOW:
      if (text != nullptr && text[0] != 0) {
        Com_PrintDevMessage("^3EXEC_NOW %s\n", text);
        Cmd_ExecuteLine(text);
      } else {
        Cbuf_RunPending();
        Com_PrintDevMessage("^3EXEC_NOW %.*s\n", cbuf.buffer.length, cbuf.buffer.text);
      }
      return;
    case EXEC_INSERT:
      Cbuf_InsertText(text);
      return;
    case EXEC_AT_END:
      Cbuf_AddText(text);
      return;
  }
  Com_RaiseError(ERRKIND_FATAL, "Cbuf_ExecuteText: bad exec_when");
}

void Cbuf_RunPending() {
  cmdBuffer_t& b = cbuf.buffer;
  bool inLineComment = false;
  bool inBlockComment = false;
  char line[MAX_CBUF_LINE];
  int32_t linesRun = 0;

  while (b.length > 0) {
    if (cbuf.waitFrames > 0) {
      cbuf.waitFrames--;
      return;
    }
    if (linesRun >= CBUF_MAX_LINES_PER_RUN) {
      Com_PrintMessage("^3WARNING: Cbuf_RunPending: ran %i commands; the other %i characters wait for the "
                       "next frame\n",
                       linesRun, b.length);
      return;
    }
    if (b.text[0] == LEVEL_END) {
      // Consumed with its line end; a level-end line does not count as a command.
      removeFront(b.length > 1 && b.text[1] == '\n' ? 2 : 1);
      if (cbuf.nesting > 0) {
        cbuf.nesting--;
      }
      continue;
    }
    int32_t end = findLineEnd(b.text, b.length, &inLineComment, &inBlockComment);
    if (end > MAX_CBUF_LINE - 1) {
      // Cutting the line would leave its tail to run as a command of its own,
      // outside the quotes that protected it: drop the whole line instead.
      Com_PrintMessage("^3WARNING: Cbuf_RunPending: discarded a command line of %i characters\n",
                       end);
      removeFront(end < b.length && b.text[end] == LEVEL_END ? end : end + 1);
      continue;
    }
    std::memcpy(line, b.text, static_cast<size_t>(end));
    line[end] = 0;
    // Take the line out before it runs, so that what it inserts runs next; a level's
    // end marker that ended it stays for the next pass.
    removeFront(end < b.length && b.text[end] == LEVEL_END ? end : end + 1);
    linesRun++;
    Cmd_ExecuteLine(line);
  }
}

void Cmd_RegisterBuiltins() {
  Cmd_AddCommand("cmdlist", Cmd_ListCommands_f);
  Cmd_AddCommand("exec", Cmd_ExecScript_f);
  Cmd_AddCommand("execq", Cmd_ExecScript_f);
  Cmd_SetCompletion("exec", Cmd_CompleteConfigName);
  Cmd_SetCompletion("execq", Cmd_CompleteConfigName);
  Cmd_AddCommand("vstr", Cmd_ExecVariable_f);
  Cmd_SetCompletion("vstr", Cvar_CompleteVariableArg);
  Cmd_AddCommand("echo", Cmd_EchoArgs_f);
  Cmd_AddCommand("wait", Cmd_WaitFrames_f);
}
