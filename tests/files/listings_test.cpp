// File listings over real trees and pk3s: duplicates across locations, the depth and
// directory-prefix rules, extension forms, plain directories and the pure rules, the
// 4095-name limit, the filter form, sorting, the packed list for modules, the mod
// list and descriptions, and the names the console's completion is offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "listings_fixture.h"

namespace {

using corvane_test::Pk3Entry;
using fs_test::FsListsTest;
using fs_test::FsListsTestDeathTest;
using fs_test::PrintedBy;
using names_t = std::vector<std::string>;

TEST_F(FsListsTest, DuplicatesAcrossLocationsKeepTheEarliestSpelling) {
  write("home/basek3/maps/A.bsp", "x");
  pk3("base/basek3/pak0.pk3", {{"maps/a.bsp", "0"}, {"maps/c.bsp", "0"}});
  pk3("base/basek3/pak1.pk3", {{"maps/A.BSP", "1"}, {"maps/b.bsp", "1"}, {"maps/b.aas", "1"}});
  start();
  // Search order: the home directory, the base directory, pak1, pak0.
  EXPECT_EQ(listed("maps", ".bsp"), names_t({"A.bsp", "b.bsp", "c.bsp"}));
  EXPECT_EQ(listed("maps", ".aas"), names_t({"b.aas"}));
  EXPECT_EQ(listed("maps", ".none"), names_t());
  // The count starts at -1 so that the zero checked below proves a null directory still writes it,
  // besides returning a null list.
  int32_t count = -1;
  EXPECT_EQ(FS_ListMatchingFiles(nullptr, ".bsp", &count, 0), nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(FsListsTest, PakEntriesFollowTheDepthAndDirectoryRules) {
  // The entries are near misses of one another: soundx/y.wav and soundy.wav share only leading
  // letters with sound, and a/b/c/deep.cfg lies too deep for a listing of the top. The last entry
  // has capitals and backslashes, yet is expected as mixed.wav under sound, so pak names are
  // matched and returned in lower case with forward slashes.
  pk3("base/basek3/pak0.pk3", {
                                  {"sound/x.wav", "1"},
                                  {"sound/a/x.wav", "2"},
                                  {"sound/a/b/x.wav", "3"},
                                  {"soundx/y.wav", "4"},
                                  {"soundy.wav", "5"},
                                  {"default.cfg", "6"},
                                  {"scripts/a.cfg", "7"},
                                  {"a/b/c/deep.cfg", "8"},
                                  {"Sound\\Mixed.WAV", "9"},
                              });
  start();
  struct listCase_t {
    const char* directory;
    const char* extension;
    names_t names;
  };
  const std::vector<listCase_t> cases = {
      // Without a trailing separator: the directory and one level below it.
      {"sound", ".wav", {"x.wav", "a/x.wav", "mixed.wav"}},
      // With one: one level deeper, the same prefix taken off.
      {"sound/", ".wav", {"x.wav", "a/x.wav", "a/b/x.wav", "mixed.wav"}},
      {"sound\\", ".wav", {"x.wav", "a/x.wav", "a/b/x.wav", "mixed.wav"}},
      {"SOUND", ".WAV", {"x.wav", "a/x.wav", "mixed.wav"}},
      {"sound/a", ".wav", {"x.wav", "b/x.wav"}},
      // The top: two levels below the root, names unchanged.
      {"", ".cfg", {"default.cfg", "scripts/a.cfg"}},
      {"", "cfg", {"default.cfg", "scripts/a.cfg"}},
      {"sound", "", {"x.wav", "a/x.wav", "mixed.wav"}},
      {"soundx", ".wav", {"y.wav"}},
      // A directory is matched only as a whole path component: "sou" is no
      // directory, and "sound" never reaches into soundx/.
      {"sou", ".wav", {}},
      {"soundx/", ".wav", {"y.wav"}},
      {"scripts/a.cfg", "", {}},
  };
  // The names are compared unsorted, so each case also requires that matches come out in the order
  // the entries have in the archive.
  for (const listCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " " + c.extension);
    EXPECT_EQ(listed(c.directory, c.extension), c.names);
  }
}

TEST_F(FsListsTest, DirectoriesThatClimbOutAreNotListed) {
  write("base/basek3/maps/a.bsp", "x");
  // This file really exists beside the game directory. The two listings that climb to it would
  // find b.bsp if the path were followed, so their empty results come from the refusal and not
  // from a missing file.
  write("base/secret/b.bsp", "x");
  start();
  EXPECT_EQ(listed("maps", ".bsp"), names_t({"a.bsp"}));
  EXPECT_EQ(listed("../secret", ".bsp"), names_t());
  EXPECT_EQ(listed("maps/../../secret", ".bsp"), names_t());
  EXPECT_EQ(listed("c::x", ""), names_t());
}

TEST_F(FsListsTest, PlainDirectoriesListTheirOwnFilesAndSubdirectoriesOnRequest) {
  write("base/basek3/maps/a.bsp", "x");
  write("base/basek3/maps/B.BSP", "x");
  write("base/basek3/maps/notes.txt", "x");
  write("base/basek3/maps/sub/deep.bsp", "x");
  start();
  // The order in which a plain directory yields its files depends on the platform, so the result
  // is sorted before comparing. std::sort goes by byte value, which puts B.BSP ahead of a.bsp.
  names_t bsp = listed("maps", ".bsp");
  std::sort(bsp.begin(), bsp.end());
  EXPECT_EQ(bsp, names_t({"B.BSP", "a.bsp"}));
  // An extension of "/" asks for subdirectories instead of files. The empty extension below
  // returns each file but leaves sub out, and deep.bsp inside it appears in none of the three
  // listings.
  EXPECT_EQ(listed("maps", "/"), names_t({"sub"}));
  names_t all = listed("maps", "");
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, names_t({"B.BSP", "a.bsp", "notes.txt"}));
}

TEST_F(FsListsTest, PureListHidesUnlistedPaksAndPlainDirectoriesUnlessAllowed) {
  write("base/basek3/maps/plain.bsp", "x");
  pk3("base/basek3/listed.pk3", {{"maps/listed.bsp", "1"}});
  pk3("base/basek3/other.pk3", {{"maps/other.bsp", "2"}});
  start();
  EXPECT_EQ(listed("maps", ".bsp").size(), 3u);
  // The checksum is read from the loaded pak, so this has to come after start(). The pure list
  // outlives the test body, and the fixture's TearDown empties it again.
  const int32_t pure[] = {checksumOf("/listed.pk3")};
  fsSetPureChecksums(pure, 1);
  EXPECT_EQ(listed("maps", ".bsp"), names_t({"listed.bsp"}));
  // Allowing plain directories brings back plain.bsp only; other.bsp stays hidden because its pak
  // is not on the pure list. The shorter call below has no such argument and acts as if it were 0.
  EXPECT_EQ(listed("maps", ".bsp", 1), names_t({"plain.bsp", "listed.bsp"}));
  int32_t count = 0;
  char** list = FS_ListFilesWithExtension("maps", ".bsp", &count);
  EXPECT_EQ(taken(list, count), names_t({"listed.bsp"}));
}

// The limit counts names across all locations together. zzz.bsp takes the first of the 4095
// places, which leaves 4094 for the pak, m0000 to m4093; the remaining 906 entries are dropped
// without an error.
TEST_F(FsListsTest, AListingStopsAt4095Names) {
  std::vector<Pk3Entry> entries;
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "maps/m%04d.bsp", i);
    entries.push_back({name, "", corvane_test::Pk3Method::stored});
  }
  pk3("base/basek3/big.pk3", entries);
  write("home/basek3/maps/zzz.bsp", "x");  // first in the search order
  start();
  const names_t names = listed("maps", ".bsp");
  ASSERT_EQ(names.size(), 4095u);
  EXPECT_EQ(names.front(), "zzz.bsp");
  EXPECT_EQ(names[1], "m0000.bsp");
  EXPECT_EQ(names.back(), "m4093.bsp");
}

