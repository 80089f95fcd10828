// Precompiler defines: the define hash, "#define" parsing, expansion with
// arguments, stringizing and pasting, and the library-wide global defines that
// every source opened later copies.
// May call: the lexer, the precompiler's source file, the library allocator and log.
#include <cstring>

#include "script_internal.h"
#include "core/kstring.h"

namespace {

// The library-wide defines, chained through next. Hash chains use hashNext instead. Sources get
// their own copies through copyGlobalDefines, so freeing a source leaves this list alone.
struct globalDefineState_t {
  precompDefine_t* list;  // newest first
};

globalDefineState_t globals = {};

// The type has to be checked too, because subtype means something else for other tokens:
// mergeTokens stores a text length there for names and strings.
bool isPunctuation(const scriptToken_t* token, int32_t id) {
  return token->type == TOKEN_PUNCTUATION && token->subtype == id;
}

// The result is also the index into the argument lists, which are filled in the order of the
// parameters; -1 means the name is no parameter.
int32_t parameterIndex(const precompDefine_t* define, const char* name) {
  int32_t index = 0;
  for (const scriptToken_t* parm = define->parms; parm; parm = parm->next, index++) {
    if (std::strcmp(parm->text, name) == 0) {
      return index;
    }
  }
  return -1;
}

// Appends a copy of token to a list kept by its first and last element.
struct tokenList_t {
  // A zeroed list is a valid empty one. Keeping last lets tokens be added without walking the
  // chain, and count is what the expansion limit is checked against.
  scriptToken_t* first;
  scriptToken_t* last;
  int32_t count;
};

void appendCopy(tokenList_t* list, const scriptToken_t* token) {
  scriptToken_t* copy = copyToken(token);
  if (list->last) {
    list->last->next = copy;
  } else {
    list->first = copy;
  }
  list->last = copy;
  list->count++;
}

// Makes a deep copy, so either define can be freed without touching the other. The copy is in no
// list or hash yet: its links are zero from the allocation, and the caller sets them.
precompDefine_t* copyDefine(const precompDefine_t* define) {
  precompDefine_t* copy = static_cast<precompDefine_t*>(BotMem_AllocZeroed(sizeof(precompDefine_t)));
  if (!copy) {
    return nullptr;
  }
  copy->name = BotMem_CopyString(define->name);
  // The half-built copy is released here, so a null result leaves nothing for the caller to free.
  if (!copy->name) {
    BotMem_Free(copy);
    return nullptr;
  }
  copy->flags = define->flags;
  copy->numParms = define->numParms;
  tokenList_t parms = {};
  for (const scriptToken_t* t = define->parms; t; t = t->next) {
    appendCopy(&parms, t);
  }
  tokenList_t body = {};
  for (const scriptToken_t* t = define->tokens; t; t = t->next) {
    appendCopy(&body, t);
  }
  copy->parms = parms.first;
  copy->tokens = body.first;
  return copy;
}

// Reads the arguments of a use of define into args (numParms lists); 0 on failure.
int32_t Precomp_CollectDefineArgs(precompSource_t* source, const precompDefine_t* define, tokenList_t* args) {
  scriptToken_t token;
  if (!Precomp_PullScriptToken(source, &token)) {
    Precomp_ReportError(source, "define %s missing parms", define->name);
    return 0;
  }
  // The token is put back before failing, so whatever follows a bare use of the name is not lost.
  if (!isPunctuation(&token, P_PARENTHESESOPEN)) {
    unreadSourceToken(source, &token);
    Precomp_ReportError(source, "define %s missing parms", define->name);
    return 0;
  }
  // args has room for exactly this many lists, so a larger define must be refused before any is
  // filled.
  if (define->numParms > PRECOMP_MAX_DEFINE_PARMS) {
    Precomp_ReportError(source, "define with more than %d parameters", PRECOMP_MAX_DEFINE_PARMS);
    return 0;
  }
  int32_t index = 0;
  // Counts the parentheses opened inside an argument. Commas within them do not separate, so
  // F((a,b),c) has two arguments.
  int32_t depth = 0;
  bool afterSeparator = true;
  for (;;) {
    if (!Precomp_PullScriptToken(source, &token)) {
      Precomp_ReportError(source, "define %s incomplete", define->name);
      return 0;
    }
    if (depth == 0 && isPunctuation(&token, P_COMMA)) {
      if (afterSeparator) {
        Precomp_ReportWarning(source, "too many comma's");
      }
      // A separator after the last parameter means there are too many arguments. With two
      // parameters the second comma arrives at index 1 and fails; whether it is logged as an error
      // or a warning, the result is 0.
      if (index >= define->numParms - 1) {
        if (define->numParms == PRECOMP_MAX_DEFINE_PARMS) {
          Precomp_ReportError(source, "define %s with too many parms", define->name);
        } else {
          Precomp_ReportWarning(source, "define %s has too many parms", define->name);
        }
        return 0;
      }
      index++;
      afterSeparator = true;
      continue;
    }
    // This parenthesis closes the use itself. Only the last argument is tested for being empty,
    // and that is just a warning: F(a) for two parameters goes on with an empty second list.
    // numParms must be at least 1 here, which Precomp_SubstituteDefine ensures.
    if (depth == 0 && isPunctuation(&token, P_PARENTHESESCLOSE)) {
      if (!args[define->numParms - 1].first) {
        Precomp_ReportWarning(source, "too few define parms");
      }
      return 1;
    }
    afterSeparator = false;
    // Inner parentheses change the depth and are also kept as part of the argument.
    if (isPunctuation(&token, P_PARENTHESESOPEN)) {
      depth++;
    } else if (isPunctuation(&token, P_PARENTHESESCLOSE)) {
      depth--;
    }
    appendCopy(&args[index], &token);
  }
}

// Joins a and b into a (a name with a name or number, or two strings); 0 when
// they cannot merge.
int32_t mergeTokens(scriptToken_t* a, const scriptToken_t* b) {
  // a is changed in place and b is left for the caller to free. Text beyond MAX_TOKEN - 1
  // characters is cut off without a message.
  const size_t first = std::strlen(a->text);
  const size_t second = std::strlen(b->text);
  if (a->type == TOKEN_NAME && (b->type == TOKEN_NAME || b->type == TOKEN_NUMBER)) {
    const size_t room = static_cast<size_t>(MAX_TOKEN - 1) - first;
    const size_t taken = second < room ? second : room;
    std::memcpy(a->text + first, b->text, taken);
    a->text[first + taken] = '\0';
    // For names and strings subtype holds the length of the text, so it must follow the join.
    a->subtype = static_cast<int32_t>(first + taken);
    return 1;
  }
  if (a->type == TOKEN_STRING && b->type == TOKEN_STRING && first >= 1 && second >= 1) {
    // a loses its closing quote, b its opening one.
    const size_t keep = first - 1;
    // The lengths include the quotes: "ab" and "cd" are 4 each, so 3 characters are kept, 3 are
    // added, and "abcd" comes out with length 6.
    const size_t room = static_cast<size_t>(MAX_TOKEN - 1) - keep;
    const size_t taken = second - 1 < room ? second - 1 : room;
    std::memcpy(a->text + keep, b->text + 1, taken);
    a->text[keep + taken] = '\0';
    a->subtype = static_cast<int32_t>(keep + taken);
    return 1;
  }
  // Every other pair is refused, including a number followed by a name.
  return 0;
}

void freeArgs(tokenList_t* args, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    freeTokenList(args[i].first);
  }
}

}  // namespace

