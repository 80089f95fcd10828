// Delta coding: the field tables, the exact bits of the entity, player-state and
// user-command entries, seeded round trips against random bases, hostile input,
// the traces and the string key.
#include "net/delta.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/netchan.h"
#include "support/engine_output.h"

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;
using corvane_test::SpacedClock;

namespace {

int32_t wordAt(const void* record, int32_t offset) {
  int32_t word;
  std::memcpy(&word, static_cast<const uint8_t*>(record) + offset, 4);
  return word;
}

void setWord(void* record, int32_t offset, int32_t word) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &word, 4);
}

int32_t floatWord(float value) { return std::bit_cast<int32_t>(value); }

// A coded message over its own storage.
struct message_t {
  std::vector<uint8_t> storage;
  msg_t msg;
  explicit message_t(int32_t size = 4096) : storage(static_cast<size_t>(size)) {
    MSG_InitBuffer(&msg, storage.data(), size);
  }
  // The bytes the written bits touch (size also counts the byte the next bit goes to).
  std::vector<uint8_t> bytes() const { return {storage.begin(), storage.begin() + (msg.bitOffset + 7) / 8}; }
};

// Both messages hold the same bits.
void expectSameBits(const message_t& a, const message_t& b) {
  EXPECT_EQ(a.msg.bitOffset, b.msg.bitOffset);
  EXPECT_EQ(a.bytes(), b.bytes());
}

// ---- Random records ----

int32_t randomFloatWord(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
      return floatWord(static_cast<float>(static_cast<int32_t>(rng() % 8192) - 4096));  // the 13-bit form
    case 1:
      return floatWord(static_cast<float>(static_cast<int32_t>(rng() % 200000) - 100000) / 8.0f);
    case 2:
      return floatWord(rng() % 2 ? 0.0f : -0.0f);
    case 3:
      return floatWord(rng() % 2 ? 4096.0f : -4097.0f);  // just outside the 13-bit form
    default:
      return static_cast<int32_t>(rng());  // any pattern: NaNs, denormals, infinities
  }
}

int32_t randomIntWord(std::mt19937& rng) {
  switch (rng() % 3) {
    case 0:
      return 0;
    case 1:
      return static_cast<int32_t>(rng() % 512) - 256;
    default:
      return static_cast<int32_t>(rng());
  }
}

template <typename Record>
void randomize(Record* record, const deltaField_t* fields, int32_t count, std::mt19937& rng) {
  for (int32_t i = 0; i < count; ++i) {
    setWord(record, fields[i].offset, fields[i].bits == 0 ? randomFloatWord(rng) : randomIntWord(rng));
  }
}

// `to` after a trip against `base`, as the reader must give it back: integer rows
// cut to their width (sign-extended for signed rows), floats with -0.0 sent as 0.0.
template <typename Record>
void expectedAfterTrip(Record* expected, const Record& base, const Record& to, const deltaField_t* fields,
                       int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const deltaField_t& f = fields[i];
    const int32_t word = wordAt(&to, f.offset);
    int32_t result = word;
    if (word == wordAt(&base, f.offset)) {
      result = word;
    } else if (f.bits == 0) {
      result = std::bit_cast<float>(word) == 0.0f ? 0 : word;
    } else {
      const int32_t width = f.bits < 0 ? -f.bits : f.bits;
      const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
      uint32_t v = static_cast<uint32_t>(word) & mask;
      if (f.bits < 0 && ((v >> (width - 1)) & 1)) {
        v |= ~mask;
      }
      result = static_cast<int32_t>(v);
    }
    setWord(expected, f.offset, result);
  }
}

}  // namespace

// ---- Tables ----

// Every word of the entity state but the number is one row; the player table
// leaves out the four arrays and the modules' own words.
TEST(DeltaTables, RowsCoverTheRecordsOnce) {
  std::set<int32_t> entity;
  for (const deltaField_t& f : entityDeltaFields) {
    EXPECT_EQ(f.offset % 4, 0) << f.name;
    EXPECT_TRUE(entity.insert(f.offset).second) << f.name;
  }
  EXPECT_EQ(entity.size(), 51u);
  EXPECT_EQ(*entity.begin(), 4);
  EXPECT_EQ(*entity.rbegin(), 204);

  std::set<int32_t> player;
  for (const deltaField_t& f : playerDeltaFields) {
    EXPECT_TRUE(player.insert(f.offset).second) << f.name;
    EXPECT_NE(f.offset, 136) << f.name;
    EXPECT_TRUE(f.offset < 184 || (f.offset >= 440 && f.offset < 452)) << f.name;
  }
  EXPECT_EQ(player.size(), 48u);

  struct rowCase_t {
    const deltaField_t* table;
    int32_t row;
    const char* name;
    int32_t offset;
    int32_t bits;
  };
  const rowCase_t rows[] = {
      {entityDeltaFields, 0, "pos.trTime", 16, 32},
      {entityDeltaFields, 7, "pos.trDelta[2]", 44, 0},
      {entityDeltaFields, 17, "eFlags", 8, 19},
      {entityDeltaFields, 27, "solid", 176, 24},
      {entityDeltaFields, 50, "frame", 172, 16},
      {playerDeltaFields, 8, "weaponTime", 44, -16},
      {playerDeltaFields, 28, "viewheight", 164, -8},
      {playerDeltaFields, 41, "weapon", 144, 5},
      {playerDeltaFields, 47, "loopSound", 444, 16},
  };
  for (const rowCase_t& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(r.table[r.row].name, r.name);
    EXPECT_EQ(r.table[r.row].offset, r.offset);
    EXPECT_EQ(r.table[r.row].bits, r.bits);
  }
}

// ---- Entity entries, bit by bit ----

TEST(DeltaEntity, UnchangedRemovedAndNullEntries) {
  entityState_t state{};
  state.number = 37;
  state.eType = 3;
  state.origin[1] = 12.5f;

  message_t nothing;
  MSG_WriteDeltaEntity(&nothing.msg, &state, &state, 0);
  EXPECT_EQ(nothing.msg.bitOffset, 0);
  MSG_WriteDeltaEntity(&nothing.msg, nullptr, nullptr, 1);
  EXPECT_EQ(nothing.msg.bitOffset, 0);

  message_t forced;
  MSG_WriteDeltaEntity(&forced.msg, &state, &state, 1);
  message_t forcedBits;
  MSG_WriteBits(&forcedBits.msg, 37, 10);
  MSG_WriteOneBit(&forcedBits.msg, 0);
  MSG_WriteOneBit(&forcedBits.msg, 0);
  expectSameBits(forced, forcedBits);

  message_t removed;
  MSG_WriteDeltaEntity(&removed.msg, &state, nullptr, 0);
  message_t removedBits;
  MSG_WriteBits(&removedBits.msg, 37, 10);
  MSG_WriteOneBit(&removedBits.msg, 1);
  expectSameBits(removed, removedBits);

  MSG_RewindForReading(&forced.msg);
  ASSERT_EQ(MSG_ReadBitField(&forced.msg, 10), 37);
  entityState_t out{};
  MSG_ReadEntityDelta(&forced.msg, &state, &out, 37);
  EXPECT_EQ(std::memcmp(&out, &state, sizeof(out)), 0);

  MSG_RewindForReading(&removed.msg);
  ASSERT_EQ(MSG_ReadBitField(&removed.msg, 10), 37);
  MSG_ReadEntityDelta(&removed.msg, &state, &out, 37);
  entityState_t gone{};
  gone.number = ENTITY_NONE;
  EXPECT_EQ(std::memcmp(&out, &gone, sizeof(out)), 0);
}

