// Reply picking with 200 reply chats: lines per second for one bot, over a mix of
// lines that match a template key, a string key, and nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/bots/fake_host.h"
#include "ai_internal.h"
#include "ai_testing.h"

namespace {

// Time stands still at 0, so nothing that reads this clock changes from one pick to the next.
float clockNow() { return 0; }

void BM_PickReply(benchmark::State& state) {
  bot_test::reset();
  botlibHost_t host = bot_test::host();
  botlibApi_t* api = BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  std::string replies;
  for (int i = 0; i < 200; i++) {
    const std::string n = std::to_string(i);
    // Odd numbers give a template key, even ones a string key: 101 makes the key "word101 " with
    // 101 % 7 = 3 after the equals sign, and 42 makes "word42" with 42 % 5 = 2. The first two
    // lines below contain those two words.
    replies += i % 2 ? "[ (\"word" + n + " \", 0), \"other\" ] = " + std::to_string(i % 7) + " { \"a\", 0; \"b\"; }\n"
                     : "[ \"word" + n + "\", !name ] = " + std::to_string(i % 5) + " { \"c\"; \"d \", 0; }\n";
  }
  bot_test::server().files["botfiles/rchat.c"] = replies;
  bot_test::server().files["botfiles/syn.c"] = "1 { [(\"hello\", 1), (\"hi\", 1)] }";
  BotChat_SetClockForTests(clockNow);
  BotChatSetup();
  BotChatResetReplyTimes();
  const int32_t s = api->BotChatNewState();
  api->BotChatAssignName(s, "Ada", 1);
  const char* lines[] = {"word101 is here", "hello word42 there", "nothing to see in this line at all"};
  int64_t count = 0;
  for (auto _ : state) {
    const int32_t built = api->BotChatPickReply(s, lines[count % 3], 1, 1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(built);
    // Put back to the state before the first pick, so a reply used for one line cannot affect
    // later iterations.
    BotChatResetReplyTimes();
    count++;
  }
  state.SetItemsProcessed(count);
  BotChatShutdown();
  BotChat_SetClockForTests(nullptr);
  BotVar_FreeAll();
  bot_test::reset();
}
BENCHMARK(BM_PickReply);

}  // namespace
