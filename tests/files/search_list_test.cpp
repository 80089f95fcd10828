// The search list: OS paths, name ordering, game directory validation, the search
// order over roots and game directories, paks and .pk3dir directories, the pure order,
// start-up, reload with its fallback, teardown, and the core's file calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "files_fixture.h"

namespace {

using corvane_test::Pk3Entry;
using fs_test::FsTest;
using fs_test::FsTestDeathTest;
using fs_test::PrintedBy;

TEST(FsPaths, BuildsNormalisedOSPaths) {
  struct pathCase_t {
    const char* root;
    const char* dir;
    const char* relative;
    const char* expected;
  };
  // Runs of separators shrink to one, backslashes turn into slashes and leading separators are
  // dropped, but a trailing one stays. An empty relative path therefore gives the directory with a
  // slash at its end.
  const pathCase_t cases[] = {
      {"/d", "g", "a//b\\c", "/d/g/a/b/c"},
      {"/data", "basek3", "maps/x.bsp", "/data/basek3/maps/x.bsp"},
      {"/data", "basek3", "", "/data/basek3/"},
      {"/data", "basek3", "\\\\lead/", "/data/basek3/lead/"},
  };
  for (const pathCase_t& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_STREQ(FS_MakeOSPath(c.root, c.dir, c.relative), c.expected);
  }
  // Two alternating buffers: a result survives one further call.
  const char* first = FS_MakeOSPath("/a", "g", "one");
  const char* second = FS_MakeOSPath("/a", "g", "two");
  EXPECT_STREQ(first, "/a/g/one");
  EXPECT_STREQ(second, "/a/g/two");
}

TEST(FsPaths, RefusesPathsTooLongInsteadOfCuttingThem) {
  // A plain TEST gets no fixture set-up, so the zones and cvars are started here.
  Z_InitSmallZone();
  Z_InitMainZone();
  PrintedBy([] { Cvar_Startup(); });
  const std::string longName(1100, 'x');
  // With 1015 characters of root, "/basek3/maps/x.bsp" adds 18 and makes 1033, over the limit of
  // 1023, while "/g/a" adds 4 and makes 1019, which fits.
  const std::string root(1015, 'r');
  std::string result = "unset";
  const std::string printed = PrintedBy([&] { result = FS_MakeOSPath("/d", "g", longName.c_str()); });
  EXPECT_EQ(result, "");
  EXPECT_NE(printed.find("WARNING: refusing a path longer than 1023 characters"), std::string::npos);
  // The scratch part fits, root and scratch together do not.
  PrintedBy([&] { result = FS_MakeOSPath(root.c_str(), "basek3", "maps/x.bsp"); });
  EXPECT_EQ(result, "");
  PrintedBy([&] { result = FS_MakeOSPath(root.c_str(), "g", "a"); });
  EXPECT_EQ(result, root + "/g/a");
}

TEST(FsPaths, ComparesPathsAndOrdersNames) {
  EXPECT_EQ(FS_ComparePaths("BaseK3/Maps", "basek3\\maps"), 0);
  // A colon counts as a separator too, equal to a slash or backslash.
  EXPECT_EQ(FS_ComparePaths("a:b", "A/B"), 0);
  // This comparison tells only equal (0) from different (1); it gives no order, unlike
  // FS_ComparePakNames below.
  EXPECT_EQ(FS_ComparePaths("abc", "abcd"), 1);
  EXPECT_EQ(FS_ComparePaths("", ""), 0);

  struct orderCase_t {
    const char* a;
    const char* b;
    int32_t expected;
  };
  // Folded to upper case, 'A' (65) comes before '_' (95); in lower case 'a' (97) would come after
  // it. A name that is a prefix of another sorts first. Byte 0xe9 must count as 233, since as a
  // signed char it would be negative and sort before 'A'.
  const orderCase_t cases[] = {
      {"paka.pk3", "Pak_a.pk3", -1},  // letters fold to upper case before '_' is compared
      {"pak0.pk3", "PAK0.PK3", 0},
      {"a/b", "a0", -1},              // '/' sorts before digits
      {"a\\b", "a/b", 0},
      {"pak1.pk3", "pak0.pk3", 1},
      {"pak", "pak0", -1},
      {"z\xe9", "z\x41", 1},  // bytes compare unsigned
  };
  for (const orderCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(FS_ComparePakNames(c.a, c.b), c.expected);
  }
}

TEST(FsPaths, RejectsGameDirectoryNamesThatLeaveTheRoot) {
  // Only ".", ".." and names holding a separator are refused. Three dots are an ordinary name, and
  // the empty string passes because it means that no game is set.
  const std::pair<const char*, int32_t> cases[] = {{".", 1},    {"..", 1},      {"a/b", 1},   {"a\\b", 1},
                                                   {"../x", 1}, {"basek3", 0}, {"...", 0}, {"", 0}};
  for (const auto& [name, invalid] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FS_GameDirNameInvalid(name), invalid);
  }
}

