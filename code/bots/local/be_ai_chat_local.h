// Shared by the chat files of the bot library: the chat module's one state record,
// the bounded block filler of the two-pass loaders, the message-text and template
// piece readers, and the random unit and clock the chat code draws on.
// May call: the library's own modules; the engine only through the host table.
#pragma once

#ifndef CORVANE_BUILDING_BOTS
#error "bots/local headers are private to code/bots"
#endif

#include <cstddef>
#include <cstdint>

#include "be_ai_chat_testing.h"

// ---- Module state --------------------------------------------------------------

struct chatCacheEntry_t {
  chatFile_t* chat;
  char fileName[64];
  char chatName[64];
};

struct chatModule_t {
  chatSynonymList_t* synonyms;
  chatRandomList_t* randomLists;
  chatTemplate_t* templates;
  chatReply_t* replies;
  chatConsoleMessage_t* freeMessages;
  int32_t freeMessageCount;
  botChatState_t* states[CHAT_MAX_STATES + 1];  // [0] unused
  chatCacheEntry_t* cache[CHAT_MAX_CACHED];
  float (*randomUnit)();
  float (*clock)();
};

chatModule_t& chatModule();

// The state behind handle, after the handle checks (kind 4 when it fails).
botChatState_t* chatLookup(int32_t handle);
// The bot AI's random unit, 0..1 inclusive.
float chatRandom();
// The library time in seconds: the navigation clock once it drives this module.
float chatTime();
// Frees a state's chat when it owns it.
void chatReleasePrivateChat(botChatState_t* state);
void chatFreeCache();

// ---- Two-pass block filling ------------------------------------------------------
// The first pass only measures (base null); the second takes its records from the
// block it measured, and a take past the block's end fails instead of writing, so
// a file that reads differently the second time cannot overrun the block.

struct chatBlock_t {
  char* base;
  size_t size;
  size_t used;
  bool overrun;
};

// Room for size bytes (rounded up to keep pointers aligned), zeroed; null while
// measuring, or on an overrun (which is remembered).
void* chatTake(chatBlock_t* block, size_t size);
// A copy of text in the block; null while measuring.
char* chatTakeString(chatBlock_t* block, const char* text);

// ---- Readers ---------------------------------------------------------------------

// Template pieces up to the token end ("=" or ")"), each record from the hunk; 1
// or 0 after a reported error.
int32_t chatReadPieces(precompSource_t* source, const char* end, chatTemplatePiece_t** first);

// Whether the escape at text[i] is a well-formed variable reference; the number
// read unsigned (values past 7 come back as 8 or more) and the index after it.
bool chatParseVariableEscape(const char* text, size_t* index, uint32_t* number);

// Case-insensitive compare folding only a-z onto A-Z.
int32_t chatCompareNoCase(const char* a, const char* b);
int32_t chatCompareNoCaseN(const char* a, const char* b, size_t count);
bool chatContainsNoCase(const char* text, const char* part);
