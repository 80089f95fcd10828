// What a bot says: building a message from a chat line (variables, random strings
// and synonyms, in passes), choosing initial and reply lines, and the pending
// message's send and take.
// May call: the chat module's lists and text routines; the engine only through the
// host table's client-command slot.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ai_internal.h"
#include "core/kstring.h"

namespace {

// Appends text to out (a CHAT_MESSAGE_SIZE buffer holding length characters);
// false, with out unchanged, when it would pass 255 characters.
bool appendOut(char* out, size_t* length, const char* text) {
  // The limit leaves room for the terminator: 250 characters plus 5 fit, plus 6 do not.
  const size_t add = std::strlen(text);
  if (*length + add > static_cast<size_t>(CHAT_MESSAGE_SIZE - 1)) {
    return false;
  }
  std::memcpy(out + *length, text, add + 1);
  *length += add;
  return true;
}

// The text of a match variable, clamped to the record (the record may come from a
// caller that filled it by hand).
void variableText(const chatMatch_t* match, uint32_t variable, char* out) {
  // Set first, so an unset or empty variable yields an empty text. The caller checks the variable
  // number, and out must hold CHAT_MESSAGE_SIZE bytes.
  out[0] = '\0';
  const chatMatchVariable_t& v = match->variables[variable];
  if (v.offset == CHAT_VARIABLE_UNSET || v.length <= 0) {
    return;
  }
  const size_t room = static_cast<size_t>((CHAT_MESSAGE_SIZE - 1) - v.offset);
  const size_t count = std::min(static_cast<size_t>(v.length), room);
  std::memcpy(out, match->string + v.offset, count);
  out[count] = '\0';
}

// Works in place, since the write position cannot pass the read position. Tildes stay in the
// pending message until it is sent or taken, so BotChatPendingLength still counts them.
void removeTildes(char* text) {
  char* out = text;
  for (const char* in = text; *in; in++) {
    if (*in != '~') {
      *out++ = *in;
    }
  }
  *out = '\0';
}

// Reply mode: a synonym that stands at a word start becomes its list's first entry.
void replaceReplySynonyms(char* text, int32_t context) {
  // Here a word starts after a blank or control byte, and at most one replacement is made per
  // start. The unsigned comparison keeps bytes above 127 inside words.
  for (size_t p = 0; text[p];) {
    while (text[p] && static_cast<unsigned char>(text[p]) <= ' ') {
      p++;
    }
    if (!text[p]) {
      break;
    }
    bool replaced = false;
    for (const chatSynonymList_t* list = chatModule().synonyms; list && !replaced; list = list->next) {
      if (!(list->context & context) || !list->firstSynonym) {
        continue;
      }
      const char* first = list->firstSynonym->text;
      for (const chatSynonym_t* s = list->firstSynonym->next; s && !replaced; s = s->next) {
        // A result of 0 means the synonym stands right at p and not further on. The second test
        // leaves a first entry that is already there: with "big man" as first entry and "big" as
        // synonym, "big man" would otherwise grow to "big man man".
        if (BotChatFindWord(text + p, s->text) != 0 || BotChatFindWord(text + p, first) == 0) {
          continue;
        }
        const size_t length = std::strlen(text);
        const size_t from = std::strlen(s->text);
        const size_t to = std::strlen(first);
        if (length - from + to > static_cast<size_t>(CHAT_MESSAGE_SIZE - 1)) {
          continue;  // would not fit the message: left as it is
        }
        // Moves the tail with its terminator before the new text is copied in, so a longer entry
        // does not overwrite it.
        std::memmove(text + p + to, text + p + from, length - p - from + 1);
        std::memcpy(text + p, first, to);
        replaced = true;
      }
    }
    while (text[p] && static_cast<unsigned char>(text[p]) > ' ') {
      p++;
    }
  }
}

// Several passes, as long as random strings bring in more references.
void buildMessage(botChatState_t* state, const char* line, int32_t mcontext, const chatMatch_t* match,
                  int32_t vcontext, int32_t replyMode) {
  char work[CHAT_MESSAGE_SIZE];
  K_strncpyz(work, line, sizeof(work));
  for (int32_t pass = 1;; pass++) {
    // A result of 1 means a random string was inserted and may hold references of its own. 0 ends
    // the loop after a complete pass and after an error alike, leaving in the pending message what
    // was built so far.
    if (!BotConstructChat(state->pendingMessage, work, mcontext, match, vcontext, replyMode)) {
      return;
    }
    // Bounds random strings that refer to each other in a circle. The message is kept as the last
    // pass left it.
    if (pass == CHAT_MAX_EXPANSIONS) {
      botPrint(BOTPRINT_WARNING, "too many expansions in chat message\n");
      botPrint(BOTPRINT_WARNING, "%s\n", state->pendingMessage);
      return;
    }
    // The text is copied back because BotConstructChat clears its output before reading the
    // source, so the two must not be the same buffer.
    K_strncpyz(work, state->pendingMessage, sizeof(work));
  }
}

// Picks at random among the lines whose reuse time has passed. An unknown type or one without
// lines gives null.
chatLine_t* chooseInitialLine(botChatState_t* state, const char* typeName) {
  const chatType_t* type = state->chat ? state->chat->firstType : nullptr;
  while (type && chatCompareNoCase(type->name, typeName) != 0) {
    type = type->next;
  }
  if (!type) {
    return nullptr;
  }
  const float now = chatTime();
  int32_t available = 0;
  for (const chatLine_t* line = type->firstLine; line; line = line->next) {
    // A line's time is the moment from which it may be used again, not when it was last used.
    available += line->time <= now;
  }
  // With every line still waiting, the one due soonest is used, so an initial chat is not silenced
  // by the delay. Its time is left as it was.
  if (available == 0) {
    chatLine_t* earliest = type->firstLine;
    for (chatLine_t* line = type->firstLine; line; line = line->next) {
      if (line->time < earliest->time) {
        earliest = line;
      }
    }
    return earliest;
  }
  // A draw of 0.5 with 3 free lines gives 1, the second free line. A draw of exactly 1 would give
  // 3, match no line and end in the null return.
  const int32_t n = static_cast<int32_t>(chatRandom() * static_cast<float>(available));
  int32_t i = 0;
  for (chatLine_t* line = type->firstLine; line; line = line->next) {
    // The counter moves only on free lines, because the time test comes first; n counts free lines
    // and not list positions.
    if (line->time <= now && i++ == n) {
      line->time = now + CHAT_REUSE_DELAY;
      return line;
    }
  }
  return nullptr;
}

// Appends the caller's texts to the match record's string as variables 0..7,
// each cut to what is left of the record.
void addVariables(chatMatch_t* match, const char* const texts[CHAT_MAX_VARIABLES]) {
  size_t length = std::strlen(match->string);
  for (int32_t i = 0; i < CHAT_MAX_VARIABLES; i++) {
    // A null text leaves the variable as it was, so one captured by a reply's template survives
    // unless the caller supplies its own.
    if (!texts[i]) {
      continue;
    }
    const size_t room = static_cast<size_t>(CHAT_MESSAGE_SIZE - 1) - length;
    const size_t count = std::min(std::strlen(texts[i]), room);
    std::memcpy(match->string + length, texts[i], count);
    // With "hello" in the string and "Ann" as text 0, variable 0 gets offset 5 and length 3. Once
    // the record is full, count is 0 and the offset is held at 254.
    match->variables[i].offset = static_cast<uint8_t>(std::min<size_t>(length, CHAT_MESSAGE_SIZE - 2));
    match->variables[i].length = static_cast<int32_t>(count);
    length += count;
    match->string[length] = '\0';
  }
}

// The first flag that matches in this order decides, and a key with none of them does not hold.
// The and/not flags are left to BotChatPickReply. A template key also writes the variables it
// captures into match.
bool keyHolds(const chatReplyKey_t* key, const botChatState_t* state, const char* message, chatMatch_t* match) {
  if (key->flags & RKEY_NAME) {
    return chatContainsNoCase(message, state->name);
  }
  if (key->flags & RKEY_BOTNAMES) {
    // The reverse of the test above: the bot's name is looked for in the key's text, and the
    // message plays no part.
    return chatContainsNoCase(key->text, state->name);
  }
  if (key->flags & RKEY_FEMALE) {
    return state->gender == CHAT_GENDER_FEMALE;
  }
  if (key->flags & RKEY_MALE) {
    return state->gender == CHAT_GENDER_MALE;
  }
  if (key->flags & RKEY_NEUTER) {
    return state->gender == CHAT_GENDER_NEUTER;
  }
  if (key->flags & RKEY_TEMPLATE) {
    return BotChatMatchPieces(key->firstPiece, match) != 0;
  }
  if (key->flags & RKEY_STRING) {
    return BotChatFindWord(message, key->text) >= 0;
  }
  return false;
}

}  // namespace

