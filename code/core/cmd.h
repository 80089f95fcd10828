// The command buffer (the engine's one queue of console text), the current
// command line taken apart into arguments, and the table of console commands.
// Buffer and built-ins live in cbuf.cpp; tokenizer, table and line executor in
// cmd.cpp. Both may call printing and errors, the zone, the string helpers and
// the console variables.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Limits ----
inline constexpr int32_t CBUF_SIZE = 131072;          // bytes of queued console text
inline constexpr int32_t MAX_CBUF_LINE = 1024;        // one command line: at most 1023 characters
// Scripts (exec) and variable commands (vstr) nest at most this deep; one that would
// go deeper is refused with a warning and the rest of every script it was called from
// is dropped, so a script that runs itself comes to an end.
inline constexpr int32_t CBUF_MAX_NESTING = 64;
// Cbuf_RunPending runs at most this many lines per call; the rest waits, with a
// warning, for the next call (the next frame), so the frame and the console go on.
inline constexpr int32_t CBUF_MAX_LINES_PER_RUN = 10000;
inline constexpr int32_t MAX_COMMAND_ARGS = 1024;     // arguments kept per tokenized line
inline constexpr int32_t COMMAND_TEXT_AREA = 9216;    // bytes of argument text per tokenized line
inline constexpr int32_t COMMAND_WHOLE_LINE = 8192;   // kept copy of the tokenized text
inline constexpr int32_t COMMAND_JOIN_SHORT = 1024;   // buffer of Cmd_JoinArgs
inline constexpr int32_t COMMAND_JOIN_LONG = 8192;    // buffer of Cmd_JoinArgsFrom

// How Cbuf_ExecuteText treats its text.
enum execWhen_t : int32_t {
  EXEC_NOW = 0,     // run the text at once (an empty text runs the buffer)
  EXEC_INSERT = 1,  // put it in front of the buffer, followed by a line end
  EXEC_AT_END = 2,  // append it as it is
};

using commandHandler_t = void (*)();
// Called with the line text after the command word and the number of the
// argument being completed.
using completionCallback_t = void (*)(const char* lineText, int32_t argNumber);

// One registered console command. A null handler marks a name that a module or
// the server handles; the line executor then passes the line on.
struct consoleCommand_t {
  consoleCommand_t* next;
  char* name;
  commandHandler_t handler;
  completionCallback_t completion;
};

// ---- Command buffer ----

// Empties the buffer and any pending wait. Called once by start-up before any
// text arrives; a test may call it again to start afresh.
void Cbuf_Startup();
// Appends the bytes of `text` (no line end added). When they do not fit (the
// buffer never fills its last byte) prints "Cbuf_AddText: overflow" and drops
// the whole text.
void Cbuf_AddText(const char* text);
// Puts `text` and one '\n' in front of the buffer, so it runs next. When it does
// not fit prints "Cbuf_InsertText overflowed" and drops the text.
void Cbuf_InsertText(const char* text);
// EXEC_INSERT / EXEC_AT_END as above; EXEC_NOW runs a non-empty text at once
// through Cmd_ExecuteLine, or runs the buffer for a null or empty text. Any other
// mode is fatal.
void Cbuf_ExecuteText(execWhen_t mode, const char* text);
// Runs buffered lines until the buffer is empty or a `wait` stops it. A line
// longer than MAX_CBUF_LINE - 1 characters is discarded whole with a warning.
// Stops after CBUF_MAX_LINES_PER_RUN lines (see above).
void Cbuf_RunPending();
// Registers cmdlist, exec, execq, vstr, echo and wait.
void Cmd_RegisterBuiltins();

// ---- Executing one line ----

// Tokenizes `text` with quotes honoured and dispatches it: a registered command
// with a handler (moved to the front of the list), else a console variable, else
// the modules and the server. A null text only clears the arguments.
void Cmd_ExecuteLine(const char* text);
// Where a line that no command and no console variable took goes next (the modules
// and the server, which sit above the core): returns 1 when it took the line. The
// engine installs it; null, the start-up value, takes no line.
using commandFallback_t = int32_t (*)();
void Cmd_SetLineFallback(commandFallback_t fallback);

// ---- Tokenizing ----

// Replaces the current command line by `text` split into arguments (double
// quotes group, "//" and "/*...*/" are comments). Null gives 0 arguments. Text
// that does not fit the argument limits is cut, never written past them.
void Cmd_Tokenize(const char* text);
// The same with the double quote an ordinary character.
void Cmd_TokenizeIgnoringQuotes(const char* text);

// ---- Reading the current line (texts valid until the next tokenize/join) ----

int32_t Cmd_ArgCount();
// Argument n, or the empty text when n is negative or not below the count.
const char* Cmd_ArgAt(int32_t n);
// Argument n copied into buffer (always terminated, cut to size - 1).
void Cmd_CopyArgAt(int32_t n, char* buffer, int32_t size);
// Arguments 1 .. count-1 joined by single blanks, cut to 1023 characters.
const char* Cmd_JoinArgs();
// Arguments n .. count-1 joined by single blanks (negative n counts as 0), cut
// to 8191 characters; empty when n is not below the count.
const char* Cmd_JoinArgsFrom(int32_t n);
// Cmd_JoinArgs copied into buffer (always terminated).
void Cmd_CopyJoinedArgs(char* buffer, int32_t size);
// The text given to the last tokenize (at most 8191 characters).
const char* Cmd_WholeLine();
// Where argument n ends in that text: the offset just past its last character (past
// the closing quote of a quoted one), or -1 when n is not an argument. What follows
// is exactly what the tokenizer did not take into arguments 0..n.
int32_t Cmd_ArgEndOffset(int32_t n);
// Cuts arguments 1.. to 255 characters and turns '\n', '\r' and ';' in them into
// blanks, so a peer's arguments cannot smuggle further commands.
void Cmd_SanitizeArgs();

// ---- Command table (names compared ignoring ASCII case, except removal) ----

// Registers `name`. An existing name is kept as it is; with a non-null handler
// that prints "Cmd_AddCommand: %s already defined".
void Cmd_AddCommand(const char* name, commandHandler_t handler);
// Sets the completion of the command `name`; nothing when there is none.
void Cmd_SetCompletion(const char* name, completionCallback_t completion);
// Removes the command spelled exactly `name`; nothing when there is none.
void Cmd_DropCommand(const char* name);
// For modules: drops a handler-less name; trying to remove an engine command
// (one with a handler) is a drop error.
void Cmd_DropModuleCommand(const char* name);
// The record of `name`, or null.
consoleCommand_t* Cmd_LookupCommand(const char* name);
// Calls `callback` with every command name, most recently used first.
void Cmd_ForEachCommandName(void (*callback)(const char* name));
// Runs the completion of the command `name` when it has one.
void Cmd_RunCompletion(const char* name, const char* lineText, int32_t argNumber);
// "cmdlist [filter]": prints the command names (matching the filter) and their count.
void Cmd_ListCommands_f();
