// The chat files every bot shares: message texts, the synonym, random-string and
// match-template files with their loaders, the random-string pick, and the
// diagnostic dumps of those lists to the bot log.
// May call: the precompiler, the library allocator and log; nothing else.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "ai_internal.h"
#include "core/kstring.h"

namespace {

// Turns chat source files into linked lists in hunk memory, then picks from or prints those lists.
// Synonym and random-string files are parsed twice through loadTwoPass: the first pass has no
// memory and lets chatTake add up sizes, the second fills a block of that size, so both passes
// have to request the same records in the same order. Templates take one pass and allocate record
// by record. The pick and the dumps read the lists back through chatModule().
bool isPunct(const scriptToken_t& token, const char* text) {
  return token.type == TOKEN_PUNCTUATION && std::strcmp(token.text, text) == 0;
}

bool isInteger(const scriptToken_t& token) {
  return token.type == TOKEN_NUMBER && (token.subtype & NUMBER_INTEGER);
}

// Appends piece to a message buffer; false when the text would pass 255 characters.
bool appendText(char* buffer, const char* piece) {
  // The sum is checked before anything is copied, so a refused piece leaves the buffer as it was.
  // With a limit of 255, 250 characters plus 5 fit and 250 plus 6 do not.
  const size_t have = std::strlen(buffer);
  const size_t add = std::strlen(piece);
  if (have + add > static_cast<size_t>(CHAT_MESSAGE_SIZE - 1)) {
    return false;
  }
  std::memcpy(buffer + have, piece, add + 1);
  return true;
}

// A null result has already been logged, so callers just return. A source that does open belongs
// to the caller, who hands it to Precomp_Free whether or not the parse succeeded.
precompSource_t* openChatFile(const char* fileName) {
  Precomp_SetRootFolder("botfiles");
  precompSource_t* source = Precomp_LoadFile(fileName);
  if (!source) {
    botPrint(BOTPRINT_ERROR, "couldn't load %s\n", fileName);
  }
  return source;
}

// ---- Synonyms ----

// One pass over the synonym file; on the fill pass the records come from block.
bool parseSynonyms(precompSource_t* source, chatBlock_t* block, chatSynonymList_t** first) {
  // Bits of the context blocks open at this point, or-ed together. For 1 { 4 { [...] } } the list
  // gets 5, and closing the inner block takes it back to 1.
  int32_t context = 0;
  int32_t levels[CHAT_MAX_CONTEXT_LEVELS];
  int32_t depth = 0;
  chatSynonymList_t* last = nullptr;
  scriptToken_t token;
  while (Precomp_GetToken(source, &token)) {
    if (isInteger(token)) {
      if (depth >= CHAT_MAX_CONTEXT_LEVELS) {
        Precomp_ReportError(source, "more than %d context levels", CHAT_MAX_CONTEXT_LEVELS);
        return false;
      }
      if (!Precomp_ExpectString(source, "{")) {
        return false;
      }
      levels[depth++] = static_cast<int32_t>(token.intValue);
      context |= static_cast<int32_t>(token.intValue);
    } else if (isPunct(token, "}")) {
      if (depth == 0) {
        Precomp_ReportError(source, "too many }");
        return false;
      }
      context &= ~levels[--depth];
    } else if (isPunct(token, "[")) {
      // Null while measuring. Parsing goes on regardless, because the entries still have to be
      // counted into block->used, and the stores below are guarded for that reason.
      chatSynonymList_t* list = static_cast<chatSynonymList_t*>(chatTake(block, sizeof(chatSynonymList_t)));
      if (list) {
        list->context = context;
      }
      chatSynonym_t* lastSynonym = nullptr;
      int32_t entries = 0;
      for (;;) {
        scriptToken_t text;
        scriptToken_t weight;
        if (!Precomp_ExpectString(source, "(") || !Precomp_ExpectType(source, TOKEN_STRING, 0, &text)) {
          return false;
        }
        Script_StripQuotes(text.text);
        if (!text.text[0]) {
          Precomp_ReportError(source, "empty string");
          return false;
        }
        if (!Precomp_ExpectString(source, ",") || !Precomp_ExpectType(source, TOKEN_NUMBER, 0, &weight) ||
            !Precomp_ExpectString(source, ")")) {
          return false;
        }
        chatSynonym_t* synonym = static_cast<chatSynonym_t*>(chatTake(block, sizeof(chatSynonym_t)));
        char* copy = chatTakeString(block, text.text);
        if (synonym && copy && list) {
          synonym->text = copy;
          synonym->weight = weight.floatValue;
          (lastSynonym ? lastSynonym->next : list->firstSynonym) = synonym;
          lastSynonym = synonym;
          list->totalWeight += weight.floatValue;
        }
        entries++;
        if (Precomp_CheckString(source, "]")) {
          break;
        }
        if (!Precomp_ExpectString(source, ",")) {
          return false;
        }
      }
      if (entries < 2) {
        Precomp_ReportError(source, "synonym must have at least two entries");
        return false;
      }
      if (list) {
        (last ? last->next : *first) = list;
        last = list;
      }
    } else if (token.type == TOKEN_PUNCTUATION) {
      Precomp_ReportError(source, "unexpected %s", token.text);
      return false;
    }
  }
  if (depth > 0) {
    Precomp_ReportError(source, "missing }");
    return false;
  }
  // A block that ran out gave null records that were left unlinked, so the list may be incomplete
  // even though the syntax was fine. While measuring, overrun stays false.
  return !block->overrun;
}

// ---- Random strings ----

bool parseRandomStrings(precompSource_t* source, chatBlock_t* block, chatRandomList_t** first) {
  chatRandomList_t* last = nullptr;
  scriptToken_t token;
  char text[CHAT_MESSAGE_SIZE];
  while (Precomp_GetToken(source, &token)) {
    if (token.type != TOKEN_NAME) {
      Precomp_ReportError(source, "unknown random %s", token.text);
      return false;
    }
    if (!Precomp_ExpectString(source, "=") || !Precomp_ExpectString(source, "{")) {
      return false;
    }
    chatRandomList_t* list = static_cast<chatRandomList_t*>(chatTake(block, sizeof(chatRandomList_t)));
    char* name = chatTakeString(block, token.text);
    if (list) {
      list->name = name;
    }
    while (!Precomp_CheckString(source, "}")) {
      if (!BotChatReadMessageText(source, text)) {
        return false;
      }
      chatRandomString_t* entry = static_cast<chatRandomString_t*>(chatTake(block, sizeof(chatRandomString_t)));
      char* copy = chatTakeString(block, text);
      if (list && entry && copy) {
        entry->text = copy;
        // New strings go to the front, so the list runs in reverse file order. A pick by random
        // index is not affected by that.
        entry->next = list->firstString;
        list->firstString = entry;
        list->numStrings++;
      }
    }
    // Lists keep file order, unlike their strings. This matters when a name occurs twice, since
    // BotChatPickRandomString takes the first one that has strings.
    if (list && name) {
      (last ? last->next : *first) = list;
      last = list;
    }
  }
  return !block->overrun;
}

// Runs parse twice over the file: once to measure, once to fill one hunk block.
template <typename List>
List* loadTwoPass(const char* fileName, bool (*parse)(precompSource_t*, chatBlock_t*, List**)) {
  // A null base puts chatTake in measuring mode, where it adds up sizes and hands out nothing, so
  // first stays null through that pass.
  chatBlock_t block = {};
  List* first = nullptr;
  precompSource_t* source = openChatFile(fileName);
  if (!source) {
    return nullptr;
  }
  const bool measured = parse(source, &block, &first);
  Precomp_Free(source);
  if (!measured) {
    return nullptr;
  }
  const size_t size = block.used;
  // A file without records loads without error but gives null, the same value as a failure; the
  // log line tells them apart.
  if (size == 0) {
    botPrint(BOTPRINT_MESSAGE, "loaded %s\n", fileName);
    return nullptr;
  }
  if (size > INT32_MAX) {
    botPrint(BOTPRINT_ERROR, "%s is too large\n", fileName);
    return nullptr;
  }
  // Resetting also clears used; left at the measured total, it would make the first take of the
  // fill pass find no room.
  block = {};
  block.base = static_cast<char*>(BotMem_HunkAllocZeroed(static_cast<int32_t>(size)));
  block.size = size;
  if (!block.base) {
    botPrint(BOTPRINT_ERROR, "no memory for %s\n", fileName);
    return nullptr;
  }
  // The first source was read to its end and freed, so the file is opened again. If its contents
  // grew in between, chatTake sets overrun rather than writing past the block.
  source = openChatFile(fileName);
  if (!source) {
    return nullptr;
  }
  const bool filled = parse(source, &block, &first);
  Precomp_Free(source);
  if (!filled) {
    if (block.overrun) {
      botPrint(BOTPRINT_ERROR, "%s read differently the second time\n", fileName);
    }
    return nullptr;
  }
  botPrint(BOTPRINT_MESSAGE, "loaded %s\n", fileName);
  return first;
}

// ---- Match templates ----

int32_t readTemplates(precompSource_t* source, chatTemplate_t** first) {
  chatTemplate_t* last = nullptr;
  scriptToken_t token;
  while (Precomp_GetToken(source, &token)) {
    if (!isInteger(token)) {
      Precomp_ReportError(source, "expected integer, found %s", token.text);
      return 0;
    }
    // One context number covers the whole brace block, and blocks do not nest: after the { only
    // templates are read. In 1 { 0, "is" = (3, 2); } the entry gets context 1, type 3 and subtype
    // 2.
    const int32_t context = static_cast<int32_t>(token.intValue);
    if (!Precomp_ExpectString(source, "{")) {
      return 0;
    }
    while (!Precomp_CheckString(source, "}")) {
      chatTemplate_t* entry = static_cast<chatTemplate_t*>(BotMem_HunkAllocZeroed(sizeof(chatTemplate_t)));
      if (!entry) {
        Precomp_ReportError(source, "out of memory");
        return 0;
      }
      entry->context = context;
      scriptToken_t type;
      scriptToken_t subtype;
      // chatReadPieces consumes the = itself, so the bracketed pair comes next. The tests run left
      // to right and stop at the first that fails, so type and subtype are stored after the whole
      // statement has passed.
      if (!chatReadPieces(source, "=", &entry->firstPiece) || !Precomp_ExpectString(source, "(") ||
          !Precomp_ExpectType(source, TOKEN_NUMBER, NUMBER_INTEGER, &type) || !Precomp_ExpectString(source, ",") ||
          !Precomp_ExpectType(source, TOKEN_NUMBER, NUMBER_INTEGER, &subtype) ||
          !Precomp_ExpectString(source, ")") || !Precomp_ExpectString(source, ";")) {
        return 0;
      }
      entry->type = static_cast<int32_t>(type.intValue);
      entry->subtype = static_cast<int32_t>(subtype.intValue);
      (last ? last->next : *first) = entry;
      last = entry;
    }
  }
  return 1;
}

}  // namespace

