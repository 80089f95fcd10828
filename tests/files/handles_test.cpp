// The handle table: opens through directories and paks with the leading-separator,
// relative-path and pure rules, the configuration files kept out of paks, reads and
// seeks in stored and deflated entries, the write opens under the home path, the
// protected names, the slot limit, module handles at reload, the sound stop hook, and
// the refusal of files that are not regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "system/system.h"

namespace {

using corvane_test::Pk3Method;
using fs_test::FsTest;
using fs_test::FsTestDeathTest;
using fs_test::PrintedBy;

// Bytes that deflate well but are never periodic, so every offset is told apart.
std::string patterned(size_t size) {
  std::string out(size, '\0');
  // The fixed seed gives the same bytes on each run, and the unsigned arithmetic wraps modulo 2^32
  // without undefined behaviour.
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the letter is taken from bit
    // 16 upwards. Seven letters, a to g, leave plenty for deflate to squeeze out.
    out[i] = static_cast<char>('a' + ((state >> 16) % 7));
  }
  return out;
}

// A table whose one slot was left empty: installing it must give the null version.
constexpr fsHooks_t NO_SOUND_HOOKS = {
    .stopSound = nullptr,
    .applyStartupVariable = nullptr,
    .isSafeMode = nullptr,
    .restartGameIfIdle = nullptr,
    .journalMode = nullptr,
    .journalDataHandle = nullptr,
};

// Reads up to count bytes and returns just what arrived: a short read gives a shorter string, and
// a read that ends or fails gives an empty one. count must not be negative.
std::string readSome(fsHandle_t handle, int32_t count) {
  std::string out(static_cast<size_t>(count), '\0');
  const int32_t got = FS_Read(out.data(), count, handle);
  out.resize(static_cast<size_t>(got > 0 ? got : 0));
  return out;
}

TEST_F(FsTest, FindsFilesWithOrWithoutALeadingSeparatorAndRefusesRelativeNames) {
  write("base/basek3/maps/a.bsp", "plain map");
  pk3("base/basek3/pak0.pk3", {{"maps/b.bsp", "pak map"}});
  start();
  // Lengths tell the two files apart: "plain map" has 9 bytes, "pak map" has 7. The pak entry is
  // also found in upper case and with a backslash. The last three names yield -1, two for their
  // form and one because nothing has that name.
  const std::pair<const char*, int32_t> cases[] = {
      {"maps/a.bsp", 9}, {"/maps/a.bsp", 9}, {"\\maps/a.bsp", 9}, {"/maps/b.bsp", 7}, {"MAPS\\B.BSP", 7},
      {"maps/../maps/a.bsp", -1}, {"c::x", -1}, {"maps/none.bsp", -1}};
  for (const auto& [name, length] : cases) {
    SCOPED_TRACE(name);
    // A value that is not 0, so a failed open has to clear the handle itself to pass the check
    // below.
    fsHandle_t handle = 99;
    EXPECT_EQ(FS_FOpenFileRead(name, &handle, 0), length);
    EXPECT_EQ(handle != 0, length >= 0);
    if (handle) {
      FS_CloseHandle(handle);
    }
    // Without a handle pointer the call is an existence test: a found file gives its length, but a
    // missing or refused one gives 0 where the open gives -1.
    EXPECT_EQ(FS_FOpenFileRead(name, nullptr, 0), length > 0 ? length : 0);
  }
  EXPECT_EQ(openHandleCount(), 0);
}

TEST_F(FsTest, ExistenceOfAnEmptyFileIsOne) {
  write("base/basek3/empty.txt", "");
  pk3("base/basek3/pak0.pk3", {{"alsoempty.txt", ""}});
  start();
  // A plain length of 0 would read as "not there", so the existence test answers 1 for an empty
  // file, in a directory as in a pak.
  EXPECT_EQ(FS_FOpenFileRead("empty.txt", nullptr, 0), 1);
  EXPECT_EQ(FS_FOpenFileRead("alsoempty.txt", nullptr, 0), 1);
  fsHandle_t handle = 0;
  // With a handle pointer the true length 0 comes back, and the non-zero handle is what shows
  // success.
  EXPECT_EQ(FS_FOpenFileRead("empty.txt", &handle, 0), 0);
  EXPECT_NE(handle, 0);
  FS_CloseHandle(handle);
}

