// What the renderer's own files share: the bound GL entry points, the host table copy,
// the console variables, the global and back-end records, the command list, the GL
// state cache, the batch buffer and the built-in images and shader.
#pragma once

#if !defined(CORVANE_BUILDING_RENDERER) && !defined(CORVANE_TESTING)
#error "renderer_internal.h is private to the renderer and its tests"
#endif

#include <GL/gl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/cvar.h"
#include "core/kbyteorder.h"
#include "core/kmath.h"
#include "renderer/renderer.h"

// ---- Bound GL entry points (gl_bindings.cpp) ---------------------------------------------

// X(return type, name, parameters): one kgl pointer per name, bound by name.
#define RENDERER_GL_CORE(X)                                                                   \
  X(void, glBindTexture, (GLenum, GLuint))                                                    \
  X(void, glBlendFunc, (GLenum, GLenum))                                                      \
  X(void, glClearColor, (GLclampf, GLclampf, GLclampf, GLclampf))                             \
  X(void, glClear, (GLbitfield))                                                              \
  X(void, glClearStencil, (GLint))                                                            \
  X(void, glColorMask, (GLboolean, GLboolean, GLboolean, GLboolean))                          \
  X(void, glCopyTexSubImage2D, (GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei)) \
  X(void, glCullFace, (GLenum))                                                               \
  X(void, glDeleteTextures, (GLsizei, const GLuint*))                                         \
  X(void, glDepthFunc, (GLenum))                                                              \
  X(void, glDepthMask, (GLboolean))                                                           \
  X(void, glDisable, (GLenum))                                                                \
  X(void, glDrawArrays, (GLenum, GLint, GLsizei))                                             \
  X(void, glDrawElements, (GLenum, GLsizei, GLenum, const void*))                             \
  X(void, glEnable, (GLenum))                                                                 \
  X(void, glFinish, ())                                                                       \
  X(void, glFlush, ())                                                                        \
  X(void, glGenTextures, (GLsizei, GLuint*))                                                  \
  X(void, glGetBooleanv, (GLenum, GLboolean*))                                                \
  X(GLenum, glGetError, ())                                                                   \
  X(void, glGetIntegerv, (GLenum, GLint*))                                                    \
  X(const GLubyte*, glGetString, (GLenum))                                                    \
  X(void, glLineWidth, (GLfloat))                                                             \
  X(void, glPolygonOffset, (GLfloat, GLfloat))                                                \
  X(void, glReadPixels, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*))              \
  X(void, glScissor, (GLint, GLint, GLsizei, GLsizei))                                        \
  X(void, glStencilFunc, (GLenum, GLint, GLuint))                                             \
  X(void, glStencilMask, (GLuint))                                                            \
  X(void, glStencilOp, (GLenum, GLenum, GLenum))                                              \
  X(void, glTexImage2D, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)) \
  X(void, glTexParameterf, (GLenum, GLenum, GLfloat))                                         \
  X(void, glTexParameteri, (GLenum, GLenum, GLint))                                           \
  X(void, glTexSubImage2D, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*)) \
  X(void, glViewport, (GLint, GLint, GLsizei, GLsizei))

#define RENDERER_GL_FIXED_FUNCTION(X)                        \
  X(void, glAlphaFunc, (GLenum, GLclampf))                   \
  X(void, glColor4f, (GLfloat, GLfloat, GLfloat, GLfloat))   \
  X(void, glColorPointer, (GLint, GLenum, GLsizei, const void*)) \
  X(void, glDisableClientState, (GLenum))                    \
  X(void, glEnableClientState, (GLenum))                     \
  X(void, glLoadIdentity, ())                                \
  X(void, glLoadMatrixf, (const GLfloat*))                   \
  X(void, glMatrixMode, (GLenum))                            \
  X(void, glPopMatrix, ())                                   \
  X(void, glPushMatrix, ())                                  \
  X(void, glShadeModel, (GLenum))                            \
  X(void, glTexCoordPointer, (GLint, GLenum, GLsizei, const void*)) \
  X(void, glTexEnvf, (GLenum, GLenum, GLfloat))              \
  X(void, glTranslatef, (GLfloat, GLfloat, GLfloat))         \
  X(void, glVertexPointer, (GLint, GLenum, GLsizei, const void*))

#define RENDERER_GL_DESKTOP(X)                                                      \
  X(void, glClearDepth, (GLclampd))                                                 \
  X(void, glDepthRange, (GLclampd, GLclampd))                                       \
  X(void, glDrawBuffer, (GLenum))                                                   \
  X(void, glPolygonMode, (GLenum, GLenum))                                          \
  X(void, glArrayElement, (GLint))                                                  \
  X(void, glBegin, (GLenum))                                                        \
  X(void, glClipPlane, (GLenum, const GLdouble*))                                   \
  X(void, glColor3f, (GLfloat, GLfloat, GLfloat))                                   \
  X(void, glColor4ubv, (const GLubyte*))                                            \
  X(void, glEnd, ())                                                                \
  X(void, glFrustum, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble))  \
  X(void, glOrtho, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble))    \
  X(void, glTexCoord2f, (GLfloat, GLfloat))                                         \
  X(void, glTexCoord2fv, (const GLfloat*))                                          \
  X(void, glVertex2f, (GLfloat, GLfloat))                                           \
  X(void, glVertex3f, (GLfloat, GLfloat, GLfloat))                                  \
  X(void, glVertex3fv, (const GLfloat*))

#define RENDERER_GL_ES(X)                                                       \
  X(void, glClearDepthf, (GLclampf))                                            \
  X(void, glDepthRangef, (GLclampf, GLclampf))                                  \
  X(void, glClipPlanef, (GLenum, const GLfloat*))                               \
  X(void, glFrustumf, (GLfloat, GLfloat, GLfloat, GLfloat, GLfloat, GLfloat))   \
  X(void, glOrthof, (GLfloat, GLfloat, GLfloat, GLfloat, GLfloat, GLfloat))

// Bound by the extension checks (multitexture, compiled vertex arrays) and for a
// context of version 3.0 or higher (the indexed string query).
#define RENDERER_GL_OPTIONAL(X)                          \
  X(void, glMultiTexCoord2fARB, (GLenum, GLfloat, GLfloat)) \
  X(void, glActiveTextureARB, (GLenum))                  \
  X(void, glClientActiveTextureARB, (GLenum))            \
  X(void, glLockArraysEXT, (GLint, GLsizei))             \
  X(void, glUnlockArraysEXT, ())                         \
  X(const GLubyte*, glGetStringi, (GLenum, GLuint))

#define RENDERER_GL_DECLARE(ret, name, params) extern ret(*k##name) params;
RENDERER_GL_CORE(RENDERER_GL_DECLARE)
RENDERER_GL_FIXED_FUNCTION(RENDERER_GL_DECLARE)
RENDERER_GL_DESKTOP(RENDERER_GL_DECLARE)
RENDERER_GL_ES(RENDERER_GL_DECLARE)
RENDERER_GL_OPTIONAL(RENDERER_GL_DECLARE)
#undef RENDERER_GL_DECLARE

// How names become entry points and extensions are asked about: SDL's by default; the
// tests put a loader in front of it that hides names (testing/renderer_testing.h).
struct glLoader_t {
  void* (*getProcAddress)(const char* name);
  int32_t (*extensionSupported)(const char* name);
};
const glLoader_t& GLimp_Loader();

// Binds the names of one list; each missing one prints "ERROR: Missing OpenGL
// function %s\n". Returns 1 when every name was found.
int32_t GLimp_BindCoreList();
int32_t GLimp_BindFixedFunctionList();
int32_t GLimp_BindDesktopList();
int32_t GLimp_BindEsList();
int32_t GLimp_BindGetString();
int32_t GLimp_BindGetStringi();
void* GLimp_LookupProc(const char* name);
// Every entry point to null and the parsed version numbers to 0.
void GLimp_ClearGLPointers();

// ---- Host table and printing (interface.cpp) ---------------------------------------------

extern refHost_t ri;

// Error codes of the host's RaiseError slot.
inline constexpr int32_t ERRKIND_FATAL_CODE = 0;
inline constexpr int32_t ERRKIND_DROP_CODE = 1;
inline constexpr GLenum GL_NUM_EXTENSIONS_CODE = 0x821D;

enum printLevel_t : int32_t { PRINT_ALL = 0, PRINT_DEVELOPER = 1, PRINT_WARNING = 2, PRINT_ERROR = 3 };
// Prints a text of any length in pieces of at most 1023 characters.
void R_PrintLongString(const char* text);

// ---- Console variables (settings.cpp) ---------------------------------------------------

struct rendererCvars_t {
  cvar_t *r_allowExtensions, *r_ext_compressed_textures, *r_ext_multitexture, *r_ext_compiled_vertex_array,
      *r_ext_texture_env_add, *r_ext_texture_filter_anisotropic, *r_ext_max_anisotropy, *r_picmip,
      *r_roundImagesDown, *r_colorMipLevels, *r_detailtextures, *r_texturebits, *r_colorbits, *r_stencilbits,
      *r_depthbits, *r_ext_multisample, *r_overBrightBits, *r_ignorehwgamma, *r_mode, *r_fullscreen,
      *r_noborder, *r_customwidth, *r_customheight, *r_customPixelAspect, *r_simpleMipMaps, *r_vertexLight,
      *r_uifullscreen, *r_subdivisions, *r_stereoEnabled, *r_ignoreFastPath, *r_greyscale,
      *r_displayRefresh, *r_fullbright, *r_mapOverBrightBits, *r_intensity, *r_singleShader,
      *r_lodCurveError, *r_lodbias, *r_flares, *r_znear, *r_zproj, *r_stereoSeparation, *r_ignoreGLErrors,
      *r_fastsky, *r_inGameVideo, *r_drawSun, *r_dynamiclight, *r_dlightBacks, *r_finish, *r_textureMode,
      *r_swapInterval, *r_gamma, *r_facePlaneCull, *r_railWidth, *r_railCoreWidth, *r_railSegmentLength,
      *r_primitives, *r_ambientScale, *r_directedScale, *r_anaglyphMode, *r_showImages, *r_debuglight,
      *r_debugSort, *r_printShaders, *r_saveFontData, *r_nocurves, *r_drawworld, *r_lightmap,
      *r_portalOnly, *r_flareSize, *r_flareFade, *r_flareCoeff, *r_skipBackEnd, *r_measureOverdraw,
      *r_lodscale, *r_norefresh, *r_drawentities, *r_ignore, *r_nocull, *r_novis, *r_showcluster,
      *r_speeds, *r_verbose, *r_logFile, *r_debugSurface, *r_nobind, *r_showtris, *r_showsky,
      *r_shownormals, *r_clear, *r_offsetfactor, *r_offsetunits, *r_drawBuffer, *r_lockpvs, *r_noportals,
      *cg_shadows, *r_marksOnTriangleMeshes, *r_aviMotionJpegQuality, *r_screenshotJpegQuality,
      *r_maxpolys, *r_maxpolyverts;
  // Registered by the window layer.
  cvar_t *r_allowSoftwareGL, *r_sdlDriver, *r_allowResize, *r_centerWindow, *r_preferOpenGLES,
      *r_availableModes;
};
extern rendererCvars_t rc;

