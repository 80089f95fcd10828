// Delta coding of the three networked records: the two field tables in wire
// order, the entity, player-state and keyed user-command writers and readers, the
// keyed single values, the string key and the "changeVectors" command.
// May call: the message buffers (msg.h), the error routine and printing
// (common.h), and the "cl_shownet" cvar (fetched once at start-up) for the traces.
#include "net/delta.h"

#include <bit>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/common.h"
#include "core/cvar.h"
#include "dispatch_internal.h"
#include "core/kbyteorder.h"
#include "net_internal.h"
#include "net/huffman.h"
#include "net/msg.h"

#define ENTITY_FIELD(field, bits) {#field, static_cast<int32_t>(offsetof(entityState_t, field)), bits}
#define PLAYER_FIELD(field, bits) {#field, static_cast<int32_t>(offsetof(playerState_t, field)), bits}

// Ordered so that the fields that change most often come first: an entry only
// covers the rows up to the last changed one.
const deltaField_t entityDeltaFields[ENTITY_DELTA_FIELDS] = {
    ENTITY_FIELD(pos.trTime, 32),
    ENTITY_FIELD(pos.trBase[0], 0),
    ENTITY_FIELD(pos.trBase[1], 0),
    ENTITY_FIELD(pos.trDelta[0], 0),
    ENTITY_FIELD(pos.trDelta[1], 0),
    ENTITY_FIELD(pos.trBase[2], 0),
    ENTITY_FIELD(apos.trBase[1], 0),
    ENTITY_FIELD(pos.trDelta[2], 0),
    ENTITY_FIELD(apos.trBase[0], 0),
    ENTITY_FIELD(event, 10),
    ENTITY_FIELD(angles2[1], 0),
    ENTITY_FIELD(eType, 8),
    ENTITY_FIELD(torsoAnim, 8),
    ENTITY_FIELD(eventParm, 8),
    ENTITY_FIELD(legsAnim, 8),
    ENTITY_FIELD(groundEntityNum, GENTITYNUM_BITS),
    ENTITY_FIELD(pos.trType, 8),
    ENTITY_FIELD(eFlags, 19),
    ENTITY_FIELD(otherEntityNum, GENTITYNUM_BITS),
    ENTITY_FIELD(weapon, 8),
    ENTITY_FIELD(clientNum, 8),
    ENTITY_FIELD(angles[1], 0),
    ENTITY_FIELD(pos.trDuration, 32),
    ENTITY_FIELD(apos.trType, 8),
    ENTITY_FIELD(origin[0], 0),
    ENTITY_FIELD(origin[1], 0),
    ENTITY_FIELD(origin[2], 0),
    ENTITY_FIELD(solid, 24),
    ENTITY_FIELD(powerups, 16),
    ENTITY_FIELD(modelindex, 8),
    ENTITY_FIELD(otherEntityNum2, GENTITYNUM_BITS),
    ENTITY_FIELD(loopSound, 8),
    ENTITY_FIELD(generic1, 8),
    ENTITY_FIELD(origin2[2], 0),
    ENTITY_FIELD(origin2[0], 0),
    ENTITY_FIELD(origin2[1], 0),
    ENTITY_FIELD(modelindex2, 8),
    ENTITY_FIELD(angles[0], 0),
    ENTITY_FIELD(time, 32),
    ENTITY_FIELD(apos.trTime, 32),
    ENTITY_FIELD(apos.trDuration, 32),
    ENTITY_FIELD(apos.trBase[2], 0),
    ENTITY_FIELD(apos.trDelta[0], 0),
    ENTITY_FIELD(apos.trDelta[1], 0),
    ENTITY_FIELD(apos.trDelta[2], 0),
    ENTITY_FIELD(time2, 32),
    ENTITY_FIELD(angles[2], 0),
    ENTITY_FIELD(angles2[0], 0),
    ENTITY_FIELD(angles2[2], 0),
    ENTITY_FIELD(constantLight, 32),
    ENTITY_FIELD(frame, 16),
};

const deltaField_t playerDeltaFields[PLAYER_DELTA_FIELDS] = {
    PLAYER_FIELD(commandTime, 32),
    PLAYER_FIELD(origin[0], 0),
    PLAYER_FIELD(origin[1], 0),
    PLAYER_FIELD(bobCycle, 8),
    PLAYER_FIELD(velocity[0], 0),
    PLAYER_FIELD(velocity[1], 0),
    PLAYER_FIELD(viewangles[1], 0),
    PLAYER_FIELD(viewangles[0], 0),
    PLAYER_FIELD(weaponTime, -16),
    PLAYER_FIELD(origin[2], 0),
    PLAYER_FIELD(velocity[2], 0),
    PLAYER_FIELD(legsTimer, 8),
    PLAYER_FIELD(pm_time, -16),
    PLAYER_FIELD(eventSequence, 16),
    PLAYER_FIELD(torsoAnim, 8),
    PLAYER_FIELD(movementDir, 4),
    PLAYER_FIELD(events[0], 8),
    PLAYER_FIELD(legsAnim, 8),
    PLAYER_FIELD(events[1], 8),
    PLAYER_FIELD(pm_flags, 16),
    PLAYER_FIELD(groundEntityNum, GENTITYNUM_BITS),
    PLAYER_FIELD(weaponstate, 4),
    PLAYER_FIELD(eFlags, 16),
    PLAYER_FIELD(externalEvent, 10),
    PLAYER_FIELD(gravity, 16),
    PLAYER_FIELD(speed, 16),
    PLAYER_FIELD(delta_angles[1], 16),
    PLAYER_FIELD(externalEventParm, 8),
    PLAYER_FIELD(viewheight, -8),
    PLAYER_FIELD(damageEvent, 8),
    PLAYER_FIELD(damageYaw, 8),
    PLAYER_FIELD(damagePitch, 8),
    PLAYER_FIELD(damageCount, 8),
    PLAYER_FIELD(generic1, 8),
    PLAYER_FIELD(pm_type, 8),
    PLAYER_FIELD(delta_angles[0], 16),
    PLAYER_FIELD(delta_angles[2], 16),
    PLAYER_FIELD(torsoTimer, 12),
    PLAYER_FIELD(eventParms[0], 8),
    PLAYER_FIELD(eventParms[1], 8),
    PLAYER_FIELD(clientNum, 8),
    PLAYER_FIELD(weapon, 5),
    PLAYER_FIELD(viewangles[2], 0),
    PLAYER_FIELD(grapplePoint[0], 0),
    PLAYER_FIELD(grapplePoint[1], 0),
    PLAYER_FIELD(grapplePoint[2], 0),
    PLAYER_FIELD(jumppad_ent, GENTITYNUM_BITS),
    PLAYER_FIELD(loopSound, 16),
};

