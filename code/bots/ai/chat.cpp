// The chat module's state and its run-time core: set-up and shutdown, chat states
// with their console message queues, the text routines (white space, substring and
// whole-word search, word and synonym replacement) and template matching.
// May call: the chat loaders, the library allocator and variables.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ai_internal.h"
#include "ai_testing.h"
#include "core/kstring.h"

namespace {

// The library's one random unit and its clock, the navigation world's time.
float libraryRandom() { return BotRandomUnit(); }
float libraryClock() { return AAS_WorldTime(); }

// The one record that the chat files share through chatModule. The clock and random source are set
// here, so chatTime and chatRandom work before BotChatSetup; the list heads start null, which the
// loops that walk them take as empty lists.
chatModule_t chat = {.synonyms = nullptr,
                     .randomLists = nullptr,
                     .templates = nullptr,
                     .replies = nullptr,
                     .freeMessages = nullptr,
                     .freeMessageCount = 0,
                     .states = {},
                     .cache = {},
                     .randomUnit = libraryRandom,
                     .clock = libraryClock};

// Folds ASCII letters only and takes no notice of the locale; a byte outside a to z comes back
// unchanged.
char foldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The zero test matters because strchr also finds the terminator of the set, so a zero byte would
// otherwise count as a word character.
bool isWordChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("'()+,-./:=?[]_", c) != nullptr);
}

// A narrower set than the characters BotChatCleanWhiteSpace drops: '?' is no separator, so "you"
// is not found as a whole word in "you?", but it is in "you!".
bool isWordSeparator(char c) { return c == ' ' || c == '!' || c == ',' || c == '.'; }

// Texts the slots rewrite in place are 256-byte records: the routine never looks
// past them and leaves them terminated within 255 characters.
void capRecord(char* text) {
  // memchr stops at the first zero, so a shorter terminated text is left alone. Without one in 256
  // bytes, the last byte is given up for the terminator.
  if (!std::memchr(text, 0, CHAT_MESSAGE_SIZE)) {
    text[CHAT_MESSAGE_SIZE - 1] = '\0';
  }
}

// Whole-word occurrence of word at or after from, or -1.
int32_t findWordFrom(const char* text, size_t from, const char* word) {
  const size_t length = std::strlen(word);
  const size_t textLength = std::strlen(text);
  // An empty word would match at every boundary and keep BotChatReplaceWords from moving forward,
  // so it counts as not found.
  if (length == 0) {
    return -1;
  }
  for (size_t p = from; p + length <= textLength; p++) {
    // The character before p is checked even when p equals from, so a search resumed in the middle
    // of a word does not take that spot for a word start.
    if (p > 0 && !isWordSeparator(text[p - 1])) {
      continue;
    }
    if (chatCompareNoCaseN(text + p, word, length) == 0 &&
        (text[p + length] == '\0' || isWordSeparator(text[p + length]))) {
      return static_cast<int32_t>(p);
    }
  }
  return -1;
}

void initMessageHeap() {
  // Emptied first, so that each early return below leaves a valid empty heap and not the records
  // of an earlier set-up.
  chat.freeMessages = nullptr;
  chat.freeMessageCount = 0;
  const int64_t count = static_cast<int64_t>(BotVar_RegisterValue("max_messages", "1024"));
  // Worked out in 64 bits, because the allocator takes a 32-bit size and the limit has to be
  // tested before the value is narrowed.
  const int64_t bytes = count * static_cast<int64_t>(sizeof(chatConsoleMessage_t));
  // Below one record the heap stays empty: every push then reports it is full.
  if (count < 1) {
    return;
  }
  if (bytes > 0x7FFFFFFF) {
    botPrint(BOTPRINT_ERROR, "max_messages %lld is too large\n", static_cast<long long>(count));
    return;
  }
  chatConsoleMessage_t* records =
      static_cast<chatConsoleMessage_t*>(BotMem_HunkAllocZeroed(static_cast<int32_t>(bytes)));
  if (!records) {
    return;
  }
  // Linking from the last record down leaves records[0] at the head. With a count of 3 the list
  // becomes 0, 1, 2, so records are first handed out in memory order.
  for (int64_t i = count - 1; i >= 0; i--) {
    records[i].next = chat.freeMessages;
    chat.freeMessages = &records[i];
  }
  chat.freeMessageCount = static_cast<int32_t>(count);
}