// Registers every variable and the nine commands (in their order).
void R_RegisterSettings();
// Drops the nine commands in their order.
void R_DropCommands();

// ---- Images and the shader the back end draws with -------------------------------------

// Image flag bits.
inline constexpr int32_t IMAGE_MIPMAP = 0x01;
inline constexpr int32_t IMAGE_PICMIP = 0x02;
inline constexpr int32_t IMAGE_NOCOMPRESS = 0x10;
inline constexpr int32_t IMAGE_LIGHTMAP_FLAG = 0x20;  // carried, no effect on the upload
inline constexpr int32_t IMAGE_CLAMP = 0x40;

inline constexpr int32_t MAX_DRAWIMAGES = 2048;

struct renderImage_t {
  char name[64];
  int32_t width, height;        // of the pixels handed to R_CreateImage
  int32_t gpuWidth, gpuHeight;  // of mip level 0 as uploaded
  uint32_t textureNumber;
  int32_t lastBoundFrame;
  int32_t glFormat;     // internal format chosen at upload
  int32_t textureUnit;  // 0, or 1 for light maps with multitexture
  int32_t imageType;    // stored, never interpreted
  int32_t flags;
  renderImage_t* hashNext;
};

// ---- Image manager (image_manager.cpp) ------------------------------------------------

struct lightTables_t {
  uint8_t gamma[256];
  uint8_t intensity[256];
};
extern lightTables_t lightTables;

// Creates, uploads and hashes a new image from width x height RGBA bytes (rows top to
// bottom). When no resampling is needed the grey conversion and the level reduction
// work on pixels in place. Drop errors for a long name, a full table and a size below 1.
renderImage_t* R_CreateImage(const char* name, uint8_t* pixels, int32_t width, int32_t height, int32_t imageType,
                             int32_t flags);
// An image of that name already made, else one loaded through the file readers; null
// when none loads.
renderImage_t* R_FindImageFile(const char* name, int32_t imageType, int32_t flags);
// Pixels from the file readers by extension with fallback; *pixels null when nothing
// loaded. The buffer is the caller's to release with the host's Z_Free.
void R_LoadImageData(const char* name, uint8_t** pixels, int32_t* width, int32_t* height);

// ---- Image file readers (tga_reader.cpp, bmp_reader.cpp, pcx_reader.cpp, png_reader.cpp,
// jpeg_reader.cpp) ----
// Each sets *pixels null and *width, *height (either may be null) to 0, reads the whole
// file through the host, and on success hands back width x height RGBA bytes, top row
// first, from TaggedZoneAlloc. The file is always released, also before a drop error.

// Neither side of a picture read from a file may exceed this: far above any texture
// size a GL driver takes, far below what overflows a 32-bit byte count.
inline constexpr int32_t IMAGE_FILE_MAX_SIDE = 16384;

// What every reader does first: its outputs cleared, then the file read whole through
// the host. Null, with nothing held, when there is no such file (or no name).
const uint8_t* R_ReadImageFile(const char* name, uint8_t** pixels, int32_t* width, int32_t* height, void** file,
                               uint32_t* length);

void LoadTGA(const char* name, uint8_t** pixels, int32_t* width, int32_t* height);
void LoadBMP(const char* name, uint8_t** pixels, int32_t* width, int32_t* height);
void LoadPCX(const char* name, uint8_t** pixels, int32_t* width, int32_t* height);
void LoadPNG(const char* name, uint8_t** pixels, int32_t* width, int32_t* height);
void LoadJPG(const char* name, uint8_t** pixels, int32_t* width, int32_t* height);

// The PNG reader's steps, open to its tests.
struct pngCursor_t {
  const uint8_t* start;
  uint32_t length;
  uint32_t position;
  uint32_t left;
};
struct pngHeader_t {
  uint32_t width, height;
  uint8_t bitDepth, colourType, compression, filter, interlace;
};
int32_t R_PngSeekChunk(pngCursor_t* cursor, uint32_t type);
int32_t R_PngStepBack(pngCursor_t* cursor, int64_t count);
int32_t R_PngUnfilterRows(uint8_t* data, uint32_t rows, uint32_t rowBytes, uint32_t bytesPerPixel);
int32_t R_PngPixelToRGBA(const pngHeader_t* header, uint8_t* out, const uint8_t* sample, int32_t transparencyFound,
                         const uint8_t* transparency, const uint8_t* palette);
void ResampleTexture(const uint8_t* in, int32_t inWidth, int32_t inHeight, uint8_t* out, int32_t outWidth,
                     int32_t outHeight);
void R_HalveMipLevel(uint8_t* pixels, int32_t width, int32_t height);
void R_ApplyLightTables(uint8_t* pixels, int32_t width, int32_t height, int32_t gammaOnly);
void R_SetTextureFilter(const char* modeName);
void R_BuildGammaTables();
float R_FogDensity(float s, float t);
void R_ApplyGammaToBytes(uint8_t* bytes, int32_t count);
int32_t R_TexelsOfImagesUsedThisFrame();
void R_ImageListCmd();
// The image manager's hash bucket of a name (low 10 bits).
int32_t R_ImageNameHash(const char* name);
// The current minification and magnification filters.
void R_CurrentTextureFilter(int32_t* minFilter, int32_t* magFilter);

// ---- Shader records (shader_registry.cpp, shader_parser.cpp, shader_completion.cpp) ------

inline constexpr int32_t MAX_SHADERS = 16384;
inline constexpr int32_t MAX_SHADER_PASSES = 8;
inline constexpr int32_t MAX_IMAGE_ANIMATIONS = 8;
inline constexpr int32_t TR_MAX_TEXMODS = 4;
inline constexpr int32_t MAX_SHADER_DEFORMS = 3;

enum waveShape_t : int32_t {
  GF_NONE = 0, GF_SIN = 1, GF_SQUARE = 2, GF_TRIANGLE = 3, GF_SAWTOOTH = 4, GF_INVERSE_SAWTOOTH = 5, GF_NOISE = 6
};
enum rgbGen_t : int32_t {
  CGEN_BAD = 0, CGEN_IDENTITY_LIGHTING = 1, CGEN_IDENTITY = 2, CGEN_ENTITY = 3, CGEN_ONE_MINUS_ENTITY = 4,
  CGEN_EXACT_VERTEX = 5, CGEN_VERTEX = 6, CGEN_ONE_MINUS_VERTEX = 7, CGEN_WAVEFORM = 8, CGEN_LIGHTING_DIFFUSE = 9,
  CGEN_FOG = 10, CGEN_CONST = 11
};
enum alphaGen_t : int32_t {
  AGEN_IDENTITY = 0, AGEN_SKIP = 1, AGEN_ENTITY = 2, AGEN_ONE_MINUS_ENTITY = 3, AGEN_VERTEX = 4,
  AGEN_ONE_MINUS_VERTEX = 5, AGEN_LIGHTING_SPECULAR = 6, AGEN_WAVEFORM = 7, AGEN_PORTAL = 8, AGEN_CONST = 9
};
enum tcGen_t : int32_t {
  TCGEN_BAD = 0, TCGEN_IDENTITY = 1, TCGEN_LIGHTMAP = 2, TCGEN_TEXTURE = 3, TCGEN_ENVIRONMENT_MAPPED = 4,
  TCGEN_FOG = 5, TCGEN_VECTOR = 6
};
enum tcModKind_t : int32_t {
  TMOD_NONE = 0, TMOD_TRANSFORM = 1, TMOD_TURBULENT = 2, TMOD_SCROLL = 3, TMOD_SCALE = 4, TMOD_STRETCH = 5,
  TMOD_ROTATE = 6, TMOD_ENTITY_TRANSLATE = 7
};
enum deformKind_t : int32_t {
  DEFORM_NONE = 0, DEFORM_WAVE = 1, DEFORM_NORMALS = 2, DEFORM_BULGE = 3, DEFORM_MOVE = 4,
  DEFORM_PROJECTION_SHADOW = 5, DEFORM_AUTOSPRITE = 6, DEFORM_AUTOSPRITE2 = 7, DEFORM_TEXT0 = 8
};
// Sort values (a script may give any number).
inline constexpr float SS_BAD = 0, SS_PORTAL = 1, SS_ENVIRONMENT = 2, SS_OPAQUE = 3, SS_DECAL = 4,
                       SS_SEE_THROUGH = 5, SS_BANNER = 6, SS_FOG = 7, SS_UNDERWATER = 8, SS_BLEND0 = 9,
                       SS_BLEND1 = 10, SS_STENCIL_SHADOW = 14, SS_NEAREST = 16;
// Light-map slots other than a world light map's index.
enum lightmapSlot_t : int32_t {
  LIGHTMAP_NONE = -1, LIGHTMAP_WHITEIMAGE = -2, LIGHTMAP_BY_VERTEX = -3, LIGHTMAP_2D = -4
};
// Which of the back end's routines draws a shader (the choice of completion).
enum stageIteratorKind_t : int32_t {
  ITERATOR_GENERIC = 0, ITERATOR_SKY = 1, ITERATOR_LIGHTMAPPED_MULTITEXTURE = 2, ITERATOR_VERTEX_LIT = 3
};

inline constexpr uint32_t GLS_SRCBLEND_ZERO = 0x1, GLS_SRCBLEND_ONE = 0x2, GLS_SRCBLEND_DST_COLOR = 0x3,
                          GLS_SRCBLEND_ONE_MINUS_DST_COLOR = 0x4, GLS_SRCBLEND_SRC_ALPHA = 0x5,
                          GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA = 0x6, GLS_SRCBLEND_DST_ALPHA = 0x7,
                          GLS_SRCBLEND_ONE_MINUS_DST_ALPHA = 0x8, GLS_SRCBLEND_ALPHA_SATURATE = 0x9;
