// The file system's test fixture: zones and cvars started, a scratch tree with a base
// path and a home path, helpers that write plain files and pk3 archives into it, a
// recording hook table, and a full reset afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "files/files.h"
#include "files_testing.h"
#include "support/engine_output.h"
#include "support/pk3_writer.h"
#include "support/test_support.h"

namespace fs_test {

using corvane_test::PrintedBy;

// How often the file system asked the layers above to stop the sound, through the
// hook table the fixture installs.
inline int32_t& soundStopCount() {
  static int32_t count = 0;
  return count;
}

inline void countSoundStop() { ++soundStopCount(); }

// Only the sound stop is recorded: the other slots keep the null versions.
inline constexpr fsHooks_t RECORDING_HOOKS = {
    .stopSound = countSoundStop,
    .applyStartupVariable = nullptr,
    .isSafeMode = nullptr,
    .restartGameIfIdle = nullptr,
    .journalMode = nullptr,
    .journalDataHandle = nullptr,
};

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

class FsTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    // Drop errors come back to back; a spaced clock keeps them from counting as a burst.
    Com_SetClock(corvane_test::SpacedClock);
    Z_InitSmallZone();
    Z_InitMainZone();
    // A second start-up in one process re-registers the cvar commands, and says so.
    PrintedBy([] { Cvar_Startup(); });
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
    FS_SetHooks(&RECORDING_HOOKS);
    soundStopCount() = 0;
  }

  void TearDown() override {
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
    return PrintedBy([&] { FS_Startup(game); });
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

  // A named pipe at scratch/relative, with no writer.
  std::string fifo(const std::string& relative) const {
    const std::string path = scratch.path() + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  }

  // Opening a named pipe for reading can wait for a writer for ever. fn runs first in
  // a child process that an alarm ends, so code that would wait fails the test instead
  // of hanging it; true when the child came back on its own (fn may then run here).
  template <typename Fn>
  static bool returnsWithoutWaiting(Fn fn) {
    EXPECT_EXIT(
        {
          alarm(20);
          PrintedBy(fn);
          _exit(0);
        },
        testing::ExitedWithCode(0), "")
        << "killed by the alarm: an open waited on a named pipe";
    return !testing::Test::HasFailure();
  }

  // The search list as "path" prints it, one location per element.
  static std::vector<std::string> searchOrder() {
    std::vector<std::string> out;
    for (const std::string& line : lines(PrintedBy([] { FS_ListSearchPath_f(); }))) {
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

  // The text of the drop error fn raises (what it prints is swallowed), or fails.
  template <typename Fn>
  static std::string dropMessage(Fn fn) {
    try {
      PrintedBy(fn);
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