TEST_F(FsTest, PureServerAllowsOnlySomeDirectoryFilesAndListedPaks) {
  for (const char* name : {"scripts/x.shader", "my.cfg", "ui/main.menu", "x.game", "y.dat", "demos/x.dm_68",
                           "demos/x.DM_71", "demos/x.dm_67", "demos/x.dm_66", "demos/x.dm_65", "maps/m.bsp"}) {
    write(std::string("base/basek3/") + name, "data");
  }
  pk3("base/basek3/listed.pk3", {{"in/listed.txt", "ok"}});
  pk3("base/basek3/unlisted.pk3", {{"in/unlisted.txt", "no"}});
  start();
  // The checksum is read from the loaded pak, so start() has to come first. unlisted.pk3 stays on
  // the search list and is barred only by its absence from this list.
  const int32_t listed[] = {pakNamed("/listed.pk3")->checksum};
  fsSetPureChecksums(listed, 1);
  // Directory files pass by extension: cfg, menu, game, dat, and demos of protocols 66, 67, 68 and
  // 71, whatever the case of the letters. The fixture sets 71 and 68 as the current and legacy
  // protocols. Shaders, maps and dm_65 demos are refused, and files from paks pass only if their
  // pak is listed.
  const std::pair<const char*, bool> cases[] = {
      {"scripts/x.shader", false}, {"my.cfg", true},         {"ui/main.menu", true},   {"x.game", true},
      {"y.dat", true},             {"demos/x.dm_68", true},  {"demos/x.DM_71", true},  {"demos/x.dm_67", true},
      {"demos/x.dm_66", true},     {"demos/x.dm_65", false}, {"maps/m.bsp", false},    {"in/listed.txt", true},
      {"in/unlisted.txt", false},
  };
  for (const auto& [name, found] : cases) {
    SCOPED_TRACE(name);
    fsHandle_t handle = 0;
    // Each file has contents, yet success is tested as >= 0 because 0 is a valid length for an
    // open file.
    EXPECT_EQ(FS_FOpenFileRead(name, &handle, 0) >= 0, found);
    if (handle) {
      FS_CloseHandle(handle);
    }
    // The existence test knows no pure rules.
    EXPECT_GT(FS_FOpenFileRead(name, nullptr, 0), 0);
  }
}

TEST_F(FsTest, ConfigurationFilesNeverComeFromPaks) {
  pk3("base/basek3/pak0.pk3", {{"autoexec.cfg", "from pak"},
                               {"k3config.cfg", "from pak"},
                               {"k3config_server.cfg", "from pak"},
                               {"other.cfg", "from pak"}});
  start();
  // On a client autoexec.cfg and k3config.cfg are passed over in paks, regardless of case or a
  // leading separator. The other two names give 8, the length of "from pak".
  const std::pair<const char*, int32_t> clientCases[] = {
      {"autoexec.cfg", -1}, {"/AUTOEXEC.CFG", -1}, {"\\K3Config.cfg", -1}, {"k3config_server.cfg", 8},
      {"other.cfg", 8}};
  for (const auto& [name, length] : clientCases) {
    SCOPED_TRACE(name);
    // With a null buffer pointer FS_ReadFile reports only the length, so there is nothing to free
    // afterwards.
    EXPECT_EQ(FS_ReadFile(name, nullptr), length);
  }
  // For a dedicated server the rule swaps: k3config_server.cfg is now kept out of paks and
  // k3config.cfg is read from them.
  Sys_SetProgramKind(SYS_PROGRAM_DEDICATED);
  EXPECT_EQ(FS_ReadFile("k3config_server.cfg", nullptr), -1);
  EXPECT_EQ(FS_ReadFile("k3config.cfg", nullptr), 8);
  // The program kind outlives this test's fixture, so it is put back for the tests that follow.
  Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
  // The same name in a game directory is read.
  write("home/basek3/autoexec.cfg", "mine");
  // The file was written after start(), so this also shows that directories are looked at when a
  // file is opened. The 4 is the length of "mine", not of the pak's text.
  EXPECT_EQ(FS_ReadFile("autoexec.cfg", nullptr), 4);
}

