// The settings store: `options`, the descriptor table of both settings-file variants,
// the bounded file reader and the writer, the per-option files and their shell
// commands, and the OpenGL layer's start-up and shutdown steps.
// May call: the dos and shell stand-ins, the OpenGL layer's table.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvell/amiga/dos.h"
#include "morvell/settings.h"
#include "morvell_internal.h"
#include "morvell_testing.h"

// Loads settings into one flat record of int32 fields, writes them back, and turns the OpenGL
// layer's share into small files, shell variables and in-layer values. Two constant tables drive
// the work: settingRows maps file keys to byte offsets in `options`, and optionRows says how a
// field becomes an option's value. A load puts the variant's defaults in place first and then lets
// the file override them; a missing file leads to the first run, which writes everything out from
// those defaults. The start-up step has to be called twice, since the first call arms it and the
// second applies the options. Failures are reported and the work carries on.
morvellOptions_t options;

namespace {

// The key serves both as the text in the file and as the member name for offsetof, so a row built
// here cannot point at the wrong field. A key that differs from its field, such as "sound", has to
// be spelled out as a settingRow_t.
#define ROW(comment, key, egl, lib, variants) \
  settingRow_t { comment, #key, offsetof(morvellOptions_t, key), egl, lib, variants }
#define BOTH(comment, key, value) ROW(comment, key, value, value, VARIANT_EGL | VARIANT_LIBRARY)
// The OpenGL layer's options take their comment line from the key.
#define GL_BOTH(key, egl, lib) ROW(nullptr, key, egl, lib, VARIANT_EGL | VARIANT_LIBRARY)
// The 0 given as the library default is never applied, because Morvell_SetDefaults skips rows that
// lack the requested variant's bit.
#define GL_EGL(key, value) ROW(nullptr, key, value, 0, VARIANT_EGL)
#define GL_LIB(key, value) ROW(nullptr, key, 0, value, VARIANT_LIBRARY)

// Row order is the order of lines in the written file. It matters on reading as well: when two
// lines reach the same field, the later one decides. LIBGL_FB is the one row whose defaults
// differ, 0 for the EGL variant and 1 for the library.
constexpr auto settingRows = std::to_array<settingRow_t>({
    BOTH("# Select Bpp\n", bpp, 1),
    BOTH("# enable Fullscreen\n", fullscreen, 0),
    BOTH("# enable joystick support\n", joystick, 0),
    BOTH("# activated listmode screen requester\n", lister, 0),
    BOTH("# disable interleave\n", vsync, 0),
    BOTH("# Sound inputrate\n", inputrate, 1),
    BOTH("# Sound buffer\n", buffer, 0),
    BOTH("# show fps\n", fps, 0),
    BOTH("# player1 joypad\n", player1joy, 0),
    BOTH("# player2 joypad\n", player2joy, 0),
    BOTH("# no stereo\n", nostereo, 0),
    BOTH("# PNG image minifying\n", pngminifying, 5),
    BOTH("# PNG image magnification\n", pngmagnification, 1),
    BOTH("# JPEG image minifying\n", jpegminifying, 5),
    BOTH("# JPEG image magnification\n", jpegmagnification, 1),
    BOTH("# BMP image minifying\n", bmpminifying, 5),
    BOTH("# BMP image magnification\n", bmpmagnification, 1),
    BOTH("# TGA image minifying\n", tgaminifying, 5),
    BOTH("# TGA image magnification\n", tgamagnification, 1),
    BOTH("# Enable PNG image buffer\n", pngbuffer, 1),
    BOTH("# Enable JPEG image buffer\n", jpegbuffer, 1),
    BOTH("# Enable BMP image buffer\n", bmpbuffer, 1),
    BOTH("# Enable TGA image buffer\n", tgabuffer, 1),
    BOTH("# Enable PNG image debug\n", pngdebug, 0),
    BOTH("# Enable JPEG image debug\n", jpegdebug, 0),
    BOTH("# Enable BMP image debug\n", bmpdebug, 0),
    BOTH("# Enable TGA image debug\n", tgadebug, 0),
    BOTH("# Enable EGL library debug\n", egldebug, 0),
    BOTH("# Enable GLU library debug\n", gludebug, 0),
    BOTH("# Enable KEYS events debug\n", keysdebug, 0),
    BOTH("# Enable BenchMark mode on EGL GLUes\n", benchmark, 0),
    // Aliases: written from and read into the fields of inputrate and buffer; being
    // later in the file they decide those fields. nostereo has a second line too.
    settingRow_t{"# AHI inputrate option\n", "sound", offsetof(morvellOptions_t, inputrate), 1, 1,
                 VARIANT_EGL | VARIANT_LIBRARY},
    settingRow_t{"# AHI soundbuffer option\n", "soundbuffer", offsetof(morvellOptions_t, buffer), 0, 0,
                 VARIANT_EGL | VARIANT_LIBRARY},
    BOTH("# AHI patch ENVY24HT option\n", envyht, 0),
    BOTH("# AHI nostereo option\n", nostereo, 0),
    BOTH("# AUDIO AHI debug option\n", audiodebug, 0),
    BOTH("# AHI request option\n", ahirequest, 0),
    BOTH("# j1buttonx\n", j1buttonx, 2),
    BOTH("# j1buttona\n", j1buttona, 0),
    BOTH("# j1buttonb\n", j1buttonb, 1),
    BOTH("# j1buttony\n", j1buttony, 3),
    BOTH("# j1buttonl\n", j1buttonl, 5),
    BOTH("# j1buttonr\n", j1buttonr, 6),
    BOTH("# j1buttonstart\n", j1buttonstart, 4),
    BOTH("# j2buttonx\n", j2buttonx, 2),
    BOTH("# j2buttona\n", j2buttona, 0),
    BOTH("# j2buttonb\n", j2buttonb, 1),
    BOTH("# j2buttony\n", j2buttony, 3),
    BOTH("# j2buttonl\n", j2buttonl, 5),
    BOTH("# j2buttonr\n", j2buttonr, 6),
    BOTH("# j2buttonstart\n", j2buttonstart, 4),
    GL_BOTH(LIBGL_ALPHAHACK, 0, 0),
    GL_EGL(LIBGL_BLITFB0, 0),
    GL_LIB(LIBGL_COPY, 1),
    GL_BOTH(LIBGL_ES, 1, 1),
    GL_BOTH(LIBGL_FB, 0, 1),
    GL_EGL(LIBGL_BLITFULLSCREEN, 1),
    GL_LIB(LIBGL_FBOMAKECURRENT, 1),
    GL_BOTH(LIBGL_FORCENPOT, 1, 1),
    GL_BOTH(LIBGL_FPS, 0, 0),
    GL_BOTH(LIBGL_GL, 0, 0),
    GL_BOTH(LIBGL_LOGSHADERERROR, 0, 0),
    GL_BOTH(LIBGL_MIPMAP, 1, 1),
    GL_BOTH(LIBGL_NODOWNSAMPLING, 1, 1),
    GL_BOTH(LIBGL_NOLUMALPHA, 1, 1),
    GL_BOTH(LIBGL_NOVAOCACHE, 1, 1),
    GL_BOTH(LIBGL_RECYCLEFBO, 0, 0),
    GL_BOTH(LIBGL_SILENTSTUB, 1, 1),
    GL_BOTH(LIBGL_STACKTRACE, 1, 1),
    GL_BOTH(LIBGL_TEXCOPY, 0, 0),
    GL_BOTH(LIBGL_FBOFORCETEX, 1, 1),
    GL_BOTH(LIBGL_VABGRA, 1, 1),
    GL_BOTH(LIBGL_VSYNC, 0, 0),
    GL_BOTH(LIBGL_BLENDCOLOR, 1, 1),
    GL_BOTH(LIBGL_BLENDHACK, 0, 0),
    GL_BOTH(LIBGL_NOBANNER, 1, 1),
    GL_BOTH(LIBGL_NOHIGHP, 0, 0),
    GL_BOTH(LIBGL_NOPSA, 1, 1),
    GL_BOTH(LIBGL_USEVBO, 0, 0),
    GL_EGL(LIBGL_NOARBPROGRAM, 0),
});
static_assert(settingRows.size() == 80, "51 shared entries, then the 27 + 2 options of either variant");

#undef ROW
#undef BOTH
#undef GL_BOTH
#undef GL_EGL
#undef GL_LIB

// How each of the layer's options turns its field into a per-option file, a command
// value and an in-layer setting.
enum optionRule_t : uint8_t {
  RULE_SWITCH,  // 1: "1" / otherwise "0"
  RULE_PAIR,    // 1: `on` / otherwise `off`
  // With the field at 1 the file holds 3, the first run sets the variable to 3, and phase 2 sets
  // both the variable and the layer to 2. With any other field value those numbers are 2, 2 and 1.
  RULE_FB,      // file 3/2; first run commands 3/2; phase 2 commands and sets 2/1
  RULE_USEVBO,  // 0, 1, 2 give 1, 2, 3; anything else gives nothing at all
};

// `on` and `off` are read for RULE_SWITCH and RULE_PAIR alone; the other two rules compute their
// values, so the numbers in their rows have no effect.
struct optionRow_t {
  const char* name;
  size_t field;
  optionRule_t rule;
  int32_t on, off;
};

#define OPT(key, rule, on, off) optionRow_t{#key, offsetof(morvellOptions_t, key), rule, on, off}
// Rows are indexed directly by libglOption_t, so a new option must take the same position here as
// in the enum. As an example of a pair, LIBGL_GL gives 21 when its field is 1 and 20 for anything
// else.
constexpr auto optionRows = std::to_array<optionRow_t>({
    OPT(LIBGL_ALPHAHACK, RULE_SWITCH, 1, 0),     OPT(LIBGL_BLITFB0, RULE_SWITCH, 1, 0),
    OPT(LIBGL_ES, RULE_PAIR, 2, 1),              OPT(LIBGL_FB, RULE_FB, 3, 2),
    OPT(LIBGL_BLITFULLSCREEN, RULE_SWITCH, 1, 0), OPT(LIBGL_FORCENPOT, RULE_SWITCH, 1, 0),
    OPT(LIBGL_FPS, RULE_SWITCH, 1, 0),           OPT(LIBGL_GL, RULE_PAIR, 21, 20),
    OPT(LIBGL_LOGSHADERERROR, RULE_SWITCH, 1, 0), OPT(LIBGL_MIPMAP, RULE_PAIR, 3, 1),
    OPT(LIBGL_NODOWNSAMPLING, RULE_SWITCH, 1, 0), OPT(LIBGL_NOLUMALPHA, RULE_SWITCH, 1, 0),
    OPT(LIBGL_NOVAOCACHE, RULE_SWITCH, 1, 0),    OPT(LIBGL_RECYCLEFBO, RULE_SWITCH, 1, 0),
    OPT(LIBGL_SILENTSTUB, RULE_SWITCH, 1, 0),    OPT(LIBGL_STACKTRACE, RULE_SWITCH, 1, 0),
    OPT(LIBGL_TEXCOPY, RULE_SWITCH, 1, 0),       OPT(LIBGL_FBOFORCETEX, RULE_SWITCH, 1, 0),
    OPT(LIBGL_VABGRA, RULE_SWITCH, 1, 0),        OPT(LIBGL_VSYNC, RULE_SWITCH, 1, 0),
    OPT(LIBGL_BLENDCOLOR, RULE_SWITCH, 1, 0),    OPT(LIBGL_BLENDHACK, RULE_SWITCH, 1, 0),
    OPT(LIBGL_NOBANNER, RULE_SWITCH, 1, 0),      OPT(LIBGL_NOHIGHP, RULE_SWITCH, 1, 0),
    OPT(LIBGL_NOPSA, RULE_SWITCH, 1, 0),         OPT(LIBGL_USEVBO, RULE_USEVBO, 0, 0),
    OPT(LIBGL_NOARBPROGRAM, RULE_SWITCH, 1, 0),
});
#undef OPT
// This compares the counts only; two swapped rows would still compile and would give each option
// the other's name and field.
static_assert(optionRows.size() == LIBGLOPT_COUNT, "one row per option, in libglOption_t order");

// Phase 2, the shutdown and the phase-1 dump run the file order with LIBGL_BLITFB0 last.
constexpr std::array<libglOption_t, LIBGLOPT_COUNT> phase2Order = [] {
  std::array<libglOption_t, LIBGLOPT_COUNT> order{};
  int n = 0;
  for (int i = 0; i < LIBGLOPT_COUNT; ++i)
    if (i != LIBGLOPT_BLITFB0) order[n++] = static_cast<libglOption_t>(i);
  // The loop has filled all slots but one, so n is now LIBGLOPT_COUNT - 1 and this fills the last.
  order[n] = LIBGLOPT_BLITFB0;
  return order;
}();

// The stage decides whether a variable is set or removed, which number LIBGL_FB yields, and
// whether the layer's own table is updated, which happens in phase 2 alone.
enum commandStage_t { STAGE_FIRST_RUN, STAGE_PHASE2, STAGE_SHUTDOWN };

// State kept between calls: whether the next start-up call is phase 2, which failure targets have
// already been reported, and the command text that runCommand reads. Because the command buffer is
// shared, a command must be built and run before the next one is built.
struct storeState_t {
  int16_t envArmed;
  bool reported[FAIL_TARGET_COUNT];
  char command[2048];
};
storeState_t store;

constexpr size_t LINE_BUFFER = 256;
constexpr size_t KEY_BUFFER = 128;
constexpr size_t MAX_LINE = 254;  // characters per line, the line feed included

// Gives access to an option by its byte offset. The offset is not checked, so it must come from
// offsetof on an int32_t member of morvellOptions_t, as it does in both tables.
int32_t& field(size_t offset) {
  return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(&options) + offset);
}

// The per-option file content and value of `option` for its field; false when the
// option has none (LIBGL_USEVBO outside 0..2).
bool optionValue(libglOption_t option, commandStage_t stage, int32_t& fileValue, int32_t& value) {
  const optionRow_t& row = optionRows[option];
  const int32_t f = field(row.field);
  switch (row.rule) {
    case RULE_SWITCH:
    case RULE_PAIR:
      // Any field value except 1 counts as off, so a 2 or a -1 in the settings file selects `off`.
      fileValue = value = f == 1 ? row.on : row.off;
      return true;
    case RULE_FB:
      fileValue = f == 1 ? 3 : 2;
      value = stage == STAGE_FIRST_RUN ? fileValue : fileValue - 1;
      return true;
    case RULE_USEVBO:
      // Refusing here makes commandOption return before it writes a file, runs a command or
      // touches the layer.
      if (f < 0 || f > 2) return false;
      fileValue = value = f + 1;
      return true;
  }
  return false;
}

// Runs the text already placed in store.command; a result other than 0 counts as failure. All
// commands share the FAIL_SHELL target, so after the first failing command later ones fail without
// a message.
void runCommand() {
  const int32_t result = amiga::SystemTags(store.command);
  if (result != 0)
    Morvell_ReportFailure(FAIL_SHELL, "morvell: the shell command \"%s\" failed (%d)\n", store.command,
                          static_cast<int>(result));
}

// One option's step of the first run, phase 2 or the shutdown.
void commandOption(libglOption_t option, commandStage_t stage) {
  int32_t fileValue = 0, value = 0;
  if (!optionValue(option, stage, fileValue, value)) return;
  char content[16];
  std::snprintf(content, sizeof content, "%d\n", static_cast<int>(fileValue));
  // The result is not used: a file that cannot be written does not keep the variable from being
  // set or removed.
  Morvell_WriteOptionFile(option, content);
  const char* name = optionRows[option].name;
  if (stage == STAGE_SHUTDOWN)
    std::snprintf(store.command, sizeof store.command, "unsetenv %s", name);
  else
    std::snprintf(store.command, sizeof store.command, "setenv %s %d", name, static_cast<int>(value));
  runCommand();
  // The layer receives the same number as the variable, not the one in the file. For LIBGL_FB with
  // field 1 that is 2, while the file says 3.
  if (stage == STAGE_PHASE2) Morvell_GLLayer().settings->value[option] = value;
}

// Expects `options` to hold the defaults already, as load_cfg_egl arranges, since both the
// settings file and the option files are written from it. The lock serves to find out whether the
// folder exists; if it cannot be created, the failure is reported and the writes are still tried.
void firstRun() {
  amiga::BPTR lock = amiga::Lock(MORVELL_SETTINGS_FOLDER, amiga::SHARED_LOCK);
  if (lock == 0) {
    lock = amiga::CreateDir(MORVELL_SETTINGS_FOLDER);
    if (lock == 0)
      Morvell_ReportFailure(FAIL_FOLDER, "morvell: cannot create the folder %s (%s)\n",
                            amiga::HostPath(MORVELL_SETTINGS_FOLDER).c_str(), std::strerror(errno));
  }
  amiga::UnLock(lock);
  write_cfg_egl();
  for (int i = 0; i < LIBGLOPT_COUNT; ++i) commandOption(static_cast<libglOption_t>(i), STAGE_FIRST_RUN);
}

// Spelled out rather than taken from isspace, so the result depends neither on the locale nor on
// the sign of char.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// One line: a word and a signed decimal number. The word is scanned into the key
// buffer with a bound; a longer word cannot be a key and skips the line.
void readLine(const char* line, int lineNumber, settingsVariant_t variant) {
  const char* p = line;
  while (isBlank(*p)) ++p;
  char key[KEY_BUFFER];
  size_t length = 0;
  while (*p != '\0' && !isBlank(*p)) {
    // One byte stays reserved for the terminator: 127 characters fit, and a 128th makes the line
    // be skipped.
    if (length + 1 >= sizeof key) {
      std::printf("morvell: %s line %d: word longer than %zu characters, line skipped\n",
                  MORVELL_SETTINGS_FILE, lineNumber, sizeof key - 1);
      return;
    }
    key[length++] = *p++;
  }
  key[length] = '\0';
  // Covers blank lines and comments. The written comments start with "# ", so their first word is
  // exactly "#"; a word such as "#fps" gets past this test and is dropped below as an unknown key.
  if (length == 0 || std::strcmp(key, "#") == 0) return;
  const settingRow_t* match = nullptr;
  // Rows of the other variant are passed over, so a key known only there is ignored without a
  // message.
  for (const settingRow_t& row : settingRows)
    if ((row.variants & variant) != 0 && std::strcmp(row.key, key) == 0) match = &row;
  if (match == nullptr) return;  // not one of this variant's keys
  while (isBlank(*p)) ++p;
  if (*p == '\0') return;  // a key without a number stores nothing
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(p, &end, 10);
  // The number must end at a blank or at the end of the line. "fps 1 x" stores 1, while "fps 1x"
  // and "fps 0x10" are refused, the latter because base 10 stops at the x.
  if (end == p || (*end != '\0' && !isBlank(*end))) {
    std::printf("morvell: %s line %d: %s needs a decimal number, line ignored\n", MORVELL_SETTINGS_FILE,
                lineNumber, key);
    return;
  }
  // Both tests are needed: where long has 64 bits, 3000000000 parses without ERANGE and is caught
  // by the comparison; where it has 32 bits, errno catches it.
  if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) {
    std::printf("morvell: %s line %d: %s is out of range, line ignored\n", MORVELL_SETTINGS_FILE,
                lineNumber, key);
    return;
  }
  field(match->field) = static_cast<int32_t>(number);
}

}  // namespace

