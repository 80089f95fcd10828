// Opening native shared libraries at run time: only the HTTP transfer library, which
// the client binds entry point by entry point so that it runs without it.
// May call: the dynamic loader (dlopen, dlsym, dlclose).
#include <dlfcn.h>

#include <cstring>

#include "system/system.h"

namespace {

// A library name the loader may open: its file part names the transfer library and
// is a shared object. Anything else a configuration might name (any code at all
// would run as it loads) is refused.
bool isTransferLibrary(const char* name) {
  const char* slash = std::strrchr(name, '/');
  const char* file = slash != nullptr ? slash + 1 : name;
  return std::strncmp(file, "libcurl", 7) == 0 && std::strstr(file, ".so") != nullptr;
}

}  // namespace

void* Sys_OpenLibrary(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    return nullptr;
  }
  if (!isTransferLibrary(name)) {
    return nullptr;
  }
  // Symbols stay private to the library: its names must not bind to the engine's.
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* Sys_LibraryFunction(void* handle, const char* name) {
  if (handle == nullptr || name == nullptr) {
    return nullptr;
  }
  return dlsym(handle, name);
}

void Sys_ReleaseLibrary(void* handle) {
  if (handle != nullptr) {
    dlclose(handle);
  }
}
