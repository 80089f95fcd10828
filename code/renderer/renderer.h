// The renderer's whole public face: the one binding call RE_ProvideInterface, the
// table of engine services the renderer calls (refHost_t), the table of entry points
// it hands back (refApi_t), and the video configuration record the client and the
// bytecode modules receive whole.
// The renderer calls the engine only through its copy of refHost_t, apart from the
// core's text and maths helpers and the error routine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct cvar_t;

// The only interface version RE_ProvideInterface accepts.
inline constexpr int32_t REF_API_VERSION = 8;

// Shader, model and skin handles: indexes, 0 the default shader, the bad model or the
// default skin.
using refHandle_t = int32_t;

// ---- Video configuration ----------------------------------------------------------------

// Filled by the window layer and renderer start-up; copied out at registration. The
// modules receive it whole, so its layout is fixed (words in the module's order).
struct videoConfig_t {
  char rendererText[1024];  // GL_RENDERER, a final newline removed
  char vendorText[1024];
  char versionText[1024];
  char extensionsText[8192];  // names separated by blanks
  int32_t textureSizeLimit;   // GL_MAX_TEXTURE_SIZE, 0 when not positive
  int32_t textureUnits;
  int32_t colorBits;
  int32_t depthBits;
  int32_t stencilBits;
  int32_t driverKind;    // always 0
  int32_t hardwareKind;  // always 0
  int32_t hardwareGamma;
  int32_t compressedTextures;  // 0 none, 1 GL_S3_s3tc, 2 GL_EXT_texture_compression_s3tc
  int32_t texEnvAdd;
  int32_t displayWidth;  // 0: no window
  int32_t displayHeight;
  float aspect;  // width / (height x pixel aspect)
  int32_t refreshHz;
  int32_t fullscreen;
  int32_t stereo;
  int32_t multiThreaded;  // always 0
};
static_assert(sizeof(videoConfig_t) == 11332, "video configuration layout");
static_assert(offsetof(videoConfig_t, rendererText) == 0);
static_assert(offsetof(videoConfig_t, vendorText) == 1024);
static_assert(offsetof(videoConfig_t, versionText) == 2048);
static_assert(offsetof(videoConfig_t, extensionsText) == 3072);
static_assert(offsetof(videoConfig_t, textureSizeLimit) == 11264);
static_assert(offsetof(videoConfig_t, textureUnits) == 11268);
static_assert(offsetof(videoConfig_t, colorBits) == 11272);
static_assert(offsetof(videoConfig_t, depthBits) == 11276);
static_assert(offsetof(videoConfig_t, stencilBits) == 11280);
static_assert(offsetof(videoConfig_t, driverKind) == 11284);
static_assert(offsetof(videoConfig_t, hardwareKind) == 11288);
static_assert(offsetof(videoConfig_t, hardwareGamma) == 11292);
static_assert(offsetof(videoConfig_t, compressedTextures) == 11296);
static_assert(offsetof(videoConfig_t, texEnvAdd) == 11300);
static_assert(offsetof(videoConfig_t, displayWidth) == 11304);
static_assert(offsetof(videoConfig_t, displayHeight) == 11308);
static_assert(offsetof(videoConfig_t, aspect) == 11312);
static_assert(offsetof(videoConfig_t, refreshHz) == 11316);
static_assert(offsetof(videoConfig_t, fullscreen) == 11320);
static_assert(offsetof(videoConfig_t, stereo) == 11324);
static_assert(offsetof(videoConfig_t, multiThreaded) == 11328);
static_assert(std::is_trivially_copyable_v<videoConfig_t>);

// Records of the scene, model, mark and font entry points; their layouts belong to
// the parts of the renderer that read them.
struct refEntity_t;
struct polyVert_t;
struct sceneView_t;
struct tagOrientation_t;
struct fontData_t;
// One piece of a mark laid on the world: its points' first index in the caller's
// point buffer (three floats a point) and their number.
struct markFragment_t {
  int32_t pointStart;
  int32_t pointCount;
};
static_assert(sizeof(markFragment_t) == 8);