inline constexpr uint32_t GLS_DSTBLEND_ZERO = 0x10, GLS_DSTBLEND_ONE = 0x20, GLS_DSTBLEND_SRC_COLOR = 0x30,
                          GLS_DSTBLEND_ONE_MINUS_SRC_COLOR = 0x40, GLS_DSTBLEND_SRC_ALPHA = 0x50,
                          GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA = 0x60, GLS_DSTBLEND_DST_ALPHA = 0x70,
                          GLS_DSTBLEND_ONE_MINUS_DST_ALPHA = 0x80;
inline constexpr uint32_t GLS_ATEST_GT_0 = 0x10000000, GLS_ATEST_LT_80 = 0x20000000, GLS_ATEST_GE_80 = 0x40000000;

struct waveSpec_t {
  int32_t shape;
  float base, amplitude, phase, frequency;
  bool operator==(const waveSpec_t&) const = default;
};

struct tcModStep_t {
  int32_t kind;
  waveSpec_t wave;          // stretch; turbulence keeps base, amplitude, phase, frequency
  float matrix2x2[2][2];    // transform, [row][column]
  float offset2[2];         // transform
  float scale2[2];          // scale
  float scrollSpeed2[2];    // scroll
  float degreesPerSecond;   // rotate
};

struct vertexDeform_t {
  int32_t kind;
  float moveAxis[3];
  waveSpec_t wave;
  float spreadScale;
  float bulgeSpan, bulgeLift, bulgeRate;
};

struct passTexture_t {
  renderImage_t* images[MAX_IMAGE_ANIMATIONS];
  int32_t frameCount;
  float framesPerSecond;
  int32_t tcGen;
  float tcGenAxes[2][3];
  int32_t tcModCount;
  tcModStep_t* tcMods;
  int32_t videoHandle;
  int32_t lightmapTexture;
  int32_t videoTexture;
};

struct shaderPass_t {
  int32_t inUse;
  passTexture_t textures[2];
  waveSpec_t rgbGenWave;
  int32_t rgbGen;
  waveSpec_t alphaGenWave;
  int32_t alphaGen;
  uint8_t constantRgba[4];
  uint32_t glStateBits;
  int32_t fogAdjust;  // 0 none, 1 colour, 2 colour and alpha, 3 alpha
  int32_t detail;
};

struct skyBoxSpec_t {
  float cloudHeight;
  renderImage_t* outerImages[6];
  renderImage_t* innerImages[6];
};

struct fogVolumeSpec_t {
  float colour[3];
  float opaqueDepth;
};

struct shaderRecord_t {
  char name[64];
  int32_t lightmapSlot;
  int32_t handle;          // position in creation order
  int32_t sortedPosition;  // position in sort order
  float sortKey;
  int32_t isDefaulted;
  int32_t fromScript;
  int32_t surfaceBits;
  int32_t contentBits;
  int32_t mergeAcrossEntities;
  int32_t drawsSky;
  skyBoxSpec_t skyBox;
  fogVolumeSpec_t fogVolume;
  float portalFadeRange;
  int32_t pairEnvMode;  // 0, GL_MODULATE or GL_ADD of a merged two-texture pass
  int32_t faceCull;     // cullType_t
  int32_t depthOffset;
  int32_t noMipmaps;
  int32_t noPicmip;
  int32_t fogPassKind;  // 0 none, 1 depth equal, 2 less or equal
  int32_t wantsNormals, wantsTexCoords0, wantsTexCoords1, wantsColours;
  int32_t deformCount;
  vertexDeform_t deforms[MAX_SHADER_DEFORMS];
  int32_t passCount;
  shaderPass_t* passes[MAX_SHADER_PASSES + 1];  // the stored passes, then null
  int32_t iteratorKind;  // stageIteratorKind_t
  void (*stageIterator)();
  double clampTime;  // seconds; 0: never
  double timeShift;  // seconds
  shaderRecord_t* remapTarget;
  shaderRecord_t* nextInBucket;
};

// The registry (shader_registry.cpp).
void R_StartShaderSystem();
shaderRecord_t* R_LookupShader(const char* name, int32_t lightmapSlot, int32_t mipmapped);
refHandle_t RE_RegisterShaderMipped(const char* name);
refHandle_t RE_RegisterShaderUnmipped(const char* name);
refHandle_t R_RegisterShaderWithLightmap(const char* name, int32_t lightmapSlot);
shaderRecord_t* R_ShaderForNameAnyLightmap(const char* name);
void R_RemapShader(const char* oldName, const char* newName, const char* timeOffsetText);
void R_PrintShaderList();
// The name hash over tableSize (1024 or 2048) entries.
int32_t R_ShaderNameHash(const char* name, int32_t tableSize);
int32_t R_ShaderCount();
shaderRecord_t* R_ShaderInSortOrder(int32_t position);
// Stores the scratch shader (completed) for good and returns it.
shaderRecord_t* GeneratePermanentShader();

// The scratch shader one definition is assembled in (shader_registry.cpp).
struct shaderScratch_t {
  shaderRecord_t shader;
  shaderPass_t passes[MAX_SHADER_PASSES];
  tcModStep_t tcMods[MAX_SHADER_PASSES][TR_MAX_TEXMODS];
};
extern shaderScratch_t scratch;
// Clears the scratch shader and points each pass's texture 0 at its modifier array.
void R_ClearScratchShader();

// The parser (shader_parser.cpp): reads the definition after its name into the
// scratch shader; 0 when it fails. Never reads past the text's terminator.
int32_t R_ParseShaderBody(const char** text);
// The parser's wave function value of a name (sin .. noise), 1 with a warning.
int32_t R_WaveFuncForName(const char* name);

// Completion (shader_completion.cpp): pass clean-up, sort values, vertex-lit
// reduction, pass merging and the iterator choice, then GeneratePermanentShader.
shaderRecord_t* R_CompleteShader();
// The back-end routine of an iterator kind (stage_iterators.cpp).
void (*R_StageIteratorFor(int32_t kind))();

inline constexpr int32_t SCRATCH_IMAGE_COUNT = 32;

// Clears the name hash, builds the light tables and creates the built-in images.
void R_MakeInternalImages();
void R_ReleaseAllTextures();
// The image table in creation order.
int32_t R_ImageCount();
renderImage_t* R_ImageAt(int32_t index);
// The shader of a handle; a bad one gives the default shader with a warning.
shaderRecord_t* R_GetShaderByHandle(refHandle_t handle);

// ---- Scene and view records the queue copies -------------------------------------------

enum sceneViewFlags_t : int32_t { RDF_NOWORLDMODEL = 1, RDF_HYPERSPACE = 4 };

struct sceneRecord_t {
  int32_t x, y, width, height;
  float viewOrigin[3];
  float viewAxis[3][3];
  int32_t time;    // milliseconds
  int32_t viewFlags;
  double floatTime;  // seconds
  int32_t stereoFrame;
  // What the scene code adds for the world and the front end (scene.cpp).
  float fovX, fovY;
  uint8_t areamask[32];
  int32_t areamaskChanged;
  char textLines[8][32];
  int32_t entityCount;
  struct sceneEntity_t* entities;
  int32_t lightCount;
  struct sceneLight_t* lights;
  int32_t polyCount;
  struct scenePoly_t* polys;
  int32_t drawSurfCount;
  struct drawSurfRef_t* drawSurfs;
};

struct frameOrient_t {
  float origin[3];
  float axis[3][3];
  float viewOrigin[3];
  float modelMatrix[16];
};

struct viewDef_t {
  frameOrient_t world;
  int32_t viewportX, viewportY, viewportWidth, viewportHeight;
  float projectionMatrix[16];
  int32_t isPortal;
  int32_t isMirror;
  float portalNormal[3];
  float portalDist;
  float viewAxis[3][3];
  float viewOrigin[3];
  int32_t stereoEye;
  float zFar;
  // What the front end adds (front_end.cpp): the eye is viewOrigin and viewAxis.
  float pvsPoint[3];
  int32_t sceneNumber, frameNumber;
  float fovX, fovY;
  clipPlane_t frustum[4];  // left, right, bottom, top
  float reachedBounds[2][3];
};

// ---- Global records (start_up.cpp) -------------------------------------------------------

struct frontEndCounters_t {
  int32_t patchSphereIn, patchSphereClip, patchSphereOut, patchBoxIn, patchBoxClip, patchBoxOut;
  int32_t modelSphereIn, modelSphereClip, modelSphereOut, modelBoxIn, modelBoxClip, modelBoxOut;
  int32_t leafs;
  int32_t dlightSurfaces, dlightSurfacesCulled;
};

struct rendererGlobals_t {
  int32_t registered;
  int32_t visCount;
  int32_t frameCount;
  int32_t viewCount;
  int32_t frameSceneNum;
  int32_t worldLoaded;
  void* world;
  const uint8_t* sharedVis;
  float sunDirection[3];
  renderImage_t* defaultImage;
  renderImage_t* scratchImage[SCRATCH_IMAGE_COUNT];
  renderImage_t* whiteImage;
  renderImage_t* identityLightImage;
  renderImage_t* dlightImage;
  renderImage_t* fogImage;
  shaderRecord_t* defaultShader;
  shaderRecord_t* stencilShadowShader;
  shaderRecord_t* projectionShadowShader;
  shaderRecord_t* flareShader;
  shaderRecord_t* sunShader;
  // Light maps of the loaded world (none until a world is loaded).
  int32_t lightmapCount;
  renderImage_t** lightmaps;
  float sunLight[3];
  float identityLight;        // 1, 0.5 or 0.25
  int32_t identityLightByte;  // 255, 127 or 63
  int32_t overbrightBits;     // the overbright shift, 0..2
  sceneRecord_t scene;
  viewDef_t view;
  int32_t viewCluster;
  frontEndCounters_t pc;
  int32_t frontEndMsec;
};
extern rendererGlobals_t tr;

struct backEndCounters_t {
  int32_t surfaces, shaders, vertexes, indexes, totalIndexes;
  float overdraw;
  int32_t dlightVertexes, dlightIndexes;
  int32_t flareAdds, flareTests, flareRenders;
  int32_t msec;
};

struct rbState_t {
  sceneRecord_t scene;
  viewDef_t view;
  frameOrient_t orient;
  backEndCounters_t pc;
  int32_t lastListMsec;
  void* currentEntity;
  double shaderTime;  // seconds
  int32_t isHyperspace;
  int32_t skyDrawnThisView;
  int32_t in2D;
  int32_t entity2D;  // stands for "no entity" while 2D pictures are drawn
  uint8_t color2D[4];  // red, green, blue, alpha
};
extern rbState_t backEnd;

// The five wave tables, 1024 floats each.
struct waveTables_t {
  float sine[1024], square[1024], triangle[1024], sawtooth[1024], inverseSawtooth[1024];
};
extern waveTables_t waves;