#undef ENTITY_FIELD
#undef PLAYER_FIELD

namespace {

// Small integral floats travel in 13 bits as value + 4096.
constexpr int32_t kFloatIntBits = 13;
constexpr int32_t kFloatIntBias = 1 << (kFloatIntBits - 1);

struct deltaState_t {
  int32_t changeVectors[256];  // nothing counts into these
  cvar_t* shownet;             // null until start-up: no traces
};

deltaState_t delta;

// The player state's arrays in wire order.
struct playerArray_t {
  const char* label;
  int32_t offset;
  int32_t bits;  // 16: written low 16 bits, read back sign-extended; 32: whole
};

constexpr playerArray_t kPlayerArrays[4] = {
    {"PS_STATS", static_cast<int32_t>(offsetof(playerState_t, stats)), 16},
    {"PS_PERSISTANT", static_cast<int32_t>(offsetof(playerState_t, persistant)), 16},
    {"PS_AMMO", static_cast<int32_t>(offsetof(playerState_t, ammo)), 16},
    {"PS_POWERUPS", static_cast<int32_t>(offsetof(playerState_t, powerups)), 32},
};
static_assert(MAX_STATS == 16 && MAX_PERSISTANT == 16 && MAX_WEAPONS == 16 && MAX_POWERUPS == 16,
              "the change masks are 16 bits");

inline int32_t wordAt(const void* record, int32_t offset) {
  int32_t word;
  std::memcpy(&word, static_cast<const uint8_t*>(record) + offset, sizeof(word));
  return word;
}

inline void setWord(void* record, int32_t offset, int32_t word) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &word, sizeof(word));
}

// 1 + the last row whose word differs, 0 when none does (words compared as
// integers, so 0.0 and -0.0 differ).
int32_t lastChangedRow(const deltaField_t* fields, int32_t count, const void* from, const void* to) {
  int32_t lc = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (wordAt(from, fields[i].offset) != wordAt(to, fields[i].offset)) {
      lc = i + 1;
    }
  }
  return lc;
}

// Runs of one-bit writes gathered and written as one: the writers below are mostly
// such runs (a bit per unchanged field), each a store of its own before.
class rawBitRun_t {
 public:
  explicit rawBitRun_t(msg_t* msg) : msg_(msg) {}
  rawBitRun_t(const rawBitRun_t&) = delete;
  rawBitRun_t& operator=(const rawBitRun_t&) = delete;
  ~rawBitRun_t() { flush(); }
  void put(int32_t bit) {
    bits_ |= static_cast<uint32_t>(bit & 1) << count_;
    if (++count_ == 32) {
      flush();
    }
  }
  // Before any other write to the message.
  msg_t* flush() {
    if (count_ != 0) {
      MSG_WriteRawBits(msg_, bits_, count_);
      bits_ = 0;
      count_ = 0;
    }
    return msg_;
  }

 private:
  msg_t* msg_;
  uint32_t bits_ = 0;
  int32_t count_ = 0;
};

// Runs of one-bit reads taken straight from the buffer with the cursor in a local:
// the readers below are mostly such runs, and each MSG_ReadOneBit stores three
// cursors. The message sees exactly what those calls would have left: sync() before
// any other read of the message (and before printing its offsets), resume() after.
class rawBitReader_t {
 public:
  explicit rawBitReader_t(msg_t* msg) : msg_(msg) { resume(); }
  rawBitReader_t(const rawBitReader_t&) = delete;
  rawBitReader_t& operator=(const rawBitReader_t&) = delete;
  ~rawBitReader_t() { sync(); }
  int32_t bit() {
    if (!direct_) {
      return MSG_ReadOneBit(msg_);
    }
    if (pos_ >= limit_) {
      // What MSG_ReadOneBit does at the end: the cursors stay, the read fails,
      // and every later read gives 0.
      sync();
      msg_->readOffset = msg_->size + 1;
      direct_ = false;
      return 0;
    }
    const int32_t b = (buffer_[pos_ >> 3] >> (pos_ & 7)) & 1;
    ++pos_;
    return b;
  }
  msg_t* sync() {
    if (direct_ && pos_ != start_) {
      msg_->bitOffset = pos_;
      msg_->readOffset = pos_ / 8 + 1;
      Huffman_SetBitCursor(pos_);
      start_ = pos_;
    }
    return msg_;
  }
  // After a read of the message that did not go through this reader.
  void resume() {
    direct_ = !msg_->rawMode && msg_->readOffset <= msg_->size && msg_->bitOffset >= 0;
    buffer_ = msg_->buffer;
    pos_ = msg_->bitOffset;
    start_ = pos_;
    limit_ = MSG_BitLimit(msg_->size);
  }
  // A coded field read through the message, the cursor taken back after it.
  int32_t field(int32_t bits) {
    const int32_t word = MSG_ReadBitField(sync(), bits);
    resume();
    return word;
  }

