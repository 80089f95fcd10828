// The system layer over POSIX: the clock's first-call rule, listings (extension,
// directories, filtered recursion, symbolic-link loops, the depth and count limits),
// library names, directories, files, named pipes, default paths and the PID file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "support/test_support.h"
#include "system/system.h"
#include "system_testing.h"

namespace {

using corvane_test::ScratchDir;

int64_t fakeMicroseconds;
int64_t fakeClock() { return fakeMicroseconds; }

class SysFixture : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
  }
  void TearDown() override {
    Sys_SetClockSource(nullptr);
    Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
  }
};

// The listing as a sorted vector; the zone list is released.
std::vector<std::string> listed(const std::string& directory, const char* extension, const char* filter,
                                bool wantDirectories) {
  int32_t count = -1;
  char** names = Sys_ListDirectory(directory.c_str(), extension, filter, &count, wantDirectories);
  std::vector<std::string> result;
  if (names) {
    for (char** name = names; *name; ++name) {
      result.emplace_back(*name);
    }
  }
  EXPECT_EQ(count, static_cast<int32_t>(result.size()));
  EXPECT_EQ(names == nullptr, count == 0);
  Sys_ReleaseFileList(names);
  std::sort(result.begin(), result.end());
  return result;
}

void makeDirectory(const std::string& path) { std::filesystem::create_directories(path); }

// ---- Clock ----

TEST_F(SysFixture, ClockCountsFromTheSecondOfItsFirstReading) {
  fakeMicroseconds = 5'250'000;
  Sys_SetClockSource(fakeClock);
  EXPECT_EQ(Sys_ElapsedMsec(), 250);
  fakeMicroseconds += 1'500'000;
  EXPECT_EQ(Sys_ElapsedMsec(), 1750);
}

TEST_F(SysFixture, ClockStaysMonotonicAcrossSecondBoundaries) {
  fakeMicroseconds = 7'999'999;
  Sys_SetClockSource(fakeClock);
  EXPECT_EQ(Sys_ElapsedMsec(), 999);
  fakeMicroseconds = 8'000'000;
  EXPECT_EQ(Sys_ElapsedMsec(), 1000);
  fakeMicroseconds = 8'000'999;
  EXPECT_EQ(Sys_ElapsedMsec(), 1000);
}