TEST(DeltaEntity, OnlyTheLastRowChangedSendsEveryRowBeforeIt) {
  entityState_t from{};
  from.number = 5;
  entityState_t to = from;
  to.frame = 300;
  message_t written;
  MSG_WriteDeltaEntity(&written.msg, &from, &to, 0);

  message_t expected;
  MSG_WriteBits(&expected.msg, 5, 10);
  MSG_WriteOneBit(&expected.msg, 0);
  MSG_WriteOneBit(&expected.msg, 1);
  MSG_WriteOctet(&expected.msg, 51);
  for (int32_t i = 0; i < 50; ++i) {
    MSG_WriteOneBit(&expected.msg, 0);
  }
  MSG_WriteOneBit(&expected.msg, 1);   // changed
  MSG_WriteOneBit(&expected.msg, 1);   // not zero
  MSG_WriteBits(&expected.msg, 300, 16);
  expectSameBits(written, expected);
}

// Each word of the state changed alone: its row is the last one sent, so the entry
// counts exactly the rows up to it and reads back whole, wherever the word lies among
// the compare's groups of words; the number, in no row, makes no entry of its own.
TEST(DeltaEntity, EachWordChangedAloneEndsTheEntryAtItsRow) {
  entityState_t from{};
  from.number = 9;
  from.origin[0] = 12.5f;
  from.eType = 2;
  for (int32_t row = 0; row < ENTITY_DELTA_FIELDS; ++row) {
    const deltaField_t& f = entityDeltaFields[row];
    SCOPED_TRACE(f.name);
    entityState_t to = from;
    setWord(&to, f.offset, f.bits == 0 ? floatWord(-1234.75f) : 1);
    uint8_t aside[MSG_ENTITY_ENTRY_BYTES];
    const int32_t count = MSG_CodeDeltaEntity(&from, &to, 0, aside);
    ASSERT_GT(count, 0);
    message_t m;
    MSG_WriteBitString(&m.msg, aside, count);
    MSG_RewindForReading(&m.msg);
    ASSERT_EQ(MSG_ReadBitField(&m.msg, GENTITYNUM_BITS), 9);
    ASSERT_EQ(MSG_ReadOneBit(&m.msg), 0);
    ASSERT_EQ(MSG_ReadOneBit(&m.msg), 1);
    EXPECT_EQ(MSG_ReadOctet(&m.msg), row + 1);
    MSG_RewindForReading(&m.msg);
    MSG_ReadBitField(&m.msg, GENTITYNUM_BITS);
    entityState_t out{};
    MSG_ReadEntityDelta(&m.msg, &from, &out, 9);
    EXPECT_EQ(std::memcmp(&out, &to, sizeof(out)), 0);
  }
  entityState_t renumbered = from;
  renumbered.number = 10;
  uint8_t aside[MSG_ENTITY_ENTRY_BYTES];
  EXPECT_EQ(MSG_CodeDeltaEntity(&from, &renumbered, 0, aside), 0);
  message_t unchanged;
  MSG_WriteBits(&unchanged.msg, 10, GENTITYNUM_BITS);
  MSG_WriteRawBits(&unchanged.msg, 0, 2);
  EXPECT_EQ(MSG_CodeDeltaEntity(&from, &renumbered, 1, aside), unchanged.msg.bitOffset);
}

TEST(DeltaEntity, FloatRowsTakeTheShortFormWhenTheyCan) {
  struct floatCase_t {
    float value;
    std::vector<int32_t> entry;  // {bit,...}; a pair {-width, value} writes a field
  };
  const floatCase_t cases[] = {
      {3.0f, {1, 1, 0, -13, 4099}},
      {-4096.0f, {1, 1, 0, -13, 0}},
      {4095.0f, {1, 1, 0, -13, 8191}},
      {3.5f, {1, 1, 1, -32, floatWord(3.5f)}},
      {4096.0f, {1, 1, 1, -32, floatWord(4096.0f)}},
      {0.0f, {1, 0}},
      {-0.0f, {1, 0}},
      // The edges of the short form's test read from the bit pattern.
      {1.0f, {1, 1, 0, -13, 4097}},
      {-1.0f, {1, 1, 0, -13, 4095}},
      {-4095.0f, {1, 1, 0, -13, 1}},
      {2049.0f, {1, 1, 0, -13, 6145}},
      {0.5f, {1, 1, 1, -32, floatWord(0.5f)}},
      {4095.5f, {1, 1, 1, -32, floatWord(4095.5f)}},
      {-4096.5f, {1, 1, 1, -32, floatWord(-4096.5f)}},
      {-4097.0f, {1, 1, 1, -32, floatWord(-4097.0f)}},
      {-8192.0f, {1, 1, 1, -32, floatWord(-8192.0f)}},
      {16777216.0f, {1, 1, 1, -32, floatWord(16777216.0f)}},
      {std::bit_cast<float>(1), {1, 1, 1, -32, 1}},  // the smallest denormal
      {std::numeric_limits<float>::infinity(), {1, 1, 1, -32, floatWord(std::numeric_limits<float>::infinity())}},
      {-std::numeric_limits<float>::infinity(), {1, 1, 1, -32, floatWord(-std::numeric_limits<float>::infinity())}},
      {std::bit_cast<float>(0x7FC00000), {1, 1, 1, -32, 0x7FC00000}},  // a NaN
  };
  // And a sweep: every half from -4100 to 4100 and random patterns, each expected by
  // the rule itself (a whole value in range takes the short form).
  std::vector<floatCase_t> all(std::begin(cases), std::end(cases));
  std::mt19937 rng(4096);
  for (int32_t i = 0; i < 20000; ++i) {
    const float value = i < 16401 ? static_cast<float>(i - 8200) / 2.0f : std::bit_cast<float>(static_cast<uint32_t>(rng()));
    if (value == 0.0f || value == 77.0f) continue;  // 77 is the base: no entry
    const bool whole = value >= -4096.0f && value < 4096.0f && static_cast<float>(static_cast<int32_t>(value)) == value;
    all.push_back(whole ? floatCase_t{value, {1, 1, 0, -13, static_cast<int32_t>(value) + 4096}}
                        : floatCase_t{value, {1, 1, 1, -32, floatWord(value)}});
  }
  for (const floatCase_t& c : all) {
    SCOPED_TRACE(c.value);
    entityState_t from{};
    from.number = 9;
    from.pos.trBase[0] = 77.0f;  // row 1
    entityState_t to = from;
    to.pos.trBase[0] = c.value;
    message_t written;
    MSG_WriteDeltaEntity(&written.msg, &from, &to, 0);

    message_t expected;
    MSG_WriteBits(&expected.msg, 9, 10);
    MSG_WriteOneBit(&expected.msg, 0);
    MSG_WriteOneBit(&expected.msg, 1);
    MSG_WriteOctet(&expected.msg, 2);
    MSG_WriteOneBit(&expected.msg, 0);  // row 0 unchanged
    for (size_t i = 0; i < c.entry.size(); ++i) {
      if (c.entry[i] < 0) {
        MSG_WriteBits(&expected.msg, c.entry[i + 1], -c.entry[i]);
        ++i;
      } else {
        MSG_WriteOneBit(&expected.msg, c.entry[i]);
      }
    }
    expectSameBits(written, expected);

    MSG_RewindForReading(&written.msg);
    ASSERT_EQ(MSG_ReadBitField(&written.msg, 10), 9);
    entityState_t out{};
    MSG_ReadEntityDelta(&written.msg, &from, &out, 9);
    // -0.0 arrives as 0.0.
    EXPECT_EQ(floatWord(out.pos.trBase[0]), c.value == 0.0f ? 0 : floatWord(c.value));
  }
}

