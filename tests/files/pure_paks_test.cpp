// The pure-server pak lists: the loaded and referenced lists as texts, in search
// order, against checksums worked out by hand (MD4 over the entries' CRCs); the pure
// validation text; reference flags; the client's store of the server's lists, the
// pure rules it switches on and the reload that undoes a pure order; and refusal of
// referenced names that are no plain pak names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "listings_fixture.h"

namespace {

using fs_test::FsListsTest;
using fs_test::PrintedBy;

// Pak checksums of the fixture below, computed outside the engine: MD4 of the entries'
// CRC-32 values as little-endian words (the feed first for the pure checksum), the
// four digest words read little-endian and XORed together.
constexpr int32_t FEED = 12345;
constexpr int32_t SUM_A = 1772843534;  // {"hello"}
constexpr int32_t PURE_A = -1287744389;
constexpr int32_t SUM_B = -535119625;  // {"hello", "world"}
constexpr int32_t PURE_B = 741990086;
constexpr int32_t SUM_C = 1136794377;  // {"one"}
constexpr int32_t PURE_C = -891305444;
constexpr int32_t SUM_D = -567001167;  // {"two"}
constexpr int32_t PURE_D = 203813104;

std::string numbers(std::initializer_list<int32_t> values) {
  std::string out;
  for (int32_t v : values) {
    out += std::to_string(v) + " ";
  }
  return out;
}

class FsPureLists : public FsListsTest {
 protected:
  // Search order: mymod's zz (outside the base game), basek3mod's pakd (whose name
  // begins with the base game's, so it counts as inside), basek3's pak1, then pak0.
  void SetUp() override {
    FsListsTest::SetUp();
    pk3("base/basek3/pak0.pk3", {{"a.bin", "hello"}});
    pk3("base/basek3/pak1.pk3", {{"a.bin", "hello"}, {"b.bin", "world"}});
    pk3("base/basek3mod/pakd.pk3", {{"two.bin", "two"}});
    pk3("base/mymod/zz.pk3", {{"one.bin", "one"}});
    set("fs_basegame", "basek3mod");
    set("fs_game", "mymod");
    fsSearch().pureFeed = FEED;
    start();
    a = pakNamed("/pak0.pk3");
    b = pakNamed("/pak1.pk3");
    c = pakNamed("/zz.pk3");
    d = pakNamed("/pakd.pk3");
  }
  pakArchive_t* a = nullptr;
  pakArchive_t* b = nullptr;
  pakArchive_t* c = nullptr;
  pakArchive_t* d = nullptr;
};

TEST_F(FsPureLists, ChecksumsMatchTheHandComputedValues) {
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->checksum, SUM_A);
  EXPECT_EQ(a->pureChecksum, PURE_A);
  EXPECT_EQ(b->checksum, SUM_B);
  EXPECT_EQ(b->pureChecksum, PURE_B);
  EXPECT_EQ(c->checksum, SUM_C);
  EXPECT_EQ(c->pureChecksum, PURE_C);
  EXPECT_EQ(d->checksum, SUM_D);
  EXPECT_EQ(d->pureChecksum, PURE_D);
}

TEST_F(FsPureLists, LoadedListsNameEveryPakInSearchOrder) {
  EXPECT_EQ(FS_LoadedPakChecksumList(), numbers({SUM_C, SUM_D, SUM_B, SUM_A}));
  EXPECT_EQ(FS_LoadedPakPureChecksumList(), numbers({PURE_C, PURE_D, PURE_B, PURE_A}));
  EXPECT_STREQ(FS_LoadedPakNameList(), "zz pakd pak1 pak0");
}

TEST_F(FsPureLists, ReferencedListsTakeFlaggedPaksAndThoseOutsideTheBaseGame) {
  EXPECT_EQ(FS_ReferencedPakChecksumList(), numbers({SUM_C}));
  EXPECT_STREQ(FS_ReferencedPakNameList(), "mymod/zz");
  b->referenceFlags = PAKREF_CGAME;
  a->referenceFlags = PAKREF_UI;
  EXPECT_EQ(FS_ReferencedPakChecksumList(), numbers({SUM_C, SUM_B, SUM_A}));
  EXPECT_STREQ(FS_ReferencedPakNameList(), "mymod/zz basek3/pak1 basek3/pak0");
}

