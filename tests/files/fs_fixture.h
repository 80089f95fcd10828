// The file system's test fixture: zones and cvars started, a scratch tree with a base
// path and a home path, helpers that write plain files and pk3 archives into it,
// capture of printed text, and a full reset afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "engine/events.h"
#include "core/zone.h"
#include "files/files.h"
#include "fs_local.h"
#include "support/client_fake.h"
#include "support/pk3_writer.h"
#include "support/test_support.h"

namespace fs_test {

// How often the file system asked the sound output to fall silent, as the shared
// recording client (tests/support) noted it.
inline int32_t soundFlushCount() {
  int32_t count = 0;
  for (const std::string& call : corvane_test::ClientCalls()) {
    count += call == "flush_sound" ? 1 : 0;
  }
  return count;
}

inline std::string& captureText() {
  static std::string text;
  return text;
}

inline void keepCaptured(char* buffer) { captureText() += buffer; }

// Everything fn prints.
template <typename Fn>
std::string printedBy(Fn fn) {
  static char buffer[16384];
  captureText().clear();
  Com_BeginCapture(buffer, sizeof(buffer), keepCaptured);
  try {
    fn();
  } catch (...) {
    Com_EndCapture();
    throw;
  }
  Com_EndCapture();
  return captureText();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A clock that moves a second per reading, so that drop errors in a row never count
// as a burst of errors.
inline int32_t steppingClock() {
  static int32_t msec = 0;
  return msec += 1000;
}

class FsTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    Com_SetClock(steppingClock);
    Z_InitSmallZone();
    Z_InitMainZone();
    // A second start-up in one process re-registers the cvar commands, and says so.
    printedBy([] { Cvar_Startup(); });
    Cbuf_Startup();
    Com_ArmRecovery();
    Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
    Cvar_Get("com_standalone", "0", CVAR_ROM);
    Cvar_Get("com_protocol", "71", CVAR_STARTUP_ONLY);
    Cvar_Get("com_legacyprotocol", "68", CVAR_STARTUP_ONLY);
    base = scratch.path() + "/base";
    home = scratch.path() + "/home";
    std::filesystem::create_directories(base);
    set("fs_basepath", base);
    set("fs_homepath", home);
  }

  void TearDown() override {
    // The journal's handles belong to the file system being reset.
    if (FS_IsReady()) {
      Com_CloseJournal();
    }
    fsResetForTests();
    Com_DisarmRecovery();
    Com_SetClock(nullptr);
  }

  // Sets a cvar as the command line does: a new one is created as the user's, an
  // existing one is forced.
  static void set(const char* name, const std::string& value) {
    if (Cvar_ReadFlags(name) & CVAR_NONEXISTENT) {
      Cvar_AssignStringSoft(name, value.c_str());
    } else {
      Cvar_AssignString(name, value.c_str());
    }
  }

  // FS_Startup for the base game; returns what it printed.
  std::string start(const char* game = "basek3") {
    return printedBy([&] { FS_Startup(game); });
  }

  std::string write(const std::string& relative, const std::string& contents) const {
    return scratch.write(relative, contents);
  }

  std::string pk3(const std::string& relative, const std::vector<corvane_test::Pk3Entry>& entries) const {
    const std::string path = scratch.path() + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    corvane_test::writePk3(path, entries);
    return path;
  }

  // The search list as "path" prints it, one location per element.
  static std::vector<std::string> searchOrder() {
    std::vector<std::string> out;
    for (const std::string& line : lines(printedBy([] { FS_ListSearchPath_f(); }))) {
      if (line.empty()) {
        break;
      }
      if (line.rfind("We are looking", 0) == 0 || line.rfind("    ", 0) == 0) {
        continue;
      }
      out.push_back(line);
    }
    return out;
  }

  // The first pak of the search list whose file name ends with suffix.
  static pakArchive_t* pakNamed(const std::string& suffix) {
    for (searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
      const std::string name = s->pak ? s->pak->fileName : "";
      if (s->pak && name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return s->pak;
      }
    }
    return nullptr;
  }

  static int32_t openHandleCount() {
    int32_t count = 0;
    for (fsHandle_t h = 1; h < MAX_FILE_HANDLES; ++h) {
      const fsHandleRecord_t* record = fsHandleRecord(h);
      count += (record->osFile || record->zipFile) ? 1 : 0;
    }
    return count;
  }

  // Raises the recoverable error fn throws, or fails.
  template <typename Fn>
  static std::string dropMessage(Fn fn) {
    try {
      printedBy(fn);
    } catch (const comDrop_t&) {
      return Com_LastErrorText();
    }
    ADD_FAILURE() << "no drop error";
    return "";
  }

  corvane_test::ScratchDir scratch;
  std::string base;
  std::string home;
};

// The same fixture for tests of fatal paths.
class FsTestDeathTest : public FsTest {};

}  // namespace fs_test