 private:
  msg_t* msg_;
  const uint8_t* buffer_ = nullptr;
  int32_t pos_ = 0;
  int32_t start_ = 0;
  int32_t limit_ = 0;
  bool direct_ = false;
};

// The float field form: 0 and value + 4096 in 13 bits for small whole values,
// else 1 and the bit pattern.
void writeFloatField(rawBitRun_t& run, int32_t word) {
  const float value = std::bit_cast<float>(word);
  // The range test comes first so the conversion below is always defined.
  if (value >= -static_cast<float>(kFloatIntBias) && value < static_cast<float>(kFloatIntBias)) {
    const int32_t whole = static_cast<int32_t>(value);
    if (static_cast<float>(whole) == value) {
      run.put(0);
      MSG_WriteBits(run.flush(), whole + kFloatIntBias, kFloatIntBits);
      return;
    }
  }
  run.put(1);
  MSG_WriteBits(run.flush(), word, 32);
}

// Reads the float field form after its leading bit; traces as the sender chose.
int32_t readFloatField(rawBitReader_t& run, const char* name, bool trace) {
  if (run.bit()) {
    const int32_t word = run.field(32);
    if (trace) {
      Com_PrintMessage("%s:%f ", name, static_cast<double>(std::bit_cast<float>(word)));
    }
    return word;
  }
  const int32_t whole = run.field(kFloatIntBits) - kFloatIntBias;
  if (trace) {
    Com_PrintMessage("%s:%i ", name, whole);
  }
  return std::bit_cast<int32_t>(static_cast<float>(whole));
}

inline bool readPastEnd(const msg_t* msg) { return msg->readOffset > msg->size; }

inline int8_t movementValue(int32_t value) {
  const int8_t movement = static_cast<int8_t>(value);
  // -128 has no positive counterpart; the game code expects the range to be symmetric.
  return movement == -128 ? static_cast<int8_t>(-127) : movement;
}

}  // namespace

// ---- Entity states ----

namespace {

// The longest code word the packer takes: a 32-bit value's four then fit one raw write.
constexpr int32_t kPackedWordBits = 11;

// One entity entry gathered in a 64-bit accumulator and stored a word at a time, the
// coded values through the code's words: writing an entry value by value into the
// message went through the message's checks and cursor for every value and took most
// of a snapshot's time.
class entryPacker_t {
 public:
  explicit entryPacker_t(uint8_t* out) : out_(out), codes_(msgCodeWords()) {}
  // Carrying on a run: held bits of the 8-byte word words of out gathered in acc.
  entryPacker_t(uint8_t* out, const msgCodeWord_t* codes, int32_t words, uint64_t acc, int32_t held)
      : out_(out), codes_(codes), acc_(acc), held_(held), words_(words) {}
  // count (0..56) raw bits, lowest first.
  void raw(uint64_t bits, int32_t count) {
    if (count == 0) {
      return;
    }
    acc_ |= bits << held_;
    held_ += count;
    if (held_ >= 64) {
      store(acc_);
      held_ -= 64;
      acc_ = held_ != 0 ? bits >> (count - held_) : 0;
    }
  }
  // A value of width (1..32) bits as the coded writer writes it: the width mod 8 low
  // bits raw, then each byte's code word. Packers are made only where every byte's
  // word is at most kPackedWordBits long (byteWordsFit), so none is checked here.
  void coded(uint32_t value, int32_t width) {
    const codedBits_t c = code(value, width);
    raw(c.bits, c.count);
  }
  // The same bits (at most 2 + 4 * kPackedWordBits), not yet written.
  struct codedBits_t {
    uint64_t bits;
    int32_t count;
  };
  codedBits_t code(uint32_t value, int32_t width) const {
    value &= width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    const int32_t r = width & 7;
    uint64_t bits = value & ((1u << r) - 1u);
    int32_t count = r;
    value >>= r;
    for (int32_t k = r; k < width; k += 8) {
      const msgCodeWord_t word = codes_[value & 255u];
      bits |= static_cast<uint64_t>(word.bits) << count;
      count += word.length;
      value >>= 8;
    }
    return {bits, count};
  }
  // count bits of data (bit k is bit k mod 8 of byte k / 8; data holds 8 bytes past
  // the last one they reach), a source word at a time with one shift.
  void string(const uint8_t* data, int32_t count) {
    int32_t at = 0;
    for (; at + 64 <= count; at += 64) {
      const auto bits = static_cast<uint64_t>(K_ByteSwap64(data + (at >> 3)));
      if (held_ == 0) {
        store(bits);
        continue;
      }
      store(acc_ | bits << held_);
      acc_ = bits >> (64 - held_);
    }
    const int32_t rest = count - at;
    if (rest > 0) {
      const auto bits = static_cast<uint64_t>(K_ByteSwap64(data + (at >> 3))) & (~0ull >> (64 - rest));
      acc_ |= bits << held_;
      held_ += rest;
      if (held_ >= 64) {
        store(acc_);
        held_ -= 64;
        acc_ = held_ != 0 ? bits >> (rest - held_) : 0;
      }
    }
  }
  int32_t words() const { return words_; }
  uint64_t acc() const { return acc_; }
  int32_t held() const { return held_; }
  // The bit count; the last partial word stored.
  int32_t finish() {
    const int32_t total = words_ * 64 + held_;
    if (held_ != 0) {
      store(acc_);
    }
    return total;
  }