TEST_F(FsListsTest, FilterFormMatchesWholeNamesAndWalksDirectoriesDown) {
  pk3("base/basek3/pak0.pk3", {{"maps/k3dm1.bsp", "1"}, {"maps/k3ctf1.bsp", "2"}, {"levelshots/k3dm1.tga", "3"}});
  write("base/basek3/maps/deeper/k3dm7.bsp", "x");
  write("base/basek3/k3dm9.bsp", "x");
  start();
  int32_t count = 0;
  // The pattern is tested against the path below the game directory, not just the file name.
  // k3ctf1.bsp fails on its name and levelshots/k3dm1.tga on its ending, while deeper/k3dm7.bsp is
  // reached although it lies in a subdirectory of maps.
  char** list = FS_ListMatchingFilesWithFilter("", "", "*k3dm*.bsp", &count, 0);
  names_t found = taken(list, count);
  std::sort(found.begin(), found.end());
  // A plain file at the directory's top comes with a leading separator.
  EXPECT_EQ(found, names_t({"/k3dm9.bsp", "maps/deeper/k3dm7.bsp", "maps/k3dm1.bsp"}));
  // A null filter is the plain listing.
  list = FS_ListMatchingFilesWithFilter("maps", ".bsp", nullptr, &count, 0);
  EXPECT_EQ(taken(list, count), names_t({"k3dm1.bsp", "k3ctf1.bsp"}));
}

