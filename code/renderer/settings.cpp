// Every console variable and command of the renderer, registered in one place and in
// a fixed order; the other files read the kept cvar_t pointers.
// May call: the host's cvar and command slots only.
#include <array>
#include <cstdio>

#include "renderer_internal.h"

// Static storage, so the pointers start out null and stay null until R_RegisterSettings stores
// what the host returned. Code that reads a variable through this object, such as
// rc.r_picmip->intValue, must therefore run after that call.
rendererCvars_t rc;

namespace {

// RANGE_NONE makes R_RegisterSettings skip the limit call, so the minimum and maximum of such a
// row have no effect. The other two values differ only in the flag sent to the host: 1 for
// RANGE_INTEGRAL, 0 for RANGE_FRACTIONAL.
enum rangeKind_t : int32_t { RANGE_NONE = 0, RANGE_INTEGRAL = 1, RANGE_FRACTIONAL = 2 };

// The rows fill this aggregate by position, so reordering or inserting a field means changing the
// rows as well. A new variable needs a member in rendererCvars_t, a row here, and a new count in
// the assertion below the table.
struct settingRow_t {
  // A pointer to member names which pointer inside rendererCvars_t the row fills without tying the
  // row to one object. It becomes a real location only in the expression rc.*row.slot, which is
  // what lets the table be a compile-time constant.
  cvar_t* rendererCvars_t::*slot;
  // Nothing compares this text with the member chosen by slot. If the two disagree the table still
  // compiles, and the member is then bound to a different console variable, so edit both together.
  const char* name;
  const char* defaultText;  // null: the number below formatted with "%d"
  // Read only when defaultText is null; in the rows that carry a text, the 0 here is filler and
  // never reaches the host.
  int32_t defaultNumber;
  // Passed on to Cvar_Get unchanged. A row may combine several flags or have 0 for none, as
  // r_printShaders does.
  int32_t flags;
  rangeKind_t range;
  // Looked at only when range is not RANGE_NONE. They are floats for integral limits too, so
  // r_picmip has 0.0f and 16.0f.
  float minimum, maximum;
};

// Rows are registered from top to bottom, and to_array takes the row count from the list itself.
// Five variables carry a range: r_picmip, r_ext_multisample, r_greyscale, r_displayRefresh and
// r_znear. Only the last two rows use the numeric default: r_maxpolys turns 600 into the text
// "600" and r_maxpolyverts turns 3000 into "3000".
constexpr auto settingRows = std::to_array<settingRow_t>({
    {&rendererCvars_t::r_allowExtensions, "r_allowExtensions", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ext_compressed_textures, "r_ext_compressed_textures", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ext_multitexture, "r_ext_multitexture", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ext_compiled_vertex_array, "r_ext_compiled_vertex_array", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ext_texture_env_add, "r_ext_texture_env_add", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ext_texture_filter_anisotropic, "r_ext_texture_filter_anisotropic", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ext_max_anisotropy, "r_ext_max_anisotropy", "2", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_picmip, "r_picmip", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_INTEGRAL, 0.0f, 16.0f},
    {&rendererCvars_t::r_roundImagesDown, "r_roundImagesDown", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_colorMipLevels, "r_colorMipLevels", "0", 0, CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_detailtextures, "r_detailtextures", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_texturebits, "r_texturebits", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_colorbits, "r_colorbits", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_stencilbits, "r_stencilbits", "8", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_depthbits, "r_depthbits", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ext_multisample, "r_ext_multisample", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_INTEGRAL, 0.0f, 4.0f},
    {&rendererCvars_t::r_overBrightBits, "r_overBrightBits", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ignorehwgamma, "r_ignorehwgamma", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_mode, "r_mode", "3", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_fullscreen, "r_fullscreen", "1", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_noborder, "r_noborder", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_customwidth, "r_customwidth", "1600", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_customheight, "r_customheight", "1024", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_customPixelAspect, "r_customPixelAspect", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_simpleMipMaps, "r_simpleMipMaps", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_vertexLight, "r_vertexLight", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_uifullscreen, "r_uifullscreen", "0", 0, 0, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_subdivisions, "r_subdivisions", "4", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_stereoEnabled, "r_stereoEnabled", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ignoreFastPath, "r_ignoreFastPath", "1", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_greyscale, "r_greyscale", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_FRACTIONAL, 0.0f, 1.0f},
    {&rendererCvars_t::r_displayRefresh, "r_displayRefresh", "0", 0, CVAR_APPLY_ON_RESTART, RANGE_INTEGRAL, 0.0f, 200.0f},
    {&rendererCvars_t::r_fullbright, "r_fullbright", "0", 0, CVAR_APPLY_ON_RESTART | CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_mapOverBrightBits, "r_mapOverBrightBits", "2", 0, CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_intensity, "r_intensity", "1", 0, CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_singleShader, "r_singleShader", "0", 0, CVAR_APPLY_ON_RESTART | CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_lodCurveError, "r_lodCurveError", "250", 0, CVAR_ARCHIVE | CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_lodbias, "r_lodbias", "0", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_flares, "r_flares", "0", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_znear, "r_znear", "4", 0, CVAR_CHEAT_PROTECTED, RANGE_FRACTIONAL, 0.001f, 200.0f},
    {&rendererCvars_t::r_zproj, "r_zproj", "64", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_stereoSeparation, "r_stereoSeparation", "64", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ignoreGLErrors, "r_ignoreGLErrors", "1", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_fastsky, "r_fastsky", "0", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_inGameVideo, "r_inGameVideo", "1", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_drawSun, "r_drawSun", "0", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_dynamiclight, "r_dynamiclight", "1", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_dlightBacks, "r_dlightBacks", "1", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_finish, "r_finish", "0", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_textureMode, "r_textureMode", "GL_LINEAR_MIPMAP_LINEAR", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_swapInterval, "r_swapInterval", "0", 0, CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_gamma, "r_gamma", "1", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_facePlaneCull, "r_facePlaneCull", "1", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_railWidth, "r_railWidth", "16", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_railCoreWidth, "r_railCoreWidth", "6", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_railSegmentLength, "r_railSegmentLength", "32", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_primitives, "r_primitives", "0", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ambientScale, "r_ambientScale", "0.6", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_directedScale, "r_directedScale", "1", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_anaglyphMode, "r_anaglyphMode", "0", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_showImages, "r_showImages", "0", 0, CVAR_TRANSIENT, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_debuglight, "r_debuglight", "0", 0, CVAR_TRANSIENT, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_debugSort, "r_debugSort", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_printShaders, "r_printShaders", "0", 0, 0, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_saveFontData, "r_saveFontData", "0", 0, 0, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_nocurves, "r_nocurves", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_drawworld, "r_drawworld", "1", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_lightmap, "r_lightmap", "0", 0, 0, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_portalOnly, "r_portalOnly", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_flareSize, "r_flareSize", "40", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_flareFade, "r_flareFade", "7", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_flareCoeff, "r_flareCoeff", "150", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_skipBackEnd, "r_skipBackEnd", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_measureOverdraw, "r_measureOverdraw", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_lodscale, "r_lodscale", "5", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_norefresh, "r_norefresh", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_drawentities, "r_drawentities", "1", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_ignore, "r_ignore", "1", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_nocull, "r_nocull", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_novis, "r_novis", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_showcluster, "r_showcluster", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_speeds, "r_speeds", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_verbose, "r_verbose", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_logFile, "r_logFile", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_debugSurface, "r_debugSurface", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_nobind, "r_nobind", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_showtris, "r_showtris", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_showsky, "r_showsky", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_shownormals, "r_shownormals", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_clear, "r_clear", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_offsetfactor, "r_offsetfactor", "-1", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_offsetunits, "r_offsetunits", "-2", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_drawBuffer, "r_drawBuffer", "GL_BACK", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_lockpvs, "r_lockpvs", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_noportals, "r_noportals", "0", 0, CVAR_CHEAT_PROTECTED, RANGE_NONE, 0, 0},
    {&rendererCvars_t::cg_shadows, "cg_shadows", "1", 0, 0, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_marksOnTriangleMeshes, "r_marksOnTriangleMeshes", "0", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_aviMotionJpegQuality, "r_aviMotionJpegQuality", "90", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_screenshotJpegQuality, "r_screenshotJpegQuality", "90", 0, CVAR_ARCHIVE, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_maxpolys, "r_maxpolys", nullptr, 600, 0, RANGE_NONE, 0, 0},
    {&rendererCvars_t::r_maxpolyverts, "r_maxpolyverts", nullptr, 3000, 0, RANGE_NONE, 0, 0},
});
// Stops the build when a row is added or lost without this number being changed too. It cannot see
// two rows that share a slot, nor a member of rendererCvars_t without a row; such a member would
// keep its null pointer.
static_assert(settingRows.size() == 101, "one row per variable");

// One console command. The same table serves adding and dropping, so a command entered here is
// taken away again by R_DropCommands without further work.
struct commandRow_t {
  const char* name;
  // The handler takes no arguments and returns nothing. A null value is allowed:
  // R_RegisterSettings then skips the row, while R_DropCommands still drops its name.
  void (*handler)();
};

// The nine commands in the order they are added and dropped. Those whose subjects
// (images, shaders, skins, models, screenshots) this library does not hold yet have no
// handler and are not added; dropping them is harmless.
constexpr auto commandRows = std::to_array<commandRow_t>({
    {"imagelist", R_ImageListCmd},
    {"shaderlist", R_PrintShaderList},
    {"skinlist", R_SkinListCmd},
    {"modellist", R_ModelListCmd},
    {"modelist", R_ModeListCmd},
    {"screenshot", R_ScreenShotCmd},
    {"screenshotJPEG", R_ScreenShotJPEGCmd},
    {"gfxinfo", R_GfxInfoCmd},
    {"minimize", GLimp_MinimizeCmd},
});

}  // namespace

