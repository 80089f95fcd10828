// Whole-file reads: the terminator, the load count and the temporary hunk, damaged and
// short entries, a failed allocation, the journal's record and replay of configuration
// files; whole-file writes; and the search for game modules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/hunk.h"
#include "files_fixture.h"

namespace {

using corvane_test::Pk3Method;
using corvane_test::Pk3Writer;
using fs_test::FsTest;
using fs_test::FsTestDeathTest;
using fs_test::PrintedBy;

// The fixture with a 1 MB hunk, as a dedicated server with com_hunkMegs "1" has.
class FsReadTest : public FsTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because set() and the hunk build on it. Both cvars must be in
    // place before Hunk_Startup, which sizes the hunk.
    FsTest::SetUp();
    set("dedicated", "1");
    set("com_hunkMegs", "1");
    PrintedBy([] { Hunk_Startup(); });
  }
  void TearDown() override {
    // The base fixture is torn down while the hunk still exists; the hunk goes last.
    FsTest::TearDown();
    Hunk_Shutdown();
  }
};

using FsReadDeathTest = FsReadTest;

TEST_F(FsReadTest, WholeFilesEndInAZeroByte) {
  write("base/basek3/text.cfg", "seta a 1\n");
  write("base/basek3/empty.txt", "");
  pk3("base/basek3/pak0.pk3", {{"packed.txt", "from the pak"}});
  start();
  struct readCase_t {
    const char* name;
    const char* contents;  // null: missing
  };
  const readCase_t cases[] = {
      {"text.cfg", "seta a 1\n"}, {"empty.txt", ""}, {"packed.txt", "from the pak"}, {"missing.txt", nullptr}};
  for (const readCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null start value shows that a missing file sets the pointer to null, rather than
    // leaving it alone.
    void* buffer = reinterpret_cast<void*>(1);
    const int32_t length = FS_ReadFile(c.name, &buffer);
    if (!c.contents) {
      EXPECT_EQ(length, -1);
      EXPECT_EQ(buffer, nullptr);
      continue;
    }
    ASSERT_EQ(length, static_cast<int32_t>(std::strlen(c.contents)));
    ASSERT_NE(buffer, nullptr);
    // One byte past the length is compared as well, so the terminator is checked against the
    // literal's own. For empty.txt the length is 0 and that byte is all there is.
    EXPECT_EQ(std::memcmp(buffer, c.contents, static_cast<size_t>(length) + 1), 0);
    FS_FreeFile(buffer);
    // With a null buffer pointer the call only reports the length. It hands out nothing, so no
    // FS_FreeFile follows.
    EXPECT_EQ(FS_ReadFile(c.name, nullptr), length);
  }
  EXPECT_EQ(openHandleCount(), 0);
}

TEST_F(FsReadTest, FreeingEveryBufferResetsTheTemporaryHunk) {
  write("base/basek3/a.txt", std::string(5000, 'a'));
  write("base/basek3/b.txt", std::string(7000, 'b'));
  start();
  // The baseline is taken after start(), so that only the two reads below can change it.
  const int32_t freeBefore = Hunk_RemainingBytes();
  void* a = nullptr;
  void* b = nullptr;
  FS_ReadFile("a.txt", &a);
  FS_ReadFile("b.txt", &b);
  EXPECT_EQ(FS_OpenLoadCount(), 2);
  EXPECT_LT(Hunk_RemainingBytes(), freeBefore);
  // Freed out of order: only the reset at a count of 0 gives the space back.
  PrintedBy([&] { FS_FreeFile(a); });
  EXPECT_EQ(FS_OpenLoadCount(), 1);
  FS_FreeFile(b);
  EXPECT_EQ(FS_OpenLoadCount(), 0);
  EXPECT_EQ(Hunk_RemainingBytes(), freeBefore);
}