struct noiseTables_t {
  float values[256];       // -1 .. 1
  int32_t permutation[256];  // 0 .. 254
};
extern noiseTables_t noise;
extern float fogDensityTable[256];
inline constexpr uint32_t NOISE_SEED = 0x1D2C3B4Au;

void R_BuildWaveTables();
void R_BuildFogTable();
void R_InitNoiseTable();
float R_FastInverseSqrt(float number);

void R_Init();
void RE_Shutdown(int32_t destroyWindow);
void RE_StartRegistration(videoConfig_t* config);
void RE_FinishRegistration();
void GL_CheckErrors();
void R_GfxInfoCmd();

// ---- Command list (command_queue.cpp) --------------------------------------------------

inline constexpr int32_t MAX_RENDER_COMMANDS = 0x40000;

enum renderCommandId_t : int32_t {
  RCMD_END = 0,
  RCMD_SET_COLOUR = 1,
  RCMD_STRETCH_PIC = 2,
  RCMD_DRAW_SURFACES = 3,
  RCMD_DRAW_BUFFER = 4,
  RCMD_SWAP_BUFFERS = 5,
  RCMD_SCREENSHOT = 6,
  RCMD_VIDEO_FRAME = 7,
  RCMD_COLOUR_MASK = 8,
  RCMD_CLEAR_DEPTH = 9,
};

// Records hold pointers, so each is padded to 8 bytes on this 64-bit host (never read
// misaligned); the list reserves and rounds with the same unit.
inline constexpr int32_t COMMAND_ALIGN = 8;

struct alignas(8) setColorCommand_t {
  int32_t commandId;
  float color[4];
};
struct alignas(8) stretchPicCommand_t {
  int32_t commandId;
  shaderRecord_t* shader;
  float x, y, w, h;
  float s1, t1, s2, t2;
};
struct alignas(8) drawSurfsCommand_t {
  int32_t commandId;
  sceneRecord_t scene;
  viewDef_t view;
  void* drawSurfs;
  int32_t numDrawSurfs;
};
struct alignas(8) drawBufferCommand_t {
  int32_t commandId;
  int32_t buffer;
};
struct alignas(8) swapBuffersCommand_t {
  int32_t commandId;
};
struct alignas(8) videoFrameCommand_t {
  int32_t commandId;
  int32_t width, height;
  uint8_t* captureBuffer;
  uint8_t* encodeBuffer;
  int32_t motionJpeg;
};
struct alignas(8) colorMaskCommand_t {
  int32_t commandId;
  uint8_t rgba[4];
};
struct alignas(8) clearDepthCommand_t {
  int32_t commandId;
};

struct renderCommandList_t {
  alignas(8) uint8_t commandBytes[MAX_RENDER_COMMANDS];
  int32_t used;
};

// The per-frame block: one hunk allocation at start-up; the polygon arrays follow it.
struct rbFrameData_t {
  void* polys;
  polyVert_t* polyVerts;
  renderCommandList_t commands;
};

struct frameLimits_t {
  int32_t maxPolys;
  int32_t maxPolyVerts;
  rbFrameData_t* frameData;
};
extern frameLimits_t frame;

// Bytes of one polygon record and one polygon vertex in the per-frame block.
inline constexpr int32_t POLY_RECORD_BYTES = 24;
inline constexpr int32_t POLY_VERT_BYTES = 24;

void* R_GetCommandBuffer(int32_t bytes, int32_t reserve);
void* R_AllocCommand(int32_t bytes);
void R_RunCommandQueue(int32_t reportCounters);
void R_FlushPendingCommands();
void R_QueueDrawSurfsCommand(void* drawSurfs, int32_t count);
void R_ResetFrameSceneLists();
void R_AnaglyphColourMask(uint8_t mask[4], int32_t stereoFrame, int32_t anaglyphMode);
void R_ReportPerfCounters();
void RE_SetDrawColor(const float* rgba);
void RE_DrawStretchedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                         refHandle_t shader);
void RE_BeginFrame(int32_t stereoFrame);
void RE_FinishFrame(int32_t* frontMsec, int32_t* backMsec);
void RE_CaptureVideoFrame(int32_t width, int32_t height, uint8_t* captureBuffer, uint8_t* encodeBuffer,
                          int32_t motionJpeg);

// ---- GL state cache (gl_state.cpp) -----------------------------------------------------

struct glStateCache_t {
  uint32_t boundTexture[2];
  int32_t currentUnit;
  int32_t finishCalled;
  int32_t texEnv[2];
  int32_t cullType;  // -1 forces the next call to apply
  uint32_t stateBits;
};
extern glStateCache_t glState;

enum cullType_t : int32_t { CT_FRONT_SIDED = 0, CT_BACK_SIDED = 1, CT_TWO_SIDED = 2 };

inline constexpr uint32_t GLS_SRCBLEND_BITS = 0x0000000F;
inline constexpr uint32_t GLS_DSTBLEND_BITS = 0x000000F0;
inline constexpr uint32_t GLS_DEPTHMASK_TRUE = 0x00000100;
inline constexpr uint32_t GLS_POLYMODE_LINE = 0x00001000;
inline constexpr uint32_t GLS_DEPTHTEST_DISABLE = 0x00010000;
inline constexpr uint32_t GLS_DEPTHFUNC_EQUAL = 0x00020000;
inline constexpr uint32_t GLS_ATEST_BITS = 0x70000000;

void GL_Bind(renderImage_t* image);
void GL_BindTwoUnits(renderImage_t* image0, renderImage_t* image1);
void GL_SelectTexture(int32_t unit);
void GL_SetCullMode(int32_t cullType);
void GL_TexEnv(int32_t mode);
void GL_State(uint32_t stateBits);
void GL_SetDefaultState();

// ---- Batch buffer (batch.cpp) -------------------------------------------------------------

inline constexpr int32_t SHADER_MAX_VERTEXES = 1000;
inline constexpr int32_t SHADER_MAX_INDEXES = 6000;

struct tessBuffer_t {
  int32_t indexes[SHADER_MAX_INDEXES];
  float positions[SHADER_MAX_VERTEXES][4];
  float normals[SHADER_MAX_VERTEXES][4];
  float surfaceTexCoords[SHADER_MAX_VERTEXES][2][2];
  uint8_t vertexRgba[SHADER_MAX_VERTEXES][4];
  int32_t vertexLightMask[SHADER_MAX_VERTEXES];
  uint8_t passRgba[SHADER_MAX_VERTEXES][4];
  float passTexCoords[2][SHADER_MAX_VERTEXES][2];
  uint8_t allWhiteRgba[SHADER_MAX_VERTEXES][4];
  shaderRecord_t* shader;
  double shaderTime;
  int32_t fogIndex;
  int32_t dlightMask;
  int32_t indexCount;
  int32_t vertexCount;
  int32_t passCount;
  void (*stageIterator)();
  shaderPass_t** passList;
};
extern tessBuffer_t tess;

void RB_OpenSurfaceBatch(shaderRecord_t* shader, int32_t fogIndex);
void RB_EndSurface();
// Flushes the batch when numVertexes / numIndexes more would reach the limits.
void RB_CheckOverflow(int32_t numVertexes, int32_t numIndexes);
// Draws each pass of the batch: its image, its state word and the batch's vertex
// colours; the iterator of the built-in shaders.
void RB_DrawBatchPasses();

// ---- Stage execution (stage_iterators.cpp) ------------------------------------------

void RB_StageIteratorGeneric();
void RB_StageIteratorVertexLitTexturedUnfogged();
void RB_StageIteratorLightmappedMultitexture();
// Lighting of the batch (lighting_passes.cpp): diffuse colours into passRgba from the
// current model entity's lighting (the vertex colours for anything else), and one
// pass per scene light in dlightMask over what is drawn (lights at localOrigin).
void RB_ColourDiffuse();
void RB_DlightPass();
// Binds texture's image for the batch's shader time (an animation frame, or the
// cinematic's frame).
void RB_BindPassTexture(const passTexture_t& texture);
// Draws triangles of the current vertex arrays in the mode of r_primitives.
void RB_DrawIndexedTriangles(int32_t indexCount, const int32_t* indexes);

// ---- Waves and per-vertex calculations (waves.cpp, vertex_calculations.cpp) --------

// base + table value x amplitude at (phase + shader time x frequency); a shape other
// than the five tables is a drop error.
float R_WaveValue(const waveSpec_t& wave);
float R_WaveValueClamped(const waveSpec_t& wave);
float R_NoiseAt(float x, float y, float z, double t);
// The shader's vertex deformations over the batch.
void RB_DeformBatch();
void RB_ColourFromWave(const waveSpec_t& wave);
void RB_AlphaFromWave(const waveSpec_t& wave);
void RB_AlphaSpecular();
void RB_EnvironmentTexCoords(float (*st)[2]);
void RB_TurbulentTexCoords(const waveSpec_t& wave, float (*st)[2]);
void RB_ScaleTexCoords(const float scale[2], float (*st)[2]);
void RB_ScrollTexCoords(const float speed[2], float (*st)[2]);
void RB_TransformTexCoords(const float matrix[2][2], const float offset[2], float (*st)[2]);
void RB_StretchTexCoords(const waveSpec_t& wave, float (*st)[2]);
void RB_RotateTexCoords(float degreesPerSecond, float (*st)[2]);

// ---- Shadows (shadows.cpp) -----------------------------------------------------------

// The shadow volume of the batch for a light direction (towards the light): extruded
// positions and per-vertex edges with the facing of their triangles.
void R_BuildShadowEdges(const float lightDirection[3]);
void R_AddShadowEdge(int32_t vertex, int32_t otherVertex, int32_t facesLight);
// The silhouette edges R_DrawShadowSides draws (lit edges without a lit partner).
int32_t R_CountSilhouetteEdges();
void R_DrawShadowSides();
// Builds the volume and counts it into the stencil buffer (at least 4 stencil bits).
void RB_ShadowSilhouette(const float lightDirection[3]);
// With cg_shadows 2: every pixel of a non-zero stencil count times 0.6.
void RB_DarkenShadowedPixels();
// Presses the batch onto the ground of an entity's orientation along the light.
void RB_FlattenForProjectionShadow(const float axis[3][3], const float origin[3], float shadowHeight,
                                   const float lightDirection[3]);

// ---- Back end (back_end.cpp) -------------------------------------------------------------

