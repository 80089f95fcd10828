// What turns a parsed or assembled scratch shader into one the back end can draw:
// passes without an image or unwanted detail passes dropped, texture-coordinate
// sources and sort values filled in, fog fading per blend, the vertex-lit reduction,
// the merge of two passes into one two-texture pass, and the choice of the routine
// that draws it. Then the shader is stored for good.
// May call: the registry, the host's printing.
#include <cstring>

#include "renderer_internal.h"

namespace {

// One rule for drawing two passes as one: if the blend bits of the first and second pass equal
// firstBlend and secondBlend, the textures can be combined with envMode and the result drawn with
// mergedBlend.
struct passMerge_t {
  uint32_t firstBlend, secondBlend;
  int32_t envMode;
  uint32_t mergedBlend;
};
// Searched from the top, and the first match wins. A 0 stands for no blend bits, that is, an
// opaque pass. For example, an opaque pass followed by a GLS_SRCBLEND_DST_COLOR pass becomes one
// opaque GL_MODULATE pass. The two ways of writing a multiply give the same product, so the four
// multiply-on-multiply rows share one merged blend.
constexpr passMerge_t passMergeTable[] = {
    {0, GLS_DSTBLEND_SRC_COLOR | GLS_SRCBLEND_ZERO, GL_MODULATE, 0},
    {0, GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR, GL_MODULATE, 0},
    {GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR, GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR, GL_MODULATE,
     GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR},
    {GLS_DSTBLEND_SRC_COLOR | GLS_SRCBLEND_ZERO, GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR, GL_MODULATE,
     GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR},
    {GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR, GLS_DSTBLEND_SRC_COLOR | GLS_SRCBLEND_ZERO, GL_MODULATE,
     GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR},
    {GLS_DSTBLEND_SRC_COLOR | GLS_SRCBLEND_ZERO, GLS_DSTBLEND_SRC_COLOR | GLS_SRCBLEND_ZERO, GL_MODULATE,
     GLS_DSTBLEND_ZERO | GLS_SRCBLEND_DST_COLOR},
    {0, GLS_DSTBLEND_ONE | GLS_SRCBLEND_ONE, GL_ADD, 0},
    {GLS_DSTBLEND_ONE | GLS_SRCBLEND_ONE, GLS_DSTBLEND_ONE | GLS_SRCBLEND_ONE, GL_ADD,
     GLS_DSTBLEND_ONE | GLS_SRCBLEND_ONE},
};

constexpr uint32_t BLEND_BITS = GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS;

// Leaves one pass in slot 0, lit per vertex instead of by a lightmap. R_CompleteShader calls it
// only with at least two passes, after their tcGen values and the sort key are settled, because
// both are read here.
void reduceToVertexLit() {
  shaderRecord_t& shader = scratch.shader;
  shaderPass_t* passes = scratch.passes;
  if (shader.sortKey == SS_OPAQUE) {
    int32_t best = 0;
    // Below the worst possible rank, -100 - 5 - 5 - 3 = -113, so the first pass is always accepted
    // as a candidate. A lightmap pass with lightmap coordinates gets at most -105 and loses to a
    // plain texture pass with 0; on a tie the earlier pass stays.
    int32_t bestRank = -999999;
    for (int32_t i = 0; i < MAX_SHADER_PASSES && passes[i].inUse; i++) {
      const shaderPass_t& pass = passes[i];
      int32_t rank = 0;
      if (pass.textures[0].lightmapTexture) {
        rank -= 100;
      }
      if (pass.textures[0].tcGen != TCGEN_TEXTURE) {
        rank -= 5;
      }
      if (pass.textures[0].tcModCount != 0) {
        rank -= 5;
      }
      if (pass.rgbGen != CGEN_IDENTITY_LIGHTING && pass.rgbGen != CGEN_IDENTITY) {
        rank -= 3;
      }
      if (rank > bestRank) {
        bestRank = rank;
        best = i;
      }
    }
    // The winner's modifiers stay in its own scratch array, which is copied with it.
    if (best != 0) {
      std::memcpy(scratch.tcMods[0], scratch.tcMods[best], sizeof(scratch.tcMods[0]));
      passes[0].textures[0] = passes[best].textures[0];
      passes[0].textures[0].tcMods = scratch.tcMods[0];
    }
    // The winner may have been a blended pass. Alone it has nothing beneath it to blend with, so
    // it is made opaque and writes depth.
    passes[0].glStateBits = (passes[0].glStateBits & ~BLEND_BITS) | GLS_DEPTHMASK_TRUE;
    passes[0].rgbGen = shader.lightmapSlot == LIGHTMAP_NONE ? CGEN_LIGHTING_DIFFUSE : CGEN_EXACT_VERTEX;
    passes[0].alphaGen = AGEN_SKIP;
  } else {
    // A lightmap in front is replaced by the second pass. The struct copy also copies the pointer
    // to slot 1's modifiers, which is why they are copied and the pointer is set back to slot 0.
    if (passes[0].textures[0].lightmapTexture) {
      std::memcpy(scratch.tcMods[0], scratch.tcMods[1], sizeof(scratch.tcMods[0]));
      passes[0] = passes[1];
      passes[0].textures[0].tcMods = scratch.tcMods[0];
    }
    // Two passes that fade against each other add up to a steady brightness. With only one of them
    // left the surface would pulse or follow the entity colour, so a constant colour source takes
    // over.
    const bool inverse = passes[0].rgbGen == CGEN_ONE_MINUS_ENTITY || passes[1].rgbGen == CGEN_ONE_MINUS_ENTITY;
    const bool opposedWaves =
        passes[0].rgbGen == CGEN_WAVEFORM && passes[1].rgbGen == CGEN_WAVEFORM &&
        ((passes[0].rgbGenWave.shape == GF_SAWTOOTH && passes[1].rgbGenWave.shape == GF_INVERSE_SAWTOOTH) ||
         (passes[0].rgbGenWave.shape == GF_INVERSE_SAWTOOTH && passes[1].rgbGenWave.shape == GF_SAWTOOTH));
    if (inverse || opposedWaves) {
      passes[0].rgbGen = CGEN_IDENTITY_LIGHTING;
    }
  }
  for (int32_t i = 1; i < MAX_SHADER_PASSES && passes[i].inUse; i++) {
    passes[i] = shaderPass_t{};
    passes[i].textures[0].tcMods = scratch.tcMods[i];
  }
}

// Moves passes from..7 down by one; the last slot is cleared. Each pass keeps using
// the modifier array of the slot it lands in.
void removePass(int32_t index) {
  // Removing index 1 of three passes puts pass 2 in slot 1 and an unused one in slot 2. The copied
  // tcMods pointer still names the old slot and has to be aimed at the new one.
  for (int32_t i = index; i < MAX_SHADER_PASSES - 1; i++) {
    scratch.passes[i] = scratch.passes[i + 1];
    std::memcpy(scratch.tcMods[i], scratch.tcMods[i + 1], sizeof(scratch.tcMods[i]));
    scratch.passes[i].textures[0].tcMods = scratch.tcMods[i];
  }
  scratch.passes[MAX_SHADER_PASSES - 1] = shaderPass_t{};
  std::memset(scratch.tcMods[MAX_SHADER_PASSES - 1], 0, sizeof(scratch.tcMods[0]));
  scratch.passes[MAX_SHADER_PASSES - 1].textures[0].tcMods = scratch.tcMods[MAX_SHADER_PASSES - 1];
}

// Tries to draw passes 0 and 1 as one pass with two textures. The refusals all come before the
// first write, so a false result leaves the scratch shader as it was.
bool mergePassPair() {
  shaderRecord_t& shader = scratch.shader;
  shaderPass_t& first = scratch.passes[0];
  shaderPass_t& second = scratch.passes[1];
  constexpr uint32_t lowNine = 0x1FF;
  // State above the low nine bits must agree because the merged pass keeps the first pass's state.
  // Outside the blend bits, what the second pass had in the low nine is dropped.
  if ((first.glStateBits & ~lowNine) != (second.glStateBits & ~lowNine)) {
    return false;
  }
  const passMerge_t* row = nullptr;
  for (const passMerge_t& candidate : passMergeTable) {
    if ((first.glStateBits & BLEND_BITS) == candidate.firstBlend &&
        (second.glStateBits & BLEND_BITS) == candidate.secondBlend) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) {
    return false;
  }
  if (row->envMode == GL_ADD && !glConfig.texEnvAdd) {
    return false;
  }
  if (first.rgbGen != second.rgbGen || first.alphaGen != second.alphaGen) {
    return false;
  }
  if (row->envMode == GL_ADD && first.rgbGen != CGEN_IDENTITY) {
    return false;
  }
  if (first.rgbGen == CGEN_WAVEFORM && !(first.rgbGenWave == second.rgbGenWave)) {
    return false;
  }
  if (first.alphaGen == AGEN_WAVEFORM && !(first.alphaGenWave == second.alphaGenWave)) {
    return false;
  }
  // Texture 1's modifiers are not copied with it: every pass keeps its modifiers on
  // texture 0 alone, and the merged pass's texture 1 draws without any.
  if (first.textures[0].lightmapTexture) {
    // The lightmap goes to texture 1 even when its pass came first, which is where
    // chooseStageIterator looks for TCGEN_LIGHTMAP.
    first.textures[1] = first.textures[0];
    first.textures[0] = second.textures[0];
    std::memcpy(scratch.tcMods[0], scratch.tcMods[1], sizeof(scratch.tcMods[0]));
    first.textures[0].tcMods = scratch.tcMods[0];
  } else {
    first.textures[1] = second.textures[0];
  }
  first.textures[1].tcMods = nullptr;
  first.textures[1].tcModCount = 0;
  shader.pairEnvMode = row->envMode;
  first.glStateBits = (first.glStateBits & ~BLEND_BITS) | row->mergedBlend;
  removePass(1);
  return true;
}

// Starts from the generic routine and changes it only for sky or for a single pass that fits a
// special case exactly. It reads passCount and pairEnvMode, so it must run after the merge and
// after the count is stored.
void chooseStageIterator() {
  shaderRecord_t& shader = scratch.shader;
  shader.iteratorKind = ITERATOR_GENERIC;
  if (shader.drawsSky) {
    shader.iteratorKind = ITERATOR_SKY;
  } else if (rc.r_ignoreFastPath->intValue == 0 && shader.passCount == 1 && shader.deformCount == 0 &&
             !shader.depthOffset) {
    const shaderPass_t& pass = scratch.passes[0];
    if (pass.rgbGen == CGEN_LIGHTING_DIFFUSE && pass.alphaGen == AGEN_IDENTITY &&
        pass.textures[0].tcGen == TCGEN_TEXTURE && shader.pairEnvMode == 0) {
      shader.iteratorKind = ITERATOR_VERTEX_LIT;
    } else if (pass.rgbGen == CGEN_IDENTITY && pass.alphaGen == AGEN_IDENTITY &&
               pass.textures[0].tcGen == TCGEN_TEXTURE && pass.textures[1].tcGen == TCGEN_LIGHTMAP &&
               shader.pairEnvMode != 0) {
      shader.iteratorKind = ITERATOR_LIGHTMAPPED_MULTITEXTURE;
    }
  }
  shader.stageIterator = R_StageIteratorFor(shader.iteratorKind);
}

}  // namespace

