// The system layer's random source: the kernel's random generator through
// getrandom, which needs no file descriptor and no device node.
// Calls only the system call table.
#include "system/system.h"

#include "system/os_calls.h"

#include <cerrno>
#include <cstddef>

bool Sys_ReadEntropy(void* buffer, int32_t n) {
  if (n < 0) {
    return false;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  const size_t wanted = static_cast<size_t>(n);
  while (done < wanted) {
    // Requests above 256 bytes may come back short when a signal arrives.
    const ssize_t got = Sys_Calls().getrandom(bytes + done, wanted - done, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (got == 0) {
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}
