// Fuzz target for reply picking with arbitrary player lines: a fixed set of chat
// files, then the input split at zero bytes into lines that are matched, answered,
// cleaned and sent. Every command that reaches the host must split into exactly
// the chat command and one text argument.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ai_internal.h"
#include "bot_host_fuzz.h"
#include "core/cmd.h"

namespace {

std::vector<void*>& hunkBlocks() {
  static std::vector<void*> blocks;
  return blocks;
}

void* hunkAlloc(int32_t size) {
  void* block = std::calloc(1, static_cast<size_t>(size));
  hunkBlocks().push_back(block);
  return block;
}

// "say" and "say_team" take the text; "tell" a client number and the text.
void clientCommand(int32_t, const char* command) {
  Cmd_Tokenize(command);
  if (Cmd_ArgCount() != (std::strcmp(Cmd_ArgAt(0), "tell") == 0 ? 3 : 2)) {
    std::abort();  // player text became more than one argument
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bot_fuzz::start();
  botlibHost_t host = botHost();
  host.HunkAllocate = hunkAlloc;
  host.SendClientCommand = clientCommand;
  BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  bot_fuzz::addFile("botfiles/syn.c", "1 { [(\"hello\", 1), (\"hi\", 2), (\"hey there\", 1)] }");
  bot_fuzz::addFile("botfiles/rnd.c", "place = { \"the yard\"; \"the \", place; }");
  bot_fuzz::addFile("botfiles/match.c", "1 { 0, \" says: \", 1 = (1, 0); \"give \", 0, \" now\" | \"\" = (2, 0); }");
  bot_fuzz::addFile("botfiles/rchat.c",
                    "[ (0, \" says: \", 1), \"hi\" ] = 3 { \"so \", 0, \" said \", 1, \" at \", place; }\n"
                    "[ name, !\"bye\" ] = 2 { \"yes \", 0, \"?\"; \"~what~\"; }\n"
                    "[ \"hello\" ] = 1 { \"hello \", 0; }\n");
  BotChatSetup();
  const int32_t state = BotChatNewState();
  BotChatAssignName(state, "Ada", 1);
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int32_t n = 0; start <= input.size() && n < 16; n++) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) {
      end = input.size();
    }
    const std::string line = input.substr(start, end - start);
    chatMatch_t match;
    std::memset(&match, 0xA5, sizeof(match));
    BotChatMatchTemplates(line.c_str(), &match, 1);
    char buffer[256];
    for (int32_t v = -1; v <= 8; v++) {
      BotMatchVariable(&match, v, buffer, sizeof(buffer));
    }
    char text[256] = {};
    std::memcpy(text, line.data(), std::min(line.size(), sizeof(text)));
    BotChatApplySynonyms(text, 1);
    BotChatCleanWhiteSpace(text);
    BotChatResetReplyTimes();
    if (BotChatPickReply(state, line.c_str(), 1, 1, line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, line.c_str())) {
      BotChatSend(state, n, n % 3);
    }
    BotChatPushConsoleMessage(state, n, line.c_str());
    start = end + 1;
  }
  BotChatShutdown();
  BotVar_FreeAll();
  Cmd_Tokenize(nullptr);
  for (void* block : hunkBlocks()) {
    std::free(block);
  }
  hunkBlocks().clear();
  return 0;
}
