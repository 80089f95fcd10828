// The base-pak check: stand-alone decision, the missing-data error and its wording,
// mismatching and renamed paks, the demo pak, the expansion, and the shipped empty
// table that accepts whatever it finds.
#include <gtest/gtest.h>

#include <string>

#include "files_fixture.h"

namespace {

using fs_test::FsTest;
using fs_test::FsTestDeathTest;
using fs_test::PrintedBy;

// A pak per name, each with its own contents so every checksum differs.
class FsBasePakTest : public FsTest {
 protected:
  // The entry's content is the pak's own relative path, so the checksum goes with the name. A pak
  // made under another name matches no table entry, while a file copy of a listed pak matches
  // under whatever name it has.
  void makePak(const std::string& relative) { pk3("base/" + relative, {{"id.txt", relative}}); }

  // The checksum FS_OpenPak gives the pak at base/relative.
  uint32_t checksumOf(const std::string& relative) {
    // The pak must already have been written, because its checksum is read from the opened
    // archive.
    pakArchive_t* pak = FS_OpenPak((base + "/" + relative).c_str(), "x.pk3");
    const auto sum = static_cast<uint32_t>(pak->checksum);
    // The checksum is copied out first, since the archive is released here.
    fsFreePak(pak);
    return sum;
  }

  // A table naming basek3/pak0..8 and brackwater/pak0..3 as written by makePak.
  basePakTable_t tableOfWrittenPaks() {
    // Zeroed at the start, so hasDemo stays 0 unless a test fills in the demo entry. Each pak is
    // written before its checksum is taken. Tests delete or alter files afterwards, and the table
    // goes on expecting the originals.
    basePakTable_t table{};
    table.baseCount = 9;
    for (int d = 0; d < 9; ++d) {
      const std::string name = "basek3/pak" + std::to_string(d) + ".pk3";
      makePak(name);
      table.base[d] = checksumOf(name);
    }
    table.expansionCount = 4;
    for (int d = 0; d < 4; ++d) {
      const std::string name = "brackwater/pak" + std::to_string(d) + ".pk3";
      makePak(name);
      table.expansion[d] = checksumOf(name);
    }
    return table;
  }

