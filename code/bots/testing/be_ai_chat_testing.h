// What the chat tests, benchmarks and fuzz targets reach beyond bot_library.h, and what
// the chat files share through local/be_ai_chat_local.h: the in-memory chat lists,
// chat states, the loaders, the text routines and the message builder.
// May call: the library's own modules; the engine only through the host table.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_BOTS)
#error "be_ai_chat_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

#include "bots/bot_library.h"
#include "bots_testing.h"

// Index
//   Limits     sizes and escapes of chat texts
//   Records    synonyms, random strings, templates, lines, replies, initial chats, states
//   Loaders    the five chat files
//   Text       white space, search, word and synonym replacement, matching
//   Messages   building and choosing what a bot says
//   Seams      the random unit and the library clock

// ---- Limits ------------------------------------------------------------------------

inline constexpr int32_t CHAT_MESSAGE_SIZE = 256;
inline constexpr char CHAT_ESCAPE = 1;
inline constexpr int32_t CHAT_MAX_CONTEXT_LEVELS = 32;
inline constexpr int32_t CHAT_MAX_STATES = 64;
inline constexpr int32_t CHAT_MAX_CACHED = 64;
inline constexpr int32_t CHAT_MAX_EXPANSIONS = 10;
inline constexpr float CHAT_REUSE_DELAY = 20;
inline constexpr float CHAT_LINE_START_TIME = -40;
inline constexpr int32_t CHAT_MESSAGE_HANDLE_MAX = 8192;
inline constexpr uint8_t CHAT_VARIABLE_UNSET = 255;

enum chatPieceKind_t : int32_t { PIECE_VARIABLE = 1, PIECE_STRING = 2 };

enum chatKeyFlag_t : int32_t {
  RKEY_AND = 0x1,
  RKEY_NOT = 0x2,
  RKEY_NAME = 0x4,
  RKEY_STRING = 0x8,
  RKEY_TEMPLATE = 0x10,
  RKEY_BOTNAMES = 0x20,
  RKEY_FEMALE = 0x40,
  RKEY_MALE = 0x80,
  RKEY_NEUTER = 0x100,
};

// ---- Records ---------------------------------------------------------------------------

struct chatSynonym_t {
  char* text;
  float weight;
  chatSynonym_t* next;
};
struct chatSynonymList_t {
  int32_t context;
  float totalWeight;
  chatSynonym_t* firstSynonym;  // the first replaces the others
  chatSynonymList_t* next;
};

struct chatRandomString_t {
  char* text;
  chatRandomString_t* next;
};
struct chatRandomList_t {
  char* name;
  int32_t numStrings;
  chatRandomString_t* firstString;  // reverse of file order
  chatRandomList_t* next;
};

struct chatAlternative_t {
  char* text;  // may be empty: the piece is optional
  chatAlternative_t* next;
};
struct chatTemplatePiece_t {
  int32_t kind;  // chatPieceKind_t
  chatAlternative_t* firstAlternative;
  int32_t variable;  // 0..7
  chatTemplatePiece_t* next;
};
struct chatTemplate_t {
  int32_t context;
  int32_t type;
  int32_t subtype;
  chatTemplatePiece_t* firstPiece;
  chatTemplate_t* next;
};

struct chatLine_t {
  char* text;
  float time;  // earliest library time of the next use
  chatLine_t* next;
};

struct chatReplyKey_t {
  int32_t flags;  // chatKeyFlag_t bits
  char* text;
  chatTemplatePiece_t* firstPiece;
  chatReplyKey_t* next;
};
struct chatReply_t {
  chatReplyKey_t* firstKey;  // reverse of file order
  float priority;
  int32_t numLines;
  chatLine_t* firstLine;  // reverse of file order
  chatReply_t* next;
};

struct chatType_t {
  char name[32];
  int32_t numLines;
  chatLine_t* firstLine;
  chatType_t* next;
};
struct chatFile_t {
  chatType_t* firstType;
};

struct chatConsoleMessage_t {
  int32_t handle;
  float time;
  int32_t type;
  char text[CHAT_MESSAGE_SIZE];
  chatConsoleMessage_t* prev;
  chatConsoleMessage_t* next;
};

enum chatGender_t : int32_t { CHAT_GENDER_NEUTER = 0, CHAT_GENDER_FEMALE = 1, CHAT_GENDER_MALE = 2 };

struct botChatState_t {
  int32_t gender;
  int32_t client;
  char name[32];
  char pendingMessage[CHAT_MESSAGE_SIZE];
  int32_t nextMessageHandle;
  chatConsoleMessage_t* firstMessage;
  chatConsoleMessage_t* lastMessage;
  int32_t numMessages;
  chatFile_t* chat;
  int32_t chatIsPrivate;  // loaded while "bot_reloadcharacters" was set: freed with the state
};