TEST_F(FsTest, ReadsStoredAndDeflatedEntriesWhole) {
  const std::string big = patterned(300000);
  // The same bytes go in twice, once stored and once with the default method, so both ways of
  // reading must give identical results.
  pk3("base/basek3/pak0.pk3", {{"stored.bin", big, Pk3Method::stored}, {"deflated.bin", big}});
  start();
  for (const char* name : {"stored.bin", "deflated.bin"}) {
    SCOPED_TRACE(name);
    fsHandle_t handle = 0;
    ASSERT_EQ(FS_FOpenFileRead(name, &handle, 1), 300000);
    std::string got(300000, '\0');
    EXPECT_EQ(FS_Read(got.data(), 300000, handle), 300000);
    EXPECT_EQ(got, big);
    // The position counts unpacked bytes, also for the deflated entry.
    EXPECT_EQ(FS_TellPosition(handle), 300000);
    // A read at the end returns 0, not an error.
    EXPECT_EQ(FS_Read(got.data(), 10, handle), 0);
    FS_CloseHandle(handle);
  }
}

TEST_F(FsTest, SeeksInsideADeflatedEntry) {
  const std::string data = patterned(200000);
  pk3("base/basek3/pak0.pk3", {{"sound/long.wav", data}});
  start();
  fsHandle_t handle = 0;
  ASSERT_EQ(FS_FOpenFileRead("sound/long.wav", &handle, 1), 200000);
  // Leaves the position at 100, so the first case below is a step backwards. A deflate stream
  // unpacks only forwards, which makes the backward seeks the demanding ones.
  ASSERT_EQ(readSome(handle, 100), data.substr(0, 100));

  struct seekCase_t {
    const char* what;
    int32_t offset;
    fsSeekOrigin_t origin;
    int64_t position;  // where the next read starts
  };
  // The cases form a chain, since each FS_ORIGIN_CUR offset counts from where the previous
  // ten-byte read stopped. After the read at 20 the position is 30, and 1000 more gives 1030;
  // after the read at 70000 it is 70010, and 50000 back gives 20010. Targets outside the entry are
  // clamped to 0 or 200000. Adding or moving a case changes the expected positions after it.
  const seekCase_t cases[] = {
      {"back to 10", 10, FS_ORIGIN_SET, 10},
      {"the current position", 20, FS_ORIGIN_SET, 20},
      {"forward from here", 1000, FS_ORIGIN_CUR, 1030},
      {"five before the end", -5, FS_ORIGIN_END, 199995},
      {"far back, past one scratch chunk", 70000, FS_ORIGIN_SET, 70000},
      {"back from here", -50000, FS_ORIGIN_CUR, 20010},
      {"before the start", -500000, FS_ORIGIN_CUR, 0},
      {"the end", 0, FS_ORIGIN_END, 200000},
      {"beyond the end", 250000, FS_ORIGIN_SET, 200000},
  };
  int64_t position = 0;
  for (const seekCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    // A seek that had to be clamped still reports success.
    EXPECT_EQ(FS_Seek(handle, c.offset, c.origin), 0);
    // Near the end substr gives fewer than ten bytes: from 199995 only five are left, and the
    // position then stops at 200000.
    const std::string expected = c.position < 200000 ? data.substr(static_cast<size_t>(c.position), 10) : "";
    EXPECT_EQ(readSome(handle, 10), expected);
    position = c.position + static_cast<int64_t>(expected.size());
    EXPECT_EQ(FS_TellPosition(handle), position);
  }
  FS_CloseHandle(handle);
}

TEST_F(FsTest, SeeksInPlainFilesReturnZero) {
  write("base/basek3/plain.txt", "0123456789");
  start();
  fsHandle_t handle = 0;
  ASSERT_EQ(FS_FOpenFileRead("plain.txt", &handle, 0), 10);
  EXPECT_EQ(FS_Seek(handle, -3, FS_ORIGIN_END), 0);
  // Three bytes before the end of ten, a request for five returns the last three.
  EXPECT_EQ(readSome(handle, 5), "789");
  EXPECT_EQ(FS_Seek(handle, 2, FS_ORIGIN_SET), 0);
  // The relative seek adds to the absolute one before it: 2 + 1 = 3, so the next two bytes are
  // "34".
  EXPECT_EQ(FS_Seek(handle, 1, FS_ORIGIN_CUR), 0);
  EXPECT_EQ(readSome(handle, 2), "34");
  // A plain file refuses a target before its start with -1, where the pak entry above is clamped
  // to 0.
  EXPECT_EQ(FS_Seek(handle, -100, FS_ORIGIN_SET), -1);
  FS_CloseHandle(handle);
}

