// The single-option writers and the wrapper library's own variant of the settings
// file reader and writer, driven by the same descriptor table as the OpenGL layer's.
// May call: the settings store's shared reader and writer, the dos stand-in.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "morvell/amiga/dos.h"
#include "morvell/settings.h"
#include "morvell_internal.h"

namespace {

struct writerRow_t {
  libglOption_t option;
  const char* content;
};

// Every option and value a per-option file can hold, in the file's option order.
constexpr writerRow_t writerRows[LIBGL_OPTION_WRITER_COUNT] = {
    {LIBGLOPT_ALPHAHACK, "1\n"}, {LIBGLOPT_ALPHAHACK, "0\n"},
    {LIBGLOPT_BLITFB0, "1\n"}, {LIBGLOPT_BLITFB0, "0\n"},
    {LIBGLOPT_ES, "2\n"}, {LIBGLOPT_ES, "1\n"},
    {LIBGLOPT_FB, "3\n"}, {LIBGLOPT_FB, "2\n"},
    {LIBGLOPT_BLITFULLSCREEN, "1\n"}, {LIBGLOPT_BLITFULLSCREEN, "0\n"},
    {LIBGLOPT_FORCENPOT, "1\n"}, {LIBGLOPT_FORCENPOT, "0\n"},
    {LIBGLOPT_FPS, "1\n"}, {LIBGLOPT_FPS, "0\n"},
    {LIBGLOPT_GL, "21\n"}, {LIBGLOPT_GL, "20\n"},
    {LIBGLOPT_LOGSHADERERROR, "1\n"}, {LIBGLOPT_LOGSHADERERROR, "0\n"},
    {LIBGLOPT_MIPMAP, "3\n"}, {LIBGLOPT_MIPMAP, "1\n"},
    {LIBGLOPT_NODOWNSAMPLING, "1\n"}, {LIBGLOPT_NODOWNSAMPLING, "0\n"},
    {LIBGLOPT_NOLUMALPHA, "1\n"}, {LIBGLOPT_NOLUMALPHA, "0\n"},
    {LIBGLOPT_NOVAOCACHE, "1\n"}, {LIBGLOPT_NOVAOCACHE, "0\n"},
    {LIBGLOPT_RECYCLEFBO, "1\n"}, {LIBGLOPT_RECYCLEFBO, "0\n"},
    {LIBGLOPT_SILENTSTUB, "1\n"}, {LIBGLOPT_SILENTSTUB, "0\n"},
    {LIBGLOPT_STACKTRACE, "1\n"}, {LIBGLOPT_STACKTRACE, "0\n"},
    {LIBGLOPT_TEXCOPY, "1\n"}, {LIBGLOPT_TEXCOPY, "0\n"},
    {LIBGLOPT_FBOFORCETEX, "1\n"}, {LIBGLOPT_FBOFORCETEX, "0\n"},
    {LIBGLOPT_VABGRA, "1\n"}, {LIBGLOPT_VABGRA, "0\n"},
    {LIBGLOPT_VSYNC, "1\n"}, {LIBGLOPT_VSYNC, "0\n"},
    {LIBGLOPT_BLENDCOLOR, "1\n"}, {LIBGLOPT_BLENDCOLOR, "0\n"},
    {LIBGLOPT_BLENDHACK, "1\n"}, {LIBGLOPT_BLENDHACK, "0\n"},
    {LIBGLOPT_NOBANNER, "1\n"}, {LIBGLOPT_NOBANNER, "0\n"},
    {LIBGLOPT_NOHIGHP, "1\n"}, {LIBGLOPT_NOHIGHP, "0\n"},
    {LIBGLOPT_NOPSA, "1\n"}, {LIBGLOPT_NOPSA, "0\n"},
    {LIBGLOPT_USEVBO, "1\n"}, {LIBGLOPT_USEVBO, "2\n"}, {LIBGLOPT_USEVBO, "3\n"},
    {LIBGLOPT_NOARBPROGRAM, "1\n"}, {LIBGLOPT_NOARBPROGRAM, "0\n"},
};

template <int Index>
void writeOne() {
  Morvell_WriteOptionFile(writerRows[Index].option, writerRows[Index].content);
}

template <int... Index>
constexpr auto makeWriters(std::integer_sequence<int, Index...>) {
  return std::array<libglOptionWriter_t, sizeof...(Index)>{
      libglOptionWriter_t{nullptr, writerRows[Index].content, writeOne<Index>}...};
}

}  // namespace

// The option names come from the store's table at start-up; the contents and
// functions are fixed.
const std::array<libglOptionWriter_t, LIBGL_OPTION_WRITER_COUNT> write_libgl_option = [] {
  auto named = makeWriters(std::make_integer_sequence<int, LIBGL_OPTION_WRITER_COUNT>{});
  for (int i = 0; i < LIBGL_OPTION_WRITER_COUNT; ++i) named[i].option = Morvell_OptionName(writerRows[i].option);
  return named;
}();

void load_cfg_morvell() {
  Morvell_SetDefaults(VARIANT_LIBRARY);
  FILE* file = amiga::OpenFile(MORVELL_SETTINGS_FILE, "r");
  if (file != nullptr) {
    Morvell_ReadSettings(file, VARIANT_LIBRARY);
    std::fclose(file);
    return;
  }
  // 0755, not every permission bit: the folder's files become global variables, and
  // nobody but their owner should be able to plant one.
  if (amiga::MakeDirectory(MORVELL_SETTINGS_FOLDER, 0755) != 0 && errno != EEXIST)
    Morvell_ReportFailure(FAIL_FOLDER, "morvell: cannot create the folder %s (%s)\n",
                          amiga::HostPath(MORVELL_SETTINGS_FOLDER).c_str(), std::strerror(errno));
  write_cfg_morvell();
}

void write_cfg_morvell() { Morvell_WriteSettings(VARIANT_LIBRARY); }