TEST_F(SysFixture, ClockFromZeroReadsTheSourceInMilliseconds) {
  fakeMicroseconds = 0;
  Sys_SetClockSource(fakeClock);
  EXPECT_EQ(Sys_ElapsedMsec(), 0);
  fakeMicroseconds = 123'456'789;
  EXPECT_EQ(Sys_ElapsedMsec(), 123'456);
}

TEST_F(SysFixture, ChangingTheSourceStartsTheCountAgain) {
  fakeMicroseconds = 90'000'000;
  Sys_SetClockSource(fakeClock);
  EXPECT_EQ(Sys_ElapsedMsec(), 0);
  fakeMicroseconds = 120'000'000;
  Sys_SetClockSource(fakeClock);
  EXPECT_EQ(Sys_ElapsedMsec(), 0);
  Sys_SetClockSource(nullptr);
  EXPECT_LT(Sys_ElapsedMsec(), 1000);  // a first call: the millisecond part only
}

// ---- Listings ----

TEST_F(SysFixture, ExtensionListingIgnoresCaseAndSkipsDirectories) {
  ScratchDir dir;
  dir.write("a.PK3", "");
  dir.write("b.pk3", "");
  dir.write("c.txt", "");
  makeDirectory(dir.path() + "/d.pk3");  // a directory is no archive
  EXPECT_EQ(listed(dir.path(), ".pk3", nullptr, false), (std::vector<std::string>{"a.PK3", "b.pk3"}));
  EXPECT_EQ(listed(dir.path(), nullptr, nullptr, false), (std::vector<std::string>{"a.PK3", "b.pk3", "c.txt"}));
  EXPECT_EQ(listed(dir.path(), "", nullptr, false), (std::vector<std::string>{"a.PK3", "b.pk3", "c.txt"}));
}

TEST_F(SysFixture, SlashExtensionListsOnlyDirectories) {
  ScratchDir dir;
  dir.write("a.pk3", "");
  dir.write("c.txt", "");
  makeDirectory(dir.path() + "/maps");
  makeDirectory(dir.path() + "/mod.pk3dir");
  const std::vector<std::string> expected{"maps", "mod.pk3dir"};
  EXPECT_EQ(listed(dir.path(), "/", nullptr, false), expected);  // no "." or ".."
  EXPECT_EQ(listed(dir.path(), nullptr, nullptr, true), expected);
  // With directories wanted the extension still filters.
  EXPECT_EQ(listed(dir.path(), ".pk3dir", nullptr, true), std::vector<std::string>{"mod.pk3dir"});
}

TEST_F(SysFixture, SymbolicLinksToFilesAreListedAsFiles) {
  ScratchDir dir;
  const std::string target = dir.write("store/real.pk3", "");
  makeDirectory(dir.path() + "/game");
  ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/game/linked.pk3").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir.path() + "/game/dangling.pk3").c_str()), 0);  // cannot be stat'ed
  EXPECT_EQ(listed(dir.path() + "/game", ".pk3", nullptr, false), std::vector<std::string>{"linked.pk3"});
}

TEST_F(SysFixture, MissingOrEmptyDirectoryListsNothing) {
  ScratchDir dir;
  EXPECT_TRUE(listed(dir.path() + "/absent", ".pk3", nullptr, false).empty());
  EXPECT_TRUE(listed("", ".pk3", nullptr, false).empty());
  EXPECT_TRUE(listed(dir.path(), ".pk3", nullptr, false).empty());
  int32_t count = -1;
  EXPECT_EQ(Sys_ListDirectory(nullptr, ".pk3", nullptr, &count, false), nullptr);
  EXPECT_EQ(count, 0);
  Sys_ReleaseFileList(nullptr);
}

TEST_F(SysFixture, FilteredListingNamesFilesBelowTheBaseAndTopLevelWithSlash) {
  ScratchDir dir;
  dir.write("maps/foundry.bsp", "");
  dir.write("maps/deeper/quarry.BSP", "");
  dir.write("top.bsp", "");
  dir.write("maps/readme.txt", "");
  EXPECT_EQ(listed(dir.path(), nullptr, "*.bsp", false),
            (std::vector<std::string>{"/top.bsp", "maps/deeper/quarry.BSP", "maps/foundry.bsp"}));
  EXPECT_EQ(listed(dir.path(), nullptr, "maps/*.bsp", false),
            (std::vector<std::string>{"maps/deeper/quarry.BSP", "maps/foundry.bsp"}));
  // Extension and the directory wish play no part with a filter.
  EXPECT_EQ(listed(dir.path(), ".txt", "maps/*.bsp", true),
            (std::vector<std::string>{"maps/deeper/quarry.BSP", "maps/foundry.bsp"}));
  // Directories are candidates too; a directory's "." and ".." are not. A filter
  // matches every name that begins with what it describes.
  EXPECT_EQ(listed(dir.path(), nullptr, "maps/deep", false),
            (std::vector<std::string>{"maps/deeper", "maps/deeper/quarry.BSP"}));
  EXPECT_EQ(listed(dir.path(), nullptr, "*", false),
            (std::vector<std::string>{"/maps", "/top.bsp", "maps/deeper", "maps/deeper/quarry.BSP",
                                      "maps/foundry.bsp", "maps/readme.txt"}));
}

TEST_F(SysFixture, FilteredListingNeverFollowsALinkBackIntoItsOwnTree) {
  ScratchDir dir;
  dir.write("maps/a.bsp", "");
  dir.write("elsewhere/b.bsp", "");
  ASSERT_EQ(symlink(dir.path().c_str(), (dir.path() + "/maps/loop").c_str()), 0);
  ASSERT_EQ(symlink("..", (dir.path() + "/maps/up").c_str()), 0);
  ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), (dir.path() + "/maps/side").c_str()), 0);
  // The link to a directory outside the chain is followed; the two loops are not.
  EXPECT_EQ(listed(dir.path(), nullptr, "*.bsp", false),
            (std::vector<std::string>{"elsewhere/b.bsp", "maps/a.bsp", "maps/side/b.bsp"}));
}