// Works on the scratch shader in place and returns what GeneratePermanentShader gives back. The
// order matters: passes are filtered and given defaults first, then reduced or merged, then
// counted, and the drawing routine is chosen last.
shaderRecord_t* R_CompleteShader() {
  shaderRecord_t& shader = scratch.shader;
  shaderPass_t* passes = scratch.passes;
  // Sky overrides even a sort key set by the script, while a depth offset only fills in a missing
  // one. Both come before the loop, which would otherwise derive a key from the blending.
  if (shader.drawsSky) {
    shader.sortKey = SS_ENVIRONMENT;
  } else if (shader.depthOffset && shader.sortKey == SS_BAD) {
    shader.sortKey = SS_DECAL;
  }

  bool hasLightmapPass = false;
  int32_t count = 0;
  for (int32_t i = 0; i < MAX_SHADER_PASSES && passes[i].inUse;) {
    shaderPass_t& pass = passes[i];
    if (pass.textures[0].images[0] == nullptr) {
      // Later passes move down, so the stored passes stay contiguous and the count
      // is that of the passes kept.
      ri.PrintAtLevel(PRINT_WARNING, "Shader %s has a stage with no image\n", shader.name);
      // The index is not advanced, because the next pass has just moved into slot i and still has
      // to be examined.
      removePass(i);
      continue;
    }
    if (pass.detail && rc.r_detailtextures->intValue == 0) {
      removePass(i);
      continue;
    }
    if (pass.textures[0].lightmapTexture) {
      hasLightmapPass = true;
      if (pass.textures[0].tcGen == TCGEN_BAD) {
        pass.textures[0].tcGen = TCGEN_LIGHTMAP;
      }
    } else if (pass.textures[0].tcGen == TCGEN_BAD) {
      pass.textures[0].tcGen = TCGEN_TEXTURE;
    }
    const uint32_t blend = pass.glStateBits & BLEND_BITS;
    // Needs blending in this pass and in pass 0. Over an opaque first pass, a blended later one
    // changes neither fogAdjust nor the sort key.
    if (blend != 0 && (passes[0].glStateBits & BLEND_BITS) != 0) {
      const uint32_t source = pass.glStateBits & GLS_SRCBLEND_BITS;
      const uint32_t destination = pass.glStateBits & GLS_DSTBLEND_BITS;
      if ((source == GLS_SRCBLEND_ONE && destination == GLS_DSTBLEND_ONE) ||
          (source == GLS_SRCBLEND_ZERO && destination == GLS_DSTBLEND_ONE_MINUS_SRC_COLOR)) {
        pass.fogAdjust = 1;
      } else if (source == GLS_SRCBLEND_ONE && destination == GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA) {
        pass.fogAdjust = 2;
      } else if (source == GLS_SRCBLEND_SRC_ALPHA && destination == GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA) {
        pass.fogAdjust = 3;
      }
      if (shader.sortKey == SS_BAD) {
        shader.sortKey = (pass.glStateBits & GLS_DEPTHMASK_TRUE) ? SS_SEE_THROUGH : SS_BLEND0;
      }
    }
    count++;
    i++;
  }
  if (shader.sortKey == SS_BAD) {
    shader.sortKey = SS_OPAQUE;
  }
  // The reduction reads lightmapSlot to pick its colour source, so it has to come before the block
  // that may reset that slot. Clearing hasLightmapPass here is what makes that block do so.
  if (count > 1 && rc.r_vertexLight->intValue != 0 && rc.r_uifullscreen->intValue == 0) {
    reduceToVertexLit();
    count = 1;
    hasLightmapPass = false;
  } else if (count > 1 && kglActiveTextureARB != nullptr && passes[0].inUse && passes[1].inUse) {
    if (mergePassPair()) {
      count--;
    }
  }
  if (shader.lightmapSlot >= 0 && !hasLightmapPass) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "WARNING: shader '%s' has lightmap but no lightmap stage!\n", shader.name);
    shader.lightmapSlot = LIGHTMAP_NONE;
  }
  shader.passCount = count;
  // With no passes left, a sky shader still draws as sky, and a shader of another kind is sorted
  // as fog.
  if (count == 0) {
    if (shader.drawsSky) {
      shader.iteratorKind = ITERATOR_SKY;
    } else {
      shader.iteratorKind = ITERATOR_GENERIC;
      shader.sortKey = SS_FOG;
    }
    shader.stageIterator = R_StageIteratorFor(shader.iteratorKind);
  } else {
    chooseStageIterator();
  }
  return GeneratePermanentShader();
}
