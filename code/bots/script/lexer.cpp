// The script lexer: one script's text into strings, literals, numbers, names and
// punctuation, with line counts and the white space before each token. Scripts
// come from game-data files through the host's file slots or from memory.
// May call: the library allocator, the host table's file and print slots.
//
// Index
//   Scripts       root folder, opening, releasing, flags
//   Reporting     errors and warnings with file and line
//   Punctuation   the default table and the per-first-byte index
//   Scanning      white space, strings and escapes, numbers, names, punctuation
//   Readers       Script_NextToken and the expect/check helpers
//
// Every read goes through peek(), which gives 0 at the end of the text (or at a
// zero byte inside it), so no scan can pass the end; every write into a token's
// text is checked against its limit before it is made.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "script_internal.h"
#include "core/kstring.h"

namespace {

// The root folder is one setting for the whole program, not per script: a change affects each
// later Script_OpenFile, while scripts already open keep their text. It starts empty, so until a
// folder is set, file names are used as they stand.
struct lexerState_t {
  char rootFolder[64];
};

lexerState_t lexer = {};

// The row with null text ends the table for the loops that walk it. Rows need no order by length,
// because the index built by Script_InstallPunctuations puts longer texts first; table order only
// decides between texts of equal length.
constexpr auto defaultPunctuations = std::to_array<scriptPunctuation_t>({
    {">>=", P_RSHIFT_ASSIGN}, {"<<=", P_LSHIFT_ASSIGN}, {"...", P_PARMS}, {"##", P_PRECOMPMERGE},
    {"&&", P_LOGIC_AND}, {"||", P_LOGIC_OR}, {">=", P_LOGIC_GEQ}, {"<=", P_LOGIC_LEQ},
    {"==", P_LOGIC_EQ}, {"!=", P_LOGIC_UNEQ}, {"*=", P_MUL_ASSIGN}, {"/=", P_DIV_ASSIGN},
    {"%=", P_MOD_ASSIGN}, {"+=", P_ADD_ASSIGN}, {"-=", P_SUB_ASSIGN}, {"++", P_INC},
    {"--", P_DEC}, {"&=", P_BIN_AND_ASSIGN}, {"|=", P_BIN_OR_ASSIGN}, {"^=", P_BIN_XOR_ASSIGN},
    {">>", P_RSHIFT}, {"<<", P_LSHIFT}, {"->", P_POINTERREF}, {"::", P_CPP1},
    {".*", P_CPP2}, {"*", P_MUL}, {"/", P_DIV}, {"%", P_MOD},
    {"+", P_ADD}, {"-", P_SUB}, {"=", P_ASSIGN}, {"&", P_BIN_AND},
    {"|", P_BIN_OR}, {"^", P_BIN_XOR}, {"~", P_BIN_NOT}, {"!", P_LOGIC_NOT},
    {">", P_LOGIC_GREATER}, {"<", P_LOGIC_LESS}, {".", P_REF}, {",", P_COMMA},
    {";", P_SEMICOLON}, {":", P_COLON}, {"?", P_QUESTIONMARK}, {"(", P_PARENTHESESOPEN},
    {")", P_PARENTHESESCLOSE}, {"{", P_BRACEOPEN}, {"}", P_BRACECLOSE}, {"[", P_SQBRACKETOPEN},
    {"]", P_SQBRACKETCLOSE}, {"\\", P_BACKSLASH}, {"#", P_PRECOMP}, {"$", P_DOLLAR},
    {nullptr, 0},
});
static_assert(defaultPunctuations.size() == 53, "52 punctuations and the end row");

// ---- Scanning helpers ----

int32_t peek(const scriptState_t* s, int32_t ahead = 0) {
  // The byte is widened as unsigned, so values above 127 come out as 128..255. A negative value
  // would pass for white space in the c < 33 test and would index punctuationFirst out of range.
  const char* p = s->cursor + ahead;
  return p < s->end ? static_cast<unsigned char>(*p) : 0;
}

bool isDigit(int32_t c) { return c >= '0' && c <= '9'; }
bool isLetter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(int32_t c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The message is formatted on its own first and then printed as an argument, so percent signs in
// script text cannot act as format codes. Messages over 1023 characters are cut.
void report(scriptState_t* s, int32_t kind, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  botPrint(kind, "file %s, line %d: %s\n", s->fileName, s->line, text);
}

// Skips white space and comments; 0 when the text ends first.
int32_t skipWhiteSpace(scriptState_t* s) {
  for (;;) {
    const int32_t c = peek(s);
    if (c == 0) {
      return 0;
    }
    // Every byte from 1 to 32 is white space, but only '\n' counts a line, so a "\r\n" ending
    // counts once.
    if (c < 33) {
      if (c == '\n') {
        s->line++;
      }
      s->cursor++;
      continue;
    }
    if (c == '/' && peek(s, 1) == '/') {
      s->cursor += 2;
      while (peek(s) && peek(s) != '\n') {
        s->cursor++;
      }
      if (peek(s) == '\n') {
        s->line++;
        s->cursor++;
      }
      continue;
    }
    if (c == '/' && peek(s, 1) == '*') {
      s->cursor += 2;
      while (peek(s) && !(peek(s) == '*' && peek(s, 1) == '/')) {
        if (peek(s) == '\n') {
          s->line++;
        }
        s->cursor++;
      }
      // A zero here means the text ended inside the comment. The cursor then stays put and the
      // next round of the outer loop returns 0, with no error reported.
      if (peek(s)) {
        s->cursor += 2;
      }
      continue;
    }
    return 1;
  }
}

// After a backslash inside a string: the code it stands for into *code; 0 ends the
// read. An unknown escape is reported, gives 0 and leaves its character unread.
void readEscape(scriptState_t* s, int32_t* code) {
  s->cursor++;  // the backslash
  const int32_t c = peek(s);
  switch (c) {
    case '\\': case '"': case '\'': case '?':
      *code = c;
      s->cursor++;
      return;
    case 'a': *code = 7; s->cursor++; return;
    case 'b': *code = 8; s->cursor++; return;
    case 'f': *code = 12; s->cursor++; return;
    case 'n': *code = 10; s->cursor++; return;
    case 'r': *code = 13; s->cursor++; return;
    case 't': *code = 9; s->cursor++; return;
    case 'v': *code = 11; s->cursor++; return;
    default: break;
  }
  // Values saturate just above 255 while digits accumulate, so a long run of
  // digits cannot overflow before the range test.
  int32_t value = 0;
  // Hexadecimal digits follow an x, and digits without it are decimal, not octal as in C: \x41
  // gives 4 * 16 + 1 = 65, and \65 gives 65 as well.
  if (c == 'x') {
    s->cursor++;
    for (int32_t d = peek(s); isDigit(d) || isLetter(d); d = peek(s)) {
      const int32_t digit = isDigit(d) ? d - '0' : (d >= 'a' ? d - 'a' + 10 : d - 'A' + 10);
      value = value > 255 ? 256 : value * 16 + digit;
      s->cursor++;
    }
  } else if (isDigit(c)) {
    for (int32_t d = peek(s); isDigit(d); d = peek(s)) {
      value = value > 255 ? 256 : value * 10 + (d - '0');
      s->cursor++;
    }
  } else {
    Script_ReportError(s, "unknown escape char");
    *code = 0;
    return;
  }
  // For \300 the value grows 3, 30, 300, so it is reported and becomes 255. This is only a
  // warning, and the string goes on.
  if (value > 255) {
    Script_ReportWarning(s, "too large value in escape character");
    value = 255;
  }
  *code = value;
}

// Reads a quoted text and keeps the quotes in the token. Neighbouring strings with the same quote
// are joined without their inner quotes: "ab" "cd" becomes "abcd" with a subtype of 6, the length
// including both outer quotes. On failure the type stays 0, as resetToken left it.
int32_t readString(scriptState_t* s, scriptToken_t* token, int32_t quote) {
  int32_t length = 0;
  token->text[length++] = static_cast<char>(quote);
  s->cursor++;
  for (;;) {
    const int32_t c = peek(s);
    if (c == 0) {
      token->text[length] = '\0';
      Script_ReportError(s, "missing trailing quote");
      return 0;
    }
    // Only a real line break is refused. An escaped \n goes through readEscape and is stored as
    // code 10.
    if (c == '\n') {
      token->text[length] = '\0';
      Script_ReportError(s, "newline inside string %s", token->text);
      return 0;
    }
    if (c == quote) {
      s->cursor++;
      if (s->flags & SCRIPTFLAG_NO_STRING_JOIN) {
        break;
      }
      // The search for a further string moves both cursor and line. If none follows, both go back,
      // so that the white space belongs to the next token and its linesCrossed is right.
      const char* afterQuote = s->cursor;
      const int32_t lineAfterQuote = s->line;
      if (skipWhiteSpace(s) && peek(s) == quote) {
        s->cursor++;
        continue;
      }
      s->cursor = afterQuote;
      s->line = lineAfterQuote;
      break;
    }
    // length - 1 is the number of characters stored after the opening quote. Stopping at MAX_TOKEN
    // - 4 keeps room for this check's own terminator, and for the closing quote and terminator
    // written after the loop.
    if (length - 1 >= MAX_TOKEN - 4) {
      token->text[length] = '\0';
      Script_ReportError(s, "string longer than MAX_TOKEN = %d", MAX_TOKEN);
      return 0;
    }
    // With SCRIPTFLAG_NO_STRING_ESCAPES a backslash is an ordinary character, so a quote right
    // after it ends the string.
    int32_t code = c;
    if (c == '\\' && !(s->flags & SCRIPTFLAG_NO_STRING_ESCAPES)) {
      readEscape(s, &code);
    } else {
      s->cursor++;
    }
    token->text[length++] = static_cast<char>(code);
  }
  token->text[length++] = static_cast<char>(quote);
  token->text[length] = '\0';
  token->type = quote == '"' ? TOKEN_STRING : TOKEN_LITERAL;
  token->subtype = length;
  return 1;
}

// Digits are accepted at any place, so the caller must send a leading digit to readNumber first,
// as Script_NextToken does. The last byte of the text is kept for the terminator.
int32_t readName(scriptState_t* s, scriptToken_t* token) {
  int32_t length = 0;
  for (int32_t c = peek(s); isLetter(c) || isDigit(c) || c == '_'; c = peek(s)) {
    if (length >= MAX_TOKEN - 1) {
      token->text[length] = '\0';
      Script_ReportError(s, "name longer than MAX_TOKEN = %d", MAX_TOKEN);
      return 0;
    }
    token->text[length++] = static_cast<char>(c);
    s->cursor++;
  }
  token->text[length] = '\0';
  token->type = TOKEN_NAME;
  token->subtype = length;
  return 1;
}

// A float's digits in single precision; a second point ends the value there
// with intValue 0.
void floatValueOf(scriptToken_t* token) {
  // For "12.5" the value runs 1, 12, then the point sets divisor to 10 and 5 / 10 is added, giving
  // 12.5. The text holds digits and points only, since readNumber leaves suffixes out of it.
  float value = 0;
  float divisor = 0;  // 0 before the point
  for (const char* c = token->text; *c; c++) {
    if (*c == '.') {
      if (divisor != 0) {
        token->floatValue = value;
        token->intValue = 0;
        return;
      }
      divisor = 10;
      continue;
    }
    if (divisor == 0) {
      value = value * 10 + static_cast<float>(*c - '0');
    } else {
      value += static_cast<float>(*c - '0') / divisor;
      divisor *= 10;
    }
  }
  token->floatValue = value;
  // Truncated; values past the unsigned range (or infinite) saturate, since the
  // plain conversion of those is undefined.
  token->intValue = value >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Converts by the base bits in subtype, which readNumber must have set before. The prefix is
// skipped first: "0x1F" gives 1 * 16 + 15 = 31, "017" gives 1 * 8 + 7 = 15, and a lone "0" leaves
// no digits and gives 0.
void integerValueOf(scriptToken_t* token) {
  uint32_t value = 0;
  const char* c = token->text;
  uint32_t base = 10;
  if (token->subtype & NUMBER_HEX) {
    base = 16;
    c += 2;
  } else if (token->subtype & NUMBER_BINARY) {
    base = 2;
    c += 2;
  } else if (token->subtype & NUMBER_OCTAL) {
    base = 8;
    c += 1;
  }
  for (; *c; c++) {
    const int32_t d = static_cast<unsigned char>(*c);
    const uint32_t digit = isDigit(d) ? d - '0' : (d >= 'a' ? d - 'a' + 10 : d - 'A' + 10);
    // Unsigned arithmetic wraps without an error, so 4294967296 reads as 0.
    value = value * base + digit;
  }
  token->intValue = value;
  token->floatValue = static_cast<float>(value);
}

// Picks the base from the first two characters, copies the digits, then takes suffixes and
// converts. The order matters: the conversions read the finished text and the subtype bits, and a
// sign is not part of the number but a punctuation token before it.
int32_t readNumber(scriptState_t* s, scriptToken_t* token) {
  int32_t length = 0;
  const int32_t c0 = peek(s);
  const int32_t c1 = peek(s, 1);
  // Moves one character from the script to the token, or reports and returns false once the limit
  // is reached. The limit leaves space for the terminator.
  auto take = [&](int32_t limit, const char* what) {
    if (length >= limit) {
      token->text[length] = '\0';
      Script_ReportError(s, "%s longer than MAX_TOKEN = %d", what, MAX_TOKEN);
      return false;
    }
    token->text[length++] = static_cast<char>(peek(s));
    s->cursor++;
    return true;
  };
  if (c0 == '0' && (c1 == 'x' || c1 == 'X')) {
    // The results for the two prefix characters are not tested, since length is only 0 and 1 here,
    // far from the limit.
    take(MAX_TOKEN - 1, "hexadecimal number");
    take(MAX_TOKEN - 1, "hexadecimal number");
    while (isHexDigit(peek(s))) {
      if (!take(MAX_TOKEN - 1, "hexadecimal number")) {
        return 0;
      }
    }
    token->subtype = NUMBER_HEX;
  } else if (c0 == '0' && (c1 == 'b' || c1 == 'B')) {
    take(MAX_TOKEN - 1, "binary number");
    take(MAX_TOKEN - 1, "binary number");
    while (peek(s) == '0' || peek(s) == '1') {
      if (!take(MAX_TOKEN - 1, "binary number")) {
        return 0;
      }
    }
    token->subtype = NUMBER_BINARY;
  } else {
    // A leading zero means octal until an 8 or 9 appears: "017" is 15 but "019" is decimal 19.
    // "0.5" keeps the octal bit, which does no harm because floatValueOf ignores the base.
    bool octal = c0 == '0';
    bool point = false;
    // Points are not counted, so "1.2.3" is taken as one token; floatValueOf then stops at the
    // second point.
    for (int32_t c = peek(s); isDigit(c) || c == '.'; c = peek(s)) {
      if (c == '8' || c == '9') {
        octal = false;
      }
      point = point || c == '.';
      if (!take(MAX_TOKEN - 2, "number")) {
        return 0;
      }
    }
    token->subtype = (octal ? NUMBER_OCTAL : NUMBER_DECIMAL) | (point ? NUMBER_FLOAT : 0);
  }
  token->text[length] = '\0';
  // Up to two suffixes are taken, in either order and each once, so 10UL and 10lu both work. They
  // set bits but do not enter the text. No f suffix exists: in "1.5f" the f is left to be read as
  // a name, and so is the u in "1.5u".
  for (int32_t i = 0; i < 2; i++) {
    const int32_t c = peek(s);
    if ((c == 'l' || c == 'L') && !(token->subtype & NUMBER_LONG)) {
      token->subtype |= NUMBER_LONG;
    } else if ((c == 'u' || c == 'U') && !(token->subtype & (NUMBER_UNSIGNED | NUMBER_FLOAT))) {
      token->subtype |= NUMBER_UNSIGNED;
    } else {
      break;
    }
    s->cursor++;
  }
  if (token->subtype & NUMBER_FLOAT) {
    floatValueOf(token);
  } else {
    integerValueOf(token);
    token->subtype |= NUMBER_INTEGER;
  }
  token->type = TOKEN_NUMBER;
  return 1;
}

// Walks the rows that share the current first byte. They are linked longest first, so the first
// match is the longest: ">>=" is tried before ">=", ">>" and ">".
int32_t readPunctuation(scriptState_t* s, scriptToken_t* token) {
  const int32_t c = peek(s);
  if (s->punctuationFirst && s->punctuations) {
    for (int32_t row = s->punctuationFirst[c]; row >= 0; row = s->punctuationNext[row]) {
      const scriptPunctuation_t& p = s->punctuations[row];
      const size_t length = std::strlen(p.text);
      // The length is compared with the remaining text before memcmp, which would otherwise read
      // past the buffer near the end.
      if (length < static_cast<size_t>(MAX_TOKEN) && static_cast<size_t>(s->end - s->cursor) >= length &&
          std::memcmp(s->cursor, p.text, length) == 0) {
        std::memcpy(token->text, p.text, length + 1);
        token->type = TOKEN_PUNCTUATION;
        token->subtype = p.id;
        s->cursor += length;
        return 1;
      }
    }
  }
  // The cursor has not moved, so another read fails at the same character. A script whose index
  // could not be allocated also ends up here for every punctuation.
  Script_ReportError(s, "can't read token");
  return 0;
}

// Only the first byte of text is cleared, so the bytes after its terminator keep old content and
// must not be relied on.
void resetToken(scriptToken_t* token) {
  token->text[0] = '\0';
  token->type = 0;
  token->subtype = 0;
  token->intValue = 0;
  token->floatValue = 0;
  token->whiteSpaceStart = nullptr;
  token->whiteSpaceEnd = nullptr;
  token->line = 0;
  token->linesCrossed = 0;
  token->next = nullptr;
}

// Puts the state, the text and a closing zero byte in one block, so a single free releases them.
// The caller fills the buffer afterwards. Returns null for a negative length or when memory runs
// out.
scriptState_t* allocScript(int32_t length, const char* name) {
  // Guards the size sum below, which must stay within int32_t.
  if (length < 0 || length > INT32_MAX - static_cast<int32_t>(sizeof(scriptState_t)) - 1) {
    return nullptr;
  }
  void* block = BotMem_Alloc(static_cast<int32_t>(sizeof(scriptState_t)) + length + 1);
  if (!block) {
    return nullptr;
  }
  scriptState_t* script = static_cast<scriptState_t*>(block);
  // Clearing must come before Script_SetPunctuations, which frees the old punctuationFirst and
  // would otherwise be handed a garbage pointer.
  std::memset(script, 0, sizeof(*script));
  K_strncpyz(script->fileName, name, sizeof(script->fileName));
  script->buffer = reinterpret_cast<char*>(script + 1);
  script->buffer[length] = '\0';
  script->length = length;
  script->cursor = script->buffer;
  script->lastCursor = script->buffer;
  script->end = script->buffer + length;
  script->line = 1;
  script->lastLine = 1;
  Script_SetPunctuations(script, nullptr);
  return script;
}

}  // namespace

// ---- Scripts ----

void Script_SetRootFolder(const char* folder) { K_strncpyz(lexer.rootFolder, folder, sizeof(lexer.rootFolder)); }

// Points into the shared state, so the text changes with the next Script_SetRootFolder.
const char* Script_RootFolder() { return lexer.rootFolder; }

const scriptPunctuation_t* Script_DefaultPunctuations() { return defaultPunctuations.data(); }

// Opens root folder, slash and name as one path, but the script keeps the bare name for its
// messages. Null means the file did not open or memory ran out; the host handle is closed on each
// path where one was given.
scriptState_t* Script_OpenFile(const char* name) {
  char path[64];
  // Longer paths are cut to the buffer.
  path[0] = '\0';
  if (lexer.rootFolder[0]) {
    K_strncpyz(path, lexer.rootFolder, sizeof(path));
    K_strcat(path, sizeof(path), "/");
  }
  K_strcat(path, sizeof(path), name);
  int32_t handle = 0;
  const int32_t length = botHost().FileOpen(path, &handle, 0);
  // The handle decides success, not the length. A negative length is turned away later by
  // allocScript.
  if (!handle) {
    return nullptr;
  }
  scriptState_t* script = allocScript(length, name);
  if (!script) {
    botHost().FileClose(handle);
    return nullptr;
  }
  // A short read leaves zero bytes, which end the text where the file did.
  std::memset(script->buffer, 0, static_cast<size_t>(length));
  botHost().FileRead(script->buffer, length, handle);
  botHost().FileClose(handle);
  return script;
}

// The text is copied, so the caller may drop its own afterwards, and it needs no terminator
// because length bounds it. A length of 0 gives a valid script without tokens.
scriptState_t* Script_OpenMemory(const char* text, int32_t length, const char* name) {
  scriptState_t* script = allocScript(length, name);
  if (script && length > 0) {
    std::memcpy(script->buffer, text, static_cast<size_t>(length));
  }
  return script;
}

void Script_Release(scriptState_t* script) {
  if (!script) {
    return;
  }
  // The index is a block of its own and must go first, while the script that points to it still
  // exists. punctuationNext lies in the same block and needs no free; the punctuation table is not
  // owned. White space pointers in tokens still held dangle after this.
  BotMem_Free(script->punctuationFirst);
  BotMem_Free(script);
}

// Replaces all flags, so to add one, combine it with Script_GetFlags.
void Script_AssignFlags(scriptState_t* script, int32_t flags) { script->flags = flags; }

int32_t Script_GetFlags(const scriptState_t* script) { return script->flags; }

// Rewinds to the start and drops a token that was put back. Text, flags and punctuation stay as
// they are.
void Script_Reset(scriptState_t* script) {
  script->cursor = script->buffer;
  script->lastCursor = script->buffer;
  script->whiteSpaceStart = nullptr;
  script->whiteSpaceEnd = nullptr;
  script->line = 1;
  script->lastLine = 1;
  script->tokenAvailable = 0;
  resetToken(&script->lastToken);
}

// Looks at the cursor only: with trailing white space it still gives 0 although no token is left,
// and a token put back is not counted.
int32_t Script_AtEnd(const scriptState_t* script) { return script->cursor >= script->end; }

// Counts from the start of the last read, so lines inside joined strings are included. For two
// strings on neighbouring lines this gives 1, while the token's linesCrossed covers just the lines
// before it.
int32_t Script_LinesCrossed(const scriptState_t* script) { return script->line - script->lastLine; }

// ---- Reporting ----

void Script_ReportError(scriptState_t* script, const char* format, ...) {
  // The flag silences the message only; the reader that failed still returns 0.
  if (script->flags & SCRIPTFLAG_NO_ERRORS) {
    return;
  }
  va_list args;
  va_start(args, format);
  report(script, BOTPRINT_ERROR, format, args);
  va_end(args);
}

void Script_ReportWarning(scriptState_t* script, const char* format, ...) {
  if (script->flags & SCRIPTFLAG_NO_WARNINGS) {
    return;
  }
  va_list args;
  va_start(args, format);
  report(script, BOTPRINT_WARNING, format, args);
  va_end(args);
}

// ---- Punctuation ----

void Script_InstallPunctuations(scriptState_t* script, const scriptPunctuation_t* table) {
  // Builds the index alone. Its rows are positions in the table, so script->punctuations must be
  // set to the same table, as Script_SetPunctuations does. The old index goes first: if the
  // allocation fails, the script has none and readPunctuation refuses everything.
  BotMem_Free(script->punctuationFirst);
  script->punctuationFirst = nullptr;
  script->punctuationNext = nullptr;
  int32_t rows = 0;
  // Rows are linked by int16_t numbers, so rows past INT16_MAX are ignored.
  while (table[rows].text && rows < INT16_MAX) {
    rows++;
  }
  // One block holds 256 chain heads, one for each first byte, and then one link per row. The
  // default table's 52 rows take 308 entries.
  int16_t* index = static_cast<int16_t*>(BotMem_Alloc(static_cast<int32_t>((256 + rows) * sizeof(int16_t))));
  if (!index) {
    return;
  }
  int16_t* first = index;
  int16_t* next = index + 256;
  for (int32_t c = 0; c < 256; c++) {
    first[c] = -1;
  }
  for (int32_t row = 0; row < rows; row++) {
    const size_t length = std::strlen(table[row].text);
    // An empty text has no first byte to file it under, and would match everywhere without moving
    // the cursor.
    if (length == 0) {
      next[row] = -1;
      continue;
    }
    const int32_t c = static_cast<unsigned char>(table[row].text[0]);
    int32_t previous = -1;
    int32_t current = first[c];
    // Finds the place behind all texts at least as long. With ">" in row 0 and ">>" in row 1, the
    // second stops at once, becomes the head and links to row 0. Equal lengths keep their table
    // order.
    while (current >= 0 && std::strlen(table[current].text) >= length) {
      previous = current;
      current = next[current];
    }
    next[row] = static_cast<int16_t>(current);
    if (previous < 0) {
      first[c] = static_cast<int16_t>(row);
    } else {
      next[previous] = static_cast<int16_t>(row);
    }
  }
  script->punctuationFirst = first;
  script->punctuationNext = next;
}

void Script_SetPunctuations(scriptState_t* script, const scriptPunctuation_t* table) {
  // Null selects the default table. Only the pointer is kept, so a caller's own table must outlive
  // the script.
  const scriptPunctuation_t* chosen = table ? table : defaultPunctuations.data();
  Script_InstallPunctuations(script, chosen);
  script->punctuations = chosen;
}

// Searches by id from the top, so the first row wins if an id occurs twice. The result is meant
// for messages and is never null.
const char* Script_PunctuationText(const scriptState_t* script, int32_t id) {
  for (const scriptPunctuation_t* p = script->punctuations; p && p->text; p++) {
    if (p->id == id) {
      return p->text;
    }
  }
  return "unknown punctuation";
}

// ---- Readers ----

int32_t Script_NextToken(scriptState_t* script, scriptToken_t* token) {
  // A token put back is handed out without moving the cursor or changing lastCursor and lastLine.
  if (script->tokenAvailable) {
    script->tokenAvailable = 0;
    *token = script->lastToken;
    return 1;
  }
  // The position is saved before the white space, so that rewinding to it reads the same white
  // space and gives the same linesCrossed again.
  script->lastCursor = script->cursor;
  script->lastLine = script->line;
  resetToken(token);
  script->whiteSpaceStart = script->cursor;
  token->whiteSpaceStart = script->cursor;
  // The end of the text gives 0 just as a bad token does, but without an error report.
  if (!skipWhiteSpace(script)) {
    return 0;
  }
  script->whiteSpaceEnd = script->cursor;
  token->whiteSpaceEnd = script->cursor;
  token->line = script->line;
  token->linesCrossed = script->line - script->lastLine;
  const int32_t c = peek(script);
  int32_t result;
  // The order of the tests matters. ".5" must be seen as a number before "." is tried as
  // punctuation, and digits must be tested before names. "-5" becomes two tokens, a minus and a
  // number.
  if (c == '"' || c == '\'') {
    result = readString(script, token, c);
  } else if (isDigit(c) || (c == '.' && isDigit(peek(script, 1)))) {
    result = readNumber(script, token);
  } else if (isLetter(c) || c == '_') {
    result = readName(script, token);
  } else {
    result = readPunctuation(script, token);
  }
  // Only a good token is remembered, so after a failed read Script_UnreadLast brings back the one
  // before it.
  if (result) {
    script->lastToken = *token;
  }
  return result;
}

namespace {

// The lexer as a token source of the Expect/Check family: taking a token back
// rewinds the cursor to where it started.
struct scriptReader_t {
  static int32_t read(scriptState_t* script, scriptToken_t* token) { return Script_NextToken(script, token); }
  static void unread(scriptState_t* script) {
    // Only one step back is possible, because lastCursor and lastLine hold the start of a single
    // read.
    script->cursor = script->lastCursor;
    script->line = script->lastLine;
  }
  // The text goes through "%s" so that percent signs in it are printed and not read as formats.
  static void error(scriptState_t* script, const char* text) { Script_ReportError(script, "%s", text); }
  static int32_t checkPunctuation(scriptState_t* script, int32_t subtype, const scriptToken_t* token) {
    if (subtype < 0) {
      Script_ReportError(script, "BUG: wrong punctuation subtype");
      return 0;
    }
    // A punctuation subtype is an id, compared whole, unlike the bit flags in a number's subtype.
    if (token->subtype != subtype) {
      Script_ReportError(script, "expected %s, found %s", Script_PunctuationText(script, subtype), token->text);
      return 0;
    }
    return 1;
  }
};

}  // namespace

const char* tokenTypeWord(int32_t type) {
  switch (type) {
    case TOKEN_STRING: return "string";
    case TOKEN_LITERAL: return "literal";
    case TOKEN_NUMBER: return "number";
    case TOKEN_NAME: return "name";
    case TOKEN_PUNCTUATION: return "punctuation";
    default: return "";
  }
}

// The buffer must hold TOKEN_REPORT_SIZE bytes, since no size is passed; longer text is cut.
void tokenReportText(char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, TOKEN_REPORT_SIZE, format, args);
  va_end(args);
}

// The base word is copied and the others are appended, so the base tests must come first. 10UL
// gives "decimal long unsigned integer".
void numberKindText(int32_t subtype, char* text, int32_t size) {
  text[0] = 0;
  if (subtype & NUMBER_DECIMAL) K_strncpyz(text, "decimal", size);
  if (subtype & NUMBER_HEX) K_strncpyz(text, "hex", size);
  if (subtype & NUMBER_OCTAL) K_strncpyz(text, "octal", size);
  if (subtype & NUMBER_BINARY) K_strncpyz(text, "binary", size);
  if (subtype & NUMBER_LONG) K_strcat(text, size, " long");
  if (subtype & NUMBER_UNSIGNED) K_strcat(text, size, " unsigned");
  if (subtype & NUMBER_FLOAT) K_strcat(text, size, " float");
  if (subtype & NUMBER_INTEGER) K_strcat(text, size, " integer");
}

// This and the wrappers below run shared templates over scriptReader_t, which makes them read
// through Script_NextToken and give a token back by rewinding the cursor rather than through
// tokenAvailable.
int32_t Script_ExpectType(scriptState_t* script, int32_t type, int32_t subtype, scriptToken_t* token) {
  return expectTokenType<scriptReader_t>(script, type, subtype, token);
}

int32_t Script_ExpectString(scriptState_t* script, const char* text) {
  return expectTokenString<scriptReader_t>(script, text);
}

int32_t Script_ExpectAny(scriptState_t* script, scriptToken_t* token) {
  return expectAnyToken<scriptReader_t>(script, token);
}

int32_t Script_CheckString(scriptState_t* script, const char* text) {
  return checkTokenString<scriptReader_t>(script, text);
}

int32_t Script_CheckType(scriptState_t* script, int32_t type, int32_t subtype, scriptToken_t* token) {
  return checkTokenType<scriptReader_t>(script, type, subtype, token);
}

int32_t Script_SkipUntilString(scriptState_t* script, const char* text) {
  return skipUntilTokenString<scriptReader_t>(script, text);
}

// Nothing is copied, since lastToken already holds the last good read. There is one slot, so a
// second call before the next read changes nothing.
void Script_UnreadLast(scriptState_t* script) { script->tokenAvailable = 1; }

void Script_UnreadToken(scriptState_t* script, const scriptToken_t* token) {
  // Overwrites the remembered token. The cursor stays, so the token need not come from this
  // script's text.
  script->lastToken = *token;
  script->tokenAvailable = 1;
}

// Hands out the white space before the last token one character at a time, comments included, by
// moving the script's own start pointer. The token's copy of that pointer is untouched.
char Script_NextChar(scriptState_t* script) {
  if (script->whiteSpaceStart && script->whiteSpaceStart < script->whiteSpaceEnd) {
    return *script->whiteSpaceStart++;
  }
  return 0;
}

// Accepts one optional minus, even with white space after it, and leaves *value alone on failure.
// "--5" is refused, because "--" is a single punctuation.
int32_t Script_ReadSignedInt(scriptState_t* script, int32_t* value) {
  scriptToken_t token;
  if (!Script_NextToken(script, &token)) {
    Script_ReportError(script, "Missing integer value");
    return 0;
  }
  bool negative = false;
  if (token.type == TOKEN_PUNCTUATION && token.subtype == P_SUB) {
    negative = true;
    if (!Script_NextToken(script, &token)) {
      Script_ReportError(script, "Missing integer value");
      return 0;
    }
  }
  // The sign is applied to the unsigned value afterwards, so 2147483648 after a minus gives the
  // lowest int32_t without signed overflow.
  if (token.type != TOKEN_NUMBER || (token.subtype & NUMBER_FLOAT)) {
    Script_ReportError(script, "expected integer value, found %s", token.text);
    return 0;
  }
  *value = static_cast<int32_t>(negative ? 0u - token.intValue : token.intValue);
  return 1;
}

int32_t Script_ReadSignedFloat(scriptState_t* script, float* value) {
  scriptToken_t token;
  if (!Script_NextToken(script, &token)) {
    Script_ReportError(script, "Missing float value");
    return 0;
  }
  bool negative = false;
  if (token.type == TOKEN_PUNCTUATION && token.subtype == P_SUB) {
    negative = true;
    if (!Script_NextToken(script, &token)) {
      Script_ReportError(script, "Missing float value");
      return 0;
    }
  }
  // Integers are accepted as well, because readNumber fills floatValue for both kinds: "3" gives
  // 3.0.
  if (token.type != TOKEN_NUMBER) {
    Script_ReportError(script, "expected float value, found %s", token.text);
    return 0;
  }
  *value = negative ? -token.floatValue : token.floatValue;
  return 1;
}

// Compares raw characters, not tokens, so the text is also found inside a name or string, but not
// inside a comment, which is skipped whole. The cursor stops on the match without consuming it.
int32_t Script_SkipTo(scriptState_t* script, const char* text) {
  const size_t length = std::strlen(text);
  while (skipWhiteSpace(script)) {
    if (static_cast<size_t>(script->end - script->cursor) >= length &&
        std::memcmp(script->cursor, text, length) == 0) {
      return 1;
    }
    script->cursor++;
  }
  return 0;
}

void Script_StripQuotes(char* text) {
  size_t length = std::strlen(text);
  if (length > 0 && text[0] == '"') {
    // Moving length bytes takes the terminator along. For "ab" in quotes, 4 bytes move, length
    // becomes 3, and the closing quote at index 2 is then cut.
    std::memmove(text, text + 1, length);
    length--;
  }
  // The length is tested again because a text of one lone quote is empty by now, and length - 1
  // would wrap.
  if (length > 0 && text[length - 1] == '"') {
    text[length - 1] = '\0';
  }
}

// Each end is handled on its own, so a text with a quote at one end only loses just that one.
// Double quotes are kept.
void Script_StripSingleQuotes(char* text) {
  size_t length = std::strlen(text);
  if (length > 0 && text[0] == '\'') {
    std::memmove(text, text + 1, length);
    length--;
  }
  if (length > 0 && text[length - 1] == '\'') {
    text[length - 1] = '\0';
  }
}
