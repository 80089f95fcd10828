// mkpak's packing: which archive takes which file, the plan texts it refuses, and
// the archives it writes, read back with minizip's zip reader: sorted entries with
// the files' bytes, the same bytes whatever order or time the files were made in,
// an unchanged archive left untouched, stale archives removed.
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "mkpak/pak_plan.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::ScratchDir;

// Binary mode keeps every byte as stored, so archives can be compared exactly. A file that cannot
// be opened reads as an empty string, not as an error, so callers that compare two files must
// first check that one has content.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The archive's entries in the order its central directory lists them, with their
// contents and DOS time stamps.
struct entry_t {
  std::string name;
  std::string data;
  // The date sits in the upper 16 bits and the time in the lower 16, so comparing the whole value
  // also checks that the time is midnight.
  unsigned long dosDate;
};

// Problems inside an archive are reported as expectations and the walk goes on. An archive that
// does not open fails the test and gives an empty list, so callers check the size or the names
// before they index.
std::vector<entry_t> readArchive(const std::string& path) {
  std::vector<entry_t> entries;
  unzFile zip = unzOpen64(path.c_str());
  EXPECT_NE(zip, nullptr) << path;
  if (!zip) return entries;
  // The walk ends at the end of the directory and also on an error. An error therefore shows up as
  // a shortened list, which the callers' name or size checks catch.
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    // minizip adds the closing zero only when the name is shorter than the buffer, so entry names
    // in these tests must stay under 256 bytes.
    char name[256];
    unz_file_info64 info{};
    EXPECT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0), UNZ_OK);
    // This holds for empty files too: empty.txt must be marked as deflated although it has no
    // data.
    EXPECT_EQ(info.compression_method, static_cast<unsigned long>(Z_DEFLATED)) << name;
    std::string data(info.uncompressed_size, '\0');
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    if (!data.empty()) {
      // The entry is read in one call to its last byte because minizip compares the CRC on close
      // only when the whole entry has been consumed. A partial read would let a wrong CRC pass.
      EXPECT_EQ(unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
    }
    // The stored CRC is what the engine's pak checksums are made of: it must be right.
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name;
    entries.push_back({name, data, info.dosDate});
  }
  unzClose(zip);
  return entries;
}

// Archive order is kept, so comparing the result with a list checks the sorting as well as the
// names.
std::vector<std::string> namesOf(const std::vector<entry_t>& entries) {
  std::vector<std::string> names;
  for (const entry_t& e : entries) names.push_back(e.name);
  return names;
}

// For plan texts that must be valid. A refusal fails the test with the parser's message but does
// not stop it, and the caller still gets an item.
pakPlanItem_t item(const std::string& text) {
  pakPlanItem_t parsed;
  std::string error;
  EXPECT_TRUE(MkPak_ParsePlanItem(text, &parsed, &error)) << text << ": " << error;
  return parsed;
}