TEST_F(FsTest, CreatePathMakesEveryDirectoryButTheLast) {
  // Doubled and backward separators are mixed in on purpose; the part after the last one is taken
  // as a file name and not created.
  const std::string target = scratch.path() + "/one//two\\three/file.txt";
  EXPECT_EQ(FS_CreatePath(target.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path() + "/one/two/three"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() + "/one/two/three/file.txt"));
}

TEST_F(FsTestDeathTest, CreatePathFailureIsFatal) {
  write("blocker", "a file where a directory should go");
  const std::string target = scratch.path() + "/blocker/below/file.txt";
  // A directory cannot be made below a regular file. The fatal error ends the process with status
  // 3, so the call runs as a death test in a child process.
  EXPECT_EXIT(FS_CreatePath(target.c_str()), testing::ExitedWithCode(3), "FS_CreatePath: failed to create path");
}

TEST_F(FsTest, SearchOrderCoversEveryRootAndGameDirectory) {
  const std::string store = scratch.path() + "/store";
  const std::string gog = scratch.path() + "/gog";
  const std::string steam = scratch.path() + "/steam";
  set("fs_microsoftstorepath", store);
  set("fs_gogpath", gog);
  set("fs_steampath", steam);
  set("fs_basegame", "extra");
  set("fs_game", "mod");
  start();
  // Games come in reverse order of mounting: mod, extra, then basek3. Within each, the roots run
  // home, base, steam, gog. The store path takes part only for basek3, which makes 13 entries
  // instead of 15.
  const std::vector<std::string> expected = {
      home + "/mod",     base + "/mod",     steam + "/mod",   gog + "/mod",     home + "/extra",
      base + "/extra",   steam + "/extra",  gog + "/extra",   home + "/basek3", base + "/basek3",
      steam + "/basek3", gog + "/basek3",   store + "/basek3",
  };
  EXPECT_EQ(searchOrder(), expected);
  // Files are written into the game directory mounted last.
  EXPECT_STREQ(FS_MakeGameOSPath("/h", "x"), "/h/mod/x");
}

TEST_F(FsTest, GameDirectoryListsItselfThenPaksAndPk3DirsByDescendingName) {
  for (const char* name : {"pak0.pk3", "pak1.pk3", "paka.pk3", "Pak_a.pk3"}) {
    pk3(std::string("base/basek3/") + name, {{"x.txt", name}});
  }
  write("base/basek3/zz.pk3dir/scripts/a.shader", "{}");
  write("base/basek3/maps/ordinary.bsp", "not a pak directory");
  // Its name ends in .pk3 but its content is no archive, so it gets no entry below and does not
  // stop the start-up.
  write("base/basek3/broken.pk3", "this is not a zip archive");
  set("fs_homepath", base);
  start();
  const std::string dir = base + "/basek3";
  // Pak_a leads paka because '_' sorts above 'A' and the order is descending. The home path equals
  // the base path here, so the directory appears once.
  const std::vector<std::string> expected = {
      dir,
      dir + "/zz.pk3dir",
      dir + "/Pak_a.pk3 (1 files)",
      dir + "/paka.pk3 (1 files)",
      dir + "/pak1.pk3 (1 files)",
      dir + "/pak0.pk3 (1 files)",
  };
  EXPECT_EQ(searchOrder(), expected);
  const pakArchive_t* pak = pakNamed("/paka.pk3");
  ASSERT_NE(pak, nullptr);
  EXPECT_STREQ(pak->pathName, dir.c_str());
  EXPECT_STREQ(pak->gameName, "basek3");
  EXPECT_STREQ(pak->baseName, "paka");
}

