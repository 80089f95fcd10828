// The download side: the list of referenced paks the client lacks in both forms,
// stock paks, local names beside an existing file, whole entries in a small buffer,
// server names that try to pick another local file, the checksum test of a finished
// download, and the rule for pak names a server may send.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "listings_fixture.h"

namespace {

using fs_test::FsListsTest;
using fs_test::PrintedBy;

class FsDownload : public FsListsTest {
 protected:
  // The list as the client asks for it; "<none>" when nothing is missing.
  static std::string missing(int32_t downloadForm, int32_t size = 4096) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1, 'z');
    buffer[0] = '\0';
    const int32_t result = FS_ListMissingPaks(buffer.data(), size, downloadForm);
    EXPECT_EQ(buffer[static_cast<size_t>(size)], 'z') << "nothing is written past the buffer";
    return result ? std::string(buffer.data()) : "<none>";
  }
  static void reference(const std::string& checksums, const std::string& names) {
    PrintedBy([&] { FS_SetServerReferencedPaks(checksums.c_str(), names.c_str()); });
  }
};

TEST_F(FsDownload, ListsReferencedPaksThatNoLocalPakMatches) {
  pk3("base/mymod/have.pk3", {{"x", "have"}});
  set("fs_game", "mymod");
  start();
  const int32_t have = checksumOf("/have.pk3");
  reference(std::to_string(have) + " 1234 -5", "mymod/have mymod/maps1 other/maps2");
  EXPECT_EQ(missing(1), "@mymod/maps1.pk3@mymod/maps1.pk3@other/maps2.pk3@other/maps2.pk3");
  EXPECT_EQ(missing(0), "mymod/maps1.pk3\nother/maps2.pk3\n");
}

TEST_F(FsDownload, AnExistingLocalFileGetsTheChecksumInItsNewName) {
  write("home/mymod/maps1.pk3", "an older copy");
  start();
  reference("1234 -5", "mymod/maps1 mymod/maps2");
  EXPECT_EQ(missing(1), "@mymod/maps1.pk3@mymod/maps1.000004d2.pk3@mymod/maps2.pk3@mymod/maps2.pk3");
  EXPECT_EQ(missing(0), "mymod/maps1.pk3 (local file exists with wrong checksum)\nmymod/maps2.pk3\n");
  reference("-5", "mymod/maps1");
  EXPECT_EQ(missing(1), "@mymod/maps1.pk3@mymod/maps1.fffffffb.pk3");
}

TEST_F(FsDownload, StockPaksAreNeverListed) {
  start();
  reference("1 2 3 4 5", "basek3/pak3 BASEK3\\PAK8 brackwater/pak0 basek3/pak9 brackwater/pak4");
  EXPECT_EQ(missing(0), "basek3/pak9.pk3\nbrackwater/pak4.pk3\n");
}

TEST_F(FsDownload, NothingReferencedLeavesTheBufferAlone) {
  start();
  char buffer[16] = "untouched";
  reference("1 2 3", "");
  EXPECT_EQ(FS_ListMissingPaks(buffer, sizeof(buffer), 1), 0);
  EXPECT_STREQ(buffer, "untouched");
  reference("", "");
  EXPECT_EQ(FS_ListMissingPaks(buffer, sizeof(buffer), 0), 0);
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(FsDownload, AnEntryThatDoesNotFitIsLeftOutWhole) {
  start();
  reference("1 2", "mymod/aa mymod/bb");
  const std::string one = "@mymod/aa.pk3@mymod/aa.pk3";  // 26 characters
  EXPECT_EQ(missing(1, 28), one);
  EXPECT_EQ(missing(1, 27), "<none>");  // 26 characters would reach size - 1
  EXPECT_EQ(missing(1, 53), one);
  EXPECT_EQ(missing(1, 54), one + "@mymod/bb.pk3@mymod/bb.pk3");
  EXPECT_EQ(missing(1, 1), "<none>");
}

TEST_F(FsDownload, ServerNamesCannotChooseAnotherLocalFile) {
  start();
  // Each name tries to leave the game directory, to shift the @-separated pairs, to
  // name something other than a pak, or to pass more than one directory level.
  const char* hostile[] = {
      "x@basek3/autoexec.cfg@y", "../autoexec", "mymod/../../etc/x", "/abs/x",  "mymod\\..\\x",
      "C:/x",                    "mymod/a;quit", "mymod/\"x\"",       "a/b/c",   ".hidden/x",
      "mymod/.x",                "mymod/",       "/x",                "mymod/a*",
  };
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FS_ServerPakNameValid(name), 0);
  }
  std::string checksums;
  std::string names;
  for (const char* name : hostile) {
    checksums += "7 ";
    names += std::string(names.empty() ? "" : " ") + name;
  }
  reference(checksums, names);
  EXPECT_EQ(missing(1), "<none>");
  EXPECT_EQ(missing(0), "<none>");
  // A blank cannot arrive inside one name (the list is split at blanks), but the rule
  // refuses it all the same.
  EXPECT_EQ(FS_ServerPakNameValid("mymod/a b"), 0);
}