// ---- Shared readers ----

void* chatTake(chatBlock_t* block, size_t size) {
  constexpr size_t align = alignof(std::max_align_t);
  // Rounds up to the strictest basic alignment, so records and strings can follow one another in a
  // block. At an alignment of 16, 20 bytes take 32 and 32 stay 32. The mask works because an
  // alignment is a power of two.
  const size_t rounded = (size + align - 1) & ~(align - 1);
  if (!block->base) {
    block->used += rounded;
    return nullptr;
  }
  // used never passes size, so the subtraction cannot wrap. After one refusal the flag makes later
  // takes fail too, even small ones that would fit, so a parser needs to test it just once, at its
  // end.
  if (block->overrun || rounded > block->size - block->used) {
    block->overrun = true;
    return nullptr;
  }
  void* at = block->base + block->used;
  block->used += rounded;
  // Callers depend on zeroed records: they do not set next pointers, counts or totals when a
  // record is made.
  std::memset(at, 0, rounded);
  return at;
}

char* chatTakeString(chatBlock_t* block, const char* text) {
  const size_t length = std::strlen(text) + 1;
  char* copy = static_cast<char*>(chatTake(block, length));
  if (copy) {
    std::memcpy(copy, text, length);
  }
  return copy;
}

// Reads comma-separated pieces up to and including end, with at least one piece required. Returns
// 0 on an error; *first may then already point at pieces read before it. The input 0, "is" |
// "was", 1 gives variable 0, one string piece with two alternatives, then variable 1.
int32_t chatReadPieces(precompSource_t* source, const char* end, chatTemplatePiece_t** first) {
  chatTemplatePiece_t* last = nullptr;
  chatTemplatePiece_t* beforeLast = nullptr;
  scriptToken_t token;
  for (;;) {
    if (!Precomp_ExpectAny(source, &token)) {
      return 0;
    }
    chatTemplatePiece_t* piece = static_cast<chatTemplatePiece_t*>(BotMem_HunkAllocZeroed(sizeof(chatTemplatePiece_t)));
    if (!piece) {
      Precomp_ReportError(source, "out of memory");
      return 0;
    }
    if (isInteger(token)) {
      if (token.intValue >= static_cast<uint32_t>(CHAT_MAX_VARIABLES)) {
        Precomp_ReportError(source, "can't have more than %d match variables", CHAT_MAX_VARIABLES);
        return 0;
      }
      // A variable ends where the next text begins: two with nothing certain
      // between them cannot be told apart.
      const auto hasEmpty = [](const chatTemplatePiece_t* p) {
        for (const chatAlternative_t* a = p->firstAlternative; a; a = a->next) {
          if (!a->text[0]) {
            return true;
          }
        }
        return false;
      };
      // An optional text counts as nothing certain: 0, "a" | "", 1 is refused because the middle
      // piece may be empty, while 0, "a", 1 passes.
      if (last && (last->kind == PIECE_VARIABLE ||
                   (hasEmpty(last) && beforeLast && beforeLast->kind == PIECE_VARIABLE))) {
        Precomp_ReportError(source, "not allowed to have adjacent variables");
        return 0;
      }
      piece->kind = PIECE_VARIABLE;
      piece->variable = static_cast<int32_t>(token.intValue);
    } else if (token.type == TOKEN_STRING) {
      piece->kind = PIECE_STRING;
      chatAlternative_t* lastAlternative = nullptr;
      for (;;) {
        Script_StripQuotes(token.text);
        // Struct and text share one allocation: the characters start right after the struct, at
        // alternative + 1, and the size has room for the terminator that strcpy writes.
        chatAlternative_t* alternative = static_cast<chatAlternative_t*>(
            BotMem_HunkAllocZeroed(static_cast<int32_t>(sizeof(chatAlternative_t) + std::strlen(token.text) + 1)));
        if (!alternative) {
          Precomp_ReportError(source, "out of memory");
          return 0;
        }
        alternative->text = reinterpret_cast<char*>(alternative + 1);
        std::strcpy(alternative->text, token.text);
        (lastAlternative ? lastAlternative->next : piece->firstAlternative) = alternative;
        lastAlternative = alternative;
        if (!Precomp_CheckString(source, "|")) {
          break;
        }
        if (!Precomp_ExpectType(source, TOKEN_STRING, 0, &token)) {
          return 0;
        }
      }
    } else {
      Precomp_ReportError(source, "invalid token %s", token.text);
      return 0;
    }
    (last ? last->next : *first) = piece;
    // beforeLast takes the old last before last moves on, which gives the adjacency test its view
    // of two pieces back.
    beforeLast = last;
    last = piece;
    if (Precomp_CheckString(source, end)) {
      return 1;
    }
    if (!Precomp_ExpectString(source, ",")) {
      return 0;
    }
  }
}