TEST_F(FsPureLists, ValidationTextListsTheModulePaksThenTheGeneralOnesAndTheirCode) {
  // No module paks: the at-sign, the general paks, and 2 ^ feed ^ A ^ B.
  b->referenceFlags = PAKREF_GENERAL;
  a->referenceFlags = PAKREF_GENERAL;
  EXPECT_EQ(FS_ReferencedPakPureChecksumList(), "@ " + numbers({PURE_B, PURE_A, 2 ^ FEED ^ PURE_B ^ PURE_A}));
  EXPECT_EQ(2 ^ FEED ^ PURE_B ^ PURE_A, -1626899834);

  // A pak used for two kinds is listed in each part; the first flagged pak wins.
  b->referenceFlags = PAKREF_GENERAL | PAKREF_CGAME;
  a->referenceFlags = PAKREF_GENERAL | PAKREF_UI | PAKREF_CGAME;
  EXPECT_EQ(FS_ReferencedPakPureChecksumList(),
            numbers({PURE_B, PURE_A}) + "@ " + numbers({PURE_B, PURE_A, -1626899834}));

  // Nothing referenced: the feed alone (count 0).
  FS_ResetPakReferences(0);
  EXPECT_EQ(FS_ReferencedPakPureChecksumList(), "@ " + numbers({FEED}));
}

TEST_F(FsPureLists, ResettingReferencesClearsTheGivenBitsOrAll) {
  a->referenceFlags = PAKREF_GENERAL | PAKREF_UI | PAKREF_CGAME;
  b->referenceFlags = PAKREF_UI;
  FS_ResetPakReferences(PAKREF_UI | PAKREF_CGAME);
  EXPECT_EQ(a->referenceFlags, PAKREF_GENERAL);
  EXPECT_EQ(b->referenceFlags, 0);
  FS_ResetPakReferences(0);
  EXPECT_EQ(a->referenceFlags, 0);
}

TEST_F(FsPureLists, ServersLoadedListSwitchesThePureRulesOn) {
  EXPECT_EQ(FS_PakOnPureList(b), 1);  // no pure list: every pak
  PrintedBy([] { FS_SetServerLoadedPaks((std::to_string(SUM_C) + " " + std::to_string(SUM_A)).c_str(), "zz pak0"); });
  EXPECT_EQ(fsSearch().pureCount, 2);
  EXPECT_EQ(FS_PakOnPureList(a), 1);
  EXPECT_EQ(FS_PakOnPureList(b), 0);
  // b.bin lives only in the unlisted pak1; a.bin is found in pak0 behind it.
  fsHandle_t handle = 0;
  EXPECT_EQ(FS_FOpenFileRead("b.bin", &handle, 0), -1);
  EXPECT_EQ(FS_FOpenFileRead("a.bin", &handle, 0), 5);
  FS_CloseHandle(handle);
  EXPECT_EQ(a->referenceFlags, PAKREF_GENERAL);
  EXPECT_EQ(b->referenceFlags, 0);

  // Cleared without a reorder: only the list goes, the search list stays.
  const searchLocation_t* before = fsSearch().searchList;
  PrintedBy([] { FS_SetServerLoadedPaks("", ""); });
  EXPECT_EQ(fsSearch().pureCount, 0);
  EXPECT_EQ(fsSearch().searchList, before);
  EXPECT_EQ(FS_PakOnPureList(b), 1);

  // A word that is no number reads as 0.
  PrintedBy([] { FS_SetServerLoadedPaks("x 7", nullptr); });
  EXPECT_EQ(fsSearch().pureCount, 2);
  EXPECT_EQ(fsSearch().pureChecksums[0], 0);
  EXPECT_EQ(fsSearch().pureChecksums[1], 7);
}