TEST_F(SysFixture, FilteredListingStopsAtTheDepthLimit) {
  ScratchDir dir;
  std::string path = dir.path();
  for (int level = 0; level < MAX_LISTING_DEPTH + 8; ++level) {
    path += "/d";
  }
  makeDirectory(path);
  const std::vector<std::string> names = listed(dir.path(), nullptr, "*", false);
  // Levels 1 .. MAX_LISTING_DEPTH are entered, so the entries of the last one show.
  ASSERT_EQ(names.size(), static_cast<size_t>(MAX_LISTING_DEPTH + 1));
  const std::string deepest = *std::max_element(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return a.size() < b.size();
  });
  EXPECT_EQ(std::count(deepest.begin(), deepest.end(), '/'), MAX_LISTING_DEPTH);
}

TEST_F(SysFixture, ListingStopsAtTheNameLimit) {
  ScratchDir dir;
  for (int i = 0; i < MAX_LISTED_FILES + 5; ++i) {
    const std::string name = dir.path() + "/f" + std::to_string(i) + ".dat";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_EQ(listed(dir.path(), ".dat", nullptr, false).size(), static_cast<size_t>(MAX_LISTED_FILES));
  EXPECT_EQ(listed(dir.path(), nullptr, "*.dat", false).size(), static_cast<size_t>(MAX_LISTED_FILES));
}

// ---- Names, directories and files ----

TEST(SysLibraryName, RecognisesSharedObjectNames) {
  struct libraryCase_t {
    const char* name;
    bool library;
  };
  const libraryCase_t cases[] = {
      {"cgameppc.so", true},      {"LIBFOO.SO", true},       {"libfoo.so.1.2", true},
      {"libfoo.so.1.2.", false},  {"libfoo.so.", false},     {"libfoo.sox", false},
      {"libfoo.so.1a", false},    {"libfoo.So.7", true},     {"a.so.txt.so.3", true},
      {"maps/foundry.bsp", false},  {"pak0.pk3", false},       {"so.1", false},
      {"", false},                {".so", true},             {"x.so.1..2", true},
  };
  for (const libraryCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sys_IsLibraryName(c.name), c.library);
  }
}

TEST(SysMakeDir, CreatesWithMode0750AndAcceptsAnExistingDirectory) {
  ScratchDir dir;
  const std::string path = dir.path() + "/new";
  ASSERT_TRUE(Sys_MakeDir(path.c_str()));
  struct stat info{};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0750u & ~mask);
  EXPECT_TRUE(Sys_MakeDir(path.c_str()));
}

TEST(SysMakeDir, FailsWhenAFileIsInTheWayOrTheParentIsMissing) {
  ScratchDir dir;
  const std::string file = dir.write("plain", "x");
  EXPECT_FALSE(Sys_MakeDir(file.c_str()));
  EXPECT_FALSE(Sys_MakeDir((dir.path() + "/no/such/parent").c_str()));
}

TEST(SysOpenFile, RefusesDirectories) {
  ScratchDir dir;
  const std::string file = dir.write("a.cfg", "set x 1\n");
  FILE* opened = Sys_OpenFile(file.c_str(), "rb");
  ASSERT_NE(opened, nullptr);
  std::fclose(opened);
  EXPECT_EQ(Sys_OpenFile(dir.path().c_str(), "rb"), nullptr);
  EXPECT_EQ(Sys_OpenFile((dir.path() + "/missing").c_str(), "rb"), nullptr);
}

TEST(SysMakeFifo, OpensAPipeThatReadsWithoutBlocking) {
  ScratchDir dir;
  const std::string path = dir.path() + "/cmdpipe";
  FILE* pipe = Sys_MakeFifo(path.c_str());
  ASSERT_NE(pipe, nullptr);
  struct stat info{};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u & ~[] {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }());

  char buffer[64] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof(buffer), pipe), 0u);  // nothing written: no wait
  std::clearerr(pipe);

  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "status\n", 7), 7);
  EXPECT_EQ(std::fread(buffer, 1, sizeof(buffer), pipe), 7u);
  EXPECT_EQ(std::string(buffer, 7), "status\n");
  close(writer);
  std::fclose(pipe);

  // A pipe left behind is used again.
  pipe = Sys_MakeFifo(path.c_str());
  ASSERT_NE(pipe, nullptr);
  std::fclose(pipe);
}

