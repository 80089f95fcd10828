// The model table and the MD3 loader: names, extensions and fallbacks, handles and
// remembered failures, levels of detail, tags and bounds, "modellist", and every
// damaged MD3 refused with its message.
#include <gmock/gmock.h>

#include <fstream>
#include <iterator>

#include "model_fixture.h"

namespace rendertest {
namespace {

using testing::HasSubstr;
using testing::Not;
using ModelRegistry = ModelTest;

// Each frame is one unit larger than the one before, so bounds and tags differ between frames.
std::vector<uint8_t> boxMD3(float half = 8, int32_t frames = 2) { return Mkmodel_MD3(Mkmodel_BoxMD3(half, frames, 1)); }

TEST_F(ModelRegistry, NamesExtensionsAndFallbacks) {
  // The set leaves one route open for each name: "a" exists only as IQM, "b.xyz" only with .md3
  // added, and "c" as both MDR and MD3, which shows the order of the search.
  put("models/a.iqm", Mkmodel_IQM(Mkmodel_BoxIQM(8, 2)));
  put("models/b.xyz.md3", boxMD3());
  put("models/c.mdr", Mkmodel_MDR(Mkmodel_BoxMDR(8, 2, false)));
  put("models/c.md3", boxMD3());
  refHandle_t a = 0;
  std::string printed = registerAfterRestart("models/a.md3", &a);
  EXPECT_GT(a, 0);
  EXPECT_EQ(R_ModelForHandle(a)->kind, MODKIND_IQM);
  EXPECT_THAT(printed, HasSubstr("WARNING: models/a.md3 not present, using models/a.iqm instead\n"));
  // registerAfterRestart leaves developer at 0, so it is raised again for the messages below.
  Cvar_AssignString("developer", "1");
  // The printed text is compared whole, so an empty string demands silence and a row with a
  // message allows nothing besides it.
  struct nameCase_t {
    const char* name;
    int32_t kind;      // of the model found, MODKIND_BAD for none
    const char* said;  // printed, or "" for silence
  };
  // A name has room for 64 characters including the closing zero, so 63 is the longest that fits.
  // The first is a proper name whose file is missing, the second is refused before any search.
  const std::string longest(63, 'x');
  const std::string tooLong(64, 'x');
  const nameCase_t cases[] = {
      {"models/a.md3", MODKIND_IQM, ""},          // the same handle, no file read again
      {"models/b.xyz", MODKIND_MD3, ""},          // an unknown extension stays in the name
      {"models/c", MODKIND_MDR, ""},              // no extension: iqm, then mdr, then md3
      // The extension picks the MD3 loader in any case; the file's name keeps its case,
      // so the fallbacks after it skip MD3.
      {"models/c.MD3", MODKIND_MDR, "WARNING: models/c.MD3 not present, using models/c.mdr instead\n"},
      {"models/none.md3", MODKIND_BAD, ""},       // missing files are silent
      {longest.c_str(), MODKIND_BAD, ""},         // 63 characters are a name
      {tooLong.c_str(), MODKIND_BAD, "Model name exceeds MAX_QPATH\n"},
      {"", MODKIND_BAD, "RE_RegisterModel: NULL name\n"},
  };
  for (const nameCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    refHandle_t handle = -1;
    printed = PrintedBy([&] { handle = api->RE_RegisterModel(c.name); });
    EXPECT_EQ(printed, c.said);
    EXPECT_EQ(R_ModelForHandle(handle)->kind, c.kind);
    // Handle 0 and the bad model go together: a name that fails returns exactly 0, and a name that
    // loads never does.
    EXPECT_EQ(handle == 0, c.kind == MODKIND_BAD);
  }
  EXPECT_EQ(api->RE_RegisterModel("models/a.md3"), a);
  EXPECT_EQ(R_ModelForHandle(-1)->kind, MODKIND_BAD);
  // The count is one past the last valid handle. Together with -1 it covers both ends of the
  // range, and both give the bad model instead of a null pointer.
  EXPECT_EQ(R_ModelForHandle(R_ModelCount())->kind, MODKIND_BAD);
  Cvar_AssignString("developer", "0");
}

TEST_F(ModelRegistry, FullTableRefusesTheNextName) {
  restart();
  // Slot 0 is the bad model; failed names keep their slots.
  for (int32_t i = R_ModelCount(); i < MAX_RENDER_MODELS; i++) {
    // None of these files exists, so each call fails and still uses up a slot. That fills the
    // table without loading anything.
    api->RE_RegisterModel(("models/m" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(R_ModelCount(), MAX_RENDER_MODELS);
  const std::string printed = PrintedBy([&] { EXPECT_EQ(api->RE_RegisterModel("models/one_more"), 0); });
  EXPECT_THAT(printed, HasSubstr("RE_RegisterModel: R_AllocModel() failed for 'models/one_more'\n"));
  EXPECT_EQ(R_AllocModel(), nullptr);
  // A new registration period starts with an empty table.
  restart();
  // The one entry left is the bad model in slot 0.
  EXPECT_EQ(R_ModelCount(), 1);
}

TEST_F(ModelRegistry, LevelsOfDetailFillEveryEntryBelowTheCount) {
  struct lodCase_t {
    std::vector<int32_t> files;  // LOD numbers present
    int32_t lodCount;
    int32_t distinct;  // as "modellist" counts them
  };
  // The count is the number of files found, not the highest number among them. With levels 0 and 2
  // the entries 0 and 1 are filled; with level 2 alone it becomes entry 0 and the model still
  // loads.
  const lodCase_t cases[] = {
      {{0}, 1, 1},
      {{0, 1}, 2, 2},
      {{0, 1, 2}, 3, 3},
      {{0, 2}, 2, 2},  // a missing middle file leaves no gap
      {{2}, 1, 1},
  };
  int32_t round = 0;
  for (const lodCase_t& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files));
    const std::string base = "models/lod" + std::to_string(round++);
    for (int32_t lod : c.files) {
      // Each level a different size, so the entries can be told apart.
      put(lod == 0 ? base + ".md3" : base + "_" + std::to_string(lod) + ".md3", boxMD3(8 + lod));
    }
    refHandle_t handle = 0;
    // The plain name is requested even where only the _2 file exists.
    registerAfterRestart((base + ".md3").c_str(), &handle);
    ASSERT_GT(handle, 0);
    const renderModel_t* model = R_ModelForHandle(handle);
    EXPECT_EQ(model->lodCount, c.lodCount);
    for (int32_t i = 0; i < c.lodCount; i++) {
      ASSERT_NE(model->lods[i], nullptr);
      if (i > 0) {
        EXPECT_LT(R_MD3Frames(model->lods[i - 1])->maxs[0], R_MD3Frames(model->lods[i])->maxs[0])
            << "entry 0 is the most detailed";
      }
    }
    const std::string listed = PrintedBy([] { R_ModelListCmd(); });
    EXPECT_THAT(listed, HasSubstr(" : (" + std::to_string(c.distinct) + ") " + base + ".md3\n"));
    EXPECT_THAT(listed, HasSubstr(" : Total models\n"));
  }
}

TEST_F(ModelRegistry, MD3ConvertedForTheSurfaceCode) {
  mkmodelMd3_t source = Mkmodel_BoxMD3(8, 3, 1);
  source.surfaces[0].name = "Box_1";  // a level suffix is cut, the name lower-cased
  // Only the first of these has a script below. The second has neither script nor image, so it
  // ends up as the default shader.
  source.surfaces[0].shaders = {"models/box/skin", "models/box/other"};
  put("models/box.md3", Mkmodel_MD3(source));
  files.write("scripts/box.shader", "models/box/skin\n{\n\t{\n\t\tmap $whiteimage\n\t}\n}\n");
  refHandle_t handle = 0;
  registerAfterRestart("models/box.md3", &handle);
  ASSERT_GT(handle, 0);
  const renderModel_t* model = R_ModelForHandle(handle);
  md3Header_t* md3 = model->lods[0];
  EXPECT_EQ(md3->frameCount, 3);
  EXPECT_EQ(md3->tagCount, 1);
  // The data kept for a model is as long as the header says, not as long as the file happened to
  // be.
  EXPECT_EQ(model->dataBytes, md3->endOffset);
  const md3Surface_t* surface = R_MD3FirstSurface(md3);
  EXPECT_EQ(surface->ident, MODEL_SURFACE_MD3);
  EXPECT_STREQ(surface->name, "box");
  // Six faces with four corners each; corners are not shared between faces.
  EXPECT_EQ(surface->vertexCount, 24);
  const auto* shaders = R_MD3SurfaceArray<const md3Shader_t>(surface, surface->shadersOffset);
  EXPECT_GT(shaders[0].shaderIndex, 0) << "a script shader";
  EXPECT_EQ(shaders[1].shaderIndex, 0) << "a default shader is stored as 0";
  EXPECT_EQ(R_MD3SurfaceShader(surface, 0, 5), R_GetShaderByHandle(0)) << "entry 5 % 2 = 1";
  // -2 % 2 is 0, so a negative skin number also lands on a valid entry.
  EXPECT_EQ(R_MD3SurfaceShader(surface, 0, -2), R_GetShaderByHandle(shaders[0].shaderIndex));
  // Entry 1 is the default shader, so getting the first shader here shows that a handle passed in
  // wins over the surface's own list.
  EXPECT_EQ(R_MD3SurfaceShader(surface, shaders[0].shaderIndex, 1), R_GetShaderByHandle(shaders[0].shaderIndex));

  float mins[3], maxs[3];
  // The bounds are those of frame 0, half size 8, although the last frame reaches 10. The bad
  // model has bounds of zero.
  api->R_GetModelBounds(handle, mins, maxs);
  EXPECT_EQ(mins[0], -8);
  EXPECT_EQ(maxs[2], 8);
  api->R_GetModelBounds(0, mins, maxs);
  EXPECT_EQ(maxs[2], 0);

  struct tagCase_t {
    int32_t start, end;
    float fraction;
    const char* name;
    int32_t found;
    float z;
  };
  // The tag sits on top of the box, at z = 8, 9 and 10 in the three frames. Half way from 0 to 1
  // is 8.5. Frame 7 becomes frame 2, giving 10, and frame -3 becomes 0, giving 8. An unknown tag
  // returns 0 and leaves a zero origin with identity axes, so the result can be used even after a
  // failure.
  const tagCase_t cases[] = {
      {0, 1, 0.5f, "tag_top", 1, 8.5f},
      {0, 7, 1.0f, "tag_top", 1, 10.0f},   // past the last frame: the last frame
      {-3, 0, 0.0f, "tag_top", 1, 8.0f},   // below the first: the first
      {0, 1, 0.5f, "tag_none", 0, 0.0f},
  };
  for (const tagCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    tagOrientation_t tag;
    EXPECT_EQ(api->R_InterpolateTag(&tag, handle, c.start, c.end, c.fraction, c.name), c.found);
    EXPECT_FLOAT_EQ(tag.origin[2], c.z);
    EXPECT_EQ(tag.axes[0][0], 1);
    EXPECT_EQ(tag.axes[2][2], 1);
  }
}

TEST_F(ModelRegistry, DamagedMD3FilesAreRefused) {
  const std::vector<uint8_t> good = boxMD3();
  // Word 100 of the header holds the offset of the first surface. Word 88 of a surface holds the
  // offset of its triangles, counted from the surface's start, hence the sum.
  const size_t surface = static_cast<size_t>(wordAt(good, 100));
  const size_t triangles = surface + static_cast<size_t>(wordAt(good, surface + 88));
  using edit_t = void (*)(std::vector<uint8_t>&, size_t surface, size_t triangles);
  struct damage_t {
    const char* what;
    edit_t edit;
    const char* said;
  };
  // Each row damages one word of a good file with 2 frames and 24 vertexes. Index 24 is the first
  // invalid one, as 0 to 23 exist, and 1 surface frame disagrees with the header's 2. 0x40000000
  // tags of 112 bytes come to exactly 0 in 32 bits, so only a wider product notices them. Shaders
  // at offset 24 with a name of 64 bytes put the shader handle at 88, the word of the triangles'
  // offset.
  const damage_t cases[] = {
      {"version", [](std::vector<uint8_t>& b, size_t, size_t) { setWord(b, 4, 16); },
       "R_LoadMD3: models/bad.md3 has wrong version (16 should be 15)\n"},
      {"ident", [](std::vector<uint8_t>& b, size_t, size_t) { b[0] = 'X'; },
       "R_RegisterMD3: unknown fileid for models/bad.md3\n"},
      {"no frames", [](std::vector<uint8_t>& b, size_t, size_t) { setWord(b, 76, 0); },
       "R_LoadMD3: models/bad.md3 has no frames\n"},
      {"end past the file", [](std::vector<uint8_t>& b, size_t, size_t) { setWord(b, 104, static_cast<int32_t>(b.size()) + 4); },
       "has broken structure"},
      {"negative end", [](std::vector<uint8_t>& b, size_t, size_t) { setWord(b, 104, -108); }, "has broken structure"},
      {"frames past the end", [](std::vector<uint8_t>& b, size_t, size_t) { setWord(b, 76, 100000); },
       "has broken structure"},
      {"tags wrapping in 32 bits", [](std::vector<uint8_t>& b, size_t, size_t) { setWord(b, 80, 0x40000000); },
       "has broken structure"},
      {"surfaces past the end", [](std::vector<uint8_t>& b, size_t, size_t) { setWord(b, 84, 2); },
       "has broken structure"},
      {"triangle index", [](std::vector<uint8_t>& b, size_t, size_t t) { setWord(b, t + 8, 24); },
       "has broken structure"},
      {"negative triangle index", [](std::vector<uint8_t>& b, size_t, size_t t) { setWord(b, t, -1); },
       "has broken structure"},
      {"surface frames", [](std::vector<uint8_t>& b, size_t s, size_t) { setWord(b, s + 72, 1); },
       "has broken structure"},
      {"vertexes past the end", [](std::vector<uint8_t>& b, size_t s, size_t) { setWord(b, s + 100, 1 << 20); },
       "has broken structure"},
      {"misaligned array", [](std::vector<uint8_t>& b, size_t s, size_t) { setWord(b, s + 96, wordAt(b, s + 96) + 2); },
       "has broken structure"},
      // Every array inside the file, but the shaders over the surface's own words: the
      // loader's shader handle lands on the triangles' offset.
      {"shaders over the surface's offsets", [](std::vector<uint8_t>& b, size_t s, size_t) { setWord(b, s + 92, 24); },
       "has broken structure"},
      {"1000 vertexes", [](std::vector<uint8_t>& b, size_t s, size_t) { setWord(b, s + 80, 1000); },
       "R_LoadMD3: models/bad.md3 has more than 999 verts on box (1000).\n"},
      {"2000 triangles", [](std::vector<uint8_t>& b, size_t s, size_t) { setWord(b, s + 84, 2000); },
       "R_LoadMD3: models/bad.md3 has more than 1999 triangles on box (2000).\n"},
  };
  int32_t round = 0;
  for (const damage_t& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.edit(bytes, surface, triangles);
    // The same name is written each round, so the restart is needed: the table would otherwise
    // answer with the failure remembered from the round before.
    put("models/bad.md3", bytes);
    refHandle_t handle = -1;
    const std::string printed = registerAfterRestart("models/bad.md3", &handle);
    EXPECT_EQ(handle, 0);
    EXPECT_THAT(printed, HasSubstr(c.said));
    EXPECT_THAT(printed, Not(HasSubstr("not present, using")));
    // The failure is remembered: no loader runs again for the name.
    EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(api->RE_RegisterModel("models/bad.md3"), 0); }), "");
    round++;
  }
}