TEST_F(FsTest, PureListSkipsPk3DirsAndMovesListedPaksFirst) {
  const std::string a = pk3("base/basek3/a.pk3", {{"a.txt", "alpha"}});
  const std::string b = pk3("base/basek3/b.pk3", {{"b.txt", "beta"}});
  pk3("base/basek3/c.pk3", {{"c.txt", "gamma"}});
  write("base/basek3/zz.pk3dir/x.txt", "x");
  set("fs_homepath", base);
  start();
  // The first start only serves to learn the checksums, which are copied out because the teardown
  // discards the loaded paks.
  const int32_t checksumA = pakNamed("/a.pk3")->checksum;
  const int32_t checksumB = pakNamed("/b.pk3")->checksum;
  FS_TearDown(0);

  // The middle number matches no pak and is passed over. The list's own order counts, not the
  // names': b comes before a.
  const int32_t pure[] = {checksumB, 12345, checksumA};
  fsSetPureChecksums(pure, 3);
  start();
  const std::string dir = base + "/basek3";
  // Listed paks move ahead of the directory itself, and the unlisted c keeps its place behind it.
  // The .pk3dir is gone, as it has no checksum a pure list could name.
  const std::vector<std::string> expected = {dir + "/b.pk3 (1 files)", dir + "/a.pk3 (1 files)", dir,
                                             dir + "/c.pk3 (1 files)"};
  EXPECT_EQ(searchOrder(), expected);
  EXPECT_EQ(fsSearch().pureOrderApplied, 1);
  const std::string listing = PrintedBy([] { FS_ListSearchPath_f(); });
  EXPECT_NE(listing.find("c.pk3 (1 files)\n    not on the pure list\n"), std::string::npos);
  EXPECT_NE(listing.find("a.pk3 (1 files)\n    on the pure list\n"), std::string::npos);

  // Already applied: the same feed changes nothing until the next start-up.
  fsSetPureChecksums(pure + 2, 1);
  // The list now holds checksumA alone, so a second reordering would put a.pk3 in front of b.pk3;
  // the unchanged order shows that none took place.
  EXPECT_EQ(FS_RestartIfNeeded(0, 0), 0);
  EXPECT_EQ(searchOrder(), expected);
}

TEST_F(FsTest, HomePathEqualToBasePathMountsOnce) {
  std::string upper = base;
  for (char& c : upper) {
    // std::toupper is undefined for negative values other than EOF, which a plain char can hold,
    // so the cast to unsigned char comes first.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  set("fs_homepath", upper);
  start();
  // The paths are compared without regard to case, and the entry left is the one spelled as the
  // base path.
  EXPECT_EQ(searchOrder(), std::vector<std::string>{base + "/basek3"});
}

TEST_F(FsTest, GameNamingTheBaseGameIsCleared) {
  set("fs_game", "BaseK3");
  start();
  // The match ignores case, and the cvar itself is emptied, so later readers see no game set
  // instead of a second name for basek3.
  EXPECT_STREQ(Cvar_ReadString("fs_game"), "");
  EXPECT_EQ(searchOrder(), (std::vector<std::string>{home + "/basek3", base + "/basek3"}));
  EXPECT_STREQ(FS_ActiveGameDir(), "basek3");
}

TEST_F(FsTest, InvalidGameDirectoriesAreDropErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"fs_game", "../x"}, {"fs_game", "a/b"}, {"fs_game", "."}, {"fs_game", ".."}, {"fs_basegame", "a\\b"}};
  for (const auto& [cvar, value] : cases) {
    SCOPED_TRACE(value);
    set("fs_game", "");
    set("fs_basegame", "");
    Cvar_AssignString(cvar, value);
    // Index 3 is the first letter after "fs_": 'g' for fs_game, 'b' for fs_basegame.
    const std::string expected =
        std::string(cvar[3] == 'g' ? "Invalid fs_game '" : "Invalid fs_basegame '") + value + "'";
    EXPECT_EQ(dropMessage([] { FS_Startup("basek3"); }), expected);
    // A start-up that drops leaves the file system not ready, so the next case can start from
    // there without a teardown.
    EXPECT_EQ(FS_IsReady(), 0);
  }
  // The directory passed as the argument gets the same check as the two cvars, but its message
  // names com_basegame.
  EXPECT_EQ(dropMessage([] { FS_Startup(".."); }), "Invalid com_basegame '..'");
}

TEST_F(FsTest, RepeatedMountChangesNothing) {
  start();
  const std::vector<std::string> before = searchOrder();
  FS_MountGameDirectory(base.c_str(), "other");
  EXPECT_STREQ(fsSearch().currentGameDir, "other");
  // start() has already mounted this pair, so the call returns without even making basek3 the
  // current directory again; the size check below counts one new entry, for "other".
  FS_MountGameDirectory(home.c_str(), "basek3");
  EXPECT_STREQ(fsSearch().currentGameDir, "other");
  EXPECT_EQ(searchOrder().size(), before.size() + 1);
}

