// Precompiler sources: opening and freeing, the pending token list, raw and
// same-line reads, Precomp_GetToken with its string joining, the expect and check
// helpers and the error reports with file and line.
// May call: the lexer, the directive and define files, the library allocator,
// the host print slot and the core's error routine (a zone out of memory).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "script_internal.h"
#include "core/common.h"
#include "core/kstring.h"

namespace {

void report(precompSource_t* source, int32_t kind, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  const scriptState_t* script = source->scriptStack;
  botPrint(kind, "file %s, line %d: %s\n", script ? script->fileName : source->fileName, script ? script->line : 0,
           text);
}

// Takes over script: it ends up in the source, or is released here when memory runs out. A null
// script gives null, so the loaders can pass a failed open straight in.
precompSource_t* newSource(scriptState_t* script, const char* name) {
  if (!script) {
    return nullptr;
  }
  precompSource_t* source = static_cast<precompSource_t*>(BotMem_AllocZeroed(sizeof(precompSource_t)));
  precompDefine_t** hash =
      static_cast<precompDefine_t**>(BotMem_AllocZeroed(DEFINE_HASH_SIZE * static_cast<int32_t>(sizeof(void*))));
  if (!source || !hash) {
    BotMem_Free(source);
    BotMem_Free(hash);
    Script_Release(script);
    return nullptr;
  }
  K_strncpyz(source->fileName, name, sizeof(source->fileName));
  source->scriptStack = script;
  // The opening script counts as one level. The pending list, conditions, skip and the other
  // counters start empty because the block is zeroed.
  source->scriptDepth = 1;
  source->defineHash = hash;
  copyGlobalDefines(source);
  return source;
}

bool isPunctuation(const scriptToken_t* token, int32_t id) {
  return token->type == TOKEN_PUNCTUATION && token->subtype == id;
}

// Appends the strings that follow token (each read as Precomp_GetToken reads, but
// in a loop rather than by recursion, so a long run of strings needs no stack).
int32_t joinStrings(precompSource_t* source, scriptToken_t* token) {
  scriptToken_t next;
  while (getTokenNoJoin(source, &next)) {
    if (next.type != TOKEN_STRING) {
      unreadSourceToken(source, &next);
      break;
    }
    const size_t first = std::strlen(token->text);
    const size_t second = std::strlen(next.text);
    // Both texts still carry their quotes. The length tests come first because the subtraction is
    // unsigned and would wrap on an empty text. The limit of 1022 characters leaves room for the
    // terminator.
    if (first < 1 || second < 1 || first - 1 + second - 1 > static_cast<size_t>(MAX_TOKEN - 2)) {
      Precomp_ReportError(source, "string longer than MAX_TOKEN %d", MAX_TOKEN);
      return 0;
    }
    // Overwrites the closing quote with the next text minus its opening quote, terminator
    // included. "ab" and "cd" are 4 characters each with quotes; 4 bytes copied to offset 3 give
    // "abcd", 6 characters.
    std::memcpy(token->text + first - 1, next.text + 1, second);
    token->subtype = static_cast<int32_t>(std::strlen(token->text));
  }
  return 1;
}

int32_t readToken(precompSource_t* source, scriptToken_t* token, bool join) {
  // The count covers one call, so the limit applies to expansions in a row without a token coming
  // out, not to the whole source.
  source->expansions = 0;
  for (;;) {
    if (!Precomp_PullScriptToken(source, token)) {
      return 0;
    }
    // Directives run before the skip test below, since a false block can only end if the
    // directives inside it are still seen.
    if (token->type == TOKEN_PUNCTUATION && token->text[0] == '#') {
      if (!runHashDirective(source)) {
        return 0;
      }
      continue;
    }
    if (isPunctuation(token, P_DOLLAR)) {
      if (!runDollarDirective(source)) {
        return 0;
      }
      continue;
    }
    // Tokens of a false block are dropped before a string could join them to the
    // first string after the block.
    if (source->skip > 0) {
      continue;
    }
    if (join && token->type == TOKEN_STRING && !joinStrings(source, token)) {
      return 0;
    }
    if (token->type == TOKEN_NAME) {
      precompDefine_t* define = findDefine(source->defineHash, token->text);
      if (define) {
        // A define that yields its own name would loop here forever; the 1025th expansion in one
        // call stops it.
        if (++source->expansions > PRECOMP_MAX_EXPANSIONS) {
          Precomp_ReportError(source, "define %s expands into itself (more than %d expansions in a row)",
                              token->text, PRECOMP_MAX_EXPANSIONS);
          return 0;
        }
        // The expansion goes in front of the pending tokens and the loop reads it back, so nested
        // defines need no recursion here. If A stands for B and B for 3, reading A takes two
        // expansions and returns 3.
        if (!Precomp_SubstituteDefine(source, define, token)) {
          return 0;
        }
        continue;
      }
    }
    // Kept for Precomp_PushBackToken. A joined string is stored in its joined form, so taking it
    // back restores the whole string.
    source->lastToken = *token;
    source->lastToken.next = nullptr;
    return 1;
  }
}

}  // namespace

