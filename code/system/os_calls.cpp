// The operating system call table and its fault injection: each slot counts its use
// against the one fault a test may arm and then makes the real call; a test may put
// a table of its own in the real one's place.
// May call: the C library and POSIX only.
#include "system/os_calls.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system_testing.h"

namespace {

// System calls made through this table can be made to fail on demand. A caller gets a table from
// Sys_Calls, and each slot of the built-in one asks failing() whether this use is the armed one:
// if so it returns that call's own failure value with errno set, otherwise the result of the real
// call. Sys_FailCallAt arms the fault, Sys_CallFaultFired tells whether it was reached, and
// Sys_ClearCallFault disarms it. The countdown runs only inside the built-in slots, so an
// installed table sees faults only where it forwards to Sys_PosixCalls.
struct faultState_t {
  sysCallId_t call;   // the armed call or SYS_CALL_ANY
  int32_t countdown;  // uses until the failing one; 0: nothing armed
  // Copied to errno as it is when the fault fires.
  int32_t error;
  bool fired;
};

// The armed fault, and the table a test installed in the operating system's place
// (null: none).
struct callState_t {
  faultState_t fault;
  // Borrowed, not owned: the table must stay alive until another one, or null, is installed.
  const sysCalls_t* installed;
};

callState_t calls{{SYS_CALL_ANY, 0, 0, false}, nullptr};

// True (errno set) when this use of `id` is the one a test chose to fail. One fault
// fires once; the uses after it succeed.
bool failing(sysCallId_t id) {
  // A use of another call leaves the countdown alone, while SYS_CALL_ANY lets every slot count it
  // down.
  if (calls.fault.countdown <= 0 || (calls.fault.call != SYS_CALL_ANY && calls.fault.call != id)) {
    return false;
  }
  // Armed with 3, the first two matching uses leave 2 and 1 and go through; the third leaves 0 and
  // fails. The countdown then stays at 0, so the test above lets later uses pass.
  if (--calls.fault.countdown > 0) {
    return false;
  }
  calls.fault.fired = true;
  errno = calls.fault.error;
  return true;
}

// The lambdas capture nothing, so each converts to a plain function pointer. Designated
// initializers must follow the member order of sysCalls_t, and a slot left out would be a null
// pointer.
constexpr sysCalls_t posixCalls = {
    .open = [](const char* path, int flags, mode_t mode) { return failing(SYS_CALL_OPEN) ? -1 : ::open(path, flags, mode); },
    .read = [](int fd, void* buffer, size_t n) -> ssize_t { return failing(SYS_CALL_READ) ? -1 : ::read(fd, buffer, n); },
    .write = [](int fd, const void* bytes, size_t n) -> ssize_t {
      // An injected failure writes nothing at all; a short write cannot be produced this way.
      return failing(SYS_CALL_WRITE) ? -1 : ::write(fd, bytes, n);
    },
    .close = [](int fd) {
      // The descriptor is released even when the call is made to report failure:
      // a failing close must not leak it.
      const int result = ::close(fd);
      // Asked after the real close, so the armed error is the last thing stored in errno.
      return failing(SYS_CALL_CLOSE) ? -1 : result;
    },
    .fcntl = [](int fd, int command, int argument) {
      return failing(SYS_CALL_FCNTL) ? -1 : ::fcntl(fd, command, argument);
    },
    .fstat = [](int fd, struct stat* info) { return failing(SYS_CALL_FSTAT) ? -1 : ::fstat(fd, info); },
    .stat = [](const char* path, struct stat* info) { return failing(SYS_CALL_STAT) ? -1 : ::stat(path, info); },
    .lstat = [](const char* path, struct stat* info) { return failing(SYS_CALL_LSTAT) ? -1 : ::lstat(path, info); },
    .mkdir = [](const char* path, mode_t mode) { return failing(SYS_CALL_MKDIR) ? -1 : ::mkdir(path, mode); },
    .mkfifo = [](const char* path, mode_t mode) { return failing(SYS_CALL_MKFIFO) ? -1 : ::mkfifo(path, mode); },
    .unlink = [](const char* path) { return failing(SYS_CALL_UNLINK) ? -1 : ::unlink(path); },
    .getcwd = [](char* buffer, size_t size) -> char* {
      return failing(SYS_CALL_GETCWD) ? nullptr : ::getcwd(buffer, size);
    },
    .opendir = [](const char* path) -> DIR* { return failing(SYS_CALL_OPENDIR) ? nullptr : ::opendir(path); },
    .readdir = [](DIR* directory) -> dirent* { return failing(SYS_CALL_READDIR) ? nullptr : ::readdir(directory); },
    .closedir = [](DIR* directory) {
      // As with close, the stream is released first, and the caller must not use it again even
      // when told of a failure.
      const int result = ::closedir(directory);
      return failing(SYS_CALL_CLOSEDIR) ? -1 : result;
    },
    .fopen = [](const char* path, const char* mode) -> FILE* {
      return failing(SYS_CALL_FOPEN) ? nullptr : std::fopen(path, mode);
    },
    .fdopen = [](int fd, const char* mode) -> FILE* { return failing(SYS_CALL_FDOPEN) ? nullptr : ::fdopen(fd, mode); },
    .fclose = [](FILE* file) {
      // Buffered data is flushed and the stream released before the fault is considered, so an
      // injected failure does not mean the data is missing from the file.
      const int result = std::fclose(file);
      return failing(SYS_CALL_FCLOSE) ? EOF : result;
    },
    .clockGettime = [](clockid_t clock, timespec* now) {
      return failing(SYS_CALL_CLOCK_GETTIME) ? -1 : ::clock_gettime(clock, now);
    },
    .nanosleep = [](const timespec* wanted, timespec* remaining) {
      // An injected failure returns at once and leaves remaining unwritten, even when the armed
      // error is EINTR.
      return failing(SYS_CALL_NANOSLEEP) ? -1 : ::nanosleep(wanted, remaining);
    },
    .poll = [](pollfd* descriptors, nfds_t count, int timeoutMsec) {
      // An injected failure does not wait, and revents keeps what the caller put there.
      return failing(SYS_CALL_POLL) ? -1 : ::poll(descriptors, count, timeoutMsec);
    },
    .sigaction = [](int signal, const struct sigaction* action, struct sigaction* old) {
      return failing(SYS_CALL_SIGACTION) ? -1 : ::sigaction(signal, action, old);
    },
    .getpwuid = [](uid_t user) -> passwd* { return failing(SYS_CALL_GETPWUID) ? nullptr : ::getpwuid(user); },
    .getrandom = [](void* buffer, size_t n, unsigned int flags) -> ssize_t {
      return failing(SYS_CALL_GETRANDOM) ? -1 : ::getrandom(buffer, n, flags);
    },
    .mmap = [](void* address, size_t length, int protection, int flags, int fd, off_t offset) -> void* {
      // mmap reports failure with MAP_FAILED, which is not null, so the injected failure has to
      // use the same value.
      return failing(SYS_CALL_MMAP) ? MAP_FAILED : ::mmap(address, length, protection, flags, fd, offset);
    },
    .mprotect = [](void* address, size_t length, int protection) {
      return failing(SYS_CALL_MPROTECT) ? -1 : ::mprotect(address, length, protection);
    },
    .munmap = [](void* address, size_t length) {
      // The mapping is really removed before a failure is reported, so the block must not be
      // touched afterwards.
      const int result = ::munmap(address, length);
      return failing(SYS_CALL_MUNMAP) ? -1 : result;
    },
    .isatty = [](int fd) { return failing(SYS_CALL_ISATTY) ? 0 : ::isatty(fd); },
    .tcgetattr = [](int fd, termios* settings) { return failing(SYS_CALL_TCGETATTR) ? -1 : ::tcgetattr(fd, settings); },
    .tcsetattr = [](int fd, int when, const termios* settings) {
      return failing(SYS_CALL_TCSETATTR) ? -1 : ::tcsetattr(fd, when, settings);
    },
    .tcgetpgrp = [](int fd) -> pid_t { return failing(SYS_CALL_TCGETPGRP) ? -1 : ::tcgetpgrp(fd); },
    .socket = [](int domain, int type, int protocol) {
      return failing(SYS_CALL_SOCKET) ? -1 : ::socket(domain, type, protocol);
    },
    .ioctl = [](int fd, unsigned long request, int* argument) {
      return failing(SYS_CALL_IOCTL) ? -1 : ::ioctl(fd, request, argument);
    },
    .setsockopt = [](int fd, int level, int name, const void* value, socklen_t length) {
      return failing(SYS_CALL_SETSOCKOPT) ? -1 : ::setsockopt(fd, level, name, value, length);
    },
    .getsockopt = [](int fd, int level, int name, void* value, socklen_t* length) {
      return failing(SYS_CALL_GETSOCKOPT) ? -1 : ::getsockopt(fd, level, name, value, length);
    },
    .bind = [](int fd, const sockaddr* address, socklen_t length) {
      return failing(SYS_CALL_BIND) ? -1 : ::bind(fd, address, length);
    },
    .connect = [](int fd, const sockaddr* address, socklen_t length) {
      return failing(SYS_CALL_CONNECT) ? -1 : ::connect(fd, address, length);
    },
    .send = [](int fd, const void* bytes, size_t n, int flags) -> ssize_t {
      return failing(SYS_CALL_SEND) ? -1 : ::send(fd, bytes, n, flags);
    },
    .recv = [](int fd, void* buffer, size_t n, int flags) -> ssize_t {
      return failing(SYS_CALL_RECV) ? -1 : ::recv(fd, buffer, n, flags);
    },
    .sendto = [](int fd, const void* bytes, size_t n, int flags, const sockaddr* to, socklen_t length) -> ssize_t {
      return failing(SYS_CALL_SENDTO) ? -1 : ::sendto(fd, bytes, n, flags, to, length);
    },
    .recvfrom = [](int fd, void* buffer, size_t n, int flags, sockaddr* from, socklen_t* length) -> ssize_t {
      return failing(SYS_CALL_RECVFROM) ? -1 : ::recvfrom(fd, buffer, n, flags, from, length);
    },
    .select = [](int count, fd_set* readable, fd_set* writable, fd_set* failed, timeval* timeout) {
      return failing(SYS_CALL_SELECT) ? -1 : ::select(count, readable, writable, failed, timeout);
    },
    .gethostname = [](char* name, size_t size) { return failing(SYS_CALL_GETHOSTNAME) ? -1 : ::gethostname(name, size); },
    .gethostbyname = [](const char* name) -> hostent* {
      if (failing(SYS_CALL_GETHOSTBYNAME)) {
        // Resolver errors are reported through h_errno, not errno, so a caller sees host-not-found
        // whatever error was armed.
        h_errno = HOST_NOT_FOUND;
        return nullptr;
      }
      return ::gethostbyname(name);
    },
};

}  // namespace

// The choice is made on each call; a reference kept from earlier does not follow a later
// Sys_InstallCalls.
const sysCalls_t& Sys_Calls() { return calls.installed ? *calls.installed : posixCalls; }

// Lets an installed table pass calls on to the real ones. Forwarding through Sys_Calls instead
// would come straight back to the installed table and recurse.
const sysCalls_t& Sys_PosixCalls() { return posixCalls; }

// Null brings the built-in table back. An armed fault and its countdown are left as they are.
void Sys_InstallCalls(const sysCalls_t* table) { calls.installed = table; }

// Replaces any fault armed before, since there is room for one. An nth of 1 fails the very next
// matching use; zero or less arms nothing.
void Sys_FailCallAt(sysCallId_t call, int32_t nth, int32_t error) {
  calls.fault.call = call;
  calls.fault.countdown = nth > 0 ? nth : 0;
  calls.fault.error = error;
  calls.fault.fired = false;
}

// Stays true until the next arming or clearing; false after a test's run means the armed use was
// never reached.
bool Sys_CallFaultFired() { return calls.fault.fired; }

// Also resets the fired flag, so read Sys_CallFaultFired first.
void Sys_ClearCallFault() { calls.fault = faultState_t{SYS_CALL_ANY, 0, 0, false}; }
