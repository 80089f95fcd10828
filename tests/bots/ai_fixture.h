// The bot AI tests' fixture: the library over the recording fake server, with the
// AI's random unit drawn from a seeded or a scripted source, and the chat module
// over a random unit and a clock the test sets.
// Calls only the library's public and testing headers and the fake host.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fake_host.h"
#include "ai_internal.h"
#include "ai_testing.h"
#include "support_testing.h"

namespace bot_test {

struct randomScript_t {
  std::minstd_rand seeded;
  std::vector<int32_t> script;  // raw values, taken in order before the seeded ones
  size_t next = 0;
};

inline randomScript_t& randomScript() {
  static randomScript_t instance;
  return instance;
}

inline int32_t scriptedDraw() {
  randomScript_t& r = randomScript();
  if (r.next < r.script.size()) {
    return r.script[r.next++];
  }
  return static_cast<int32_t>(r.seeded() & 0x7FFF);
}

// The raw draw that BotRandomUnit turns into unit (0..1).
inline int32_t rawFor(float unit) { return static_cast<int32_t>(unit * 32767.0f + 0.5f); }

class BotAi : public BotLib {
 protected:
  void SetUp() override {
    BotLib::SetUp();
    seedRandom(1);
    BotRandom_SetSourceForTests(scriptedDraw);
  }
  void TearDown() override {
    BotRandom_SetSourceForTests(nullptr);
    BotLib::TearDown();
  }
  // Later draws come from a generator seeded with seed (printed on failure).
  void seedRandom(uint32_t seed) {
    randomScript() = {};
    randomScript().seeded.seed(seed);
  }
  // The next draws give these units, in order.
  void scriptRandom(std::vector<float> units) {
    randomScript().script.clear();
    randomScript().next = 0;
    for (float unit : units) {
      randomScript().script.push_back(rawFor(unit));
    }
  }
  // Prints from the last clear on, kind first, one per print.
  std::string prints() const { return printedText(); }
  void clearPrints() { server().prints.clear(); }
};

// The chat module's random unit and clock, as the chat tests set them.
inline float chatUnit = 0;
inline float chatNow = 0;

// The library with the fake host, the chat module drawing chatUnit and reading
// chatNow (both 0 at the start); the chat module is shut down at the end so every
// zone block goes back.
class BotChatLib : public BotLib {
 protected:
  void SetUp() override {
    BotLib::SetUp();
    chatUnit = 0;
    chatNow = 0;
    BotChat_SetRandomForTests([] { return chatUnit; });
    BotChat_SetClockForTests([] { return chatNow; });
  }
  void TearDown() override {
    BotChatShutdown();
    BotChat_SetRandomForTests(nullptr);
    BotChat_SetClockForTests(nullptr);
    BotLib::TearDown();
  }
};

}  // namespace bot_test