// Pinned bytes of a typical entry, identical on every host.
TEST(DeltaEntity, GoldenBitstream) {
  entityState_t from{};
  from.number = 77;
  from.pos.trType = 2;
  from.pos.trBase[0] = 100.0f;
  entityState_t to = from;
  to.pos.trTime = 123456;
  to.pos.trBase[0] = 101.25f;
  to.pos.trBase[1] = -20.0f;
  to.eFlags = 0x40;
  to.event = 0;
  to.modelindex = 12;
  message_t written;
  MSG_WriteDeltaEntity(&written.msg, &from, &to, 0);
  const std::vector<uint8_t> expected = {0xE1, 0xF7, 0xC9, 0xCF, 0x99, 0x6C, 0xEF, 0x57, 0x04,
                                         0x7F, 0xAC, 0x0C, 0x00, 0x8C, 0x2A, 0x00, 0x9E, 0x00};
  EXPECT_EQ(written.bytes(), expected);
  EXPECT_EQ(written.msg.bitOffset, 138);
}

// An entry coded aside is the bits the writer puts in a message, wherever in the message
// it starts; a message too small for it overflows without a byte stored past its end.
TEST(DeltaEntity, CodedAsideItIsTheWritersBitsAndNeverOverrunsAShortMessage) {
  entityState_t from{};
  from.number = 77;
  entityState_t to = from;
  to.pos.trTime = 123456;
  to.pos.trBase[0] = 101.25f;
  to.angles2[1] = 3.0f;
  to.frame = 0x1234;  // the last row: every row is sent
  message_t alone;
  MSG_WriteDeltaEntity(&alone.msg, &from, &to, 0);
  uint8_t aside[MSG_ENTITY_ENTRY_BYTES];
  const int32_t count = MSG_CodeDeltaEntity(&from, &to, 0, aside);
  ASSERT_EQ(count, alone.msg.bitOffset);
  const std::vector<uint8_t> written = alone.bytes();
  for (int32_t bit = 0; bit < count; ++bit) {
    ASSERT_EQ((aside[bit >> 3] >> (bit & 7)) & 1, (written[bit >> 3] >> (bit & 7)) & 1) << bit;
  }

  struct placeCase_t {
    const char* what;
    int32_t prefixBits;  // raw bits written first
    int32_t storage;     // bytes of the message; 0: plenty
    bool overflows;
  };
  const int32_t entryBytes = (count + 7) / 8;
  const placeCase_t cases[] = {
      {"after 1 bit", 1, 0, false},
      {"after 7 bits", 7, 0, false},
      {"after 13 bits", 13, 0, false},
      {"after 63 bits", 63, 0, false},
      {"exactly room for it and the next bit", 5, (5 + count) / 8 + 1, false},
      {"one byte short", 5, (5 + count) / 8, true},
      {"half of it", 0, entryBytes / 2, true},
  };
  for (const placeCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t size = c.storage != 0 ? c.storage : 4096;
    std::vector<uint8_t> storage(static_cast<size_t>(size) + 16, 0xA5);
    msg_t msg;
    MSG_InitBuffer(&msg, storage.data(), size);
    for (int32_t bit = 0; bit < c.prefixBits; ++bit) MSG_WriteOneBit(&msg, bit & 1);
    MSG_WriteDeltaEntity(&msg, &from, &to, 0);
    EXPECT_EQ(msg.hasOverflowed != 0, c.overflows);
    for (size_t i = static_cast<size_t>(size); i < storage.size(); ++i) ASSERT_EQ(storage[i], 0xA5) << i;
    if (c.overflows) continue;
    ASSERT_EQ(msg.bitOffset, c.prefixBits + count);
    for (int32_t bit = 0; bit < count; ++bit) {
      const int32_t at = c.prefixBits + bit;
      ASSERT_EQ((storage[static_cast<size_t>(at >> 3)] >> (at & 7)) & 1, (aside[bit >> 3] >> (bit & 7)) & 1) << bit;
    }
  }
}

// Written into a message, an entry leaves the whole buffer as copying its bits coded
// aside would: the first byte's bits below the cursor kept, the bytes after the last
// one it reaches untouched, whatever the buffer held, for every start within a word.
TEST(DeltaEntity, WrittenInPlaceTheBufferIsTheCopyOfTheBitsCodedAside) {
  entityState_t base{};
  base.number = 300;
  base.origin[0] = 12.0f;
  entityState_t moved = base;
  moved.pos.trBase[0] = -77.5f;
  moved.origin[0] = 13.0f;
  moved.eFlags = 0x40001;
  entityState_t last = base;
  last.frame = 0x7FFF;
  struct entryCase_t {
    const char* what;
    const entityState_t* from;
    const entityState_t* to;
    int32_t force;
  };
  const entryCase_t cases[] = {
      {"changed rows", &base, &moved, 0},
      {"the last row", &base, &last, 0},
      {"from nothing", nullptr, &moved, 1},
      {"unchanged and forced", &base, &base, 1},
      {"unchanged, no entry", &base, &base, 0},
      {"removed", &base, nullptr, 1},
  };
  for (const entryCase_t& c : cases) {
    uint8_t aside[MSG_ENTITY_ENTRY_BYTES];
    const int32_t count = MSG_CodeDeltaEntity(c.from, c.to, c.force, aside);
    ASSERT_GE(count, 0) << c.what;
    for (int32_t prefix = 0; prefix < 72; prefix += prefix < 16 ? 1 : 7) {
      SCOPED_TRACE(std::string(c.what) + ", after " + std::to_string(prefix) + " bits");
      for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}}) {
        std::vector<uint8_t> direct(2048, fill);
        std::vector<uint8_t> copied(2048, fill);
        msg_t a;
        msg_t b;
        MSG_InitBuffer(&a, direct.data(), static_cast<int32_t>(direct.size()));
        MSG_InitBuffer(&b, copied.data(), static_cast<int32_t>(copied.size()));
        for (int32_t bit = 0; bit < prefix; ++bit) {
          MSG_WriteOneBit(&a, (bit * 5 + 1) % 3 == 0);
          MSG_WriteOneBit(&b, (bit * 5 + 1) % 3 == 0);
        }
        MSG_WriteDeltaEntity(&a, c.from, c.to, c.force);
        MSG_WriteBitString(&b, aside, count);
        EXPECT_EQ(a.bitOffset, b.bitOffset);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.hasOverflowed, 0);
        ASSERT_EQ(direct, copied) << "fill " << int(fill);
      }
    }
  }
}