// ---- Hash ----

int32_t Precomp_NameHash(const char* name) {
  // Weighting by position makes names with the same letters in another order differ. Going through
  // unsigned char keeps the sum the same where char is signed, and unsigned arithmetic may wrap
  // without harm.
  uint32_t sum = 0;
  for (int32_t i = 0; name[i]; i++) {
    sum += static_cast<uint32_t>(static_cast<unsigned char>(name[i])) * static_cast<uint32_t>(i + 119);
  }
  const int32_t s = static_cast<int32_t>(sum);
  // Mixes higher bits into the low ones before masking, which needs DEFINE_HASH_SIZE to be a power
  // of two. For "a" the sum is 97 * 119 = 11543, and 11543 ^ 11 = 11548 is what gets masked.
  return (s ^ (s >> 10) ^ (s >> 20)) & (DEFINE_HASH_SIZE - 1);
}

// Compares whole names, case included, since different names can share a bucket. The define stays
// owned by the hash.
precompDefine_t* findDefine(precompDefine_t** hash, const char* name) {
  for (precompDefine_t* define = hash[Precomp_NameHash(name)]; define; define = define->hashNext) {
    if (std::strcmp(define->name, name) == 0) {
      return define;
    }
  }
  return nullptr;
}

// Puts the define at the head of its bucket without looking for the same name, so callers that
// want one per name must remove the old one first. The name must already be set.
void addDefineToHash(precompDefine_t** hash, precompDefine_t* define) {
  const int32_t bucket = Precomp_NameHash(define->name);
  define->hashNext = hash[bucket];
  hash[bucket] = define;
}