TEST_F(FsTestDeathTest, BadSeekOriginIsFatal) {
  write("base/basek3/plain.txt", "0123456789");
  pk3("base/basek3/pak0.pk3", {{"packed.txt", "0123456789"}});
  start();
  // Both kinds of handle are tried, so that neither the plain file nor the pak entry lets an
  // unknown origin through.
  for (const char* name : {"plain.txt", "packed.txt"}) {
    SCOPED_TRACE(name);
    fsHandle_t handle = 0;
    FS_FOpenFileRead(name, &handle, 0);
    // EXPECT_EXIT runs the seek in a child process. The fatal exit with code 3 happens there, so
    // the handle in this process stays open and has to be closed below.
    EXPECT_EXIT(FS_Seek(handle, 1, static_cast<fsSeekOrigin_t>(7)), testing::ExitedWithCode(3),
                "Bad origin in FS_Seek");
    FS_CloseHandle(handle);
  }
}

TEST_F(FsTest, WritesGoUnderTheHomePath) {
  set("fs_game", "mod");
  // fs_game has to be set before start-up, which takes the game directory from it. Game files
  // below therefore land in home/mod, not in home/basek3.
  start();
  // The logs directory does not exist yet; the write open has to create it.
  fsHandle_t handle = FS_FOpenFileWrite("logs/a.txt");
  ASSERT_NE(handle, 0);
  EXPECT_EQ(FS_Write("first", 5, handle), 5);
  FS_CloseHandle(handle);
  // The append open keeps "first" and continues behind it; a write open would have begun the file
  // anew.
  handle = FS_FOpenFileAppend("logs/a.txt");
  FS_WriteFormatted(handle, " %s %d", "second", 2);
  FS_CloseHandle(handle);
  EXPECT_EQ(corvane_test::readWholeFile(home + "/mod/logs/a.txt"), "first second 2");
  EXPECT_EQ(FS_HomeFileExists("logs/a.txt"), 1);

  // The FS_SV_ calls take names from the root of the home path, without the game directory, so
  // this file lies beside mod and not inside it.
  handle = FS_SV_FOpenFileWrite("serverbans.dat");
  FS_Write("ban", 3, handle);
  FS_CloseHandle(handle);
  EXPECT_EQ(corvane_test::readWholeFile(home + "/serverbans.dat"), "ban");
  handle = 0;
  EXPECT_EQ(FS_SV_FOpenFileRead("serverbans.dat", &handle), 3);
  FS_CloseHandle(handle);
  // This file exists under the base path only, so reading it shows that the root read tries the
  // base path after the home path.
  write("base/keyfile", "basekey");
  EXPECT_EQ(FS_SV_FOpenFileRead("keyfile", &handle), 7);
  FS_CloseHandle(handle);
  // The handle still holds the value of the previous open here, so the 0 below must have been
  // written by the failed call.
  EXPECT_EQ(FS_SV_FOpenFileRead("nothing", &handle), -1);
  EXPECT_EQ(handle, 0);

  FS_SV_Rename("serverbans.dat", "renamed.dat", 1);
  EXPECT_TRUE(std::filesystem::exists(home + "/renamed.dat"));
  FS_HomeRemove("logs/a.txt");
  EXPECT_EQ(FS_HomeFileExists("logs/a.txt"), 0);
  FS_WriteFile("whole.txt", "whole", 5);
  EXPECT_EQ(corvane_test::readWholeFile(home + "/mod/whole.txt"), "whole");
  // FS_Remove takes a complete path, unlike FS_HomeRemove, which takes a name inside the home game
  // directory.
  FS_Remove((home + "/mod/whole.txt").c_str());
  EXPECT_FALSE(std::filesystem::exists(home + "/mod/whole.txt"));
  EXPECT_EQ(openHandleCount(), 0);
}