TEST(SysMakeFifo, LeavesAnythingButAPipeAlone) {
  ScratchDir dir;
  const std::string file = dir.write("cmdpipe", "keep me");
  EXPECT_EQ(Sys_MakeFifo(file.c_str()), nullptr);
  struct stat info{};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 7);
  EXPECT_EQ(Sys_MakeFifo((dir.path() + "/no/such/dir/pipe").c_str()), nullptr);
}

// ---- Paths and identity ----

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    old_ = old ? old : "";
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool hadOld_;
  std::string old_;
};

TEST_F(SysFixture, HomePathDefaultFollowsXdgDataHomeThenTheHomeDirectory) {
  Cvar_AssignString("com_homepath", "Corvane");
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data/");
    EXPECT_STREQ(Sys_HomePathDefault(), "/srv/data/Corvane");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "relative/data");
    ScopedEnv home("HOME", "/home/tester");
    EXPECT_STREQ(Sys_HomePathDefault(), "/home/tester/.local/share/Corvane");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/tester");
    Cvar_AssignString("com_homepath", "OtherGame");
    EXPECT_STREQ(Sys_HomePathDefault(), "/home/tester/.local/share/OtherGame");
    Cvar_AssignString("com_homepath", "");
    EXPECT_STREQ(Sys_HomePathDefault(), "");
  }
  EXPECT_STREQ(Sys_SteamPathDefault(), "");
  EXPECT_STREQ(Sys_GogPathDefault(), "");
  EXPECT_STREQ(Sys_StorePathDefault(), "");
}

TEST_F(SysFixture, InstallDirIsTheStoredOneElseTheCurrentDirectory) {
  Sys_StoreInstallDir("/opt/corvane");
  EXPECT_STREQ(Sys_InstallDir(), "/opt/corvane");
  Sys_StoreInstallDir("");
  ASSERT_NE(Sys_InstallDir(), nullptr);
  EXPECT_EQ(std::filesystem::path(Sys_InstallDir()), std::filesystem::current_path());
  Sys_StoreProgramDir("/usr/games/corvane_server");
  EXPECT_STREQ(Sys_ProgramDir(), "/usr/games/corvane_server");
  EXPECT_STREQ(Sys_PathDirectory("/usr/games/corvane_server"), "/usr/games/corvane_server");
}

TEST_F(SysFixture, DeletePidFileRemovesOnlyThisProgramsFileUnderTheHomePath) {
  ScratchDir dir;
  const std::string server = dir.write("basek3/Corvane_server.pid", "1");
  const std::string client = dir.write("basek3/Corvane.pid", "2");
  Cvar_AssignString("fs_homepath", "");
  Sys_SetProgramKind(SYS_PROGRAM_DEDICATED);
  Sys_DeletePidFile("basek3");
  EXPECT_TRUE(std::filesystem::exists(server));  // no home path: nothing removed

  Cvar_AssignString("fs_homepath", dir.path().c_str());
  Sys_CreatePidFile("basek3");  // never writes anything
  Sys_DeletePidFile("basek3");
  EXPECT_FALSE(std::filesystem::exists(server));
  EXPECT_TRUE(std::filesystem::exists(client));

  Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
  Sys_DeletePidFile("basek3");
  EXPECT_FALSE(std::filesystem::exists(client));
  Cvar_AssignString("fs_homepath", "");
}

