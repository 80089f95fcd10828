// The script tokenizer and its reporters, brace and line skipping, float tuple
// readers, hexadecimal numbers and script compaction. Owns the one tokenizer
// state. Calls the string helpers, the error routine and the console print.
#include "core/kscript.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/kstring.h"

namespace {

constexpr int32_t kTokenSize = 1024;
constexpr int32_t kNameSize = 1024;
constexpr int32_t kReportSize = 4096;

struct scriptState_t {
  char token[kTokenSize];  // the last token
  int32_t tokenLine;       // line the last token began on; 0 until one is found
  int32_t line;            // current line
  char name[kNameSize];    // name of the text, for the reporters
  char errorText[kReportSize];
  char warningText[kReportSize];
};

scriptState_t script;

// Blanks and control characters; bytes 128..255 belong to tokens.
bool isSpace(unsigned char c) { return c >= 1 && c <= 32; }

// Skips blanks, line ends and comments. Returns the first character of the next
// token (or the terminator); sets passedLineEnd when a line end outside a block
// comment was crossed.
const char* skipToToken(const char* p, bool* passedLineEnd) {
  for (;;) {
    while (isSpace(static_cast<unsigned char>(*p))) {
      if (*p == '\n') {
        ++script.line;
        *passedLineEnd = true;
      }
      ++p;
    }
    if (p[0] == '/' && p[1] == '/') {
      p += 2;
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) {
        if (*p == '\n') ++script.line;
        ++p;
      }
      if (*p) p += 2;
    } else {
      return p;
    }
  }
}

void report(char* buffer, const char* label, const char* format, va_list args) {
  std::vsnprintf(buffer, kReportSize, format, args);
  Com_PrintMessage("%s: %s, line %d: %s\n", label, script.name, Com_CurrentScriptLine(), buffer);
}

}  // namespace

// ---- Tokenizer -------------------------------------------------------------

void Com_BeginScript(const char* name) {
  script.line = 1;
  script.tokenLine = 0;
  K_strncpyz(script.name, name ? name : "", kNameSize);
}

const char* Com_NextToken(const char** cursor) { return Com_ReadTokenAcrossLines(cursor); }

const char* Com_ReadTokenAcrossLines(const char** cursor) { return Com_ReadToken(cursor, true); }

const char* Com_ReadToken(const char** cursor, bool allowLineBreaks) {
  script.token[0] = '\0';
  script.tokenLine = 0;
  if (!cursor || !*cursor) return script.token;

  bool passedLineEnd = false;
  const char* p = skipToToken(*cursor, &passedLineEnd);
  if (!*p) {
    *cursor = nullptr;
    return script.token;
  }
  if (passedLineEnd && !allowLineBreaks) {
    *cursor = p;
    return script.token;
  }

  script.tokenLine = script.line;
  int32_t length = 0;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') {
      if (*p == '\n') ++script.line;
      if (length < kTokenSize - 1) script.token[length++] = *p;
      ++p;
    }
    if (*p == '"') ++p;
  } else {
    while (*p && !isSpace(static_cast<unsigned char>(*p))) {
      if (length < kTokenSize - 1) script.token[length++] = *p;
      ++p;
    }
  }
  script.token[length] = '\0';
  *cursor = p;
  return script.token;
}

int32_t Com_CurrentScriptLine() { return script.tokenLine != 0 ? script.tokenLine : script.line; }

// ---- Reporters -------------------------------------------------------------

void Com_ScriptError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(script.errorText, "ERROR", format, args);
  va_end(args);
}

void Com_ScriptWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(script.warningText, "WARNING", format, args);
  va_end(args);
}

// ---- Readers built on the tokenizer ----------------------------------------

void MatchToken(const char** cursor, const char* expected) {
  const char* token = Com_ReadTokenAcrossLines(cursor);
  if (std::strcmp(token, expected) != 0) {
    Com_RaiseError(ERRKIND_DROP, "MatchToken: %s != %s", token, expected);
  }
}

