// The file system through the hooks the engine installs: the journal's record and
// replay of configuration reads, and safe mode from the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/cmd.h"
#include "core/hunk.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "files/files_fixture.h"

namespace {

using corvane_test::PrintedBy;

// These tests run the file system on scratch directories with the engine's hooks installed, so
// that a configuration read passes through the journal: its length and bytes are appended to
// journaldata.dat while recording and taken from there in replay. The hunk has to exist before a
// whole file is read, and the file system must be started before the journal, whose files it
// opens. The last test uses the same set-up to see that "+safe" on the command line keeps a game
// change from running a configuration.
class EngineFiles : public fs_test::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    // Whole-file reads take hunk memory: a dedicated server's 1 MB hunk.
    set("dedicated", "1");
    set("com_hunkMegs", "1");
    PrintedBy([] { Hunk_Startup(); });
    Com_InstallEngineHooks();
  }
  void TearDown() override {
    // The journal's handles belong to the file system being reset.
    if (FS_IsReady()) {
      Com_CloseJournal();
    }
    // The file system goes before the hunk its reads took memory from; the hooks are removed last,
    // so that they do not reach into other suites.
    FsTest::TearDown();
    Hunk_Shutdown();
    Com_SetErrorHooks(nullptr);
    Hunk_RemoveClearHooks();
  }
};

using EngineFilesDeathTest = EngineFiles;

TEST_F(EngineFiles, JournalRecordsConfigurationReadsAndReplaysThem) {
  write("base/basek3/a.cfg", "seta a 1\n");
  write("base/basek3/plain.txt", "not journaled");
  start();
  set("journal", "1");
  PrintedBy([] { Com_StartJournal(); });
  ASSERT_EQ(Com_JournalMode(), JOURNAL_RECORD);
  void* buffer = nullptr;
  PrintedBy([&] {
    EXPECT_EQ(FS_ReadFile("missing.cfg", &buffer), -1);
    EXPECT_EQ(FS_ReadFile("a.cfg", nullptr), 9);
    EXPECT_EQ(FS_ReadFile("a.cfg", &buffer), 9);
    FS_FreeFile(buffer);
    EXPECT_EQ(FS_ReadFile("plain.txt", &buffer), 13);
    FS_FreeFile(buffer);
  });
  Com_CloseJournal();
  const std::string recorded = corvane_test::readWholeFile(home + "/basek3/journaldata.dat");
  const int32_t nine = 9;
  // Each journaled read writes a 4-byte length first: 0 for the missing file, 9 for the query
  // without a buffer, then 9 with the 9 bytes of text, 21 bytes together. The .txt file adds
  // nothing.
  std::string expected(4, '\0');
  expected += std::string(reinterpret_cast<const char*>(&nine), 4);
  expected += std::string(reinterpret_cast<const char*>(&nine), 4) + "seta a 1\n";
  EXPECT_EQ(recorded, expected);

  // The replay reads the journal, not the disk.
  std::filesystem::remove(base + "/basek3/a.cfg");
  write("base/basek3/missing.cfg", "now present");
  // Replay needs both files to open; no events are taken here, so an empty one will do.
  write("home/basek3/journal.dat", "");
  set("journal", "2");
  PrintedBy([] { Com_StartJournal(); });
  ASSERT_EQ(Com_JournalMode(), JOURNAL_REPLAY);
  // The entries are used up in the order of recording. The first holds length 0, which a call
  // without a buffer gets back as 1, not as -1.
  EXPECT_EQ(FS_ReadFile("missing.cfg", nullptr), 1);
  EXPECT_EQ(FS_ReadFile("a.cfg", nullptr), 9);
  ASSERT_EQ(FS_ReadFile("a.cfg", &buffer), 9);
  EXPECT_STREQ(static_cast<const char*>(buffer), "seta a 1\n");
  FS_FreeFile(buffer);
  // Out of recorded data: missing.
  EXPECT_EQ(FS_ReadFile("a.cfg", &buffer), -1);
  EXPECT_EQ(buffer, nullptr);
  Com_CloseJournal();
}

TEST_F(EngineFilesDeathTest, DamagedJournalLengthIsFatal) {
  start();
  // A negative length must end the program before it is used as a size for memory or for a read.
  const int32_t negative = -20;
  write("home/basek3/journaldata.dat", std::string(reinterpret_cast<const char*>(&negative), 4));
  write("home/basek3/journal.dat", "");
  set("journal", "2");
  PrintedBy([] { Com_StartJournal(); });
  void* buffer = nullptr;
  EXPECT_EXIT(FS_ReadFile("a.cfg", &buffer), testing::ExitedWithCode(3), "Read from journalDataFile failed");
}

TEST_F(EngineFiles, SafeModeSkipsTheConfigurationOfANewGame) {
  Cmd_RegisterBuiltins();
  write("base/basek3/default.cfg", "// defaults\n");
  // The first start comes before the command line is split, so "+safe" is in force only for the
  // reload with the new game.
  PrintedBy([] { FS_InitAtStartup(); });
  static char commandLine[] = "+safe";
  Com_SplitCommandLine(commandLine);
  set("fs_game", "mod");
  PrintedBy([] { FS_Reload(0); });
  // The real "exec" is registered, so anything a queued configuration printed would appear here.
  EXPECT_EQ(PrintedBy([] { Cbuf_RunPending(); }), "");
}

}  // namespace