TEST_F(SysFixture, StartupRegistersInputRestartAndSetsArchAndUserName) {
  Sys_Startup();
  EXPECT_STREQ(Cvar_ReadString("arch"), "amigaos4");
  EXPECT_STREQ(Cvar_ReadString("username"), Sys_UserName());
  EXPECT_NE(Sys_UserName()[0], '\0');
  EXPECT_NE(Cmd_LookupCommand("in_restart"), nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Cmd_ExecuteLine("in_restart");
  EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
}

// The client program's window-system calls, played by the test: what the library
// hands out and how often its text went back.
struct windowCallsPlay_t {
  const char* clipboard = nullptr;
  int32_t released = 0;
};
windowCallsPlay_t windowPlay;

char* playedClipboard() {
  if (windowPlay.clipboard == nullptr) return nullptr;
  return strdup(windowPlay.clipboard);
}
void releasePlayedClipboard(char* text) {
  windowPlay.released++;
  std::free(text);
}
int32_t playedFeatures() { return CPUID_SSE | CPUID_SSE2 | CPUID_ALTIVEC; }
int32_t playedShutdowns = 0;
void playedShutdown() { playedShutdowns++; }
int32_t playedInputRestarts = 0;
void playedInputRestart() { playedInputRestarts++; }

TEST_F(SysFixture, WindowCallsGiveTheFeaturesTheClipboardsFirstLineAndTheShutdown) {
  // Without the client program's table: no features, no clipboard.
  Sys_SetWindowCalls(nullptr);
  EXPECT_EQ(Sys_CpuFeatures(), 0);
  EXPECT_EQ(Sys_FetchClipboard(), nullptr);
  Sys_ShutdownWindowSystem();

  constexpr sysWindowCalls_t played = {
      .cpuFeatures = playedFeatures,
      .clipboardText = playedClipboard,
      .freeClipboardText = releasePlayedClipboard,
      .shutdown = playedShutdown,
      .restartInput = playedInputRestart,
  };
  Sys_SetWindowCalls(&played);
  Sys_InputRestart_f();
  EXPECT_EQ(playedInputRestarts, 1);
  EXPECT_EQ(Sys_CpuFeatures(), CPUID_SSE | CPUID_SSE2 | CPUID_ALTIVEC);
  struct clipboardCase_t {
    const char* held;
    const char* fetched;  // null: none
    int32_t released;
  };
  const clipboardCase_t cases[] = {
      {"connect 127.0.0.1", "connect 127.0.0.1", 1},
      {"first\nsecond", "first", 1},
      {"first\rsecond", "first", 1},
      {"ab\bcd", "ab", 1},
      {"", nullptr, 1},
      {"\nafter an empty first line", nullptr, 1},
      {nullptr, nullptr, 0},
  };
  for (const clipboardCase_t& c : cases) {
    windowPlay = {c.held, 0};
    char* text = Sys_FetchClipboard();
    if (c.fetched == nullptr) {
      EXPECT_EQ(text, nullptr) << (c.held ? c.held : "(none)");
    } else {
      ASSERT_NE(text, nullptr) << c.held;
      EXPECT_STREQ(text, c.fetched);
      Z_Free(text);
    }
    EXPECT_EQ(windowPlay.released, c.released) << (c.held ? c.held : "(none)");
  }
  Sys_ShutdownWindowSystem();
  EXPECT_EQ(playedShutdowns, 1);
  // A slot left empty does what the null table does.
  sysWindowCalls_t partial = played;
  partial.restartInput = nullptr;
  partial.clipboardText = nullptr;
  Sys_SetWindowCalls(&partial);
  Sys_InputRestart_f();
  EXPECT_EQ(playedInputRestarts, 1);
  EXPECT_EQ(Sys_FetchClipboard(), nullptr);
  Sys_SetWindowCalls(nullptr);
}

TEST_F(SysFixture, PlatformAnswersOfThisSystem) {
  EXPECT_EQ(Sys_CpuFeatures(), 0);
  EXPECT_FALSE(Sys_IsMemoryScarce());
  void* entry = &entry;
  EXPECT_EQ(Sys_OpenNativeModule("ridgegame.so", &entry, nullptr), nullptr);
  EXPECT_EQ(entry, nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Sys_MessageBox(0, "text", "title"), 0);  // developer message only
  EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
}

// Only the libraries the engine names may open (the client's downloads will open
// one); whatever else is asked for fails quietly and leaves nothing to release.
TEST_F(SysFixture, OpeningALibraryWeNeverShipOrRefuseFailsCleanly) {
  const char* names[] = {
      "libcorvane-never-shipped.so.9",  // shipped by nobody
      "libc.so.6",                      // present, but not one the engine opens
      "../../quarry/evil.so",           // a path, not a library name
      "",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    void* handle = Sys_OpenLibrary(name);
    Sys_ReleaseLibrary(handle);
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(handle, nullptr);
  }
}

}  // namespace