// The lists loaded at chat set-up (empty before and after).
chatSynonymList_t* BotChat_Synonyms();
chatRandomList_t* BotChat_RandomLists();
chatTemplate_t* BotChat_Templates();
chatReply_t* BotChat_Replies();
// The state behind a handle, or null (no message printed).
botChatState_t* BotChat_StateForTests(int32_t handle);
// Free records of the console message heap.
int32_t BotChat_FreeMessageRecords();

// ---- Loaders ---------------------------------------------------------------------------

// One message text into a CHAT_MESSAGE_SIZE buffer; 1 when it ended with ";", 0
// after a reported error.
int32_t BotChatReadMessageText(precompSource_t* source, char* buffer);
chatSynonymList_t* BotChatLoadSynonyms(const char* fileName);
chatRandomList_t* BotChatLoadRandomStrings(const char* fileName);
chatTemplate_t* BotChatLoadTemplates(const char* fileName);
chatReply_t* BotChatLoadReplies(const char* fileName);
// Warnings (kind 2, with file and line) about one reply chat's key set.
void BotChatCheckReplyKeys(precompSource_t* source, const chatReplyKey_t* first);
// Checks one line's escapes; returns the list of random names found missing so
// far (each logged once), which the caller hands back on the next call.
void* BotCheckChatMessageIntegrety(const char* text, void* missingList);
// A zone block the caller frees with BotMem_Free, or null.
chatFile_t* BotChatLoadInitialChat(const char* fileName, const char* chatName);
// The text of one random string of that name, or null.
const char* BotChatPickRandomString(const char* name);
int32_t BotChatReadFile(int32_t state, const char* chatFile, const char* chatName);
int32_t BotChatSetup();
void BotChatShutdown();
void BotDumpSynonyms();
void BotDumpRandomStrings();
void BotDumpTemplates();
void BotDumpReplyChat();
void BotDumpInitialChat(const chatFile_t* chat);

// ---- States and console messages (the export slots of the same names) ---------------

int32_t BotChatNewState();
void BotChatReleaseState(int32_t state);
void BotChatPushConsoleMessage(int32_t state, int32_t type, const char* text);
void BotChatDropConsoleMessage(int32_t state, int32_t handle);
int32_t BotChatPeekConsoleMessage(int32_t state, botConsoleMessage_t* out);
int32_t BotChatConsoleMessageCount(int32_t state);
void BotChatAssignGender(int32_t state, int32_t gender);
void BotChatAssignName(int32_t state, const char* name, int32_t client);

// ---- Text ------------------------------------------------------------------------------

int32_t BotChatFindSubstring(const char* text, const char* part, int32_t caseSensitive);
// Position of the first whole-word occurrence of word in text, or -1.
int32_t BotChatFindWord(const char* text, const char* word);
// text is a CHAT_MESSAGE_SIZE buffer; a replacement that would pass 255
// characters is skipped.
void BotChatReplaceWords(char* text, const char* word, const char* replacement);
int32_t BotChatMatchPieces(const chatTemplatePiece_t* pieces, chatMatch_t* match);
void BotChatCleanWhiteSpace(char* text);
void BotChatApplySynonyms(char* text, int32_t context);
int32_t BotChatMatchTemplates(const char* text, chatMatch_t* match, int32_t context);
void BotMatchVariable(const chatMatch_t* match, int32_t variable, char* buffer, int32_t size);

// ---- Messages --------------------------------------------------------------------------

void BotChatPickInitial(int32_t state, const char* type, int32_t mcontext, const char* text0, const char* text1,
                        const char* text2, const char* text3, const char* text4, const char* text5,
                        const char* text6, const char* text7);
int32_t BotChatInitialCount(int32_t state, const char* type);
int32_t BotChatPickReply(int32_t state, const char* message, int32_t mcontext, int32_t vcontext, const char* text0,
                         const char* text1, const char* text2, const char* text3, const char* text4,
                         const char* text5, const char* text6, const char* text7);
int32_t BotChatPendingLength(int32_t state);
void BotChatSend(int32_t state, int32_t target, int32_t mode);
void BotChatTakeMessage(int32_t state, char* buffer, int32_t size);
// One pass of building out (CHAT_MESSAGE_SIZE) from a template; 1 when a random
// string was put in.
int32_t BotConstructChat(char* out, const char* source, int32_t mcontext, const chatMatch_t* match, int32_t vcontext,
                         int32_t replyMode);
// What BotChatSend hands to the bot's client: the command for the pending text.
// The text becomes one quoted argument with nothing in it that could end it.
void BotChatFormatCommand(char* out, int32_t size, const char* text, int32_t target, int32_t mode);
void BotChatResetReplyTimes();

// ---- Seams -----------------------------------------------------------------------------

// Replace the random unit (0..1 inclusive) and the library clock (seconds); null
// restores the library's own.
void BotChat_SetRandomForTests(float (*unit)());
void BotChat_SetClockForTests(float (*seconds)());
