// Renderer start-up and shutdown, the start and end of registration, the GL error
// check and the "gfxinfo" report; the global and back-end records live here.
// May call: the host table, the window layer, the state cache, the queue and images.
#include <cstdio>
#include <cstring>

#include "renderer_internal.h"

// Brings the renderer up from nothing and takes it down again. RE_StartRegistration runs R_Init,
// copies glConfig to the caller and sets tr.registered last; RE_Shutdown and RE_FinishRegistration
// test that flag before they release textures or draw. glConfig.displayWidth ties a shutdown to
// the next start: RE_Shutdown clears it only when the window goes too, and R_Init opens a window
// only when it finds zero there. The records tr, backEnd and frame are shared state that R_Init
// sets up anew.
rendererGlobals_t tr;
rbState_t backEnd;
// Holds the polygon limits and the pointer to the block that R_Init takes from the hunk for them.
frameLimits_t frame;

void R_Init() {
  ri.PrintAtLevel(PRINT_ALL, "----- R_Init -----\n");
  tr = rendererGlobals_t{};
  // The world went with the old record: no level shot is named for it any more.
  R_SetLevelShotName("");
  backEnd = rbState_t{};
  std::memset(&tess, 0, sizeof(tess));
  // This has to follow the clearing of tess, which would wipe it; the lightmapped iterator uses
  // the array as its vertex colours.
  std::memset(tess.allWhiteRgba, 0xFF, sizeof(tess.allWhiteRgba));
  R_BuildWaveTables();
  R_BuildFogTable();
  R_InitNoiseTable();
  // The limits just below are read from settings, so registration comes first.
  R_RegisterSettings();

  // Settings can raise the limits but not take them below 600 polygons and 3000 vertices.
  frame.maxPolys = rc.r_maxpolys->intValue < 600 ? 600 : rc.r_maxpolys->intValue;
  frame.maxPolyVerts = rc.r_maxpolyverts->intValue < 3000 ? 3000 : rc.r_maxpolyverts->intValue;
  // The sum is made in 64 bits because large settings could overflow 32, and the allocator takes a
  // 32-bit size. The check that follows therefore sees the true total.
  const int64_t bytes = static_cast<int64_t>(sizeof(rbFrameData_t)) +
                        static_cast<int64_t>(frame.maxPolys) * POLY_RECORD_BYTES +
                        static_cast<int64_t>(frame.maxPolyVerts) * POLY_VERT_BYTES;
  if (bytes > 0x7FFFFFFF) {
    ri.RaiseError(ERRKIND_DROP_CODE, "R_Init: polygon limits too large (%i, %i)", frame.maxPolys,
                  frame.maxPolyVerts);
  }
  auto* block = static_cast<uint8_t*>(ri.Hunk_Alloc(static_cast<int32_t>(bytes), 1));
  // One block holds three parts in a row: the frame record, then maxPolys polygon records, then
  // maxPolyVerts vertices. The offsets here must match the terms of the size above.
  frame.frameData = reinterpret_cast<rbFrameData_t*>(block);
  frame.frameData->polys = block + sizeof(rbFrameData_t);
  frame.frameData->polyVerts =
      reinterpret_cast<polyVert_t*>(block + sizeof(rbFrameData_t) + frame.maxPolys * POLY_RECORD_BYTES);
  R_ResetFrameSceneLists();

  // A width of zero means that no window is open. After a shutdown that kept the window, the width
  // is still set, and the existing context and its texture limit are used again.
  if (glConfig.displayWidth == 0) {
    GLimp_Init(1);
    GLint size = 0;
    kglGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    glConfig.textureSizeLimit = size > 0 ? size : 0;
  }
  // From here on the steps may use GL, since a context exists on either path.
  GL_SetDefaultState();
  R_MakeInternalImages();
  R_StartShaderSystem();
  R_InitSkinTable();
  R_ResetFontsAtInit();
  R_ResetModelTable();

  // An error left by start-up is printed and not raised. Reading it also resets the flag, so
  // GL_CheckErrors does not report it later.
  const GLenum error = kglGetError();
  if (error != GL_NO_ERROR) {
    ri.PrintAtLevel(PRINT_ALL, "glGetError() = 0x%x\n", error);
  }
  R_GfxInfoCmd();
  ri.PrintAtLevel(PRINT_ALL, "----- finished R_Init -----\n");
}