// ---- Tokens ----

scriptToken_t* newToken() {
  scriptToken_t* token = static_cast<scriptToken_t*>(BotMem_Alloc(sizeof(scriptToken_t)));
  if (!token) {
    // This call must not return, as the lines below write through token.
    Com_RaiseError(ERRKIND_FATAL, "out of token space");
  }
  token->text[0] = '\0';
  token->next = nullptr;
  return token;
}

scriptToken_t* copyToken(const scriptToken_t* token) {
  scriptToken_t* copy = newToken();
  *copy = *token;
  // The copy must not stay linked to the original's list, or freeing both would free the same
  // tokens twice.
  copy->next = nullptr;
  return copy;
}

void freeToken(scriptToken_t* token) { BotMem_Free(token); }

void freeTokenList(scriptToken_t* list) {
  while (list) {
    scriptToken_t* next = list->next;
    freeToken(list);
    list = next;
  }
}

// The caller keeps its own token. The last one put back is read first: putting back x and then y
// gives y, then x.
void unreadSourceToken(precompSource_t* source, const scriptToken_t* token) {
  scriptToken_t* copy = copyToken(token);
  copy->next = source->tokens;
  source->tokens = copy;
  source->pendingTokens++;
}

int32_t pushPendingList(precompSource_t* source, scriptToken_t* first, int32_t count) {
  // Tested before anything is linked, so a refused list leaves the pending tokens as they were.
  // With 4000 waiting, 96 more are accepted and 97 refused.
  if (source->pendingTokens + count > PRECOMP_MAX_PENDING) {
    freeTokenList(first);
    Precomp_ReportError(source, "more than %d tokens waiting to be read", PRECOMP_MAX_PENDING);
    return 0;
  }
  if (!first) {
    return 1;
  }
  scriptToken_t* last = first;
  while (last->next) {
    last = last->next;
  }
  last->next = source->tokens;
  source->tokens = first;
  // count has to match the list's real length, because each pending token read later lowers the
  // total by one.
  source->pendingTokens += count;
  return 1;
}

int32_t Precomp_PullScriptToken(precompSource_t* source, scriptToken_t* token) {
  for (;;) {
    if (source->tokens) {
      scriptToken_t* pending = source->tokens;
      source->tokens = pending->next;
      source->pendingTokens--;
      *token = *pending;
      token->next = nullptr;
      freeToken(pending);
      return 1;
    }
    scriptState_t* script = source->scriptStack;
    if (!script) {
      return 0;
    }
    if (Script_NextToken(script, token)) {
      return 1;
    }
    if (Script_AtEnd(script)) {
      // Must come before the release below, as conditions remember their script by pointer.
      closeScriptConditions(source, script);
    }
    // The outermost script stays on the stack at its end, so later reports can still name its file
    // and line.
    if (!script->next) {
      return 0;
    }
    source->scriptStack = script->next;
    source->scriptDepth--;
    Script_Release(script);
  }
}

int32_t readLineToken(precompSource_t* source, scriptToken_t* token) {
  int32_t crossLine = 0;
  do {
    if (!Precomp_PullScriptToken(source, token)) {
      return 0;
    }
    // On the first pass any line change ends the line. After a backslash one change is allowed, so
    // a token with linesCrossed 1 is accepted, while 2, as after a blank line, is pushed back.
    if (token->linesCrossed > crossLine) {
      unreadSourceToken(source, token);
      return 0;
    }
    crossLine = 1;
  } while (isPunctuation(token, P_BACKSLASH));
  return 1;
}

int32_t getTokenNoJoin(precompSource_t* source, scriptToken_t* token) { return readToken(source, token, false); }

