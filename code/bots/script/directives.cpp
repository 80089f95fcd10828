// Precompiler directives: "#" and "$" dispatch, conditional blocks, "#include"
// (kept inside the root folder), "#undef", the refused and ignored directives, and
// the evaluation directives with their result tokens.
// May call: the lexer, the precompiler's source and define files, the evaluator.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "script_internal.h"
#include "core/kstring.h"

namespace {

// The type is tested as well as the subtype because subtype means different things per token type:
// for a number it holds flag bits such as NUMBER_DECIMAL, which could equal a punctuation id by
// chance.
bool isPunctuation(const scriptToken_t* token, int32_t id) {
  return token->type == TOKEN_PUNCTUATION && token->subtype == id;
}

// ---- Conditions ----

int32_t pushCondition(precompSource_t* source, int32_t kind, int32_t skip) {
  if (source->conditionDepth >= PRECOMP_MAX_CONDITIONS) {
    Precomp_ReportError(source, "conditional blocks nested deeper than %d", PRECOMP_MAX_CONDITIONS);
    return 0;
  }
  precompCondition_t* condition = static_cast<precompCondition_t*>(BotMem_AllocZeroed(sizeof(precompCondition_t)));
  if (!condition) {
    Precomp_ReportError(source, "out of memory for a conditional block");
    return 0;
  }
  condition->kind = kind;
  condition->skip = skip;
  condition->script = source->scriptStack;
  condition->next = source->conditions;
  source->conditions = condition;
  source->skip += skip;
  source->conditionDepth++;
  return 1;
}

// Undoes exactly what pushCondition added to skip and conditionDepth, then frees the record. The
// stack must not be empty, and pointers got from ownCondition are dead afterwards.
void popCondition(precompSource_t* source) {
  precompCondition_t* condition = source->conditions;
  source->conditions = condition->next;
  source->skip -= condition->skip;
  source->conditionDepth--;
  BotMem_Free(condition);
}

// The innermost condition when it belongs to the script being read, else null.
precompCondition_t* ownCondition(precompSource_t* source) {
  precompCondition_t* condition = source->conditions;
  // Comparing the owner keeps blocks balanced per file: an included script can't continue or close
  // a block that its includer opened.
  return condition && condition->script == source->scriptStack ? condition : nullptr;
}

// Evaluates the rest of the line in integer mode, and a result of 0 makes the block a skipped one.
// When the expression fails no block is opened.
int32_t directiveIf(precompSource_t* source) {
  int32_t value;
  if (!Precomp_ComputeCondition(source, &value, nullptr, 1, 0)) {
    return 0;
  }
  return pushCondition(source, COND_IF, value == 0);
}

int32_t directiveIfdefOrIfndef(precompSource_t* source, int32_t kind) {
  scriptToken_t token;
  if (!readLineToken(source, &token)) {
    Precomp_ReportError(source, "#ifdef without name");
    return 0;
  }
  if (token.type != TOKEN_NAME) {
    unreadSourceToken(source, &token);
    Precomp_ReportError(source, "expected name after #ifdef, found %s", token.text);
    return 0;
  }
  // The macro's value plays no part, only whether the name is found. A found name gives skip 0 for
  // COND_IFDEF and skip 1 for the other kind.
  const bool defined = findDefine(source->defineHash, token.text) != nullptr;
  return pushCondition(source, kind, kind == COND_IFDEF ? !defined : defined);
}

int32_t directiveIfdef(precompSource_t* source) { return directiveIfdefOrIfndef(source, COND_IFDEF); }
int32_t directiveIfndef(precompSource_t* source) { return directiveIfdefOrIfndef(source, COND_IFNDEF); }

// Replaces the open block by a new one of kind COND_ELIF. A block of kind COND_ELSE is refused
// here, so nothing but #endif can follow an #else.
int32_t directiveElif(precompSource_t* source) {
  const precompCondition_t* condition = ownCondition(source);
  if (!condition || condition->kind == COND_ELSE) {
    Precomp_ReportError(source, "misplaced #elif");
    return 0;
  }
  // Closing the old block before opening the new one keeps the depth level over the swap, so a
  // chain at the deepest allowed level doesn't run into the limit in pushCondition.
  popCondition(source);
  int32_t value;
  if (!Precomp_ComputeCondition(source, &value, nullptr, 1, 0)) {
    return 0;
  }
  return pushCondition(source, COND_ELIF, value == 0);
}

// Swaps the open block for one with the opposite skip value: after a skipped block the #else text
// is read, after a read block it is skipped. An enclosing skipped block still hides both, since
// its own share stays in source->skip.
int32_t directiveElse(precompSource_t* source) {
  const precompCondition_t* condition = ownCondition(source);
  if (!condition) {
    Precomp_ReportError(source, "misplaced #else");
    return 0;
  }
  if (condition->kind == COND_ELSE) {
    Precomp_ReportError(source, "#else after #else");
    return 0;
  }
  // Must be taken before popCondition, which frees the record that condition points to.
  const int32_t skip = !condition->skip;
  popCondition(source);
  return pushCondition(source, COND_ELSE, skip);
}

// Closes the innermost block, whatever its kind, provided the script being read opened it.
int32_t directiveEndif(precompSource_t* source) {
  if (!ownCondition(source)) {
    Precomp_ReportError(source, "misplaced #endif");
    return 0;
  }
  popCondition(source);
  return 1;
}

// ---- Include ----

// Runs of separators become one '/'.
void cleanPath(char* path) {
  // Works in place: out never gets ahead of c, so no character is overwritten before it has been
  // read. For example, a\\b//c (two backslashes) becomes a/b/c.
  char* out = path;
  for (const char* c = path; *c; c++) {
    const bool separator = *c == '/' || *c == '\\';
    // The test against path comes first because out[-1] would lie before the buffer while nothing
    // has been written.
    if (separator && out > path && out[-1] == '/') {
      continue;
    }
    *out++ = separator ? '/' : *c;
  }
  *out = '\0';
}

// A script names files below the root folder only: no absolute path, no volume
// or drive name, no ".." part.
bool pathStaysInside(const char* path) {
  // Expects a path that went through cleanPath, since '/' is the one separator looked for here.
  // Refusing ':' anywhere covers drive and volume names alike.
  if (path[0] == '/' || std::strchr(path, ':')) {
    return false;
  }
  // Goes through the parts between separators. Only a part that is exactly two dots is refused: in
  // a/../b the second part has length 2 and fails, while a name such as ..b has length 3 and
  // passes.
  for (const char* part = path; *part;) {
    const char* end = std::strchr(part, '/');
    const size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
    if (length == 2 && part[0] == '.' && part[1] == '.') {
      return false;
    }
    part += length;
    if (*part == '/') {
      part++;
    }
  }
  return true;
}

// Finds the file in one of two ways, then puts it on top of the script stack. The quoted form
// tries the path as written and then below includePath; the < > form looks below includePath
// straight away. Until the script is linked into the stack this function owns it and must release
// it on each early return.
int32_t directiveInclude(precompSource_t* source) {
  // A skipped #include counts as success and no file is opened, so a missing file in a skipped
  // block is no error.
  if (source->skip > 0) {
    return 1;
  }
  scriptToken_t token;
  if (!readLineToken(source, &token)) {
    Precomp_ReportError(source, "#include without file name");
    return 0;
  }
  char path[64];
  scriptState_t* script = nullptr;
  if (token.type == TOKEN_STRING) {
    Script_StripQuotes(token.text);
    K_strncpyz(path, token.text, sizeof(path));
    cleanPath(path);
    if (!pathStaysInside(path)) {
      Precomp_ReportError(source, "#include path %s leaves the script folder", path);
      return 0;
    }
    script = Script_OpenFile(path);
    if (!script) {
      // The name is saved first because path is both the source and the target of the join. With
      // an includePath of inc/ and a name a.h, the second attempt opens inc/a.h.
      char name[64];
      K_strncpyz(name, path, sizeof(name));
      // Cut to the path buffer, as every include path is.
      K_strncpyz(path, source->includePath, sizeof(path));
      K_strcat(path, sizeof(path), name);
      // Joining can bring in backslashes or a doubled separator from includePath, so the path is
      // cleaned again before it is opened.
      cleanPath(path);
      script = Script_OpenFile(path);
      if (!script) {
        Precomp_ReportError(source, "file %s not found", path);
        return 0;
      }
    }
  } else if (isPunctuation(&token, P_LOGIC_LESS)) {
    K_strncpyz(path, source->includePath, sizeof(path));
    // Between < and > the name arrives as separate tokens, whose texts are glued onto includePath
    // until the closing > is met.
    for (;;) {
      if (!readLineToken(source, &token)) {
        // The line reader can stop with a token still waiting in source->tokens. If that token is
        // >, the name did have its closer and no warning is given. Without one the include still
        // goes ahead with the name collected so far.
        const bool closer = source->tokens && std::strcmp(source->tokens->text, ">") == 0;
        if (!closer) {
          Precomp_ReportWarning(source, "#include missing trailing >");
        }
        break;
      }
      if (isPunctuation(&token, P_LOGIC_GREATER)) {
        break;
      }
      K_strcat(path, sizeof(path), token.text);
    }
    if (!path[0]) {
      Precomp_ReportError(source, "#include without file name between < >");
      return 0;
    }
    cleanPath(path);
    if (!pathStaysInside(path)) {
      Precomp_ReportError(source, "#include path %s leaves the script folder", path);
      return 0;
    }
    script = Script_OpenFile(path);
    if (!script) {
      Precomp_ReportError(source, "file %s not found", path);
      return 0;
    }
  } else {
    Precomp_ReportError(source, "#include without file name");
    return 0;
  }
  // Looks through the scripts that are open now, from the current one out to the outermost,
  // ignoring case. A match is reported, but the function returns 1: the include is dropped and
  // reading can go on. A file that isn't on the stack any more may be included again.
  for (const scriptState_t* open = source->scriptStack; open; open = open->next) {
    if (K_CompareNoCase(open->fileName, script->fileName) == 0) {
      Precomp_ReportError(source, "%s recursively included", script->fileName);
      Script_Release(script);
      return 1;
    }
  }
  // The recursion check above can't stop a long chain of different files, so the depth has a limit
  // of its own. This case does return failure.
  if (source->scriptDepth >= PRECOMP_MAX_INCLUDE_DEPTH) {
    Precomp_ReportError(source, "#include nested deeper than %d files", PRECOMP_MAX_INCLUDE_DEPTH);
    Script_Release(script);
    return 0;
  }
  // From here on the new script is the one being read, and blocks opened in it are recorded as its
  // own. scriptDepth has to change together with the stack, because the limit above relies on it.
  script->next = source->scriptStack;
  source->scriptStack = script;
  source->scriptDepth++;
  return 1;
}

// ---- Defines ----

int32_t directiveDefine(precompSource_t* source) { return source->skip > 0 ? 1 : Precomp_Define(source); }

// Removes a define by name. A name that isn't defined is accepted silently, and a locked define
// stays in place with a warning; both count as success. Only a missing name or a token that isn't
// a name is a failure.
int32_t directiveUndef(precompSource_t* source) {
  if (source->skip > 0) {
    return 1;
  }
  scriptToken_t token;
  if (!readLineToken(source, &token)) {
    Precomp_ReportError(source, "undef without name");
    return 0;
  }
  if (token.type != TOKEN_NAME) {
    // The token is put back so that whatever reads next still sees it; the message uses the local
    // copy.
    unreadSourceToken(source, &token);
    Precomp_ReportError(source, "expected name, found %s", token.text);
    return 0;
  }
  const precompDefine_t* define = findDefine(source->defineHash, token.text);
  if (!define) {
    return 1;
  }
  if (define->flags & DEFINE_LOCKED) {
    Precomp_ReportWarning(source, "can't undef %s", token.text);
    return 1;
  }
  removeDefine(source->defineHash, token.text);
  return 1;
}

// ---- Refused and ignored ----

int32_t directiveLine(precompSource_t* source) {
  Precomp_ReportError(source, "#line directive not supported");
  return 0;
}

// Reports the text of one token and returns failure. A message of several words therefore has to
// be a single quoted string to be shown whole.
int32_t directiveError(precompSource_t* source) {
  scriptToken_t token;
  if (!Precomp_PullScriptToken(source, &token)) {
    token.text[0] = '\0';
  }
  Precomp_ReportError(source, "#error directive: %s", token.text);
  return 0;
}

int32_t directivePragma(precompSource_t* source) {
  Precomp_ReportWarning(source, "#pragma directive not supported");
  scriptToken_t token;
  // The arguments are read and dropped, otherwise they would come out as ordinary script tokens.
  while (readLineToken(source, &token)) {
  }
  return 1;
}

// ---- Evaluation ----

// The value as a number token (its absolute value) with a "-" in front when it is
// negative, both read next.
void pushResult(precompSource_t* source, int32_t intValue, float floatValue, int32_t integerMode) {
  scriptToken_t token = {};
  const scriptState_t* script = source->scriptStack;
  if (script) {
    // Start and end are the same position, so the made-up token has an empty stretch of white
    // space in front of it, and it takes the current line for later messages.
    token.whiteSpaceStart = script->cursor;
    token.whiteSpaceEnd = script->cursor;
    token.line = script->line;
  }
  token.type = TOKEN_NUMBER;
  bool negative;
  if (integerMode) {
    negative = intValue < 0;
    // In unsigned arithmetic, so the smallest value has an absolute value too.
    const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(intValue) : static_cast<uint32_t>(intValue);
    // Printed as unsigned because the magnitude can be one more than the largest signed value: for
    // -2147483648 the text is 2147483648.
    std::snprintf(token.text, sizeof(token.text), "%u", magnitude);
    token.subtype = NUMBER_DECIMAL | NUMBER_LONG | NUMBER_INTEGER;
    token.intValue = magnitude;
    token.floatValue = static_cast<float>(magnitude);
  } else {
    // False for a NaN and for negative zero, so neither gets a minus token.
    negative = floatValue < 0;
    const float magnitude = std::fabs(floatValue);
    // The text is rounded to two decimals while floatValue keeps the full value: 0.126 is written
    // as 0.13 but still computes as 0.126.
    std::snprintf(token.text, sizeof(token.text), "%1.2f", static_cast<double>(magnitude));
    token.subtype = NUMBER_DECIMAL | NUMBER_LONG | NUMBER_FLOAT;
    // A NaN result (0/0, inf-inf) has no integer value.
    token.intValue = std::isnan(magnitude)              ? 0u
                     : magnitude >= 4294967296.0f ? 0xFFFFFFFFu
                                                  : static_cast<uint32_t>(magnitude);
    token.floatValue = magnitude;
  }
  // The number goes back first and the minus second, since the token put back last is read first.
  // For -5 the reader gets - and then 5.
  unreadSourceToken(source, &token);
  if (negative) {
    std::strcpy(token.text, "-");
    token.type = TOKEN_PUNCTUATION;
    token.subtype = P_SUB;
    token.intValue = 0;
    token.floatValue = 0;
    unreadSourceToken(source, &token);
  }
}

// Shared by the four evaluation directives. integerMode picks which of the two computed forms
// becomes the token; parenthesised picks where the expression ends. On failure nothing is put back
// into the source.
int32_t evaluateInto(precompSource_t* source, int32_t integerMode, int32_t parenthesised) {
  int32_t intValue;
  float floatValue;
  if (!Precomp_ComputeCondition(source, &intValue, &floatValue, integerMode, parenthesised)) {
    return 0;
  }
  pushResult(source, intValue, floatValue, integerMode);
  return 1;
}

// The # forms take the rest of the line as their expression: #eval 3*4 leaves the token 12 to be
// read next.
int32_t directiveEval(precompSource_t* source) { return evaluateInto(source, 1, 0); }
int32_t directiveEvalFloat(precompSource_t* source) { return evaluateInto(source, 0, 0); }

// One table row. The handler returns 1 when reading may go on and 0 on failure, and
// runHashDirective passes that value straight up.
struct directive_t {
  const char* name;
  int32_t (*run)(precompSource_t* source);
};

// Names are compared whole, so the order of the rows doesn't matter and "if" can't catch "ifdef".
// A new row also needs the count in the assertion below changed.
constexpr auto hashDirectives = std::to_array<directive_t>({
    {"if", directiveIf},
    {"ifdef", directiveIfdef},
    {"ifndef", directiveIfndef},
    {"elif", directiveElif},
    {"else", directiveElse},
    {"endif", directiveEndif},
    {"include", directiveInclude},
    {"define", directiveDefine},
    {"undef", directiveUndef},
    {"line", directiveLine},
    {"error", directiveError},
    {"pragma", directivePragma},
    {"eval", directiveEval},
    {"evalfloat", directiveEvalFloat},
});
static_assert(hashDirectives.size() == 14);

}  // namespace

