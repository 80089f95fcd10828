// The single-option writers and the wrapper library's own variant of the settings
// file, and how the two variants read each other's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "morvell_fixture.h"

namespace {

using OptionWriters = MorvellFixture;
using LibraryVariant = MorvellFixture;

// Pins down the settings code from two sides: the table of single-option writers, and the
// library's settings file as opposed to the OpenGL layer's. The writer test walks the table by
// index, calls each entry and reads the option's own file back. The variant tests let
// load_cfg_morvell and initialyzeENV_gl4es take turns on one shared settings file, with odd values
// planted in the options beforehand to show which keys a loader touches. Whichever loader runs
// first creates the file, so the order of those calls is part of each test.
TEST_F(OptionWriters, EveryWriterReplacesItsFileAndRunsNothing) {
  struct expect_t {
    const char* option;
    const char* content;
  };
  // One entry per writer, in table order, because the loop below pairs the two lists by index. A
  // new writer has to be added here at the same position.
  std::vector<expect_t> expected;
  for (const char* name : {"LIBGL_ALPHAHACK", "LIBGL_BLITFB0"}) expected.insert(expected.end(), {{name, "1\n"}, {name, "0\n"}});
  expected.insert(expected.end(), {{"LIBGL_ES", "2\n"}, {"LIBGL_ES", "1\n"}, {"LIBGL_FB", "3\n"}, {"LIBGL_FB", "2\n"}});
  for (const char* name : {"LIBGL_BLITFULLSCREEN", "LIBGL_FORCENPOT", "LIBGL_FPS"})
    expected.insert(expected.end(), {{name, "1\n"}, {name, "0\n"}});
  expected.insert(expected.end(), {{"LIBGL_GL", "21\n"}, {"LIBGL_GL", "20\n"}, {"LIBGL_LOGSHADERERROR", "1\n"},
                                   {"LIBGL_LOGSHADERERROR", "0\n"}, {"LIBGL_MIPMAP", "3\n"}, {"LIBGL_MIPMAP", "1\n"}});
  for (const char* name : {"LIBGL_NODOWNSAMPLING", "LIBGL_NOLUMALPHA", "LIBGL_NOVAOCACHE", "LIBGL_RECYCLEFBO",
                           "LIBGL_SILENTSTUB", "LIBGL_STACKTRACE", "LIBGL_TEXCOPY", "LIBGL_FBOFORCETEX",
                           "LIBGL_VABGRA", "LIBGL_VSYNC", "LIBGL_BLENDCOLOR", "LIBGL_BLENDHACK",
                           "LIBGL_NOBANNER", "LIBGL_NOHIGHP", "LIBGL_NOPSA"})
    expected.insert(expected.end(), {{name, "1\n"}, {name, "0\n"}});
  expected.insert(expected.end(), {{"LIBGL_USEVBO", "1\n"}, {"LIBGL_USEVBO", "2\n"}, {"LIBGL_USEVBO", "3\n"},
                                   {"LIBGL_NOARBPROGRAM", "1\n"}, {"LIBGL_NOARBPROGRAM", "0\n"}});
  // The groups add up to 4 + 4 + 6 + 6 + 30 + 5 = 55. The assertion stops the test on a mismatch,
  // so the loop cannot index past the table's end.
  ASSERT_EQ(expected.size(), write_libgl_option.size());

  // No load runs in this test, so the folder is made here before the first writer needs it.
  std::filesystem::create_directories(host(MORVELL_SETTINGS_FOLDER));
  const morvellOptions_t before = options;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + " " + expected[i].option + " " + expected[i].content);
    EXPECT_STREQ(write_libgl_option[i].option, expected[i].option);
    EXPECT_STREQ(write_libgl_option[i].content, expected[i].content);
    write_libgl_option[i].write();
    // The second call shows that the file is replaced: appending would leave "1\n1\n".
    write_libgl_option[i].write();
    EXPECT_EQ(slurp(optionPath(expected[i].option)), expected[i].content);
  }
  EXPECT_TRUE(amiga::ShellLog().empty());
  EXPECT_EQ(std::memcmp(&before, &options, sizeof options), 0);
  // Still -1, so the writers that put 21 and 20 in the LIBGL_GL file did not pass those values on
  // to the layer.
  EXPECT_EQ(amiga::GLLayerFake().settings.value[LIBGLOPT_GL], -1);
}

// Splits at newlines and drops whatever follows the last one: "a\n\n" gives "a" and an empty line,
// while "a\nb" gives only "a".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  return out;
}