TEST_F(FsListsTest, SortingFoldsLettersAndKeepsEqualNamesInOrder) {
  start();
  // Equal names keep their input order, so A stays before a, but b before B. The slash sorts by
  // its character code, just below 0, which puts a/c ahead of a0. The underscore lands after the
  // letters, as it does when they are folded to upper case: _ is 95 and Z is 90.
  const char* texts[] = {"b", "A", "_x", "a", "B", "a/c", "a0"};
  char* list[8] = {};
  for (int i = 0; i < 7; ++i) {
    list[i] = const_cast<char*>(texts[i]);
  }
  FS_SortNameList(list, 7);
  names_t sorted(list, list + 7);
  EXPECT_EQ(sorted, names_t({"A", "a", "a/c", "a0", "b", "B", "_x"}));
  // An empty list may be passed as null with a count of zero.
  FS_SortNameList(nullptr, 0);
}

TEST_F(FsListsTest, PackedListKeepsWholeNamesThatFit) {
  pk3("base/basek3/pak0.pk3", {{"ui/abc", "1"}, {"ui/defg", "2"}});
  start();
  struct fillCase_t {
    int32_t size;
    int32_t count;
  };
  // abc takes 4 bytes, defg 5, and one byte more must be left free behind a name.
  for (const fillCase_t& c : {fillCase_t{10, 1}, fillCase_t{11, 2}, fillCase_t{5, 0}, fillCase_t{6, 1}}) {
    // The bytes used so far, the name with its zero and the spare byte must together stay below
    // the size, not merely equal it. For abc that is 4 + 1 = 5, which fails at 5 and passes at 6;
    // for defg it is 4 + 5 + 1 = 10, which fails at 10 and passes at 11.
    SCOPED_TRACE(c.size);
    char buffer[32];
    // The filler makes writes visible: a zero in the first byte shows that an empty result was
    // still terminated, and the z at index size shows where writing stopped.
    std::memset(buffer, 'z', sizeof(buffer));
    const int32_t written = FS_FillFileList("ui", "", buffer, c.size);
    EXPECT_EQ(written, c.count);
    const names_t all = {"abc", "defg"};
    EXPECT_EQ(unpacked(buffer, written), names_t(all.begin(), all.begin() + written));
    EXPECT_EQ(buffer[0] == '\0', written == 0);
    EXPECT_EQ(buffer[c.size], 'z') << "nothing is written past the buffer";
  }
  EXPECT_EQ(FS_FillFileList("ui", "", nullptr, 10), 0);
}

// Asks for the mod list through the same packed call as ordinary listings, using the directory
// name $modlist. Each mod contributes two texts, name then description, so the returned count is
// doubled before unpacking. Keying by name makes comparisons independent of the order in which
// mods are found.
class FsModList : public FsListsTest {
 protected:
  // The packed mod list as name -> description.
  static std::map<std::string, std::string> mods(int32_t size = 4096) {
    // One byte more than the size passed on is allocated as a guard, checked after the call for an
    // overrun.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, 'z');
    const int32_t count = FS_FillFileList("$modlist", "", buffer.data(), size);
    const names_t texts = unpacked(buffer.data(), 2 * count);
    std::map<std::string, std::string> out;
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
      out[texts[i]] = texts[i + 1];
    }
    EXPECT_EQ(buffer[static_cast<size_t>(size)], 'z');
    return out;
  }
};