// An entity section through one run leaves the buffer, cursors, size and overflow flag
// as the writers do, entry for entry: wherever it starts, whatever the buffer held, with
// entries coded aside copied in, and in storage that runs out part way (the run hands
// the rest to the writers, which overflow as they would have).
TEST(DeltaEntity, ARunOfEntriesIsTheWritersEntryForEntry) {
  std::mt19937 rng(52);
  std::vector<entityState_t> bases(40);
  std::vector<entityState_t> states(40);
  for (size_t i = 0; i < bases.size(); ++i) {
    randomize(&bases[i], entityDeltaFields, ENTITY_DELTA_FIELDS, rng);
    states[i] = bases[i];
    // Mostly a few rows changed, some every row.
    const int32_t changes = i % 7 == 0 ? ENTITY_DELTA_FIELDS : static_cast<int32_t>(rng() % 4);
    for (int32_t k = 0; k < changes; ++k) {
      const deltaField_t& f = entityDeltaFields[rng() % ENTITY_DELTA_FIELDS];
      setWord(&states[i], f.offset, f.bits == 0 ? randomFloatWord(rng) : randomIntWord(rng));
    }
    bases[i].number = states[i].number = static_cast<int32_t>(3 * i + 1);
  }
  // What each entry of the section is: 0 a delta, 1 the same coded aside and copied,
  // 2 a removal, 3 from nothing (forced), 4 unchanged and forced, 5 unchanged.
  const auto writeSection = [&](msg_t* msg, bool throughRun) {
    msgEntryRun_t run;
    if (throughRun) MSG_OpenEntryRun(msg, &run);
    for (size_t i = 0; i < states.size(); ++i) {
      const entityState_t* from = &bases[i];
      const entityState_t* to = &states[i];
      int32_t force = 0;
      switch (i % 6) {
        case 2: to = nullptr; force = 1; break;
        case 3: from = nullptr; force = 1; break;
        case 4: to = from; force = 1; break;
        case 5: to = from; break;
        default: break;
      }
      if (!throughRun) {
        MSG_WriteDeltaEntity(msg, from, to, force);
      } else if (i % 6 == 1) {
        uint8_t aside[MSG_ENTITY_ENTRY_BYTES];
        const int32_t count = MSG_CodeDeltaEntity(from, to, force, aside);
        ASSERT_GE(count, 0);
        MSG_RunBitString(&run, aside, count);
      } else {
        MSG_RunDeltaEntity(&run, from, to, force);
      }
    }
    if (throughRun) {
      MSG_RunBits(&run, MAX_GENTITIES - 1, GENTITYNUM_BITS);
      MSG_CloseEntryRun(&run);
    } else {
      MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
    }
  };
  message_t whole;
  writeSection(&whole.msg, false);
  const int32_t sectionBytes = whole.msg.size;

  struct runCase_t {
    const char* what;
    int32_t storage;  // bytes
    bool raw;         // the out-of-band mode: every write is the writers'
  };
  const runCase_t cases[] = {
      {"plenty of room", 4096, false},
      {"room for the section and little more", sectionBytes + 40, false},
      {"runs out half way", sectionBytes / 2, false},
      {"runs out near the end", sectionBytes - 3, false},
      {"too small to open", 200, false},
  };
  for (const runCase_t& c : cases) {
    for (int32_t prefix = 0; prefix < 72; prefix += prefix < 10 ? 1 : 9) {
      for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x3C}}) {
        SCOPED_TRACE(std::string(c.what) + ", after " + std::to_string(prefix) + " bits, fill " +
                     std::to_string(fill));
        std::vector<uint8_t> byWriters(static_cast<size_t>(c.storage) + 16, fill);
        std::vector<uint8_t> byRun(byWriters);
        msg_t a;
        msg_t b;
        MSG_InitBuffer(&a, byWriters.data(), c.storage);
        MSG_InitBuffer(&b, byRun.data(), c.storage);
        for (int32_t bit = 0; bit < prefix; ++bit) {
          MSG_WriteOneBit(&a, (bit * 7 + 2) % 5 < 2);
          MSG_WriteOneBit(&b, (bit * 7 + 2) % 5 < 2);
        }
        writeSection(&a, false);
        writeSection(&b, true);
        EXPECT_EQ(a.bitOffset, b.bitOffset);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.hasOverflowed, b.hasOverflowed);
        ASSERT_EQ(byWriters, byRun);
      }
    }
  }
  // Nothing written: the message is as it was.
  message_t untouched;
  MSG_WriteOneBit(&untouched.msg, 1);
  msgEntryRun_t run;
  MSG_OpenEntryRun(&untouched.msg, &run);
  MSG_CloseEntryRun(&run);
  EXPECT_EQ(untouched.msg.bitOffset, 1);
  EXPECT_EQ(untouched.msg.size, 1);
}

// A run over a message in the out-of-band mode leaves every write to the writers.
TEST(DeltaEntity, ARunOverARawMessageIsTheWriters) {
  std::vector<uint8_t> a(256, 0x11);
  std::vector<uint8_t> b(a);
  msg_t x;
  msg_t y;
  MSG_InitOutOfBandBuffer(&x, a.data(), 256);
  MSG_InitOutOfBandBuffer(&y, b.data(), 256);
  MSG_WriteBits(&x, 0x5A, 8);
  MSG_WriteBits(&y, 0x5A, 8);
  MSG_WriteBits(&x, 5, 16);
  msgEntryRun_t run;
  MSG_OpenEntryRun(&y, &run);
  EXPECT_EQ(run.open, 0);
  MSG_RunBits(&run, 5, 16);
  MSG_CloseEntryRun(&run);
  EXPECT_EQ(x.bitOffset, y.bitOffset);
  EXPECT_EQ(x.size, y.size);
  EXPECT_EQ(a, b);
}

