// Command-line completion: the edit line a console types into, completion of its
// first word from command and cvar names and of later words through the completion
// of the command named by the first word (file names, key names, a caller's list).
// May call: the command table and tokenizer, the cvar store, printing, the string
// helpers, byte escapes and the program kind. File and key names come through the
// listers the file system and the client install, so the core links neither.
#pragma once

#include <cstdint>

inline constexpr int32_t EDIT_LINE_SIZE = 256;
inline constexpr int32_t COMPLETION_MATCH_SIZE = 1024;

// One line being edited at a console.
struct editLine_t {
  int32_t cursor;  // character index in text
  int32_t scroll;
  int32_t widthInChars;  // visible width
  char text[EDIT_LINE_SIZE];
};

// A candidate handed to a completion (Com_NoteCompletionMatch and the printers).
using completionMatch_t = void (*)(const char* name);

// Offers the names of the files under directory ending with extension to callback,
// sorted, with '\\' and ':' shown as '/' and, with stripExtension, without their
// extension. Files of plain directories are offered under a pure list only with
// allowPlainDirectories.
using completionFileLister_t = void (*)(const char* directory, const char* extension, int32_t stripExtension,
                                        completionMatch_t callback, int32_t allowPlainDirectories);
// Offers every key name to callback.
using completionKeyLister_t = void (*)(completionMatch_t callback);

// ---- Edit line ----

// Clears the text and sets cursor and scroll to 0; the width stays.
void Com_ClearEditLine(editLine_t* edit);
// Makes edit the line being completed and completes its text with command and cvar
// names enabled (a console's Tab).
void Com_AutoCompleteEditLine(editLine_t* edit);

// ---- Completing (all work on the edit line of the running completion) ----

// Completes text, the tail of the edit line: its first word from command names
// and/or cvar names, a later word through the command's completion. A unique
// candidate gets a trailing blank; several extend the word to their common prefix
// and are printed. In the dedicated program no backslash is put in front and
// argument completion uses the first word exactly as typed.
void Com_CompleteCommandLine(const char* text, int32_t completeCommands, int32_t completeCvars);
// Completes the current word from the file names of directory with extension
// (through the installed file lister; nothing while none is installed).
void Com_CompleteFileName(const char* directory, const char* extension, int32_t stripExtension,
                          int32_t allowFilesOutsidePurePaks);
// Completes the current word from names[0..count-1] (bytes of value 32 or below
// escaped). Repeated completion of a name in the list cycles to the next one.
void Com_CompleteFromList(const char* const* names, int32_t count);
// Completes the current word from the key names (through the installed key lister;
// the dedicated program has none).
void Com_CompleteKeyName();
// The candidate callback: counts a candidate that begins with the current word
// (ignoring case) and cuts the common prefix to it.
void Com_NoteCompletionMatch(const char* candidate);
// Print "    %s\n" (a cvar: "    %s = \"%s\"\n" with its value shortened) when the name
// begins with the common prefix, ignoring case.
void Com_PrintCommandMatch(const char* name);
void Com_PrintCvarMatch(const char* name);
// qsort comparator over an array of text pointers (exact comparison).
int Com_CompareStringPtrs(const void* a, const void* b);

// ---- Completions of the core's commands ----

// exec, execq and writeconfig: argument 2 from the "cfg" files at the top of the
// game's search path, names kept with their extension.
void Cmd_CompleteConfigName(const char* lineText, int32_t argNumber);

// ---- Listers (null restores the one that offers nothing) ----

void Com_SetCompletionFileLister(completionFileLister_t lister);
void Com_SetCompletionKeyLister(completionKeyLister_t lister);