// Builds one message up to its closing ; in a buffer that must hold CHAT_MESSAGE_SIZE bytes. The
// input "hi ", 0, foo; becomes hi and a space, then v0 between two escapes, then rfoo between two
// escapes: 13 characters. On failure the buffer may hold the part read so far.
int32_t BotChatReadMessageText(precompSource_t* source, char* buffer) {
  buffer[0] = '\0';
  scriptToken_t token;
  for (;;) {
    if (!Precomp_ExpectAny(source, &token)) {
      return 0;
    }
    char piece[MAX_TOKEN + 16];
    if (token.type == TOKEN_STRING) {
      Script_StripQuotes(token.text);
      K_strncpyz(piece, token.text, sizeof(piece));
    } else if (isInteger(token)) {
      // Read unsigned and refused here, so no line that loaded can name a
      // variable outside the match record.
      if (token.intValue >= static_cast<uint32_t>(CHAT_MAX_VARIABLES)) {
        Precomp_ReportError(source, "variable %" PRIu32 " out of range, at most %d", token.intValue,
                            CHAT_MAX_VARIABLES - 1);
        return 0;
      }
      std::snprintf(piece, sizeof(piece), "%cv%" PRIu32 "%c", CHAT_ESCAPE, token.intValue, CHAT_ESCAPE);
    } else if (token.type == TOKEN_NAME) {
      // The name is not looked up here; BotCheckChatMessageIntegrety is what tests it against the
      // loaded random lists.
      std::snprintf(piece, sizeof(piece), "%cr%s%c", CHAT_ESCAPE, token.text, CHAT_ESCAPE);
    } else {
      Precomp_ReportError(source, "unknown message component %s", token.text);
      return 0;
    }
    if (!appendText(buffer, piece)) {
      Precomp_ReportError(source, "chat message too long");
      return 0;
    }
    if (Precomp_CheckString(source, ";")) {
      return 1;
    }
    if (!Precomp_ExpectString(source, ",")) {
      return 0;
    }
  }
}

