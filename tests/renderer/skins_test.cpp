// Skins over skin files written into a scratch game directory: registration and reuse,
// the one-shader skins, the tokenizer (comments, quotes, commas, long tokens), tag
// lines, the surface limit, the table limit and "skinlist".
#include <cstring>
#include <string>
#include <vector>

#include "shader_fixture.h"

namespace rendertest {

namespace {

int32_t fileReads = 0;
// Kept at namespace scope because the import is a plain function pointer and its replacement can
// carry no state.
int32_t (*realReadFile)(const char*, void**) = nullptr;
// Stands in for the engine's file reader and passes every call on. The length is tested first so
// that the comparison never starts before the beginning of a short name.
int32_t countingReadFile(const char* name, void** buffer) {
  // Shader lookups read image files too; only the files under test are counted.
  fileReads += std::strlen(name) > 5 && std::strcmp(name + std::strlen(name) - 5, ".skin") == 0 ? 1 : 0;
  return realReadFile(name, buffer);
}

class RendererSkins : public ShaderTest {
 protected:
  // Restarts over the files written so far and counts the file reads from then on.
  void startWithFiles() {
    restart();
    // The import must not still be countingReadFile here, or the wrapper would save itself as the
    // real reader and call itself without end.
    realReadFile = ri.FS_ReadFile;
    ri.FS_ReadFile = countingReadFile;
    fileReads = 0;
  }
};

TEST_F(RendererSkins, DefaultSkinAndHandlesOutOfRange) {
  // The default skin occupies slot 0, so a fresh table counts 1 and the first registered skin gets
  // handle 1.
  ASSERT_EQ(R_SkinCount(), 1);
  const skinRecord_t* fallback = R_SkinForHandle(0);
  EXPECT_STREQ(fallback->name, "<default skin>");
  ASSERT_EQ(fallback->surfaceCount, 1);
  EXPECT_STREQ(fallback->entries[0].name, "");
  EXPECT_EQ(fallback->entries[0].shader, tr.defaultShader);
  // With one skin in the table, handle 1 is already out of range; bad handles yield the default
  // skin and never null.
  for (int32_t handle : {-1, 1, 5, MAX_SKINS}) {
    EXPECT_EQ(R_SkinForHandle(handle), fallback) << handle;
  }
  EXPECT_EQ(api->RE_RegisterSkin, RE_RegisterSkin);
}

TEST_F(RendererSkins, RegistersOnceIgnoringCase) {
  files.write("models/player/a/body.skin", "u_torso,models/a/torso\nu_legs,models/a/legs\n");
  startWithFiles();
  const refHandle_t handle = RE_RegisterSkin("models/player/a/body.skin");
  ASSERT_EQ(handle, 1);
  // Registration reads the file exactly once; the count must stay at 1 through the two repeats,
  // the second of which differs only in case.
  EXPECT_EQ(fileReads, 1);
  EXPECT_EQ(RE_RegisterSkin("models/player/a/body.skin"), handle);
  EXPECT_EQ(RE_RegisterSkin("MODELS/player/a/BODY.skin"), handle);
  EXPECT_EQ(fileReads, 1) << "a registered skin is not read again";
  const skinRecord_t* skin = R_SkinForHandle(handle);
  ASSERT_EQ(skin->surfaceCount, 2);
  EXPECT_STREQ(skin->entries[0].name, "u_torso");
  EXPECT_STREQ(skin->entries[0].shader->name, "models/a/torso");
  EXPECT_STREQ(skin->entries[1].name, "u_legs");
  EXPECT_STREQ(skin->entries[1].shader->name, "models/a/legs");
  EXPECT_TRUE(skin->entries[1].shader->isDefaulted) << "a missing shader still gets one";
}

TEST_F(RendererSkins, MissingOrEmptyFileKeepsItsSlotAndReturnsZero) {
  files.write("models/empty.skin", "  // only a comment\n");
  startWithFiles();
  EXPECT_EQ(RE_RegisterSkin("models/missing.skin"), 0);
  EXPECT_EQ(R_SkinCount(), 2) << "the failed name stays registered";
  EXPECT_EQ(fileReads, 1);
  EXPECT_EQ(RE_RegisterSkin("models/missing.skin"), 0);
  EXPECT_EQ(fileReads, 1) << "asked again without touching the file system";
  EXPECT_EQ(RE_RegisterSkin("models/empty.skin"), 0);
  EXPECT_EQ(R_SkinCount(), 3);
  // Handle 2 is the empty file's slot, although its registration returned 0: the missing name took
  // slot 1.
  EXPECT_EQ(R_SkinForHandle(2)->surfaceCount, 0);
}

TEST_F(RendererSkins, BadNamesAreRefused) {
  Cvar_AssignString("developer", "1");
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(RE_RegisterSkin(nullptr), 0); }), "Empty name passed to RE_RegisterSkin\n");
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(RE_RegisterSkin(""), 0); }), "Empty name passed to RE_RegisterSkin\n");
  // The limit includes the terminating zero, so 64 characters are one too many and 63 are the
  // longest name accepted.
  const std::string longName(64, 's');
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(RE_RegisterSkin(longName.c_str()), 0); }),
            "Skin name exceeds MAX_QPATH\n");
  EXPECT_NE(RE_RegisterSkin(std::string(63, 's').c_str()), 0) << "63 characters fit";
  Cvar_AssignString("developer", "0");
}

