// The operating system calls the system layer and the socket layer make, as one
// table: every POSIX call of code/system and every socket call of code/net goes
// through Sys_Calls(), so that tests can make any one of them fail on demand.
// Lives in os_calls.cpp; calls only the C library.
#pragma once

#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Declared only: the system library builds with 64-bit file offsets, where this
// record's layout differs from the 32-bit one; only its files see the definition.
struct stat;
struct passwd;

// Each slot behaves as the call of its name. The variadic calls take their one
// argument as a fixed parameter.
struct sysCalls_t {
  // ---- Files and descriptors ----
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t n);
  ssize_t (*write)(int fd, const void* bytes, size_t n);
  int (*close)(int fd);
  int (*fcntl)(int fd, int command, int argument);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  int (*mkdir)(const char* path, mode_t mode);
  int (*mkfifo)(const char* path, mode_t mode);
  int (*unlink)(const char* path);
  char* (*getcwd)(char* buffer, size_t size);
  DIR* (*opendir)(const char* path);
  dirent* (*readdir)(DIR* directory);
  int (*closedir)(DIR* directory);
  FILE* (*fopen)(const char* path, const char* mode);
  FILE* (*fdopen)(int fd, const char* mode);
  int (*fclose)(FILE* file);
  // ---- Process, clock, user, random bytes, memory ----
  int (*clockGettime)(clockid_t clock, timespec* now);
  int (*nanosleep)(const timespec* wanted, timespec* remaining);
  int (*poll)(pollfd* descriptors, nfds_t count, int timeoutMsec);
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* old);
  passwd* (*getpwuid)(uid_t user);
  ssize_t (*getrandom)(void* buffer, size_t n, unsigned int flags);
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*mprotect)(void* address, size_t length, int protection);
  int (*munmap)(void* address, size_t length);
  // ---- Terminal ----
  int (*isatty)(int fd);
  int (*tcgetattr)(int fd, termios* settings);
  int (*tcsetattr)(int fd, int when, const termios* settings);
  pid_t (*tcgetpgrp)(int fd);
  // ---- Sockets and names ----
  int (*socket)(int domain, int type, int protocol);
  int (*ioctl)(int fd, unsigned long request, int* argument);
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
  int (*bind)(int fd, const sockaddr* address, socklen_t length);
  int (*connect)(int fd, const sockaddr* address, socklen_t length);
  ssize_t (*send)(int fd, const void* bytes, size_t n, int flags);
  ssize_t (*recv)(int fd, void* buffer, size_t n, int flags);
  ssize_t (*sendto)(int fd, const void* bytes, size_t n, int flags, const sockaddr* to, socklen_t length);
  ssize_t (*recvfrom)(int fd, void* buffer, size_t n, int flags, sockaddr* from, socklen_t* length);
  int (*select)(int count, fd_set* readable, fd_set* writable, fd_set* failed, timeval* timeout);
  int (*gethostname)(char* name, size_t size);
  hostent* (*gethostbyname)(const char* name);
};
inline constexpr int32_t SYS_CALL_SLOTS = 44;
static_assert(sizeof(sysCalls_t) == SYS_CALL_SLOTS * sizeof(void (*)()), "slot added or removed");

// The table in use: the operating system's calls (each counted, and failed when a
// test asked for it; see system_testing.h).
const sysCalls_t& Sys_Calls();