TEST_F(LibraryVariant, FirstLoadCreatesItsOwnLayoutInAPrivateFolder) {
  // With the mask cleared, the folder shows the exact mode the library asked for; under a mask of
  // 022, a request for 0777 would also read as 0755. The mask belongs to the whole process, so it
  // is restored straight after the load.
  const mode_t saved = umask(0);
  load_cfg_morvell();
  umask(saved);
  struct stat info;
  ASSERT_EQ(stat(host(MORVELL_SETTINGS_FOLDER).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_TRUE(amiga::ShellLog().empty());

  const std::vector<std::string> file = lines(slurp(host(MORVELL_SETTINGS_FILE)));
  const std::vector<std::string> egl = lines(defaultSettingsFile);
  // Two heading lines, 77 entries of a comment and a key line, and one closing blank line make
  // 157.
  ASSERT_EQ(file.size(), 2u + 77 * 2 + 1);
  // Entries 1 to 51 are the OpenGL layer's, line for line.
  for (size_t i = 0; i < 2 + 51 * 2; ++i) EXPECT_EQ(file[i], egl[i]) << i;
  const char* tail[] = {"ALPHAHACK 0", "COPY 1", "ES 1", "FB 1", "FBOMAKECURRENT 1", "FORCENPOT 1", "FPS 0", "GL 0",
                        "LOGSHADERERROR 0", "MIPMAP 1", "NODOWNSAMPLING 1", "NOLUMALPHA 1", "NOVAOCACHE 1",
                        "RECYCLEFBO 0", "SILENTSTUB 1", "STACKTRACE 1", "TEXCOPY 0", "FBOFORCETEX 1", "VABGRA 1",
                        "VSYNC 0", "BLENDCOLOR 1", "BLENDHACK 0", "NOBANNER 1", "NOHIGHP 0", "NOPSA 1", "USEVBO 0"};
  // The library's last 26 entries follow the 51 shared ones, so the first pair sits at indexes 104
  // and 105: "# LIBGL_ALPHAHACK", then "LIBGL_ALPHAHACK 0".
  for (size_t i = 0; i < 26; ++i) {
    const std::string keyLine = std::string("LIBGL_") + tail[i];
    EXPECT_EQ(file[2 + 51 * 2 + 2 * i], "# " + keyLine.substr(0, keyLine.find(' ')));
    EXPECT_EQ(file[2 + 51 * 2 + 2 * i + 1], keyLine);
  }
  EXPECT_EQ(file.back(), "");
}

TEST_F(LibraryVariant, ReadsTheLayersFileAndKeepsItsOwnKeys) {
  options.LIBGL_BLITFB0 = 9;
  initialyzeENV_gl4es();  // the layer's variant comes first and writes the file
  // LIBGL_GL now appears twice, first as 0 and then as 1. The later line is the one expected to
  // win.
  writeSettings(slurp(host(MORVELL_SETTINGS_FILE)) + "LIBGL_GL 1\nLIBGL_NOARBPROGRAM 1\nLIBGL_BLITFULLSCREEN 0\n");
  options.LIBGL_BLITFB0 = 9;
  options.LIBGL_BLITFULLSCREEN = 9;
  options.LIBGL_NOARBPROGRAM = 9;
  load_cfg_morvell();
  EXPECT_EQ(options.LIBGL_GL, 1);
  EXPECT_EQ(options.LIBGL_FB, 0) << "the file's value, not the variant's default";
  // The layer's file has no line for this key or the next, so both come out as the 1 the library
  // writes in its own file.
  EXPECT_EQ(options.LIBGL_COPY, 1);
  EXPECT_EQ(options.LIBGL_FBOMAKECURRENT, 1);
  EXPECT_EQ(options.LIBGL_BLITFB0, 9) << "keys the variant does not know are left alone";
  EXPECT_EQ(options.LIBGL_BLITFULLSCREEN, 9);
  EXPECT_EQ(options.LIBGL_NOARBPROGRAM, 9);
  EXPECT_EQ(options.pngminifying, 5);
}

TEST_F(LibraryVariant, TheLayerReadsTheLibrarysFileAndTheFirstCreatorWins) {
  load_cfg_morvell();
  const std::string created = slurp(host(MORVELL_SETTINGS_FILE));
  writeSettings(created + "LIBGL_COPY 0\nLIBGL_FBOMAKECURRENT 0\n");
  // 7 is neither a default nor a value in the file, so a 7 that survives the load proves the key
  // was not touched.
  options.LIBGL_COPY = 7;
  options.LIBGL_FBOMAKECURRENT = 7;
  options.LIBGL_BLITFB0 = 7;
  options.LIBGL_BLITFULLSCREEN = 7;
  options.LIBGL_NOARBPROGRAM = 7;
  initialyzeENV_gl4es();
  // This key and the next two are missing from the library's file, so the layer fills in its own
  // defaults of 0, 1 and 0.
  EXPECT_EQ(options.LIBGL_BLITFB0, 0);
  EXPECT_EQ(options.LIBGL_BLITFULLSCREEN, 1);
  EXPECT_EQ(options.LIBGL_NOARBPROGRAM, 0);
  EXPECT_EQ(options.LIBGL_FB, 1) << "the library wrote its own default";
  EXPECT_EQ(options.LIBGL_COPY, 7);
  EXPECT_EQ(options.LIBGL_FBOMAKECURRENT, 7);
  EXPECT_TRUE(amiga::ShellLog().empty()) << "the file exists: no first run";
  EXPECT_EQ(slurp(host(MORVELL_SETTINGS_FILE)), created + "LIBGL_COPY 0\nLIBGL_FBOMAKECURRENT 0\n");
  load_cfg_morvell();
  EXPECT_EQ(options.LIBGL_COPY, 0);
  EXPECT_EQ(slurp(host(MORVELL_SETTINGS_FILE)), created + "LIBGL_COPY 0\nLIBGL_FBOMAKECURRENT 0\n");
}

TEST_F(LibraryVariant, AWriteFailureIsReportedOnce) {
  amiga::DosFaults().failOpenSuffix = "/morvell.cfg";
  testing::internal::CaptureStdout();
  load_cfg_morvell();
  load_cfg_morvell();
  const std::string out = testing::internal::GetCapturedStdout();
  // Equal first and last positions mean at most one message. They are also equal when there is
  // none, hence the second check.
  EXPECT_EQ(out.find("cannot write"), out.rfind("cannot write")) << out;
  EXPECT_NE(out.find("cannot write"), std::string::npos) << out;
}

}  // namespace