// Does not unlink anything: the define must be out of its hash or list before this call.
void freeDefine(precompDefine_t* define) {
  freeTokenList(define->parms);
  freeTokenList(define->tokens);
  BotMem_Free(define->name);
  BotMem_Free(define);
}

// Walks by the address of the link, so removing the head of a bucket needs no special case. The
// first match is removed, and an unknown name changes nothing.
void removeDefine(precompDefine_t** hash, const char* name) {
  precompDefine_t** link = &hash[Precomp_NameHash(name)];
  for (; *link; link = &(*link)->hashNext) {
    if (std::strcmp((*link)->name, name) == 0) {
      precompDefine_t* define = *link;
      *link = define->hashNext;
      freeDefine(define);
      return;
    }
  }
}

// Leaves every bucket null, so the hash can be filled again, as Precomp_DefineGlobal does.
void freeDefineHash(precompDefine_t** hash) {
  for (int32_t bucket = 0; bucket < DEFINE_HASH_SIZE; bucket++) {
    while (hash[bucket]) {
      precompDefine_t* define = hash[bucket];
      hash[bucket] = define->hashNext;
      freeDefine(define);
    }
  }
}

void Precomp_PrintDefineHash(precompDefine_t** hash) {
  for (int32_t bucket = 0; bucket < DEFINE_HASH_SIZE; bucket++) {
    BotLog_Write("%4d:", bucket);
    for (const precompDefine_t* define = hash[bucket]; define; define = define->hashNext) {
      BotLog_Write(" %s", define->name);
    }
    BotLog_Write("\n");
  }
}

// ---- "#define" ----

