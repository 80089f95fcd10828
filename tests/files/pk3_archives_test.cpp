// Pk3 archives: bucket counts, the name hash, lookups, base names, the plain and pure
// checksums (the same numbers on every host), damaged and oversized archives, and the
// "is this file in a pak" test with its pure-list rule.
#include <dirent.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files_fixture.h"

namespace {

using corvane_test::Pk3Entry;
using corvane_test::Pk3Method;
using corvane_test::Pk3Writer;
using fs_test::FsTest;

using pakPointer_t = std::unique_ptr<pakArchive_t, void (*)(pakArchive_t*)>;

// The deleter is fsFreePak, so an archive a test opens is released when its pointer leaves scope,
// even if an ASSERT returns early. unique_ptr skips its deleter for a null pointer, so a refused
// archive needs no special handling.
pakPointer_t openPak(const std::string& path, const char* listed = "pak0.pk3") {
  return pakPointer_t(FS_OpenPak(path.c_str(), listed), fsFreePak);
}

// The count includes "." and ".." and the descriptor opendir itself holds, so a single result
// means little; only the difference between two calls does. If the directory cannot be opened the
// result is 0.
int32_t openDescriptors() {
  int32_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) {
      ++count;
    }
    closedir(dir);
  }
  return count;
}

TEST_F(FsTest, BucketCountFollowsTheEntryCount) {
  // The expected sizes fit the smallest power of two above the entry count, capped at 2048: 3
  // gives 4, 1023 gives 1024, but 1024 already needs 2048, and 3000 stays there with chains longer
  // than one.
  const std::pair<int32_t, int32_t> cases[] = {{0, 1},       {1, 2},       {2, 4},      {3, 4},
                                               {1023, 1024}, {1024, 2048}, {3000, 2048}};
  for (const auto& [entries, buckets] : cases) {
    SCOPED_TRACE(entries);
    const std::string path = scratch.path() + "/n" + std::to_string(entries) + ".pk3";
    {
      // The inner block ends the writer's life before the file is read again below.
      Pk3Writer writer(path);
      for (int32_t i = 0; i < entries; ++i) {
        writer.add("f" + std::to_string(i), "", Pk3Method::stored);
      }
    }
    if (entries == 0) {
      // minizip finds no directory that ends at offset 0: an empty archive needs a
      // leading stub, as self-extracting archives have.
      const std::string bytes = "stub" + corvane_test::readWholeFile(path);
      // Opening with "wb" empties the file, so its old bytes have to be in memory before this
      // line.
      std::FILE* out = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    const pakPointer_t pak = openPak(path);
    ASSERT_NE(pak, nullptr);
    EXPECT_EQ(pak->fileCount, entries);
    EXPECT_EQ(pak->hashSize, buckets);
  }
}

TEST(FsPk3, HashesNamesUpToTheirFirstDot) {
  // 97 * 119 + 98 * 120 + 99 * 121 = 35282; 35282 ^ (35282 >> 10) = 35312; & 2047 = 496.
  EXPECT_EQ(FS_HashName("abc", 2048), 496);
  EXPECT_EQ(FS_HashName("ABC", 2048), 496);
  EXPECT_EQ(FS_HashName("", 1024), 0);
  // Names that differ only after the dot share a bucket, so a lookup has to compare the whole
  // name; the next test asks for maps/a.aas beside a stored maps/a.bsp and expects a miss.
  EXPECT_EQ(FS_HashName("maps/a.bsp", 2048), FS_HashName("maps/a.aas", 2048));
  EXPECT_EQ(FS_HashName("MAPS\\A.BSP", 2048), FS_HashName("maps/a.bsp", 2048));
  // One bucket means a mask of 0, so whatever the name sums to, the index is 0.
  EXPECT_EQ(FS_HashName("anything at all", 1), 0);
  // Long names overflow the 32-bit sum; the shifts propagate the sign.
  const std::string longName(40000, 'z');
  // The result indexes the bucket table, so it must lie in 0 to 2047 even when the sum has wrapped
  // to a negative number.
  EXPECT_GE(FS_HashName(longName.c_str(), 2048), 0);
  EXPECT_LT(FS_HashName(longName.c_str(), 2048), 2048);
}

TEST_F(FsTest, IndexesEntriesForLookupsIgnoringCaseAndSeparators) {
  const std::string path = pk3("p.pk3", {{"Maps/A.bsp", "map", Pk3Method::stored},
                                         {"scripts\\x.shader", "{}"},
                                         {"models/", ""},
                                         {"models/m.md3", "model"}});
  const pakPointer_t pak = openPak(path, "PAK0.PK3");
  ASSERT_NE(pak, nullptr);
  EXPECT_EQ(pak->fileCount, 4);
  // The base name comes from the listed name and keeps its case, while fileName is the path that
  // was really opened, here p.pk3.
  EXPECT_STREQ(pak->baseName, "PAK0");
  EXPECT_STREQ(pak->fileName, path.c_str());
  struct lookup_t {
    const char* name;
    int32_t length;  // -1: not found
  };
  const lookup_t cases[] = {{"maps/a.bsp", 3},       {"MAPS\\A.BSP", 3}, {"scripts/x.shader", 2},
                            {"SCRIPTS\\X.SHADER", 2}, {"models/", 0},     {"models/m.md3", 5}, {"maps/a.aas", -1}};
  for (const lookup_t& c : cases) {
    SCOPED_TRACE(c.name);
    const pakEntry_t* entry = fsFindPakEntry(pak.get(), c.name);
    // A miss is shown as -1 because 0 is a valid length: the directory entry models/ is found and
    // has no bytes.
    EXPECT_EQ(entry ? entry->length : -1, c.length);
  }
  const pakEntry_t* entry = fsFindPakEntry(pak.get(), "maps/a.bsp");
  ASSERT_NE(entry, nullptr);
  // The archive spells it Maps/A.bsp; the index holds the folded form.
  EXPECT_STREQ(entry->name, "maps/a.bsp");
}

TEST_F(FsTest, BaseNameDropsOnlyARealPk3Ending) {
  const std::string path = pk3("q.pk3", {{"x", "x"}});
  const std::pair<const char*, const char*> cases[] = {
      {"PAK0.PK3", "PAK0"}, {".pk3", ".pk3"}, {"a.pk3", "a"}, {"z.zip", "z.zip"}};
  // A name that is nothing but the ending stays whole, as cutting it would leave an empty base
  // name.
  for (const auto& [listed, baseName] : cases) {
    SCOPED_TRACE(listed);
    // The temporary archive lives until the end of the full expression, so baseName can still be
    // read while it is compared.
    EXPECT_STREQ(openPak(path, listed)->baseName, baseName);
  }
}

TEST_F(FsTest, ChecksumsAreMd4OfTheStoredCrcsOnEveryHost) {
  // Expected values come from an MD4 written independently of the engine's.
  const std::string path = pk3("c.pk3", {{"a.txt", "hello"}, {"dir/", ""}, {"b.txt", "world", Pk3Method::stored}});
  const pakPointer_t pak = openPak(path);
  ASSERT_NE(pak, nullptr);
  EXPECT_EQ(pak->checksum, -535119625);
  EXPECT_EQ(pak->pureChecksum, 1554141130);

  // The feed has to be set before the archive is opened, since the pure checksum is worked out
  // then. It changes only that number; the plain checksum below stays the same.
  fsSearch().pureFeed = 0x12345678;
  const pakPointer_t fed = openPak(path);
  EXPECT_EQ(fed->checksum, -535119625);
  EXPECT_EQ(fed->pureChecksum, -1991183496);
  fsSearch().pureFeed = 0;

  // The same entries and CRCs in another archive give the same numbers.
  const std::string same = pk3("same.pk3", {{"first", "hello", Pk3Method::stored}, {"second", "world"}});
  // Names and compression differ here and dir/ is absent, yet the sum matches: only the CRCs of
  // entries with content count, in archive order.
  EXPECT_EQ(openPak(same)->checksum, -535119625);

  // Only empty entries: the checksum of zero bytes.
  const std::string empty = pk3("empty.pk3", {{"a/", ""}, {"b", ""}});
  const pakPointer_t emptyPak = openPak(empty);
  EXPECT_EQ(emptyPak->checksum, -956940105);
  EXPECT_EQ(emptyPak->pureChecksum, 1290185885);
}

TEST_F(FsTest, DamagedCentralDirectoryIndexesOnlyWhatWasRead) {
  std::vector<Pk3Entry> entries;
  for (int i = 0; i < 5; ++i) {
    entries.push_back({"file" + std::to_string(i) + ".txt", std::string(i + 1, 'a')});
  }
  const std::string path = pk3("damaged.pk3", entries);
  const int32_t intactChecksum = openPak(path)->checksum;
  // Index 2 is the third entry, so reading ends after file0 and file1. file4 is intact but lies
  // behind the damage and is not found either.
  corvane_test::corruptCentralEntry(path, 2);
  const pakPointer_t pak = openPak(path);
  ASSERT_NE(pak, nullptr);
  EXPECT_EQ(pak->fileCount, 2);
  EXPECT_NE(fsFindPakEntry(pak.get(), "file1.txt"), nullptr);
  EXPECT_EQ(fsFindPakEntry(pak.get(), "file2.txt"), nullptr);
  EXPECT_EQ(fsFindPakEntry(pak.get(), "file4.txt"), nullptr);
  EXPECT_NE(pak->checksum, intactChecksum);
  // Every bucket chain is whole and points into the index.
  int32_t chained = 0;
  for (int32_t b = 0; b < pak->hashSize; ++b) {
    for (const pakEntry_t* e = pak->hashTable[b]; e; e = e->next) {
      EXPECT_GE(e, pak->entries);
      EXPECT_LT(e, pak->entries + pak->fileCount);
      ++chained;
    }
  }
  // Two links over all chains, matching fileCount: no entry is missing from the table or chained
  // twice.
  EXPECT_EQ(chained, 2);
}

TEST_F(FsTest, EntryTooLargeForItsLengthIsSkipped) {
  const std::string path = scratch.path() + "/huge.pk3";
  {
    Pk3Writer writer(path);
    writer.add("small.txt", "small");
    // The declared size of 3000000000 is above 2147483647, the largest signed 32-bit length.
    // Unlike damage in the directory, this drops one entry and reading goes on, so after.txt is
    // still indexed.
    writer.addRaw("huge.bin", "only a few bytes", 3000000000u, 0xdeadbeefu);
    writer.add("after.txt", "after");
  }
  const pakPointer_t pak = openPak(path);
  ASSERT_NE(pak, nullptr);
  EXPECT_EQ(pak->fileCount, 2);
  EXPECT_EQ(fsFindPakEntry(pak.get(), "huge.bin"), nullptr);
  EXPECT_NE(fsFindPakEntry(pak.get(), "after.txt"), nullptr);
}

TEST_F(FsTest, FilesThatAreNoArchivesAreRefusedWithoutLeakingDescriptors) {
  const std::string garbage = write("garbage.pk3", std::string(300, 'g'));
  const std::string cut = pk3("cut.pk3", {{"a.txt", std::string(500, 'a')}, {"b.txt", "b"}});
  // A zip is opened through its end record, which takes at least 22 bytes at the tail; cutting 30
  // removes it although the entries' data is still there.
  corvane_test::truncateFile(cut, corvane_test::readWholeFile(cut).size() - 30);
  const std::string emptyFile = write("zero.pk3", "");
  // The baseline is taken once all files are written. Twenty rounds over four paths make 80
  // refusals, so even one descriptor kept per refusal would show clearly.
  const int32_t before = openDescriptors();
  for (int i = 0; i < 20; ++i) {
    for (const std::string& path : {garbage, cut, emptyFile, scratch.path() + "/missing.pk3"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(FS_OpenPak(path.c_str(), "x.pk3"), nullptr);
    }
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FsTest, FileInsidePakFollowsTheSearchListAndThePureList) {
  pk3("base/basek3/pak0.pk3", {{"vm/cgame.kvm", "module"}});
  pk3("base/basek3/pak1.pk3", {{"vm/ui.kvm", "menus"}});
  start();
  const pakArchive_t* pak0 = pakNamed("/pak0.pk3");
  int32_t pure = 0;
  EXPECT_EQ(FS_FileInsidePak("vm/cgame.kvm", &pure), 1);
  EXPECT_EQ(pure, pak0->pureChecksum);
  EXPECT_EQ(FS_FileInsidePak("/VM/CGAME.KVM", nullptr), 1);
  // The path would resolve to an existing entry, but a name containing ".." is refused rather than
  // resolved.
  EXPECT_EQ(FS_FileInsidePak("vm/../vm/cgame.kvm", nullptr), -1);
  EXPECT_EQ(FS_FileInsidePak("vm/absent.kvm", nullptr), -1);

  // The pure list takes plain checksums, while the number reported through the second argument
  // above is the pure one. It takes effect without a restart: pak0 stays loaded, but its files are
  // no longer found.
  const int32_t onlyPak1[] = {pakNamed("/pak1.pk3")->checksum};
  fsSetPureChecksums(onlyPak1, 1);
  EXPECT_EQ(FS_FileInsidePak("vm/cgame.kvm", nullptr), -1);
  EXPECT_EQ(FS_FileInsidePak("vm/ui.kvm", nullptr), 1);
}

}  // namespace
