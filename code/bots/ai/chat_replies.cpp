// Reply chats and initial chats: the reply file with its key-set warnings, the
// initial chat file of one bot, the line integrity check, the cache of loaded
// initial chats and the export slot that loads a bot's chat into its state.
// May call: the precompiler, the library allocator, variables and log.
#include <cstring>

#include "ai_internal.h"
#include "core/kstring.h"

namespace {

// Reads reply chats and initial chats into linked lists and settles who owns them. Replies are
// read in one pass into hunk memory and stay there; an initial chat is measured, then filled into
// one heap block, so freeing its head frees the whole chat. BotChatReadFile ties that to a bot: it
// drops the bot's private chat, then either shares a block through the cache or, when
// bot_reloadcharacters is set, gives the bot its own. In developer mode loaded lines are also
// checked for random names that pick nothing, so the random lists need to be loaded before.
bool isPunct(const scriptToken_t& token, const char* text) {
  return token.type == TOKEN_PUNCTUATION && std::strcmp(token.text, text) == 0;
}

precompSource_t* openChatFile(const char* fileName) {
  Precomp_SetRootFolder("botfiles");
  precompSource_t* source = Precomp_LoadFile(fileName);
  if (!source) {
    botPrint(BOTPRINT_ERROR, "couldn't load %s\n", fileName);
  }
  return source;
}

char* hunkString(const char* text) {
  const size_t length = std::strlen(text) + 1;
  char* copy = static_cast<char*>(BotMem_HunkAlloc(static_cast<int32_t>(length)));
  if (copy) {
    std::memcpy(copy, text, length);
  }
  return copy;
}

// ---- Key-set warnings ----

bool templateMentions(const chatReplyKey_t* key, const char* text, bool orVariable) {
  for (const chatTemplatePiece_t* p = key->firstPiece; p; p = p->next) {
    // With orVariable set, a variable counts as a mention, because it can take in whatever text
    // stands there.
    if (p->kind == PIECE_VARIABLE && orVariable) {
      return true;
    }
    for (const chatAlternative_t* a = p->firstAlternative; p->kind == PIECE_STRING && a; a = a->next) {
      if (chatContainsNoCase(a->text, text)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// Reports warnings and changes nothing, so a reply is kept whatever comes out. Keys are compared
// pairwise, which is why this has to run after the last key of a reply has been linked.
void BotChatCheckReplyKeys(precompSource_t* source, const chatReplyKey_t* first) {
  bool allPrefixed = true;
  bool templateVariables = false;
  bool plainString = false;
  for (const chatReplyKey_t* key = first; key; key = key->next) {
    const bool prefixed = key->flags & (RKEY_AND | RKEY_NOT);
    allPrefixed &= prefixed;
    if (!prefixed && (key->flags & RKEY_STRING)) {
      plainString = true;
    }
    if (!prefixed && (key->flags & RKEY_TEMPLATE)) {
      for (const chatTemplatePiece_t* p = key->firstPiece; p; p = p->next) {
        templateVariables |= p->kind == PIECE_VARIABLE;
      }
    }
    if (!(key->flags & RKEY_STRING) || !prefixed) {
      continue;
    }
    for (const chatReplyKey_t* other = first; other; other = other->next) {
      if (other == key || (other->flags & RKEY_NOT)) {
        continue;
      }
      // An & key has to find room in the same message as the template. The key "red" beside the
      // template "big ", 0 draws no warning, because variable 0 may hold it; beside "big" |
      // "small" it does.
      if ((key->flags & RKEY_AND) && (other->flags & RKEY_TEMPLATE) && !templateMentions(other, key->text, true)) {
        Precomp_ReportWarning(source, "one of the match templates does not leave space for the key %s with the & prefix",
                              key->text);
      }
      // The rest concerns ! keys, which work against a key whose text contains them. A ! key "he"
      // beside the key "there" is reported, since a message with there also has he in it.
      if (!(key->flags & RKEY_NOT)) {
        continue;
      }
      if ((other->flags & RKEY_STRING) && chatContainsNoCase(other->text, key->text)) {
        Precomp_ReportWarning(source, "the key %s with prefix ! is inside the key %s", key->text, other->text);
      }
      if (other->flags & RKEY_TEMPLATE) {
        for (const chatTemplatePiece_t* p = other->firstPiece; p; p = p->next) {
          for (const chatAlternative_t* a = p->firstAlternative; p->kind == PIECE_STRING && a; a = a->next) {
            if (chatContainsNoCase(a->text, key->text)) {
              Precomp_ReportWarning(source, "the key %s with prefix ! is inside the match template string %s",
                                    key->text, a->text);
            }
          }
        }
      }
    }
  }
  if (allPrefixed) {
    Precomp_ReportWarning(source, "all keys have a & or ! prefix");
  }
  // Neither key has a prefix, so the plain string may be what a message matched, and then no
  // template has filled the variables that a chat line may name.
  if (templateVariables && plainString) {
    Precomp_ReportWarning(source,
                          "variables from the match template(s) could be invalid when outputting one of the chat "
                          "messages");
  }
}

namespace {

// One key after its optional prefix; 1 or 0 after a reported error.
int32_t readKey(precompSource_t* source, scriptToken_t* token, chatReplyKey_t* key) {
  // These words count just as bare names: a quoted "name" arrives as TOKEN_STRING and becomes an
  // ordinary string key. Bits are or-ed in so that the prefix bit set by readReplies survives.
  if (token->type == TOKEN_NAME && std::strcmp(token->text, "name") == 0) {
    key->flags |= RKEY_NAME;
  } else if (token->type == TOKEN_NAME && std::strcmp(token->text, "female") == 0) {
    key->flags |= RKEY_FEMALE;
  } else if (token->type == TOKEN_NAME && std::strcmp(token->text, "male") == 0) {
    key->flags |= RKEY_MALE;
  } else if (token->type == TOKEN_NAME && std::strcmp(token->text, "it") == 0) {
    key->flags |= RKEY_NEUTER;
  } else if (isPunct(*token, "(")) {
    key->flags |= RKEY_TEMPLATE;
    return chatReadPieces(source, ")", &key->firstPiece);
  } else if (isPunct(*token, "<")) {
    key->flags |= RKEY_BOTNAMES;
    char names[CHAT_MESSAGE_SIZE] = "";
    for (;;) {
      scriptToken_t name;
      if (!Precomp_ExpectType(source, TOKEN_STRING, 0, &name)) {
        return 0;
      }
      Script_StripQuotes(name.text);
      const size_t have = std::strlen(names);
      // The separator costs one character from the second name on. For "red", "blue" the sum is 3
      // + 4 + 1 = 8, the length of red\blue.
      const size_t add = std::strlen(name.text) + (have ? 1 : 0);
      // Refused rather than cut: a cut name would match bots it was never meant for.
      if (have + add > static_cast<size_t>(CHAT_MESSAGE_SIZE - 1)) {
        Precomp_ReportError(source, "bot names longer than %d characters", CHAT_MESSAGE_SIZE - 1);
        return 0;
      }
      if (have) {
        K_strcat(names, sizeof(names), "\\");
      }
      K_strcat(names, sizeof(names), name.text);
      if (Precomp_CheckString(source, ">")) {
        break;
      }
      if (!Precomp_ExpectString(source, ",")) {
        return 0;
      }
    }
    key->text = hunkString(names);
  } else if (token->type == TOKEN_STRING) {
    key->flags |= RKEY_STRING;
    Script_StripQuotes(token->text);
    key->text = hunkString(token->text);
  } else {
    Precomp_ReportError(source, "unknown key %s", token->text);
    return 0;
  }
  // Template keys have returned by now and the word keys have no text, so this catches a failed
  // hunkString for the two kinds that do.
  if ((key->flags & (RKEY_STRING | RKEY_BOTNAMES)) && !key->text) {
    Precomp_ReportError(source, "out of memory");
    return 0;
  }
  return 1;
}

int32_t readReplies(precompSource_t* source, chatReply_t** first) {
  scriptToken_t token;
  char text[CHAT_MESSAGE_SIZE];
  while (Precomp_GetToken(source, &token)) {
    if (!isPunct(token, "[")) {
      Precomp_ReportError(source, "expected [, found %s", token.text);
      return 0;
    }
    chatReply_t* reply = static_cast<chatReply_t*>(BotMem_HunkAllocZeroed(sizeof(chatReply_t)));
    if (!reply) {
      Precomp_ReportError(source, "out of memory");
      return 0;
    }
    for (;;) {
      if (!Precomp_ExpectAny(source, &token)) {
        return 0;
      }
      if (isPunct(token, "]")) {
        break;
      }
      chatReplyKey_t* key = static_cast<chatReplyKey_t*>(BotMem_HunkAllocZeroed(sizeof(chatReplyKey_t)));
      if (!key) {
        Precomp_ReportError(source, "out of memory");
        return 0;
      }
      if (isPunct(token, "&") || isPunct(token, "!")) {
        // Plain assignment is enough because the record is fresh and zeroed. A key carries one
        // prefix at most: the token after it goes straight to readKey, which rejects a second & or
        // !.
        key->flags = token.text[0] == '&' ? RKEY_AND : RKEY_NOT;
        if (!Precomp_ExpectAny(source, &token)) {
          return 0;
        }
      }
      if (!readKey(source, &token, key)) {
        return 0;
      }
      // Keys go to the front of their list, as lines and replies do further down, so these lists
      // run in reverse file order.
      key->next = reply->firstKey;
      reply->firstKey = key;
      // The result is ignored, so a comma between keys is optional and one just before the ] is
      // accepted.
      Precomp_CheckString(source, ",");
    }
    BotChatCheckReplyKeys(source, reply->firstKey);
    scriptToken_t priority;
    if (!Precomp_ExpectString(source, "=") || !Precomp_ExpectType(source, TOKEN_NUMBER, 0, &priority) ||
        !Precomp_ExpectString(source, "{")) {
      return 0;
    }
    reply->priority = priority.floatValue;
    while (!Precomp_CheckString(source, "}")) {
      if (!BotChatReadMessageText(source, text)) {
        return 0;
      }
      chatLine_t* line = static_cast<chatLine_t*>(BotMem_HunkAllocZeroed(sizeof(chatLine_t)));
      if (!line || !(line->text = hunkString(text))) {
        Precomp_ReportError(source, "out of memory");
        return 0;
      }
      line->time = CHAT_LINE_START_TIME;
      line->next = reply->firstLine;
      reply->firstLine = line;
      reply->numLines++;
    }
    reply->next = *first;
    *first = reply;
  }
  return 1;
}

// ---- Missing random names, kept while one file is checked ----

struct missingName_t {
  missingName_t* next;
  // Longer in memory than declared: the allocation adds the name's length, and the one declared
  // byte leaves room for the terminator.
  char name[1];
};

void freeMissing(missingName_t* list) {
  while (list) {
    missingName_t* next = list->next;
    BotMem_Free(list);
    list = next;
  }
}

}  // namespace

// Walks the escapes of one line; random names that pick nothing are logged once.
void* BotCheckChatMessageIntegrety(const char* text, void* missingList) {
  // The list starts as null, goes from call to call through the return value, and is freed by the
  // caller with freeMissing. Dropping the returned head would leak the names found so far and log
  // them again.
  missingName_t* missing = static_cast<missingName_t*>(missingList);
  for (size_t i = 0; text[i]; i++) {
    if (text[i] != CHAT_ESCAPE) {
      continue;
    }
    const char letter = text[i + 1];
    if (letter == 'v') {
      size_t end = i + 2;
      while (text[end] && text[end] != CHAT_ESCAPE) {
        end++;
      }
      // Stops on the closing escape so that the loop's i++ steps past it; otherwise it would be
      // taken for a new opening. In hi, escape, v0, escape, x the scan goes from i = 2 to end = 5,
      // then to x at 6. With no closing escape, end - 1 makes i++ land on the terminator.
      i = text[end] ? end : end - 1;
    } else if (letter == 'r') {
      char name[CHAT_MESSAGE_SIZE];
      size_t end = i + 2;
      size_t n = 0;
      while (text[end] && text[end] != CHAT_ESCAPE) {
        if (n < sizeof(name) - 1) {
          name[n++] = text[end];
        }
        end++;
      }
      name[n] = '\0';
      i = text[end] ? end : end - 1;
      // The pick serves as the existence test: a name with no list, or with nothing but empty
      // lists, gives null.
      if (BotChatPickRandomString(name)) {
        continue;
      }
      bool known = false;
      for (const missingName_t* m = missing; m && !known; m = m->next) {
        known = std::strcmp(m->name, name) == 0;
      }
      if (!known) {
        BotLog_Write("%s = {\"%s\"} //MISSING RANDOM\r\n", name, name);
        missingName_t* entry = static_cast<missingName_t*>(BotMem_Alloc(static_cast<int32_t>(sizeof(missingName_t) + n)));
        if (entry) {
          std::memcpy(entry->name, name, n + 1);
          entry->next = missing;
          missing = entry;
        }
      }
    } else {
      botPrint(BOTPRINT_FATAL, "BotCheckChatMessageIntegrety: message \"%s\" invalid escape char\n", text);
      // An escape as the last character has nothing after it; the i++ below together with the
      // loop's own would step beyond the terminator.
      if (!letter) {
        break;
      }
      i++;
    }
  }
  return missing;
}

chatReply_t* BotChatLoadReplies(const char* fileName) {
  precompSource_t* source = openChatFile(fileName);
  if (!source) {
    return nullptr;
  }
  chatReply_t* first = nullptr;
  const int32_t ok = readReplies(source, &first);
  Precomp_Free(source);
  if (!ok) {
    return nullptr;
  }
  botPrint(BOTPRINT_MESSAGE, "loaded %s\n", fileName);
  if (botDeveloper()) {
    // One list serves the whole file, so a random name missing from many lines is logged once.
    void* missing = nullptr;
    for (const chatReply_t* reply = first; reply; reply = reply->next) {
      for (const chatLine_t* line = reply->firstLine; line; line = line->next) {
        missing = BotCheckChatMessageIntegrety(line->text, missing);
      }
    }
    freeMissing(static_cast<missingName_t*>(missing));
  }
  if (!first) {
    botPrint(BOTPRINT_MESSAGE, "no rchats\n");
  }
  return first;
}

// ---- Initial chats ----

namespace {

// One pass over an initial chat file; found tells whether the chat was there.
bool parseInitialChat(precompSource_t* source, const char* chatName, chatBlock_t* block, chatFile_t* chat,
                      bool* found) {
  scriptToken_t token;
  char text[CHAT_MESSAGE_SIZE];
  while (Precomp_GetToken(source, &token)) {
    if (std::strcmp(token.text, "chat") != 0) {
      Precomp_ReportError(source, "unknown definition %s", token.text);
      return false;
    }
    scriptToken_t name;
    if (!Precomp_ExpectType(source, TOKEN_STRING, 0, &name) || !Precomp_ExpectString(source, "{")) {
      return false;
    }
    Script_StripQuotes(name.text);
    if (chatCompareNoCase(name.text, chatName) != 0) {
      // Skips another chat by counting braces, starting at 1 for the { already read. A body with
      // one type block goes 2, 1, 0. A brace inside a quoted string is not punctuation and does
      // not count.
      for (int32_t depth = 1; depth > 0;) {
        if (!Precomp_GetToken(source, &token)) {
          Precomp_ReportError(source, "missing }");
          return false;
        }
        depth += isPunct(token, "{") ? 1 : isPunct(token, "}") ? -1 : 0;
      }
      continue;
    }
    *found = true;
    // The scan goes on after this chat, so a second block with the same name adds its types to the
    // same list, and an error further down still fails the load.
    while (!Precomp_CheckString(source, "}")) {
      if (!Precomp_ExpectAny(source, &token)) {
        return false;
      }
      if (std::strcmp(token.text, "type") != 0) {
        Precomp_ReportError(source, "expected type found %s", token.text);
        return false;
      }
      scriptToken_t typeName;
      if (!Precomp_ExpectType(source, TOKEN_STRING, 0, &typeName) || !Precomp_ExpectString(source, "{")) {
        return false;
      }
      Script_StripQuotes(typeName.text);
      // Null while measuring, as chat is; the lines are read all the same so that their sizes are
      // added up.
      chatType_t* type = static_cast<chatType_t*>(chatTake(block, sizeof(chatType_t)));
      if (type) {
        K_strncpyz(type->name, typeName.text, sizeof(type->name));
      }
      while (!Precomp_CheckString(source, "}")) {
        if (!BotChatReadMessageText(source, text)) {
          return false;
        }
        chatLine_t* line = static_cast<chatLine_t*>(chatTake(block, sizeof(chatLine_t)));
        char* copy = chatTakeString(block, text);
        if (type && line && copy) {
          line->text = copy;
          line->time = CHAT_LINE_START_TIME;
          line->next = type->firstLine;
          type->firstLine = line;
          type->numLines++;
        }
      }
      if (type && chat) {
        type->next = chat->firstType;
        chat->firstType = type;
      }
    }
  }
  return !block->overrun;
}

}  // namespace

chatFile_t* BotChatLoadInitialChat(const char* fileName, const char* chatName) {
  precompSource_t* source = openChatFile(fileName);
  if (!source) {
    return nullptr;
  }
  chatBlock_t block = {};
  // Counting the head means size is above 0 even for a chat without types, and puts the head at
  // the start of the block, where BotMem_Free(chat) can release everything at once.
  chatTake(&block, sizeof(chatFile_t));  // the head comes first in the block
  bool found = false;
  const bool measured = parseInitialChat(source, chatName, &block, nullptr, &found);
  Precomp_Free(source);
  if (!measured) {
    return nullptr;
  }
  if (!found) {
    botPrint(BOTPRINT_ERROR, "couldn't find chat %s in %s\n", chatName, fileName);
    return nullptr;
  }
  const size_t size = block.used;
  if (size > 0x7FFFFFFF) {
    return nullptr;
  }
  chatFile_t* chat = static_cast<chatFile_t*>(BotMem_AllocZeroed(static_cast<int32_t>(size)));
  if (!chat) {
    return nullptr;
  }
  block = {};
  block.base = reinterpret_cast<char*>(chat);
  block.size = size;
  // Takes the head's space again, as the measuring pass did; without it the first type would be
  // laid over chat itself.
  chatTake(&block, sizeof(chatFile_t));
  source = openChatFile(fileName);
  found = false;
  const bool filled = source && parseInitialChat(source, chatName, &block, chat, &found);
  Precomp_Free(source);
  if (!filled) {
    if (block.overrun) {
      botPrint(BOTPRINT_ERROR, "%s read differently the second time\n", fileName);
    }
    BotMem_Free(chat);
    return nullptr;
  }
  botPrint(BOTPRINT_MESSAGE, "loaded %s from %s\n", chatName, fileName);
  if (botDeveloper()) {
    void* missing = nullptr;
    for (const chatType_t* type = chat->firstType; type; type = type->next) {
      for (const chatLine_t* line = type->firstLine; line; line = line->next) {
        missing = BotCheckChatMessageIntegrety(line->text, missing);
      }
    }
    freeMissing(static_cast<missingName_t*>(missing));
  }
  return chat;
}

// Frees a chat that belongs to this state alone; a shared one belongs to the cache and stays. Both
// fields are reset, so a second call frees nothing.
void chatReleasePrivateChat(botChatState_t* state) {
  if (state->chat && state->chatIsPrivate) {
    BotMem_Free(state->chat);
  }
  state->chat = nullptr;
  state->chatIsPrivate = 0;
}

// Frees the shared chats with their entries, chat first since the entry holds the pointer to it.
// States keep their own pointers to shared chats, so none may use one after this.
void chatFreeCache() {
  for (chatCacheEntry_t*& entry : chatModule().cache) {
    if (entry) {
      BotMem_Free(entry->chat);
      BotMem_Free(entry);
      entry = nullptr;
    }
  }
}

int32_t BotChatReadFile(int32_t handle, const char* chatFile, const char* chatName) {
  botChatState_t* state = chatLookup(handle);
  if (!state) {
    return BOTLIB_ERR_CHAT_FILE;
  }
  // Done before the load, so a state whose load fails is left with no chat rather than the old
  // one. It also clears chatIsPrivate, which the cache-hit return below relies on.
  chatReleasePrivateChat(state);
  const bool shared = BotVar_GetValue("bot_reloadcharacters") == 0;
  chatCacheEntry_t** freeEntry = nullptr;
  if (shared) {
    // The search goes past the first free slot, since a match may lie behind a hole. The reference
    // makes freeEntry point at the slot itself.
    for (chatCacheEntry_t*& entry : chatModule().cache) {
      if (!entry) {
        freeEntry = freeEntry ? freeEntry : &entry;
      } else if (std::strcmp(entry->fileName, chatFile) == 0 && std::strcmp(entry->chatName, chatName) == 0) {
        state->chat = entry->chat;
        return BOTLIB_OK;
      }
    }
    if (!freeEntry) {
      botPrint(BOTPRINT_FATAL, "ichatdata table full; couldn't load chat %s from %s\n", chatName, chatFile);
      return BOTLIB_ERR_CHAT_FILE;
    }
  }
  chatFile_t* chat = BotChatLoadInitialChat(chatFile, chatName);
  if (!chat) {
    botPrint(BOTPRINT_FATAL, "couldn't load chat %s from %s\n", chatName, chatFile);
    return BOTLIB_ERR_CHAT_FILE;
  }
  if (shared) {
    chatCacheEntry_t* entry = static_cast<chatCacheEntry_t*>(BotMem_AllocZeroed(sizeof(chatCacheEntry_t)));
    if (!entry) {
      BotMem_Free(chat);
      return BOTLIB_ERR_CHAT_FILE;
    }
    entry->chat = chat;
    K_strncpyz(entry->fileName, chatFile, sizeof(entry->fileName));
    K_strncpyz(entry->chatName, chatName, sizeof(entry->chatName));
    *freeEntry = entry;
  }
  state->chat = chat;
  // Settles who frees the chat: 0 leaves it to chatFreeCache, 1 to chatReleasePrivateChat.
  state->chatIsPrivate = shared ? 0 : 1;
  return BOTLIB_OK;
}

void BotDumpReplyChat() {
  FILE* file = BotLog_File();
  if (!file) {
    return;
  }
  std::fprintf(file, "BotDumpReplyChat:\n");
  for (const chatReply_t* reply = chatModule().replies; reply; reply = reply->next) {
    std::fprintf(file, "[");
    for (const chatReplyKey_t* key = reply->firstKey; key; key = key->next) {
      // & binds tighter than ?:, so flags are tested one at a time and the first match is printed.
      // A string or bot-name key ends at the empty text and is written by the next block.
      std::fprintf(file, "%s%s", key->flags & RKEY_AND ? "&" : key->flags & RKEY_NOT ? "!" : "",
                   key->flags & RKEY_NAME     ? "name"
                   : key->flags & RKEY_FEMALE ? "female"
                   : key->flags & RKEY_MALE   ? "male"
                   : key->flags & RKEY_NEUTER ? "it"
                   : key->flags & RKEY_TEMPLATE ? "(...)"
                                                : "");
      if (key->text) {
        std::fprintf(file, key->flags & RKEY_BOTNAMES ? "<%s>" : "\"%s\"", key->text);
      }
      std::fprintf(file, "%s", key->next ? ", " : "");
    }
    std::fprintf(file, "] = %1.0f\n{\n", static_cast<double>(reply->priority));
    for (const chatLine_t* line = reply->firstLine; line; line = line->next) {
      std::fprintf(file, "\t\"%s\";\n", line->text);
    }
    std::fprintf(file, "}\n");
  }
}

void BotDumpInitialChat(const chatFile_t* chat) {
  FILE* file = BotLog_File();
  if (!file || !chat) {
    return;
  }
  // Types and their lines print in reverse file order, because parseInitialChat puts new ones at
  // the front.
  for (const chatType_t* type = chat->firstType; type; type = type->next) {
    std::fprintf(file, " type \"%s\" (%d lines)\n {\n", type->name, type->numLines);
    for (const chatLine_t* line = type->firstLine; line; line = line->next) {
      std::fprintf(file, "  \"%s\"\n", line->text);
    }
    std::fprintf(file, " }\n");
  }
}