// Overwrites both links, so the caller must have taken the record out of its queue, and read next
// if it still needs it, before calling.
void freeMessage(chatConsoleMessage_t* message) {
  message->prev = nullptr;
  message->next = chat.freeMessages;
  chat.freeMessages = message;
  chat.freeMessageCount++;
}

}  // namespace

// ---- Shared inside the chat files ----

chatModule_t& chatModule() { return chat; }

float chatRandom() { return chat.randomUnit(); }

float chatTime() { return chat.clock(); }

// Valid handles run from 1 to CHAT_MAX_STATES, which leaves 0 free to mean failure. The range is
// tested before the array is read; callers must handle the null result, since the function returns
// after printing.
botChatState_t* chatLookup(int32_t handle) {
  if (handle <= 0 || handle > CHAT_MAX_STATES) {
    botPrint(BOTPRINT_FATAL, "chat state handle %d out of range\n", handle);
    return nullptr;
  }
  if (!chat.states[handle]) {
    botPrint(BOTPRINT_FATAL, "invalid chat state %d\n", handle);
    return nullptr;
  }
  return chat.states[handle];
}

// Orders by unsigned byte after folding to upper case, so '_' sorts after the letters and bytes
// above 127 come last. A string that is a prefix of the other ends first and sorts lower.
int32_t chatCompareNoCase(const char* a, const char* b) {
  for (;; a++, b++) {
    const char x = foldCase(*a);
    const char y = foldCase(*b);
    if (x != y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    if (!x) {
      return 0;
    }
  }
}

// Stops at a shared terminator, so count may run past the end of both strings. A count of 0
// compares equal.
int32_t chatCompareNoCaseN(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const char x = foldCase(a[i]);
    const char y = foldCase(b[i]);
    if (x != y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    if (!x) {
      return 0;
    }
  }
  return 0;
}

// Matches inside words too, unlike BotChatFindWord: "ann" is found in "Joanna". An empty part is
// found at 0 and gives true.
bool chatContainsNoCase(const char* text, const char* part) { return BotChatFindSubstring(text, part, 0) >= 0; }

// ---- Testing views ----

chatSynonymList_t* BotChat_Synonyms() { return chat.synonyms; }
chatRandomList_t* BotChat_RandomLists() { return chat.randomLists; }
chatTemplate_t* BotChat_Templates() { return chat.templates; }
chatReply_t* BotChat_Replies() { return chat.replies; }
// Does its own range test instead of using chatLookup, so probing a free or bad handle prints
// nothing.
botChatState_t* BotChat_StateForTests(int32_t handle) {
  return handle > 0 && handle <= CHAT_MAX_STATES ? chat.states[handle] : nullptr;
}
int32_t BotChat_FreeMessageRecords() { return chat.freeMessageCount; }
// Passing null puts the library's own source back.
void BotChat_SetRandomForTests(float (*unit)()) { chat.randomUnit = unit ? unit : libraryRandom; }
void BotChat_SetClockForTests(float (*seconds)()) { chat.clock = seconds ? seconds : libraryClock; }

// ---- Set-up and shutdown ----

int32_t BotChatSetup() {
  chat.synonyms = BotChatLoadSynonyms(BotVar_RegisterString("synfile", "syn.c"));
  chat.randomLists = BotChatLoadRandomStrings(BotVar_RegisterString("rndfile", "rnd.c"));
  chat.templates = BotChatLoadTemplates(BotVar_RegisterString("matchfile", "match.c"));
  // With nochat set the reply list is left as it is, null after start or shutdown, and
  // BotChatPickReply then finds nothing. Initial chats do not depend on it.
  if (!BotVar_RegisterValue("nochat", "0")) {
    chat.replies = BotChatLoadReplies(BotVar_RegisterString("rchatfile", "rchat.c"));
  }
  initMessageHeap();
  return BOTLIB_OK;
}

// States go first, because releasing one puts its messages back on the free list, which must still
// be intact. The list heads are dropped last, so a later set-up starts from an empty module.
void BotChatShutdown() {
  for (int32_t handle = 1; handle <= CHAT_MAX_STATES; handle++) {
    if (chat.states[handle]) {
      BotChatReleaseState(handle);
    }
  }
  chatFreeCache();
  chat.freeMessages = nullptr;
  chat.freeMessageCount = 0;
  chat.templates = nullptr;
  chat.randomLists = nullptr;
  chat.synonyms = nullptr;
  chat.replies = nullptr;
}

// ---- States ----

int32_t BotChatNewState() {
  for (int32_t handle = 1; handle <= CHAT_MAX_STATES; handle++) {
    if (!chat.states[handle]) {
      chat.states[handle] = static_cast<botChatState_t*>(BotMem_AllocZeroed(sizeof(botChatState_t)));
      // A failed allocation leaves the slot null, so the slot stays free and the caller gets 0,
      // the same answer as when the slots have run out.
      return chat.states[handle] ? handle : 0;
    }
  }
  return 0;
}

// Queued messages belong to the shared heap and not to the state, so they are handed back before
// the state is freed; otherwise those records would be lost to the other bots.
void BotChatReleaseState(int32_t handle) {
  botChatState_t* state = chatLookup(handle);
  if (!state) {
    return;
  }
  chatReleasePrivateChat(state);
  while (state->firstMessage) {
    chatConsoleMessage_t* message = state->firstMessage;
    // The head moves on before freeMessage reuses the record's next link for the free list.
    state->firstMessage = message->next;
    freeMessage(message);
  }
  BotMem_Free(state);
  chat.states[handle] = nullptr;
}

void BotChatAssignGender(int32_t handle, int32_t gender) {
  botChatState_t* state = chatLookup(handle);
  if (state) {
    // A value other than female or male becomes neuter, so exactly one of the three gender keys
    // holds for a state set here.
    state->gender = gender == CHAT_GENDER_FEMALE || gender == CHAT_GENDER_MALE ? gender : CHAT_GENDER_NEUTER;
  }
}

void BotChatAssignName(int32_t handle, const char* name, int32_t client) {
  botChatState_t* state = chatLookup(handle);
  if (state) {
    // BotChatSend issues its command as this client, while reply keys look for the name. A name
    // longer than the field is cut.
    state->client = client;
    K_strncpyz(state->name, name, sizeof(state->name));
  }
}

// ---- Console messages ----

void BotChatPushConsoleMessage(int32_t handle, int32_t type, const char* text) {
  botChatState_t* state = chatLookup(handle);
  if (!state) {
    return;
  }
  chatConsoleMessage_t* message = chat.freeMessages;
  if (!message) {
    botPrint(BOTPRINT_ERROR, "empty console message heap\n");
    return;
  }
  chat.freeMessages = message->next;
  chat.freeMessageCount--;
  // Wraps to 1 and skips 0, because BotChatPeekConsoleMessage returns 0 for an empty queue.
  state->nextMessageHandle = state->nextMessageHandle >= CHAT_MESSAGE_HANDLE_MAX ? 1 : state->nextMessageHandle + 1;
  message->handle = state->nextMessageHandle;
  message->time = chatTime();
  message->type = type;
  K_strncpyz(message->text, text, sizeof(message->text));
  message->next = nullptr;
  message->prev = state->lastMessage;
  (state->lastMessage ? state->lastMessage->next : state->firstMessage) = message;
  state->lastMessage = message;
  state->numMessages++;
}

// Removes the first message with this handle, wherever it stands in the queue. An unknown handle
// changes nothing.
void BotChatDropConsoleMessage(int32_t handle, int32_t messageHandle) {
  botChatState_t* state = chatLookup(handle);
  if (!state) {
    return;
  }
  for (chatConsoleMessage_t* message = state->firstMessage; message; message = message->next) {
    if (message->handle != messageHandle) {
      continue;
    }
    (message->prev ? message->prev->next : state->firstMessage) = message->next;
    (message->next ? message->next->prev : state->lastMessage) = message->prev;
    // Comes after the neighbours are joined, because it overwrites the links they are joined with.
    freeMessage(message);
    state->numMessages--;
    return;
  }
}

// Copies the oldest message but leaves it queued. The caller passes the returned handle to
// BotChatDropConsoleMessage to get to the next one. On 0, out is untouched.
int32_t BotChatPeekConsoleMessage(int32_t handle, botConsoleMessage_t* out) {
  botChatState_t* state = chatLookup(handle);
  if (!state || !state->firstMessage) {
    return 0;
  }
  const chatConsoleMessage_t* message = state->firstMessage;
  *out = {};
  out->handle = message->handle;
  out->time = message->time;
  out->type = message->type;
  K_strncpyz(out->text, message->text, sizeof(out->text));
  return message->handle;
}

int32_t BotChatConsoleMessageCount(int32_t handle) {
  const botChatState_t* state = chatLookup(handle);
  return state ? state->numMessages : 0;
}

// ---- Text ----

void BotChatCleanWhiteSpace(char* text) {
  capRecord(text);
  size_t out = 0;
  bool gap = false;
  for (size_t in = 0; text[in]; in++) {
    const unsigned char c = static_cast<unsigned char>(text[in]);
    if (!isWordChar(c)) {
      gap = true;
      continue;
    }
    // The blank is written only once a later word character turns up, which keeps the end clean.
    // At least one character was skipped by then, so out cannot overtake in and the rewrite is
    // safe in place.
    if (gap && out > 0) {
      text[out++] = ' ';
    }
    gap = false;
    text[out++] = static_cast<char>(c);
  }
  text[out] = '\0';
}

int32_t BotChatFindSubstring(const char* text, const char* part, int32_t caseSensitive) {
  if (!text || !part) {
    return -1;
  }
  const size_t textLength = std::strlen(text);
  const size_t partLength = std::strlen(part);
  // Besides saving work, this makes the result for a longer part plain: it can't fit. An empty
  // part passes and is found at 0.
  if (partLength > textLength) {
    return -1;
  }
  for (size_t i = 0; i + partLength <= textLength; i++) {
    const int32_t same = caseSensitive ? std::memcmp(text + i, part, partLength) == 0
                                       : chatCompareNoCaseN(text + i, part, partLength) == 0;
    if (same) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int32_t BotChatFindWord(const char* text, const char* word) { return findWordFrom(text, 0, word); }

// Replaces whole-word occurrences from left to right within a terminated 256-byte record. The
// search resumes behind the inserted text, so a replacement that contains the word cannot be
// expanded again.
void BotChatReplaceWords(char* text, const char* word, const char* replacement) {
  const size_t wordLength = std::strlen(word);
  const size_t replacementLength = std::strlen(replacement);
  size_t from = 0;
  int32_t found;
  while ((found = findWordFrom(text, from, word)) >= 0) {
    const size_t at = static_cast<size_t>(found);
    // An occurrence inside the replacement itself ("big" inside "big man") stays.
    bool inside = false;
    // Looks for a copy of the replacement that starts at or before the word and reaches over it.
    // For "big" and "big man" in "a big man", the copy starts at 2 and ends at 9, so the word at 2
    // is kept and "a big man man" is avoided.
    for (int32_t r = findWordFrom(text, 0, replacement); r >= 0 && static_cast<size_t>(r) <= at;
         r = findWordFrom(text, static_cast<size_t>(r) + 1, replacement)) {
      if (static_cast<size_t>(r) + replacementLength > at) {
        inside = true;
        break;
      }
    }
    const size_t length = std::strlen(text);
    // A replacement that would not fit the record is skipped, never cut.
    if (inside || length - wordLength + replacementLength > static_cast<size_t>(CHAT_MESSAGE_SIZE - 1)) {
      from = at + wordLength;
      continue;
    }
    // The extra byte carries the terminator. Turning "big" into "large" in "a big dog" moves 9 - 2
    // - 3 + 1 = 5 bytes from offset 5 to 7. The ranges can overlap, hence memmove.
    std::memmove(text + at + replacementLength, text + at + wordLength, length - at - wordLength + 1);
    std::memcpy(text + at, replacement, replacementLength);
    from = at + replacementLength;
  }
}

// The first entry of a list is its standard form and the later entries are turned into it. Lists
// run in order on the same text, so a later list sees what earlier ones wrote.
void BotChatApplySynonyms(char* text, int32_t context) {
  capRecord(text);
  for (const chatSynonymList_t* list = chat.synonyms; list; list = list->next) {
    // Contexts are bit masks: one shared bit is enough for the list to apply.
    if (!(list->context & context) || !list->firstSynonym) {
      continue;
    }
    for (const chatSynonym_t* s = list->firstSynonym->next; s; s = s->next) {
      BotChatReplaceWords(text, s->text, list->firstSynonym->text);
    }
  }
}

// Walks the pieces once, without backtracking. A variable stays open until the next literal is
// found and then takes the text between. For variable 0, " killed ", variable 1 on "Ann killed
// Bob", the literal is found at 3, so variable 0 is offset 0, length 3 and variable 1 is offset
// 11, length 3.
int32_t BotChatMatchPieces(const chatTemplatePiece_t* pieces, chatMatch_t* match) {
  const char* string = match->string;
  const size_t length = strnlen(string, CHAT_MESSAGE_SIZE - 1);
  size_t p = 0;
  int32_t pending = -1;
  for (const chatTemplatePiece_t* piece = pieces; piece; piece = piece->next) {
    if (piece->kind == PIECE_VARIABLE) {
      pending = piece->variable;
      match->variables[pending].offset = static_cast<uint8_t>(p);
      continue;
    }
    bool matched = false;
    for (const chatAlternative_t* a = piece->firstAlternative; a && !matched; a = a->next) {
      const size_t altLength = std::strlen(a->text);
      // An empty alternative makes the piece optional: it matches without moving p, and an open
      // variable stays open for the next literal. Alternatives listed after it are not tried.
      if (altLength == 0) {
        matched = true;
        break;
      }
      if (pending >= 0) {
        // The first listed alternative found anywhere ahead wins, even if a later one occurs
        // nearer to p.
        for (size_t at = p; at + altLength <= length; at++) {
          if (chatCompareNoCaseN(string + at, a->text, altLength) == 0) {
            match->variables[pending].length = static_cast<int32_t>(at - match->variables[pending].offset);
            pending = -1;
            p = at + altLength;
            matched = true;
            break;
          }
        }
      } else if (p + altLength <= length && chatCompareNoCaseN(string + p, a->text, altLength) == 0) {
        // With no open variable the literal must stand exactly at p.
        p += altLength;
        matched = true;
      }
    }
    if (!matched) {
      return 0;
    }
  }
  // A variable at the end takes the rest of the text, which may be empty.
  if (pending >= 0) {
    match->variables[pending].length = static_cast<int32_t>(length - match->variables[pending].offset);
    return 1;
  }
  // Without an open variable, text left over after the last piece means no match.
  return p == length ? 1 : 0;
}

// The first template in list order that shares a context bit and matches wins, so list order is
// priority. Type and subtype are written only on a match, but the string and variables change even
// when 0 is returned.
int32_t BotChatMatchTemplates(const char* text, chatMatch_t* match, int32_t context) {
  K_strncpyz(match->string, text, sizeof(match->string));
  for (size_t n = std::strlen(match->string); n > 0 && match->string[n - 1] == '\n'; n--) {
    match->string[n - 1] = '\0';
  }
  for (const chatTemplate_t* t = chat.templates; t; t = t->next) {
    if (!(t->context & context)) {
      continue;
    }
    // A failed attempt may have set some offsets already, so they are cleared before each
    // template.
    for (chatMatchVariable_t& v : match->variables) {
      v.offset = CHAT_VARIABLE_UNSET;
    }
    if (BotChatMatchPieces(t->firstPiece, match)) {
      match->type = t->type;
      match->subtype = t->subtype;
      return 1;
    }
  }
  return 0;
}

// The record comes from module memory: the number is taken unsigned and the
// offset and length are clamped to the record's string, whatever they say.
void BotMatchVariable(const chatMatch_t* match, int32_t variable, char* buffer, int32_t size) {
  if (size < 1) {
    return;
  }
  if (static_cast<uint32_t>(variable) >= static_cast<uint32_t>(CHAT_MAX_VARIABLES)) {
    botPrint(BOTPRINT_FATAL, "BotMatchVariable: variable out of range\n");
    buffer[0] = '\0';
    return;
  }
  const chatMatchVariable_t& v = match->variables[variable];
  if (v.offset == CHAT_VARIABLE_UNSET || v.length <= 0) {
    buffer[0] = '\0';
    return;
  }
  // An offset of 250 leaves room for 5 characters, whatever length the record gives. The next line
  // keeps one byte of the buffer for the terminator.
  int64_t count = std::min<int64_t>(v.length, (CHAT_MESSAGE_SIZE - 1) - v.offset);
  count = std::min<int64_t>(count, size - 1);
  std::memcpy(buffer, match->string + v.offset, static_cast<size_t>(count));
  buffer[count] = '\0';
}
