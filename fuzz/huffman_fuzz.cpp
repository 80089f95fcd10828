// Fuzzes whole-message decompression, which the server runs on connection
// requests from anyone: the input is decoded from an offset in storage exactly
// as long as the message (a read beyond it is a sanitizer report), and the
// result may never claim more than the storage. The same bytes, taken as a
// payload, must compress and decompress back to themselves when they fit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/huffman.h"
#include "net/msg.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) {
    return 0;
  }
  const int32_t offset = data[0] % 16;
  const int32_t length = static_cast<int32_t>(size) - 1;
  {
    std::vector<uint8_t> storage(data + 1, data + size);
    msg_t msg;
    MSG_InitOutOfBandBuffer(&msg, storage.data(), length);
    msg.size = length;
    Huffman_DecompressMessage(&msg, offset);
    check(msg.size <= length);
  }
  {
    const int32_t room = offset + 2 * length + 16;
    std::vector<uint8_t> storage(static_cast<size_t>(room), 0);
    std::copy(data + 1, data + size, storage.begin() + offset);
    msg_t msg;
    MSG_InitOutOfBandBuffer(&msg, storage.data(), room);
    msg.size = offset + length;
    if (Huffman_CompressMessage(&msg, offset)) {
      check(msg.size <= room);
      Huffman_DecompressMessage(&msg, offset);
      check(msg.size == offset + length);
      check(std::equal(data + 1, data + size, storage.begin() + offset));
    }
  }
  return 0;
}