// Makes one pass over the source and then varies synonyms in the result. It returns 1 if a random
// string went in, which asks buildMessage for another pass, and 0 otherwise or on an error. out
// must hold CHAT_MESSAGE_SIZE bytes.
int32_t BotConstructChat(char* out, const char* source, int32_t mcontext, const chatMatch_t* match, int32_t vcontext,
                         int32_t replyMode) {
  size_t length = 0;
  int32_t inserted = 0;
  out[0] = '\0';
  for (size_t i = 0; source[i];) {
    if (source[i] != CHAT_ESCAPE) {
      if (length >= static_cast<size_t>(CHAT_MESSAGE_SIZE - 1)) {
        botPrint(BOTPRINT_ERROR, "BotConstructChat: message \"%s\" too long\n", source);
        // Overlong plain text is cut and the synonym step still runs, whereas a variable or random
        // string that does not fit ends the pass with 0.
        break;
      }
      out[length++] = source[i++];
      out[length] = '\0';
      continue;
    }
    const char letter = source[i + 1];
    if (letter == 'v') {
      // Read unsigned: a number past 7 (or too big for any word) is refused.
      uint64_t number = 0;
      size_t j = i + 2;
      for (; source[j] && source[j] != CHAT_ESCAPE; j++) {
        // Once the number reaches 2^32 no more digits are added, so it cannot wrap round to a
        // small valid one. Characters other than digits are skipped, and no digits at all means
        // variable 0.
        if (source[j] >= '0' && source[j] <= '9' && number < 0x100000000ull) {
          number = number * 10 + static_cast<uint64_t>(source[j] - '0');
        }
      }
      // Continues behind the closing escape, or at the terminator when the reference is not
      // closed, so the outer loop cannot run past the end.
      i = source[j] ? j + 1 : j;
      if (number >= static_cast<uint64_t>(CHAT_MAX_VARIABLES)) {
        botPrint(BOTPRINT_ERROR, "BotConstructChat: message %s variable %llu out of range\n", source,
                 static_cast<unsigned long long>(number));
        return 0;
      }
      char text[CHAT_MESSAGE_SIZE];
      variableText(match, static_cast<uint32_t>(number), text);
      // Synonyms are applied to the variable's own text before it is added, using vcontext; the
      // surrounding line is handled at the end with mcontext.
      if (replyMode) {
        replaceReplySynonyms(text, vcontext);
      } else {
        BotChatApplySynonyms(text, vcontext);
      }
      if (!appendOut(out, &length, text)) {
        botPrint(BOTPRINT_ERROR, "BotConstructChat: message %s too long\n", source);
        return 0;
      }
    } else if (letter == 'r') {
      char name[CHAT_MESSAGE_SIZE];
      size_t n = 0;
      size_t j = i + 2;
      for (; source[j] && source[j] != CHAT_ESCAPE; j++) {
        // A longer name is cut to the buffer, but the scan still goes on to the closing escape.
        if (n < sizeof(name) - 1) {
          name[n++] = source[j];
        }
      }
      name[n] = '\0';
      i = source[j] ? j + 1 : j;
      const char* text = BotChatPickRandomString(name);
      if (!text) {
        botPrint(BOTPRINT_ERROR, "BotConstructChat: unknown random string %s\n", name);
        return 0;
      }
      if (!appendOut(out, &length, text)) {
        botPrint(BOTPRINT_ERROR, "BotConstructChat: message \"%s\" too long\n", source);
        return 0;
      }
      inserted = 1;
    } else {
      botPrint(BOTPRINT_FATAL, "BotConstructChat: message \"%s\" invalid escape char\n", source);
      // Skips the escape and its letter. If the escape is the last character only one step is
      // taken, which lands on the terminator.
      i += letter ? 2 : 1;
    }
  }
  for (const chatSynonymList_t* list = chatModule().synonyms; list; list = list->next) {
    if (!(list->context & mcontext)) {
      continue;
    }
    // One draw for the list, scaled to its total weight. With weights 1 and 3 and a draw of 0.5, r
    // is 2; the running sums are 1 and 4, so the second entry is chosen.
    const float r = chatRandom() * list->totalWeight;
    // Covers a list whose total weight is 0, and also a draw of 0: the list's words then stay as
    // written.
    if (r == 0) {
      continue;
    }
    const chatSynonym_t* chosen = nullptr;
    float sum = 0;
    for (const chatSynonym_t* s = list->firstSynonym; s && !chosen; s = s->next) {
      sum += s->weight;
      if (sum > r) {
        chosen = s;
      }
    }
    // The other entries are rewritten to the chosen one, so a message uses one form throughout the
    // list. If the weights do not add up past r, nothing is chosen and the loop does not run.
    for (const chatSynonym_t* s = list->firstSynonym; chosen && s; s = s->next) {
      if (s != chosen) {
        BotChatReplaceWords(out, s->text, chosen->text);
      }
    }
  }
  return inserted;
}

