// Read opens of OS files for the search list, the handle table and the download
// check: regular files only, opened without waiting, so a named pipe or a device
// under a pak or data name is skipped with a warning instead of stalling start-up.
// May call: POSIX open/fstat/fcntl, stdio and printing.
// 64-bit file offsets, on 32-bit hosts too: a pak over 2 GB must not fail fstat.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/common.h"
#include "files_internal.h"

int fsOpenRegularDescriptor(const char* osPath, int64_t* sizeOut) {
  if (!osPath || osPath[0] == '\0') {
    return -1;
  }
  // Without O_NONBLOCK, opening a named pipe for reading waits for a writer, and
  // nothing would ever come.
  const int fd = open(osPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  // Asked of the open descriptor rather than the path, so nothing can swap the file
  // in between.
  struct stat info{};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    // A directory named like a file is an ordinary miss, as it always was.
    if (!S_ISDIR(info.st_mode)) {
      Com_PrintMessage("^3WARNING: %s is not a regular file; skipped\n", osPath);
    }
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  if (sizeOut) {
    *sizeOut = static_cast<int64_t>(info.st_size);
  }
  return fd;
}

FILE* fsOpenRegularFile(const char* osPath) {
  const int fd = fsOpenRegularDescriptor(osPath, nullptr);
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
  }
  return file;
}