int32_t Precomp_GetToken(precompSource_t* source, scriptToken_t* token) { return readToken(source, token, true); }

// ---- Sources ----

void Precomp_SetRootFolder(const char* folder) { Script_SetRootFolder(folder); }

precompSource_t* Precomp_LoadFile(const char* fileName) { return newSource(Script_OpenFile(fileName), fileName); }

precompSource_t* Precomp_LoadMemory(const char* buffer, int32_t length, const char* name) {
  return newSource(Script_OpenMemory(buffer, length, name), name);
}

void Precomp_Free(precompSource_t* source) {
  if (!source) {
    return;
  }
  // Scripts still open, included ones as well, are released from the top down. The define entries
  // go before the array that holds them, and the source itself last.
  while (source->scriptStack) {
    scriptState_t* script = source->scriptStack;
    source->scriptStack = script->next;
    Script_Release(script);
  }
  freeTokenList(source->tokens);
  freeDefineHash(source->defineHash);
  freeConditions(source);
  BotMem_Free(source->defineHash);
  BotMem_Free(source);
}

void Precomp_SetIncludePath(precompSource_t* source, const char* path) {
  // The limit is one below the array size so an added slash still fits: a path of 1022 characters
  // puts the slash at index 1022 and the terminator at 1023.
  K_strncpyz(source->includePath, path, 1023);
  const size_t length = std::strlen(source->includePath);
  // An empty path stays empty, since a lone slash would turn it into the root folder.
  if (length > 0 && source->includePath[length - 1] != '/' && source->includePath[length - 1] != '\\') {
    source->includePath[length] = '/';
    source->includePath[length + 1] = '\0';
  }
}

// Holds one token of history: a second call without a read between them queues the same token
// again.
void Precomp_PushBackToken(precompSource_t* source) { unreadSourceToken(source, &source->lastToken); }

// ---- Reports ----

void Precomp_ReportError(precompSource_t* source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(source, BOTPRINT_ERROR, format, args);
  va_end(args);
}

void Precomp_ReportWarning(precompSource_t* source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(source, BOTPRINT_WARNING, format, args);
  va_end(args);
}

// ---- Expect and check ----

namespace {

// The precompiler source as a token source of the Expect/Check family: taking a
// token back pushes it in front of the pending tokens.
struct sourceReader_t {
  static int32_t read(precompSource_t* source, scriptToken_t* token) { return Precomp_GetToken(source, token); }
  static void unread(precompSource_t* source) { Precomp_PushBackToken(source); }
  // The text can contain script tokens, so it goes through "%s"; a percent sign in it would
  // otherwise be taken as a format.
  static void error(precompSource_t* source, const char* text) { Precomp_ReportError(source, "%s", text); }
  static int32_t checkPunctuation(precompSource_t* source, int32_t subtype, const scriptToken_t* token) {
    if (token->subtype != subtype) {
      Precomp_ReportError(source, "found %s", token->text);
      return 0;
    }
    return 1;
  }
};

}  // namespace

// A token that doesn't match is reported and stays consumed, unlike in Precomp_CheckString, which
// puts it back.
int32_t Precomp_ExpectString(precompSource_t* source, const char* text) {
  return expectTokenString<sourceReader_t>(source, text);
}

int32_t Precomp_ExpectType(precompSource_t* source, int32_t type, int32_t subtype, scriptToken_t* token) {
  return expectTokenType<sourceReader_t>(source, type, subtype, token);
}

int32_t Precomp_ExpectAny(precompSource_t* source, scriptToken_t* token) {
  return expectAnyToken<sourceReader_t>(source, token);
}

int32_t Precomp_CheckString(precompSource_t* source, const char* text) {
  return checkTokenString<sourceReader_t>(source, text);
}

// For numbers, subtype lists the bits that must be present: NUMBER_INTEGER accepts a decimal
// integer with 0x1008, and 0 accepts any number. Punctuation must match exactly. On a mismatch
// token is left untouched.
int32_t Precomp_CheckType(precompSource_t* source, int32_t type, int32_t subtype, scriptToken_t* token) {
  return checkTokenType<sourceReader_t>(source, type, subtype, token);
}

// Everything passed over is consumed, and directives on the way still take effect. A 0 means the
// reads ended before text was found.
int32_t Precomp_SkipUntilString(precompSource_t* source, const char* text) {
  return skipUntilTokenString<sourceReader_t>(source, text);
}