TEST_F(FsTestDeathTest, ProtectedNamesStopTheProgram) {
  start();
  struct protectedCase_t {
    const char* name;
    const char* message;
  };
  // The messages are regular expressions, and .* stands for the directories in front of the name.
  // The case of the extension does not matter, and lib.so.1 is refused although its last extension
  // is just "1".
  const protectedCase_t cases[] = {
      {"x.pk3", "FS_FOpenFileWrite: Not allowed to manipulate '.*x.pk3' due to pk3 extension"},
      {"vm/x.KVM", "FS_FOpenFileWrite: Not allowed to manipulate '.*vm/x.KVM' due to KVM extension"},
      {"lib.so.1", "FS_FOpenFileWrite: Not allowed to manipulate '.*lib.so.1' due to 1 extension"},
  };
  for (const protectedCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(FS_FOpenFileWrite(c.name), testing::ExitedWithCode(3), c.message);
  }
  // Each operation puts its own name in front of the message, which shows which of them made the
  // check.
  EXPECT_EXIT(FS_FOpenFileAppend("game.so"), testing::ExitedWithCode(3), "FS_FOpenFileAppend: Not allowed");
  EXPECT_EXIT(FS_HomeRemove("pak0.pk3"), testing::ExitedWithCode(3), "FS_HomeRemove: Not allowed");
  // The source name is harmless, so the refusal comes from the target's pk3 extension. The check
  // comes before the rename itself, as download.tmp was never created.
  EXPECT_EXIT(FS_SV_Rename("download.tmp", "basek3/pak9.pk3", 1), testing::ExitedWithCode(3),
              "FS_SV_Rename: Not allowed");
  EXPECT_EXIT(FS_Remove("/tmp/x.kvm"), testing::ExitedWithCode(3), "FS_Remove: Not allowed");
}