TEST_F(FsPureLists, ClearingAfterAPureReorderReloadsTheFileSystem) {
  write("base/basek3/default.cfg", "// defaults");
  PrintedBy([] { FS_SetServerLoadedPaks((std::to_string(SUM_A) + " " + std::to_string(SUM_B)).c_str(), ""); });
  EXPECT_EQ(FS_RestartIfNeeded(FEED, 0), 0);  // applies the pure order
  ASSERT_EQ(fsSearch().pureOrderApplied, 1);
  ASSERT_NE(fsSearch().searchList->pak, nullptr);
  EXPECT_EQ(fsSearch().searchList->pak->checksum, SUM_A);

  PrintedBy([] { FS_SetServerLoadedPaks("", ""); });
  EXPECT_EQ(fsSearch().pureCount, 0);
  EXPECT_EQ(fsSearch().pureOrderApplied, 0);
  // Built afresh: the mod's directory leads again.
  ASSERT_NE(fsSearch().searchList->dir, nullptr);
  EXPECT_STREQ(fsSearch().searchList->dir->gameDir, "mymod");
}

TEST_F(FsPureLists, ReferencedListCountsOnlyChecksumsThatHaveNames) {
  FS_SetServerReferencedPaks("1 2 3", "mymod/a mymod/b");
  EXPECT_EQ(fsServerRefCount(), 2);
  EXPECT_EQ(fsServerRefChecksum(1), 2);
  EXPECT_STREQ(fsServerRefName(1), "mymod/b");
  FS_SetServerReferencedPaks("1 2 3", "");
  EXPECT_EQ(fsServerRefCount(), 0);
  FS_SetServerReferencedPaks("1", "mymod/a mymod/b");
  EXPECT_EQ(fsServerRefCount(), 1);
  FS_SetServerReferencedPaks("", "mymod/a");
  EXPECT_EQ(fsServerRefCount(), 0);
}

TEST_F(FsPureLists, ReferencedNamesThatAreNoPlainPakNamesAreRefused) {
  const std::string printed = PrintedBy([] {
    FS_SetServerReferencedPaks("1 2 3 4 5 6",
                               "mymod/good x@basek3/autoexec.cfg@y ../evil mymod/ok.v2 basek3/.hidden a/b/c");
  });
  EXPECT_EQ(fsServerRefCount(), 6);
  const char* expected[] = {"mymod/good", "", "", "mymod/ok.v2", "", ""};
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(fsServerRefName(i), expected[i]);
  }
  EXPECT_NE(printed.find("WARNING: Invalid download name x@basek3/autoexec.cfg@y\n"), std::string::npos);
  EXPECT_NE(printed.find("WARNING: Invalid download name ../evil\n"), std::string::npos);
  EXPECT_EQ(printed.find("mymod/good"), std::string::npos);
}

TEST_F(FsListsTest, PakListTextsLongerThanTheirBufferEndAtAWholeItem) {
  // Fifty names of 180 characters do not fit 8191: the text ends at a whole name.
  for (int i = 0; i < 50; ++i) {
    pk3("base/basek3/" + std::to_string(10 + i) + std::string(178, 'n') + ".pk3", {{"f", "x"}});
  }
  start();
  const std::string names = FS_LoadedPakNameList();
  ASSERT_LT(names.size(), 8192u);
  ASSERT_GT(names.size(), 8000u);
  size_t items = 0;
  for (size_t at = 0; at < names.size(); at += 181) {
    SCOPED_TRACE(at);
    EXPECT_EQ(names.substr(at + 2, 178), std::string(178, 'n'));
    ++items;
  }
  EXPECT_EQ(names.size(), items * 181 - 1);
  // Checksums stay whole numbers too (the same rule); here they all fit.
  const std::string sums = FS_LoadedPakChecksumList();
  EXPECT_EQ(sums.back(), ' ');
}

}  // namespace
