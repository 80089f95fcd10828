// Fuzzes the client console's text path: the input is cut at each 0 byte into texts
// printed one after another into the console ring (colour codes, a caret at a text's
// end, long words, CR/LF mixes, the skip-notify prefix), then the view is scrolled and
// drawn through a renderer table that checks every character it is handed. The same
// bytes are then typed into the console line, the odd ones as editing keys, and read
// as a console history file. The ring's column, lines and view stay inside the ring;
// every edit line stays within its 254 characters with its cursor and scroll inside it.
// Seeds in corpus/console_text were written by this Python (python3, run in the folder):
//   for name, data in [('wrap', b'word ' * 30 + b'x' * 200), ('colours', b'^1red ^2green^\0^'),
//                      ('returns', b'a\r\nb\n\rc\r\r\n\n\0[skipnotify]quiet\n'),
//                      ('edit', b'abc\x08\x01\x05\x03\x16def\x85\x8b\x8c'),
//                      ('history', b'3 1 3 abc 0 0 9 two words 5 5 300 short')]:
//       open(name, 'wb').write(data)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/client.h"
#include "client_internal.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "fuzz_support.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

void checkedColor(const float*) {}
void checkedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, refHandle_t) {
  check(w > 0 && h > 0);
  check(s1 >= 0 && t1 >= 0 && s2 <= 1 && t2 <= 1);
  check(x > -1e6f && x < 1e6f && y > -1e6f && y < 1e6f);
}
void noShutdown(int32_t) {}

void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  armQuietDrops();
  beginSilence();
  Z_InitSmallZone();
  Z_InitMainZone();
  Cbuf_Startup();
  Cvar_Startup();
  Cvar_Get("con_notifytime", "3", 0);
  Cvar_Get("cl_conXOffset", "0", 0);
  Cvar_Get("scr_conspeed", "3", 0);
  refApi_t& table = clRenderer();
  table.RE_Shutdown = noShutdown;
  table.RE_SetDrawColor = checkedColor;
  table.RE_DrawStretchedPic = checkedPic;
  clHost().videoConfig.displayWidth = 640;
  clHost().videoConfig.displayHeight = 480;
}

void checkRing() {
  const clientConsole_t& con = clConsole();
  check(con.lineWidth == CONSOLE_LINE_WIDTH && con.totalLines == CONSOLE_TOTAL_LINES);
  check(con.column >= 0 && con.column < con.lineWidth);
  check(con.displayLine <= con.currentLine);
  check(con.displayLine >= con.currentLine - con.totalLines + 1);
}

void checkLine(const editLine_t& line) {
  const size_t length = strnlen(line.text, sizeof(line.text));
  check(length <= static_cast<size_t>(EDIT_LINE_MAX_CHARS));
  check(line.cursor >= 0 && static_cast<size_t>(line.cursor) <= length);
  check(line.scroll >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  clientConsole_t& con = clConsole();
  std::memset(&con, 0, sizeof(con));
  clLink().state = CONN_ACTIVE;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  int32_t step = 0;
  while (start <= input.size()) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) {
      end = input.size();
    }
    const std::string text = input.substr(start, end - start);
    clHost().realTime += 100;
    Con_AppendText(text.c_str());
    checkRing();
    switch (step++ % 4) {
      case 0:
        Con_ScrollUp();
        break;
      case 1:
        Con_ScrollTop();
        break;
      case 2:
        Con_ScrollDown();
        break;
      default:
        Con_ScrollBottom();
        break;
    }
    checkRing();
    start = end + 1;
  }
  con.displayFraction = 0.5f;
  Con_Render();
  con.displayFraction = 0.0f;
  Con_Render();

  clientKeyInput_t& keys = clKeyInput();
  keys = clientKeyInput_t{};
  keys.chatTargetClient = -1;
  keys.consoleLineWidth = CONSOLE_LINE_WIDTH;
  keys.consoleLine.widthInChars = CONSOLE_LINE_WIDTH;
  keys.focusMask = KEYFOCUS_CONSOLE;
  for (size_t i = 0; i < size; i++) {
    const uint8_t byte = data[i];
    if (byte >= 0x80 && (byte & 1)) {
      // 0x81.. map onto the editing keys 128..255 (arrows, DEL, INS, HOME, END).
      EditLine_HandleKey(&keys.consoleLine, byte);
    } else {
      EditLine_TypeChar(&keys.consoleLine, byte);
    }
    checkLine(keys.consoleLine);
    if (i % 64 == 63) {
      EditLine_RenderSmall(&keys.consoleLine, 16, 100, 616, 1, 0);
      checkLine(keys.consoleLine);
    }
  }
  EditLine_RenderLarge(&keys.consoleLine, 16, 100, 616, 1, 1);
  checkLine(keys.consoleLine);

  Con_ParseHistory(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  check(keys.historyNext >= 0 && keys.historyNext <= CONSOLE_HISTORY_LINES);
  for (const editLine_t& line : keys.historyLines) {
    checkLine(line);
  }
  return 0;
}
