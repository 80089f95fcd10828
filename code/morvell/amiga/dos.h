// Stand-in for the few dos.library and C-library services the graphics wrapper uses:
// AmigaOS paths mapped under one host folder, shared locks and directory creation,
// files opened by AmigaOS path, and the shell's "setenv"/"unsetenv" commands run as
// setenv(3)/unsetenv(3). Every call can be made to fail from a test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace amiga {

// Paths. "SYS:a/b" becomes <root>/SYS/a/b and "PROGDIR:x" <root>/PROGDIR/x; any
// other volume name maps the same way. The root starts as "." and a path without
// a volume is taken relative to it. SetRoot creates SYS/Prefs/Env-Archive and
// PROGDIR under the root, as an installed system has them.
void SetRoot(const std::string& hostFolder);
const std::string& Root();
std::string HostPath(const char* amigaPath);

// Locks. Lock returns an opaque non-zero key while the object exists; UnLock
// releases it (0 is ignored). CreateDir makes one directory (mode 0755) and returns
// a lock on it, or 0 when it cannot. OpenLocks counts the keys not yet released.
using BPTR = uintptr_t;
constexpr int32_t SHARED_LOCK = -2;
BPTR Lock(const char* amigaPath, int32_t mode);
void UnLock(BPTR lock);
BPTR CreateDir(const char* amigaPath);
int32_t OpenLocks();

// The C library's mkdir on an AmigaOS path: 0 on success, -1 on failure.
int MakeDirectory(const char* amigaPath, unsigned mode);

// fopen on an AmigaOS path; null when it cannot be opened or a failure is injected.
FILE* OpenFile(const char* amigaPath, const char* mode);

// Runs one shell command line synchronously, with no input and no output stream,
// at priority 0, and returns the shell's result (0 = success). "setenv NAME VALUE"
// and "unsetenv NAME" act on this process's environment; any other command fails
// with 10. Every line is recorded, failed or not.
int32_t SystemTags(const char* commandLine);

// Test seams: the recorded command lines, failures by path suffix or for the shell.
struct dosFaults_t {
  std::string failOpenSuffix;      // OpenFile fails for paths ending so (empty: none)
  bool failCreateDir = false;      // CreateDir and MakeDirectory fail
  bool failShell = false;          // SystemTags returns 20 without acting
};
dosFaults_t& DosFaults();
std::vector<std::string>& ShellLog();
void ResetDos();  // clears faults and the log; the root is kept

}  // namespace amiga