// ---- Player states ----

TEST(DeltaPlayer, WidthsCutAndSignExtend) {
  playerState_t to{};
  to.weapon = 0x3F;       // 5 bits
  to.viewheight = -1;     // signed 8 bits
  to.pm_time = -300;      // signed 16 bits
  to.movementDir = 0x17;  // 4 bits
  to.stats[3] = 40000;    // 16 bits, read back signed
  to.ammo[15] = -2;
  to.powerups[0] = 0x7FFFFFFF;
  to.moduleWord = 99;      // never sent
  to.moduleWords[2] = 98;  // never sent
  message_t written;
  MSG_WritePlayerStateDelta(&written.msg, nullptr, &to);
  MSG_RewindForReading(&written.msg);
  playerState_t base{};
  base.moduleWord = 5;
  base.moduleWords[2] = 6;
  playerState_t out{};
  MSG_ReadPlayerStateDelta(&written.msg, &base, &out);
  EXPECT_LE(written.msg.readOffset, written.msg.size);
  EXPECT_EQ(out.weapon, 0x1F);
  EXPECT_EQ(out.viewheight, -1);
  EXPECT_EQ(out.pm_time, -300);
  EXPECT_EQ(out.movementDir, 0x7);
  EXPECT_EQ(out.stats[3], -25536);
  EXPECT_EQ(out.ammo[15], -2);
  EXPECT_EQ(out.powerups[0], 0x7FFFFFFF);
  EXPECT_EQ(out.moduleWord, 5);
  EXPECT_EQ(out.moduleWords[2], 6);
}

TEST(DeltaPlayer, ArraysGoInWireOrderWithTheirMasks) {
  playerState_t from{};
  playerState_t to{};
  to.persistant[1] = 7;
  to.ammo[0] = -3;
  to.ammo[4] = 500;
  to.powerups[15] = 123456789;
  message_t written;
  MSG_WritePlayerStateDelta(&written.msg, &from, &to);

  message_t expected;
  MSG_WriteOctet(&expected.msg, 0);  // no scalar changed
  MSG_WriteOneBit(&expected.msg, 1);
  MSG_WriteOneBit(&expected.msg, 0);  // stats
  MSG_WriteOneBit(&expected.msg, 1);  // persistant
  MSG_WriteBits(&expected.msg, 0x0002, 16);
  MSG_WriteBits(&expected.msg, 7, 16);
  MSG_WriteOneBit(&expected.msg, 1);  // ammo
  MSG_WriteBits(&expected.msg, 0x0011, 16);
  MSG_WriteBits(&expected.msg, -3, 16);
  MSG_WriteBits(&expected.msg, 500, 16);
  MSG_WriteOneBit(&expected.msg, 1);  // powerups
  MSG_WriteBits(&expected.msg, 0x8000, 16);
  MSG_WriteBits(&expected.msg, 123456789, 32);
  expectSameBits(written, expected);

  message_t nothing;
  MSG_WritePlayerStateDelta(&nothing.msg, &to, &to);
  message_t nothingBits;
  MSG_WriteOctet(&nothingBits.msg, 0);
  MSG_WriteOneBit(&nothingBits.msg, 0);
  expectSameBits(nothing, nothingBits);
}

TEST(DeltaPlayer, GoldenBitstream) {
  playerState_t from{};
  from.commandTime = 1000;
  from.origin[2] = 24.0f;
  playerState_t to = from;
  to.commandTime = 1050;
  to.origin[0] = -512.0f;
  to.origin[2] = 24.125f;
  to.viewangles[1] = 90.0f;
  to.weaponTime = -20;
  to.stats[0] = 100;
  message_t written;
  MSG_WritePlayerStateDelta(&written.msg, &from, &to);
  const std::vector<uint8_t> expected = {0xE9, 0xAB, 0x84, 0x6A, 0xA0, 0x10, 0xD2, 0x4C,
                                         0x47, 0x24, 0xD7, 0x81, 0xD0, 0xB7, 0x97, 0x04};
  EXPECT_EQ(written.bytes(), expected);
  EXPECT_EQ(written.msg.bitOffset, 126);
}

// ---- Round trips against random bases ----

TEST(DeltaRoundTrip, EntityStatesAgainstRandomBases) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int32_t round = 0; round < 2000; ++round) {
    entityState_t base{};
    entityState_t to{};
    randomize(&base, entityDeltaFields, ENTITY_DELTA_FIELDS, rng);
    to = base;
    // From a few rows to all of them, so lc takes every value.
    const int32_t changes = static_cast<int32_t>(rng() % 60);
    for (int32_t c = 0; c < changes; ++c) {
      const deltaField_t& f = entityDeltaFields[rng() % ENTITY_DELTA_FIELDS];
      setWord(&to, f.offset, f.bits == 0 ? randomFloatWord(rng) : randomIntWord(rng));
    }
    base.number = static_cast<int32_t>(rng() % MAX_GENTITIES);
    to.number = static_cast<int32_t>(rng() % MAX_GENTITIES);
    message_t m;
    MSG_WriteDeltaEntity(&m.msg, &base, &to, 1);
    ASSERT_FALSE(m.msg.hasOverflowed);
    MSG_RewindForReading(&m.msg);
    const int32_t number = MSG_ReadBitField(&m.msg, GENTITYNUM_BITS);
    ASSERT_EQ(number, to.number);
    entityState_t out{};
    MSG_ReadEntityDelta(&m.msg, &base, &out, number);
    ASSERT_LE(m.msg.readOffset, m.msg.size);
    entityState_t expected{};
    expected.number = to.number;
    expectedAfterTrip(&expected, base, to, entityDeltaFields, ENTITY_DELTA_FIELDS);
    ASSERT_EQ(std::memcmp(&out, &expected, sizeof(out)), 0) << "round " << round;
  }
}