TEST_F(FsModList, ModsAreDirectoriesWithPaksOrPk3DirsUnderAnyRoot) {
  pk3("base/basek3/pak0.pk3", {{"x", "1"}});
  pk3("base/withpak/a.pk3", {{"x", "1"}});
  // An empty directory is enough here: the .pk3dir ending of its name makes onlydir a mod. readme
  // has neither a pak nor such a directory and is left out, as are .hidden, despite its pak, and
  // basek3.
  std::filesystem::create_directories(base + "/onlydir/zz.pk3dir");
  write("base/readme/readme.txt", "x");
  pk3("base/.hidden/a.pk3", {{"x", "1"}});
  // The description comes from the first root that has one, the home path first.
  write("base/homemod/description.txt", "Base copy");
  pk3("home/homemod/b.pk3", {{"x", "1"}});
  write("home/homemod/description.txt", "Home Mod");
  // The same mod name in another case under a second root must not give a second entry; both come
  // out as withpak.
  pk3("home/WITHPAK/c.pk3", {{"x", "1"}});
  start();
  const std::map<std::string, std::string> expected = {
      {"withpak", "withpak"}, {"onlydir", "onlydir"}, {"homemod", "Home Mod"}};
  EXPECT_EQ(mods(), expected);
  EXPECT_EQ(FS_FillFileList("$MODLIST", "", nullptr, 0), 0);
}

TEST_F(FsModList, DescriptionsAreCutToTheirTextAndTheListToWholeMods) {
  pk3("base/alpha/a.pk3", {{"x", "1"}});
  write("base/alpha/description.txt", std::string(5000, 'd'));
  start();
  char text[1024];
  FS_ReadModDescription("alpha", text, sizeof(text));
  // The 5000-byte description is cut to the 1024-byte buffer, leaving room for the closing zero. A
  // mod with no description file gets its own name as the text.
  EXPECT_EQ(std::string(text), std::string(1023, 'd'));
  FS_ReadModDescription("absent", text, sizeof(text));
  EXPECT_STREQ(text, "absent");
  // A name whose description path does not fit is described by its name.
  const std::string longName(60, 'n');
  FS_ReadModDescription(longName.c_str(), text, sizeof(text));
  EXPECT_EQ(std::string(text), longName);

  // "alpha" + 0 + 1023 description bytes + 0 need 1030 bytes and 2 more free.
  EXPECT_EQ(mods(1032).size(), 0u);
  // As with plain names, the sum has to stay below the size: 1030 + 2 = 1032 fails at 1032 and
  // passes at 1033. A mod that does not fit is left out whole, with no name lacking its
  // description.
  EXPECT_EQ(mods(1033).size(), 1u);
}

TEST_F(FsListsTest, CompletionNamesAreSortedWithSlashesAndOptionallyWithoutExtension) {
  pk3("base/basek3/pak0.pk3", {{"maps/zeta.bsp", "1"}, {"maps\\sub\\Alpha.bsp", "2"}, {"maps/beta.bsp", "3"}});
  start();
  // The callbacks capture nothing and receive only the name, so they reach the result vector
  // through this static pointer. It is cleared at the end because names is local to the test.
  static names_t* offered = nullptr;
  names_t names;
  offered = &names;
  FS_CompleteFileName("maps", ".bsp", 0, [](const char* name) { offered->emplace_back(name); }, 0);
  EXPECT_EQ(names, names_t({"beta.bsp", "sub/alpha.bsp", "zeta.bsp"}));
  names.clear();
  // The third argument set to 1 strips the extension; the directory part below maps stays, as in
  // sub/alpha.
  FS_CompleteFileName("maps", ".bsp", 1, [](const char* name) { offered->emplace_back(name); }, 0);
  EXPECT_EQ(names, names_t({"beta", "sub/alpha", "zeta"}));
  offered = nullptr;
}

// start() is deliberately not called. Each statement runs in a child process that must exit with
// code 3 and print the message. Freeing a null list is checked too, so the start-up test applies
// even when there is nothing to free.
TEST_F(FsListsTestDeathTest, ListingBeforeStartUpIsFatal) {
  EXPECT_EXIT(FS_ListMatchingFiles("maps", ".bsp", nullptr, 0), testing::ExitedWithCode(3),
              "Filesystem call made without initialization");
  EXPECT_EXIT(FS_FreeNameList(nullptr), testing::ExitedWithCode(3), "Filesystem call made without initialization");
}

}  // namespace