void RE_StartRegistration(videoConfig_t* config) {
  R_Init();
  *config = glConfig;
  R_FlushPendingCommands();
  tr.viewCluster = -1;
  R_ResetFlares();
  RE_ResetScene();
  // Set last, so that an error raised during the steps above leaves the renderer marked as
  // unregistered.
  tr.registered = 1;
}

void RE_Shutdown(int32_t destroyWindow) {
  ri.PrintAtLevel(PRINT_ALL, "RE_Shutdown( %i )\n", destroyWindow);
  // Queued drawing is discarded before the textures it may name are released.
  R_DropCommands();
  if (tr.registered) {
    R_FlushPendingCommands();
    R_ReleaseAllTextures();
  }
  R_ResetFontsAtShutdown();
  if (destroyWindow) {
    GLimp_StopVideo();
    // Clearing the width makes the next R_Init open a window. The cached GL state goes with it,
    // because a new context starts from GL's defaults and stale entries would no longer describe
    // it.
    glConfig = videoConfig_t{};
    glState = glStateCache_t{};
    glimp.edgeClampAvailable = 0;
    glimp.anisotropyAvailable = 0;
    glimp.maxAnisotropy = 0;
    glimp.displayAspect = 0.0f;
  }
  tr.registered = 0;
}

void RE_FinishRegistration() {
  R_FlushPendingCommands();
  // Drawing every image once makes the driver keep each texture resident before play.
  // Without a registered renderer there may be no context to draw with.
  if (tr.registered && !ri.IsMemoryScarce()) {
    RB_DrawAllImages();
  }
}

void GL_CheckErrors() {
  // The error is read before the setting is tested, so the flag is reset even when errors are
  // ignored.
  const GLenum error = kglGetError();
  if (error == GL_NO_ERROR || rc.r_ignoreGLErrors->intValue != 0) {
    return;
  }
  char name[64];
  switch (error) {
    case GL_INVALID_ENUM: std::snprintf(name, sizeof(name), "GL_INVALID_ENUM"); break;
    case GL_INVALID_VALUE: std::snprintf(name, sizeof(name), "GL_INVALID_VALUE"); break;
    case GL_INVALID_OPERATION: std::snprintf(name, sizeof(name), "GL_INVALID_OPERATION"); break;
    case GL_STACK_OVERFLOW: std::snprintf(name, sizeof(name), "GL_STACK_OVERFLOW"); break;
    case GL_STACK_UNDERFLOW: std::snprintf(name, sizeof(name), "GL_STACK_UNDERFLOW"); break;
    case GL_OUT_OF_MEMORY: std::snprintf(name, sizeof(name), "GL_OUT_OF_MEMORY"); break;
    // A code without a name here is given in decimal, 0x506 as 1286 for example.
    default: std::snprintf(name, sizeof(name), "%i", static_cast<int>(error)); break;
  }
  ri.RaiseError(ERRKIND_FATAL_CODE, "GL_CheckErrors: %s", name);
}