void RB_RunCommandList(const void* data);
void RB_Enter2D();
void RB_SetupViewForDraw();
void RB_DrawSortedSurfaces(void* drawSurfs, int32_t count);
// Draws every image once in a grid of 20 x 15 cells (r_showImages, end of registration).
void RB_DrawAllImages();
void RE_PushCinematicFrame(int32_t w, int32_t h, int32_t cols, int32_t rows, const uint8_t* data,
                           int32_t client, int32_t dirty);
void Draw_StretchRaw(int32_t x, int32_t y, int32_t w, int32_t h, int32_t cols, int32_t rows,
                     const uint8_t* data, int32_t client, int32_t dirty);

// ---- Window and context (window.cpp, context.cpp) -------------------------------------

struct glimpState_t {
  void* window;   // SDL_Window*
  void* context;  // SDL_GLContext
  int32_t desktopMajor, desktopMinor;
  int32_t esMajor, esMinor;
  float displayAspect;
  int32_t edgeClampAvailable;
  int32_t anisotropyAvailable;
  int32_t maxAnisotropy;
};
extern glimpState_t glimp;
extern videoConfig_t glConfig;

void GLimp_Init(int32_t fixedFunction);
int32_t GLimp_StartVideo(int32_t mode, int32_t fullscreen, int32_t noBorder, int32_t fixedFunction);
int32_t GLimp_ApplyMode(int32_t mode, int32_t fullscreen, int32_t noBorder, int32_t fixedFunction);
void GLimp_StopVideo();
void GLimp_FinishFrame();
// The 16-bit ramps of three byte tables (byte x 257), each raised to never decrease.
void GLimp_BuildGammaRamps(const uint8_t* const tables[3], uint16_t ramps[3][256]);
void GLimp_ApplyGammaRamp(const uint8_t red[256], const uint8_t green[256], const uint8_t blue[256]);
struct videoModeSize_t {
  int32_t x, y, width, height;
};
int32_t GLimp_ModeOrder(const videoModeSize_t& a, const videoModeSize_t& b);
void GLimp_MinimizeCmd();
void GLimp_GLLogNote(const char* text);
int32_t R_LookupVideoMode(int32_t* width, int32_t* height, float* aspect, int32_t mode);
void R_ModeListCmd();
// Creates the context inside the new window and binds its entry points; 1 on success,
// 0 with every entry point cleared and no context.
int32_t GLimp_CreateContext();

// ---- Pictures out, skins, fonts and sky (jpeg_writer.cpp, screenshots.cpp, skins.cpp,
// fonts.cpp, sky.cpp) ----

// Compresses width x height RGB pixels (bottom row first, each row followed by rowGap
// unused bytes) into buffer as a JPEG file; the byte count, or 0 after a libjpeg error
// or when the buffer is too small (a warning; the buffer never grows).
int32_t R_CompressJPEG(uint8_t* buffer, int32_t bufferSize, int32_t quality, int32_t width, int32_t height,
                       const uint8_t* image, int32_t rowGap);
// The same picture written to a file through the host; nothing is written (a warning)
// when it cannot be compressed.
void R_WriteJPEGFile(const char* fileName, int32_t quality, int32_t width, int32_t height, const uint8_t* image,
                     int32_t rowGap);

// The screenshot command carries its own copy of the file name, so two shots queued in
// one frame keep their own names.
struct alignas(8) screenshotCommand_t {
  int32_t commandId;
  int32_t x, y, width, height;
  int32_t jpeg;
  char fileName[1024];
};
void R_ScreenShotCmd();
void R_ScreenShotJPEGCmd();
// Queues command 6; 0 (nothing queued) when the list is full.
int32_t R_QueueScreenshot(int32_t x, int32_t y, int32_t width, int32_t height, const char* fileName, int32_t jpeg);
void R_ScreenshotNameTGA(int32_t n, char name[1024]);
void R_ScreenshotNameJPEG(int32_t n, char name[1024]);
const void* RB_CmdScreenshot(const void* command);
const void* RB_CmdVideoFrame(const void* command);
void R_WriteLevelShot();
// The frame buffer's rectangle as RGB rows (bottom first) in temporary hunk memory,
// starting *offset bytes into the returned block, rows *padding bytes apart beyond
// their pixels. The caller frees the block.
uint8_t* R_ReadPixelsPadded(int32_t x, int32_t y, int32_t width, int32_t height, int32_t* offset,
                            int32_t* padding);
// The loaded world's short name the level shot is named for ("" when none); the world
// loader sets it.
void R_SetLevelShotName(const char* shortName);

inline constexpr int32_t MAX_SKINS = 1024;
inline constexpr int32_t MAX_SKIN_SURFACES = 256;
struct skinEntry_t {
  char name[64];  // lower case; empty for a one-shader skin
  shaderRecord_t* shader;
};
struct skinRecord_t {
  char name[64];
  int32_t surfaceCount;
  skinEntry_t* entries;
};
refHandle_t RE_RegisterSkin(const char* name);
// Skin 0 for a handle below 1 or past the table.
skinRecord_t* R_SkinForHandle(refHandle_t handle);
void R_InitSkinTable();
void R_SkinListCmd();
int32_t R_SkinCount();
// The next token of a skin file (valid until the next call); "" at the end.
const char* R_SkinToken(const char** cursor);

void RE_RegisterFont(const char* fontName, int32_t pointSize, fontData_t* font);
void R_ResetFontsAtInit();
void R_ResetFontsAtShutdown();
inline constexpr int32_t FONT_FILE_BYTES = 20548;
inline constexpr int32_t MAX_CACHED_FONTS = 6;
// Fills font from the bytes of a font file (FONT_FILE_BYTES of them), in host order;
// the shader handles are left 0 and every text is terminated within its field.
void R_ParseFontFile(const uint8_t* bytes, fontData_t* font);

// The sky's stage iterator and its parts.
void RB_IterateSkyStage();
void RB_ClipSkyTriangles();
void ClipSkyPolygon(int32_t vertexCount, float vertices[][3], int32_t stage);
void RB_BuildCloudLayers();
void R_PrecomputeCloudCoords(float cloudHeight);
void RB_RenderSunQuad(float scale, shaderRecord_t* shader);
inline constexpr int32_t MAX_CLIP_VERTS = 64;
struct skyBounds_t {
  float min[2][6];  // row 0: s, row 1: t; per face
  float max[2][6];
};
// What the last clipping left (for the tests).
const skyBounds_t& RB_SkyBounds();
// The precomputed cloud coordinates of a face's grid point (steps -4..4).
const float* R_CloudTexCoord(int32_t face, int32_t s, int32_t t);
// ---- Models: the registry and the MD3, MDR and IQM loaders (model_registry.cpp,
// md3_loader.cpp, mdr_loader.cpp, iqm_loader.cpp), their surfaces and skinning
// (model_surfaces.cpp, skeletal_animation.cpp) ------------------------------------------

inline constexpr int32_t MAX_RENDER_MODELS = 1024;
inline constexpr int32_t MD3_MAX_LODS = 3;
inline constexpr int32_t MD3_MAX_VERTEXES = 999;
inline constexpr int32_t MD3_MAX_TRIANGLES = 1999;
inline constexpr int32_t MDR_MAX_BONES = 128;
inline constexpr int32_t IQM_MAX_JOINTS = 128;
inline constexpr int32_t IQM_MAX_FILE_BYTES = 16777216;

enum modelKind_t : int32_t { MODKIND_BAD = 0, MODKIND_BRUSH = 1, MODKIND_MD3 = 2, MODKIND_MDR = 3, MODKIND_IQM = 4 };
// The kinds model surfaces carry in their first word (the back end's dispatch index).
inline constexpr int32_t MODEL_SURFACE_MD3 = 6;
inline constexpr int32_t MODEL_SURFACE_MDR = 7;
inline constexpr int32_t MODEL_SURFACE_IQM = 8;

// Little-endian fields of model files, read at any alignment.
inline int32_t R_ModelInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return K_ByteSwap32(v);
}
inline float R_ModelFloat(const uint8_t* p) { return K_ByteSwapFloat(p); }
inline int16_t R_ModelShort(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return K_ByteSwap16(v);
}

// MD3 data in memory: the file's bytes in one hunk block, every field converted to host
// order in place, so these records have the file's layout.
struct md3Header_t {
  char ident[4];
  int32_t version;
  char name[64];
  int32_t flags, frameCount, tagCount, surfaceCount, skinCount;
  int32_t framesOffset, tagsOffset, surfacesOffset, endOffset;
};
struct md3Frame_t {
  float mins[3], maxs[3], localOrigin[3];
  float radius;
  char name[16];
};
struct md3Tag_t {
  char name[64];
  float origin[3];
  float axes[3][3];
};
struct md3Surface_t {
  int32_t ident;  // MODEL_SURFACE_MD3 once loaded
  char name[64];
  int32_t flags, frameCount, shaderCount, vertexCount, triangleCount;
  int32_t trianglesOffset, shadersOffset, texCoordsOffset, vertexesOffset, endOffset;
};
struct md3Shader_t {
  char name[64];
  int32_t shaderIndex;  // a shader handle once loaded; 0 for a default shader
};
struct md3Vertex_t {
  int16_t xyz[3];  // 1/64 units
  int16_t normal;  // latitude byte high, longitude byte low
};
static_assert(sizeof(md3Header_t) == 108 && offsetof(md3Header_t, frameCount) == 76 &&
              offsetof(md3Header_t, endOffset) == 104);
static_assert(sizeof(md3Frame_t) == 56 && offsetof(md3Frame_t, radius) == 36 && offsetof(md3Frame_t, name) == 40);
static_assert(sizeof(md3Tag_t) == 112 && offsetof(md3Tag_t, origin) == 64 && offsetof(md3Tag_t, axes) == 76);
static_assert(sizeof(md3Surface_t) == 108 && offsetof(md3Surface_t, flags) == 68 &&
              offsetof(md3Surface_t, frameCount) == 72 && offsetof(md3Surface_t, endOffset) == 104);
static_assert(sizeof(md3Shader_t) == 68 && sizeof(md3Vertex_t) == 8);
static_assert(std::is_trivially_copyable_v<md3Header_t> && std::is_trivially_copyable_v<md3Surface_t>);