// The record is a function-local static, so every caller shares one instance and it is initialised
// before its first use, even when called during static initialisation.
morvellShared_t& Morvell_Shared() {
  static morvellShared_t shared = {0, 0, 1, nullptr, nullptr, 0};
  return shared;
}

settingsTable_t Morvell_SettingsRows() { return {settingRows.data(), static_cast<int>(settingRows.size())}; }

void Morvell_DebugLine(const char* text) { std::printf("%s\n", text); }

// Prints the first failure of a target and stays silent for that target afterwards. A target out
// of range is dropped, which also keeps the index into `reported` valid. The flush makes the
// message visible even if the program ends abruptly.
void Morvell_ReportFailure(failureTarget_t target, const char* format, ...) {
  if (target < 0 || target >= FAIL_TARGET_COUNT || store.reported[target]) return;
  store.reported[target] = true;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

const char* Morvell_OptionName(libglOption_t option) { return optionRows[option].name; }

bool Morvell_WriteOptionFile(libglOption_t option, const char* content) {
  const std::string path = std::string(MORVELL_SETTINGS_FOLDER) + "/" + optionRows[option].name;
  FILE* file = amiga::OpenFile(path.c_str(), "w");
  bool written = false;
  if (file != nullptr) {
    written = std::fputs(content, file) >= 0;
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, because buffered text may reach the disk only at this point.
    written = std::fclose(file) == 0 && written;
  }
  if (!written)
    Morvell_ReportFailure(static_cast<failureTarget_t>(static_cast<int32_t>(FAIL_OPTION_FILE) + static_cast<int32_t>(option)),
                          "morvell: cannot write %s (%s)\n", amiga::HostPath(path.c_str()).c_str(),
                          std::strerror(errno));
  return written;
}

// Fields that belong only to the other variant keep their present values.
void Morvell_SetDefaults(settingsVariant_t variant) {
  for (const settingRow_t& row : settingRows)
    if ((row.variants & variant) != 0)
      field(row.field) = variant == VARIANT_EGL ? row.eglDefault : row.libraryDefault;
}

// Reads from the current position to the end of the file and leaves closing it to the caller.
// Fields whose keys do not appear keep what they held, so defaults must be set beforehand.
void Morvell_ReadSettings(FILE* file, settingsVariant_t variant) {
  char line[LINE_BUFFER];
  int lineNumber = 0;
  for (;;) {
    // One line of at most 254 characters, the line feed included. Read byte by byte
    // so a zero byte inside a line cannot hide where the line ends: the line's text
    // stops at it, the line itself still ends at its line feed.
    size_t length = 0;
    int c = EOF;
    bool ended = false;
    // Stops after 253 characters of text, leaving room for the line feed within MAX_LINE and for
    // the terminator within the buffer.
    while (length < MAX_LINE - 1 && (c = std::fgetc(file)) != EOF) {
      if (c == '\n') {
        ended = true;
        break;
      }
      line[length++] = static_cast<char>(c);
    }
    // Nothing was read before the end, so there is no line left. An empty line has `ended` set and
    // goes on, which keeps the line count right; a last line without a line feed has length above
    // 0 and is still processed.
    if (length == 0 && !ended && c == EOF) break;
    line[length] = '\0';
    ++lineNumber;
    // Reached when the length limit stopped the loop. If the next character is the line feed, the
    // line was exactly 254 long and is complete. Otherwise the tail is discarded, the first 253
    // characters are still parsed, and c ends up as a line feed or EOF for the test that closes
    // the loop.
    if (!ended && c != EOF) {
      // The tail of an over-long line is never a line of its own: read past it.
      c = std::fgetc(file);
      if (c != '\n' && c != EOF) {
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
        }
        std::printf("morvell: %s line %d: longer than %zu characters, the rest ignored\n",
                    MORVELL_SETTINGS_FILE, lineNumber, MAX_LINE);
      }
    }
    readLine(line, lineNumber, variant);
    if (c == EOF) break;
  }
}