int32_t Precomp_Define(precompSource_t* source) {
  // Parses what follows the word "#define" on its line: name, optional parameters, body. Returns 1
  // on success. After a failure past the point where the define enters the hash, the part parsed
  // so far stays there.
  scriptToken_t token;
  if (!readLineToken(source, &token)) {
    Precomp_ReportError(source, "#define without name");
    return 0;
  }
  if (token.type != TOKEN_NAME) {
    unreadSourceToken(source, &token);
    Precomp_ReportError(source, "expected name after #define, found %s", token.text);
    return 0;
  }
  const precompDefine_t* existing = findDefine(source->defineHash, token.text);
  if (existing) {
    // Locked defines cannot be replaced; others are replaced with a warning.
    if (existing->flags & DEFINE_LOCKED) {
      Precomp_ReportError(source, "can't redefine %s", token.text);
      return 0;
    }
    Precomp_ReportWarning(source, "redefinition of %s", token.text);
    // Frees the old define, so existing must not be used after this.
    removeDefine(source->defineHash, token.text);
  }
  precompDefine_t* define = static_cast<precompDefine_t*>(BotMem_AllocZeroed(sizeof(precompDefine_t)));
  if (!define || !(define->name = BotMem_CopyString(token.text))) {
    BotMem_Free(define);
    Precomp_ReportError(source, "out of memory for define %s", token.text);
    return 0;
  }
  // Entered before its parameters and body are read, so every later exit leaves it owned by the
  // hash and not leaked.
  addDefineToHash(source->defineHash, define);

  // A name alone is a valid define with an empty body.
  if (!readLineToken(source, &token)) {
    return 1;
  }
  // Only a parenthesis that touches the name starts a parameter list. F(x) takes a parameter,
  // while F (x) is a plain define whose body begins with the parenthesis.
  if (isPunctuation(&token, P_PARENTHESESOPEN) && token.whiteSpaceStart == token.whiteSpaceEnd) {
    // Read raw, so a parameter that shares its name with a define stays a name.
    if (!readLineToken(source, &token)) {
      Precomp_ReportError(source, "expected define parameter");
      return 0;
    }
    if (!isPunctuation(&token, P_PARENTHESESCLOSE)) {
      unreadSourceToken(source, &token);
      tokenList_t parms = {};
      for (;;) {
        if (!readLineToken(source, &token)) {
          // The list is handed to the define before leaving, so it is freed along with it.
          define->parms = parms.first;
          Precomp_ReportError(source, "expected define parameter");
          return 0;
        }
        if (token.type != TOKEN_NAME) {
          define->parms = parms.first;
          Precomp_ReportError(source, "invalid define parameter");
          return 0;
        }
        // parameterIndex searches the define's own list, so that must be up to date before the
        // check for a repeated name.
        define->parms = parms.first;
        if (parameterIndex(define, token.text) >= 0) {
          Precomp_ReportError(source, "two the same define parameters");
          return 0;
        }
        appendCopy(&parms, &token);
        define->parms = parms.first;
        define->numParms++;
        if (!readLineToken(source, &token)) {
          Precomp_ReportError(source, "define parameters not terminated");
          return 0;
        }
        if (isPunctuation(&token, P_PARENTHESESCLOSE)) {
          break;
        }
        if (!isPunctuation(&token, P_COMMA)) {
          Precomp_ReportError(source, "define not terminated");
          return 0;
        }
      }
    }
    // Reads the first token of the body; none means an empty body.
    if (!readLineToken(source, &token)) {
      return 1;
    }
  }
  tokenList_t body = {};
  do {
    // The define's own name is left out of the body, so that an expansion does not yield itself
    // again. In a do-while, continue still runs the condition, which fetches the next token.
    if (token.type == TOKEN_NAME && std::strcmp(token.text, define->name) == 0) {
      Precomp_ReportError(source, "recursive define (removed recursion)");
      continue;
    }
    // The place where the define was written no longer matters: Precomp_SubstituteDefine gives the
    // tokens the spacing and line of the name they replace.
    token.whiteSpaceStart = nullptr;
    token.whiteSpaceEnd = nullptr;
    token.linesCrossed = 0;
    appendCopy(&body, &token);
  } while (readLineToken(source, &token));
  define->tokens = body.first;
  // Pasting needs a token on both sides, so ## may be neither first nor last.
  if (body.first && (isPunctuation(body.first, P_PRECOMPMERGE) || isPunctuation(body.last, P_PRECOMPMERGE))) {
    Precomp_ReportError(source, "define with misplaced ##");
    return 0;
  }
  return 1;
}

// ---- Expansion ----

