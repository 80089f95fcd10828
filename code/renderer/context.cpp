// The GL context: creating it inside a new window, reading and checking its version,
// binding the entry-point lists for it; and the whole start of the window layer
// (GLimp_Init): the start attempts, the video configuration texts and the extension
// checks.
// May call: SDL2, the GL loader of gl_bindings.cpp, the window file, the host table.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "core/kstring.h"
#include "renderer_internal.h"

// The one context type a fixed-function request asks for.
struct contextRequest_t {
  int32_t profile;  // 0: compatibility
  int32_t major, minor;
};
// GLimp_CreateContext tries the entries in order and stops at the first that works, so a further
// entry would act as a fallback.
static constexpr contextRequest_t contextList[] = {{0, 1, 1}};

// Binds what a context of the parsed version needs; fatal for versions the renderer
// refuses. Returns 1 when every name was found.
static int32_t bindForVersion(const char* versionText) {
  // An ES context has its desktop numbers at zero and so never enters this branch; whatever its ES
  // version, it ends in one of the fatal errors below.
  if (glimp.desktopMajor > 1 || (glimp.desktopMajor == 1 && glimp.desktopMinor >= 1)) {
    int32_t ok = GLimp_BindCoreList();
    // The results are combined with &=, which does not short-circuit, so the remaining lists are
    // still bound after one has failed.
    ok &= GLimp_BindFixedFunctionList();
    ok &= GLimp_BindDesktopList();
    if (glimp.desktopMajor >= 3) {
      // glGetStringi belongs to GL 3.0 and later. GLimp_Init later takes a non-null pointer as the
      // sign that extension names must be read one by one.
      ok &= GLimp_BindGetStringi();
    }
    return ok;
  }
  if (glimp.esMajor > 1 || (glimp.esMajor == 1 && glimp.esMinor >= 1)) {
    GLimp_BindCoreList();
    GLimp_BindFixedFunctionList();
    GLimp_BindEsList();
    ri.RaiseError(ERRKIND_FATAL_CODE, "Unsupported OpenGL Version: %s", versionText);
  }
  ri.RaiseError(ERRKIND_FATAL_CODE, "Unsupported OpenGL Version (%s), OpenGL 1.1 is required", versionText);
  return 0;
}

// Needs glimp.window to hold an open window. On success glimp.context and the version numbers are
// set and the entry points are bound; on failure it returns 0 with no context left behind.
int32_t GLimp_CreateContext() {
  SDL_Window* window = static_cast<SDL_Window*>(glimp.window);
  for (const contextRequest_t& request : contextList) {
    char description[32];
    std::snprintf(description, sizeof(description), "OpenGL %d.%d", request.major, request.minor);
    // SDL applies these attributes when the context is created, so they have to be set before that
    // call.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, request.profile);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, request.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, request.minor);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
      ri.PrintAtLevel(PRINT_ALL, "SDL_GL_CreateContext() for %s context failed: %s\n", description, SDL_GetError());
      continue;
    }
    glimp.context = context;
    // glGetString is bound alone and first, because the version text decides which other lists are
    // needed.
    int32_t ok = GLimp_BindGetString();
    if (ok) {
      const auto* version = reinterpret_cast<const char*>(kglGetString(GL_VERSION));
      if (version == nullptr) {
        ri.RaiseError(ERRKIND_FATAL_CODE, "GL_VERSION is NULL");
      }
      // Both pairs are zeroed because only one is filled below, and bindForVersion tells desktop
      // from ES by which pair is non-zero.
      glimp.desktopMajor = glimp.desktopMinor = glimp.esMajor = glimp.esMinor = 0;
      if (K_CompareNoCaseN(version, "OpenGL ES", 9) == 0) {
        char profile[6] = "";
        int major = 0, minor = 0;
        // The text "OpenGL ES-CM 1.1" gives profile ES-CM and version 1.1, while "OpenGL ES 3.2"
        // gives ES and 3.2. The width of 5 leaves room for the terminator in the six bytes of
        // profile.
        std::sscanf(version, "OpenGL %5s %d.%d", profile, &major, &minor);
        glimp.esMajor = major;
        glimp.esMinor = minor;
        // The Common-Lite profile has no floating-point entry points. Zeroing the version makes
        // bindForVersion treat it as too old.
        if (std::strcmp(profile, "ES-CL") == 0) {
          glimp.esMajor = glimp.esMinor = 0;
        }
      } else {
        int major = 0, minor = 0;
        // Only the leading numbers count: a text starting with "4.6.0" yields 4 and 6. Text
        // without a leading number leaves 0.0, which bindForVersion refuses.
        std::sscanf(version, "%d.%d", &major, &minor);
        glimp.desktopMajor = major;
        glimp.desktopMinor = minor;
      }
      ok = bindForVersion(version);
    }
    if (ok) {
      return 1;
    }
    ri.PrintAtLevel(PRINT_ALL, "GLimp_GetProcAddresses() for %s context failed\n", description);
    // Pointers found for this context must not be used with the next one, so they are cleared
    // before the context goes.
    GLimp_ClearGLPointers();
    SDL_GL_DeleteContext(context);
    glimp.context = nullptr;
  }
  return 0;
}