// Replaces the whole file, so comments or unknown keys a user added are lost. Each row gives a
// comment line and a "key number" line; LIBGL_ES at 1 becomes "# LIBGL_ES" and "LIBGL_ES 1". Alias
// rows print the same field again under their second key, so a changed inputrate also shows up
// under "sound" and reads back unchanged.
void Morvell_WriteSettings(settingsVariant_t variant) {
  FILE* file = amiga::OpenFile(MORVELL_SETTINGS_FILE, "w");
  bool written = false;
  if (file != nullptr) {
    written = std::fputs("# MORVELL library GUI OPTIONS\n\n", file) >= 0;
    for (const settingRow_t& row : settingRows) {
      if ((row.variants & variant) == 0) continue;
      const int rc = row.comment != nullptr ? std::fprintf(file, "%s", row.comment)
                                            : std::fprintf(file, "# %s\n", row.key);
      // Once something has failed, the short circuit skips the remaining key lines, and `written`
      // stays false to the end.
      written = written && rc >= 0 && std::fprintf(file, "%s %d\n", row.key, static_cast<int>(field(row.field))) >= 0;
    }
    written = written && std::fputs("\n", file) >= 0;
    written = std::fclose(file) == 0 && written;
  }
  if (!written)
    Morvell_ReportFailure(FAIL_SETTINGS_FILE, "morvell: cannot write %s (%s)\n",
                          amiga::HostPath(MORVELL_SETTINGS_FILE).c_str(), std::strerror(errno));
}