TEST(PakPlan, ParsesItemsAndRefusesBadOnes) {
  // The slash after "maps" is dropped in parsing, so "maps/" and "maps" name the same folder.
  const pakPlanItem_t good = item("levels.pk3=maps/,botfiles,default.cfg");
  EXPECT_EQ(good.pakName, "levels.pk3");
  EXPECT_EQ(good.paths, (std::vector<std::string>{"maps", "botfiles", "default.cfg"}));

  struct bad_t {
    const char* text;
    const char* errorPart;
  };
  // The expected messages follow the parts of an item: a missing "=", then a bad archive name
  // before it, then a bad path after it. An empty path is refused both alone and between two
  // commas.
  const bad_t cases[] = {
      {"levels.pk3", "is not name.pk3=path"},
      {"levels.zip=maps", "is not a pk3 file name"},
      {".pk3=maps", "is not a pk3 file name"},
      {"sub/levels.pk3=maps", "is not a pk3 file name"},
      {"levels.pk3=", "is not a path inside"},
      {"levels.pk3=maps,,vm", "is not a path inside"},
      {"levels.pk3=/etc", "is not a path inside"},
      {"levels.pk3=maps/../../x", "is not a path inside"},
      {"levels.pk3=..", "is not a path inside"},
  };
  for (const bad_t& c : cases) {
    SCOPED_TRACE(c.text);
    pakPlanItem_t parsed;
    std::string error;
    EXPECT_FALSE(MkPak_ParsePlanItem(c.text, &parsed, &error));
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

TEST(PakPlan, AssignsEachFileToTheArchiveThatTakesIt) {
  // The list is in byte order, and each expected group below keeps that order.
  const std::vector<std::string> files = {"botfiles/a.c",    "default.cfg",   "maps/x.aas",   "maps/x.bsp",
                                          "mapsextra/y.bsp", "sound/hit.wav", "vm/cgame.kvm", "vm/cgame.wasm",
                                          "vm/old/ui.kvm"};
  struct case_t {
    const char* name;
    std::vector<std::string> plan;
    // Group i holds the files of plan item i. An item that takes nothing still has its own empty
    // group, as the "nothing taken" case shows, so the indexes stay matched.
    std::vector<std::vector<std::string>> groups;
    // Takes the same forms as plan paths: a folder, a pattern or a single file. Leaving out "maps"
    // drops both maps/x files but not mapsextra/y.bsp, which goes to the rest.
    std::vector<std::string> leaveOut = {};
  };
  const case_t cases[] = {
      // A folder path takes only what lies below it, not a folder that merely
      // begins with its name.
      {"folders", {"levels.pk3=maps,botfiles", "modules.pk3=vm"},
       {{"botfiles/a.c", "maps/x.aas", "maps/x.bsp"}, {"vm/cgame.kvm", "vm/cgame.wasm", "vm/old/ui.kvm"}}},
      // A pattern takes its ending at any depth below its folder.
      {"pattern", {"modules.pk3=vm/*.kvm"}, {{"vm/cgame.kvm", "vm/old/ui.kvm"}}},
      // What is left out goes nowhere, not even to the rest.
      {"left out", {"modules.pk3=vm", "base.pk3=*"},
       {{"vm/cgame.kvm", "vm/old/ui.kvm"}, {"default.cfg", "mapsextra/y.bsp"}},
       {"vm/*.wasm", "maps", "botfiles", "sound/hit.wav"}},
      // The rest goes to the "*" archive wherever it stands in the plan; what no
      // archive takes stays out.
      {"rest", {"base.pk3=*", "levels.pk3=maps", "modules.pk3=vm"},
       {{"botfiles/a.c", "default.cfg", "mapsextra/y.bsp", "sound/hit.wav"},
        {"maps/x.aas", "maps/x.bsp"},
        {"vm/cgame.kvm", "vm/cgame.wasm", "vm/old/ui.kvm"}}},
      {"single files", {"config.pk3=default.cfg,maps/x.bsp"}, {{"default.cfg", "maps/x.bsp"}}},
      {"nothing taken", {"empty.pk3=models"}, {{}}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pakPlanItem_t> plan;
    for (const std::string& text : c.plan) plan.push_back(item(text));
    std::vector<std::vector<std::string>> groups;
    std::string error;
    ASSERT_TRUE(MkPak_AssignFiles(files, plan, c.leaveOut, &groups, &error)) << error;
    EXPECT_EQ(groups, c.groups);
  }
}

TEST(PakPlan, RefusesPlansThatLeaveAFileToChance) {
  const std::vector<std::string> files = {"maps/x.bsp", "vm/cgame.kvm"};
  struct case_t {
    std::vector<std::string> plan;
    const char* errorPart;
  };
  // A repeated archive name is refused even when its two items would take different files. In the
  // last case "*" is one path among several, and it still counts as a claim on the rest.
  const case_t cases[] = {
      {{"a.pk3=maps", "b.pk3=maps/x.bsp"}, "maps/x.bsp is taken by both a.pk3 and b.pk3"},
      {{"a.pk3=maps", "a.pk3=vm"}, "a.pk3 is named twice"},
      {{"a.pk3=*", "b.pk3=vm,*"}, "both take the rest"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.errorPart);
    std::vector<pakPlanItem_t> plan;
    for (const std::string& text : c.plan) plan.push_back(item(text));
    std::vector<std::vector<std::string>> groups;
    std::string error;
    EXPECT_FALSE(MkPak_AssignFiles(files, plan, {}, &groups, &error));
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

TEST(PakPlan, ListsFilesInByteOrderWithoutPerUserFiles) {
  ScratchDir dir;
  // Made out of order; upper case sorts before lower case in byte order.
  for (const char* name : {"vm/ui.kvm", "maps/b.bsp", "Maps/A.bsp", "k3config.cfg", "autoexec.cfg",
                           "k3config_server.cfg", "maps/c.bsp.tmp", "default.cfg", "maps/a.bsp"}) {
    dir.write(std::string("game/") + name, name);
  }
  // Folders without files must add nothing to the list.
  fs::create_directories(dir.path() + "/game/empty/folder");
  // Of the nine files written, five come back: the two k3config files, autoexec.cfg and the .tmp
  // file are skipped. Paths are relative to the listed folder.
  EXPECT_EQ(MkPak_ListFiles(dir.path() + "/game"),
            (std::vector<std::string>{"Maps/A.bsp", "default.cfg", "maps/a.bsp", "maps/b.bsp", "vm/ui.kvm"}));
}

TEST(PakPlan, WritesTheSameBytesWhateverOrderAndTimeTheFilesWereMadeIn) {
  ScratchDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"maps/x.bsp", std::string(5000, 'b') + "end"}, {"vm/cgame.kvm", "module"}, {"default.cfg", "bind x y\n"},
      {"empty.txt", ""}, {"maps/a.aas", "nav"}};
  dir.write("first/.keep", "");
  dir.write("second/.keep", "");
  for (const auto& [name, data] : files) dir.write("first/" + name, data);
  // The second folder gets the same files in reverse, so a packer that relied on the order in
  // which the file system lists them could give different bytes.
  for (auto it = files.rbegin(); it != files.rend(); ++it) dir.write("second/" + it->first, it->second);
  // A writer that stored modification times would now give the two archives different stamps.
  fs::last_write_time(dir.path() + "/second/maps/x.bsp", fs::file_time_type::clock::now() - std::chrono::hours(100));
  // The placeholders must go before packing, since the names expected below do not include them.
  fs::remove(dir.path() + "/first/.keep");
  fs::remove(dir.path() + "/second/.keep");

  const std::vector<pakPlanItem_t> plan = {item("all.pk3=*")};
  std::string error;
  ASSERT_TRUE(MkPak_WritePlan(dir.path() + "/first", dir.path() + "/out1", plan, {}, &error)) << error;
  ASSERT_TRUE(MkPak_WritePlan(dir.path() + "/second", dir.path() + "/out2", plan, {}, &error)) << error;
  const std::string one = readFile(dir.path() + "/out1/all.pk3");
  // Without this check two missing archives would both read as empty and compare equal.
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one, readFile(dir.path() + "/out2/all.pk3"));

  const std::vector<entry_t> entries = readArchive(dir.path() + "/out1/all.pk3");
  EXPECT_EQ(namesOf(entries),
            (std::vector<std::string>{"default.cfg", "empty.txt", "maps/a.aas", "maps/x.bsp", "vm/cgame.kvm"}));
  for (const entry_t& e : entries) {
    SCOPED_TRACE(e.name);
    const auto source = std::find_if(files.begin(), files.end(), [&e](const auto& f) { return f.first == e.name; });
    // Stops the test before the iterator is dereferenced if the archive holds a name that was
    // never written.
    ASSERT_NE(source, files.end());
    EXPECT_EQ(e.data, source->second);
    // 1980-01-01 00:00:00 in DOS form: day 1, month 1, year 0.
    EXPECT_EQ(e.dosDate, (1ul << 21 | 1ul << 16));
  }
}

TEST(PakPlan, LeavesAnUnchangedArchiveAloneAndReplacesAChangedOne) {
  ScratchDir dir;
  dir.write("game/maps/x.bsp", "map");
  dir.write("game/vm/cgame.kvm", "module");
  dir.write("out/old.pk3", "an archive dropped from the plan");
  dir.write("out/notes.txt", "not an archive");
  const std::vector<pakPlanItem_t> plan = {item("levels.pk3=maps"), item("modules.pk3=vm"), item("art.pk3=textures")};
  std::string error;
  ASSERT_TRUE(MkPak_WritePlan(dir.path() + "/game", dir.path() + "/out", plan, {}, &error)) << error;
  // Clean-up removes an archive the plan no longer names but leaves files of other kinds in the
  // output folder.
  EXPECT_FALSE(fs::exists(dir.path() + "/out/old.pk3"));
  EXPECT_TRUE(fs::exists(dir.path() + "/out/notes.txt"));
  // Nothing for art.pk3 to hold: no archive.
  EXPECT_FALSE(fs::exists(dir.path() + "/out/art.pk3"));

  // Both archives are set back a day, so a rewrite shows as a changed time however coarse the
  // clock is.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(dir.path() + "/out/levels.pk3", old);
  fs::last_write_time(dir.path() + "/out/modules.pk3", old);
  // Only the module's source changes, so the second run must replace modules.pk3 and keep
  // levels.pk3 with its old time.
  dir.write("game/vm/cgame.kvm", "module, rebuilt");
  ASSERT_TRUE(MkPak_WritePlan(dir.path() + "/game", dir.path() + "/out", plan, {}, &error)) << error;
  EXPECT_EQ(fs::last_write_time(dir.path() + "/out/levels.pk3"), old);
  EXPECT_NE(fs::last_write_time(dir.path() + "/out/modules.pk3"), old);
  const std::vector<entry_t> modules = readArchive(dir.path() + "/out/modules.pk3");
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].data, "module, rebuilt");
  EXPECT_FALSE(fs::exists(dir.path() + "/out/modules.pk3.new"));
}

TEST(PakPlan, AFileThatCannotBeReadLeavesNoArchiveBehind) {
  ScratchDir dir;
  dir.write("game/maps/x.bsp", "map");
  std::string error;
  // The readable file stands before the missing one, so the failure can come when an archive has
  // already been begun. Neither the final name nor the .new name may remain afterwards.
  EXPECT_FALSE(MkPak_WriteArchive(dir.path() + "/levels.pk3", dir.path() + "/game", {"maps/x.bsp", "maps/gone.bsp"},
                                  &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir.path() + "/levels.pk3"));
  EXPECT_FALSE(fs::exists(dir.path() + "/levels.pk3.new"));

  // A missing source folder is an error, not an empty plan. The string still holds the previous
  // message, so the check looks for different words.
  EXPECT_FALSE(MkPak_WritePlan(dir.path() + "/missing", dir.path() + "/out", {item("a.pk3=*")}, {}, &error));
  EXPECT_NE(error.find("is not a directory"), std::string::npos) << error;
}

}  // namespace