TEST_F(FsTest, StartupCreatesTheHomePathsParentAndWarnsAboutRelativeHomes) {
  set("fs_homepath", (scratch.path() + "/deep/er/home"));
  start();
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path() + "/deep/er"));
  // The running file system is taken down before the cvar changes, so the next start reads the new
  // home path.
  FS_TearDown(0);
  const std::string relative = scratch.path() + "/deep/../home";
  set("fs_homepath", relative);
  // A path containing ".." is not created, but it is still mounted and leads the search order.
  EXPECT_NE(start().find("WARNING: refusing to create relative path \"" + relative + "\""), std::string::npos);
  EXPECT_EQ(searchOrder().front(), relative + "/basek3");
}

TEST_F(FsTest, StartupPrintsTheSearchListAndThePakEntryTotal) {
  pk3("base/basek3/pak0.pk3", {{"a.txt", "a"}, {"b.txt", "b"}, {"c/", ""}});
  const std::string printed = start();
  // rfind with position 0 can match only at the very beginning, so this tests what the output
  // starts with.
  EXPECT_EQ(printed.rfind("----- FS_Startup -----\nWe are looking in the current search path:\n", 0), 0u);
  // The directory entry c/ is counted as well, hence 3 and not 2.
  EXPECT_NE(printed.find("----------------------\n3 files in pk3 files\n"), std::string::npos);
  EXPECT_NE(Cmd_LookupCommand("path"), nullptr);
  // Called with 1, the teardown also takes away the "path" command, which the line above found
  // registered.
  FS_TearDown(1);
  EXPECT_EQ(Cmd_LookupCommand("path"), nullptr);
  EXPECT_EQ(FS_IsReady(), 0);
}

TEST_F(FsTest, StartingAndTearingDownReturnsEveryZoneByte) {
  pk3("base/basek3/pak0.pk3", {{"a.txt", "a"}});
  write("base/basek3/x.pk3dir/y", "y");
  start();
  FS_TearDown(0);
  // The baseline comes after one full round, so allocations made once and kept on purpose do not
  // count as lost. Three more rounds must then end at exactly this number.
  const int32_t available = Z_AvailableBytes();
  for (int i = 0; i < 3; ++i) {
    start();
    FS_TearDown(0);
  }
  EXPECT_EQ(Z_AvailableBytes(), available);
}

TEST_F(FsTestDeathTest, CallsBeforeStartupAreFatal) {
  EXPECT_EXIT(FS_FOpenFileRead("x", nullptr, 0), testing::ExitedWithCode(3),
              "Filesystem call made without initialization");
}

TEST_F(FsTestDeathTest, FirstStartNeedsDefaultConfig) {
  EXPECT_EXIT(PrintedBy([] { FS_InitAtStartup(); }), testing::ExitedWithCode(3), "Couldn't load default.cfg");
  write("base/basek3/default.cfg", "");
  // An empty default.cfg is treated like an absent one: the file must have content for the start
  // to go on.
  EXPECT_EXIT(PrintedBy([] { FS_InitAtStartup(); }), testing::ExitedWithCode(3), "Couldn't load default.cfg");
}

TEST_F(FsTest, ReloadFallsBackToTheLastGoodSettings) {
  write("base/basek3/default.cfg", "echo base\n");
  PrintedBy([] { FS_InitAtStartup(); });
  const std::string empty = scratch.path() + "/empty";
  std::filesystem::create_directories(empty);
  set("fs_basepath", empty);
  set("fs_homepath", empty);
  // The empty directory has no default.cfg, so the reload fails. It still ends in a drop error,
  // but only after the last settings that worked are back and running.
  EXPECT_EQ(dropMessage([] { FS_Reload(7); }), "Invalid game folder");
  EXPECT_STREQ(Cvar_ReadString("fs_basepath"), base.c_str());
  EXPECT_EQ(FS_IsReady(), 1);
  // The fallback restores the paths, not the feed: the value passed to the failed reload stays in
  // force.
  EXPECT_EQ(fsSearch().pureFeed, 7);
  EXPECT_GT(FS_ReadFile("default.cfg", nullptr), 0);
}

TEST_F(FsTest, ReloadIntoAnotherGameQueuesItsConfiguration) {
  // The queued configuration runs through the command buffer, so the built-in commands have to be
  // registered first.
  Cmd_RegisterBuiltins();
  write("base/basek3/default.cfg", "// defaults\n");
  PrintedBy([] { FS_InitAtStartup(); });
  set("fs_game", "mod");
  PrintedBy([] { FS_Reload(0); });
  // No k3config.cfg exists here, so the failure message is the proof that its execution was
  // queued.
  EXPECT_EQ(PrintedBy([] { Cbuf_RunPending(); }), "couldn't exec k3config.cfg\n");
  // The same game again queues nothing.
  PrintedBy([] { FS_Reload(0); });
  EXPECT_EQ(PrintedBy([] { Cbuf_RunPending(); }), "");
}