TEST_F(ModelRegistry, VertexLimitOfASurface) {
  // 27 x 37 = 999 vertexes load; 25 x 40 = 1000 do not.
  put("models/most.md3", Mkmodel_MD3(Mkmodel_GridMD3(26, 36, 1)));
  put("models/over.md3", Mkmodel_MD3(Mkmodel_GridMD3(24, 39, 1)));
  refHandle_t handle = 0;
  registerAfterRestart("models/most.md3", &handle);
  EXPECT_GT(handle, 0);
  // Both files were written before the restart, so the second is registered in the same table.
  // developer is back at 0 here, so this message is printed without it.
  const std::string printed = PrintedBy([&] { handle = api->RE_RegisterModel("models/over.md3"); });
  EXPECT_EQ(handle, 0);
  EXPECT_THAT(printed, HasSubstr("has more than 999 verts on grid (1000).\n"));
}

TEST_F(ModelRegistry, SampleGameItemsHaveModels) {
  struct itemCase_t {
    const char* file;  // in the game directory
    const char* name;  // as the game's item data names it
    int32_t kind;
  };
  // The names carry no extension and each item exists in one format, so the search has to find the
  // right loader by itself.
  const itemCase_t cases[] = {
      {"tonic.md3", "models/kagame/tonic", MODKIND_MD3},
      {"plating.mdr", "models/kagame/plating", MODKIND_MDR},
      {"riveter.iqm", "models/kagame/riveter", MODKIND_IQM},
      {"harpoon.md3", "models/kagame/harpoon", MODKIND_MD3},
  };
  for (const itemCase_t& c : cases) {
    std::ifstream in(std::string(CORVANE_GAME_DIR) + "/basek3/models/kagame/" + c.file, std::ios::binary);
    ASSERT_TRUE(in) << c.file;
    files.write(std::string("models/kagame/") + c.file,
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  // One restart after all the files are copied is enough; the models are then registered side by
  // side in one table.
  restart();
  for (const itemCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    refHandle_t handle = 0;
    // The output is captured only to keep it out of the test log; nothing checks it.
    PrintedBy([&] { handle = api->RE_RegisterModel(c.name); });
    ASSERT_GT(handle, 0);
    EXPECT_EQ(R_ModelForHandle(handle)->kind, c.kind);
    float mins[3], maxs[3];
    api->R_GetModelBounds(handle, mins, maxs);
    EXPECT_EQ(mins[0], -15) << "the item's size in the bot data";
    EXPECT_EQ(maxs[2], 15);
  }
}

}  // namespace
}  // namespace rendertest