inline const md3Frame_t* R_MD3Frames(const md3Header_t* h) {
  return reinterpret_cast<const md3Frame_t*>(reinterpret_cast<const uint8_t*>(h) + h->framesOffset);
}
// A frame of one level of detail: the levels' files may hold different frame counts,
// so a frame checked against level 0 is brought into this level's frames.
inline const md3Frame_t* R_MD3Frame(const md3Header_t* h, int32_t frame) {
  return R_MD3Frames(h) + (frame < 0 ? 0 : frame >= h->frameCount ? h->frameCount - 1 : frame);
}
inline const md3Tag_t* R_MD3Tags(const md3Header_t* h) {
  return reinterpret_cast<const md3Tag_t*>(reinterpret_cast<const uint8_t*>(h) + h->tagsOffset);
}
inline md3Surface_t* R_MD3FirstSurface(md3Header_t* h) {
  return reinterpret_cast<md3Surface_t*>(reinterpret_cast<uint8_t*>(h) + h->surfacesOffset);
}
inline md3Surface_t* R_MD3NextSurface(md3Surface_t* s) {
  return reinterpret_cast<md3Surface_t*>(reinterpret_cast<uint8_t*>(s) + s->endOffset);
}
template <typename T>
inline T* R_MD3SurfaceArray(const md3Surface_t* s, int32_t offset) {
  return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(const_cast<md3Surface_t*>(s)) + offset);
}

// The MDR block as rebuilt at load: header, every frame uncompressed, the levels of
// detail with their surfaces, the tags. Same layout as the file's uncompressed form.
struct mdrHeader_t {
  char ident[4];
  int32_t version;
  char name[64];
  int32_t frameCount, boneCount, framesOffset, lodCount, lodsOffset, tagCount, tagsOffset, endOffset;
};
struct mdrBone_t {
  float matrix[3][4];  // rotation rows, translation in the fourth column
};
struct mdrFrame_t {
  float mins[3], maxs[3], localOrigin[3];
  float radius;
  char name[16];
  // boneCount mdrBone_t follow
};
struct mdrLod_t {
  int32_t surfaceCount, surfacesOffset, endOffset;
};
struct mdrSurface_t {
  int32_t ident;  // MODEL_SURFACE_MDR
  char name[64];
  char shader[64];
  int32_t shaderIndex;
  int32_t headerOffset;  // distance back to the block's header (negative)
  int32_t vertexCount, verticesOffset, triangleCount, trianglesOffset, boneRefCount, boneRefsOffset, endOffset;
};
struct mdrVertex_t {
  float normal[3];
  float texCoord[2];
  int32_t weightCount;
  // weightCount mdrWeight_t follow
};
struct mdrWeight_t {
  int32_t boneIndex;
  float boneWeight;
  float offset[3];
};
struct mdrTag_t {
  int32_t boneIndex;
  char name[32];
};
static_assert(sizeof(mdrHeader_t) == 104 && offsetof(mdrHeader_t, frameCount) == 72 &&
              offsetof(mdrHeader_t, endOffset) == 100);
static_assert(sizeof(mdrFrame_t) == 56 && sizeof(mdrBone_t) == 48 && sizeof(mdrLod_t) == 12);
static_assert(sizeof(mdrSurface_t) == 168 && offsetof(mdrSurface_t, shaderIndex) == 132 &&
              offsetof(mdrSurface_t, endOffset) == 164);
static_assert(sizeof(mdrVertex_t) == 24 && sizeof(mdrWeight_t) == 20 && sizeof(mdrTag_t) == 36);

inline int64_t R_MDRFrameBytes(int32_t boneCount) { return 56 + 48 * static_cast<int64_t>(boneCount); }
inline const mdrFrame_t* R_MDRFrame(const mdrHeader_t* h, int32_t frame) {
  return reinterpret_cast<const mdrFrame_t*>(reinterpret_cast<const uint8_t*>(h) + h->framesOffset +
                                             frame * R_MDRFrameBytes(h->boneCount));
}
inline const mdrBone_t* R_MDRBones(const mdrFrame_t* frame) {
  return reinterpret_cast<const mdrBone_t*>(reinterpret_cast<const uint8_t*>(frame) + sizeof(mdrFrame_t));
}

// IQM data: the record, then every array it points at, in one hunk block.
struct iqmModel_t;
struct iqmSurface_t {
  int32_t surfaceKind;  // MODEL_SURFACE_IQM
  char name[64];
  shaderRecord_t* shader;
  iqmModel_t* model;
  int32_t firstVertex, vertexCount, firstTriangle, triangleCount, firstInfluence, influenceCount;
};
inline constexpr int32_t IQM_WEIGHTS_FLOAT = 7;
inline constexpr int32_t IQM_WEIGHTS_BYTE = 1;
struct iqmModel_t {
  int32_t vertexCount, triangleCount, frameCount, surfaceCount, jointCount, poseCount;
  iqmSurface_t* meshSurfaces;
  int32_t* triangleIndexes;  // 3 per triangle, into the whole model
  float* vertexPositions;    // 3 per vertex
  float* vertexTexCoords;    // 2 per vertex
  float* vertexNormals;      // 3 per vertex
  float* vertexTangents;     // always null
  uint8_t* vertexRGBA;       // 4 per vertex, or null
  int32_t* vertexInfluence;  // per vertex, or null without influences
  int32_t influenceCount;
  uint8_t* influenceJoints;  // 4 per influence
  void* influenceWeights;    // 4 floats or 4 bytes per influence
  int32_t weightFormat;      // IQM_WEIGHTS_FLOAT, IQM_WEIGHTS_BYTE, -1 without joints
  char* jointNameText;
  int32_t* jointParentIndex;
  float* bindMatrices;         // 12 per joint
  float* inverseBindMatrices;  // 12 per joint
  float* frameTransforms;      // 10 per pose per frame
  float* frameBounds;          // 6 per frame (one box for a static model), or null
};

struct renderModel_t {
  char name[64];
  int32_t kind;  // modelKind_t
  int32_t handle;
  int32_t dataBytes;
  void* brushModel;
  md3Header_t* lods[MD3_MAX_LODS];  // entry 0 the most detailed; every entry below lodCount set
  void* data;                       // mdrHeader_t or iqmModel_t
  int32_t lodCount;
};

// The registry (model_registry.cpp).
void R_ResetModelTable();
renderModel_t* R_AllocModel();
renderModel_t* R_ModelForHandle(refHandle_t handle);
int32_t R_ModelCount();
refHandle_t RE_RegisterModel(const char* name);
int32_t R_InterpolateTag(tagOrientation_t* tag, refHandle_t model, int32_t startFrame, int32_t endFrame,
                         float fraction, const char* tagName);
void R_GetModelBounds(refHandle_t model, float* mins, float* maxs);
void R_ModelListCmd();
// The handle of the shader a model surface names (no light map, mip-mapped), 0 when
// it is a default shader.
int32_t R_ModelShaderHandle(const char* name);

// The loaders: the model's handle, or 0 with the kind MODKIND_BAD.
refHandle_t R_RegisterMD3(const char* name, renderModel_t* model);
refHandle_t R_RegisterMDR(const char* name, renderModel_t* model);
refHandle_t R_RegisterIQM(const char* name, renderModel_t* model);
// One MD3 file checked and converted into a new hunk block; null after a message.
md3Header_t* R_LoadMD3(renderModel_t* model, const uint8_t* file, int32_t size, const char* name);
int32_t R_LoadMDR(renderModel_t* model, const uint8_t* file, int32_t size, const char* name);
int32_t R_LoadIQM(renderModel_t* model, const uint8_t* file, int32_t size, const char* name);
void R_ExpandMDRBone(float matrix[3][4], const uint8_t compressed[24]);
tagOrientation_t* R_FindMDRTag(const mdrHeader_t* mdr, int32_t frame, const char* tagName, tagOrientation_t* out);

// Skeletal helpers (skeletal_animation.cpp). Matrices are 3 x 4, row-major: rotation
// rows with the translation in the fourth column.
// A zero quaternion becomes (0, 0, 0, -1); any other is brought to length 1.
void R_NormalizeJointQuaternion(float q[4]);
// translation, rotation (x, y, z, w) and per-row scale to a matrix.
void R_JointMatrix(const float translation[3], const float rotation[4], const float scale[3], float out[12]);
void R_InvertJointMatrix(const float in[12], float out[12]);
// a x b as affine transforms; out may not be a or b.
void R_MultiplyMatrix34(const float* a, const float* b, float* out);
// The skinning matrix (pose relative to the bind pose) of every pose for frame blended
// with prevFrame by prevWeight; both frames are brought into the model's frames.
void R_ComputeIQMPoseMatrices(const iqmModel_t* iqm, int32_t frame, int32_t prevFrame, float prevWeight,
                              float* out);
// A joint as a tag; 1 with its orientation, else 0 with the identity.
int32_t R_IQMTagOrientation(tagOrientation_t* tag, const iqmModel_t* iqm, int32_t startFrame, int32_t endFrame,
                            float fraction, const char* tagName);

// What the three model tessellators append to the batch, given the entity's frames:
// vertexes from the batch's next slot on, triangle indexes offset by it, room made
// first. Frame numbers out of the surface's range name its nearest (MD3, MDR) or are
// wrapped (IQM), so no read leaves the model. The dispatch entries for the kinds
// MODEL_SURFACE_MD3/MDR/IQM read frame, previous frame and its weight from the back
// end's current entity and call these.
void RB_TessMD3Frames(const md3Surface_t* surface, int32_t frame, int32_t prevFrame, float prevWeight);
void RB_TessMDRFrames(const mdrSurface_t* surface, int32_t frame, int32_t prevFrame, float prevWeight);
void RB_TessIQMFrames(const iqmSurface_t* surface, int32_t frame, int32_t prevFrame, float prevWeight);

// The front end's steps for a model entity (model_surfaces.cpp).
// Wraps (wrap set) or checks the two frames against frameCount; a bad one prints
// "<adder>: no such frame %d to %d for '%s'\n" at level 1 and both become 0.
void R_CheckModelFrames(int32_t* frame, int32_t* prevFrame, int32_t frameCount, int32_t wrap, const char* adder,
                        const char* modelName);
// The level of detail of a model seen from the current view (tr.view): bounds of the
// entity's current frame, the entity's origin, r_lodscale and r_lodbias.
int32_t R_PickModelLOD(const renderModel_t* model, int32_t frame, const float origin[3]);
// Cull results of the view's tests.
enum cullResult_t : int32_t { CULL_IN = 0, CULL_CLIP = 1, CULL_OUT = 2 };
// The view's tests in the entity's space (the front end's sphere and box culls).
struct modelCullTests_t {
  int32_t (*sphere)(const float centre[3], float radius);
  int32_t (*box)(const float bounds[2][3]);
};
// One frame's bounds in the entity's space.
struct modelFrameBounds_t {
  const float* mins;
  const float* maxs;
  const float* centre;
  float radius;
};
// The sphere-then-box cull of a model between its current and previous frames, counted
// in tr.pc: CULL_OUT when nothing is to be added. sameFrame: the two frame numbers are
// equal; sameRecord: both name one frame record (one sphere test).
int32_t R_CullModelFrames(const modelFrameBounds_t& current, const modelFrameBounds_t& previous, int32_t sameFrame,
                          int32_t sameRecord, int32_t scaledAxes, const modelCullTests_t& tests);
