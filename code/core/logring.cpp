// The console log ring: the last 32767 bytes of printed text, kept so that a fatal
// error can write them out as the crash log. Calls nothing.
#include <cstring>

#include "core/common.h"

namespace {

struct sysLogRing_t {
  uint32_t read;   // byte index; read == write means empty
  uint32_t write;
  char data[SYS_LOG_RING_SIZE];
};

sysLogRing_t logRing;

uint32_t usedBytes() {
  return logRing.read <= logRing.write ? logRing.write - logRing.read
                                       : logRing.write + SYS_LOG_RING_SIZE - logRing.read;
}

void advanceRead() { logRing.read = (logRing.read + 1) % SYS_LOG_RING_SIZE; }

}  // namespace

int32_t Sys_LogRingWrite(const char* text) {
  const size_t length = std::strlen(text);
  // Room is made by dropping whole lines, oldest first, so the crash log never
  // starts in the middle of one.
  while (length > SYS_LOG_RING_SIZE - 1 - usedBytes()) {
    if (usedBytes() == 0) {
      return 0;
    }
    while (logRing.data[logRing.read] != '\n' && usedBytes() > 1) {
      advanceRead();
    }
    advanceRead();
  }
  const uint32_t n = static_cast<uint32_t>(length);
  const uint32_t first = n < SYS_LOG_RING_SIZE - logRing.write ? n : SYS_LOG_RING_SIZE - logRing.write;
  std::memcpy(logRing.data + logRing.write, text, first);
  std::memcpy(logRing.data, text + first, n - first);
  logRing.write = (logRing.write + n) % SYS_LOG_RING_SIZE;
  return static_cast<int32_t>(n);
}

int32_t Sys_LogRingRead(char* buffer, int32_t n) {
  if (n <= 0) {
    return 0;
  }
  const uint32_t used = usedBytes();
  const uint32_t count = static_cast<uint32_t>(n) < used ? static_cast<uint32_t>(n) : used;
  const uint32_t first = count < SYS_LOG_RING_SIZE - logRing.read ? count : SYS_LOG_RING_SIZE - logRing.read;
  std::memcpy(buffer, logRing.data + logRing.read, first);
  std::memcpy(buffer + first, logRing.data, count - first);
  logRing.read = (logRing.read + count) % SYS_LOG_RING_SIZE;
  return static_cast<int32_t>(count);
}

int32_t Sys_LogRingUsed() { return static_cast<int32_t>(usedBytes()); }