 private:
  void store(uint64_t word) {
    const int64_t little = K_ByteSwap64(&word);
    std::memcpy(out_ + 8 * words_, &little, sizeof(little));
    words_++;
  }
  uint8_t* out_;
  const msgCodeWord_t* codes_;
  uint64_t acc_ = 0;
  int32_t held_ = 0;
  int32_t words_ = 0;
};

// An entity state as 32-bit words: a mask of the words that differ between two states
// finds the last changed row and the changed rows without walking the table twice.
constexpr int32_t kEntityWords = static_cast<int32_t>(sizeof(entityState_t) / 4);
static_assert(sizeof(entityState_t) % 4 == 0 && kEntityWords <= 64, "an entity state is at most 64 words");

struct entityWordRows_t {
  uint8_t rowAfter[kEntityWords];  // the row of each word plus 1; 0: no row
  uint8_t wordOf[ENTITY_DELTA_FIELDS];
  uint64_t rowWords;  // the words that are rows
};

entityWordRows_t makeEntityWordRows() {
  entityWordRows_t rows{};
  for (int32_t i = 0; i < ENTITY_DELTA_FIELDS; ++i) {
    const int32_t word = entityDeltaFields[i].offset / 4;
    rows.rowAfter[word] = static_cast<uint8_t>(i + 1);
    rows.wordOf[i] = static_cast<uint8_t>(word);
    rows.rowWords |= 1ull << word;
  }
  return rows;
}

const entityWordRows_t entityWordRows = makeEntityWordRows();

inline uint64_t changedWords(const entityState_t* from, const entityState_t* to) {
  static_assert(kEntityWords % 2 == 0, "compared two words at a time");
  const auto* a = reinterpret_cast<const uint8_t*>(from);
  const auto* b = reinterpret_cast<const uint8_t*>(to);
  uint64_t mask = 0;
#if defined(__SSE2__)
  // Four words to a compare, no branch: a pair-by-pair walk paid for every changed
  // pair in a place the last entry did not have one. Four compares' answers are packed
  // into one byte per word and taken out as one mask of sixteen words: a mask taken
  // per compare was a third of the entry's instructions.
  static_assert(kEntityWords % 4 == 0, "compared four words at a time");
  const auto equal = [a, b](int32_t w) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * w)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * w)));
  };
  uint64_t same = 0;
  int32_t w = 0;
#pragma GCC unroll 4
  for (; w + 16 <= kEntityWords; w += 16) {
    const __m128i low = _mm_packs_epi32(equal(w), equal(w + 4));
    const __m128i high = _mm_packs_epi32(equal(w + 8), equal(w + 12));
    same |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)))) << w;
  }
#pragma GCC unroll 4
  for (; w < kEntityWords; w += 4) {
    same |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(equal(w))))) << w;
  }
  mask = ~same;
#else
  // Two words at a time; most pairs are equal. The word at the lower address is the
  // low half on a little-endian host and the high half on a big-endian one.
  for (int32_t w = 0; w < kEntityWords; w += 2) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + 4 * w, sizeof(x));
    std::memcpy(&y, b + 4 * w, sizeof(y));
    const uint64_t d = x ^ y;
    if (d == 0) {
      continue;
    }
    const uint64_t first = kbyteorder_detail::kHostIsBig ? d >> 32 : d & 0xFFFFFFFFu;
    const uint64_t second = kbyteorder_detail::kHostIsBig ? d & 0xFFFFFFFFu : d >> 32;
    mask |= static_cast<uint64_t>(first != 0) << w | static_cast<uint64_t>(second != 0) << (w + 1);
  }
#endif
  return mask & entityWordRows.rowWords;
}

// Which form a float row takes, read from its bit pattern: zero (either sign), a whole
// value in -4096..4095 (its value in *whole), or the whole word. The same answers as
// comparing and converting the float, without the conversions' latency on every row.
constexpr int32_t kFloatZero = 0;
constexpr int32_t kFloatShort = 1;
constexpr int32_t kFloatWord = 2;

inline int32_t floatForm(uint32_t bits, int32_t* whole) {
  const uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude == 0) {
    return kFloatZero;
  }
  // Below 1 no non-zero value is whole; from 4096 on only -4096 is in range; NaNs and
  // infinities have the largest exponent and are neither.
  const int32_t exponent = static_cast<int32_t>(magnitude >> 23) - 127;
  if (static_cast<uint32_t>(exponent) < 12u) {
    const uint32_t significand = (magnitude & 0x7FFFFFu) | 0x800000u;
    // The 23 - exponent bits below the point, shifted to the top, must all be 0.
    if ((significand << (9 + exponent)) != 0) {
      return kFloatWord;
    }
    const auto value = static_cast<int32_t>(significand >> (23 - exponent));
    *whole = (bits & 0x80000000u) != 0 ? -value : value;
    return kFloatShort;
  }
  if (bits == 0xC5800000u) {  // -4096.0
    *whole = -kFloatIntBias;
    return kFloatShort;
  }
  return kFloatWord;
}

// True when the packer may code values: every byte's word is at most kPackedWordBits
// long. The message code's longest is 11 bits, so this holds; were it not, the
// message writers would code every entry. Asked once per entry or run instead of for
// every byte coded.
bool byteWordsFit() {
  const int32_t longest = msgLongestByteWord();
  return longest != 0 && longest <= kPackedWordBits;
}