int32_t Precomp_SubstituteDefine(precompSource_t* source, precompDefine_t* define, const scriptToken_t* nameToken) {
  // Expands one use in stages: collect the arguments, copy the body with parameters replaced,
  // paste, then queue the tokens to be read next. The define itself is not changed. Failures
  // during these stages free the argument and result lists.
  tokenList_t args[PRECOMP_MAX_DEFINE_PARMS] = {};
  // Capped because freeArgs walks this many lists, and a define with more parameters than the
  // array holds still reaches it when collecting fails.
  const int32_t argCount = define->numParms < PRECOMP_MAX_DEFINE_PARMS ? define->numParms : PRECOMP_MAX_DEFINE_PARMS;
  if (define->numParms > 0 && !Precomp_CollectDefineArgs(source, define, args)) {
    freeArgs(args, argCount);
    return 0;
  }
  tokenList_t result = {};
  for (const scriptToken_t* t = define->tokens; t; t = t->next) {
    // Arguments used many times can multiply: stop before the copies outgrow
    // what may wait to be read.
    if (result.count > PRECOMP_MAX_PENDING) {
      Precomp_ReportError(source, "define %s expands to more than %d tokens", define->name, PRECOMP_MAX_PENDING);
      freeTokenList(result.first);
      freeArgs(args, argCount);
      return 0;
    }
    const int32_t parm = t->type == TOKEN_NAME ? parameterIndex(define, t->text) : -1;
    if (parm >= 0) {
      // The limit is tested here too, as one long argument could pass it within a single body
      // token. The check at the top of the outer loop then reports it.
      for (const scriptToken_t* a = args[parm].first; a && result.count <= PRECOMP_MAX_PENDING; a = a->next) {
        appendCopy(&result, a);
      }
      continue;
    }
    if (isPunctuation(t, P_PRECOMP)) {
      // # must stand before a parameter. Otherwise it is dropped with a warning and the next token
      // is handled as usual.
      const int32_t named = t->next && t->next->type == TOKEN_NAME ? parameterIndex(define, t->next->text) : -1;
      if (named < 0) {
        Precomp_ReportWarning(source, "stringizing operator without define parameter");
        continue;
      }
      scriptToken_t text = *t->next;
      text.type = TOKEN_STRING;
      size_t length = 0;
      text.text[length++] = '"';
      // The texts are joined without spaces, so for the argument a + b the result is "a+b".
      for (const scriptToken_t* a = args[named].first; a; a = a->next) {
        const size_t part = std::strlen(a->text);
        // Two places are held back, for the closing quote and the ending zero, so both fit even
        // when the text is cut.
        const size_t room = static_cast<size_t>(MAX_TOKEN - 2) - length;
        const size_t taken = part < room ? part : room;
        std::memcpy(text.text + length, a->text, taken);
        length += taken;
      }
      text.text[length++] = '"';
      text.text[length] = '\0';
      text.subtype = static_cast<int32_t>(length);
      appendCopy(&result, &text);
      // Steps over the parameter name, which the string has already used up.
      t = t->next;
      continue;
    }
    appendCopy(&result, t);
  }
  // The result holds copies, so the arguments are no longer needed.
  freeArgs(args, argCount);

  // Pasting, left to right: a ## b ## c becomes one token.
  for (scriptToken_t* t = result.first; t;) {
    scriptToken_t* paste = t->next;
    if (paste && isPunctuation(paste, P_PRECOMPMERGE) && paste->next) {
      scriptToken_t* second = paste->next;
      if (!mergeTokens(t, second)) {
        Precomp_ReportError(source, "can't merge %s with %s", t->text, second->text);
        freeTokenList(result.first);
        return 0;
      }
      // t stays where it is, so the joined token can be the left side of the next ##. For a ## b
      // ## c the count goes from 5 to 3 to 1.
      t->next = second->next;
      freeToken(paste);
      freeToken(second);
      result.count -= 2;
      continue;
    }
    t = paste;
  }

  // With no tokens left, nothing is queued and the result is 0.
  if (!result.first) {
    return 0;
  }
  // The expansion reads as if it stood where the define's name did.
  for (scriptToken_t* t = result.first; t; t = t->next) {
    t->line = nameToken->line;
    t->whiteSpaceStart = nameToken->whiteSpaceStart;
    t->whiteSpaceEnd = nameToken->whiteSpaceEnd;
    // Only the first token carries the line breaks before the name, or they would count again for
    // every token.
    t->linesCrossed = t == result.first ? nameToken->linesCrossed : 0;
  }
  // The tokens are passed on without copying, so they are not freed here.
  return pushPendingList(source, result.first, result.count);
}

