// The file-system console commands: their life with the search list, "dir" and
// "fdir" output, "which" over paks and directories, "touchFile" and the reference
// flags, and the console's file-name completion served from the search list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/completion.h"
#include "core/kstring.h"
#include "listings_fixture.h"

namespace {

using fs_test::FsListsTest;
using fs_test::PrintedBy;

// Runs a command handler on a command line, as the executor does.
template <typename Handler>
std::string run(Handler handler, const char* line) {
  // Handlers take no parameters and read their arguments from the tokenized line, so the line has
  // to be tokenized before PrintedBy calls the handler. The command table is not consulted, so the
  // first word need not be registered.
  Cmd_Tokenize(line);
  return PrintedBy(handler);
}

// The five names must be found once start() has run and must all be gone after FS_TearDown, so
// that no command can run without a search list behind it.
TEST_F(FsListsTest, CommandsLiveExactlyAsLongAsTheSearchList) {
  const char* names[] = {"path", "dir", "fdir", "touchFile", "which"};
  start();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(Cmd_LookupCommand(name), nullptr);
  }
  FS_TearDown(0);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Cmd_LookupCommand(name), nullptr);
  }
}

TEST_F(FsListsTest, DirListsOneDirectoryWithAnOptionalExtension) {
  pk3("base/basek3/pak0.pk3", {{"maps/a.bsp", "1"}, {"maps/a.aas", "2"}, {"maps/sub/b.bsp", "3"}});
  start();
  // Names are relative to the directory and keep the archive's order, so a.bsp stands before a.aas
  // and a nested file shows as sub/b.bsp. The header keeps the blank before the absent extension.
  EXPECT_EQ(run(FS_ListDirectory_f, "dir maps"),
            "Directory of maps \n---------------\na.bsp\na.aas\nsub/b.bsp\n");
  EXPECT_EQ(run(FS_ListDirectory_f, "dir maps .bsp"), "Directory of maps .bsp\n---------------\na.bsp\nsub/b.bsp\n");
  // One argument too few and one too many both end in the usage text.
  EXPECT_EQ(run(FS_ListDirectory_f, "dir"), "usage: dir <directory> [extension]\n");
  EXPECT_EQ(run(FS_ListDirectory_f, "dir a b c"), "usage: dir <directory> [extension]\n");
}

TEST_F(FsListsTest, FdirPrintsSortedMatchesWithForwardSlashes) {
  // The entries are stored as k3dm2 before k3dm1, the latter with a backslash, so the expected
  // output proves both the sorting and the slash conversion. k3ctf1 is there to be filtered out.
  pk3("base/basek3/pak0.pk3", {{"maps/k3dm2.bsp", "1"}, {"maps\\k3dm1.bsp", "2"}, {"maps/k3ctf1.bsp", "3"}});
  start();
  EXPECT_EQ(run(FS_FilterDirectory_f, "fdir *k3dm*.bsp"),
            "---------------\nmaps/k3dm1.bsp\nmaps/k3dm2.bsp\n2 files listed\n");
  EXPECT_EQ(run(FS_FilterDirectory_f, "fdir *nothing*"), "---------------\n0 files listed\n");
  EXPECT_EQ(run(FS_FilterDirectory_f, "fdir"), "usage: fdir <filter>\nexample: fdir *k3dm*.bsp\n");
}

TEST_F(FsListsTest, WhichReportsTheFirstLocationOnly) {
  // both.txt exists in the home directory and in the pak under the base path; only the home copy
  // may be reported.
  write("home/basek3/both.txt", "home copy");
  write("base/basek3/empty.txt", "");
  const std::string pak = pk3("base/basek3/pak0.pk3", {{"both.txt", "pak copy"}, {"packed.txt", "p"}});
  start();
  const std::string homeDir = home + "/basek3";
  EXPECT_EQ(run(FS_WhichFile_f, "which both.txt"), "File \"both.txt\" found at \"" + homeDir + "\"\n");
  // The leading slash is dropped for the search and from the printed name. A pak is reported as
  // "found in" its archive, a directory as "found at".
  EXPECT_EQ(run(FS_WhichFile_f, "which /packed.txt"), "File \"packed.txt\" found in \"" + pak + "\"\n");
  // An empty file is still there.
  EXPECT_EQ(run(FS_WhichFile_f, "which empty.txt"), "File \"empty.txt\" found at \"" + base + "/basek3\"\n");
  EXPECT_EQ(run(FS_WhichFile_f, "which nothing.txt"), "File not found: \"nothing.txt\"\n");
  EXPECT_EQ(run(FS_WhichFile_f, "which ../base/basek3/empty.txt"),
            "File not found: \"../base/basek3/empty.txt\"\n");
  EXPECT_EQ(run(FS_WhichFile_f, "which"), "Usage: which <file>\n");
}

