// The server browser's two list-wide costs: filling the global list with 4096
// addresses from sixteen master answers of 256 (every new address is compared with
// every one already listed, so the fill is quadratic), and one ping refresh of the
// menus with 31 of the 32 slots answered and full lists (each answer is matched against
// every entry of the three lists). Counters: us per fill and per refresh.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/msg.h"

namespace {

char discarded[65536];
void discard(char* buffer) { buffer[0] = '\0'; }

void startCore() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  Com_BeginCapture(discarded, sizeof(discarded), discard);
  Z_InitSmallZone();
  Z_InitMainZone();
  Cbuf_Startup();
  Cvar_Startup();
  Cvar_Get("cl_maxPing", "800", 0);
}

netAddress_t masterAddress() {
  netAddress_t a{};
  a.type = ADDR_IPV4;
  a.ipv4[0] = 127;
  a.ipv4[3] = 1;
  a.port = 0x4e6d;
  return a;
}

// Sixteen answers of 256 distinct addresses each.
std::vector<std::vector<uint8_t>> masterAnswers() {
  std::vector<std::vector<uint8_t>> answers;
  uint32_t ip = 0x0A000000;
  for (int32_t d = 0; d < 16; d++) {
    const char head[] = "\xff\xff\xff\xffgetserversResponse";
    std::vector<uint8_t> bytes(head, head + sizeof(head) - 1);
    for (int32_t i = 0; i < 256; i++) {
      ++ip;
      bytes.push_back('\\');
      for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(ip >> shift));
      bytes.push_back(0x6d);
      bytes.push_back(0x38);
    }
    for (char c : std::string("\\EOT")) bytes.push_back(static_cast<uint8_t>(c));
    bytes.insert(bytes.end(), {0, 0, 0});
    answers.push_back(std::move(bytes));
  }
  return answers;
}

void BM_FillGlobalListFromMasters(benchmark::State& state) {
  startCore();
  std::vector<std::vector<uint8_t>> answers = masterAnswers();
  const netAddress_t master = masterAddress();
  clientBrowser_t& browser = clBrowser();
  for (auto _ : state) {
    browser.globalCount = -1;
    browser.queriedMasters[0] = master;
    browser.queriedMasterCount = 1;
    for (std::vector<uint8_t>& answer : answers) {
      msg_t msg;
      MSG_InitOutOfBandBuffer(&msg, answer.data(), static_cast<int32_t>(answer.size()));
      msg.size = static_cast<int32_t>(answer.size());
      CL_ServersResponsePacket(&master, &msg, 0);
    }
    benchmark::DoNotOptimize(browser.globalCount);
  }
  state.counters["entries"] = browser.globalCount;
}
BENCHMARK(BM_FillGlobalListFromMasters)->Unit(benchmark::kMicrosecond);

void BM_RefreshWithFullLists(benchmark::State& state) {
  startCore();
  clientBrowser_t& browser = clBrowser();
  std::memset(&browser, 0, sizeof(browser));
  const auto fill = [](browserEntry_t* list, int32_t count, uint32_t base) {
    for (int32_t i = 0; i < count; i++) {
      netAddress_t a{};
      a.type = ADDR_IPV4;
      const uint32_t ip = base + static_cast<uint32_t>(i);
      a.ipv4[0] = static_cast<uint8_t>(ip >> 24);
      a.ipv4[1] = static_cast<uint8_t>(ip >> 16);
      a.ipv4[2] = static_cast<uint8_t>(ip >> 8);
      a.ipv4[3] = static_cast<uint8_t>(ip);
      a.port = 0x3412;
      CL_InitServerEntry(&list[i], &a);
      list[i].visible = 1;
      list[i].ping = 50;  // answered: the refresh sends nothing
    }
  };
  fill(browser.globalServers, MAX_GLOBAL_SERVERS, 0x0A000000);
  fill(browser.localServers, MAX_OTHER_SERVERS, 0xC0A80000);
  fill(browser.favouriteServers, MAX_OTHER_SERVERS, 0x0B000000);
  browser.globalCount = MAX_GLOBAL_SERVERS;
  browser.localCount = MAX_OTHER_SERVERS;
  browser.favouriteCount = MAX_OTHER_SERVERS;
  for (auto _ : state) {
    state.PauseTiming();
    // One slot short of all: with every slot in use the refresh returns at once.
    for (int32_t j = 0; j < MAX_PING_SLOTS - 1; j++) {
      pingSlot_t& slot = browser.pingSlots[j];
      slot.address = browser.globalServers[j * 97].address;
      slot.ping = 40 + j;
      std::strcpy(slot.info, "\\hostname\\Fen\\mapname\\brinefold\\clients\\3\\sv_maxclients\\8");
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(CL_RefreshPings(BROWSER_GLOBAL));
  }
}
BENCHMARK(BM_RefreshWithFullLists)->Unit(benchmark::kMicrosecond);

}  // namespace
