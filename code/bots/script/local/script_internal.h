// Shared inside the bot library by the script layer and the layers above it: the
// script lexer, the precompiler with its expression evaluator, the structure reader
// and the module script handles, with the token lists and the pieces the
// directive, define and source files hand each other.
// May call: the library's support; the engine only through the host table.
#pragma once

#if !defined(CORVANE_TESTING) && !(defined(CORVANE_BOTS_LAYER) && CORVANE_BOTS_LAYER >= 2)
#error "bots/script/local headers are for the bot library's script layer and the layers above it, tests, benchmarks and fuzz targets"
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support_internal.h"

// Index
//   Lexer        tokens, scripts, punctuation
//   Precompiler  sources, defines, conditions, directives
//   Expressions  the #if evaluator
//   Structures   the table-driven record reader
//   Handles      module script handles
//   Token lists, directives, defines and conditions the precompiler's files share

// ---- Lexer -------------------------------------------------------------------------

inline constexpr int32_t MAX_TOKEN = 1024;

enum scriptTokenType_t : int32_t {
  TOKEN_STRING = 1,
  TOKEN_LITERAL = 2,
  TOKEN_NUMBER = 3,
  TOKEN_NAME = 4,
  TOKEN_PUNCTUATION = 5,
};

inline constexpr int32_t NUMBER_DECIMAL = 0x8;
inline constexpr int32_t NUMBER_HEX = 0x100;
inline constexpr int32_t NUMBER_OCTAL = 0x200;
inline constexpr int32_t NUMBER_BINARY = 0x400;
inline constexpr int32_t NUMBER_FLOAT = 0x800;
inline constexpr int32_t NUMBER_INTEGER = 0x1000;
inline constexpr int32_t NUMBER_LONG = 0x2000;
inline constexpr int32_t NUMBER_UNSIGNED = 0x4000;

inline constexpr int32_t SCRIPTFLAG_NO_ERRORS = 1;
inline constexpr int32_t SCRIPTFLAG_NO_WARNINGS = 2;
inline constexpr int32_t SCRIPTFLAG_NO_STRING_JOIN = 4;
inline constexpr int32_t SCRIPTFLAG_NO_STRING_ESCAPES = 8;
inline constexpr int32_t SCRIPTFLAG_PRIMITIVE = 0x10;

// Punctuation ids the precompiler and the evaluator compare by.
enum punctuationId_t : int32_t {
  P_RSHIFT_ASSIGN = 1, P_LSHIFT_ASSIGN = 2, P_PARMS = 3, P_PRECOMPMERGE = 4,
  P_LOGIC_AND = 5, P_LOGIC_OR = 6, P_LOGIC_GEQ = 7, P_LOGIC_LEQ = 8, P_LOGIC_EQ = 9,
  P_LOGIC_UNEQ = 10, P_MUL_ASSIGN = 11, P_DIV_ASSIGN = 12, P_MOD_ASSIGN = 13,
  P_ADD_ASSIGN = 14, P_SUB_ASSIGN = 15, P_INC = 16, P_DEC = 17, P_BIN_AND_ASSIGN = 18,
  P_BIN_OR_ASSIGN = 19, P_BIN_XOR_ASSIGN = 20, P_RSHIFT = 21, P_LSHIFT = 22,
  P_POINTERREF = 23, P_CPP1 = 24, P_CPP2 = 25, P_MUL = 26, P_DIV = 27, P_MOD = 28,
  P_ADD = 29, P_SUB = 30, P_ASSIGN = 31, P_BIN_AND = 32, P_BIN_OR = 33, P_BIN_XOR = 34,
  P_BIN_NOT = 35, P_LOGIC_NOT = 36, P_LOGIC_GREATER = 37, P_LOGIC_LESS = 38, P_REF = 39,
  P_COMMA = 40, P_SEMICOLON = 41, P_COLON = 42, P_QUESTIONMARK = 43, P_PARENTHESESOPEN = 44,
  P_PARENTHESESCLOSE = 45, P_BRACEOPEN = 46, P_BRACECLOSE = 47, P_SQBRACKETOPEN = 48,
  P_SQBRACKETCLOSE = 49, P_BACKSLASH = 50, P_PRECOMP = 51, P_DOLLAR = 52,
};