  // Returns what the check prints. In the death tests it does not return, as the fatal error ends
  // the child process.
  std::string check() {
    return PrintedBy([] { FS_CheckBasePaks(); });
  }
};

using FsBasePakDeathTest = FsBasePakTest;

TEST(FsBasePaks, DescribesMissingPaksAsARangeOrAList) {
  struct rangeCase_t {
    int32_t found;
    int32_t count;
    const char* expected;
  };
  // Bit n of found stands for pak n being present, and the text names the clear bits below count.
  // For example, 0x1ff without bits 3 and 5 is 0x1d7, which names pak3 and pak5. With found 1, the
  // unbroken run from 1 to 8 becomes a range, whereas 0xc of 4 leaves two paks, 0 and 1, which are
  // joined by "and".
  const rangeCase_t cases[] = {
      {0, 9, " \"pak0.pk3\" through \"pak8.pk3\""},
      {0x1ff & ~((1 << 3) | (1 << 5)), 9, " \"pak3.pk3\" and \"pak5.pk3\""},
      {0x1ff & ~((1 << 1) | (1 << 3) | (1 << 5)), 9, " \"pak1.pk3\", \"pak3.pk3\", and \"pak5.pk3\""},
      {1, 9, " \"pak1.pk3\" through \"pak8.pk3\""},
      {0x1fe, 9, " \"pak0.pk3\""},
      {0xc, 4, " \"pak0.pk3\" and \"pak1.pk3\""},
      {0x1ff, 9, ""},
  };
  for (const rangeCase_t& c : cases) {
    SCOPED_TRACE(c.expected);
    char text[1024] = "";
    FS_DescribePakRange(text, c.found, c.count);
    EXPECT_STREQ(text, c.expected);
  }
}

TEST_F(FsBasePakTest, AnotherGameWithoutBasePaksRunsStandAlone) {
  set("com_basegame", "othergame");
  fsSetKnownBasePaks(nullptr);
  start("othergame");
  // Finding no paks is no error for a game other than the default one. The check ends without a
  // message and turns com_standalone on.
  EXPECT_EQ(check(), "");
  EXPECT_STREQ(Cvar_ReadString("com_standalone"), "1");
}

TEST_F(FsBasePakTest, TheShippedEmptyTableAcceptsWhatItFinds) {
  // The gap between pak0 and pak4 is deliberate: with no known checksums to compare against,
  // neither the missing numbers nor the unknown contents are reported.
  makePak("basek3/pak0.pk3");
  makePak("basek3/pak4.pk3");
  start();
  EXPECT_EQ(check(), "");
  EXPECT_STREQ(Cvar_ReadString("com_standalone"), "0");
}

TEST_F(FsBasePakDeathTest, MissingBaseDataIsFatal) {
  basePakTable_t table = tableOfWrittenPaks();
  // The expansion's paks stay on disk, which shows that they do not make up for the missing base
  // data.
  std::filesystem::remove_all(base + "/basek3");
  fsSetKnownBasePaks(&table);
  start();
  EXPECT_EXIT(check(), testing::ExitedWithCode(3),
              "Kavrin 3 data files are missing. Please copy \"pak0.pk3\" through \"pak8.pk3\" from the \"basek3\" "
              "directory in your Kavrin 3 install or CD-ROM to:");
}

TEST_F(FsBasePakDeathTest, MissingPaksAreNamedInTheError) {
  basePakTable_t table = tableOfWrittenPaks();
  std::filesystem::remove(base + "/basek3/pak3.pk3");
  std::filesystem::remove(base + "/basek3/pak5.pk3");
  fsSetKnownBasePaks(&table);
  start();
  EXPECT_EXIT(check(), testing::ExitedWithCode(3), "Please copy \"pak3.pk3\" and \"pak5.pk3\" from");
}

TEST_F(FsBasePakTest, WarnsAboutMismatchesAndRenamedCopies) {
  basePakTable_t table = tableOfWrittenPaks();
  // Flipping the lowest bit in the table makes the intact pak3 look wrong. The warning prints the
  // checksum found on disk, so the expected text flips the bit back.
  table.base[3] ^= 1;
  // This pak has contents of its own and must not be mentioned. Writing it also creates base/mod,
  // which copy_file needs in place and would not make itself.
  makePak("mod/copy.pk3");
  std::filesystem::copy_file(base + "/basek3/pak2.pk3", base + "/mod/renamed.pk3");
  fsSetKnownBasePaks(&table);
  set("fs_game", "mod");
  start();
  const std::string printed = check();
  EXPECT_NE(printed.find("WARNING: basek3/pak3.pk3 is present but its checksum (" + std::to_string(table.base[3] ^ 1) +
                         ")\nis not correct. Please re-install the point release"),
            std::string::npos);
  EXPECT_NE(printed.find("WARNING: " + base + "/mod/renamed.pk3 is renamed pak file basek3/pak2.pk3\n"),
            std::string::npos);
  EXPECT_EQ(printed.find("copy.pk3"), std::string::npos);
  EXPECT_STREQ(Cvar_ReadString("com_standalone"), "0");
}

// Base data is recognised by checksum, not by path or name. The table's own directories are
// deleted, so mine.pk3 alone keeps othergame from counting as stand-alone.
TEST_F(FsBasePakDeathTest, ARenamedCopyIsBaseDataForTheStandAloneDecision) {
  basePakTable_t table = tableOfWrittenPaks();
  std::filesystem::create_directories(base + "/othergame");
  std::filesystem::copy_file(base + "/basek3/pak2.pk3", base + "/othergame/mine.pk3");
  std::filesystem::remove_all(base + "/basek3");
  std::filesystem::remove_all(base + "/brackwater");
  fsSetKnownBasePaks(&table);
  set("com_basegame", "othergame");
  start("othergame");
  // Stand-alone would end the check quietly; base data was seen, so it asks for the rest.
  EXPECT_EXIT(check(), testing::ExitedWithCode(3), "Kavrin 3 data files are missing");
}

TEST_F(FsBasePakTest, DemoPakStandsInForPakZero) {
  basePakTable_t table = tableOfWrittenPaks();
  std::filesystem::remove(base + "/basek3/pak0.pk3");
  makePak("demok3/pak0.pk3");
  // With the demo's checksum known, its pak0 counts in place of the deleted one, and the result is
  // a warning instead of the fatal missing-data error.
  table.hasDemo = 1;
  table.demo = checksumOf("demok3/pak0.pk3");
  fsSetKnownBasePaks(&table);
  set("fs_basegame", "demok3");
  start();
  EXPECT_NE(check().find("WARNING: It looks like you're using pak0.pk3\nfrom the demo."), std::string::npos);
}

TEST_F(FsBasePakDeathTest, MissingExpansionDataIsFatalOnlyWhileItIsTheGame) {
  basePakTable_t table = tableOfWrittenPaks();
  std::filesystem::remove(base + "/brackwater/pak1.pk3");
  fsSetKnownBasePaks(&table);
  start();
  // The missing expansion pak is passed over in silence while the base game is running.
  EXPECT_EQ(check(), "");
  // The file system is taken down before fs_game changes, so the next start builds its search
  // paths with brackwater as the game. The same missing pak is then fatal.
  FS_TearDown(0);
  set("fs_game", "brackwater");
  start();
  EXPECT_EXIT(check(), testing::ExitedWithCode(3),
              "Kavrin 3 Brackwater data files are missing. Please copy \"pak1.pk3\" from the \"brackwater\"");
}

}  // namespace