TEST(DeltaRoundTrip, PlayerStatesAgainstRandomBases) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int32_t round = 0; round < 1000; ++round) {
    playerState_t base{};
    randomize(&base, playerDeltaFields, PLAYER_DELTA_FIELDS, rng);
    base.moduleWord = static_cast<int32_t>(rng());
    for (int32_t& w : base.moduleWords) {
      w = static_cast<int32_t>(rng());
    }
    playerState_t to = base;
    const int32_t changes = static_cast<int32_t>(rng() % 55);
    for (int32_t c = 0; c < changes; ++c) {
      const deltaField_t& f = playerDeltaFields[rng() % PLAYER_DELTA_FIELDS];
      setWord(&to, f.offset, f.bits == 0 ? randomFloatWord(rng) : randomIntWord(rng));
    }
    int32_t* arrays[4] = {to.stats, to.persistant, to.ammo, to.powerups};
    for (int32_t c = static_cast<int32_t>(rng() % 20); c > 0; --c) {
      arrays[rng() % 4][rng() % 16] = randomIntWord(rng);
    }
    to.moduleWord = static_cast<int32_t>(rng());
    message_t m;
    const bool fromNull = rng() % 8 == 0;
    MSG_WritePlayerStateDelta(&m.msg, fromNull ? nullptr : &base, &to);
    ASSERT_FALSE(m.msg.hasOverflowed);
    MSG_RewindForReading(&m.msg);
    playerState_t out{};
    MSG_ReadPlayerStateDelta(&m.msg, fromNull ? nullptr : &base, &out);
    ASSERT_LE(m.msg.readOffset, m.msg.size);

    const playerState_t zero{};
    const playerState_t& reference = fromNull ? zero : base;
    playerState_t expected = reference;  // the modules' own words come from the base
    expectedAfterTrip(&expected, reference, to, playerDeltaFields, PLAYER_DELTA_FIELDS);
    for (int32_t i = 0; i < 16; ++i) {
      expected.stats[i] = to.stats[i] == reference.stats[i] ? to.stats[i] : static_cast<int16_t>(to.stats[i]);
      expected.persistant[i] =
          to.persistant[i] == reference.persistant[i] ? to.persistant[i] : static_cast<int16_t>(to.persistant[i]);
      expected.ammo[i] = to.ammo[i] == reference.ammo[i] ? to.ammo[i] : static_cast<int16_t>(to.ammo[i]);
      expected.powerups[i] = to.powerups[i];
    }
    ASSERT_EQ(std::memcmp(&out, &expected, sizeof(out)), 0) << "round " << round;
  }
}

// ---- User commands ----

namespace {

userCmd_t commandTrip(int32_t writeKey, int32_t readKey, const userCmd_t& from, const userCmd_t& to) {
  message_t m(256);
  MSG_WriteKeyedUserCmdDelta(&m.msg, writeKey, &from, &to);
  MSG_RewindForReading(&m.msg);
  userCmd_t out{};
  MSG_ReadKeyedUserCmdDelta(&m.msg, readKey, &from, &out);
  EXPECT_LE(m.msg.readOffset, m.msg.size);
  return out;
}

}  // namespace

TEST(DeltaUserCmd, TimeStepsPickTheShortFormOnlyForwardAndSmall) {
  struct timeCase_t {
    int32_t step;
    bool shortForm;
  };
  const timeCase_t cases[] = {{16, true}, {0, true}, {255, true}, {256, false}, {300, false},
                              {-1, false}, {-5, false}, {-255, false}};
  for (const timeCase_t& c : cases) {
    SCOPED_TRACE(c.step);
    userCmd_t from{};
    from.serverTime = 100000;
    userCmd_t to = from;
    to.serverTime = from.serverTime + c.step;
    message_t written(64);
    MSG_WriteKeyedUserCmdDelta(&written.msg, 7, &from, &to);
    message_t expected(64);
    if (c.shortForm) {
      MSG_WriteOneBit(&expected.msg, 1);
      MSG_WriteBits(&expected.msg, c.step, 8);
    } else {
      MSG_WriteOneBit(&expected.msg, 0);
      MSG_WriteBits(&expected.msg, to.serverTime, 32);
    }
    MSG_WriteOneBit(&expected.msg, 0);  // nothing else changed
    expectSameBits(written, expected);
    // A time that went back arrives as it was sent.
    EXPECT_EQ(commandTrip(7, 7, from, to).serverTime, to.serverTime);
  }
}

TEST(DeltaUserCmd, FieldsArriveWithTheSameKeyAndNotWithAnother) {
  userCmd_t from{};
  from.serverTime = 5000;
  from.angles[1] = 100;
  from.moveUp = -128;
  userCmd_t to = from;
  to.serverTime = 5016;
  to.angles[0] = 0x12345;  // 16 bits are sent
  to.angles[2] = -1;
  to.buttons = 0x10001;
  to.weapon = 200;
  to.moveForward = 127;
  to.moveRight = -128;

  const userCmd_t same = commandTrip(0x5EED, 0x5EED, from, to);
  EXPECT_EQ(same.serverTime, 5016);
  EXPECT_EQ(same.angles[0], 0x2345);
  EXPECT_EQ(same.angles[1], 100);  // unchanged: copied whole
  EXPECT_EQ(same.angles[2], 0xFFFF);
  EXPECT_EQ(same.buttons, 1);
  EXPECT_EQ(same.weapon, 200);
  EXPECT_EQ(same.moveForward, 127);
  EXPECT_EQ(same.moveRight, -127);  // -128 has no positive twin
  EXPECT_EQ(same.moveUp, -127);     // also when copied

  const userCmd_t other = commandTrip(0x5EED, 0x5EEE, from, to);
  EXPECT_EQ(other.serverTime, 5016);  // the time is never keyed
  EXPECT_EQ(other.angles[1], 100);    // unchanged fields are not sent
  EXPECT_NE(other.angles[0], same.angles[0]);
  EXPECT_NE(other.weapon, same.weapon);
}

TEST(DeltaUserCmd, RoundTripsAgainstRandomBases) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int32_t round = 0; round < 3000; ++round) {
    userCmd_t from{};
    from.serverTime = static_cast<int32_t>(rng());
    for (int32_t& a : from.angles) {
      a = static_cast<int32_t>(rng() % 65536);
    }
    from.buttons = static_cast<int32_t>(rng() % 65536);
    from.weapon = static_cast<uint8_t>(rng());
    from.moveForward = static_cast<int8_t>(rng());
    from.moveRight = static_cast<int8_t>(rng());
    from.moveUp = static_cast<int8_t>(rng());
    userCmd_t to = from;
    to.serverTime = rng() % 2 ? static_cast<int32_t>(rng()) : from.serverTime + static_cast<int32_t>(rng() % 600) - 100;
    if (rng() % 4) {
      switch (rng() % 5) {
        case 0:
          to.angles[rng() % 3] = static_cast<int32_t>(rng());
          break;
        case 1:
          to.buttons = static_cast<int32_t>(rng());
          break;
        case 2:
          to.weapon = static_cast<uint8_t>(rng());
          break;
        case 3:
          to.moveForward = static_cast<int8_t>(rng());
          break;
        default:
          to.moveRight = static_cast<int8_t>(rng());
          to.moveUp = static_cast<int8_t>(rng());
          break;
      }
    }
    const int32_t key = static_cast<int32_t>(rng());
    const userCmd_t out = commandTrip(key, key, from, to);

    userCmd_t expected = from;
    expected.serverTime = to.serverTime;
    const bool changed = std::memcmp(&from.angles, &to.angles, sizeof(to.angles)) != 0 ||
                         from.buttons != to.buttons || from.weapon != to.weapon ||
                         from.moveForward != to.moveForward || from.moveRight != to.moveRight ||
                         from.moveUp != to.moveUp;
    if (changed) {
      for (int32_t i = 0; i < 3; ++i) {
        expected.angles[i] = to.angles[i] == from.angles[i] ? from.angles[i] : to.angles[i] & 0xFFFF;
      }
      expected.buttons = to.buttons == from.buttons ? from.buttons : to.buttons & 0xFFFF;
      expected.weapon = to.weapon;
      auto movement = [](int8_t v) { return v == -128 ? static_cast<int8_t>(-127) : v; };
      expected.moveForward = movement(to.moveForward);
      expected.moveRight = movement(to.moveRight);
      expected.moveUp = movement(to.moveUp);
    }
    ASSERT_EQ(std::memcmp(&out, &expected, sizeof(out)), 0) << "round " << round;
  }
}