void R_GfxInfoCmd() {
  ri.PrintAtLevel(PRINT_ALL, "\nGL_VENDOR: %s\n", glConfig.vendorText);
  ri.PrintAtLevel(PRINT_ALL, "GL_RENDERER: %s\n", glConfig.rendererText);
  ri.PrintAtLevel(PRINT_ALL, "GL_VERSION: %s\n", glConfig.versionText);
  ri.PrintAtLevel(PRINT_ALL, "GL_EXTENSIONS: ");
  // Newer contexts list extensions one by one, and a core profile no longer offers the single
  // string; that string is read only when the indexed call is absent.
  if (kglGetStringi != nullptr) {
    GLint count = 0;
    kglGetIntegerv(GL_NUM_EXTENSIONS_CODE, &count);
    for (GLint i = 0; i < count; i++) {
      ri.PrintAtLevel(PRINT_ALL, "%s ", reinterpret_cast<const char*>(kglGetStringi(GL_EXTENSIONS, i)));
    }
  } else {
    const auto* text = reinterpret_cast<const char*>(kglGetString(GL_EXTENSIONS));
    R_PrintLongString(text != nullptr ? text : "");
  }
  ri.PrintAtLevel(PRINT_ALL, "\n");
  ri.PrintAtLevel(PRINT_ALL, "GL_MAX_TEXTURE_SIZE: %d\n", glConfig.textureSizeLimit);
  ri.PrintAtLevel(PRINT_ALL, "GL_MAX_TEXTURE_UNITS_ARB: %d\n", glConfig.textureUnits);
  ri.PrintAtLevel(PRINT_ALL, "\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n", glConfig.colorBits,
                  glConfig.depthBits, glConfig.stencilBits);
  ri.PrintAtLevel(PRINT_ALL, "MODE: %d, %d x %d %s hz:", rc.r_mode->intValue, glConfig.displayWidth,
                  glConfig.displayHeight, rc.r_fullscreen->intValue == 1 ? "fullscreen" : "windowed");
  // Completes the MODE line, which was printed without a line break; a rate of 0 counts as
  // unknown.
  if (glConfig.refreshHz != 0) {
    ri.PrintAtLevel(PRINT_ALL, "%d\n", glConfig.refreshHz);
  } else {
    ri.PrintAtLevel(PRINT_ALL, "N/A\n");
  }
  ri.PrintAtLevel(PRINT_ALL, glConfig.hardwareGamma ? "GAMMA: hardware w/ %d overbright bits\n"
                                                    : "GAMMA: software w/ %d overbright bits\n",
                  tr.overbrightBits);
  ri.PrintAtLevel(PRINT_ALL, "rendering primitives: ");
  // Mirrors the choice in RB_DrawIndexedTriangles, including how 0 is resolved by the lock
  // extension, so a change to the modes belongs in both places.
  switch (rc.r_primitives->intValue) {
    case 0:
      ri.PrintAtLevel(PRINT_ALL, kglLockArraysEXT != nullptr ? "single glDrawElements\n"
                                                             : "multiple glArrayElement\n");
      break;
    case 1: ri.PrintAtLevel(PRINT_ALL, "multiple glArrayElement\n"); break;
    case 2: ri.PrintAtLevel(PRINT_ALL, "single glDrawElements\n"); break;
    case 3: ri.PrintAtLevel(PRINT_ALL, "multiple glColor4ubv + glTexCoord2fv + glVertex3fv\n"); break;
    case -1: ri.PrintAtLevel(PRINT_ALL, "none\n"); break;
    default: break;
  }
  ri.PrintAtLevel(PRINT_ALL, "texturemode: %s\n", rc.r_textureMode->text);
  ri.PrintAtLevel(PRINT_ALL, "picmip: %d\n", rc.r_picmip->intValue);
  ri.PrintAtLevel(PRINT_ALL, "texture bits: %d\n", rc.r_texturebits->intValue);
  const auto enabled = [](bool on) { return on ? "enabled" : "disabled"; };
  // For the first two features a bound entry point is the test, the same one the drawing code
  // uses.
  ri.PrintAtLevel(PRINT_ALL, "multitexture: %s\n", enabled(kglActiveTextureARB != nullptr));
  ri.PrintAtLevel(PRINT_ALL, "compiled vertex arrays: %s\n", enabled(kglLockArraysEXT != nullptr));
  ri.PrintAtLevel(PRINT_ALL, "texenv add: %s\n", enabled(glConfig.texEnvAdd != 0));
  ri.PrintAtLevel(PRINT_ALL, "compressed textures: %s\n", enabled(glConfig.compressedTextures != 0));
  if (rc.r_vertexLight->intValue != 0) {
    ri.PrintAtLevel(PRINT_ALL, "HACK: using vertex lightmap approximation\n");
  }
  if (rc.r_finish->intValue != 0) {
    ri.PrintAtLevel(PRINT_ALL, "Forcing glFinish\n");
  }
}