void load_cfg_egl() {
  if (Morvell_Shared().eglDebugOn) Morvell_DebugLine("-------- enter on load_cfg_egl --------");
  // Comes before the open so that keys missing from the file, and the first run, both find the
  // defaults in place. Values changed in memory but not written are lost here.
  Morvell_SetDefaults(VARIANT_EGL);
  FILE* file = amiga::OpenFile(MORVELL_SETTINGS_FILE, "r");
  if (file == nullptr) {
    // No reading back is needed, as the new file was written from the values now in `options`.
    firstRun();
    return;
  }
  Morvell_ReadSettings(file, VARIANT_EGL);
  std::fclose(file);
}

void write_cfg_egl() {
  if (Morvell_Shared().eglDebugOn) Morvell_DebugLine("-------- enter on write_cfg_egl --------");
  Morvell_WriteSettings(VARIANT_EGL);
}

// Calls alternate: the first loads and arms, the second loads again and applies the options, a
// third arms once more. Because of the reload, phase 2 uses what the settings file holds at that
// moment.
void initialyzeENV_gl4es() {
  load_cfg_egl();
  // The debug flag is only switched on here; a later load with egldebug at 0 leaves it on.
  if (options.egldebug == 1) Morvell_Shared().eglDebugOn = 1;
  if (!store.envArmed) {
    store.envArmed = 1;
    if (Morvell_Shared().eglDebugOn) {
      Morvell_DebugLine("-------- enter on initialyzeENV_gl4es --------");
      std::printf("options.egldebug == %d\n", static_cast<int>(options.egldebug));
      for (libglOption_t option : phase2Order)
        std::printf("options.%s == %d\n", optionRows[option].name, static_cast<int>(field(optionRows[option].field)));
    }
    return;
  }
  Morvell_GLLayer().settings->verbose = 0;
  for (libglOption_t option : phase2Order) commandOption(option, STAGE_PHASE2);
  store.envArmed = 0;
  if (Morvell_Shared().eglDebugOn) Morvell_DebugLine("-------- initialyzeENV_gl4es is initialyzed now!! --------");
}

