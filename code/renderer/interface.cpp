// The renderer's one direct entry, RE_ProvideInterface: the host table copy every other
// file calls the engine through, and the entry table handed back. Also the long-text
// printer and the collision model's debug drawing.
// May call: nothing of the engine but through the host table copy.
#include <cstring>

#include "renderer_internal.h"

refHost_t ri;

static refApi_t entries;

const refApi_t* RE_ProvideInterface(int32_t apiVersion, const refHost_t* host) {
  // The copy comes before the version test so that the refusal can be printed.
  ri = *host;
  entries = refApi_t{};
  if (apiVersion != REF_API_VERSION) {
    ri.PrintAtLevel(PRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION,
                    apiVersion);
    return nullptr;
  }
  // Slots whose operations this library does not hold yet stay null.
  entries = refApi_t{
      .RE_Shutdown = RE_Shutdown,
      .RE_StartRegistration = RE_StartRegistration,
      .RE_RegisterModel = RE_RegisterModel,
      .RE_RegisterSkin = RE_RegisterSkin,
      .RE_RegisterShaderMipped = RE_RegisterShaderMipped,
      .RE_RegisterShaderUnmipped = RE_RegisterShaderUnmipped,
      .RE_LoadWorldMap = RE_LoadWorldMap,
      .RE_StoreWorldVis = RE_StoreWorldVis,
      .RE_FinishRegistration = RE_FinishRegistration,
      .RE_ResetScene = RE_ResetScene,
      .RE_AddRefEntityToScene = RE_AddRefEntityToScene,
      .RE_AddPolyToScene = RE_AddPolyToScene,
      .R_SampleLightAtPoint = R_SampleLightAtPoint,
      .RE_AddDynamicLight = RE_AddDynamicLight,
      .RE_AddAdditiveDynamicLight = RE_AddAdditiveDynamicLight,
      .RE_RenderScene = RE_RenderScene,
      .RE_SetDrawColor = RE_SetDrawColor,
      .RE_DrawStretchedPic = RE_DrawStretchedPic,
      .Draw_StretchRaw = Draw_StretchRaw,
      .RE_PushCinematicFrame = RE_PushCinematicFrame,
      .RE_BeginFrame = RE_BeginFrame,
      .RE_FinishFrame = RE_FinishFrame,
      .R_ProjectMarkFragments = R_ProjectMarkFragments,
      .R_InterpolateTag = R_InterpolateTag,
      .R_GetModelBounds = R_GetModelBounds,
      .RE_RegisterFont = RE_RegisterFont,
      .R_RemapShader = R_RemapShader,
      .R_NextEntityToken = R_NextEntityToken,
      .R_InSameVis = R_InSameVis,
      .RE_CaptureVideoFrame = RE_CaptureVideoFrame,
  };
  return &entries;
}

void R_PrintLongString(const char* text) {
  char piece[1024];
  size_t left = std::strlen(text);
  while (left > 0) {
    const size_t n = left < sizeof(piece) - 1 ? left : sizeof(piece) - 1;
    std::memcpy(piece, text, n);
    piece[n] = '\0';
    ri.PrintAtLevel(PRINT_ALL, "%s", piece);
    text += n;
    left -= n;
  }
}

// ---- Debug polygons of the collision model ----------------------------------------------

void R_DrawDebugPolygon(int32_t color, int32_t numPoints, const float* points) {
  const auto drawPolygon = [&] {
    kglBegin(GL_POLYGON);
    for (int32_t i = 0; i < numPoints; i++) {
      kglVertex3fv(points + 3 * i);
    }
    kglEnd();
  };
  // Filled, added to what is behind it; then outlined in white in front of everything.
  GL_State(0x122);
  kglColor3f(color & 1 ? 1.0f : 0.0f, color & 2 ? 1.0f : 0.0f, color & 4 ? 1.0f : 0.0f);
  drawPolygon();
  GL_State(0x1122);
  kglDepthRange(0, 0);
  kglColor3f(1, 1, 1);
  drawPolygon();
  kglDepthRange(0, 1);
}

void R_DrawDebugSurfaces() {
  if (!tr.registered || rc.r_debugSurface == nullptr || rc.r_debugSurface->intValue == 0) {
    return;
  }
  R_FlushPendingCommands();
  GL_Bind(tr.whiteImage);
  GL_SetCullMode(CT_FRONT_SIDED);
  ri.CM_EmitDebugPolygons(R_DrawDebugPolygon);
}
