// Zone allocation speed: a replay of 100000 mixed requests (allocations of 8 to
// 4096 bytes and frees of random live blocks) against the main zone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/zone.h"

namespace {

constexpr int32_t REQUESTS = 100000;
constexpr int32_t LIVE_SLOTS = 2048;

struct request_t {
  int32_t slot;
  int32_t size;  // 0: free the slot's block
};

// A fixed trace: small blocks are more frequent than large ones, and about as many
// frees as allocations, so a working set of about a thousand blocks churns.
std::vector<request_t> makeTrace() {
  std::vector<request_t> trace;
  trace.reserve(REQUESTS);
  std::vector<bool> live(LIVE_SLOTS, false);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  while (static_cast<int32_t>(trace.size()) < REQUESTS) {
    const int32_t slot = static_cast<int32_t>((next() >> 8) % LIVE_SLOTS);
    if (live[slot]) {
      trace.push_back({slot, 0});
      live[slot] = false;
    } else {
      const uint32_t r = next() >> 8;
      const int32_t size = (r & 3) ? 8 + static_cast<int32_t>(r % 249) : 8 + static_cast<int32_t>(r % 4089);
      trace.push_back({slot, size});
      live[slot] = true;
    }
  }
  return trace;
}

void BM_ZoneReplay(benchmark::State& state) {
  Z_InitSmallZone();
  Z_InitMainZone();
  const std::vector<request_t> trace = makeTrace();
  std::vector<void*> slots(LIVE_SLOTS, nullptr);
  for (auto _ : state) {
    for (const request_t& request : trace) {
      void*& slot = slots[request.slot];
      if (request.size == 0) {
        Z_Free(slot);
        slot = nullptr;
      } else {
        slot = Z_TagMalloc(request.size, ZONE_TAG_OTHER);
      }
    }
    for (void*& slot : slots) {
      if (slot) {
        Z_Free(slot);
        slot = nullptr;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * REQUESTS);
}
BENCHMARK(BM_ZoneReplay)->Unit(benchmark::kMillisecond);

}  // namespace