TEST_F(FsTest, RelativePathsAreRefusedByEveryOpenRemoveAndRename) {
  start();
  // Two files of the same name, one at the home root and one in the game directory.
  // "../victim.txt" seen from the game directory and "basek3/../victim.txt" seen from the root
  // both lead to the first one, so its survival proves the refusals.
  write("home/victim.txt", "keep me");
  write("home/basek3/victim.txt", "keep me");
  fsHandle_t handle = 7;
  // The checks run inside the capture, so the warnings of all the calls end up in one text that is
  // searched afterwards.
  std::string printed = PrintedBy([&] {
    EXPECT_EQ(FS_FOpenFileWrite("../escape.txt"), 0);
    EXPECT_EQ(FS_FOpenFileAppend("a/../../escape.txt"), 0);
    // A double colon counts as a relative path just as ".." does.
    EXPECT_EQ(FS_SV_FOpenFileWrite("c::escape.txt"), 0);
    EXPECT_EQ(FS_FCreateOpenPipeFile("../pipe"), 0);
    EXPECT_EQ(FS_SV_FOpenFileRead("basek3/../victim.txt", &handle), -1);
    FS_HomeRemove("../victim.txt");
    FS_SV_Rename("victim.txt", "../moved.txt", 0);
    FS_SV_Rename("basek3/../victim.txt", "moved.txt", 0);
    FS_Remove((home + "/basek3/../victim.txt").c_str());
    EXPECT_EQ(FS_HomeFileExists("../victim.txt"), 0);
  });
  EXPECT_EQ(handle, 0);
  EXPECT_NE(printed.find("WARNING: refusing to create relative path"), std::string::npos);
  EXPECT_NE(printed.find("WARNING: refusing relative path"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(home + "/victim.txt"));
  EXPECT_TRUE(std::filesystem::exists(home + "/basek3/victim.txt"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() + "/escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() + "/moved.txt"));
  EXPECT_EQ(openHandleCount(), 0);
}

TEST_F(FsTest, TheSixtyFourthOpenIsADrop) {
  write("base/basek3/x.txt", "x");
  start();
  std::vector<fsHandle_t> open;
  // Handle 0 means "no file", which leaves 63 of the 64 slots to fill.
  for (int i = 0; i < 63; ++i) {
    fsHandle_t handle = 0;
    ASSERT_EQ(FS_FOpenFileRead("x.txt", &handle, 0), 1);
    open.push_back(handle);
  }
  EXPECT_EQ(dropMessage([] {
              fsHandle_t handle = 0;
              FS_FOpenFileRead("x.txt", &handle, 0);
            }),
            "FS_HandleForFile: none free");
  FS_CloseHandle(open[40]);
  // The closed slot is the only free one, so the new open must return that very number. The
  // handles still open are left to the fixture's reset.
  fsHandle_t again = 0;
  EXPECT_EQ(FS_FOpenFileRead("x.txt", &again, 0), 1);
  EXPECT_EQ(again, open[40]);
}

TEST_F(FsTest, ReloadClosesEveryModuleHandleButKeepsTheEnginesOwn) {
  write("base/basek3/default.cfg", "// defaults\n");
  write("base/basek3/empty.txt", "");
  pk3("base/basek3/pak0.pk3", {{"packed.txt", "in a pak"}});
  PrintedBy([] { FS_InitAtStartup(); });
  // The log and the journal are opened by the engine's own calls, not through FS_FOpenFileByMode.
  // They stand for the handles a reload has to spare, one writing to a plain file and one reading
  // from a pak.
  const fsHandle_t log = FS_FOpenFileWrite("kconsole.log");
  fsHandle_t journal = 0;
  FS_FOpenFileRead("packed.txt", &journal, 1);
  // Each round opens five module handles and closes none. If a reload kept them, 80 rounds would
  // need 400 slots where 61 are free.
  for (int map = 0; map < 80; ++map) {
    SCOPED_TRACE(map);
    fsHandle_t handle = 0;
    // The same variable is overwritten by each open, so after this only the reload can close the
    // earlier handles. Read opens return the length, 0 and 8 here; write and append opens return
    // 0.
    ASSERT_EQ(FS_FOpenFileByMode("empty.txt", &handle, FS_MODE_READ), 0);
    ASSERT_EQ(FS_FOpenFileByMode("packed.txt", &handle, FS_MODE_READ), 8);
    ASSERT_EQ(FS_FOpenFileByMode("out.txt", &handle, FS_MODE_WRITE), 0);
    ASSERT_EQ(FS_FOpenFileByMode("out.txt", &handle, FS_MODE_APPEND), 0);
    ASSERT_EQ(FS_FOpenFileByMode("sync.txt", &handle, FS_MODE_APPEND_SYNC), 0);
    EXPECT_EQ(fsHandleRecord(handle)->syncWrites, 1);
    PrintedBy([] { FS_Reload(0); });
    // The two left are the log and the journal.
    EXPECT_EQ(openHandleCount(), 2);
  }
  EXPECT_EQ(FS_Write("still open", 10, log), 10);
  // Nothing was read from the journal before, so "in" is the start of its text, and its pak entry
  // is still readable after all the reloads.
  EXPECT_EQ(readSome(journal, 2), "in");
  fsHandle_t handle = 0;
  EXPECT_EQ(FS_FOpenFileByMode("absent.txt", &handle, FS_MODE_READ), -1);
  EXPECT_EQ(handle, 0);
}

TEST_F(FsTestDeathTest, UnknownOpenModeIsFatal) {
  start();
  fsHandle_t handle = 0;
  // The value 4 lies just past the four modes used by the reload test.
  EXPECT_EXIT(FS_FOpenFileByMode("x", &handle, static_cast<fsOpenMode_t>(4)), testing::ExitedWithCode(3),
              "FS_FOpenFileByMode: bad mode");
}

TEST_F(FsTest, SoundFallsSilentBeforeTheDiskIsTouched) {
  start();
  struct stopCase_t {
    const char* what;
    void (*operation)();
    int32_t stops;
  };
  // Lambdas without captures convert to plain function pointers, so the table can hold the
  // operations. The server read stops the sound even though its file does not exist, while the
  // plain write open does not stop it at all.
  const stopCase_t cases[] = {
      {"server read", [] { fsHandle_t h = 0; FS_SV_FOpenFileRead("none", &h); }, 1},
      {"append", [] { FS_CloseHandle(FS_FOpenFileAppend("a.txt")); }, 1},
      {"pipe", [] { FS_CloseHandle(FS_FCreateOpenPipeFile("cmdpipe")); }, 1},
      {"rename", [] { FS_SV_Rename("a", "b", 0); }, 1},
      {"write", [] { FS_CloseHandle(FS_FOpenFileWrite("w.txt")); }, 0},
  };
  for (const stopCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter runs on through the cases, so each one is judged by the difference it makes.
    const int32_t before = fs_test::soundStopCount();
    c.operation();
    EXPECT_EQ(fs_test::soundStopCount() - before, c.stops);
  }
  // Without an engine above it the file system calls the null table: nothing happens.
  for (const fsHooks_t* hooks : {static_cast<const fsHooks_t*>(nullptr), &NO_SOUND_HOOKS}) {
    // A null table and a table with an empty slot must behave alike: the calls below neither crash
    // nor reach the recording function. The fixture's SetUp installs the recording table again for
    // the next test.
    FS_SetHooks(hooks);
    const int32_t before = fs_test::soundStopCount();
    fsHandle_t h = 0;
    FS_SV_FOpenFileRead("none", &h);
    FS_SV_Rename("a", "b", 0);
    EXPECT_EQ(fs_test::soundStopCount(), before);
  }
}

// What a module's file calls ask before they act.
TEST_F(FsTest, ModuleHandlesAndProtectedNamesAreKnown) {
  write("base/basek3/plain.txt", "plain");
  start();
  fsHandle_t moduleHandle = 0;
  ASSERT_EQ(FS_FOpenFileByMode("plain.txt", &moduleHandle, FS_MODE_READ), 5);
  fsHandle_t engineHandle = 0;
  ASSERT_EQ(FS_FOpenFileRead("plain.txt", &engineHandle, 1), 5);
  EXPECT_TRUE(FS_IsModuleHandle(moduleHandle));
  // Besides the engine's handle these are the edges of the table: the "no file" value, a negative
  // number, one past the last slot, and the last slot while it is unused. A module may pass any
  // number, so each must be answered with false.
  for (const fsHandle_t handle : {engineHandle, 0, -1, MAX_FILE_HANDLES, MAX_FILE_HANDLES - 1}) {
    SCOPED_TRACE(handle);
    EXPECT_FALSE(FS_IsModuleHandle(handle));
  }
  FS_CloseHandle(moduleHandle);
  // Closing takes the module mark off the slot, so a stale number is no longer accepted.
  EXPECT_FALSE(FS_IsModuleHandle(moduleHandle));
  FS_CloseHandle(engineHandle);

  struct nameCase_t {
    const char* name;
    bool isProtected;
  };
  // Only an extension protects a name, in either case: "kvm" without a dot is an ordinary name.
  const nameCase_t names[] = {{"vm/kagame.kvm", true}, {"pak0.PK3", true}, {"game.so", true},
                              {"notes.txt", false},    {"kvm", false},     {"maps/a.bsp", false}};
  for (const nameCase_t& c : names) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FS_IsProtectedName(c.name), c.isProtected);
  }
}

TEST_F(FsTest, CommandPipeDeliversWhatWritersSend) {
  start();
  const fsHandle_t pipe = FS_FCreateOpenPipeFile("cmdpipe");
  ASSERT_NE(pipe, 0);
  char text[64] = {};
  // With no writer the pipe gives 0 at once instead of waiting.
  EXPECT_EQ(FS_Read(text, sizeof(text), pipe), 0);
  // A non-blocking open for writing fails on a pipe that nobody reads, so success here also shows
  // that the engine holds the reading end.
  const int writer = open((home + "/basek3/cmdpipe").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // The global scope is needed because the fixture's own write() would hide the system call.
  ASSERT_EQ(::write(writer, "map fenmoor\n", 12), 12);
  // The read returns the 12 bytes that are there and does not wait for the buffer's 64.
  EXPECT_EQ(FS_Read(text, sizeof(text), pipe), 12);
  EXPECT_EQ(std::string(text, 12), "map fenmoor\n");
  ::close(writer);
  // A writer gone leaves the pipe readable for the next one.
  EXPECT_EQ(FS_Read(text, sizeof(text), pipe), 0);
  FS_CloseHandle(pipe);
}

TEST_F(FsTestDeathTest, ReadOpensTakeRegularFilesOnly) {
  const std::string gamePipe = fifo("base/basek3/pipe.cfg");
  const std::string rootPipe = fifo("home/served.dat");
  const std::string homePipe = fifo("home/basek3/mine.cfg");
  std::filesystem::create_directories(base + "/basek3/folder.cfg");
  start();
  struct openCase_t {
    const char* what;
    int32_t (*open)();
    int32_t expected;
    const std::string* warned;  // null: refused without a word
  };
  // Handle and buffer are added into the result, so a refused open that still left one behind
  // shows up: -1 + 0 stays -1, while a leftover handle 3 would give 2.
  const openCase_t cases[] = {
      {"handle open", [] { fsHandle_t h = 0; return FS_FOpenFileRead("pipe.cfg", &h, 0) + h; }, -1, &gamePipe},
      {"existence test", [] { return FS_FOpenFileRead("pipe.cfg", nullptr, 0); }, 0, &gamePipe},
      {"whole file", [] { void* b = nullptr; return FS_ReadFile("pipe.cfg", &b) + (b ? 1 : 0); }, -1, &gamePipe},
      {"whole file's length", [] { return FS_ReadFile("mine.cfg", nullptr); }, -1, &homePipe},
      {"root open", [] { fsHandle_t h = 0; return FS_SV_FOpenFileRead("served.dat", &h) + h; }, -1, &rootPipe},
      {"home existence", [] { return FS_HomeFileExists("mine.cfg"); }, 0, &homePipe},
      {"a directory", [] { return FS_FOpenFileRead("folder.cfg", nullptr, 0); }, 0, nullptr},
  };
  // The opens run first in a child with an alarm, which only checks that they return. If one
  // waits, the assertion ends the test before the loop below could hang in this process.
  ASSERT_TRUE(returnsWithoutWaiting([&] {
    for (const openCase_t& c : cases) {
      c.open();
    }
  }));
  for (const openCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t result = 0;
    const std::string printed = PrintedBy([&] { result = c.open(); });
    EXPECT_EQ(result, c.expected);
    // The warning must carry the pipe's full path as fifo() returned it. The directory has no such
    // text and must be refused silently.
    if (c.warned) {
      EXPECT_NE(printed.find("WARNING: " + *c.warned + " is not a regular file; skipped\n"), std::string::npos)
          << printed;
    } else {
      EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;
    }
  }
  EXPECT_EQ(openHandleCount(), 0);
}

TEST_F(FsTest, PakReadsMarkWhatKindOfFileWasUsed) {
  pk3("base/basek3/pak0.pk3", {{"maps/a.bsp", "m"},
                               {"scripts/x.shader", "s"},
                               {"vm/cgame.kvm", "c"},
                               {"vm/ui.kvm", "u"},
                               {"vm/kagame.kvm", "g"},
                               {"levelshots/a.tga", "l"}});
  start();
  pakArchive_t* pak = pakNamed("/pak0.pk3");
  struct flagCase_t {
    const char* name;
    int32_t flags;
  };
  // Shaders, vm/kagame.kvm and level shots leave no mark even when opened. The two client modules
  // add a flag of their own to the general one.
  const flagCase_t cases[] = {{"scripts/x.shader", 0},
                              {"vm/kagame.kvm", 0},
                              {"levelshots/a.tga", 0},
                              {"vm/cgame.kvm", PAKREF_GENERAL | PAKREF_CGAME},
                              {"vm/ui.kvm", PAKREF_GENERAL | PAKREF_UI},
                              {"maps/a.bsp", PAKREF_GENERAL}};
  for (const flagCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, since all files share one pak and the flags of an earlier case would
    // otherwise remain.
    pak->referenceFlags = 0;
    FS_FOpenFileRead(c.name, nullptr, 0);
    EXPECT_EQ(pak->referenceFlags, 0) << "existence tests mark nothing";
    fsHandle_t handle = 0;
    FS_FOpenFileRead(c.name, &handle, 0);
    FS_CloseHandle(handle);
    EXPECT_EQ(pak->referenceFlags, c.flags);
  }
}

TEST_F(FsTest, PathCommandListsOpenHandles) {
  write("base/basek3/x.txt", "x");
  start();
  fsHandle_t handle = 0;
  FS_FOpenFileRead("/x.txt", &handle, 0);
  const std::string printed = PrintedBy([] { FS_ListSearchPath_f(); });
  // The newlines on both sides make this match a whole line, so the name must be listed without
  // the slash it was opened with.
  EXPECT_NE(printed.find("\nhandle " + std::to_string(handle) + ": x.txt\n"), std::string::npos);
  FS_CloseHandle(handle);
}

}  // namespace
