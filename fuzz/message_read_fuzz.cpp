// Fuzzes the message readers on peer bytes: a short script of reads (the first
// bytes) runs over the rest as a raw or coded message held in storage exactly
// as long as it, so any read beyond the data is a sanitizer report. The cursors
// must stay within one past the data, and a failed read must stay failed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/common.h"
#include "fuzz_support.h"
#include "net/msg.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

void runRead(msg_t* msg, uint8_t op) {
  switch (op % 12) {
    case 0:
      MSG_ReadBitField(msg, msg->rawMode ? 8 : 1 + op / 12 % 32);
      break;
    case 1:
      MSG_ReadBitField(msg, msg->rawMode ? -16 : -1 - op / 12 % 31);
      break;
    case 2:
      if (!msg->rawMode) {
        MSG_ReadOneBit(msg);
      }
      break;
    case 3:
      MSG_ReadInt8(msg);
      break;
    case 4:
      MSG_ReadUint8(msg);
      break;
    case 5:
      MSG_PeekUint8(msg);
      break;
    case 6:
      MSG_ReadInt16(msg);
      break;
    case 7:
      MSG_ReadInt32(msg);
      break;
    case 8:
      MSG_ReadFloat32(msg);
      MSG_ReadAngleInt16(msg);
      break;
    case 9: {
      uint8_t bytes[7];
      MSG_ReadBytes(msg, bytes, op % 8);
      break;
    }
    case 10:
      MSG_ReadText(msg);
      MSG_ReadTextLine(msg);
      break;
    default:
      MSG_ReadLargeText(msg);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  Com_SetClock(spacedClock);
  Com_ArmRecovery();
  const size_t scriptLength = 1 + data[0] % 16;
  if (size < 1 + scriptLength) {
    return 0;
  }
  const uint8_t* script = data + 1;
  std::vector<uint8_t> storage(data + 1 + scriptLength, data + size);
  msg_t msg;
  MSG_InitBuffer(&msg, storage.data(), static_cast<int32_t>(storage.size()));
  msg.size = static_cast<int32_t>(storage.size());
  // Odd first bytes read the start raw, as the channel reads its header.
  msg.rawMode = data[0] >> 7;
  try {
    for (int32_t step = 0; step < 4096 && msg.readOffset <= msg.size; ++step) {
      const uint8_t op = script[step % scriptLength];
      if (msg.rawMode && op == 0xFF) {
        MSG_SelectBitstream(&msg);
      }
      runRead(&msg, op);
      check(msg.readOffset <= msg.size + 1);
      check(msg.rawMode || msg.bitOffset <= 8 * msg.size + 1);
    }
  } catch (const comDrop_t&) {
    check(false);  // only valid widths are asked for: nothing may raise
  }
  if (msg.readOffset > msg.size) {
    check(MSG_ReadUint8(&msg) == -1);
    check(msg.readOffset == msg.size + 1);
  }
  Com_DisarmRecovery();
  return 0;
}