// Drops the blocks a script left open. They sit together on top of the stack, because blocks
// opened by its includer were pushed earlier; the loop stops at the first of those. Each pop also
// takes back its skip share, so an unclosed skipped block in an included file doesn't hide the
// rest of the includer.
void closeScriptConditions(precompSource_t* source, const scriptState_t* script) {
  while (source->conditions && source->conditions->script == script) {
    Precomp_ReportWarning(source, "missing #endif");
    popCondition(source);
  }
}

// Empties the whole stack without warnings, whichever script opened the blocks.
void freeConditions(precompSource_t* source) {
  while (source->conditions) {
    popCondition(source);
  }
}

// Reads the name after # and hands over to the matching handler, which reads its own arguments.
// Only a name token is looked up, so a number or a string ends in the unknown directive error.
int32_t runHashDirective(precompSource_t* source) {
  scriptToken_t token;
  if (!Precomp_PullScriptToken(source, &token)) {
    Precomp_ReportError(source, "found # without name");
    return 0;
  }
  // A token that crossed a line end belongs to the next line, not to this #, so it is put back
  // before failing.
  if (token.linesCrossed > 0) {
    unreadSourceToken(source, &token);
    Precomp_ReportError(source, "found # at end of line");
    return 0;
  }
  if (token.type == TOKEN_NAME) {
    for (const directive_t& directive : hashDirectives) {
      if (std::strcmp(token.text, directive.name) == 0) {
        return directive.run(source);
      }
    }
  }
  Precomp_ReportError(source, "unknown precompiler directive %s", token.text);
  return 0;
}