// One entry into the packer.
// Inlined into both callers so the packer lives in registers: through a reference its
// accumulator went to memory on every value.
[[gnu::always_inline]] inline void codeEntry(entryPacker_t& packer, const entityState_t* from, const entityState_t* to,
                                             int32_t force) {
  if (!to) {
    if (from) {
      packer.coded(static_cast<uint32_t>(from->number), GENTITYNUM_BITS);
      packer.raw(1, 1);
    }
    return;
  }
  if (static_cast<uint32_t>(to->number) >= static_cast<uint32_t>(MAX_GENTITIES)) {
    Com_RaiseError(ERRKIND_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
  }
  static const entityState_t zeroState{};
  if (!from) {
    from = &zeroState;
  }
  // The changed rows by row number; the last one ends the entry.
  uint64_t changedRows = 0;
  for (uint64_t m = changedWords(from, to); m != 0; m &= m - 1) {
    changedRows |= 1ull << (entityWordRows.rowAfter[std::countr_zero(m)] - 1);
  }
  const int32_t lc = changedRows != 0 ? 64 - std::countl_zero(changedRows) : 0;
  if (lc == 0) {
    if (force) {
      packer.coded(static_cast<uint32_t>(to->number), GENTITYNUM_BITS);
      packer.raw(0, 2);
    }
    return;
  }
  // The number, 0 and 1, and the row count in one write (at most 13 + 2 + 11 bits):
  // each write into the accumulator costs about as much as coding a byte.
  const entryPacker_t::codedBits_t number = packer.code(static_cast<uint32_t>(to->number), GENTITYNUM_BITS);
  const entryPacker_t::codedBits_t rows = packer.code(static_cast<uint32_t>(lc), 8);
  packer.raw(number.bits | 2ull << number.count | rows.bits << (number.count + 2), number.count + 2 + rows.count);
  int32_t next = 0;  // the first row not yet written
  for (uint64_t m = changedRows; m != 0; m &= m - 1) {
    const int32_t i = std::countr_zero(m);
    // A 0 bit for each unchanged row in between; the last 32 at most go with the
    // row's own flag bits (at most 35 bits in one write).
    int32_t gap = i - next;
    for (; gap > 32; gap -= 32) {
      packer.raw(0, 32);
    }
    next = i + 1;
    const deltaField_t& field = entityDeltaFields[i];
    const int32_t word = wordAt(to, field.offset);
    if (field.bits == 0) {
      int32_t whole;
      const int32_t form = floatForm(static_cast<uint32_t>(word), &whole);
      if (form == kFloatZero) {
        packer.raw(1ull << gap, gap + 2);  // changed, then zero
      } else if (form == kFloatShort) {
        packer.raw(3ull << gap, gap + 3);  // changed, not zero, the short form
        packer.coded(static_cast<uint32_t>(whole + kFloatIntBias), kFloatIntBits);
      } else {
        packer.raw(7ull << gap, gap + 3);  // changed, not zero, the whole word
        packer.coded(static_cast<uint32_t>(word), 32);
      }
    } else if (word == 0) {
      packer.raw(1ull << gap, gap + 2);  // changed, then zero
    } else {
      packer.raw(3ull << gap, gap + 2);  // changed, not zero
      const int32_t width = field.bits < 0 ? -field.bits : field.bits;
      packer.coded(static_cast<uint32_t>(word), width);
    }
  }
}

}  // namespace