// Reloads first, so the option files are rewritten from the settings file rather than from changes
// in memory. If that file is missing, the load performs a full first run, setting the variables,
// before they are removed. The armed state is left as it was.
void shutdownENV_gl4es() {
  Morvell_GLLayer().settings->verbose = 0;
  if (Morvell_Shared().eglDebugOn) Morvell_DebugLine("-------- enter on shutdownENV_gl4es --------");
  load_cfg_egl();
  for (libglOption_t option : phase2Order) commandOption(option, STAGE_SHUTDOWN);
}

// Sets all options to 0, which is not the same as the defaults: bpp, for instance, defaults to 1.
// Clearing the store also disarms the start-up step and lets failures be reported again.
void Morvell_ResetSettingsForTests() {
  options = morvellOptions_t{};
  store = storeState_t{};
  Morvell_Shared().eglDebugOn = 0;
  Morvell_Shared().gluDebugOn = 0;
}

// Follows the same order as a real load, defaults and then the file, but takes an open file, which
// stays open for the caller to close.
void Morvell_ReadSettingsForTests(FILE* file, bool library) {
  const settingsVariant_t variant = library ? VARIANT_LIBRARY : VARIANT_EGL;
  Morvell_SetDefaults(variant);
  Morvell_ReadSettings(file, variant);
}

int Morvell_EnvArmedForTests() { return store.envArmed; }
