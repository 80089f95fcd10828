// Shared inside the bot library: the records of bots_testing.h, the library's run
// state readers, the precompiler's token lists and the pieces its directive, define
// and source files hand each other.
// May call: the core's string helpers; the engine only through the host table.
#pragma once

#ifndef CORVANE_BUILDING_BOTS
#error "bots/local headers are private to code/bots"
#endif

#include <cmath>
#include <cstdint>

#include "bots_testing.h"
#include "core/kmath.h"

// ---- Run state ----------------------------------------------------------------

// The integer part of "bot_developer" as read at set-up.
int32_t botDeveloper();
// "maxclients" as read at set-up (0 before any set-up).
int32_t botMaxClients();

// Printing through the host's print slot.
void botPrint(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Vector arithmetic ------------------------------------------------------------

inline float vecDot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void vecSub(const float a[3], const float b[3], float out[3]) {
  for (int32_t k = 0; k < 3; k++) {
    out[k] = a[k] - b[k];
  }
}
inline void vecCross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
inline float vecLength(const float v[3]) { return std::sqrt(vecDot(v, v)); }
inline float vecHorizontalDistance(const float a[3], const float b[3]) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  return std::sqrt(dx * dx + dy * dy);
}
// The horizontal unit direction from 'from' to 'to' in dir, and its length before
// scaling (0 leaves dir zero, as when 'to' lies straight above 'from').
inline float vecHorizontalDir(const float from[3], const float to[3], float dir[3]) {
  dir[0] = to[0] - from[0];
  dir[1] = to[1] - from[1];
  dir[2] = 0;
  return K_NormalizeVector(dir);
}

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

// ---- Expressions --------------------------------------------------------------------

// Collects and evaluates the rest of the line ("#if" family) or a parenthesised
// list ("$evalint"); 1 or 0.
int32_t Precomp_ComputeCondition(precompSource_t* source, int32_t* intResult, float* floatResult,
                                 int32_t integerMode, int32_t parenthesised);
