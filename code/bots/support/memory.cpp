// The library allocator over the engine's zone and hunk (a header ending in a
// sentinel word in front of every block).
// May call: the host table's memory slots.
#include <cstring>

#include "support_internal.h"

namespace {

static_assert(BOTMEM_HEADER >= 4 && BOTMEM_HEADER % 8 == 0);

void* stamp(void* raw, uint32_t sentinel) {
  if (!raw) {
    return nullptr;
  }
  uint8_t* block = static_cast<uint8_t*>(raw) + BOTMEM_HEADER;
  std::memcpy(block - 4, &sentinel, 4);
  return block;
}

// size plus the header, or -1 when that does not fit a host request.
int32_t requestSize(int32_t size) {
  if (size < 0 || size > INT32_MAX - BOTMEM_HEADER) {
    return -1;
  }
  return size + BOTMEM_HEADER;
}

}  // namespace

void* BotMem_Alloc(int32_t size) {
  const int32_t request = requestSize(size);
  return request < 0 ? nullptr : stamp(botHost().ZoneAlloc(request), BOTMEM_ZONE_SENTINEL);
}

void* BotMem_AllocZeroed(int32_t size) {
  void* block = BotMem_Alloc(size);
  if (block) {
    std::memset(block, 0, static_cast<size_t>(size));
  }
  return block;
}

void* BotMem_HunkAlloc(int32_t size) {
  const int32_t request = requestSize(size);
  return request < 0 ? nullptr : stamp(botHost().HunkAllocate(request), BOTMEM_HUNK_SENTINEL);
}

void* BotMem_HunkAllocZeroed(int32_t size) {
  void* block = BotMem_HunkAlloc(size);
  if (block) {
    std::memset(block, 0, static_cast<size_t>(size));
  }
  return block;
}

void BotMem_Free(void* block) {
  if (!block) {
    return;
  }
  uint8_t* bytes = static_cast<uint8_t*>(block);
  uint32_t sentinel;
  std::memcpy(&sentinel, bytes - 4, 4);
  // Hunk blocks go when the engine clears its hunk.
  if (sentinel == BOTMEM_ZONE_SENTINEL) {
    botHost().ZoneFree(bytes - BOTMEM_HEADER);
  }
}

int32_t BotMem_Available() { return botHost().ZoneAvailable(); }

void BotMem_ReportUsage() {}

void BotMem_DumpBlocks() {}

char* BotMem_CopyString(const char* text) {
  const size_t length = std::strlen(text);
  if (length >= static_cast<size_t>(INT32_MAX - BOTMEM_HEADER)) {
    return nullptr;
  }
  char* copy = static_cast<char*>(BotMem_Alloc(static_cast<int32_t>(length + 1)));
  if (copy) {
    std::memcpy(copy, text, length + 1);
  }
  return copy;
}