// Leaves the result in the state's pending message for BotChatSend or BotChatTakeMessage. If no
// line is found, an earlier pending message stays.
void BotChatPickInitial(int32_t handle, const char* type, int32_t mcontext, const char* text0, const char* text1,
                        const char* text2, const char* text3, const char* text4, const char* text5,
                        const char* text6, const char* text7) {
  botChatState_t* state = chatLookup(handle);
  if (!state || !state->chat) {
    return;
  }
  const chatLine_t* line = chooseInitialLine(state, type);
  if (!line) {
    return;
  }
  chatMatch_t match = {};
  const char* const texts[CHAT_MAX_VARIABLES] = {text0, text1, text2, text3, text4, text5, text6, text7};
  addVariables(&match, texts);
  // A vcontext of 0 shares no bit with any synonym list, so the caller's texts go in unaltered.
  buildMessage(state, line->text, mcontext, &match, 0, 0);
}

int32_t BotChatInitialCount(int32_t handle, const char* typeName) {
  const botChatState_t* state = chatLookup(handle);
  if (!state || !state->chat) {
    return 0;
  }
  const chatType_t* type = state->chat->firstType;
  while (type && chatCompareNoCase(type->name, typeName) != 0) {
    type = type->next;
  }
  // Counts the lines of the type whether or not they are waiting out their reuse delay.
  const int32_t count = type ? type->numLines : 0;
  if (BotVar_GetValue("bot_testichat")) {
    botPrint(BOTPRINT_MESSAGE, "%s has %d chat lines\n", typeName, count);
    botPrint(BOTPRINT_MESSAGE, "-------------------\n");
  }
  return count;
}