// ---- Global defines ----

void copyGlobalDefines(precompSource_t* source) {
  // Each global is copied on its own: one that cannot be copied for lack of memory is left out,
  // and the rest still follow.
  for (const precompDefine_t* define = globals.list; define; define = define->next) {
    precompDefine_t* copy = copyDefine(define);
    if (copy) {
      addDefineToHash(source->defineHash, copy);
    }
  }
}

// text is what would follow "#define", such as a name and its body. It is parsed in a temporary
// source, and the finished define is moved from there to the global list. Returns 0 when nothing
// was defined.
int32_t Precomp_DefineGlobal(const char* text) {
  precompSource_t* source = Precomp_LoadMemory(text, static_cast<int32_t>(std::strlen(text)), "*extern");
  if (!source) {
    return 0;
  }
  // The temporary source starts with the globals copied in: clear them, so the
  // new define is the only one and a name already global is not a redefinition.
  freeDefineHash(source->defineHash);
  int32_t result = Precomp_Define(source);
  precompDefine_t* made = nullptr;
  // The hash holds at most the one new define, so the first filled bucket is the right one. Taking
  // it out keeps Precomp_Free from freeing it. After a failed parse the loop does not run, and
  // what was parsed goes with the source.
  for (int32_t bucket = 0; result && bucket < DEFINE_HASH_SIZE && !made; bucket++) {
    if (source->defineHash[bucket]) {
      made = source->defineHash[bucket];
      source->defineHash[bucket] = made->hashNext;
      made->hashNext = nullptr;
    }
  }
  Precomp_Free(source);
  if (!made) {
    return 0;
  }
  made->next = globals.list;
  globals.list = made;
  return result;
}

// Adds a define to a source already open by placing the text on top of its script stack, so that
// Precomp_Define reads from it first.
int32_t Precomp_AddDefine(precompSource_t* source, const char* text) {
  scriptState_t* script = Script_OpenMemory(text, static_cast<int32_t>(std::strlen(text)), "*extern");
  if (!script) {
    return 0;
  }
  // The text counts as one more nested script, so it obeys the include limit. It is released here
  // because the source does not own it yet.
  if (source->scriptDepth >= PRECOMP_MAX_INCLUDE_DEPTH) {
    Script_Release(script);
    Precomp_ReportError(source, "#include nested deeper than %d files", PRECOMP_MAX_INCLUDE_DEPTH);
    return 0;
  }
  script->next = source->scriptStack;
  source->scriptStack = script;
  source->scriptDepth++;
  return Precomp_Define(source);
}

// Removes the first match, which is the newest, and returns 1, or 0 when there is none. Sources
// opened earlier keep their copies.
int32_t Precomp_RemoveGlobalDefine(const char* name) {
  for (precompDefine_t** link = &globals.list; *link; link = &(*link)->next) {
    if (std::strcmp((*link)->name, name) == 0) {
      precompDefine_t* define = *link;
      *link = define->next;
      freeDefine(define);
      return 1;
    }
  }
  return 0;
}

// Moves the head on before freeing it, since next is read from the define. The list ends empty and
// can be used again.
void Precomp_DropGlobalDefines() {
  while (globals.list) {
    precompDefine_t* define = globals.list;
    globals.list = define->next;
    freeDefine(define);
  }
}