// A pre-rendered font: one glyph per character code, each a rectangle on a glyph page
// with its metrics. The bytecode modules receive it whole (words in their order).
struct fontGlyph_t {
  int32_t metrics[7];  // height, top, bottom, pitch, x skip, image width, image height
  float texCoords[4];  // s, t, s2, t2 on the glyph page
  refHandle_t shader;  // the glyph page's shader
  char shaderPath[32];
};
struct fontData_t {
  fontGlyph_t glyphTable[256];
  float scale;
  char fontName[64];
};
static_assert(sizeof(fontGlyph_t) == 80 && offsetof(fontGlyph_t, texCoords) == 28 &&
              offsetof(fontGlyph_t, shader) == 44 && offsetof(fontGlyph_t, shaderPath) == 48);
static_assert(sizeof(fontData_t) == 20548 && offsetof(fontData_t, scale) == 20480 &&
              offsetof(fontData_t, fontName) == 20484);
static_assert(std::is_trivially_copyable_v<fontData_t>);
// The answer of a tag query: where a named point of a model is, and how it is turned
// (forward, left, up). The modules receive it whole.
struct tagOrientation_t {
  float origin[3];
  float axes[3][3];
};
static_assert(sizeof(tagOrientation_t) == 48 && offsetof(tagOrientation_t, axes) == 12);
static_assert(std::is_trivially_copyable_v<tagOrientation_t>);

// ---- Engine services the renderer calls (the client fills them) -------------------------

// Draws one convex debug polygon: colour bits 0..2 are red, green and blue.
using refDebugPolygon_t = void (*)(int32_t color, int32_t numPoints, const float* points);