// The shader of an MD3 surface when no skin is given: the override, else the surface's
// entry skinIndex (brought into 0 .. shaderCount - 1), else the default shader.
shaderRecord_t* R_MD3SurfaceShader(const md3Surface_t* surface, refHandle_t shaderOverride, int32_t skinIndex);
shaderRecord_t* R_MDRSurfaceShader(const mdrSurface_t* surface, refHandle_t shaderOverride);
shaderRecord_t* R_IQMSurfaceShader(const iqmSurface_t* surface, refHandle_t shaderOverride);
// The entity pass over one model entity (model_entities.cpp): its surfaces by the
// model's kind, the debug axis for a missing model.
struct sceneEntity_t;
void R_AddModelEntity(sceneEntity_t* entity);
void R_AddMD3Surfaces(sceneEntity_t* entity);
void R_MDRAddAnimSurfaces(sceneEntity_t* entity);
void R_AddIQMSurfaces(sceneEntity_t* entity);
// The first world fog volume the entity's current frame overlaps, 0 for none.
int32_t R_MD3FogIndex(const md3Header_t* lod, const sceneEntity_t* entity);
int32_t R_MDRFogIndex(const mdrHeader_t* mdr, const sceneEntity_t* entity);
int32_t R_IQMFogIndex(const iqmModel_t* iqm, const sceneEntity_t* entity);
// ---- World, front end, scene and surfaces (world_load.cpp, curved_surfaces.cpp,
// world_traversal.cpp, front_end.cpp, draw_surface_sort.cpp, scene.cpp,
// surface_tessellators.cpp) ----------------------------------------------------------

// Every drawable surface body begins with one of these; the back end dispatches on it.
enum surfaceKind_t : int32_t {
  SK_BAD = 0, SK_SKIP = 1, SK_FACE = 2, SK_GRID = 3, SK_TRIANGLES = 4, SK_POLY = 5, SK_MD3 = 6, SK_MDR = 7,
  SK_IQM = 8, SK_FLARE = 9, SK_ENTITY = 10, SK_KIND_COUNT = 11
};

struct meshVertex_t {
  float position[3];
  float texCoord[2];
  float lightmapCoord[2];
  float normal[3];
  uint8_t color[4];
};

inline constexpr int32_t MAX_FACE_POINTS = 64;
// The points (8 words each: position, texCoord, lightmapCoord, the colour bytes in the
// eighth word) follow the header; the indexes start indexOffset bytes from the body.
struct faceBody_t {
  int32_t surfaceKind;
  clipPlane_t plane;
  int32_t dlightMask;
  int32_t pointCount, indexCount;
  int32_t indexOffset;
  int32_t pad;
};
inline float (*R_FacePoints(faceBody_t* face))[8] { return reinterpret_cast<float(*)[8]>(face + 1); }
inline int32_t* R_FaceIndexes(faceBody_t* face) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(face) + face->indexOffset);
}

struct triSoupBody_t {
  int32_t surfaceKind;
  int32_t dlightMask;
  float bounds[2][3];
  float localOrigin[3];
  float radius;
  int32_t indexCount;
  int32_t* indexes;
  int32_t vertexCount;
  meshVertex_t* vertices;
};

struct flareBody_t {
  int32_t surfaceKind;
  float origin[3];
  float normal[3];
  float color[3];
};

inline constexpr int32_t GRID_SIZE_LIMIT = 65;
// The vertices follow the header, row after row.
struct gridBody_t {
  int32_t surfaceKind;
  int32_t dlightMask;
  float boxBounds[2][3];
  float boxCenter[3];
  float boxRadius;
  float lodCenter[3];
  float lodRange;
  int32_t lodShared;
  int32_t stitchTried;
  int32_t width, height;
  float* widthError;
  float* heightError;
};
inline meshVertex_t* R_GridVerts(gridBody_t* grid) { return reinterpret_cast<meshVertex_t*>(grid + 1); }
inline int64_t R_GridBytes(int32_t width, int32_t height) {
  return static_cast<int64_t>(sizeof(gridBody_t)) + static_cast<int64_t>(width) * height * sizeof(meshVertex_t);
}

struct worldMapShader_t {
  char name[64];
  int32_t surfaceFlags;
  int32_t contentFlags;
};

struct worldSurface_t {
  int32_t lastView;
  shaderRecord_t* shader;
  int32_t fogVolume;
  int32_t* body;  // begins with its surfaceKind_t
};

struct worldNode_t {
  int32_t nodeTag;  // -1 branch, 0 leaf
  int32_t visStamp;
  float mins[3], maxs[3];
  worldNode_t* parent;
  clipPlane_t* splitPlane;
  worldNode_t* child[2];
  int32_t cluster, area;
  worldSurface_t** surfaceRefs;
  int32_t surfaceRefCount;
};

struct brushModel_t {
  float bounds[2][3];
  worldSurface_t* surfaceStart;
  int32_t surfaceCount;
};

struct worldFog_t {
  int32_t brushIndex;
  float bounds[2][3];
  uint32_t packedColor;
  float depthScale;
  fogVolumeSpec_t fogParams;
  int32_t hasSidePlane;
  clipPlane_t sidePlane;  // faces into the volume
};

struct walkPending_t {
  worldNode_t* node;
  int32_t planes;
  uint32_t lights;
};

struct worldModel_t {
  char path[64];
  char shortName[64];
  int32_t hunkBytes;
  int32_t mapShaderCount;
  worldMapShader_t* mapShaders;
  int32_t brushModelCount;
  brushModel_t* brushModels;
  int32_t planeCount;
  clipPlane_t* planes;
  int32_t nodeCount, branchCount;
  worldNode_t* nodes;
  int32_t surfaceCount;
  worldSurface_t* surfaces;
  int32_t refListCount;
  worldSurface_t** refList;
  int32_t fogCount;
  worldFog_t* fogs;
  float gridOrigin[3], gridStep[3], gridStepInverse[3];
  int32_t gridDims[3];
  uint8_t* gridPoints;
  int32_t clusterCount, rowBytes;
  const uint8_t* visRows;
  uint8_t* allVisibleRow;
  char* entityText;
  const char* entityCursor;
  // The walk's own stack (one slot per node), so that a deep tree costs no C stack.
  struct walkPending_t* walkStack;
};
extern worldModel_t worldModel;
inline worldModel_t* R_World() { return static_cast<worldModel_t*>(tr.world); }

// ---- Scene records that cross the module boundary: fixed layouts -------------------

enum refEntityType_t : int32_t {
  REFTYPE_MODEL = 0, REFTYPE_POLY = 1, REFTYPE_SPRITE = 2, REFTYPE_BEAM = 3, REFTYPE_RAILCORE = 4,
  REFTYPE_RAILRINGS = 5, REFTYPE_CROSSBEAM = 6, REFTYPE_PORTAL = 7
};
inline constexpr int32_t REFFLAG_MIRRORONLY = 0x2, REFFLAG_DIRECTONLY = 0x4, REFFLAG_NEARDEPTH = 0x8,
                         REFFLAG_SIGHT = 0x10, REFFLAG_CASTNOSHADOW = 0x40, REFFLAG_LIGHTORIGIN = 0x80,
                         REFFLAG_GROUNDSHADOW = 0x100, REFFLAG_WRAPFRAMES = 0x200;
inline constexpr int32_t VIEWFLAG_NOWORLD = 0x1, VIEWFLAG_BLANK = 0x4;

struct refEntity_t {
  int32_t reType;
  int32_t renderFlags;
  refHandle_t model;
  float lightOrigin[3];
  float shadowHeight;
  float axes[3][3];
  int32_t scaledAxes;
  float origin[3];
  int32_t frame;
  float otherOrigin[3];
  int32_t prevFrame;
  float prevFrameWeight;
  int32_t skinIndex;
  refHandle_t skinOverride;
  refHandle_t shaderOverride;
  uint8_t tintRGBA[4];
  float texCoordShift[2];
  float shaderClock;
  float radius;
  float rotation;
};
static_assert(sizeof(refEntity_t) == 140);
static_assert(offsetof(refEntity_t, lightOrigin) == 12 && offsetof(refEntity_t, shadowHeight) == 24);
static_assert(offsetof(refEntity_t, axes) == 28 && offsetof(refEntity_t, scaledAxes) == 64);
static_assert(offsetof(refEntity_t, origin) == 68 && offsetof(refEntity_t, frame) == 80);
static_assert(offsetof(refEntity_t, otherOrigin) == 84 && offsetof(refEntity_t, prevFrame) == 96);
static_assert(offsetof(refEntity_t, prevFrameWeight) == 100 && offsetof(refEntity_t, skinIndex) == 104);
static_assert(offsetof(refEntity_t, skinOverride) == 108 && offsetof(refEntity_t, shaderOverride) == 112);
static_assert(offsetof(refEntity_t, tintRGBA) == 116 && offsetof(refEntity_t, texCoordShift) == 120);
static_assert(offsetof(refEntity_t, shaderClock) == 128 && offsetof(refEntity_t, radius) == 132);
static_assert(offsetof(refEntity_t, rotation) == 136);

struct sceneView_t {
  int32_t x, y, width, height;
  float fieldOfViewX, fieldOfViewY;
  float viewOrigin[3];
  float viewAxes[3][3];
  int32_t time;
  int32_t viewFlags;
  uint8_t areamask[32];
  char textLines[8][32];
};
static_assert(sizeof(sceneView_t) == 368);
static_assert(offsetof(sceneView_t, fieldOfViewX) == 16 && offsetof(sceneView_t, viewOrigin) == 24);
static_assert(offsetof(sceneView_t, viewAxes) == 36 && offsetof(sceneView_t, time) == 72);
static_assert(offsetof(sceneView_t, viewFlags) == 76 && offsetof(sceneView_t, areamask) == 80);
static_assert(offsetof(sceneView_t, textLines) == 112);

struct polyVert_t {
  float position[3];
  float texCoord[2];
  uint8_t color[4];
};
static_assert(sizeof(polyVert_t) == 24 && sizeof(polyVert_t) == POLY_VERT_BYTES);
static_assert(offsetof(polyVert_t, texCoord) == 12 && offsetof(polyVert_t, color) == 20);

// ---- Scene stores (scene.cpp) ----------------------------------------------------------