TEST_F(FsListsTest, WhichInOneLocationIsSilentWhenTheFileIsNotThere) {
  write("base/basek3/here.txt", "x");
  start();
  // This test has no paks, so the list is home/basek3 followed by base/basek3, and head->next
  // below relies on that.
  const searchLocation_t* head = fsSearch().searchList;  // the home directory
  // Starts at a value the function is not expected to return, so the 0 checked below must come
  // from the call.
  int32_t found = -1;
  EXPECT_EQ(PrintedBy([&] { found = FS_WhichInSearchLocation("here.txt", head); }), "");
  EXPECT_EQ(found, 0);
  EXPECT_EQ(PrintedBy([&] { found = FS_WhichInSearchLocation("here.txt", head->next); }),
            "File \"here.txt\" found at \"" + base + "/basek3\"\n");
  EXPECT_EQ(found, 1);
}

TEST_F(FsListsTest, TouchFileReferencesThePakUnlessTheFileIsExempt) {
  pk3("base/basek3/pak0.pk3", {{"maps/a.bsp", "1"}});
  pk3("base/basek3/pak1.pk3", {{"scripts/a.shader", "2"}});
  start();
  // The pak records can be looked up only after start() has put them on the search list.
  pakArchive_t* pak0 = pakNamed("/pak0.pk3");
  pakArchive_t* pak1 = pakNamed("/pak1.pk3");
  // Each file sits in a pak of its own, so the exempt shader leaves pak1 at 0 without the map's
  // reference getting in the way.
  run(FS_TouchFileCmd_f, "touchFile scripts/a.shader");
  EXPECT_EQ(pak1->referenceFlags, 0);
  run(FS_TouchFileCmd_f, "touchFile maps/a.bsp");
  EXPECT_EQ(pak0->referenceFlags, PAKREF_GENERAL);
  EXPECT_EQ(openHandleCount(), 0);
  EXPECT_EQ(run(FS_TouchFileCmd_f, "touchFile"), "Usage: touchFile <file>\n");
  EXPECT_EQ(run(FS_TouchFileCmd_f, "touchFile a b"), "Usage: touchFile <file>\n");
  EXPECT_EQ(run(FS_TouchFileCmd_f, "touchFile absent.txt"), "");
}

// ---- Completion from the search list ----

std::string completed(const char* text, std::string* printed = nullptr) {
  editLine_t edit{};
  K_strncpyz(edit.text, text, sizeof(edit.text));
  // The length is taken from the copy, so the cursor stays at the end of the text even if
  // K_strncpyz had to cut it.
  edit.cursor = static_cast<int32_t>(std::strlen(edit.text));
  const std::string out = PrintedBy([&] { Com_AutoCompleteEditLine(&edit); });
  if (printed) {
    *printed = out;
  }
  return edit.text;
}

TEST_F(FsListsTest, ConsoleCompletionListsConfigurationFilesOfTheSearchList) {
  write("home/basek3/autoexec.cfg", "x");
  pk3("base/basek3/pak0.pk3", {{"default.cfg", "x"}, {"server.cfg", "x"}, {"maps/a.bsp", "x"}});
  PrintedBy([] { Cmd_RegisterBuiltins(); });
  start();
  fsRegisterListingCommands();  // as FS_Startup does; repeating it only reports the names

  // A single match is filled in whole and followed by a blank, ready for the next argument.
  EXPECT_EQ(completed("exec au"), "exec autoexec.cfg ");
  EXPECT_EQ(completed("exec d"), "exec default.cfg ");
  std::string printed;
  // The three names share no first letter, so the line stays as typed and the candidates are
  // printed instead, sorted and merged from the home directory and the pak. The map is not
  // offered.
  EXPECT_EQ(completed("exec ", &printed), "exec ");
  EXPECT_EQ(printed, "]exec \n    autoexec.cfg\n    default.cfg\n    server.cfg\n");

  // Under a pure list configuration files of plain directories still complete.
  const int32_t pure[] = {checksumOf("/pak0.pk3")};
  fsSetPureChecksums(pure, 1);
  EXPECT_EQ(completed("exec au"), "exec autoexec.cfg ");

  // Without a search list there is nothing to offer, and no error.
  FS_TearDown(0);
  EXPECT_EQ(completed("exec au"), "exec au");
  // Takes the lister out again, so that completion in later tests does not start with the one set
  // here.
  Com_SetCompletionFileLister(nullptr);
}

}  // namespace