static bool supported(const char* name) { return GLimp_Loader().extensionSupported(name) != 0; }

// Decides, for each optional feature, whether it is used, and prints the outcome. Most features
// need both the driver's support and a console variable that allows them. Needs a current context
// and the core entry points, since it queries limits through kglGetIntegerv.
static void checkExtensions() {
  // Texture compression.
  glConfig.compressedTextures = 0;
  const bool esTwo = glimp.esMajor >= 2;
  if (esTwo || supported("GL_ARB_texture_compression")) {
    if (supported("GL_EXT_texture_compression_s3tc")) {
      if (rc.r_ext_compressed_textures->intValue != 0) {
        // The value records which extension was chosen: 2 for the EXT one, 1 for the S3 one, 0 for
        // neither.
        glConfig.compressedTextures = 2;
        ri.PrintAtLevel(PRINT_ALL, "...using GL_EXT_texture_compression_s3tc\n");
      } else {
        ri.PrintAtLevel(PRINT_ALL, "...ignoring GL_EXT_texture_compression_s3tc\n");
      }
    } else {
      ri.PrintAtLevel(PRINT_ALL, "...GL_EXT_texture_compression_s3tc not found\n");
    }
  } else {
    ri.PrintAtLevel(PRINT_ALL, "...GL_EXT_texture_compression_s3tc not found\n");
  }
  // The S3 extension is considered only if the first was not taken, which includes the case where
  // it was present but ignored.
  if (glConfig.compressedTextures == 0) {
    if (supported("GL_S3_s3tc")) {
      if (rc.r_ext_compressed_textures->intValue != 0) {
        glConfig.compressedTextures = 1;
        ri.PrintAtLevel(PRINT_ALL, "...using GL_S3_s3tc\n");
      } else {
        ri.PrintAtLevel(PRINT_ALL, "...ignoring GL_S3_s3tc\n");
      }
    } else {
      ri.PrintAtLevel(PRINT_ALL, "...GL_S3_s3tc not found\n");
    }
  }

  glConfig.texEnvAdd = 0;
  if (supported("GL_EXT_texture_env_add")) {
    if (rc.r_ext_texture_env_add->intValue != 0) {
      glConfig.texEnvAdd = 1;
      ri.PrintAtLevel(PRINT_ALL, "...using GL_EXT_texture_env_add\n");
    } else {
      ri.PrintAtLevel(PRINT_ALL, "...ignoring GL_EXT_texture_env_add\n");
    }
  } else {
    ri.PrintAtLevel(PRINT_ALL, "...GL_EXT_texture_env_add not found\n");
  }

  // Cleared before the checks, so pointers from an earlier start cannot survive when the extension
  // is absent or switched off.
  kglMultiTexCoord2fARB = nullptr;
  kglActiveTextureARB = nullptr;
  kglClientActiveTextureARB = nullptr;
  if (supported("GL_ARB_multitexture")) {
    if (rc.r_ext_multitexture->intValue != 0) {
      kglMultiTexCoord2fARB = reinterpret_cast<decltype(kglMultiTexCoord2fARB)>(GLimp_LookupProc("glMultiTexCoord2fARB"));
      kglActiveTextureARB = reinterpret_cast<decltype(kglActiveTextureARB)>(GLimp_LookupProc("glActiveTextureARB"));
      kglClientActiveTextureARB =
          reinterpret_cast<decltype(kglClientActiveTextureARB)>(GLimp_LookupProc("glClientActiveTextureARB"));
      // The number of units is asked for only when the driver gave the function that selects one.
      if (kglActiveTextureARB != nullptr) {
        GLint units = 0;
        kglGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
        glConfig.textureUnits = units;
      }
      // A half-bound set would have the state cache select a unit through a null
      // pointer: all three or none.
      if (glConfig.textureUnits > 1 && kglMultiTexCoord2fARB != nullptr && kglActiveTextureARB != nullptr &&
          kglClientActiveTextureARB != nullptr) {
        ri.PrintAtLevel(PRINT_ALL, "...using GL_ARB_multitexture\n");
      } else {
        // Also reached when there are enough units but an entry point is missing.
        kglMultiTexCoord2fARB = nullptr;
        kglActiveTextureARB = nullptr;
        kglClientActiveTextureARB = nullptr;
        ri.PrintAtLevel(PRINT_ALL, "...not using GL_ARB_multitexture, < 2 texture units\n");
      }
    } else {
      ri.PrintAtLevel(PRINT_ALL, "...ignoring GL_ARB_multitexture\n");
    }
  } else {
    ri.PrintAtLevel(PRINT_ALL, "...GL_ARB_multitexture not found\n");
  }

  if (supported("GL_EXT_compiled_vertex_array")) {
    if (rc.r_ext_compiled_vertex_array->intValue != 0) {
      ri.PrintAtLevel(PRINT_ALL, "...using GL_EXT_compiled_vertex_array\n");
      kglLockArraysEXT = reinterpret_cast<decltype(kglLockArraysEXT)>(GLimp_LookupProc("glLockArraysEXT"));
      kglUnlockArraysEXT = reinterpret_cast<decltype(kglUnlockArraysEXT)>(GLimp_LookupProc("glUnlockArraysEXT"));
      // Unlike multitexture, there is no retreat here: a driver that announces the extension but
      // lacks either function stops the start.
      if (kglLockArraysEXT == nullptr || kglUnlockArraysEXT == nullptr) {
        ri.RaiseError(ERRKIND_FATAL_CODE, "bad getprocaddress");
      }
    } else {
      ri.PrintAtLevel(PRINT_ALL, "...ignoring GL_EXT_compiled_vertex_array\n");
    }
  } else {
    ri.PrintAtLevel(PRINT_ALL, "...GL_EXT_compiled_vertex_array not found\n");
  }

  glimp.anisotropyAvailable = 0;
  if (supported("GL_EXT_texture_filter_anisotropic")) {
    if (rc.r_ext_texture_filter_anisotropic->intValue != 0) {
      // Starting from zero means a query that writes nothing is handled like a driver reporting no
      // usable maximum.
      GLint maximum = 0;
      kglGetIntegerv(0x84FF, &maximum);
      glimp.maxAnisotropy = maximum;
      if (maximum <= 0) {
        ri.PrintAtLevel(PRINT_ALL, "...GL_EXT_texture_filter_anisotropic not properly supported!\n");
        glimp.maxAnisotropy = 0;
      } else {
        ri.PrintAtLevel(PRINT_ALL, "...using GL_EXT_texture_filter_anisotropic (max: %i)\n", maximum);
        glimp.anisotropyAvailable = 1;
      }
    } else {
      ri.PrintAtLevel(PRINT_ALL, "...ignoring GL_EXT_texture_filter_anisotropic\n");
    }
  } else {
    ri.PrintAtLevel(PRINT_ALL, "...GL_EXT_texture_filter_anisotropic not found\n");
  }

  // Edge clamping became part of core GL in 1.2, so from there on the extension name need not be
  // present. No console variable controls this one.
  const bool desktopTwelve = glimp.desktopMajor > 1 || (glimp.desktopMajor == 1 && glimp.desktopMinor >= 2);
  if (desktopTwelve || glimp.esMajor > 0 || supported("GL_SGIS_texture_edge_clamp")) {
    glimp.edgeClampAvailable = 1;
    ri.PrintAtLevel(PRINT_ALL, "...using GL_SGIS_texture_edge_clamp\n");
  } else {
    glimp.edgeClampAvailable = 0;
    ri.PrintAtLevel(PRINT_ALL, "...GL_SGIS_texture_edge_clamp not found\n");
  }
}