struct scriptToken_t {
  char text[MAX_TOKEN];
  int32_t type;
  int32_t subtype;
  uint32_t intValue;
  float floatValue;
  const char* whiteSpaceStart;
  const char* whiteSpaceEnd;
  int32_t line;
  int32_t linesCrossed;
  scriptToken_t* next;
};

// One row of a punctuation table; a table ends with a row whose text is null.
struct scriptPunctuation_t {
  const char* text;
  int32_t id;
};

struct scriptState_t {
  char fileName[1024];
  char* buffer;
  const char* cursor;
  const char* end;
  const char* lastCursor;
  const char* whiteSpaceStart;
  const char* whiteSpaceEnd;
  int32_t length;
  int32_t line;
  int32_t lastLine;
  int32_t tokenAvailable;
  int32_t flags;
  const scriptPunctuation_t* punctuations;
  // Per first byte, the table row to try first (-1: none), and per row the row to
  // try after it: longest text first, table order among equal lengths.
  int16_t* punctuationFirst;  // 256 entries
  int16_t* punctuationNext;   // one per row
  scriptToken_t lastToken;
  scriptState_t* next;
};

// The 52 rows every script starts with.
const scriptPunctuation_t* Script_DefaultPunctuations();

void Script_SetRootFolder(const char* folder);
const char* Script_RootFolder();
scriptState_t* Script_OpenFile(const char* name);
scriptState_t* Script_OpenMemory(const char* text, int32_t length, const char* name);
void Script_Release(scriptState_t* script);
void Script_AssignFlags(scriptState_t* script, int32_t flags);
int32_t Script_GetFlags(const scriptState_t* script);
[[nodiscard]] int32_t Script_NextToken(scriptState_t* script, scriptToken_t* token);
int32_t Script_ExpectType(scriptState_t* script, int32_t type, int32_t subtype, scriptToken_t* token);
int32_t Script_ExpectString(scriptState_t* script, const char* text);
int32_t Script_ExpectAny(scriptState_t* script, scriptToken_t* token);
int32_t Script_CheckString(scriptState_t* script, const char* text);
int32_t Script_CheckType(scriptState_t* script, int32_t type, int32_t subtype, scriptToken_t* token);
int32_t Script_SkipUntilString(scriptState_t* script, const char* text);
void Script_UnreadLast(scriptState_t* script);
void Script_UnreadToken(scriptState_t* script, const scriptToken_t* token);
char Script_NextChar(scriptState_t* script);
int32_t Script_ReadSignedInt(scriptState_t* script, int32_t* value);
int32_t Script_ReadSignedFloat(scriptState_t* script, float* value);
void Script_Reset(scriptState_t* script);
int32_t Script_LinesCrossed(const scriptState_t* script);
int32_t Script_SkipTo(scriptState_t* script, const char* text);
int32_t Script_AtEnd(const scriptState_t* script);
void Script_StripQuotes(char* text);
void Script_StripSingleQuotes(char* text);
void Script_InstallPunctuations(scriptState_t* script, const scriptPunctuation_t* table);
void Script_SetPunctuations(scriptState_t* script, const scriptPunctuation_t* table);
const char* Script_PunctuationText(const scriptState_t* script, int32_t id);
void Script_ReportError(scriptState_t* script, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Script_ReportWarning(scriptState_t* script, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Expect and check ---------------------------------------------------------------
// The Expect/Check family once for both token sources, the script (Script_) and
// the precompiler source (Precomp_). Reader supplies, for its Handle:
//   read(handle, token)    the next token; 0 at the end
//   unread(handle)         takes the token just read back
//   error(handle, text)    reports text as an error
//   checkPunctuation(handle, subtype, token)  1 when token is punctuation subtype,
//                          else 0 after the source's own report

inline constexpr int32_t TOKEN_REPORT_SIZE = 1024;  // the reports' own buffer

// "number", "name" ... for a token type, "" for none.
const char* tokenTypeWord(int32_t type);
// The number kinds subtype asks for, as "hex long unsigned".
void numberKindText(int32_t subtype, char* text, int32_t size);
// A report's text, cut to TOKEN_REPORT_SIZE as the reports cut theirs.
void tokenReportText(char* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

template <typename Reader, typename Handle>
int32_t expectTokenType(Handle* handle, int32_t type, int32_t subtype, scriptToken_t* token) {
  char text[TOKEN_REPORT_SIZE];
  if (!Reader::read(handle, token)) {
    Reader::error(handle, "couldn't read expected token");
    return 0;
  }
  if (token->type != type) {
    tokenReportText(text, "expected a %s, found %s", tokenTypeWord(type), token->text);
    Reader::error(handle, text);
    return 0;
  }
  if (type == TOKEN_NUMBER && (token->subtype & subtype) != subtype) {
    char wanted[128];
    numberKindText(subtype, wanted, sizeof(wanted));
    tokenReportText(text, "expected %s, found %s", wanted, token->text);
    Reader::error(handle, text);
    return 0;
  }
  if (type == TOKEN_PUNCTUATION) {
    return Reader::checkPunctuation(handle, subtype, token);
  }
  return 1;
}

template <typename Reader, typename Handle>
int32_t expectTokenString(Handle* handle, const char* expected) {
  char text[TOKEN_REPORT_SIZE];
  scriptToken_t token;
  if (!Reader::read(handle, &token)) {
    tokenReportText(text, "couldn't find expected %s", expected);
    Reader::error(handle, text);
    return 0;
  }
  if (std::strcmp(token.text, expected) != 0) {
    tokenReportText(text, "expected %s, found %s", expected, token.text);
    Reader::error(handle, text);
    return 0;
  }
  return 1;
}

template <typename Reader, typename Handle>
int32_t expectAnyToken(Handle* handle, scriptToken_t* token) {
  if (!Reader::read(handle, token)) {
    Reader::error(handle, "couldn't read expected token");
    return 0;
  }
  return 1;
}

template <typename Reader, typename Handle>
int32_t checkTokenString(Handle* handle, const char* expected) {
  scriptToken_t token;
  if (!Reader::read(handle, &token)) {
    return 0;
  }
  if (std::strcmp(token.text, expected) == 0) {
    return 1;
  }
  Reader::unread(handle);
  return 0;
}

template <typename Reader, typename Handle>
int32_t checkTokenType(Handle* handle, int32_t type, int32_t subtype, scriptToken_t* token) {
  scriptToken_t read;
  if (!Reader::read(handle, &read)) {
    return 0;
  }
  const bool bits = type != TOKEN_NUMBER || (read.subtype & subtype) == subtype;
  const bool id = type != TOKEN_PUNCTUATION || read.subtype == subtype;
  if (read.type == type && bits && id) {
    *token = read;
    return 1;
  }
  Reader::unread(handle);
  return 0;
}

template <typename Reader, typename Handle>
int32_t skipUntilTokenString(Handle* handle, const char* expected) {
  scriptToken_t token;
  while (Reader::read(handle, &token)) {
    if (std::strcmp(token.text, expected) == 0) {
      return 1;
    }
  }
  return 0;
}

// ---- Precompiler -------------------------------------------------------------------

inline constexpr int32_t DEFINE_HASH_SIZE = 1024;
inline constexpr int32_t DEFINE_LOCKED = 1;
inline constexpr int32_t PRECOMP_MAX_DEFINE_PARMS = 128;
// Bounds on what a script can make the precompiler do; each is reported with the
// file and line where it was passed.
inline constexpr int32_t PRECOMP_MAX_INCLUDE_DEPTH = 32;    // scripts on the stack
inline constexpr int32_t PRECOMP_MAX_CONDITIONS = 256;      // open #if blocks
inline constexpr int32_t PRECOMP_MAX_EXPANSIONS = 1024;     // define uses before a token comes out
inline constexpr int32_t PRECOMP_MAX_PENDING = 4096;        // tokens waiting to be read

enum precompConditionKind_t : int32_t {
  COND_IF = 1,
  COND_ELSE = 2,
  COND_ELIF = 4,
  COND_IFDEF = 8,
  COND_IFNDEF = 16,
};

struct precompDefine_t {
  char* name;
  int32_t flags;
  int32_t numParms;
  scriptToken_t* parms;
  scriptToken_t* tokens;
  precompDefine_t* next;
  precompDefine_t* hashNext;
};

struct precompCondition_t {
  int32_t kind;
  int32_t skip;
  const scriptState_t* script;
  precompCondition_t* next;
};

struct precompSource_t {
  char fileName[1024];
  char includePath[1024];
  scriptState_t* scriptStack;
  scriptToken_t* tokens;
  precompDefine_t** defineHash;
  precompCondition_t* conditions;
  int32_t skip;
  scriptToken_t lastToken;
  // Bookkeeping for the bounds above.
  int32_t scriptDepth;
  int32_t conditionDepth;
  int32_t pendingTokens;
  int32_t expansions;
};

void Precomp_SetRootFolder(const char* folder);
precompSource_t* Precomp_LoadFile(const char* fileName);
precompSource_t* Precomp_LoadMemory(const char* buffer, int32_t length, const char* name);
void Precomp_Free(precompSource_t* source);
[[nodiscard]] int32_t Precomp_GetToken(precompSource_t* source, scriptToken_t* token);
void Precomp_PushBackToken(precompSource_t* source);
int32_t Precomp_ExpectString(precompSource_t* source, const char* text);
int32_t Precomp_ExpectType(precompSource_t* source, int32_t type, int32_t subtype, scriptToken_t* token);
int32_t Precomp_ExpectAny(precompSource_t* source, scriptToken_t* token);
int32_t Precomp_CheckString(precompSource_t* source, const char* text);
int32_t Precomp_CheckType(precompSource_t* source, int32_t type, int32_t subtype, scriptToken_t* token);
int32_t Precomp_SkipUntilString(precompSource_t* source, const char* text);
void Precomp_SetIncludePath(precompSource_t* source, const char* path);
int32_t Precomp_AddDefine(precompSource_t* source, const char* text);
int32_t Precomp_DefineGlobal(const char* text);
int32_t Precomp_RemoveGlobalDefine(const char* name);
void Precomp_DropGlobalDefines();
void Precomp_PrintDefineHash(precompDefine_t** hash);
void Precomp_ReportError(precompSource_t* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Precomp_ReportWarning(precompSource_t* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The define hash bucket of a name.
int32_t Precomp_NameHash(const char* name);

// ---- Expressions -------------------------------------------------------------------

inline constexpr int32_t EVAL_MAX_VALUES = 64;
inline constexpr int32_t EVAL_MAX_OPERATORS = 64;

// Evaluates a token list whose defines are expanded; 1 with both forms of the
// result, or 0 (reported) with both 0. Either output may be null.
int32_t Precomp_ComputeTokens(precompSource_t* source, const scriptToken_t* tokens, int32_t* intResult,
                              float* floatResult, int32_t integerMode);

// ---- Structures --------------------------------------------------------------------

inline constexpr int32_t FIELD_CHAR = 1;
inline constexpr int32_t FIELD_INT = 2;
inline constexpr int32_t FIELD_FLOAT = 3;
inline constexpr int32_t FIELD_STRING = 4;
inline constexpr int32_t FIELD_STRUCT = 6;
inline constexpr int32_t FIELD_KIND_MASK = 0xFF;
inline constexpr int32_t FIELD_ARRAY = 0x100;
inline constexpr int32_t FIELD_BOUNDED = 0x200;
inline constexpr int32_t FIELD_UNSIGNED = 0x400;
inline constexpr int32_t FIELD_STRING_SIZE = 80;

struct structDef_t;

// One row of a field table; a table ends with a row whose name is null.
struct structField_t {
  const char* name;
  int32_t offset;
  int32_t type;
  int32_t maxArray;
  float floatMin;
  float floatMax;
  const structDef_t* subStruct;
};

struct structDef_t {
  int32_t size;
  const structField_t* fields;
};

int32_t Struct_Parse(precompSource_t* source, const structDef_t* def, void* data);
int32_t Struct_ReadNumber(precompSource_t* source, const structField_t* field, void* destination);
int32_t Struct_Write(FILE* file, const structDef_t* def, const void* data);

// ---- Handles -----------------------------------------------------------------------

inline constexpr int32_t PRECOMP_MAX_HANDLES = 64;

int32_t Precomp_OpenHandle(const char* fileName);
int32_t Precomp_CloseHandle(int32_t handle);
int32_t Precomp_HandleToken(int32_t handle, moduleToken_t* token);
int32_t Precomp_HandlePosition(int32_t handle, char* fileName, int32_t* line);
void Precomp_ReportOpenHandles();

// ---- Token lists ------------------------------------------------------------------

// A cleared token from the library zone; fatal "out of token space" when the zone
// has none.
scriptToken_t* newToken();
scriptToken_t* copyToken(const scriptToken_t* token);
void freeToken(scriptToken_t* token);
void freeTokenList(scriptToken_t* list);

// Puts a copy of token in front of the pending tokens.
void unreadSourceToken(precompSource_t* source, const scriptToken_t* token);
// Puts a list of count tokens (in order, taken over) in front of the pending
// tokens; 0 (reported, list freed) when that would pass PRECOMP_MAX_PENDING.
[[nodiscard]] int32_t pushPendingList(precompSource_t* source, scriptToken_t* first, int32_t count);

// The next raw token: pending tokens first, then the scripts (closing finished
// included scripts); 0 at the end of all input.
int32_t Precomp_PullScriptToken(precompSource_t* source, scriptToken_t* token);
// A raw token on the current line (a backslash lets it come from the next line);
// a token from a later line is pushed back and gives 0.
int32_t readLineToken(precompSource_t* source, scriptToken_t* token);

// Precomp_GetToken without joining strings: what a string join reads next.
int32_t getTokenNoJoin(precompSource_t* source, scriptToken_t* token);

// ---- Directives ------------------------------------------------------------------

// After a "#" / "$" token: reads the directive's name and runs it; 1 or 0.
int32_t runHashDirective(precompSource_t* source);
int32_t runDollarDirective(precompSource_t* source);
// Closes conditions opened in script at its end, each with "missing #endif".
void closeScriptConditions(precompSource_t* source, const scriptState_t* script);
void freeConditions(precompSource_t* source);

// ---- Defines ------------------------------------------------------------------------

precompDefine_t* findDefine(precompDefine_t** hash, const char* name);
void addDefineToHash(precompDefine_t** hash, precompDefine_t* define);
// Removes name from the hash and frees it; nothing for an unknown name.
void removeDefine(precompDefine_t** hash, const char* name);
void freeDefine(precompDefine_t* define);
void freeDefineHash(precompDefine_t** hash);
void copyGlobalDefines(precompSource_t* source);
// "#define" after its keyword; 1 or 0.
int32_t Precomp_Define(precompSource_t* source);
// Expands the use of define named by nameToken in front of the pending tokens;
// 1, or 0 (reported) on failure or when the expansion holds no token.
int32_t Precomp_SubstituteDefine(precompSource_t* source, precompDefine_t* define, const scriptToken_t* nameToken);

// ---- Conditions ---------------------------------------------------------------------

// Collects and evaluates the rest of the line ("#if" family) or a parenthesised
// list ("$evalint"); 1 or 0.
int32_t Precomp_ComputeCondition(precompSource_t* source, int32_t* intResult, float* floatResult,
                                 int32_t integerMode, int32_t parenthesised);