struct refHost_t {
  // Levels: 0 plain, 1 developer only, 2 warning, 3 error.
  void (*PrintAtLevel)(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Code 0 fatal, 1 drop; does not return.
  void (*RaiseError)(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
  int32_t (*ScaledMsec)();
  void* (*Hunk_Alloc)(int32_t size, int32_t preference);
  void* (*Hunk_AllocateTempMemory)(int32_t size);
  void (*Hunk_FreeTempMemory)(void* block);
  void* (*TaggedZoneAlloc)(int32_t size);
  void (*Z_Free)(void* block);
  cvar_t* (*Cvar_Get)(const char* name, const char* defaultText, int32_t flags);
  void (*Cvar_AssignString)(const char* name, const char* value);
  void (*Cvar_AssignNumber)(const char* name, float value);  // never called
  void (*Cvar_LimitRange)(cvar_t* cvar, int32_t integral, float minimum, float maximum);
  void (*Cvar_AttachHelp)(cvar_t* cvar, const char* text);  // never called
  int32_t (*Cvar_ReadInteger)(const char* name);           // 0 for a missing cvar
  void (*Cmd_AddCommand)(const char* name, void (*handler)());
  void (*Cmd_DropCommand)(const char* name);
  int32_t (*Cmd_ArgCount)();
  const char* (*Cmd_ArgAt)(int32_t index);
  void (*Cbuf_ExecuteText)(int32_t mode, const char* text);
  const uint8_t* (*CM_VisRowForCluster)(int32_t cluster);
  void (*CM_EmitDebugPolygons)(refDebugPolygon_t drawPolygon);
  int32_t (*FS_FileInsidePak)(const char* name, int32_t* checksum);  // never called
  // Length or -1; a null buffer pointer asks for the length only. 0-terminated.
  int32_t (*FS_ReadFile)(const char* name, void** buffer);
  void (*FS_FreeFile)(void* buffer);
  char** (*FS_ListFilesWithExtension)(const char* directory, const char* extension, int32_t* count);
  void (*FS_FreeNameList)(char** list);
  void (*FS_WriteFile)(const char* name, const void* buffer, int32_t length);
  int32_t (*FS_HomeFileExists)(const char* name);
  void (*CIN_PushFrame)(int32_t handle);
  int32_t (*CIN_PlayCinematic)(const char* name, int32_t x, int32_t y, int32_t width, int32_t height,
                               int32_t flags);
  int32_t (*CIN_StepPlayback)(int32_t handle);
  void (*RecordVideoFrame)(const uint8_t* buffer, int32_t bytes);
  void (*IN_Init)(void* window);
  void (*IN_Close)();
  void (*IN_Reopen)();  // after every fullscreen switch
  long (*FloatToInteger)(float value);
  void (*SetEnvironmentVar)(const char* name, const char* value);  // never called
  void (*SpareGLHook)();       // between the first and second window attempts
  void (*BeforeVideoStart)();  // before the window opens
  int32_t (*IsMemoryScarce)();  // 0: the end of registration draws every image once
};
static_assert(sizeof(refHost_t) == 40 * sizeof(void (*)()), "slot added or removed");

// ---- Entry points the renderer hands back ----------------------------------------------

// Entries that draw or queue do nothing while the renderer is not registered. A slot
// whose operation this library does not hold yet is null.
struct refApi_t {
  void (*RE_Shutdown)(int32_t destroyWindow);
  void (*RE_StartRegistration)(videoConfig_t* config);
  refHandle_t (*RE_RegisterModel)(const char* name);
  refHandle_t (*RE_RegisterSkin)(const char* name);
  refHandle_t (*RE_RegisterShaderMipped)(const char* name);
  refHandle_t (*RE_RegisterShaderUnmipped)(const char* name);
  void (*RE_LoadWorldMap)(const char* name);
  void (*RE_StoreWorldVis)(const uint8_t* visibility);
  void (*RE_FinishRegistration)();
  void (*RE_ResetScene)();
  void (*RE_AddRefEntityToScene)(const refEntity_t* entity);
  void (*RE_AddPolyToScene)(refHandle_t shader, int32_t vertexCount, const polyVert_t* vertices,
                         int32_t polygonCount);
  int32_t (*R_SampleLightAtPoint)(const float* point, float* ambient, float* directed, float* direction);
  void (*RE_AddDynamicLight)(const float* origin, float intensity, float red, float green, float blue);
  void (*RE_AddAdditiveDynamicLight)(const float* origin, float intensity, float red, float green, float blue);
  void (*RE_RenderScene)(const sceneView_t* view);
  void (*RE_SetDrawColor)(const float* rgba);  // null: opaque white
  void (*RE_DrawStretchedPic)(float x, float y, float width, float height, float s1, float t1, float s2,
                           float t2, refHandle_t shader);
  void (*Draw_StretchRaw)(int32_t x, int32_t y, int32_t width, int32_t height, int32_t columns, int32_t rows,
                     const uint8_t* rgba, int32_t client, int32_t dirty);
  void (*RE_PushCinematicFrame)(int32_t width, int32_t height, int32_t columns, int32_t rows,
                             const uint8_t* rgba, int32_t client, int32_t dirty);
  void (*RE_BeginFrame)(int32_t stereoFrame);  // 0 centre, 1 left, 2 right
  void (*RE_FinishFrame)(int32_t* frontMsec, int32_t* backMsec);
  int32_t (*R_ProjectMarkFragments)(int32_t pointCount, const float* points, const float* projection,
                                  int32_t maxPoints, float* pointBuffer, int32_t maxFragments,
                                  markFragment_t* fragmentBuffer);
  int32_t (*R_InterpolateTag)(tagOrientation_t* tag, refHandle_t model, int32_t startFrame,
                            int32_t endFrame, float fraction, const char* tagName);
  void (*R_GetModelBounds)(refHandle_t model, float* mins, float* maxs);
  void (*RE_RegisterFont)(const char* name, int32_t pointSize, fontData_t* font);
  void (*R_RemapShader)(const char* oldName, const char* newName, const char* timeOffset);
  int32_t (*R_NextEntityToken)(char* buffer, int32_t size);
  int32_t (*R_InSameVis)(const float* point1, const float* point2);
  void (*RE_CaptureVideoFrame)(int32_t width, int32_t height, uint8_t* captureBuffer, uint8_t* encodeBuffer,
                            int32_t motionJpeg);
};
static_assert(sizeof(refApi_t) == 30 * sizeof(void (*)()), "slot added or removed");

// Binds the renderer: keeps a copy of *host (also when the version is refused) and
// returns the renderer's entry table, which stays valid for the life of the program,
// or null (with a message) when apiVersion is not REF_API_VERSION.
const refApi_t* RE_ProvideInterface(int32_t apiVersion, const refHost_t* host);

// The collision model's debug drawing: with r_debugSurface set, hands R_DrawDebugPolygon
// to the host's CM_EmitDebugPolygons; with it 0 the collision model is not called.
void R_DrawDebugSurfaces();
// Draws one convex polygon filled in the colour of color's bits 0..2, then outlined in
// white in front of everything. Keeps nothing of the points.
void R_DrawDebugPolygon(int32_t color, int32_t numPoints, const float* points);