// The $ forms take their expression in parentheses, so they can stand in the middle of a line:
// after $evalint(2+3)*2 the result 5 is put in front of the remaining *2.
int32_t runDollarDirective(precompSource_t* source) {
  scriptToken_t token;
  if (!Precomp_PullScriptToken(source, &token)) {
    Precomp_ReportError(source, "found $ without name");
    return 0;
  }
  if (token.linesCrossed > 0) {
    unreadSourceToken(source, &token);
    Precomp_ReportError(source, "found $ at end of line");
    return 0;
  }
  if (token.type == TOKEN_NAME) {
    if (std::strcmp(token.text, "evalint") == 0) {
      return evaluateInto(source, 1, 1);
    }
    if (std::strcmp(token.text, "evalfloat") == 0) {
      return evaluateInto(source, 0, 1);
    }
  }
  // The name is put back here, so it is still there for whoever reads next.
  unreadSourceToken(source, &token);
  Precomp_ReportError(source, "unknown precompiler directive %s", token.text);
  return 0;
}

// ---- Collecting an expression ----

int32_t Precomp_ComputeCondition(precompSource_t* source, int32_t* intResult, float* floatResult,
                                 int32_t integerMode, int32_t parenthesised) {
  static constexpr int32_t maxTokens = 4096;
  // Cleared first so that a failed evaluation leaves 0 behind. Either pointer may be null when the
  // caller doesn't want that form.
  if (intResult) *intResult = 0;
  if (floatResult) *floatResult = 0;
  scriptToken_t token;
  int32_t depth = 0;
  if (parenthesised) {
    if (!Precomp_PullScriptToken(source, &token) || !isPunctuation(&token, P_PARENTHESESOPEN)) {
      Precomp_ReportError(source, "no leading ( after $evalint/$evalfloat");
      return 0;
    }
    // Counts the parenthesis just taken, so that its partner brings the depth to 0.
    depth = 1;
  }
  scriptToken_t* first = nullptr;
  scriptToken_t* last = nullptr;
  int32_t count = 0;
  // Copies the token because the caller's local is overwritten by each read.
  auto append = [&](const scriptToken_t* t) {
    scriptToken_t* copy = copyToken(t);
    if (last) {
      last->next = copy;
    } else {
      first = copy;
    }
    last = copy;
    count++;
  };
  // Gives the next token of the expression, or 0 at its end. In line mode that is the end of the
  // line. In parenthesised mode it is the partner of the opening parenthesis, which is consumed
  // but not passed on: in ((1+2)*3) the depth goes 1, 2, 1, 0, and only the last ) ends the
  // reading.
  auto next = [&](scriptToken_t* t) {
    if (!parenthesised) {
      return readLineToken(source, t);
    }
    if (!Precomp_PullScriptToken(source, t)) {
      return 0;
    }
    if (isPunctuation(t, P_PARENTHESESOPEN)) {
      depth++;
    } else if (isPunctuation(t, P_PARENTHESESCLOSE) && --depth == 0) {
      return 0;
    }
    return 1;
  };
  auto fail = [&]() {
    freeTokenList(first);
    return 0;
  };
  source->expansions = 0;
  bool any = false;
  while (next(&token)) {
    any = true;
    // Bounds the memory used when defines expand into long text.
    if (count >= maxTokens) {
      Precomp_ReportError(source, "expression of more than %d tokens", maxTokens);
      return fail();
    }
    switch (token.type) {
      case TOKEN_NUMBER:
      case TOKEN_PUNCTUATION:
        append(&token);
        break;
      case TOKEN_NAME: {
        // The name after defined must reach the evaluator as it stands. If it went through the
        // define case below, it would be replaced by its value, or refused when undefined, which
        // is the very thing being asked. A closing parenthesis is picked up by the next round as
        // plain punctuation.
        if (std::strcmp(token.text, "defined") == 0) {
          append(&token);
          if (!next(&token)) {
            break;
          }
          if (isPunctuation(&token, P_PARENTHESESOPEN)) {
            append(&token);
            if (!next(&token)) {
              break;
            }
          }
          append(&token);
          break;
        }
        precompDefine_t* define = findDefine(source->defineHash, token.text);
        // Stricter than the C preprocessor, where an undefined name in #if counts as 0: here the
        // name must be defined or the evaluation fails.
        if (!define) {
          Precomp_ReportError(source, "can't evaluate %s, not defined", token.text);
          return fail();
        }
        // The counter starts at 0 for each expression. A define whose text contains its own name
        // would otherwise be substituted without end.
        if (++source->expansions > PRECOMP_MAX_EXPANSIONS) {
          Precomp_ReportError(source, "define %s expands into itself (more than %d expansions in a row)", token.text,
                              PRECOMP_MAX_EXPANSIONS);
          return fail();
        }
        // Nothing is appended here: the expansion goes back into the source and comes in through
        // next, where names inside it are expanded in turn.
        if (!Precomp_SubstituteDefine(source, define, &token)) {
          return fail();
        }
        break;
      }
      default:
        Precomp_ReportError(source, "can't evaluate %s", token.text);
        return fail();
    }
  }
  // Nothing was read, so there is no list to free.
  if (!parenthesised && !any) {
    Precomp_ReportError(source, "no value after #if/#elif");
    return 0;
  }
  if (parenthesised && !first) {
    Precomp_ReportError(source, "nothing to evaluate");
    return 0;
  }
  // The evaluator only reads the list and hands back plain numbers, so the list can be freed
  // whether it succeeded or not.
  const int32_t result = Precomp_ComputeTokens(source, first, intResult, floatResult, integerMode);
  freeTokenList(first);
  return result;
}