chatSynonymList_t* BotChatLoadSynonyms(const char* fileName) { return loadTwoPass(fileName, parseSynonyms); }

chatRandomList_t* BotChatLoadRandomStrings(const char* fileName) {
  return loadTwoPass(fileName, parseRandomStrings);
}

// Records come from the hunk, which only a map change clears: a file that fails
// part-way leaves what it read there, unreachable.
chatTemplate_t* BotChatLoadTemplates(const char* fileName) {
  precompSource_t* source = openChatFile(fileName);
  if (!source) {
    return nullptr;
  }
  chatTemplate_t* first = nullptr;
  const int32_t ok = readTemplates(source, &first);
  Precomp_Free(source);
  if (!ok) {
    return nullptr;
  }
  botPrint(BOTPRINT_MESSAGE, "loaded %s\n", fileName);
  return first;
}

// The pick stays inside the list even when the random unit is exactly 1: the
// last string is taken then, so a list that has strings always yields one.
const char* BotChatPickRandomString(const char* name) {
  for (const chatRandomList_t* list = chatModule().randomLists; list; list = list->next) {
    // A list with no strings is passed over, so a later list of the same name can still answer.
    // The caller gets null when none does, and otherwise a pointer into the list, not a copy.
    if (std::strcmp(list->name, name) != 0 || list->numStrings < 1) {
      continue;
    }
    // The cast drops the fraction: with 4 strings a random unit of 0.6 gives 2.4, so n is 2 and
    // the third entry is taken.
    int32_t n = static_cast<int32_t>(chatRandom() * static_cast<float>(list->numStrings));
    if (n >= list->numStrings) {
      n = list->numStrings - 1;
    }
    const chatRandomString_t* entry = list->firstString;
    for (int32_t i = 0; i < n && entry; i++) {
      entry = entry->next;
    }
    if (entry) {
      return entry->text;
    }
  }
  return nullptr;
}