TEST_F(FsDownload, PlainPakNamesAreValid) {
  const char* valid[] = {"mymod/maps1", "basek3/pak0", "mymod/maps.v2", "MyMod/Zz_-+()"};
  for (const char* name : valid) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FS_ServerPakNameValid(name), 1);
  }
  EXPECT_EQ(FS_ServerPakNameValid(nullptr), 0);
  EXPECT_EQ(FS_ServerPakNameValid(""), 0);
  // The local name with its checksum must still fit 255 characters.
  EXPECT_EQ(FS_ServerPakNameValid(("m/" + std::string(240, 'x')).c_str()), 1);
  EXPECT_EQ(FS_ServerPakNameValid(("m/" + std::string(241, 'x')).c_str()), 0);
}

TEST_F(FsDownload, FinishedDownloadIsAcceptedOnlyWithAReferencedChecksum) {
  const std::string good = pk3("home/mymod/new.pk3", {{"maps/m.bsp", "contents"}});
  const std::string other = pk3("home/mymod/other.pk3", {{"maps/m.bsp", "different"}});
  const std::string notZip = write("home/mymod/broken.pk3", "not a zip archive");
  set("fs_game", "mymod");
  start();
  pakArchive_t* pak = pakNamed("/new.pk3");
  ASSERT_NE(pak, nullptr);
  reference("99 " + std::to_string(pak->checksum), "mymod/x mymod/new");
  EXPECT_EQ(FS_PakChecksumListed(good.c_str()), 1);
  EXPECT_EQ(FS_PakChecksumListed(other.c_str()), 0);
  EXPECT_EQ(FS_PakChecksumListed(notZip.c_str()), 0);
  EXPECT_EQ(FS_PakChecksumListed((home + "/absent.pk3").c_str()), 0);
  EXPECT_EQ(FS_PakChecksumListed(nullptr), 0);
  // Checksums without names do not count.
  reference(std::to_string(pak->checksum), "");
  EXPECT_EQ(FS_PakChecksumListed(good.c_str()), 0);
}

TEST(FsStockPak, NamesGameDirectoryAndNumberBelowTheCount) {
  struct stockCase_t {
    const char* name;
    const char* gameDir;
    int32_t count;
    int32_t stock;
  };
  const stockCase_t cases[] = {
      {"brackwater\\pak2", "brackwater", 4, 1}, {"brackwater/pak5", "brackwater", 4, 0},
      {"BASEK3/PAK8", "basek3", 9, 1},          {"basek3/pak9", "basek3", 9, 0},
      {"basek3/pak0", "basek3", 0, 0},          {"basek3/pak8", "basek3", 20, 1},
      {"basek3/pak10", "basek3", 20, 0},        {"basek3:pak1", "basek3", 9, 1},
      {"basek3/pak1.pk3", "basek3", 9, 0},      {"other/pak1", "basek3", 9, 0},
  };
  for (const stockCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FS_IsStockPak(c.name, c.gameDir, c.count), c.stock);
  }
  EXPECT_EQ(FS_IsStockPak(nullptr, "basek3", 9), 0);
}

}  // namespace