TEST_F(FsTest, RestartIfNeededAsksForAGameRestartOnlyForANewGame) {
  write("base/basek3/default.cfg", "// defaults\n");
  PrintedBy([] { FS_InitAtStartup(); });
  struct restartCase_t {
    const char* game;
    int32_t restart;
  };
  // An empty name and the base game's own name in another case both mean the game already running,
  // so neither asks for a restart.
  const restartCase_t cases[] = {{"mod", 1}, {"", 0}, {"BASEK3", 0}};
  for (const restartCase_t& c : cases) {
    SCOPED_TRACE(c.game);
    set("fs_game", c.game);
    // Each assignment must first mark the cvar as changed; otherwise the check after the call
    // would prove nothing.
    ASSERT_EQ(fsSearch().game->changed, 1);
    EXPECT_EQ(FS_RestartIfNeeded(0, 0), c.restart);
    EXPECT_EQ(fsSearch().game->changed, c.restart) << "a restart leaves the change for it to see";
  }
  // A new checksum feed reloads.
  PrintedBy([] { EXPECT_EQ(FS_RestartIfNeeded(99, 0), 0); });
  EXPECT_EQ(fsSearch().pureFeed, 99);
}

TEST_F(FsTest, ServesTheCoresFileCallsWhileStarted) {
  // A handle of 0 means failure. Before start-up and after the teardown at the end the calls can
  // be made but open nothing.
  EXPECT_EQ(Com_FileCalls().openWrite("k3config.cfg.tmp"), 0);
  start();
  const comFileCalls_t& calls = Com_FileCalls();
  const int32_t handle = calls.openWrite("k3config.cfg.tmp");
  ASSERT_NE(handle, 0);
  // "seta a 1\n" is 9 bytes, the count that write and the later read must both return.
  EXPECT_EQ(calls.write("seta a 1\n", 9, handle), 9);
  EXPECT_TRUE(calls.close(handle));
  EXPECT_TRUE(calls.rename("k3config.cfg.tmp", "k3config.cfg"));
  EXPECT_EQ(corvane_test::readWholeFile(home + "/basek3/k3config.cfg"), "seta a 1\n");
  const int32_t reader = calls.openRead("k3config.cfg");
  char text[16] = {};
  // The request is for 16 bytes and the file has 9, so the result is the number read, not the
  // number asked for.
  EXPECT_EQ(calls.read(text, sizeof(text), reader), 9);
  EXPECT_TRUE(calls.close(reader));
  calls.remove("k3config.cfg");
  EXPECT_FALSE(std::filesystem::exists(home + "/basek3/k3config.cfg"));
  // It starts as true so that only a real refusal can turn it to false.
  bool renamed = true;
  PrintedBy([&] { renamed = calls.rename("../x", "y"); });
  EXPECT_FALSE(renamed);
  FS_TearDown(0);
  EXPECT_EQ(Com_FileCalls().openWrite("k3config.cfg.tmp"), 0);
}

TEST_F(FsTestDeathTest, PakThatIsNoRegularFileIsSkippedWithAWarning) {
  pk3("base/basek3/pak0.pk3", {{"a.txt", "a"}});
  // Opening a named pipe for reading normally blocks until a writer appears, so start-up has to
  // look at the file type before it opens a pak.
  const std::string pipe = fifo("base/basek3/pak1.pk3");
  pk3("base/basek3/pak2.pk3", {{"b.txt", "b"}});
  std::filesystem::create_directories(base + "/basek3/pak3.pk3");
  // This runs ahead of the plain start() so that a start-up that hangs fails the test here instead
  // of stalling the run.
  ASSERT_TRUE(returnsWithoutWaiting([] { FS_Startup("basek3"); }));
  const std::string printed = start();
  EXPECT_NE(printed.find("WARNING: " + pipe + " is not a regular file; skipped\n"), std::string::npos) << printed;
  // A directory named like a pak is no archive either, and never was worth a word.
  EXPECT_EQ(printed.find("pak3.pk3 is not"), std::string::npos) << printed;
  EXPECT_NE(pakNamed("/pak0.pk3"), nullptr);
  EXPECT_EQ(pakNamed("/pak1.pk3"), nullptr);
  EXPECT_NE(pakNamed("/pak2.pk3"), nullptr);
  EXPECT_EQ(pakNamed("/pak3.pk3"), nullptr);
  // pak2 is on the other side of the pipe in name order from pak0; both being served shows that
  // the skip does not end the scan.
  EXPECT_EQ(FS_FOpenFileRead("b.txt", nullptr, 0), 1);
}

}  // namespace