bool Com_SkipBraceBlock(const char** cursor, int32_t depth) {
  for (;;) {
    const char* token = Com_ReadTokenAcrossLines(cursor);
    if (!cursor || !*cursor) return false;
    if (token[0] == '{' && token[1] == '\0') {
      ++depth;
    } else if (token[0] == '}' && token[1] == '\0') {
      --depth;
    }
    if (depth == 0) return true;
  }
}

void Com_SkipToLineEnd(const char** cursor) {
  if (!cursor || !*cursor) return;
  const char* p = *cursor;
  while (*p && *p != '\n') ++p;
  if (*p == '\n') {
    ++p;
    ++script.line;
  }
  *cursor = p;
}

void Com_ReadFloatTuple(const char** cursor, int32_t n, float* out) {
  MatchToken(cursor, "(");
  for (int32_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(std::atof(Com_ReadTokenAcrossLines(cursor)));
  }
  MatchToken(cursor, ")");
}

void Com_ReadFloatTuple2D(const char** cursor, int32_t rows, int32_t n, float* out) {
  MatchToken(cursor, "(");
  for (int32_t row = 0; row < rows; ++row) {
    Com_ReadFloatTuple(cursor, n, out + static_cast<ptrdiff_t>(row) * n);
  }
  MatchToken(cursor, ")");
}

void Com_ReadFloatTuple3D(const char** cursor, int32_t layers, int32_t rows, int32_t n, float* out) {
  MatchToken(cursor, "(");
  for (int32_t layer = 0; layer < layers; ++layer) {
    Com_ReadFloatTuple2D(cursor, rows, n, out + static_cast<ptrdiff_t>(layer) * rows * n);
  }
  MatchToken(cursor, ")");
}

// ---- Text helpers ----------------------------------------------------------

int32_t Com_ParseHexNumber(const char* text) {
  if (!text || text[0] != '0' || text[1] != 'x' || text[2] == '\0') return -1;
  // Unsigned, and refused once a digit would push bits out of the word: a long
  // text must not overflow into undefined behaviour.
  uint32_t value = 0;
  for (const char* p = text + 2; *p; ++p) {
    uint32_t digit;
    if (*p >= '0' && *p <= '9') {
      digit = static_cast<uint32_t>(*p - '0');
    } else if (*p >= 'a' && *p <= 'f') {
      digit = static_cast<uint32_t>(*p - 'a' + 10);
    } else if (*p >= 'A' && *p <= 'F') {
      digit = static_cast<uint32_t>(*p - 'A' + 10);
    } else {
      return -1;
    }
    if (value > 0x0FFFFFFFu) return -1;
    value = (value << 4) | digit;
  }
  return static_cast<int32_t>(value);
}

int32_t Com_CompactScript(char* text) {
  if (!text) return 0;
  const char* in = text;
  char* out = text;  // never passes `in`: each character written stands for one read
  bool pendingBlank = false;
  bool pendingLineEnd = false;

  auto flushPending = [&]() {
    if (pendingLineEnd) {
      *out++ = '\n';
    } else if (pendingBlank) {
      *out++ = ' ';
    }
    pendingLineEnd = false;
    pendingBlank = false;
  };

  while (*in) {
    const char c = *in;
    if (c == ' ' || c == '\t') {
      pendingBlank = true;
      ++in;
    } else if (c == '\n' || c == '\r') {
      pendingLineEnd = true;
      ++in;
    } else if (c == '/' && in[1] == '/') {
      in += 2;
      while (*in && *in != '\n') ++in;
    } else if (c == '/' && in[1] == '*') {
      // The search for the closing "*/" starts on the opening '*', so "/*/" is
      // already a whole comment. Kept: changing it would change what existing
      // scripts compact to.
      ++in;
      while (*in && !(in[0] == '*' && in[1] == '/')) ++in;
      if (*in) in += 2;
    } else if (c == '"') {
      flushPending();
      *out++ = *in++;
      while (*in && *in != '"') *out++ = *in++;
      if (*in) *out++ = *in++;
    } else {
      flushPending();
      *out++ = *in++;
    }
  }
  *out = '\0';
  return static_cast<int32_t>(out - text);
}
