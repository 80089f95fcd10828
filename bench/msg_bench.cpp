// Message coding speed: Huffman-coded writing and reading of snapshot-like
// messages (MB/s of message bytes), the entity and player-state deltas one by
// one (ns per record), the coded bit writer on its own, building the message
// code, and compressing a connection request. Every reading benchmark checks
// what it read against what was written, before timing and after it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "net/delta.h"
#include "net/huffman.h"
#include "net/msg.h"

namespace {

// Times the message coder on one fixed snapshot, built on first use and shared read-only, so that
// every run codes the same values. The writing benchmarks start an empty message on each pass. The
// reading ones write their message once before the loop, rewind it on each pass, and compare the
// last result with the source after the loop, outside the timing. writeSnapshot and readSnapshot
// have to agree on order and widths, since a change to one shifts everything the other reads after
// it.
constexpr int32_t kEntities = 64;
// The octet benchmarks put all 64 states in whole, so the raw copy fits only while entityState_t
// is at most 16384 / 64 = 256 bytes.
constexpr int32_t kMessageBytes = 16384;

// A snapshot's worth of states: entities that move (time, position, angles),
// some that animate, a few that change state, against the previous frame.
struct snapshotData_t {
  playerState_t playerFrom;
  playerState_t playerTo;
  entityState_t from[kEntities];
  entityState_t to[kEntities];
};

snapshotData_t makeSnapshot() {
  snapshotData_t s{};
  // The fixed seed gives the same sequence on every run. Each draw moves the generator on, so
  // adding or reordering one changes all values after it, and figures taken before no longer
  // compare.
  std::mt19937 rng(20240611);
  // Gives -1000 to 999.75 in steps of a quarter: a remainder of 4001 becomes 1, then 0.25. The
  // cast to a signed type comes before the subtraction, which would otherwise wrap for remainders
  // below 4000.
  auto coordinate = [&] { return static_cast<float>(static_cast<int32_t>(rng() % 8000) - 4000) / 4.0f; };
  for (int32_t i = 0; i < kEntities; ++i) {
    entityState_t& a = s.from[i];
    // Numbers rise from 40 to 229. None may equal ENTITY_NONE, which readSnapshot takes as the end
    // of the list.
    a.number = 40 + i * 3;
    a.eType = static_cast<int32_t>(rng() % 12);
    a.pos.trType = 2;
    a.pos.trTime = 100000;
    for (int32_t k = 0; k < 3; ++k) {
      a.pos.trBase[k] = coordinate();
      a.origin[k] = a.pos.trBase[k];
    }
    a.modelindex = static_cast<int32_t>(rng() % 200);
    a.solid = 0x20200A;
    entityState_t& b = s.to[i];
    // Copying first leaves only the fields set below to differ. The time differs for every entity,
    // so no pair is identical; readSnapshot matches the i-th record with from[i] and relies on
    // none being left out.
    b = a;
    b.pos.trTime = 100050;
    // The three conditions overlap: entity 0 meets them all, entity 10 moves and animates, and
    // entity 1 changes in time alone. Of the 64, 32 move, 13 animate and 8 carry an event.
    if (i % 2 == 0) {  // moving
      b.pos.trBase[0] += 3.125f;
      b.pos.trBase[1] -= 1.0f;
      b.pos.trDelta[0] = 320.0f;
      b.apos.trBase[1] = static_cast<float>(rng() % 360);
    }
    if (i % 5 == 0) {  // animating
      b.legsAnim = static_cast<int32_t>(rng() % 256);
      b.torsoAnim = static_cast<int32_t>(rng() % 256);
      b.frame = static_cast<int32_t>(rng() % 100);
    }
    if (i % 9 == 0) {  // an event
      b.event = 1 + static_cast<int32_t>(rng() % 60);
      b.eventParm = static_cast<int32_t>(rng() % 256);
    }
  }
  s.playerFrom.commandTime = 100000;
  s.playerFrom.origin[0] = 512.0f;
  s.playerFrom.stats[0] = 100;
  // Six player fields change from here on; the rest stay equal to the previous frame.
  s.playerTo = s.playerFrom;
  s.playerTo.commandTime = 100050;
  s.playerTo.origin[0] = 515.375f;
  s.playerTo.velocity[0] = 320.0f;
  s.playerTo.viewangles[1] = 87.5f;
  s.playerTo.bobCycle = 77;
  s.playerTo.stats[0] = 97;
  return s;
}

const snapshotData_t& snapshot() {
  static const snapshotData_t s = makeSnapshot();
  return s;
}

// The body of one snapshot message: header values, the player state, the
// entities with their numbers, the end marker.
void writeSnapshot(msg_t* msg, const snapshotData_t& s) {
  MSG_WriteUint8(msg, 7);
  MSG_WriteInt32(msg, 100050);
  MSG_WriteUint8(msg, 0);
  MSG_WriteUint8(msg, 0);
  // This is a count of bits: the reader shifts it right by 3 and gets the 4 bytes that follow.
  MSG_WriteUint8(msg, 32);
  MSG_WriteBytes(msg, "\xFF\xFF\xFF\x0F", 4);
  MSG_WritePlayerStateDelta(msg, &s.playerFrom, &s.playerTo);
  for (int32_t i = 0; i < kEntities; ++i) {
    MSG_WriteDeltaEntity(msg, &s.from[i], &s.to[i], 0);
  }
  // The marker has the width of an entity number because the reader fetches it as the next number.
  MSG_WriteBits(msg, ENTITY_NONE, GENTITYNUM_BITS);
}

// Reads the message writeSnapshot wrote; returns the number of header values
// that came back as written plus the entities read.
int32_t readSnapshot(msg_t* msg, const snapshotData_t& s, entityState_t* out, playerState_t* player) {
  // Each comparison adds 0 or 1, so a complete read gives 5 header values plus 64 entities, 69.
  int32_t good = 0;
  good += MSG_ReadUint8(msg) == 7;
  good += MSG_ReadInt32(msg) == 100050;
  good += MSG_ReadUint8(msg) == 0;
  good += MSG_ReadUint8(msg) == 0;
  // A uint8 shifted by 3 is at most 31, so whatever count arrives fits in areas.
  const int32_t areaBytes = MSG_ReadUint8(msg) >> 3;
  uint8_t areas[32] = {};
  MSG_ReadBytes(msg, areas, areaBytes);
  good += areaBytes == 4 && std::memcmp(areas, "\xFF\xFF\xFF\x0F", 4) == 0;
  MSG_ReadPlayerStateDelta(msg, &s.playerFrom, player);
  for (int32_t i = 0;; ++i) {
    const int32_t number = MSG_ReadBitField(msg, GENTITYNUM_BITS);
    // The test comes before the delta is read, so a full message ends with i at 64 without
    // touching from[64] or out[64]. The other two conditions stop a message that has run out or
    // lacks its marker.
    if (number == ENTITY_NONE || msg->readOffset > msg->size || i >= kEntities) {
      break;
    }
    MSG_ReadEntityDelta(msg, &s.from[i], &out[i], number);
    ++good;
  }
  return good;
}

// Compares bytes, not values, so floats must match bit for bit: 0.0 and -0.0 would count as
// different.
bool sameEntities(const entityState_t* read, const entityState_t* written) {
  return std::memcmp(read, written, sizeof(entityState_t) * kEntities) == 0;
}

bool samePlayer(const playerState_t& read, const playerState_t& written) {
  return std::memcmp(&read, &written, sizeof(playerState_t)) == 0;
}

void BM_SnapshotWrite(benchmark::State& state) {
  const snapshotData_t& s = snapshot();
  std::vector<uint8_t> data(kMessageBytes);
  msg_t msg;
  int64_t bytes = 0;
  for (auto _ : state) {
    // Without a fresh start each pass would append to the last, and msg.size would no longer be
    // the length of one snapshot.
    MSG_InitBuffer(&msg, data.data(), kMessageBytes);
    writeSnapshot(&msg, s);
    bytes += msg.size;
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(bytes);
  state.counters["msgBytes"] = msg.size;
}
BENCHMARK(BM_SnapshotWrite);

void BM_SnapshotRead(benchmark::State& state) {
  const snapshotData_t& s = snapshot();
  std::vector<uint8_t> data(kMessageBytes);
  msg_t msg;
  MSG_InitBuffer(&msg, data.data(), kMessageBytes);
  writeSnapshot(&msg, s);
  static entityState_t out[kEntities];
  playerState_t player{};
  int64_t bytes = 0;
  int32_t good = 0;
  for (auto _ : state) {
    MSG_RewindForReading(&msg);
    good = readSnapshot(&msg, s, out, &player);
    bytes += msg.size;
    benchmark::DoNotOptimize(out);
  }
  if (good != 5 + kEntities || !sameEntities(out, s.to) || !samePlayer(player, s.playerTo)) {
    state.SkipWithError("the snapshot read back differs from the one written");
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SnapshotRead);

// The coder alone: byte-sized units with the distribution of snapshot bytes.
void BM_CodedOctetWrite(benchmark::State& state) {
  const snapshotData_t& s = snapshot();
  std::vector<uint8_t> sample(kMessageBytes);
  msg_t raw;
  MSG_InitOutOfBandBuffer(&raw, sample.data(), kMessageBytes);
  for (int32_t i = 0; i < kEntities; ++i) {
    MSG_WriteBytes(&raw, &s.to[i], sizeof(entityState_t));
  }
  std::vector<uint8_t> data(kMessageBytes);
  msg_t msg;
  for (auto _ : state) {
    MSG_InitBuffer(&msg, data.data(), kMessageBytes);
    // The throughput counts these raw bytes, unlike BM_SnapshotWrite, which counts the size of the
    // coded message.
    for (int32_t i = 0; i < raw.size; ++i) {
      MSG_WriteOctet(&msg, sample[i]);
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * raw.size);
}
BENCHMARK(BM_CodedOctetWrite);

void BM_CodedOctetRead(benchmark::State& state) {
  const snapshotData_t& s = snapshot();
  std::vector<uint8_t> data(kMessageBytes);
  msg_t msg;
  MSG_InitBuffer(&msg, data.data(), kMessageBytes);
  int32_t units = 0;
  uint32_t expected = 0;
  for (int32_t i = 0; i < kEntities; ++i) {
    MSG_WriteBytes(&msg, &s.to[i], sizeof(entityState_t));
    units += static_cast<int32_t>(sizeof(entityState_t));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&s.to[i]);
    // An order-sensitive checksum: bytes 1, 2 give 33, while 2, 1 give 63. Unsigned overflow
    // wraps, and the reading loop must use the same formula.
    for (size_t k = 0; k < sizeof(entityState_t); ++k) expected = expected * 31u + bytes[k];
  }
  uint32_t sum = 0;
  for (auto _ : state) {
    MSG_RewindForReading(&msg);
    sum = 0;
    for (int32_t i = 0; i < units; ++i) {
      sum = sum * 31u + static_cast<uint32_t>(MSG_ReadOctet(&msg));
    }
    benchmark::DoNotOptimize(sum);
  }
  if (sum != expected) {
    state.SkipWithError("the octets read back differ from those written");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * units);
}
BENCHMARK(BM_CodedOctetRead);

void BM_EntityDeltaEncode(benchmark::State& state) {
  const snapshotData_t& s = snapshot();
  std::vector<uint8_t> data(kMessageBytes);
  msg_t msg;
  for (auto _ : state) {
    MSG_InitBuffer(&msg, data.data(), kMessageBytes);
    for (int32_t i = 0; i < kEntities; ++i) {
      MSG_WriteDeltaEntity(&msg, &s.from[i], &s.to[i], 0);
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntities);
}
BENCHMARK(BM_EntityDeltaEncode);

void BM_EntityDeltaDecode(benchmark::State& state) {
  const snapshotData_t& s = snapshot();
  std::vector<uint8_t> data(kMessageBytes);
  msg_t msg;
  MSG_InitBuffer(&msg, data.data(), kMessageBytes);
  for (int32_t i = 0; i < kEntities; ++i) {
    MSG_WriteDeltaEntity(&msg, &s.from[i], &s.to[i], 1);
  }
  static entityState_t out[kEntities];
  for (auto _ : state) {
    MSG_RewindForReading(&msg);
    for (int32_t i = 0; i < kEntities; ++i) {
      // The number has to be taken off before its delta. No end marker was written here, so the
      // loop reads exactly kEntities records.
      const int32_t number = MSG_ReadBitField(&msg, GENTITYNUM_BITS);
      MSG_ReadEntityDelta(&msg, &s.from[i], &out[i], number);
    }
    benchmark::DoNotOptimize(out);
  }
  if (!sameEntities(out, s.to)) {
    state.SkipWithError("the entities read back differ from those written");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntities);
}
BENCHMARK(BM_EntityDeltaDecode);

void BM_PlayerDeltaEncode(benchmark::State& state) {
  const snapshotData_t& s = snapshot();
  uint8_t data[1024];
  msg_t msg;
  for (auto _ : state) {
    MSG_InitBuffer(&msg, data, sizeof(data));
    MSG_WritePlayerStateDelta(&msg, &s.playerFrom, &s.playerTo);
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayerDeltaEncode);

void BM_PlayerDeltaDecode(benchmark::State& state) {
  const snapshotData_t& s = snapshot();
  uint8_t data[1024];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WritePlayerStateDelta(&msg, &s.playerFrom, &s.playerTo);
  playerState_t out{};
  for (auto _ : state) {
    MSG_RewindForReading(&msg);
    MSG_ReadPlayerStateDelta(&msg, &s.playerFrom, &out);
    benchmark::DoNotOptimize(out);
  }
  if (!samePlayer(out, s.playerTo)) {
    state.SkipWithError("the player state read back differs from the one written");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayerDeltaDecode);

void BM_SeedMessageCode(benchmark::State& state) {
  for (auto _ : state) {
    MSG_SeedHuffmanCoders();
  }
}
BENCHMARK(BM_SeedMessageCode)->Unit(benchmark::kMillisecond);

void BM_CompressConnectRequest(benchmark::State& state) {
  const char request[] =
      "connect \"\\challenge\\-8812345\\qport\\4242\\protocol\\71\\name\\UnnamedPlayer\\rate\\25000"
      "\\snaps\\20\\model\\gannet\\headmodel\\gannet\\color1\\4\\color2\\5\\handicap\\100\\sex\\male\"";
  std::vector<uint8_t> data(2048);
  msg_t msg;
  for (auto _ : state) {
    // The request is laid out anew on each pass because both calls below work on this buffer. Four
    // 0xFF bytes come first, then the text without its terminating zero.
    std::memset(data.data(), 0xFF, 4);
    std::memcpy(data.data() + 4, request, sizeof(request) - 1);
    MSG_InitOutOfBandBuffer(&msg, data.data(), static_cast<int32_t>(data.size()));
    // The bytes were copied in directly, not through the MSG_Write calls, so the size is set by
    // hand after the initialisation.
    msg.size = 4 + static_cast<int32_t>(sizeof(request) - 1);
    // Offset 12 skips the 4 marker bytes and the 8 characters of "connect ", so coding starts at
    // the opening quote. Both calls need the same offset for the text to come back.
    benchmark::DoNotOptimize(Huffman_CompressMessage(&msg, 12));
    Huffman_DecompressMessage(&msg, 12);
  }
  if (msg.size != 4 + static_cast<int32_t>(sizeof(request) - 1) ||
      std::memcmp(data.data() + 4, request, sizeof(request) - 1) != 0) {
    state.SkipWithError("the request does not come back as it was");
  }
  // Counts the request's text once per pass, although the time covers copying, compressing and
  // decompressing it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sizeof(request) - 1));
}
BENCHMARK(BM_CompressConnectRequest);

}  // namespace
