// The scratch file system of scratch_fs.h.
// Calls the file system's start-up and teardown, the cvars and the print capture.
#include "support/scratch_fs.h"

#include "core/common.h"
#include "core/cvar.h"
#include "files/files.h"

namespace corvane_test {

namespace {

void discard(char*) {}

// Runs fn with its prints captured into a buffer nobody reads. The capture is ended on the
// throwing path too, before the exception goes on to the caller.
template <typename Fn>
void quietly(Fn fn) {
  static char buffer[8192];
  Com_BeginCapture(buffer, sizeof(buffer), discard);
  try {
    fn();
  } catch (...) {
    Com_EndCapture();
    throw;
  }
  Com_EndCapture();
}

}  // namespace

// The header declares scratch_ before base_, so the directory's path exists when base_ is built
// from it.
ScratchFileSystem::ScratchFileSystem() : base_(scratch_.path() + "/base") {
  scratch_.write("base/basek3/.keep", "");
}

ScratchFileSystem::~ScratchFileSystem() {
  // A test may never have called start(). Teardown runs here because scratch_ deletes the
  // directory once this body ends.
  if (FS_IsReady()) {
    quietly([] { FS_TearDown(0); });
  }
}

void ScratchFileSystem::write(const std::string& relative, const std::string& contents) {
  scratch_.write("base/basek3/" + relative, contents);
}

void ScratchFileSystem::writeAtBase(const std::string& relative, const std::string& contents) {
  scratch_.write("base/" + relative, contents);
}

void ScratchFileSystem::pk3(const std::string& name, const std::vector<Pk3Entry>& entries) {
  writePk3(gamePath(name), entries);
}

void ScratchFileSystem::start() {
  quietly([&] {
    // Registered only when missing, so a cvar the program or test already has is left alone.
    if (Cvar_ReadFlags("com_basegame") & CVAR_NONEXISTENT) {
      Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
    }
    if (Cvar_ReadFlags("com_standalone") & CVAR_NONEXISTENT) {
      Cvar_Get("com_standalone", "0", CVAR_ROM);
    }
    // The paths must be set before FS_Startup, which builds the search list.
    Cvar_AssignString("fs_basepath", base_.c_str());
    Cvar_AssignString("fs_homepath", homePath().c_str());
    Cvar_AssignString("fs_game", "");
    FS_Startup("basek3");
  });
}

}  // namespace corvane_test
