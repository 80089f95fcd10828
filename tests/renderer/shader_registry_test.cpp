// The shader registry over script files and pk3 archives written by the tests: the
// built-in shaders, loading and the index (later files win, a broken file is left
// out whole), lookup by name and light-map slot, the shaders made from a bare image,
// registration, handles, remapping and "shaderlist".
#include <string>
#include <vector>

#include "shader_fixture.h"

namespace rendertest {

namespace {

using RendererShaderRegistry = ShaderTest;

TEST_F(RendererShaderRegistry, NameHashIgnoresCaseSlashKindAndExtension) {
  // The second argument is the table size, and the result is an index below it. An empty name adds
  // nothing and lands in bucket 0.
  EXPECT_EQ(R_ShaderNameHash("", 1024), 0);
  // The two sides of a comparison need the same table size. Equal hashes mean only the same
  // bucket: names that differ in slash kind share one but are still told apart when the names are
  // compared.
  EXPECT_EQ(R_ShaderNameHash("Textures\\Wall.tga", 1024), R_ShaderNameHash("textures/wall", 1024));
  EXPECT_EQ(R_ShaderNameHash("textures/wall", 2048), R_ShaderNameHash("TEXTURES/WALL.jpg", 2048));
  EXPECT_LT(R_ShaderNameHash("a very long name indeed, longer than most shader names get", 2048), 2048);
}

TEST_F(RendererShaderRegistry, BuiltInShadersWithoutScripts) {
  EXPECT_NE(started.find("Initializing Shaders\n"), std::string::npos);
  EXPECT_NE(started.find("WARNING: no shader files found\n"), std::string::npos);
  shaderRecord_t* fallback = R_GetShaderByHandle(0);
  EXPECT_STREQ(fallback->name, "<default>");
  EXPECT_EQ(fallback, tr.defaultShader);
  EXPECT_EQ(fallback->passCount, 1);
  EXPECT_EQ(fallback->passes[0]->textures[0].images[0], tr.defaultImage);
  EXPECT_EQ(fallback->sortKey, SS_OPAQUE);
  EXPECT_EQ(fallback->wantsNormals, 0) << "built directly, not looked up";
  // Handles follow creation order, so the two records built first are always 0 and 1. Handle 0
  // therefore doubles as the answer for a failed registration.
  shaderRecord_t* stencil = R_GetShaderByHandle(1);
  EXPECT_STREQ(stencil->name, "<stencil shadow>");
  EXPECT_EQ(stencil->sortKey, SS_STENCIL_SHADOW);
  EXPECT_EQ(stencil, tr.stencilShadowShader);
  // Without scripts or images the three looked-up built-ins are defaulted.
  EXPECT_TRUE(tr.projectionShadowShader->isDefaulted);
  EXPECT_TRUE(tr.flareShader->isDefaulted);
  EXPECT_TRUE(tr.sunShader->isDefaulted);
  // The order goes by sort value, not by handle: the stencil record was created second but is
  // drawn last.
  EXPECT_EQ(R_ShaderInSortOrder(R_ShaderCount() - 1), stencil) << "sort 14 after the defaulted ones (7)";
}

TEST_F(RendererShaderRegistry, ImplicitShadersByLightMapSlot) {
  renderImage_t* wall = image("textures/wall.tga", 200, 100, 50);
  struct slotCase_t {
    int32_t slot;
    int32_t passCount;
    renderImage_t* first;
    int32_t rgbGen, alphaGen;
    uint32_t state;
    // The slot kept in the record, which can differ from the one asked for: slot 0 is stored as
    // LIGHTMAP_BY_VERTEX when the world has no light maps.
    int32_t storedSlot;
  };
  const slotCase_t cases[] = {
      {LIGHTMAP_NONE, 1, wall, CGEN_LIGHTING_DIFFUSE, AGEN_IDENTITY, 0x100, LIGHTMAP_NONE},
      {LIGHTMAP_WHITEIMAGE, 2, tr.whiteImage, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY, 0x100, LIGHTMAP_WHITEIMAGE},
      {LIGHTMAP_BY_VERTEX, 1, wall, CGEN_EXACT_VERTEX, AGEN_SKIP, 0x100, LIGHTMAP_BY_VERTEX},
      {LIGHTMAP_2D, 1, wall, CGEN_VERTEX, AGEN_VERTEX, 0x10065, LIGHTMAP_2D},
      // No world light maps: a world slot is vertex-lit.
      {0, 1, wall, CGEN_EXACT_VERTEX, AGEN_SKIP, 0x100, LIGHTMAP_BY_VERTEX},
  };
  for (const slotCase_t& c : cases) {
    shaderRecord_t* shader = R_LookupShader("textures/wall.tga", c.slot, 1);
    EXPECT_STREQ(shader->name, "textures/wall") << c.slot;
    EXPECT_EQ(shader->lightmapSlot, c.storedSlot) << c.slot;
    ASSERT_EQ(shader->passCount, c.passCount) << c.slot;
    // For the white-image slot the first pass draws the white image and the second multiplies the
    // texture over it, which is the 0x13 blend checked after the loop. The other slots draw the
    // texture in their first pass.
    EXPECT_EQ(shader->passes[0]->textures[0].images[0], c.first) << c.slot;
    EXPECT_EQ(shader->passes[0]->rgbGen, c.rgbGen) << c.slot;
    EXPECT_EQ(shader->passes[0]->alphaGen, c.alphaGen) << c.slot;
    EXPECT_EQ(shader->passes[0]->glStateBits, c.state) << c.slot;
    EXPECT_EQ(shader->passes[0]->textures[0].tcGen, TCGEN_TEXTURE) << c.slot;
    EXPECT_EQ(shader->wantsColours, 1);
    EXPECT_FALSE(shader->isDefaulted);
  }
  // Identity lighting and identity colour differ, so the white-image pair stays two passes.
  shaderRecord_t* white = R_LookupShader("textures/wall", LIGHTMAP_WHITEIMAGE, 1);
  EXPECT_EQ(white->passes[1]->glStateBits, 0x13u);
  EXPECT_EQ(white->pairEnvMode, 0);
  EXPECT_EQ(PrintedBy([&] { R_LookupShader("textures/wall", -5, 1); }),
            "^3WARNING: shader 'textures/wall' has invalid lightmap index of -5\n");
}

TEST_F(RendererShaderRegistry, NamesFindTheSameRecordButBackslashesDoNot) {
  image("textures/wall.tga", 1, 2, 3);
  const refHandle_t handle = RE_RegisterShaderMipped("textures/wall.tga");
  EXPECT_GT(handle, 0);
  EXPECT_EQ(RE_RegisterShaderMipped("textures/wall"), handle);
  EXPECT_EQ(RE_RegisterShaderMipped("TEXTURES/WALL.jpg"), handle);
  EXPECT_STREQ(R_GetShaderByHandle(handle)->name, "textures/wall") << "the first spelling is kept";
  // It falls into the same hash bucket as the forward-slash name, but the comparison of names
  // treats it as different. Registration returns 0 for a defaulted shader, not the handle of the
  // empty record.
  EXPECT_EQ(RE_RegisterShaderMipped("textures\\wall"), 0) << "another name: no such image, defaulted";
  // Both functions look up the same light-map slot, so whichever comes first decides the record
  // and the second call just finds it.
  EXPECT_EQ(RE_RegisterShaderUnmipped("textures/wall"), handle) << "slot -4 either way";
  // A defaulted record answers for every slot.
  shaderRecord_t* missing = R_LookupShader("textures/missing", LIGHTMAP_NONE, 1);
  EXPECT_TRUE(missing->isDefaulted);
  EXPECT_EQ(missing->passCount, 0);
  // The same pointer comes back for another slot, so a missing name costs one record instead of
  // one for each slot it is asked in.
  EXPECT_EQ(R_LookupShader("textures/missing", LIGHTMAP_2D, 1), missing);
  EXPECT_EQ(R_LookupShader("", LIGHTMAP_2D, 1), tr.defaultShader);
  EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(RE_RegisterShaderMipped(std::string(64, 'x').c_str()), 0); }),
            "Shader name exceeds MAX_QPATH\n");
}