// Runs the whole variable table before the command table, so that once the host knows a command,
// the pointers its handler may read through rc are already stored. The host's function table ri
// must be filled in before this is called. A second call fetches the variables again and
// overwrites the pointers in rc.
void R_RegisterSettings() {
  for (const settingRow_t& row : settingRows) {
    // Sixteen bytes are enough for the longest "%d" of a 32-bit number: "-2147483648" takes 11
    // characters and the terminator. The buffer must be declared outside the if below, because
    // text may point into it until Cvar_Get has returned; after this turn of the loop that pointer
    // is no longer valid.
    char number[16];
    const char* text = row.defaultText;
    // Null text is the sign to use the number instead. For r_maxpolys, 600 is written to the
    // buffer as "600" and text is aimed at it, so the host receives a string either way.
    if (text == nullptr) {
      std::snprintf(number, sizeof(number), "%d", row.defaultNumber);
      text = number;
    }
    // Name, default text and flags go to the host in one call. The pointer it returns is needed
    // twice, for the slot in rc and for the range limit.
    cvar_t* cvar = ri.Cvar_Get(row.name, text, row.flags);
    // The dot in row.slot binds tighter than the .* operator, so this reads as rc.*(row.slot): the
    // member of rc that the row selects.
    rc.*row.slot = cvar;
    // The limit can be set only now, since it is applied to the variable that Cvar_Get has just
    // returned. For r_picmip the host gets the flag 1 with 0 and 16; for r_znear it gets 0 with
    // 0.001 and 200.
    if (row.range != RANGE_NONE) {
      ri.Cvar_LimitRange(cvar, row.range == RANGE_INTEGRAL ? 1 : 0, row.minimum, row.maximum);
    }
  }
  for (const commandRow_t& row : commandRows) {
    // A row without a handler must not be added, since the command would then have no function to
    // run.
    if (row.handler != nullptr) {
      ri.Cmd_AddCommand(row.name, row.handler);
    }
  }
}

// Drops the commands by name, in the order they were added and without looking at the handlers.
// The console variables are left registered and the pointers in rc are not cleared, so only the
// commands need adding again, which R_RegisterSettings does.
void R_DropCommands() {
  for (const commandRow_t& row : commandRows) {
    ri.Cmd_DropCommand(row.name);
  }
}