// Goes through the whole reply list, keeps the best candidate so far and builds the message once
// the list is done. Returns 1 when a reply was chosen; on 0 the pending message is unchanged.
int32_t BotChatPickReply(int32_t handle, const char* message, int32_t mcontext, int32_t vcontext, const char* text0,
                         const char* text1, const char* text2, const char* text3, const char* text4,
                         const char* text5, const char* text6, const char* text7) {
  botChatState_t* state = chatLookup(handle);
  if (!state || !message) {
    return 0;
  }
  chatMatch_t working = {};
  K_strncpyz(working.string, message, sizeof(working.string));
  const char* line = working.string;  // the message as the keys see it, cut to the record
  chatMatch_t best = {};
  chatReply_t* bestReply = nullptr;
  chatLine_t* bestLine = nullptr;
  // Starts below 0 so that a reply of priority 0 can still be chosen.
  int32_t bestPriority = -1;
  const float now = chatTime();
  for (chatReply_t* reply = chatModule().replies; reply; reply = reply->next) {
    bool found = false;
    bool rejected = false;
    for (const chatReplyKey_t* key = reply->firstKey; key && !rejected; key = key->next) {
      const bool holds = keyHolds(key, state, line, &working);
      // An and-key must hold and a not-key must not; one breach rejects the reply. Beyond that at
      // least one plain key has to hold, so and-keys alone do not select a reply.
      if (((key->flags & RKEY_AND) && !holds) || ((key->flags & RKEY_NOT) && holds)) {
        rejected = true;
      } else if (!(key->flags & (RKEY_AND | RKEY_NOT)) && holds) {
        found = true;
      }
    }
    // The best priority is kept whole: a later reply beats an earlier one whose
    // priority differs only in its fraction.
    if (!found || rejected || !(reply->priority > static_cast<float>(bestPriority))) {
      continue;
    }
    int32_t available = 0;
    for (const chatLine_t* l = reply->firstLine; l; l = l->next) {
      available += l->time <= now;
    }
    // A reply whose lines are all waiting is passed over, which lets one of lower priority answer.
    // Initial chats reuse a waiting line instead.
    if (available == 0) {
      continue;
    }
    const int32_t n = static_cast<int32_t>(chatRandom() * static_cast<float>(available));
    chatLine_t* chosen = nullptr;
    int32_t i = 0;
    for (chatLine_t* l = reply->firstLine; l && !chosen; l = l->next) {
      if (l->time <= now && i++ == n) {
        chosen = l;
      }
    }
    if (!chosen) {
      continue;
    }
    bestReply = reply;
    bestLine = chosen;
    // Copied because template keys of later replies go on writing to working; the copy keeps the
    // variables that belong to this reply.
    best = working;
    // A priority of 5.7 is kept as 5, so a later reply of 5.2 replaces it, but one of 5.0 does
    // not.
    bestPriority = static_cast<int32_t>(reply->priority);
  }
  if (!bestReply) {
    return 0;
  }
  const char* const texts[CHAT_MAX_VARIABLES] = {text0, text1, text2, text3, text4, text5, text6, text7};
  addVariables(&best, texts);
  if (BotVar_GetValue("bot_testrchat")) {
    // Test mode builds and prints each line of the chosen reply without starting reuse delays. The
    // last one stays in the pending message.
    for (const chatLine_t* l = bestReply->firstLine; l; l = l->next) {
      buildMessage(state, l->text, mcontext, &best, vcontext, 1);
      removeTildes(state->pendingMessage);
      botPrint(BOTPRINT_MESSAGE, "%s\n", state->pendingMessage);
    }
    return 1;
  }
  // Set only for the final choice, so lines picked for replies that were beaten later remain
  // available.
  bestLine->time = now + CHAT_REUSE_DELAY;
  buildMessage(state, bestLine->text, mcontext, &best, vcontext, 1);
  return 1;
}