TEST_F(RendererSkins, NameWithoutSkinExtensionIsOneShader) {
  startWithFiles();
  // The extension must be exactly ".skin", in lower case and at the very end: "a.SKIN" fails on
  // case, "skin" lacks the dot and "x.skins" runs on past it.
  for (const char* name : {"textures/flat", "a.SKIN", "skin", "x.skins"}) {
    SCOPED_TRACE(name);
    const refHandle_t handle = RE_RegisterSkin(name);
    ASSERT_GT(handle, 0);
    const skinRecord_t* skin = R_SkinForHandle(handle);
    ASSERT_EQ(skin->surfaceCount, 1);
    EXPECT_STREQ(skin->entries[0].name, "");
    // Looking the name up again must give the very same shader pointer, which shows how the skin
    // resolved it: without a lightmap and with 1 as the last argument.
    EXPECT_EQ(skin->entries[0].shader, R_LookupShader(name, LIGHTMAP_NONE, 1));
  }
  EXPECT_EQ(fileReads, 0) << "no file is read for a one-shader skin";
}

TEST_F(RendererSkins, TokensCommentsQuotesAndTags) {
  files.write("models/b.skin",
              "tag_head,\n"
              "U_Torso,shaderA // trailing words\n"
              "/* a block\n comment */ \"u legs\",\"models/b/legs two\"\n"
              "lower_tag_weapon\n"
              "h_head,models/b/head\n");
  startWithFiles();
  const refHandle_t handle = RE_RegisterSkin("models/b.skin");
  ASSERT_GT(handle, 0);
  const skinRecord_t* skin = R_SkinForHandle(handle);
  // Five entries give three surfaces because the two tag lines are skipped. "lower_tag_weapon" has
  // no comma or shader after it, so taking a second token there would swallow "h_head".
  ASSERT_EQ(skin->surfaceCount, 3);
  EXPECT_STREQ(skin->entries[0].name, "u_torso") << "stored lower case";
  EXPECT_STRCASEEQ(skin->entries[0].shader->name, "shaderA");
  EXPECT_STREQ(skin->entries[1].name, "u legs");
  EXPECT_STREQ(skin->entries[1].shader->name, "models/b/legs two");
  EXPECT_STREQ(skin->entries[2].name, "h_head") << "a tag anywhere in the name consumes one token";
  EXPECT_STREQ(skin->entries[2].shader->name, "models/b/head");
}

