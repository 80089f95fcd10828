// Tokenizer for script-like text (shader scripts, symbol maps, configuration
// fragments) with line counting, error and warning reporters, and the small
// readers built on it. One tokenizer state serves the whole program.
// Calls the string helpers, the error routine and the console print.
#pragma once

#include <cstdint>

// ---- Tokenizer -------------------------------------------------------------
// The cursor is a pointer to the text position: every read advances it past
// the token, and sets it to null once the text is used up. A returned token
// lives in one static 1024-byte buffer (at most 1023 characters; the rest of a
// longer token is dropped) and stays valid until the next read.

// Starts a new text: line 1, no token line, and name (cut to 1023 characters)
// for the reporters.
void Com_BeginScript(const char* name);

// Reads the next token, crossing line ends. Empty token at the end of the text.
const char* Com_NextToken(const char** cursor);

// Reads the next token. Without allowLineBreaks, a line end before the next
// token gives the empty token and leaves that token unread. "//" and "/*...*/"
// comments are skipped; a double quote starts a token that runs to the next
// double quote (or the end of the text) and may hold blanks and line ends.
const char* Com_ReadToken(const char** cursor, bool allowLineBreaks);

// Com_ReadToken with line breaks always allowed.
const char* Com_ReadTokenAcrossLines(const char** cursor);

// The line on which the last token began, or the current line when no token
// has been found since the last read started.
int32_t Com_CurrentScriptLine();

// ---- Reporters (print only) ------------------------------------------------

// Prints "ERROR: <script name>, line <line>: <text>".
void Com_ScriptError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints "WARNING: <script name>, line <line>: <text>".
void Com_ScriptWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Readers built on the tokenizer ----------------------------------------

// Reads a token across lines; drop error "MatchToken: <token> != <expected>"
// when it differs from expected (case-sensitive).
void MatchToken(const char** cursor, const char* expected);

// Skips tokens until depth falls to 0: a token that is exactly "{" adds one,
// exactly "}" takes one away. Call with depth 1 after an opening brace.
// Returns true when the block closed, false when the text ended first.
bool Com_SkipBraceBlock(const char** cursor, int32_t depth);

// Moves the cursor past the next line end (counted), or to the end of the text.
void Com_SkipToLineEnd(const char** cursor);

// Reads "( v1 ... vn )" into out[0..n-1]. Drop error on a missing bracket.
void Com_ReadFloatTuple(const char** cursor, int32_t n, float* out);
// Reads "(" rows tuples of n numbers ")" into out, row after row.
void Com_ReadFloatTuple2D(const char** cursor, int32_t rows, int32_t n, float* out);
// Reads "(" layers 2D tuples ")" into out, layer after layer.
void Com_ReadFloatTuple3D(const char** cursor, int32_t layers, int32_t rows, int32_t n, float* out);

// ---- Text helpers ----------------------------------------------------------

// "0x" (lower-case x) and one or more hexadecimal digits: the value as a 32-bit
// word. Anything else, and a value wider than 32 bits, gives -1 (so 0xFFFFFFFF
// cannot be told from a failure).
int32_t Com_ParseHexNumber(const char* text);

// In place: removes comments, turns runs of blanks into one blank and runs of
// line ends into one line end (a line end wins over a blank), keeps quoted parts
// unchanged and drops whitespace at the end. Returns the new length (0 for null).
int32_t Com_CompactScript(char* text);
