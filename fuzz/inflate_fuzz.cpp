// Fuzzes the raw DEFLATE decoder that image loaders run on pak data: one raw stream,
// decoded into exactly-sized heap blocks, writing and only counting, and by zlib's
// raw inflate. Where zlib accepts, every byte and the input consumed must agree; it
// never succeeds where zlib only ran out of input; both modes answer alike; a limit
// of exactly the size works and one byte less is refused.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "files/inflate.h"

namespace {

constexpr uint32_t kLimit = 1 << 20;

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) {
    return 0;
  }
  static uint8_t* const ours = new uint8_t[kLimit];
  static uint8_t* const theirs = new uint8_t[kLimit];
  const uint32_t inSize = static_cast<uint32_t>(size);

  uint32_t written = kLimit;
  uint32_t consumed = inSize;
  const int32_t result = Deflate_InflateRaw(ours, &written, data, &consumed);
  check(result >= DEFLATE_DISTANCE_TOO_FAR && result <= DEFLATE_INPUT_ENDED);
  if (result > 0) {
    check(written == kLimit && consumed == inSize);
  } else {
    check(written <= kLimit && consumed <= inSize);
  }

  uint32_t counted = kLimit;
  uint32_t countedIn = inSize;
  check(Deflate_InflateRaw(nullptr, &counted, data, &countedIn) == result);
  check(counted == written && countedIn == consumed);

  z_stream z{};
  check(inflateInit2(&z, -15) == Z_OK);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = inSize;
  z.next_out = theirs;
  z.avail_out = kLimit;
  const int status = inflate(&z, Z_FINISH);
  if (status == Z_STREAM_END) {
    check(result == DEFLATE_OK);
    check(written == z.total_out && consumed == z.total_in);
    check(std::memcmp(ours, theirs, written) == 0);
  } else if (status == Z_BUF_ERROR && z.avail_in == 0 && z.avail_out != 0) {
    check(result != DEFLATE_OK);  // zlib only wants more input
  }
  inflateEnd(&z);

  if (result == DEFLATE_OK) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[written]);
    uint32_t limit = written;
    uint32_t in = inSize;
    check(Deflate_InflateRaw(exact.get(), &limit, data, &in) == DEFLATE_OK);
    check(limit == written && in == consumed && std::memcmp(exact.get(), ours, written) == 0);
    if (written > 0) {
      limit = written - 1;
      in = inSize;
      check(Deflate_InflateRaw(exact.get(), &limit, data, &in) == DEFLATE_OUTPUT_FULL);
      limit = written / 2;
      check(Deflate_InflateRaw(nullptr, &limit, data, &in) == DEFLATE_OUTPUT_FULL);
    }
  }
  return 0;
}