inline constexpr int32_t MAX_SCENE_LIGHTS = 32;
inline constexpr int32_t MAX_REFENTITIES = 1023;
inline constexpr int32_t WORLD_ENTITY_NUM = 1023;

struct sceneLight_t {
  float origin[3];
  float color[3];
  float radius;
  float localOrigin[3];
  int32_t additive;
};

struct sceneEntity_t {
  refEntity_t e;
  int32_t dlightFlag;
  int32_t lightingDone;
  float lightVector[3];
  float ambientColor[3];
  uint8_t ambientColorBytes[4];
  float directedColor[3];
};

struct scenePoly_t {
  int32_t surfaceKind;  // SK_POLY
  refHandle_t shader;
  int32_t fogIndex;
  int32_t vertexCount;
  polyVert_t* vertices;
};
static_assert(sizeof(scenePoly_t) <= POLY_RECORD_BYTES);

inline constexpr int32_t DRAW_SURF_RING = 65536;
struct drawSurfRef_t {
  uint32_t key;
  int32_t* body;
};

struct sceneStores_t {
  sceneEntity_t entities[MAX_REFENTITIES];
  sceneLight_t lights[MAX_SCENE_LIGHTS];
  int32_t entityCount, firstEntity;
  int32_t lightCount, firstLight;
  int32_t polyCount, firstPoly;
  int32_t polyVertCount;
  int32_t firstDrawSurf;
  uint8_t storedAreamask[32];
  int32_t nanWarned;  // once per run
  int32_t ringFullWarned;     // once per frame
  drawSurfRef_t drawSurfs[DRAW_SURF_RING];
  drawSurfRef_t sortScratch[DRAW_SURF_RING];
  int32_t drawSurfCount;  // of the frame; never above DRAW_SURF_RING
};
extern sceneStores_t scene;
inline scenePoly_t* R_ScenePolys() { return static_cast<scenePoly_t*>(frame.frameData->polys); }

void RE_ResetScene();
void RE_AddRefEntityToScene(const refEntity_t* entity);
void RE_AddPolyToScene(refHandle_t shader, int32_t vertexCount, const polyVert_t* vertices, int32_t polygonCount);
void RE_AddDynamicLight(const float* origin, float intensity, float red, float green, float blue);
void RE_AddAdditiveDynamicLight(const float* origin, float intensity, float red, float green, float blue);
void R_AddSceneLight(const float* origin, int32_t additive, float intensity, float red, float green, float blue);
void RE_RenderScene(const sceneView_t* view);
// Empties the scene stores (the command queue's own reset calls it).
void R_ResetSceneStores();
void R_QueueScenePolygons();

// ---- Front end (front_end.cpp, draw_surface_sort.cpp) --------------------------------


struct frontEndState_t {
  frameOrient_t orient;        // of the entity being processed
  int32_t entityNum;           // 1023 the world
  int32_t shiftedEntityNum;    // entityNum << 7
  sceneEntity_t* entity;       // null for the world
};
extern frontEndState_t fe;

void R_DrawView(const viewDef_t& view);
void R_OrientForViewer();
void R_OrientForEntity(const sceneEntity_t* entity, const viewDef_t& view, frameOrient_t* out);
void R_MultiplyMatrix4(const float* a, const float* b, float* out);
void R_BuildProjection(viewDef_t* view, float zProj, int32_t withFrustum);
void R_SetDepthRange(viewDef_t* view);
int32_t R_CullBoxInView(const float bounds[2][3]);
int32_t R_CullSphereInView(const float center[3], float radius);
int32_t R_CullLocalSphereInView(const float center[3], float radius);
void R_EntityVectorToWorld(const float in[3], float out[3]);
void R_EntityPointToWorld(const float in[3], float out[3]);
void R_WorldVectorToEntity(const float in[3], float out[3]);
void R_TransformToClip(const float point[3], const float* modelView, const float* projection, float eye[4],
                       float clip[4]);
void R_ClipToWindow(const float clip[4], const viewDef_t& view, float normalised[3], float window[3]);
void R_AddEntitySurfaces();
int32_t R_EntityFogVolume(const sceneEntity_t* entity);

// The sort key: shader position in bits 17..30, entity 7..16, fog 2..6, light flag 0..1.
uint32_t R_SortKey(int32_t sortedPosition, int32_t entityNum, int32_t fog, int32_t dlightFlag);
void R_QueueDrawSurface(int32_t* body, shaderRecord_t* shader, int32_t fog, int32_t dlightFlag);
void R_SplitSortKey(uint32_t key, int32_t* entityNum, shaderRecord_t** shader, int32_t* fog, int32_t* dlightFlag);
// Stable ascending sort by key: four 8-bit passes through scratch.
void R_RadixSortDrawSurfs(drawSurfRef_t* list, drawSurfRef_t* scratchList, int32_t count);
void R_SortViewSurfaces(int32_t first, int32_t count);
// A shader inserted at this sort position moves every queued key at or after it.
void R_RenumberQueuedSurfaces(int32_t insertedAt);

// ---- World (world_load.cpp, world_traversal.cpp) --------------------------------------

void RE_LoadWorldMap(const char* name);
void RE_StoreWorldVis(const uint8_t* visibility);
int32_t R_NextEntityToken(char* buffer, int32_t size);
// The colour shift of light maps and vertex colours (alpha untouched).
void R_ShiftColourBytes(const uint8_t in[3], uint8_t out[3]);

worldNode_t* R_PointInLeaf(const float point[3]);
int32_t R_InSameVis(const float* point1, const float* point2);
void R_QueueWorldSurfaces();
void R_QueueWorldSurface(worldSurface_t* surface, uint32_t lightMask);
void R_QueueBrushModelSurfaces(sceneEntity_t* entity, brushModel_t* model);
bool R_GridOutsideView(gridBody_t* grid);
// ---- Entity lighting and dynamic lights on brush models (entity_lighting.cpp) --------

// Fills the entity's lighting once per scene (lightingDone): the light grid around it
// (or a fixed light from the sun's direction), the minimum, the scene's lights; its
// lightVector ends in the entity's own axes.
void R_LightEntity(sceneEntity_t* entity);
// The grid's part alone: scaled colours and a world-space light vector.
void R_SampleLightGrid(sceneEntity_t* entity);
int32_t R_SampleLightAtPoint(const float* point, float* ambient, float* directed, float* direction);
void R_TransformDlightsToLocal(int32_t count, sceneLight_t* lights, const frameOrient_t& orient);
// The scene lights that reach a brush model in the current orientation; its surfaces
// and the entity's dlightFlag take the mask.
uint32_t R_DlightBrushModel(sceneEntity_t* entity, const brushModel_t* model);
uint32_t R_DlightSurfaceBounds(int32_t* body, uint32_t mask);

// ---- Curved surfaces (curved_surfaces.cpp) ------------------------------------------

gridBody_t* R_BuildPatchGrid(int32_t width, int32_t height, const meshVertex_t* points);
gridBody_t* R_GridAddColumnAt(gridBody_t* grid, int32_t column, int32_t row, const float point[3], float error);
gridBody_t* R_GridAddRowAt(gridBody_t* grid, int32_t row, int32_t column, const float point[3], float error);
void R_ReleasePatchGrid(gridBody_t* grid);
// The load-time passes, in this order; the first returns the insertions it made.
int32_t R_StitchLodCracks(worldModel_t* world);
void R_ShareGridLodErrors(worldModel_t* world);
void R_MoveGridsToHunk(worldModel_t* world);

// ---- Surface tessellators (surface_tessellators.cpp) --------------------------------

extern void (*const rbSurfaceTable[SK_KIND_COUNT])(int32_t* body);
// The static bodies: never drawn, and the one entity body of every scene entity.
extern int32_t skipBody;
extern int32_t entityBody;
// The back end's walk over one view's sorted surfaces.
void RB_WalkSortedSurfaces(drawSurfRef_t* list, int32_t count);
// The scene entity the back end draws for (the world's stand-in for world surfaces),
// or null while 2D pictures are drawn.
const sceneEntity_t* RB_CurrentSceneEntity();
// True while world surfaces (or 2D pictures) are drawn: positions are in world space.
bool RB_DrawingWorld();
// The world's stand-in entity and the view's world frame become current.
void RB_MakeWorldCurrent();

// ---- Portal and mirror views (portal_views.cpp) -------------------------------------

// The plane of a surface body in its own entity's frame ((1, 0, 0), 0 when it has none).
void R_SurfaceBodyPlane(int32_t* body, float normal[3], float* dist);
// A portal-sorted surface of the view being sorted: true when it opened a view.
bool R_TryPortalSurface(const drawSurfRef_t& ref);

// ---- Mark fragments (marks.cpp) ------------------------------------------------------

inline constexpr int32_t MARK_POLY_POINTS = 64;
inline constexpr int32_t MARK_SURFACE_LIMIT = 64;
int32_t R_ProjectMarkFragments(int32_t pointCount, const float* points, const float* projection, int32_t maxPoints,
                               float* pointBuffer, int32_t maxFragments, markFragment_t* fragmentBuffer);
// The part of a polygon in front of a plane (an on-plane band of 0.5 either side);
// 62 or more points give nothing.
void R_ClipPolygonToPlane(int32_t inCount, const float (*in)[3], int32_t* outCount, float (*out)[3],
                          const float normal[3], float dist);

// ---- Flares (flares.cpp) -------------------------------------------------------------

// Empties the flare records (start of registration).
void R_ResetFlares();
// A flare point met by the back end's surface pass: projected and kept for fading.
void R_AddFlareSurface(const void* surfaceId, int32_t fogIndex, const float point[3], const float color[3],
                       const float* normal);
// After a view's surfaces and the sun: hidden ones fade out, visible ones are drawn.
void RB_DrawFlares();
// The deformations that rebuild the batch from the view (sprite_deformations.cpp).
void RB_DeformAutosprite();
void RB_DeformAutosprite2();
void RB_DeformText(int32_t line);
void RB_AddQuadColored(const float origin[3], const float left[3], const float up[3], const uint8_t color[4],
                       float s1, float t1, float s2, float t2);
void RB_AddQuad(const float origin[3], const float left[3], const float up[3], const uint8_t color[4]);
void RB_DrawRailCore(const float start[3], const float end[3], const float side[3], float length, float width);
void R_NormalizeNormals(float (*normals)[4], int32_t count);

// ---- Fog volumes (fog_pass.cpp) ----------------------------------------------------------

// Texture coordinates into the fog image for the batch's vertices in its fog volume.
void RB_FogTexCoords(float (*st)[2]);
// The fog volume's colour over the batch, after the shader's own passes.
void RB_FogPass();