// ---- Dumps ----

namespace {

// A chat text for the log, escapes written out as the file would give them.
void logText(FILE* file, const char* text) {
  for (const char* c = text; *c; c++) {
    if (*c == CHAT_ESCAPE) {
      std::fputs("\\1", file);
    } else {
      std::fputc(*c, file);
    }
  }
}

}  // namespace

void BotDumpSynonyms() {
  FILE* file = BotLog_File();
  if (!file) {
    return;
  }
  for (const chatSynonymList_t* list = chatModule().synonyms; list; list = list->next) {
    // Nested context blocks come out merged, since the list holds just the combined bits: a list
    // from 4 inside 1 prints as 5.
    std::fprintf(file, "%d : [", list->context);
    for (const chatSynonym_t* s = list->firstSynonym; s; s = s->next) {
      std::fprintf(file, "(\"%s\", %1.2f)%s", s->text, static_cast<double>(s->weight), s->next ? ", " : "");
    }
    std::fprintf(file, "]\n");
  }
}

void BotDumpRandomStrings() {
  FILE* file = BotLog_File();
  if (!file) {
    return;
  }
  for (const chatRandomList_t* list = chatModule().randomLists; list; list = list->next) {
    std::fprintf(file, "%s = {", list->name);
    for (const chatRandomString_t* s = list->firstString; s; s = s->next) {
      std::fputc('"', file);
      logText(file, s->text);
      std::fprintf(file, "\"%s", s->next ? ", " : "");
    }
    std::fprintf(file, "}\n");
  }
}

void BotDumpTemplates() {
  FILE* file = BotLog_File();
  if (!file) {
    return;
  }
  for (const chatTemplate_t* t = chatModule().templates; t; t = t->next) {
    // Prints a template on a line of its own, as in 1 { 0, "is" | "was" = (3, 2); }, repeating the
    // context even when several templates came from one block.
    std::fprintf(file, "%d { ", t->context);
    for (const chatTemplatePiece_t* p = t->firstPiece; p; p = p->next) {
      if (p->kind == PIECE_VARIABLE) {
        std::fprintf(file, "%d", p->variable);
      } else {
        for (const chatAlternative_t* a = p->firstAlternative; a; a = a->next) {
          std::fprintf(file, "\"%s\"%s", a->text, a->next ? " | " : "");
        }
      }
      std::fprintf(file, "%s", p->next ? ", " : "");
    }
    std::fprintf(file, " = (%d, %d); }\n", t->type, t->subtype);
  }
}