int32_t BotChatPendingLength(int32_t handle) {
  const botChatState_t* state = chatLookup(handle);
  return state ? static_cast<int32_t>(std::strlen(state->pendingMessage)) : 0;
}

// What other players said reaches the pending message through variables: the text
// is sent as one quoted argument, so nothing in it may end that argument or the
// command. Quotes become apostrophes, control bytes blanks, semicolons commas.
void BotChatFormatCommand(char* out, int32_t size, const char* text, int32_t target, int32_t mode) {
  char clean[CHAT_MESSAGE_SIZE];
  size_t n = 0;
  for (const char* c = text; *c && n < sizeof(clean) - 1; c++) {
    // Read unsigned, so bytes above 127 are not taken for control bytes. One byte replaces one
    // byte: hi; "x" becomes hi, 'x' at the same length.
    const unsigned char b = static_cast<unsigned char>(*c);
    clean[n++] = b == '"' ? '\'' : b < ' ' || b == 0x7F ? ' ' : b == ';' ? ',' : static_cast<char>(b);
  }
  clean[n] = '\0';
  if (mode == 1) {
    std::snprintf(out, static_cast<size_t>(size), "say_team \"%s\"", clean);
  } else if (mode == 2) {
    std::snprintf(out, static_cast<size_t>(size), "tell %d \"%s\"", target, clean);
  } else {
    std::snprintf(out, static_cast<size_t>(size), "say \"%s\"", clean);
  }
}

// Mode 1 speaks to the team, mode 2 to target, and other values to everyone. target matters in
// mode 2 only.
void BotChatSend(int32_t handle, int32_t target, int32_t mode) {
  botChatState_t* state = chatLookup(handle);
  if (!state || !state->pendingMessage[0]) {
    return;
  }
  removeTildes(state->pendingMessage);
  if (BotVar_GetValue("bot_testichat")) {
    botPrint(BOTPRINT_MESSAGE, "%s\n", state->pendingMessage);
  } else {
    // Twice the message size holds the longest case: 255 characters plus the command word, the
    // client number and the quotes.
    char command[CHAT_MESSAGE_SIZE * 2];
    BotChatFormatCommand(command, sizeof(command), state->pendingMessage, target, mode);
    botHost().SendClientCommand(state->client, command);
  }
  // Cleared after printing as well as after sending, so a second call does nothing until a new
  // message is built.
  state->pendingMessage[0] = '\0';
}

// The counterpart of BotChatSend for callers that want the text itself. The message is used up
// even when size is below 1 and nothing is copied; a small buffer gets a cut text.
void BotChatTakeMessage(int32_t handle, char* buffer, int32_t size) {
  botChatState_t* state = chatLookup(handle);
  if (!state) {
    return;
  }
  removeTildes(state->pendingMessage);
  if (size >= 1) {
    K_strncpyz(buffer, state->pendingMessage, size);
  }
  state->pendingMessage[0] = '\0';
}

// Ends the reuse delay of reply lines for all bots, since the reply list is shared. Lines of
// initial chats keep their times.
void BotChatResetReplyTimes() {
  for (chatReply_t* reply = chatModule().replies; reply; reply = reply->next) {
    for (chatLine_t* line = reply->firstLine; line; line = line->next) {
      line->time = 0;
    }
  }
}
