// Fuzzes the three delta readers on peer bytes (snapshots and client moves): the
// first byte picks the reader and the base, the rest is a coded message held in
// storage exactly as long as it. Bad counts and numbers may only end in a drop
// error; a reader otherwise stops at the end with the read failure showing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "fuzz_support.h"
#include "net/delta.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// A base that is not all zeros, so unchanged fields are told apart from cleared ones.
template <typename Record>
void fillBase(Record* record, uint8_t seed) {
  auto* bytes = reinterpret_cast<uint8_t*>(record);
  for (size_t i = 0; i < sizeof(Record); ++i) {
    bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  Com_SetClock(spacedClock);
  Com_ArmRecovery();
  std::vector<uint8_t> storage(data + 1, data + size);
  msg_t msg;
  MSG_InitBuffer(&msg, storage.data(), static_cast<int32_t>(storage.size()));
  msg.size = static_cast<int32_t>(storage.size());
  const uint8_t selector = data[0];
  // The error routine prints every drop; keep the run's output readable.
  static char silenced[4096];
  Com_BeginCapture(silenced, sizeof(silenced), [](char*) {});
  try {
    // Several entries in a row, as a snapshot holds them.
    for (int32_t entry = 0; entry < 64 && msg.readOffset <= msg.size; ++entry) {
      switch (selector % 3) {
        case 0: {
          entityState_t base;
          fillBase(&base, selector);
          entityState_t out;
          const int32_t number = MSG_ReadBitField(&msg, GENTITYNUM_BITS);
          MSG_ReadEntityDelta(&msg, selector & 8 ? &base : nullptr, &out, number);
          check(out.number == number || out.number == ENTITY_NONE);
          break;
        }
        case 1: {
          playerState_t base;
          fillBase(&base, selector);
          playerState_t out;
          MSG_ReadPlayerStateDelta(&msg, selector & 8 ? &base : nullptr, &out);
          if (selector & 8) {
            check(out.moduleWord == base.moduleWord);
          }
          break;
        }
        default: {
          userCmd_t base;
          fillBase(&base, selector);
          userCmd_t out;
          MSG_ReadKeyedUserCmdDelta(&msg, static_cast<int32_t>(selector * 0x01010101u), &base, &out);
          check(out.moveForward != -128 || std::memcmp(&out.angles, &base.angles, sizeof(base.angles)) == 0);
          break;
        }
      }
      check(msg.readOffset <= msg.size + 1);
    }
  } catch (const comDrop_t&) {
    // Bad field counts and entity numbers end here.
  }
  Com_EndCapture();
  Com_DisarmRecovery();
  return 0;
}