TEST(DeltaUserCmd, GoldenBitstream) {
  userCmd_t from{};
  from.serverTime = 20000;
  userCmd_t to = from;
  to.serverTime = 20016;
  to.angles[1] = 0x4000;
  to.moveForward = 127;
  to.buttons = 1;
  message_t written(64);
  MSG_WriteKeyedUserCmdDelta(&written.msg, 0x12345678, &from, &to);
  const std::vector<uint8_t> expected = {0x4B, 0xED, 0x79, 0x8D, 0x61, 0x39, 0x06, 0x3D};
  EXPECT_EQ(written.bytes(), expected);
  EXPECT_EQ(written.msg.bitOffset, 64);
}

// The key function is ours to choose but every peer must share it: these
// values pin it. "abc": 97*131 + 98*133 + 99*135 = 39106, folded with its
// copies shifted by 10 and 20: 39106 ^ 38 = 39140.
TEST(DeltaKeys, StringKeyIsFixed) {
  EXPECT_EQ(MSG_ComputeStringKey("abc", 32), 39140);
  EXPECT_EQ(MSG_ComputeStringKey("abcdef", 3), 39140);
  EXPECT_EQ(MSG_ComputeStringKey("a%c", 32), MSG_ComputeStringKey("a.c", 32));
  EXPECT_EQ(MSG_ComputeStringKey("a\xE9" "c", 32), MSG_ComputeStringKey("a.c", 32));
  EXPECT_EQ(MSG_ComputeStringKey("", 32), 0);
  EXPECT_EQ(MSG_ComputeStringKey(nullptr, 32), 0);
  EXPECT_EQ(MSG_ComputeStringKey("abc", 0), 0);
  EXPECT_EQ(MSG_ComputeStringKey("abc", -4), 0);
  EXPECT_EQ(MSG_ComputeStringKey("cs 1 \"\\sv_hostname\\Corvane server\"", 32), 496872);
}

TEST(DeltaKeys, KeyedValuesRoundTripOnlyWithTheirKey) {
  message_t m(64);
  MSG_WriteKeyedDelta(&m.msg, 0x0F0F, 10, 10, 16);
  MSG_WriteKeyedDelta(&m.msg, 0x0F0F, 10, 0x1234, 16);
  MSG_WriteKeyedFloatDelta(&m.msg, 0x0F0F, 1.5f, 1.5f);
  MSG_WriteKeyedFloatDelta(&m.msg, 0x0F0F, 1.5f, -2.25f);
  MSG_RewindForReading(&m.msg);
  EXPECT_EQ(MSG_ReadKeyedDelta(&m.msg, 0x0F0F, 10, 16), 10);
  EXPECT_EQ(MSG_ReadKeyedDelta(&m.msg, 0x7F0F0F, 10, 16), 0x1234);  // only the low 16 key bits count
  EXPECT_EQ(MSG_ReadKeyedFloatDelta(&m.msg, 0x0F0F, 1.5f), 1.5f);
  EXPECT_EQ(MSG_ReadKeyedFloatDelta(&m.msg, 0x0F0F, 1.5f), -2.25f);
  // Past the end the old value stays.
  EXPECT_EQ(MSG_ReadKeyedDelta(&m.msg, 0, 77, 8), 77);
  EXPECT_EQ(DropTextOf([&] { MSG_ReadKeyedDelta(&m.msg, 0, 0, 0); }), "can't read 0 bits");
}

// ---- Hostile input ----

TEST(DeltaHostile, BadCountsAndNumbersAreDropErrors) {
  entityState_t base{};
  entityState_t out{};
  message_t m;
  MSG_WriteOneBit(&m.msg, 0);
  MSG_WriteOneBit(&m.msg, 1);
  MSG_WriteOctet(&m.msg, 52);
  MSG_RewindForReading(&m.msg);
  EXPECT_EQ(DropTextOf([&] { MSG_ReadEntityDelta(&m.msg, &base, &out, 3); }), "invalid entityState field count");
  MSG_RewindForReading(&m.msg);
  EXPECT_EQ(DropTextOf([&] { MSG_ReadEntityDelta(&m.msg, &base, &out, 1024); }), "Bad delta entity number: 1024");
  EXPECT_EQ(DropTextOf([&] { MSG_ReadEntityDelta(&m.msg, &base, &out, -1); }), "Bad delta entity number: -1");

  message_t p;
  MSG_WriteOctet(&p.msg, 49);
  MSG_RewindForReading(&p.msg);
  playerState_t player{};
  EXPECT_EQ(DropTextOf([&] { MSG_ReadPlayerStateDelta(&p.msg, nullptr, &player); }),
            "invalid playerState field count");

  // A count byte that is not there at all.
  message_t empty;
  empty.msg.size = 0;
  EXPECT_EQ(DropTextOf([&] { MSG_ReadPlayerStateDelta(&empty.msg, nullptr, &player); }),
            "invalid playerState field count");
}

TEST(DeltaHostileDeathTest, WritingABadEntityNumberIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  entityState_t to{};
  to.number = 1024;
  message_t m;
  EXPECT_EXIT(MSG_WriteDeltaEntity(&m.msg, nullptr, &to, 1), testing::ExitedWithCode(3),
              "MSG_WriteDeltaEntity: Bad entity number: 1024");
}

// Cut-off entries, in storage exactly as long as the data: the reader stops at
// the end with the read failure showing and never reads beyond it.
TEST(DeltaHostile, TruncatedEntriesKeepTheirBaseAndShowTheOverrun) {
  entityState_t base{};
  base.number = 4;
  for (int32_t i = 0; i < ENTITY_DELTA_FIELDS; ++i) {
    setWord(&base, entityDeltaFields[i].offset, 1000 + i);
  }
  entityState_t to = base;
  for (int32_t i = 0; i < ENTITY_DELTA_FIELDS; ++i) {
    setWord(&to, entityDeltaFields[i].offset, entityDeltaFields[i].bits ? 3 : floatWord(2.5f));
  }
  message_t whole;
  MSG_WriteDeltaEntity(&whole.msg, &base, &to, 0);
  int32_t pastTheCount = 0;
  for (int32_t cut = 2; cut < whole.msg.size - 1; ++cut) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> storage(whole.storage.begin(), whole.storage.begin() + cut);
    msg_t msg;
    MSG_InitBuffer(&msg, storage.data(), cut);
    msg.size = cut;
    ASSERT_EQ(MSG_ReadBitField(&msg, GENTITYNUM_BITS), 4);
    entityState_t out{};
    const std::string drop = DropTextOf([&] { MSG_ReadEntityDelta(&msg, &base, &out, 4); });
    if (drop != "<no drop>") {
      // Cut inside the header: the field count itself is missing.
      EXPECT_EQ(drop, "invalid entityState field count");
      continue;
    }
    ++pastTheCount;
    EXPECT_EQ(msg.readOffset, msg.size + 1);
    EXPECT_EQ(out.number, 4);
  }
  EXPECT_GT(pastTheCount, 20);
}