int32_t MSG_CodeDeltaEntity(const entityState_t* from, const entityState_t* to, int32_t force, uint8_t* out) {
  if (!byteWordsFit()) {
    if (to && static_cast<uint32_t>(to->number) >= static_cast<uint32_t>(MAX_GENTITIES)) {
      Com_RaiseError(ERRKIND_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
    }
    return -1;
  }
  entryPacker_t packer(out);
  codeEntry(packer, from, to, force);
  return packer.finish();
}

namespace {

// The coded-message bits of an entry straight into the message, or false.
bool writePackedEntry(msg_t* msg, const entityState_t* from, const entityState_t* to, int32_t force) {
  if (msg->rawMode) {
    return false;
  }
  uint8_t bits[MSG_ENTITY_ENTRY_BYTES];
  const int32_t count = MSG_CodeDeltaEntity(from, to, force, bits);
  if (count < 0) {
    return false;
  }
  MSG_WriteBitString(msg, bits, count);
  return true;
}

}  // namespace

void MSG_WriteDeltaEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, int32_t force) {
  if (writePackedEntry(msg, from, to, force)) {
    return;
  }
  if (!to) {
    if (from) {
      MSG_WriteBits(msg, from->number, GENTITYNUM_BITS);
      MSG_WriteOneBit(msg, 1);
    }
    return;
  }
  if (static_cast<uint32_t>(to->number) >= static_cast<uint32_t>(MAX_GENTITIES)) {
    Com_RaiseError(ERRKIND_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
  }
  static const entityState_t zeroState{};
  if (!from) {
    from = &zeroState;
  }
  const int32_t lc = lastChangedRow(entityDeltaFields, ENTITY_DELTA_FIELDS, from, to);
  if (lc == 0) {
    if (force) {
      MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
      MSG_WriteOneBit(msg, 0);
      MSG_WriteOneBit(msg, 0);
    }
    return;
  }
  MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
  MSG_WriteRawBits(msg, 2, 2);  // 0, then 1
  MSG_WriteOctet(msg, lc);
  rawBitRun_t run(msg);
  for (int32_t i = 0; i < lc; ++i) {
    const deltaField_t& field = entityDeltaFields[i];
    const int32_t word = wordAt(to, field.offset);
    if (wordAt(from, field.offset) == word) {
      run.put(0);
      continue;
    }
    run.put(1);
    if (field.bits == 0) {
      if (std::bit_cast<float>(word) == 0.0f) {
        run.put(0);
      } else {
        run.put(1);
        writeFloatField(run, word);
      }
    } else if (word == 0) {
      run.put(0);
    } else {
      run.put(1);
      MSG_WriteBits(run.flush(), word, field.bits);
    }
  }
}

// ---- Entity sections through one accumulator ----

namespace {

// The most bits one call of the run writes: an entry (a bit string is never longer).
constexpr int32_t kRunWriteBits = MSG_ENTITY_ENTRY_BITS;

inline int32_t runBit(const msgEntryRun_t* run) { return run->word * 64 + run->held; }

// True when the next write (at most bits) stays in the run: it and the whole words
// it stores end well before the last bit of the storage, which is the writers' own
// overflow case.
inline bool runHasRoom(msgEntryRun_t* run, int32_t bits) {
  if (!run->open) {
    return false;
  }
  if (runBit(run) + bits < run->lastBit) {
    return true;
  }
  MSG_CloseEntryRun(run);
  return false;
}

inline void storeRunWord(uint8_t* buffer, int32_t word, uint64_t bits) {
  const int64_t little = K_ByteSwap64(&bits);
  std::memcpy(buffer + 8 * word, &little, sizeof(little));
}

inline entryPacker_t runPacker(const msgEntryRun_t* run) {
  return entryPacker_t(run->msg->buffer, run->codes, run->word, run->acc, run->held);
}

inline void keepPacker(msgEntryRun_t* run, const entryPacker_t& packer) {
  run->word = packer.words();
  run->acc = packer.acc();
  run->held = packer.held();
}

}  // namespace

void MSG_OpenEntryRun(msg_t* msg, msgEntryRun_t* run) {
  run->msg = msg;
  run->codes = nullptr;
  run->lastBit = 0;
  run->acc = 0;
  run->held = 0;
  run->word = 0;
  run->startBit = msg->bitOffset;
  run->open = 0;
  const int32_t pos = msg->bitOffset;
  if (msg->rawMode || msg->hasOverflowed || pos < 0 || pos + kRunWriteBits + 128 >= MSG_BitLimit(msg->maxsize) ||
      !byteWordsFit()) {
    return;
  }
  run->open = 1;
  run->codes = msgCodeWords();
  run->lastBit = MSG_BitLimit(msg->maxsize) - 64;
  run->word = pos >> 6;
  run->held = pos & 63;
  if (run->held != 0) {
    // The word's bytes before the cursor stay, and the cursor's own byte when it is
    // begun: the writers add bits to a begun byte and replace every later one.
    const int32_t keptBytes = (run->held + 7) >> 3;
    const auto bits = static_cast<uint64_t>(K_ByteSwap64(msg->buffer + 8 * run->word));
    run->acc = bits & (~0ull >> (64 - 8 * keptBytes));
  }
}

void MSG_RunDeltaEntity(msgEntryRun_t* run, const entityState_t* from, const entityState_t* to, int32_t force) {
  if (!runHasRoom(run, kRunWriteBits)) {
    MSG_WriteDeltaEntity(run->msg, from, to, force);
    return;
  }
  entryPacker_t packer = runPacker(run);
  codeEntry(packer, from, to, force);
  keepPacker(run, packer);
}

void MSG_RunBitString(msgEntryRun_t* run, const uint8_t* data, int32_t count) {
  if (count <= 0) {
    return;
  }
  if (count > kRunWriteBits || !runHasRoom(run, count)) {
    MSG_CloseEntryRun(run);
    MSG_WriteBitString(run->msg, data, count);
    return;
  }
  entryPacker_t packer = runPacker(run);
  packer.string(data, count);
  keepPacker(run, packer);
}

void MSG_RunBits(msgEntryRun_t* run, int32_t value, int32_t bits) {
  const int32_t width = bits < 0 ? -bits : bits;
  if (width < 1 || width > 32 || !runHasRoom(run, 64)) {
    MSG_CloseEntryRun(run);
    MSG_WriteBits(run->msg, value, bits);
    return;
  }
  entryPacker_t packer = runPacker(run);
  packer.coded(static_cast<uint32_t>(value), width);
  keepPacker(run, packer);
}

void MSG_CloseEntryRun(msgEntryRun_t* run) {
  if (!run->open) {
    return;
  }
  run->open = 0;
  msg_t* msg = run->msg;
  const int32_t pos = runBit(run);
  if (pos == run->startBit) {
    return;
  }
  if (run->held != 0) {
    // The bytes after the last one reached stay as they were.
    const int32_t reached = (run->held + 7) >> 3;
    const auto old = static_cast<uint64_t>(K_ByteSwap64(msg->buffer + 8 * run->word));
    const uint64_t after = reached == 8 ? 0 : old & (~0ull << (8 * reached));
    storeRunWord(msg->buffer, run->word, after | run->acc);
  }
  msg->bitOffset = pos;
  msg->size = pos / 8 + 1;
  Huffman_SetBitCursor(pos);
}

// The client registers it with the same default later in the start-up.
void deltaStartup() { delta.shownet = Cvar_Get("cl_shownet", "0", CVAR_TRANSIENT); }

void MSG_ReadEntityDelta(msg_t* msg, const entityState_t* from, entityState_t* to, int32_t number) {
  if (static_cast<uint32_t>(number) >= static_cast<uint32_t>(MAX_GENTITIES)) {
    Com_RaiseError(ERRKIND_DROP, "Bad delta entity number: %i", number);
  }
  const int32_t shownet = delta.shownet ? delta.shownet->intValue : 0;
  const bool trace = shownet > 1 || shownet == -1;
  const int32_t startBit = msg->bitOffset;
  // A copy, so that from and to may be one record.
  entityState_t base{};
  if (from) {
    base = *from;
  }
  rawBitReader_t run(msg);
  if (run.bit() == 1) {
    run.sync();
    std::memset(to, 0, sizeof(*to));
    to->number = ENTITY_NONE;
    if (trace) {
      Com_PrintMessage("%3i: #%-3i remove\n", msg->readOffset, number);
    }
    return;
  }
  if (run.bit() == 0) {
    run.sync();
    *to = base;
    to->number = number;
    return;
  }
  const int32_t lc = run.field(8);
  if (readPastEnd(msg) || lc > ENTITY_DELTA_FIELDS) {
    Com_RaiseError(ERRKIND_DROP, "invalid entityState field count");
  }
  if (trace) {
    Com_PrintMessage("%3i: #%-3i ", msg->readOffset, number);
  }
  to->number = number;
  for (int32_t i = 0; i < lc; ++i) {
    const deltaField_t& field = entityDeltaFields[i];
    if (!run.bit()) {
      setWord(to, field.offset, wordAt(&base, field.offset));
      continue;
    }
    int32_t word = 0;
    if (field.bits == 0) {
      if (run.bit()) {
        word = readFloatField(run, field.name, trace);
      }
    } else if (run.bit()) {
      word = run.field(field.bits);
      if (trace) {
        Com_PrintMessage("%s:%i ", field.name, word);
      }
    }
    setWord(to, field.offset, word);
  }
  run.sync();
  for (int32_t i = lc; i < ENTITY_DELTA_FIELDS; ++i) {
    setWord(to, entityDeltaFields[i].offset, wordAt(&base, entityDeltaFields[i].offset));
  }
  if (trace) {
    Com_PrintMessage(" (%i bits)\n", msg->bitOffset - startBit);
  }
}

// ---- Player states ----

void MSG_WritePlayerStateDelta(msg_t* msg, const playerState_t* from, const playerState_t* to) {
  static const playerState_t zeroState{};
  if (!from) {
    from = &zeroState;
  }
  const int32_t lc = lastChangedRow(playerDeltaFields, PLAYER_DELTA_FIELDS, from, to);
  MSG_WriteOctet(msg, lc);
  {
    rawBitRun_t run(msg);
    for (int32_t i = 0; i < lc; ++i) {
      const deltaField_t& field = playerDeltaFields[i];
      const int32_t word = wordAt(to, field.offset);
      if (wordAt(from, field.offset) == word) {
        run.put(0);
        continue;
      }
      run.put(1);
      if (field.bits == 0) {
        writeFloatField(run, word);
      } else {
        MSG_WriteBits(run.flush(), word, field.bits);
      }
    }
  }

  int32_t masks[4] = {};
  for (int32_t a = 0; a < 4; ++a) {
    for (int32_t i = 0; i < 16; ++i) {
      const int32_t offset = kPlayerArrays[a].offset + 4 * i;
      if (wordAt(from, offset) != wordAt(to, offset)) {
        masks[a] |= 1 << i;
      }
    }
  }
  if ((masks[0] | masks[1] | masks[2] | masks[3]) == 0) {
    MSG_WriteOneBit(msg, 0);
    return;
  }
  MSG_WriteOneBit(msg, 1);
  for (int32_t a = 0; a < 4; ++a) {
    if (masks[a] == 0) {
      MSG_WriteOneBit(msg, 0);
      continue;
    }
    MSG_WriteOneBit(msg, 1);
    MSG_WriteBits(msg, masks[a], 16);
    for (int32_t i = 0; i < 16; ++i) {
      if (masks[a] & (1 << i)) {
        MSG_WriteBits(msg, wordAt(to, kPlayerArrays[a].offset + 4 * i), kPlayerArrays[a].bits);
      }
    }
  }
}

void MSG_ReadPlayerStateDelta(msg_t* msg, const playerState_t* from, playerState_t* to) {
  playerState_t base{};
  if (from) {
    base = *from;
  }
  *to = base;
  const int32_t shownet = delta.shownet ? delta.shownet->intValue : 0;
  const bool trace = shownet > 1 || shownet == -2;
  const int32_t startBit = msg->bitOffset;
  if (trace) {
    Com_PrintMessage("%3i: playerstate ", msg->readOffset);
  }
  const int32_t lc = MSG_ReadOctet(msg);
  if (readPastEnd(msg) || lc > PLAYER_DELTA_FIELDS) {
    Com_RaiseError(ERRKIND_DROP, "invalid playerState field count");
  }
  {
    rawBitReader_t run(msg);
    for (int32_t i = 0; i < lc; ++i) {
      const deltaField_t& field = playerDeltaFields[i];
      if (!run.bit()) {
        continue;
      }
      if (field.bits == 0) {
        setWord(to, field.offset, readFloatField(run, field.name, trace));
      } else {
        const int32_t word = run.field(field.bits);
        if (trace) {
          Com_PrintMessage("%s:%i ", field.name, word);
        }
        setWord(to, field.offset, word);
      }
    }
  }
  if (MSG_ReadOneBit(msg)) {
    for (const playerArray_t& array : kPlayerArrays) {
      if (!MSG_ReadOneBit(msg)) {
        continue;
      }
      if (shownet == 4) {
        Com_PrintMessage("%s ", array.label);
      }
      const int32_t mask = MSG_ReadBitField(msg, 16);
      for (int32_t i = 0; i < 16; ++i) {
        if (mask & (1 << i)) {
          const int32_t value = array.bits == 16 ? MSG_ReadInt16(msg) : MSG_ReadInt32(msg);
          setWord(to, array.offset + 4 * i, value);
        }
      }
    }
  }
  if (trace) {
    Com_PrintMessage(" (%i bits)\n", msg->bitOffset - startBit);
  }
}

// ---- User commands ----

void MSG_WriteKeyedUserCmdDelta(msg_t* msg, int32_t key, const userCmd_t* from, const userCmd_t* to) {
  const int64_t step = static_cast<int64_t>(to->serverTime) - from->serverTime;
  // The reader adds the 8-bit form to the old time, so it can only carry steps
  // forward; a time that went back (a map restart) takes the full form.
  if (step >= 0 && step <= 255) {
    MSG_WriteOneBit(msg, 1);
    MSG_WriteBits(msg, static_cast<int32_t>(step), 8);
  } else {
    MSG_WriteOneBit(msg, 0);
    MSG_WriteBits(msg, to->serverTime, 32);
  }
  if (from->angles[0] == to->angles[0] && from->angles[1] == to->angles[1] && from->angles[2] == to->angles[2] &&
      from->moveForward == to->moveForward && from->moveRight == to->moveRight && from->moveUp == to->moveUp &&
      from->buttons == to->buttons && from->weapon == to->weapon) {
    MSG_WriteOneBit(msg, 0);
    return;
  }
  MSG_WriteOneBit(msg, 1);
  const int32_t k = key ^ to->serverTime;
  MSG_WriteKeyedDelta(msg, k, from->angles[0], to->angles[0], 16);
  MSG_WriteKeyedDelta(msg, k, from->angles[1], to->angles[1], 16);
  MSG_WriteKeyedDelta(msg, k, from->angles[2], to->angles[2], 16);
  MSG_WriteKeyedDelta(msg, k, from->moveForward, to->moveForward, 8);
  MSG_WriteKeyedDelta(msg, k, from->moveRight, to->moveRight, 8);
  MSG_WriteKeyedDelta(msg, k, from->moveUp, to->moveUp, 8);
  MSG_WriteKeyedDelta(msg, k, from->buttons, to->buttons, 16);
  MSG_WriteKeyedDelta(msg, k, from->weapon, to->weapon, 8);
}

void MSG_ReadKeyedUserCmdDelta(msg_t* msg, int32_t key, const userCmd_t* from, userCmd_t* to) {
  const userCmd_t base = *from;
  int32_t serverTime;
  if (MSG_ReadOneBit(msg)) {
    serverTime = static_cast<int32_t>(static_cast<uint32_t>(base.serverTime) +
                                      static_cast<uint32_t>(MSG_ReadOctet(msg)));
  } else {
    serverTime = MSG_ReadBitField(msg, 32);
  }
  *to = base;
  to->serverTime = serverTime;
  if (!MSG_ReadOneBit(msg)) {
    return;
  }
  const int32_t k = key ^ serverTime;
  to->angles[0] = MSG_ReadKeyedDelta(msg, k, base.angles[0], 16);
  to->angles[1] = MSG_ReadKeyedDelta(msg, k, base.angles[1], 16);
  to->angles[2] = MSG_ReadKeyedDelta(msg, k, base.angles[2], 16);
  to->moveForward = movementValue(MSG_ReadKeyedDelta(msg, k, base.moveForward, 8));
  to->moveRight = movementValue(MSG_ReadKeyedDelta(msg, k, base.moveRight, 8));
  to->moveUp = movementValue(MSG_ReadKeyedDelta(msg, k, base.moveUp, 8));
  to->buttons = MSG_ReadKeyedDelta(msg, k, base.buttons, 16);
  to->weapon = static_cast<uint8_t>(MSG_ReadKeyedDelta(msg, k, base.weapon, 8));
}

int32_t MSG_ComputeStringKey(const char* text, int32_t maxChars) {
  if (!text || maxChars <= 0) {
    return 0;
  }
  // Odd weights that grow with the position, so equal characters at different
  // places count differently; the fold spreads the high sums into the low bits,
  // which are the ones the 8- and 16-bit fields use.
  uint32_t sum = 0;
  for (int32_t i = 0; i < maxChars && text[i]; ++i) {
    uint32_t c = static_cast<uint8_t>(text[i]);
    if (c == '%' || c > 127) {
      c = '.';
    }
    sum += c * (2u * static_cast<uint32_t>(i) + 131u);
  }
  return static_cast<int32_t>(sum ^ (sum >> 10) ^ (sum >> 20));
}

// ---- Keyed single values ----

void MSG_WriteKeyedDelta(msg_t* msg, int32_t key, int32_t oldValue, int32_t newValue, int32_t bits) {
  if (oldValue == newValue) {
    MSG_WriteOneBit(msg, 0);
    return;
  }
  MSG_WriteOneBit(msg, 1);
  MSG_WriteBits(msg, newValue ^ key, bits);
}

int32_t MSG_ReadKeyedDelta(msg_t* msg, int32_t key, int32_t oldValue, int32_t bits) {
  if (bits < 1 || bits > 32) {
    Com_RaiseError(ERRKIND_DROP, "can't read %d bits", bits);
  }
  if (MSG_ReadOneBit(msg)) {
    return MSG_ReadBitField(msg, bits) ^ (key & msgBitMasks[bits - 1]);
  }
  return oldValue;
}

void MSG_WriteKeyedFloatDelta(msg_t* msg, int32_t key, float oldValue, float newValue) {
  if (oldValue == newValue) {
    MSG_WriteOneBit(msg, 0);
    return;
  }
  MSG_WriteOneBit(msg, 1);
  MSG_WriteBits(msg, std::bit_cast<int32_t>(newValue) ^ key, 32);
}

float MSG_ReadKeyedFloatDelta(msg_t* msg, int32_t key, float oldValue) {
  if (MSG_ReadOneBit(msg)) {
    return std::bit_cast<float>(MSG_ReadBitField(msg, 32) ^ key);
  }
  return oldValue;
}

// ---- Console ----

void MSG_ChangeVectors_f() {
  for (int32_t i = 0; i < 256; ++i) {
    if (delta.changeVectors[i]) {
      Com_PrintMessage("%d used %d\n", i, delta.changeVectors[i]);
    }
  }
}