TEST_F(RendererSkins, TokenizerEdges) {
  struct tokenCase_t {
    const char* text;
    std::vector<std::string> tokens;
  };
  const std::string longWord(1500, 'w');
  // Comment marks count only where a token would start, so "x/y//z" stays whole. Control
  // characters are skipped like blanks, which drops the byte 1 but keeps 0x7f.
  const tokenCase_t cases[] = {
      {"", {}},
      {"  \t\r\n", {}},
      {"a,b", {"a", ""}},  // the comma stays: the next token is empty
      {"\"unterminated", {"unterminated"}},
      {"/* never closed", {}},
      {"// only\nnext", {"next"}},
      {"x/y//z", {"x/y//z"}},
      {"\x01\x7f", {"\x7f"}},
  };
  for (const tokenCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    for (const std::string& expected : c.tokens) {
      EXPECT_EQ(R_SkinToken(&cursor), expected);
    }
    // Once the tokens run out, one more call must return an empty string. A list that already ends
    // in an empty token has had this checked in the loop.
    if (c.tokens.empty() || !c.tokens.back().empty()) {
      EXPECT_STREQ(R_SkinToken(&cursor), "");
    }
  }
  const std::string text = longWord + " after";
  const char* cursor = text.c_str();
  // Of the 1500 characters 1023 are kept and the other 477 are consumed, so they do not come back
  // as a token of their own.
  EXPECT_EQ(std::string(R_SkinToken(&cursor)), std::string(1023, 'w')) << "kept to 1023 characters";
  EXPECT_STREQ(R_SkinToken(&cursor), "after") << "the rest of the long token is read past";
}

TEST_F(RendererSkins, ExcessSurfacesAreDroppedWithAWarning) {
  std::string text;
  for (int32_t i = 0; i < 300; i++) {
    text += "s" + std::to_string(i) + ",textures/t\n";
  }
  files.write("models/many.skin", text);
  startWithFiles();
  refHandle_t handle = 0;
  // The warning names all 300 surfaces, so parsing goes on counting after the 256 entries are
  // full; the first 256, s0 to s255, are the ones stored.
  EXPECT_EQ(PrintedBy([&] { handle = RE_RegisterSkin("models/many.skin"); }),
            "^3WARNING: Ignoring excess surfaces (found 300, max is 256) in skin 'models/many.skin'!\n");
  ASSERT_GT(handle, 0);
  const skinRecord_t* skin = R_SkinForHandle(handle);
  ASSERT_EQ(skin->surfaceCount, 256);
  EXPECT_STREQ(skin->entries[255].name, "s255");
}

TEST_F(RendererSkins, TableLimit) {
  // Slot 0 is taken, so handles 1 to MAX_SKINS - 1 fill the table. The names have no extension, so
  // no skin files are needed.
  for (int32_t i = 1; i < MAX_SKINS; i++) {
    ASSERT_EQ(RE_RegisterSkin(("shader" + std::to_string(i)).c_str()), i);
  }
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(RE_RegisterSkin("one/more"), 0); }),
            "^3WARNING: RE_RegisterSkin( 'one/more' ) MAX_SKINS hit\n");
  // Known names are looked up before the limit is applied, so a full table still answers for them,
  // in any case.
  EXPECT_EQ(RE_RegisterSkin("SHADER7"), 7) << "registered names keep working";
}

TEST_F(RendererSkins, SkinListAndRestart) {
  files.write("models/c.skin", "u_a,textures/a\n");
  startWithFiles();
  ASSERT_EQ(RE_RegisterSkin("models/c.skin"), 1);
  // The default skin's only surface has an empty name, which is why nothing stands before its
  // equals sign.
  EXPECT_EQ(PrintedBy([] { R_SkinListCmd(); }),
            "------------------\n"
            "  0:<default skin> (1 surfaces)\n"
            "        = <default>\n"
            "  1:models/c.skin (1 surfaces)\n"
            "       u_a = textures/a\n"
            "------------------\n");
  // A renderer restart empties the table.
  PrintedBy([&] { api->RE_Shutdown(0); });
  start();
  // Only the default skin is left, so handles from before the restart must not be used again.
  EXPECT_EQ(R_SkinCount(), 1);
}

}  // namespace

}  // namespace rendertest