// The entity reader as single-bit and field reads through the message, the way the
// wire describes it: the reader takes its bits straight from the buffer and must
// leave the record and every cursor as this one does, wherever the data ends.
void readEntityBitByBit(msg_t* msg, const entityState_t& base, entityState_t* to, int32_t number) {
  if (MSG_ReadOneBit(msg) == 1) {
    std::memset(to, 0, sizeof(*to));
    to->number = ENTITY_NONE;
    return;
  }
  *to = base;
  to->number = number;
  if (MSG_ReadOneBit(msg) == 0) {
    return;
  }
  const int32_t lc = MSG_ReadOctet(msg);
  if (msg->readOffset > msg->size || lc > ENTITY_DELTA_FIELDS) {
    return;
  }
  for (int32_t i = 0; i < lc; ++i) {
    const deltaField_t& f = entityDeltaFields[i];
    if (!MSG_ReadOneBit(msg)) {
      continue;
    }
    int32_t word = 0;
    if (f.bits == 0) {
      if (MSG_ReadOneBit(msg)) {
        word = MSG_ReadOneBit(msg) ? MSG_ReadBitField(msg, 32)
                                   : floatWord(static_cast<float>(MSG_ReadBitField(msg, 13) - 4096));
      }
    } else if (MSG_ReadOneBit(msg)) {
      word = MSG_ReadBitField(msg, f.bits);
    }
    setWord(to, f.offset, word);
  }
}

TEST(DeltaHostile, CutEntriesLeaveWhatBitByBitReadsLeave) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int32_t round = 0; round < 40; ++round) {
    entityState_t base{};
    randomize(&base, entityDeltaFields, ENTITY_DELTA_FIELDS, rng);
    entityState_t to = base;
    for (int32_t c = static_cast<int32_t>(rng() % 50); c > 0; --c) {
      const deltaField_t& f = entityDeltaFields[rng() % ENTITY_DELTA_FIELDS];
      setWord(&to, f.offset, f.bits == 0 ? randomFloatWord(rng) : randomIntWord(rng));
    }
    base.number = to.number = 9;
    message_t whole;
    // Two entries, so cuts in the first one leave data behind it as well.
    MSG_WriteDeltaEntity(&whole.msg, &base, &to, 1);
    MSG_WriteDeltaEntity(&whole.msg, &to, &base, 1);
    for (int32_t cut = 2; cut <= whole.msg.size; ++cut) {
      SCOPED_TRACE("round " + std::to_string(round) + " cut " + std::to_string(cut));
      msg_t a;
      msg_t b;
      MSG_InitBuffer(&a, whole.storage.data(), whole.msg.maxsize);
      a.size = cut;
      b = a;
      MSG_ReadBitField(&a, GENTITYNUM_BITS);
      MSG_ReadBitField(&b, GENTITYNUM_BITS);
      entityState_t fromReader{};
      entityState_t expected{};
      const std::string drop = DropTextOf([&] { MSG_ReadEntityDelta(&a, &base, &fromReader, 9); });
      readEntityBitByBit(&b, base, &expected, 9);
      ASSERT_EQ(a.bitOffset, b.bitOffset);
      ASSERT_EQ(a.readOffset, b.readOffset);
      if (drop == "<no drop>") {
        ASSERT_EQ(std::memcmp(&fromReader, &expected, sizeof(expected)), 0);
      }
    }
  }
}

// ---- Traces and the console command ----

class DeltaConsole : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    PrintedBy([] { Cvar_Startup(); });
    Cvar_Get("cl_shownet", "0", CVAR_TRANSIENT);
    // The delta readers find cl_shownet through the network layer's start-up.
    PrintedBy([] { Netchan_Startup(0); });
  }
  void TearDown() override { Cvar_AssignString("cl_shownet", "0"); }
};

TEST_F(DeltaConsole, ShownetTracesEntityAndPlayerReads) {
  entityState_t from{};
  from.number = 5;
  entityState_t to = from;
  to.pos.trTime = 100;
  to.pos.trBase[0] = 3.0f;
  to.pos.trBase[1] = 3.5f;
  message_t m;
  MSG_WriteDeltaEntity(&m.msg, &from, &to, 0);
  MSG_WriteDeltaEntity(&m.msg, &from, nullptr, 0);
  playerState_t player{};
  player.commandTime = 9;
  player.stats[0] = 1;
  MSG_WritePlayerStateDelta(&m.msg, nullptr, &player);

  Cvar_AssignString("cl_shownet", "-1");
  MSG_RewindForReading(&m.msg);
  entityState_t out{};
  MSG_ReadBitField(&m.msg, GENTITYNUM_BITS);
  const int32_t start = m.msg.bitOffset;
  const std::string changed = PrintedBy([&] { MSG_ReadEntityDelta(&m.msg, &from, &out, 5); });
  const std::string bits = std::to_string(m.msg.bitOffset - start);
  EXPECT_EQ(changed.substr(3), ": #5   pos.trTime:100 pos.trBase[0]:3 pos.trBase[1]:3.500000  (" + bits + " bits)\n");
  MSG_ReadBitField(&m.msg, GENTITYNUM_BITS);
  const std::string removed = PrintedBy([&] { MSG_ReadEntityDelta(&m.msg, &from, &out, 5); });
  EXPECT_EQ(removed.substr(3), ": #5   remove\n");
  // -1 traces entities only.
  const int32_t at = m.msg.bitOffset;
  EXPECT_EQ(PrintedBy([&] { MSG_ReadPlayerStateDelta(&m.msg, nullptr, &player); }), "");

  Cvar_AssignString("cl_shownet", "4");
  m.msg.bitOffset = at;
  const std::string traced = PrintedBy([&] { MSG_ReadPlayerStateDelta(&m.msg, nullptr, &player); });
  EXPECT_NE(traced.find(": playerstate commandTime:9 PS_STATS  ("), std::string::npos) << traced;
  EXPECT_EQ(player.stats[0], 1);
}

TEST_F(DeltaConsole, ChangeVectorsPrintsNothing) {
  Cmd_AddCommand("changeVectors", MSG_ChangeVectors_f);
  EXPECT_EQ(PrintedBy([] { Cmd_ExecuteLine("changeVectors"); }), "");
  Cmd_DropCommand("changeVectors");
}