TEST_F(FsReadTest, ShortOrDamagedEntriesAreErrorsNotBuffers) {
  const std::string path = scratch.path() + "/base/basek3/pak0.pk3";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    Pk3Writer writer(path);
    writer.add("good.txt", "good");
    // Headers claiming more than the archive holds.
    writer.addRaw("short.bin", "ten bytes!", 1000, corvane_test::pk3Crc32("ten bytes!"));
  }
  // Damage the deflated stream of an entry in place.
  {
    Pk3Writer writer(scratch.path() + "/base/basek3/pak1.pk3");
    writer.add("inflate.bin", std::string(4000, 'q') + std::string(4000, 'r'));
  }
  // The writer's scope has closed by now, so its archive can be read back, altered in memory and
  // written over the old one.
  std::string bytes = corvane_test::readWholeFile(scratch.path() + "/base/basek3/pak1.pk3");
  // A zip local header has 30 fixed bytes followed by the name. The 11 characters of inflate.bin
  // put the data at offset 41, and the loop overwrites bytes 43 to 52. The headers stay intact, so
  // the entry is still found and fails only while being read.
  const size_t dataStart = 30 + std::strlen("inflate.bin");
  for (size_t i = dataStart + 2; i < dataStart + 12; ++i) {
    bytes[i] = static_cast<char>(0xff);
  }
  {
    std::FILE* out = std::fopen((scratch.path() + "/base/basek3/pak1.pk3").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  start();
  // The two entries fail differently: short.bin claims 1000 bytes but holds 10, while inflate.bin
  // has a broken deflate stream. Both must return -1 with a warning, a null buffer and no load
  // left counted.
  for (const char* name : {"short.bin", "inflate.bin"}) {
    SCOPED_TRACE(name);
    void* buffer = reinterpret_cast<void*>(1);
    std::string printed = PrintedBy([&] { EXPECT_EQ(FS_ReadFile(name, &buffer), -1); });
    EXPECT_EQ(buffer, nullptr);
    EXPECT_NE(printed.find("WARNING: "), std::string::npos);
    EXPECT_EQ(FS_OpenLoadCount(), 0);
  }
  void* buffer = nullptr;
  // The good entry shares pak0.pk3 with short.bin, so the failed read must leave that archive
  // usable.
  EXPECT_EQ(FS_ReadFile("good.txt", &buffer), 4);
  FS_FreeFile(buffer);
  EXPECT_EQ(openHandleCount(), 0);
}

TEST_F(FsReadTest, FailedAllocationLeavesNoCountAndNoHandle) {
  // At 2 MB the file cannot fit the fixture's 1 MB hunk. The error leaves FS_ReadFile midway, yet
  // the count and the open handle must both be undone.
  write("base/basek3/huge.bin", std::string(2 * 1024 * 1024, 'h'));
  start();
  void* buffer = nullptr;
  EXPECT_NE(dropMessage([&] { FS_ReadFile("huge.bin", &buffer); }).find("Hunk_AllocateTempMemory: failed"),
            std::string::npos);
  EXPECT_EQ(FS_OpenLoadCount(), 0);
  EXPECT_EQ(openHandleCount(), 0);
}

TEST_F(FsReadDeathTest, BadArgumentsAreFatal) {
  start();
  // EXPECT_EXIT runs each statement in a child process, so the fatal exit with code 3 doesn't end
  // the test itself.
  EXPECT_EXIT(FS_ReadFile("", nullptr), testing::ExitedWithCode(3), "FS_ReadFile with empty name");
  EXPECT_EXIT(FS_FreeFile(nullptr), testing::ExitedWithCode(3), "FS_FreeFile\\( NULL \\)");
  EXPECT_EXIT(FS_WriteFile("x", nullptr, 0), testing::ExitedWithCode(3), "FS_WriteFile: NULL parameter");
}

TEST_F(FsTest, WriteFileReportsAFailedOpen) {
  start();
  // A directory already holding the target's name makes opening it for writing fail.
  std::filesystem::create_directories(home + "/basek3/adir");
  EXPECT_EQ(PrintedBy([] { FS_WriteFile("adir", "x", 1); }), "Failed to open adir\n");
}

TEST_F(FsTest, LocatesModulesOnePakPerGameDirectory) {
  pk3("base/basek3/pak0.pk3", {{"vm/kagame.kvm", "old"}});
  pk3("base/basek3/pak1.pk3", {{"vm/kagame.kvm", "new"}});
  pk3("base/mod/zmod.pk3", {{"vm/kagame.kvm", "mod"}});
  set("fs_game", "mod");
  start();
  // A null cursor starts the search at the front. Each find leaves the cursor on its location, and
  // passing it back continues behind that: zmod.pk3, then pak1.pk3, then -1.
  searchLocation_t* cursor = nullptr;
  char native[64] = "untouched";
  ASSERT_EQ(FS_LocateGameModule(&cursor, native, sizeof(native), "kagame", 1), 2);
  EXPECT_STREQ(native, "untouched");
  ASSERT_NE(cursor->pak, nullptr);
  EXPECT_NE(std::strstr(cursor->pak->fileName, "/mod/zmod.pk3"), nullptr);
  void* buffer = nullptr;
  // Reading through the cursor gets the copy just located. The three copies differ in content, so
  // "mod" proves which one was read.
  EXPECT_EQ(FS_ReadFileFromSearchLocation("vm/kagame.kvm", cursor, 0, &buffer), 3);
  EXPECT_EQ(std::string(static_cast<const char*>(buffer), 3), "mod");
  FS_FreeFile(buffer);

  ASSERT_EQ(FS_LocateGameModule(&cursor, nullptr, 0, "kagame", 0), 2);
  EXPECT_NE(std::strstr(cursor->pak->fileName, "/basek3/pak1.pk3"), nullptr);
  // pak0.pk3 lies in the same game directory as pak1.pk3: not tried.
  EXPECT_EQ(FS_LocateGameModule(&cursor, nullptr, 0, "kagame", 0), -1);
}

TEST_F(FsTest, PlainModuleFilesCountEvenEmptyButNotOnAPureServer) {
  write("home/basek3/vm/kagame.kvm", "");
  pk3("base/basek3/pak0.pk3", {{"vm/kagame.kvm", "packed"}});
  start();
  searchLocation_t* cursor = nullptr;
  // The result is the found location, not the file's size, so an empty module file still counts
  // and stops the search before the pak.
  ASSERT_EQ(FS_LocateGameModule(&cursor, nullptr, 0, "kagame", 0), 2);
  EXPECT_NE(cursor->dir, nullptr);
  // Native libraries are never loaded: a "ppc.so" beside the module changes nothing.
  write("home/basek3/kagameppc.so", "native");
  // Without this reset the search would go on behind the earlier find instead of starting over.
  cursor = nullptr;
  ASSERT_EQ(FS_LocateGameModule(&cursor, nullptr, 0, "kagame", 1), 2);
  EXPECT_NE(cursor->dir, nullptr);

  // With pak0.pk3 as the sole pure checksum, the plain file that won both earlier searches is
  // passed over and the packed module is found.
  const int32_t pure[] = {pakNamed("/pak0.pk3")->checksum};
  fsSetPureChecksums(pure, 1);
  cursor = nullptr;
  ASSERT_EQ(FS_LocateGameModule(&cursor, nullptr, 0, "kagame", 0), 2);
  EXPECT_NE(cursor->pak, nullptr);
}

}  // namespace
