// Executable memory over POSIX: anonymous mappings written read-write and then
// switched to read-and-execute (never both at once), with the cache maintenance
// that self-written code needs on processors with split caches.
// May call: mmap, mprotect and munmap through the system call table, sysconf, and
// the compiler's cache-clear builtin.
#include "system/executable_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "system/os_calls.h"

namespace {

size_t roundedToPages(int32_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
  return (static_cast<size_t>(bytes) + pageSize - 1) / pageSize * pageSize;
}

}  // namespace

void* Sys_AllocExecMemory(int32_t bytes) {
  if (bytes <= 0) {
    return nullptr;
  }
  void* const block = Sys_Calls().mmap(nullptr, roundedToPages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

bool Sys_SealExecMemory(void* block, int32_t bytes) {
  if (!block || bytes <= 0) {
    return false;
  }
  char* const start = static_cast<char*>(block);
  // On PowerPC this writes the data cache lines back and invalidates the
  // instruction cache lines, without which the processor may run stale words.
  __builtin___clear_cache(start, start + bytes);
  return Sys_Calls().mprotect(block, roundedToPages(bytes), PROT_READ | PROT_EXEC) == 0;
}

void Sys_FreeExecMemory(void* block, int32_t bytes) {
  if (!block || bytes <= 0) {
    return;
  }
  Sys_Calls().munmap(block, roundedToPages(bytes));
}