// glGetString can return null, for instance after an error; the field then becomes an empty
// string.
static void copyText(char* destination, int32_t size, const GLubyte* text) {
  K_strncpyz(destination, text != nullptr ? reinterpret_cast<const char*>(text) : "", size);
}

// Brings up the window and context, then fills glConfig from them. The console variables are
// registered first because the start attempts may depend on them, and everything that queries GL
// follows a successful attempt.
void GLimp_Init(int32_t fixedFunction) {
  ri.PrintAtLevel(PRINT_DEVELOPER, "Glimp_Init( )\n");
  rc.r_allowSoftwareGL = ri.Cvar_Get("r_allowSoftwareGL", "0", CVAR_APPLY_ON_RESTART);
  rc.r_sdlDriver = ri.Cvar_Get("r_sdlDriver", "", CVAR_ROM);
  rc.r_allowResize = ri.Cvar_Get("r_allowResize", "0", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  rc.r_centerWindow = ri.Cvar_Get("r_centerWindow", "0", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  rc.r_preferOpenGLES = ri.Cvar_Get("r_preferOpenGLES", "-1", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);

  // After a crash the settings themselves are suspect, so a plain window in mode 3 is forced
  // before the first attempt reads r_mode. The flag is cleared at once, so this happens for one
  // start only.
  if (ri.Cvar_ReadInteger("com_abnormalExit") != 0) {
    char mode[16];
    std::snprintf(mode, sizeof(mode), "%d", 3);
    ri.Cvar_AssignString("r_mode", mode);
    ri.Cvar_AssignString("r_fullscreen", "0");
    ri.Cvar_AssignString("r_centerWindow", "0");
    ri.Cvar_AssignString("com_abnormalExit", "0");
  }
  ri.BeforeVideoStart();

  // Up to three attempts, each asking for less. With r_mode 6, full screen and no border they are
  // (6, 1, 1), then (6, 1, 0), then (3, 0, 0). The last is skipped when r_mode is already 3.
  bool started = GLimp_StartVideo(rc.r_mode->intValue, rc.r_fullscreen->intValue, rc.r_noborder->intValue,
                                  fixedFunction) != 0;
  if (!started) {
    ri.SpareGLHook();
    started = GLimp_StartVideo(rc.r_mode->intValue, rc.r_fullscreen->intValue, 0, fixedFunction) != 0;
  }
  if (!started && rc.r_mode->intValue != 3) {
    ri.PrintAtLevel(PRINT_ALL, "Setting r_mode %d failed, falling back on r_mode %d\n", rc.r_mode->intValue, 3);
    started = GLimp_StartVideo(3, 0, 0, fixedFunction) != 0;
  }
  if (!started) {
    ri.RaiseError(ERRKIND_FATAL_CODE, "GLimp_Init() - could not load OpenGL subsystem");
  }

  glConfig.driverKind = 0;
  glConfig.hardwareKind = 0;
  // Setting the neutral brightness 1.0 serves as a probe: SDL returns a negative value if the
  // display cannot do it. The probe is not made when r_ignorehwgamma is set.
  glConfig.hardwareGamma = (rc.r_ignorehwgamma->intValue == 0 &&
                            SDL_SetWindowBrightness(static_cast<SDL_Window*>(glimp.window), 1.0f) >= 0)
                               ? 1
                               : 0;

  copyText(glConfig.vendorText, sizeof(glConfig.vendorText), kglGetString(GL_VENDOR));
  copyText(glConfig.rendererText, sizeof(glConfig.rendererText), kglGetString(GL_RENDERER));
  const size_t rendererLength = std::strlen(glConfig.rendererText);
  // Removes one trailing line feed. The length test keeps an empty string from being indexed at
  // -1.
  if (rendererLength > 0 && glConfig.rendererText[rendererLength - 1] == '\n') {
    glConfig.rendererText[rendererLength - 1] = '\0';
  }
  copyText(glConfig.versionText, sizeof(glConfig.versionText), kglGetString(GL_VERSION));
  // Contexts of version 3 and later may no longer offer the single extension string, so it is
  // rebuilt here from the separate names with spaces between them.
  if (kglGetStringi != nullptr) {
    GLint count = 0;
    kglGetIntegerv(GL_NUM_EXTENSIONS_CODE, &count);
    char* text = glConfig.extensionsText;
    text[0] = '\0';
    size_t length = 0;
    for (GLint i = 0; i < count; i++) {
      const auto* name = reinterpret_cast<const char*>(kglGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
      if (name == nullptr) {
        continue;
      }
      const size_t nameLength = std::strlen(name);
      const size_t separator = length > 0 ? 1 : 0;
      // Counts the separator and the terminator too, so only whole names are stored. At length
      // 8180 a name of 9 characters needs exactly 8191 and fits; one of 10 ends the list.
      if (length + nameLength + separator + 1 > 8191) {
        break;
      }
      if (separator) {
        text[length++] = ' ';
      }
      // The extra byte copies the terminator, so the text is a valid string after every name.
      std::memcpy(text + length, name, nameLength + 1);
      length += nameLength;
    }
  } else {
    copyText(glConfig.extensionsText, sizeof(glConfig.extensionsText), kglGetString(GL_EXTENSIONS));
  }

  // The extension text above is filled in even when the extensions are to be ignored.
  if (rc.r_allowExtensions->intValue == 0) {
    ri.PrintAtLevel(PRINT_ALL, "* IGNORING OPENGL EXTENSIONS *\n");
  } else {
    ri.PrintAtLevel(PRINT_ALL, "Initializing OpenGL extensions\n");
    checkExtensions();
  }
  rc.r_availableModes = ri.Cvar_Get("r_availableModes", "", CVAR_ROM);
  // Input needs the window, so it comes after a start attempt has succeeded.
  ri.IN_Init(glimp.window);
}