TEST_F(RendererShaderRegistry, HandlesOutOfRangeGiveTheDefault) {
  // Valid handles run from 0 to the count minus one, so these are the nearest bad values on either
  // side.
  for (refHandle_t bad : {-1, R_ShaderCount()}) {
    EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(R_GetShaderByHandle(bad), tr.defaultShader); }),
              "^3R_GetShaderByHandle: out of range hShader '" + std::to_string(bad) + "'\n");
  }
}

TEST_F(RendererShaderRegistry, ScriptsFromFilesAndArchivesLaterFilesWin) {
  files.write("scripts/alpha.shader",
              "textures/shared\n{\n\t{\n\t\tmap textures/red\n\t}\n}\n"
              "textures/onlyalpha { { map textures/red } }\n");
  files.pk3("scripts.pk3", {{"scripts/beta.shader",
                             "// the second definition\ntextures/shared\n{\n\tsurfaceparm nomarks\n"
                             "\t{\n\t\tmap textures/green\n\t\tblendfunc add\n\t}\n}\n"}});
  // The one closing brace in textures/broken ends its pass, so the shader itself is still open at
  // the end of the file. The complete definition before it is there to show what happens to its
  // neighbours.
  files.write("scripts/gamma.shader",
              "textures/good { { map textures/red } }\n"
              "textures/broken\n{\n\t{\n\t\tmap textures/red\n}\n");
  files.write("scripts/delta.shader", "textures/nobrace\n\tmap textures/red\n");
  Cvar_AssignString("developer", "1");
  // The files have to be written before this call, since the scripts are read while registration
  // starts.
  const std::string printed = restart();
  Cvar_AssignString("developer", "0");
  EXPECT_NE(printed.find("...loading 'scripts/alpha.shader'\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("...loading 'scripts/beta.shader'\n"), std::string::npos);
  EXPECT_NE(printed.find("WARNING: Ignoring shader file scripts/gamma.shader. Shader \"textures/broken\" on line 2 "
                         "missing closing brace.\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("WARNING: Ignoring shader file scripts/delta.shader. Shader \"textures/nobrace\" on line 1 "
                         "missing opening brace (found \"map\" on line 2).\n"),
            std::string::npos)
      << printed;
  // The images are made after the restart, because it shuts the renderer down first. This is still
  // early enough: loading only indexes the script text, and its map names are resolved at the
  // first lookup.
  renderImage_t* red = image("textures/red", 255, 0, 0);
  renderImage_t* green = image("textures/green", 0, 255, 0);
  shaderRecord_t* shared = R_LookupShader("Textures/Shared", LIGHTMAP_2D, 1);
  EXPECT_TRUE(shared->fromScript);
  EXPECT_EQ(shared->passes[0]->textures[0].images[0], green) << "beta is listed after alpha";
  // The surface flag comes from beta as well, so the later definition replaces the earlier one
  // entirely.
  EXPECT_EQ(shared->surfaceBits, 0x20);
  EXPECT_EQ(R_LookupShader("textures/onlyalpha", LIGHTMAP_2D, 1)->passes[0]->textures[0].images[0], red);
  // The file with a broken shader is left out, its good shader too.
  EXPECT_TRUE(R_LookupShader("textures/good", LIGHTMAP_2D, 1)->isDefaulted);
  Cvar_AssignString("r_printShaders", "1");
  // Another slot is asked for on purpose: the 2D record already exists, and finding it again would
  // not build a shader.
  EXPECT_EQ(PrintedBy([&] { R_LookupShader("textures/onlyalpha", LIGHTMAP_NONE, 1); }),
            "*SHADER* textures/onlyalpha\n");
  Cvar_AssignString("r_printShaders", "0");
}

TEST_F(RendererShaderRegistry, TheFlareLosesItsDepthTest) {
  files.write("scripts/flare.shader", "flareShader { { map $whiteimage blendfunc add } }\n");
  restart();
  ASSERT_FALSE(tr.flareShader->isDefaulted);
  EXPECT_TRUE(tr.flareShader->passes[0]->glStateBits & GLS_DEPTHTEST_DISABLE);
  // An additive pass normally gets fog adjustment 1, as the completion tests show, so the 0 is
  // particular to the flare.
  EXPECT_EQ(tr.flareShader->passes[0]->fogAdjust, 0);
}

TEST_F(RendererShaderRegistry, SortOrderKeepsCreationOrderWithinASortValue) {
  files.write("scripts/sorts.shader",
              "s/nearest { sort nearest { map $whiteimage } }\n"
              "s/opaque1 { { map $whiteimage } }\n"
              "s/portal { portal { map $whiteimage } }\n"
              "s/opaque2 { { map $whiteimage } }\n");
  restart();
  // The records are made in an order that differs from their sort values: nearest is created first
  // and has to end last.
  std::vector<shaderRecord_t*> made;
  for (const char* name : {"s/nearest", "s/opaque1", "s/portal", "s/opaque2"}) {
    made.push_back(R_LookupShader(name, LIGHTMAP_2D, 1));
  }
  // Two rules are checked for neighbours: sort values never fall, and each record knows its own
  // place in the list, which must be renumbered whenever an insertion moves it.
  for (int32_t i = 1; i < R_ShaderCount(); i++) {
    EXPECT_LE(R_ShaderInSortOrder(i - 1)->sortKey, R_ShaderInSortOrder(i)->sortKey);
    EXPECT_EQ(R_ShaderInSortOrder(i)->sortedPosition, i);
  }
  EXPECT_EQ(R_ShaderInSortOrder(0), made[2]);
  // Equal sort values keep creation order, so a new record goes behind those of the same value.
  EXPECT_LT(made[1]->sortedPosition, made[3]->sortedPosition);
  EXPECT_EQ(R_ShaderInSortOrder(R_ShaderCount() - 1), made[0]);
}

TEST_F(RendererShaderRegistry, RemappingFollowsEveryVariantAndUndoes) {
  image("textures/old", 1, 1, 1);
  image("textures/new", 2, 2, 2);
  shaderRecord_t* oldLit = R_LookupShader("textures/old", LIGHTMAP_NONE, 1);
  shaderRecord_t* old2D = R_LookupShader("textures/old", LIGHTMAP_2D, 1);
  // The third argument is text and is converted to a number. It is stored as the time shift of the
  // target, not of the records being replaced. The extension is ignored when names are matched.
  R_RemapShader("textures/old.tga", "textures/new", "2.5");
  shaderRecord_t* target = R_ShaderForNameAnyLightmap("textures/new");
  ASSERT_NE(target, tr.defaultShader);
  EXPECT_EQ(oldLit->remapTarget, target);
  EXPECT_EQ(old2D->remapTarget, target);
  EXPECT_EQ(target->timeShift, 2.5);
  // Remapping marks the records that exist at that moment, not the name, so a variant made
  // afterwards draws as itself.
  EXPECT_EQ(R_LookupShader("textures/old", LIGHTMAP_BY_VERTEX, 1)->remapTarget, nullptr) << "made later";
  R_RemapShader("textures/new", "textures/new", nullptr);
  // A record is never made its own target; null stands for drawing as itself.
  EXPECT_EQ(target->remapTarget, nullptr);
  // To itself: the record the name finds first (the newest) is drawn as itself again,
  // and the other variants follow it.
  R_RemapShader("textures/old", "textures/old", "0");
  // This is the vertex-lit variant created above, after the first remap. The older variants switch
  // from textures/new to it, so they do not return to their own passes.
  shaderRecord_t* newest = R_ShaderForNameAnyLightmap("textures/old");
  EXPECT_EQ(newest->remapTarget, nullptr);
  EXPECT_EQ(oldLit->remapTarget, newest);
  EXPECT_EQ(PrintedBy([] { R_RemapShader("textures/none", "textures/new", nullptr); }),
            "^3WARNING: R_RemapShader: shader textures/none not found\n");
  EXPECT_EQ(PrintedBy([] { R_RemapShader("textures/old", "textures/nothing", nullptr); }),
            "^3WARNING: R_RemapShader: new shader textures/nothing not found\n");
  EXPECT_EQ(api->R_RemapShader, R_RemapShader);
}

TEST_F(RendererShaderRegistry, ShaderListLinesByCreationOrSortOrder) {
  image("textures/listed", 1, 1, 1);
  R_LookupShader("textures/listed", LIGHTMAP_NONE, 1);
  R_LookupShader("textures/absent", LIGHTMAP_NONE, 1);
  const std::string listing = PrintedBy([] { R_PrintShaderList(); });
  // rfind with position 0 can match only at the very start, so this tests that the listing begins
  // with the header and the default shader.
  EXPECT_EQ(listing.rfind("-----------------------\n1           gen : <default>\n", 0), 0u) << listing;
  EXPECT_NE(listing.find("1           gen : textures/listed\n"), std::string::npos) << listing;
  // The first column is the number of passes. A defaulted record has none, hence 0, and is listed
  // all the same, so the total equals R_ShaderCount().
  EXPECT_NE(listing.find("0           gen : textures/absent (DEFAULTED)\n"), std::string::npos);
  EXPECT_NE(listing.find(std::to_string(R_ShaderCount()) + " total shaders\n------------------\n"),
            std::string::npos);
}

}  // namespace
}  // namespace rendertest
